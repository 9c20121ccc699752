// The version resources of the shipped files, read back two ways: by the
// system's own version API and by rbhost's reader of the PE image. Both give
// the project version of CMakeLists.txt.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/pe_version.h"
#include "korv_version.h"

namespace korvtest {
namespace {

// Checks each shipped file's version numbers and strings against the build's version constants,
// then against a second reader. ReadWithTheSystem fills a SystemVersion from the fixed numeric
// block and, through QueryText, from the string table. That struct then serves as the reference
// for what rbhost's reader finds in the same file. A failed read by either reader ends the test
// there, so later paths go unchecked.
struct SystemVersion {
  std::array<uint16_t, 4> file{}, product{};
  std::string productText, fileText, description;
};

// Looks in this one string table only; a string that is absent or stored under another table comes
// back as "". The value found points into block, so it is copied out before block goes away.
std::string QueryText(const std::vector<char>& block, const char* name) {
  char* value = nullptr;
  UINT length = 0;
  const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueA(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || length == 0) return "";
  return std::string(value);
}

bool ReadWithTheSystem(const std::string& path, SystemVersion* out) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return false;
  std::vector<char> block(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return false;
  // fixed will point into block, and the length check comes before its fields are read.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length) || length < sizeof *fixed)
    return false;
  // Each DWORD packs two parts, high word first: 0x00010002 and 0x00030000 give {1, 2, 3, 0}.
  out->file = {HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
               LOWORD(fixed->dwFileVersionLS)};
  out->product = {HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                  HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS)};
  out->productText = QueryText(block, "ProductVersion");
  out->fileText = QueryText(block, "FileVersion");
  out->description = QueryText(block, "FileDescription");
  return true;
}

TEST(VersionResource, EveryShippedFileCarriesTheProjectVersion) {
  const std::array<uint16_t, 4> expected = {KORV_VERSION_MAJOR, KORV_VERSION_MINOR, KORV_VERSION_PATCH, 0};
  for (const char* path : {KORV_PLUGIN_PATH, KORV_RBHOST_PATH, KORV_KEYMAKER_PATH}) {
    SystemVersion system;
    ASSERT_TRUE(ReadWithTheSystem(path, &system)) << path << " has no version resource";
    EXPECT_EQ(system.file, expected) << path;
    EXPECT_EQ(system.product, expected) << path;
    EXPECT_EQ(system.productText, KORV_VERSION) << path;
    EXPECT_EQ(system.fileText, KORV_VERSION) << path;
    // No set wording is expected, but a missing description also arrives here as "" and fails.
    EXPECT_FALSE(system.description.empty()) << path;

    // Binary mode matters: text mode on Windows would turn CR LF into LF and shift the image's
    // offsets.
    std::ifstream f(path, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto ours = rbhost::ReadVersionResource(image);
    ASSERT_TRUE(ours) << path << ": rbhost's reader finds no version resource";
    EXPECT_EQ(ours->fileVersion, system.file) << path;
    EXPECT_EQ(ours->productVersion, system.product) << path;
    EXPECT_EQ(ours->strings.at("ProductVersion"), system.productText) << path;
    EXPECT_EQ(ours->strings.at("FileVersion"), system.fileText) << path;
    EXPECT_EQ(ours->strings.at("FileDescription"), system.description) << path;
  }
}

}  // namespace
}  // namespace korvtest
