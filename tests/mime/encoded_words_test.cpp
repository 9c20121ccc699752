// Encoded words of header texts and the UTF-8 to Windows-1252 conversion:
// the documented rules by table, the standard part against Python's
// email.header.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "mime/encoded_words.h"
#include "mime/transfer_decoding.h"
#include "mime_test_support.h"

namespace {

using korv::mime::CharsetCode;
using korv::mime::DecodeEncodedWords;

struct Words {
  std::string text;
  int32_t code;
};

// Decodes into a buffer of exactly L + 1 bytes (the least the routine may
// be given), so a sanitizer build catches any write beyond it.
Words Decode(const std::string& text) {
  std::vector<char> out(text.size() + 1, '#');
  size_t n = 12345;
  const CharsetCode code = DecodeEncodedWords(text, out.data(), &n);
  EXPECT_LE(n, text.size());
  EXPECT_EQ('\0', out[n]);
  return {std::string(out.data(), n), code};
}

TEST(DecodeEncodedWords, DocumentedRules) {
  const std::string long300(300, 'x');
  const struct {
    const char* name;
    std::string text;
    std::string decoded;
    int32_t code;
  } cases[] = {
      {"Q, ISO-8859-1", "=?iso-8859-1?Q?caf=E9?=", "caf\xE9", 1},
      {"B, UTF-8 between plain text", "Re: =?utf-8?B?w6k=?= ok", "Re: \xC3\xA9 ok", 2},
      {"the space between two words stays", "=?iso-8859-1?Q?a?= =?iso-8859-1?Q?b?=", "a b", 1},
      {"a folded line between two words stays", "=?utf-8?Q?a?=\r\n =?utf-8?Q?b?=", "a\r\n b", 2},
      {"adjacent words", "=?utf-8?B?w6k=?==?utf-8?Q?=C3=A8?=", "\xC3\xA9\xC3\xA8", 2},
      {"lower-case b is quoted-printable", "=?utf-8?b?w6k=?=", "w6k", 2},
      {"lower-case hex is read as digits", "=?iso-8859-1?Q?=e9?=", "\x59", 1},
      {"underscore stays", "=?iso-8859-1?Q?a_b?=", "a_b", 1},
      {"unknown charset", "=?windows-1252?Q?x?=", "x", 0},
      {"unknown, then ISO-8859-1", "=?windows-1252?Q?x?= =?ISO-8859-1?Q?y?=", "x y", 1},
      {"ISO-8859-1, then unknown: the code stays", "=?iso-8859-1?Q?x?==?windows-1252?Q?y?=", "xy", 1},
      {"ISO-8859-15 counts as ISO-8859-1", "=?ISO-8859-15?Q?x?=", "x", 1},
      {"no question mark after =?", "a =? b", "a =? b", 0},
      {"no closing marker: unchanged, the name counted", "=?iso-8859-1?Q?abc", "=?iso-8859-1?Q?abc", 1},
      {"a broken word after a good one is kept as it is", "=?utf-8?Q?a?= =?x", "a =?x", 2},
      {"empty encoding field", "=?iso-8859-1??abc?=", "abc", 1},
      {"the closing marker is sought after the second ?", "=?iso-8859-1?abc?=", "=?iso-8859-1?abc?=", 1},
      {"a longer encoding field is quoted-printable", "=?utf-8?BB?w6k=?=", "w6k", 2},
      {"a word decoding to NUL ends the output", "ab=?utf-8?Q?c=00d?= tail", "abc", 2},
      {"words beyond position 255", long300 + "=?iso-8859-1?Q?=E9?=" + long300, long300 + "\xE9" + long300, 1},
      {"plain text", "Subject: plain", "Subject: plain", 0},
      {"empty", "", "", 0},
  };
  for (const auto& c : cases) {
    const Words w = Decode(c.text);
    EXPECT_EQ(c.decoded, w.text) << c.name;
    EXPECT_EQ(c.code, w.code) << c.name;
  }
}

// Against Python's email.header.decode_header on what the standard and
// these rules share: "B" words with padding, "Q" words with upper-case
// escapes and no underscore, plain text around them and words side by
// side (no blanks between them: Python drops those, this system keeps them).
TEST(DecodeEncodedWords, AgreesWithPythonEmailHeader) {
  std::mt19937 rng(17);
  const char* charsets[] = {"iso-8859-1", "utf-8", "windows-1252", "ISO-8859-15", "UTF-8"};
  const int32_t codes[] = {1, 2, 0, 1, 2};
  const char* plain = "abcXYZ019.,:-()";
  std::vector<std::string> texts;
  std::vector<int32_t> wantCodes;
  for (int i = 0; i < 200; ++i) {
    std::string text;
    int32_t code = 0;
    if (rng() % 2) text += "Re:";
    const int words = 1 + static_cast<int>(rng() % 3);
    for (int w = 0; w < words; ++w) {
      const int cs = static_cast<int>(rng() % 5);
      if (codes[cs] != 0) code = codes[cs];
      std::string data(rng() % 12, '\0');
      for (char& ch : data) ch = static_cast<char>(1 + rng() % 255);  // no NUL
      text += std::string("=?") + charsets[cs];
      if (rng() % 2) {
        std::vector<char> b64(data.size() * 2 + 8);
        size_t n = 0;
        korv::mime::Base64Encode(reinterpret_cast<const uint8_t*>(data.data()), data.size(), b64.data(), b64.size(),
                                 &n);
        text += "?B?" + std::string(b64.data(), n);
      } else {
        text += "?Q?";
        for (unsigned char ch : data) {
          if (std::isalnum(ch)) {
            text += static_cast<char>(ch);
          } else {
            char esc[4];
            std::snprintf(esc, sizeof esc, "=%02X", ch);
            text += esc;
          }
        }
      }
      text += "?=";
      if (rng() % 3 == 0) text += plain[rng() % 15];
    }
    texts.push_back(text);
    wantCodes.push_back(code);
  }
  const std::vector<std::string> expected = korvtest::mime::PythonLines(
      "import sys\n"
      "from email.header import decode_header\n"
      "for line in sys.stdin:\n"
      "    s = bytes.fromhex(line.strip()).decode('ascii')\n"
      "    parts = decode_header(s)\n"
      "    print(b''.join(p if isinstance(p, bytes) else p.encode('latin-1') for p, _ in parts).hex())\n",
      texts);
  ASSERT_EQ(texts.size(), expected.size()) << "python3 did not run";
  for (size_t i = 0; i < texts.size(); ++i) {
    const Words w = Decode(texts[i]);
    EXPECT_EQ(expected[i], w.text) << texts[i];
    EXPECT_EQ(wantCodes[i], w.code) << texts[i];
  }
}

// Names are decoded by RFC 2047 in full; RBDeISOChaine keeps its own rules.
TEST(DecodeHeaderWords, NamesAsMailersWriteThem) {
  using korv::mime::DecodeHeaderWords;
  const struct {
    const char* name;
    std::string text, decoded;
  } cases[] = {
      {"underscore is a blank", "=?utf-8?Q?r=C3=A9sultat_TSH.pdf?=", "r\xC3\xA9sultat TSH.pdf"},
      {"lower-case letters", "=?utf-8?q?a=c3=a9?= =?UTF-8?b?w6k=?=", "a\xC3\xA9\xC3\xA9"},
      {"fold between words dropped", "=?utf-8?Q?d=C3=A9cembre_?=\r\n =?utf-8?Q?2026.pdf?=",
       "d\xC3\xA9" "cembre 2026.pdf"},
      {"blank before plain text kept", "=?iso-8859-1?Q?r=E9sultat?= final.pdf", "r\xE9sultat final.pdf"},
      {"plain text unchanged", "bilan_2026.pdf", "bilan_2026.pdf"},
      {"language suffix", "=?utf-8*fr?Q?caf=C3=A9?=", "caf\xC3\xA9"},
      {"unknown encoding stays", "=?utf-8?X?abc?=", "=?utf-8?X?abc?="},
      {"unclosed word stays", "=?utf-8?Q?abc", "=?utf-8?Q?abc"},
      {"blank inside a word: not a word", "=?utf-8?Q?a b?=", "=?utf-8?Q?a b?="},
      {"= without hex stays", "=?utf-8?Q?a=4?=", "a=4"},
      {"decoded NUL ends the name", "=?utf-8?Q?cut=00.exe?=", "cut"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decoded, DecodeHeaderWords(c.text)) << c.name;
}

// Hostile texts: broken and nested markers in every combination never make
// the output longer than the input or write beyond L + 1 bytes.
TEST(DecodeEncodedWords, FragmentsNeverOverflow) {
  const char* pieces[] = {"=?", "?", "?=", "B", "Q", "=", "==", "w6k", "=E9", "=00", "utf-8", " ", "\r\n"};
  std::mt19937 rng(23);
  for (int trial = 0; trial < 3000; ++trial) {
    std::string text;
    const int n = static_cast<int>(rng() % 16);
    for (int k = 0; k < n; ++k) text += pieces[rng() % 13];
    const Words w = Decode(text);
    EXPECT_LE(w.text.size(), text.size()) << text;
  }
}

TEST(Utf8ToWindows, Table) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"\xC3\xA9", "\xE9"},
      {"\xC5\x93", "\x9C"},
      {"\xC3\xA6", "\x9C"},  // ae and oe both become the Windows oe
      {"\xC3\x9F", "\xDF"},
      {"\xC3\xA0\xC3\xA5\xC3\xA7\xC3\xAF\xC3\xB1\xC3\xB6\xC3\xB8\xC3\xBC", "\xE0\xE5\xE7\xEF\xF1\xF6\xF8\xFC"},
      {"\xC2\xB0\xC2\xB5", "\xB0\xB5"},
      {"\xC3\x89", "\x89"},  // upper-case E acute: the lead byte is dropped
      {"\xC3\xB0\xC3\xB7\xC3\xBD", "\xB0\xB7\xBD"},
      {"\xC2\xA0", "\xA0"},
      {"ab\xC3", "ab"},  // a final lone lead byte gives nothing
      {"\xC3\xC3\xA9", "\xE9"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},  // three-byte sequences are copied
      {"plain ASCII", "plain ASCII"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out(c.in.size() + 1, 0xAA);
    const size_t n = korv::mime::Utf8ToWindows(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size(), out.data());
    EXPECT_EQ(c.out, std::string(reinterpret_cast<char*>(out.data()), n)) << korvtest::mime::Hex(c.in);
    EXPECT_EQ(0, out[n]);
  }
}

