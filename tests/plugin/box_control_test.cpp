// The Box control as the host sees it: its records read word by word, the
// pixels DrawBox leaves in the host's bitmap, and its methods and event.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/control_host.h"
#include "host/rbhost.h"

#ifdef RBHOST_HAVE_PNG
#include <png.h>
#endif

namespace {

using rbhost::ControlHost;
using rbhost::ControlRecord;
using rbhost::PosCall;

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;

// One loaded plug-in with its control attached. Entry points listed in
// `missing` are denied by the resolver.
struct BoxHost {
  explicit BoxHost(const std::vector<std::string>& missing = {}) {
    for (const std::string& m : missing) host.SetUnresolvable(m);
    control = std::make_unique<ControlHost>(host);
    std::string error;
    loaded = host.Load(KORV_PLUGIN_PATH, &error);
    EXPECT_TRUE(loaded) << error;
    if (!loaded) return;
    recordBeforeAttach = host.Control() != nullptr &&
                         rbhost::ReadControlRecord(host.Control()->record, &before, &error);
    attached = control->Attach(&error);
    EXPECT_TRUE(attached) << error;
  }
  ~BoxHost() { control.reset(); }  // before the host unloads the plug-in

  rbhost::Host host;
  std::unique_ptr<ControlHost> control;
  ControlRecord before;
  bool loaded = false, recordBeforeAttach = false, attached = false;
};

TEST(BoxControl, RecordsAsTheHostReadsThem) {
  BoxHost box;
  ASSERT_TRUE(box.attached);
  ASSERT_TRUE(box.recordBeforeAttach);
  const ControlRecord& r = box.control->Record();
  EXPECT_EQ(r.version, 6);
  EXPECT_EQ(r.name, "Box");
  EXPECT_EQ(r.dataSize, 4);
  EXPECT_EQ(r.flags, 0);
  EXPECT_EQ(r.toolbarPicture, 128);
  EXPECT_EQ(r.toolbarPictureDown, 129);
  EXPECT_EQ(r.defaultWidth, 32);
  EXPECT_EQ(r.defaultHeight, 32);
  // The words the host fills in start at 0.
  EXPECT_EQ(*box.before.dataOffset, ControlHost::kDataOffset) << "same word, written by Attach";
  for (intptr_t w : r.further) EXPECT_EQ(w, 0);

  ASSERT_EQ(r.properties.size(), 1u);
  const ControlRecord::Property& p = r.properties[0];
  EXPECT_EQ(p.group, "Appearance");
  EXPECT_EQ(p.name, "BackColor");
  EXPECT_EQ(p.type, "Color");
  EXPECT_EQ(p.flags, 1);
  EXPECT_EQ(p.getter, -1);
  EXPECT_EQ(p.setter, -1);
  EXPECT_EQ(p.parameter, 0);
  for (intptr_t w : p.reserved) EXPECT_EQ(w, 0);

  ASSERT_EQ(r.methods.size(), 2u);
  EXPECT_EQ(r.methods[0].declaration, "MakeRed");
  EXPECT_EQ(r.methods[1].declaration, "ColorComponent(v as integer) as integer");
  for (const ControlRecord::Method& m : r.methods) {
    EXPECT_NE(m.routine, nullptr) << m.declaration;
    EXPECT_EQ(m.setter, nullptr) << m.declaration;
    EXPECT_TRUE(rbhost::ParseDeclaration(m.declaration).has_value()) << m.declaration;
  }
  const auto component = rbhost::ParseDeclaration(r.methods[1].declaration);
  ASSERT_TRUE(component.has_value());
  ASSERT_EQ(component->params.size(), 1u);
  EXPECT_EQ(component->params[0].kind, rbhost::Kind::Integer);
  EXPECT_TRUE(component->hasResult);

  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].declaration, "Action(Red As Integer)");
  ASSERT_EQ(box.before.events.size(), 1u);

  EXPECT_NE(r.constructor, nullptr);
  EXPECT_EQ(r.destructor, nullptr);
  EXPECT_NE(r.redraw, nullptr);
  for (void* routine : r.otherRoutines) EXPECT_EQ(routine, nullptr);
}

