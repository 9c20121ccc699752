// The SHA-1 compression engines behind Sha1Update: a portable one
// (platform/sha1.cpp) and one on the x86 SHA extensions
// (platform/sha1_shaext.cpp). Both process whole 64-byte blocks into the
// five state words and must give identical results; every digest uses the
// extensions when cpu::Use(cpu::Kernel::kSha1Rounds) says so, and tests and
// benchmarks force the portable one with cpu::ForcePortable.
#pragma once
#include <cstddef>
#include <cstdint>

namespace korv::sha1 {

using BlocksFunction = void (*)(uint32_t state[5], const uint8_t* data, size_t blocks);

void BlocksPortable(uint32_t state[5], const uint8_t* data, size_t blocks);
// Only callable where cpu::Available(cpu::Kernel::kSha1Rounds) is true.
void BlocksShaExtensions(uint32_t state[5], const uint8_t* data, size_t blocks);

}  // namespace korv::sha1
