/*
 * Writes optional printf-style progress lines to standard output.
 */
#include "platform/progress.h"

#include <cstdarg>
#include <cstdio>

namespace korv {

void PrintProgress(bool on, const char* format, ...) {
  if (!on) return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  // Without this, piped lines could wait in stdio's buffer.
  std::fflush(stdout);
}

}  // namespace korv
