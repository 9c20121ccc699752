// korv-keymaker: writes sound key files for tests, demos and test set-ups,
// and shows the header of a key file.
//
//   korv-keymaker make KEYFOLDER OWNER YEAR LENGTH [--position N] [--uses N]
//                 [--body-file F] [--label TEXT]
//       writes KEYFOLDER/Clefs/OWNER.<YEAR-1900> (creating Clefs/ if needed):
//       a 224-byte big-endian header and LENGTH body bytes from the OS's
//       cryptographic source (or the first LENGTH bytes of F), with the body's
//       CRC-32, keyPosition and useCount 0 unless given. Prints the path.
//   korv-keymaker show PATH
//       prints the header fields, one per line, and the fresh keystream
//       left: the body bytes after keyPosition, which the user's own key
//       hands out once each (0 when the position lies outside the body).
#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <windows.h>
#include <bcrypt.h>
#else
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/random.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "keys/key_header.h"
#include "platform/paths.h"
#include "services/win_platform.h"

namespace {

using korv::KeyHeader;
using korv::kKeyHeaderSize;

int Usage() {
  std::fprintf(stderr,
               "usage: korv-keymaker make KEYFOLDER OWNER YEAR LENGTH [--position N] [--uses N]\n"
               "                          [--body-file F] [--label TEXT]\n"
               "       korv-keymaker show PATH\n");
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

int Show(int argc, char** argv) {
  if (argc != 3) return Usage();
  std::FILE* f = std::fopen(argv[2], "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "korv-keymaker: cannot open %s\n", argv[2]);
    return 1;
  }
  uint8_t stored[kKeyHeaderSize];
  const bool ok = std::fread(stored, 1, kKeyHeaderSize, f) == kKeyHeaderSize;
  std::fseek(f, 0, SEEK_END);
  const long fileLength = std::ftell(f);
  std::fclose(f);
  if (!ok) {
    std::fprintf(stderr, "korv-keymaker: %s is shorter than a key header\n", argv[2]);
    return 1;
  }
  const KeyHeader h = korv::LoadKeyHeader(stored);
  std::printf("file length     %ld\n", fileLength);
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
  const bool sound = h.keyLength > 0 && h.keyPosition >= 0 && h.keyPosition <= h.keyLength;
  std::printf("keystreamLeft   %d\n", sound ? h.keyLength - h.keyPosition : 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "make") return Make(argc, argv);
  if (command == "show") return Show(argc, argv);
  return Usage();
}
