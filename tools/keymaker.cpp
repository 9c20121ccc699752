// korv-keymaker: writes sound key files for tests, demos and test set-ups,
// shows the header of a key file, and shows the state of every key file of
// a key folder.
//
//   korv-keymaker make KEYFOLDER OWNER YEAR LENGTH [--position N] [--uses N]
//                 [--body-file F] [--label TEXT] [--force]
//       writes KEYFOLDER/Clefs/OWNER.<YEAR-1900> (creating Clefs/ if needed):
//       a 224-byte big-endian header and LENGTH body bytes from the OS's
//       cryptographic source (or the first LENGTH bytes of F), with the body's
//       CRC-32, keyPosition and useCount 0 unless given. Refuses to replace
//       an existing key file unless --force is given. Prints the path.
//   korv-keymaker show PATH
//       prints the header fields, one per line, the CRC-32 the body has, and
//       the fresh keystream left: the body bytes after keyPosition, which the
//       user's own key hands out once each (0 when the position lies outside
//       the body or the file does not hold the whole body); then a "problem"
//       line for each fault the file has. Exit 1 only when the file holds no
//       key header to show.
//   korv-keymaker status KEYFOLDER [--json]
//       every file of KEYFOLDER/Clefs/ in one table (see Status below), then
//       a "problem" line for each fault and a "warning" line for each key
//       that runs low. Exit 0 when every key file is sound, 1 otherwise.
//   korv-keymaker --version
//
// Exit status 2 on a usage error.
#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <bcrypt.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/random.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "keys/key_header.h"
#include "platform/file_names.h"
#include "korv_version.h"
#include "platform/paths.h"
#include "services/win_platform.h"

namespace {

using korv::KeyHeader;
using korv::kKeyHeaderSize;

int Usage() {
  std::fprintf(stderr,
               "usage: korv-keymaker make KEYFOLDER OWNER YEAR LENGTH [--position N] [--uses N]\n"
               "                          [--body-file F] [--label TEXT] [--force]\n"
               "       korv-keymaker show PATH\n"
               "       korv-keymaker status KEYFOLDER [--json]\n"
               "       korv-keymaker --version\n");
  return 2;
}

bool ParseInt(const char* text, long long low, long long high, long long* out) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != 0 || v < low || v > high) return false;
  *out = v;
  return true;
}

