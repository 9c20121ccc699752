#include "mime/mime_splitter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mime/header_fields.h"
#include "mime/text_search.h"
#include "mime/transfer_decoding.h"
#include "platform/charsets.h"
#include "platform/fault_injection.h"
#include "platform/file_names.h"
#include "platform/result_codes.h"
#include "platform/system_files.h"

namespace korv::mime {
namespace {

// The texts still looked for anywhere in a part, as the network's peers
// have always found HTML and S/MIME bodies.
struct Needles {
  NoCaseNeedle htmlOpen{"<html>"};
  NoCaseNeedle htmlClose{"</html>"};
  NoCaseNeedle pkcs7x{"application/x-pkcs7-mime"};
  NoCaseNeedle pkcs7{"application/pkcs7-mime"};
};

const Needles& N() {
  static const Needles needles;
  return needles;
}

// The transfer encoding a part's headers declare. A declaration this
// system does not know leaves the body as it is.
enum class Declared { kNone, kUnchanged, kQuotedPrintable, kBase64 };

// What the splitter asks of a part's header block.
struct PartInfo {
  std::string type = "text/plain";  // lower case, type "/" subtype (ReadPartInfo)
  std::string disposition;          // lower case token; "" without Content-Disposition
  Declared declared = Declared::kNone;
  bool hasBoundary = false;
  std::string boundary;  // of a multipart, cut at a NUL and to its longest delimiter
  std::string name;      // the sender's file name in its characters (UTF-8); "" for none
  std::string charset;   // the part's declared charset label; "" for none
};

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The longest boundary value kept, so that a delimiter is at most 250 bytes.
constexpr size_t kMaxBoundary = 248;

// A file name parameter in its characters: an extended value from its RFC
// 2231 charset, encoded words each from theirs, raw 8-bit bytes from the
// part's charset (platform/file_names.h NameCharacters).
std::string NameOf(const HeaderParameter& p, const std::string& partCharset) {
  if (p.extended) return names::NameCharacters(p.value, p.charset);
  std::string name;
  for (const HeaderTextPiece& piece : ReadHeaderWords(p.value))
    name += names::NameCharacters(piece.bytes, piece.encoded ? piece.charset : partCharset);
  return name;
}

// The type of a part without Content-Type: text/plain, but
// message/rfc822 for the parts of a multipart/digest (RFC 2046).
constexpr char kPlainText[] = "text/plain";
constexpr char kForwardedMail[] = "message/rfc822";

PartInfo ReadPartInfo(const HeaderBlock& header, const char* defaultType = kPlainText) {
  PartInfo info;
  const HeaderField* typeField = header.Find("Content-Type");
  const HeaderField* dispositionField = header.Find("Content-Disposition");
  const HeaderField* encodingField = header.Find("Content-Transfer-Encoding");
  const StructuredValue type(typeField != nullptr ? Unfold(typeField->rawValue) : std::string());
  const StructuredValue disposition(dispositionField != nullptr ? Unfold(dispositionField->rawValue) : std::string());
  // A Content-Type that is not type "/" subtype ("text; charset=us-ascii",
  // an empty one) is invalid, and an invalid type is text/plain (RFC 2045),
  // in a digest too.
  if (typeField == nullptr) {
    info.type = defaultType;
  } else {
    const std::string token = type.Token();
    info.type = std::count(token.begin(), token.end(), '/') == 1 ? token : std::string(kPlainText);
  }
  info.disposition = disposition.Token();

  if (encodingField != nullptr) {
    const std::string token = StructuredValue(Unfold(encodingField->rawValue)).Token();
    if (token == "base64") {
      info.declared = Declared::kBase64;
    } else if (token == "quoted-printable") {
      info.declared = Declared::kQuotedPrintable;
    } else {
      info.declared = Declared::kUnchanged;  // 7bit, 8bit, binary and the unknown ones
    }
  }

  if (StartsWith(info.type, "multipart/")) {
    if (const HeaderParameter* b = type.Find("boundary")) {
      std::string value = b->value.substr(0, b->value.find('\0'));
      if (value.size() > kMaxBoundary) value.resize(kMaxBoundary);
      info.hasBoundary = !value.empty();
      info.boundary = std::move(value);
    }
  }

  if (const HeaderParameter* c = type.Find("charset")) info.charset = c->value;

  // filename wins over name; for each, an extended value over a plain one
  // (StructuredValue); plain values may hold encoded words. An empty value
  // is no name. The last two are not where mailers put names, but where
  // some laboratory systems do.
  const std::pair<const StructuredValue*, const char*> sources[] = {
      {&disposition, "filename"}, {&type, "name"}, {&type, "filename"}, {&disposition, "name"}};
  for (const auto& [value, key] : sources) {
    const HeaderParameter* p = value->Find(key);
    if (p == nullptr) continue;
    info.name = NameOf(*p, info.charset);
    if (!info.name.empty()) break;
  }
  return info;
}

// Every allocation of the splitter passes the test-only fault switch.
bool AllocationRefused() { return fault::ShouldFail(fault::Site::kAllocate); }

std::unique_ptr<uint8_t[]> NewBytes(size_t n) {
  return std::unique_ptr<uint8_t[]>(AllocationRefused() ? nullptr : new (std::nothrow) uint8_t[n]);
}

// Each decoder hands its output to `part` (NUL-terminated after its length).
// False when memory runs out.
bool TakeBase64(std::string_view body, DecodedPart* part) {
  const size_t room = body.size() / 4 * 3 + 3;  // never fills: four characters give three bytes
  auto bytes = NewBytes(room + 1);
  if (!bytes) return false;
  Base64DecodeState state;
  size_t n = room;
  int32_t invalid = 0;  // ignored
  Base64Decode(body.data(), body.size(), bytes.get(), &n, &state, &invalid);
  bytes[n] = 0;
  part->owned = std::move(bytes);
  part->data = part->owned.get();
  part->length = n;
  return true;
}

bool TakeQuotedPrintable(std::string_view body, DecodedPart* part) {
  auto bytes = NewBytes(body.size() + 1);
  if (!bytes) return false;
  size_t n = 0;
  QuotedPrintableDecodeMail(body.data(), body.size(), bytes.get(), &n);
  part->owned = std::move(bytes);
  part->data = part->owned.get();
  part->length = n;
  return true;
}

// Base64 characters decoded per piece of a streamed body.
constexpr size_t kBase64Piece = size_t{1} << 16;

// A base64 body that is written as it decodes, piece by piece, so that no
// buffer of its whole size is needed (attachments are the big parts). The
// piece buffer is taken here, before any file is opened. False when memory
// runs out.
bool TakeBase64Streamed(std::string_view body, DecodedPart* part) {
  const size_t room = std::min(kBase64Piece, body.size()) / 4 * 3 + 3;  // never fills
  auto bytes = NewBytes(room);
  if (!bytes) return false;
  part->owned = std::move(bytes);
  part->data = nullptr;
  part->length = 0;
  part->pieceRoom = room;
  part->base64Body = body;
  part->streamBase64 = true;
  return true;
}

void TakeUnchanged(std::string_view body, DecodedPart* part) {
  part->owned.reset();
  part->data = reinterpret_cast<const uint8_t*>(body.data());
  part->length = body.size();
}

// The character set a letter (a text or RTF body) is written in: the
// part's declaration; without one, the Subject's encoded words as a hint
// (UTF-8 or ISO-8859-1); without either, none is known and the bytes stay.
charsets::Charset LetterCharset(const PartInfo& info, CharsetCode subject) {
  if (!info.charset.empty()) return charsets::FromLabel(info.charset);
  if (subject == kCharsetUtf8) return charsets::Charset::kUtf8;
  if (subject == kCharsetLatin1) return charsets::Charset::kLatin1;
  return charsets::Charset::kUnknown;
}

// The letter's bytes in Windows-1252, the code page of the practice's
// application. A text already in it (or in ISO-8859-1, or in a set without
// a table) keeps its bytes. False when memory runs out.
bool ConvertLetter(DecodedPart* part, charsets::Charset charset) {
  if (charsets::KeepsBytes(charset) || part->length == 0) return true;
  if (AllocationRefused()) return false;
  const std::string converted =
      charsets::ToWindows1252(std::string_view(reinterpret_cast<const char*>(part->data), part->length), charset);
  auto bytes = NewBytes(converted.size() + 1);
  if (!bytes) return false;
  std::memcpy(bytes.get(), converted.data(), converted.size());
  bytes[converted.size()] = 0;
  part->length = converted.size();
  part->owned = std::move(bytes);
  part->data = part->owned.get();
  return true;
}

bool JoinPath(const char* folder, const char* file, char* out) {
  const size_t a = std::strlen(folder);
  const size_t b = file != nullptr ? std::strlen(file) : 0;
  if (a + b > kMaxPathBytes) return false;  // refused, never cut into another name
  std::memcpy(out, folder, a);
  if (b != 0) std::memcpy(out + a, file, b);
  out[a + b] = '\0';
  return true;
}

struct WriteOutcome {
  bool opened = false;
  size_t written = 0;
  bool complete = false;  // every byte written and the file closed (flushed at the commit)
};

// The files of the three folders (the bodies, "message.rtf", the
// attachments) are named by the mail, or have fixed names in folders that
// others may write to; the files the caller names itself (foldersarefiles,
// S/MIME) may hold an older mail's part. Every one is put into place
// through the split's OutputSet (platform/system_files.h): written under a
// temporary beside its name, and flushed and renamed over its name
// only when the whole split has been written, all files at the end. A link
// planted under a name in a folder is replaced, never written through (a
// link the caller names as the file stands for the file it leads to); a
// FIFO, a device or a folder there is left alone, and that part is lost. A
// file that is not written whole is never placed; the other parts are.
enum class Placement {
  kAsNamed,           // the caller named the file itself (foldersarefiles, S/MIME)
  kThroughTemporary,  // a file of a folder
};

// Writes n bytes; false when not all of them were taken. Every write is a
// call of the file seam, and so a site of the fault switch.
bool WriteBytes(SystemFile& file, const uint8_t* data, size_t n, size_t* written) {
  size_t done = 0;
  const bool ok = file.Write(data, n, &done);
  *written += done;
  return ok;
}

// Decodes a base64 body into the file, kBase64Piece characters at a time,
// through the part's piece buffer; the stream's state carries partial
// groups from one piece to the next (a piece of n characters gives at most
// n / 4 * 3 + 3 bytes, so the buffer never fills). Each piece is one write
// of tens of kilobytes: no buffer is needed in front of the file.
bool WriteBase64(SystemFile& file, const DecodedPart& part, size_t* written) {
  const std::string_view body = part.base64Body;
  Base64DecodeState state;
  for (size_t at = 0; at < body.size(); at += kBase64Piece) {
    const size_t n = std::min(kBase64Piece, body.size() - at);
    size_t decoded = part.pieceRoom;
    int32_t invalid = 0;  // ignored
    Base64Decode(body.data() + at, n, part.owned.get(), &decoded, &state, &invalid);
    if (decoded == 0) continue;
    if (!WriteBytes(file, part.owned.get(), decoded, written)) return false;
  }
  return true;
}

// Stages the file of `path` in `outputs`: written whole, not yet flushed
// nor placed.
WriteOutcome WriteWholeFile(OutputSet& outputs, SystemPath path, const DecodedPart& part, Placement placement) {
  WriteOutcome outcome;
  if (!outputs.Begin(path, placement == Placement::kAsNamed ? OutputSet::AtLink::kFollowLink
                                                            : OutputSet::AtLink::kReplaceLink)) {
    return outcome;
  }
  outcome.opened = true;
  SystemFile& file = outputs.File();
  bool complete = true;
  if (part.streamBase64) {
    complete = WriteBase64(file, part, &outcome.written);
  } else if (part.length != 0) {
    complete = WriteBytes(file, part.data, part.length, &outcome.written);
  }
  if (complete) {
    outcome.complete = outputs.Finish();
  } else {
    outputs.Drop();
  }
  return outcome;
}

// A text (or RTF) body of a multipart mail, by its declaration; an
// undeclared one by what the Subject's character set lets us guess, and
// only when the whole body fits the guess: base64 when it is nothing else
// (and, under UTF-8, gives UTF-8), quoted-printable when every "=" is an
// escape or a soft break. The character set is the caller's to convert
// (ConvertLetter). False when memory runs out.
bool DecodeTextBody(std::string_view body, Declared declared, CharsetCode charset, DecodedPart* out) {
  bool ok = true;
  switch (declared) {
    case Declared::kBase64:
      return TakeBase64(body, out);
    case Declared::kQuotedPrintable:
      ok = TakeQuotedPrintable(body, out);
      break;
    case Declared::kUnchanged:
      TakeUnchanged(body, out);
      break;
    case Declared::kNone: {
      bool done = false;
      if (charset == kCharsetUtf8 && IsWholeBase64(body.data(), body.size())) {
        ok = TakeBase64(body, out);
        done = ok && IsValidUtf8(out->data, out->length);
      }
      if (ok && !done) {
        if (charset != kCharsetNone && CouldBeQuotedPrintable(body.data(), body.size())) {
          ok = TakeQuotedPrintable(body, out);
        } else {
          TakeUnchanged(body, out);
        }
      }
      break;
    }
  }
  return ok;
}

// The bytes of an attachment: its body without the line end that belongs
// to the delimiter line after it.
std::string_view WithoutDelimiterLineEnd(std::string_view body) {
  if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  else if (!body.empty() && body.back() == '\r') return body.substr(0, body.size() - 1);
  else return body;
  if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
  return body;
}

// What a leaf part is written as.
struct LeafKind {
  PartKind kind = kTextBody;
  bool forwarded = false;  // message/rfc822: counter names end in ".eml"
};

// A part is an attachment when its disposition says so, when it carries a
// file name, or when it is no text: a message of any kind (a forwarded
// mail, a delivery status, a read receipt, an external body) and the
// returned headers of a delivery report (text/rfc822-headers) included.
// An unnamed RTF part is the RTF body.
LeafKind Classify(const PartInfo& info) {
  LeafKind leaf;
  leaf.forwarded = info.type == kForwardedMail || info.type == "message/global";
  const bool text = StartsWith(info.type, "text/") && info.type != "text/rfc822-headers";
  const bool rtf = info.type == "application/rtf";
  if (info.disposition == "attachment" || !info.name.empty() || (!text && !rtf)) {
    leaf.kind = kAttachment;
  } else if (rtf) {
    leaf.kind = kRtfBody;
  }
  return leaf;
}

bool LooksLikeHtml(const PartInfo& info, std::string_view partText) {
  return info.type == "text/html" || (N().htmlOpen.Find(partText, 0) >= 0 && N().htmlClose.Find(partText, 0) >= 0);
}

// A text or HTML body file: every body of that kind in one split, written
// once when the split ends.
struct BodyFile {
  bool seen = false;
  int parts = 0;  // bodies collected
  std::string bytes;
};

// One split of one multipart mail: a single pass over its lines with the
// stack of enclosing delimiters. A delimiter line is "--" + boundary, then
// "--" for the closing one, then blanks only; a line that is the delimiter
// of several levels belongs to the outermost, and ends every level inside
// it.
class Splitter final : public LineStop {
 public:
  Splitter(std::string_view mail, const char* mailfolder, const char* htmlfolder, const char* pjfolder,
           int32_t foldersAreFiles, CharsetCode charset)
      : mail_(mail),
        mailfolder_(mailfolder),
        htmlfolder_(htmlfolder),
        pjfolder_(pjfolder),
        intoFolders_(foldersAreFiles == 0),
        charset_(charset) {
    if (intoFolders_) {
      // An attachment never takes the place of a body file in a shared folder.
      taken_.insert(names::FileNameKey(std::string(mailfolder) + "corps.txt"));
      taken_.insert(names::FileNameKey(std::string(htmlfolder) + "corps.html"));
    }
  }

