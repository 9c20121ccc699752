// The in-memory drawing layer (systems without the Windows GDI only).
#ifndef _WIN32
#include "plugin/gdi_layer.h"

#include <cstdlib>
#include <mutex>
#include <new>

namespace korv::gdi {

struct GdiObject {
  enum class Kind : uint32_t { Brush = 0x42525348, Pen = 0x50454E21 } kind;
  COLORREF colour;
  int style;             // pens only
  int32_t selections;    // device contexts it is selected into
  bool stock;            // the defaults: never counted, never deleted
  GdiObject* next;       // the registry of objects made
};

struct MemoryDC {
  int32_t width;
  int32_t height;
  COLORREF* pixels;      // width * height, row after row; owned by the host
  POINT position;        // current position of MoveToEx / LineTo
  HPEN pen;              // selected pen; null: the default black pen
  HBRUSH brush;          // selected brush; null: the default white brush
  MemoryDC* next;        // the registry of contexts made
};

namespace {

// The registry: every context and object the layer made and has not
// forgotten, in two lists. A handle is looked for by its address alone, so
// nothing is read through a handle the layer did not make. Few handles live
// at once (a draw makes three), so a walk is enough.
std::mutex g_mutex;
MemoryDC* g_contexts = nullptr;
GdiObject* g_objects = nullptr;
GdiStats g_stats{};
GdiObject g_blackPen{GdiObject::Kind::Pen, 0x000000, PS_SOLID, 0, true, nullptr};
GdiObject g_whiteBrush{GdiObject::Kind::Brush, 0xFFFFFF, PS_SOLID, 0, true, nullptr};

using Lock = std::lock_guard<std::mutex>;

// The callers hold the lock.
bool IsContext(const void* handle) {
  if (handle == nullptr) return false;
  for (const MemoryDC* dc = g_contexts; dc != nullptr; dc = dc->next)
    if (dc == handle) return true;
  return false;
}

bool IsObject(const void* handle) {
  if (handle == nullptr) return false;
  if (handle == &g_blackPen || handle == &g_whiteBrush) return true;
  for (const GdiObject* o = g_objects; o != nullptr; o = o->next)
    if (o == handle) return true;
  return false;
}

bool IsBrush(const void* handle) {
  return IsObject(handle) && static_cast<const GdiObject*>(handle)->kind == GdiObject::Kind::Brush;
}

GdiObject* NewObject(GdiObject::Kind kind, COLORREF colour, int style) {
  auto* o = new (std::nothrow) GdiObject{kind, colour, style, 0, false, nullptr};
  if (o == nullptr) return nullptr;
  const Lock lock(g_mutex);
  o->next = g_objects;
  g_objects = o;
  ++g_stats.created;
  ++g_stats.live;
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

GdiStats Stats() {
  const Lock lock(g_mutex);
  return g_stats;
}

HDC CreateMemoryDC(COLORREF* pixels, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return nullptr;
  auto* dc = new (std::nothrow) MemoryDC{width, height, pixels, {0, 0}, nullptr, nullptr, nullptr};
  if (dc == nullptr) return nullptr;
  const Lock lock(g_mutex);
  dc->next = g_contexts;
  g_contexts = dc;
  return dc;
}

BOOL DeleteDC(HDC dc) {
  const Lock lock(g_mutex);
  for (MemoryDC** at = &g_contexts; *at != nullptr; at = &(*at)->next) {
    if (*at != dc) continue;
    *at = dc->next;
    if (dc->pen != nullptr) --dc->pen->selections;
    if (dc->brush != nullptr) --dc->brush->selections;
    delete dc;
    return 1;
  }
  return 0;
}

HBRUSH CreateSolidBrush(COLORREF colour) { return NewObject(GdiObject::Kind::Brush, colour, PS_SOLID); }

HPEN CreatePen(int style, int width, COLORREF colour) {
  // One-pixel pens only: the control draws nothing wider.
  if (style != PS_SOLID && style != PS_NULL) return nullptr;
  return NewObject(GdiObject::Kind::Pen, colour, style);
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  const Lock lock(g_mutex);
  if (!IsContext(dc) || !IsObject(object)) return nullptr;
  auto* o = static_cast<GdiObject*>(object);
  GdiObject** slot = o->kind == GdiObject::Kind::Pen ? &dc->pen : &dc->brush;
  GdiObject* previous = *slot != nullptr ? *slot : (o->kind == GdiObject::Kind::Pen ? &g_blackPen : &g_whiteBrush);
  --previous->selections;
  ++o->selections;
  *slot = o;
  return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
  const Lock lock(g_mutex);
  if (!IsObject(object)) return 0;
  auto* o = static_cast<GdiObject*>(object);
  if (o->stock) return 1;
  if (o->selections > 0) {  // still selected into a device context
    ++g_stats.refusedDeletes;
    return 0;
  }
  for (GdiObject** at = &g_objects; *at != nullptr; at = &(*at)->next) {
    if (*at == o) {
      *at = o->next;
      break;
    }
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
  const Lock lock(g_mutex);
  if (!IsContext(dc) || rect == nullptr || !IsBrush(brush)) return 0;
  Fill(dc, rect->left, rect->top, rect->right, rect->bottom, brush->colour);
  return 1;
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
  const Lock lock(g_mutex);
  if (!IsContext(dc) || rect == nullptr || !IsBrush(brush)) return 0;
  const int64_t l = rect->left, t = rect->top, r = rect->right, b = rect->bottom;
  if (r <= l || b <= t) return 1;  // an empty rectangle draws nothing
  Fill(dc, l, t, r, t + 1, brush->colour);      // top row
  Fill(dc, l, b - 1, r, b, brush->colour);      // bottom row
  Fill(dc, l, t, l + 1, b, brush->colour);      // left column
  Fill(dc, r - 1, t, r, b, brush->colour);      // right column
  return 1;
}

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous) {
  const Lock lock(g_mutex);
  if (!IsContext(dc)) return 0;
  if (previous != nullptr) *previous = dc->position;
  dc->position = POINT{x, y};
  return 1;
}

BOOL LineTo(HDC dc, int x, int y) {
  const Lock lock(g_mutex);
  if (!IsContext(dc)) return 0;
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
