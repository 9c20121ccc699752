// The local time of day, as the system clock and time zone give it.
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

}  // namespace korv
