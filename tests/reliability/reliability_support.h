// Shared pieces of the reliability suites: rbhost child processes with their
// own environment (the fault switch of the plug-in is armed by KORV_FAULT in
// the child), the parsing of rbhost's answer, key folders written from the
// 224-byte big-endian key header layout, and the recovery of the keystream
// ranges that an encrypted text or file used, from its block headers.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/current_year.h"
#include "tests/support/plugin_host.h"
#include "tests/support/process.h"
#include "tests/support/test_armour.h"
#include "tests/support/test_bytes.h"

#ifdef _WIN32
#include <stdlib.h>
#else
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
extern char** environ;
#endif

namespace korvtest::rel {

// ------------------------------------------------------------ child processes

inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// One rbhost call as seen from outside: its process status, the method's
// result and the by-reference values (strings as bytes, integers as text).
struct HostAnswer {
  ProcessResult process;
  bool hasResult = false;
  int32_t result = 0;
  std::map<std::string, std::string> byRef;
  bool faultFired = false;  // the child said "korv-fault: ... fired"
  bool sanitizerReport = false;
  // The child ran to its end: rbhost's status is 1 after a negative result,
  // 0 otherwise; no sanitizer spoke.
  bool Clean() const {
    return process.started && process.status == (hasResult && result < 0 ? 1 : 0) && !sanitizerReport;
  }
  std::string Describe() const {
    return "status " + std::to_string(process.status) + ", result " + std::to_string(result) + "\nstdout:\n" +
           process.out.substr(0, 2000) + "\nstderr:\n" + process.err.substr(0, 4000);
  }
};

// rbhost "call": `strings` names the by-reference string parameters (printed
// in hexadecimal), the other by-reference values are integers.
inline HostAnswer ParseAnswer(ProcessResult p) {
  HostAnswer a;
  a.process = std::move(p);
  a.faultFired = a.process.err.find("korv-fault: ") != std::string::npos;
  a.sanitizerReport = a.process.err.find("Sanitizer") != std::string::npos ||
                      a.process.err.find("runtime error") != std::string::npos;
  size_t at = 0;
  const std::string& out = a.process.out;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (name == "result") {
      a.hasResult = true;
      a.result = int32_t(std::stol(value));
    } else {
      a.byRef[name] = value;
    }
  }
  return a;
}

