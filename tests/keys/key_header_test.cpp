// Key header byte order and the naming of key files below a key folder.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "key_fixture.h"
#include "keys/key_file.h"
#include "keys/key_header.h"
#include "platform/paths.h"
#include "services/win_platform.h"

namespace korvtest {
namespace {

using korv::DiskFile;
using korv::KeyHeader;

// Copies the 224 stored bytes as they are, so the integer fields are still big-endian; callers run
// SwapKeyHeader before reading them. The string must hold at least 224 bytes.
KeyHeader FromStored(const std::string& stored) {
  KeyHeader h;
  std::memcpy(&h, stored.data(), 224);
  return h;
}

TEST(KeyHeaderTest, SwapReadsBigEndianFieldsAndLeavesArrays) {
  KeyRecord k;
  k.year = 2010;
  k.keyPosition = 995;
  k.useCount = 17;
  k.bodyCrc = 0xCBF43926u;
  const std::string stored = StoredHeader(k, 1000);
  // Checks the fixture itself first: version 1 has to be stored as 00 00 00 01, or the swap below
  // would prove nothing.
  ASSERT_EQ(stored.substr(0, 4), std::string("\0\0\0\1", 4));

  korv::WinPlatform services;
  services.Init(0);
  KeyHeader h = FromStored(stored);
  services.SwapKeyHeader(&h);
  EXPECT_EQ(h.version, 1);
  EXPECT_EQ(h.year, 2010);
  EXPECT_EQ(h.labelLength, 5);
  EXPECT_EQ(h.ownerNameLength, 6);
  EXPECT_EQ(h.keyLength, 1000);
  EXPECT_EQ(h.keyPosition, 995);
  EXPECT_EQ(h.useCount, 17);
  EXPECT_EQ(h.bodyCrc, 0xCBF43926u);
  // The byte arrays must not be swapped. They are compared with the stored bytes at their offsets
  // 12, 48 and 104; the last covers the 0xA5 filler, which would show a stray write.
  EXPECT_EQ(0, std::memcmp(h.label, stored.data() + 12, 32));
  EXPECT_EQ(0, std::memcmp(h.ownerName, stored.data() + 48, 40));
  EXPECT_EQ(0, std::memcmp(h.reserved, stored.data() + 104, 120));

  // Its own inverse, and the same as the byte-buffer helpers.
  services.SwapKeyHeader(&h);
  EXPECT_EQ(0, std::memcmp(&h, stored.data(), 224));
  // Load yields fields in host order straight from the bytes, and Store must reproduce all 224 of
  // them, reserved bytes included.
  const KeyHeader loaded = korv::LoadKeyHeader(reinterpret_cast<const uint8_t*>(stored.data()));
  EXPECT_EQ(loaded.keyPosition, 995);
  std::string again(224, '\0');
  korv::StoreKeyHeader(loaded, reinterpret_cast<uint8_t*>(again.data()));
  EXPECT_EQ(again, stored);
}

class KeyLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services_.Init(0);
    services_.SetKeyFolder("/keys/");
  }
  // The path the lookup would open, or "(null)". The tables write paths
  // with "/"; the Windows build names the same files with "Clefs\".
  std::string PathFor(KeyHeader& h) {
    std::unique_ptr<korv::KeyFile> f(services_.OpenKeyFileForHeader(&h));
    if (!f) return "(null)";
    std::string path = static_cast<DiskFile*>(f.get())->Path();
    const size_t at = path.rfind(korv::kClefsFolder);
    if (at != std::string::npos) path.replace(at, std::strlen(korv::kClefsFolder), "Clefs/");
    return path;
  }
  KeyHeader Header(const std::string& owner, int32_t year = 2010) {
    KeyRecord k;
    k.owner = owner;
    k.year = year;
    KeyHeader h = FromStored(StoredHeader(k, 1000));
    services_.SwapKeyHeader(&h);
    return h;
  }
  korv::WinPlatform services_;
};

TEST_F(KeyLookupTest, NamesTheFileFromOwnerAndYear) {
  struct Case { const char* owner; int32_t year; const char* path; };
  // The extension is year - 1900 without padding: 2010 gives 110 and 2025 gives 125. Dots and
  // spaces inside a name are kept, and "..x" is accepted because only the whole names "." and ".."
  // are refused.
  const Case cases[] = {
      {"DUPONT", 2010, "/keys/Clefs/DUPONT.110"},
      {"Master", 2025, "/keys/Clefs/Master.125"},
      {"u42", 2009, "/keys/Clefs/u42.109"},
      {"Jean Dupont_2-b.x", 2025, "/keys/Clefs/Jean Dupont_2-b.x.125"},
      {"\xC9lise", 2025, "/keys/Clefs/\xC9lise.125"},  // accented (Mac Roman / Latin-1) byte
      {"..x", 2025, "/keys/Clefs/..x.125"},
  };
  for (const Case& c : cases) {
    KeyHeader h = Header(c.owner, c.year);
    EXPECT_EQ(PathFor(h), c.path) << c.owner;
  }
}

