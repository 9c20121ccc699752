// The base64 decoder's kernel for line-broken mail bodies
// (mime/base64_simd.cpp), run only when cpu::Use(cpu::Kernel::kBase64Wide)
// says so. Base64Decode calls it at the start of a group with no "="
// pending; its own loop is the portable twin.
#pragma once
#include <cstddef>
#include <cstdint>

namespace korv::mime {

// Decodes whole groups of four alphabet characters from `text`, 32
// characters per step, stepping over the line ends, blanks and tabs between
// groups, while a step has 32 characters to read and 24 bytes of room.
// Stops before anything else ("=", a byte outside the alphabet, a group
// split by a line end). Returns the characters taken, which end right after
// the last group decoded (0 when none was), and sets *written to its bytes.
size_t Base64DecodeGroupsWide(const uint8_t* text, size_t length, uint8_t* out, size_t room, size_t* written);

}  // namespace korv::mime
