#include "mime/mime_splitter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "mime/header_search.h"
#include "mime/transfer_decoding.h"
#include "platform/fault_injection.h"
#include "platform/file_names.h"
#include "platform/result_codes.h"
#include "platform/system_files.h"

namespace korv::mime {
namespace {

// The header texts the splitter looks for, each searched as a whole: a
// header written with other spacing is not recognised.
struct Needles {
  NoCaseNeedle lfLf{"\n\n"};
  NoCaseNeedle crLfCrLf{"\r\n\r\n"};
  NoCaseNeedle cr{"\r"};
  NoCaseNeedle subject{"Subject: "};
  NoCaseNeedle contentType{"Content-Type:"};
  NoCaseNeedle multipart{"multipart/"};
  NoCaseNeedle attachment{"Content-disposition: attachment"};
  NoCaseNeedle inlinePart{"Content-disposition: inline"};
  NoCaseNeedle base64{"Content-Transfer-Encoding: base64"};
  NoCaseNeedle quotedPrintable{"Content-Transfer-Encoding: quoted-printable"};
  NoCaseNeedle sevenBit{"Content-transfer-encoding: 7bit"};
  NoCaseNeedle eightBit{"Content-Transfer-Encoding: 8bit"};
  NoCaseNeedle binary{"Content-Transfer-Encoding: binary"};
  NoCaseNeedle rtf{"Content-Type: application/rtf"};
  NoCaseNeedle html{"Content-Type: text/html"};
  NoCaseNeedle htmlOpen{"<html>"};
  NoCaseNeedle htmlClose{"</html>"};
  NoCaseNeedle pkcs7x{"application/x-pkcs7-mime"};
  NoCaseNeedle pkcs7{"application/pkcs7-mime"};
};

const Needles& N() {
  static const Needles needles;
  return needles;
}

// FindInHeader from position 0 of one part (or mail). Its blank line is a
// bare LF LF anywhere in the text, else the first CR LF CR LF; a header test
// that finds its text before the first CR LF CR LF with no LF LF before it
// needs no more, so the body is scanned (once) only for a text that the
// header block lacks.
class PartHeader {
 public:
  explicit PartHeader(std::string_view text, const PartBlankLines* known = nullptr) : text_(text) {
    const bool knownCr = known != nullptr && known->crLfCrLf != PartBlankLines::kUnknown;
    crLf_ = knownCr ? known->crLfCrLf : N().crLfCrLf.Find(text, 0);
    if (known != nullptr && known->lfLf != PartBlankLines::kUnknown) {
      lfLf_ = known->lfLf;
      lfLfKnown_ = true;
    } else if (crLf_ >= 0) {
      // An LF LF before the CR LF CR LF is the first one of the text.
      const int64_t early = N().lfLf.Find(text, 0, static_cast<size_t>(crLf_) + 1);
      if (early >= 0) {
        lfLf_ = early;
        lfLfKnown_ = true;
      }
    }
  }
  bool Has(const NoCaseNeedle& needle) {
    if (lfLfKnown_ && lfLf_ >= 0) return Within(needle, 0, static_cast<size_t>(lfLf_));
    if (crLf_ < 0) {  // the blank line, if any, is an LF LF
      if (!lfLfKnown_) Learn();
      return Within(needle, 0, lfLf_ >= 0 ? static_cast<size_t>(lfLf_) : text_.size());
    }
    // No LF LF up to the CR LF CR LF: found before it, the text counts.
    if (Within(needle, 0, static_cast<size_t>(crLf_))) return true;
    if (!lfLfKnown_) Learn();
    return lfLf_ > crLf_ && Within(needle, static_cast<size_t>(crLf_) + 1, static_cast<size_t>(lfLf_));
  }

 private:
  // An occurrence that starts in [from, last].
  bool Within(const NoCaseNeedle& needle, size_t from, size_t last) const {
    if (from > last || from >= text_.size()) return false;
    return needle.Find(text_, from, std::min(text_.size(), last + needle.size())) >= 0;
  }
  void Learn() {
    lfLf_ = N().lfLf.Find(text_, 0);
    lfLfKnown_ = true;
  }

