// Text armour: byte-exact bodies (from an independent reference encoder),
// line layout, round trips, and the decoder's codes on damaged text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "keys/fast_kernels.h"
#include "keys/text_armour.h"
#include "tests/support/processor_paths.h"
#include "platform/cpu_features.h"
#include "platform/fault_injection.h"
#include "services/win_platform.h"
#include "tests/support/fault_switch.h"

namespace {

using korv::TextArmour;

std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += char(b);
  return s;
}

std::string Range(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += char(i);
  return s;
}

class TextArmourTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services_.Init(0);
    armour_.Init(&services_);
  }
  void TearDown() override { korv::fault::DisarmAll(); }

  std::string Encode(const std::string& data, int32_t expect = 0) {
    uint8_t* text = reinterpret_cast<uint8_t*>(1);
    uint32_t length = 99;
    EXPECT_EQ(armour_.Encode(reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size()), &text, &length),
              expect);
    if (text == nullptr) {
      EXPECT_EQ(length, 0u);
      return "";
    }
    std::string out(reinterpret_cast<char*>(text), length);
    services_.Free(text);
    return out;
  }
  // Decoded bytes, or "(none)" when nothing was handed out.
  std::string Decode(const std::string& text, int32_t* result) {
    uint8_t* data = reinterpret_cast<uint8_t*>(1);
    uint32_t length = 99;
    *result = armour_.Decode(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()), &data, &length);
    if (data == nullptr) {
      EXPECT_EQ(length, 0u);
      return "(none)";
    }
    std::string out(reinterpret_cast<char*>(data), length);
    services_.Free(data);
    return out;
  }
  static std::string Armoured(const std::string& body) {
    return "#BINASCII1#\r\n" + body + "\r\n#ENDBINASCII1#\r\n";
  }

  korv::WinPlatform services_;
  TextArmour armour_;
};