TEST(BoxControl, HostWordsStartAtZero) {
  // A fresh load: nothing has been written into the record yet.
  rbhost::Host host;
  std::string error;
  ASSERT_TRUE(host.Load(KORV_PLUGIN_PATH, &error)) << error;
  ASSERT_NE(host.Control(), nullptr);
  ControlRecord r;
  ASSERT_TRUE(rbhost::ReadControlRecord(host.Control()->record, &r, &error)) << error;
  EXPECT_EQ(*r.dataOffset, 0);
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(*r.events[0].hostWord, 0);
}

// The picture DrawBox must leave: background outside the square, a black
// one-pixel frame on its edges, a black diagonal from (left, top) towards
// (right - 1, bottom - 1), the fill colour elsewhere.
std::string CompareWithSquare(const ControlHost& c, int left, int top, int side, uint32_t fill) {
  for (int y = 0; y < c.Height(); ++y) {
    for (int x = 0; x < c.Width(); ++x) {
      uint32_t want = kWhite;
      if (x >= left && x < left + side && y >= top && y < top + side) {
        const bool frame = x == left || x == left + side - 1 || y == top || y == top + side - 1;
        want = frame || x - left == y - top ? kBlack : fill;
      }
      if (c.Pixel(x, y) != want) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "pixel (%d, %d) is %06X, expected %06X", x, y, unsigned(c.Pixel(x, y)),
                      unsigned(want));
        return buf;
      }
    }
  }
  return "";
}

void ExpectNoDrawingObjectsLeft(const ControlHost& c) {
  const int32_t live = c.LiveDrawingObjects();
#ifdef _WIN32
  if (live == -1) return;  // this system does not count GDI objects
#endif
  EXPECT_EQ(live, 0) << "brushes or pens left behind";
}

TEST(BoxControl, DrawBoxSquares) {
  struct Case {
    const char* name;
    int16_t top, left, bottom, right;
    bool inRuntime;
    int squareLeft, squareTop, side;
    std::vector<PosCall> told;
  };
  const Case cases[] = {
      {"taller, run time: height told", 10, 20, 60, 50, true, 20, 10, 30, {{3, 30}}},
      {"taller, development environment", 10, 20, 60, 50, false, 20, 10, 30, {}},
      {"wider, run time: width told", 10, 20, 40, 80, true, 20, 10, 30, {{2, 30}}},
      {"wider, development environment", 10, 20, 40, 80, false, 20, 10, 30, {}},
      {"square: unchanged", 10, 20, 40, 50, true, 20, 10, 30, {}},
      {"2 x 2", 5, 5, 7, 7, true, 5, 5, 2, {}},
  };
  BoxHost box;
  ASSERT_TRUE(box.attached);
  ControlHost& c = *box.control;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c.SetCanvas(90, 70);
    c.ClearRecords();
    c.SetBounds(k.top, k.left, k.bottom, k.right);
    c.SetInRuntime(k.inRuntime);
    c.SetBackColor(0x0000FF);  // pure blue
    c.Draw();
    // Blue in bits 0-7 of the property is 255 in bits 16-23 of the Windows colour.
    EXPECT_EQ(CompareWithSquare(c, k.squareLeft, k.squareTop, k.side, 0xFF0000), "");
    ASSERT_EQ(c.PosCalls().size(), k.told.size());
    for (size_t i = 0; i < k.told.size(); ++i) {
      EXPECT_EQ(c.PosCalls()[i].selector, k.told[i].selector);
      EXPECT_EQ(c.PosCalls()[i].value, k.told[i].value);
    }
    ExpectNoDrawingObjectsLeft(c);
  }
}

