// The version resource of a Windows module (PE image), read from its bytes:
// what Windows shows under the file's properties. rbhost reads it from the
// plug-in it loaded, on any system, so that support staff can tell which
// build a practice has installed. The bytes come from outside: every offset
// and length is checked against the image, and a damaged image gives no
// answer, never a read outside it.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace rbhost {

struct VersionResource {
  std::array<uint16_t, 4> fileVersion{};     // FILEVERSION a,b,c,d
  std::array<uint16_t, 4> productVersion{};  // PRODUCTVERSION a,b,c,d
  // The texts of the first string table ("FileVersion", "ProductVersion",
  // "FileDescription", ...); characters outside ASCII become "?".
  std::map<std::string, std::string> strings;
};

// True when the bytes start like a PE image ("MZ", then "PE\0\0").
bool IsPeImage(std::string_view image);

// The version resource of a PE image; nothing when the image is not one,
// has none, or is damaged.
std::optional<VersionResource> ReadVersionResource(std::string_view image);

// "1.0.0.0"
std::string VersionText(const std::array<uint16_t, 4>& parts);

// One line about a module file for `rbhost list`: its version resource, or
// why there is none.
std::string DescribeModuleVersion(const std::string& path);

}  // namespace rbhost
