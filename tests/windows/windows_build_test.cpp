// The 32-bit Windows build as a Windows host meets it: the DLL loaded with
// LoadLibrary, its records read word by word, its routines called the way a
// cdecl caller calls them, the Box control drawing with the real GDI into a
// memory device context over a DIB section, key files below "Clefs\", the
// binary stream modes, the key file lock, and LZO's work memory.
#include <windows.h>

#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <cstdint>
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
#include "platform/platform.h"
#include "tests/attachments/attachment_test_support.h"
#include "tests/support/plugin_host.h"
#include "tests/support/process.h"

namespace korvtest {
namespace {

static_assert(sizeof(void*) == 4, "the Windows build is a 32-bit image");

// ------------------------------------------------------------- cdecl calls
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
    EXPECT_EQ(BytesPoppedByCallee(r->handler,
                                  {reinterpret_cast<uint32_t>(host().NewString(c.input)),
                                   reinterpret_cast<uint32_t>(&resultat)},
                                  &eax),
              0);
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
  EXPECT_EQ(BytesPoppedByCallee(entry, {reinterpret_cast<uint32_t>(denyAll)}, nullptr), 0);
  EXPECT_EQ(host().Registrations().size(), before + 34);
}

// ------------------------------------------------------ records, word by word
TEST_F(WindowsPlugin, RecordsAreMadeOfFourByteWords) {
  HMODULE dll = GetModuleHandleA("KorvelanPlugin.dll");
  ASSERT_NE(dll, nullptr);
  const auto inImage = [&](uint32_t address) {
    MEMORY_BASIC_INFORMATION m{};
    return VirtualQuery(reinterpret_cast<void*>(address), &m, sizeof m) != 0 && m.AllocationBase == dll;
  };
  int methods = 0;
  for (const rbhost::Registration& r : host().Registrations()) {
    const uint32_t* w = static_cast<const uint32_t*>(r.record);
    if (r.type == rbhost::Registration::Type::Method) {
      ++methods;
      // handler, setter, declaration: three 32-bit words.
      EXPECT_TRUE(inImage(w[0])) << r.declarationText;
      EXPECT_EQ(w[1], 0u) << r.declarationText;
      ASSERT_TRUE(inImage(w[2])) << r.declarationText;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(w[2])), r.declarationText);
      continue;
    }
    // The control record of version 6, one 32-bit word per field.
    const auto text = [](uint32_t word) { return std::string(reinterpret_cast<const char*>(word)); };
    EXPECT_EQ(w[0], 6u);
    EXPECT_EQ(text(w[1]), "Box");
    const uint32_t fields[] = {4, 0, 128, 129, 32, 32};  // data size, flags, pictures, default size
    for (int i = 0; i < 6; ++i) EXPECT_EQ(w[2 + i], fields[i]) << "word " << 2 + i;
    EXPECT_EQ(w[9], 1u);    // one property
    EXPECT_EQ(w[11], 2u);   // two methods
    EXPECT_EQ(w[13], 1u);   // one event
    const uint32_t* property = reinterpret_cast<const uint32_t*>(w[8]);
    EXPECT_EQ(text(property[0]), "Appearance");
    EXPECT_EQ(text(property[1]), "BackColor");
    EXPECT_EQ(text(property[2]), "Color");
    EXPECT_EQ(property[3], 1u);
    EXPECT_EQ(property[4], 0xFFFFFFFFu);
    EXPECT_EQ(property[5], 0xFFFFFFFFu);
    const uint32_t* method = reinterpret_cast<const uint32_t*>(w[10]);
    EXPECT_EQ(text(method[2]), "MakeRed");
    EXPECT_EQ(method[4], 0u);
    EXPECT_EQ(text(method[5]), "ColorComponent(v as integer) as integer");
    const uint32_t* event = reinterpret_cast<const uint32_t*>(w[12]);
    EXPECT_EQ(text(event[0]), "Action(Red As Integer)");
    const uint32_t* behaviour = reinterpret_cast<const uint32_t*>(w[14]);
    EXPECT_TRUE(inImage(behaviour[0]));  // constructor
    EXPECT_EQ(behaviour[1], 0u);         // no destructor
    EXPECT_TRUE(inImage(behaviour[2]));  // DrawBox
  }
  EXPECT_EQ(methods, 33);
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
    EXPECT_EQ(BytesPoppedByCallee(control.Record().redraw, {reinterpret_cast<uint32_t>(control.Instance())}, nullptr),
              0);
    // ColorComponent(instance, v) gives red, green and blue back.
    ASSERT_EQ(control.Record().methods.size(), 2u);
    void* component = control.Record().methods[1].routine;
    const uint32_t wantComponents[] = {uint32_t(c.backColor >> 16) & 255, uint32_t(c.backColor >> 8) & 255,
                                       uint32_t(c.backColor) & 255};
    for (uint32_t v = 0; v < 3; ++v) {
      uint32_t got = 0;
      EXPECT_EQ(BytesPoppedByCallee(component, {reinterpret_cast<uint32_t>(control.Instance()), v}, &got), 0);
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
  EXPECT_EQ(std::string(static_cast<korv::DiskKeyFile*>(f.get())->Path()), folder_ + "Clefs\\Master.126");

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
      korv::DiskKeyFile missing;
      missing.Init(&services_);
      ASSERT_EQ(missing.SetPath(path.c_str()), 0);
      EXPECT_EQ(missing.Open(c.mode), -1) << "opens a missing file";
      WriteFileBytes(path, bytes);
    }
    korv::DiskKeyFile f;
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
  korv::DiskKeyFile f;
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
TEST(WindowsLzo, WorkMemoryIsThatOfThe32BitBuild) {
  // 16384 dictionary entries of one pointer each.
  EXPECT_EQ(LZO1X_1_MEM_COMPRESS, 16384u * 4u);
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
// Windows opens a device, not a file, for CON, PRN, AUX, NUL, COM1..COM9 and
// LPT1..LPT9 whatever extension follows and in every folder. An attachment
// of a received mail named so must still land in a file of its folder: its
// bytes are never handed to a device, which would lose them and report
// success.
TEST(WindowsDeviceNames, MailAttachmentsLandInFiles) {
  rbhost::Host host;
  std::string error;
  ASSERT_TRUE(host.Load(KORV_PLUGIN_PATH, &error)) << error;
  for (const std::string name : {"CON.txt", "nul", "Aux.pdf", "com1.doc", "LPT9", "prn .x", "NUL.tar.gz"}) {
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
  for (const std::string name : {"CON.txt", "nul", "Aux.pdf", "com1.doc", "LPT9", "prn .x"}) {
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
