// Clears keystream and pad bytes before their buffer goes back to the heap.
// One memset, then a barrier that makes the compiler treat the bytes as read,
// so the clear of memory that is dead afterwards is not dropped; on long
// blocks this runs at memory speed where a byte-wise volatile loop does not.
// Compilers without that barrier keep the volatile stores.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korv {

inline void SecureWipe(void* data, size_t count) {
  if (data == nullptr || count == 0) return;
#if defined(__GNUC__) || defined(__clang__)
  std::memset(data, 0, count);
  __asm__ __volatile__("" : : "r"(data) : "memory");
#else
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < count; ++i) p[i] = 0;
#endif
}

}  // namespace korv
