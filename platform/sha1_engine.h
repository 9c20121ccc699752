// The SHA-1 compression engines behind Sha1Update: a portable one and one on
// the x86 SHA extensions. Both process whole 64-byte blocks into the five
// state words and must give identical results; tests and benchmarks force
// each in turn.
#pragma once
#include <cstddef>
#include <cstdint>

namespace korv::sha1 {

enum class Engine { kPortable, kShaExtensions };

using BlocksFunction = void (*)(uint32_t state[5], const uint8_t* data, size_t blocks);

void BlocksPortable(uint32_t state[5], const uint8_t* data, size_t blocks);
// Only callable where EngineAvailable(kShaExtensions) is true.
void BlocksShaExtensions(uint32_t state[5], const uint8_t* data, size_t blocks);

bool EngineAvailable(Engine engine);
// Routes every digest through one engine; false (and no change) when the
// processor lacks it.
bool ForceEngine(Engine engine);
// Back to the fastest engine of this processor.
void UseBestEngine();
Engine ActiveEngine();

}  // namespace korv::sha1