// rbhost with this build's plug-in; `fault` ("alloc:3") arms the switch;
// `environment` holds further "NAME=value" entries for the child.
inline HostAnswer CallRbhost(const std::string& method, const std::vector<std::string>& args,
                             const std::string& fault = "", const std::vector<std::string>& options = {},
                             const std::vector<std::string>& environment = {}) {
  std::vector<std::string> argv = {KORV_RBHOST_PATH, "--plugin", KORV_PLUGIN_PATH, "--hex"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("call");
  argv.push_back(method);
  // Arguments go as given: "@path" passes the bytes of a file.
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = {"KORV_FAULT=" + fault};
  env.insert(env.end(), environment.begin(), environment.end());
#ifdef _WIN32
  // The child inherits this process's environment; the callers that arm a
  // fault start one child at a time. An empty value removes the variable.
  for (const std::string& e : env) _putenv_s(e.substr(0, e.find('=')).c_str(), e.substr(e.find('=') + 1).c_str());
  HostAnswer answer = ParseAnswer(RunProcess(argv));
  for (const std::string& e : env) _putenv_s(e.substr(0, e.find('=')).c_str(), "");
  return answer;
#else
  return ParseAnswer(RunProcess(argv, env));
#endif
}

// ------------------------------------------------------------------- key files

// CRC-32 of ISO 3309 / IEEE 802.3 (reflected, polynomial 0xEDB88320).
inline uint32_t Crc32(const std::string& bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

enum : size_t {
  kVersionAt = 0, kYearAt = 4, kLabelLengthAt = 8, kLabelAt = 12, kOwnerLengthAt = 44, kOwnerAt = 48,
  kKeyLengthAt = 88, kPositionAt = 92, kUseCountAt = 96, kCrcAt = 100, kReservedAt = 104, kHeaderSize = 224
};

inline std::string KeyFileBytes(const std::string& owner, int year, const std::string& body, uint32_t position = 0,
                                uint32_t useCount = 0) {
  std::string h(kHeaderSize, '\0');
  Put32(h, kVersionAt, 1);
  Put32(h, kYearAt, uint32_t(year));
  Put32(h, kLabelLengthAt, 11);
  h.replace(kLabelAt, 11, "reliability");
  Put32(h, kOwnerLengthAt, uint32_t(owner.size()));
  h.replace(kOwnerAt, owner.size(), owner);
  Put32(h, kKeyLengthAt, uint32_t(body.size()));
  Put32(h, kPositionAt, position);
  Put32(h, kUseCountAt, useCount);
  Put32(h, kCrcAt, 0);
  for (size_t i = kReservedAt; i < kHeaderSize; ++i) h[i] = char(i * 7);
  return h + body;
}

// A key folder (ending with the separator) holding the master key and the
// user "u42" of the current year.
struct KeyFolder {
  explicit KeyFolder(const std::string& root, size_t bodyLength = 8192) : folder(root + "/") {
    std::filesystem::create_directories(folder + "Clefs");
    masterBody = PatternBody(bodyLength, 71);
    userBody = PatternBody(bodyLength, 72);
    WriteFileBytes(Path("Master"), KeyFileBytes("Master", CurrentYear(), masterBody, 0, 0));
    WriteFileBytes(Path("u42"), KeyFileBytes("u42", CurrentYear(), userBody, 0, 0));
  }
  std::string Path(const std::string& stem) const {
    return folder + "Clefs/" + stem + "." + std::to_string(CurrentYear() - 1900);
  }
  std::string Bytes(const std::string& stem) const { return ReadFileBytes(Path(stem)); }
  uint32_t Position(const std::string& stem) const { return Get32(Bytes(stem), kPositionAt); }
  uint32_t UseCount(const std::string& stem) const { return Get32(Bytes(stem), kUseCountAt); }
  const std::string& Body(const std::string& stem) const { return stem == "Master" ? masterBody : userBody; }

  std::string folder;
  std::string masterBody, userBody;
};

// The keystream a layer used: body offsets [start, start + length) modulo
// the key length, and the use count the layer's header recorded.
struct Range {
  std::string key;
  uint32_t start = 0;
  uint32_t length = 0;
  uint32_t useCount = 0;
};

// The two layers of a doubly encrypted block (user layer outside, master
// layer inside): read the user header, take the user keystream off the
// master header, read that. False when the block does not have the layout.
inline bool LayerRanges(const std::string& block, const KeyFolder& keys, Range* user, Range* master) {
  if (block.size() < 2 * kHeaderSize) return false;
  const std::string uh = block.substr(0, kHeaderSize);
  if (Get32(uh, kVersionAt) != 1 || Get32(uh, kOwnerLengthAt) != 3 || uh.compare(kOwnerAt, 3, "u42") != 0) return false;
  const std::string& ub = keys.userBody;
  *user = {"u42", Get32(uh, kPositionAt), uint32_t(block.size() - kHeaderSize), Get32(uh, kUseCountAt)};
  std::string mh = block.substr(kHeaderSize, kHeaderSize);
  for (size_t i = 0; i < kHeaderSize; ++i) mh[i] = char(mh[i] ^ ub[(user->start + i) % ub.size()]);
  if (Get32(mh, kVersionAt) != 1 || Get32(mh, kOwnerLengthAt) != 6 || mh.compare(kOwnerAt, 6, "Master") != 0)
    return false;
  *master = {"Master", Get32(mh, kPositionAt), uint32_t(block.size() - 2 * kHeaderSize), Get32(mh, kUseCountAt)};
  return true;
}

// Ranges on one key body (no wrap expected: bodies are sized for the test).
inline bool Overlap(const Range& a, const Range& b) {
  if (a.key != b.key || a.length == 0 || b.length == 0) return false;
  return a.start < b.start + b.length && b.start < a.start + a.length;
}

// Every regular file below a folder, relative path -> bytes.
inline std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) {
      files[std::filesystem::relative(it->path(), root).generic_string()] = ReadFileBytes(it->path().string());
    }
  }
  return files;
}

// Puts the folder back as the snapshot had it: files rewritten, new ones
// removed.
inline void Restore(const std::string& root, const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : Snapshot(root)) {
    if (!files.count(name)) std::filesystem::remove(root + "/" + name);
  }
  for (const auto& [name, bytes] : files) {
    const auto now = files.find(name);
    WriteFileBytes(root + "/" + name, now->second);
  }
}

}  // namespace korvtest::rel
