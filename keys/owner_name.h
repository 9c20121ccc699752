// Owner names of block headers come from received messages: the checks that
// keep such a name from leading anywhere but to a file inside Clefs.
#pragma once
#include <cstdint>

namespace korv {

// No separator of any platform, no drive colon, no NUL or control byte, and
// not "." or "..". Bytes from 0x80 up (accented names) and "." inside a name
// are fine.
bool IsSafeOwnerName(const uint8_t* name, int32_t length);

// True when Windows would open a device instead of a file for a name that
// begins with these bytes: CON, PRN, AUX, NUL, COM0-9 or LPT0-9 (also with
// the superscript digits 1-3), CONIN$, CONOUT$ and CLOCK$, in any case, up to
// the first "." with trailing spaces dropped. The Windows build refuses such
// owner names.
bool NamesWindowsDevice(const uint8_t* name, int32_t length);

}  // namespace korv
