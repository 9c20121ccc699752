// Attachment encryption, decryption and translation called directly, with
// progress lines on, against key folders made by the keymaker tool.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <lzo/lzo1x.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "attachment_test_support.h"
#include "attachments/attachment_crypt.h"
#include "host/rbhost.h"
#include "messages/payload.h"
#include "platform/fault_injection.h"
#include "platform/helper_thread.h"
#include "platform/result_codes.h"
#include "services/win_platform.h"
#include "tests/support/fault_switch.h"

namespace korv {
namespace {

using korvtest::ListFiles;
using korvtest::RawArchive;
using Files = std::map<std::string, std::string>;

class AttachmentCryptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services_.Init(0);
    keys_ = korvtest::MakeKeyFolder(keyDir_, {"alice", "bob"});
    std::filesystem::create_directory(work_ / "out");
    out_ = work_ / "out/";
  }
  void TearDown() override { fault::DisarmAll(); }

  // Returns the full path so that a call can be nested in a list or a case table. The file is
  // created at that moment, which matters where a folder listing is taken as a reference.
  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = work_ / name;
    korvtest::WriteFileBytes(path, bytes);
    return path;
  }

  int32_t Encrypt(const std::string& list, const std::string& target, int32_t format = 1,
                  const std::string& user = "alice", int32_t progress = 0) {
    return EncryptAttachments(&services_, list.c_str(), target.c_str(), user.c_str(), keys_.c_str(),
                              "dr.bob@example.org", format, progress);
  }
  int32_t Decrypt(const std::string& source, const std::string& dest, int32_t progress = 0) {
    return DecryptAttachments(&services_, source.c_str(), dest.c_str(), keys_.c_str(), progress);
  }
  // The archive image inside an attachment file, both layers taken off by
  // the payload decryption; *code gets its result.
  std::string ImageOf(const std::string& attachmentFile, int32_t* code) {
    std::string bytes = korvtest::ReadFileBytes(attachmentFile);
    uint8_t* plain = nullptr;
    uint32_t plainLength = 0;
    *code = DecryptPayload(&services_, reinterpret_cast<uint8_t*>(bytes.data()), uint32_t(bytes.size()), &plain,
                           &plainLength, keys_.c_str(), 0);
    const std::string image = plain != nullptr ? std::string(reinterpret_cast<char*>(plain), plainLength) : "";
    if (plain != nullptr) services_.Free(plain);
    return image;
  }
  int32_t Translate(const std::string& source, const std::string& dest, const std::string& user = "bob",
                    int32_t progress = 0) {
    return TranslateAttachments(&services_, source.c_str(), dest.c_str(), keys_.c_str(), user.c_str(), progress);
  }

  // An attachment file whose plaintext is the given bytes (any content, so
  // that hostile archives can be encrypted).
  std::string EncryptedFile(const std::string& name, const std::string& plain) {
    uint8_t* out = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(EncryptPayload(&services_, reinterpret_cast<const uint8_t*>(plain.data()), uint32_t(plain.size()),
                             &out, &length, "alice", keys_.c_str(), 0),
              kOk);
    const std::string path = File(name, std::string(reinterpret_cast<char*>(out), length));
    services_.Free(out);
    return path;
  }

  WinPlatform services_;

  // Keys live apart from work_, so listings of the work folder hold just what the tests and the
  // operations put there.
  korvtest::TempDir keyDir_;
  korvtest::TempDir work_;
  std::string keys_;
  std::string out_;
};

