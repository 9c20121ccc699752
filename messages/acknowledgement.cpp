#include "messages/acknowledgement.h"

#include <cstring>
#include <initializer_list>

#include "platform/local_time.h"

namespace korv {

namespace {
constexpr char kOpen[] = "<ACKSUIVI><ID>";
constexpr char kIdClose[] = "</ID><LOCALTIME>";
constexpr char kClose[] = "</LOCALTIME></ACKSUIVI>";
constexpr uint32_t kDateTimeLength = 19;  // YYYY-MM-DD hh:mm:ss
static_assert(sizeof(kOpen) - 1 + sizeof(kIdClose) - 1 + sizeof(kClose) - 1 + kDateTimeLength ==
              kAcknowledgementOverhead);
}  // namespace

void BuildAcknowledgement(const char* type, const char* messageId, char* out, uint32_t outCapacity) {
  (void)type;  // every type of acknowledgement has the same text
  if (out == nullptr || outCapacity == 0) return;
  out[0] = '\0';
  if (messageId == nullptr || messageId[0] == '\0') return;
  const size_t idLength = std::strlen(messageId);
  if (idLength >= outCapacity || outCapacity - idLength <= kAcknowledgementOverhead) return;

  // FormatDateTime writes the 19 characters and a terminator; the buffer is
  // roomier in case a four-digit year ever grows.
  char stamp[32] = {};
  FormatDateTime(stamp);
  const size_t stampLength = std::strlen(stamp);
  if (idLength + stampLength + (kAcknowledgementOverhead - kDateTimeLength) < outCapacity) {
    char* cursor = out;
    for (const char* piece : {kOpen, messageId, kIdClose, static_cast<const char*>(stamp), kClose}) {
      const size_t n = std::strlen(piece);
      std::memcpy(cursor, piece, n);
      cursor += n;
    }
    *cursor = '\0';
  }
}

}  // namespace korv
