// Conversion between the network's Macintosh text form (Mac OS Roman
// codes, CR line ends) and Windows texts (Windows-1252 codes, CR LF).
// The two tables are not inverses: some Macintosh signs fall back to ASCII
// on the Windows side (dashes, single quotes, single guillemets), and peers
// depend on these exact bytes, so they stay as they are.
#include <array>
#include <cstdint>
#include <cstring>

#include "platform/cpu_features.h"
#include "platform/platform.h"
#include "platform/result_codes.h"
#include "platform/secure_wipe.h"
#include "platform/text_map_kernels.h"

namespace korv {
namespace {

struct CodePair {
  uint8_t from;
  uint8_t to;
};

// Macintosh code -> Windows code, 91 entries.
constexpr CodePair kMacToWindowsPairs[] = {
    {0x80, 0xC4}, {0x81, 0xC5}, {0x82, 0xC7}, {0x83, 0xC9}, {0x84, 0xD1}, {0x85, 0xD6}, {0x86, 0xDC}, {0x87, 0xE1},
    {0x88, 0xE0}, {0x89, 0xE2}, {0x8A, 0xE4}, {0x8B, 0xE3}, {0x8C, 0xE5}, {0x8D, 0xE7}, {0x8E, 0xE9}, {0x8F, 0xE8},
    {0x90, 0xEA}, {0x91, 0xEB}, {0x92, 0xED}, {0x93, 0xEC}, {0x94, 0xEE}, {0x95, 0xEF}, {0x96, 0xF1}, {0x97, 0xF3},
    {0x98, 0xF2}, {0x99, 0xF4}, {0x9A, 0xF6}, {0x9B, 0xF5}, {0x9C, 0xFA}, {0x9D, 0xF9}, {0x9E, 0xFB}, {0x9F, 0xFC},
    {0xA0, 0x86}, {0xA1, 0xB0}, {0xA4, 0xA7}, {0xA6, 0xB6}, {0xA7, 0xDF}, {0xA8, 0xAE}, {0xA9, 0xA9}, {0xAA, 0x99},
    {0xAC, 0xA8}, {0xAE, 0xC6}, {0xAF, 0xD8}, {0xB1, 0xB1}, {0xB4, 0xA5}, {0xB5, 0xB5}, {0xBE, 0xE6}, {0xBF, 0xF8},
    {0xC0, 0xBF}, {0xC1, 0xA1}, {0xC2, 0xAC}, {0xC4, 0x83}, {0xC7, 0xAB}, {0xC8, 0xBB}, {0xC9, 0x85}, {0xCA, 0xA0},
    {0xCB, 0xC0}, {0xCC, 0xC3}, {0xCD, 0xD5}, {0xCE, 0x8C}, {0xCF, 0x9C}, {0xD0, 0x2D}, {0xD1, 0x5F}, {0xD2, 0x93},
    {0xD3, 0x94}, {0xD4, 0x27}, {0xD5, 0x27}, {0xD6, 0xF7}, {0xD8, 0xFF}, {0xD9, 0xFF}, {0xDB, 0x80}, {0xDC, 0x3C},
    {0xDD, 0x3E}, {0xE0, 0x87}, {0xE4, 0x89}, {0xE5, 0xC2}, {0xE6, 0xCA}, {0xE7, 0xC1}, {0xE8, 0xCB}, {0xE9, 0xC8},
    {0xEA, 0xCD}, {0xEB, 0xCE}, {0xEC, 0xCF}, {0xED, 0xCC}, {0xEE, 0xD3}, {0xEF, 0xD4}, {0xF1, 0xD2}, {0xF2, 0xDA},
    {0xF3, 0xDB}, {0xF4, 0xD9}, {0xF6, 0x88},
};

// Windows code -> Macintosh code, 91 entries.
constexpr CodePair kWindowsToMacPairs[] = {
    {0x80, 0xDB}, {0x83, 0xC4}, {0x85, 0xC9}, {0x86, 0xA0}, {0x87, 0xE0}, {0x88, 0xF6}, {0x89, 0xE4}, {0x8B, 0xDC},
    {0x8C, 0xCE}, {0x91, 0x27}, {0x92, 0x27}, {0x93, 0xD2}, {0x94, 0xD3}, {0x96, 0xD0}, {0x97, 0xD1}, {0x99, 0xAA},
    {0x9B, 0xDD}, {0x9C, 0xCF}, {0x9F, 0xD9}, {0xA0, 0xCA}, {0xA1, 0xC1}, {0xA5, 0xB4}, {0xA7, 0xA4}, {0xA8, 0xAC},
    {0xA9, 0xA9}, {0xAB, 0xC7}, {0xAC, 0xC2}, {0xAE, 0xA8}, {0xB0, 0xA1}, {0xB1, 0xB1}, {0xB5, 0xB5}, {0xB6, 0xA6},
    {0xBB, 0xC8}, {0xBF, 0xC0}, {0xC0, 0xCB}, {0xC1, 0xE7}, {0xC2, 0xE5}, {0xC3, 0xCC}, {0xC4, 0x80}, {0xC5, 0x81},
    {0xC6, 0xAE}, {0xC7, 0x82}, {0xC8, 0xE9}, {0xC9, 0x83}, {0xCA, 0xE6}, {0xCB, 0xE8}, {0xCC, 0xED}, {0xCD, 0xEA},
    {0xCE, 0xEB}, {0xCF, 0xEC}, {0xD1, 0x84}, {0xD2, 0xF1}, {0xD3, 0xEE}, {0xD4, 0xEF}, {0xD5, 0xCD}, {0xD6, 0x85},
    {0xD8, 0xAF}, {0xD9, 0xF4}, {0xDA, 0xF2}, {0xDB, 0xF3}, {0xDC, 0x86}, {0xDF, 0xA7}, {0xE0, 0x88}, {0xE1, 0x87},
    {0xE2, 0x89}, {0xE3, 0x8B}, {0xE4, 0x8A}, {0xE5, 0x8C}, {0xE6, 0xBE}, {0xE7, 0x8D}, {0xE8, 0x8F}, {0xE9, 0x8E},
    {0xEA, 0x90}, {0xEB, 0x91}, {0xEC, 0x93}, {0xED, 0x92}, {0xEE, 0x94}, {0xEF, 0x95}, {0xF1, 0x96}, {0xF2, 0x98},
    {0xF3, 0x97}, {0xF4, 0x99}, {0xF5, 0x9B}, {0xF6, 0x9A}, {0xF7, 0xD6}, {0xF8, 0xBF}, {0xF9, 0x9D}, {0xFA, 0x9C},
    {0xFB, 0x9E}, {0xFC, 0x9F}, {0xFF, 0xD8},
};

static_assert(std::size(kMacToWindowsPairs) == 91 && std::size(kWindowsToMacPairs) == 91);

// Every byte maps to itself unless a pair says otherwise.
template <size_t N>
constexpr std::array<uint8_t, 256> BuildMap(const CodePair (&pairs)[N]) {
  std::array<uint8_t, 256> map{};
  for (int i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(i);
  for (const CodePair& p : pairs) map[p.from] = p.to;
  return map;
}

constexpr std::array<uint8_t, 256> kMacToWindows = BuildMap(kMacToWindowsPairs);
constexpr std::array<uint8_t, 256> kWindowsToMac = BuildMap(kWindowsToMacPairs);

constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;

// The line ends are counted and cut or widened on the text as it came:
// no byte maps to a CR or an LF, and neither is mapped.
constexpr bool MapsNoLineEnd(const std::array<uint8_t, 256>& map) {
  for (int i = 0; i < 256; ++i) {
    const bool lineEnd = i == kCR || i == kLF;
    if ((map[i] == kCR || map[i] == kLF) != lineEnd || (lineEnd && map[i] != i)) return false;
  }
  return true;
}
static_assert(MapsNoLineEnd(kMacToWindows) && MapsNoLineEnd(kWindowsToMac));

// NUL stays NUL and nothing else becomes one: the first NUL of a converted
// text is found on the text as it came (ScanMacText).
constexpr bool KeepsNulsApart(const std::array<uint8_t, 256>& map) {
  for (int i = 0; i < 256; ++i) {
    if ((map[i] == 0) != (i == 0)) return false;
  }
  return true;
}
static_assert(KeepsNulsApart(kMacToWindows));

// The map in the form of the vector kernels (platform/text_map_kernels.h):
// table j holds, at each low nibble, the change of byte 0x80 + 16 j + low
// XORed with the change one table down.
struct DeltaTables {
  uint8_t d[8][16];
};
constexpr DeltaTables BuildDeltas(const std::array<uint8_t, 256>& map) {
  DeltaTables t{};
  for (int j = 0; j < 8; ++j)
    for (int low = 0; low < 16; ++low) {
      const int byte = 0x80 + 16 * j + low;
      const uint8_t change = uint8_t(map[byte] ^ byte);
      const uint8_t below = j == 0 ? 0 : uint8_t(map[byte - 16] ^ (byte - 16));
      t.d[j][low] = uint8_t(change ^ below);
    }
  return t;
}
constexpr DeltaTables kMacToWindowsDeltas = BuildDeltas(kMacToWindows);
constexpr DeltaTables kWindowsToMacDeltas = BuildDeltas(kWindowsToMac);

// ... and in the form of the 512-bit ones: the targets of the high bytes.
struct HighTable {
  alignas(64) uint8_t t[128];
};
constexpr HighTable BuildHigh(const std::array<uint8_t, 256>& map) {
  HighTable h{};
  for (int i = 0; i < 128; ++i) h.t[i] = map[0x80 + i];
  return h;
}
constexpr HighTable kMacToWindowsHigh = BuildHigh(kMacToWindows);
constexpr HighTable kWindowsToMacHigh = BuildHigh(kWindowsToMac);

// Which kernels the conversions run now.
enum class MapPath { kPortable, kWide, kWidest };
MapPath Path() {
  if (cpu::Use(cpu::Kernel::kTextMap512)) return MapPath::kWidest;
  return cpu::Use(cpu::Kernel::kTextMap) ? MapPath::kWide : MapPath::kPortable;
}

// Maps n bytes in place.
void MapInPlace(uint8_t* text, uint32_t n, const std::array<uint8_t, 256>& map, const DeltaTables& deltas);

// Maps the n bytes in place through `map`. Bytes 0x00 to 0x7F map to
// themselves, so eight bytes without a high bit stay as they are.
void MapPortable(uint8_t* text, uint32_t n, const std::array<uint8_t, 256>& map) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, text + i, 8);
    if ((word & kHigh) == 0) continue;
    for (uint32_t j = i; j < i + 8; ++j) text[j] = map[text[j]];
  }
  for (; i < n; ++i) text[i] = map[text[i]];
}

