// The whole HPRIM method: record -> "[En-tête]" ... "[Texte]" text.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "hprim/hprim_decoder.h"
#include "platform/local_time.h"
#include "platform/owned_buffer.h"
#include "platform/result_codes.h"

namespace korv {
namespace {

// The fixed texts are Macintosh Roman, like the converted report text:
// 0x90 is the e-circumflex of "En-tête", 0x8E the e-acute of "Médecin".
constexpr char kHeaderTitle[] = "[En-t\x90te]";
constexpr char kDoctorLabel[] = "M\x8E" "decin = ";
constexpr char kTextTitle[] = "[Texte]";

// Values below 10 get a leading zero ("0%i"), others are written plainly.
// Written on their own so that no field, however odd, can overflow `out`.
void TwoDigits(int value, char* out, size_t room) {
  std::snprintf(out, room, value >= 0 && value < 10 ? "0%i" : "%i", value);
}

}  // namespace

int32_t DecodeHprimReport(Platform* services, const uint8_t* record, int32_t len, const char* key, uint8_t** text,
                          uint32_t* textLength, HprimNames* names, const std::tm* now) {
  *text = nullptr;
  *textLength = 0;

  HprimDecoder decoder;
  decoder.Init(services);
  OwnedBuffer<HprimHeader> header(services, Bytes::kPublic);
  const uint8_t* body = nullptr;
  uint32_t bodyLength = 0;
  int32_t code = decoder.ParseHprimRecord(record, len, header.out(), &body, &bodyLength);
  if (code != kOk) return code;
  const HprimHeader& h = *header.get();

  // The header section is made first: the report text is then written
  // straight after it, into the one buffer handed out.
  const std::tm clock = now != nullptr ? *now : LocalTimeNow();
  char day[16], month[16], hours[16], minutes[16], seconds[16];
  TwoDigits(clock.tm_mday, day, sizeof day);
  TwoDigits(clock.tm_mon + 1, month, sizeof month);
  TwoDigits(clock.tm_hour, hours, sizeof hours);
  TwoDigits(clock.tm_min, minutes, sizeof minutes);
  TwoDigits(clock.tm_sec, seconds, sizeof seconds);

  // Three names of at most 40 bytes, two numbers and five short fields:
  // well inside this buffer; snprintf cuts rather than overflows anyway.
  char head[512];
  const int headLength = std::snprintf(
      head, sizeof head,
      "%s\nEmetteur = %s\nCabinet = %s\n%s%s\nASCII = %i\nDate = %s/%s/%i\nHeure = %s:%s:%s\n\n%s\n",
      kHeaderTitle, h.emetteur, h.cabinet, kDoctorLabel, h.medecin, static_cast<int>(h.asciiMode), day,
      month, clock.tm_year + 1900, hours, minutes, seconds, kTextTitle);
  if (headLength < 0 || static_cast<size_t>(headLength) >= sizeof head) return kErrGeneric;

  code = decoder.DecodeReportText(head, static_cast<uint32_t>(headLength), body, bodyLength, key, h.asciiMode,
                                  text, textLength);
  decoder.Term();
  if (code != kOk) return code;

  std::memcpy(names->labo, h.emetteur, sizeof names->labo);
  std::memcpy(names->destinataire, h.medecin, sizeof names->destinataire);
  return kOk;
}

}  // namespace korv
