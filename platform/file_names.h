// Names that come from outside and end up in file names: owner names of
// received block headers, user names, archive entry names, mail attachment
// names. Every such name is judged here, by one rule set, so that a name
// refused for one caller cannot slip through another. Pure functions: they
// build no path and touch no file.
//
// Names from mails and archives are read into characters once, here
// (NameCharacters), and kept as UTF-8 from then on: the rules below apply
// to those characters, and the file seam creates the file under them in
// the system's own form (UTF-16 on Windows, UTF-8 elsewhere). Owner and
// user names stay in the host's code page, as the host hands them over.
#pragma once
#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace korv::names {

// True when Windows opens a device instead of a file for this file name:
// CON, PRN, AUX, NUL, CONIN$, CONOUT$, CLOCK$, COM0-COM9 and LPT0-LPT9 (also
// with the superscript digits one, two and three, as the Windows-1252 bytes
// 0xB9, 0xB2, 0xB3 or as their UTF-8 characters), in any letter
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
  // Longest reduced name in UTF-16 units, as Windows counts a file name's
  // length; longer is kTooLong, never cut (a cut name could be another
  // file's). 0: no limit.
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

// The characters of an outside name, as UTF-8: `bytes` read in the
// character set the sender declared (a MIME label: the RFC 2231 charset,
// an encoded word's charset, the part's charset), ISO-8859-1 read as
// Windows-1252. When none is declared, or one this system has no table
// for, the bytes are read as UTF-8 when they are well-formed UTF-8, else as
// Windows-1252, the code page of the network's Windows workstations: so are
// archive entry names. Bytes that are no character of the set each become
// "_" (one per ill-formed sequence): every valid character is kept, and the
// name stays one a Windows-1252 application can open.
std::string NameCharacters(std::string_view bytes, std::string_view declaredCharset);

// Reduces an outside name (UTF-8) to a file name inside the destination folder:
// only the part after the last "/" or "\\" counts; then the policy's
// control byte and length rules; then empty, dots and blanks only ("." and
// "..", and "..." or ". ." which Windows trims to nothing), a drive prefix
// ("C:x" is relative to that drive's folder), device names and names of
// the library's own temporary form (LooksLikeTemporaryName) give kNoName.
// Sound names are kept byte for byte.
ReducedName ReduceOutsideName(std::string_view raw, const OutsideNamePolicy& policy);

// The temporary files an output is written under before it takes its name
// (platform/system_files.h, OutputSet): "~korv-", 16 lower-case hexadecimal
// digits, ".tmp", beside the output. IsOwnTemporaryName: exactly that form,
// the only names the library ever removes as left over by a killed call.
inline constexpr std::string_view kTemporaryPrefix = "~korv-";
inline constexpr std::string_view kTemporarySuffix = ".tmp";
inline constexpr size_t kTemporaryDigits = 16;
bool IsOwnTemporaryName(std::string_view name);
// True for a name that Windows would take for one of that form or that
// merely resembles it ("~KORV-0.TMP", "~korv-x.tmp. "): compared by
// FileNameKey, "~korv-" at the start and ".tmp" at the end. No outside name
// of this kind is written under its own name, so none can meet a
// temporary.
bool LooksLikeTemporaryName(std::string_view name);

// Two file names that this key makes equal name the same file on the
// peers' Windows workstations: letters are compared without regard to case
// as Windows compares them (every letter with an upper-case form, "\xC3\xA9"
// and "\xC3\x89" alike), and the dots and blanks that Windows drops at the
// end do not count. UTF-8 names; bytes that are no UTF-8 compare as they are.
std::string FileNameKey(std::string_view name);

// A name's extension: from its last "." on, when that dot is not the first
// byte and the extension is at most kMaxExtensionBytes long (".pdf",
// ".docx"); empty otherwise. What follows a dot further on in a long name is
// no extension to keep.
inline constexpr size_t kMaxExtensionBytes = 16;
std::string_view Extension(std::string_view name);

// `name` in at most maxUnits UTF-16 units (characters, for the names of
// mails): a longer name is shortened in its stem, so that its extension
// survives ("Compte-rendu ... .pdf"), and never inside a character. A
// shortened name without an extension loses the blanks and dots it would
// end with, which Windows drops.
std::string ShortenInStem(std::string_view name, size_t maxUnits);

// The n-th name of a file whose name is already taken in the same folder:
// n <= 1 is `name` itself; for n >= 2 " (n)" goes before the extension
// ("bilan.pdf" -> "bilan (2).pdf", "notes" -> "notes (2)", ".profile" ->
// ".profile (2)"). With maxUnits (0: no limit) the result is shortened in
// its stem, the number and the extension kept whole.
std::string NumberedName(std::string_view name, int n, size_t maxUnits = 0);

// The names given out in one folder, compared by FileNameKey.
class NameSet {
 public:
  bool Contains(std::string_view name) const;
  void Add(std::string_view name);
  // The first name of NumberedName(name, 1, 2, ...) that is not given out
  // yet (and, from n = 2 on, not in `reserved`, names other entries hold a
  // claim on), given out now.
  std::string Take(std::string_view name, size_t maxUnits = 0, const NameSet* reserved = nullptr);

 private:
  std::set<std::string> keys_;
};

}  // namespace korv::names
