// The "KORV-200" archive: byte layout, loading of foreign and hostile
// buffers, LZO entries checked against Debian's python3-lzo.
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "attachment_test_support.h"
#include "attachments/attachment_archive.h"
#include "platform/fault_injection.h"
#include "platform/result_codes.h"
#include "services/win_platform.h"
#include "tests/support/fault_switch.h"

namespace korv {
namespace {

using korvtest::RawArchive;
using korvtest::RawEntry;

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override { services_.Init(0); }

  // A fresh archive, deleted at the end of the test: its destructor frees
  // the entries (the sanitizer build's leak check holds it to that).
  AttachmentArchive* NewArchive(int32_t format) {
    archives_.push_back(std::make_unique<AttachmentArchive>());
    archives_.back()->Init(&services_, format);
    return archives_.back().get();
  }

  int32_t Add(AttachmentArchive* a, const std::string& name, const std::string& bytes) {
    auto* data = static_cast<uint8_t*>(services_.Allocate(uint32_t(bytes.size())));
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    ArchiveEntryInfo info;
    info.fileType = kUnknownFourCharCode;
    info.fileCreator = kUnknownFourCharCode;
    info.storedLength = uint32_t(bytes.size());
    const int32_t r = a->AddFile(info, data, uint32_t(bytes.size()), name.c_str());
    if (r != kOk) services_.Free(data);
    return r;
  }

  std::string Serialized(AttachmentArchive* a) {
    uint8_t* out = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(a->Serialize(&out, &length), kOk);
    std::string bytes(reinterpret_cast<char*>(out), length);
    services_.Free(out);
    return bytes;
  }

  // Loads from a heap copy of exactly the buffer's size, so that ASan sees
  // any read past its end.
  int32_t Load(AttachmentArchive* a, const std::string& bytes) {
    std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    return a->LoadStruct(exact.empty() ? nullptr : exact.data(), uint32_t(exact.size()));
  }

  std::string Entry(AttachmentArchive* a, int32_t i) {
    uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(a->GetFile(i, &data, &length), kOk);
    if (data == nullptr) {
      EXPECT_EQ(length, 0u);
      return {};
    }
    return std::string(reinterpret_cast<char*>(data), length);
  }

