// Names from outside, one row per name and one column per caller: the key
// lookup and the encryption (key stems), archive extraction and the MIME
// splitter (reduced file names). Where the archive and mail columns differ,
// a flag of their policies is the cause: control bytes refused or stripped,
// no length limit or 255 UTF-16 units. Names are UTF-8 by now (read from
// their charset by NameCharacters, tested below).
#include <gtest/gtest.h>

#include <string>

#include "platform/charsets.h"
#include "platform/file_names.h"

namespace korv::names {
namespace {

using namespace std::string_literals;

constexpr const char* kNone = "<no name>";     // the caller's replacement name is used
constexpr const char* kTooLong = "<too long>";  // the caller refuses the file

std::string Fate(const std::string& raw, const OutsideNamePolicy& policy) {
  const ReducedName reduced = ReduceOutsideName(raw, policy);
  switch (reduced.fate) {
    case NameFate::kKept:
      EXPECT_FALSE(reduced.name.empty()) << raw;
      return reduced.name;
    case NameFate::kNoName:
      EXPECT_TRUE(reduced.name.empty()) << raw;
      return kNone;
    case NameFate::kTooLong:
      return kTooLong;
  }
  return "<bad fate>";
}

struct Row {
  const char* label;
  std::string name;
  bool device;        // IsWindowsDeviceName
  bool keyStem;       // IsKeyStem: owner names of blocks, user names
  std::string entry;  // archive entry
  std::string mail;   // mail attachment
};

const std::string n255(255, 'n');
const std::string e255 = [] {
  std::string s;
  for (int i = 0; i < 255; ++i) s += "\xC3\xA9";
  return s;
}();

const Row kRows[] = {
    // Sound names stay byte for byte.
    {"plain", "report.pdf", false, true, "report.pdf", "report.pdf"},
    {"Latin-1 accent", "r\xE9sultat (2).pdf", false, true, "r\xE9sultat (2).pdf", "r\xE9sultat (2).pdf"},
    {"UTF-8 accents", "compte rendu \xC3\xA9t\xC3\xA9.PDF", false, true, "compte rendu \xC3\xA9t\xC3\xA9.PDF",
     "compte rendu \xC3\xA9t\xC3\xA9.PDF"},
    {"dots inside", "a..b", false, true, "a..b", "a..b"},
    {"leading dots", "..x", false, true, "..x", "..x"},
    {"leading dot then a device word", ".CON", false, true, ".CON", ".CON"},
    {"colon inside", "ab:c.txt", false, false, "ab:c.txt", "ab:c.txt"},

    // Separators: key stems refuse them, file names keep the last part.
    {"parent folder, slash", "../escape.txt", false, false, "escape.txt", "escape.txt"},
    {"parent folders, backslash", "..\\..\\evil.txt", false, false, "evil.txt", "evil.txt"},
    {"absolute path", "/tmp/abs.txt", false, false, "abs.txt", "abs.txt"},
    {"mixed separators", "a\\b/c.txt", false, false, "c.txt", "c.txt"},
    {"drive and folder", "C:\\x", false, false, "x", "x"},
    {"ends with a separator", "folder/", false, false, kNone, kNone},
    {"ends in dot dot", "x/..", false, false, kNone, kNone},

    // Dots and blanks: "." and ".." name folders; Windows trims the others
    // to nothing. A key stem gets the year appended, so only "." and "..".
    {"dot", ".", false, false, kNone, kNone},
    {"dot dot", "..", false, false, kNone, kNone},
    {"three dots", "...", false, true, kNone, kNone},
    {"dot blank dot", ". .", false, true, kNone, kNone},
    {"blanks only", "   ", false, true, kNone, kNone},
    {"empty", "", false, true, kNone, kNone},

    // Control bytes: the first policy flag.
    {"NUL inside", "ab\0cd"s, false, false, kNone, "abcd"},
    {"NUL alone", "\0"s, false, false, kNone, kNone},
    {"bell", "bell\x07.txt", false, false, kNone, "bell.txt"},
    {"tab, line feed and 0x7F", "a\tb\n\x7F" "c.txt", false, false, kNone, "abc.txt"},
    {"0x7F alone", "\x7F", false, false, kNone, kNone},
    {"control byte after the last separator only", "a\x01/b.txt", false, false, "b.txt", "b.txt"},
    {"a device once stripped", "C\x01ON.txt", false, false, kNone, kNone},
    {"dots once stripped", ".\x1F.", false, false, kNone, kNone},

    // Drive prefixes.
    {"drive prefix", "C:evil.txt", false, false, kNone, kNone},
    {"drive prefix, lower case", "d:evil.txt", false, false, kNone, kNone},
    {"drive prefix after a folder", "x\\d:evil.txt", false, false, kNone, kNone},
    {"drive alone", "C:", false, false, kNone, kNone},
    {"digit and colon is no drive", "1:x", false, false, "1:x", "1:x"},

    // Every device family, in any case, with extensions, blanks and ":".
    {"CON", "CON", true, false, kNone, kNone},
    {"con.txt", "con.txt", true, false, kNone, kNone},
    {"Con", "Con", true, false, kNone, kNone},
    {"PRN", "prn", true, false, kNone, kNone},
    {"AUX", "Aux.pdf", true, false, kNone, kNone},
    {"NUL:", "NUL:", true, false, kNone, kNone},
    {"NUL, two extensions", "NUL.tar.gz", true, false, kNone, kNone},
    {"nul, blank before the extension", "nul .txt", true, false, kNone, kNone},
    {"trailing blanks", "CON  ", true, false, kNone, kNone},
    {"trailing dot", "aux.", true, false, kNone, kNone},
    {"CONIN$", "CONIN$", true, false, kNone, kNone},
    {"conout$", "conout$", true, false, kNone, kNone},
    {"CLOCK$", "CLOCK$.log", true, false, kNone, kNone},
    {"COM1", "Com1 .log", true, false, kNone, kNone},
    {"LPT9", "lpt9", true, false, kNone, kNone},
    {"COM0", "COM0.txt", true, false, kNone, kNone},
    {"LPT0", "LPT0", true, false, kNone, kNone},
    {"COM superscript one", "COM\xB9", true, false, kNone, kNone},
    {"LPT superscript two", "lpt\xB2.txt", true, false, kNone, kNone},
    {"COM superscript three", "com\xB3", true, false, kNone, kNone},
    {"COM superscript one in UTF-8", "COM\xC2\xB9.txt", true, false, kNone, kNone},
    {"LPT superscript three in UTF-8", "Lpt\xC2\xB3", true, false, kNone, kNone},
    {"UTF-8 superscript digit then more", "COM\xC2\xB9x", false, true, "COM\xC2\xB9x", "COM\xC2\xB9x"},
    {"COM and another UTF-8 character", "COM\xC2\xB4", false, true, "COM\xC2\xB4", "COM\xC2\xB4"},
    {"device after a folder", "x/lpt9", false, false, kNone, kNone},

    // Near misses are sound names.
    {"Cone", "Cone", false, true, "Cone", "Cone"},
    {"COM10", "COM10", false, true, "COM10", "COM10"},
    {"CONS", "CONS", false, true, "CONS", "CONS"},
    {"ACON", "ACON", false, true, "ACON", "ACON"},
    {"COM", "COM", false, true, "COM", "COM"},
    {"COMA", "COMA", false, true, "COMA", "COMA"},
    {"LPT", "LPT.txt", false, true, "LPT.txt", "LPT.txt"},
    {"NULL", "NULL", false, true, "NULL", "NULL"},
    {"AUXERRE", "AUXERRE", false, true, "AUXERRE", "AUXERRE"},
    {"console.txt", "console.txt", false, true, "console.txt", "console.txt"},
    {"COM and an accent that is no digit", "COM\xB4", false, true, "COM\xB4", "COM\xB4"},
    {"blank inside", "CO N", false, true, "CO N", "CO N"},

    // The form of the library's own temporaries, and what Windows takes for
    // it: never an outside file's name, whatever case or trailing dots.
    {"a temporary's name", "~korv-0123456789abcdef.tmp", false, true, kNone, kNone},
    {"an older temporary's name", "~korv-0.tmp", false, true, kNone, kNone},
    {"temporary form in upper case, trailing dot", "~KORV-1.TMP.", false, true, kNone, kNone},
    {"temporary form after a folder", "x/~korv-.tmp", false, false, kNone, kNone},
    {"temporary form once stripped", "~korv-1.t\x01mp", false, false, kNone, kNone},
    {"near miss: other extension", "~korv-1.tmp2", false, true, "~korv-1.tmp2", "~korv-1.tmp2"},
    {"near miss: no tilde", "korv-1.tmp", false, true, "korv-1.tmp", "korv-1.tmp"},

    // Length: the second policy flag. Counted after the cut and stripping.
    {"255 bytes", n255, false, true, n255, n255},
    {"256 bytes", n255 + "x", false, true, n255 + "x", kTooLong},
    {"256 bytes with a folder", "dir/" + n255, false, false, n255, n255},
    {"256 bytes with a control byte", n255 + "\x01", false, false, kNone, n255},
    {"255 characters in 510 bytes", e255, false, true, e255, e255},
    {"256 characters", e255 + "e", false, true, e255 + "e", kTooLong},
    {"a character beyond the plane counts two", std::string(254, 'n') + "\xF0\x9F\x98\x80", false, true,
     std::string(254, 'n') + "\xF0\x9F\x98\x80", kTooLong},
};

TEST(FileNames, EveryCallerJudgesOutsideNamesByOneRule) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(IsWindowsDeviceName(row.name), row.device);
    EXPECT_EQ(IsKeyStem(row.name), row.keyStem);
    EXPECT_EQ(Fate(row.name, kArchiveEntryNames), row.entry);
    EXPECT_EQ(Fate(row.name, kMailAttachmentNames), row.mail);
  }
}

