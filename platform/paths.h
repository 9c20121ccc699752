// Path pieces. The Windows build joins folder and file with a backslash;
// POSIX builds use "/" in the same places.
#pragma once

namespace korv {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr const char* kClefsFolder = "Clefs\\";
#else
inline constexpr char kPathSeparator = '/';
inline constexpr const char* kClefsFolder = "Clefs/";
#endif

// A path field holds at most this many bytes before its terminator; longer
// paths are refused, never cut (a cut path names a different file).
inline constexpr unsigned kMaxPathBytes = 255;

// A key folder holds at most this many characters; a longer one is refused
// (left empty), never cut.
inline constexpr unsigned kKeyFolderMax = 256;

}  // namespace korv
