// Pad cipher: keystream positions and wrap-round, write-back of position and
// use count, result codes, description line. Expected bytes are computed
// here from the key body pattern, independently of ReadKeystream.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "key_fixture.h"
#include "keys/key_file.h"
#include "keys/keystream_ahead.h"
#include "keys/pad_cipher.h"
#include "platform/fault_injection.h"
#include "services/win_platform.h"
#include "tests/support/fault_switch.h"
#include "tests/support/processor_paths.h"

namespace korvtest {
namespace {

// How a pass of both layers reads its keystream: on its own thread, or
// ahead on a helper in chunks small enough that the tests' blocks take
// many of them and come round the ring of slots.
// A keystream may also be seen in place in its key file, from the first
// byte on here, and a window of 5000 bytes at a time (the stretches of the
// pass cross from one window to the next): the same bytes and codes
// whichever way it comes.
struct ReadMode {
  const char* name;
  uint32_t from, chunk;
  uint32_t seeFrom, window;
};
const ReadMode kReadModes[] = {{"read on the pass's thread", 0, 0, UINT32_MAX, 0},
                               {"read ahead on a helper", 1, 4096, UINT32_MAX, 0},
                               {"seen in place", 0, 0, 1, 0},
                               {"seen in place, windows of 5000 bytes", 0, 0, 1, 5000},
                               {"seen in place, ahead on a helper", 1, 4096, 1, 0}};

class InReadMode {
 public:
  explicit InReadMode(const ReadMode& m) {
    korv::KeystreamAhead::Tune(m.from, m.chunk);
    korv::PadCipher::SeeKeystreamFrom(m.seeFrom, m.window);
  }
  ~InReadMode() {
    korv::KeystreamAhead::Tune(0, 0);
    korv::PadCipher::SeeKeystreamFrom(0);
  }
  InReadMode(const InReadMode&) = delete;
  InReadMode& operator=(const InReadMode&) = delete;
};

// Every read mode on every processor path, `body(trace)` once for each.
template <typename Body>
void InEveryMode(Body&& body) {
  for (const ReadMode& mode : kReadModes) {
    InReadMode in(mode);
    for (const ProcessorPath& path : ProcessorPaths()) {
      OnPath on(path);
      SCOPED_TRACE(std::string(mode.name) + ", " + path.name);
      body();
    }
  }
}

using korv::DiskFile;
using korv::PadCipher;

class PadCipherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services_.Init(0);
    services_.SetKeyFolder((dir_.path() + "/").c_str());
    cipher_.Init(&services_);
  }
  void TearDown() override {
    korv::fault::DisarmAll();
    ReleaseAll();
  }
  void ReleaseAll() {
    for (uint8_t*& p : owned_) services_.Free(p);
    owned_.clear();
  }
  // Encrypts with the key file at path; the block is kept for release.
  int32_t Encrypt(const std::string& path, const std::string& data, std::string* block) {
    DiskFile key;
    key.Init(&services_);
    key.SetPath(path.c_str());
    uint8_t* out = nullptr;
    uint32_t length = 0;
    const int32_t r = cipher_.Encrypt(reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size()),
                                      &out, &length, &key);
    if (out != nullptr) owned_.push_back(out);
    if (block != nullptr) *block = out ? std::string(reinterpret_cast<char*>(out), length) : std::string();
    return r;
  }
  // Decrypts a copy of block; *data is empty and *hadBuffer false when no
  // buffer came back.
  int32_t Decrypt(const std::string& block, std::string* data, bool* hadBuffer = nullptr) {
    std::vector<uint8_t> copy(block.begin(), block.end());
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    uint32_t length = 77;
    const int32_t r = cipher_.Decrypt(copy.data(), uint32_t(copy.size()), &out, &length);
    if (hadBuffer) *hadBuffer = out != nullptr;
    *data = out ? std::string(reinterpret_cast<char*>(out), length) : std::string();
    if (!out) {
      EXPECT_EQ(length, 0u);
    }
    if (out) owned_.push_back(out);
    return r;
  }
  static std::string Xor(const std::string& a, const std::string& b) {
    std::string out(a);
    for (size_t i = 0; i < a.size(); ++i) out[i] = char(a[i] ^ b[i]);
    return out;
  }
  // Body bytes from offset s, wrapping round a body of length L.
  static std::string Stream(const std::string& body, size_t s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += body[(s + i) % body.size()];
    return out;
  }

  TempDir dir_;
  korv::WinPlatform services_;
  PadCipher cipher_;
  std::vector<uint8_t*> owned_;
};

