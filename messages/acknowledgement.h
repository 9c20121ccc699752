// The acknowledgement of receipt sent back for a message: one line
//   <ACKSUIVI><ID>identifier</ID><LOCALTIME>YYYY-MM-DD hh:mm:ss</LOCALTIME></ACKSUIVI>
#pragma once
#include <cstdint>

namespace korv {

// Fixed pieces (53 bytes) and the date and time (19 bytes) around the
// identifier.
inline constexpr uint32_t kAcknowledgementOverhead = 72;

// Writes the acknowledgement of `messageId` into `out`, NUL-terminated, or
// the empty text when the identifier is empty or the text would not fit in
// `outCapacity` bytes with its terminator (an acknowledgement cut short
// would name another message). The type does not change the text.
void BuildAcknowledgement(const char* type, const char* messageId, char* out, uint32_t outCapacity);

}  // namespace korv
