// rbhost's reader of version resources, on a PE image built here from the
// layout of the format (headers, one resource section, the version blocks):
// it reads back what was written, and a cut or damaged image gives no answer
// without a read outside it (the sanitizer build checks the reads).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/pe_version.h"

namespace {

void Put16(std::string& s, uint16_t v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char(v >> 8));
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, uint16_t(v));
  Put16(s, uint16_t(v >> 16));
}
void Set32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
}
void Pad4(std::string& s) {
  while (s.size() % 4 != 0) s.push_back('\0');
}
std::string Wide(const std::string& text) {
  std::string w;
  for (char c : text) Put16(w, uint8_t(c));
  Put16(w, 0);
  return w;
}

// A block of the version data: length, value length, type, key, value,
// children, each part aligned to 4 bytes from the start of the data.
struct Block {
  std::string key;
  uint16_t type = 1;
  std::string value;           // bytes as stored
  uint16_t valueLength = 0;    // as the writer counts it
  std::vector<Block> children;

  std::string Bytes() const {
    std::string b;
    Put16(b, 0);  // length, set below
    Put16(b, valueLength);
    Put16(b, type);
    b += Wide(key);
    Pad4(b);
    b += value;
    for (const Block& c : children) {
      Pad4(b);
      b += c.Bytes();
    }
    b[0] = char(b.size() & 0xFF);
    b[1] = char(b.size() >> 8);
    return b;
  }
};

Block Text(const std::string& key, const std::string& value) {
  return {key, 1, Wide(value), uint16_t(value.size() + 1), {}};
}

std::string VersionData() {
  std::string fixed;
  Put32(fixed, 0xFEEF04BD);
  Put32(fixed, 0x00010000);
  Put32(fixed, 1u << 16 | 2);  // file 1.2.3.4
  Put32(fixed, 3u << 16 | 4);
  Put32(fixed, 5u << 16 | 6);  // product 5.6.7.8
  Put32(fixed, 7u << 16 | 8);
  fixed.resize(52, '\0');
  const Block table{"040904B0", 1, "", 0,
                    {Text("FileDescription", "A module"), Text("FileVersion", "1.2.3"),
                     Text("ProductVersion", "5.6.7")}};
  const Block strings{"StringFileInfo", 1, "", 0, {table}};
  std::string translation;
  Put16(translation, 0x409);
  Put16(translation, 1200);
  const Block vars{"VarFileInfo", 1, "", 0, {{"Translation", 0, translation, 4, {}}}};
  return Block{"VS_VERSION_INFO", 0, fixed, 52, {strings, vars}}.Bytes();
}

constexpr uint32_t kSectionRva = 0x1000;
constexpr uint32_t kSectionAt = 0x200;

// MZ header, PE32 headers with the resource directory, one section holding
// the resource tree type 16 > name 1 > language 0x409 > the version data.
std::string Image() {
  std::string rsrc;
  auto directory = [&](uint32_t id, uint32_t target) {
    Put32(rsrc, 0);
    Put32(rsrc, 0);
    Put32(rsrc, 0);
    Put16(rsrc, 0);  // named entries
    Put16(rsrc, 1);  // id entries
    Put32(rsrc, id);
    Put32(rsrc, target);
  };
  directory(16, 0x80000000u | 0x18);
  directory(1, 0x80000000u | 0x30);
  directory(0x409, 0x48);
  const std::string data = VersionData();
  Put32(rsrc, kSectionRva + 0x58);
  Put32(rsrc, uint32_t(data.size()));
  Put32(rsrc, 0);
  Put32(rsrc, 0);
  rsrc.resize(0x58, '\0');
  rsrc += data;

  std::string image = "MZ";
  image.resize(0x40, '\0');
  Set32(image, 0x3C, 0x40);
  image += std::string("PE\0\0", 4);
  Put16(image, 0x14C);  // i386
  Put16(image, 1);      // sections
  Put32(image, 0);
  Put32(image, 0);
  Put32(image, 0);
  Put16(image, 224);  // optional header
  Put16(image, 0x2102);
  const size_t optional = image.size();
  image.resize(optional + 224, '\0');
  image[optional] = 0x0B;
  image[optional + 1] = 0x01;  // PE32
  Set32(image, optional + 92, 16);
  Set32(image, optional + 96 + 16, kSectionRva);
  Set32(image, optional + 96 + 20, uint32_t(rsrc.size()));
  std::string section = ".rsrc";
  section.resize(8, '\0');
  Put32(section, uint32_t(rsrc.size()));
  Put32(section, kSectionRva);
  Put32(section, uint32_t(rsrc.size()));
  Put32(section, kSectionAt);
  section.resize(40, '\0');
  image += section;
  image.resize(kSectionAt, '\0');
  return image + rsrc;
}

TEST(PeVersion, ReadsTheFixedNumbersAndTheFirstStringTable) {
  const auto v = rbhost::ReadVersionResource(Image());
  ASSERT_TRUE(v);
  EXPECT_EQ(rbhost::VersionText(v->fileVersion), "1.2.3.4");
  EXPECT_EQ(rbhost::VersionText(v->productVersion), "5.6.7.8");
  const std::map<std::string, std::string> expected = {
      {"FileDescription", "A module"}, {"FileVersion", "1.2.3"}, {"ProductVersion", "5.6.7"}};
  EXPECT_EQ(v->strings, expected);
}

TEST(PeVersion, CutImagesGiveNoAnswer) {
  const std::string image = Image();
  for (size_t n = 0; n < image.size(); ++n) {
    EXPECT_FALSE(rbhost::ReadVersionResource(std::string_view(image).substr(0, n))) << "cut at " << n;
  }
}

TEST(PeVersion, DamagedBytesNeverReadOutsideTheImage) {
  const std::string image = Image();
  size_t answered = 0;
  for (size_t at = 0; at < image.size(); ++at) {
    for (uint8_t damage : {uint8_t(0xFF), uint8_t(0x80), uint8_t(0x01)}) {
      // A copy of exactly the image's size, so that a read past it is one
      // past an allocation.
      std::string bad = image;
      bad[at] = char(uint8_t(bad[at]) ^ damage);
      answered += rbhost::ReadVersionResource(bad).has_value();
    }
  }
  EXPECT_GT(answered, 0u);  // damage to bytes nothing reads leaves the answer
}

TEST(PeVersion, OtherFilesAreNoWindowsModules) {
  for (const std::string& bytes : {std::string(), std::string("\x7f" "ELF\2\1\1", 7), std::string("MZ"),
                                   std::string(64, 'M')}) {
    EXPECT_FALSE(rbhost::IsPeImage(bytes));
    EXPECT_FALSE(rbhost::ReadVersionResource(bytes));
  }
}

}  // namespace
