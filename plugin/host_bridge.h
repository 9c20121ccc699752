// One forwarding routine per host entry point. Each looks its entry point up
// by name on first use and keeps a non-null answer for the life of the
// library; a null answer is not kept, so the next call asks again. A missing
// entry point is never called: the routine gives the neutral result.
#pragma once
#include "plugin/rb_api.h"

namespace korv::plugin {

void SetResolver(Resolver resolver);
// Calls "RegisterPluginVersion" (never cached); skipped when missing.
void RegisterPluginVersion(int32_t version);

void PluginRegisterMethod(const MethodDefinition* method);
void PluginRegisterControl(const void* controlDefinition);
const char* StringGetCString(HostString s);                  // null when missing
HostString REALBuildString(const void* bytes, int32_t length);  // null when missing
// The byte length of a host string, from the host's "StringGetByteLength"
// where it offers one; -1 when it does not (or for no string).
int32_t StringGetByteLength(HostString s);
bool REALinRuntime();                                        // false when missing
void* GetEventInstance(void* instance, void* eventWord);     // null when missing
void GetControlBounds(void* instance, ControlRect* bounds);  // nothing when missing
void* REALGetControlGraphics(void* instance);                // null when missing
void* REALGraphicsDC(void* graphics);                        // null when missing
void ctlPosSetter(void* instance, int32_t selector, int32_t value);  // skipped when missing

}  // namespace korv::plugin
