// The common steps of a forwarding handler, written once:
//   1. host strings in -> NUL-terminated texts (a null from StringGetCString
//      is passed on as the empty text);
//   2. text results start null, handler buffers start empty; call the operation;
//   3. code 0: each by-reference string := the returned text up to its first
//      NUL byte; any other code: each := the empty string;
//   4. release every returned text, used or not, after the host strings exist;
//   5. return the code unchanged.
// No exception crosses the plug-in boundary: Guarded() turns one into a code.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <new>

#include "platform/result_codes.h"
#include "plugin/rb_api.h"

namespace korv::plugin {

// Step 1.
const char* InText(HostString s);

// A host string of exactly `length` bytes (0 gives the empty string).
void StoreBytes(HostString* slot, const void* bytes, uint32_t length);
void StoreEmpty(HostString* slot);
// A host string of the text up to its first NUL byte, at most maxLength bytes.
void StoreText(HostString* slot, const void* text, uint32_t maxLength);

// A text handed back by an operation; allocated through the services object.
// `length` is the text's up to its first NUL byte; all of it is wiped on its
// release unless the text is not secret (ciphertext).
struct OutText {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  bool secret = true;
};

// One by-reference string result and the text it gets on success.
struct ByRefResult {
  HostString* slot;
  const void* text;      // may be null: the empty string
  uint32_t length;       // bytes available; cut at the first NUL
  bool noNul = false;    // the caller knows there is none: no look for one
};

// Steps 3 to 5. Releases every OutText in `release` after storing.
int32_t Finish(int32_t code, std::initializer_list<ByRefResult> results,
               std::initializer_list<OutText*> release = {});

// Wipes an operation's text (a secret one) and releases it through a services object (all
// share one heap).
void ReleaseText(OutText& text);

// Runs a handler body; an escaping exception becomes a result code
// (out of memory: -7, anything else: -1).
template <typename F>
int32_t Guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  } catch (...) {
    return kErrGeneric;
  }
}

}  // namespace korv::plugin
