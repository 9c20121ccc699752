// The host side of the plug-in interface as this library sees it: opaque
// string handles, the resolver, and the records handed to the host. Every
// record field is one pointer-sized word.
#pragma once
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define RB_CDECL __cdecl
#else
#define RB_CDECL
#endif

namespace korv::plugin {

using HostString = void*;                                   // never looked into
using Resolver = void*(RB_CDECL*)(const char* entryName);   // address or null

struct MethodDefinition {
  void* handler;            // cdecl, parameters follow the declaration
  void* setter;             // always null in this library
  const char* declaration;  // host-language declaration text
};

// Control bounds as the host fills them: 16-bit signed, in this order.
struct ControlRect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};

inline constexpr int32_t kPluginInterfaceVersion = 6;

}  // namespace korv::plugin