// Every mapped letter gives the Windows-1252 byte that Python's codecs give
// for the same character.
TEST(Utf8ToWindows, MappedLettersAgreeWithPythonCodecs) {
  std::vector<std::string> inputs;
  for (int cp : {0xDF, 0xE0, 0xE3, 0xE5, 0xE7, 0xE8, 0xE9, 0xEF, 0xF1, 0xF4, 0xF6, 0xF8, 0xFC, 0x153, 0xB0, 0xB5}) {
    std::string utf8;
    utf8 += static_cast<char>(0xC0 | (cp >> 6));
    utf8 += static_cast<char>(0x80 | (cp & 0x3F));
    inputs.push_back(utf8);
  }
  const std::vector<std::string> expected = korvtest::mime::PythonLines(
      "import sys\n"
      "for line in sys.stdin:\n"
      "    print(bytes.fromhex(line.strip()).decode('utf-8').encode('cp1252').hex())\n",
      inputs);
  ASSERT_EQ(inputs.size(), expected.size()) << "python3 did not run";
  for (size_t i = 0; i < inputs.size(); ++i) {
    uint8_t out[4];
    const size_t n = korv::mime::Utf8ToWindows(reinterpret_cast<const uint8_t*>(inputs[i].data()), 2, out);
    EXPECT_EQ(expected[i], std::string(reinterpret_cast<char*>(out), n)) << korvtest::mime::Hex(inputs[i]);
  }
}

}  // namespace