TEST_F(PadCipherTest, EncryptionWrapsRoundAndWritesPositionAndCountBack) {
  KeyRecord k;
  k.keyPosition = 995;
  k.useCount = 41;
  const std::string path = WriteKey(dir_.path(), k);
  const std::string body = PatternBody(1000);
  const std::string data = "0123456789";

  std::string block;
  ASSERT_EQ(Encrypt(path, data, &block), 0);
  ASSERT_EQ(block.size(), 234u);
  // Body bytes 995..999 then 0..4.
  EXPECT_EQ(block.substr(224), Xor(data, body.substr(995, 5) + body.substr(0, 5)));
  EXPECT_EQ(Get32(block, 92), 995u);  // where the keystream began
  EXPECT_EQ(Get32(block, 96), 42u);
  // Every other header field as in the key file.
  const std::string file = ReadFileBytes(path);
  EXPECT_EQ(block.substr(0, 92), file.substr(0, 92));
  EXPECT_EQ(block.substr(100, 124), file.substr(100, 124));
  EXPECT_EQ(Get32(file, 92), 5u);
  EXPECT_EQ(Get32(file, 96), 42u);
  EXPECT_TRUE(file.substr(224) == body);  // the body is never written

  std::string plain;
  ASSERT_EQ(Decrypt(block, &plain), 0);
  EXPECT_EQ(plain, data);
  EXPECT_TRUE(ReadFileBytes(path) == file);  // decryption changes nothing
}

TEST_F(PadCipherTest, KeystreamStartsAndAdvances) {
  struct Case { const char* name; int32_t position; size_t count; int32_t positionAfter; size_t bodyLength; };
  const Case cases[] = {
      {"from the start", 0, 10, 10, 1000},
      {"position equal to the length starts at 0", 1000, 10, 10, 1000},
      {"ends exactly at the end", 990, 10, 0, 1000},
      {"more than the whole body", 7, 2500, 507, 1000},
      {"one-byte key", 0, 5, 0, 1},
      {"nothing to encrypt keeps the position", 1000, 0, 1000, 1000},
  };
  for (const Case& c : cases) {
    KeyRecord k;
    k.body = PatternBody(c.bodyLength);
    k.keyPosition = c.position;
    const std::string path = WriteKey(dir_.path(), k);
    std::string data(c.count, '\0');
    for (size_t i = 0; i < c.count; ++i) data[i] = char(i * 13);
    std::string block;
    ASSERT_EQ(Encrypt(path, data, &block), 0) << c.name;
    EXPECT_EQ(block.substr(224), Xor(data, Stream(k.body, size_t(c.position) % c.bodyLength, c.count))) << c.name;
    EXPECT_EQ(int32_t(Get32(ReadFileBytes(path), 92)), c.positionAfter) << c.name;
    EXPECT_EQ(Get32(ReadFileBytes(path), 96), 1u) << c.name;
    std::string plain;
    EXPECT_EQ(Decrypt(block, &plain), 0) << c.name;
    EXPECT_EQ(plain, data) << c.name;
    ReleaseAll();
  }
}

// The key that gives each message its fresh keystream never comes round:
// an encryption that fits the bytes left after the position goes through
// and may end exactly at the end of the body, where the position then
// stays; one byte more is refused with -9 and the key file is untouched.
TEST_F(PadCipherTest, FreshEncryptionNeverComesRound) {
  struct Case { const char* name; int32_t position; size_t count; int32_t code; int32_t positionAfter; };
  const Case cases[] = {
      {"exactly what is left", 990, 10, 0, 1000},
      {"one byte short", 990, 11, -9, 990},
      {"the whole body", 0, 1000, 0, 1000},
      {"one byte more than the body", 0, 1001, -9, 0},
      {"a used-up key refuses a byte", 1000, 1, -9, 1000},
      {"a used-up key still takes nothing", 1000, 0, 0, 1000},
      {"room to spare", 10, 20, 0, 30},
  };
  for (const Case& c : cases) {
    KeyRecord k;
    k.keyPosition = c.position;
    k.useCount = 7;
    const std::string path = WriteKey(dir_.path(), k);
    const std::string before = ReadFileBytes(path);
    std::string data(c.count, '\0');
    for (size_t i = 0; i < c.count; ++i) data[i] = char(i * 5 + 1);

    DiskFile key;
    key.Init(&services_);
    key.SetPath(path.c_str());
    uint8_t* out = nullptr;
    uint32_t length = 0;
    const int32_t r = cipher_.EncryptFresh(reinterpret_cast<const uint8_t*>(data.data()), uint32_t(c.count), &out,
                                           &length, &key);
    ASSERT_NE(out, nullptr) << c.name;
    owned_.push_back(out);
    const std::string block(reinterpret_cast<char*>(out), length);
    EXPECT_EQ(r, c.code) << c.name;
    const std::string file = ReadFileBytes(path);
    EXPECT_EQ(int32_t(Get32(file, 92)), c.positionAfter) << c.name;
    if (c.code != 0) {
      EXPECT_TRUE(file == before) << c.name;
      EXPECT_EQ(block.substr(224), std::string(c.count, '\0')) << c.name << ": keystream left in the block";
      continue;
    }
    EXPECT_EQ(Get32(file, 96), 8u) << c.name;
    EXPECT_EQ(block.substr(224), Xor(data, PatternBody(1000).substr(size_t(c.position), c.count))) << c.name;
    std::string plain;
    EXPECT_EQ(Decrypt(block, &plain), 0) << c.name;
    EXPECT_EQ(plain, data) << c.name;
  }
}

