// Encoded words of header texts: the documented rules of the Subject's
// character set code by table, RFC 2047 as mailers write it by table and
// against Python's email package.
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

// Exercises two ways of reading encoded words in header texts. The first, DecodeEncodedWords,
// returns raw bytes plus a charset code, and its tests go through the Decode helper, which checks
// length and terminator on each call before the caller compares the result. The second,
// HeaderTextToWindows, follows the mail standard and converts to Windows-1252, so the same input
// can rightly give different results in the two tables. ReadHeaderWords is checked on its own for
// how it groups bytes by charset. Rule tables pin single cases, Python supplies reference results,
// and random texts use fixed seeds so a failure can be repeated.
struct Words {
  std::string text;
  int32_t code;
};

// Decodes into a buffer of exactly L + 1 bytes (the least the routine may
// be given), so a sanitizer build catches any write beyond it.
Words Decode(const std::string& text) {
  // The '#' filling makes a missing terminator visible: a zeroed buffer would satisfy the '\0'
  // check below even if the routine wrote none.
  std::vector<char> out(text.size() + 1, '#');
  // Starts far above the length of the texts used here, so a routine that left n unset would fail
  // the length check.
  size_t n = 12345;
  const CharsetCode code = DecodeEncodedWords(text, out.data(), &n);
  EXPECT_LE(n, text.size());
  EXPECT_EQ('\0', out[n]);
  // Built from n and not from the first NUL, so a NUL counted inside the output would show up in
  // the comparisons.
  return {std::string(out.data(), n), code};
}

// Code 1 stands for the ISO-8859-1 family, 2 for UTF-8 and 0 for plain text or a charset that is
// not recognised. The code is settled when the charset name is read, before the closing marker is
// found, which is why an unclosed word comes back unchanged and yet with code 1.
TEST(DecodeEncodedWords, DocumentedRules) {
  // Puts the encoded word at index 300, past what a one-byte position could hold, with as much
  // text again after it.
  const std::string long300(300, 'x');
  const struct {
    const char* name;
    std::string text;
    // Expected bytes stay in the word's own charset. For "=e9" the value 0x59 follows from taking
    // '0' off each character: 'e' gives 0x35, 0x35 * 16 + 9 is 0x359, and the low byte is 0x59.
    // Upper-case "=E9" gives 0xE9.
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
  // The generator's sequence is fixed by the C++ standard, and plain remainders are used instead
  // of library distributions, whose results may differ between implementations. The order of the
  // rng() calls therefore decides the texts: adding or moving one changes the cases after it.
  std::mt19937 rng(17);
  const char* charsets[] = {"iso-8859-1", "utf-8", "windows-1252", "ISO-8859-15", "UTF-8"};
  // Runs parallel to charsets, index by index; windows-1252 has 0 because the routine does not
  // recognise it.
  const int32_t codes[] = {1, 2, 0, 1, 2};
  // Fifteen characters, matching the rng() % 15 below. A blank, '=', '?' and '_' are absent, so
  // plain text can neither form a marker nor touch a point where the two decoders differ.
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
      // The last recognised charset wins and an unrecognised one changes nothing: utf-8 followed
      // by windows-1252 leaves 2, utf-8 followed by iso-8859-1 leaves 1.
      if (codes[cs] != 0) code = codes[cs];
      std::string data(rng() % 12, '\0');
      // Values run from 1 to 255. A NUL would end the output of DecodeEncodedWords, while Python
      // would carry on past it.
      for (char& ch : data) ch = static_cast<char>(1 + rng() % 255);  // no NUL
      text += std::string("=?") + charsets[cs];
      if (rng() % 2) {
        // Base64 needs four characters for each started group of three bytes: the longest data, 11
        // bytes, takes 16 of the 30 available here.
        std::vector<char> b64(data.size() * 2 + 8);
        size_t n = 0;
        korv::mime::Base64Encode(reinterpret_cast<const uint8_t*>(data.data()), data.size(), b64.data(), b64.size(),
                                 &n);
        text += "?B?" + std::string(b64.data(), n);
      } else {
        text += "?Q?";
        for (unsigned char ch : data) {
          // Whatever is not a letter or digit is escaped, including '?', '=', '_' and the blank,
          // so the data cannot close the word early or meet the underscore rule. The unsigned type
          // matters: isalnum must not be given a negative value, and a sign-extended byte would
          // print as more than two hex digits.
          if (std::isalnum(ch)) {
            text += static_cast<char>(ch);
          } else {
            char esc[4];
            // Upper-case digits are required, because DecodeEncodedWords reads lower-case ones
            // differently.
            std::snprintf(esc, sizeof esc, "=%02X", ch);
            text += esc;
          }
        }
      }
      text += "?=";
      // About two words in three are followed directly by the next marker, the others by one plain
      // character.
      if (rng() % 3 == 0) text += plain[rng() % 15];
    }
    texts.push_back(text);
    wantCodes.push_back(code);
  }
  // Hex in both directions keeps arbitrary bytes, line ends among them, from upsetting the
  // line-by-line exchange. The script joins the decoded parts and discards the charsets Python
  // reports, so the codes are checked against wantCodes instead.
  const std::vector<std::string> expected = korvtest::mime::PythonLines(
      "import sys\n"
      "from email.header import decode_header\n"
      "for line in sys.stdin:\n"
      "    s = bytes.fromhex(line.strip()).decode('ascii')\n"
      "    parts = decode_header(s)\n"
      "    print(b''.join(p if isinstance(p, bytes) else p.encode('latin-1') for p, _ in parts).hex())\n",
      texts);
  // Must stop the test on a mismatch, since the loop indexes expected by the position of the text.
  ASSERT_EQ(texts.size(), expected.size()) << "python3 did not run";
  for (size_t i = 0; i < texts.size(); ++i) {
    const Words w = Decode(texts[i]);
    EXPECT_EQ(expected[i], w.text) << texts[i];
    EXPECT_EQ(wantCodes[i], w.code) << texts[i];
  }
}

