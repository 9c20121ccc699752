#include "attachments/attachment_support.h"

#include <cstdarg>
#include <cstdio>

namespace korv::attachments {

void Progress(int32_t progress, const char* format, ...) {
  if (progress != 1) return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

bool IsSafeEntryName(std::string_view name) {
  if (name.empty()) return false;
  bool onlyDotsAndSpaces = true;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;  // NUL and control bytes
    if (c != '.' && c != ' ') onlyDotsAndSpaces = false;
  }
  if (onlyDotsAndSpaces) return false;
  const bool driveLetter = (name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z');
  if (name.size() >= 2 && driveLetter && name[1] == ':') return false;
  return true;
}

}  // namespace korv::attachments