// ReserveFresh answers before anything is encrypted: the key file stays
// open (and locked) when enough is left, and the encryption goes on through
// it; it is closed again and unchanged when not; an unsound header passes,
// for the encryption to refuse.
TEST_F(PadCipherTest, ReserveFreshTellsBeforeAnythingIsTaken) {
  struct Case { const char* name; int32_t keyLength; int32_t position; uint32_t count; int32_t reserved, encrypted; };
  const Case cases[] = {
      {"enough", 1000, 900, 100, 0, 0},
      {"one byte short", 1000, 900, 101, -9, -9},
      {"position past the body", 1000, 1001, 5, 0, -8},
      {"no body length", 0, 0, 5, 0, -8},
  };
  for (const Case& c : cases) {
    KeyRecord k;
    k.keyLength = c.keyLength;
    k.keyPosition = c.position;
    const std::string path = WriteKey(dir_.path(), k);
    const std::string before = ReadFileBytes(path);
    DiskFile key;
    key.Init(&services_);
    key.SetPath(path.c_str());
    EXPECT_EQ(cipher_.ReserveFresh(&key, c.count), c.reserved) << c.name;
    EXPECT_EQ(key.IsOpen() == 0, c.reserved == 0) << c.name;
    uint8_t* out = nullptr;
    uint32_t length = 0;
    const std::string data(c.count, 'z');
    EXPECT_EQ(cipher_.EncryptFresh(reinterpret_cast<const uint8_t*>(data.data()), c.count, &out, &length, &key),
              c.encrypted)
        << c.name;
    if (out != nullptr) owned_.push_back(out);
    if (c.encrypted == 0) {
      EXPECT_EQ(Get32(ReadFileBytes(path), 92), 1000u) << c.name;
    } else {
      EXPECT_TRUE(ReadFileBytes(path) == before) << c.name;
    }
  }
}

TEST_F(PadCipherTest, UseCountWrapsToZero) {
  struct Case { int32_t before, after; };
  for (const Case& c : {Case{2147483647, 0}, Case{-5, 0}, Case{-1, 0}, Case{0, 1}}) {
    KeyRecord k;
    k.useCount = c.before;
    const std::string path = WriteKey(dir_.path(), k);
    std::string block;
    ASSERT_EQ(Encrypt(path, "x", &block), 0);
    EXPECT_EQ(int32_t(Get32(ReadFileBytes(path), 96)), c.after) << c.before;
    EXPECT_EQ(int32_t(Get32(block, 96)), c.after) << c.before;
  }
}

TEST_F(PadCipherTest, BadKeyRangesGiveMinus8AndLeaveTheKeyAlone) {
  struct Case { const char* name; int32_t keyLength; int32_t position; };
  const Case cases[] = {
      {"zero length", 0, 0}, {"negative length", -4, 0}, {"negative position", 1000, -1},
      {"position past the end", 1000, 1001},
  };
  for (const Case& c : cases) {
    KeyRecord k;
    k.keyLength = c.keyLength;
    k.keyPosition = c.position;
    const std::string path = WriteKey(dir_.path(), k);
    const std::string before = ReadFileBytes(path);
    std::string block;
    EXPECT_EQ(Encrypt(path, "abc", &block), -8) << c.name;
    EXPECT_TRUE(ReadFileBytes(path) == before) << c.name;
    EXPECT_EQ(block.substr(224), std::string(3, '\0')) << c.name;  // nothing readable left in the block
  }
}

