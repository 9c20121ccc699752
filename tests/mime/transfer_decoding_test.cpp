// Base64 and quoted-printable: the documented quirks by table, the standard
// behaviour against Python's base64 and quopri.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "mime/transfer_decoding.h"
#include "mime_test_support.h"
#include "platform/result_codes.h"
#include "tests/support/processor_paths.h"

namespace {

using korv::mime::Base64Decode;
using korv::mime::Base64DecodeState;
using korv::mime::Base64Encode;
using korv::mime::QuotedPrintableDecode;
using korvtest::mime::PythonLines;

// Encodes through a buffer of twice the input plus 8. Base64 needs 4 characters for each started
// group of 3 bytes, so 1 byte needs 4 of the 10 available, and the slack also keeps out.data()
// usable when data is empty.
std::string Encode(const std::string& data) {
  std::vector<char> out(data.size() * 2 + 8);
  size_t n = 0;
  EXPECT_EQ(korv::kOk, Base64Encode(reinterpret_cast<const uint8_t*>(data.data()), data.size(), out.data(),
                                    out.size(), &n));
  return std::string(out.data(), n);
}

// The two counts are kept apart because padding can only be judged once the stream is over:
// missing or surplus "=" signs at the end show up in finishInvalid, while characters outside the
// alphabet show up in invalid.
struct Decoded {
  std::string bytes;
  int32_t invalid = 0;        // of the call with data
  int32_t finishInvalid = 0;  // of the finishing call after it
};

// Runs one whole stream through a fresh state: a call with the text, then the finishing call,
// which is a null text of length 0 and must produce no bytes. The running total in the state has
// to equal the sum of what the two calls reported.
Decoded Decode(const std::string& text) {
  Decoded d;
  std::vector<uint8_t> out(text.size() + 8);
  Base64DecodeState state;
  // In and out: the capacity on entry, the number of bytes written on return.
  size_t n = out.size();
  EXPECT_EQ(korv::kOk, Base64Decode(text.data(), text.size(), out.data(), &n, &state, &d.invalid));
  d.bytes.assign(reinterpret_cast<const char*>(out.data()), n);
  size_t none = 0;
  EXPECT_EQ(korv::kOk, Base64Decode(nullptr, 0, nullptr, &none, &state, &d.finishInvalid));
  EXPECT_EQ(0u, none);
  EXPECT_EQ(d.invalid + d.finishInvalid, state.invalidTotal);
  return d;
}

// Decodes into a buffer one byte longer than the text, enough because no rule yields more bytes
// than it reads and one place is left for the NUL. The 0xAA fill proves that the NUL was written
// by the decoder, and the 99 that the length was set.
std::string Qp(const std::string& text) {
  std::vector<uint8_t> out(text.size() + 1, 0xAA);
  size_t n = 99;
  QuotedPrintableDecode(text.data(), text.size(), out.data(), &n);
  EXPECT_EQ(0, out[n]) << "NUL after the output";
  return std::string(reinterpret_cast<const char*>(out.data()), n);
}

TEST(Base64Encode, KnownAnswersAndCapacity) {
  // The lengths cover each remainder modulo 3, so no, one and two "=" signs all occur. The empty
  // string also checks a capacity of 0, which is still a success with length 0.
  const struct {
    const char* data;
    const char* encoded;
  } cases[] = {{"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"", ""}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    const size_t len = std::strlen(c.data);
    const size_t want = std::strlen(c.encoded);
    // Exact capacity: no NUL after the text.
    std::vector<char> exact(want + 1, '#');
    size_t n = 0;
    ASSERT_EQ(korv::kOk, Base64Encode(reinterpret_cast<const uint8_t*>(c.data), len, exact.data(), want, &n));
    EXPECT_EQ(want, n);
    EXPECT_EQ(c.encoded, std::string(exact.data(), n));
    // The vector is one longer than the capacity passed in, so an untouched '#' shows that nothing
    // was written past it.
    EXPECT_EQ('#', exact[want]) << c.data;
    // Room to spare: a NUL follows.
    std::vector<char> roomy(want + 4, '#');
    ASSERT_EQ(korv::kOk, Base64Encode(reinterpret_cast<const uint8_t*>(c.data), len, roomy.data(), roomy.size(), &n));
    EXPECT_EQ('\0', roomy[want]) << c.data;
  }
  // Too small: -2, the length still reported, nothing written.
  char small[3] = {'#', '#', '#'};
  size_t n = 0;
  EXPECT_EQ(korv::kErrOutputTooSmall, Base64Encode(reinterpret_cast<const uint8_t*>("abcd"), 4, small, 3, &n));
  // Four bytes start two groups, so the length reported is 2 * 4 = 8 although only 3 places were
  // offered. A caller can size its buffer from it.
  EXPECT_EQ(8u, n);
  EXPECT_EQ(std::string(3, '#'), std::string(small, 3));
}

// In "YQ==YQ==" the first "YQ" gives 0x61 and leaves the stream two characters into a group. The
// inner "==" does not close that group, so the next "Y" (24) and "Q" (16) fill its third and
// fourth places: 0000 with 0110 makes 0x06, 00 with 010000 makes 0x10. The inner pads count as 2
// invalid, and the last "==", after a full group, as 2 more on finishing.
TEST(Base64Decode, DocumentedCounts) {
  const struct {
    const char* name;
    std::string text;
    std::string bytes;
    int32_t invalid;
    // What the finishing call finds: "QQ" is two "=" short and gives 2, "QUI" is one short and
    // gives 1, a surplus "=" after a full group gives 1, and a single "Q", too few bits for a
    // byte, gives 1.
    int32_t finish;
  } cases[] = {
      {"blank inside, CR LF after", "YW Jj\r\n", "abc", 0, 0},
      {"one invalid character", "YW*Jj", "abc", 1, 0},
      {"joined padded streams stay misaligned", "YQ==YQ==", std::string("\x61\x06\x10", 3), 2, 2},
      {"one byte without padding", "QQ", "A", 0, 2},
      {"one byte padded", "QQ==", "A", 0, 0},
      {"two bytes without padding", "QUI", "AB", 0, 1},
      {"two bytes padded", "QUI=", "AB", 0, 0},
      {"lone character", "Q", "", 0, 1},
      {"pad too many", "YWJj=", "abc", 0, 1},
      {"bytes above 127 are invalid", "YW\xC3\xA9Jj", "abc", 2, 0},
      {"empty", "", "", 0, 0},
  };
  for (const auto& c : cases) {
    const Decoded d = Decode(c.text);
    EXPECT_EQ(c.bytes, d.bytes) << c.name;
    EXPECT_EQ(c.invalid, d.invalid) << c.name;
    EXPECT_EQ(c.finish, d.finishInvalid) << c.name;
  }
}

// A call that runs out of room must be repeatable with the same text and state, so it may change
// neither the capacity, the invalid count nor the state. The leading "*" is there to be counted
// before the room runs out: a decoder that updated the state as it went would leave a total of 6
// instead of 5.
TEST(Base64Decode, FullOutputLeavesEverythingAsOnEntry) {
  Base64DecodeState state;
  state.invalidTotal = 5;
  uint8_t out[4] = {};
  // One less than the three bytes "YWJj" decodes to.
  size_t capacity = 2;
  // An arbitrary start value, so that a count written by the failing call would show.
  int32_t invalid = 77;
  EXPECT_EQ(korv::mime::kBase64OutputFull, Base64Decode("*YWJj", 5, out, &capacity, &state, &invalid));
  EXPECT_EQ(2u, capacity);
  EXPECT_EQ(77, invalid);
  EXPECT_EQ(0, state.position);
  EXPECT_EQ(5, state.invalidTotal);
  EXPECT_EQ(0, state.partial);

  // The same call again with just enough room. The "*" is now counted once, which takes the total
  // from 5 to 6 and not to 7.
  capacity = 3;
  EXPECT_EQ(korv::kOk, Base64Decode("*YWJj", 5, out, &capacity, &state, &invalid));
  EXPECT_EQ(3u, capacity);
  EXPECT_EQ(1, invalid);
  EXPECT_EQ(6, state.invalidTotal);
  EXPECT_EQ("abc", std::string(reinterpret_cast<char*>(out), 3));
}

// A stream cut anywhere, in pieces of any size, decodes to the same bytes as
// in one call; the state carries every partial group across calls.
TEST(Base64Decode, StreamingMatchesOneCall) {
  // A fixed seed gives the same data and cuts on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // 57 bytes encode to exactly one line of 76 characters and get no line break, while 58 bytes
  // encode to 80 characters and get one. 1, 2 and 3 bytes cover the three kinds of padding.
  for (size_t size : {1u, 2u, 3u, 4u, 57u, 58u, 59u, 1000u}) {
    std::string data(size, '\0');
    for (char& ch : data) ch = static_cast<char>(rng());
    std::string text = Encode(data);
    // The step is 76 characters plus the two just inserted: the breaks go in at 76, 154, 232 and
    // so on.
    for (size_t k = 76; k < text.size(); k += 78) text.insert(k, "\r\n");  // mail line breaks
    for (int trial = 0; trial < 20; ++trial) {
      Base64DecodeState state;
      std::string got;
      size_t at = 0;
      while (at < text.size()) {
        // Pieces of 1 to 9 characters cut through groups, padding and CR LF pairs alike. A
        // character completes at most one byte, so 16 bytes of output are enough for a piece.
        const size_t piece = std::min<size_t>(text.size() - at, 1 + rng() % 9);
        uint8_t out[16];
        size_t n = sizeof out;
        int32_t invalid = -1;
        ASSERT_EQ(korv::kOk, Base64Decode(text.data() + at, piece, out, &n, &state, &invalid));
        EXPECT_EQ(0, invalid);
        got.append(reinterpret_cast<char*>(out), n);
        at += piece;
      }
      size_t none = 0;
      int32_t finish = -1;
      // No count on finishing means that the padding was matched to its group even when a cut fell
      // between the data and its "=".
      Base64Decode(nullptr, 0, nullptr, &none, &state, &finish);
      EXPECT_EQ(0, finish);
      ASSERT_EQ(data, got) << "size " << size;
    }
  }
}

// Against Python's base64: well-formed texts with line breaks, blanks and
// characters outside the alphabet (which both skip), and texts that stop
// short of their padding (Python decodes them once padded; our finishing
// call counts the missing "=" signs).
TEST(Base64Decode, AgreesWithPythonBase64) {
  std::mt19937 rng(11);
  std::vector<std::string> texts;
  // Both run parallel to texts: the stray characters put in, expected from the call with data, and
  // the "=" signs taken off, expected from the finishing call.
  std::vector<int32_t> junk, missing;
  for (int i = 0; i < 60; ++i) {
    std::string data(rng() % 40, '\0');
    for (char& ch : data) ch = static_cast<char>(rng());
    std::string text = Encode(data);
    int32_t added = 0;
    for (int k = 0; k < 3 && !text.empty(); ++k) {
      static const char* kNoise[] = {" ", "\t", "\r\n", "*", "!", "\x80", "\xFF", "-", "_"};
      // The modulus must stay the number of entries in kNoise. "-" and "_" count as stray
      // characters here, as the URL-safe alphabet is not accepted.
      const char* noise = kNoise[rng() % 9];
      const size_t at = rng() % text.size();
      // Keeps noise from landing behind an "=". Between two pads it would stop the loop below that
      // strips the padding from the end. A skipped try is not made up for, so a text gets at most
      // three insertions.
      if (at > 0 && text[at - 1] == '=') continue;
      text.insert(at, noise);
      const unsigned char c0 = static_cast<unsigned char>(noise[0]);
      // Blanks, tabs and line ends are skipped without being counted. Only the first byte is
      // looked at, which is enough because CR LF is the one noise of two characters.
      if (!(c0 == ' ' || c0 == '\t' || c0 == '\r')) ++added;
    }
    int32_t cut = 0;
    // A third of the texts lose their padding, which is 0, 1 or 2 signs depending on the length of
    // the data.
    if (i % 3 == 0) {
      while (!text.empty() && text.back() == '=') {
        text.pop_back();
        ++cut;
      }
    }
    texts.push_back(text);
    junk.push_back(added);
    missing.push_back(cut);
  }
  // The script drops everything outside the alphabet, "=" included, and pads again to a multiple
  // of 4: 6 characters left give -6 % 4 = 2 signs. Padded and cut texts therefore reach Python in
  // the same form. The texts travel as lines of hex, since they contain CR LF themselves.
  const std::vector<std::string> expected = PythonLines(
      "import base64, sys, re\n"
      "for line in sys.stdin:\n"
      "    s = bytes.fromhex(line.strip())\n"
      "    core = re.sub(rb'[^A-Za-z0-9+/]', b'', s)\n"
      "    print(base64.b64decode(core + b'=' * (-len(core) % 4)).hex())\n",
      texts);
  // Without this check a Python that fails to start would have the loop below index past the end
  // of expected.
  ASSERT_EQ(texts.size(), expected.size()) << "python3 did not run";
  for (size_t i = 0; i < texts.size(); ++i) {
    const Decoded d = Decode(texts[i]);
    EXPECT_EQ(expected[i], d.bytes) << korvtest::mime::Hex(texts[i]);
    EXPECT_EQ(junk[i], d.invalid) << korvtest::mime::Hex(texts[i]);
    EXPECT_EQ(missing[i], d.finishInvalid) << korvtest::mime::Hex(texts[i]);
  }
}

// Only 0-9 and upper-case A-F have their hex values here; other characters count as their code
// minus that of "0", and the result is cut to a byte. For "=e9", 0x65 - 0x30 = 0x35, and 0x35 * 16
// + 9 = 0x359 leaves 0x59. For "=ZZ", 0x2A * 16 + 0x2A = 0x2CA leaves 0xCA.
TEST(QuotedPrintableDecode, DocumentedRules) {
  const struct {
    const char* name;
    std::string text;
    std::string decoded;
  } cases[] = {
      {"escape", "caf=E9", "caf\xE9"},
      {"soft line break", "soft=\r\nbreak", "softbreak"},
      {"underscore stays", "a_b", "a_b"},
      {"escape cut at the end", "end=4", "end"},
      {"lone = at the end", "end=", "end"},
      {"lower-case hex is read as digits", "=e9=3d", "\x59\x64"},
      {"second = restarts the escape", "==41", "A"},
      {"non-hex pair still makes a byte", "=ZZ", "\xCA"},
      {"escape of NUL", "a=00b", std::string("a\0b", 3)},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decoded, Qp(c.text)) << c.name;
}

// The same buffer guards as in Qp, for the decoder that leaves a malformed escape in place.
std::string QpMail(const std::string& text) {
  std::vector<uint8_t> out(text.size() + 1, 0xAA);
  size_t n = 99;
  korv::mime::QuotedPrintableDecodeMail(text.data(), text.size(), out.data(), &n);
  EXPECT_EQ(0, out[n]) << "NUL after the output";
  return std::string(reinterpret_cast<const char*>(out.data()), n);
}

// The mail bodies' decoder keeps what is not an escape; CouldBeQuotedPrintable
// says whether a body that declares nothing may be decoded at all.
TEST(QuotedPrintableDecodeMail, KeepsWhatIsNotAnEscape) {
  // The two functions are checked on the same texts because they have to agree on what an escape
  // is. "TSH=1.2" has a digit and a dot after "=", so it stays as it is and marks the body as not
  // quoted-printable. "end=" counts as a soft break, while "end=4", which Qp cuts to "end", is
  // kept in full.
  const struct {
    const char* name;
    std::string text;
    std::string decoded;
    bool couldBe;
  } cases[] = {
      {"escape", "caf=E9", "caf\xE9", true},
      {"lower-case hex", "caf=e9 a=3d", "caf\xE9 a=", true},
      {"soft break, CR LF", "soft=\r\nbreak", "softbreak", true},
      {"soft break, LF", "soft=\nbreak", "softbreak", true},
      {"soft break, lone CR", "soft=\rbreak", "softbreak", true},
      {"= at the very end", "end=", "end", true},
      {"= and one digit at a line end", "end=4\r\nnext", "end=4\r\nnext", false},
      {"= and one digit at the end", "end=4", "end=4", false},
      {"a value with =", "TSH=1.2 mUI/l", "TSH=1.2 mUI/l", false},
      {"blanks around =", "Potassium = 4,1", "Potassium = 4,1", false},
      {"non-hex pair", "=ZZ", "=ZZ", false},
      {"underscore stays", "a_b", "a_b", true},
      {"escape of NUL", "a=00b", std::string("a\0b", 3), true},
      {"no = at all", "Merci docteur", "Merci docteur", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.decoded, QpMail(c.text)) << c.name;
    EXPECT_EQ(c.couldBe, korv::mime::CouldBeQuotedPrintable(c.text.data(), c.text.size())) << c.name;
  }
}

// Blanks and line ends are passed over and the rest must come in groups of four, with padding only
// at the end of the last one. A text without a single group, such as "" or just CR LF, is not
// whole.
TEST(IsWholeBase64, OnlyWholeGroupsOfTheAlphabet) {
  const struct {
    std::string text;
    bool whole;
  } cases[] = {
      {"TWVyY2k=", true},
      {"TWVy\r\nY2k=\r\n", true},
      {"TW Vy Y2k=", true},
      {"TWVyY2kg", true},
      {"TWVyY2", false},        // a group cut short
      {"TWVyY2k", false},       // padding missing
      {"TWVy=Y2k", false},      // data after padding
      {"TWVyY2k===", false},    // three pads
      // Twelve alphabet characters and a blank: the alphabet test alone
      // takes it; the splitter's UTF-8 test of what it decodes to refuses it.
      {"Merci docteur", true},
      {"", false},
      {"\r\n", false},
      {"caf\xE9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.whole, korv::mime::IsWholeBase64(c.text.data(), c.text.size())) << c.text;
  }
}

// Against Python's quopri on what the standard and these rules share:
// upper-case escapes, "=" CR LF soft breaks, plain text and 8-bit bytes.
TEST(QuotedPrintableDecode, AgreesWithPythonQuopri) {
  // Lower-case and malformed escapes are left out on purpose: DocumentedRules expects results for
  // them that are this decoder's own.
  std::mt19937 rng(3);
  std::vector<std::string> texts;
  for (int i = 0; i < 80; ++i) {
    std::string text;
    const int pieces = static_cast<int>(rng() % 30);
    for (int k = 0; k < pieces; ++k) {
      switch (rng() % 5) {
        case 0: {
          // Room for "=", two digits and the NUL.
          char esc[4];
          std::snprintf(esc, sizeof esc, "=%02X", static_cast<unsigned>(rng() % 256));
          text += esc;
          break;
        }
        case 1: text += "=\r\n"; break;
        case 2: text += "\r\n"; break;
        // Gives 0xA0 to 0xF9, so an 8-bit byte can be mistaken neither for "=" nor for a line end.
        case 3: text += static_cast<char>(0xA0 + rng() % 90); break;
        // The underscore has to stay an underscore; quopri reads it as a blank only when asked for
        // header decoding.
        default: text += "Potassium 4,1 mmol_l "; break;
      }
    }
    texts.push_back(text);
  }
  const std::vector<std::string> expected =
      PythonLines("import quopri, sys\n"
                  "for line in sys.stdin:\n"
                  "    print(quopri.decodestring(bytes.fromhex(line.strip())).hex())\n",
                  texts);
  ASSERT_EQ(texts.size(), expected.size()) << "python3 did not run";
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(expected[i], Qp(texts[i])) << texts[i];
}

}  // namespace

namespace base64paths {

// All that a caller can observe of one call. The state is compared field by field, because paths
// that agree on the bytes but not on the state would drift apart at the next call.
struct Outcome {
  int32_t result = 0;
  std::string bytes;
  int32_t invalid = 0;
  Base64DecodeState state;
  bool operator==(const Outcome& o) const {
    return result == o.result && bytes == o.bytes && invalid == o.invalid && state.position == o.state.position &&
           state.pendingPad == o.state.pendingPad && state.partial == o.state.partial &&
           state.invalidTotal == o.state.invalidTotal;
  }
};

// Decodes with exactly `room` bytes of capacity and a guard byte behind them, which catches a wide
// store that runs over the end. The -77 shows whether the invalid count was written at all.
Outcome DecodeWithRoom(const std::string& text, size_t room) {
  Outcome r;
  std::vector<uint8_t> out(room + 1, 0xEE);
  size_t n = room;
  r.invalid = -77;
  r.result = Base64Decode(text.data(), text.size(), out.data(), &n, &r.state, &r.invalid);
  EXPECT_EQ(out[room], 0xEE) << "written past the room";
  // After a failure n still holds the capacity and is no count of bytes, so the bytes stay empty.
  r.bytes.assign(reinterpret_cast<const char*>(out.data()), r.result == korv::kOk ? n : 0);
  return r;
}

// Body text in lines of `width` characters ending with `lineEnd`.
std::string Lines(const std::string& encoded, size_t width, const std::string& lineEnd) {
  std::string t;
  // The last line may be shorter than width and still gets its line end; an empty encoding gives
  // an empty body.
  for (size_t at = 0; at < encoded.size(); at += width) t += encoded.substr(at, width) + lineEnd;
  return t;
}

}  // namespace base64paths

// The vector kernel against the byte-wise decoder on mail-shaped bodies and
// on the ones its fast steps must give up on: the same bytes, counts and
// stream state (position, pending "=", partial bits) on every processor
// path, with ample room and with one byte too little.
TEST(Base64Decode, ProcessorPathsDecodeAlike) {
  using namespace base64paths;
  std::mt19937 rng(5);
  auto bytes = [&rng](size_t n) {
    std::string d(n, '\0');
    for (char& c : d) c = char(rng());
    return d;
  };
  const struct {
    const char* name;
    // Gets the plain Base64 text without line breaks and returns the body to decode. The 74-column
    // shape splits groups because 74 is 18 * 4 + 2.
    std::function<std::string(const std::string&)> shape;  // from the bare encoding
  } kShapes[] = {
      {"76 columns, CR LF", [](const std::string& e) { return Lines(e, 76, "\r\n"); }},
      {"64 columns, LF", [](const std::string& e) { return Lines(e, 64, "\n"); }},
      {"74 columns: groups split by line ends", [](const std::string& e) { return Lines(e, 74, "\r\n"); }},
      {"blanks and tabs between lines", [](const std::string& e) { return Lines(e, 76, " \t\r\n "); }},
      {"no line breaks", [](const std::string& e) { return e; }},
      {"stray characters", [](const std::string& e) {
         std::string t = Lines(e, 76, "\r\n");
         // The step is odd, so the positions 37, 248, 459 are odd and even in turn and both kinds
         // of stray character get used.
         for (size_t at = 37; at < t.size(); at += 211) t.insert(at, at % 2 ? "*" : "\xC3");
         return t;
       }},
      {"a stray character right after a line end", [](const std::string& e) {
         std::string t = Lines(e, 76, "\r\n");
         // Marks the start of a line about every 300 characters. The size test leaves out the line
         // end that closes the body, as no line follows it.
         for (size_t at = t.find('\n'); at != std::string::npos && at + 1 < t.size(); at = t.find('\n', at + 300))
           t.insert(at + 1, "\x8C");
         return t;
       }},
      {"= inside, data after it", [](const std::string& e) {
         std::string t = Lines(e, 76, "\r\n");
         // Position 300 lies in the fourth line, behind 3 * 76 + 66 = 294 data characters, which
         // is two into a group. Only the 1000 and 4097 byte bodies are long enough to get this
         // "==".
         if (t.size() > 300) t.insert(300, "==");
         return t;
       }},
      {"cut padding", [](const std::string& e) {
         std::string t = Lines(e, 76, "\r\n");
         while (!t.empty() && (t.back() == '=' || t.back() == '\n' || t.back() == '\r')) t.pop_back();
         // The line ends go as well, because the "=" signs stand in front of the last CR LF.
         return t;
       }},
  };
  // 47, 48 and 49 bytes encode to 64 characters with one "=", 64 without and 68 with two, so
  // lengths just around 64 are covered. 0 and 40 bytes are short bodies, 1000 and 4097 have many
  // lines.
  for (size_t size : {0u, 40u, 47u, 48u, 49u, 57u, 100u, 1000u, 4097u}) {
    const std::string data = bytes(size);
    const std::string encoded = Encode(data);
    for (const auto& shape : kShapes) {
      const std::string text = shape.shape(encoded);
      // The first processor path sets the reference, so the list must begin with the portable one.
      // The lambda ends the life of `portable` before the loop selects other paths.
      const Outcome reference = [&] {
        korvtest::OnPath portable(korvtest::ProcessorPaths()[0]);
        return DecodeWithRoom(text, text.size());
      }();
      const size_t needed = reference.bytes.size();
      for (const korvtest::ProcessorPath& path : korvtest::ProcessorPaths()) {
        korvtest::OnPath on(path);
        SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(size) + " bytes, " + path.name);
        EXPECT_TRUE(DecodeWithRoom(text, text.size()) == reference);
        // With nothing to decode there is no smaller room to try, and needed - 1 would wrap
        // around.
        if (needed > 0) {
          // One byte short, the call must fail on each path and leave the fresh state at zero,
          // even where the shortage only shows at the last group after much has been decoded.
          const Outcome tight = DecodeWithRoom(text, needed - 1);
          EXPECT_EQ(tight.result, korv::mime::kBase64OutputFull);
          EXPECT_EQ(tight.invalid, -77);
          EXPECT_TRUE(tight.state.position == 0 && tight.state.pendingPad == 0 && tight.state.partial == 0 &&
                      tight.state.invalidTotal == 0);
        }
      }
    }
  }
}