TEST(BoxControl, FillColourHasRedAndBlueExchanged) {
  struct Case {
    int32_t backColor;
    uint32_t windows;
  } cases[] = {{0x0000FF, 0xFF0000}, {0xFF0000, 0x0000FF}, {0x00FF00, 0x00FF00},
               {0x123456, 0x563412}, {static_cast<int32_t>(0xFF123456u), 0x563412}};
  BoxHost box;
  ASSERT_TRUE(box.attached);
  ControlHost& c = *box.control;
  for (const Case& k : cases) {
    c.SetCanvas(40, 40);
    c.SetBounds(0, 0, 20, 20);
    c.SetBackColor(k.backColor);
    c.Draw();
    EXPECT_EQ(c.Pixel(5, 2), k.windows) << std::hex << k.backColor;
    ExpectNoDrawingObjectsLeft(c);
  }
}

TEST(BoxControl, OddBoundsDrawSafely) {
  struct Case {
    const char* name;
    int16_t top, left, bottom, right;
  } cases[] = {
      {"empty", 10, 10, 10, 10},
      {"inverted", 60, 50, 10, 20},
      {"partly outside the bitmap", -5, -8, 30, 30},
      {"far outside", 30000, 30000, 32767, 32767},
      {"16-bit wrap", -32768, -32768, 32767, 32767},
  };
  BoxHost box;
  ASSERT_TRUE(box.attached);
  ControlHost& c = *box.control;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c.SetCanvas(50, 50);
    c.SetBounds(k.top, k.left, k.bottom, k.right);
    c.Draw();
    ExpectNoDrawingObjectsLeft(c);
  }
  // The square that reaches into the bitmap from outside: clipped, not moved.
  c.SetCanvas(50, 50);
  c.SetBounds(-5, -8, 30, 30);  // width 38 > height 35: side 35 from (-8, -5)
  c.SetBackColor(0x0000FF);
  c.Draw();
  EXPECT_EQ(CompareWithSquare(c, -8, -5, 35, 0xFF0000), "");
  EXPECT_EQ(c.Pixel(3, 6), kBlack);   // the diagonal passes (x, x + 3)
  EXPECT_EQ(c.Pixel(26, 29), kBlack);  // bottom right corner: (-8 + 34, -5 + 34)
  EXPECT_EQ(c.Pixel(27, 29), kWhite);
}

TEST(BoxControl, WithoutADeviceContextNothingLeaks) {
  {
    BoxHost box({"REALGraphicsDC"});
    ASSERT_TRUE(box.attached);
    box.control->SetBounds(10, 20, 60, 50);
    box.control->Draw();  // draws nowhere; must not crash
    EXPECT_EQ(box.control->Pixel(30, 20), kWhite);
    // Tells the host the height all the same.
    ASSERT_EQ(box.control->PosCalls().size(), 1u);
    EXPECT_EQ(box.control->PosCalls()[0].selector, 3);
  }
  // Draws without a device context, then one with it: the brushes and pens
  // of the blind draws were deleted too (the layer's counts are cumulative).
  BoxHost box;
  ASSERT_TRUE(box.attached);
  ControlHost& c = *box.control;
  c.SetBounds(10, 20, 60, 50);
  c.SetDeviceContextAvailable(false);
  c.Draw();
  c.Draw();
  EXPECT_EQ(c.Pixel(30, 20), kWhite);
  c.SetDeviceContextAvailable(true);
  c.SetBackColor(0x0000FF);
  c.Draw();
  EXPECT_EQ(CompareWithSquare(c, 20, 10, 30, 0xFF0000), "");
  ExpectNoDrawingObjectsLeft(c);
}

