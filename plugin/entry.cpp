// The library's one export. The host calls it with its resolver; we declare
// interface version 6 and register the methods and the control in a fixed
// order. Calling it again re-runs the whole sequence with the new resolver.
#include "plugin/box_control.h"
#include "plugin/host_bridge.h"
#include "plugin/method_table.h"

#if defined(_WIN32)
#define RB_EXPORT __declspec(dllexport)
#else
#define RB_EXPORT __attribute__((visibility("default")))
#endif

namespace korv::plugin {

void RegisterAll() {
  for (int step : kRegistrationOrder) {
    if (step == kControlStep) {
      if (const void* record = BoxControlDefinitionRecord()) PluginRegisterControl(record);
    } else {
      PluginRegisterMethod(&kMethodRecords[step]);
    }
  }
}

}  // namespace korv::plugin

extern "C" RB_EXPORT void RB_CDECL REALPluginMain(korv::plugin::Resolver resolver) {
  korv::plugin::SetResolver(resolver);
  korv::plugin::RegisterPluginVersion(korv::plugin::kPluginInterfaceVersion);
  korv::plugin::RegisterAll();
}
