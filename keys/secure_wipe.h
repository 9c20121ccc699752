// Clears keystream and pad bytes before their buffer goes back to the heap;
// the volatile stores keep the compiler from dropping a clear of dead memory.
#pragma once
#include <cstddef>
#include <cstdint>

namespace korv {

inline void SecureWipe(void* data, size_t count) {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < count; ++i) p[i] = 0;
}

}  // namespace korv
