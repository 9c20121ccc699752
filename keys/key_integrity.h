// Key file checksums for the host: the stored bodyCrc and the CRC-32 computed
// over the body. Neither operation judges the key; both answer 0 once the
// values exist, and refuse files whose length disagrees with keyLength + 224
// (-2000) or whose key year is before 2010 (-2009). Out-parameters stay 0 on
// every failure. Key files are only read.
#pragma once
#include <cstdint>

namespace korv {

class Platform;

// The user's key file keyFolder + "Clefs/" + userName + "." + (year - 1900);
// year 0 means the current key year.
int32_t CheckKeyCrc(Platform* services, const char* userName, const char* keyFolder, int32_t year,
                    uint32_t* storedCrc, uint32_t* computedCrc);

// The key file named by its complete path; year takes no part.
int32_t ReadKeyCrc(Platform* services, const char* keyPath, int32_t year, uint32_t* storedCrc);

}  // namespace korv