// A host that hands the control a device context that no drawing layer
// made: every drawing call fails, nothing is drawn and nothing is left
// behind, as the GDI answers a handle it does not know (the POSIX layer
// used to read through such a handle and crash).
TEST(BoxControl, AForeignDeviceContextDrawsNothing) {
  // Bytes a careless layer could take for a context: a magic word it once
  // looked for, and a pixel pointer into this block.
  uint32_t forged[16];
  for (uint32_t& w : forged) w = 0x4B444331;  // "KDC1"
  forged[3] = uint32_t(reinterpret_cast<uintptr_t>(forged));
  const struct {
    const char* name;
    void* handle;
  } cases[] = {
      {"a low address no page holds", reinterpret_cast<void*>(uintptr_t(0x10))},
      {"host memory made to look like a context", forged},
  };
  BoxHost box;
  ASSERT_TRUE(box.attached);
  ControlHost& c = *box.control;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    c.SetCanvas(70, 70);
    c.ClearRecords();
    c.SetBounds(10, 20, 60, 50);
    c.SetBackColor(0x0000FF);
    c.SetForeignDeviceContext(k.handle);
    c.Draw();
    for (int y = 0; y < 70; ++y)
      for (int x = 0; x < 70; ++x) ASSERT_EQ(c.Pixel(x, y), kWhite) << x << ", " << y;
    ASSERT_EQ(c.PosCalls().size(), 1u) << "the host is told the new height all the same";
    ExpectNoDrawingObjectsLeft(c);
  }
  for (uint32_t w : {forged[0], forged[15]}) EXPECT_EQ(w, 0x4B444331u) << "the forged block was written";
  c.SetForeignDeviceContext(nullptr);
  c.Draw();
  EXPECT_EQ(CompareWithSquare(c, 20, 10, 30, 0xFF0000), "");
}

// A host without one of the control entry points: the bridge's neutral
// answer (false, null, nothing) and the control carries on.
TEST(BoxControl, MissingControlEntryPoints) {
  {
    BoxHost box({"REALinRuntime"});  // false: the development environment
    ASSERT_TRUE(box.attached);
    box.control->SetBounds(10, 20, 60, 50);
    box.control->SetBackColor(0x0000FF);
    box.control->Draw();
    EXPECT_EQ(CompareWithSquare(*box.control, 20, 10, 30, 0xFF0000), "");
    EXPECT_TRUE(box.control->PosCalls().empty());
  }
  {
    BoxHost box({"ctlPosSetter"});  // the square is drawn, the host told nothing
    ASSERT_TRUE(box.attached);
    box.control->SetBounds(10, 20, 60, 50);
    box.control->SetBackColor(0x0000FF);
    box.control->Draw();
    EXPECT_EQ(CompareWithSquare(*box.control, 20, 10, 30, 0xFF0000), "");
    EXPECT_TRUE(box.control->PosCalls().empty());
  }
  {
    // The rectangle stays all zero: no fill, no frame; the diagonal from
    // (0, 0) to (-1, -1) draws its first pixel only, as GDI's LineTo does.
    BoxHost box({"GetControlBounds"});
    ASSERT_TRUE(box.attached);
    box.control->SetBounds(10, 20, 60, 50);
    box.control->Draw();
    for (int y = 0; y < box.control->Height(); ++y)
      for (int x = 0; x < box.control->Width(); ++x)
        ASSERT_EQ(box.control->Pixel(x, y), x == 0 && y == 0 ? kBlack : kWhite) << x << "," << y;
    EXPECT_TRUE(box.control->PosCalls().empty());
    ExpectNoDrawingObjectsLeft(*box.control);
  }
  {
    BoxHost box({"GetEventInstance"});  // red all the same, no event
    ASSERT_TRUE(box.attached);
    ASSERT_TRUE(box.control->CallMethod("MakeRed", {}, nullptr));
    EXPECT_EQ(box.control->BackColor(), 0xFF0000);
    EXPECT_TRUE(box.control->ActionCalls().empty());
    EXPECT_TRUE(box.control->EventWordsAsked().empty());
  }
}