  // True when a closing line of `delimiter` follows `from`: without one the
  // mail is not walked at all, as the network's peers expect.
  bool HasClosingLine(size_t from, const std::string& delimiter) {
    delimiters_.assign(1, delimiter);
    for (Found f = NextClaimed(from, 1); f.start != kNone; f = NextClaimed(f.next, 1))
      if (f.closing) return true;
    return false;
  }

  void WalkMail(size_t from, const std::string& delimiter, bool digest) {
    // Every folder the split may write into, claimed before the first file
    // (a folder that cannot be opened fails the files that go there).
    outputs_.Claim({NonEmpty(mailfolder_), NonEmpty(htmlfolder_), NonEmpty(pjfolder_)});
    delimiters_.assign(1, delimiter);
    digests_.assign(1, digest);
    WalkLevel(from, 0);
  }

  // Writes the body files; true when every part that should be written
  // was written whole. Then every file of the split that was written whole
  // is placed; one that cannot take its name is lost.
  bool Finish() {
    WriteBody(text_, mailfolder_, "corps.txt");
    WriteBody(html_, htmlfolder_, "corps.html");
    if (!outputs_.Commit(OutputSet::Placing::kEachAlone)) lost_ = true;
    return handled_ && !lost_;
  }

  bool Stops(std::string_view line) const override {
    bool closing = false;
    return Claim(line, claimLevels_, &closing) >= 0;
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  struct Found {
    size_t start = kNone;  // of the claimed line
    size_t next = kNone;   // start of the line after it
    int level = -1;
    bool closing = false;
  };

  // The outermost of the first `levels` levels whose delimiter line this
  // is; -1 for none.
  int Claim(std::string_view line, int levels, bool* closing) const {
    if (line.size() < 2 || line[0] != '-' || line[1] != '-') return -1;
    for (int level = 0; level < levels; ++level) {
      const std::string& d = delimiters_[static_cast<size_t>(level)];
      if (line.size() < d.size() || !EqualNoCase(d, line.substr(0, d.size()))) continue;
      std::string_view rest = line.substr(d.size());
      const bool close = StartsWith(rest, "--");
      if (close) rest.remove_prefix(2);
      if (rest.find_first_not_of(" \t") != std::string_view::npos) continue;
      *closing = close;
      return level;
    }
    return -1;
  }

  Found ClaimLineAt(size_t start, int levels) const {
    Found f;
    const LineSpan span = LineAt(mail_, start);
    f.level = Claim(mail_.substr(start, span.end - start), levels, &f.closing);
    if (f.level >= 0) {
      f.start = start;
      f.next = span.next;
    }
    return f;
  }

  // The first line at or after `from` (a line start) that one of the first
  // `levels` levels claims. Only lines that begin with "--" are looked at,
  // found with memchr: base64 bodies hold no "-".
  Found NextClaimed(size_t from, int levels) const {
    if (levels <= 0) return {};
    const char* t = mail_.data();
    const size_t n = mail_.size();
    for (size_t i = from; i < n;) {
      const void* hit = std::memchr(t + i, '-', n - i);
      if (hit == nullptr) break;
      const size_t q = static_cast<size_t>(static_cast<const char*>(hit) - t);
      if (q + 1 < n && t[q + 1] == '-' && (q == from || t[q - 1] == '\n' || t[q - 1] == '\r')) {
        const Found f = ClaimLineAt(q, levels);
        if (f.level >= 0) return f;
      }
      i = q + 1;
    }
    return {};
  }

  // Walks the parts of the multipart whose delimiter is delimiters_[level],
  // from the first line of its body (the preamble). Returns the start of
  // the line where its parent goes on (a line that a level above claims),
  // or kNone at the end of the mail.
  size_t WalkLevel(size_t from, int level) {
    Found f = NextClaimed(from, level + 1);
    for (;;) {
      if (f.start == kNone) return kNone;
      if (f.level < level) return f.start;  // an enclosing delimiter: this level was not closed
      if (f.closing) {
        if (level == 0) return kNone;  // the epilogue is not read
        return NextClaimed(f.next, level).start;
      }
      const size_t stop = Part(f.next, level);
      if (stop == kNone || stopped_) return kNone;
      f = ClaimLineAt(stop, level + 1);
    }
  }

  // One part of the multipart at `level`, from its first line. Returns the
  // start of the delimiter line that ends it, or kNone at the end of the
  // mail.
  size_t Part(size_t start, int level) {
    claimLevels_ = level + 1;
    const HeaderBlock header(mail_, start, this);
    if (!header.HasBody()) {
      // Two delimiter lines in a row hold no part; any other part without
      // a blank line has no body, and is lost.
      if (header.End() != start) lost_ = true;
      return header.End() < mail_.size() ? header.End() : kNone;
    }
    const PartInfo info = ReadPartInfo(header, digests_[static_cast<size_t>(level)] ? kForwardedMail : kPlainText);
    const size_t bodyStart = header.BodyStart();
    if (StartsWith(info.type, "multipart/")) {
      if (info.hasBoundary && level + 1 <= kMaxNestingDepth) {
        delimiters_.push_back("--" + info.boundary);
        digests_.push_back(info.type == "multipart/digest");
        const size_t stop = WalkLevel(bodyStart, level + 1);
        delimiters_.pop_back();
        digests_.pop_back();
        return stop;
      }
      // Without a boundary it cannot be read (skipped, as peers do); too
      // deep, it is not read and is lost. Either way none of it is written.
      if (info.hasBoundary) lost_ = true;
      return NextClaimed(bodyStart, level + 1).start;
    }
    if (++parts_ > kMaxParts) {
      lost_ = true;
      stopped_ = true;
      return kNone;
    }
    const Found end = NextClaimed(bodyStart, level + 1);
    const size_t bodyEnd = end.start != kNone ? end.start : mail_.size();
    Leaf(info, mail_.substr(start, bodyEnd - start), bodyStart - start, end.start != kNone);
    return end.start;
  }

  // partText: from the part's first header line to the next delimiter
  // line; its body from bodyOffset.
  void Leaf(const PartInfo& info, std::string_view partText, size_t bodyOffset, bool delimiterFollows) {
    const std::string_view body = partText.substr(bodyOffset);
    const LeafKind leaf = Classify(info);
    DecodedPart data;
    if (leaf.kind == kAttachment) {
      const names::ReducedName reduced = names::ReduceOutsideName(info.name, names::kMailAttachmentNames);
      if (reduced.fate == names::NameFate::kTooLong) {
        lost_ = true;  // refused: a cut name could be another file's
        return;
      }
      const std::string_view content = delimiterFollows ? WithoutDelimiterLineEnd(body) : body;
      bool ok = true;
      if (info.declared == Declared::kBase64) {
        ok = TakeBase64Streamed(content, &data);
      } else if (info.declared == Declared::kQuotedPrintable) {
        ok = TakeQuotedPrintable(content, &data);
      } else {
        TakeUnchanged(content, &data);
      }
      Done(ok && WriteToPj(data, reduced.fate == names::NameFate::kKept ? reduced.name : std::string(),
                           leaf.forwarded ? ".eml" : ".txt"));
      return;
    }
    if (info.declared == Declared::kBase64) {
      // A declared text/html part is the HTML body whatever its encoding:
      // mailers send HTML alternatives in base64 as often as in
      // quoted-printable, and taken for text its markup would land in the
      // letter. (The markers "<html>" cannot be seen in base64 text, so
      // only the declaration counts here.)
      if (!TakeBase64(body, &data)) return Done(false);
      const bool html = info.type == "text/html";
      if (!html && !ConvertLetter(&data, LetterCharset(info, charset_))) return Done(false);
      if (leaf.kind == kRtfBody) return Done(WriteToPj(data, "message.rtf", ".txt"));
      return Done(Collect(html ? &html_ : &text_, data));
    }
    if (leaf.kind != kRtfBody && LooksLikeHtml(info, partText)) {
      bool ok = true;  // no character set conversion
      if (info.declared == Declared::kQuotedPrintable) {
        ok = TakeQuotedPrintable(body, &data);
      } else {
        TakeUnchanged(body, &data);
      }
      return Done(ok && Collect(&html_, data));
    }
    if (!DecodeTextBody(body, info.declared, charset_, &data)) return Done(false);
    if (!ConvertLetter(&data, LetterCharset(info, charset_))) return Done(false);
    if (leaf.kind == kRtfBody) return Done(WriteToPj(data, "message.rtf", ".txt"));
    Done(Collect(&text_, data));
  }

  void Done(bool ok) {
    if (ok) {
      handled_ = true;
    } else {
      lost_ = true;
    }
  }

  // A later body of a kind goes after the earlier ones, an empty line
  // between; with the folder arguments naming files, it replaces them, and
  // the one replaced is lost (WriteBody).
  bool Collect(BodyFile* file, const DecodedPart& data) {
    if (AllocationRefused()) return false;
    ++file->parts;
    if (!intoFolders_) {
      file->bytes.clear();
    } else if (!file->bytes.empty()) {
      if (file->bytes.back() != '\n') file->bytes += "\r\n";
      file->bytes += "\r\n";
    }
    file->bytes.append(reinterpret_cast<const char*>(data.data), data.length);
    file->seen = true;
    return true;
  }

  void WriteBody(const BodyFile& file, const char* folder, const char* name) {
    if (!file.seen) return;
    if (!intoFolders_ && folder[0] == '\0') return;  // not wanted
    if (!intoFolders_ && file.parts > 1) lost_ = true;  // one file named: only the last body is in it
    char path[kMaxPathBytes + 1];
    if (!JoinPath(folder, intoFolders_ ? name : nullptr, path)) {  // fixed ASCII names: the host's code page
      lost_ = true;
      return;
    }
    DecodedPart data;
    data.data = reinterpret_cast<const uint8_t*>(file.bytes.data());
    data.length = file.bytes.size();
    if (!Stage(path, data)) lost_ = true;
  }

  // Stages one file of the split; false when it cannot be written whole
  // (that part is lost, the others are placed all the same).
  bool Stage(SystemPath path, const DecodedPart& data) {
    const WriteOutcome outcome =
        WriteWholeFile(outputs_, path, data, intoFolders_ ? Placement::kThroughTemporary : Placement::kAsNamed);
    return outcome.opened && outcome.complete;
  }

  // Writes a file of pjfolder: under `name` (made distinct from the names
  // this split has written), or under the next free counter name when name
  // is empty. With the folder arguments naming files, pjfolder itself.
  bool WriteToPj(const DecodedPart& data, const std::string& name, const char* counterExtension) {
    char path[kMaxPathBytes + 1];
    if (!intoFolders_) {
      // pjfolder names one file: each part replaces the one before, which
      // is lost.
      if (pjWrites_++ > 0) lost_ = true;
      if (!JoinPath(pjfolder_, nullptr, path)) return false;
    } else {
      const std::string file = name.empty() ? NextCounterName(counterExtension) : DistinctName(name);
      if (charsets::Utf16Length(file) > kMaxAttachmentName || !JoinPath(pjfolder_, file.c_str(), path)) return false;
      taken_.insert(names::FileNameKey(path));
    }
    // The folder is the host's; the name after it is UTF-8.
    return Stage(SystemPath(path, std::strlen(pjfolder_)), data);
  }

  bool Taken(const std::string& file) const {
    return taken_.count(names::FileNameKey(std::string(pjfolder_) + file)) != 0;
  }

  std::string DistinctName(const std::string& name) {
    if (!Taken(name)) return name;
    int& n = nextNumber_[names::FileNameKey(name)];  // each name's numbers are tried once
    if (n < 2) n = 2;
    for (;; ++n) {
      std::string candidate = names::NumberedName(name, n);
      if (!Taken(candidate)) {
        ++n;
        return candidate;
      }
    }
  }

  std::string NextCounterName(const char* extension) {
    for (;;) {
      std::string candidate = std::to_string(counter_++) + extension;
      if (!Taken(candidate)) return candidate;
    }
  }

  std::string_view mail_;
  const char* mailfolder_;
  const char* htmlfolder_;
  const char* pjfolder_;
  bool intoFolders_;
  CharsetCode charset_;
  std::vector<std::string> delimiters_;  // outermost first
  std::vector<bool> digests_;            // per level: a multipart/digest, whose parts default to mails
  int claimLevels_ = 0;                  // levels whose lines end a header block (Stops)
  int32_t parts_ = 0;
  int32_t counter_ = 1;  // counter names: 1.txt, 2.txt, ...
  int32_t pjWrites_ = 0; // files written to pjfolder when it names one file
  std::unordered_set<std::string> taken_;
  std::unordered_map<std::string, int> nextNumber_;
  BodyFile text_, html_;
  bool handled_ = false;  // a part was written (or had, rightly, nowhere to go)
  bool lost_ = false;     // a part that should be written is not, or not whole
  bool stopped_ = false;  // kMaxParts reached
  OutputSet outputs_;

  static const char* NonEmpty(const char* path) { return path[0] != 0 ? path : nullptr; }
};

CharsetCode CharsetOfSubject(const HeaderBlock& header) {
  const HeaderField* subject = header.Find("Subject");
  if (subject == nullptr) return kCharsetNone;
  // Its first line only, as peers have always read it.
  std::string_view line = subject->rawValue.substr(0, subject->rawValue.find_first_of("\r\n"));
  constexpr size_t kMaxLine = 255;
  line = line.substr(0, kMaxLine);
  char decoded[kMaxLine + 1];
  return DecodeEncodedWords(line, decoded);  // only the code is used
}

}  // namespace

// ------------------------------------------------------------------- mails

CharsetCode SubjectCharset(std::string_view mail) { return CharsetOfSubject(HeaderBlock(mail, 0)); }

int32_t SplitMime(std::string_view mail, const char* mailfolder, const char* htmlfolder, const char* pjfolder,
                  int32_t foldersarefiles) {
  const HeaderBlock top(mail, 0);
  if (!top.HasBody()) return kErrNothingWritten;
  const CharsetCode charset = CharsetOfSubject(top);
  const PartInfo info = ReadPartInfo(top);

  if (info.hasBoundary) {
    Splitter splitter(mail, mailfolder, htmlfolder, pjfolder, foldersarefiles, charset);
    const std::string delimiter = "--" + info.boundary;
    if (!splitter.HasClosingLine(top.BodyStart(), delimiter)) return kErrNothingWritten;
    splitter.WalkMail(top.BodyStart(), delimiter, info.type == "multipart/digest");
    return splitter.Finish() ? kOk : kErrNothingWritten;
  }

  // Single-part mail: decoded by its declaration only; a body that declares
  // none is taken as it is.
  const std::string_view body = mail.substr(top.BodyStart());
  DecodedPart decoded;
  char path[kMaxPathBytes + 1];
  size_t hostBytes = SystemPath::kAllHost;  // an attachment's name after pjfolder is UTF-8
  Placement placement = Placement::kAsNamed;

  if (N().pkcs7x.Find(mail, 0) >= 0 || N().pkcs7.Find(mail, 0) >= 0) {
    // S/MIME: the base64 body goes to pjfolder itself, whatever
    // foldersarefiles says; invalid characters are ignored.
    if (!TakeBase64Streamed(body, &decoded)) return kErrNoMemory;
    if (!JoinPath(pjfolder, nullptr, path)) return kErrNothingWritten;
  } else {
    // A multipart without a boundary cannot be taken apart: it is written
    // in no form, as inside a mail.
    if (StartsWith(info.type, "multipart/")) return kErrNothingWritten;
    const LeafKind leaf = Classify(info);
    if (leaf.kind == kAttachment) {
      const names::ReducedName reduced = names::ReduceOutsideName(info.name, names::kMailAttachmentNames);
      if (reduced.fate == names::NameFate::kTooLong) return kErrNothingWritten;
      const std::string file = reduced.fate == names::NameFate::kKept ? reduced.name
                                                                       : std::string("1") + (leaf.forwarded ? ".eml" : ".txt");
      if (!JoinPath(pjfolder, foldersarefiles == 0 ? file.c_str() : nullptr, path)) return kErrNothingWritten;
      if (foldersarefiles == 0) {
        placement = Placement::kThroughTemporary;
        hostBytes = std::strlen(pjfolder);
      }
    } else {
      const bool html = LooksLikeHtml(info, mail);
      const char* folder = html ? htmlfolder : mailfolder;
      const char* file = foldersarefiles == 0 ? (html ? "corps.html" : "corps.txt") : nullptr;
      if (file == nullptr && folder[0] == '\0') return kErrNothingWritten;
      if (!JoinPath(folder, file, path)) return kErrNothingWritten;
      if (file != nullptr) placement = Placement::kThroughTemporary;
    }
    // A letter whose character set is not Windows-1252's is converted
    // whole; everything else is written as it decodes.
    const bool letter = leaf.kind != kAttachment && !LooksLikeHtml(info, mail);
    const charsets::Charset letterCharset = letter ? LetterCharset(info, charset) : charsets::Charset::kUnknown;
    const bool convert = !charsets::KeepsBytes(letterCharset);
    bool ok = true;
    switch (info.declared) {
      case Declared::kBase64:
        ok = convert ? TakeBase64(body, &decoded) : TakeBase64Streamed(body, &decoded);
        break;
      case Declared::kQuotedPrintable:
        ok = TakeQuotedPrintable(body, &decoded);
        break;
      default:
        TakeUnchanged(body, &decoded);
        break;
    }
    if (ok && convert) ok = ConvertLetter(&decoded, letterCharset);
    if (!ok) return kErrNoMemory;
  }

  OutputSet outputs;
  WriteOutcome outcome = WriteWholeFile(outputs, SystemPath(path, hostBytes), decoded, placement);
  if (outcome.complete) outcome.complete = outputs.Commit();
  if (!outcome.opened) return kErrNothingWritten;
  if (outcome.written == 0) return kErrNothingWritten;
  if (outcome.complete) return kOk;
  // A file that is not whole is not placed: its name keeps what it held.
  return placement == Placement::kThroughTemporary ? kErrNothingWritten : kErrGeneric;
}

}  // namespace korv::mime
