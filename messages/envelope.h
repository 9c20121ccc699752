// Building and taking apart the plain envelope of a message (layout in
// envelope.cpp). Every out buffer comes from the services object's Allocate,
// holds exactly *outLength bytes without terminator and belongs to the
// caller. Results: 0, or -7 with nothing handed out.
#pragma once
#include <cstdint>
#include <initializer_list>

namespace korv {

class Platform;

// data, "#DESTBEGIN#", to, ",", cc, ",", bcc, "#DESTEND#" (null fields are
// empty).
int32_t AppendRecipients(Platform& services, const uint8_t* data, uint32_t length, uint8_t** out,
                         uint32_t* outLength, const char* to, const char* cc, const char* bcc);
// data followed by the text; nothing at all needs no buffer.
int32_t AppendText(Platform& services, const uint8_t* data, uint32_t length, uint8_t** out, uint32_t* outLength,
                   const char* text);
// Where the last occurrence of `marker` starts in the data; `length` when
// there is none.
uint32_t FindLastMarker(const uint8_t* data, uint32_t length, const char* marker);
// False when one of the texts (null ones are empty) holds a marker of the
// envelope: "#DESTBEGIN#", "#DESTEND#", "#IDBEGIN#" or "#IDEND#". Recipient
// fields and the parameter text must not, or the recipient, reading the
// envelope from the end, would take part of them for the envelope itself.
bool EnvelopeFieldsClean(std::initializer_list<const char*> fields);
// The bytes before the last "#DESTBEGIN#", all of them when there is none.
int32_t ExtractBody(Platform& services, const uint8_t* data, uint32_t length, uint8_t** out, uint32_t* outLength);
// From the last "#DESTBEGIN#" to the end; none: no buffer, length 0, 0.
int32_t ExtractTrailer(Platform& services, const uint8_t* data, uint32_t length, uint8_t** out,
                       uint32_t* outLength);
// Writes the content of the last tagged block (from its last begin marker to
// the first end marker after it), NUL-terminated, into out, which holds at
// least 250 bytes; or the empty text.
void ExtractTagged(Platform& services, const uint8_t* data, uint32_t length, const char* tag, char* out);

}  // namespace korv
