// DecodeEncodedWords and the mail body's quoted-printable decoder on
// arbitrary texts, each into a heap block of exactly the room it documents
// (L + 1 bytes), so any write past it is caught. The decoded text is
// NUL-terminated at its reported length, holds no NUL before it, is never
// longer than the input, and the code is one of the three character set
// codes. ReadHeaderWords (names, subjects) is never longer than its input
// and holds no NUL; the Windows-1252 conversion of the input read as UTF-8
// is at most 4 bytes per byte; the guesses' tests (CouldBeQuotedPrintable,
// IsWholeBase64, IsValidUtf8) run over the same bytes.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "mime/encoded_words.h"
#include "mime/transfer_decoding.h"
#include "platform/charsets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  // The host hands over texts up to their first NUL; the routine must also
  // stand a view with NUL bytes inside.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto out = std::make_unique<char[]>(size + 1);
  size_t n = 0;
  const int32_t code = korv::mime::DecodeEncodedWords(text, out.get(), &n);
  if (code < 0 || code > 2) __builtin_trap();
  if (n > size || out[n] != '\0' || std::strlen(out.get()) != n) __builtin_trap();

  const std::string windows = korv::charsets::ToWindows1252(text, korv::charsets::Charset::kUtf8);
  if (windows.size() > 4 * size) __builtin_trap();

  size_t pieces = 0;
  for (const korv::mime::HeaderTextPiece& piece : korv::mime::ReadHeaderWords(text)) {
    pieces += piece.bytes.size();
    if (piece.bytes.find('\0') != std::string::npos) __builtin_trap();
  }
  if (pieces > size) __builtin_trap();
  (void)korv::mime::HeaderTextToWindows(text);

  auto qp = std::make_unique<uint8_t[]>(size + 1);
  size_t q = 0;
  korv::mime::QuotedPrintableDecodeMail(text.data(), size, qp.get(), &q);
  if (q > size || qp[q] != 0) __builtin_trap();
  // Text that could be quoted-printable and has no "=" comes out unchanged.
  if (korv::mime::CouldBeQuotedPrintable(text.data(), size) && text.find('=') == std::string_view::npos &&
      (q != size || std::memcmp(qp.get(), data, size) != 0))
    __builtin_trap();
  (void)korv::mime::IsWholeBase64(text.data(), size);
  (void)korv::mime::IsValidUtf8(data, size);
  return 0;
}
