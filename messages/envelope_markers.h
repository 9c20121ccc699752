// Marker words of the plain envelope, byte for byte as peers write them.
#pragma once
#include <cstdint>

namespace korv {

inline constexpr char kDestBegin[] = "#DESTBEGIN#";
inline constexpr char kDestEnd[] = "#DESTEND#";
inline constexpr uint32_t kDestBeginLength = sizeof(kDestBegin) - 1;  // 11
inline constexpr uint32_t kDestEndLength = sizeof(kDestEnd) - 1;      // 9

// A tagged block runs from tag + "BEGIN#" to tag + "END#": the tag "#ID"
// gives "#IDBEGIN#" ... "#IDEND#".
inline constexpr char kIdTag[] = "#ID";
inline constexpr char kTagBeginSuffix[] = "BEGIN#";
inline constexpr char kTagEndSuffix[] = "END#";
inline constexpr char kIdBegin[] = "#IDBEGIN#";
inline constexpr char kIdEnd[] = "#IDEND#";
// Longest tag + "BEGIN#" accepted, and the bound on a block's content: a
// content of this many bytes or more is not extracted.
inline constexpr uint32_t kTagMarkerMax = 99;
inline constexpr uint32_t kTaggedContentMax = 250;

}  // namespace korv
