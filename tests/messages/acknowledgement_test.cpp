// The acknowledgement of receipt: byte-exact text, the clock, and the bound
// of the caller's buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "messages/acknowledgement.h"
#include "platform/result_codes.h"
#include "tests/support/plugin_host.h"

namespace korv {
namespace {

std::string LocalStamp(std::time_t when) {
  std::tm t{};
  localtime_r(&when, &t);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
  return text;
}

// The call happens between two clock readings; the text must carry one of
// the seconds in between (usually both readings are the same second).
::testing::AssertionResult IsAcknowledgement(const std::string& text, const std::string& id, std::time_t before,
                                             std::time_t after) {
  for (std::time_t s = before; s <= after; ++s) {
    const std::string expected =
        "<ACKSUIVI><ID>" + id + "</ID><LOCALTIME>" + LocalStamp(s) + "</LOCALTIME></ACKSUIVI>";
    if (text == expected) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "unexpected acknowledgement: " << text;
}

TEST(Acknowledgement, TextIsByteExactWithTheLocalTime) {
  const std::string id = "0123456789ABCDEF0123456789ABCDEF01234567";
  const std::string ids[] = {id, "<x>&\"'", "1"};
  for (const std::string& messageId : ids) {
    char out[1000];
    const std::time_t before = std::time(nullptr);
    BuildAcknowledgement("lu", messageId.c_str(), out, sizeof out);
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(72 + messageId.size(), std::strlen(out));
    EXPECT_TRUE(IsAcknowledgement(out, messageId, before, after));
  }
}

TEST(Acknowledgement, TypeDoesNotChangeTheText) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    char a[1000], b[1000];
    const std::time_t before = std::time(nullptr);
    BuildAcknowledgement("recu", "ID1", a, sizeof a);
    BuildAcknowledgement("", "ID1", b, sizeof b);
    if (std::time(nullptr) != before) continue;  // a second passed between them: try again
    EXPECT_STREQ(a, b);
    return;
  }
  GTEST_SKIP() << "the clock kept crossing a second";
}

TEST(Acknowledgement, EmptyOrOversizedIdentifierGivesTheEmptyText) {
  struct Case {
    const char* name;
    size_t idLength;
    uint32_t capacity;
    bool written;
  } cases[] = {
      {"empty identifier", 0, 1000, false},
      {"fills the buffer exactly", 927, 1000, true},  // 927 + 72 + NUL = 1000
      {"one byte too long", 928, 1000, false},
      {"far too long", 5000, 1000, false},
      {"tiny buffer", 1, 10, false},
  };
  for (const Case& c : cases) {
    const std::string id(c.idLength, 'A');
    std::string buffer(c.capacity + 16, '\x5A');  // canary after the capacity
    BuildAcknowledgement("t", id.c_str(), buffer.data(), c.capacity);
    const size_t written = std::strlen(buffer.c_str());
    EXPECT_EQ(c.written ? c.idLength + 72 : 0, written) << c.name;
    EXPECT_EQ(std::string(16, '\x5A'), buffer.substr(c.capacity)) << c.name;
  }
}

class AcknowledgementMethod : public korvtest::PluginTest {};

TEST_F(AcknowledgementMethod, AnswersZeroWithTheTextOrEmpty) {
  const std::string id = "0123456789ABCDEF0123456789ABCDEF01234567";
  const std::time_t before = std::time(nullptr);
  rbhost::CallResult r = Call("RBKorGenererAccuse", {"lu", id});
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(0, r.result);
  EXPECT_EQ(112u, r.Text("reponsearenvoyer").size());
  EXPECT_TRUE(IsAcknowledgement(r.Text("reponsearenvoyer"), id, before, after));

  // An identifier that does not fit the method's 1000-byte buffer answers
  // 0 with an empty text; an empty one, which names no message, has a code
  // of its own.
  const struct {
    std::string id;
    int32_t result;
  } cases[] = {{std::string(), kErrNoIdentifier}, {std::string(928, '9'), kOk}, {std::string(100000, '9'), kOk}};
  for (const auto& c : cases) {
    rbhost::CallResult e = Call("RBKorGenererAccuse", {"lu", c.id});
    EXPECT_EQ(c.result, e.result) << c.id.size();
    EXPECT_EQ("", e.Text("reponsearenvoyer")) << c.id.size();
  }
}

}  // namespace
}  // namespace korv