TEST_F(PadCipherTest, KeyFileErrors) {
  // Missing key file: -1, nothing written anywhere.
  std::string block;
  EXPECT_EQ(Encrypt(dir_ / "Clefs/none.125", "abc", &block), -1);
  // Body shorter than keyLength: the keystream read fails.
  KeyRecord k;
  k.keyLength = 2000;
  const std::string path = WriteKey(dir_.path(), k);
  const std::string before = ReadFileBytes(path);
  EXPECT_EQ(Encrypt(path, std::string(1500, 'a'), &block), -1);
  EXPECT_TRUE(ReadFileBytes(path) == before);
  // File shorter than a header.
  WriteFileBytes(path, std::string(100, 'h'));
  EXPECT_EQ(Encrypt(path, "abc", &block), -1);
}

TEST_F(PadCipherTest, KORV_NEEDS_FAULT_SWITCH(FailedWriteBackFailsTheEncryption)) {
  // Tests run as root, where file modes do not stop writes: fail the write
  // and the sync of the header through the fault switch instead.
  using korv::fault::Site;
  struct Case { const char* name; Site site; uint64_t n; };
  const Case cases[] = {
      {"header write", Site::kFileWrite, 1},
      {"sync", Site::kFileSync, 1},
      {"lock", Site::kFileLock, 1},
      {"close after write", Site::kFileClose, 1},
  };
  for (const Case& c : cases) {
    KeyRecord k;
    k.keyPosition = 100;
    const std::string path = WriteKey(dir_.path(), k);
    const std::string before = ReadFileBytes(path);
    korv::fault::Arm(c.site, c.n);
    std::string block;
    EXPECT_NE(Encrypt(path, "secret", &block), 0) << c.name;
    EXPECT_TRUE(korv::fault::Fired(c.site)) << c.name;
    korv::fault::DisarmAll();
    // No ciphertext leaves an encryption that failed.
    EXPECT_EQ(block.substr(224), std::string(6, '\0')) << c.name;
    // A header that may have reached the disk before the failure can only
    // have moved on: keystream is skipped, never handed out twice.
    const uint32_t position = Get32(ReadFileBytes(path), 92);
    if (c.site == Site::kFileWrite && c.n == 1) {
      EXPECT_TRUE(ReadFileBytes(path) == before) << c.name;
    }
    EXPECT_TRUE(position == 100 || position == 106) << c.name << " " << position;
  }
}

TEST_F(PadCipherTest, DecryptHeaderChecks) {
  KeyRecord k;
  const std::string path = WriteKey(dir_.path(), k);
  std::string empty;
  ASSERT_EQ(Encrypt(path, "", &empty), 0);
  ASSERT_EQ(empty.size(), 224u);

  std::string out;
  bool hadBuffer = true;
  EXPECT_EQ(Decrypt(empty, &out, &hadBuffer), 0);
  EXPECT_FALSE(hadBuffer);

  EXPECT_EQ(Decrypt(empty.substr(0, 223), &out, &hadBuffer), -4);
  EXPECT_FALSE(hadBuffer);
  EXPECT_EQ(Decrypt("", &out, &hadBuffer), -4);

  std::string v2 = empty + "abc";
  Put32(v2, 0, 2);
  EXPECT_EQ(Decrypt(v2, &out, &hadBuffer), -6);
  EXPECT_FALSE(hadBuffer);

  // A block naming a key that is not there: -5 with a buffer to release.
  KeyRecord other;
  other.owner = "NOBODY";
  std::string missing = StoredHeader(other, 1000) + "abcdef";
  EXPECT_EQ(Decrypt(missing, &out, &hadBuffer), -5);
  EXPECT_TRUE(hadBuffer);
  EXPECT_EQ(out.size(), 6u);

  // A block whose recorded position lies outside the key: -8.
  std::string block;
  ASSERT_EQ(Encrypt(path, "abc", &block), 0);
  Put32(block, 92, 1001);
  EXPECT_EQ(Decrypt(block, &out), -8);
}

