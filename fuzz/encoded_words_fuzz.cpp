// DecodeEncodedWords, Utf8ToWindows and the mail body's quoted-printable
// decoder on arbitrary texts, each into a heap block of exactly the room it
// documents (L + 1 bytes), so any write past it is caught. The decoded text
// is NUL-terminated at its reported length, holds no NUL before it, is never
// longer than the input, and the code is one of the three character set
// codes. DecodeHeaderWords (names) is never longer than its input and holds
// no NUL; the guesses' tests (CouldBeQuotedPrintable, IsWholeBase64,
// IsValidUtf8) run over the same bytes.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "mime/encoded_words.h"
#include "mime/transfer_decoding.h"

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

  auto windows = std::make_unique<uint8_t[]>(size + 1);
  const size_t w = korv::mime::Utf8ToWindows(data, size, windows.get());
  if (w > size || windows[w] != 0) __builtin_trap();

  const std::string name = korv::mime::DecodeHeaderWords(text);
  if (name.size() > size || name.find('\0') != std::string::npos) __builtin_trap();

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
