#include "plugin/box_control.h"

namespace korv::plugin {

const void* BoxControlDefinitionRecord() { return nullptr; }

}  // namespace korv::plugin
