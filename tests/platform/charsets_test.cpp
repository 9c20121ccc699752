// Character sets read into UTF-8 and UTF-8 written in Windows-1252: every
// byte of every table set, every Windows-1252 character and the malformed
// UTF-8 replacements against Python's codecs; the folds, compositions and
// the case folding of file names by table.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/charsets.h"
#include "tests/platform/python_oracle.h"

namespace korv::charsets {
namespace {

// Lower-case digits, to match Python's hex(). The loop variable is unsigned because a negative
// char, such as 0xE9 where char is signed, would index in front of the digits.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

const char* const kReplacement = "\xEF\xBF\xBD";  // U+FFFD, as Python's "replace" gives

// Every upper-half byte of each set, decoded alone, against Python's
// codec; a byte the set leaves undefined is the replacement in both.
TEST(Charsets, SingleByteSetsAgreeWithPythonCodecs) {
  // Each label serves twice: as the name of the Python codec and as the input of FromLabel. A new
  // entry must therefore be known to both sides.
  const std::vector<std::string> labels = {
      "iso-8859-1", "iso-8859-2", "iso-8859-3", "iso-8859-4", "iso-8859-5", "iso-8859-6", "iso-8859-7",
      "iso-8859-8", "iso-8859-9", "iso-8859-10", "iso-8859-11", "iso-8859-13", "iso-8859-14", "iso-8859-15",
      "iso-8859-16", "windows-1250", "windows-1251", "windows-1252", "windows-1253", "windows-1254",
      "windows-1255", "windows-1256", "windows-1257", "windows-1258", "koi8-r", "koi8-u", "us-ascii"};
  std::string script = "for label in [";
  for (const std::string& l : labels) script += "'" + l + "',";
  // ISO-8859-1 is read as Windows-1252 (what its labellers write).
  script +=
      "]:\n"
      "    codec = 'cp1252' if label == 'iso-8859-1' else label\n"
      "    print(' '.join(bytes([b]).decode(codec, 'replace').encode('utf-8').hex() for b in range(128, 256)))\n";
  const std::string out = oracle::RunPython(script);
  ASSERT_FALSE(out.empty()) << "python3 did not run";
  std::istringstream lines(out);
  // The script prints one line per label in the order of the list, with 128 hex words for the
  // bytes 128 to 255. Reading in the same order is what pairs a line with its set.
  for (const std::string& label : labels) {
    SCOPED_TRACE(label);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const Charset charset = FromLabel(label);
    // An unrecognised label stops the test here, before its bytes are compared under the wrong
    // set.
    ASSERT_NE(Charset::kUnknown, charset);
    std::istringstream want(line);
    for (int b = 128; b < 256; ++b) {
      std::string expected, got;
      want >> expected;
      DecodeToUtf8(std::string(1, static_cast<char>(b)), charset, kReplacement, &got);
      // Compared as hex, so a failure shows the UTF-8 bytes instead of unreadable text.
      EXPECT_EQ(expected, Hex(got)) << "byte " << b;
    }
  }
}

// Malformed UTF-8: one replacement per maximal ill-formed part, as Python.
TEST(Charsets, MalformedUtf8AsPythonReplaces) {
  // E2 82 is the sound beginning of a character, so the two together give one replacement before
  // "z". In ED A0 80 the A0 may not follow ED, since that would be a surrogate, and the three
  // bytes give three. C0 and FF start no character and are replaced one by one.
  const std::vector<std::string> inputs = {
      "a\xE2\x82z",       "\xC3",         "\xF0\x9F\x98",   "\xED\xA0\x80", "\xC0\xAF", "\xFF\xFE",
      "\xE0\x80\x80",     "\xF4\x90\x80\x80", "\x80\xBF",   "\xC3\xA9\xE9", "\xF0\x9F\x98\x80\xF0",
  };
  std::string script = "import sys\nfor line in sys.stdin:\n"
                       "    print(bytes.fromhex(line.strip()).decode('utf-8', 'replace').encode('utf-8').hex())\n";
  // One line of hex per input, as the raw bytes would not survive being read as lines of text.
  std::string input;
  for (const std::string& s : inputs) input += Hex(s) + "\n";
  const korvtest::ProcessResult r = korvtest::RunPythonScript(script, {}, input);
  ASSERT_TRUE(r.started && r.status == 0);
  std::istringstream lines(r.out);
  for (const std::string& s : inputs) {
    std::string expected, got;
    // If Python printed too few lines, expected stays empty and the comparison fails, since each
    // of the inputs decodes to something.
    std::getline(lines, expected);
    DecodeToUtf8(s, Charset::kUtf8, kReplacement, &got);
    EXPECT_EQ(expected, Hex(got)) << Hex(s);
  }
}

// Every character Windows-1252 has lands as its byte, as Python's cp1252
// encodes it.
TEST(Charsets, EveryWindows1252CharacterLandsAsItsByte) {
  // Python decodes each byte to its character and prints its UTF-8 beside the byte. 0x81, 0x8D,
  // 0x8F, 0x90 and 0x9D are left out because Windows-1252 defines no character there, and so is
  // the NUL.
  const std::string out = oracle::RunPython(
      "for b in list(range(1, 128)) + list(range(160, 256)) + [0x80] + list(range(0x82, 0x8d)) + [0x8e] +"
      " list(range(0x91, 0x9d)) + [0x9e, 0x9f]:\n"
      "    print(bytes([b]).decode('cp1252').encode('utf-8').hex(), '%02x' % b)\n");
  ASSERT_FALSE(out.empty()) << "python3 did not run";
  std::istringstream lines(out);
  std::string utf8Hex, byteHex;
  int rows = 0;
  while (lines >> utf8Hex >> byteHex) {
    std::string utf8;
    // Two hex digits make one byte: "e282ac" becomes E2 82 AC, the euro sign, which has to land as
    // 0x80.
    for (size_t i = 0; i < utf8Hex.size(); i += 2) utf8 += static_cast<char>(std::stoi(utf8Hex.substr(i, 2), nullptr, 16));
    std::string windows;
    AppendWindows1252(utf8, &windows);
    EXPECT_EQ(byteHex, Hex(windows)) << utf8Hex;
    ++rows;
  }
  // 127 bytes from 1 to 127, 96 from 160 to 255 and 27 in between: 1 + 11 + 1 + 12 + 2. Without
  // the count, output that broke off early would pass.
  EXPECT_EQ(127 + 96 + 27, rows);
}

// What Windows-1252 lacks: the documented folds, composed accents, and "?".
TEST(Charsets, WhatWindows1252LacksFoldsOrIsAQuestionMark) {
  const struct {
    const char* label;
    std::string utf8, windows;
  } cases[] = {
      {"minus sign and hyphens", "\xE2\x88\x92 \xE2\x80\x90 \xE2\x80\x91", "- - -"},
      {"relations", "\xE2\x89\xA4 \xE2\x89\xA5 \xE2\x89\xA0", "<= >= !="},
      {"Greek mu as the micro sign", "\xCE\xBCmol/l", "\xB5mol/l"},
      {"narrow no-break space", "Bilan\xE2\x80\xAF:", "Bilan\xA0:"},
      {"thin space", "4\xE2\x80\x89mg", "4 mg"},
      {"letters without the accent 1252 lacks", "\xC5\x81\xC3\xB3" "d\xC5\xBA \xC4\x83", "L\xF3" "dz a"},
      {"a letter keeps the accent 1252 has", "\xC7\x96", "\xFC"},  // u with diaeresis and macron
      {"ligatures", "\xEF\xAC\x81" "ch\xEF\xAC\x82", "fichfl"},
      {"full-width letters", "\xEF\xBC\xA1\xEF\xBD\x82", "Ab"},
      {"degree Celsius", "37\xE2\x84\x83", "37\xB0" "C"},
      {"decomposed accents compose", "e\xCC\x81" "cole E\xCC\x80", "\xE9" "cole \xC8"},
      {"an accent without its letter is dropped", "q\xCC\x81 \xCC\x81", "q "},
      {"otherwise a question mark", "\xE6\xBC\xA2\xF0\x9F\x98\x80", "??"},
      {"C1 controls are no Windows-1252 characters", "\xC2\x81", "?"},
      {"bytes that are no UTF-8 stay", "caf\xE9 \xC3\xA9", "caf\xE9 \xE9"},
  };
  for (const auto& c : cases) {
    std::string windows;
    AppendWindows1252(c.utf8, &windows);
    EXPECT_EQ(Hex(c.windows), Hex(windows)) << c.label;
  }
}

TEST(Charsets, LettersInTheirSetAsWindows1252) {
  // The first eight bytes are where ISO-8859-15 departs from ISO-8859-1. Windows-1252 has these
  // characters at other places, so the euro sign moves from 0xA4 to 0x80, while 0xE9 is the same
  // in both.
  EXPECT_EQ("\x80\x8A\x9A\x8E\x9E\x8C\x9C\x9F\xE9", ToWindows1252("\xA4\xA6\xA8\xB4\xB8\xBC\xBD\xBE\xE9", Charset::kLatin9));
  // The l with stroke and the z with acute are missing in Windows-1252 and lose their accents, as
  // in the table above; the o with acute exists there and keeps its byte.
  EXPECT_EQ("l\xF3" "dz", ToWindows1252("\xB3\xF3" "d\xBC", Charset::kIso8859_2));
  // Windows-1252, ISO-8859-1, US-ASCII and unknown sets keep their bytes.
  const std::string all = [] {
    std::string s;
    for (int b = 1; b < 256; ++b) s += static_cast<char>(b);
    return s;
  }();
  for (Charset c : {Charset::kWindows1252, Charset::kLatin1, Charset::kUsAscii, Charset::kUnknown}) {
    // KeepsBytes and ToWindows1252 must agree: a set said to keep its bytes has to come back
    // unchanged, here for the values 1 to 255.
    EXPECT_TRUE(KeepsBytes(c));
    EXPECT_EQ(all, ToWindows1252(all, c));
  }
}

// Case, quotes, underscores and a missing hyphen make no difference. ISO-8859-1 keeps a value of
// its own, although its bytes are read as Windows-1252. A set without a table, such as gb2312, and
// an empty label are unknown.
TEST(Charsets, LabelsInTheirUsualSpellings) {
  const struct {
    const char* label;
    Charset charset;
  } cases[] = {
      {"utf-8", Charset::kUtf8},          {"UTF8", Charset::kUtf8},
      {"\"utf-8\"", Charset::kUtf8},      {"ISO-8859-1", Charset::kLatin1},
      {"iso_8859-1", Charset::kLatin1},   {"latin1", Charset::kLatin1},
      {"ISO8859-15", Charset::kLatin9},   {"cp1252", Charset::kWindows1252},
      {"Windows-1252", Charset::kWindows1252}, {"US-ASCII", Charset::kUsAscii},
      {"iso-8859-13", Charset::kIso8859_13}, {"KOI8-R", Charset::kKoi8R},
      {"gb2312", Charset::kUnknown},      {"", Charset::kUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(c.charset, FromLabel(c.label)) << c.label;
}

// The case folding of file names against Python's upper() for the letters
// Windows folds: Latin, Greek, Cyrillic and Armenian.
TEST(Charsets, UpperCaseAsPythonForLetters) {
  // Python's answer counts only if it is a single character from 0x80 up to 0xFFFF; otherwise the
  // letter is expected to stay itself. The dotless i (U+0131), whose upper case is the ASCII "I",
  // must therefore not change, and neither must U+0149, whose upper case is two characters.
  const std::string out = oracle::RunPython(
      "for c in list(range(0xE0, 0x250)) + list(range(0x3B1, 0x3CA)) + list(range(0x430, 0x460)) +"
      " list(range(0x561, 0x587)):\n"
      "    u = chr(c).upper()\n"
      "    print(c, ord(u) if len(u) == 1 and 0x80 <= ord(u) < 0x10000 else c)\n");
  ASSERT_FALSE(out.empty()) << "python3 did not run";
  std::istringstream lines(out);
  unsigned c = 0, upper = 0;
  int rows = 0;
  while (lines >> c >> upper) {
    EXPECT_EQ(upper, UpperCase(c)) << std::hex << c;
    ++rows;
  }
  // The ranges hold 368 + 25 + 48 + 38 = 479 letters, so this fails when the output breaks off
  // well before its end.
  EXPECT_GT(rows, 400);
  // ASCII is outside the ranges above and is checked by hand. A code point above 0xFFFF has to
  // come back unchanged.
  EXPECT_EQ(char32_t{'A'}, UpperCase('a'));
  EXPECT_EQ(char32_t{0x1F600}, UpperCase(0x1F600));
}

}  // namespace
}  // namespace korv::charsets