TEST_F(AttachmentCryptTest, RoundTripWithExactProgressLines) {
  const std::string a = File("a.txt", "abc");
  const std::string b = File("scan.bin", korvtest::RandomBytes(1000, 1));
  const std::string target = work_ / "pj.kvz";

  testing::internal::CaptureStdout();
  ASSERT_EQ(Encrypt(a + "|" + b, target, 1, "alice", 1), kOk);
  std::string out = testing::internal::GetCapturedStdout();
  // Archive: 8 + 4 + 64 + 4 + 18 + 4 + (48 + 4 + 5 + 3) + (48 + 4 + 8 + 1000) + 4, then 448 bytes of layers.
  const uint32_t encrypted = 8 + 4 + 64 + 4 + 18 + 4 + (48 + 4 + 5 + 3) + (48 + 4 + 8 + 1000) + 4 + 448;
  // The expected length is 1,674: a head of 102 bytes including the recipient text, 60 for a.txt,
  // 1,060 for scan.bin, 4 at the end and 448 of layers. In an entry, 48 is the record, 4 the name
  // length, then come name and data.
  EXPECT_EQ(out, "userKey = alice\n"
                 "source filename = " + a + "\n"
                 "length = 3\n"
                 "source filename = " + b + "\n"
                 "length = 1000\n"
                 "Cryptage OK, fichier resultat : " + target + ", length=" + std::to_string(encrypted) + "\n"
                 "Sans Compression \n");
  EXPECT_EQ(std::filesystem::file_size(target), encrypted);

  testing::internal::CaptureStdout();
  ASSERT_EQ(Decrypt(target, out_, 1), kOk);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "KORDecrypterPJ\n"
                 "Source file : " + target + "\n"
                 "Source file len : " + std::to_string(encrypted) + "\n"
                 "Lecture OK\n"
                 "Decryptage OK\n"
                 "LoadStruct OK\n"
                 "nb file(s) ds .kvz : 2\n"
                 "filename[0] len: 5\n"
                 "filename[0] : a.txt\n"
                 "filename[0] : " + out_ + "a.txt\n"
                 "write ok\n"
                 "filename[1] len: 8\n"
                 "filename[1] : scan.bin\n"
                 "filename[1] : " + out_ + "scan.bin\n"
                 "write ok\n"
                 "KORExtractFiles OK\n");
  // Comparing whole maps checks names and contents together, and also fails if extraction leaves
  // an extra file.
  EXPECT_EQ(ListFiles(out_), (Files{{"a.txt", "abc"}, {"scan.bin", korvtest::RandomBytes(1000, 1)}}));

  const std::string translated = work_ / "pj-bob.kvz";
  testing::internal::CaptureStdout();
  ASSERT_EQ(Translate(target, translated, "bob", 1), kOk);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Source file : " + target + "\n"
                 "Source file len : " + std::to_string(encrypted) + "\n"
                 "Lecture OK\n"
                 "Decryptage OK\n"
                 "Cryptage OK, fichier resultat : " + translated + "\n");
  // Changing the key owner from alice to bob leaves the length as it was, although the two names
  // differ in length.
  EXPECT_EQ(std::filesystem::file_size(translated), encrypted);

  // The translated file now carries bob's key outside and holds the same entries.
  std::filesystem::remove_all(keys_ + "Clefs/alice." + std::to_string(korvtest::CurrentYear() - 1900));
  const std::string again = work_ / "again/";
  std::filesystem::create_directory(again);
  // Alice's key folder has just been deleted, so success here shows that the translated file opens
  // without her key.
  ASSERT_EQ(Decrypt(translated, again), kOk);
  EXPECT_EQ(ListFiles(again), ListFiles(out_));
}

TEST_F(AttachmentCryptTest, LzoFormatPrintsItsLineAndRestores) {
  const std::string a = File("report.txt", korvtest::TextBytes(100000));
  const std::string target = work_ / "pj.kvz";
  testing::internal::CaptureStdout();
  ASSERT_EQ(Encrypt(a, target, 2, "alice", 1), kOk);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(", length="), std::string::npos);
  // "Compression LZO" and its newline make 16 characters. The format 1 ending has a space before
  // the newline, so the two cannot be confused.
  EXPECT_EQ(out.substr(out.size() - 16), "Compression LZO\n");
  // Stored unpacked, the 100,000 bytes of text alone would exceed this bound, so the check proves
  // that compression took place.
  EXPECT_LT(std::filesystem::file_size(target), 50000u);
  ASSERT_EQ(Decrypt(target, out_), kOk);
  EXPECT_EQ(ListFiles(out_), (Files{{"report.txt", korvtest::TextBytes(100000)}}));
}

