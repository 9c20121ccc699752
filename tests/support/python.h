// Debian's Python 3, the independent oracle of many tests: runs a script with
// arguments and standard input, and gives back what it printed and its exit
// status. No shell takes part, so scripts need no quoting.
//
// The Windows test programs run under Wine, where Debian's Python is a Unix
// program: Wine starts it but hands back no process to wait for and passes
// no pipes. The script's output and status therefore travel through files,
// and the test waits for the status file, which appears last and whole
// (written under a temporary name, then renamed). Arguments that are Windows
// absolute paths ("C:\..." or "C:/...") are turned into the Unix path of the
// same file, the name Python needs.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace korvtest {

namespace python_detail {

inline std::string Slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void Spill(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs `script` with stdin, stdout and stderr on the given files, then
// writes the exit status into `status` (temporary name first, then rename).
inline constexpr const char* kWrapper =
    "import os, subprocess, sys\n"
    "script, stdin, stdout, stderr, status = sys.argv[1:6]\n"
    "code = 255\n"
    "try:\n"
    "    with open(stdin, 'rb') as i, open(stdout, 'wb') as o, open(stderr, 'wb') as e:\n"
    "        python = sys.executable or '/usr/bin/python3'\n"
    "        code = subprocess.run([python, script] + sys.argv[6:], stdin=i, stdout=o, stderr=e).returncode\n"
    "finally:\n"
    "    with open(status + '.tmp', 'w') as s:\n"
    "        s.write(str(code))\n"
    "    os.replace(status + '.tmp', status)\n";

}  // namespace python_detail

// The name Python gives to a file named `path` by this program. Under Wine a
// Windows absolute path becomes the Unix path of the same file; everything
// else, and every path on POSIX systems, is passed as it is.
inline std::string PythonPath(const std::string& path) {
#ifdef _WIN32
  const bool absolute = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                        path[1] == ':' && (path[2] == '/' || path[2] == '\\');
  if (!absolute) return path;
  using ToUnix = char*(__cdecl*)(const wchar_t*);
  static const ToUnix toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (toUnix == nullptr) return path;  // a real Windows system: its own Python takes Windows paths
  std::wstring wide;
  for (char c : path) wide += static_cast<wchar_t>(static_cast<unsigned char>(c == '/' ? '\\' : c));
  char* unixName = toUnix(wide.c_str());
  if (unixName == nullptr) return path;
  std::string out(unixName);
  HeapFree(GetProcessHeap(), 0, unixName);
  return out;
#else
  return path;
#endif
}

// Runs Python 3 on `script` with `args` and `input` on its standard input.
// started is false when Python could not be run at all.
inline ProcessResult RunPythonScript(const std::string& script, const std::vector<std::string>& args = {},
                               const std::string& input = "") {
  namespace fs = std::filesystem;
  using python_detail::Slurp;
  using python_detail::Spill;
  ProcessResult r;
  std::error_code ec;
  fs::path dir;
  std::random_device rd;
  for (int attempt = 0; attempt < 100 && dir.empty(); ++attempt) {
    const fs::path candidate = fs::temp_directory_path(ec) / ("korv-python-" + std::to_string(rd()));
    if (fs::create_directory(candidate, ec)) dir = candidate;
  }
  if (dir.empty()) return r;
  const fs::path wrapper = dir / "wrapper.py", scriptFile = dir / "script.py", in = dir / "stdin",
                 out = dir / "stdout", err = dir / "stderr", status = dir / "status";
  Spill(wrapper, python_detail::kWrapper);
  Spill(scriptFile, script);
  Spill(in, input);
  std::vector<std::string> argv;
#ifdef _WIN32
  // Debian's Python, seen through Wine's drive Z: (the Unix root).
  argv.push_back("Z:\\usr\\bin\\python3");
#else
  argv.push_back("/usr/bin/python3");
#endif
  for (const fs::path& p : {wrapper, scriptFile, in, out, err, status}) argv.push_back(PythonPath(p.string()));
  for (const std::string& a : args) argv.push_back(PythonPath(a));

  const ProcessResult launched = RunProcess(argv);
#ifdef _WIN32
  // Wait for the status file: the process itself cannot be waited for.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (launched.started && !fs::exists(status, ec) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
#endif
  const std::string code = Slurp(status);
  if (launched.started && !code.empty()) {
    r.started = true;
    r.status = std::atoi(code.c_str());
    r.out = Slurp(out);
    r.err = Slurp(err);
  } else {
    r.err = launched.err;
  }
  fs::remove_all(dir, ec);
  return r;
}

}  // namespace korvtest
