// A loaded plug-in for integration tests: one rbhost::Host per test, the real
// module loaded exactly as a host loads it.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "host/rbhost.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace korvtest {

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_unique<rbhost::Host>();
    std::string error;
    ASSERT_TRUE(host_->Load(KORV_PLUGIN_PATH, &error)) << error;
  }
  void TearDown() override { host_.reset(); }

  rbhost::Host& host() { return *host_; }
  rbhost::CallResult Call(const std::string& method, const std::vector<std::string>& args) {
    rbhost::CallResult r = host_->Call(method, args);
    EXPECT_TRUE(r.ok) << r.error;
    return r;
  }

  std::unique_ptr<rbhost::Host> host_;
};

// A fresh temporary folder, removed at the end of the test. Its path and the
// paths made with "/" below use the separator of the build's system: a
// backslash on Windows, as a Windows host names files.
class TempDir {
 public:
#ifdef _WIN32
  static constexpr char kSeparator = '\\';
#else
  static constexpr char kSeparator = '/';
#endif

  TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      auto candidate =
          std::filesystem::temp_directory_path() / ("korvtest-" + std::to_string(rd()) + std::to_string(attempt));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) path_ = candidate.make_preferred().string();
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + kSeparator + name; }

 private:
  std::string path_;
};

// A file's name (or relative path, with "/" between its parts) in the bytes
// that this build's programs use to name it: on Windows the ANSI code page,
// the bytes the plug-in hands to the system; elsewhere the stored name.
inline std::string NameBytes(const std::filesystem::path& p) {
#ifdef _WIN32
  const std::wstring w = p.generic_wstring();
  const int n = WideCharToMultiByte(CP_ACP, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
  return out;
#else
  return p.generic_string();
#endif
}

// A file name as the system lists it, in UTF-8: the UTF-16 name on
// Windows converted, the bytes elsewhere (where names are UTF-8).
inline std::string NameUtf8(const std::filesystem::path& p) {
#ifdef _WIN32
  const std::wstring w = p.generic_wstring();
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
  return out;
#else
  return p.generic_string();
#endif
}

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace korvtest