  WinPlatform services_;
  std::vector<std::unique_ptr<AttachmentArchive>> archives_;
};

TEST_F(ArchiveTest, WorkedExampleIsPinnedByteForByte) {
  AttachmentArchive* a = NewArchive(1);
  a->SetUserName("demo");
  a->SetFieldTo("");
  ASSERT_EQ(Add(a, "a.txt", "abc"), kOk);
  const std::string expected = std::string("KORV-200") + std::string("\0\0\0\1", 4) + "demo" +
                               std::string(60, '\0') + std::string(4, '\0') + std::string("\0\0\0\1", 4) +
                               std::string(24, '\0') + "????" + "????" + std::string(8, '\0') +
                               std::string("\0\0\0\3", 4) + std::string(4, '\0') + std::string("\0\0\0\5", 4) +
                               "a.txt" + "abc" + std::string(4, '\0');
  ASSERT_EQ(expected.size(), 148u);
  EXPECT_EQ(Serialized(a), expected);
  // The hand-written builder of the other tests agrees with it.
  EXPECT_EQ(RawArchive(1, {{"a.txt", "abc"}}), expected);
}

TEST_F(ArchiveTest, EmptyArchiveSizeAndReload) {
  AttachmentArchive* a = NewArchive(1);
  a->SetUserName("u42");
  a->SetFieldTo("dr.martin@example.org");
  const std::string bytes = Serialized(a);
  EXPECT_EQ(bytes.size(), 8 + 4 + 64 + 4 + 21 + 4 + 4u);
  AttachmentArchive* b = NewArchive(1);
  EXPECT_EQ(Load(b, bytes), kOk);
  EXPECT_EQ(b->GetCount(), 0);
  EXPECT_STREQ(b->FieldTo(), "dr.martin@example.org");
  char user[64];
  b->GetUserName(user);
  EXPECT_STREQ(user, "u42");
}

TEST_F(ArchiveTest, TextFieldsAreCutToTheirSizes) {
  AttachmentArchive* a = NewArchive(1);
  a->SetUserName(std::string(100, 'u').c_str());
  a->SetFieldTo(std::string(20000, 't').c_str());
  const std::string bytes = Serialized(a);
  EXPECT_EQ(bytes.substr(12, 64), std::string(63, 'u') + '\0');
  EXPECT_EQ(bytes.size(), 8 + 4 + 64 + 4 + 9999 + 4 + 4u);
}

TEST_F(ArchiveTest, MagicIsFoundOnlyInTheFirst72Bytes) {
  const std::string archive = RawArchive(1, {{"a.txt", "abc"}});
  struct Case {
    const char* name;
    size_t offset;
    int32_t count;
  } cases[] = {{"at 0", 0, 1}, {"at 64", 64, 1}, {"at 65", 65, 0}, {"at 100", 100, 0}};
  for (const Case& c : cases) {
    AttachmentArchive* a = NewArchive(1);
    EXPECT_EQ(Load(a, std::string(c.offset, 'x') + archive), kOk) << c.name;
    EXPECT_EQ(a->GetCount(), c.count) << c.name;
  }
  // 72 bytes or less never load, however they start.
  AttachmentArchive* a = NewArchive(1);
  EXPECT_EQ(Load(a, archive.substr(0, 72)), kOk);
  EXPECT_EQ(a->GetCount(), 0);
}

TEST_F(ArchiveTest, RecordsAreCarriedAndGapsSkipped) {
  korvtest::Bytes b = korvtest::ArchiveHead(1, "demo", "", 1);
  // Every field a distinct value, gaps 0xEEEE (to be skipped and written 0).
  b.be16(0x0101).be16(0x0202).be16(0x0303).be16(0xEEEE).be32(0x04040404);
  b.be16(0x0505).be16(0x0606).be16(0x0707).be16(0xEEEE).be32(0x08080808);
  b.raw("TEXT").raw("ttxt").be32(0x09090909).be32(0x0A0A0A0A).be32(2).be32(0x0B0B0B0B);
  b.be32(1).raw("n").raw("hi").be32(0);
  AttachmentArchive* a = NewArchive(1);
  ASSERT_EQ(Load(a, b.str()), kOk);
  ASSERT_EQ(a->GetCount(), 1);
  const ArchiveEntryInfo* info = a->GetInfo(0);
  EXPECT_EQ(info->aux1, 0x0101);
  EXPECT_EQ(info->aux3, 0x0303);
  EXPECT_EQ(info->aux4, 0x04040404u);
  EXPECT_EQ(info->aux7, 0x0707);
  EXPECT_EQ(info->aux8, 0x08080808u);
  EXPECT_EQ(info->aux10, 0x0A0A0A0Au);
  EXPECT_EQ(info->aux11, 0x0B0B0B0Bu);
  EXPECT_EQ(info->storedLength, 2u);
  EXPECT_EQ(Entry(a, 0), "hi");
  // Re-serialised, the record comes back with the gaps zeroed.
  std::string expected = b.str();
  expected.replace(84 + 6, 2, std::string(2, '\0'));
  expected.replace(84 + 18, 2, std::string(2, '\0'));
  uint8_t* out = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(a->Serialize(&out, &length), kOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), expected);
  services_.Free(out);
}