// Both layers of a message in one pass give what the two decryptions give
// one after the other: the same bytes on sound blocks (one that wraps round
// both keys many times over several stretches), the same code on blocks
// each layer of which fails in its own way (a failure of the outer layer
// stands first). A failed block is partly decrypted either way, and its
// caller drops it.
TEST_F(PadCipherTest, TwoLayersInOnePassAreTheTwoDecryptionsInTurn) {
  KeyRecord user;
  user.owner = "DUPONT";
  KeyRecord master;
  master.owner = "Master";
  master.body = PatternBody(1500);
  const std::string userPath = WriteKey(dir_.path(), user);
  const std::string masterPath = WriteKey(dir_.path(), master);
  KeyRecord shortUser = user;  // its header claims more body than the file has
  shortUser.owner = "DUPONX";
  shortUser.keyLength = 5000;
  WriteKey(dir_.path(), shortUser);
  auto toShortKey = [](std::string& b) { b[53] = 'X'; };  // DUPONT's block names DUPONX
  const std::string folder = dir_.path() + "/";

  // A two-layer block of data: `inner` and `outer` change the inner block
  // before the outer layer goes on and the outer block after it.
  auto layered = [&](size_t n, void (*inner)(std::string&), void (*outer)(std::string&)) {
    std::string in, out;
    EXPECT_EQ(Encrypt(masterPath, PatternBody(n), &in), 0);
    if (inner != nullptr) inner(in);
    EXPECT_EQ(Encrypt(userPath, in, &out), 0);
    if (outer != nullptr) outer(out);
    return out;
  };
  const struct Case {
    const char* name;
    size_t n;
    void (*inner)(std::string&);
    void (*outer)(std::string&);
    int32_t code;
  } cases[] = {
      {"empty text", 0, nullptr, nullptr, 0},
      {"one byte", 1, nullptr, nullptr, 0},
      {"round both keys, several stretches", 700000, nullptr, nullptr, 0},
      {"outer key missing", 100, nullptr, [](std::string& b) { b[48] = 'X'; }, -5},
      {"outer range outside its key", 100, nullptr, [](std::string& b) { Put32(b, 92, 1001); }, -8},
      {"inner key missing", 100, [](std::string& b) { b[48] = 'X'; }, nullptr, -5},
      {"inner version", 3000, [](std::string& b) { Put32(b, 0, 2); }, nullptr, -6},
      {"inner range outside its key", 3000, [](std::string& b) { Put32(b, 92, 1501); }, nullptr, -8},
      {"no room for the inner header", 0, nullptr, [](std::string& b) { b.resize(224 + 100); }, -4},
      {"outer key file shorter than its header says", 6000, nullptr, toShortKey, -1},
      {"outer key short, inner key missing", 6000, [](std::string& b) { b[48] = 'X'; }, toShortKey, -1},
  };
  InEveryMode([&] {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string block = layered(c.n, c.inner, c.outer);
    std::string twice = block, once = block;
    auto* t = reinterpret_cast<uint8_t*>(twice.data());
    int32_t expected = cipher_.DecryptInPlaceBelow(folder.c_str(), t, uint32_t(twice.size()));
    const bool outerExpected = expected == 0;
    if (expected == 0) expected = cipher_.DecryptInPlaceBelow(folder.c_str(), t + 224, uint32_t(twice.size() - 224));
    EXPECT_EQ(expected, c.code);
    bool outerOff = !outerExpected;
    EXPECT_EQ(cipher_.DecryptLayersInPlaceBelow(folder.c_str(), reinterpret_cast<uint8_t*>(once.data()),
                                                uint32_t(once.size()), &outerOff),
              expected);
    EXPECT_EQ(outerOff, outerExpected);
    if (c.code == 0) {
      EXPECT_TRUE(once == twice);
      EXPECT_TRUE(once.substr(448) == PatternBody(c.n));
    }
    // The same while the block is still being made, told of its bytes in
    // uneven steps (short of the headers, across them, long runs): the
    // same code, bytes and stretches told.
    std::string growing = block;
    auto* g = reinterpret_cast<uint8_t*>(growing.data());
    const auto length = uint32_t(growing.size());
    std::vector<std::pair<uint32_t, uint32_t>> told, toldOnce;
    korv::PassOptions options;
    options.afterLayers = [&](uint32_t offset, uint32_t n) { told.emplace_back(offset, n); };
    {
      korv::PadCipher::LayersComingOff layers(&cipher_, folder.c_str(), options);
      for (uint32_t made : {0u, 100u, 447u, 448u, 449u, 5000u, 300000u, 300001u}) {
        if (made <= length) layers.Made(g, made, length);
      }
      bool off = !outerExpected;
      EXPECT_EQ(layers.End(g, length, &off), expected);
      EXPECT_EQ(off, outerExpected);
    }
    if (c.code == 0) {
      EXPECT_TRUE(growing == once);
    }
    std::string again = block;
    korv::PassOptions onceOptions;
    onceOptions.afterLayers = [&](uint32_t offset, uint32_t n) { toldOnce.emplace_back(offset, n); };
    cipher_.DecryptLayersInPlaceBelow(folder.c_str(), reinterpret_cast<uint8_t*>(again.data()),
                                      uint32_t(again.size()), nullptr, onceOptions);
    // Stretches may be cut elsewhere; together they tell the same bytes
    // (a failing layer stops at another stretch).
    auto cover = [](const std::vector<std::pair<uint32_t, uint32_t>>& v) {
      uint64_t next = 0;
      for (const auto& [offset, n] : v) {
        if (offset != next) return uint64_t(UINT64_MAX);
        next += n;
      }
      return next;
    };
    if (expected == 0) {
      EXPECT_EQ(cover(told), cover(toldOnce));
    }
  }
  });
}

