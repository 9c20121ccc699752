#include "platform/write_byte.h"

#include "platform/result_codes.h"
#include "platform/system_files.h"

namespace korv {

int32_t WriteByteAt(const char* path, int32_t position, int32_t value, int32_t* oldValue) {
  if (oldValue != nullptr) *oldValue = 0;
  SystemFile file;
  if (path == nullptr || !file.Open(path, FileAccess::kUpdate)) return kErrGeneric;
  // From here on the file is closed on every path (by its destructor on the
  // early ones).
  uint8_t old = 0;
  if (position < 0 || !file.Seek(uint64_t(position)) || !file.Read(&old, 1)) return kErrGeneric;
  if (oldValue != nullptr) *oldValue = static_cast<int8_t>(old);
  const auto byte = static_cast<uint8_t>(value & 0xFF);
  // On the device before the answer: a success is never lost to a power cut.
  const bool written = file.Seek(uint64_t(position)) && file.Write(&byte, 1) && file.Sync();
  const bool closed = file.Close();
  return written && closed ? kOk : kErrNotOpen;  // -2: the byte write failed
}

}  // namespace korv