// Copies `n` bytes of `text` to `out` with every `separator` byte replaced
// by the `replacementLength` bytes of `replacement`: the runs between two
// separators are copied whole, and mapped where they land when a map is
// given (the replacement never is). Returns the bytes written.
uint32_t CopyReplacing(const uint8_t* text, uint32_t n, uint8_t separator, const char* replacement,
                   uint32_t replacementLength, uint8_t* out, const std::array<uint8_t, 256>* map = nullptr,
                   const DeltaTables* deltas = nullptr) {
  const uint8_t* r = text;
  const uint8_t* const end = text + n;
  uint8_t* const start = out;
  while (r < end) {
    const auto* hit = static_cast<const uint8_t*>(std::memchr(r, separator, size_t(end - r)));
    const uint8_t* stop = hit != nullptr ? hit : end;
    std::memcpy(out, r, size_t(stop - r));
    if (map != nullptr) MapInPlace(out, uint32_t(stop - r), *map, *deltas);
    out += stop - r;
    if (hit == nullptr) break;
    std::memcpy(out, replacement, replacementLength);
    out += replacementLength;
    r = hit + 1;
  }
  return static_cast<uint32_t>(out - start);
}

const HighTable& HighOf(const DeltaTables& deltas) {
  return &deltas == &kMacToWindowsDeltas ? kMacToWindowsHigh : kWindowsToMacHigh;
}

