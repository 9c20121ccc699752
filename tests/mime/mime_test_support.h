// Helpers of the mail decoding tests: Debian's Python as an independent
// oracle, hexadecimal text, and a look at every file under a folder.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/plugin_host.h"
#include "tests/support/python.h"

namespace korvtest::mime {

inline std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Runs /usr/bin/python3 on a script with `input` on its standard input and
// returns what it printed ("" when it cannot run or fails).
inline std::string RunPython(const std::string& script, const std::string& input) {
  const ProcessResult r = RunPythonScript(script, {}, input);
  return r.started && r.status == 0 ? r.out : std::string();
}

// One line per input: the script reads hex lines and prints hex lines.
inline std::vector<std::string> PythonLines(const std::string& script, const std::vector<std::string>& inputs) {
  std::string input;
  for (const std::string& s : inputs) input += Hex(s) + "\n";
  const std::string out = RunPython(script, input);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    lines.push_back(Unhex(out.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

// Every regular file below root: path relative to root, in UTF-8 as the
// system lists it -> bytes.
inline std::map<std::string, std::string> FilesUnder(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file()) continue;
    std::ifstream f(it->path(), std::ios::binary);
    files[NameUtf8(std::filesystem::relative(it->path(), root))] =
        std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  return files;
}

}  // namespace korvtest::mime