TEST(ArmourAlphabet, IsFixed) {
  // Peers decode with the same table: this constant never changes.
  EXPECT_STREQ(korv::kArmourAlphabet, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/");
}

TEST_F(TextArmourTest, EncodesByteExactBodies) {
  struct Case { const char* name; std::string data; std::string body; };
  const Case cases[] = {
      {"empty", "", "00000000FFFFFFFF"},
      {"00 00 01", Bytes({0, 0, 1}), "000000031000FFFFFFFE"},
      {"single 00", Bytes({0}), "000000010000FFFFFFFF"},
      {"abc", "abc", "00000003Z9MOFFFFFF9F"},
      {"FF FF FF", Bytes({255, 255, 255}), "00000003////FFFFFF00"},
      {"two-byte last group", "Hello, world", "0000000CiL6Iiy6RlT78ancSFFFFFFD3"},
      // 33 bytes: exactly one line of 60, no extra line end.
      {"33 bytes", Range(33), "0000002124005Gm08SW1BeG2Eq03H0n3KCX4NOH5Qa16Tmn6WyX7FFFFFFDF"},
      // 42 bytes: a line of 60 and a line of 12.
      {"42 bytes", Range(42),
       "0000002A24005Gm08SW1BeG2Eq03H0n3KCX4NOH5Qa16Tmn6WyX7Z8I8cK29\r\nfWo9FFFFFFFE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encode(c.data), Armoured(c.body)) << c.name;
    int32_t r = -99;
    EXPECT_EQ(Decode(Armoured(c.body), &r), c.data) << c.name;
    EXPECT_EQ(r, 0) << c.name;
  }
}

TEST_F(TextArmourTest, LinesHoldSixtyCharacters) {
  const std::string text = Encode(std::string(1000, 'z'));  // body 16 + 4 * 334 = 1352
  ASSERT_EQ(text.substr(0, 13), "#BINASCII1#\r\n");
  const std::string body = text.substr(13, text.size() - 13 - 18);
  ASSERT_EQ(text.substr(text.size() - 18), "\r\n#ENDBINASCII1#\r\n");
  size_t at = 0, lines = 0;
  while (at < body.size()) {
    const size_t end = body.find("\r\n", at);
    const size_t n = (end == std::string::npos ? body.size() : end) - at;
    EXPECT_EQ(n, end == std::string::npos ? 1352u % 60 : 60u) << "line " << lines;
    ++lines;
    at += n + 2;
  }
  EXPECT_EQ(lines, 23u);
}

TEST_F(TextArmourTest, RoundTripsRandomSizes) {
  std::mt19937 rng(2026);
  std::uniform_int_distribution<int> size(0, 10000);
  for (int i = 0; i < 200; ++i) {
    const int n = i < 40 ? i : size(rng);
    std::string data(size_t(n), '\0');
    for (char& c : data) c = char(rng());
    int32_t r = -99;
    ASSERT_TRUE(Decode(Encode(data), &r) == data) << n;
    ASSERT_EQ(r, 0) << n;
  }
}

TEST_F(TextArmourTest, ProcessorPathsMatchThePortableOne) {
  // The vector kernels (16 and 32 bytes wide) against the byte-at-a-time
  // code: the same text for every size around their block and line edges
  // (a body line holds 45 bytes; the line coder reads 52), and the same
  // bytes back from text with non-alphabet bytes sprinkled at random places.
  std::mt19937 rng(99);
  const std::string noise = " \t\r\n-=*.,;:!?\"'()[]{}<>|~_@$%&^`\x7F\x80\xA0\xFF";
  for (int n : {0, 1, 2, 3, 11, 12, 13, 15, 16, 17, 23, 24, 25, 27, 28, 29, 39, 44, 45, 46, 47, 48, 49, 51, 52,
                53, 60, 84, 85, 86, 90, 91, 96, 97, 98, 100, 135, 136, 142, 143, 1000, 4095, 10001, 16384 * 3 + 7}) {
    std::string data(size_t(n), '\0');
    for (char& c : data) c = char(rng());
    std::vector<std::string> texts;
    for (const korvtest::ProcessorPath& path : korvtest::ProcessorPaths()) {
      korvtest::OnPath on(path);
      texts.push_back(Encode(data));
      ASSERT_EQ(texts.back(), texts.front()) << n << " " << path.name;
    }
    std::string noisy;
    const std::string& text = texts[0];
    for (size_t i = 0; i < text.size(); ++i) {
      noisy += text[i];
      const bool betweenMarkers = i >= 10 && i + 16 < text.size();  // after "#BINASCII1#", before "\r\n#END..."
      if (betweenMarkers && rng() % 5 == 0) noisy += noise.substr(rng() % noise.size(), 1 + rng() % 3);
    }
    for (const korvtest::ProcessorPath& path : korvtest::ProcessorPaths()) {
      korvtest::OnPath on(path);
      int32_t r = -99;
      ASSERT_TRUE(Decode(text, &r) == data) << n << " " << path.name;
      ASSERT_EQ(r, 0) << n;
      ASSERT_TRUE(Decode(noisy, &r) == data) << n << " noisy, " << path.name;
      ASSERT_EQ(r, 0) << n;
    }
  }
}

// EncodeInto with the text in the data's own buffer, ending the documented
// slack before the data ends: the same text as Encode gives, on every
// processor path, for sizes across the check's 16 KB stretches.
TEST_F(TextArmourTest, EncodesInPlaceAheadOfItsData) {
  std::mt19937 rng(3);
  for (uint32_t n : {0u, 1u, 44u, 45u, 1000u, 16384u, 16385u, 50000u, 200003u}) {
    std::string data(n, '\0');
    for (char& c : data) c = char(rng());
    const std::string expected = Encode(data);
    for (const korvtest::ProcessorPath& path : korvtest::ProcessorPaths()) {
      korvtest::OnPath on(path);
      korv::TextArmour armour;
      armour.Init(&services_);
      const uint32_t textLength = armour.EncodedLength(n);
      // text at 0, data placed so that the text ends the slack before it ends
      std::vector<uint8_t> buffer(textLength + korv::kArmourInPlaceSlack);
      const size_t dataAt = buffer.size() - n;
      std::memcpy(buffer.data() + dataAt, data.data(), n);
      armour.EncodeInto(buffer.data() + dataAt, n, buffer.data());
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), textLength), expected) << n << " " << path.name;
    }
  }
}