TEST_F(ArchiveTest, RoundTripKeepsNamesDataAndFormat) {
  for (int32_t format : {0, 1, 2, 3}) {
    AttachmentArchive* a = NewArchive(format);
    a->SetUserName("alice");
    ASSERT_EQ(Add(a, "report.txt", korvtest::TextBytes(5000)), kOk);
    ASSERT_EQ(Add(a, "scan.bin", korvtest::RandomBytes(3000, 7)), kOk);
    ASSERT_EQ(Add(a, "report.txt", "x"), kOk);  // duplicate names stay two entries
    const std::string bytes = Serialized(a);
    EXPECT_EQ(bytes.substr(8, 4), korvtest::Bytes().be32(uint32_t(format)).str()) << format;
    AttachmentArchive* b = NewArchive(1);
    ASSERT_EQ(Load(b, bytes), kOk) << format;
    EXPECT_EQ(b->Format(), format);
    ASSERT_EQ(b->GetCount(), 3);
    EXPECT_STREQ(b->GetName(0), "report.txt");
    EXPECT_STREQ(b->GetName(1), "scan.bin");
    EXPECT_EQ(Entry(b, 0), korvtest::TextBytes(5000)) << format;
    EXPECT_EQ(Entry(b, 1), korvtest::RandomBytes(3000, 7)) << format;
    EXPECT_EQ(Entry(b, 2), "x");
    EXPECT_EQ(b->GetInfo(0)->storedLength, 5000u);
    EXPECT_EQ(b->GetInfo(0)->fileType, kUnknownFourCharCode);
    uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(b->GetFile(3, &data, &length), kErrGeneric);
    EXPECT_EQ(b->GetFile(-1, &data, &length), kErrGeneric);
    EXPECT_EQ(data, nullptr);
  }
}

TEST_F(ArchiveTest, StoredFormatsKeepBytesUnchanged) {
  for (int32_t format : {0, 1, 3}) {
    AttachmentArchive* a = NewArchive(format);
    ASSERT_EQ(Add(a, "a", "abc"), kOk);
    const std::string bytes = Serialized(a);
    EXPECT_EQ(bytes.substr(bytes.size() - 7, 3), "abc") << format;
  }
}

TEST_F(ArchiveTest, EmptyEntriesHaveNoData) {
  // Format 1: a stored entry of length 0. Format 2: the three-byte LZO
  // end-of-stream sequence, which decompresses to nothing.
  AttachmentArchive* a = NewArchive(1);
  ASSERT_EQ(Load(a, RawArchive(1, {{"empty", ""}, {"b", "b"}})), kOk);
  ASSERT_EQ(a->GetCount(), 2);
  EXPECT_EQ(Entry(a, 0), "");
  EXPECT_EQ(Entry(a, 1), "b");

  AttachmentArchive* z = NewArchive(2);
  ASSERT_EQ(Add(z, "empty", ""), kOk);
  const std::string bytes = Serialized(z);
  EXPECT_EQ(bytes.substr(bytes.size() - 7, 3), std::string("\x11\0\0", 3));
  AttachmentArchive* b = NewArchive(1);
  ASSERT_EQ(Load(b, bytes), kOk);
  ASSERT_EQ(b->GetCount(), 1);
  EXPECT_EQ(Entry(b, 0), "");
  EXPECT_EQ(b->GetInfo(0)->storedLength, 0u);
}

// ------------------------------------------------------------------ LZO oracle

// Our format-2 entry, decompressed by python3-lzo without its own header.
TEST_F(ArchiveTest, LzoEntryDecompressesWithPythonLzo) {
  korvtest::TempDir dir;
  const std::string original = korvtest::TextBytes(200000) + korvtest::RandomBytes(50000, 3);
  AttachmentArchive* a = NewArchive(2);
  ASSERT_EQ(Add(a, "n", original), kOk);
  const std::string bytes = Serialized(a);
  const uint32_t stored = a->GetInfo(0)->storedLength;
  ASSERT_LT(stored, original.size());
  const std::string stream = bytes.substr(8 + 4 + 64 + 4 + 4 + 48 + 4 + 1, stored);
  korvtest::WriteFileBytes(dir / "entry.lzo", stream);
  const std::string restored = korvtest::RunPython(
      "import lzo, sys\n"
      "d = open(sys.argv[1], \"rb\").read()\n"
      "sys.stdout.buffer.write(lzo.decompress(d, False, int(sys.argv[2])))",
      {dir / "entry.lzo", std::to_string(original.size())});
  EXPECT_EQ(restored.size(), original.size());
  EXPECT_TRUE(restored == original);
}

