// The Windows build, 32- and 64-bit, as a Windows host meets it: the DLL
// loaded with LoadLibrary, its records read word by word, its routines called
// the way the host calls them (cdecl in the 32-bit build), integers of their
// declared width, the Box control drawing with the real GDI into a memory
// device context over a DIB section, key files below "Clefs\", the
// binary stream modes, the key file lock, and LZO's work memory.
#include <windows.h>

#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "attachments/attachment_archive.h"
#include "attachments/attachment_crypt.h"
#include "host/control_host.h"
#include "host/rbhost.h"
#include "keys/key_file.h"
#include "services/win_platform.h"
#include "tests/attachments/attachment_test_support.h"
#include "tests/support/plugin_host.h"
#include "tests/support/process.h"

namespace korvtest {
namespace {

// ------------------------------------------------------------- host calls
// Every record field and every argument is one pointer-sized word.
using Word = uintptr_t;

template <typename T>
Word W(T* p) {
  return reinterpret_cast<Word>(p);
}

#ifndef _WIN64
static_assert(sizeof(void*) == 4, "the 32-bit Windows build is a 32-bit image");

// Calls fn with the given words pushed right to left, as a cdecl caller
// does, and answers how many bytes of arguments the callee removed from the
// stack itself: 0 for a cdecl routine, 4 per argument for a stdcall one.
// *result receives EAX. The stack is left aligned to 4 bytes only, not 16:
// the 32-bit Windows convention promises no more, and a host built by
// another compiler gives no more.
uint32_t g_callerEsp;  // statics, so no operand is addressed through ESP
uint32_t g_argumentsTop;

int32_t BytesPoppedByCallee(void* fn, const std::vector<uint32_t>& args, uint32_t* result) {
  const uint32_t* words = args.data();
  uint32_t count = static_cast<uint32_t>(args.size());
  // Padding that leaves ESP at 12 modulo 16 when the call is made.
  const uint32_t pad = (16 - (4 * count) % 16) % 16 + 4;
  uint32_t left = 0;  // bytes still pushed when the callee returned
  uint32_t eax = 0;
  asm volatile(
      "movl %%esp, %[callerEsp]\n\t"
      "andl $-16, %%esp\n\t"
      "subl %[pad], %%esp\n\t"
      "movl %%esp, %[top]\n\t"
      "1:\n\t"
      "testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "pushl -4(%[words],%%ecx,4)\n\t"
      "decl %%ecx\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "call *%[fn]\n\t"
      "movl %[top], %%edx\n\t"
      "subl %%esp, %%edx\n\t"
      "movl %[callerEsp], %%esp\n\t"
      : "=&d"(left), "=a"(eax), "+c"(count), [callerEsp] "=m"(g_callerEsp), [top] "=m"(g_argumentsTop)
      : [fn] "b"(fn), [words] "D"(words), [pad] "S"(pad)
      : "memory", "cc");
  if (result != nullptr) *result = eax;
  return static_cast<int32_t>(args.size() * 4 - left);
}

// An integer argument as the 32-bit host passes it: one 32-bit word.
Word Int(int32_t v) { return static_cast<uint32_t>(v); }

// Calls fn as the host does; true when the callee left the arguments to the
// caller (cdecl).
bool CallAsHost(void* fn, const std::vector<Word>& args, uint32_t* result) {
  return BytesPoppedByCallee(fn, args, result) == 0;
}
#else
static_assert(sizeof(void*) == 8, "the 64-bit Windows build is a 64-bit image");

// An integer argument as a 64-bit host may pass it: the low half of a
// register or stack slot, whose high half holds whatever was there before.
// A routine that read the whole word would see a different number.
Word Int(int32_t v) { return (Word{0xA5C3E1F7u} << 32) | static_cast<uint32_t>(v); }

// The one 64-bit Windows convention: four words in registers, the rest on
// the stack, the caller removing them. *result receives EAX.
bool CallAsHost(void* fn, const std::vector<Word>& a, uint32_t* result) {
  Word r = 0;
  switch (a.size()) {
    case 0: r = reinterpret_cast<Word (*)()>(fn)(); break;
    case 1: r = reinterpret_cast<Word (*)(Word)>(fn)(a[0]); break;
    case 2: r = reinterpret_cast<Word (*)(Word, Word)>(fn)(a[0], a[1]); break;
    case 3: r = reinterpret_cast<Word (*)(Word, Word, Word)>(fn)(a[0], a[1], a[2]); break;
    case 4: r = reinterpret_cast<Word (*)(Word, Word, Word, Word)>(fn)(a[0], a[1], a[2], a[3]); break;
    case 5: r = reinterpret_cast<Word (*)(Word, Word, Word, Word, Word)>(fn)(a[0], a[1], a[2], a[3], a[4]); break;
    default: ADD_FAILURE() << "no call with " << a.size() << " words"; return false;
  }
  if (result != nullptr) *result = static_cast<uint32_t>(r);
  return true;
}
#endif

class WindowsPlugin : public PluginTest {};

TEST_F(WindowsPlugin, EntryAndHandlersUseCdecl) {
  // Handlers as the host calls them: strings are handles, by-reference
  // strings the address of a handle word.
  struct Case {
    const char* method;
    std::string input;
    uint32_t result;
    std::string resultat;
  };
  const Case cases[] = {
      {"RBSha1", "abc", 0, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"RBHexadecimal", "\x01\xAB", 0, "01AB"},
      {"RBTest", std::string(376, 'x'), uint32_t(-2), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const rbhost::Registration* r = host().FindMethod(c.method);
    ASSERT_NE(r, nullptr);
    void* resultat = host().NewString("old");
    uint32_t eax = 0;
    EXPECT_TRUE(CallAsHost(r->handler, {W(host().NewString(c.input)), W(&resultat)}, &eax));
    if (r->declaration->hasResult) {
      EXPECT_EQ(eax, c.result);
    }
    EXPECT_EQ(host().StringBytes(resultat), c.resultat);
  }

  // REALPluginMain by hand: undecorated, one argument left for the caller.
  HMODULE dll = GetModuleHandleA("KorvelanPlugin.dll");
  ASSERT_NE(dll, nullptr);
  void* entry = reinterpret_cast<void*>(GetProcAddress(dll, "REALPluginMain"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(GetProcAddress(dll, "_REALPluginMain"), nullptr);
  EXPECT_EQ(GetProcAddress(dll, "REALPluginMain@4"), nullptr);
  // A resolver that denies every name: the registration still runs through
  // the entry points already looked up, which stay in use.
  using ResolverFn = void*(__cdecl*)(const char*);
  const ResolverFn denyAll = [](const char*) -> void* { return nullptr; };
  const size_t before = host().Registrations().size();
  EXPECT_TRUE(CallAsHost(entry, {W(denyAll)}, nullptr));
  EXPECT_EQ(host().Registrations().size(), before + 34);
}

// ------------------------------------------------------ records, word by word
TEST_F(WindowsPlugin, RecordsAreMadeOfPointerSizedWords) {
  HMODULE dll = GetModuleHandleA("KorvelanPlugin.dll");
  ASSERT_NE(dll, nullptr);
  const auto inImage = [&](Word address) {
    MEMORY_BASIC_INFORMATION m{};
    return VirtualQuery(reinterpret_cast<void*>(address), &m, sizeof m) != 0 && m.AllocationBase == dll;
  };
  int methods = 0;
  for (const rbhost::Registration& r : host().Registrations()) {
    const Word* w = static_cast<const Word*>(r.record);
    if (r.type == rbhost::Registration::Type::Method) {
      ++methods;
      // handler, setter, declaration: three words (4 bytes each in the
      // 32-bit build, 8 in the 64-bit one).
      EXPECT_TRUE(inImage(w[0])) << r.declarationText;
      EXPECT_EQ(w[1], Word{0}) << r.declarationText;
      ASSERT_TRUE(inImage(w[2])) << r.declarationText;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(w[2])), r.declarationText);
      continue;
    }
    // The control record of version 6, one word per field.
    const auto text = [](Word word) { return std::string(reinterpret_cast<const char*>(word)); };
    EXPECT_EQ(w[0], Word{6});
    EXPECT_EQ(text(w[1]), "Box");
    const Word fields[] = {4, 0, 128, 129, 32, 32};  // data size, flags, pictures, default size
    for (int i = 0; i < 6; ++i) EXPECT_EQ(w[2 + i], fields[i]) << "word " << 2 + i;
    EXPECT_EQ(w[9], Word{1});    // one property
    EXPECT_EQ(w[11], Word{2});   // two methods
    EXPECT_EQ(w[13], Word{1});   // one event
    const Word* property = reinterpret_cast<const Word*>(w[8]);
    EXPECT_EQ(text(property[0]), "Appearance");
    EXPECT_EQ(text(property[1]), "BackColor");
    EXPECT_EQ(text(property[2]), "Color");
    EXPECT_EQ(property[3], Word{1});
    EXPECT_EQ(property[4], ~Word{0});  // -1: the host's own accessors
    EXPECT_EQ(property[5], ~Word{0});
    const Word* method = reinterpret_cast<const Word*>(w[10]);
    EXPECT_EQ(text(method[2]), "MakeRed");
    EXPECT_EQ(method[4], Word{0});
    EXPECT_EQ(text(method[5]), "ColorComponent(v as integer) as integer");
    const Word* event = reinterpret_cast<const Word*>(w[12]);
    EXPECT_EQ(text(event[0]), "Action(Red As Integer)");
    const Word* behaviour = reinterpret_cast<const Word*>(w[14]);
    EXPECT_TRUE(inImage(behaviour[0]));  // constructor
    EXPECT_EQ(behaviour[1], Word{0});         // no destructor
    EXPECT_TRUE(inImage(behaviour[2]));  // DrawBox
  }
  EXPECT_EQ(methods, 33);
}

// ------------------------------------------------ integers keep their widths
// An Integer is 32 bits on either host: a handler reads only the low half of
// the word it is passed (the 64-bit host may leave anything in the high
// half), and a ByRef Integer is the address of 4 bytes, of which the handler
// writes those 4 only.
TEST_F(WindowsPlugin, IntegersKeepTheirDeclaredWidths) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "korv-widths";
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "a.bin").string();
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite("abcdef", 1, 6, f);
    std::fclose(f);
  }
  const rbhost::Registration* r = host().FindMethod("RBWriteByte");
  ASSERT_NE(r, nullptr);
  struct Case {
    const char* name;
    int32_t frompos, valuepos;
    uint32_t result;
    int32_t oldvalue;
    char byteAt2;
  };
  const Case cases[] = {
      {"position 2, value 0x41", 2, 0x41, 0, 'c', 'A'},
      {"position 2, value 0x142: its low 8 bits", 2, 0x142, 0, 'A', 'B'},
      {"a negative position writes nothing", -4, 0x43, uint32_t(-1), 0, 'B'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t slots[2] = {0x11111111, 0x5A5A5A5A};  // the ByRef integer, and the 4 bytes after it
    uint32_t result = 0;
    ASSERT_TRUE(CallAsHost(r->handler, {W(host().NewString(file)), Int(c.frompos), Int(c.valuepos), W(&slots[0])},
                           &result));
    EXPECT_EQ(result, c.result);
    if (c.result == 0) {
      EXPECT_EQ(slots[0], c.oldvalue);
    }
    EXPECT_EQ(slots[1], 0x5A5A5A5A) << "written past the 32-bit ByRef integer";
    std::FILE* f = std::fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char bytes[7] = {};
    EXPECT_EQ(std::fread(bytes, 1, 6, f), 6u);
    std::fclose(f);
    EXPECT_EQ(bytes[2], c.byteAt2);
  }
  std::filesystem::remove_all(dir);
}

// ------------------------------------------------------------ GDI drawing
// The Box control draws with the system's GDI on the memory device context
// that rbhost makes over a 32-bit DIB section. The pixels are read back
// twice: from the DIB section's memory and through GDI's GetPixel.
TEST(WindowsGdi, BoxDrawsIntoAMemoryDCWithADibSection) {
  rbhost::Host host;
  rbhost::ControlHost control(host);
  std::string error;
  ASSERT_TRUE(host.Load(KORV_PLUGIN_PATH, &error)) << error;
  ASSERT_TRUE(control.Attach(&error)) << error;
  struct Case {
    const char* name;
    int16_t top, left, bottom, right;
    int32_t backColor;   // 0x00RRGGBB
    uint32_t fill;       // COLORREF, 0x00BBGGRR
    int squareLeft, squareTop, side;
  };
  const Case cases[] = {
      {"taller, pure blue", 10, 20, 60, 50, 0x0000FF, 0xFF0000, 20, 10, 30},
      {"wider, pure red", 5, 5, 25, 60, 0xFF0000, 0x0000FF, 5, 5, 20},
      {"square, mixed colour", 0, 0, 16, 16, 0x123456, 0x563412, 0, 0, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(control.SetCanvas(80, 70, 0x00FF00));  // green background
    control.SetBounds(c.top, c.left, c.bottom, c.right);
    control.SetBackColor(c.backColor);
    // The redraw routine as the host calls it: cdecl, stack aligned to 4.
    EXPECT_TRUE(CallAsHost(control.Record().redraw, {W(control.Instance())}, nullptr));
    // ColorComponent(instance, v) gives red, green and blue back.
    ASSERT_EQ(control.Record().methods.size(), 2u);
    void* component = control.Record().methods[1].routine;
    const uint32_t wantComponents[] = {uint32_t(c.backColor >> 16) & 255, uint32_t(c.backColor >> 8) & 255,
                                       uint32_t(c.backColor) & 255};
    for (uint32_t v = 0; v < 3; ++v) {
      uint32_t got = 0;
      EXPECT_TRUE(CallAsHost(component, {W(control.Instance()), Int(int32_t(v))}, &got));
      EXPECT_EQ(got, wantComponents[v]) << "component " << v;
    }
    HDC dc = static_cast<HDC>(control.DeviceContext(control.Graphics(control.Instance())));
    ASSERT_NE(dc, nullptr);
    ASSERT_NE(GetCurrentObject(dc, OBJ_BITMAP), nullptr);
    GdiFlush();
    int wrong = 0;
    for (int y = 0; y < control.Height(); ++y) {
      for (int x = 0; x < control.Width(); ++x) {
        uint32_t want = 0x00FF00;
        const int dx = x - c.squareLeft, dy = y - c.squareTop;
        if (dx >= 0 && dy >= 0 && dx < c.side && dy < c.side) {
          const bool frame = dx == 0 || dy == 0 || dx == c.side - 1 || dy == c.side - 1;
          want = frame || dx == dy ? 0x000000 : c.fill;
        }
        const uint32_t dib = control.Pixel(x, y);
        const uint32_t gdi = GetPixel(dc, x, y);
        if ((dib != want || gdi != want) && wrong++ < 5)
          ADD_FAILURE() << "pixel (" << x << ", " << y << "): DIB " << std::hex << dib << ", GetPixel " << gdi
                        << ", expected " << want;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// The drawing calls themselves, seen from inside the DLL: its import table
// entries for the nine GDI and USER routines are pointed at recorders that
// log each call and pass it on to the system. The Box control must make the
// calls of its drawing steps in order, draw with the objects it made, take
// its pen out of the device context before deleting it, and delete every
// brush and pen it made.
namespace gdilog {
std::vector<std::string> calls;
void* real[9];
std::string H(const void* h) {
  char b[16];
  std::snprintf(b, sizeof b, "%p", h);
  return b;
}
template <typename F>
F Real(int i) {
  return reinterpret_cast<F>(real[i]);
}
HBRUSH WINAPI CreateSolidBrushRec(COLORREF c) {
  HBRUSH h = Real<HBRUSH(WINAPI*)(COLORREF)>(0)(c);
  char b[64];
  std::snprintf(b, sizeof b, "CreateSolidBrush %06lX", static_cast<unsigned long>(c));
  calls.push_back(std::string(b) + " -> " + H(h));
  return h;
}
HPEN WINAPI CreatePenRec(int style, int width, COLORREF c) {
  HPEN h = Real<HPEN(WINAPI*)(int, int, COLORREF)>(1)(style, width, c);
  char b[64];
  std::snprintf(b, sizeof b, "CreatePen %d %d %06lX", style, width, static_cast<unsigned long>(c));
  calls.push_back(std::string(b) + " -> " + H(h));
  return h;
}
HGDIOBJ WINAPI SelectObjectRec(HDC dc, HGDIOBJ o) {
  HGDIOBJ old = Real<HGDIOBJ(WINAPI*)(HDC, HGDIOBJ)>(2)(dc, o);
  calls.push_back("SelectObject " + H(o) + " -> " + H(old));
  return old;
}
BOOL WINAPI DeleteObjectRec(HGDIOBJ o) {
  const BOOL ok = Real<BOOL(WINAPI*)(HGDIOBJ)>(3)(o);
  calls.push_back("DeleteObject " + H(o) + (ok ? "" : " refused"));
  return ok;
}
BOOL WINAPI MoveToExRec(HDC dc, int x, int y, POINT* p) {
  calls.push_back("MoveToEx " + std::to_string(x) + " " + std::to_string(y));
  return Real<BOOL(WINAPI*)(HDC, int, int, POINT*)>(4)(dc, x, y, p);
}
BOOL WINAPI LineToRec(HDC dc, int x, int y) {
  calls.push_back("LineTo " + std::to_string(x) + " " + std::to_string(y));
  return Real<BOOL(WINAPI*)(HDC, int, int)>(5)(dc, x, y);
}
BOOL WINAPI SetRectRec(RECT* r, int l, int t, int rt, int b) {
  calls.push_back("SetRect " + std::to_string(l) + " " + std::to_string(t) + " " + std::to_string(rt) + " " +
                  std::to_string(b));
  return Real<BOOL(WINAPI*)(RECT*, int, int, int, int)>(6)(r, l, t, rt, b);
}
int WINAPI FillRectRec(HDC dc, const RECT* r, HBRUSH br) {
  calls.push_back("FillRect " + H(br));
  return Real<int(WINAPI*)(HDC, const RECT*, HBRUSH)>(7)(dc, r, br);
}
int WINAPI FrameRectRec(HDC dc, const RECT* r, HBRUSH br) {
  calls.push_back("FrameRect " + H(br));
  return Real<int(WINAPI*)(HDC, const RECT*, HBRUSH)>(8)(dc, r, br);
}
}  // namespace gdilog

// Points the module's import of dll!name at `to`; gives the old address.
void* PatchImport(HMODULE module, const char* dll, const char* name, void* to) {
  auto* base = reinterpret_cast<uint8_t*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name != 0; ++d) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
      DWORD old = 0;
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
      void* previous = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<uintptr_t>(to);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
      return previous;
    }
  }
  return nullptr;
}

TEST(WindowsGdi, DrawingCallsInOrderAndEveryObjectDeleted) {
  rbhost::Host host;
  rbhost::ControlHost control(host);
  std::string error;
  ASSERT_TRUE(host.Load(KORV_PLUGIN_PATH, &error)) << error;
  ASSERT_TRUE(control.Attach(&error)) << error;
  HMODULE dll = GetModuleHandleA("KorvelanPlugin.dll");
  ASSERT_NE(dll, nullptr);
  const struct {
    const char* dll;
    const char* name;
    void* recorder;
  } hooks[] = {
      {"gdi32.dll", "CreateSolidBrush", reinterpret_cast<void*>(&gdilog::CreateSolidBrushRec)},
      {"gdi32.dll", "CreatePen", reinterpret_cast<void*>(&gdilog::CreatePenRec)},
      {"gdi32.dll", "SelectObject", reinterpret_cast<void*>(&gdilog::SelectObjectRec)},
      {"gdi32.dll", "DeleteObject", reinterpret_cast<void*>(&gdilog::DeleteObjectRec)},
      {"gdi32.dll", "MoveToEx", reinterpret_cast<void*>(&gdilog::MoveToExRec)},
      {"gdi32.dll", "LineTo", reinterpret_cast<void*>(&gdilog::LineToRec)},
      {"user32.dll", "SetRect", reinterpret_cast<void*>(&gdilog::SetRectRec)},
      {"user32.dll", "FillRect", reinterpret_cast<void*>(&gdilog::FillRectRec)},
      {"user32.dll", "FrameRect", reinterpret_cast<void*>(&gdilog::FrameRectRec)},
  };
  for (int i = 0; i < 9; ++i) {
    gdilog::real[i] = PatchImport(dll, hooks[i].dll, hooks[i].name, hooks[i].recorder);
    ASSERT_NE(gdilog::real[i], nullptr) << hooks[i].name << " is not imported from " << hooks[i].dll;
  }

  ASSERT_TRUE(control.SetCanvas(80, 70));
  control.SetBounds(10, 20, 60, 50);  // taller: drawn from (20, 10) to (50, 40)
  control.SetBackColor(0x0000FF);
  gdilog::calls.clear();
  control.Draw();
  const std::vector<std::string> calls = gdilog::calls;
  for (int i = 0; i < 9; ++i) PatchImport(dll, hooks[i].dll, hooks[i].name, gdilog::real[i]);

  // Handles of the three objects, from the creation lines.
  ASSERT_EQ(calls.size(), 13u) << ::testing::PrintToString(calls);
  const auto handle = [&](size_t line) { return calls[line].substr(calls[line].rfind(' ') + 1); };
  const std::string fill = handle(0), black = handle(1), pen = handle(2);
  EXPECT_EQ(calls[0], "CreateSolidBrush FF0000 -> " + fill);  // blue in the Windows colour order
  EXPECT_EQ(calls[1], "CreateSolidBrush 000000 -> " + black);
  EXPECT_EQ(calls[2], "CreatePen 0 1 000000 -> " + pen);  // PS_SOLID, one pixel
  EXPECT_EQ(calls[3], "SetRect 20 10 50 40");
  EXPECT_EQ(calls[4], "FillRect " + fill);
  EXPECT_EQ(calls[5], "FrameRect " + black);
  ASSERT_EQ(calls[6].rfind("SelectObject " + pen + " -> ", 0), 0u) << calls[6];
  const std::string previous = handle(6);
  EXPECT_EQ(calls[7], "MoveToEx 20 10");
  EXPECT_EQ(calls[8], "LineTo 49 39");
  EXPECT_EQ(calls[9], "SelectObject " + previous + " -> " + pen);  // the pen leaves the DC first
  // The two brushes and the pen are deleted, each once, none refused.
  std::vector<std::string> deleted(calls.begin() + 10, calls.end());
  std::vector<std::string> made = {"DeleteObject " + fill, "DeleteObject " + black, "DeleteObject " + pen};
  std::sort(deleted.begin(), deleted.end());
  std::sort(made.begin(), made.end());
  EXPECT_EQ(deleted, made);
}

// ------------------------------------------------------- key files on disk
class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    services_.Init(0);
    // The folder in Windows form, ending with its backslash.
    folder_ = dir_.path();
    for (char& ch : folder_)
      if (ch == '/') ch = '\\';
    folder_ += '\\';
  }
  TempDir dir_;
  std::string folder_;
  korv::WinPlatform services_;
};

TEST_F(WindowsFiles, KeyFilesLieBelowClefsWithABackslash) {
  ASSERT_LT(folder_.size(), 200u);
  services_.SetKeyFolder(folder_.c_str());
  std::unique_ptr<korv::KeyFile> f(services_.OpenKeyFile("Master.126"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::string(static_cast<korv::DiskFile*>(f.get())->Path()), folder_ + "Clefs\\Master.126");

  // The key maker and the plug-in meet at the same file.
  const ProcessResult made = RunProcess({KORV_KEYMAKER_PATH, "make", folder_, "DUPONT", "2025", "3000"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(ReadFileBytes(folder_ + "Clefs\\DUPONT.125").size(), 3224u);
  rbhost::Host host;
  std::string error;
  ASSERT_TRUE(host.Load(KORV_PLUGIN_PATH, &error)) << error;
  const rbhost::CallResult r = host.Call("RBKorvelanCRC32", {"DUPONT", folder_, "2025"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.result, 0);
}

TEST_F(WindowsFiles, StreamsAreBinaryInEveryMode) {
  // No CR LF translation and no end of file at Ctrl-Z: the "b" of every mode.
  const std::string bytes = std::string("a\nb\r\n\x1A" "c\n", 7);
  const std::string path = folder_ + "stream.bin";
  struct Case {
    int32_t mode;
    bool createsFile;
  };
  for (const Case& c : {Case{korv::ModeCreate, true}, Case{korv::ModeUpdate, false}, Case{korv::ModeRead, false}}) {
    SCOPED_TRACE(c.mode);
    if (!c.createsFile) {
      DeleteFileA(path.c_str());
      korv::DiskFile missing;
      missing.Init(&services_);
      ASSERT_EQ(missing.SetPath(path.c_str()), 0);
      EXPECT_EQ(missing.Open(c.mode), -1) << "opens a missing file";
      WriteFileBytes(path, bytes);
    }
    korv::DiskFile f;
    f.Init(&services_);
    ASSERT_EQ(f.SetPath(path.c_str()), 0);
    ASSERT_EQ(f.Open(c.mode), 0);
    if (c.mode == korv::ModeCreate) {
      ASSERT_EQ(f.Write(bytes.data(), uint32_t(bytes.size())), 0);
    }
    uint32_t size = 0;
    ASSERT_EQ(f.Size(&size), 0);
    EXPECT_EQ(size, bytes.size());
    ASSERT_EQ(f.Seek(0), 0);
    char back[7] = {};
    ASSERT_EQ(f.Read(back, 7), 0);
    EXPECT_EQ(std::string(back, 7), bytes);
    EXPECT_EQ(f.Close(), 0);
    EXPECT_EQ(ReadFileBytes(path), bytes);
  }
}

TEST_F(WindowsFiles, KeyFileLockHoldsAgainstOtherHandlesUntilClose) {
  const std::string path = folder_ + "locked.key";
  WriteFileBytes(path, std::string(300, 'k'));
  korv::DiskFile f;
  f.Init(&services_);
  ASSERT_EQ(f.SetPath(path.c_str()), 0);
  ASSERT_EQ(f.Open(korv::ModeUpdate), 0);
  ASSERT_EQ(f.LockExclusive(), 0);

  const auto otherHandleCanLock = [&] {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED ov{};
    const bool locked =
        LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &ov) != 0;
    if (locked) UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &ov);
    CloseHandle(h);
    return locked;
  };
  EXPECT_FALSE(otherHandleCanLock());
  ASSERT_EQ(f.Seek(0), 0);
  ASSERT_EQ(f.Write("HEAD", 4), 0);
  EXPECT_EQ(f.Sync(), 0);  // flushed through to the file (FlushFileBuffers)
  EXPECT_EQ(ReadFileBytes(path).substr(0, 5), "HEADk");
  EXPECT_EQ(f.Close(), 0);
  EXPECT_TRUE(otherHandleCanLock());
}

// ---------------------------------------------------------------- LZO
TEST(WindowsLzo, WorkMemoryIsThatOfThisBuild) {
  // 16384 dictionary entries of one pointer each (4 bytes in the 32-bit
  // build, 8 in the 64-bit one).
  EXPECT_EQ(LZO1X_1_MEM_COMPRESS, 16384u * sizeof(void*));
  ASSERT_EQ(lzo_init(), LZO_E_OK);
  std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
  std::string data;
  for (int i = 0; i < 20000; ++i) data += "ligne " + std::to_string(i % 97) + "\r\n";
  std::vector<unsigned char> packed(data.size() + data.size() / 16 + 64 + 3);
  lzo_uint packedLength = 0;
  ASSERT_EQ(lzo1x_1_compress(reinterpret_cast<const unsigned char*>(data.data()), data.size(), packed.data(),
                             &packedLength, work.data()),
            LZO_E_OK);
  EXPECT_LT(packedLength, data.size() / 4);
  std::string back(data.size(), '\0');
  lzo_uint backLength = back.size();
  ASSERT_EQ(lzo1x_decompress_safe(packed.data(), packedLength, reinterpret_cast<unsigned char*>(back.data()),
                                  &backLength, nullptr),
            LZO_E_OK);
  EXPECT_EQ(backLength, data.size());
  EXPECT_TRUE(back == data);
}

// --------------------------------------------------- Windows device names
// Windows opens a device, not a file, for CON, PRN, AUX, NUL, COM0..COM9,
// LPT0..LPT9 (also with superscript digits), CLOCK$ and the console names
// whatever extension follows and in every folder. An attachment
// of a received mail named so must still land in a file of its folder: its
// bytes are never handed to a device, which would lose them and report
// success.
TEST(WindowsDeviceNames, MailAttachmentsLandInFiles) {
  rbhost::Host host;
  std::string error;
  ASSERT_TRUE(host.Load(KORV_PLUGIN_PATH, &error)) << error;
  for (const std::string name : {"CON.txt", "nul", "Aux.pdf", "com1.doc", "LPT9", "prn .x", "NUL.tar.gz", "COM0.txt",
                                  "lpt\xB9.x", "CLOCK$", "NUL:x"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string mail = "From: labo@example.org\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                             "--b\r\nContent-Type: text/plain\r\n\r\nvoir PJ\r\n"
                             "--b\r\nContent-Type: application/octet-stream\r\n"
                             "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\nprecious\r\n"
                             "--b--\r\n";
    const std::string folder = dir.path() + TempDir::kSeparator;
    const rbhost::CallResult r = host.Call("RBDEMIMER", {mail, folder, folder, folder, "0"});
    ASSERT_TRUE(r.ok) << r.error;
    std::vector<std::string> holding;  // files holding the attachment's bytes
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (ReadFileBytes(e.path().string()).find("precious") != std::string::npos)
        holding.push_back(NameBytes(e.path().filename()));
    EXPECT_EQ(holding.size(), 1u) << "result " << r.result;
  }
}

TEST(WindowsDeviceNames, ArchiveEntriesLandInFiles) {
  korv::WinPlatform services;
  services.Init(0);
  for (const std::string name : {"CON.txt", "nul", "Aux.pdf", "com1.doc", "LPT9", "prn .x", "COM0.txt", "lpt\xB9.x",
                                  "CLOCK$", "NUL:x"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string bytes = RawArchive(1, {{name, "precious"}});
    std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    korv::AttachmentArchive archive;
    archive.InitServices(&services);
    ASSERT_EQ(archive.LoadStruct(exact.data(), uint32_t(exact.size())), 0);
    const std::string folder = dir.path() + TempDir::kSeparator;
    EXPECT_EQ(korv::KORExtractFiles(&archive, folder.c_str(), &services, 0), 0);
    int holding = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      holding += ReadFileBytes(e.path().string()) == "precious";
    EXPECT_EQ(holding, 1);
  }
}

}  // namespace
}  // namespace korvtest
