// The sample "Box" control: a square in the colour of its BackColor
// property, with a black frame and a black diagonal; two methods (MakeRed,
// ColorComponent) and one event (Action). Its definition record is
// registered with the host at the control step of the registration order.
//
// The records follow the host's layout for version 6 control records: every
// field is one pointer-sized word (4 bytes on the 32-bit Windows host).
#pragma once
#include <cstdint>

#include "plugin/rb_api.h"

namespace korv::plugin {

struct PropertyDefinition {
  const char* group;
  const char* name;
  const char* type;
  intptr_t flags;
  intptr_t getter;     // -1: the host's own accessor
  intptr_t setter;     // -1: the host's own accessor
  intptr_t parameter;  // offset of the value in the private data
  intptr_t reserved[3];
};

struct EventDefinition {
  const char* declaration;
  intptr_t hostWord;  // filled in by the host; handed back to GetEventInstance
};

inline constexpr int kBehaviourRoutines = 24;  // constructor, destructor, redraw, then more, all null

struct ControlBehaviour {
  void* routines[kBehaviourRoutines];
};

struct ControlDefinition {
  intptr_t version;
  const char* name;
  intptr_t dataSize;
  intptr_t flags;
  intptr_t toolbarPicture;
  intptr_t toolbarPictureDown;
  intptr_t defaultWidth;
  intptr_t defaultHeight;
  const PropertyDefinition* properties;
  intptr_t propertyCount;
  const MethodDefinition* methods;
  intptr_t methodCount;
  EventDefinition* events;
  intptr_t eventCount;
  const ControlBehaviour* behaviour;
  intptr_t dataOffset;   // written by the host: offset of the private data in an instance
  intptr_t further[4];   // fields of later layouts: zero
};

// Address of the control's definition record (the host writes into it).
const void* BoxControlDefinitionRecord();

// The control's routines, called by the host with the instance first.
void RB_CDECL BoxConstructor(void* instance);
void RB_CDECL DrawBox(void* instance);
void RB_CDECL MakeRed(void* instance);
int32_t RB_CDECL ColorComponent(void* instance, int32_t v);

}  // namespace korv::plugin
