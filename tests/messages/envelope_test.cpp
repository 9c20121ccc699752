// Envelope building and splitting, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/fault_injection.h"
#include "platform/result_codes.h"
#include "services/win_platform.h"
#include "tests/support/fault_switch.h"

namespace korv {
namespace {

// Checks how an envelope is put together around a message body and taken apart again, one
// operation at a time and with no key or cipher involved. The append and split operations take
// bytes with a length and answer through an out pointer and length; Take turns that pair into a
// string and gives the buffer back to the services object that made it. ExtractTagged differs: it
// writes a C string into the caller's own 250-byte buffer, so nothing is freed. The last test
// makes allocations fail, and TearDown disarms the fault so that it can't reach the next test.
class EnvelopeTest : public ::testing::Test {
 protected:
  void SetUp() override { services_.Init(0); }
  void TearDown() override { fault::DisarmAll(); }

  // Takes ownership of an out buffer and returns its bytes.
  std::string Take(uint8_t*& out, uint32_t length) {
    // Copies by length, not up to a NUL, so binary bodies compare whole. A null out is fine only
    // with length 0.
    std::string bytes(reinterpret_cast<const char*>(out), length);
    // The caller's pointer keeps its old address after this, so it must not be read until another
    // operation has overwritten it.
    if (out != nullptr) services_.Free(out);
    return bytes;
  }
  // Static, so the captureless lambdas of the allocation test can call it without a fixture
  // object.
  static const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