void MapInPlace(uint8_t* text, uint32_t n, const std::array<uint8_t, 256>& map, const DeltaTables& deltas) {
  uint32_t i = 0;
  const MapPath path = Path();
  if (n >= 64 && path == MapPath::kWidest) {
    fast::TextMapBlocks512(text, n / 64, HighOf(deltas).t);
    i = n / 64 * 64;
  } else if (n >= 32 && path == MapPath::kWide) {
    fast::TextMapBlocks(text, n / 32, deltas.d);
    i = n / 32 * 32;
  }
  MapPortable(text + i, n - i, map);
}

uint64_t CountOf(const uint8_t* text, uint32_t n, uint8_t b) {
  const MapPath path = Path();
  if (path == MapPath::kWidest) return fast::TextCountByte512(text, n, b);
  if (path == MapPath::kWide) return fast::TextCountByte(text, n, b);
  const auto* at = text;
  const uint8_t* const end = text + n;
  uint64_t count = 0;
  while ((at = static_cast<const uint8_t*>(std::memchr(at, b, size_t(end - at)))) != nullptr) {
    ++count;
    ++at;
  }
  return count;
}

// The index of the first byte among n that is `a` or `b` (n when none),
// with *crs raised by the CRs before it.
uint32_t CountCrUntil(const uint8_t* text, uint32_t n, uint8_t a, uint8_t b, uint64_t* crs) {
  const MapPath path = Path();
  if (path == MapPath::kWidest) return fast::TextCountCrUntil512(text, n, a, b, crs);
  if (path == MapPath::kWide) return fast::TextCountCrUntil(text, n, a, b, crs);
  // Eight bytes at a time while none of them stops the count: a byte of
  // x that is 0 shows as its high bit in ZeroBytes(x).
  constexpr uint64_t kOnes = 0x0101010101010101ull, kLow7 = 0x7F7F7F7F7F7F7F7Full;
  auto zeroBytes = [](uint64_t x) { return ~(((x & kLow7) + kLow7) | x) & ~kLow7; };
  uint64_t count = 0;
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, text + i, 8);
    if ((zeroBytes(word ^ (kOnes * a)) | zeroBytes(word ^ (kOnes * b))) != 0) break;
    count += uint64_t(__builtin_popcountll(zeroBytes(word ^ (kOnes * kCR))));
  }
  for (; i < n && text[i] != a && text[i] != b; ++i) count += text[i] == kCR;
  *crs += count;
  return i;
}

}  // namespace

