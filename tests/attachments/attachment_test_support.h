// Helpers of the attachment tests: a hand-written archive builder (an oracle
// independent of AttachmentArchive::Serialize), key folders made by the
// keymaker tool, Debian's Python for LZO, and a listing of every file below
// a folder (to prove nothing was written outside the destination).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/current_year.h"
#include "../support/plugin_host.h"
#include "../support/process.h"
#include "../support/python.h"

namespace korvtest {

// Big-endian byte builder for archive buffers written by hand.
class Bytes {
 public:
  Bytes& raw(const std::string& s) {
    data_ += s;
    return *this;
  }
  Bytes& be32(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) data_.push_back(char((v >> shift) & 0xFF));
    return *this;
  }
  Bytes& be16(uint16_t v) {
    data_.push_back(char(v >> 8));
    data_.push_back(char(v & 0xFF));
    return *this;
  }
  Bytes& zeros(size_t n) {
    data_.append(n, '\0');
    return *this;
  }
  const std::string& str() const { return data_; }

 private:
  std::string data_;
};

struct RawEntry {
  std::string name;
  std::string data;  // as stored (an LZO stream in format 2)
};

// The header of an archive: magic, format, user name field, recipient text
// and entry count.
inline Bytes ArchiveHead(uint32_t format, const std::string& user, const std::string& fieldto, uint32_t count) {
  Bytes b;
  b.raw("KORV-200").be32(format).raw(user).zeros(64 - user.size());
  b.be32(uint32_t(fieldto.size())).raw(fieldto).be32(count);
  return b;
}

// One entry: record zero but "????" codes and the stored length.
inline void AppendEntry(Bytes& b, const RawEntry& e) {
  b.zeros(24).raw("????").raw("????").zeros(8).be32(uint32_t(e.data.size())).zeros(4);
  b.be32(uint32_t(e.name.size())).raw(e.name).raw(e.data);
}

inline std::string RawArchive(uint32_t format, const std::vector<RawEntry>& entries,
                              const std::string& user = "demo", const std::string& fieldto = "") {
  Bytes b = ArchiveHead(format, user, fieldto, uint32_t(entries.size()));
  for (const RawEntry& e : entries) AppendEntry(b, e);
  b.be32(0);
  return b.str();
}

// A key folder (ending with "/") holding the master key and one key per
// user for the current year, made anew when the folder had them. A user key
// never comes round its body: it must hold every file a test encrypts with
// it.
inline std::string MakeKeyFolder(const TempDir& dir, const std::vector<std::string>& users,
                                 long keyLength = 1 << 20) {
  const std::string folder = dir.path() + "/";
  std::vector<std::string> owners = users;
  owners.insert(owners.begin(), "Master");
  for (const std::string& owner : owners) {
    const ProcessResult made = RunProcess({KORV_KEYMAKER_PATH, "make", folder, owner, std::to_string(CurrentYear()),
                                           std::to_string(keyLength), "--force"});
    EXPECT_EQ(made.status, 0) << "korv-keymaker make " << owner << ": " << made.err;
  }
  return folder;
}

// Runs Debian's Python; the script reads sys.argv. Empty on failure.
inline std::string RunPython(const std::string& script, const std::vector<std::string>& args = {}) {
  const ProcessResult r = korvtest::RunPythonScript(script, args);
  return r.started && r.status == 0 ? r.out : std::string();
}

// Every regular file below `root`, relative path (UTF-8, as the system
// lists it) -> content.
inline std::map<std::string, std::string> ListFiles(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) {
      std::ifstream f(e.path(), std::ios::binary);
      files[NameUtf8(std::filesystem::relative(e.path(), root))] =
          std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
  }
  return files;
}

// Bytes of a pseudo-random generator (reproducible, incompressible).
inline std::string RandomBytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = char(x >> 24);
  }
  return s;
}

// Text-like bytes that compress well.
inline std::string TextBytes(size_t n) {
  static const char kWords[] = "Compte rendu de consultation du patient, examen clinique normal. ";
  std::string s;
  s.reserve(n);
  for (size_t i = 0; s.size() < n; ++i) {
    s += kWords;
    s += std::to_string(i);
    s += '\n';
  }
  s.resize(n);
  return s;
}

}  // namespace korvtest
