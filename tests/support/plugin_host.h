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

// A fresh temporary folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const auto candidate =
          std::filesystem::temp_directory_path() / ("korvtest-" + std::to_string(rd()) + std::to_string(attempt));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) path_ = candidate.generic_string();
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace korvtest
