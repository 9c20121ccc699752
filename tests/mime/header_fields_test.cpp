// Header blocks read into records, and structured values with their
// parameters: the shapes real mailers write (no blank after ":", folds,
// blanks around "=", RFC 2231 pieces) and broken ones, each with the
// defects it leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/header_fields.h"

namespace {

using korv::mime::HeaderBlock;
using korv::mime::HeaderDefect;
using korv::mime::StructuredValue;
using korv::mime::Unfold;

// Tests two stages of reading mail headers. HeaderBlock cuts a text into field records and finds
// where the body starts; its raw values still contain their folds, which Unfold takes out.
// StructuredValue then parses one value into a leading token and named parameters. Broken input
// does not stop either stage: they keep what can be read and record a defect, so the tests compare
// results and defects side by side. Kinds reduces the recorded defects to their kinds, in order,
// so that a whole list can be compared at once.
std::vector<HeaderDefect> Kinds(const std::vector<korv::mime::HeaderDefectAt>& defects) {
  std::vector<HeaderDefect> kinds;
  for (const auto& d : defects) kinds.push_back(d.what);
  return kinds;
}

TEST(HeaderBlock, FieldsAsMailersWriteThem) {
  // Three of these lines start fields. The separator line contains colons in its time, yet it must
  // produce neither a field nor a defect.
  const std::string text =
      "From sender@example.org Mon Dec 21 10:00:00 2026\n"  // a mailbox separator
      "Content-Type:text/plain;\r\n"
      "\tcharset=utf-8\r\n"
      "content-disposition : attachment;\r\n"
      "  filename=\"a b.txt\"\r\n"
      "this line is no field\r\n"
      "X-Empty:\r\n"
      "\r\n"
      "body\r\n";
  const HeaderBlock block(text, 0);
  // Fatal on failure, because the next line relies on BodyStart().
  ASSERT_TRUE(block.HasBody());
  EXPECT_EQ("body\r\n", text.substr(block.BodyStart()));
  ASSERT_EQ(3u, block.Fields().size());
  const auto* type = block.Find("CONTENT-TYPE");
  ASSERT_NE(nullptr, type);
  // The line end inside the fold is kept, while the one that closes the field is not part of the
  // value.
  EXPECT_EQ("text/plain;\r\n\tcharset=utf-8", type->rawValue);
  // Unfolding removes just the CR LF; the tab that began the continuation line stays.
  EXPECT_EQ("text/plain;\tcharset=utf-8", Unfold(type->rawValue));
  const auto* disposition = block.Find("Content-Disposition");
  ASSERT_NE(nullptr, disposition);
  // The blank written before the colon does not belong to the name.
  EXPECT_EQ("content-disposition", disposition->name);
  // Both blanks of the fold survive, whereas the one between the colon and the value is gone.
  EXPECT_EQ("attachment;  filename=\"a b.txt\"", Unfold(disposition->rawValue));
  // A field without a value still gets a record, so Find returns a pointer to an empty value
  // rather than nullptr.
  EXPECT_EQ("", block.Find("x-empty")->rawValue);
  // The word occurs only in a continuation line, which belongs to the field above it and does not
  // start one of its own.
  EXPECT_EQ(nullptr, block.Find("filename"));
  // Comparing the complete list also proves that the separator, the folds and the empty field
  // leave no defect.
  EXPECT_EQ(std::vector<HeaderDefect>{HeaderDefect::kNotAField}, Kinds(block.Defects()));
}

TEST(HeaderBlock, WhereTheBlockEnds) {
  // Lets the caller end a block early, as a multipart reader must at a delimiter. The line arrives
  // without its line end: comparing with "--b" succeeds although the text has "--b\r\n".
  struct Stop : korv::mime::LineStop {
    bool Stops(std::string_view line) const override { return line == "--b"; }
  } stop;
  const struct {
    const char* name;
    std::string text;
    // False both when the text runs out and when a stop line comes first; in either case no empty
    // line was reached.
    bool hasBody;
    std::string body;  // from BodyStart(), or from End() without a body
  } cases[] = {
      {"LF line ends", "A: 1\nB: 2\n\nbody\r\n\r\nmore", true, "body\r\n\r\nmore"},
      {"lone CR line ends", "A: 1\rB: 2\r\rbody", true, "body"},
      {"empty block", "\r\nbody", true, "body"},
      {"no empty line", "A: 1\r\nB: 2", false, ""},
      {"a delimiter line before the empty line", "A: 1\r\n--b\r\n\r\nnext", false, "--b\r\n\r\nnext"},
      {"a blank line is a fold, not the end", "A: 1\r\n \r\n\r\nbody", true, "body"},
  };
  for (const auto& c : cases) {
    // The same stop is given to every row, but just one row contains a line it accepts.
    const HeaderBlock block(c.text, 0, &stop);
    EXPECT_EQ(c.hasBody, block.HasBody()) << c.name;
    // At a stop line End() is the start of that line, so the caller can read the delimiter itself.
    // When the text simply runs out, as in the ten bytes "A: 1\r\nB: 2", End() is the text's
    // length and substr gives an empty string.
    EXPECT_EQ(c.body, c.text.substr(c.hasBody ? block.BodyStart() : block.End())) << c.name;
    if (!c.hasBody) {
      EXPECT_EQ(std::vector<HeaderDefect>{HeaderDefect::kNoBlankLine}, Kinds(block.Defects())) << c.name;
    }
  }
}

TEST(HeaderBlock, FieldsAreBounded) {
  std::string text;
  // The names differ, so it is the number of fields and not repetition that reaches the bound.
  for (size_t i = 0; i < HeaderBlock::kMaxFields + 50; ++i) text += "X-" + std::to_string(i) + ": v\r\n";
  text += "Content-Type: text/html\r\n\r\nbody";
  const HeaderBlock block(text, 0);
  EXPECT_EQ(HeaderBlock::kMaxFields, block.Fields().size());
  EXPECT_EQ(nullptr, block.Find("Content-Type"));  // past the bound: not kept
  // Fifty-one fields are dropped here, the fifty extra ones and Content-Type, yet they leave a
  // single defect and not one apiece.
  EXPECT_EQ(std::vector<HeaderDefect>{HeaderDefect::kTooManyFields}, Kinds(block.Defects()));
  EXPECT_EQ("body", text.substr(block.BodyStart()));  // the end is still found
}

TEST(StructuredValue, Parameters) {
  using D = HeaderDefect;
  // Each row looks up one parameter but lists the defects of the whole value, so a defect caused
  // by a neighbour counts too: "junk" in the row without "=" is reported while filename is still
  // read.
  const struct {
    const char* name;
    std::string value;
    std::string token;
    const char* parameter;
    // When false, Find must return nullptr, and the expected bytes and charset of the row are not
    // looked at.
    bool present;
    // Sections are joined by number, not by position: "filename*1=b.pdf; filename*0=a" gives
    // "ab.pdf". A hole is skipped, so sections 0 and 2 give "ac", and of a repeated section the
    // first counts. In quotes a backslash escapes a quote or another backslash; before other
    // characters, as in a Windows path, it stays.
    std::string expected;  // bytes
    // Filled from the prefix of an extended value, such as utf-8''; empty for plain values and
    // when that prefix is missing. The bytes are not converted to another charset.
    std::string charset;
    // One entry per occurrence: "a%ZZ%4" has two bad escapes and so lists the same kind twice,
    // with both left in the value as written.
    std::vector<D> defects;
  } cases[] = {
      {"bare value", "attachment; filename=bilan.pdf", "attachment", "filename", true, "bilan.pdf", "", {}},
      {"blanks around =", "attachment; filename = \"bilan.pdf\"", "attachment", "filename", true, "bilan.pdf", "", {}},
      {"empty quoted value", "attachment; filename=\"\"", "attachment", "filename", true, "", "", {}},
      {"bare value ends at a blank", "multipart/mixed; boundary=abc ; charset=x", "multipart/mixed", "boundary",
       true, "abc", "", {}},
      {"next parameter after a blank", "multipart/mixed; boundary=abc ; charset=x", "multipart/mixed", "charset",
       true, "x", "", {}},
      {"name is not found inside filename", "attachment; filename=\"a.pdf\"", "attachment", "name", false, "", "", {}},
      {"token and names in any case", "Multipart/Mixed ; BOUNDARY=\"X-y\"", "multipart/mixed", "boundary", true,
       "X-y", "", {}},
      {"token with a comment", "text/plain (lettre); charset=us-ascii", "text/plain", "charset", true, "us-ascii", "",
       {}},
      {"escapes in quotes", "a; filename=\"say \\\"hi\\\" \\\\ ok\"", "a", "filename", true, "say \"hi\" \\ ok", "", {}},
      {"a Windows path keeps its backslashes", "a; filename=\"C:\\dossier\\bilan.pdf\"", "a", "filename", true,
       "C:\\dossier\\bilan.pdf", "", {}},
      {"; inside quotes", "a; filename=\"x;y.pdf\"; size=3", "a", "filename", true, "x;y.pdf", "", {}},
      {"unclosed quote", "a; filename=\"abc", "a", "filename", true, "abc", "", {D::kUnclosedQuote}},
      {"parameter without =", "a; junk; filename=x", "a", "filename", true, "x", "", {D::kNoEquals}},
      {"extended value", "attachment; filename*=utf-8''r%C3%A9sultat%20TSH.pdf", "attachment", "filename", true,
       "r\xC3\xA9sultat TSH.pdf", "utf-8", {}},
      {"extended value with a language", "a; filename*=iso-8859-1'fr'r%E9sultat.pdf", "a", "filename", true,
       "r\xE9sultat.pdf", "iso-8859-1", {}},
      {"continuations, encoded and plain", "a; filename*0*=utf-8''r%C3%A9sul; filename*1*=tat%20TSH; filename*2=.pdf",
       "a", "filename", true, "r\xC3\xA9sultat TSH.pdf", "utf-8", {}},
      {"plain continuations", "a; filename*0=\"long \"; filename*1=\"name.pdf\"", "a", "filename", true,
       "long name.pdf", "", {}},
      {"continuations out of order", "a; filename*1=b.pdf; filename*0=a", "a", "filename", true, "ab.pdf", "", {}},
      {"a hole in the sections", "a; filename*0=a; filename*2=c", "a", "filename", true, "ac", "",
       {D::kMissingSection}},
      {"a section twice", "a; filename*0=a; filename*0=b; filename*1=c", "a", "filename", true, "ac", "",
       {D::kDuplicateParameter}},
      {"a huge section number", "a; filename*99999999999=x; filename=y", "a", "filename", true, "y", "",
       {D::kSectionTooLarge}},
      {"bad percent escapes", "a; filename*=utf-8''a%ZZ%4", "a", "filename", true, "a%ZZ%4", "utf-8",
       {D::kBadPercentEscape, D::kBadPercentEscape}},
      {"extended value without its prefix", "a; filename*=a%20b", "a", "filename", true, "a b", "",
       {D::kNoCharsetPrefix}},
      {"extended wins over plain", "a; filename=\"plain.pdf\"; filename*=utf-8''ext.pdf", "a", "filename", true,
       "ext.pdf", "utf-8", {}},
      {"plain twice: the first counts", "a; filename=one; filename=two", "a", "filename", true, "one", "",
       {D::kDuplicateParameter}},
      {"no parameters", "  base64  ", "base64", "filename", false, "", "", {}},
      {"empty", "", "", "filename", false, "", "", {}},
  };
  for (const auto& c : cases) {
    const StructuredValue v(c.value);
    // The token comes back in lower case, without surrounding blanks or a comment in parentheses.
    EXPECT_EQ(c.token, v.Token()) << c.name;
    const auto* p = v.Find(c.parameter);
    EXPECT_EQ(c.present, p != nullptr) << c.name;
    // A parameter that is unexpectedly missing has already failed the check above; this keeps the
    // loop going to the remaining rows.
    if (p != nullptr) {
      EXPECT_EQ(c.expected, p->value) << c.name;
      EXPECT_EQ(c.charset, p->charset) << c.name;
    }
    // Rows with an empty list matter as well: they require that unusual but valid forms are
    // accepted without a defect.
    EXPECT_EQ(c.defects, Kinds(v.Defects())) << c.name;
  }
}

}  // namespace
