// The services object: buffers, bounded reads, hexadecimal numbers,
// searches, byte order, key folder, clock and message identifiers.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "keys/key_header.h"
#include "platform/fault_injection.h"
#include "platform/sha1.h"
#include "services/win_platform.h"
#include "tests/support/fault_switch.h"
#include "tests/support/vtable_slot.h"

namespace korv {
namespace {

// Fixture holding one WinPlatform, constructed afresh for each test. The ASSERT in SetUp is fatal,
// so a failed Init keeps the test body from running on services that never started.
class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(services.Init(0), 0); }
  // Armed faults are set through free functions, not through the services object, so they would
  // outlive it. Disarming here keeps a fault that a test armed but never reached from hitting an
  // allocation in a later test.
  void TearDown() override { fault::DisarmAll(); }
  WinPlatform services;
};

TEST_F(ServicesTest, AllocateFillsWithSpacesAndGivesNullForZero) {
  auto* b = static_cast<uint8_t*>(services.Allocate(5));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 5), "     ");
  // Release takes the address of a void pointer so that it can null the caller's variable. Only p
  // is nulled: b still holds the old address afterwards and must not be used.
  void* p = b;
  services.Release(&p, 5);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(services.Allocate(0), nullptr);
  services.Release(nullptr, 0);  // a null address is ignored

  // AllocateBlock and ReleaseBlock reach the same heap through the slots.
  void* block = services.AllocateBlock(3);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, "   ", 3), 0);
  // For this class a block and its address are the same pointer; BlockAddress has nothing to
  // translate.
  EXPECT_EQ(services.BlockAddress(block), block);
  services.ReleaseBlock(&block);
  EXPECT_EQ(block, nullptr);
}

TEST_F(ServicesTest, BuffersPassBetweenInstances) {
  WinPlatform other;
  other.Init(0);
  void* b = services.Allocate(64);
  ASSERT_NE(b, nullptr);
  // The size given is 0 although the block has 64 bytes: freeing must not depend on it.
  other.Release(&b, 0);  // one heap for all instances
  EXPECT_EQ(b, nullptr);
}