// Streams from python3-lzo (LZO1X-1 and LZO1X-999, a different compressor),
// loaded by our reader.
TEST_F(ArchiveTest, LoadsLzoStreamsMadeByPythonLzo) {
  korvtest::TempDir dir;
  const std::string original = korvtest::TextBytes(100000) + korvtest::RandomBytes(20000, 5);
  korvtest::WriteFileBytes(dir / "plain", original);
  for (const char* level : {"1", "9"}) {
    const std::string stream = korvtest::RunPython(
        "import lzo, sys\n"
        "d = open(sys.argv[1], \"rb\").read()\n"
        "sys.stdout.buffer.write(lzo.compress(d, int(sys.argv[2]), False))",
        {dir / "plain", level});
    ASSERT_FALSE(stream.empty()) << level;
    AttachmentArchive* a = NewArchive(1);
    ASSERT_EQ(Load(a, RawArchive(2, {{"from-python", stream}})), kOk) << level;
    ASSERT_EQ(a->GetCount(), 1);
    EXPECT_TRUE(Entry(a, 0) == original) << level;
    EXPECT_EQ(a->GetInfo(0)->storedLength, original.size());
  }
}

TEST_F(ArchiveTest, FailingEntryDoesNotStopTheLoad) {
  AttachmentArchive* good = NewArchive(2);
  ASSERT_EQ(Add(good, "g", "good good good good"), kOk);
  const std::string goodBytes = Serialized(good);
  const uint32_t stored = good->GetInfo(0)->storedLength;
  const std::string goodStream = goodBytes.substr(goodBytes.size() - 4 - stored, stored);
  const std::string corrupt = "\xff\xff\xff\xff\x00";
  AttachmentArchive* a = NewArchive(1);
  EXPECT_EQ(Load(a, RawArchive(2, {{"bad", corrupt}, {"g", goodStream}})), kErrLzoStream);
  ASSERT_EQ(a->GetCount(), 2);
  EXPECT_EQ(Entry(a, 0), corrupt);  // kept in its stored form
  EXPECT_EQ(Entry(a, 1), "good good good good");
}

// Other senders pack files above 32,000,000 bytes in format 2 too: the
// reader grows its work buffer instead of failing.
TEST_F(ArchiveTest, LzoEntryAbove32MillionBytesIsRestored) {
  const std::string big = korvtest::TextBytes(40u << 20);
  AttachmentArchive* a = NewArchive(2);
  ASSERT_EQ(Add(a, "big.txt", big), kOk);
  ASSERT_EQ(Add(a, "small.txt", "after the big one"), kOk);
  const std::string bytes = Serialized(a);
  AttachmentArchive* b = NewArchive(1);
  ASSERT_EQ(Load(b, bytes), kOk);
  ASSERT_EQ(b->GetCount(), 2);
  EXPECT_EQ(b->GetInfo(0)->storedLength, big.size());
  EXPECT_TRUE(Entry(b, 0) == big);
  EXPECT_EQ(Entry(b, 1), "after the big one");
}