// Header texts by RFC 2047 in full, as mailers write names and subjects,
// in the Windows-1252 the application shows.
TEST(HeaderTextToWindows, WordsAsMailersWriteThem) {
  using korv::mime::HeaderTextToWindows;
  // Several rows reverse the table for DecodeEncodedWords: lower-case "b" is base64, an underscore
  // is a blank, and blanks between words vanish. The split character shows that bytes of
  // neighbouring words in one charset are joined before conversion: C3 ends one word, A9 opens the
  // next, and together they give 0xE9.
  const struct {
    const char* name;
    // Some literals are split after a hex escape because C++ would take following hex digits into
    // it: "\xE9" directly followed by "ce" would be read as one larger number.
    std::string text, windows;
  } cases[] = {
      {"lower-case b is base64", "=?utf-8?b?UsOpc3VsdGF0cw==?=", "R\xE9sultats"},
      {"underscore is a blank", "=?iso-8859-1?q?R=E9sultats_de_Mme?=", "R\xE9sultats de Mme"},
      {"blank between adjacent words dropped", "=?utf-8?q?a?= =?utf-8?q?b?=", "ab"},
      {"fold between words dropped", "=?utf-8?Q?d=C3=A9cembre_?=\r\n =?utf-8?Q?2026.pdf?=",
       "d\xE9" "cembre 2026.pdf"},
      {"words of two charsets", "=?iso-8859-1?Q?=E9?= =?utf-8?B?w6k=?=", "\xE9\xE9"},
      {"a character split between two words", "=?utf-8?B?w6g=?= =?utf-8?Q?=C3?= =?UTF-8?q?=A9?=", "\xE8\xE9"},
      {"blank before plain text kept", "=?iso-8859-1?Q?r=E9sultat?= final.pdf", "r\xE9sultat final.pdf"},
      {"lower-case hex digits", "=?utf-8?q?a=c3=a9?=", "a\xE9"},
      {"capitals, euro, quotes and dashes", "=?UTF-8?B?w4ljb2xlIOKCrCDigJlh4oCZIOKAkyDigJQ=?=",
       "\xC9" "cole \x80 \x92" "a\x92 \x96 \x97"},
      {"ISO-8859-15 euro", "=?iso-8859-15?q?=A4?=", "\x80"},
      {"windows-1252 bytes stay", "=?windows-1252?q?=80=92?=", "\x80\x92"},
      {"unknown charset: bytes as decoded", "=?gb2312?q?=E9?=", "\xE9"},
      {"ISO-8859-2 through its table", "=?iso-8859-2?q?=B3=F3d=BC?=", "l\xF3" "dz"},
      {"what Windows-1252 lacks folds", "=?utf-8?q?=E2=89=A4_5_=E2=88=92_=C5=81=C3=B3d=C5=BA?=", "<= 5 - L\xF3" "dz"},
      {"and otherwise is a question mark", "=?utf-8?q?=E6=BC=A2?=", "?"},
      {"plain text unchanged", "Re: r\xE9sultats", "Re: r\xE9sultats"},
      {"language suffix", "=?utf-8*fr?Q?caf=C3=A9?=", "caf\xE9"},
      {"unknown encoding stays", "=?utf-8?X?abc?=", "=?utf-8?X?abc?="},
      {"unclosed word stays", "=?utf-8?Q?abc", "=?utf-8?Q?abc"},
      {"blank inside a word: not a word", "=?utf-8?Q?a b?=", "=?utf-8?Q?a b?="},
      {"= without hex stays", "=?utf-8?Q?a=4?=", "a=4"},
      {"decoded NUL ends the text", "=?utf-8?Q?cut=00.exe?=", "cut"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.windows, HeaderTextToWindows(c.text)) << c.name;
}

// Well-formed subjects against Python's header parser (policy.default), the
// decoded text encoded to cp1252.
TEST(HeaderTextToWindows, AgreesWithPythonEmail) {
  // Each character here exists in Windows-1252, so Python's 'replace' fallback is not reached.
  // Others would differ by design: HeaderTextToWindows folds a letter such as a barred L to "L"
  // where Python writes "?". The texts must also stay ASCII, as the script decodes them that way.
  const std::vector<std::string> texts = {
      "=?utf-8?b?UsOpc3VsdGF0cw==?=",
      "=?iso-8859-1?q?R=E9sultats_de_Mme?=",
      "=?utf-8?q?a?= =?utf-8?q?b?=",
      "Re: =?utf-8?Q?R=C3=A9sultat?= du =?ISO-8859-1?Q?14_d=E9cembre?=",
      "=?utf-8?B?w4ljb2xlIOKCrCDigJlh4oCZIOKAkyDigJQ=?=",
      "=?utf-8?Q?Dr_=C3=89l=C3=A9onore?= =?utf-8?Q?_Lef=C3=A8vre?=",
      "=?windows-1252?Q?l=92analyse?=",
      "=?iso-8859-15?Q?=A4_=BD?=",
  };
  const std::vector<std::string> expected = korvtest::mime::PythonLines(
      "import sys\n"
      "from email import policy\n"
      "for line in sys.stdin:\n"
      "    s = bytes.fromhex(line.strip()).decode('ascii')\n"
      "    h = policy.default.header_factory('Subject', s)\n"
      "    print(str(h).encode('cp1252', 'replace').hex())\n",
      texts);
  ASSERT_EQ(texts.size(), expected.size()) << "python3 did not run";
  for (size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(expected[i], korv::mime::HeaderTextToWindows(texts[i])) << texts[i];
}

// The pieces names are read from: runs of words by charset, plain text.
TEST(ReadHeaderWords, PiecesByCharset) {
  // The first two words make one piece although their charset is spelt in different case, which
  // rejoins C3 and A9. The third word starts a new piece because its charset differs.
  const std::vector<korv::mime::HeaderTextPiece> pieces =
      korv::mime::ReadHeaderWords("=?utf-8?Q?r=C3?= =?UTF-8?Q?=A9?= =?iso-8859-1?Q?=E9?= et fin");
  ASSERT_EQ(3u, pieces.size());
  EXPECT_EQ("r\xC3\xA9", pieces[0].bytes);
  EXPECT_EQ("utf-8", pieces[0].charset);
  EXPECT_EQ("\xE9", pieces[1].bytes);
  EXPECT_EQ("iso-8859-1", pieces[1].charset);
  // The blank before plain text is kept, unlike the blanks between the words.
  EXPECT_EQ(" et fin", pieces[2].bytes);
  EXPECT_FALSE(pieces[2].encoded);
}

// Hostile texts: broken and nested markers in every combination never make
// the output longer than the input or write beyond L + 1 bytes.
TEST(DecodeEncodedWords, FragmentsNeverOverflow) {
  const char* pieces[] = {"=?", "?", "?=", "B", "Q", "=", "==", "w6k", "=E9", "=00", "utf-8", " ", "\r\n"};
  std::mt19937 rng(23);
  for (int trial = 0; trial < 3000; ++trial) {
    std::string text;
    // Zero fragments are possible and give an empty text, for which Decode provides a single byte:
    // room for the terminator and nothing else.
    const int n = static_cast<int>(rng() % 16);
    for (int k = 0; k < n; ++k) text += pieces[rng() % 13];
    // The decoded content is not compared, as these texts have no reference result; the value lies
    // in the bounds that Decode and a sanitizer build enforce.
    const Words w = Decode(text);
    EXPECT_LE(w.text.size(), text.size()) << text;
  }
}

}  // namespace
