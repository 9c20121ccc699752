// The file seam on Windows: Win32 file handles, no C runtime stream (whose
// close could drop the failure of its last flush).
#ifdef _WIN32
#define _CRT_RAND_S  // rand_s: the system's random source, through the C runtime
#include <stdlib.h>

#include <cstring>
#include <string_view>

#include "platform/file_names.h"
#include "platform/hex.h"
#include "platform/sha1.h"
#include "platform/system_calls.h"

namespace korv::sys {
namespace {

// Bytes handed to one ReadFile or WriteFile (a DWORD counts them).
constexpr size_t kMostPerCall = size_t{1} << 30;

const SystemCalls kSystemCalls = {
    ::CreateFileW, ::ReadFile, ::WriteFile, ::GetFileSizeEx,
    ::LockFileEx,  ::FlushFileBuffers, ::CloseHandle, ::DeleteFileW, ::MoveFileExW,
    ::GetFileType, ::GetFileInformationByHandle, ::GetFileAttributesW,
    ::FindFirstFileW, ::FindNextFileW, ::FindClose,
    ::GetFullPathNameW, ::CreateMutexW, ::WaitForSingleObject, ::ReleaseMutex,
    ::CreateFileMappingW, ::MapViewOfFile, ::UnmapViewOfFile,
};

SystemCalls g_calls = kSystemCalls;

HANDLE Handle(intptr_t native) { return reinterpret_cast<HANDLE>(native); }

// A path in UTF-16 for the wide calls: the host's part widened from the
// ANSI code page, as the host hands paths over, and the name this system
// made from a mail or an archive from UTF-8, so that it lands as its
// characters. The wide calls also take the long names the MIME splitter
// may build (up to 499 bytes), which the ANSI calls refuse beyond MAX_PATH
// under Wine.
class WidePath {
 public:
  explicit WidePath(SystemPath path) {
    const char* text = path.text();
    const size_t length = std::strlen(text);
    const size_t host = path.hostBytes() < length ? path.hostBytes() : length;
    int at = Widen(CP_ACP, 0, text, host, 0);
    if (at < 0) return;
    // Names are made whole: a byte that is no UTF-8 is refused, never
    // replaced by a character that could name another file.
    const int end = Widen(CP_UTF8, MB_ERR_INVALID_CHARS, text + host, length - host, at);
    if (end < 0) return;
    text_[end] = L'\0';
    ok_ = true;
  }
  // False for a path that does not convert or is longer than any caller
  // builds.
  bool ok() const { return ok_; }
  const wchar_t* text() const { return text_; }

 private:
  static constexpr int kCapacity = 1024;  // characters, the terminator included

  // Widens n bytes into text_ from `at`; the end, or -1.
  int Widen(UINT codePage, DWORD flags, const char* bytes, size_t n, int at) {
    if (n == 0) return at;
    const int room = kCapacity - 1 - at;
    if (room <= 0 || n > static_cast<size_t>(kCapacity)) return -1;  // a room of 0 would ask for the size
    const int made = MultiByteToWideChar(codePage, flags, bytes, static_cast<int>(n), text_ + at, room);
    return made > 0 ? at + made : -1;
  }

