// The local time of day, as the system clock and time zone give it, and the
// texts the system makes of it.
#pragma once
#include <ctime>

namespace korv {

inline std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return local;
}

// The key year of the current local date, the file-name extension of this
// year's key files: years since 1900 ("125" in 2025), into at least 12 bytes.
void CurrentKeyYear(char* out);

// The current local date and time as "2010-03-05 08:04:09": 19 characters
// and a NUL.
void FormatDateTime(char* out);

}  // namespace korv
