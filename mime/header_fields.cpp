#include "mime/header_fields.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "mime/text_search.h"

namespace korv::mime {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Printable ASCII except ":" (RFC 5322 field names).
bool IsNameByte(char c) {
  const auto b = static_cast<uint8_t>(c);
  return b >= 33 && b <= 126 && c != ':';
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One "name=value" of a structured value, before RFC 2231 pieces are put
// together.
struct Piece {
  std::string base;     // lower case, without "*" and section
  int64_t section = -1; // -1: not a continuation
  bool encoded = false; // a trailing "*": percent-encoded (and, first, charset'lang')
  std::string value;
  size_t offset = 0;
};

// "filename*0*" -> base "filename", section 0, encoded. False when the
// section number is beyond what anyone writes.
bool SplitPieceName(std::string_view name, Piece* piece) {
  std::string_view rest = name;
  if (!rest.empty() && rest.back() == '*') {
    piece->encoded = true;
    rest.remove_suffix(1);
  }
  const size_t star = rest.rfind('*');
  if (star != std::string_view::npos && star + 1 < rest.size()) {
    const std::string_view digits = rest.substr(star + 1);
    if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      uint64_t n = 0;
      for (const char c : digits) {
        n = n * 10 + static_cast<uint64_t>(c - '0');
        if (n > kMaxParameterSection) return false;
      }
      piece->section = static_cast<int64_t>(n);
      rest = rest.substr(0, star);
    }
  }
  piece->base.assign(rest);
  return true;
}

void PercentDecode(std::string_view text, size_t offset, std::string* out, std::vector<HeaderDefectAt>* defects) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      const int hi = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
      const int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        out->push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
      defects->push_back({HeaderDefect::kBadPercentEscape, offset + i});
    }
    out->push_back(text[i]);
  }
}

// An extended value's charset'language' prefix; the rest is returned.
std::string_view TakeCharsetPrefix(std::string_view value, size_t offset, std::string* charset,
                                   std::vector<HeaderDefectAt>* defects) {
  const size_t first = value.find('\'');
  const size_t second = first == std::string_view::npos ? first : value.find('\'', first + 1);
  if (second == std::string_view::npos) {
    defects->push_back({HeaderDefect::kNoCharsetPrefix, offset});
    return value;
  }
  charset->assign(value.substr(0, first));
  return value.substr(second + 1);
}

}  // namespace

LineSpan LineAt(std::string_view text, size_t start) {
  const char* base = text.data();
  const size_t n = text.size();
  size_t i = start;
  while (i < n && base[i] != '\n' && base[i] != '\r') ++i;
  if (i >= n) return {n, n};
  if (base[i] == '\r' && i + 1 < n && base[i + 1] == '\n') return {i, i + 2};
  return {i, i + 1};
}

// ------------------------------------------------------------ header block

HeaderBlock::HeaderBlock(std::string_view text, size_t start, const LineStop* stop) {
  size_t pos = start;
  if (text.substr(pos, 5) == "From ") pos = LineAt(text, pos).next;
  bool lastKept = false;  // the field a fold would continue was kept
  while (pos < text.size()) {
    const LineSpan span = LineAt(text, pos);
    const std::string_view line = text.substr(pos, span.end - pos);
    if (line.empty()) {
      hasBody_ = true;
      bodyStart_ = end_ = span.next;
      return;
    }
    if (stop != nullptr && stop->Stops(line)) {
      defects_.push_back({HeaderDefect::kNoBlankLine, pos});
      end_ = pos;
      return;
    }
    if (IsBlank(line[0])) {
      if (lastKept) {
        HeaderField& field = fields_.back();
        field.rawValue = std::string_view(field.rawValue.data(), text.data() + span.end - field.rawValue.data());
      }
      pos = span.next;
      continue;
    }
    size_t i = 0;
    while (i < line.size() && IsNameByte(line[i])) ++i;
    const size_t nameEnd = i;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (nameEnd == 0 || i >= line.size() || line[i] != ':') {
      defects_.push_back({HeaderDefect::kNotAField, pos});
      lastKept = false;
      pos = span.next;
      continue;
    }
    ++i;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (fields_.size() < kMaxFields) {
      fields_.push_back({line.substr(0, nameEnd), line.substr(i), pos});
      lastKept = true;
    } else {
      if (fields_.size() == kMaxFields && lastKept) defects_.push_back({HeaderDefect::kTooManyFields, pos});
      lastKept = false;
    }
    pos = span.next;
  }
  defects_.push_back({HeaderDefect::kNoBlankLine, text.size()});
  end_ = text.size();
}

