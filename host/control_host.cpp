/*
 * Plays the application's side for one control plug-in: it reads the control record, creates an
 * instance, lets the plug-in draw on an in-memory canvas and keeps what the plug-in reported back.
 * Calls from the plug-in arrive at plain C functions, which find the current ControlHost through
 * one global pointer and pass the call on. Attach has to succeed before drawing, method calls or
 * colour changes have any effect, because these need the instance it allocates. The box command at
 * the end runs that sequence once from command-line options, then prints what was drawn and what
 * the host was told.
 */
#include "host/control_host.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include "plugin/gdi_layer.h"
#endif
#ifdef RBHOST_HAVE_PNG
#include <png.h>
#endif

#if defined(_WIN32) && !defined(_WIN64)
// Only 32-bit Windows has several calling conventions. Routines are called through bare addresses
// in both directions, so a mismatch would not be diagnosed by the compiler and would unbalance the
// stack at run time.
#define CONTROL_CDECL __cdecl
#else
#define CONTROL_CDECL
#endif

namespace rbhost {
namespace {

// The served entry points carry no context argument, so this is their only way to a host. It is
// null while no ControlHost is active, and the entry points then answer 0 or null or do nothing.
ControlHost* g_control = nullptr;

// Version-6 control record, one pointer-sized word per field.
enum ControlWord {
  // The order is the memory layout: each enumerator is the index of a word in the record.
  // kDataOffsetWord is therefore word 15 and kFurther word 16.
  kVersion, kName, kDataSize, kFlags, kToolbarPicture, kToolbarPictureDown, kDefaultWidth, kDefaultHeight,
  kProperties, kPropertyCount, kMethods, kMethodCount, kEvents, kEventCount, kBehaviour, kDataOffsetWord,
  kFurther,
};
// With kFurther at 16 these are words 16 to 19, so ReadControlRecord reads 20 words of the record
// in all.
constexpr int kFurtherWords = 4;
constexpr int kPropertyWords = 10;   // group, name, type, flags, getter, setter, parameter, 3 reserved
constexpr int kMethodWords = 3;      // routine, setter, declaration
constexpr int kEventWords = 2;       // declaration, host word
constexpr int kBehaviourWords = 24;  // constructor, destructor, redraw, further routines
// Attach writes these values and EventInstance compares against them, so both must use the same
// base. Event 0 gets 0x5E0, event 1 gets 0x5E1.
constexpr intptr_t kEventToken = 0x5E0;  // the host word of event i is kEventToken + i

// A null word becomes an empty string. The characters are copied, so the result does not depend on
// the plug-in's memory afterwards.
std::string Text(intptr_t word) {
  const char* s = reinterpret_cast<const char*>(word);
  return s != nullptr ? std::string(s) : std::string();
}

// ---- entry points served to the plug-in
void CONTROL_CDECL GetControlBoundsEntry(void* instance, void* rect) {
  if (g_control != nullptr && rect != nullptr) g_control->Bounds(instance, static_cast<int16_t*>(rect));
}
uint8_t CONTROL_CDECL InRuntimeEntry() { return g_control != nullptr && g_control->InRuntime() ? 1 : 0; }
void CONTROL_CDECL PosSetterEntry(void* instance, int32_t selector, int32_t value) {
  if (g_control != nullptr) g_control->RecordPos(instance, selector, value);
}
void* CONTROL_CDECL GetEventInstanceEntry(void* instance, void* word) {
  return g_control != nullptr ? g_control->EventInstance(instance, reinterpret_cast<intptr_t>(word)) : nullptr;
}
void* CONTROL_CDECL GetControlGraphicsEntry(void* instance) {
  return g_control != nullptr ? g_control->Graphics(instance) : nullptr;
}
void* CONTROL_CDECL GraphicsDCEntry(void* graphics) {
  return g_control != nullptr ? g_control->DeviceContext(graphics) : nullptr;
}
// The application's Action handler: Action(Red As Integer).
void CONTROL_CDECL ActionHandler(void* instance, int32_t red) {
  if (g_control != nullptr) g_control->RecordAction(instance, red);
}

#ifdef _WIN32
// Exchanges the lowest and third bytes and clears the top one: 0x0000FF becomes 0xFF0000. Applying
// it twice gives the colour back, so the canvas uses it both for filling and for reading pixels.
uint32_t SwapRedBlue(uint32_t c) { return ((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16); }
#endif

}  // namespace

// Collects everything in a local record and moves it to *out only at the end, so a failure leaves
// *out as it was. Texts are copied, but the events' hostWord and dataOffset point into the
// plug-in's own record, which has to stay in memory as long as they are used.
bool ReadControlRecord(const void* record, ControlRecord* out, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (record == nullptr) return fail("no control record");
  const intptr_t* w = static_cast<const intptr_t*>(record);
  ControlRecord r;
  // The version comes first because the meaning of the words after it holds for version 6 only.
  r.version = w[kVersion];
  if (r.version != 6) return fail("control record version is not 6");
  r.name = Text(w[kName]);
  r.dataSize = w[kDataSize];
  r.flags = w[kFlags];
  r.toolbarPicture = w[kToolbarPicture];
  r.toolbarPictureDown = w[kToolbarPictureDown];
  r.defaultWidth = w[kDefaultWidth];
  r.defaultHeight = w[kDefaultHeight];
  // A table may have 0 to 64 entries, and its address may be null only when the count is 0. This
  // has to be checked before the loops below, which follow the addresses without looking again.
  auto count = [](intptr_t n, intptr_t table) { return n >= 0 && n <= 64 && (n == 0 || table != 0); };
  if (!count(w[kPropertyCount], w[kProperties]) || !count(w[kMethodCount], w[kMethods]) ||
      !count(w[kEventCount], w[kEvents]) || r.dataSize < 0 || r.dataSize > 4096)
    return fail("control record counts out of range");
  for (intptr_t i = 0; i < w[kPropertyCount]; ++i) {
    const intptr_t* p = reinterpret_cast<const intptr_t*>(w[kProperties]) + i * kPropertyWords;
    ControlRecord::Property prop;
    prop.group = Text(p[0]);
    prop.name = Text(p[1]);
    prop.type = Text(p[2]);
    prop.flags = p[3];
    prop.getter = p[4];
    prop.setter = p[5];
    prop.parameter = p[6];
    for (int k = 0; k < 3; ++k) prop.reserved[k] = p[7 + k];
    r.properties.push_back(prop);
  }
  for (intptr_t i = 0; i < w[kMethodCount]; ++i) {
    const intptr_t* m = reinterpret_cast<const intptr_t*>(w[kMethods]) + i * kMethodWords;
    r.methods.push_back({reinterpret_cast<void*>(m[0]), reinterpret_cast<void*>(m[1]), Text(m[2])});
  }
  for (intptr_t i = 0; i < w[kEventCount]; ++i) {
    // Not const, unlike the other tables, because the address of the second word is kept and
    // Attach writes the event's token through it.
    intptr_t* e = reinterpret_cast<intptr_t*>(w[kEvents]) + i * kEventWords;
    r.events.push_back({Text(e[0]), &e[1]});
  }
  // The behaviour table is optional; without it the three routine pointers keep their defaults and
  // otherRoutines stays empty. With it, words 0 to 2 get names and words 3 to 23 are kept in
  // order.
  if (w[kBehaviour] != 0) {
    const intptr_t* b = reinterpret_cast<const intptr_t*>(w[kBehaviour]);
    r.constructor = reinterpret_cast<void*>(b[0]);
    r.destructor = reinterpret_cast<void*>(b[1]);
    r.redraw = reinterpret_cast<void*>(b[2]);
    for (int k = 3; k < kBehaviourWords; ++k) r.otherRoutines.push_back(reinterpret_cast<void*>(b[k]));
  }
  // The one word of the record proper that the host fills in. The const is cast away here because
  // Attach stores the offset of the private data through this pointer.
  r.dataOffset = const_cast<intptr_t*>(&w[kDataOffsetWord]);
  for (int k = 0; k < kFurtherWords; ++k) r.further.push_back(w[kFurther + k]);
  *out = std::move(r);
  return true;
}

// ------------------------------------------------------------------ canvas
#ifdef _WIN32
// A memory device context over a 32-bit top-down DIB section.
struct ControlHost::Canvas {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
  uint32_t* bits = nullptr;  // 0x00RRGGBB per pixel
  int32_t width = 0;
  int32_t baseObjects = -1;  // GDI objects of the process before a draw
  int32_t liveAfterDraw = -1;