// The decoding rule as written, one character at a time: the alphabet
// characters between the markers, the count from the first eight, groups of
// four after them, the check from the last eight. -4 as "(none)".
std::string ReferenceDecode(const std::string& text, int32_t* result) {
  const size_t begin = text.find("#BINASCII1#");
  const size_t end = text.find("#ENDBINASCII1#");
  *result = -4;
  if (begin == std::string::npos || end == std::string::npos || end < begin + 11) return "(none)";
  const std::string alphabet = korv::kArmourAlphabet;
  std::vector<uint32_t> sym;
  for (size_t i = begin + 11; i < end; ++i) {
    const size_t v = alphabet.find(text[i]);
    if (v != std::string::npos && text[i] != '\0') sym.push_back(uint32_t(v));
  }
  if (sym.size() < 16) return "(none)";
  auto hex = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = v * 16 + sym[at + i];  // hex digits are symbols 0..15
    return v;
  };
  const uint64_t n = hex(0);
  if (n > (sym.size() - 16) / 4 * 3) return "(none)";
  std::string out;
  for (size_t g = 8; out.size() < n; g += 4) {
    const uint32_t v = sym[g] | sym[g + 1] << 6 | sym[g + 2] << 12 | sym[g + 3] << 18;
    out += char(v >> 16);
    out += char(v >> 8);
    out += char(v);
  }
  out.resize(n);
  uint32_t check = 0xFFFFFFFF;
  for (char c : out) check ^= uint8_t(c);
  *result = check == hex(sym.size() - 8) ? 0 : -3;
  return out;
}

// Long armoured texts with long runs of other bytes placed so that the
// count, data groups and the check are cut apart at many points, a damaged
// symbol far in, and a count beyond the symbols: every result equals the
// rule as written, on both processor paths.
TEST_F(TextArmourTest, LongTextsDecodeAsTheRuleSays) {
  std::mt19937 rng(7);
  auto randomBytes = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = char(rng());
    return s;
  };
  const std::string noise = " \t\r\n-=*.,;:!?\x80\xFF";
  struct Case {
    const char* name;
    size_t dataLength;
    std::function<std::string(const std::string&)> damage;  // applied to the armoured text
  };
  auto body = [](const std::string& t) { return t.find("#BINASCII1#") + 13; };  // after the opening line
  auto checkAt = [](const std::string& t) { return t.find("#ENDBINASCII1#") - 6; };  // 4 symbols before the end
  const Case cases[] = {
      {"sprinkled noise", 300000, [&](const std::string& t) {
         std::string s;
         for (char c : t) {
           s += c;
           if (rng() % 3 == 0 && s.size() > 13 && s.size() + 20 < t.size()) s += noise[rng() % noise.size()];
         }
         return s.substr(0, s.size() - 16) + t.substr(t.size() - 16);
       }},
      {"count cut by a long blank run", 100000,
       [&](const std::string& t) { return t.substr(0, body(t) + 3) + std::string(65531, ' ') + t.substr(body(t) + 3); }},
      {"a run with no symbol at all", 200000,
       [&](const std::string& t) { return t.substr(0, 150000) + std::string(200000, '\n') + t.substr(150000); }},
      {"check cut by a long blank run", 100000,
       [&](const std::string& t) { return t.substr(0, checkAt(t)) + std::string(70001, ' ') + t.substr(checkAt(t)); }},
      {"data symbol changed far in", 250000, [&](const std::string& t) {
         std::string s = t;
         s[300000] = s[300000] == '0' ? '1' : '0';
         return s;
       }},
      {"count beyond the symbols", 100000, [&](const std::string& t) {
         std::string s = t;
         s.replace(body(t), 8, "000FFFFF");
         return s;
       }},
  };
  for (const Case& c : cases) {
    const std::string data = randomBytes(c.dataLength);
    const std::string clean = Encode(data);
    int32_t cleanResult = -99;
    EXPECT_TRUE(ReferenceDecode(clean, &cleanResult) == data) << c.name;  // the encoder's check too
    EXPECT_EQ(cleanResult, 0) << c.name;
    const std::string text = c.damage(clean);
    int32_t expected = -99;
    const std::string want = ReferenceDecode(text, &expected);
    for (const korvtest::ProcessorPath& path : korvtest::ProcessorPaths()) {
      korvtest::OnPath on(path);
      int32_t r = -99;
      const std::string got = Decode(text, &r);
      EXPECT_EQ(r, expected) << c.name << ", " << path.name;
      EXPECT_TRUE(got == want) << c.name << ", " << path.name;
    }
  }
}

