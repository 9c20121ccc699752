// The slot a virtual member function occupies in its class's table: worker
// classes call each other by slot, so the slot order is part of the
// interface. Under the Itanium C++ ABI (GCC and Clang on x86) a pointer to a
// virtual member holds 1 + the byte offset of its slot.
#pragma once
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KORVTEST_HAS_SLOT_OF 1
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvtest {

template <typename F>
long SlotOf(F member) {
  struct {
    uintptr_t ptr;
    ptrdiff_t adj;
  } raw;
  static_assert(sizeof member == sizeof raw);
  std::memcpy(&raw, &member, sizeof raw);
  return long((raw.ptr - 1) / sizeof(void*));
}

}  // namespace korvtest
#endif
