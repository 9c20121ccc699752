#include "plugin/host_bridge.h"

namespace korv::plugin {
namespace {

Resolver g_resolver = nullptr;

// The cache word of one entry point; the name is the exact resolver text.
template <typename Fn>
struct EntryPoint {
  const char* name;
  void* cached;
  Fn get() {
    // A kept address wins over the resolver, so a later SetResolver affects only entry points not
    // yet found.
    if (cached == nullptr && g_resolver != nullptr) cached = g_resolver(name);
    // The compiler cannot check this cast: `Fn` must match the host function's parameters, return
    // type and calling convention.
    return reinterpret_cast<Fn>(cached);
  }
};

using RegisterMethodFn = void(RB_CDECL*)(const MethodDefinition*);
using RegisterControlFn = void(RB_CDECL*)(const void*);
using GetCStringFn = const char*(RB_CDECL*)(HostString);
using BuildStringFn = HostString(RB_CDECL*)(const void*, int32_t);
using ByteLengthFn = int32_t(RB_CDECL*)(HostString);
using InRuntimeFn = uint8_t(RB_CDECL*)();  // one-byte boolean
using GetEventInstanceFn = void*(RB_CDECL*)(void*, void*);
using GetControlBoundsFn = void(RB_CDECL*)(void*, ControlRect*);
using GetControlGraphicsFn = void*(RB_CDECL*)(void*);
using GraphicsDCFn = void*(RB_CDECL*)(void*);
using PosSetterFn = void(RB_CDECL*)(void*, int32_t, int32_t);

EntryPoint<RegisterMethodFn> g_registerMethod{"PluginRegisterMethod", nullptr};
EntryPoint<RegisterControlFn> g_registerControl{"PluginRegisterControl", nullptr};
EntryPoint<GetCStringFn> g_getCString{"StringGetCString", nullptr};
EntryPoint<BuildStringFn> g_buildString{"REALBuildString", nullptr};
EntryPoint<ByteLengthFn> g_byteLength{"StringGetByteLength", nullptr};
EntryPoint<InRuntimeFn> g_inRuntime{"REALinRuntime", nullptr};
EntryPoint<GetEventInstanceFn> g_getEventInstance{"GetEventInstance", nullptr};
EntryPoint<GetControlBoundsFn> g_getControlBounds{"GetControlBounds", nullptr};
EntryPoint<GetControlGraphicsFn> g_getControlGraphics{"REALGetControlGraphics", nullptr};
EntryPoint<GraphicsDCFn> g_graphicsDC{"REALGraphicsDC", nullptr};
EntryPoint<PosSetterFn> g_posSetter{"ctlPosSetter", nullptr};

}  // namespace

void SetResolver(Resolver resolver) { g_resolver = resolver; }

void RegisterPluginVersion(int32_t version) {
  // No EntryPoint stands in between here, so a null resolver must be caught before it is called.
  if (g_resolver == nullptr) return;
  using Fn = void(RB_CDECL*)(int32_t);
  if (auto fn = reinterpret_cast<Fn>(g_resolver("RegisterPluginVersion"))) fn(version);
}

void PluginRegisterMethod(const MethodDefinition* method) {
  if (auto fn = g_registerMethod.get()) fn(method);
}

void PluginRegisterControl(const void* controlDefinition) {
  if (auto fn = g_registerControl.get()) fn(controlDefinition);
}

const char* StringGetCString(HostString s) {
  auto fn = g_getCString.get();
  // A null from the host itself would look the same to the caller as a missing entry point.
  return fn ? fn(s) : nullptr;
}

HostString REALBuildString(const void* bytes, int32_t length) {
  auto fn = g_buildString.get();
  return fn ? fn(bytes, length) : nullptr;
}

int32_t StringGetByteLength(HostString s) {
  auto fn = g_byteLength.get();
  return fn ? fn(s) : -1;
}

bool REALinRuntime() {
  auto fn = g_inRuntime.get();
  // The host's boolean is one byte, and any nonzero value counts as true.
  return fn ? fn() != 0 : false;
}

void* GetEventInstance(void* instance, void* eventWord) {
  auto fn = g_getEventInstance.get();
  return fn ? fn(instance, eventWord) : nullptr;
}

void GetControlBounds(void* instance, ControlRect* bounds) {
  // `bounds` stays unwritten when the entry point is missing, so the caller must set it
  // beforehand.
  if (auto fn = g_getControlBounds.get()) fn(instance, bounds);
}

void* REALGetControlGraphics(void* instance) {
  auto fn = g_getControlGraphics.get();
  return fn ? fn(instance) : nullptr;
}

void* REALGraphicsDC(void* graphics) {
  auto fn = g_graphicsDC.get();
  return fn ? fn(graphics) : nullptr;
}

void ctlPosSetter(void* instance, int32_t selector, int32_t value) {
  if (auto fn = g_posSetter.get()) fn(instance, selector, value);
}

}  // namespace korv::plugin