TEST_F(AttachmentCryptTest, NothingIsPrintedWithProgressOff) {
  const std::string target = work_ / "pj.kvz";
  testing::internal::CaptureStdout();
  EXPECT_EQ(Encrypt(File("a", "1"), target, 2, "alice", 0), kOk);
  EXPECT_EQ(Decrypt(target, out_, 0), kOk);
  EXPECT_EQ(Translate(target, work_ / "t.kvz", "bob", 0), kOk);
  EXPECT_EQ(Encrypt(File("b", "2"), target, 1, "alice", 2), kOk);  // only 1 prints
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(AttachmentCryptTest, EncryptionFailures) {
  const std::string good = File("good.txt", "good");
  const std::string target = work_ / "pj.kvz";
  const std::string longPath = work_.path() + "/" + std::string(250, 'p');
  struct Case {
    const char* label;
    std::string list;
    std::string target;
    std::string user;
    int32_t result;
  } cases[] = {
      {"missing file", work_ / "missing.txt", target, "alice", kErrKeyMissing},
      {"empty name between separators", good + "||" + good, target, "alice", kErrKeyMissing},
      {"separator as the last byte", good + "|", target, "alice", kErrKeyMissing},
      {"name ending with the separator", work_.path() + "/", target, "alice", kErrKeyMissing},
      {"source path over 255 bytes", longPath, target, "alice", kErrKeyMissing},
      {"user key missing", good, target, "nobody", kErrKeyMissing},
      {"target folder missing", good, work_ / "no/such/pj.kvz", "alice", kErrCreateFile},
      {"target path over 255 bytes", good, longPath, "alice", kErrCreateFile},
      // Refused at its open like a file that cannot be created: a device
      // is never written to (one that takes no byte, here).
      {"target is a device", good, "/dev/full", "alice", kErrCreateFile},
      {"target is a folder", good, work_.path(), "alice", kErrCreateFile},
      {"a source is a device", good + "|/dev/zero", target, "alice", kErrKeyMissing},
      {"a source is a folder", good + "|" + work_.path(), target, "alice", kErrKeyMissing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encrypt(c.list, c.target, 1, c.user), c.result) << c.label;
    if (c.target != "/dev/full" && c.target != work_.path()) {
      EXPECT_FALSE(std::filesystem::exists(c.target)) << c.label;
    }
  }
}

// An empty file packs as an entry of no bytes, or in format 2 of the three
// bytes that end an LZO stream, and comes back as an empty file.
TEST_F(AttachmentCryptTest, EmptyFilePacksAndRestoresInBothFormats) {
  const std::string empty = File("empty.txt", "");
  for (int32_t format : {1, 2}) {
    SCOPED_TRACE(format);
    const std::string target = work_ / ("pj" + std::to_string(format) + ".kvz");
    ASSERT_EQ(Encrypt(empty, target, format), kOk);
    int32_t code = -99;
    const std::string image = ImageOf(target, &code);
    ASSERT_EQ(code, kOk);
    const std::string stored = format == 2 ? std::string("\x11\0\0", 3) : std::string();
    EXPECT_EQ(rbhost::ToHex(image),
              rbhost::ToHex(RawArchive(uint32_t(format), {{"empty.txt", stored}}, "alice", "dr.bob@example.org")));
    const std::string dest = work_ / ("out" + std::to_string(format) + "/");
    std::filesystem::create_directory(dest);
    ASSERT_EQ(Decrypt(target, dest), kOk);
    EXPECT_EQ(ListFiles(dest), (Files{{"empty.txt", ""}}));
  }
}

TEST_F(AttachmentCryptTest, MasterKeyMissingIsMinus43) {
  korvtest::TempDir empty;
  const std::string noKeys = empty.path() + "/";
  EXPECT_EQ(EncryptAttachments(&services_, File("a", "1").c_str(), (work_ / "t").c_str(), "alice", noKeys.c_str(),
                               "", 1, 0),
            kErrKeyMissing);
}

TEST_F(AttachmentCryptTest, KORV_NEEDS_FAULT_SWITCH(SourceReadFailureIsMinus23)) {
  const std::string good = File("good.txt", "good");
  fault::Arm(fault::Site::kFileRead, 1);  // the first read is the source file's
  EXPECT_EQ(Encrypt(good, work_ / "pj.kvz"), kErrShortRead);
}

TEST_F(AttachmentCryptTest, MoreThan1000FilesIsOutOfMemory) {
  std::string list;
  // Every file exists and holds one byte, so neither a missing nor an empty file can cause the
  // refusal; the count of 1,001 does.
  for (int i = 0; i < 1001; ++i) list += (i ? "|" : "") + File("f" + std::to_string(i), "x");
  EXPECT_EQ(Encrypt(list, work_ / "pj.kvz"), kErrNoMemory);
}

TEST_F(AttachmentCryptTest, DecryptionFailures) {
  const std::string packed = work_ / "pj.kvz";
  ASSERT_EQ(Encrypt(File("full", "bytes"), packed), kOk);
  // An archive without entries, as other senders may write one.
  const std::string emptyList = EncryptedFile("none.kvz", RawArchive(1, {}));
  const std::string lzoBroken = EncryptedFile("broken.kvz", RawArchive(2, {{"a.txt", "\xff\xff\xff\xff"}}));
  const std::string truncated = EncryptedFile("cut.kvz", RawArchive(1, {{"a.txt", "abcdef"}}).substr(0, 140));
  // The first entry is whole, the second is cut: nothing is written.
  const std::string twoEntries = RawArchive(1, {{"a.txt", "abcdef"}, {"../b.txt", "ghijkl"}});
  const std::string secondCut = EncryptedFile("cut2.kvz", twoEntries.substr(0, twoEntries.size() - 8));
  const std::string notArchive = EncryptedFile("text.kvz", std::string(500, 't'));
  // A block whose key owner has no key file in the folder.
  std::string foreign = korvtest::ReadFileBytes(packed);
  std::memcpy(&foreign[48], "zorro", 5);
  const std::string foreignKey = File("foreign.kvz", foreign);

  struct Case {
    const char* label;
    std::string source;
    std::string dest;
    int32_t result;
  } cases[] = {
      {"missing source", work_ / "missing.kvz", out_, kErrKeyMissing},
      {"source path over 255 bytes", work_.path() + "/" + std::string(250, 's'), out_, kErrKeyMissing},
      {"empty source", File("empty.kvz", ""), out_, kErrNoMemory},
      {"shorter than a header", File("short.kvz", std::string(100, 'x')), out_, kErrNoArmour},
      {"no key for the owner", foreignKey, out_, kErrNoKeyForBlock},
      {"archive without entries", emptyList, out_, kErrNoEntries},
      {"content that is no archive", notArchive, out_, kErrNoEntries},
      {"truncated archive", truncated, out_, kErrArchiveTruncated},
      {"second entry truncated", secondCut, out_, kErrArchiveTruncated},
      {"broken LZO stream", lzoBroken, out_, kErrLzoStream},
      {"destination folder missing", packed, work_ / "no/such/", kErrCreateFile},
      // An entry named "full" meets the device of that name: refused at its
      // open, never written to.
      {"destination holds a device under the entry's name", packed, "/dev/", kErrCreateFile},
  };
  // Nothing is written, in the destination or beside it.
  const Files before = ListFiles(work_.path());
  for (const Case& c : cases) {
    EXPECT_EQ(Decrypt(c.source, c.dest), c.result) << c.label;
    EXPECT_TRUE(ListFiles(out_).empty()) << c.label;
    EXPECT_EQ(ListFiles(work_.path()), before) << c.label;
  }
}

// Extraction with progress off walks the archive on a second thread while
// the layers still come off the rest of the file. On files of many
// stretches, sound and spoiled late (an entry that no longer decompresses,
// a cut file, a key whose body ends inside the block), it answers and
// writes exactly what the steps one after the other do.
TEST_F(AttachmentCryptTest, ExtractionBesideTheLayersMatchesTheStepsInTurn) {
  korvtest::TempDir bigKeys;
  const std::string keys = korvtest::MakeKeyFolder(bigKeys, {"alice"}, 24 << 20);
  const Files sources = {{"a.txt", korvtest::TextBytes(3 << 20)},
                         {"b.bin", korvtest::RandomBytes(2 << 20, 7)},
                         {"c.txt", korvtest::TextBytes(1500000)}};
  std::string list;
  for (const auto& [name, bytes] : sources) list += (list.empty() ? "" : "|") + File(name, bytes);
  auto pack = [&](const std::string& name, int32_t format) {
    const std::string path = work_ / name;
    EXPECT_EQ(EncryptAttachments(&services_, list.c_str(), path.c_str(), "alice", keys.c_str(), "dr.bob@example.org",
                                 format, 0),
              kOk);
    return path;
  };
  const std::string lzo = pack("lzo.kvz", 2);
  const std::string stored = pack("stored.kvz", 1);
  const std::string packed = korvtest::ReadFileBytes(lzo);
  // The layers are a XOR: a byte flipped in the file is flipped in the
  // image, here inside the last entry's stream.
  std::string flipped = packed;
  flipped[flipped.size() - 5000] = char(flipped[flipped.size() - 5000] ^ 0x5a);
  const std::string spoiled = File("spoiled.kvz", flipped);
  const std::string cut = File("cut.kvz", packed.substr(0, packed.size() - 100000));
  // A copy of a key folder with one key's body ending at `body` bytes.
  auto keysCutAt = [&](const std::string& from, const std::string& owner, uintmax_t body) {
    const std::string folder = work_ / ("keys-" + owner + "-" + std::to_string(body) + "/");
    // Folder names without their last separator, which not every library's
    // copy takes.
    auto bare = [](std::string p) {
      while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
      return p;
    };
    std::filesystem::copy(bare(from), bare(folder), std::filesystem::copy_options::recursive);
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
      if (e.is_regular_file() && e.path().filename().string().rfind(owner + ".", 0) == 0) {
        std::filesystem::resize_file(e.path(), 224 + body);
      }
    }
    return folder;
  };
  // An archive whole long before the file ends (bytes that are no entry
  // follow it): the walk is over while the layers still come off.
  const std::string trailing =
      EncryptedFile("trailing.kvz", RawArchive(1, {{"a.txt", "abcdef"}}) + korvtest::RandomBytes(600000, 3));
  enum class Outcome { kRestores, kOtherBytes, kNothing };
  struct Case {
    const char* label;
    std::string source;
    std::string keys;
    Outcome outcome;
  } cases[] = {
      {"LZO entries", lzo, keys, Outcome::kRestores},
      {"stored entries", stored, keys, Outcome::kRestores},
      // Still a stream, of other bytes: restored as it says.
      {"last entry spoiled", spoiled, keys, Outcome::kOtherBytes},
      {"file cut short", cut, keys, Outcome::kNothing},
      {"master key ends inside the file", lzo, keysCutAt(keys, "Master", packed.size() / 2), Outcome::kNothing},
      {"sender's key ends inside the file", lzo, keysCutAt(keys, "alice", packed.size() / 2), Outcome::kNothing},
      {"key ends after the archive, inside the file", trailing, keysCutAt(keys_, "alice", 400000),
       Outcome::kNothing},
      {"destination missing", lzo, keys, Outcome::kNothing},
  };
  for (const Case& c : cases) {
    Files written[2];
    int32_t code[2];
    for (const bool beside : {true, false}) {
      HelperThread::SetEnabled(beside);
      const std::string dest = c.label == std::string("destination missing")
                                   ? work_ / "no/such/"
                                   : work_ / (std::string(beside ? "beside-" : "turn-") + std::to_string(&c - cases) + "/");
      if (c.label != std::string("destination missing")) std::filesystem::create_directory(dest);
      code[beside] = DecryptAttachments(&services_, c.source.c_str(), dest.c_str(), c.keys.c_str(), 0);
      if (std::filesystem::exists(dest)) written[beside] = ListFiles(dest);
    }
    HelperThread::SetEnabled(true);
    EXPECT_EQ(code[true], code[false]) << c.label;
    EXPECT_EQ(written[true], written[false]) << c.label;
    switch (c.outcome) {
      case Outcome::kRestores:
        EXPECT_EQ(code[true], kOk) << c.label;
        EXPECT_EQ(written[true], sources) << c.label;
        break;
      case Outcome::kOtherBytes:
        EXPECT_EQ(code[true], kOk) << c.label;
        EXPECT_EQ(written[true].size(), sources.size()) << c.label;
        EXPECT_NE(written[true], sources) << c.label;
        break;
      case Outcome::kNothing:
        EXPECT_NE(code[true], kOk) << c.label;
        EXPECT_TRUE(written[true].empty()) << c.label;
        break;
    }
  }
}

