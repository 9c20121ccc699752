// The in-memory drawing layer (systems without the Windows GDI only).
#ifndef _WIN32
#include "plugin/gdi_layer.h"

#include <cstdlib>
#include <new>

namespace korv::gdi {

struct GdiObject {
  enum class Kind : uint32_t { Brush = 0x42525348, Pen = 0x50454E21 } kind;
  COLORREF colour;
  int style;             // pens only
  int32_t selections;    // device contexts it is selected into
  bool stock;            // the defaults: never counted, never deleted
};

namespace {

GdiStats g_stats{};
GdiObject g_blackPen{GdiObject::Kind::Pen, 0x000000, PS_SOLID, 0, true};
GdiObject g_whiteBrush{GdiObject::Kind::Brush, 0xFFFFFF, PS_SOLID, 0, true};

bool IsObject(const GdiObject* o) {
  return o != nullptr && (o->kind == GdiObject::Kind::Brush || o->kind == GdiObject::Kind::Pen);
}

// A device context this layer can draw on; it then points at our counts.
bool Usable(HDC dc) {
  if (dc == nullptr || dc->magic != kMemoryDCMagic) return false;
  dc->stats = &g_stats;
  return true;
}

GdiObject* NewObject(GdiObject::Kind kind, COLORREF colour, int style) {
  auto* o = new (std::nothrow) GdiObject{kind, colour, style, 0, false};
  if (o != nullptr) {
    ++g_stats.created;
    ++g_stats.live;
  }
  return o;
}

void Plot(HDC dc, int64_t x, int64_t y, COLORREF colour) {
  if (x < 0 || y < 0 || x >= dc->width || y >= dc->height || dc->pixels == nullptr) return;
  dc->pixels[y * dc->width + x] = colour;
}

// Fills left <= x < right, top <= y < bottom, clipped to the bitmap.
void Fill(HDC dc, int64_t left, int64_t top, int64_t right, int64_t bottom, COLORREF colour) {
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (right > dc->width) right = dc->width;
  if (bottom > dc->height) bottom = dc->height;
  if (dc->pixels == nullptr) return;
  for (int64_t y = top; y < bottom; ++y)
    for (int64_t x = left; x < right; ++x) dc->pixels[y * dc->width + x] = colour;
}

}  // namespace

const GdiStats& Stats() { return g_stats; }

HBRUSH CreateSolidBrush(COLORREF colour) { return NewObject(GdiObject::Kind::Brush, colour, PS_SOLID); }

HPEN CreatePen(int style, int width, COLORREF colour) {
  // One-pixel pens only: the control draws nothing wider.
  if (style != PS_SOLID && style != PS_NULL) return nullptr;
  return NewObject(GdiObject::Kind::Pen, colour, style);
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  auto* o = static_cast<GdiObject*>(object);
  if (!Usable(dc) || !IsObject(o)) return nullptr;
  GdiObject** slot = o->kind == GdiObject::Kind::Pen ? &dc->pen : &dc->brush;
  GdiObject* previous = *slot != nullptr ? *slot : (o->kind == GdiObject::Kind::Pen ? &g_blackPen : &g_whiteBrush);
  --previous->selections;
  ++o->selections;
  *slot = o;
  return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
  auto* o = static_cast<GdiObject*>(object);
  if (!IsObject(o)) return 0;
  if (o->stock) return 1;
  if (o->selections > 0) {  // still selected into a device context
    ++g_stats.refusedDeletes;
    return 0;
  }
  delete o;
  ++g_stats.deleted;
  --g_stats.live;
  return 1;
}

BOOL SetRect(RECT* rect, int left, int top, int right, int bottom) {
  if (rect == nullptr) return 0;
  *rect = RECT{left, top, right, bottom};
  return 1;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (!Usable(dc) || rect == nullptr || !IsObject(brush) || brush->kind != GdiObject::Kind::Brush) return 0;
  Fill(dc, rect->left, rect->top, rect->right, rect->bottom, brush->colour);
  return 1;
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (!Usable(dc) || rect == nullptr || !IsObject(brush) || brush->kind != GdiObject::Kind::Brush) return 0;
  const int64_t l = rect->left, t = rect->top, r = rect->right, b = rect->bottom;
  if (r <= l || b <= t) return 1;  // an empty rectangle draws nothing
  Fill(dc, l, t, r, t + 1, brush->colour);      // top row
  Fill(dc, l, b - 1, r, b, brush->colour);      // bottom row
  Fill(dc, l, t, l + 1, b, brush->colour);      // left column
  Fill(dc, r - 1, t, r, b, brush->colour);      // right column
  return 1;
}

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous) {
  if (!Usable(dc)) return 0;
  if (previous != nullptr) *previous = dc->position;
  dc->position = POINT{x, y};
  return 1;
}

BOOL LineTo(HDC dc, int x, int y) {
  if (!Usable(dc)) return 0;
  const GdiObject* pen = dc->pen != nullptr ? dc->pen : &g_blackPen;
  // Bresenham from the current position; the end point is not drawn.
  int64_t x0 = dc->position.x, y0 = dc->position.y;
  const int64_t x1 = x, y1 = y;
  const int64_t dx = std::llabs(x1 - x0), dy = -std::llabs(y1 - y0);
  const int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int64_t err = dx + dy;
  while (x0 != x1 || y0 != y1) {
    if (pen->style != PS_NULL) Plot(dc, x0, y0, pen->colour);
    const int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
  dc->position = POINT{x, y};
  return 1;
}

}  // namespace korv::gdi
#endif  // !_WIN32