// A second file of the same name in one folder: the number goes before the
// extension, and names that Windows takes for the same file share a key.
// Only names of exactly the temporary form are removed as left over by a
// killed call; look-alikes are someone else's.
TEST(FileNames, OwnTemporaryNamesAreExactlyOneForm) {
  EXPECT_TRUE(IsOwnTemporaryName("~korv-0123456789abcdef.tmp"));
  for (const char* other : {"~korv-0.tmp", "~KORV-0123456789ABCDEF.TMP", "~korv-0123456789abcdeg.tmp",
                            "~korv-0123456789abcdef0.tmp", "~korv-0123456789abcdef.tmp.", "x~korv-0123456789abcdef.tmp"}) {
    EXPECT_FALSE(IsOwnTemporaryName(other)) << other;
    EXPECT_TRUE(LooksLikeTemporaryName(other) || std::string(other)[0] == 'x') << other;
  }
}

TEST(FileNames, NumberedNamesAndKeys) {
  const struct {
    std::string name;
    int n;
    std::string numbered;
  } numbered[] = {
      {"bilan.pdf", 2, "bilan (2).pdf"},
      {"bilan.tar.gz", 3, "bilan.tar (3).gz"},
      {"notes", 2, "notes (2)"},
      {".profile", 2, ".profile (2)"},
      {"r\xE9sultat TSH.pdf", 10, "r\xE9sultat TSH (10).pdf"},
  };
  for (const auto& c : numbered) EXPECT_EQ(c.numbered, NumberedName(c.name, c.n)) << c.name;

  EXPECT_EQ(FileNameKey("pj/Bilan.PDF"), FileNameKey("pj/bilan.pdf"));
  EXPECT_EQ(FileNameKey("bilan.pdf. "), FileNameKey("bilan.pdf"));
  EXPECT_NE(FileNameKey("bilan (2).pdf"), FileNameKey("bilan.pdf"));
  // Letters fold as Windows folds them, accents and other scripts too;
  // bytes that are no UTF-8 compare as they are.
  EXPECT_EQ(FileNameKey("R\xC3\x89SUM\xC3\x89.TXT"), FileNameKey("r\xC3\xA9sum\xC3\xA9.txt"));
  EXPECT_EQ(FileNameKey("\xC5\xB8"), FileNameKey("\xC3\xBF"));          // Y with diaeresis
  EXPECT_EQ(FileNameKey("\xCE\x91\xCE\x92"), FileNameKey("\xCE\xB1\xCE\xB2"));  // Greek
  EXPECT_EQ(FileNameKey("\xD0\x96"), FileNameKey("\xD0\xB6"));          // Cyrillic
  EXPECT_NE(FileNameKey("r\xC9sultat"), FileNameKey("r\xE9sultat"));
  EXPECT_NE(FileNameKey("\xC3\xA9"), FileNameKey("e"));
}