// An archive restores a bounded total (1 GiB in the product), whatever its
// entries claim: a crafted archive of streams that decompress hugely is
// walked entry by entry and refused (-53) as soon as its total passes the
// bound, within an entry too; the walk ends there. A bound of 4 MiB here.
TEST_F(ArchiveTest, RestoredTotalIsBounded) {
  constexpr uint32_t kEntry = 1u << 20;
  constexpr uint64_t kBound = 4 * kEntry;
  auto streamOf = [&](uint32_t n) {
    AttachmentArchive* a = NewArchive(2);
    EXPECT_EQ(Add(a, "zeros", std::string(n, '\0')), kOk);
    return Entry(a, 0);  // the LZO stream as packed
  };
  const std::string full = streamOf(kEntry);
  ASSERT_LT(full.size(), 10000u);
  struct Case { const char* name; std::vector<uint32_t> sizes; uint32_t restored; int32_t code; };
  const Case cases[] = {
      {"exactly the bound", {kEntry, kEntry, kEntry, kEntry}, 4, kOk},
      {"one byte more in a further entry", {kEntry, kEntry, kEntry, kEntry, 1}, 4, kErrArchiveTooBig},
      {"one byte more in the last entry", {kEntry, kEntry, kEntry, kEntry + 1}, 3, kErrArchiveTooBig},
      {"one entry past the bound", {5 * kEntry, 1}, 0, kErrArchiveTooBig},
  };
  for (const Case& c : cases) {
    std::vector<RawEntry> entries;
    for (uint32_t n : c.sizes) entries.push_back({"z", n == kEntry ? full : streamOf(n)});
    const std::string bytes = RawArchive(2, entries);
    ArchiveCursor cursor(&services_, kBound);
    ASSERT_EQ(cursor.Open(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size())), kOk) << c.name;
    ASSERT_EQ(cursor.Declared(), entries.size()) << c.name;
    uint32_t restored = 0;
    int32_t code = kOk;
    while (cursor.Read() < cursor.Declared()) {
      ArchiveEntryView view;
      code = cursor.Next(&view);
      if (code != kOk) {
        EXPECT_EQ(view.data, nullptr) << c.name;
        break;
      }
      EXPECT_EQ(view.length, c.sizes[restored]) << c.name;
      ++restored;
    }
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(restored, c.restored) << c.name;
    ArchiveEntryView after;
    EXPECT_EQ(cursor.Next(&after), c.code == kOk ? kErrArchiveTruncated : c.code) << c.name << ": the walk ended";
  }
}

// Compressions on two threads at once, each with its own services object:
// every archive is byte for byte the one that the same files give when
// packed alone (LZO1X-1 is deterministic), and restores them. A work memory
// shared by the two would mix their dictionaries.
TEST_F(ArchiveTest, TwoThreadsCompressAtOnce) {
  constexpr int kRounds = 12;
  const std::string files[2][2] = {
      {korvtest::TextBytes(3u << 20), korvtest::RandomBytes(200000, 11) + korvtest::TextBytes(400000)},
      {korvtest::RandomBytes(100000, 12) + korvtest::TextBytes(2u << 20), std::string(1u << 20, 'z')},
  };
  auto pack = [&files](WinPlatform& services, int who, std::string* bytes) {
    AttachmentArchive archive;
    archive.Init(&services, kArchiveFormatLzo);
    for (int f = 0; f < 2; ++f) {
      const std::string& file = files[who][f];
      auto* data = static_cast<uint8_t*>(services.AllocateForOverwrite(uint32_t(file.size())));
      if (data == nullptr) return false;
      std::memcpy(data, file.data(), file.size());
      ArchiveEntryInfo info;
      info.storedLength = uint32_t(file.size());
      if (archive.AddFile(info, data, uint32_t(file.size()), ("f" + std::to_string(f)).c_str()) != kOk) {
        services.Free(data);
        archive.FreeEntries();
        return false;
      }
    }
    uint8_t* out = nullptr;
    uint32_t length = 0;
    const bool ok = archive.Serialize(&out, &length) == kOk;
    if (ok) bytes->assign(reinterpret_cast<char*>(out), length);
    if (out != nullptr) services.Free(out);
    archive.FreeEntries();
    return ok;
  };
  std::string alone[2];
  for (int who = 0; who < 2; ++who) ASSERT_TRUE(pack(services_, who, &alone[who]));

  std::string packed[2][kRounds];
  bool ok[2][kRounds] = {};
  // Both threads start together. A plain spin, not std::latch: the test
  // timed out once under Wine, and the latch's wait in the 32-bit Windows
  // runtime was its one blocking call besides the joins.
  std::atomic<int> arrived{0};
  auto worker = [&](int who) {
    WinPlatform services;
    services.Init(0);
    arrived.fetch_add(1);
    while (arrived.load() < 2) std::this_thread::yield();
    for (int round = 0; round < kRounds; ++round) ok[who][round] = pack(services, who, &packed[who][round]);
  };
  std::thread first(worker, 0), second(worker, 1);
  first.join();
  second.join();

  for (int who = 0; who < 2; ++who) {
    for (int round = 0; round < kRounds; ++round) {
      ASSERT_TRUE(ok[who][round]) << who << " " << round;
      EXPECT_TRUE(packed[who][round] == alone[who]) << "thread " << who << " round " << round;
    }
    AttachmentArchive* back = NewArchive(1);
    ASSERT_EQ(Load(back, packed[who][kRounds - 1]), kOk);
    ASSERT_EQ(back->GetCount(), 2);
    for (int f = 0; f < 2; ++f) EXPECT_TRUE(Entry(back, f) == files[who][f]) << who << " " << f;
  }
}

