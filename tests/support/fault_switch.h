// Tests that arm the fault switch prove nothing in a build without it: an
// unarmed switch never fires, so a sweep would end at its first run and
// pass. Their names go through KORV_NEEDS_FAULT_SWITCH, which disables them
// in such a build; ctest then lists them as disabled, never as passed.
//
//   TEST_F(Suite, KORV_NEEDS_FAULT_SWITCH(FailedWriteIsNotSuccess)) { ... }
#pragma once

#ifdef KORV_FAULT_INJECTION
#define KORV_NEEDS_FAULT_SWITCH(name) name
#else
#define KORV_NEEDS_FAULT_SWITCH(name) DISABLED_##name
#endif