  Canvas(int32_t w, int32_t h, uint32_t colour) : width(w) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    // With a positive height the bottom row would come first in memory, and the index y * width +
    // x in At would read the picture upside down.
    info.bmiHeader.biHeight = -h;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc = CreateCompatibleDC(nullptr);
    void* raw = nullptr;
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &raw, nullptr, 0);
    bits = static_cast<uint32_t*>(raw);
    if (dc != nullptr && bitmap != nullptr) previous = SelectObject(dc, bitmap);
    // The DIB holds red in the third byte while callers pass it in the lowest, hence the swap. The
    // fill is skipped if the section could not be created, which Ok then reports.
    if (bits != nullptr)
      for (int64_t i = 0; i < int64_t(w) * h; ++i) bits[i] = SwapRedBlue(colour);
  }
  // The order matters: GDI does not delete a bitmap that is still selected into a device context,
  // so the previous one is put back first and the context goes last.
  ~Canvas() {
    if (previous != nullptr) SelectObject(dc, previous);
    if (bitmap != nullptr) DeleteObject(bitmap);
    if (dc != nullptr) DeleteDC(dc);
  }
  bool Ok() const { return bits != nullptr; }
  void* Handle() { return dc; }
  uint32_t At(int32_t x, int32_t y) const {
    // GDI may batch drawing calls, so without the flush the memory read next could lack the latest
    // output.
    GdiFlush();
    return SwapRedBlue(bits[int64_t(y) * width + x]);
  }
  // Counts for the whole process, not for this canvas. That is why BeforeDraw and AfterDraw take a
  // difference: 12 objects before and 14 after give 2 left over.
  static int32_t ProcessObjects() {
    return static_cast<int32_t>(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS));
  }
  void BeforeDraw() { baseObjects = ProcessObjects(); }
  void AfterDraw() {
    // A count of 0 means the system does not count (a process holding this
    // canvas has at least its DC and bitmap).
    liveAfterDraw = baseObjects > 0 ? ProcessObjects() - baseObjects : -1;
  }
  int32_t Live() const { return liveAfterDraw; }
};
#else
struct ControlHost::Canvas {
  // Has to stay declared before dc: members are initialised in declaration order, and the context
  // is created over this vector's memory. For the same reason the vector must not be resized
  // later.
  std::vector<uint32_t> pixels;
  korv::gdi::HDC dc;
  int32_t width;