TEST(BoxControl, MakeRedAndColorComponent) {
  BoxHost box;
  ASSERT_TRUE(box.attached);
  ControlHost& c = *box.control;
  c.SetCanvas(40, 40);
  c.SetBackColor(0x0000FF);
  int32_t result = -99;
  ASSERT_TRUE(c.CallMethod("MakeRed", {}, &result));
  EXPECT_EQ(c.BackColor(), 0xFF0000);
  ASSERT_EQ(c.ActionCalls().size(), 1u);
  EXPECT_EQ(c.ActionCalls()[0], 255);
  ASSERT_EQ(c.EventWordsAsked().size(), 1u);
  EXPECT_EQ(c.EventWordsAsked()[0], *c.Record().events[0].hostWord) << "the word the host wrote";
  EXPECT_EQ(c.Pixel(10, 10), kWhite) << "MakeRed does not redraw";

  // The private data sits at the host's data offset; the bytes before it
  // are the host's and stay untouched.
  const auto* bytes = static_cast<const uint8_t*>(c.Instance());
  for (intptr_t i = 0; i < ControlHost::kDataOffset; ++i) ASSERT_EQ(bytes[i], 0xA5) << i;

  struct Case {
    int32_t colour, v, component;
  } cases[] = {
      {0xFF0000, 0, 255}, {0xFF0000, 1, 0},   {0xFF0000, 2, 0},   {0x123456, 0, 0x12},
      {0x123456, 1, 0x34}, {0x123456, 2, 0x56}, {0x123456, 7, 0x56}, {0x123456, -1, 0x56},
      {static_cast<int32_t>(0xFFFF0000u), 0, -1},  // the red shift is arithmetic
  };
  for (const Case& k : cases) {
    c.SetBackColor(k.colour);
    ASSERT_TRUE(c.CallMethod("ColorComponent", {k.v}, &result));
    EXPECT_EQ(result, k.component) << std::hex << k.colour << " v=" << std::dec << k.v;
  }
}

TEST(BoxControl, MakeRedWithoutAnActionHandler) {
  BoxHost box;
  ASSERT_TRUE(box.attached);
  box.control->SetActionHandler(false);
  ASSERT_TRUE(box.control->CallMethod("MakeRed", {}, nullptr));
  EXPECT_EQ(box.control->BackColor(), 0xFF0000);
  EXPECT_TRUE(box.control->ActionCalls().empty());
  int32_t red = 0;
  ASSERT_TRUE(box.control->CallMethod("ColorComponent", {0}, &red));
  EXPECT_EQ(red, 255);
}

// The command line draws the same square into a PNG file.
TEST(BoxControl, CommandLineWritesThePicture) {
#ifndef RBHOST_HAVE_PNG
  GTEST_SKIP() << "rbhost built without PNG support";
#else
  const std::string png = ::testing::TempDir() + "korv_box_test.png";
  const std::string out = ::testing::TempDir() + "korv_box_test.txt";
  std::remove(png.c_str());
  const std::string command = std::string("\"") + KORV_RBHOST_PATH + "\" --plugin \"" + KORV_PLUGIN_PATH +
                              "\" box --bounds 10,20,60,50 --color 0000FF --png \"" + png + "\" > \"" + out + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream text(out);
  const std::string printed((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
  EXPECT_NE(printed.find("host told: ctlPosSetter selector 3 (height) value 30"), std::string::npos) << printed;

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&image, png.c_str()), 0) << image.message;
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_NE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr), 0) << image.message;
  EXPECT_EQ(image.width, 60u);   // right + 10
  EXPECT_EQ(image.height, 70u);  // bottom + 10
  auto at = [&](int x, int y) {
    const png_byte* p = &rgb[(size_t(y) * image.width + size_t(x)) * 3];
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];  // 0xRRGGBB
  };
  EXPECT_EQ(at(30, 15), 0x0000FFu);  // blue fill
  EXPECT_EQ(at(20, 10), 0u);         // frame corner
  EXPECT_EQ(at(45, 35), 0u);         // diagonal
  EXPECT_EQ(at(30, 45), 0xFFFFFFu);  // below the square: the control was cut to 30
  std::remove(png.c_str());
  std::remove(out.c_str());
#endif
}

}  // namespace

#ifndef _WIN32
// The drawing layer itself, on a small bitmap: the Windows meanings the
// control relies on. (On Windows the control draws with the real calls.)
#include "plugin/gdi_layer.h"

