#include "plugin/box_control.h"

#include "plugin/host_bridge.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "plugin/gdi_layer.h"
#endif

namespace korv::plugin {

#ifndef _WIN32
using namespace korv::gdi;
#endif

namespace {

// The colour is 0x00RRGGBB (red in bits 16 to 23), a 32-bit signed value
// at offset 0 of the private data.
constexpr int32_t kRed = 0xFF0000;
constexpr int32_t kSetWidth = 2;   // ctlPosSetter selectors
constexpr int32_t kSetHeight = 3;

template <typename Fn>
void* R(Fn fn) {
  return reinterpret_cast<void*>(fn);
}

const PropertyDefinition kProperties[] = {
    {"Appearance", "BackColor", "Color", 1, -1, -1, 0, {0, 0, 0}},
};

const MethodDefinition kMethods[] = {
    {R(MakeRed), nullptr, "MakeRed"},
    {R(ColorComponent), nullptr, "ColorComponent(v as integer) as integer"},
};

// The host fills in the event's second word.
EventDefinition g_events[] = {
    {"Action(Red As Integer)", 0},
};

const ControlBehaviour kBehaviour = {{R(BoxConstructor), nullptr, R(DrawBox)}};

// Written by the host (the data offset), so not const.
ControlDefinition g_definition = {
    6,            // record version
    "Box",
    4,            // size of the private data
    0,            // flags
    128,          // toolbar picture
    129,          // toolbar picture, pressed
    32,           // default width
    32,           // default height
    kProperties,
    1,
    kMethods,
    2,
    g_events,
    1,
    &kBehaviour,
    0,            // data offset, written by the host
    {0, 0, 0, 0},
};

int32_t* Colour(void* instance) {
  return reinterpret_cast<int32_t*>(static_cast<char*>(instance) + g_definition.dataOffset);
}

using ActionFn = void(RB_CDECL*)(void* instance, int32_t red);

}  // namespace

const void* BoxControlDefinitionRecord() { return &g_definition; }

void RB_CDECL BoxConstructor(void*) {}

void RB_CDECL DrawBox(void* instance) {
  ControlRect bounds{0, 0, 0, 0};
  GetControlBounds(instance, &bounds);
  // Sizes are 16-bit signed like the bounds themselves.
  int16_t height = static_cast<int16_t>(bounds.bottom - bounds.top);
  int16_t width = static_cast<int16_t>(bounds.right - bounds.left);
  // Square by the shorter side; only a running application resizes the
  // control, the development environment only draws the square.
  if (width < height) {
    height = width;
    bounds.bottom = static_cast<int16_t>(bounds.top + width);
    if (REALinRuntime()) ctlPosSetter(instance, kSetHeight, height);
  } else if (height < width) {
    width = height;
    bounds.right = static_cast<int16_t>(bounds.left + height);
    if (REALinRuntime()) ctlPosSetter(instance, kSetWidth, width);
  }

  const uint32_t colour = static_cast<uint32_t>(*Colour(instance));
  // Windows colours are 0x00BBGGRR: red and blue change places.
  const COLORREF fill = ((colour >> 16) & 0xFF) | (colour & 0xFF00) | ((colour & 0xFF) << 16);

  HDC dc = static_cast<HDC>(REALGraphicsDC(REALGetControlGraphics(instance)));
  HBRUSH fillBrush = CreateSolidBrush(fill);
  HBRUSH blackBrush = CreateSolidBrush(0);
  HPEN blackPen = CreatePen(PS_SOLID, 1, 0);

  RECT rect;
  SetRect(&rect, bounds.left, bounds.top, bounds.right, bounds.bottom);
  FillRect(dc, &rect, fillBrush);
  FrameRect(dc, &rect, blackBrush);

  HGDIOBJ previousPen = SelectObject(dc, blackPen);
  MoveToEx(dc, bounds.left, bounds.top, nullptr);
  LineTo(dc, bounds.right - 1, bounds.bottom - 1);
  SelectObject(dc, previousPen);  // the pen must be out of the DC before it is deleted

  DeleteObject(fillBrush);
  DeleteObject(blackBrush);
  DeleteObject(blackPen);
}

void RB_CDECL MakeRed(void* instance) {
  *Colour(instance) = kRed;
  auto action = reinterpret_cast<ActionFn>(
      GetEventInstance(instance, reinterpret_cast<void*>(g_events[0].hostWord)));
  if (action != nullptr) action(instance, kRed >> 16);
}

int32_t RB_CDECL ColorComponent(void* instance, int32_t v) {
  const int32_t colour = *Colour(instance);
  switch (v) {
    case 0:
      return colour >> 16;  // arithmetic shift, as the host language does
    case 1:
      return (colour >> 8) & 255;
    default:
      return colour & 255;
  }
}

}  // namespace korv::plugin
