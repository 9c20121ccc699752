// The current year of the local clock, as the tests name key files with it.
#pragma once
#include <ctime>

namespace korvtest {

inline int CurrentYear() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
#ifdef _WIN32
  localtime_s(&t, &now);
#else
  localtime_r(&now, &t);
#endif
  return t.tm_year + 1900;
}

}  // namespace korvtest