  Canvas(int32_t w, int32_t h, uint32_t colour)
      : pixels(size_t(w) * size_t(h), colour), dc(korv::gdi::CreateMemoryDC(pixels.data(), w, h)), width(w) {}
  ~Canvas() { korv::gdi::DeleteDC(dc); }
  bool Ok() const { return dc != nullptr; }
  void* Handle() { return dc; }
  uint32_t At(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  void BeforeDraw() {}
  void AfterDraw() {}
  // The plug-in draws with the same layer: its counts are the plug-in's.
  int32_t Live() const { return korv::gdi::Stats().live; }
};
#endif

// ------------------------------------------------------------ control host
ControlHost::ControlHost(Host& host) : host_(host) {
  // The newest host takes over the global pointer, so with two alive at once the entry points
  // reach the one constructed last.
  g_control = this;
  host_.ServeEntryPoint("GetControlBounds", reinterpret_cast<void*>(&GetControlBoundsEntry));
  host_.ServeEntryPoint("REALinRuntime", reinterpret_cast<void*>(&InRuntimeEntry));
  host_.ServeEntryPoint("ctlPosSetter", reinterpret_cast<void*>(&PosSetterEntry));
  host_.ServeEntryPoint("GetEventInstance", reinterpret_cast<void*>(&GetEventInstanceEntry));
  host_.ServeEntryPoint("REALGetControlGraphics", reinterpret_cast<void*>(&GetControlGraphicsEntry));
  host_.ServeEntryPoint("REALGraphicsDC", reinterpret_cast<void*>(&GraphicsDCEntry));
  // Gives canvas_ a value from the start, since Draw, Pixel and LiveDrawingObjects use it without
  // a null check.
  SetCanvas(100, 100);
}

ControlHost::~ControlHost() {
  // Cleared only if it still points here, so destroying an older host does not disconnect a newer
  // one.
  if (g_control == this) g_control = nullptr;
}

ControlHost* ControlHost::Active() { return g_control; }

// Reads the record, writes the host's values into it, allocates the instance and runs the
// plug-in's constructor last. The constructor may already look for its private data or call back,
// so the offset, the event words and the memory have to be in place before it.
bool ControlHost::Attach(std::string* error) {
  const Registration* reg = host_.Control();
  if (reg == nullptr) {
    if (error) *error = "the plug-in registered no control";
    return false;
  }
  if (!ReadControlRecord(reg->record, &record_, error)) return false;
  *record_.dataOffset = kDataOffset;
  // Each event word gets its own token, by which the plug-in later asks EventInstance for a
  // handler.
  for (size_t i = 0; i < record_.events.size(); ++i) *record_.events[i].hostWord = kEventToken + intptr_t(i);
  // The bytes in front of the private data are a pattern, so a control that
  // ignores the data offset reads and writes the wrong place visibly.
  const size_t bytes = size_t(kDataOffset) + size_t(record_.dataSize);
  // Rounds up to whole 8-byte words, which also aligns the block: 20 bytes take (20 + 7) / 8 = 3
  // words.
  instance_.reset(new uint64_t[(bytes + 7) / 8]);
  std::memset(instance_.get(), 0xA5, size_t(kDataOffset));
  std::memset(reinterpret_cast<char*>(instance_.get()) + kDataOffset, 0, size_t(record_.dataSize));
  if (record_.constructor != nullptr)
    reinterpret_cast<void(CONTROL_CDECL*)(void*)>(record_.constructor)(Instance());
  return true;
}

void ControlHost::SetBounds(int16_t top, int16_t left, int16_t bottom, int16_t right) {
  bounds_[0] = top;
  bounds_[1] = left;
  bounds_[2] = bottom;
  bounds_[3] = right;
}

// A size outside 1 to 4096 is refused before anything changes, so the earlier canvas stays in use.
// An accepted size replaces the canvas and loses what was drawn on it.
bool ControlHost::SetCanvas(int32_t width, int32_t height, uint32_t colour) {
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return false;
  canvas_ = std::make_unique<Canvas>(width, height, colour);
  width_ = width;
  height_ = height;
  return canvas_->Ok();
}

void ControlHost::SetBackColor(int32_t colour) {
  if (instance_ == nullptr || record_.dataSize < 4) return;
  // The colour is taken to belong to the first property, whose parameter is its offset within the
  // private data; without properties it is at the start. BackColor computes the same place. memcpy
  // is used because that offset need not be aligned for an int32_t.
  const intptr_t at = kDataOffset + (record_.properties.empty() ? 0 : record_.properties[0].parameter);
  std::memcpy(reinterpret_cast<char*>(instance_.get()) + at, &colour, 4);
}

int32_t ControlHost::BackColor() const {
  if (instance_ == nullptr || record_.dataSize < 4) return 0;
  int32_t colour = 0;
  const intptr_t at = kDataOffset + (record_.properties.empty() ? 0 : record_.properties[0].parameter);
  std::memcpy(&colour, reinterpret_cast<const char*>(instance_.get()) + at, 4);
  return colour;
}

// The redraw routine gets only the instance. It obtains bounds, graphics and device context by
// calling back into this host during the call, and the canvas counts drawing objects around it.
void ControlHost::Draw() {
  if (instance_ == nullptr || record_.redraw == nullptr) return;
  canvas_->BeforeDraw();
  reinterpret_cast<void(CONTROL_CDECL*)(void*)>(record_.redraw)(Instance());
  canvas_->AfterDraw();
}

// Calls the first method whose declaration parses, whose name and number of parameters match and
// which has a routine. A method of the same name with another parameter count is passed over. Only
// calls with no or one argument are made; a match with more returns false.
bool ControlHost::CallMethod(const std::string& name, const std::vector<int32_t>& args, int32_t* result) {
  if (instance_ == nullptr) return false;
  for (const ControlRecord::Method& m : record_.methods) {
    const std::optional<Declaration> d = ParseDeclaration(m.declaration);
    if (!d || d->name != name || d->params.size() != args.size() || m.routine == nullptr) continue;
    // A 32-bit integer and a pointer each travel in one word (see rbhost.cpp).
    using W = intptr_t;
    W r = 0;
    if (args.empty()) {
      r = reinterpret_cast<W(CONTROL_CDECL*)(W)>(m.routine)(reinterpret_cast<W>(Instance()));
    } else if (args.size() == 1) {
      r = reinterpret_cast<W(CONTROL_CDECL*)(W, W)>(m.routine)(reinterpret_cast<W>(Instance()), W(args[0]));
    } else {
      return false;
    }
    // Without a declared result the returned word means nothing, so the caller gets 0 instead.
    if (result != nullptr) *result = d->hasResult ? static_cast<int32_t>(r) : 0;
    return true;
  }
  return false;
}

uint32_t ControlHost::Pixel(int32_t x, int32_t y) const {
  // A point outside the canvas gives a value with the top byte set, which a 0x00BBGGRR colour does
  // not have.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0xFFFFFFFF;
  return canvas_->At(x, y);
}

int32_t ControlHost::LiveDrawingObjects() const { return canvas_->Live(); }

void ControlHost::ClearRecords() {
  posCalls_.clear();
  actionCalls_.clear();
  eventWordsAsked_.clear();
}

// Copies the rectangle in the order top, left, bottom, right. For a foreign instance pointer the
// caller's buffer is left untouched, so a wrong pointer shows up as missing bounds.
void ControlHost::Bounds(void* instance, int16_t* rect) const {
  if (instance != Instance()) return;
  std::memcpy(rect, bounds_, sizeof bounds_);
}

void ControlHost::RecordPos(void* instance, int32_t selector, int32_t value) {
  if (instance == Instance()) posCalls_.push_back({selector, value});
}

void* ControlHost::EventInstance(void* instance, intptr_t word) {
  // Recorded before any check, so that questions answered with null can be seen too.
  eventWordsAsked_.push_back(word);
  // Only the first event has a handler, so the one accepted word is kEventToken + 0. The plug-in
  // calls the returned routine itself, and that call ends in RecordAction.
  if (instance != Instance() || !actionInstalled_ || record_.events.empty() || word != kEventToken) return nullptr;
  return reinterpret_cast<void*>(&ActionHandler);
}

void ControlHost::RecordAction(void* instance, int32_t value) {
  if (instance == Instance()) actionCalls_.push_back(value);
}

// The graphics object is only an identity: the address of graphicsToken_ is handed out here and
// recognised again by DeviceContext, and its content is not read in either.
void* ControlHost::Graphics(void* instance) { return instance == Instance() ? &graphicsToken_ : nullptr; }

void* ControlHost::DeviceContext(void* graphics) {
  if (!dcAvailable_ || graphics != &graphicsToken_ || canvas_ == nullptr) return nullptr;
  // A foreign context, if set, takes the place of the canvas's own; output drawn to it does not
  // appear in Pixel unless it leads to the same memory.
  return foreignDc_ != nullptr ? foreignDc_ : canvas_->Handle();
}

bool ControlHost::SavePng(const std::string& path, int scale, std::string* error) const {
#ifdef RBHOST_HAVE_PNG
  // An unusable scale falls back to 1 instead of failing.
  if (scale < 1 || scale > 16) scale = 1;
  const uint32_t w = uint32_t(width_) * uint32_t(scale), h = uint32_t(height_) * uint32_t(scale);
  std::vector<png_byte> rgb(size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Integer division repeats each canvas pixel as a square block: at scale 3, output columns 0
      // to 2 come from canvas column 0.
      const uint32_t c = Pixel(int32_t(x / uint32_t(scale)), int32_t(y / uint32_t(scale)));  // 0x00BBGGRR
      png_byte* out = &rgb[(size_t(y) * w + x) * 3];
      out[0] = png_byte(c & 0xFF);
      out[1] = png_byte((c >> 8) & 0xFF);
      out[2] = png_byte((c >> 16) & 0xFF);
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGB;
  if (png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) == 0) {
    if (error) *error = "cannot write " + path + ": " + image.message;
    png_image_free(&image);
    return false;
  }
  return true;
#else
  if (error) *error = "this rbhost was built without PNG support";
  return false;
#endif
}

// --------------------------------------------------------------- rbhost box
namespace {

// Accepts exactly count decimal numbers separated by commas, with nothing after the last. For
// count 2, "100,50" passes while "100" and "100,50,3" fail. Numbers read before a failure are
// already in out.
bool ParseInts(const std::string& s, int count, long* out) {
  const char* p = s.c_str();
  for (int i = 0; i < count; ++i) {
    char* end = nullptr;
    out[i] = std::strtol(p, &end, 10);
    if (end == p) return false;
    if (i + 1 < count) {
      if (*end != ',') return false;
      p = end + 1;
    } else if (*end != 0) {
      return false;
    }
  }
  return true;
}

int BoxUsage() {
  std::fprintf(stderr,
               "usage: rbhost box [--bounds TOP,LEFT,BOTTOM,RIGHT] [--color RRGGBB] [--design]\n"
               "                  [--canvas WIDTH,HEIGHT] [--scale N] [--png PATH]\n");
  return 2;
}

}  // namespace

int RunBoxCommand(Host& host, int argc, char** argv) {
  // In the order top, left, bottom, right, as SetBounds takes them; the defaults make a box 30
  // wide and 50 high.
  long bounds[4] = {10, 20, 60, 50};
  long canvas[2] = {-1, -1};
  long colour = 0x0000FF;
  long scale = 1;
  bool design = false;
  std::string png;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--bounds" && hasValue) {
      if (!ParseInts(argv[++i], 4, bounds)) return BoxUsage();
    } else if (a == "--canvas" && hasValue) {
      if (!ParseInts(argv[++i], 2, canvas)) return BoxUsage();
    } else if (a == "--color" && hasValue) {
      char* end = nullptr;
      const std::string v = argv[++i];
      colour = std::strtol(v.c_str(), &end, 16);
      // The empty text needs its own test: strtol then stops at the terminator, and *end alone
      // would look like a complete number.
      if (v.empty() || *end != 0 || colour < 0 || colour > 0xFFFFFF) return BoxUsage();
    } else if (a == "--scale" && hasValue) {
      if (!ParseInts(argv[++i], 1, &scale) || scale < 1 || scale > 16) return BoxUsage();
    } else if (a == "--png" && hasValue) {
      png = argv[++i];
    } else if (a == "--design") {
      design = true;
    } else {
      return BoxUsage();
    }
  }
  // SetBounds takes 16-bit values, so anything larger would be changed silently by the casts
  // below.
  for (long b : bounds)
    if (b < -32768 || b > 32767) return BoxUsage();

  ControlHost control(host);
  std::string error;
  if (!control.Attach(&error)) {
    std::fprintf(stderr, "rbhost: %s\n", error.c_str());
    return 2;
  }
  // A negative width, as in the default, means that the size follows from the bounds with 10
  // pixels to spare. The default bounds give 50 + 10 = 60 wide and 60 + 10 = 70 high. Taking the
  // larger of both edges also covers reversed bounds.
  if (canvas[0] < 0) {
    canvas[0] = std::max(1L, std::max(bounds[1], bounds[3]) + 10);
    canvas[1] = std::max(1L, std::max(bounds[0], bounds[2]) + 10);
  }
  if (!control.SetCanvas(int32_t(canvas[0]), int32_t(canvas[1]))) {
    std::fprintf(stderr, "rbhost: canvas %ldx%ld not possible\n", canvas[0], canvas[1]);
    return 2;
  }
  // The state is set after Attach, because SetBackColor needs the instance and would otherwise do
  // nothing, and before Draw, because the plug-in asks for it while drawing.
  control.SetBounds(int16_t(bounds[0]), int16_t(bounds[1]), int16_t(bounds[2]), int16_t(bounds[3]));
  control.SetInRuntime(!design);
  control.SetBackColor(int32_t(colour));
  control.Draw();

  const ControlRecord& r = control.Record();
  std::printf("control %s: record version %ld, private data %ld bytes, default size %ldx%ld\n", r.name.c_str(),
              long(r.version), long(r.dataSize), long(r.defaultWidth), long(r.defaultHeight));
  std::printf("bounds top=%ld left=%ld bottom=%ld right=%ld, %s\n", bounds[0], bounds[1], bounds[2], bounds[3],
              design ? "development environment" : "run time");
  // The drawn area, found from the pixels that are no longer background.
  int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = -1, maxY = -1;
  // Anything other than white counts as drawn, so white output at the edge of the control does not
  // widen the area found.
  for (int32_t y = 0; y < control.Height(); ++y)
    for (int32_t x = 0; x < control.Width(); ++x)
      if (control.Pixel(x, y) != 0xFFFFFF) {
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
      }
  if (maxX >= 0) {
    // Right and bottom are printed one past the last drawn pixel, so right minus left is the
    // width. The fill is sampled two columns and one row in from the top left corner where the
    // area is large enough, to get past a border; a smaller area uses its first column or row.
    std::printf("drawn: left=%d top=%d right=%d bottom=%d (%dx%d), fill 0x%06X in Windows order\n", minX, minY,
                maxX + 1, maxY + 1, maxX + 1 - minX, maxY + 1 - minY,
                unsigned(control.Pixel(minX + 1 < maxX ? minX + 2 : minX, minY + 1 < maxY ? minY + 1 : minY)));
  } else {
    std::printf("drawn: nothing\n");
  }
  if (control.PosCalls().empty()) std::printf("host told: nothing\n");
  for (const PosCall& c : control.PosCalls())
    std::printf("host told: ctlPosSetter selector %d (%s) value %d\n", c.selector,
                c.selector == 2 ? "width" : c.selector == 3 ? "height" : "?", c.value);
  std::printf("drawing objects left: %d\n", control.LiveDrawingObjects());
  if (!png.empty()) {
    if (!control.SavePng(png, int(scale), &error)) {
      std::fprintf(stderr, "rbhost: %s\n", error.c_str());
      return 2;
    }
    std::printf("wrote %s (%dx%d)\n", png.c_str(), control.Width() * int(scale), control.Height() * int(scale));
  }
  return 0;
}

}  // namespace rbhost
