// Test key folders written byte by byte from the 224-byte big-endian key
// header layout, plus an armour coder written from the armour layout. Both
// are independent of the code under test, so they serve as oracles.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

#include "tests/support/current_year.h"
#include "tests/support/plugin_host.h"
#include "tests/support/python.h"
#include "tests/support/test_armour.h"
#include "tests/support/test_bytes.h"

namespace korvtest {

struct KeySpec {
  std::string owner;
  int year = CurrentYear();
  std::string body;  // the keystream
  int32_t position = 0;
  int32_t useCount = 0;
  int32_t version = 1;
};

// Header field offsets (big-endian integers).
enum : size_t {
  kVersionAt = 0, kYearAt = 4, kLabelLengthAt = 8, kLabelAt = 12, kOwnerLengthAt = 44, kOwnerAt = 48,
  kKeyLengthAt = 88, kPositionAt = 92, kUseCountAt = 96, kCrcAt = 100, kReservedAt = 104, kHeaderSize = 224
};

inline std::string HeaderBytes(const KeySpec& k) {
  std::string h(kHeaderSize, '\0');
  Put32(h, kVersionAt, uint32_t(k.version));
  Put32(h, kYearAt, uint32_t(k.year));
  Put32(h, kLabelLengthAt, 4);
  h.replace(kLabelAt, 4, "test");
  Put32(h, kOwnerLengthAt, uint32_t(k.owner.size()));
  h.replace(kOwnerAt, k.owner.size(), k.owner);
  Put32(h, kKeyLengthAt, uint32_t(k.body.size()));
  Put32(h, kPositionAt, uint32_t(k.position));
  Put32(h, kUseCountAt, uint32_t(k.useCount));
  Put32(h, kCrcAt, 0x12345678);  // not looked at by the message operations
  for (size_t i = kReservedAt; i < kHeaderSize; ++i) h[i] = char(i);
  return h;
}

// keystream bytes from `start`, wrapping round the body.
inline std::string Keystream(const std::string& body, size_t start, size_t n) {
  std::string k(n, '\0');
  for (size_t i = 0; i < n; ++i) k[i] = body[(start + i) % body.size()];
  return k;
}

inline std::string Xor(std::string a, const std::string& b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] = char(a[i] ^ b[i]);
  return a;
}

// A key folder "<tmp>/" with its "Clefs" sub-folder.
class KeyFolder {
 public:
  KeyFolder() { std::filesystem::create_directories(dir_.path() + "/Clefs"); }
  // The folder as callers pass it: ending with the separator.
  std::string path() const { return dir_.path() + "/"; }
  std::string KeyPath(const std::string& stem, int year = CurrentYear()) const {
    return dir_.path() + "/Clefs/" + stem + "." + std::to_string(year - 1900);
  }
  std::string Write(const KeySpec& k, const std::string& stem = "") const {
    const std::string file = KeyPath(stem.empty() ? k.owner : stem, k.year);
    WriteFileBytes(file, HeaderBytes(k) + k.body);
    return file;
  }
  std::string Bytes(const std::string& stem, int year = CurrentYear()) const {
    return ReadFileBytes(KeyPath(stem, year));
  }
  int32_t Position(const std::string& stem) const { return int32_t(Get32(Bytes(stem), kPositionAt)); }
  int32_t UseCount(const std::string& stem) const { return int32_t(Get32(Bytes(stem), kUseCountAt)); }

 private:
  TempDir dir_;
};

// A plug-in test with a key folder holding the master key and two users'
// keys of the current year. The master key comes round its short body; a
// user key never comes round, so its body holds every message of a test.
class MessageTest : public PluginTest {
 protected:
  static constexpr size_t kKeyLength = 4096;
  static constexpr size_t kUserKeyLength = 4 << 20;
  void SetUp() override {
    PluginTest::SetUp();
    keys_.Write({"Master", CurrentYear(), PatternBody(kKeyLength, 1)});
    keys_.Write({"u42", CurrentYear(), PatternBody(kUserKeyLength, 2)});
    keys_.Write({"DUPONT", CurrentYear(), PatternBody(kUserKeyLength, 3)});
  }
  KeyFolder keys_;
};

// SHA-1 from Python's standard library: an oracle outside this code base.
inline std::string PythonSha1(const std::string& data) {
  TempDir dir;
  WriteFileBytes(dir / "in", data);
  const ProcessResult r = RunPythonScript(
      "import hashlib,sys; print(hashlib.sha1(open(sys.argv[1],'rb').read()).hexdigest().upper())", {dir / "in"});
  std::string out = r.status == 0 ? r.out : std::string();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace korvtest