// Outside names read into characters once: from the charset their sender
// declared; without one (or one without a table) UTF-8 when the bytes are
// UTF-8, else Windows-1252; what is no character of the set becomes "_".
TEST(FileNames, NamesAreReadFromTheirCharset) {
  const struct {
    const char* label;
    std::string bytes, charset, characters;
  } cases[] = {
      {"UTF-8", "r\xC3\xA9sum\xC3\xA9", "utf-8", "r\xC3\xA9sum\xC3\xA9"},
      {"UTF-8, label in capitals", "\xC3\xA9", "UTF8", "\xC3\xA9"},
      {"ISO-8859-1", "r\xE9sultat", "iso-8859-1", "r\xC3\xA9sultat"},
      {"ISO-8859-1 read as Windows-1252", "l\x92\x80", "ISO-8859-1", "l\xE2\x80\x99\xE2\x82\xAC"},
      {"ISO-8859-15", "\xA4\xBD", "iso-8859-15", "\xE2\x82\xAC\xC5\x93"},
      {"ISO-8859-13", "l\xFF\xE9", "iso-8859-13", "l\xE2\x80\x99\xC3\xA9"},
      {"Windows-1252", "\x80uros", "windows-1252", "\xE2\x82\xAC" "uros"},
      {"none, UTF-8 bytes", "\xC3\xA9t\xC3\xA9", "", "\xC3\xA9t\xC3\xA9"},
      {"none, other bytes: Windows-1252", "\xE9t\xE9", "", "\xC3\xA9t\xC3\xA9"},
      {"unknown set: as none", "\xE9t\xE9", "x-unknown", "\xC3\xA9t\xC3\xA9"},
      {"invalid UTF-8: one _ per broken sequence", "a\xE2\x82z\xFF", "utf-8", "a_z_"},
      {"surrogates and overlong forms are invalid", "\xED\xA0\x80.\xC0\xAF", "utf-8", "___.__"},
      {"8-bit byte in US-ASCII", "caf\xE9", "us-ascii", "caf_"},
      {"byte Windows-1252 leaves undefined", "a\x81" "b", "windows-1252", "a_b"},
      {"ASCII stays", "bilan.pdf", "iso-8859-1", "bilan.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.characters, NameCharacters(c.bytes, c.charset)) << c.label;
}

// Long names shortened to the 60 bytes of an extracted name, in their stem,
// and the second name of a series (a duplicate), also within 60 bytes.
struct LengthRow {
  const char* label;
  std::string name;
  std::string shortened;  // ShortenInStem(name, 60)
  std::string second;     // NumberedName(name, 2, 60)
};

const std::string x56(56, 'x');
const std::string e25 = [] {
  std::string s;
  for (int i = 0; i < 25; ++i) s += "\xC3\xA9";  // UTF-8 e acute
  return s;
}();

const LengthRow kLengthRows[] = {
    {"short: kept", "resultat.txt", "resultat.txt", "resultat (2).txt"},
    {"no extension", "README", "README", "README (2)"},
    {"a leading dot is no extension", ".profile", ".profile", ".profile (2)"},
    {"the last dot makes the extension", "archive.tar.gz", "archive.tar.gz", "archive.tar (2).gz"},
    {"60 bytes: kept", x56 + ".pdf", x56 + ".pdf", x56.substr(0, 52) + " (2).pdf"},
    {"61 bytes: the stem gives way", x56 + "y.pdf", x56 + ".pdf", x56.substr(0, 52) + " (2).pdf"},
    {"long stem, long name", "Compte-rendu-" + std::string(60, 'z') + "-par.pdf",
     "Compte-rendu-" + std::string(43, 'z') + ".pdf", "Compte-rendu-" + std::string(39, 'z') + " (2).pdf"},
    // Lengths count characters (UTF-16 units), as Windows does, never the
    // bytes of their UTF-8: 42 characters in 92 bytes are kept, 67 give way.
    {"characters, not bytes, count", "Compte-rendu " + e25 + ".pdf", "Compte-rendu " + e25 + ".pdf",
     "Compte-rendu " + e25 + " (2).pdf"},
    {"a character is never cut", "Compte-rendu " + e25 + e25 + ".pdf", "Compte-rendu " + e25 + e25.substr(0, 36) + ".pdf",
     "Compte-rendu " + e25 + e25.substr(0, 28) + " (2).pdf"},
    {"a character beyond the plane counts two units", std::string(57, 'p') + "\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
     std::string(57, 'p') + "\xF0\x9F\x98\x80", std::string(56, 'p') + " (2)"},
    // Windows-1252 accents are single bytes: cut where they stand.
    {"Windows-1252 bytes cut where they stand", std::string(59, 'r') + "\xE9\xE9", std::string(59, 'r') + "\xE9",
     std::string(56, 'r') + " (2)"},
    {"an extension too long to be one", std::string(40, 'a') + "." + std::string(30, 'b'),
     std::string(40, 'a') + "." + std::string(19, 'b'), std::string(40, 'a') + "." + std::string(15, 'b') + " (2)"},
    {"blanks a cut leaves at the end go", std::string(58, 'n') + "  tail", std::string(58, 'n'),
     std::string(56, 'n') + " (2)"},
};

TEST(FileNames, LongNamesAreShortenedInTheirStem) {
  for (const LengthRow& row : kLengthRows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(ShortenInStem(row.name, 60), row.shortened);
    EXPECT_LE(korv::charsets::Utf16Length(row.shortened), 60u);
    EXPECT_EQ(NumberedName(row.name, 2, 60), row.second);
    EXPECT_LE(korv::charsets::Utf16Length(row.second), 60u);
  }
}

// Names given out in one folder: compared as Windows compares them, each
// duplicate numbered on, and a number never one that another file of the
// same set holds a claim on.
TEST(FileNames, NameSetGivesEveryFileANameOfItsOwn) {
  NameSet listed;
  for (const char* n : {"resultat.txt", "RESULTAT.TXT", "resultat (2).txt", "scan.pdf"}) listed.Add(n);
  NameSet given;
  EXPECT_EQ(given.Take("resultat.txt", 0, &listed), "resultat.txt");
  EXPECT_EQ(given.Take("RESULTAT.TXT", 0, &listed), "RESULTAT (3).TXT") << "(2) belongs to a listed file";
  EXPECT_EQ(given.Take("resultat (2).txt", 0, &listed), "resultat (2).txt");
  EXPECT_EQ(given.Take("Resultat.txt", 0, &listed), "Resultat (4).txt");
  EXPECT_EQ(given.Take("scan.pdf", 0, &listed), "scan.pdf");
  EXPECT_TRUE(given.Contains("SCAN.PDF"));
  EXPECT_FALSE(given.Contains("scan.pd"));
  // Within a length, the number stays whole.
  const std::string long60 = std::string(56, 'l') + ".txt";
  EXPECT_EQ(given.Take(long60, 60), long60);
  EXPECT_EQ(given.Take(long60, 60), std::string(52, 'l') + " (2).txt");
}

}  // namespace
}  // namespace korv::names