TEST_F(KeyLookupTest, OwnerNamesThatCouldLeaveTheKeyFolderNameNoFile) {
  // Besides the dot names, these hold separators, a colon, a NUL, control characters or DEL. The
  // explicit length 3 keeps the NUL and the B after it in the string.
  const std::string cases[] = {"..", ".", "../DUPONT", "a/b", "a\\b", "C:", std::string("A\0B", 3),
                               "tab\there", "del\x7F", "\n"};
  for (const std::string& owner : cases) {
    KeyHeader h = Header(owner);
    EXPECT_EQ(PathFor(h), "(null)") << "owner " << owner;
  }
}

TEST_F(KeyLookupTest, DeviceOwnerNamesNameNoFile) {
  // Windows opens a device, not a file, for these stems whatever follows;
  // refused on every system, so a block names the same key everywhere.
  for (const char* owner : {"CON", "aux", "COM1", "nul", "COM0", "LPT\xB9", "CLOCK$", "con.x", "Prn .x"}) {
    KeyHeader h = Header(owner);
    EXPECT_EQ(PathFor(h), "(null)") << owner;
  }
  for (const char* owner : {"Cone", "COM10", "AUXERRE"}) {
    KeyHeader h = Header(owner);
    EXPECT_EQ(PathFor(h), std::string("/keys/Clefs/") + owner + ".110") << owner;
  }
}

TEST_F(KeyLookupTest, ClampsLengthsInTheRecord) {
  struct Case { int32_t labelIn, ownerIn, labelOut, ownerOut; const char* path; };
  // The two lengths are treated differently. A label length is clamped into 0 to 32, so 40 becomes
  // 32 and -3 becomes 0. An owner length of 64 or -1 becomes 0, not the nearest limit, which
  // leaves the bare name ".110".
  const Case cases[] = {
      {40, 6, 32, 6, "/keys/Clefs/DUPONT.110"},
      {-3, 6, 0, 6, "/keys/Clefs/DUPONT.110"},
      {5, 64, 5, 0, "/keys/Clefs/.110"},
      {5, -1, 5, 0, "/keys/Clefs/.110"},
  };
  for (const Case& c : cases) {
    KeyHeader h = Header("DUPONT");
    h.labelLength = c.labelIn;
    h.ownerNameLength = c.ownerIn;
    EXPECT_EQ(PathFor(h), c.path);
    EXPECT_EQ(h.labelLength, c.labelOut);
    EXPECT_EQ(h.ownerNameLength, c.ownerOut);
  }
}

TEST_F(KeyLookupTest, OwnerLengthAbove40RunsIntoTheNextFields) {
  // 40 name bytes, then keyLength: its bytes join the name. Printable bytes
  // there make a (strange but harmless) name; binary ones make none.
  KeyHeader h = Header(std::string(40, 'N'));
  // The name field holds 40 bytes and keyLength follows it directly, at offset 88, so a length of
  // 44 takes in exactly its four bytes. Copying the letters with memcpy gives the same name on any
  // byte order.
  h.ownerNameLength = 44;
  std::memcpy(&h.keyLength, "WXYZ", 4);
  EXPECT_EQ(PathFor(h), "/keys/Clefs/" + std::string(40, 'N') + "WXYZ.110");
  // Set again so that the second lookup does not depend on what the first one left in the header.
  h.ownerNameLength = 44;
  // 1000 is 0x000003E8, so two of its four bytes are zero, and a NUL in the name makes the lookup
  // refuse it.
  h.keyLength = 1000;  // holds NUL bytes
  EXPECT_EQ(PathFor(h), "(null)");
}

TEST_F(KeyLookupTest, RefusesVersionOtherThanOne) {
  KeyHeader h = Header("DUPONT");
  // Everything else in the header is valid, so the version alone causes the refusal.
  h.version = 2;
  EXPECT_EQ(PathFor(h), "(null)");
}

TEST_F(KeyLookupTest, KeyFolderIsAPlainPrefixAndLongPathsAreRefused) {
  services_.SetKeyFolder("/keys");  // no separator: joined as given
  std::unique_ptr<korv::KeyFile> f(services_.OpenKeyFile("Master.125"));
  ASSERT_TRUE(f);
  EXPECT_EQ(static_cast<DiskFile*>(f.get())->Path(), std::string("/keys") + korv::kClefsFolder + "Master.125");

  // folder + "Clefs/" (6) + name: 255 bytes fit, 256 do not.
  const std::string folder(200, 'f');
  services_.SetKeyFolder(folder.c_str());
  std::unique_ptr<korv::KeyFile> fits(services_.OpenKeyFile(std::string(49, 'n').c_str()));
  ASSERT_TRUE(fits);
  EXPECT_EQ(std::strlen(static_cast<DiskFile*>(fits.get())->Path()), 255u);
  std::unique_ptr<korv::KeyFile> tooLong(services_.OpenKeyFile(std::string(50, 'n').c_str()));
  EXPECT_FALSE(tooLong);
}

}  // namespace
}  // namespace korvtest
