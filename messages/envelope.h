// Building and taking apart the plain envelope of a message (layout in
// envelope.cpp). Every out buffer comes from the services object's Allocate,
// holds exactly *outLength bytes without terminator and belongs to the
// caller. Results: 0, or -7 with nothing handed out.
#pragma once
#include <cstdint>

namespace korv {

class Platform;

// data, "#DESTBEGIN#", to, ",", cc, ",", bcc, "#DESTEND#" (null fields are
// empty).
int32_t AppendRecipients(Platform& services, const uint8_t* data, uint32_t length, uint8_t** out,
                         uint32_t* outLength, const char* to, const char* cc, const char* bcc);
// data followed by the text; nothing at all needs no buffer.
int32_t AppendText(Platform& services, const uint8_t* data, uint32_t length, uint8_t** out, uint32_t* outLength,
                   const char* text);
// The bytes before the first "#DESTBEGIN#", all of them when there is none.
int32_t ExtractBody(Platform& services, const uint8_t* data, uint32_t length, uint8_t** out, uint32_t* outLength);
// From the first "#DESTBEGIN#" to the end; none: no buffer, length 0, 0.
int32_t ExtractTrailer(Platform& services, const uint8_t* data, uint32_t length, uint8_t** out,
                       uint32_t* outLength);
// Writes the tagged block's content (NUL-terminated) into out, which holds
// at least 250 bytes, or the empty text.
void ExtractTagged(Platform& services, const uint8_t* data, uint32_t length, const char* tag, char* out);

}  // namespace korv