Platform::MacTextScan Platform::ScanMacText(const uint8_t* text, uint32_t n, const char* marker) {
  MacTextScan scan;
  scan.nul = n;
  if (marker == nullptr) {  // the whole text: its CRs and its first NUL
    uint64_t crs = 0;
    const uint32_t nul = CountCrUntil(text, n, 0, 0, &crs);
    if (nul < n) {
      scan.nul = nul;
      scan.crsBeforeNul = crs;
      crs += CountOf(text + nul, n - nul, kCR);
    }
    scan.split = n;
    scan.crs = crs;
    return scan;
  }
  const auto first = static_cast<uint8_t>(marker[0]);
  const size_t markerLength = std::strlen(marker);
  bool nulSeen = false;
  uint32_t at = 0;
  uint64_t crs = 0;
  for (;;) {
    // Up to the marker's first byte, or a NUL until the first is seen.
    const uint32_t stop = at + CountCrUntil(text + at, n - at, first, nulSeen ? first : 0, &crs);
    if (stop == n) break;
    if (text[stop] == 0 && !nulSeen) {
      nulSeen = true;
      scan.nul = stop;
      scan.crsBeforeNul = crs;
    } else if (markerLength <= n - stop && std::memcmp(text + stop, marker, markerLength) == 0) {
      if (stop > uint32_t(INT32_MAX)) {
        // Past what FindFirst's result can tell: no marker for it, and the
        // text goes on to its end.
        const auto* nul = nulSeen ? nullptr : static_cast<const uint8_t*>(std::memchr(text + stop, 0, n - stop));
        if (nul != nullptr) {
          scan.nul = static_cast<uint32_t>(nul - text);
          scan.crsBeforeNul = crs + CountOf(text + stop, scan.nul - stop, kCR);
        }
        crs += CountOf(text + stop, n - stop, kCR);
        break;
      }
      scan.split = stop;
      scan.crs = crs;
      return scan;
    }
    at = stop + 1;
  }
  scan.split = n;
  scan.crs = crs;
  return scan;
}