// Decompression needs a work buffer as big as the largest output; one
// serves every entry of a load, also when a later stream is longer.
TEST_F(ArchiveTest, KORV_NEEDS_FAULT_SWITCH(OneWorkBufferServesEveryEntryOfALoad)) {
  AttachmentArchive* src = NewArchive(2);
  constexpr int kEntries = 5;
  // Growing streams (each may need more room than the one before) and
  // random bytes (a stream longer than its output).
  for (int i = 0; i < kEntries; ++i) {
    ASSERT_EQ(Add(src, "e" + std::to_string(i), korvtest::TextBytes(5000 << i) + korvtest::RandomBytes(300 * i, i)),
              kOk);
  }
  const std::string bytes = Serialized(src);
  AttachmentArchive* a = NewArchive(1);
  fault::Arm(fault::Site::kAllocate, 0);  // counts from here
  ASSERT_EQ(Load(a, bytes), kOk);
  // A name and one data buffer per entry, one work buffer for the load (an
  // entry that fills the work buffer takes it as its data).
  EXPECT_LE(fault::Calls(fault::Site::kAllocate), uint64_t(2 * kEntries + 1));
  for (int i = 0; i < kEntries; ++i) {
    EXPECT_TRUE(Entry(a, i) == korvtest::TextBytes(5000 << i) + korvtest::RandomBytes(300 * i, i)) << i;
  }
}

// ------------------------------------------------------- truncated and lying

// Every prefix of a valid archive either does not load (72 bytes or less,
// or a prefix that cuts the header) or fails with a negative code; none
// reads past its end (the copy is exact, ASan watches) or loads silently.
TEST_F(ArchiveTest, EveryTruncationIsRefused) {
  AttachmentArchive* src = NewArchive(2);
  src->SetFieldTo("to");
  ASSERT_EQ(Add(src, "one.txt", korvtest::TextBytes(300)), kOk);
  ASSERT_EQ(Add(src, "two.bin", korvtest::RandomBytes(200, 1)), kOk);
  const std::string full = Serialized(src);
  const size_t endMark = full.size() - 4;
  for (size_t n = 0; n < endMark; ++n) {
    AttachmentArchive* a = NewArchive(1);
    const int32_t r = Load(a, full.substr(0, n));
    if (n <= 72) {
      EXPECT_EQ(r, kOk) << n;
      EXPECT_EQ(a->GetCount(), 0) << n;
    } else {
      EXPECT_EQ(r, kErrArchiveTruncated) << n;
    }
    a->FreeEntries();
    archives_.pop_back();
  }
  AttachmentArchive* a = NewArchive(1);
  EXPECT_EQ(Load(a, full.substr(0, endMark)), kOk);  // the end mark is never read
  EXPECT_EQ(a->GetCount(), 2);
}

