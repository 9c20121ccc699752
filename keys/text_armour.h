// The "#BINASCII1#" text form of encrypted blocks: the byte count, the bytes
// as four symbols per three, and an XOR check, in lines of 60 characters
// between "#BINASCII1#" and "#ENDBINASCII1#". Decoding looks only between the
// markers and skips every character outside the alphabet.
#pragma once
#include <cstdint>
#include <functional>

namespace korv {

class Platform;

// Symbol value i is character i. The first sixteen are the hexadecimal
// digits, so the 8-digit counts and checks are alphabet text too. No space,
// CR, LF or "#"; no "-" (a line opening with "--" could pass for a MIME
// boundary) and no "=" (quoted-printable). Every peer uses this alphabet:
// it never changes.
inline constexpr char kArmourAlphabet[] =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/";
static_assert(sizeof(kArmourAlphabet) == 65);

inline constexpr const char* kArmourBegin = "#BINASCII1#";
inline constexpr const char* kArmourEnd = "#ENDBINASCII1#";
inline constexpr uint32_t kArmourLineLength = 60;
// What the encoder reads behind and ahead of the group it writes: the
// stretch of bytes whose check it has not folded yet (16 KB), and the read
// and write reach of its vector steps.
inline constexpr uint32_t kArmourInPlaceSlack = 16 * 1024 + 512;

class TextArmour {
 public:
  TextArmour() = default;
  TextArmour(const TextArmour&) = delete;
  TextArmour& operator=(const TextArmour&) = delete;

  virtual int32_t Init(Platform* services);  // 0
  // *outText (not NUL-terminated, *outLength bytes) comes from the services
  // object and belongs to the caller. 0, or -7 with nothing handed out.
  virtual int32_t Encode(const uint8_t* data, uint32_t count, uint8_t** outText,
                         uint32_t* outLength);  // 1
  // 0: decoded; -3: check mismatch, the decoded bytes are handed out all the
  // same; -4: no block or a bad length, nothing handed out; -7: no memory.
  virtual int32_t Decode(const uint8_t* text, uint32_t length, uint8_t** outData,
                         uint32_t* outLength);  // 2
  virtual int32_t Term();  // 3

  virtual ~TextArmour() = default;

  // Decode of a NUL-terminated text, as Decode(text, strlen(text)) gives it,
  // without a pass of its own to find the terminator.
  int32_t DecodeText(const char* text, uint8_t** outData, uint32_t* outLength);

  // The parts of Encode, for a caller that puts the text inside a larger
  // buffer of its own: the armoured length of count bytes (0 when it would
  // not fit 32 bits), and the text written at `text` (EncodedLength bytes).
  // The text may lie in the buffer that holds the data, before it, when it
  // ends at least kArmourInPlaceSlack bytes before the data ends: the text
  // grows faster than the data is read, so the writing never reaches bytes
  // still to be read.
  uint32_t EncodedLength(uint32_t count);
  void EncodeInto(const uint8_t* data, uint32_t count, uint8_t* text);

  // Told while a decoding makes its bytes: the buffer it hands out, how
  // many of its first bytes are final (they only grow) and how many it
  // will hold. The one told may change those bytes (a caller taking key
  // layers off as they come); a decoding that then fails wipes its buffer
  // before it lets it go.
  using BytesMade = std::function<void(uint8_t* bytes, uint32_t made, uint32_t total)>;
  void OnBytes(BytesMade told) { bytesMade_ = std::move(told); }

 private:
  // Decode of the text between the markers.
  // `toTerminator` (open only): the span runs to the text's NUL, at most
  // spanLength bytes on, its length not yet known.
  int32_t DecodeSpan(const uint8_t* span, uint32_t spanLength, bool open, uint8_t** outData, uint32_t* outLength,
                     bool toTerminator = false);

  Platform* services_ = nullptr;  // not owned
  BytesMade bytesMade_;
};

}  // namespace korv