// Attachments long enough to be read a stretch at a time and written while
// they are packed: the sources (text, random bytes, an empty file) and a
// key folder that holds them.
class LongAttachments : public AttachmentCryptTest {
 protected:
  void SetUp() override {
    AttachmentCryptTest::SetUp();
    keys_ = korvtest::MakeKeyFolder(keyHome_, {"alice"}, 24 << 20);
    const Files sources = {{"a.txt", korvtest::TextBytes(4 << 20)},
                           {"b.bin", korvtest::RandomBytes(3 << 20, 11)},
                           {"c.txt", korvtest::TextBytes(1500000)},
                           {"empty", ""}};
    for (const auto& [name, bytes] : sources) list_ += (list_.empty() ? "" : "|") + File(name, bytes);
  }
  // A copy of the key folder `from` (the fixture's when empty), the master
  // key left out when `master` is false.
  std::string Keys(const std::string& name, bool master = true, const std::string& from = "") {
    const std::string folder = work_ / ("keys-" + name + "/");
    // Folder names without their last separator, which not every library's
    // copy takes.
    auto bare = [](std::string p) {
      while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
      return p;
    };
    std::filesystem::remove_all(bare(folder));
    std::filesystem::copy(bare(from.empty() ? keyHome_.path() : from), bare(folder),
                          std::filesystem::copy_options::recursive);
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
      if (!master && e.path().filename().string().rfind("Master.", 0) == 0) std::filesystem::remove(e.path());
    }
    return folder;
  }
  struct Run {
    int32_t code;
    std::string file;  // the target's bytes ("" when there is none)
    Files keys;
  };
  Run Pack(const std::string& list, const std::string& keys, const std::string& target, int32_t format) {
    Run r;
    r.code = EncryptAttachments(&services_, list.c_str(), target.c_str(), "alice", keys.c_str(), "dr.bob@example.org",
                                format, 0);
    if (std::filesystem::exists(target)) r.file = korvtest::ReadFileBytes(target);
    r.keys = ListFiles(keys);
    std::filesystem::remove(target);
    return r;
  }

  korvtest::TempDir keyHome_;
  std::string list_;
};

