// Processor features that select the fast paths, detected once per process.
#pragma once

namespace korv::cpu {

// The SHA extensions with the SSSE3 and SSE4.1 instructions their SHA-1
// rounds need. Always false off x86.
bool HasShaExtensions();

}  // namespace korv::cpu