  wchar_t text_[kCapacity];
  bool ok_ = false;
};

}  // namespace

SystemCalls& Calls() { return g_calls; }
const SystemCalls& SystemOwnCalls() { return kSystemCalls; }

bool OpenNative(SystemPath path, FileAccess access, intptr_t* native) {
  DWORD rights = GENERIC_READ | GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  switch (access) {
    case FileAccess::kRead: rights = GENERIC_READ; break;
    case FileAccess::kUpdate: break;
    case FileAccess::kCreate: disposition = CREATE_ALWAYS; break;
    // Fails when the name exists, as a file or a link.
    case FileAccess::kCreateNew: disposition = CREATE_NEW; break;
  }
  const WidePath wide(path);
  if (!wide.ok()) return false;
  // Others may read and write the file meanwhile, as with the C runtime's
  // fopen; the key file lock is what keeps encryptions apart.
  const HANDLE h = g_calls.CreateFileW(wide.text(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // Only files on a disk: a device name (NUL, CON, COM1, a "\\.\" path)
  // or a pipe named as a file is refused like a file that cannot be opened,
  // and so is a directory.
  BY_HANDLE_FILE_INFORMATION info = {};
  if (g_calls.GetFileType(h) != FILE_TYPE_DISK || !g_calls.GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    g_calls.CloseHandle(h);
    return false;
  }
  *native = reinterpret_cast<intptr_t>(h);
  return true;
}

namespace {

// An OVERLAPPED that names a position: on a handle opened without
// FILE_FLAG_OVERLAPPED, ReadFile and WriteFile then work there and return
// when done.
OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace

bool PositionFits(uint64_t offset) { return offset <= uint64_t(INT64_MAX); }

bool ReadNative(intptr_t native, uint64_t from, void* buffer, size_t count, size_t* done) {
  auto* at = static_cast<unsigned char*>(buffer);
  size_t got = 0;
  while (got < count) {
    if (!PositionFits(from + got)) break;
    const size_t want = count - got < kMostPerCall ? count - got : kMostPerCall;
    DWORD n = 0;
    OVERLAPPED position = At(from + got);
    if (!g_calls.ReadFile(Handle(native), at + got, static_cast<DWORD>(want), &n, &position) || n == 0) break;
    got += n;
  }
  *done = got;
  return got == count;
}

bool WriteNative(intptr_t native, uint64_t to, const void* buffer, size_t count, size_t* done) {
  const auto* at = static_cast<const unsigned char*>(buffer);
  size_t put = 0;
  while (put < count) {
    if (!PositionFits(to + put)) break;
    const size_t want = count - put < kMostPerCall ? count - put : kMostPerCall;
    DWORD n = 0;
    OVERLAPPED position = At(to + put);
    // A write that takes nothing would never end.
    if (!g_calls.WriteFile(Handle(native), at + put, static_cast<DWORD>(want), &n, &position) || n == 0) break;
    put += n;
  }
  *done = put;
  return put == count;
}

bool ReadableFileNative(SystemPath path) {
  intptr_t native = 0;
  if (!OpenNative(path, FileAccess::kRead, &native)) return false;
  CloseNative(native);  // the answer is the open's
  return true;
}

bool SizeNative(intptr_t native, uint64_t* length) {
  LARGE_INTEGER size;
  if (!g_calls.GetFileSizeEx(Handle(native), &size) || size.QuadPart < 0) return false;
  *length = static_cast<uint64_t>(size.QuadPart);
  return true;
}

bool LockNative(intptr_t native) {
  OVERLAPPED at = {};  // from offset 0, over every byte the file can have
  return g_calls.LockFileEx(Handle(native), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at) != 0;
}

bool SyncNative(intptr_t native) { return g_calls.FlushFileBuffers(Handle(native)) != 0; }

bool CloseNative(intptr_t native) { return g_calls.CloseHandle(Handle(native)) != 0; }

// While a view of a file is mapped, Windows refuses to cut the file short
// under it.
bool MapNative(intptr_t native, uint64_t at, size_t count, FileView* view) {
  uint64_t size = 0;
  if (!SizeNative(native, &size) || at > size || count > size - at) return false;
  SYSTEM_INFO system = {};
  ::GetSystemInfo(&system);
  const uint64_t grain = system.dwAllocationGranularity != 0 ? system.dwAllocationGranularity : 65536;
  const uint64_t start = at - at % grain;
  const uint64_t span = at - start + count;
  if (span > SIZE_MAX) return false;
  const HANDLE mapping = g_calls.CreateFileMappingW(Handle(native), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return false;
  void* base = g_calls.MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                                     static_cast<DWORD>(start), static_cast<SIZE_T>(span));
  if (base == nullptr) {
    g_calls.CloseHandle(mapping);
    return false;
  }
  view->base = base;
  view->span = size_t(span);
  view->mapping = reinterpret_cast<intptr_t>(mapping);
  view->from = at;
  view->count = count;
  view->bytes = static_cast<const uint8_t*>(base) + (at - start);
  return true;
}

void UnmapNative(FileView* view) {
  g_calls.UnmapViewOfFile(view->base);
  g_calls.CloseHandle(Handle(view->mapping));
}

bool RemoveNative(SystemPath path) {
  const WidePath wide(path);
  return wide.ok() && g_calls.DeleteFileW(wide.text()) != 0;
}

NameHolds WhatNameHoldsNative(SystemPath path) {
  // A device name (NUL, CON, COM1, ...) names the device in any folder.
  const std::string_view p(path.text());
  const size_t cut = p.find_last_of("/\\:");
  if (names::IsWindowsDeviceName(cut == std::string_view::npos ? p : p.substr(cut + 1))) return NameHolds::kOther;
  const WidePath wide(path);
  if (!wide.ok()) return NameHolds::kOther;
  const DWORD attributes = g_calls.GetFileAttributesW(wide.text());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? NameHolds::kNothing : NameHolds::kOther;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return NameHolds::kLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return NameHolds::kOther;
  return NameHolds::kFile;
}

bool RenameNative(SystemPath from, SystemPath to) {
  // A folder under `to` is refused (MoveFileExW would refuse it too); a link
  // is replaced itself.
  if (WhatNameHoldsNative(to) == NameHolds::kOther) return false;
  const WidePath wideFrom(from), wideTo(to);
  // Replaces the target as rename() does on POSIX; MoveFileExW without the
  // flag refuses an existing name.
  return wideFrom.ok() && wideTo.ok() &&
         g_calls.MoveFileExW(wideFrom.text(), wideTo.text(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// A folder's mutex: "Local\\korv-folder-" and the SHA-1 of its full path,
// letters folded as Windows compares names. Windows has no flush for a
// folder: the rename is written through instead.
bool OpenFolderNative(SystemPath folder, intptr_t* native, std::string* key) {
  const WidePath wide(folder.text()[0] != 0 ? folder : SystemPath("."));
  if (!wide.ok()) return false;
  wchar_t full[1024];
  const DWORD length = g_calls.GetFullPathNameW(wide.text(), 1024, full, nullptr);
  if (length == 0 || length >= 1024) return false;
  std::string folded;
  for (DWORD i = 0; i < length; ++i) {
    wchar_t c = full[i] == L'/' ? L'\\' : full[i];
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    folded += static_cast<char>(c & 0xFF);
    folded += static_cast<char>(c >> 8);
  }
  while (folded.size() > 2 && folded[folded.size() - 2] == '\\' && folded.back() == 0) folded.resize(folded.size() - 2);
  uint8_t digest[20];
  Sha1Context context;
  Sha1Init(&context);
  Sha1Update(&context, folded.data(), folded.size());
  Sha1Final(&context, digest);
  char hex[41];
  HexEncode(digest, sizeof digest, hex);
  hex[40] = 0;
  *key = hex;
  wchar_t name[80] = L"Local\\korv-folder-";
  size_t at = wcslen(name);
  for (const char* c = hex; *c != 0; ++c) name[at++] = static_cast<wchar_t>(*c);
  name[at] = 0;
  const HANDLE mutex = g_calls.CreateMutexW(nullptr, FALSE, name);
  if (mutex == nullptr) return false;
  *native = reinterpret_cast<intptr_t>(mutex);
  return true;
}

bool LockFolderNative(intptr_t native) {
  const DWORD waited = g_calls.WaitForSingleObject(Handle(native), INFINITE);
  return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;  // abandoned: its holder died
}

bool SyncFolderNative(intptr_t) { return true; }

void CloseFolderNative(intptr_t native) {
  g_calls.ReleaseMutex(Handle(native));  // fails, harmlessly, when it was not taken
  g_calls.CloseHandle(Handle(native));
}

bool ListTemporariesNative(SystemPath folder, std::vector<std::string>* names) {
  const std::string pattern = std::string(folder.text()) + std::string(names::kTemporaryPrefix) + "*" +
                              std::string(names::kTemporarySuffix);
  const WidePath wide(SystemPath(pattern.c_str(), folder.hostBytes()));
  if (!wide.ok()) return false;
  WIN32_FIND_DATAW found;
  const HANDLE search = g_calls.FindFirstFileW(wide.text(), &found);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    std::string name;
    bool ascii = true;
    for (const wchar_t* c = found.cFileName; *c != 0; ++c) {
      ascii = ascii && *c < 0x80;
      name += static_cast<char>(*c);
    }
    if (ascii && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && names::IsOwnTemporaryName(name)) {
      names->push_back(name);
    }
  } while (g_calls.FindNextFileW(search, &found));
  g_calls.FindClose(search);
  return true;
}

// Fails with a sharing violation for a temporary that a live call holds
// open: only the left-over ones go.
bool RemoveLeftTemporaryNative(SystemPath path) { return RemoveNative(path); }

bool IdentityNative(intptr_t native, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!g_calls.GetFileInformationByHandle(Handle(native), &info)) return false;
  identity->device = info.dwVolumeSerialNumber;
  identity->node = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool PlaceNative(SystemPath from, SystemPath to) {
  const WidePath wideFrom(from), wideTo(to);
  return wideFrom.ok() && wideTo.ok() &&
         g_calls.MoveFileExW(wideFrom.text(), wideTo.text(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool LinkTargetNative(SystemPath, std::string*) { return false; }

bool RandomBytesNative(void* buffer, size_t count) {
  auto* at = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    unsigned int value = 0;
    if (rand_s(&value) != 0) return false;
    for (int i = 0; i < 4 && count > 0; ++i, --count) *at++ = static_cast<unsigned char>(value >> (8 * i));
  }
  return true;
}

}  // namespace korv::sys
#endif