  std::string_view text_;
  int64_t crLf_ = -1;
  int64_t lfLf_ = -1;
  bool lfLfKnown_ = false;
};

// The transfer encoding a part's headers declare.
enum class Declared { kNone, kUnchanged, kQuotedPrintable, kBase64 };

Declared DeclaredEncoding(PartHeader& header) {
  if (header.Has(N().base64)) return Declared::kBase64;
  if (header.Has(N().quotedPrintable)) return Declared::kQuotedPrintable;
  if (header.Has(N().sevenBit) || header.Has(N().eightBit) || header.Has(N().binary)) return Declared::kUnchanged;
  return Declared::kNone;
}

// Every allocation of the splitter passes the test-only fault switch.
bool AllocationRefused() { return fault::ShouldFail(fault::Site::kAllocate); }

std::unique_ptr<uint8_t[]> NewBytes(size_t n) {
  return std::unique_ptr<uint8_t[]>(AllocationRefused() ? nullptr : new (std::nothrow) uint8_t[n]);
}

// Each decoder hands its output to `part` (NUL-terminated after its length).
// False when memory runs out.
bool TakeBase64(std::string_view body, DecodedPart* part, int32_t* invalid) {
  const size_t room = body.size() / 4 * 3 + 3;  // never fills: four characters give three bytes
  auto bytes = NewBytes(room + 1);
  if (!bytes) return false;
  Base64DecodeState state;
  size_t n = room;
  int32_t found = 0;
  Base64Decode(body.data(), body.size(), bytes.get(), &n, &state, &found);
  bytes[n] = 0;
  if (invalid != nullptr) *invalid = found;
  part->owned = std::move(bytes);
  part->data = part->owned.get();
  part->length = n;
  return true;
}

bool TakeQuotedPrintable(std::string_view body, DecodedPart* part) {
  auto bytes = NewBytes(body.size() + 1);
  if (!bytes) return false;
  size_t n = 0;
  QuotedPrintableDecode(body.data(), body.size(), bytes.get(), &n);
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

// The part's bytes, taken as a text up to their first NUL, in Windows-1252.
bool ConvertUtf8(DecodedPart* part) {
  const void* nul = part->length != 0 ? std::memchr(part->data, 0, part->length) : nullptr;
  const size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - part->data) : part->length;
  auto bytes = NewBytes(n + 1);
  if (!bytes) return false;
  part->length = Utf8ToWindows(part->data, n, bytes.get());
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
  bool complete = false;  // every byte written and the file closed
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

WriteOutcome WriteWholeFile(const char* path, const DecodedPart& part) {
  WriteOutcome outcome;
  SystemFile file;
  if (!file.Open(path, FileAccess::kCreate)) return outcome;
  outcome.opened = true;
  bool complete = true;
  if (part.streamBase64) {
    complete = WriteBase64(file, part, &outcome.written);
  } else if (part.length != 0) {
    complete = WriteBytes(file, part.data, part.length, &outcome.written);
  }
  const bool closed = file.Close();
  outcome.complete = complete && closed;
  return outcome;
}

}  // namespace

// ------------------------------------------------------------------- names

int32_t AttachmentFileName(std::string_view headerBlock, char* name, size_t* length) {
  auto value =
      std::unique_ptr<char[]>(AllocationRefused() ? nullptr : new (std::nothrow) char[headerBlock.size() + 1]);
  if (!value) return kErrNoMemory;
  size_t n = ParameterValue(headerBlock, "filename=", value.get());
  if (n == 0) n = ParameterValue(headerBlock, "name=", value.get());
  DecodeEncodedWords(std::string_view(value.get(), n), name, length);
  return kOk;
}

// ------------------------------------------------------------------- parts

// A kept attachment name always fits DecodedPart::name.
static_assert(names::kMailAttachmentNames.maxLength == kMaxAttachmentName);

int32_t DecodePart(std::string_view part, DecodedPart* out, CharsetCode charset, int32_t* counter,
                   const PartBlankLines* blankLines) {
  out->name[0] = '\0';
  out->kind = kTextBody;
  out->length = 0;
  out->data = nullptr;
  out->owned.reset();
  out->streamBase64 = false;
  out->base64Body = {};

  // A part without a blank line has no body: nothing is written for it.
  const int64_t h = blankLines != nullptr && blankLines->crLfCrLf >= 0 ? blankLines->crLfCrLf + 4 : HeaderEnd(part);
  if (h < 0) return kErrNothingWritten;

  PartHeader header(part, blankLines);
  const bool attachment = header.Has(N().attachment) || header.Has(N().inlinePart);
  const Declared declared = DeclaredEncoding(header);
  const bool rtf = !attachment && header.Has(N().rtf);
  const std::string_view body = part.substr(static_cast<size_t>(h));

  if (attachment) {
    out->kind = kAttachment;
    const std::string_view headerBlock = part.substr(0, static_cast<size_t>(h));
    auto raw =
        std::unique_ptr<char[]>(AllocationRefused() ? nullptr : new (std::nothrow) char[headerBlock.size() + 1]);
    if (!raw) return kErrNoMemory;
    size_t rawLength = 0;
    if (AttachmentFileName(headerBlock, raw.get(), &rawLength) != kOk) return kErrNoMemory;
    const names::ReducedName reduced =
        names::ReduceOutsideName({raw.get(), rawLength}, names::kMailAttachmentNames);
    switch (reduced.fate) {
      case names::NameFate::kTooLong:
        return kErrGeneric;  // refused: a cut name could be another file's
      case names::NameFate::kNoName:
        std::snprintf(out->name, sizeof out->name, "%d.txt", static_cast<int>((*counter)++));
        break;
      case names::NameFate::kKept:
        std::memcpy(out->name, reduced.name.c_str(), reduced.name.size() + 1);
        break;
    }
    if (declared == Declared::kBase64) return TakeBase64Streamed(body, out) ? kOk : kErrNoMemory;
    if (declared == Declared::kQuotedPrintable) return TakeQuotedPrintable(body, out) ? kOk : kErrNoMemory;
    TakeUnchanged(body, out);
    return kOk;
  }

  if (declared == Declared::kBase64) {
    // An HTML part in base64 is written as a text body, as peers expect.
    out->kind = rtf ? kRtfBody : kTextBody;
    return TakeBase64Streamed(body, out) ? kOk : kErrNoMemory;
  }

  if (header.Has(N().html) || (N().htmlOpen.Find(part, 0) >= 0 && N().htmlClose.Find(part, 0) >= 0)) {
    out->kind = kHtmlBody;  // no character set conversion
    if (declared == Declared::kQuotedPrintable) return TakeQuotedPrintable(body, out) ? kOk : kErrNoMemory;
    TakeUnchanged(body, out);
    return kOk;
  }

  out->kind = rtf ? kRtfBody : kTextBody;
  bool ok = true;
  switch (declared) {
    case Declared::kQuotedPrintable:
      ok = TakeQuotedPrintable(body, out);
      break;
    case Declared::kUnchanged:
      TakeUnchanged(body, out);
      break;
    default:
      // No declaration: the body is guessed from the Subject's character set.
      if (charset == kCharsetUtf8) {
        int32_t invalid = 0;
        ok = TakeBase64(body, out, &invalid);
        if (ok && invalid != 0) ok = TakeQuotedPrintable(body, out);
      } else if (charset == kCharsetLatin1) {
        ok = TakeQuotedPrintable(body, out);
      } else {
        TakeUnchanged(body, out);
      }
      break;
  }
  if (ok && charset == kCharsetUtf8) ok = ConvertUtf8(out);
  return ok ? kOk : kErrNoMemory;
}

int32_t WritePart(const DecodedPart& part, const char* mailfolder, const char* htmlfolder, const char* pjfolder,
                  int32_t foldersarefiles, bool* incomplete) {
  const bool intoFolders = foldersarefiles == 0;
  const char* folder = pjfolder;
  const char* file = nullptr;
  switch (part.kind) {
    case kTextBody:
      folder = mailfolder;
      file = "corps.txt";
      break;
    case kHtmlBody:
      folder = htmlfolder;
      file = "corps.html";
      break;
    case kAttachment:
      file = part.name;
      break;
    case kRtfBody:
      file = part.name[0] != '\0' ? part.name : "message.rtf";
      break;
  }
  if (!intoFolders) {
    file = nullptr;  // the folder argument names the file itself
    if ((part.kind == kTextBody || part.kind == kHtmlBody) && folder[0] == '\0') return kOk;  // not wanted
  }
  char path[kMaxPathBytes + 1];
  if (!JoinPath(folder, file, path)) return kErrGeneric;
  const WriteOutcome outcome = WriteWholeFile(path, part);
  if (!outcome.opened) return kErrGeneric;
  if (!outcome.complete) {
    if (incomplete != nullptr) *incomplete = true;
    return kErrGeneric;
  }
  return kOk;
}

// ------------------------------------------------------------------- walks

namespace {

struct LevelNeedles {
  explicit LevelNeedles(std::string_view delimiter, std::string_view closing) : delimiter(delimiter), closing(closing) {}
  NoCaseNeedle delimiter;
  NoCaseNeedle closing;
};

}  // namespace

int32_t WalkMultipart(std::string_view text, std::string_view delimiter, WalkContext* context, size_t* walkedEnd) {
  if (walkedEnd != nullptr) *walkedEnd = 0;
  if (delimiter.size() + 2 > NoCaseNeedle::kMaxLength) return kErrGeneric;
  char closingText[NoCaseNeedle::kMaxLength];
  std::memcpy(closingText, delimiter.data(), delimiter.size());
  std::memcpy(closingText + delimiter.size(), "--", 2);
  const std::string_view closing(closingText, delimiter.size() + 2);
  // Kept off the stack: nested walks recurse.
  std::unique_ptr<LevelNeedles> needles(AllocationRefused() ? nullptr
                                                            : new (std::nothrow) LevelNeedles(delimiter, closing));
  if (!needles) {
    context->incomplete = true;  // out of memory: the walk cannot be a success
    return kErrNoMemory;
  }

  const int64_t s = context->budget.Find(needles->delimiter, text, 0);
  if (s < 0) return kErrGeneric;
  const size_t start = static_cast<size_t>(s) + delimiter.size();
  const int64_t e = context->budget.Find(needles->closing, text, start);
  if (e < 0) return kErrGeneric;  // nothing is written

  // From just after the first delimiter up to and including the closing
  // one; preamble and epilogue are ignored.
  const size_t end = static_cast<size_t>(e) + closing.size();
  const std::string_view content = text.substr(start, end - start);
  if (walkedEnd != nullptr) *walkedEnd = end;

  MatchIterator delimiters(needles->delimiter, content, 1);
  HeaderSearch::LfLfFacts lfLfFacts;  // one scan of the body for LF LF serves both
  HeaderSearch contentTypes(N().contentType, content, &lfLfFacts);
  HeaderSearch multiparts(N().multipart, content, &lfLfFacts);

  int32_t result = kErrGeneric;
  int64_t pos = 0;
  for (;;) {
    const int64_t next = delimiters.Next();
    size_t skipUntil = 0;  // parts of a nested walk that ran are not visited again

    const int64_t ct = contentTypes.FindFrom(static_cast<size_t>(pos));
    // A part without a Content-Type in its header block is never written;
    // nor is the segment that starts at the closing delimiter.
    if (ct >= 0) {
      bool leaf = true;
      if (multiparts.FindFrom(static_cast<size_t>(ct)) >= 0 && context->depth < kMaxNestingDepth) {
        const std::string_view nestedText = content.substr(static_cast<size_t>(ct));
        char nested[kDelimiterBufferBytes];
        if (ExtractBoundary(nestedText, nested, &context->budget) == 0) {
          leaf = false;  // "multipart/" without a boundary: skipped
        } else {
          // The nested walk starts at this part's Content-Type, so it makes
          // progress even when its boundary equals an outer one.
          size_t nestedEnd = 0;
          ++context->depth;
          const int32_t r = WalkMultipart(nestedText, nested, context, &nestedEnd);
          --context->depth;
          if (nestedEnd != 0) {
            // It walked its parts: done, whatever the last one gave. Its bytes
            // are not decoded again as one leaf.
            result = r;
            leaf = false;
            skipUntil = static_cast<size_t>(ct) + nestedEnd;
          }
        }
      }
      if (leaf) {
        const size_t partEnd = next >= 0 ? static_cast<size_t>(next) : content.size();
        const std::string_view partText = content.substr(static_cast<size_t>(pos), partEnd - static_cast<size_t>(pos));
        DecodedPart decoded;
        const PartBlankLines known = contentTypes.Inside(static_cast<size_t>(pos), partEnd);
        result = DecodePart(partText, &decoded, context->charset, &context->counter, &known);
        if (result == kErrNoMemory) context->incomplete = true;  // a part lost: no success
        if (result == kOk) {
          result = WritePart(decoded, context->mailfolder, context->htmlfolder, context->pjfolder,
                             context->foldersAreFiles, &context->incomplete);
        }
      }
    }

    pos = next;
    while (pos >= 0 && static_cast<size_t>(pos) < skipUntil) pos = delimiters.Next();
    if (pos < 0) break;
  }
  return result;
}

// ------------------------------------------------------------------- mails

CharsetCode SubjectCharset(std::string_view mail) {
  const int64_t s = FindInHeader("Subject: ", mail, 0);
  const int64_t e = FindInHeader("\r\n\r\n", mail, 0);
  if (s < 0 || e < 0 || s >= e) return kCharsetNone;
  const int64_t c = FindInHeader("\r", mail, s);
  if (c < 0) return kCharsetNone;
  constexpr size_t kMaxLine = 255;
  const std::string_view line = mail.substr(static_cast<size_t>(s), std::min(static_cast<size_t>(c - s), kMaxLine));
  char decoded[kMaxLine + 1];
  return DecodeEncodedWords(line, decoded);  // only the code is used
}

int32_t SplitMime(std::string_view mail, const char* mailfolder, const char* htmlfolder, const char* pjfolder,
                  int32_t foldersarefiles) {
  bool written = false;
  const CharsetCode charset = SubjectCharset(mail);

  char delimiter[kDelimiterBufferBytes];
  const int64_t b = ExtractBoundary(mail, delimiter);
  if (b > 0) {
    WalkContext context;
    context.mailfolder = mailfolder;
    context.htmlfolder = htmlfolder;
    context.pjfolder = pjfolder;
    context.foldersAreFiles = foldersarefiles;
    context.charset = charset;
    context.budget.remaining = kScanBudgetPerByte * (static_cast<uint64_t>(mail.size()) + 1) + (uint64_t{1} << 20);
    const int32_t r = WalkMultipart(mail.substr(static_cast<size_t>(b)), delimiter, &context);
    // A success means every file of the walk is complete.
    written = r == kOk && !context.incomplete;
    return written ? kOk : kErrNothingWritten;
  }

  // Single-part mail.
  const int64_t h = HeaderEnd(mail);
  if (h < 0) return kErrNothingWritten;
  const std::string_view body = mail.substr(static_cast<size_t>(h));
  PartHeader header(mail);
  DecodedPart decoded;
  char path[kMaxPathBytes + 1];
  int32_t r = kErrGeneric;

  if (N().pkcs7x.Find(mail, 0) >= 0 || N().pkcs7.Find(mail, 0) >= 0) {
    // S/MIME: the base64 body goes to pjfolder itself, whatever
    // foldersarefiles says; invalid characters are ignored.
    if (!TakeBase64Streamed(body, &decoded)) return kErrNoMemory;
    if (!JoinPath(pjfolder, nullptr, path)) return kErrNothingWritten;
  } else {
    const bool html = header.Has(N().html) || (N().htmlOpen.Find(mail, 0) >= 0 && N().htmlClose.Find(mail, 0) >= 0);
    const char* folder = html ? htmlfolder : mailfolder;
    const char* file = foldersarefiles == 0 ? (html ? "corps.html" : "corps.txt") : nullptr;
    if (file == nullptr && folder[0] == '\0') return kErrNothingWritten;
    if (!JoinPath(folder, file, path)) return kErrNothingWritten;
    // Decoded by its declaration; a body that declares none is taken as it is.
    bool ok = true;
    switch (DeclaredEncoding(header)) {
      case Declared::kBase64:
        ok = TakeBase64Streamed(body, &decoded);
        break;
      case Declared::kQuotedPrintable:
        ok = TakeQuotedPrintable(body, &decoded);
        break;
      default:
        TakeUnchanged(body, &decoded);
        break;
    }
    if (!ok) return kErrNoMemory;
  }

  const WriteOutcome outcome = WriteWholeFile(path, decoded);
  if (!outcome.opened) return kErrNothingWritten;
  written = outcome.written > 0;
  r = outcome.complete ? kOk : kErrGeneric;
  return written ? r : kErrNothingWritten;
}

}  // namespace korv::mime