// Packing with progress off writes the attachment file while its files
// are packed (the size from which that is done: 1) or behind the layers
// once they are (never while packed): both keys' headers go down first,
// then each stretch as soon as both layers are on it. On the same inputs
// and key folders it answers, writes and leaves the keys exactly as the
// steps one after the other do, also at the edges of the sender's fresh
// keystream and when a step fails.
class PackingBehindTheLayers : public LongAttachments, public ::testing::WithParamInterface<uint64_t> {
 protected:
  void SetUp() override {
    LongAttachments::SetUp();
    TunePackWhileWriting(GetParam());
  }
  void TearDown() override {
    TunePackWhileWriting(0);
    LongAttachments::TearDown();
  }
};
INSTANTIATE_TEST_SUITE_P(Ways, PackingBehindTheLayers, ::testing::Values(uint64_t(1), UINT64_MAX),
                         [](const ::testing::TestParamInfo<uint64_t>& info) {
                           return std::string(info.param == 1 ? "WhilePacked" : "BehindTheLayers");
                         });

TEST_P(PackingBehindTheLayers, MatchesTheStepsInTurn) {
  // The image's length: the sender's key must hold it and a header.
  const uint32_t image = uint32_t(Pack(list_, Keys("measure"), work_ / "m.kvz", 2).file.size()) - kPayloadOverhead;
  ASSERT_GT(image, 2u << 20);
  // Keys whose bodies hold the file's keystream just so, and one byte less.
  korvtest::TempDir exactHome, shortHome;
  const std::string exact = korvtest::MakeKeyFolder(exactHome, {"alice"}, long(image) + 224);
  const std::string tooShort = korvtest::MakeKeyFolder(shortHome, {"alice"}, long(image) + 223);
  struct Case {
    const char* label;
    std::string list;
    int32_t format;
    std::string keys;  // "": the fixture's
    bool master;
    std::string target;
    int32_t code;
  } cases[] = {
      {"format 2", list_, 2, "", true, work_ / "t.kvz", kOk},
      {"format 1", list_, 1, "", true, work_ / "t.kvz", kOk},
      {"the sender's key holds just enough", list_, 2, exact, true, work_ / "t.kvz", kOk},
      {"the sender's key one byte short", list_, 2, tooShort, true, work_ / "t.kvz", kErrKeyExhausted},
      {"no master key", list_, 2, "", false, work_ / "t.kvz", kErrKeyMissing},
      {"target folder missing", list_, 2, "", true, work_ / "no/such/t.kvz", kErrCreateFile},
      {"a listed file missing", list_ + "|" + (work_ / "gone"), 2, "", true, work_ / "t.kvz", kErrKeyMissing},
  };
  for (const Case& c : cases) {
    Run runs[2];
    for (const bool behind : {true, false}) {
      HelperThread::SetEnabled(behind);
      runs[behind] = Pack(c.list, Keys(std::string(behind ? "behind-" : "turn-") + std::to_string(&c - cases),
                                       c.master, c.keys),
                          c.target, c.format);
    }
    HelperThread::SetEnabled(true);
    EXPECT_EQ(runs[true].code, c.code) << c.label;
    EXPECT_EQ(runs[false].code, c.code) << c.label;
    EXPECT_TRUE(runs[true].file == runs[false].file) << c.label;
    EXPECT_EQ(runs[true].file.empty(), c.code != kOk) << c.label;
    EXPECT_TRUE(runs[true].keys == runs[false].keys) << c.label;
  }
}

