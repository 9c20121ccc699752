// Header blocks and structured header values of mails, read the way RFC
// 5322, 2045 and 2231 define them: a header block is read once into
// records (name, raw value, offset), and every question the splitter asks
// ("is this an attachment?", "what is the boundary?") asks the records.
// Field names compare without regard to case; the blank after ":" is
// optional; a line that starts with a blank or a tab continues the field
// before it. Structured values ("multipart/mixed; boundary=x",
// "attachment; filename*=utf-8''r%C3%A9sultat.pdf") are split into a token
// and parameters, RFC 2231 pieces collected, ordered, decoded and joined.
//
// Malformed input is never a failure: what parsing noticed and went on
// from is recorded as a defect with its offset, so tests can assert which
// defects a mail produced.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korv::mime {

enum class HeaderDefect : uint8_t {
  kNotAField,          // a header line that is neither a field nor a fold: the body starts there
  kNoBlankLine,        // the header block is not ended by an empty line
  kTooManyFields,      // fields past HeaderBlock::kMaxFields are not kept
  kNoEquals,           // a parameter without "=" (skipped)
  kUnclosedQuote,      // a quoted string runs to the end of the value
  kDuplicateParameter, // the same parameter (or section) again: the first one counts
  kMissingSection,     // a hole in the numbers of a continued parameter
  kSectionTooLarge,    // a section number beyond kMaxParameterSection (skipped)
  kBadPercentEscape,   // "%" not followed by two hex digits (kept as it is)
  kNoCharsetPrefix,    // an extended value without its charset'language' prefix
};

struct HeaderDefectAt {
  HeaderDefect what;
  size_t offset;  // in the text that was parsed
};

// One field: views into the parsed text.
struct HeaderField {
  std::string_view name;      // as written, blanks before ":" dropped
  std::string_view rawValue;  // after ":" and its blanks, up to the line end of its last line; folds inside
  size_t offset = 0;          // of the name
};

// Decides whether a line ends a header block before its empty line (the
// splitter's delimiter lines). `line` excludes its line end.
class LineStop {
 public:
  virtual bool Stops(std::string_view line) const = 0;

 protected:
  ~LineStop() = default;
};

// Where a line that starts at `start` ends (before CR LF, CR or LF) and
// where the next one starts.
struct LineSpan {
  size_t end;
  size_t next;
};
LineSpan LineAt(std::string_view text, size_t start);

class HeaderBlock {
 public:
  static constexpr size_t kMaxFields = 1000;  // a hostile block of short lines costs no more memory

  // Reads the header block that begins at `start` of text: fields up to the
  // first empty line. A line that `stop` claims ends the block there, as
  // does the end of text; then the block has no body (HasBody() false). A
  // first line "From " (a mailbox separator) is skipped.
  HeaderBlock(std::string_view text, size_t start, const LineStop* stop = nullptr);

  // First field of that name (ASCII letters compared without regard to
  // case), or null.
  const HeaderField* Find(std::string_view name) const;

  bool HasBody() const { return hasBody_; }
  size_t BodyStart() const { return bodyStart_; }  // the first byte after the empty line
  size_t End() const { return end_; }              // where reading stopped (BodyStart() with a body)
  const std::vector<HeaderField>& Fields() const { return fields_; }
  const std::vector<HeaderDefectAt>& Defects() const { return defects_; }

 private:
  std::vector<HeaderField> fields_;
  std::vector<HeaderDefectAt> defects_;
  bool hasBody_ = false;
  size_t bodyStart_ = 0;
  size_t end_ = 0;
};

// RFC 5322 unfolding: the line ends of the folds are removed, their blanks
// stay; trailing blanks go.
std::string Unfold(std::string_view rawValue);

// Section numbers above this are not a name piece anyone writes.
inline constexpr uint32_t kMaxParameterSection = 999;

struct HeaderParameter {
  std::string name;     // lower case, without "*" and section numbers
  std::string value;    // bytes: quotes and escapes removed, RFC 2231 pieces decoded and joined
  std::string charset;  // of an extended value ("" otherwise); the bytes are not converted
  bool extended = false;
};

// A structured value: "token; name=value; ...". Both quoted (with \" and
// \\ as escapes) and bare
// values, blanks around "=" and before ";", RFC 2231 extended values
// (name*=charset'lang'%XX) and continuations (name*0=, name*0*=, name*1*=
// ... in number order). For one name an extended value wins over a plain
// one.
class StructuredValue {
 public:
  explicit StructuredValue(std::string_view unfolded);

  // The value before the first ";", blanks trimmed, ASCII letters in lower
  // case ("multipart/mixed", "attachment", "base64").
  const std::string& Token() const { return token_; }
  // The parameter of that name (lower case), or null.
  const HeaderParameter* Find(std::string_view name) const;
  const std::vector<HeaderParameter>& Parameters() const { return parameters_; }
  const std::vector<HeaderDefectAt>& Defects() const { return defects_; }

 private:
  std::string token_;
  std::vector<HeaderParameter> parameters_;
  std::vector<HeaderDefectAt> defects_;
};

}  // namespace korv::mime