TEST_F(ArchiveTest, LyingLengthsAreRefusedBeforeAllocation) {
  auto withCount = [](uint32_t count, const std::vector<RawEntry>& entries) {
    korvtest::Bytes b = korvtest::ArchiveHead(1, "demo", "", count);
    for (const RawEntry& e : entries) korvtest::AppendEntry(b, e);
    return b.be32(0).str();
  };
  std::string hugeName = RawArchive(1, {{"a", "abc"}});
  hugeName.replace(84 + 48, 4, korvtest::Bytes().be32(0xFFFFFFF0u).str());
  std::string hugeData = RawArchive(1, {{"a", "abc"}});
  hugeData.replace(84 + 40, 4, korvtest::Bytes().be32(0x7FFFFFFFu).str());
  std::string longFieldTo = RawArchive(1, {{"a", "abc"}}, "demo", "to");
  longFieldTo.replace(76, 4, korvtest::Bytes().be32(9999).str());
  std::vector<RawEntry> many(1001, RawEntry{"f", "x"});

  struct Case {
    const char* name;
    std::string bytes;
    int32_t result;
    int32_t count;
  } cases[] = {
      {"count beyond the entries", withCount(0xFFFFFFFFu, {{"a", "abc"}}), kErrArchiveTruncated, 1},
      {"1001 entries", withCount(1001, many), kErrArchiveTruncated, 1000},
      {"name length beyond the buffer", hugeName, kErrArchiveTruncated, 0},
      {"stored length beyond the buffer", hugeData, kErrArchiveTruncated, 0},
      {"fieldto beyond the buffer", longFieldTo, kErrArchiveTruncated, 0},
      {"fieldto of 10000 bytes", [] {
         std::string s = RawArchive(1, {{"a", "abc"}});
         s.replace(76, 4, korvtest::Bytes().be32(10000).str());
         return s;
       }(), kOk, 0},
  };
  for (const Case& c : cases) {
    AttachmentArchive* a = NewArchive(1);
    EXPECT_EQ(Load(a, c.bytes), c.result) << c.name;
    EXPECT_EQ(a->GetCount(), c.count) << c.name;
  }
}

TEST_F(ArchiveTest, NoMoreThan1000Entries) {
  AttachmentArchive* a = NewArchive(1);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(Add(a, "f" + std::to_string(i), "x"), kOk);
  EXPECT_EQ(Add(a, "one too many", "x"), kErrNoMemory);
  EXPECT_EQ(a->GetCount(), 1000);
}

// Each allocation of a load fails in turn: the load reports -7 (never a
// success over lost data) and leaks nothing (ASan's leak check).
TEST_F(ArchiveTest, KORV_NEEDS_FAULT_SWITCH(AllocationFailuresDuringLoadReportOutOfMemory)) {
  AttachmentArchive* src = NewArchive(2);
  ASSERT_EQ(Add(src, "one", korvtest::TextBytes(1000)), kOk);
  ASSERT_EQ(Add(src, "two", korvtest::TextBytes(2000)), kOk);
  const std::string bytes = Serialized(src);
  for (uint64_t n = 1;; ++n) {
    AttachmentArchive a;
    a.InitServices(&services_);
    std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    fault::Arm(fault::Site::kAllocate, n);
    const int32_t r = a.LoadStruct(exact.data(), uint32_t(exact.size()));
    const bool fired = fault::Fired(fault::Site::kAllocate);
    fault::DisarmAll();
    a.FreeEntries();
    if (!fired) {
      EXPECT_EQ(r, kOk);
      EXPECT_GT(n, 3u);
      break;
    }
    EXPECT_EQ(r, kErrNoMemory) << "allocation " << n;
  }
}

}  // namespace
}  // namespace korv
