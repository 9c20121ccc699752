// The sample "Box" control: its definition record is registered with the
// host at the control step of the registration order.
#pragma once

namespace korv::plugin {

// Address of the control's definition record, or null while the control is
// not built (the registration step is then skipped).
const void* BoxControlDefinitionRecord();

}  // namespace korv::plugin