bool RandomBytes(uint8_t* out, size_t count) {
#if defined(_WIN32)
  return BCryptGenRandom(nullptr, out, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
#elif defined(__linux__)
  while (count > 0) {
    const ssize_t got = getrandom(out, count, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    count -= static_cast<size_t>(got);
  }
  return true;
#else
  std::FILE* f = std::fopen("/dev/urandom", "rb");
  if (f == nullptr) return false;
  const bool ok = std::fread(out, 1, count, f) == count;
  std::fclose(f);
  return ok;
#endif
}

bool WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Written beside the target and renamed into place: a reader never sees a
  // half-written key file.
  const std::string temp = path + ".tmp";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fflush(f) == 0 && ok;
#ifdef _WIN32
  ok = _commit(_fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  // rename() does not replace an existing file on Windows.
  if (ok) ok = MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  ok = fsync(fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
#endif
  if (!ok) std::remove(temp.c_str());
  return ok;
}

// What `make` was asked for.
struct MakeRequest {
  std::string folder;
  std::string owner;
  long long year = 0;
  long long length = 0;
  long long position = 0;
  long long uses = 0;
  const char* bodyFile = nullptr;
  std::string label;
  bool force = false;  // replace an existing key file
};

// The arguments of `make` into *r: 0, or the exit status of a usage error
// (its message printed).
int ReadMakeArguments(int argc, char** argv, MakeRequest* r) {
  if (argc < 6) return Usage();
  r->folder = argv[2];
  r->owner = argv[3];
  if (!ParseInt(argv[4], INT32_MIN, INT32_MAX, &r->year) || !ParseInt(argv[5], 0, INT32_MAX, &r->length)) {
    std::fprintf(stderr, "korv-keymaker: YEAR and LENGTH must be integers (LENGTH >= 0)\n");
    return 2;
  }
  for (int i = 6; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--force") {
      r->force = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (opt == "--position") {
      if (!ParseInt(value, INT32_MIN, INT32_MAX, &r->position)) return Usage();
    } else if (opt == "--uses") {
      if (!ParseInt(value, INT32_MIN, INT32_MAX, &r->uses)) return Usage();
    } else if (opt == "--body-file") {
      r->bodyFile = value;
    } else if (opt == "--label") {
      r->label = value;
    } else {
      return Usage();
    }
  }
  const std::string& owner = r->owner;
  if (owner.empty() || owner.size() > size_t(korv::kOwnerNameMax) ||
      owner.find_first_of("/\\:") != std::string::npos || owner == "." || owner == "..") {
    std::fprintf(stderr, "korv-keymaker: OWNER must be 1 to 40 bytes, no path separator\n");
    return 2;
  }
  if (r->label.size() > size_t(korv::kLabelMax)) {
    std::fprintf(stderr, "korv-keymaker: LABEL holds at most 32 bytes\n");
    return 2;
  }
  return 0;
}

// The key body: the first bytes of the body file, or the system's random
// bytes. False, with the message printed, when they cannot be had.
bool FillBody(const MakeRequest& r, uint8_t* body) {
  if (r.bodyFile != nullptr) {
    std::FILE* f = std::fopen(r.bodyFile, "rb");
    const bool ok = f != nullptr && std::fread(body, 1, size_t(r.length), f) == size_t(r.length);
    if (f != nullptr) std::fclose(f);
    if (!ok) std::fprintf(stderr, "korv-keymaker: cannot read %lld bytes from %s\n", r.length, r.bodyFile);
    return ok;
  }
  if (!RandomBytes(body, size_t(r.length))) {
    std::fprintf(stderr, "korv-keymaker: no random bytes from the system\n");
    return false;
  }
  return true;
}

// The header of the request, with the CRC-32 of the body, stored in the
// first kKeyHeaderSize bytes.
void StoreHeader(const MakeRequest& r, uint8_t* bytes) {
  const uint8_t* body = bytes + kKeyHeaderSize;
  korv::WinPlatform services;
  services.Init(0);
  services.BuildCrcTable();
  KeyHeader header{};
  header.version = korv::kKeyHeaderVersion;
  header.year = static_cast<int32_t>(r.year);
  header.labelLength = static_cast<int32_t>(r.label.size());
  std::memcpy(header.label, r.label.data(), r.label.size());
  header.ownerNameLength = static_cast<int32_t>(r.owner.size());
  std::memcpy(header.ownerName, r.owner.data(), r.owner.size());
  header.keyLength = static_cast<int32_t>(r.length);
  header.keyPosition = static_cast<int32_t>(r.position);
  header.useCount = static_cast<int32_t>(r.uses);
  header.bodyCrc = services.ComputeCrc32(body, static_cast<uint32_t>(r.length));
  korv::StoreKeyHeader(header, bytes);
}

// The key folder (one level, when missing: a failure there shows in the
// Clefs folder's creation), then its Clefs folder, whose path is returned;
// empty, with the message printed, when it cannot be made.
std::string MakeClefsFolder(const std::string& folder) {
  std::string keyFolder = folder;
  while (keyFolder.size() > 1 && (keyFolder.back() == '/' || keyFolder.back() == korv::kPathSeparator))
    keyFolder.pop_back();
  std::string clefs = folder;
  if (!clefs.empty() && clefs.back() != korv::kPathSeparator) clefs += korv::kPathSeparator;
  clefs += "Clefs";
#ifdef _WIN32
  if (!keyFolder.empty()) _mkdir(keyFolder.c_str());
  if (_mkdir(clefs.c_str()) != 0 && errno != EEXIST) {
#else
  if (!keyFolder.empty()) mkdir(keyFolder.c_str(), 0700);
  if (mkdir(clefs.c_str(), 0700) != 0 && errno != EEXIST) {
#endif
    std::fprintf(stderr, "korv-keymaker: cannot create %s: %s\n", clefs.c_str(), std::strerror(errno));
    return "";
  }
  return clefs;
}

int Make(int argc, char** argv) {
  MakeRequest r;
  if (const int status = ReadMakeArguments(argc, argv, &r); status != 0) return status;
  std::vector<uint8_t> bytes(kKeyHeaderSize + size_t(r.length));
  if (!FillBody(r, bytes.data() + kKeyHeaderSize)) return 1;
  StoreHeader(r, bytes.data());
  const std::string clefs = MakeClefsFolder(r.folder);
  if (clefs.empty()) return 1;
  const std::string path = clefs + korv::kPathSeparator + r.owner + "." + std::to_string(r.year - korv::kYearBase);
  // A key replaced loses its position: the new body would be handed out
  // from the position of a fresh key while copies of the old one still
  // decrypt what was sent with it. Only on request.
  struct stat existing;
  if (!r.force && stat(path.c_str(), &existing) == 0) {
    std::fprintf(stderr, "korv-keymaker: %s exists; --force replaces it\n", path.c_str());
    return 1;
  }
  if (!WriteAll(path, bytes)) {
    std::fprintf(stderr, "korv-keymaker: cannot write %s\n", path.c_str());
    return 1;
  }
  std::printf("%s\n", path.c_str());
  return 0;
}

std::string Printable(const uint8_t* bytes, int32_t length, int32_t capacity) {
  if (length < 0) length = 0;
  if (length > capacity) length = capacity;
  std::string out;
  for (int32_t i = 0; i < length; ++i) {
    const uint8_t c = bytes[i];
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// ---------------------------------------------------------------- key state
// What one file of a key folder holds, judged the way the plug-in will meet
// it: a problem is a fault that makes a call fail or give wrong bytes.
struct KeyState {
  std::string name;      // file name, without folder
  bool readable = false;  // opened and its header read
  long long fileSize = 0;
  KeyHeader header{};
  long long bodyBytes = 0;   // bytes after the header
  uint32_t bodyCrc = 0;      // CRC-32 of those bytes
  long long keystreamLeft = 0;
  long long usesLeft = -1;   // more uses of the average size so far; -1: no use yet
  std::vector<std::string> problems;
  std::vector<std::string> warnings;
};

// Fewer uses of the average size than this left: a warning, so a new key is
// ordered before the old one refuses a message (-9).
constexpr long long kLowUses = 10;

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t chunk[1 << 16];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

std::string Hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

bool SaneHeader(const KeyHeader& h) {
  return h.version == korv::kKeyHeaderVersion && h.ownerNameLength >= 1 && h.ownerNameLength <= korv::kOwnerNameMax &&
         h.year >= korv::kOldestKeyYear && h.year <= 9999 && h.keyLength >= 0;
}

// `name` is the file's name in its key folder, checked against the header;
// empty: not checked.
KeyState Examine(const std::string& path, const std::string& name) {
  KeyState k;
  k.name = name;
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes)) {
    k.problems.push_back(std::string("unreadable: ") + std::strerror(errno));
    return k;
  }
  k.fileSize = static_cast<long long>(bytes.size());
  if (bytes.size() < kKeyHeaderSize) {
    k.problems.push_back("foreign: " + std::to_string(bytes.size()) + " bytes, shorter than a key header (224)");
    return k;
  }
  k.readable = true;
  const KeyHeader& h = k.header = korv::LoadKeyHeader(bytes.data());
  k.bodyBytes = k.fileSize - kKeyHeaderSize;
  korv::WinPlatform services;
  services.Init(0);
  services.BuildCrcTable();
  k.bodyCrc = services.ComputeCrc32(bytes.data() + kKeyHeaderSize, static_cast<uint32_t>(k.bodyBytes));

  if (h.version != korv::kKeyHeaderVersion) {
    k.problems.push_back("foreign: header version " + std::to_string(h.version) + ", not a key file");
    return k;
  }
  // An encrypted attachment file starts with the two key headers of its
  // layers: a second header right after the first is not keystream.
  if (bytes.size() >= 2 * kKeyHeaderSize && SaneHeader(korv::LoadKeyHeader(bytes.data() + kKeyHeaderSize))) {
    k.problems.push_back("foreign: an encrypted attachment file (two key headers), not a key file");
    return k;
  }
  if (h.ownerNameLength < 1 || h.ownerNameLength > korv::kOwnerNameMax) {
    k.problems.push_back("foreign: owner name length " + std::to_string(h.ownerNameLength) + ", not 1 to 40");
    return k;
  }
  if (h.year < korv::kOldestKeyYear) {
    k.problems.push_back("refused: key year " + std::to_string(h.year) + " is before 2010 (-2009)");
  }
  const std::string owner(reinterpret_cast<const char*>(h.ownerName), size_t(h.ownerNameLength));
  // The owner's name as Windows compares file names, the year's extension
  // exactly: as the plug-in checks a key it opens.
  const std::string extension = std::to_string(h.year - korv::kYearBase);
  const std::string expected = owner + "." + extension;
  const size_t dot = name.rfind('.');
  const bool named = dot != std::string::npos && name.substr(dot + 1) == extension &&
                     korv::names::FileNameKey(std::string_view(name).substr(0, dot)) == korv::names::FileNameKey(owner);
  if (!name.empty() && !named) {
    k.problems.push_back("misnamed: its header names " + expected + "; the plug-in refuses it under this name (-34)");
  }
  if (h.keyLength < 0 || k.bodyBytes < h.keyLength) {
    k.problems.push_back("truncated: the file holds " + std::to_string(k.bodyBytes) + " of the " +
                         std::to_string(h.keyLength) + " key bytes its header gives (-2000)");
  } else if (k.bodyBytes > h.keyLength) {
    k.problems.push_back("length: the file holds " + std::to_string(k.bodyBytes) + " bytes after its header, " +
                         "its header gives " + std::to_string(h.keyLength) + " (-2000)");
  } else if (k.bodyCrc != h.bodyCrc) {
    k.problems.push_back("damaged: the stored check " + Hex8(h.bodyCrc) + " is not the body's CRC-32 " +
                         Hex8(k.bodyCrc));
  }
  if (h.keyPosition < 0 || h.keyPosition > h.keyLength) {
    k.problems.push_back("position: keyPosition " + std::to_string(h.keyPosition) + " lies outside the body");
  }
  const bool wholeBody = h.keyLength >= 0 && k.bodyBytes == h.keyLength;
  if (!wholeBody || h.keyPosition < 0 || h.keyPosition > h.keyLength) return k;  // no keystream to count

  k.keystreamLeft = h.keyLength - h.keyPosition;
  if (h.useCount > 0 && h.keyPosition > 0) {
    const long long average = std::max<long long>(1, h.keyPosition / h.useCount);
    k.usesLeft = k.keystreamLeft / average;
  }
  // The master key comes round its body; a user's own key never does.
  const bool master = owner == "Master";
  if (!k.problems.empty()) return k;
  if (!master && k.keystreamLeft == 0) {
    k.problems.push_back("used up: no fresh keystream left; the next message or attachment gets -9");
  } else if (!master && k.usesLeft >= 0 && k.usesLeft < kLowUses) {
    k.warnings.push_back("runs low: " + std::to_string(k.keystreamLeft) + " bytes left, " +
                         std::to_string(k.usesLeft) + " more uses of the average size so far (" +
                         std::to_string(h.keyPosition / h.useCount) + " bytes)");
  }
  return k;
}

int Show(int argc, char** argv) {
  if (argc != 3) return Usage();
  const std::string path = argv[2];
  const KeyState k = Examine(path, "");  // any name: the file may be a copy looked at elsewhere
  if (!k.readable) {
    std::fprintf(stderr, "korv-keymaker: %s: %s\n", path.c_str(), k.problems.front().c_str());
    return 1;
  }
  const KeyHeader& h = k.header;
  std::printf("file length     %lld\n", k.fileSize);
  std::printf("version         %d\n", h.version);
  std::printf("year            %d\n", h.year);
  std::printf("label           \"%s\" (%d)\n", Printable(h.label, h.labelLength, korv::kLabelMax).c_str(),
              h.labelLength);
  std::printf("owner           \"%s\" (%d)\n",
              Printable(h.ownerName, h.ownerNameLength, korv::kOwnerNameMax).c_str(), h.ownerNameLength);
  std::printf("keyLength       %d\n", h.keyLength);
  std::printf("keyPosition     %d\n", h.keyPosition);
  std::printf("useCount        %d\n", h.useCount);
  std::printf("bodyCrc         %08X\n", h.bodyCrc);
  std::printf("bodyCrcFound    %08X\n", k.bodyCrc);
  std::printf("keystreamLeft   %lld\n", k.keystreamLeft);
  for (const std::string& p : k.problems) std::printf("problem         %s\n", p.c_str());
  for (const std::string& w : k.warnings) std::printf("warning         %s\n", w.c_str());
  return 0;
}

// ------------------------------------------------------------------- status
// The files of a folder, sorted by name; false when it cannot be listed.
bool ListFolder(const std::string& folder, std::vector<std::string>* files, std::vector<std::string>* folders) {
#ifdef _WIN32
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    const std::string name = entry.cFileName;
    if (name == "." || name == "..") continue;
    ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? folders : files)->push_back(name);
  } while (FindNextFileA(find, &entry));
  FindClose(find);
#else
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    const bool isFolder = stat((folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    (isFolder ? folders : files)->push_back(name);
  }
  closedir(dir);
#endif
  std::sort(files->begin(), files->end());
  std::sort(folders->begin(), folders->end());
  return true;
}

std::string JsonText(const std::string& bytes) {
  std::string out = "\"";
  for (const unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04X", c);  // bytes above 0x7F as Latin-1
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + JsonText(items[i]);
  return out + "]";
}

int Status(int argc, char** argv) {
  bool json = false;
  std::string folder;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--json") {
      json = true;
    } else if (folder.empty() && a.rfind("--", 0) != 0) {
      folder = a;
    } else {
      return Usage();
    }
  }
  if (folder.empty()) return Usage();
  std::string clefs = folder;
  if (clefs.back() != '/' && clefs.back() != korv::kPathSeparator) clefs += korv::kPathSeparator;
  clefs += "Clefs";

  std::vector<std::string> files, folders;
  std::vector<KeyState> keys;
  std::vector<std::string> folderProblems;
  if (!ListFolder(clefs, &files, &folders)) {
    folderProblems.push_back(clefs + ": cannot be read: " + std::strerror(errno));
  } else if (files.empty()) {
    folderProblems.push_back(clefs + ": holds no key file");
  }
  for (const std::string& f : folders) folderProblems.push_back(clefs + korv::kPathSeparator + f + ": a folder, not a key file");
  for (const std::string& f : files) keys.push_back(Examine(clefs + korv::kPathSeparator + f, f));
  bool sound = folderProblems.empty();
  for (const KeyState& k : keys) sound = sound && k.problems.empty();

  if (json) {
    std::printf("{\"folder\": %s, \"sound\": %s, \"problems\": %s, \"keys\": [", JsonText(clefs).c_str(),
                sound ? "true" : "false", JsonList(folderProblems).c_str());
    for (size_t i = 0; i < keys.size(); ++i) {
      const KeyState& k = keys[i];
      std::printf("%s\n  {\"file\": %s, \"size\": %lld", i ? "," : "", JsonText(k.name).c_str(), k.fileSize);
      if (k.readable) {
        const KeyHeader& h = k.header;
        const int32_t ownerLength = std::clamp<int32_t>(h.ownerNameLength, 0, korv::kOwnerNameMax);
        std::printf(", \"owner\": %s, \"year\": %d, \"keyLength\": %d, \"bodyBytes\": %lld, \"position\": %d, "
                    "\"keystreamLeft\": %lld, \"uses\": %d, \"storedCheck\": \"%08X\", \"bodyCheck\": \"%08X\", "
                    "\"usesLeft\": %s",
                    JsonText(std::string(reinterpret_cast<const char*>(h.ownerName), size_t(ownerLength))).c_str(),
                    h.year, h.keyLength, k.bodyBytes, h.keyPosition, k.keystreamLeft, h.useCount, h.bodyCrc,
                    k.bodyCrc, k.usesLeft < 0 ? "null" : std::to_string(k.usesLeft).c_str());
      }
      std::printf(", \"sound\": %s, \"problems\": %s, \"warnings\": %s}", k.problems.empty() ? "true" : "false",
                  JsonList(k.problems).c_str(), JsonList(k.warnings).c_str());
    }
    std::printf("%s]}\n", keys.empty() ? "" : "\n");
    return sound ? 0 : 1;
  }

  std::printf("key folder %s\n", clefs.c_str());
  if (!keys.empty()) {
    std::printf("%-20s %-16s %4s %10s %10s %10s %10s %6s %-8s %-8s %9s\n", "file", "owner", "year", "keyLength",
                "bodyBytes", "position", "left", "uses", "stored", "body", "usesLeft");
  }
  for (const KeyState& k : keys) {
    if (!k.readable) {
      std::printf("%-20s (%s)\n", k.name.c_str(), k.problems.front().c_str());
      continue;
    }
    const KeyHeader& h = k.header;
    const std::string owner = Printable(h.ownerName, h.ownerNameLength, korv::kOwnerNameMax);
    std::printf("%-20s %-16s %4d %10d %10lld %10d %10lld %6d %08X %08X %9s\n", k.name.c_str(), owner.c_str(),
                h.year, h.keyLength, k.bodyBytes, h.keyPosition, k.keystreamLeft, h.useCount, h.bodyCrc, k.bodyCrc,
                k.usesLeft < 0 ? "-" : std::to_string(k.usesLeft).c_str());
  }
  int withProblems = 0;
  for (const std::string& p : folderProblems) std::printf("problem  %s\n", p.c_str());
  for (const KeyState& k : keys) {
    for (const std::string& p : k.problems) std::printf("problem  %s: %s\n", k.name.c_str(), p.c_str());
    for (const std::string& w : k.warnings) std::printf("warning  %s: %s\n", k.name.c_str(), w.c_str());
    withProblems += k.problems.empty() ? 0 : 1;
  }
  std::printf("%zu key file%s, %d with problems: %s\n", keys.size(), keys.size() == 1 ? "" : "s", withProblems,
              sound ? "sound" : "NOT sound");
  return sound ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Lines end with LF alone, as on every system: scripts read them alike.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "make") return Make(argc, argv);
  if (command == "show") return Show(argc, argv);
  if (command == "status") return Status(argc, argv);
  if (command == "--version" && argc == 2) {
    std::printf("korv-keymaker %s\n", KORV_VERSION);
    return 0;
  }
  return Usage();
}
