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
// Colours are Windows colour values, 0x00BBGGRR. The layer counts the brushes
// and pens alive; a device context it has drawn on points at those counts,
// so the host that owns the bitmap can check that nothing leaked.
//
// The host creates the MemoryDC and its pixels; the plug-in only draws.
// Both sides include this header, so MemoryDC is a plain record.
#pragma once
#include <cstdint>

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

inline constexpr int PS_SOLID = 0;
inline constexpr int PS_NULL = 5;

// Objects of the layer: created, deleted, alive now; deletions refused.
struct GdiStats {
  int32_t created;
  int32_t deleted;
  int32_t live;
  int32_t refusedDeletes;
};

inline constexpr uint32_t kMemoryDCMagic = 0x4B444331;  // "KDC1"

struct MemoryDC {
  uint32_t magic;
  int32_t width;
  int32_t height;
  COLORREF* pixels;          // width * height, row after row; owned by the host
  POINT position;            // current position of MoveToEx / LineTo
  HPEN pen;                  // selected pen; null: the default black pen
  HBRUSH brush;              // selected brush; null: the default white brush
  const GdiStats* stats;     // the layer that drew here last, or null
};
using HDC = MemoryDC*;

// A device context over `pixels` as the host makes one.
inline MemoryDC MakeMemoryDC(COLORREF* pixels, int32_t width, int32_t height) {
  return MemoryDC{kMemoryDCMagic, width, height, pixels, {0, 0}, nullptr, nullptr, nullptr};
}

HBRUSH CreateSolidBrush(COLORREF colour);
HPEN CreatePen(int style, int width, COLORREF colour);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
BOOL SetRect(RECT* rect, int left, int top, int right, int bottom);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
BOOL LineTo(HDC dc, int x, int y);

// The counts of this layer (the host reads them through MemoryDC::stats).
const GdiStats& Stats();

}  // namespace korv::gdi