// Bytes placed so that they end where an inaccessible page begins (on
// Linux; elsewhere in an ordinary buffer of their size).
class AtPageEnd {
 public:
  explicit AtPageEnd(const std::string& bytes) {
#if defined(__linux__)
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    mapped_ = (bytes.size() + page - 1) / page * page + page;
    void* m = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m != MAP_FAILED) {
      base_ = static_cast<char*>(m);
      mprotect(base_ + mapped_ - page, page, PROT_NONE);
      at_ = base_ + mapped_ - page - bytes.size();
      std::memcpy(at_, bytes.data(), bytes.size());
      return;
    }
#endif
    copy_.assign(bytes.begin(), bytes.end());
    at_ = copy_.data();
  }
  ~AtPageEnd() {
#if defined(__linux__)
    if (base_ != nullptr) munmap(base_, mapped_);
#endif
  }
  AtPageEnd(const AtPageEnd&) = delete;
  AtPageEnd& operator=(const AtPageEnd&) = delete;
  const char* data() const { return at_; }

 private:
  char* base_ = nullptr;
  size_t mapped_ = 0;
  char* at_ = nullptr;
  std::vector<char> copy_;
};

// A body laid out line by line, to be bent out of the encoder's shape: the
// separator before each line, the lines, the one after the last, and what
// stands before and after the markers.
struct LaidOut {
  std::vector<std::string> seps, lines;
  std::string tailSep, before, after;
  std::string end = "#ENDBINASCII1#";
  std::string Text() const {
    std::string t = before + "#BINASCII1#";
    for (size_t i = 0; i < lines.size(); ++i) t += seps[i] + lines[i];
    return t + tailSep + end + tailSep + after;
  }
};

