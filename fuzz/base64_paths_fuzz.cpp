// Base64Decode on every processor path (tests/support/processor_paths.h),
// the vector kernel against the byte-wise steps. Input: one byte that picks
// the room (full, or short of what the text needs by that many bytes), then
// the text. The fuzzer mostly grows mail-shaped bodies from the corpus.
// Checks: the same result, bytes, invalid count and stream state on every
// path; nothing written past the room.
#include <cstdint>
#include <cstring>
#include <vector>

#include "mime/transfer_decoding.h"
#include "tests/support/processor_paths.h"

namespace {

struct Outcome {
  int32_t result;
  size_t written;
  int32_t invalid;
  korv::mime::Base64DecodeState state;
  std::vector<uint8_t> out;
};

Outcome Run(const char* text, size_t length, size_t room) {
  Outcome o{};
  o.out.assign(room + 8, 0xA5);
  o.written = room;
  o.invalid = -9;
  o.result = korv::mime::Base64Decode(text, length, o.out.data(), &o.written, &o.state, &o.invalid);
  for (size_t i = room; i < room + 8; ++i)
    if (o.out[i] != 0xA5) __builtin_trap();  // past the room
  if (o.result == 0) o.out.resize(o.written);
  else o.out.clear();
  return o;
}

bool Same(const Outcome& a, const Outcome& b) {
  return a.result == b.result && a.written == b.written && a.invalid == b.invalid && a.out == b.out &&
         a.state.position == b.state.position && a.state.pendingPad == b.state.pendingPad &&
         a.state.partial == b.state.partial && a.state.invalidTotal == b.state.invalidTotal;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  const size_t full = length / 4 * 3 + 3;
  const size_t shortBy = data[0];
  const size_t room = data[0] == 0 ? full : (full > shortBy ? full - shortBy : 0);

  korv::cpu::Force(0);
  const Outcome reference = Run(text, length, room);
  for (const korvtest::ProcessorPath& path : korvtest::ProcessorPaths()) {
    korvtest::OnPath on(path);
    if (!Same(Run(text, length, room), reference)) __builtin_trap();
  }
  return 0;
}
