// The character sets mails and archives name, read into characters (kept as
// UTF-8 inside the library), and the Windows-1252 form that the practice's
// application reads. The tables come from scripts/make-charset-tables.py.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korv::charsets {

enum class Charset : uint8_t {
  kUnknown,      // a label this system has no table for
  kUsAscii,
  kUtf8,
  kLatin1,       // ISO-8859-1
  kLatin9,       // ISO-8859-15
  kWindows1252,
  // Single-byte sets read through a table of their upper half, as mailers
  // pick the smallest set that holds a text (ISO-8859-13 for French with a
  // typographic apostrophe).
  kIso8859_2, kIso8859_3, kIso8859_4, kIso8859_5, kIso8859_6, kIso8859_7, kIso8859_8, kIso8859_9,
  kIso8859_10, kIso8859_11, kIso8859_13, kIso8859_14, kIso8859_16,
  kWindows1250, kWindows1251, kWindows1253, kWindows1254, kWindows1255, kWindows1256, kWindows1257,
  kWindows1258, kKoi8R, kKoi8U,
};

// The character set a MIME label names: "utf-8", "ISO-8859-1", "latin1",
// "iso-8859-15", "windows-1252", "cp1252", "us-ascii", the other ISO-8859
// and Windows sets above, KOI8-R and KOI8-U, in their usual spellings,
// letters in any case, blanks and quotes around it ignored.
Charset FromLabel(std::string_view label);

// One character of UTF-8 text at *at: true with its code point, *at moved
// past it; false for an ill-formed sequence, *at moved past its maximal
// ill-formed part (one lead byte and the continuation bytes that fit it),
// as Unicode recommends and Python's "replace" does. *at < text.size().
bool NextCharacter(std::string_view text, size_t* at, char32_t* character);
void AppendUtf8(char32_t character, std::string* out);

// Appends the characters of `bytes`, read in `charset`, to out as UTF-8.
// Where the bytes are no character of the charset (ill-formed UTF-8, an
// 8-bit byte in US-ASCII, one of the five bytes Windows-1252 leaves
// undefined) `replacement` is appended instead. ISO-8859-1 is read as
// Windows-1252, as the mailers that label text so mean it (their 0x80 is
// the euro sign, 0x92 the apostrophe). kUnknown reads as UTF-8. False when
// something was replaced.
bool DecodeToUtf8(std::string_view bytes, Charset charset, std::string_view replacement, std::string* out);

// The Windows-1252 byte of a character, or -1 when the code page lacks it.
int Windows1252Byte(char32_t character);

// Appends UTF-8 text to out in Windows-1252: a character the code page has
// as its byte; one it lacks as its fold (dashes and the minus sign as "-",
// "<=" and ">=", a Latin letter without the accent the code page lacks,
// ligatures spelled out, full-width forms as plain letters, the narrow
// no-break spaces as the no-break space), otherwise "?". A letter followed
// by a combining accent becomes the composed letter where the code page has
// it; an accent that cannot be composed is dropped. Bytes that are no
// UTF-8 stay as they are: a text labelled UTF-8 that is not, or not all,
// holds its sender's Windows-1252 letters.
void AppendWindows1252(std::string_view utf8, std::string* out);

// A text in `charset` as Windows-1252: UTF-8 and the table sets converted
// as above, ISO-8859-15 byte for byte where it differs (its euro sign, S
// and Z with caron, the ligatures, Y with diaeresis); Windows-1252,
// ISO-8859-1, US-ASCII and unknown sets unchanged, byte for byte.
std::string ToWindows1252(std::string_view text, Charset charset);
// True when ToWindows1252 would hand back the text unchanged for every
// text of this set.
bool KeepsBytes(Charset charset);

// The upper-case form of a character, as Windows compares file names (the
// simple upper-case mapping of the Basic Multilingual Plane; characters
// above it and those without one stay themselves).
char32_t UpperCase(char32_t character);

// UTF-16 code units of UTF-8 text (an ill-formed sequence counts one).
size_t Utf16Length(std::string_view utf8);

}  // namespace korv::charsets