int32_t Platform::MacToWindowsCopy(const uint8_t* text, uint32_t n, uint32_t extra, uint8_t** out,
                                   uint32_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  const uint64_t crCount = n != 0 ? CountOf(text, n, kCR) : 0;
  const char* lineEnd = LineEnd();
  const uint32_t endLength = static_cast<uint32_t>(std::strlen(lineEnd));
  const uint64_t newLength = uint64_t(n) + crCount * (endLength - 1);
  if (newLength + extra > UINT32_MAX) return kErrNoMemory;
  // Written whole below, but for the extra bytes: the heap of Allocate
  // without its space fill.
  auto* converted = static_cast<uint8_t*>(AllocateForOverwrite(static_cast<uint32_t>(newLength + extra)));
  if (converted == nullptr) return kErrNoMemory;
  // Each CR becomes the whole line end, whatever follows it (CR LF gives
  // CR LF LF): the byte after a CR is never looked at. The kernel maps and
  // widens most of the text on its way; the rest is copied line by line and
  // mapped where it lands.
  uint32_t taken = 0, written = 0;
  const MapPath path = Path();
  if (n != 0 && path != MapPath::kPortable && endLength == 2 && lineEnd[0] == '\r' && lineEnd[1] == '\n') {
    taken = path == MapPath::kWidest
                ? fast::TextMapWideningCr512(text, n, converted, static_cast<uint32_t>(newLength), kMacToWindowsHigh.t,
                                             &written)
                : fast::TextMapWideningCr(text, n, converted, static_cast<uint32_t>(newLength), kMacToWindowsDeltas.d,
                                          &written);
  }
  CopyReplacing(text + taken, n - taken, kCR, lineEnd, endLength, converted + written, &kMacToWindows,
                &kMacToWindowsDeltas);
  *out = converted;
  *outLength = static_cast<uint32_t>(newLength);
  return kOk;
}

int32_t Platform::MacToWindowsInPlace(uint8_t* buffer, uint32_t capacity, uint32_t at, uint32_t n, uint32_t extra,
                                      uint32_t* outLength, const uint64_t* knownCrs) {
  const uint64_t crs = knownCrs != nullptr ? *knownCrs : CountOf(buffer + at, n, kCR);
  const char* lineEnd = LineEnd();
  const uint32_t endLength = static_cast<uint32_t>(std::strlen(lineEnd));
  if (endLength != 2 || lineEnd[0] != '\r' || lineEnd[1] != '\n') return kErrNoMemory;  // CR LF only
  const uint64_t newLength = uint64_t(n) + crs;
  if (newLength + extra > capacity) return kErrNoMemory;
  // Source byte j (at + j) goes to j + (CRs before j). Up to the at-th CR
  // that lies at or before j, so the bytes go forward, a line at a time;
  // after it at or after j, so they go backward from the end, the vector
  // kernel while its blocks keep 32 bytes from what is still to be read.
  uint32_t split = 0;  // source bytes up to the at-th CR, which it includes
  {
    uint64_t seen = 0;
    const uint8_t* r = buffer + at;
    const uint8_t* const end = buffer + at + n;
    while (seen < at && r < end) {
      const auto* hit = static_cast<const uint8_t*>(std::memchr(r, kCR, size_t(end - r)));
      if (hit == nullptr) {
        r = end;
        break;
      }
      ++seen;
      r = hit + 1;
    }
    split = static_cast<uint32_t>(r - (buffer + at));
  }
  uint64_t c = crs;
  uint32_t i = n;  // source bytes [0, i) still to be moved
  const MapPath path = Path();
  if (path == MapPath::kWidest) i = fast::TextMapWideningCrBackward512(buffer, at, i, split, &c, kMacToWindowsHigh.t);
  if (path == MapPath::kWide) i = fast::TextMapWideningCrBackward(buffer, at, i, split, &c, kMacToWindowsDeltas.d);
  while (i > split) {  // byte by byte from the end: each lands at or after where it lies
    const uint8_t b = buffer[at + i - 1];
    if (b == kCR) {
      --c;
      buffer[i - 1 + c + 1] = kLF;
      buffer[i - 1 + c] = kCR;
    } else {
      buffer[i - 1 + c] = kMacToWindows[b];
    }
    --i;
  }
  // The first part forward, a line at a time (memmove: a line may overlap
  // where it goes).
  uint32_t o = 0;
  const uint8_t* r = buffer + at;
  const uint8_t* const stop = buffer + at + split;
  while (r < stop) {
    const auto* hit = static_cast<const uint8_t*>(std::memchr(r, kCR, size_t(stop - r)));
    const uint8_t* runEnd = hit != nullptr ? hit : stop;
    const auto run = static_cast<uint32_t>(runEnd - r);
    std::memmove(buffer + o, r, run);
    MapInPlace(buffer + o, run, kMacToWindows, kMacToWindowsDeltas);
    o += run;
    if (hit == nullptr) break;
    buffer[o++] = kCR;
    buffer[o++] = kLF;
    r = hit + 1;
  }
  *outLength = static_cast<uint32_t>(newLength);
  return kOk;
}