// Both layers of an encryption put on in one pass (the inner one with the
// master key, coming round its body; the outer one with the sender's key
// ReserveFresh holds, over the inner header and the data) give what the two
// calls in turn give: each call's code, the block on success, and both key
// files afterwards, also when either layer fails on the way (a failure of
// the inner layer leaves the outer key as it was; one of the outer layer
// leaves the inner layer on and recorded).
TEST_F(PadCipherTest, TwoLayersOnInOnePassAreTheTwoEncryptionsInTurn) {
  KeyRecord master;
  master.owner = "Master";
  master.body = PatternBody(1500);
  master.keyPosition = 1400;
  KeyRecord user;
  user.body = PatternBody(800000);
  user.keyPosition = 17;
  const struct Case {
    const char* name;
    size_t n;
    void (*bend)(KeyRecord& master, KeyRecord& user);
    int32_t inner, outer;
  } cases[] = {
      {"empty data", 0, nullptr, 0, 0},
      {"one byte", 1, nullptr, 0, 0},
      {"several stretches, the master key round its body", 700000, nullptr, 0, 0},
      {"inner range outside its key", 3000, [](KeyRecord& m, KeyRecord&) { m.keyPosition = 1501; }, -8, 0},
      {"outer range outside its key", 3000, [](KeyRecord&, KeyRecord& u) { u.keyLength = -1; }, 0, -8},
      {"inner key file shorter than its header says", 600000,
       [](KeyRecord& m, KeyRecord&) {
         m.keyLength = 900000;
         m.keyPosition = 0;
       },
       -1, 0},
      {"outer key file shorter than its header says", 600000,
       [](KeyRecord&, KeyRecord& u) {
         u.keyLength = 2000000;
         u.body = PatternBody(300000);
       },
       0, -1},
  };
  InEveryMode([&] {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyRecord m = master, u = user;
    if (c.bend != nullptr) c.bend(m, u);
    struct Outcome {
      int32_t inner = 99, outer = 99;
      std::string block, masterFile, userFile, innerHeader;
    } outcome[2];
    for (int fused = 0; fused < 2; ++fused) {
      const std::string masterPath = WriteKey(dir_.path(), m);
      const std::string userPath = WriteKey(dir_.path(), u);
      DiskFile masterKey, userKey;
      masterKey.Init(&services_);
      masterKey.SetPath(masterPath.c_str());
      userKey.Init(&services_);
      userKey.SetPath(userPath.c_str());
      PadCipher cipher;
      cipher.Init(&services_);
      ASSERT_EQ(cipher.ReserveFresh(&userKey, uint32_t(c.n + 224)), 0);
      std::string block = std::string(448, '\0') + PatternBody(c.n);
      auto* b = reinterpret_cast<uint8_t*>(block.data());
      Outcome& o = outcome[fused];
      if (fused == 1) {
        uint8_t innerHeader[224];
        cipher.EncryptLayersInPlace(b, uint32_t(c.n), &masterKey, &userKey, &o.inner, &o.outer, innerHeader);
        o.innerHeader.assign(reinterpret_cast<char*>(innerHeader), 224);
      } else {
        o.inner = cipher.EncryptInPlace(b + 224, uint32_t(c.n), &masterKey);
        o.innerHeader = block.substr(224, 224);
        if (o.inner == 0) o.outer = cipher.EncryptFreshInPlace(b, uint32_t(c.n + 224), &userKey);
      }
      masterKey.Close();
      userKey.Close();
      if (o.inner != 0) o.outer = 99;  // the second call is not made
      if (o.inner == 0 && o.outer == 0) o.block = block;
      o.masterFile = ReadFileBytes(masterPath);
      o.userFile = ReadFileBytes(userPath);
    }
    EXPECT_EQ(outcome[0].inner, c.inner);
    if (c.inner == 0) {
      EXPECT_EQ(outcome[0].outer, c.outer);
    }
    EXPECT_EQ(outcome[1].inner, outcome[0].inner);
    EXPECT_EQ(outcome[1].outer, outcome[0].outer);
    EXPECT_TRUE(outcome[1].block == outcome[0].block);
    EXPECT_TRUE(outcome[1].innerHeader == outcome[0].innerHeader);
    EXPECT_TRUE(outcome[1].masterFile == outcome[0].masterFile);
    EXPECT_TRUE(outcome[1].userFile == outcome[0].userFile);
    if (c.inner == 0 && c.outer == 0) {
      // The block as the layers make it: the data under both keystreams.
      const std::string data = outcome[0].block.substr(448);
      const std::string expected = Xor(Xor(PatternBody(c.n), Stream(m.body, size_t(m.keyPosition), c.n)),
                                       Stream(u.body, size_t(u.keyPosition) + 224, c.n));
      EXPECT_TRUE(data == expected);
    }
  }
  });
}