// Whatever key or file call fails while the file is written as it is
// packed or behind the layers, no part of a file is left and no keystream
// is handed out twice: each key file keeps its body, and its header is as
// before or counts this use and at least the keystream the packing that
// succeeds takes (its header went down before any of the file did; a
// pass that stops after that leaves the keystream it recorded unused). A
// call that meets its fault on a step it retries succeeds with the same
// file and keys as without it.
TEST_P(PackingBehindTheLayers, KORV_NEEDS_FAULT_SWITCH(AFailedCallHandsOutNoKeystreamTwice)) {
  const std::string target = work_ / "t.kvz";
  const Files before = ListFiles(Keys("before"));
  const Run sound = Pack(list_, Keys("sound"), target, 2);
  ASSERT_EQ(sound.code, kOk);
  auto get32 = [](const std::string& header, size_t at) {
    return uint32_t(uint8_t(header[at])) << 24 | uint32_t(uint8_t(header[at + 1])) << 16 |
           uint32_t(uint8_t(header[at + 2])) << 8 | uint32_t(uint8_t(header[at + 3]));
  };
  constexpr size_t kPositionAt = 92, kUseCountAt = 96;
  uint64_t failures = 0, advanced = 0;
  for (const fault::Site site : {fault::Site::kFileRead, fault::Site::kFileWrite, fault::Site::kFileSync}) {
    for (uint64_t n = 1;; ++n) {
      ASSERT_LT(n, 500u);
      const std::string keys = Keys("sweep");
      fault::Arm(site, n);
      const int32_t code = EncryptAttachments(&services_, list_.c_str(), target.c_str(), "alice", keys.c_str(),
                                              "dr.bob@example.org", 2, 0);
      const bool fired = fault::Calls(site) >= n;
      fault::DisarmAll();
      SCOPED_TRACE(::testing::Message() << "call " << n << " of site " << int(site));
      const Files now = ListFiles(keys);
      const std::string file = std::filesystem::exists(target) ? korvtest::ReadFileBytes(target) : "";
      std::filesystem::remove(target);
      if (code == kOk) {
        EXPECT_TRUE(file == sound.file);
        EXPECT_TRUE(now == sound.keys);
        if (!fired) break;
        continue;
      }
      // A flush of the folder after the rename may fail: the name then holds
      // the whole new file.
      EXPECT_TRUE(file.empty() || file == sound.file);
      for (const auto& [name, bytes] : now) {
        const std::string& was = before.at(name);
        const std::string& success = sound.keys.at(name);
        ASSERT_EQ(bytes.size(), was.size()) << name;
        EXPECT_TRUE(bytes.compare(224, std::string::npos, was, 224, std::string::npos) == 0) << name;
        if (bytes == was) continue;
        EXPECT_EQ(get32(bytes, kUseCountAt), get32(success, kUseCountAt)) << name;
        EXPECT_GE(get32(bytes, kPositionAt), get32(success, kPositionAt)) << name;
        ++advanced;
      }
      ++failures;
    }
  }
  EXPECT_GT(failures, 10u);
  EXPECT_GT(advanced, 0u);
}