TEST_F(ServicesTest, KORV_NEEDS_FAULT_SWITCH(AllocateHonoursFaultInjection)) {
  // The number selects which allocation fails, counted from this call: with 2, the first Allocate
  // succeeds and the second returns null.
  fault::Arm(fault::Site::kAllocate, 2);
  void* first = services.Allocate(8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(services.Allocate(8), nullptr);
  EXPECT_TRUE(fault::Fired(fault::Site::kAllocate));
  services.Release(&first, 8);
}

// Uses the base class directly, without the fixture, to pin what an object inherits when it
// overrides nothing: Init succeeds, while allocating and opening key files yield null.
TEST(BasePlatform, NeutralDefaults) {
  Platform base;
  EXPECT_EQ(base.Init(0), 0);
  EXPECT_EQ(base.Allocate(16), nullptr);
  int local = 0;
  void* p = &local;
  base.Release(&p, 4);  // forgets, never frees: p pointed at the stack
  EXPECT_EQ(p, nullptr);
  char dst[3] = {'x', 'y', 'z'};
  // The base CopyBytes leaves the destination alone, hence "xyz" and not "abc".
  base.CopyBytes("abc", dst, 3);
  EXPECT_EQ(std::string(dst, 3), "xyz");
  EXPECT_EQ(base.OpenKeyFile("Master.112"), nullptr);
  KeyHeader header{};
  header.version = 1;
  EXPECT_EQ(base.OpenKeyFileForHeader(&header), nullptr);
}

// The rule is position + count <= sourceLength, with the sum not allowed to wrap. Position 10 and
// count 5 pass against 15 bytes and fail against 14. A refused read is all or nothing: neither the
// destination nor the position changes, which is how a caller can notice it.
TEST_F(ServicesTest, GetBytesIsBoundedByTheSource) {
  struct Case {
    const char* name;
    uint32_t position, count, sourceLength;
    bool copies;
  };
  const Case cases[] = {
      {"one byte past the end", 10, 5, 14, false},
      {"ends exactly at the end", 10, 5, 15, true},
      {"zero count at the end", 15, 0, 15, true},
      {"position past the end", 16, 0, 15, false},
      // In 32 bits 0xFFFFFFF0 + 0x20 wraps to 0x10 and would pass the test.
      {"sum wraps 32 bits", 0xFFFFFFF0u, 0x20, 0x10, false},
  };
  uint8_t source[32];
  // Each byte equals its index, so a copy taken from the wrong offset cannot compare equal.
  for (int i = 0; i < 32; ++i) source[i] = uint8_t(i);
  for (const auto& c : cases) {
    uint8_t dst[32];
    std::memset(dst, 0xEE, sizeof dst);
    uint32_t pos = c.position;
    services.GetBytes(source, c.sourceLength, dst, c.count, &pos);
    if (c.copies) {
      EXPECT_EQ(pos, c.position + c.count) << c.name;
      EXPECT_EQ(std::memcmp(dst, source + c.position, c.count), 0) << c.name;
    } else {
      EXPECT_EQ(pos, c.position) << c.name;
    }
    // The 0xEE fill serves as a guard. After a copy, the byte just behind the copied range must
    // still hold it, for example dst[5] for a count of 5; after a refusal, that is already dst[0].
    EXPECT_EQ(dst[c.copies ? c.count : 0], 0xEE) << c.name << ": wrote too much";
  }
  // A null destination skips.
  uint32_t pos = 2;
  services.GetBytes(source, 32, nullptr, 6, &pos);
  EXPECT_EQ(pos, 8u);
}

// The position advances whether or not bytes are written, so the same calls can first measure and
// then fill. Here "ab" moves it from 2 to 4 without touching the buffer, and "cd" then lands at
// offset 4.
TEST_F(ServicesTest, PutBytesWritesOnlyWithFlagOne) {
  char dst[8];
  std::memset(dst, '.', sizeof dst);
  uint32_t pos = 2;
  services.PutBytes("ab", 2, dst, &pos, 0);  // measure only
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(std::string(dst, 8), "........");
  services.PutBytes("cd", 2, dst, &pos, 1);
  EXPECT_EQ(pos, 6u);
  EXPECT_EQ(std::string(dst, 8), "....cd..");
  services.PutBytes("ef", 2, dst, &pos, 2);  // only 1 writes
  EXPECT_EQ(std::string(dst, 8), "....cd..");
}

TEST_F(ServicesTest, Hex8WritesAndReadsEightUpperCaseDigits) {
  struct Case {
    uint32_t value;
    const char* text;
  };
  const Case cases[] = {{255, "000000FF"}, {0, "00000000"}, {0xDEADBEEF, "DEADBEEF"}, {0xFFFFFFFF, "FFFFFFFF"},
                        {0x12345678, "12345678"}};
  for (const auto& c : cases) {
    // Nine marks and a terminator: eight are overwritten by the digits, and the ninth shows that
    // PutHex8 stops there. Both directions move the caller's pointer by 8, so fields can be
    // written or read one after another.
    char buf[10] = "#########";
    char* w = buf;
    services.PutHex8(c.value, &w);
    EXPECT_EQ(w, buf + 8);
    EXPECT_EQ(std::string(buf, 9), std::string(c.text) + "#");  // no terminator written
    const char* r = buf;
    EXPECT_EQ(services.GetHex8(&r), c.value) << c.text;
    EXPECT_EQ(r, buf + 8);
  }
  // No validation: a lower-case digit counts c - 55, so 'a' is 42.
  const char* lower = "0000000a";
  EXPECT_EQ(services.GetHex8(&lower), 42u);
}

// Results are offsets from 0, or -1 when nothing matches. The data has an explicit length and may
// contain NUL, while the pattern ends at its own NUL. Matches may overlap: "aa" in "aaaa" is last
// found at 2. An empty pattern matches at both ends, so its last match is the data length, 3 for
// "abc".
TEST_F(ServicesTest, FindFirstAndFindLast) {
  struct Case {
    const char* name;
    std::string data;
    const char* pattern;
    int32_t first, last;
  };
  const Case cases[] = {
      {"at the start", "#DESTBEGIN#abc", "#DESTBEGIN#", 0, 0},
      {"data shorter than pattern", "#DEST", "#DESTBEGIN#", -1, -1},
      {"absent", "abcdef", "xy", -1, -1},
      {"twice", "xxabxxabxx", "ab", 2, 6},
      {"at the very end", "abcdef", "ef", 4, 4},
      {"overlapping", "aaaa", "aa", 0, 2},
      {"binary data with NUL", std::string("a\0#ID#\0", 7), "#ID#", 2, 2},
      {"whole data", "#IDEND#", "#IDEND#", 0, 0},
      {"empty pattern", "abc", "", 0, 3},
      {"empty data", "", "a", -1, -1},
  };
  for (const auto& c : cases) {
    const auto n = static_cast<uint32_t>(c.data.size());
    EXPECT_EQ(services.FindFirst(c.data.data(), n, c.pattern), c.first) << c.name;
    EXPECT_EQ(services.FindLast(c.data.data(), n, c.pattern), c.last) << c.name;
  }
  // No data at all: an empty pattern still matches, nothing is read.
  EXPECT_EQ(services.FindFirst(nullptr, 0, ""), 0);
  EXPECT_EQ(services.FindLast(nullptr, 0, ""), 0);
  EXPECT_EQ(services.FindFirst(nullptr, 0, "#"), -1);
}

TEST_F(ServicesTest, ByteSwapsTurnStoredBigEndianIntoHostOrder) {
  // Fatal on purpose: the expected values below hold only where a byte swap leads to host order.
  ASSERT_EQ(services.IsLittleEndian(), 1) << "tests assume an x86-like host";
  // 0x07DA is 7 * 256 + 218 = 2010. The swap works in place and leaves DA 07 00 00, which a
  // little-endian host reads as that number.
  uint8_t stored[4] = {0x00, 0x00, 0x07, 0xDA};
  services.ByteSwap32(stored);
  int32_t value;
  // Copied out with memcpy because a byte array need not be aligned for an int32_t, nor may it be
  // read through a pointer to one.
  std::memcpy(&value, stored, 4);
  EXPECT_EQ(value, 2010);
  uint8_t u[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  services.ByteSwapU32(u);
  uint32_t uv;
  std::memcpy(&uv, u, 4);
  EXPECT_EQ(uv, 0xDEADBEEFu);
  uint8_t s[2] = {0x07, 0xDA};
  services.ByteSwap16(s);
  uint16_t sv;
  std::memcpy(&sv, s, 2);
  EXPECT_EQ(sv, 2010);
}

TEST_F(ServicesTest, FormatIntegerAndLineEnd) {
  struct Case {
    int32_t value;
    const char* text;
  };
  // The return value is the text length without the terminator. INT32_MIN is the edge case, since
  // its positive counterpart does not fit in 32 bits; it is also the longest text, 11 characters
  // plus the terminator.
  for (const Case& c : {Case{0, "0"}, Case{2010, "2010"}, Case{-7, "-7"}, Case{INT32_MIN, "-2147483648"}}) {
    char buf[16];
    EXPECT_EQ(services.FormatInteger(c.value, buf), int32_t(std::strlen(c.text)));
    EXPECT_STREQ(buf, c.text);
  }
  EXPECT_STREQ(services.LineEnd(), "\r\n");
}

TEST_F(ServicesTest, BytesToHexAndByteToHex) {
  const uint8_t bytes[] = {0x00, 0xFF, 0x9A, 0x5E};
  char out[16];
  std::memset(out, '#', sizeof out);
  services.BytesToHex(bytes, 2, out);
  EXPECT_STREQ(out, "00FF");
  services.BytesToHex(bytes, 4, out);
  EXPECT_STREQ(out, "00FF9A5E");
  // A count of 0 still writes the terminator. Otherwise the digits of the call before would remain
  // and pass for a result. The output therefore needs 2 * count + 1 bytes.
  services.BytesToHex(bytes, 0, out);
  EXPECT_STREQ(out, "");
  char two[3] = {'#', '#', '#'};
  services.ByteToHex(0xE9, two);
  EXPECT_EQ(std::string(two, 3), "E9#");  // no terminator
}

TEST_F(ServicesTest, KeyFolderOfAtMost256Characters) {
  const std::string at(256, 'k');
  services.SetKeyFolder(at.c_str());
  EXPECT_EQ(std::string(services.KeyFolder()), at);
  const std::string over(257, 'k');
  // A refusal also drops the folder set before: the result is empty, not the 256 characters still
  // in place a moment ago.
  services.SetKeyFolder(over.c_str());  // refused, never cut
  EXPECT_STREQ(services.KeyFolder(), "");
  services.SetKeyFolder("/keys");
  EXPECT_STREQ(services.KeyFolder(), "/keys");
  // A repeated Init clears the folder, so it has to be set after Init, not before.
  services.Init(0);
  EXPECT_STREQ(services.KeyFolder(), "");
}

// --- the clock: each value must match the local time read just before or
// just after the call (a second may tick in between) ----------------------

std::tm Local(std::time_t t) {
  std::tm tm{};
  // localtime_r fills the caller's own struct, whereas localtime may hand out storage shared
  // between calls.
  localtime_r(&t, &tm);
  return tm;
}

// Runs call between two clock readings and accepts the text expected for either. If the second
// changes from 59 to 0 in between, one of the two still matches. This holds as long as the call
// does not span more than one tick.
template <typename Expect, typename Call>
void ExpectOneOfTwoSeconds(Expect expect, Call call) {
  const std::time_t before = std::time(nullptr);
  const std::string got = call();
  const std::time_t after = std::time(nullptr);
  const std::string a = expect(Local(before));
  const std::string b = expect(Local(after));
  EXPECT_TRUE(got == a || got == b) << got << " is neither " << a << " nor " << b;
}

TEST_F(ServicesTest, CurrentKeyYearIsYearsSince1900) {
  ExpectOneOfTwoSeconds(
      [](const std::tm& t) { return std::to_string(t.tm_year < 90 ? t.tm_year + 100 : t.tm_year); },
      [&] {
        char out[16];
        services.CurrentKeyYear(out);
        return std::string(out);
      });
}

TEST_F(ServicesTest, FormatDateTimeUsesTwoDigitFields) {
  ExpectOneOfTwoSeconds(
      [](const std::tm& t) {
        char s[64];
        std::strftime(s, sizeof s, "%Y-%m-%d %H:%M:%S", &t);
        return std::string(s);
      },
      [&] {
        char out[64];
        services.FormatDateTime(out);
        return std::string(out);
      });
}

// The identifier is the digest of the data followed by the six clock
// numbers, run together, the month counted from 0.
TEST_F(ServicesTest, MakeMessageIdDigestsDataAndTimeStamp) {
  const std::string data = "Bonjour\r#DESTBEGIN#a\rb\rc\r#DESTEND#";
  ExpectOneOfTwoSeconds(
      [&](const std::tm& t) {
        // The numbers are not padded, and the year counts from 1900. 5 March 2010, 09:07:02 gives
        // 110, 2, 5, 9, 7, 2 and so the stamp "11025972". Padding a field or counting the month
        // from 1 would change every digest.
        const std::string stamp = std::to_string(t.tm_year) + std::to_string(t.tm_mon) +
                                  std::to_string(t.tm_mday) + std::to_string(t.tm_hour) +
                                  std::to_string(t.tm_min) + std::to_string(t.tm_sec);
        const std::string all = data + stamp;
        uint8_t d[20];
        Sha1(all.data(), uint32_t(all.size()), d);
        // 20 digest bytes make 40 digits, plus the terminator.
        char hex[41];
        services.BytesToHex(d, 20, hex);
        return std::string(hex);
      },
      [&] {
        char out[41];
        services.MakeMessageId(data.data(), uint32_t(data.size()), out);
        return std::string(out);
      });
  char out[41];
  // This second call checks only the form, 40 upper-case digits, which does not depend on the
  // time.
  services.MakeMessageId(data.data(), uint32_t(data.size()), out);
  ASSERT_EQ(std::strlen(out), 40u);
  for (char c : std::string(out)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << c;
}

// The two kinds of failure differ: null data leaves the output as it was, whereas a failed
// allocation empties it.
TEST_F(ServicesTest, KORV_NEEDS_FAULT_SWITCH(MakeMessageIdFailures)) {
  char out[41] = "unchanged";
  services.MakeMessageId(nullptr, 4, out);  // null data: nothing at all
  EXPECT_STREQ(out, "unchanged");
  services.MakeMessageId("data", 4, nullptr);  // null output: no crash
  // Armed after the calls with null arguments, so that the count of 1 falls on the first
  // allocation of the last call.
  fault::Arm(fault::Site::kAllocate, 1);
  services.MakeMessageId("data", 4, out);  // no buffer: empty output
  EXPECT_STREQ(out, "");
}

#ifdef KORVTEST_HAS_SLOT_OF
using korvtest::SlotOf;

// Code compiled against these classes calls virtual functions by their index in the table.
// Inserting, removing or moving a declaration shifts those behind it, and such callers would then
// reach the wrong function without a compile error. New functions belong at the end.
TEST(ServicesSlots, DeclaredInSlotOrder) {
  EXPECT_EQ(SlotOf(&Platform::Init), 0);
  EXPECT_EQ(SlotOf(&Platform::Allocate), 1);
  EXPECT_EQ(SlotOf(&Platform::Release), 2);
  EXPECT_EQ(SlotOf(&Platform::CopyBytes), 3);
  EXPECT_EQ(SlotOf(&Platform::FormatInteger), 4);
  EXPECT_EQ(SlotOf(&Platform::OpenKeyFile), 5);
  EXPECT_EQ(SlotOf(&Platform::GetBytes), 6);
  EXPECT_EQ(SlotOf(&Platform::PutBytes), 7);
  EXPECT_EQ(SlotOf(&Platform::OpenKeyFileForHeader), 8);
  EXPECT_EQ(SlotOf(&Platform::PutHex8), 9);
  EXPECT_EQ(SlotOf(&Platform::GetHex8), 10);
  EXPECT_EQ(SlotOf(&Platform::FindFirst), 11);
  EXPECT_EQ(SlotOf(&Platform::FindLast), 12);
  EXPECT_EQ(SlotOf(&Platform::ByteSwap32), 13);
  EXPECT_EQ(SlotOf(&Platform::ByteSwapU32), 14);
  EXPECT_EQ(SlotOf(&Platform::ByteSwap16), 15);
  EXPECT_EQ(SlotOf(&Platform::WindowsToMac), 16);
  EXPECT_EQ(SlotOf(&Platform::MacToWindows), 17);
  EXPECT_EQ(SlotOf(&Platform::LineEnd), 18);
  EXPECT_EQ(SlotOf(&Platform::IsLittleEndian), 19);
  EXPECT_EQ(SlotOf(&Platform::AllocateBlock), 20);
  EXPECT_EQ(SlotOf(&Platform::BlockAddress), 21);
  EXPECT_EQ(SlotOf(&Platform::ReleaseBlock), 22);
  // The virtual destructor is declared after slot 22 and takes two entries
  // under this ABI (complete and deleting); the six added slots follow it.
  const long added = SlotOf(&Platform::ReleaseBlock) + 1 + 2;
  // WinPlatform's overrides keep their base slots; only newly declared functions extend the table.
  // With ReleaseBlock at 22 and two destructor entries, they start at 25 and FormatDateTime is at
  // 30.
  EXPECT_EQ(SlotOf(&WinPlatform::CurrentKeyYear), added + 0);
  EXPECT_EQ(SlotOf(&WinPlatform::SetKeyFolder), added + 1);
  EXPECT_EQ(SlotOf(&WinPlatform::MakeMessageId), added + 2);
  EXPECT_EQ(SlotOf(&WinPlatform::BytesToHex), added + 3);
  EXPECT_EQ(SlotOf(&WinPlatform::ByteToHex), added + 4);
  EXPECT_EQ(SlotOf(&WinPlatform::FormatDateTime), added + 5);
}
#endif

}  // namespace
}  // namespace korv
