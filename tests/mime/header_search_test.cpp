// Case-blind searches and header readers.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mime/header_search.h"
#include "mime/text_search.h"

namespace {

using korv::mime::ExtractBoundary;
using korv::mime::FindInHeader;
using korv::mime::FindNoCase;
using korv::mime::HeaderEnd;
using korv::mime::ParameterValue;

// The obvious quadratic search, as the reference for the linear matcher.
int64_t NaiveFind(const std::string& needle, const std::string& text, size_t start) {
  // Folds a to z by hand, so the locale has no influence and bytes above 0x7F compare exactly.
  auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  // Adding on the left avoids the unsigned wrap-around that text.size() - needle.size() would give
  // for a needle longer than the text. An empty needle matches at start as long as start is not
  // past the end: in "abc" it is found at 3 but not at 4.
  for (size_t p = start; p + needle.size() <= text.size(); ++p) {
    bool same = true;
    // Stops at the first differing byte, since same is part of the loop condition.
    for (size_t k = 0; k < needle.size() && same; ++k) same = up(text[p + k]) == up(needle[k]);
    if (same) return static_cast<int64_t>(p);
  }
  return -1;
}

// Positions count from the beginning of the text, not from start: searching "boundary=a
// boundary=b" from 1 gives 11. Two rows need a partial match to be reused. In "---ab" the third
// dash breaks "--a", but the last two dashes still begin the match at 1; in the CR LF row the
// second of two CRs begins the match at 4.
TEST(FindNoCase, Table) {
  const struct {
    std::string needle, text;
    int64_t start, want;
  } cases[] = {
      {"boundary=", "Content-Type: x; BOUNDARY=x", 0, 17},
      {"boundary=", "boundary=a boundary=b", 1, 11},
      {"longer than the text", "short", 0, -1},
      {"", "abc", 3, 3},
      {"", "abc", 4, -1},
      {"c", "abc", 9, -1},
      {"\r\n\r\n", "a\r\n\r\r\n\r\n", 0, 4},
      {"--ab", "---ab", 0, 1},
      {"\xC3\xA9", "caf\xC3\x89\xC3\xA9", 0, 5},  // only ASCII letters fold
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, FindNoCase(c.needle, c.text, c.start)) << c.needle << " in " << c.text;
}

// The matcher (KMP with a skip byte) against the naive search, on texts
// full of near-matches: periodic needles, letters in both cases, the bytes
// the skip looks for.
TEST(FindNoCase, AgreesWithNaiveSearch) {
  std::mt19937 rng(5);
  // A brace list has no terminating NUL, so sizeof is exactly the seven choices. The dash is
  // listed twice to make runs of dashes, and with them near-matches, more frequent.
  const char alphabet[] = {'a', 'A', 'b', '-', '-', '\r', '\n'};
  for (int trial = 0; trial < 4000; ++trial) {
    // Needles have 1 to 6 bytes; texts stay below 60 bytes on odd trials and below 300 on even
    // ones, so short texts and long scans are both covered.
    std::string needle(1 + rng() % 6, ' '), text(rng() % (trial % 2 ? 60 : 300), ' ');
    for (char& c : needle) c = alphabet[rng() % sizeof alphabet];
    for (char& c : text) c = alphabet[rng() % sizeof alphabet];
    // May equal the text's size, a valid start at which no needle of one or more bytes can match.
    const size_t start = text.empty() ? 0 : rng() % (text.size() + 1);
    ASSERT_EQ(NaiveFind(needle, text, start), FindNoCase(needle, text, static_cast<int64_t>(start)))
        << "needle [" << needle << "] text [" << text << "] from " << start;

  }
}

// A match counts unless it lies after the first blank line found from start. In the row with both
// kinds, CR LF CR LF stands at 4 and LF LF at 15; the LF pair decides although it comes later, so
// the match at 8 is still inside the header.
TEST(FindInHeader, OnlyTheHeaderBlockCounts) {
  const struct {
    const char* name;
    std::string text;
    int64_t start, want;
  } cases[] = {
      {"in the header", "Subject: x\r\nX-Name: 1\r\n\r\nX-Name: 2", 0, 12},
      {"only in the body", "Subject: x\r\n\r\nX-Name: 2", 0, -1},
      {"no blank line: every match counts", "Subject: x\r\nbody X-Name:", 0, 17},
      {"match at the blank line itself", "ab\r\n\r\nX-Name:", 2, -1},
      {"bare LF LF after start wins over CR LF CR LF", "A\r\nB\r\n\r\nX-Name:\n\n", 0, 8},
      {"blank line before start does not count", "\r\n\r\nX-Name:", 1, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, FindInHeader("x-name:", c.text, c.start)) << c.name;
}

// FindInHeader as the rule reads (match, first LF LF, else first CR LF CR
// LF, compare), against the routine that reads the body only when it must;
// on texts made of line ends, letters in both cases and the needle's bytes.
int64_t NaiveFindInHeader(const std::string& needle, const std::string& text, size_t start) {
  const int64_t r = NaiveFind(needle, text, start);
  int64_t b = NaiveFind("\n\n", text, start);
  // Tried only when no LF LF follows start, so this is an order of preference and not a search for
  // the nearer of the two.
  if (b < 0) b = NaiveFind("\r\n\r\n", text, start);
  // A match exactly at the blank line still counts, hence > and not >=. When nothing matched, r is
  // -1, which cannot exceed b, and is returned as it is.
  return b >= 0 && r > b ? -1 : r;
}

TEST(FindInHeader, AgreesWithTheRuleAsWritten) {
  std::mt19937 rng(13);
  const char* pieces[] = {"\r\n", "\n", "\r", "a", "A", ":", "a:", "x", "\r\n\r\n", "\n\n"};
  for (int trial = 0; trial < 3000; ++trial) {
    std::string text;
    const int n = static_cast<int>(rng() % 40);
    for (int k = 0; k < n; ++k) text += pieces[rng() % 10];
    // The needles take turns: "a:" is an ordinary name, "\r" can match at the very position of the
    // blank line, and the empty needle matches at start itself.
    const std::string needle = trial % 3 == 0 ? "a:" : trial % 3 == 1 ? "\r" : "";
    // Runs up to one position past the end, where both functions must report -1; the random step
    // tries different starts without testing each one.
    for (size_t start = 0; start <= text.size() + 1; start += 1 + rng() % 3)
      ASSERT_EQ(NaiveFindInHeader(needle, text, start), FindInHeader(needle, text, static_cast<int64_t>(start)))
          << "needle [" << needle << "] from " << start << " in [" << text << "]";

  }
}

// The result is the index just after the blank line: "A: b" has 4 bytes and CR LF CR LF another 4,
// which gives 8. The preference is the reverse of FindInHeader's: here CR LF CR LF beats an
// earlier LF LF.
TEST(HeaderEnd, Table) {
  const struct {
    std::string text;
    int64_t want;
  } cases[] = {
      {"A: b\r\n\r\nbody", 8},
      {"A: b\nC: d\n\nbody", 11},
      {"A: b\r\rbody", 6},
      {"A: b\n\nx\r\n\r\n", 11},  // CR LF CR LF first, wherever it is
      {"no blank line\r\n", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, HeaderEnd(c.text)) << c.text;
}

TEST(ExtractBoundary, Table) {
  // Exactly as long as the longest value that is kept, so the "tail" appended in its row must
  // disappear completely.
  const std::string long248(248, 'v');
  const struct {
    const char* name;
    std::string text;
    // Includes the leading "--", ready to be compared with delimiter lines. It must be an empty
    // string when no boundary is found.
    std::string delimiter;
    // A complete quoted value is not enough: without a blank line after the header the result
    // counts as not found.
    bool found;
  } cases[] = {
      {"quoted", "Content-Type: multipart/mixed; boundary=\"XYZ\"\r\n\r\nbody", "--XYZ", true},
      {"plain, then a parameter", "Content-Type: multipart/mixed; boundary=XYZ; charset=x\r\n\r\n", "--XYZ", true},
      {"plain, to the line end", "Content-Type: multipart/mixed; BOUNDARY=XYZ\r\n\r\n", "--XYZ", true},
      {"on the next line", "Content-Type: multipart/mixed; boundary=\r\nXYZ\r\n\r\n", "--XYZ", true},
      {"blanks are part of the value", "boundary=\"a b\"\r\n\r\n", "--a b", true},
      {"only in the body", "Subject: x\r\n\r\nboundary=\"XYZ\"", "", false},
      {"no blank line at all", "Content-Type: multipart/mixed; boundary=\"XYZ\"\r\n", "", false},
      {"value never ends", "X: y\r\n\r\n", "", false},
      {"value cut at 248 bytes", "boundary=" + long248 + "tail\r\n\r\n", "--" + long248, true},
      // A CR ends any value once something was collected, quoted or not.
      {"unterminated quote ends at the line end", "boundary=\"abc\r\n\r\nbody", "--abc", true},
      {"unterminated quote, nothing collected", "boundary=\"\r\nabc\r\n\r\n", "--abc", true},
  };
  for (const auto& c : cases) {
    // Left uninitialised, so the rows without a boundary also show that the routine itself writes
    // the empty string.
    char out[korv::mime::kDelimiterBufferBytes];
    const int64_t r = ExtractBoundary(c.text, out);
    EXPECT_EQ(c.found, r > 0) << c.name;
    EXPECT_EQ(c.delimiter, std::string(out)) << c.name;
  }
  // The result is the position of the byte that ended the value.
  char out[korv::mime::kDelimiterBufferBytes];
  // The closing quote is at index 18: "boundary=" starts at 6 and has 9 bytes, the opening quote
  // is at 15 and "ab" at 16 and 17. Adding 9 gives the 27 expected here.
  EXPECT_EQ(27, ExtractBoundary("X: y; boundary=\"ab\"\r\n\r\n", out) + 9);
}

// The search is not confined to one line or field. A quoted string after the name is preferred
// even on a later line, which is why filename=a.txt yields "q" in its row. Without a usable quoted
// string the rest of the text counts, cut at a ';' that is not its first byte: ";a;b" gives ";a",
// and an unquoted value at the end keeps its line ends.
TEST(ParameterValue, Table) {
  const struct {
    const char* name;
    std::string text, param, want;
  } cases[] = {
      {"quoted", "Content-Disposition: attachment; filename=\"a b.pdf\"\r\n", "filename=", "a b.pdf"},
      {"unquoted, cut at ;", "Content-Disposition: attachment; filename=a.txt; size=3", "filename=", "a.txt"},
      {"unquoted runs to the end", "X: y; name=a.txt\r\n\r\n", "name=", "a.txt\r\n\r\n"},
      {"first quotes after the name decide", "X: filename=a.txt\r\nY: z=\"q\"", "filename=", "q"},
      {"empty quotes fall back to the rest", "filename=\"\"; x", "filename=", "\"\""},
      {"a ; first is kept", "filename=;a;b", "filename=", ";a"},
      {"absent", "Content-Type: text/plain", "filename=", ""},
      {"letter case of the name does not matter", "FILENAME=\"x\"", "filename=", "x"},
  };
  for (const auto& c : cases) {
    // One byte more than the text, since the value can be nearly all of it and needs a terminator;
    // the '#' filling exposes a missing one.
    std::vector<char> out(c.text.size() + 1, '#');
    const size_t n = ParameterValue(c.text, c.param, out.data());
    // Read up to the terminator on purpose, while the next check compares the returned count,
    // which leaves the terminator out.
    EXPECT_EQ(c.want, std::string(out.data())) << c.name;
    EXPECT_EQ(c.want.size(), n) << c.name;
  }
}

}  // namespace