// Texts whose bodies are regular lines up to some point (the shape that is
// decoded a whole line at a time), then bent: other separators, junk in a
// given line, short and long lines, counts at and around a line's end, the
// check across a line break, "#" and end markers right after the lines,
// markers before or inside the begin marker, the text cut. Every path, via
// Decode and DecodeText, gives what the rule as written gives.
TEST_F(TextArmourTest, RegularLinesAndWhereTheyStopDecodeAsTheRuleSays) {
  std::mt19937 rng(11);
  auto layOut = [&](size_t n, const std::string& sep) {
    std::string data(n, '\0');
    for (char& c : data) c = char(rng());
    const std::string text = Encode(data);
    std::string body;
    for (size_t i = 13; i + 18 < text.size(); ++i)
      if (text[i] != '\r' && text[i] != '\n') body += text[i];
    LaidOut l;
    for (size_t at = 0; at < body.size(); at += 60) {
      l.lines.push_back(body.substr(at, 60));
      l.seps.push_back(sep);
    }
    l.tailSep = sep;
    return l;
  };
  using Change = std::function<void(LaidOut&)>;
  const Change none = [](LaidOut&) {};
  auto insertAt = [](size_t line, size_t column, std::string what) {
    return Change([=](LaidOut& l) { l.lines[line].insert(column, what); });
  };
  auto middle = [](const LaidOut& l) { return l.lines.size() / 2; };
  struct Case {
    const char* name;
    size_t n;
    std::string sep;
    Change change;
  };
  const Case cases[] = {
      {"CR LF", 2000, "\r\n", none},
      {"LF", 2000, "\n", none},
      {"CR", 2000, "\r", none},
      {"3-byte separator", 2000, "\r\r\n", none},
      {"4-byte separator", 2000, " \t\r\n", none},
      {"5-byte separator", 2000, "  \t\r\n", none},
      {"separator with a high byte", 2000, "\xA0\n", none},
      {"separator with a '#'", 2000, "#\n", none},
      {"no separator after the begin marker", 2000, "\r\n", [](LaidOut& l) { l.seps[0] = ""; }},
      {"junk in the first line", 2000, "\r\n", insertAt(0, 30, "*")},
      {"junk in the count", 2000, "\r\n", insertAt(0, 3, " ")},
      {"junk in the second line", 2000, "\r\n", insertAt(1, 0, "\x80")},
      {"junk in a middle line", 2000, "\n", [&](LaidOut& l) { l.lines[middle(l)].insert(59, "."); }},
      {"junk in the last full line", 2000, "\r\n", [](LaidOut& l) { l.lines[l.lines.size() - 2].insert(17, "\t"); }},
      {"NUL in a middle line", 2000, "\r\n", [&](LaidOut& l) { l.lines[middle(l)].insert(5, std::string(1, '\0')); }},
      {"symbol changed in a middle line", 2000, "\r\n",
       [&](LaidOut& l) { l.lines[middle(l)][7] = l.lines[middle(l)][7] == 'A' ? 'B' : 'A'; }},
      {"line of 59", 2000, "\r\n", [&](LaidOut& l) { l.lines[middle(l)].erase(20, 1); }},
      {"line of 61", 2000, "\r\n", [&](LaidOut& l) { l.lines[middle(l)].insert(20, "Q"); }},
      {"separator replaced by two symbols", 2000, "\r\n", [&](LaidOut& l) { l.seps[middle(l)] = "AB"; }},
      {"separator changes in the middle", 2000, "\r\n",
       [&](LaidOut& l) {
         for (size_t i = middle(l); i < l.lines.size(); ++i) l.seps[i] = "\n";
       }},
      {"one separator different", 2000, "\r\n", [&](LaidOut& l) { l.seps[middle(l)] = "\n\r"; }},
      {"one separator missing", 2000, "\r\n", [&](LaidOut& l) { l.seps[middle(l)] = ""; }},
      // 939 = 39 + 20 * 45: the data ends with a line, the check is alone on the next.
      {"count at a line end", 939, "\r\n", none},
      {"count one short", 939, "\r\n", [](LaidOut& l) { l.lines[0].replace(0, 8, "000003AA"); }},
      {"count one long", 939, "\r\n", [](LaidOut& l) { l.lines[0].replace(0, 8, "000003AC"); }},
      {"count far too long", 939, "\r\n", [](LaidOut& l) { l.lines[0].replace(0, 8, "00FFFFFF"); }},
      {"count beyond the whole text", 939, "\r\n", [](LaidOut& l) { l.lines[0].replace(0, 8, "FFFFFFFF"); }},
      {"count one short, line end", 984, "\n", [](LaidOut& l) { l.lines[0].replace(0, 8, "000003D7"); }},
      // 936 bytes: 312 groups, the check's eight symbols from column 56 on.
      {"check across a line break", 936, "\r\n", none},
      {"check across a line break, short group", 935, "\n", none},
      {"'#' right after the lines", 2000, "\r\n", [](LaidOut& l) { l.lines[20].insert(0, "#"); }},
      {"end marker right after the lines", 2000, "\r\n", [](LaidOut& l) { l.seps[20] = "\r\n#ENDBINASCII1#\r\n"; }},
      {"end marker in place of a separator", 2000, "\r\n", [](LaidOut& l) { l.seps[20] = "#ENDBINASCII1#\r\n"; }},
      // 1000 bytes: 22 full lines and one of 32; 1030 asks for a line more.
      {"count past the last full line", 1000, "\n", [](LaidOut& l) { l.lines[0].replace(0, 8, "00000406"); }},
      {"end marker inside a line", 2000, "\r\n", insertAt(12, 31, "#ENDBINASCII1#")},
      {"end marker before the begin", 2000, "\r\n", [](LaidOut& l) { l.before = "#ENDBINASCII1#\r\n"; }},
      {"end marker on the begin marker's last '#'", 2000, "\r\n",
       [](LaidOut& l) { l.seps[0] = "ENDBINASCII1#\r\n"; }},
      {"begin marker twice", 2000, "\r\n", [](LaidOut& l) { l.before = "#BINASCII1#\r\n"; }},
      {"no end marker", 2000, "\r\n", [](LaidOut& l) { l.end = ""; }},
      {"end marker cut", 2000, "\n", [](LaidOut& l) { l.end = "#ENDBINASCII1"; }},
      {"text cut in a line", 2000, "\r\n", [](LaidOut& l) { l.lines.resize(10); l.lines.back().resize(30); }},
      // A NUL ends the text for DecodeText: at a line's start and end, on
      // the first line, and the terminator right after whole lines.
      {"NUL at a line's start", 2000, "\r\n", [&](LaidOut& l) { l.lines[middle(l)].insert(0, std::string(1, '\0')); }},
      {"NUL as a line's last byte", 2000, "\n", [&](LaidOut& l) { l.lines[middle(l)][59] = '\0'; }},
      {"NUL in the first line", 2000, "\r\n", insertAt(0, 20, std::string(1, '\0'))},
      {"text ends after whole lines", 2000, "\r\n",
       [](LaidOut& l) {
         l.lines.resize(12);
         l.tailSep = l.end = "";
       }},
      {"another block after", 2000, "\n", [](LaidOut& l) { l.after = l.Text(); }},
      {"short body", 90, "\r\n", none},
      {"83 bytes", 83, "\r\n", none},
      {"84 bytes", 84, "\r\n", none},
  };
  for (const Case& c : cases) {
    LaidOut l = layOut(c.n, c.sep);
    c.change(l);
    const std::string text = l.Text();
    int32_t expected = -99;
    const std::string want = ReferenceDecode(text, &expected);
    int32_t expectedText = -99;
    const std::string wantText = ReferenceDecode(text.substr(0, std::strlen(text.c_str())), &expectedText);
    // Ending right where an inaccessible page starts (where the system
    // has them): a read past the text or its terminator faults.
    const AtPageEnd placed(std::string(text.c_str(), text.size() + 1));
    const char* const exact = placed.data();
    for (const korvtest::ProcessorPath& path : korvtest::ProcessorPaths()) {
      korvtest::OnPath on(path);
      uint8_t* data = reinterpret_cast<uint8_t*>(1);
      uint32_t length = 99;
      int32_t r = armour_.Decode(reinterpret_cast<const uint8_t*>(exact), uint32_t(text.size()), &data, &length);
      EXPECT_EQ(r, expected) << c.name << ", " << path.name;
      const std::string got = data != nullptr ? std::string(reinterpret_cast<char*>(data), length) : "(none)";
      EXPECT_TRUE(got == want) << c.name << ", " << path.name;
      if (data != nullptr) services_.Free(data);
      data = reinterpret_cast<uint8_t*>(1);
      length = 99;
      r = armour_.DecodeText(exact, &data, &length);
      EXPECT_EQ(r, expectedText) << c.name << ", DecodeText, " << path.name;
      const std::string gotText = data != nullptr ? std::string(reinterpret_cast<char*>(data), length) : "(none)";
      EXPECT_TRUE(gotText == wantText) << c.name << ", DecodeText, " << path.name;
      if (data != nullptr) services_.Free(data);
    }
  }
}

