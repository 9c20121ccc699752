#include "platform/local_time.h"

#include <cstdio>
#include <cstring>

namespace korv {

void CurrentKeyYear(char* out) {
  // Years since 1900; two-digit years before 90 belong to the 2000s.
  int years = LocalTimeNow().tm_year;
  if (years < 90) years += 100;
  std::snprintf(out, 12, "%d", years);
}

void FormatDateTime(char* out) {
  const std::tm t = LocalTimeNow();
  // 19 characters and a NUL for any four-digit year, as callers size it.
  char text[80];
  const int n = std::snprintf(text, sizeof text, "%d-%.2d-%.2d %.2d:%.2d:%.2d", t.tm_year + 1900, t.tm_mon + 1,
                              t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::memcpy(out, text, size_t(n) + 1);
}

}  // namespace korv
