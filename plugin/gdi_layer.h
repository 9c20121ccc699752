// The drawing calls of the Box control on systems without the Windows GDI:
// the same names and meanings over an in-memory bitmap device context.
//
//   FillRect   fills left <= x < right, top <= y < bottom (right and bottom
//              edges excluded);
//   FrameRect  draws a one-pixel border just inside the same rectangle;
//   LineTo     draws from the current position up to, not including, the
//              end point, which becomes the current position;
//   SelectObject returns the object it replaces; DeleteObject refuses an
//              object that is still selected into a device context.
//
// Colours are Windows colour values, 0x00BBGGRR.
//
// Like the GDI, the layer is one library that the host and the plug-in
// both load (libkorvgdi), and it hands out handles: device contexts made
// by CreateMemoryDC, brushes and pens made by CreateSolidBrush and
// CreatePen. It keeps a registry of the handles it made and looks a handle
// up there before it touches what it points at: any other handle, null
// included, makes the call fail and draws nothing, as the GDI answers a
// handle it does not know. The layer counts the brushes and pens alive, so
// the host that owns the bitmap can check that nothing leaked.
#pragma once
#include <cstdint>

#if defined(__GNUC__) || defined(__clang__)
#define KORV_GDI_API __attribute__((visibility("default")))
#else
#define KORV_GDI_API
#endif

namespace korv::gdi {

using BOOL = int;
using COLORREF = uint32_t;
using HGDIOBJ = void*;

struct RECT {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

struct POINT {
  int32_t x;
  int32_t y;
};

struct GdiObject;  // a brush or a pen, made by this layer
using HBRUSH = GdiObject*;
using HPEN = GdiObject*;
struct MemoryDC;   // a device context over the host's pixels, made by this layer
using HDC = MemoryDC*;

inline constexpr int PS_SOLID = 0;
inline constexpr int PS_NULL = 5;

// Objects of the layer: created, deleted, alive now; deletions refused.
struct GdiStats {
  int32_t created;
  int32_t deleted;
  int32_t live;
  int32_t refusedDeletes;
};

// A device context over `pixels` (width * height, row after row, owned by
// the caller and alive until DeleteDC); null for a size that is not
// positive.
KORV_GDI_API HDC CreateMemoryDC(COLORREF* pixels, int32_t width, int32_t height);
// Forgets a context of this layer; the objects selected into it are free to
// be deleted again. 0 for any other handle.
KORV_GDI_API BOOL DeleteDC(HDC dc);

KORV_GDI_API HBRUSH CreateSolidBrush(COLORREF colour);
KORV_GDI_API HPEN CreatePen(int style, int width, COLORREF colour);
KORV_GDI_API HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
KORV_GDI_API BOOL DeleteObject(HGDIOBJ object);
KORV_GDI_API BOOL SetRect(RECT* rect, int left, int top, int right, int bottom);
KORV_GDI_API int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
KORV_GDI_API int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
KORV_GDI_API BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
KORV_GDI_API BOOL LineTo(HDC dc, int x, int y);

// The counts of this layer.
KORV_GDI_API GdiStats Stats();

}  // namespace korv::gdi