namespace {

namespace gdi = korv::gdi;

struct Bitmap {
  static constexpr int kW = 8, kH = 8;
  std::vector<gdi::COLORREF> pixels = std::vector<gdi::COLORREF>(kW * kH, kWhite);
  gdi::HDC dc = gdi::CreateMemoryDC(pixels.data(), kW, kH);
  ~Bitmap() { gdi::DeleteDC(dc); }
  // Rows of '#' (colour) and '.' (white), top row first.
  std::string Picture() const {
    std::string out;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) out += pixels[size_t(y * kW + x)] == kWhite ? '.' : '#';
      out += '\n';
    }
    return out;
  }
};

std::string Rows(std::initializer_list<const char*> rows) {
  std::string out;
  for (const char* r : rows) out += std::string(r) + "\n";
  return out;
}

TEST(GdiLayer, RectanglesAndLinesExcludeTheirFarEdges) {
  struct Case {
    const char* name;
    void (*draw)(gdi::HDC dc, gdi::HBRUSH brush);
    std::string picture;
  };
  const Case cases[] = {
      {"FillRect: right and bottom edges excluded",
       [](gdi::HDC dc, gdi::HBRUSH b) {
         gdi::RECT r;
         gdi::SetRect(&r, 2, 1, 6, 4);
         gdi::FillRect(dc, &r, b);
       },
       Rows({"........", "..####..", "..####..", "..####..", "........", "........", "........", "........"})},
      {"FrameRect: a one-pixel border inside the rectangle",
       [](gdi::HDC dc, gdi::HBRUSH b) {
         gdi::RECT r;
         gdi::SetRect(&r, 1, 1, 6, 5);
         gdi::FrameRect(dc, &r, b);
       },
       Rows({"........", ".#####..", ".#...#..", ".#...#..", ".#####..", "........", "........", "........"})},
      {"LineTo down-right: end point not drawn",
       [](gdi::HDC dc, gdi::HBRUSH) {
         gdi::MoveToEx(dc, 1, 1, nullptr);
         gdi::LineTo(dc, 5, 5);
       },
       Rows({"........", ".#......", "..#.....", "...#....", "....#...", "........", "........", "........"})},
      {"LineTo up-left: the start is drawn, the end not",
       [](gdi::HDC dc, gdi::HBRUSH) {
         gdi::MoveToEx(dc, 5, 5, nullptr);
         gdi::LineTo(dc, 1, 1);
       },
       Rows({"........", "........", "..#.....", "...#....", "....#...", ".....#..", "........", "........"})},
      {"LineTo continues from the last end point",
       [](gdi::HDC dc, gdi::HBRUSH) {
         gdi::MoveToEx(dc, 0, 6, nullptr);
         gdi::LineTo(dc, 4, 6);
         gdi::LineTo(dc, 4, 2);
       },
       // (4, 6) is left out by the first line and drawn as the start of the second.
       Rows({"........", "........", "........", "....#...", "....#...", "....#...", "#####...", "........"})},
      {"a line of no length draws nothing",
       [](gdi::HDC dc, gdi::HBRUSH) {
         gdi::MoveToEx(dc, 3, 3, nullptr);
         gdi::LineTo(dc, 3, 3);
       },
       Rows({"........", "........", "........", "........", "........", "........", "........", "........"})},
      {"drawing past the bitmap is clipped",
       [](gdi::HDC dc, gdi::HBRUSH b) {
         gdi::RECT r;
         gdi::SetRect(&r, 6, -3, 20, 2);
         gdi::FillRect(dc, &r, b);
         gdi::MoveToEx(dc, -2, 5, nullptr);
         gdi::LineTo(dc, 30, 5);
       },
       Rows({"......##", "......##", "........", "........", "........", "########", "........", "........"})},
  };
  for (const Case& c : cases) {
    Bitmap bitmap;
    gdi::HBRUSH brush = gdi::CreateSolidBrush(0x0000FF);
    gdi::HPEN pen = gdi::CreatePen(gdi::PS_SOLID, 1, 0x0000FF);
    gdi::HGDIOBJ previous = gdi::SelectObject(bitmap.dc, pen);
    c.draw(bitmap.dc, brush);
    EXPECT_EQ(bitmap.Picture(), c.picture) << c.name;
    gdi::SelectObject(bitmap.dc, previous);
    EXPECT_TRUE(gdi::DeleteObject(brush));
    EXPECT_TRUE(gdi::DeleteObject(pen));
  }
  EXPECT_EQ(gdi::Stats().live, 0);
}

