// Overwriting one byte of a file in place: the work of RBWriteByte.
#pragma once
#include <cstdint>

namespace korv {

// Reads the byte at `position` of the existing file `path` into *oldValue
// (as a signed 8-bit value, 0 until a byte is read), then writes the low 8
// bits of `value` in its place. The file is never created, truncated or
// grown. Results: 0; -1 when the file cannot be opened, the position is
// negative, cannot be set or is at or past the end (nothing is written);
// -2 when the byte cannot be written, flushed to the device or the file
// closed after it. A 0 answer means the byte is on the device.
int32_t WriteByteAt(const char* path, int32_t position, int32_t value, int32_t* oldValue);

}  // namespace korv