int32_t Platform::MacToWindows(uint8_t** buffer, uint32_t* length) {
  uint8_t* text = *buffer;
  const uint32_t n = *length;
  // An empty text stays as it is: there is nothing to widen, and asking the
  // allocator for 0 bytes would only report a failure that is none.
  if (n == 0) return kOk;
  uint8_t* out = nullptr;
  uint32_t newLength = 0;
  if (MacToWindowsCopy(text, n, 0, &out, &newLength) != kOk) {
    // The caller keeps its buffer: mapped, line ends unchanged.
    MapInPlace(text, n, kMacToWindows, kMacToWindowsDeltas);
    return kErrNoMemory;
  }
  // The texts converted are messages, plaintext: the old form goes wiped.
  SecureWipe(text, n);
  void* old = text;
  Release(&old, n);
  *buffer = out;
  *length = newLength;
  return kOk;
}

uint32_t Platform::WindowsToMacCopy(const uint8_t* text, uint32_t n, uint8_t* out, uint32_t room) {
  // CR LF becomes CR; a lone LF is dropped and joins its two lines. The
  // kernel maps and cuts most of the text on its way; the rest is copied a
  // line at a time and mapped where it lands.
  uint32_t taken = 0, written = 0;
  const MapPath path = Path();
  if (n != 0 && path == MapPath::kWidest) {
    taken = fast::TextMapDropping512(text, n, out, room, kWindowsToMacHigh.t, kLF, &written);
  } else if (n != 0 && path == MapPath::kWide) {
    taken = fast::TextMapDropping(text, n, out, room, kWindowsToMacDeltas.d, kLF, &written);
  }
  return written + CopyReplacing(text + taken, n - taken, kLF, "", 0, out + written, &kWindowsToMac,
                                 &kWindowsToMacDeltas);
}

uint64_t Platform::MeasureWindowsText(const char* text, uint64_t most, uint64_t* lineFeeds) {
  if (most > 0 && Path() == MapPath::kWidest) return fast::TextMeasure512(text, most, lineFeeds);
  // Never more than the address space holds (a 32-bit size_t).
  const size_t n = strnlen(text, most < SIZE_MAX ? size_t(most) : SIZE_MAX);
  uint64_t lfs = 0;
  for (size_t at = 0; at < n; at += UINT32_MAX / 2) {
    const size_t piece = n - at < UINT32_MAX / 2 ? n - at : UINT32_MAX / 2;
    lfs += CountOf(reinterpret_cast<const uint8_t*>(text) + at, uint32_t(piece), kLF);
  }
  *lineFeeds = lfs;
  return n;
}

int32_t Platform::WindowsToMac(uint8_t** buffer, uint32_t* length) {
  uint8_t* text = *buffer;
  const uint32_t n = *length;
  const uint32_t lfCount = static_cast<uint32_t>(CountOf(text, n, kLF));
  const uint32_t newLength = n - lfCount;
  // No LF: the same buffer, mapped where it lies. A text of line feeds
  // only becomes the empty text; the allocator gives no buffer of 0 bytes,
  // so the caller keeps its own with a length of 0.
  if (lfCount == 0 || newLength == 0) {
    MapInPlace(text, n, kWindowsToMac, kWindowsToMacDeltas);
    *length = newLength;
    return kOk;
  }
  // Written whole below: the heap of Allocate without its space fill.
  auto* out = static_cast<uint8_t*>(AllocateForOverwrite(newLength));
  if (out == nullptr) {
    MapInPlace(text, n, kWindowsToMac, kWindowsToMacDeltas);
    return kErrNoMemory;  // caller keeps its (mapped) buffer
  }
  WindowsToMacCopy(text, n, out, newLength);
  SecureWipe(text, n);  // plaintext, as above
  void* old = text;
  Release(&old, n);
  *buffer = out;
  *length = newLength;
  return kOk;
}

}  // namespace korv