// An extraction reads a long file a stretch at a time as its layers come
// off. A read that fails anywhere, of the file or of a key, answers that
// read's code (the file's first: -23, as when it is read whole before)
// and leaves the destination empty.
TEST_F(LongAttachments, KORV_NEEDS_FAULT_SWITCH(ExtractionWithAReadFailingAsTheLayersComeOff)) {
  const std::string packed = work_ / "p.kvz";
  ASSERT_EQ(EncryptAttachments(&services_, list_.c_str(), packed.c_str(), "alice", keys_.c_str(), "x", 2, 0), kOk);
  ASSERT_GT(std::filesystem::file_size(packed), 2u << 20);
  uint64_t fileFailures = 0;
  for (uint64_t n = 1;; ++n) {
    ASSERT_LT(n, 500u);
    fault::Arm(fault::Site::kFileRead, n);
    const int32_t code = Decrypt(packed, out_);
    const bool fired = fault::Calls(fault::Site::kFileRead) >= n;
    fault::DisarmAll();
    if (!fired) {
      EXPECT_EQ(code, kOk);
      break;
    }
    SCOPED_TRACE(n);
    EXPECT_TRUE(code == kErrShortRead || code == kErrGeneric) << code;
    fileFailures += code == kErrShortRead;
    EXPECT_TRUE(ListFiles(out_).empty());
  }
  EXPECT_GT(fileFailures, 2u);  // the head and stretches of the file, not only the keys
}

// The bound is tested on the file's length; the file is sparse, so the test
// stays fast.
TEST_F(AttachmentCryptTest, TooLongSourceFile) {
  const std::string big = work_ / "big.kvz";
  // The file is exactly as long as the constant, so the limit itself is already refused: an
  // accepted file must be shorter.
  ASSERT_EQ(truncate(File("big.kvz", "").c_str(), off_t(kMaxEncryptedAttachmentBytes)), 0);
  EXPECT_EQ(Decrypt(big, out_), kErrAttachmentTooBig);
  EXPECT_EQ(Translate(big, work_ / "t.kvz"), kErrNoMemory);  // translation's code for it
  EXPECT_FALSE(std::filesystem::exists(work_ / "t.kvz"));
}

TEST_F(AttachmentCryptTest, KORV_NEEDS_FAULT_SWITCH(SourceReadFailureWhenDecryptingOrTranslating)) {
  const std::string packed = work_ / "pj.kvz";
  ASSERT_EQ(Encrypt(File("a", "1"), packed), kOk);
  fault::Arm(fault::Site::kFileRead, 1);
  EXPECT_EQ(Decrypt(packed, out_), kErrShortRead);
  fault::Arm(fault::Site::kFileRead, 1);
  EXPECT_EQ(Translate(packed, work_ / "t.kvz"), kErrShortRead);
}

TEST_F(AttachmentCryptTest, TranslationFailures) {
  const std::string packed = work_ / "pj.kvz";
  ASSERT_EQ(Encrypt(File("a", "1"), packed), kOk);
  struct Case {
    const char* label;
    std::string source;
    std::string dest;
    std::string user;
    int32_t result;
  } cases[] = {
      {"missing source", work_ / "missing.kvz", work_ / "t1.kvz", "bob", kErrKeyMissing},
      {"source path over 255 bytes", work_.path() + "/" + std::string(250, 's'), work_ / "t0.kvz", "bob",
       kErrKeyMissing},
      {"empty source", File("empty.kvz", ""), work_ / "t2.kvz", "bob", kErrNoMemory},
      {"shorter than a header", File("short.kvz", "x"), work_ / "t3.kvz", "bob", kErrNoArmour},
      {"no key for the new user", packed, work_ / "t4.kvz", "nobody", kErrKeyMissing},
      {"destination folder missing", packed, work_ / "no/such/t.kvz", "bob", kErrCreateFile},
      {"destination path over 255 bytes", packed, work_.path() + "/" + std::string(250, 'd'), "bob",
       kErrCreateFile},
      {"destination is a device", packed, "/dev/full", "bob", kErrCreateFile},
      {"source is a device", "/dev/zero", work_ / "t5.kvz", "bob", kErrKeyMissing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Translate(c.source, c.dest, c.user), c.result) << c.label;
    if (c.dest != "/dev/full") {
      EXPECT_FALSE(std::filesystem::exists(c.dest)) << c.label;
    }
  }
}

