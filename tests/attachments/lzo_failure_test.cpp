// LZO library failures that Debian's liblzo2 never shows on its own: a
// library mismatch reported by lzo_init and a failing compressor. This test
// program defines the two entry points itself (the executable's definitions
// come before the shared library's), passes every call on to the library,
// and fails the calls a test asks for.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <dlfcn.h>
#include <lzo/lzo1x.h>

#include <filesystem>
#include <string>

#include "attachment_test_support.h"
#include "attachments/attachment_archive.h"
#include "attachments/attachment_crypt.h"
#include "messages/payload.h"
#include "platform/result_codes.h"
#include "services/win_platform.h"

namespace {
bool g_failInit = false;
bool g_failCompress = false;
}  // namespace

extern "C" int __lzo_init_v2(unsigned v, int s1, int s2, int s3, int s4, int s5, int s6, int s7, int s8,
                             int s9) {
  using Init = int (*)(unsigned, int, int, int, int, int, int, int, int, int);
  static const auto real = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "__lzo_init_v2"));
  if (g_failInit) return LZO_E_ERROR;
  return real(v, s1, s2, s3, s4, s5, s6, s7, s8, s9);
}

extern "C" int lzo1x_1_compress(const lzo_bytep src, lzo_uint srcLength, lzo_bytep dst, lzo_uintp dstLength,
                                lzo_voidp work) {
  using Compress = int (*)(const lzo_bytep, lzo_uint, lzo_bytep, lzo_uintp, lzo_voidp);
  static const auto real = reinterpret_cast<Compress>(dlsym(RTLD_NEXT, "lzo1x_1_compress"));
  if (g_failCompress) return LZO_E_ERROR;
  return real(src, srcLength, dst, dstLength, work);
}

namespace korv {
namespace {

class LzoFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services_.Init(0);
    keys_ = korvtest::MakeKeyFolder(keyDir_, {"alice"});
    std::filesystem::create_directory(work_ / "out");
  }
  void TearDown() override { g_failInit = g_failCompress = false; }

  WinPlatform services_;
  korvtest::TempDir keyDir_;
  korvtest::TempDir work_;
  std::string keys_;
};

// A failing AddFile adds no entry and leaves the input with the caller
// (ASan's leak check sees the output buffer released).
TEST_F(LzoFailureTest, AddFileKeepsNothingOnFailure) {
  for (bool* flag : {&g_failInit, &g_failCompress}) {
    AttachmentArchive archive;
    archive.Init(&services_, kArchiveFormatLzo);
    auto* data = static_cast<uint8_t*>(services_.Allocate(3));
    ArchiveEntryInfo info;
    info.storedLength = 3;
    *flag = true;
    EXPECT_EQ(archive.AddFile(info, data, 3, "a"), flag == &g_failInit ? kErrLzoMismatch : kErrLzoStream);
    *flag = false;
    EXPECT_EQ(archive.GetCount(), 0);
    services_.Free(data);
    archive.FreeEntries();
  }
}

TEST_F(LzoFailureTest, EncryptionReportsTheLibraryFailure) {
  const std::string source = work_ / "a.txt";
  korvtest::WriteFileBytes(source, "some text");
  const std::string target = work_ / "pj.kvz";
  struct Case {
    bool* flag;
    int32_t result;
  } cases[] = {{&g_failInit, kErrLzoMismatch}, {&g_failCompress, kErrLzoStream}};
  for (const Case& c : cases) {
    *c.flag = true;
    EXPECT_EQ(EncryptAttachments(&services_, source.c_str(), target.c_str(), "alice", keys_.c_str(), "", 2, 0),
              c.result);
    *c.flag = false;
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  // Stored formats never call the library.
  g_failInit = g_failCompress = true;
  EXPECT_EQ(EncryptAttachments(&services_, source.c_str(), target.c_str(), "alice", keys_.c_str(), "", 1, 0), kOk);
}

TEST_F(LzoFailureTest, DecryptionWithAMismatchedLibraryWritesNothing) {
  const std::string source = work_ / "a.txt";
  korvtest::WriteFileBytes(source, "some text");
  const std::string packed = work_ / "pj.kvz";
  ASSERT_EQ(EncryptAttachments(&services_, source.c_str(), packed.c_str(), "alice", keys_.c_str(), "", 2, 0), kOk);
  const std::string out = work_ / "out/";
  g_failInit = true;
  EXPECT_EQ(DecryptAttachments(&services_, packed.c_str(), out.c_str(), keys_.c_str(), 0), kErrLzoMismatch);
  g_failInit = false;
  EXPECT_TRUE(korvtest::ListFiles(out).empty());
  ASSERT_EQ(DecryptAttachments(&services_, packed.c_str(), out.c_str(), keys_.c_str(), 0), kOk);
  EXPECT_EQ(korvtest::ReadFileBytes(out + "a.txt"), "some text");
}

}  // namespace
}  // namespace korv
#endif