TEST(GdiLayer, SelectedObjectsAreNotDeletedAndCountsBalance) {
  Bitmap bitmap;
  const gdi::GdiStats start = gdi::Stats();
  gdi::HPEN pen = gdi::CreatePen(gdi::PS_SOLID, 1, 0);
  gdi::HBRUSH brush = gdi::CreateSolidBrush(0x123456);
  EXPECT_EQ(gdi::Stats().live, start.live + 2);
  gdi::HGDIOBJ defaultPen = gdi::SelectObject(bitmap.dc, pen);
  ASSERT_NE(defaultPen, nullptr) << "the previous (default) pen is handed back";
  EXPECT_FALSE(gdi::DeleteObject(pen)) << "still selected";
  EXPECT_EQ(gdi::Stats().refusedDeletes, start.refusedDeletes + 1);
  EXPECT_EQ(gdi::SelectObject(bitmap.dc, defaultPen), pen);
  EXPECT_TRUE(gdi::DeleteObject(pen));
  EXPECT_TRUE(gdi::DeleteObject(brush));
  EXPECT_TRUE(gdi::DeleteObject(defaultPen)) << "a default object: nothing to do";
  EXPECT_EQ(gdi::Stats().live, start.live);
}

// Handles the layer did not make, or has forgotten, are looked up and
// refused without being read: every call fails and no pixel changes.
TEST(GdiLayer, HandlesItDidNotMakeAreRefused) {
  Bitmap bitmap;
  gdi::HBRUSH brush = gdi::CreateSolidBrush(0x0000FF);
  gdi::HDC forgotten = gdi::CreateMemoryDC(bitmap.pixels.data(), Bitmap::kW, Bitmap::kH);
  ASSERT_TRUE(gdi::DeleteDC(forgotten));
  uint32_t forged[16] = {};
  const struct {
    const char* name;
    gdi::HDC dc;
  } contexts[] = {
      {"null", nullptr},
      {"a low address", reinterpret_cast<gdi::HDC>(uintptr_t(0x10))},
      {"memory of the caller", reinterpret_cast<gdi::HDC>(forged)},
      {"a context deleted before", forgotten},
      {"a brush", reinterpret_cast<gdi::HDC>(brush)},
  };
  gdi::RECT r;
  gdi::SetRect(&r, 0, 0, 8, 8);
  for (const auto& c : contexts) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gdi::FillRect(c.dc, &r, brush), 0);
    EXPECT_EQ(gdi::FrameRect(c.dc, &r, brush), 0);
    EXPECT_EQ(gdi::MoveToEx(c.dc, 1, 1, nullptr), 0);
    EXPECT_EQ(gdi::LineTo(c.dc, 5, 5), 0);
    EXPECT_EQ(gdi::SelectObject(c.dc, brush), nullptr);
    EXPECT_EQ(gdi::DeleteDC(c.dc), 0);
  }
  // Objects it did not make: refused as brushes, never selected or deleted.
  for (void* object : {static_cast<void*>(nullptr), static_cast<void*>(forged), static_cast<void*>(bitmap.dc)}) {
    EXPECT_EQ(gdi::FillRect(bitmap.dc, &r, static_cast<gdi::HBRUSH>(object)), 0);
    EXPECT_EQ(gdi::SelectObject(bitmap.dc, object), nullptr);
    EXPECT_EQ(gdi::DeleteObject(object), 0);
  }
  EXPECT_EQ(bitmap.Picture(), Rows({"........", "........", "........", "........", "........", "........",
                                   "........", "........"}));
  for (uint32_t w : forged) EXPECT_EQ(w, 0u);
  EXPECT_TRUE(gdi::DeleteObject(brush));
}

}  // namespace
#endif  // !_WIN32