  WinPlatform services_;
};

TEST_F(EnvelopeTest, AppendRecipientsLaysOutFieldsUnchanged) {
  struct Case {
    const char* name;
    std::string body;
    const char *to, *cc, *bcc;
    std::string expected;
  } cases[] = {
      {"empty fields", "abc", "", "", "", "abc#DESTBEGIN#,,#DESTEND#"},
      {"empty body", "", "a@x", "b@y", "c@z", "#DESTBEGIN#a@x,b@y,c@z#DESTEND#"},
      {"commas kept", "B", "a,b", "", "c", "B#DESTBEGIN#a,b,,c#DESTEND#"},
      {"binary body", std::string("\0\xE9\r\n", 4), "t", "", "", std::string("\0\xE9\r\n", 4) + "#DESTBEGIN#t,,#DESTEND#"},
  };
  for (const Case& c : cases) {
    uint8_t* out = nullptr;
    uint32_t outLength = 0;
    ASSERT_EQ(kOk, services_.AppendRecipients(Bytes(c.body), uint32_t(c.body.size()), &out, &outLength, c.to,
                                              c.cc, c.bcc))
        << c.name;
    // 11 and 9 are the lengths of #DESTBEGIN# and #DESTEND#, 2 the commas between the fields. For
    // "commas kept": 1 + 11 + 3 + 0 + 1 + 9 + 2 = 27.
    EXPECT_EQ(c.body.size() + 11 + strlen(c.to) + strlen(c.cc) + strlen(c.bcc) + 9 + 2, outLength) << c.name;
    EXPECT_EQ(c.expected, Take(out, outLength)) << c.name;
  }
}

TEST_F(EnvelopeTest, AppendTextAddsTheTextAndNeedsNoBufferForNothing) {
  const std::string data = "abc#DESTBEGIN#,,#DESTEND#";
  uint8_t* out = nullptr;
  uint32_t outLength = 0;
  ASSERT_EQ(kOk, services_.AppendText(Bytes(data), uint32_t(data.size()), &out, &outLength, "param=1"));
  EXPECT_EQ(data + "param=1", Take(out, outLength));

  ASSERT_EQ(kOk, services_.AppendText(Bytes(data), uint32_t(data.size()), &out, &outLength, ""));
  EXPECT_EQ(data, Take(out, outLength));

  ASSERT_EQ(kOk, services_.AppendText(nullptr, 0, &out, &outLength, ""));
  // out still held the address freed by the previous Take, so a null here shows that the call
  // itself cleared it.
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(0u, outLength);
}

// The sender appends the envelope, so the split is at the last recipient
// block: a body that holds the marker comes back whole.
TEST_F(EnvelopeTest, SplitsAtTheLastRecipientBlock) {
  struct Case {
    const char* name;
    std::string text, body, trailer;
  } cases[] = {
      {"no block", "just text\r\n", "just text\r\n", ""},
      {"block at start", "#DESTBEGIN#,,#DESTEND#p", "", "#DESTBEGIN#,,#DESTEND#p"},
      {"usual", "Hi\r\n#DESTBEGIN#a,b,c#DESTEND#P#IDBEGIN#X#IDEND#", "Hi\r\n",
       "#DESTBEGIN#a,b,c#DESTEND#P#IDBEGIN#X#IDEND#"},
      {"marker in body", "one#DESTBEGIN#two#DESTBEGIN#,,#DESTEND#", "one#DESTBEGIN#two", "#DESTBEGIN#,,#DESTEND#"},
      {"markers of every kind in body", "#IDBEGIN#x#IDEND##DESTEND##DESTBEGIN#\r\n#DESTBEGIN#a,,#DESTEND#p",
       "#IDBEGIN#x#IDEND##DESTEND##DESTBEGIN#\r\n", "#DESTBEGIN#a,,#DESTEND#p"},
      {"partial marker", "x#DESTBEGIN", "x#DESTBEGIN", ""},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    uint8_t* out = nullptr;
    // A stale length that no case expects: an empty result must set it to 0 itself.
    uint32_t outLength = 99;
    ASSERT_EQ(kOk, services_.ExtractBody(Bytes(c.text), uint32_t(c.text.size()), &out, &outLength)) << c.name;
    // An empty body passes with or without a buffer; only the trailer below is held to a null
    // pointer when empty.
    EXPECT_EQ(c.body, Take(out, outLength)) << c.name;
    outLength = 99;
    ASSERT_EQ(kOk, services_.ExtractTrailer(Bytes(c.text), uint32_t(c.text.size()), &out, &outLength)) << c.name;
    if (c.trailer.empty()) {
      EXPECT_EQ(nullptr, out) << c.name;
      EXPECT_EQ(0u, outLength) << c.name;
    }
    EXPECT_EQ(c.trailer, Take(out, outLength)) << c.name;
  }
}

// The begin marker is the tag plus "BEGIN#", the end marker the tag plus "END#". The last begin
// marker decides: if no end marker follows it, the answer is empty, with no falling back to an
// earlier complete block. Content stops at 249 bytes because the NUL takes the 250th; longer
// content gives an empty text, not a shortened one.
TEST_F(EnvelopeTest, ExtractTaggedCopiesOnlyWellFormedShortBlocks) {
  const std::string id40 = "0123456789ABCDEF0123456789ABCDEF01234567";
  struct Case {
    const char* name;
    std::string data;
    std::string tag;
    std::string expected;
  } cases[] = {
      {"identifier", "#DESTBEGIN#,,#DESTEND#p#IDBEGIN#" + id40 + "#IDEND#", "#ID", id40},
      {"249 bytes", "#IDBEGIN#" + std::string(249, 'x') + "#IDEND#", "#ID", std::string(249, 'x')},
      {"250 bytes", "#IDBEGIN#" + std::string(250, 'x') + "#IDEND#", "#ID", ""},
      {"empty content", "#IDBEGIN##IDEND#", "#ID", ""},
      {"no begin", "abc#IDEND#", "#ID", ""},
      {"no end", "#IDBEGIN#abc", "#ID", ""},
      {"end marker before the block", "#IDEND##IDBEGIN#abc#IDEND#", "#ID", "abc"},
      {"end marker only before the last begin", "#IDBEGIN#a#IDEND##IDBEGIN#abc", "#ID", ""},
      {"other tag", "#PBEGIN#v#PEND##IDBEGIN#i#IDEND#", "#P", "v"},
      // The sender appends its identifier block last: a block in the
      // parameter text before it is not the identifier.
      {"last block wins", "#IDBEGIN#a#IDEND##IDBEGIN#b#IDEND#", "#ID", "b"},
      {"content to the first end marker after it", "#IDBEGIN#b#IDEND#c#IDEND#", "#ID", "b"},
      {"tag too long", "#" + std::string(93, 'T') + "BEGIN#x#" + std::string(93, 'T') + "END#",
       "#" + std::string(93, 'T'), ""},
  };
  for (const Case& c : cases) {
    // Six bytes more than the promised 250, to catch a write past the end.
    char out[256];
    // Leaves no NUL in the buffer, so even a refused block must write its own terminator for the
    // comparison below to hold.
    std::memset(out, '?', sizeof out);
    services_.ExtractTagged(Bytes(c.data), uint32_t(c.data.size()), c.tag.c_str(), out);
    EXPECT_EQ(c.expected, std::string(out)) << c.name;
    // Never more than the 250 bytes the buffer promises.
    for (size_t i = 250; i < sizeof out; ++i) EXPECT_EQ('?', out[i]) << c.name;
  }
}

// The accepted side of the tag limit: 93 tag bytes + 6 for "BEGIN#" = 99. The "tag too long" case
// above has one T more, 100 bytes, and gets an empty text although its block is well formed.
TEST_F(EnvelopeTest, TagOfExactlyNinetyNineMarkerBytesIsAccepted) {
  const std::string tag = "#" + std::string(92, 'T');  // + "BEGIN#" = 99 bytes
  const std::string data = tag + "BEGIN#v" + tag + "END#";
  char out[250];
  services_.ExtractTagged(Bytes(data), uint32_t(data.size()), tag.c_str(), out);
  EXPECT_STREQ("v", out);
}

TEST_F(EnvelopeTest, KORV_NEEDS_FAULT_SWITCH(AllocationFailureHandsOutNothing)) {
  // Has both a body and a trailer, so each of the two extractions has bytes to allocate for; an
  // empty trailer would need no buffer.
  const std::string text = "body#DESTBEGIN#,,#DESTEND#";
  using Op = int32_t (*)(WinPlatform&, const std::string&, uint8_t**, uint32_t*);
  const std::pair<const char*, Op> ops[] = {
      {"AppendRecipients",
       [](WinPlatform& s, const std::string& t, uint8_t** o, uint32_t* l) {
         return s.AppendRecipients(Bytes(t), uint32_t(t.size()), o, l, "a", "b", "c");
       }},
      {"AppendText",
       [](WinPlatform& s, const std::string& t, uint8_t** o, uint32_t* l) {
         return s.AppendText(Bytes(t), uint32_t(t.size()), o, l, "p");
       }},
      {"ExtractBody",
       [](WinPlatform& s, const std::string& t, uint8_t** o, uint32_t* l) {
         return s.ExtractBody(Bytes(t), uint32_t(t.size()), o, l);
       }},
      {"ExtractTrailer",
       [](WinPlatform& s, const std::string& t, uint8_t** o, uint32_t* l) {
         return s.ExtractTrailer(Bytes(t), uint32_t(t.size()), o, l);
       }},
  };
  for (const auto& [name, op] : ops) {
    // Armed anew for each operation, so that its first allocation is the one that fails.
    fault::Arm(fault::Site::kAllocate, 1);
    // Any non-null address would do; it is only compared, not read through. Starting from null
    // would hide an operation that leaves out untouched on failure.
    uint8_t* out = reinterpret_cast<uint8_t*>(&services_);  // must be overwritten
    uint32_t outLength = 7;
    EXPECT_EQ(kErrNoMemory, op(services_, text, &out, &outLength)) << name;
    EXPECT_EQ(nullptr, out) << name;
    EXPECT_EQ(0u, outLength) << name;
  }
}


}  // namespace
}  // namespace korv
