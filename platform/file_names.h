// Names that come from outside and end up in file names: owner names of
// received block headers, user names, archive entry names, mail attachment
// names. Every such name is judged here, by one rule set, so that a name
// refused for one caller cannot slip through another. Pure functions: they
// build no path and touch no file.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace korv::names {

// True when Windows opens a device instead of a file for this file name:
// CON, PRN, AUX, NUL, CONIN$, CONOUT$, CLOCK$, COM0-COM9 and LPT0-LPT9 (also
// with the Windows-1252 superscript digits 0xB9, 0xB2, 0xB3), in any letter
// case, whatever extension follows. The stem ends at the first "." or ":"
// and its trailing blanks do not count ("nul .txt", "NUL:"). Refused on every
// system: the network's peers are Windows workstations, where such a file
// cannot exist.
bool IsWindowsDeviceName(std::string_view name);

// May `name` be the stem of a key file name inside Clefs (stem + "." +
// year)? No "/", "\\" or ":", no NUL or other control byte, no 0x7F, not "."
// or "..", not a device name. The empty stem is allowed: a header whose
// owner length was cleared looks up ".110" inside Clefs. Accented bytes
// (0x80 and up) and dots inside the name are fine.
bool IsKeyStem(std::string_view name);

// What becomes of control bytes (below 0x20, and 0x7F) in an outside name.
enum class ControlBytes {
  kRefuse,  // the name is not used at all
  kStrip,   // dropped, the rest of the name is kept
};

// How one caller reduces outside names; the callers differ only in these.
struct OutsideNamePolicy {
  ControlBytes controlBytes;
  // Longest reduced name in bytes; longer is kTooLong, never cut (a cut
  // name could be another file's). 0: no limit.
  size_t maxLength;
};

// Archive entries: a control byte means a forged archive, since our peers
// pack file names. The caller shortens the name first (its progress lines
// show the shortened name), so no limit here.
inline constexpr OutsideNamePolicy kArchiveEntryNames{ControlBytes::kRefuse, 0};
// Mail attachments: names pass through header folding and encoded words,
// where stray tabs and line ends are common; the name without them is still
// the one the sender meant.
inline constexpr OutsideNamePolicy kMailAttachmentNames{ControlBytes::kStrip, 255};

enum class NameFate {
  kKept,    // `name` is a file name directly inside the caller's folder
  kNoName,  // nothing usable: the caller writes under its replacement name
  kTooLong, // longer than the policy allows: the caller refuses the file
};

struct ReducedName {
  NameFate fate;
  std::string name;  // kKept only
};

// Reduces an outside name to a file name inside the destination folder:
// only the part after the last "/" or "\\" counts; then the policy's
// control byte and length rules; then empty, dots and blanks only ("." and
// "..", and "..." or ". ." which Windows trims to nothing), a drive prefix
// ("C:x" is relative to that drive's folder) and device names give kNoName.
// Sound names are kept byte for byte.
ReducedName ReduceOutsideName(std::string_view raw, const OutsideNamePolicy& policy);

// The n-th name (n >= 2) of a file whose name is already taken in the same
// folder: " (n)" goes before the extension ("bilan.pdf" -> "bilan (2).pdf",
// "notes" -> "notes (2)", ".profile" -> ".profile (2)").
std::string NumberedName(std::string_view name, int n);

// Two file names that this key makes equal name the same file on the
// peers' Windows workstations: ASCII letters are compared without regard to
// case, and the dots and blanks that Windows drops at the end do not count.
std::string FileNameKey(std::string_view name);

}  // namespace korv::names