// The line kernel on its own, where the processor has it: the lines it
// takes, the bytes and check they give (against the rule written out), and
// nothing read or written past its lines (buffers of their exact sizes).
TEST(ArmourLineKernel, DecodesWholeLinesAndStopsAtTheFirstIrregularOne) {
  if (!korv::cpu::Available(korv::cpu::Kernel::kArmour512)) GTEST_SKIP() << "no AVX-512 byte permutes here";
  struct Case {
    const char* name;
    std::string sep;
    uint32_t lines, maxLines;
    int bad;          // the line made irregular, or -1
    int column;       // its character changed, or -1 for its separator
    char to;          // what it becomes
    uint32_t expect;  // lines decoded
  };
  const Case cases[] = {
      {"all lines", "\r\n", 6, 6, -1, 0, 0, 6},
      {"fewer asked for", "\r\n", 6, 4, -1, 0, 0, 4},
      {"none asked for", "\n", 3, 0, -1, 0, 0, 0},
      {"4-byte separator", " \t\r\n", 5, 5, -1, 0, 0, 5},
      {"junk first in a line", "\r\n", 6, 6, 2, 0, ' ', 2},
      {"junk last in a line", "\r\n", 6, 6, 3, 59, '.', 3},
      {"high byte over an alphabet character", "\r\n", 6, 6, 1, 30, char('A' | 0x80), 1},
      {"'#' in the first line", "\n", 6, 6, 0, 12, '#', 0},
      {"other separator", "\r\n", 6, 6, 4, -1, '\n', 4},
      {"other 1-byte separator", "\n", 6, 6, 5, -1, '\r', 5},
      {"junk past the lines asked for", "\r\n", 6, 3, 3, 10, '*', 3},
  };
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    std::vector<std::vector<uint32_t>> symbols(c.lines, std::vector<uint32_t>(60));
    std::string text;
    for (uint32_t l = 0; l < c.lines; ++l) {
      std::string line;
      for (uint32_t& v : symbols[l]) line += korv::kArmourAlphabet[v = rng() % 64];
      std::string sep = c.sep;
      if (int(l) == c.bad && c.column >= 0) line[size_t(c.column)] = c.to;
      if (int(l) == c.bad && c.column < 0) sep[0] = c.to;
      text += sep + line;
    }
    std::string want;
    for (uint32_t l = 0; l < c.expect; ++l)
      for (int g = 0; g < 15; ++g) {
        const uint32_t* s = &symbols[l][size_t(4 * g)];
        const uint32_t v = s[0] | s[1] << 6 | s[2] << 12 | s[3] << 18;
        want += {char(v >> 16), char(v >> 8), char(v)};
      }
    uint8_t wantCheck = 0x5A;
    for (char b : want) wantCheck ^= uint8_t(b);
    const std::vector<uint8_t> in(text.begin(), text.end());
    std::vector<uint8_t> out(45 * size_t(c.maxLines), 0xEE);
    uint32_t sepWord = 0;
    std::memcpy(&sepWord, c.sep.data(), c.sep.size());
    uint8_t check = 0x5A;
    const uint32_t got = korv::fast::ArmourDecodeLines512(in.data(), c.maxLines, sepWord, uint32_t(c.sep.size()),
                                                          out.data(), &check);
    EXPECT_EQ(got, c.expect) << c.name;
    EXPECT_EQ(std::string(out.begin(), out.begin() + std::ptrdiff_t(want.size())), want) << c.name;
    EXPECT_EQ(std::count(out.begin() + std::ptrdiff_t(want.size()), out.end(), 0xEE),
              std::ptrdiff_t(out.size() - want.size()))
        << c.name << ": written past the lines decoded";
    EXPECT_EQ(check, wantCheck) << c.name;
  }
}