// The keystream is read straight into the buffer handed out: a decryption
// that fails once the buffer exists hands it out with the spaces of a fresh
// allocation, never with keystream bytes read before the failure.
TEST_F(PadCipherTest, KORV_NEEDS_FAULT_SWITCH(FailedDecryptionHandsOutNoKeystream)) {
  struct Case {
    const char* name;
    int32_t keyLength;     // in the key file (its body has 1000 bytes)
    const char* owner;     // named by the block
    int32_t position;      // recorded in the block
    size_t dataLength;
    uint64_t failRead;     // n-th key file read fails (0: none)
    int32_t code;
  };
  const Case cases[] = {
      {"body shorter than keyLength", 2000, "DUPONT", 0, 1500, 0, -1},
      {"second stretch unreadable", 1000, "DUPONT", 900, 300, 3, -1},
      {"first stretch unreadable", 1000, "DUPONT", 10, 300, 2, -1},
      {"no key file", 1000, "NOBODY", 0, 300, 0, -5},
      {"position outside the key", 1000, "DUPONT", 1001, 300, 0, -8},
  };
  for (const Case& c : cases) {
    KeyRecord k;
    k.keyLength = c.keyLength;
    WriteKey(dir_.path(), k);
    KeyRecord named = k;
    named.owner = c.owner;
    named.keyPosition = c.position;
    const std::string block = StoredHeader(named, 1000) + std::string(c.dataLength, 'x');
    if (c.failRead != 0) korv::fault::Arm(korv::fault::Site::kFileRead, c.failRead);
    std::string out;
    bool hadBuffer = false;
    EXPECT_EQ(Decrypt(block, &out, &hadBuffer), c.code) << c.name;
    if (c.failRead != 0) {
      EXPECT_TRUE(korv::fault::Fired(korv::fault::Site::kFileRead)) << c.name;
    }
    korv::fault::DisarmAll();
    EXPECT_TRUE(hadBuffer) << c.name;
    EXPECT_TRUE(out == std::string(c.dataLength, ' ')) << c.name;
  }
}

TEST_F(PadCipherTest, DecryptLeavesTheBlockHeaderInHostOrder) {
  KeyRecord k;
  k.keyPosition = 12;
  const std::string path = WriteKey(dir_.path(), k);
  std::string block;
  ASSERT_EQ(Encrypt(path, "hello", &block), 0);
  std::vector<uint8_t> copy(block.begin(), block.end());
  uint8_t* out = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(cipher_.Decrypt(copy.data(), uint32_t(copy.size()), &out, &length), 0);
  owned_.push_back(out);
  korv::KeyHeader h;
  std::memcpy(&h, copy.data(), 224);
  EXPECT_EQ(h.version, 1);
  EXPECT_EQ(h.keyPosition, 12);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), "hello");
}

TEST_F(PadCipherTest, OwnerNamesThatCouldLeaveClefsNameNoKey) {
  // The owner name of a received block must never lead out of Clefs. Sound
  // keys sit where the hostile names would lead ("../DUPONT" and a key
  // folder given as an absolute path), so opening one would decrypt.
  KeyRecord k;
  const std::string inside = WriteKey(dir_.path(), k);
  std::filesystem::copy_file(inside, dir_ / "DUPONT.125");
  std::string block;
  ASSERT_EQ(Encrypt(inside, "attack", &block), 0);
  const std::string hostile[] = {"../DUPONT", "..\\DUPONT", "..", ".", "./DUPONT", "Clefs/DUPONT",
                                 dir_ / "DUPONT", "C:DUPONT", std::string("DUPONT\0", 7),
                                 std::string("\0DUPONT", 7), "DUP\x01ONT", "DUPONT\n", "\x7F"};
  for (const std::string& owner : hostile) {
    std::string forged = block;
    Put32(forged, 44, uint32_t(owner.size()));
    forged.replace(48, 40, std::string(40, '\0'));
    forged.replace(48, owner.size(), owner);
    std::string out;
    bool hadBuffer = false;
    EXPECT_EQ(Decrypt(forged, &out, &hadBuffer), -5) << owner;
    EXPECT_TRUE(hadBuffer) << owner;  // the out buffer of a block that passed the header checks
  }
  std::string out;
  EXPECT_EQ(Decrypt(block, &out), 0);  // the sound block still works
  EXPECT_EQ(out, "attack");

  // Sound names keep working: letters, digits, space, "_", "-", "." inside
  // a name, and bytes of accented letters.
  for (const std::string owner : {"Jean Dupont", "u_42-b", "dupont.jr", "a..b", "\xC9lise", "X"}) {
    KeyRecord named;
    named.owner = owner;
    const std::string path = WriteKey(dir_.path(), named);
    ASSERT_EQ(Encrypt(path, "hello", &block), 0) << owner;
    EXPECT_EQ(Decrypt(block, &out), 0) << owner;
    EXPECT_EQ(out, "hello") << owner;
  }
}

