// The MIME splitter: writes the plain-text body, the HTML body, an RTF body
// and each attachment of a received mail into files of the folders the
// caller names. Headers are read into records (mime/header_fields.h) as
// mailers write them; a part ends where the line end before its delimiter
// line begins, and delimiter lines are matched against the stack of
// enclosing boundaries, so a part whose closing line is missing ends at its
// parent's boundary.
//
// The mail comes from anyone. Whatever it holds, the splitter writes only
// inside the three folders it was given, never writes two parts over each
// other, and its time is linear in the mail's size: one pass over the
// lines, nesting bounded (kMaxNestingDepth), parts bounded (kMaxParts). A
// part that cannot be written whole, or a mail cut short by a bound, is
// reported: success means every part is in its file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "mime/encoded_words.h"

namespace korv::mime {

enum PartKind : int32_t {
  kTextBody = 0,
  kAttachment = 1,
  kHtmlBody = 2,
  kRtfBody = 3,
};

inline constexpr size_t kMaxPathBytes = 499;        // folder + file name, terminator excluded
inline constexpr size_t kMaxAttachmentName = 255;   // UTF-16 units of a file name taken from a mail
inline constexpr int kMaxNestingDepth = 64;         // multipart levels below the mail that are walked
inline constexpr int32_t kMaxParts = 10000;         // parts decoded per mail; beyond, the split stops and fails

// One decoded part: its bytes (owned, or a view into the mail when the body
// is taken unchanged). A base64
// body written as it is decoded is kept as its text (streamBase64): the
// decoding happens piece by piece while the file is written.
struct DecodedPart {
  const uint8_t* data = nullptr;
  size_t length = 0;
  std::unique_ptr<uint8_t[]> owned;
  bool streamBase64 = false;
  std::string_view base64Body;
  size_t pieceRoom = 0;  // bytes of the piece buffer (owned) of a streamed body
};

// Splits the mail (its bytes before the first NUL). Returns 0 when every
// part that should be written was written whole (or, for a single-part
// mail, when its body was written and closed); -1 when the body of a
// single-part mail was written but could not be written or closed
// completely; -3 when nothing was written, or when a part was lost: refused
// (name or path too long, no body), not written whole, nested beyond
// kMaxNestingDepth, or beyond kMaxParts. The parts that could be written
// are written either way.
int32_t SplitMime(std::string_view mail, const char* mailfolder, const char* htmlfolder, const char* pjfolder,
                  int32_t foldersarefiles);

// CharsetCode of the encoded words on the first line of the mail's Subject
// field.
CharsetCode SubjectCharset(std::string_view mail);

}  // namespace korv::mime
