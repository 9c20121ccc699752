#include "mime/encoded_words.h"

#include <algorithm>
#include <cstring>

#include "mime/header_search.h"
#include "mime/text_search.h"
#include "mime/transfer_decoding.h"
#include "platform/charsets.h"

namespace korv::mime {
namespace {

constexpr size_t kMaxCharsetName = 100;

}  // namespace

CharsetCode DecodeEncodedWords(std::string_view text, char* out, size_t* outLength) {
  static const NoCaseNeedle kOpen("=?");
  static const NoCaseNeedle kQuestion("?");
  static const NoCaseNeedle kClose("?=");

  const size_t L = text.size();
  CharsetCode code = kCharsetNone;
  size_t i = 0;       // search position
  size_t copied = 0;  // input before this has been dealt with
  size_t o = 0;
  bool ended = false;  // a word decoded to a NUL byte: the output stops there

  auto append = [&](const char* bytes, size_t n) {
    if (ended) return;
    const void* nul = std::memchr(bytes, 0, n);
    if (nul != nullptr) {
      n = static_cast<size_t>(static_cast<const char*>(nul) - bytes);
      ended = true;
    }
    std::memmove(out + o, bytes, n);
    o += n;
  };

  while (i < L) {
    const int64_t s = kOpen.Find(text, i);
    if (s < 0) break;
    const int64_t q1 = kQuestion.Find(text, static_cast<size_t>(s) + 2);
    if (q1 < 0) break;
    const int64_t q2 = kQuestion.Find(text, static_cast<size_t>(q1) + 1);
    const size_t fieldLength = q2 >= 0 ? static_cast<size_t>(q2 - q1 - 1) : 0;
    // Only an upper-case "B" alone selects base64; "b" and everything else is Q.
    const bool base64 = q2 >= 0 && fieldLength == 1 && text[static_cast<size_t>(q1) + 1] == 'B';

    // The name is read before the closing marker is sought, so an
    // unterminated word still sets the code.
    const std::string_view name = text.substr(static_cast<size_t>(s) + 2,
                                              std::min(static_cast<size_t>(q1 - s - 2), kMaxCharsetName));
    if (FindNoCase("iso-8859-1", name, 0) >= 0) {
      code = kCharsetLatin1;
    } else if (FindNoCase("utf-8", name, 0) >= 0) {
      code = kCharsetUtf8;
    }

    const size_t encodedStart = static_cast<size_t>(q1) + fieldLength + 2;
    if (encodedStart > L) break;
    const int64_t e = kClose.Find(text, encodedStart);
    if (e < 0) break;

    append(text.data() + copied, static_cast<size_t>(s) - copied);
    if (!ended) {
      // The decoded word is never longer than its encoded text, which lies
      // after o in the input, so it fits in what is left of out.
      const char* encoded = text.data() + encodedStart;
      const size_t encodedLength = static_cast<size_t>(e) - encodedStart;
      auto* dest = reinterpret_cast<uint8_t*>(out + o);
      size_t n = 0;
      if (base64) {
        Base64DecodeState state;
        int32_t invalid = 0;  // ignored
        n = encodedLength;
        Base64Decode(encoded, encodedLength, dest, &n, &state, &invalid);
      } else {
        QuotedPrintableDecode(encoded, encodedLength, dest, &n);  // "_" stays "_"
      }
      append(out + o, n);
    }
    copied = i = static_cast<size_t>(e) + 2;
  }
  if (copied < L) append(text.data() + copied, L - copied);
  out[o] = '\0';
  if (outLength != nullptr) *outLength = o;
  return code;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsFoldingBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An encoded word that starts at `at` ("=?"): charset (a "*language"
// suffix allowed), one-letter encoding, text without "?" or blanks, "?=".
struct EncodedWord {
  bool base64 = false;
  std::string_view charset;  // without its language
  std::string_view text;
  size_t end = 0;  // after "?="
};

bool ReadEncodedWord(std::string_view s, size_t at, EncodedWord* word) {
  size_t i = at + 2;
  const size_t charsetStart = i;
  while (i < s.size() && s[i] != '?' && !IsFoldingBlank(s[i])) ++i;
  if (i == charsetStart || i + 3 > s.size() || s[i] != '?') return false;
  word->charset = s.substr(charsetStart, i - charsetStart);
  word->charset = word->charset.substr(0, word->charset.find('*'));
  const char encoding = s[i + 1];
  if (s[i + 2] != '?') return false;
  if (encoding == 'B' || encoding == 'b') {
    word->base64 = true;
  } else if (encoding == 'Q' || encoding == 'q') {
    word->base64 = false;
  } else {
    return false;
  }
  const size_t textStart = i + 3;
  size_t k = textStart;
  while (k < s.size() && s[k] != '?' && !IsFoldingBlank(s[k])) ++k;
  if (k + 1 >= s.size() || s[k] != '?' || s[k + 1] != '=') return false;
  word->text = s.substr(textStart, k - textStart);
  word->end = k + 2;
  return true;
}

void AppendWordBytes(const EncodedWord& word, std::string* out) {
  if (word.base64) {
    std::string bytes(word.text.size(), '\0');  // base64 never grows
    Base64DecodeState state;
    size_t n = bytes.size();
    int32_t invalid = 0;  // ignored
    Base64Decode(word.text.data(), word.text.size(), reinterpret_cast<uint8_t*>(bytes.data()), &n, &state,
                 &invalid);
    out->append(bytes, 0, n);
    return;
  }
  for (size_t k = 0; k < word.text.size(); ++k) {
    const char c = word.text[k];
    if (c == '_') {
      out->push_back(' ');
    } else if (c == '=' && k + 2 < word.text.size() && HexDigit(word.text[k + 1]) >= 0 &&
               HexDigit(word.text[k + 2]) >= 0) {
      out->push_back(static_cast<char>(HexDigit(word.text[k + 1]) * 16 + HexDigit(word.text[k + 2])));
      k += 2;
    } else {
      out->push_back(c);
    }
  }
}

}  // namespace

std::vector<HeaderTextPiece> ReadHeaderWords(std::string_view text) {
  std::vector<HeaderTextPiece> pieces;
  auto plain = [&]() -> std::string& {
    if (pieces.empty() || pieces.back().encoded) pieces.push_back({});
    return pieces.back().bytes;
  };
  bool afterWord = false;  // only blanks since the last encoded word (in a plain piece of their own)
  size_t i = 0;
  while (i < text.size()) {
    EncodedWord word;
    if (text[i] == '=' && i + 1 < text.size() && text[i + 1] == '?' && ReadEncodedWord(text, i, &word)) {
      // Folding between two words is dropped; a word of the same charset
      // goes on the run before it.
      if (afterWord && !pieces.empty() && !pieces.back().encoded) pieces.pop_back();
      if (!(afterWord && !pieces.empty() && pieces.back().encoded && EqualNoCase(pieces.back().charset, word.charset)))
        pieces.push_back({std::string(), std::string(word.charset), true});
      std::string& bytes = pieces.back().bytes;
      const size_t before = bytes.size();
      AppendWordBytes(word, &bytes);
      const size_t nul = bytes.find('\0', before);
      if (nul != std::string::npos) {
        bytes.resize(nul);
        if (bytes.empty()) pieces.pop_back();
        return pieces;
      }
      i = word.end;
      afterWord = true;
      continue;
    }
    if (text[i] == '\0') return pieces;
    if (!IsFoldingBlank(text[i])) afterWord = false;
    plain().push_back(text[i++]);
  }
  return pieces;
}

std::string HeaderTextToWindows(std::string_view text) {
  std::string out;
  for (const HeaderTextPiece& piece : ReadHeaderWords(text)) {
    if (!piece.encoded) {
      out += piece.bytes;
      continue;
    }
    out += charsets::ToWindows1252(piece.bytes, charsets::FromLabel(piece.charset));
  }
  return out;
}

bool IsValidUtf8(const uint8_t* text, size_t length) {
  const std::string_view bytes(reinterpret_cast<const char*>(text), length);
  size_t i = 0;
  while (i < length) {
    if (text[i] < 0x80) {  // ASCII: the common case, no call
      ++i;
      continue;
    }
    char32_t character = 0;
    if (!charsets::NextCharacter(bytes, &i, &character)) return false;
  }
  return true;
}

}  // namespace korv::mime
