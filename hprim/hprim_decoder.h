// HPRIM laboratory report records: a 256-byte header of names and numbers,
// then the report text, run-length coded and scrambled with a repeating-key
// XOR. HprimDecoder takes a record apart and turns its body into text in
// the Macintosh Roman character set; DecodeHprimReport is the whole method.
//
// Record layout (offsets in bytes):
//   0   40  sender name (the laboratory), space padded   -> emetteur
//   40  40  practice name, space padded                  -> cabinet
//   80  40  doctor name, space padded, filtered          -> medecin
//   120  2  character set number, decimal                -> asciiMode
//   122  2  a second two-digit number                    -> secondNumber
//   124 132 not read
//   256 ... body
//
// Body code after descrambling: a byte other than 0x02 stands for itself;
// 0x02 v c (v != 0) is v repeated c times; 0x02 0x00 stands for nothing.
//
// Memory: the body is descrambled as it is read and the text is expanded,
// trimmed and converted in one stream, sized by a first run of that stream,
// so the one buffer the decoder fills is the result itself (after the
// header section, for the whole method). An expansion over
// kHprimMaxExpansion bytes is refused before anything is allocated.
#pragma once
#include <cstdint>
#include <ctime>

#include "platform/platform.h"

namespace korv {

inline constexpr int32_t kHprimMinRecord = 255;     // shorter records are refused
inline constexpr uint32_t kHprimBodyOffset = 256;
inline constexpr uint32_t kHprimNameBytes = 40;
inline constexpr uint32_t kHprimMaxKeyBytes = 99;   // longer keys are cut to this
inline constexpr uint8_t kHprimRunMark = 0x02;
// Real reports are kilobytes; the run-length code turns 3 bytes into 255,
// so without a bound an 8 MB record would ask for 680 MB of text.
inline constexpr uint64_t kHprimMaxExpansion = uint64_t{64} << 20;  // 64 MiB

struct HprimHeader {
  char cabinet[kHprimNameBytes + 1];   // NUL-terminated, trailing spaces removed
  char emetteur[kHprimNameBytes + 1];
  char medecin[kHprimNameBytes + 1];   // only name characters and "?"
  int32_t asciiMode;
  int32_t secondNumber;                // read, not used
};

// Texts handed out by the decoder come from the services object's Allocate,
// are NUL-terminated and belong to the caller; *outLength excludes the NUL.
// Operations return 0, -1 (record too short), -7 (no memory) or, for a
// body, kErrReportTooLarge (its expansion is over kHprimMaxExpansion).
class HprimDecoder {
 public:
  HprimDecoder() = default;
  HprimDecoder(const HprimDecoder&) = delete;
  HprimDecoder& operator=(const HprimDecoder&) = delete;

  virtual int32_t Init(Platform* services);
  // *header is new (release it through the services object); *body points
  // into the record.
  virtual int32_t ParseHprimRecord(const uint8_t* record, int32_t len, HprimHeader** header,
                                   const uint8_t** body, uint32_t* bodyLength);
  virtual bool IsNameChar(uint8_t byte);
  virtual void TrimTrailingSpaces(char* field);
  // key: NUL-terminated, only its first 99 bytes count.
  virtual int32_t DescrambleAndExpand(const uint8_t* body, uint32_t length, const char* key,
                                      int32_t asciiMode, uint8_t** text, uint32_t* textLength);
  // The same text written after the prefixLength bytes of `prefix` in one
  // new buffer of exactly their length (plus the NUL), so that the whole
  // method never copies the report text.
  virtual int32_t DecodeReportText(const char* prefix, uint32_t prefixLength, const uint8_t* body,
                                   uint32_t length, const char* key, int32_t asciiMode, uint8_t** text,
                                   uint32_t* textLength);
  virtual int32_t ConvertReportText(const uint8_t* text, uint32_t length, int32_t asciiMode,
                                    uint8_t** out, uint32_t* outLength);
  virtual int32_t TrimLineEndSpaces(const uint8_t* text, uint32_t length, uint8_t** out,
                                    uint32_t* outLength);
  virtual int32_t EightBitToMac(const uint8_t* text, uint32_t length, uint8_t** out,
                                uint32_t* outLength);
  virtual int32_t FrenchSevenBitToMac(const uint8_t* text, uint32_t length, uint8_t** out,
                                      uint32_t* outLength);
  virtual void Term();
  virtual ~HprimDecoder() = default;

 private:
  // A buffer of length + 1 bytes for a text of at most `length` bytes.
  uint8_t* NewText(uint32_t length);

  Platform* services_ = nullptr;
};

// The laboratory's and the doctor's names as the method hands them back.
struct HprimNames {
  char labo[kHprimNameBytes + 1];
  char destinataire[kHprimNameBytes + 1];
};

// The whole method: parses the record, decodes its body, and builds the
// "[En-tête]" ... "[Texte]" text (Macintosh Roman, LF line ends) in *text,
// allocated through the services object (release it through one).
// `now` stands for the local clock when given (tests); null reads the clock.
// Results: 0; -1 when len < 255 (then nothing is written to the outputs);
// -7 when a buffer cannot be allocated; kErrReportTooLarge when the body
// expands to more than kHprimMaxExpansion bytes.
int32_t DecodeHprimReport(Platform* services, const uint8_t* record, int32_t len, const char* key, uint8_t** text,
                          uint32_t* textLength, HprimNames* names, const std::tm* now = nullptr);

}  // namespace korv
