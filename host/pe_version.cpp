#include "host/pe_version.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace rbhost {
namespace {

constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint32_t kVersionType = 16;  // RT_VERSION
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr uint32_t kSubdirectoryBit = 0x80000000u;

// Little-endian reads that fail instead of passing the end.
class Bytes {
 public:
  explicit Bytes(std::string_view data) : data_(data) {}
  bool U16(size_t at, uint16_t* v) const {
    if (at > data_.size() || data_.size() - at < 2) return false;
    *v = uint16_t(uint8_t(data_[at]) | uint8_t(data_[at + 1]) << 8);
    return true;
  }
  bool U32(size_t at, uint32_t* v) const {
    uint16_t lo = 0, hi = 0;
    if (!U16(at, &lo) || !U16(at + 2, &hi)) return false;
    *v = uint32_t(lo) | uint32_t(hi) << 16;
    return true;
  }
  size_t size() const { return data_.size(); }
  std::string_view Sub(size_t at, size_t n) const {
    if (at > data_.size() || data_.size() - at < n) return {};
    return data_.substr(at, n);
  }

 private:
  std::string_view data_;
};

size_t Align4(size_t at) { return (at + 3) & ~size_t{3}; }

// A NUL-terminated UTF-16 text from `at`, at most up to `end`; *next is just
// past its terminator. Characters outside ASCII become "?".
bool WideText(const Bytes& b, size_t at, size_t end, std::string* text, size_t* next) {
  text->clear();
  for (; at + 2 <= end; at += 2) {
    uint16_t c = 0;
    if (!b.U16(at, &c)) return false;
    if (c == 0) {
      *next = at + 2;
      return true;
    }
    text->push_back(c < 0x80 ? char(c) : '?');
  }
  return false;
}

struct Block {
  size_t begin = 0, end = 0;  // the whole block, offsets into the version data
  uint16_t valueLength = 0, type = 0;
  std::string key;
  size_t value = 0;     // where the value starts
  size_t children = 0;  // where the children start
};

// One block of the version data at `at` (offsets relative to the data,
// which starts aligned, so alignment is relative to it too).
bool ReadBlock(const Bytes& b, size_t at, size_t limit, Block* out) {
  uint16_t length = 0;
  if (!b.U16(at, &length) || !b.U16(at + 2, &out->valueLength) || !b.U16(at + 4, &out->type)) return false;
  if (length < 6 || at + length > limit) return false;
  out->begin = at;
  out->end = at + length;
  size_t next = 0;
  if (!WideText(b, at + 6, out->end, &out->key, &next)) return false;
  out->value = Align4(next);
  if (out->value > out->end) return false;
  // Text values count 16-bit characters, binary ones bytes; writers differ
  // on whether a text's terminator counts, so the value never runs past
  // its block.
  const size_t valueBytes = out->type == 1 ? size_t{out->valueLength} * 2 : out->valueLength;
  out->children = std::min(out->end, Align4(out->value + std::min(valueBytes, out->end - out->value)));
  return true;
}

// Calls visit(block) for each child of `parent`.
template <typename Visit>
bool ForEachChild(const Bytes& b, const Block& parent, Visit&& visit) {
  for (size_t at = parent.children; at + 6 <= parent.end;) {
    Block child;
    if (!ReadBlock(b, at, parent.end, &child)) return false;
    if (!visit(child)) return false;
    at = Align4(child.end);
  }
  return true;
}

bool ParseVersionData(std::string_view data, VersionResource* out) {
  const Bytes b(data);
  Block root;
  if (!ReadBlock(b, 0, b.size(), &root) || root.key != "VS_VERSION_INFO" || root.valueLength < 52) return false;
  uint32_t signature = 0, words[4] = {};
  if (!b.U32(root.value, &signature) || signature != kFixedInfoSignature) return false;
  for (int i = 0; i < 4; ++i) {
    if (!b.U32(root.value + 8 + 4 * size_t(i), &words[i])) return false;
  }
  out->fileVersion = {uint16_t(words[0] >> 16), uint16_t(words[0]), uint16_t(words[1] >> 16), uint16_t(words[1])};
  out->productVersion = {uint16_t(words[2] >> 16), uint16_t(words[2]), uint16_t(words[3] >> 16),
                         uint16_t(words[3])};
  bool tableRead = false;
  return ForEachChild(b, root, [&](const Block& info) {
    if (info.key != "StringFileInfo") return true;
    return ForEachChild(b, info, [&](const Block& table) {
      if (tableRead) return true;  // the first table speaks for the file
      tableRead = true;
      return ForEachChild(b, table, [&](const Block& entry) {
        // Up to its terminator or the end of its block.
        std::string value;
        for (size_t at = entry.value; at + 2 <= entry.end; at += 2) {
          uint16_t c = 0;
          if (!b.U16(at, &c) || c == 0) break;
          value.push_back(c < 0x80 ? char(c) : '?');
        }
        out->strings[entry.key] = value;
        return true;
      });
    });
  });
}

struct Section {
  uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

}  // namespace

bool IsPeImage(std::string_view image) {
  const Bytes b(image);
  uint32_t peAt = 0;
  return b.Sub(0, 2) == "MZ" && b.U32(0x3C, &peAt) && b.Sub(peAt, 4) == std::string_view("PE\0\0", 4);
}

std::optional<VersionResource> ReadVersionResource(std::string_view image) {
  if (!IsPeImage(image)) return std::nullopt;
  const Bytes b(image);
  uint32_t peAt = 0;
  b.U32(0x3C, &peAt);
  const size_t coff = size_t{peAt} + 4;
  uint16_t sectionCount = 0, optionalSize = 0, magic = 0;
  if (!b.U16(coff + 2, &sectionCount) || !b.U16(coff + 16, &optionalSize)) return std::nullopt;
  const size_t optional = coff + 20;
  if (!b.U16(optional, &magic)) return std::nullopt;
  size_t directories = 0, countAt = 0;
  if (magic == 0x10b) {
    countAt = optional + 92;
    directories = optional + 96;
  } else if (magic == 0x20b) {
    countAt = optional + 108;
    directories = optional + 112;
  } else {
    return std::nullopt;
  }
  uint32_t directoryCount = 0, resourceRva = 0, resourceSize = 0;
  if (!b.U32(countAt, &directoryCount) || directoryCount <= kResourceDirectoryIndex) return std::nullopt;
  if (!b.U32(directories + 8 * kResourceDirectoryIndex, &resourceRva) ||
      !b.U32(directories + 8 * kResourceDirectoryIndex + 4, &resourceSize) || resourceRva == 0) {
    return std::nullopt;
  }

  std::vector<Section> sections;
  const size_t table = optional + optionalSize;
  for (size_t i = 0; i < sectionCount; ++i) {
    Section s{};
    const size_t at = table + 40 * i;
    if (!b.U32(at + 8, &s.virtualSize) || !b.U32(at + 12, &s.virtualAddress) || !b.U32(at + 16, &s.rawSize) ||
        !b.U32(at + 20, &s.rawOffset)) {
      return std::nullopt;
    }
    sections.push_back(s);
  }
  // The file offset of `length` bytes at an address, all inside one section's raw data.
  auto offsetOf = [&](uint32_t rva, uint32_t length, size_t* offset) {
    for (const Section& s : sections) {
      if (rva < s.virtualAddress) continue;
      const uint64_t into = uint64_t(rva) - s.virtualAddress;
      if (into + length > s.rawSize) continue;
      *offset = size_t(s.rawOffset + into);
      return *offset <= image.size() && image.size() - *offset >= length;
    }
    return false;
  };
  size_t root = 0;
  if (!offsetOf(resourceRva, 16, &root)) return std::nullopt;

  // Resource tree: type, name, language; the first entry of the version type.
  auto entryOf = [&](size_t directory, bool wantType, uint32_t* target) {
    uint16_t named = 0, ids = 0;
    if (!b.U16(directory + 12, &named) || !b.U16(directory + 14, &ids)) return false;
    for (size_t i = 0; i < size_t(named) + ids; ++i) {
      uint32_t name = 0, data = 0;
      if (!b.U32(directory + 16 + 8 * i, &name) || !b.U32(directory + 20 + 8 * i, &data)) return false;
      if (wantType && ((name & kSubdirectoryBit) != 0 || name != kVersionType)) continue;
      *target = data;
      return true;
    }
    return false;
  };
  uint32_t next = 0;
  size_t directory = root;
  for (int level = 0; level < 3; ++level) {
    if (!entryOf(directory, level == 0, &next)) return std::nullopt;
    const bool isDirectory = (next & kSubdirectoryBit) != 0;
    if (isDirectory != (level < 2)) return std::nullopt;
    const uint32_t relative = next & ~kSubdirectoryBit;
    if (relative > resourceSize || resourceSize - relative < 16) return std::nullopt;
    directory = root + relative;
  }
  uint32_t dataRva = 0, dataSize = 0;
  size_t data = 0;
  if (!b.U32(directory, &dataRva) || !b.U32(directory + 4, &dataSize) || !offsetOf(dataRva, dataSize, &data)) {
    return std::nullopt;
  }
  VersionResource out;
  if (!ParseVersionData(image.substr(data, dataSize), &out)) return std::nullopt;
  return out;
}

std::string VersionText(const std::array<uint16_t, 4>& parts) {
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
         std::to_string(parts[3]);
}

std::string DescribeModuleVersion(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (!IsPeImage(image)) return "module " + path + ": no version resource (not a Windows module)";
  const std::optional<VersionResource> v = ReadVersionResource(image);
  if (!v) return "module " + path + ": no version resource";
  auto text = [&](const char* key) {
    const auto it = v->strings.find(key);
    return it == v->strings.end() ? std::string() : it->second;
  };
  std::string line = "module " + path + ": file version " + VersionText(v->fileVersion) + ", product version " +
                     (text("ProductVersion").empty() ? VersionText(v->productVersion) : text("ProductVersion"));
  if (!text("FileDescription").empty()) line += " (" + text("FileDescription") + ")";
  return line;
}

}  // namespace rbhost