TEST_F(TextArmourTest, DecodingSkipsEverythingOutsideTheAlphabetAndMarkers) {
  const std::string data = Range(42);
  const std::string text = Encode(data);
  const size_t bodyStart = 11, bodyEnd = text.size() - 16;  // between the markers
  std::string noisy = "From: a@b\r\nSubject: #BINASCII\r\n\r\n" + text.substr(0, bodyStart);
  for (size_t i = bodyStart; i < bodyEnd; ++i) {
    noisy += text[i];
    if (text[i] == 'A' || text[i] == '5') noisy += " \t-=*\n\r.#";  // blanks, line ends, other bytes
  }
  noisy += text.substr(bodyEnd) + "-- \r\nsignature 0123456789ABCDEF\r\n";
  int32_t r = -99;
  EXPECT_EQ(Decode(noisy, &r), data);
  EXPECT_EQ(r, 0);
  // Extra symbols after the data groups are ignored.
  EXPECT_EQ(Decode(Armoured("00000001000000000000FFFFFFFF"), &r), std::string(1, '\0'));
  EXPECT_EQ(r, 0);
}

TEST_F(TextArmourTest, DamagedTextGivesMinus4AndNothing) {
  const std::string good = Encode("abc");
  struct Case { const char* name; std::string text; };
  const Case cases[] = {
      {"no end marker", "#BINASCII1#\r\n00000003Z9MOFFFFFF9F\r\n"},
      {"no start marker", "00000003Z9MOFFFFFF9F\r\n#ENDBINASCII1#"},
      {"end before start", "#ENDBINASCII1#\r\n00000003Z9MOFFFFFF9F\r\n#BINASCII1#"},
      {"markers overlapping", "#BINASCII1#ENDBINASCII1#"},
      {"empty body", Armoured("")},
      {"15 symbols", Armoured("00000000FFFFFFF")},
      {"15 symbols among blanks", Armoured("0000 0000 FFFF FFF              ")},
      {"count beyond the symbols", Armoured("00000005Z9MOFFFFFF9F")},
      // 5 data symbols: only one whole group (3 bytes) is there.
      {"count beyond the whole groups", Armoured("00000004Z9MOZFFFFFF9F")},
      {"huge count", Armoured("FFFFFFFFZ9MOFFFFFF9F")},
      {"empty input", ""},
      {"cut end marker", good.substr(0, good.size() - 4)},
  };
  for (const Case& c : cases) {
    int32_t r = -99;
    EXPECT_EQ(Decode(c.text, &r), "(none)") << c.name;
    EXPECT_EQ(r, -4) << c.name;
  }
}

