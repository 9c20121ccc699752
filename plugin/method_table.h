// The static table of the 33 method records. The host keeps the addresses it
// is given, so records and texts live as long as the library.
#pragma once
#include "plugin/rb_api.h"

namespace korv::plugin {

inline constexpr int kMethodCount = 33;
inline constexpr int kRegistrationSteps = 34;
inline constexpr int kControlStep = -1;  // entry of kRegistrationOrder that registers the control

extern const MethodDefinition kMethodTable[kMethodCount];
// Indexes into kMethodTable in registration order; kControlStep for the control.
extern const int kRegistrationOrder[kRegistrationSteps];

}  // namespace korv::plugin