TEST_F(PadCipherTest, ReadOnlyKeyFileFailsTheEncryption) {
  // The advanced header cannot be written back: the encryption fails, no
  // ciphertext leaves it, and the key file stays as it was.
  KeyRecord k;
  k.keyPosition = 100;
  const std::string path = WriteKey(dir_.path(), k);
  const std::string before = ReadFileBytes(path);
  namespace fs = std::filesystem;
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(dir_.path(), open);
  fs::permissions(dir_ / "Clefs", open);
  fs::permissions(path, readOnly);
#ifndef _WIN32
  if (geteuid() == 0) {
    // File modes do not stop root: encrypt as an unprivileged user.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      std::string block;
      const int32_t r = Encrypt(path, "secret", &block);
      _exit(r != -1 ? 3 : block.substr(224) != std::string(6, '\0') ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no unprivileged user; 3: not -1; 4: ciphertext left";
  } else
#endif
  {
    if (std::FILE* probe = std::fopen(path.c_str(), "r+b")) {
      // Wine run as root maps the read-only attribute to a file mode.
      std::fclose(probe);
      fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
      GTEST_SKIP() << "this user writes to read-only files";
    }
    std::string block;
    EXPECT_EQ(Encrypt(path, "secret", &block), -1);
    EXPECT_EQ(block.substr(224), std::string(6, '\0'));
  }
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_TRUE(ReadFileBytes(path) == before);
}

TEST_F(PadCipherTest, DescribeKey) {
  struct Case { const char* name; KeyRecord key; const char* line; int32_t result; };
  KeyRecord u42;
  u42.owner = "u42";
  u42.year = 2025;
  u42.useCount = 17;
  KeyRecord unnamed = u42;
  unnamed.ownerNameLength = 0;
  KeyRecord longName = u42;
  longName.owner = std::string(40, 'L');
  longName.ownerNameLength = 50;
  const std::string longLine = "$KORVELAN initial, clef v1 " + std::string(40, 'L') + ".125 MID 17\r\n";
  const Case cases[] = {
      {"user key", u42, "$KORVELAN initial, clef v1 u42.125 MID 17\r\n", 0},
      {"no owner name", unnamed, "Erreur Clef\r\n", 0},
      {"owner name over 40", longName, longLine.c_str(), 0},
  };
  for (const Case& c : cases) {
    const std::string path = WriteKey(dir_.path(), c.key);
    DiskFile key;
    key.Init(&services_);
    key.SetPath(path.c_str());
    char text[korv::kDescribeKeyCapacity];
    EXPECT_EQ(cipher_.DescribeKey(text, &key), c.result) << c.name;
    EXPECT_STREQ(text, c.line) << c.name;
  }
  DiskFile missing;
  missing.Init(&services_);
  missing.SetPath((dir_ / "nothing").c_str());
  char text[korv::kDescribeKeyCapacity];
  EXPECT_EQ(cipher_.DescribeKey(text, &missing), -1);
  EXPECT_STREQ(text, "Erreur Clef\r\n");
}

TEST_F(PadCipherTest, BlockOwnerNameAndMakerTag) {
  KeyRecord k;
  k.owner = std::string(40, 'Q');
  k.ownerNameLength = 45;
  std::string block = StoredHeader(k, 10);
  char name[korv::kBlockOwnerNameCapacity];
  EXPECT_EQ(cipher_.BlockOwnerName(reinterpret_cast<uint8_t*>(block.data()), 224, name), 0);
  EXPECT_EQ(std::string(name), std::string(40, 'Q'));
  EXPECT_EQ(cipher_.BlockOwnerName(reinterpret_cast<uint8_t*>(block.data()), 223, name), -4);

  uint8_t* tag = nullptr;
  uint32_t length = 0;
  char text[8];
  ASSERT_EQ(cipher_.MakerTag(1, 2, &tag, &length, text), 0);
  owned_.push_back(tag);
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(tag), 20), "VAMEDO" + std::string(14, ' '));
  EXPECT_STREQ(text, "VAMEDO");
}

}  // namespace
}  // namespace korvtest
