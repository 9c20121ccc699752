// Message encryption and decryption: the operations behind the host's
// message methods.
#pragma once
#include <cstdint>

namespace korv {

class Platform;

// Bytes an identifier buffer must hold: 40 hexadecimal digits and a NUL.
inline constexpr uint32_t kMessageIdBufferMin = 41;

// Encrypts a message for the network: envelope, Macintosh form, the master
// key of the current year, then the sender's key, armour, and the two key
// description lines and an empty line in front.
//
// *result starts null; on 0 it is a NUL-terminated text from the services
// object's heap that the caller releases. `identifier`, when not null, holds at least 41 bytes:
// it receives the 40-digit message identifier and an identifier block is
// added to the envelope; it keeps what was written even if a later step
// fails. Results: 0, -1, -7, -8, -43 (a key file of the current year is
// missing). `resultLength`, when not null, receives the text's length (0
// when there is none).
int32_t EncryptMessage(Platform* services, const char* text, char** result, const char* userName,
                       const char* keyFolder, const char* to, const char* cc, const char* bcc,
                       const char* parameter, char* identifier, uint32_t* resultLength = nullptr);

// Recovers a message from an encrypted text (anything may surround the
// armoured block). *body and *trailer start null; on 0 both are
// NUL-terminated texts from the services object's heap that the caller
// releases: the body (its buffer may run on past the terminator), and
// everything from "#DESTBEGIN#" on (the empty text when there is none).
// Key files are taken from the layers' headers under keyFolder; no key file
// is changed. Results: 0, -1, -3, -4, -5, -6, -7, -8. *bodyLength and
// *trailerLength, when given, receive each text's length up to its first
// NUL byte (what a host takes of it; 0 on a failure).
int32_t DecryptMessage(Platform* services, const char* text, char** body, const char* keyFolder, char** trailer,
                       uint32_t* bodyLength = nullptr, uint32_t* trailerLength = nullptr);

}  // namespace korv