const HeaderField* HeaderBlock::Find(std::string_view name) const {
  for (const HeaderField& field : fields_)
    if (EqualNoCase(field.name, name)) return &field;
  return nullptr;
}

std::string Unfold(std::string_view rawValue) {
  std::string out;
  out.reserve(rawValue.size());
  for (const char c : rawValue)
    if (c != '\r' && c != '\n') out.push_back(c);
  while (!out.empty() && IsBlank(out.back())) out.pop_back();
  return out;
}

// -------------------------------------------------------- structured value
namespace {

// Where reading a structured value stands: one get_ function per rule of
// its grammar moves `at` past what it read and notes the defects.
struct ValueCursor {
  std::string_view text;
  size_t at = 0;
  std::vector<HeaderDefectAt>* defects;

  bool AtEnd() const { return at >= text.size(); }
  char Next() const { return text[at]; }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(Next())) ++at;
  }
  void SkipTo(char c) {
    while (!AtEnd() && Next() != c) ++at;
  }
  void Defect(HeaderDefect what, size_t offset) { defects->push_back({what, offset}); }
};

// token: everything before the first ";", blanks trimmed, cut at a blank or
// a comment, in lower case.
std::string GetToken(ValueCursor& c) {
  c.SkipTo(';');
  std::string_view token = Trim(c.text.substr(0, c.at));
  const size_t cut = token.find_first_of(" \t(");
  if (cut != std::string_view::npos) token = token.substr(0, cut);
  std::string lowered;
  lowered.reserve(token.size());
  for (const char ch : token) lowered.push_back(Lower(ch));
  return lowered;
}

// quoted-string, from its opening quote, into *value. Only \" and \\ are
// escapes: Windows senders put paths between quotes ("C:\dossier\bilan.pdf")
// without doubling their backslashes.
void GetQuotedString(ValueCursor& c, size_t nameStart, std::string* value) {
  const std::string_view text = c.text;
  const size_t n = text.size();
  size_t i = c.at + 1;
  bool closed = false;
  while (i < n) {
    if (text[i] == '\\' && i + 1 < n && (text[i + 1] == '"' || text[i + 1] == '\\')) {
      value->push_back(text[i + 1]);
      i += 2;
      continue;
    }
    if (text[i] == '"') {
      closed = true;
      ++i;
      break;
    }
    value->push_back(text[i++]);
  }
  c.at = i;
  if (!closed) c.Defect(HeaderDefect::kUnclosedQuote, nameStart);
}

// A bare value: up to a blank or ";".
void GetBareValue(ValueCursor& c, std::string* value) {
  const size_t start = c.at;
  while (!c.AtEnd() && c.Next() != ';' && !IsBlank(c.Next())) ++c.at;
  value->assign(c.text.substr(start, c.at - start));
}

// section: a piece's lower-case name split into base, section number and
// the "*" of an encoded value. False, with the defect noted, when the
// number is beyond what anyone writes.
bool GetSection(ValueCursor& c, std::string_view name, Piece* piece) {
  std::string lowered;
  lowered.reserve(name.size());
  for (const char ch : name) lowered.push_back(Lower(ch));
  if (SplitPieceName(lowered, piece)) return true;
  c.Defect(HeaderDefect::kSectionTooLarge, piece->offset);
  return false;
}

// parameter: after a ";", "name = value" up to the next ";". False when
// there is none to keep (no "=", no name, or a section too large).
bool GetParameter(ValueCursor& c, Piece* piece) {
  ++c.at;  // the ";"
  c.SkipBlanks();
  const size_t nameStart = c.at;
  while (!c.AtEnd() && c.Next() != '=' && c.Next() != ';') ++c.at;
  const std::string_view name = Trim(c.text.substr(nameStart, c.at - nameStart));
  if (c.AtEnd() || c.Next() == ';') {
    if (!name.empty()) c.Defect(HeaderDefect::kNoEquals, nameStart);
    return false;
  }
  ++c.at;  // the "="
  c.SkipBlanks();
  piece->offset = nameStart;
  if (!c.AtEnd() && c.Next() == '"') {
    GetQuotedString(c, nameStart, &piece->value);
  } else {
    GetBareValue(c, &piece->value);
  }
  c.SkipTo(';');  // anything after the value up to the next ";" is not a value
  if (name.empty()) {
    c.Defect(HeaderDefect::kNoEquals, nameStart);
    return false;
  }
  return GetSection(c, name, piece);
}