// Each allocation of a round trip fails in turn: every operation answers a
// negative code (no success over lost data) and leaks nothing (ASan).
TEST_F(AttachmentCryptTest, KORV_NEEDS_FAULT_SWITCH(AllocationFailuresGiveCleanCodes)) {
  const std::string list = File("a.txt", korvtest::TextBytes(3000)) + "|" + File("b.bin", "bb");
  const std::string packed = work_ / "pj.kvz";
  ASSERT_EQ(Encrypt(list, packed, 2), kOk);
  for (int op = 0; op < 3; ++op) {
    for (uint64_t n = 1;; ++n) {
      korvtest::TempDir dest;
      fault::Arm(fault::Site::kAllocate, n);
      int32_t r;
      if (op == 0) r = Encrypt(list, work_ / "again.kvz", 2);
      else if (op == 1) r = Decrypt(packed, dest.path() + "/");
      else r = Translate(packed, work_ / "t.kvz");
      const bool fired = fault::Fired(fault::Site::kAllocate);
      fault::DisarmAll();
      if (!fired) {
        EXPECT_EQ(r, kOk) << op;
        break;
      }
      EXPECT_LT(r, 0) << "operation " << op << ", allocation " << n;
      if (op == 1 && r != kOk) {
        // Whatever was written is whole: no entry is cut short.
        for (const auto& [name, bytes] : ListFiles(dest.path())) {
          EXPECT_TRUE(name == "a.txt" ? bytes == korvtest::TextBytes(3000) : bytes == "bb") << name;
        }
      }
    }
  }
}

// A list holding a file above what a format-2 reader restores (32,000,000
// bytes) is packed in format 1, which every reader restores.
TEST_F(AttachmentCryptTest, BigFileInFormat2IsPackedInFormat1) {
  const std::string big = korvtest::TextBytes(32000001);
  korvtest::MakeKeyFolder(keyDir_, {"alice"}, 33 << 20);
  const std::string list = File("small.txt", "s") + "|" + File("big.txt", big);
  const std::string packed = work_ / "pj.kvz";
  testing::internal::CaptureStdout();
  ASSERT_EQ(Encrypt(list, packed, 2, "alice", 1), kOk);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.substr(out.size() - 18), "Sans Compression \n");
  // The payload's archive says format 1.
  int32_t code = -99;
  const std::string image = ImageOf(packed, &code);
  ASSERT_EQ(code, kOk);
  ASSERT_GE(image.size(), 12u);
  EXPECT_EQ(image.substr(8, 4), std::string("\0\0\0\1", 4));
  ASSERT_EQ(Decrypt(packed, out_), kOk);
  const Files files = ListFiles(out_);
  EXPECT_EQ(files.at("small.txt"), "s");
  EXPECT_TRUE(files.at("big.txt") == big);
}

// Format-2 entries are compressed from the file as it was read into the
// archive image, behind the stream's room, with one work memory for all
// files: each entry must still be the library's own stream of the file,
// made from a buffer of its own with a clean dictionary. The files straddle
// the farthest a match looks back (0xbfff bytes), compress well, not at all
// or in turns, and come after one another.
TEST_F(AttachmentCryptTest, Format2EntriesAreTheLibrarysStreams) {
  std::string mixed;
  for (uint32_t i = 0; i < 12; ++i) mixed += i % 2 ? korvtest::RandomBytes(20000, i) : korvtest::TextBytes(20000);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"text.txt", korvtest::TextBytes(300000)},
      {"random.bin", korvtest::RandomBytes(200000, 7)},
      {"short.txt", "abcabcabcabcabc"},
      {"below.bin", korvtest::TextBytes(0xbfff - 1)},
      {"above.bin", korvtest::RandomBytes(0xbfff + 1, 8)},
      {"zeros.bin", std::string(1 << 20, '\0')},
      {"mixed.bin", mixed},
      {"again.txt", korvtest::TextBytes(300000)},
  };
  std::string list;
  std::vector<korvtest::RawEntry> expected;
  std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
  for (const auto& [name, bytes] : files) {
    list += (list.empty() ? "" : "|") + File(name, bytes);
    std::vector<uint8_t> stream(bytes.size() + bytes.size() / 16 + 64 + 3);
    lzo_uint length = 0;
    std::fill(work.begin(), work.end(), 0);
    ASSERT_EQ(lzo1x_1_compress(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), stream.data(), &length,
                               work.data()),
              LZO_E_OK);
    expected.push_back({name, std::string(reinterpret_cast<char*>(stream.data()), length)});
  }
  const std::string target = work_ / "pj.kvz";
  ASSERT_EQ(Encrypt(list, target, 2), kOk);
  int32_t code = -99;
  const std::string image = ImageOf(target, &code);
  ASSERT_EQ(code, kOk);
  EXPECT_TRUE(image == RawArchive(2, expected, "alice", "dr.bob@example.org"));
  ASSERT_EQ(Decrypt(target, out_), kOk);
  const Files restored = ListFiles(out_);
  for (const auto& [name, content] : files) EXPECT_TRUE(restored.at(name) == content) << name;
}

}  // namespace
}  // namespace korv
