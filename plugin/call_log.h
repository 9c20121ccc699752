// The opt-in call log. When the environment variable KORV_LOG names a file,
// every host call appends one line to it once the handler has returned:
//
//   2027-01-03T22:41:07Z RBKorDecrypter result=-5 keypath="C:\Cabinet\"
//
// the time (UTC), the method (RBWrFile, which shares its routine with
// RBWriteCryptedFile2, under that name), its result code ("result=none" for
// a method without one) and the parameters that name key or file paths or the key's
// owner (keypath, username, rootfolder, FilesToCrypt, targetfilename,
// sourceFile, pathDestFile, pathDestFiles, path, mailfolder, htmlfolder,
// pjfolder). Nothing else a call is given or gives back is written: no key
// byte, no message text, no plaintext, no by-reference result. Bytes
// outside printable ASCII and the quote and backslash are written as \xNN.
//
// The line goes out in one append (O_APPEND; FILE_APPEND_DATA on Windows),
// so calls of several processes do not mix within a line. A log that cannot
// be opened or written is skipped: the call's result never depends on it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "plugin/rb_api.h"

namespace korv::plugin {

// `strings` holds, for each parameter of `declaration` in order, the host
// string the call was given, or null for a parameter that is none.
void LogCall(const char* method, const char* declaration, bool hasResult, int32_t result,
             const HostString* strings, size_t count) noexcept;

}  // namespace korv::plugin
