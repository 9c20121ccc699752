// The MIME splitter: writes the plain-text body, the HTML body, an RTF body
// and each attachment of a received mail into files of the folders the
// caller names. It finds its way by searching for fixed header texts
// (ASCII letters compared without regard to case), as the mails of the
// network's peers have always been read.
//
// The mail comes from anyone. Whatever it holds, the splitter writes only
// inside the three folders it was given, and its time is linear in the
// mail's size: nesting is bounded (kMaxNestingDepth), a nested walk never
// walks the same bytes twice, and the searches that nested parts could make
// overlap draw on a budget proportional to the mail's size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "mime/encoded_words.h"
#include "mime/header_search.h"
#include "mime/text_search.h"

namespace korv::mime {

enum PartKind : int32_t {
  kTextBody = 0,
  kAttachment = 1,
  kHtmlBody = 2,
  kRtfBody = 3,
};

inline constexpr size_t kMaxPathBytes = 499;        // folder + file name, terminator excluded
inline constexpr size_t kMaxAttachmentName = 255;   // bytes of a file name taken from a mail
inline constexpr int kMaxNestingDepth = 64;         // multipart levels walked; deeper parts are leaves
inline constexpr uint64_t kScanBudgetPerByte = 64;  // nested searches: one full pass per level

// One decoded part: its bytes (owned, or a view into the mail when the body
// is taken unchanged), its kind, and for attachments its file name. A base64
// body written as it is decoded is kept as its text (streamBase64): the
// decoding happens piece by piece while the file is written.
struct DecodedPart {
  const uint8_t* data = nullptr;
  size_t length = 0;
  std::unique_ptr<uint8_t[]> owned;
  bool streamBase64 = false;
  std::string_view base64Body;
  size_t pieceRoom = 0;  // bytes of the piece buffer (owned) of a streamed body
  PartKind kind = kTextBody;
  char name[kMaxAttachmentName + 1] = {};
};

// Where the parts go and what one SplitMime call shares among its walks.
struct WalkContext {
  const char* mailfolder = "";
  const char* htmlfolder = "";
  const char* pjfolder = "";
  int32_t foldersAreFiles = 0;
  CharsetCode charset = kCharsetNone;
  int32_t counter = 1;  // numbers the attachments without a name: 1.txt, 2.txt, ...
  int depth = 0;
  ScanBudget budget;
  bool incomplete = false;  // a file was opened but not written or closed completely
};

// Splits the mail (its bytes before the first NUL). Returns 0 when a
// multipart walk ended with a successful part and no file was left
// incomplete, or when the body of a single-part mail was written and
// closed; -1 when a single-part body was written but could not be written
// or closed completely; -3 otherwise (nothing written, or the walk ended
// with a failed part).
int32_t SplitMime(std::string_view mail, const char* mailfolder, const char* htmlfolder, const char* pjfolder,
                  int32_t foldersarefiles);

// CharsetCode of the encoded words on the first line of the Subject header.
CharsetCode SubjectCharset(std::string_view mail);

// Writes the parts of one multipart body found in text with the delimiter
// ("--" + boundary). Returns the result of the last part handled (0 when it
// was written), -1 when no part was handled. *walkedEnd (when given)
// receives the end in text of the delimited content that was walked, or 0
// when the delimiters were not found.
int32_t WalkMultipart(std::string_view text, std::string_view delimiter, WalkContext* context,
                      size_t* walkedEnd = nullptr);

// Decodes one part (its text from its delimiter line or, for the first
// part, from just after the delimiter). Returns 0; -3 for a part without a
// blank line (it has no body); -1 for an attachment whose name is too long;
// -7 when memory runs out. blankLines, when given, saves scanning the part
// for its blank lines again.
int32_t DecodePart(std::string_view part, DecodedPart* out, CharsetCode charset, int32_t* counter,
                   const PartBlankLines* blankLines = nullptr);

// File name of an attachment: "filename=", else "name=", with its encoded
// words decoded (bytes kept in the word's character set). name must hold
// headerBlock.size() + 1 bytes; *length receives the name's length.
// Returns 0, or -7 when its working buffer cannot be had.
int32_t AttachmentFileName(std::string_view headerBlock, char* name, size_t* length);

// Writes one decoded part to its file. Returns 0 (written and closed, or a
// body with no file to go to), -1 (refused path, or the file could not be
// opened, written or closed); *incomplete is set when a file was opened but
// not completely written or closed.
int32_t WritePart(const DecodedPart& part, const char* mailfolder, const char* htmlfolder, const char* pjfolder,
                  int32_t foldersarefiles, bool* incomplete = nullptr);

}  // namespace korv::mime
