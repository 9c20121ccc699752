// The one factory of the objects an operation works with (services object,
// file objects, cipher, armour, archive): an exhausted heap, or the
// test-only allocation switch, gives a null the caller turns into its own
// code instead of an exception.
#pragma once
#include <memory>
#include <new>
#include <utility>

#include "platform/fault_injection.h"

namespace korv {

template <typename T>
std::unique_ptr<T> NewObject() {
  if (fault::ShouldFail(fault::Site::kAllocate)) return nullptr;
  return std::unique_ptr<T>(new (std::nothrow) T);
}
// The same for an object made from arguments.
template <typename T, typename First, typename... Rest>
std::unique_ptr<T> NewObject(First&& first, Rest&&... rest) {
  if (fault::ShouldFail(fault::Site::kAllocate)) return nullptr;
  return std::unique_ptr<T>(new (std::nothrow) T(std::forward<First>(first), std::forward<Rest>(rest)...));
}

}  // namespace korv
