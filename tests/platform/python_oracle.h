// Runs Debian's Python with a short script and returns what it printed: the
// independent oracle for digests and character set tables.
#pragma once
#include <cstdio>
#include <string>

namespace korv::oracle {

inline constexpr const char* kPython = "/usr/bin/python3";

// Empty when Python cannot be started or the script fails.
inline std::string RunPython(const std::string& script) {
  std::string command = std::string(kPython) + " -c \"" + script + "\"";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  if (pclose(pipe) != 0) return {};
  return out;
}

}  // namespace korv::oracle