// A NUL-terminated text decodes as Decode over the bytes before its NUL:
// markers in every order, repeated, overlapping, cut by the terminator.
TEST_F(TextArmourTest, DecodeTextMatchesDecodeUpToTheTerminator) {
  const std::string good = Encode("abcdefghij");
  const std::string bad = Armoured("00000003Z9MOFFFFFF00");  // check mismatch
  const std::string texts[] = {
      good,
      bad,
      "",
      "#",
      "##BINASCII1#",
      "#BINASCII1#ENDBINASCII1#",
      "#ENDBINASCII1#BINASCII1#",
      "#ENDBINASCII1#" + good,
      good + good,
      "x#BIN#BINASCII1#" + good.substr(11),
      good.substr(0, good.size() - 8),
      good.substr(0, 20) + std::string(1, '\0') + good.substr(20),
      good.substr(0, good.size() - 5) + std::string(1, '\0') + "ASCII1#\r\n",
      "#BINASCII1#\r\n00000003Z9MOFFFFFF9F#ENDBINASCII#\r\n#ENDBINASCII1#",
  };
  for (const std::string& text : texts) {
    const size_t cut = std::strlen(text.c_str());
    for (const korvtest::ProcessorPath& path : korvtest::ProcessorPaths()) {
      korvtest::OnPath on(path);
      int32_t expected = -99;
      const std::string want = Decode(text.substr(0, cut), &expected);
      uint8_t* data = reinterpret_cast<uint8_t*>(1);
      uint32_t length = 99;
      const int32_t got = armour_.DecodeText(text.c_str(), &data, &length);
      EXPECT_EQ(got, expected) << text << ", " << path.name;
      if (data == nullptr) {
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(want, "(none)") << text << ", " << path.name;
      } else {
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), want) << text << ", " << path.name;
        services_.Free(data);
      }
    }
  }
}

TEST_F(TextArmourTest, CheckMismatchGivesMinus3WithTheBytes) {
  struct Case { const char* name; std::string body; std::string data; };
  const Case cases[] = {
      // 'Z' (35) -> 'Y' (34): the last byte loses its low bit.
      {"changed data symbol", "00000003Y9MOFFFFFF9F", "abb"},
      {"changed check", "00000003Z9MOFFFFFF9E", "abc"},
  };
  for (const Case& c : cases) {
    int32_t r = -99;
    EXPECT_EQ(Decode(Armoured(c.body), &r), c.data) << c.name;
    EXPECT_EQ(r, -3) << c.name;
  }
}

TEST_F(TextArmourTest, KORV_NEEDS_FAULT_SWITCH(AllocationFailuresHandOutNothing)) {
  // Fail each allocation in turn until the operation needs no more: every
  // failure is -7 with nothing handed out, and the sweep ends in success.
  using korv::fault::Site;
  const std::string data = "abcdef";
  const std::string text = Armoured("00000006Z9MOcL6PFFFFFFF8");
  int failures = 0;
  for (uint64_t n = 1;; ++n) {
    ASSERT_LT(n, 10u) << "encode never succeeds";
    korv::fault::Arm(Site::kAllocate, n);
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    uint32_t length = 99;
    const int32_t r = armour_.Encode(reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size()), &out, &length);
    const bool fired = korv::fault::Fired(Site::kAllocate);
    korv::fault::DisarmAll();
    if (!fired) {
      ASSERT_EQ(r, 0);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), text);
      services_.Free(out);
      break;
    }
    ++failures;
    EXPECT_EQ(r, -7) << n;
    EXPECT_EQ(out, nullptr) << n;
    EXPECT_EQ(length, 0u) << n;
  }
  EXPECT_GE(failures, 1);

  failures = 0;
  for (uint64_t n = 1;; ++n) {
    ASSERT_LT(n, 10u) << "decode never succeeds";
    korv::fault::Arm(Site::kAllocate, n);
    int32_t r = 0;
    const std::string decoded = Decode(text, &r);
    const bool fired = korv::fault::Fired(Site::kAllocate);
    korv::fault::DisarmAll();
    if (!fired) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(decoded, data);
      break;
    }
    ++failures;
    EXPECT_EQ(decoded, "(none)") << n;
    EXPECT_EQ(r, -7) << n;
  }
  EXPECT_EQ(failures, 2);  // the symbol buffer and the output

  // A count that the symbols cannot carry is refused as such, with or
  // without memory for the output.
  const std::string overstated = Armoured("00000009Z9MOcL6PFFFFFFF8");
  for (uint64_t n : {0u, 2u}) {
    if (n != 0) korv::fault::Arm(Site::kAllocate, n);
    int32_t r = 0;
    EXPECT_EQ(Decode(overstated, &r), "(none)") << n;
    EXPECT_EQ(r, -4) << n;
    korv::fault::DisarmAll();
  }
}

}  // namespace