// The pieces of one name: the plain value, the extended one and the
// sections, each the first of its kind (later ones are defects).
struct NamePieces {
  const Piece* plain = nullptr;
  const Piece* single = nullptr;
  std::vector<const Piece*> sections;
};

// The pieces from `first` on that share its name, marked used.
NamePieces GetNamePieces(const std::vector<Piece>& pieces, size_t first, std::vector<bool>* used,
                         std::vector<HeaderDefectAt>* defects) {
  NamePieces found;
  const std::string& base = pieces[first].base;
  for (size_t k = first; k < pieces.size(); ++k) {
    const Piece& p = pieces[k];
    if ((*used)[k] || p.base != base) continue;
    (*used)[k] = true;
    const Piece** slot = p.encoded ? &found.single : &found.plain;
    if (p.section >= 0) {
      found.sections.push_back(&p);
    } else if (*slot != nullptr) {
      defects->push_back({HeaderDefect::kDuplicateParameter, p.offset});
    } else {
      *slot = &p;
    }
  }
  return found;
}

// RFC 2231 sections in number order, joined: the encoded ones decoded, the
// first one's charset'language' prefix taken.
void JoinSections(std::vector<const Piece*> sections, HeaderParameter* parameter,
                  std::vector<HeaderDefectAt>* defects) {
  std::stable_sort(sections.begin(), sections.end(),
                   [](const Piece* a, const Piece* b) { return a->section < b->section; });
  int64_t expected = 0;
  for (const Piece* p : sections) {
    if (p->section < expected) {  // the same number again
      defects->push_back({HeaderDefect::kDuplicateParameter, p->offset});
      continue;
    }
    if (p->section > expected) defects->push_back({HeaderDefect::kMissingSection, p->offset});
    expected = p->section + 1;
    if (!p->encoded) {
      parameter->value += p->value;
      continue;
    }
    std::string_view v = p->value;
    if (p->section == 0) v = TakeCharsetPrefix(v, p->offset, &parameter->charset, defects);
    PercentDecode(v, p->offset, &parameter->value, defects);
  }
}

// One parameter from its pieces: the sections joined, else the extended
// value decoded; the plain value when there is neither, or when they give
// nothing.
HeaderParameter JoinParameter(const std::string& base, NamePieces found, std::vector<HeaderDefectAt>* defects) {
  HeaderParameter parameter;
  parameter.name = base;
  if (!found.sections.empty()) {
    JoinSections(std::move(found.sections), &parameter, defects);
    parameter.extended = true;
    if (found.single != nullptr) defects->push_back({HeaderDefect::kDuplicateParameter, found.single->offset});
  } else if (found.single != nullptr) {
    const Piece& single = *found.single;
    const std::string_view v = TakeCharsetPrefix(single.value, single.offset, &parameter.charset, defects);
    PercentDecode(v, single.offset, &parameter.value, defects);
    parameter.extended = true;
  }
  if (!parameter.extended || (parameter.value.empty() && found.plain != nullptr)) {
    parameter.extended = false;
    parameter.charset.clear();
    parameter.value = found.plain != nullptr ? found.plain->value : std::string();
  }
  return parameter;
}

}  // namespace

StructuredValue::StructuredValue(std::string_view text) {
  ValueCursor cursor{text, 0, &defects_};
  token_ = GetToken(cursor);
  std::vector<Piece> pieces;
  while (!cursor.AtEnd()) {
    Piece piece;
    if (GetParameter(cursor, &piece)) pieces.push_back(std::move(piece));
  }
  // The pieces of each name put together, names in the order they first
  // appear.
  std::vector<bool> used(pieces.size(), false);
  for (size_t first = 0; first < pieces.size(); ++first) {
    if (used[first]) continue;
    parameters_.push_back(JoinParameter(pieces[first].base, GetNamePieces(pieces, first, &used, &defects_), &defects_));
  }
}

const HeaderParameter* StructuredValue::Find(std::string_view name) const {
  for (const HeaderParameter& p : parameters_)
    if (p.name == name) return &p;
  return nullptr;
}

}  // namespace korv::mime
