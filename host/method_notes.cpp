// The notes of every method, in registration order. A method's codes are
// every code it can return: when an operation gains a code, its methods
// list it here too (the reference tests compare these lists with the code's
// result-code table and with what the fault sweeps see).
#include "host/method_notes.h"

#include <algorithm>
#include <initializer_list>
#include <span>

#include "host/control_host.h"
#include "korv_version.h"
#include "platform/result_codes.h"

namespace rbhost {
namespace {

using korv::kErrArmourCheck;
using korv::kErrAttachmentTooBig;
using korv::kErrBadKeyRange;
using korv::kErrBadVersion;
using korv::kErrCreateFile;
using korv::kErrGeneric;
using korv::kErrInputTooLong;
using korv::kErrKeyExhausted;
using korv::kErrKeyLength;
using korv::kErrKeyMissing;
using korv::kErrKeyNamedOtherwise;
using korv::kErrKeyTooOld;
using korv::kErrLengthPastString;
using korv::kErrLzoMismatch;
using korv::kErrLzoStream;
using korv::kErrMarkerInField;
using korv::kErrNoArmour;
using korv::kErrNoEntries;
using korv::kErrNoFiles;
using korv::kErrNoIdentifier;
using korv::kErrNoKeyForBlock;
using korv::kErrNoMemory;
using korv::kErrNotOpen;
using korv::kErrNothingWritten;
using korv::kErrRecordTooShort;
using korv::kErrReportTooLarge;
using korv::kErrShortRead;
using korv::kErrShortWrite;
using korv::kErrSignInit;
using korv::kOk;

using Codes = std::vector<CodeNote>;

// A code with its name as the code spells it.
#define K(code) code, #code

// The codes of several steps; a value that two steps share keeps the entry
// of the first.
Codes Join(std::initializer_list<Codes> parts) {
  // The result grows in the order the parts are given, so the order of the parts decides whose
  // wording wins. In TranslationCodes both failure lists hold kErrNoMemory, and the entry from
  // DecryptionFailures, which comes first, is the one that stays.
  Codes all;
  for (const Codes& p : parts) {
    for (const CodeNote& c : p) {
      // The comparison is by number, not by spelled name, so two constants with the same value
      // also count as one code. It runs against everything collected so far, which drops a repeat
      // inside a single part as well. The lists are short enough for a linear scan.
      bool seen = false;
      for (const CodeNote& a : all) seen = seen || a.value == c.value;
      if (!seen) all.push_back(c);
    }
  }
  // Each value now occurs once. With relies on this when it rewords an entry, and so do lookups
  // that stop at the first match. The order left here is not the printed one, because NoteOf sorts
  // afterwards.
  return all;
}

// A method's own words for a code that a shared list gave it.
Codes With(Codes codes, int32_t value, std::string cause, std::string action = "") {
  // The list came in by value, so the rewording touches this copy and goes back to the caller
  // through the return. A value that is not in the list changes nothing and raises no error; a
  // misspelled choice of code would go unnoticed here.
  for (CodeNote& c : codes) {
    if (c.value != value) continue;
    // The text is moved out of the argument, so a second entry with the same value would receive a
    // moved-from string. That is why the list should come from Join, which leaves one entry for a
    // value.
    c.cause = std::move(cause);
    // An empty action means "keep the one the shared list gave", so a caller can change the cause
    // alone. An action can therefore be replaced through With but not cleared.
    if (!action.empty()) c.action = std::move(action);
  }
  // Calls nest because the whole list is handed back: TranslationCodes passes one list through
  // three calls, each of which rewords one code.
  return codes;
}

// ------------------------------------------------------------ shared texts
#define KEY_FOLDER \
    "the key folder, with its final \"\\\" (\"C:\\Korvelan\\\"): the key files are " \
    "`Clefs\\Master.<year-1900>` and `Clefs\\<user>.<year-1900>` below it; at most 255 bytes for the whole key " \
    "path"
// The text exists both as a macro and as this pointer. The macro can be joined with further
// literals at compile time, as kDecryptParams does with "; each layer of the message ...", while
// the pointer serves rows that need the text unchanged. Its backticks must stay in pairs, because
// Md switches its escaping at each one.
constexpr const char* kKeyFolder = KEY_FOLDER;
constexpr const char* kUnused = "not used";
// For by-reference parameters that a fixed answer does not write. It is kept apart from "always
// empty", since a caller who reuses a variable still sees the old value in the first case and an
// empty string in the second.
constexpr const char* kUntouched = "untouched: keeps the value it had before the call";

// A key file that is another key than its name says.
CodeNote KeyNamedOtherwise() {
  // Both failure lists below call this, so encryption and decryption describe the code in the same
  // words. K supplies the first two members, the value and the name as spelled, so the two texts
  // that follow are the cause and the action.
  return {K(kErrKeyNamedOtherwise),
          "a key file's header names another owner (compared as Windows compares names) or another year than "
          "its file name: last year's key copied under this year's name, or one user's key under another's; "
          "refused before it was used, nothing written, no key file touched",
          "put each key file under its own name (korv-keymaker show prints its owner and year)"};
}

// The failures of both key layers of an encryption (messages and payloads).
Codes EncryptionFailures() {
  // An entry that stops after its cause, such as kErrNoMemory, has an empty action, and ActionOf
  // then takes the general advice from the result-code table. Give an action here when the advice
  // for an encryption is more exact than that table's. The text for kErrKeyMissing speaks of key
  // files alone, so methods that also open other files reword it through With.
  return {
      {K(kErrGeneric), "a key file could not be opened, locked, read, written back or made durable",
       "check that the key files may be written (not read-only, not on a lost network drive), then retry"},
      {K(kErrNoMemory), "memory ran out"},
      {K(kErrBadKeyRange), "a key file's header is damaged (key length not positive, or position outside the key)",
       "replace that key file"},
      {K(kErrKeyExhausted),
       "the user's key has too little fresh keystream left after its position for this encryption (it never "
       "comes round); refused before either key file was touched, nothing written",
       "install the user's next key file (korv-keymaker show prints keystreamLeft)"},
      {K(kErrKeyMissing),
       "the master key or the user's key of the current year is missing below the key folder, the user name names "
       "no key file (it holds \"\\\", \"/\", \":\" or a control byte, is \".\" or \"..\", or a device name such as "
       "CON), or the key path is longer than 255 bytes",
       "install the key files of the current year, or correct the user name or the key folder"},
      KeyNamedOtherwise(),
  };
}

// The failures of taking both key layers off (messages and payloads).
Codes DecryptionFailures() {
  // Four constants also appear in EncryptionFailures: kErrGeneric, kErrNoMemory, kErrBadKeyRange
  // and kErrKeyNamedOtherwise. Their causes differ in part, because decryption only reads key
  // files while encryption also locks and writes them. A method that does both has to join the
  // lists and choose the wording, as TranslationCodes does. A key file that is not there is
  // kErrNoKeyForBlock here and kErrKeyMissing there.
  return {
      {K(kErrGeneric), "a key file could not be opened, positioned or read"},
      {K(kErrNoKeyForBlock), "no key file for the owner named in the message",
       "install the key file of the owner and year that the message's key lines name "
       "(Clefs\\<owner>.<year-1900>); an owner name that could leave Clefs, or a key folder longer than 256 "
       "bytes, names no key"},
      {K(kErrBadVersion), "a layer's header is not of version 1: the text is damaged or from another system",
       "report the message as damaged"},
      {K(kErrNoMemory), "memory ran out"},
      {K(kErrBadKeyRange), "a layer names a key position outside its key, or the key file is damaged",
       "report the message as damaged, or replace the key file"},
      KeyNamedOtherwise(),
  };
}

// The "<year-1900>" and "<uses>" placeholders stand outside backticks here, so Md turns their
// angle brackets into entities for the reference; the plain text of describe shows them as
// written. A change to the key lines or the block markers has to be repeated in kReceived, which
// describes the same text from the receiving side.
constexpr const char* kEncryptedText =
    "on success the text to mail: two key lines (\"$KORVELAN initial, clef v1 Master.<year-1900> MID <uses>\" "
    "and the same for the user's key), an empty line and the armoured block \"#BINASCII1#\" ... "
    "\"#ENDBINASCII1#\", lines ended by CR LF; on failure empty";
// Used for donnees in kEncryptParams, so it reaches each method that names that shared list. The
// stop at the first NUL matters to callers: "abc", NUL, "def" is described here as a message of
// three bytes.
constexpr const char* kPlainText =
    "the message in Windows-1252 with CR LF line ends, up to its first NUL byte; it is sent in the network's "
    "Macintosh form";
// One text serves fieldto, fieldcc and fieldBCC. The four markers it forbids are the ones that the
// kErrMarkerInField entry of MessageEncryptionCodes refuses and that kPersoParam excludes, so the
// three texts have to be changed together.
constexpr const char* kRecipients =
    "recipient text written into the message as \"#DESTBEGIN#\" to \",\" cc \",\" bcc \"#DESTEND#\"; any text "
    "without the markers #DESTBEGIN#, #DESTEND#, #IDBEGIN# and #IDEND# (commas allowed), may be empty";
// The key lines may be passed along, but they do not choose the keys; those come from the layers
// inside the block, as the keypath text of kDecryptParams says. The kErrNoArmour entry of
// MessageDecryptionCodes covers a text in which the block is not found.
constexpr const char* kReceived =
    "the encrypted text as received, key lines and armoured block (\"#BINASCII1#\" ... \"#ENDBINASCII1#\"); "
    "only the armoured block is read";
// The body ends where the param text of RBKorDecrypterParam begins, at the last "#DESTBEGIN#".
// Both texts have to name the same marker occurrence: with one marker typed in the body and one
// appended by the sender, the typed one stays in the body.
constexpr const char* kBody =
    "on success the message body in Windows-1252 with CR LF line ends, up to the recipient block "
    "\"#DESTBEGIN#\" that the sender appended last (a body that holds the marker comes back whole); on "
    "failure empty";

Codes MessageEncryptionCodes() {
  // The extra braces are needed: the outer pair is the list of parts, the next one a part, the
  // inner one a single code. The success entry is a part of its own, because its advice names the
  // output parameter and so differs between the families of methods.
  return Join({{{K(kOk), "encrypted; the key files have advanced", "mail the text in resultat"}},
               EncryptionFailures(),
               {{K(kErrMarkerInField),
                 "fieldto, fieldcc, fieldBCC or param holds #DESTBEGIN#, #DESTEND#, #IDBEGIN# or #IDEND#: the "
                 "recipient would read other recipients or another identifier; nothing encrypted, no key touched",
                 "take the marker text out of those fields (the message body may hold it)"}}});
}

// Shared by the three methods that take kDecryptParams. NoteOf calls it through the row's
// joinedCodes pointer, once for each of those rows, and each call builds a fresh list, so sorting
// one method's codes does not affect another's.
Codes MessageDecryptionCodes() {
  // The armour codes stand before DecryptionFailures, so their wording would win if a value were
  // shared. That suits the order of the work, since the block has to be found and checked before a
  // layer can name its key.
  return Join({{{K(kOk), "decrypted", "show the body"}},
               {{K(kErrArmourCheck), "the armour's check does not match: the text was changed on the way",
                 "report the message as damaged and ask the sender to send it again"},
                {K(kErrNoArmour),
                 "no armoured block in the text, markers out of order, a bad length, or a layer shorter than its "
                 "224-byte header",
                 "pass the whole text as received; otherwise report the message as damaged"}},
               DecryptionFailures()});
}

// RBKorvelanerPJ: the failures of an encryption and of reading the files.
Codes AttachmentEncryptionCodes() {
  // The outer With rewords kErrKeyMissing. EncryptionFailures speaks of key files alone, but this
  // method answers the same value when a file from FilesToCrypt cannot be opened, so both the
  // cause and the action are replaced: the user is told to check the list of files as well as the
  // keys and the user name.
  return With(With(Join({{{K(kOk), "the encrypted file was written", "send targetfilename"}},
                         EncryptionFailures(),
                         {{K(kErrCreateFile), "targetfilename cannot be created, or its path is longer than 255 bytes",
                           "check the destination folder and the length of the path"},
                          {K(kErrLzoStream), "LZO compression of a file failed", "retry in format 1"},
                          {K(kErrLzoMismatch), "the LZO library inside the plug-in reported a mismatch"},
                          {K(kErrShortRead), "a listed file cannot be read completely", "check that file and retry"},
                          {K(kErrShortWrite),
                           "targetfilename could not be written or flushed completely (a file that stood there "
                           "stays as it was)",
                           "free disk space and retry"},
                          {K(kErrNoFiles),
                           "FilesToCrypt is empty: an archive of no files would be one no recipient can open; "
                           "nothing written, no key touched",
                           "pass at least one file"}}}),
                   kErrNoMemory, "memory ran out"),
              kErrKeyMissing,
              "a listed file cannot be opened (missing, read-only, locked, an empty name, or a path over 255 bytes), "
              "a key file of the current year is missing, or the user name names no key file",
              "check the list of files, the key files of the current year and the user name");
}

// RBKorDecrypterPJ: the failures of a decryption and of writing the files.
Codes AttachmentDecryptionCodes() {
  // kErrNoMemory is reworded because an empty sourceFile gives the same value. No action is
  // passed, so the entry keeps its empty one and ActionOf falls back on the table. kErrKeyMissing
  // needs no With here: DecryptionFailures does not list that constant, so the entry below, about
  // sourceFile, supplies the wording.
  return With(
      Join({{{K(kOk), "every file was written", "open the files in pathDestFiles"}},
            DecryptionFailures(),
            {{K(kErrNoArmour), "the file or one of its layers is shorter than a 224-byte header",
              "report the attachment file as damaged"},
             {K(kErrCreateFile),
              "a destination file cannot be created or given its name, or its path is longer than 255 bytes; "
              "nothing was written and no file of pathDestFiles changed (a rename that fails after others "
              "leaves those placed)",
              "check pathDestFiles (it must exist and end with \"\\\")"},
             {K(kErrLzoStream), "a file in the archive cannot be decompressed; nothing was written",
              "report the attachment file as damaged"},
             {K(kErrLzoMismatch), "the LZO library inside the plug-in reported a mismatch"},
             {K(kErrShortRead),
              "sourceFile cannot be read completely, or the archive inside is cut short or "
              "inconsistent; nothing was written",
              "report the attachment file as damaged"},
             {K(kErrShortWrite), "a destination file could not be written or flushed completely; nothing was written",
              "free disk space and decrypt again"},
             {K(kErrKeyMissing), "sourceFile cannot be opened, or its path is longer than 255 bytes",
              "check the path of the attachment file"},
             {K(kErrAttachmentTooBig),
              "sourceFile is 200,000,000 bytes or more, or its files would restore more than 1 GiB in all "
              "(kErrArchiveTooBig); nothing was written"},
             {K(kErrNoEntries), "the decrypted content holds no file: an empty archive, or no archive at all"}}}),
      kErrNoMemory, "memory ran out, or sourceFile is empty");
}

// RBTranslationPJ: the failures of a decryption and of an encryption, of one file.
Codes TranslationCodes() {
  // This operation takes the layers off and puts new ones on, so it joins both failure lists. The
  // decryption texts come first and win, which would leave kErrGeneric described as a reading
  // failure; the inner With puts back the cause that also covers locking and writing the key
  // files. The other two calls add the source file to kErrNoMemory and kErrKeyMissing. Unlike in
  // AttachmentDecryptionCodes, a source of 200,000,000 bytes or more is reported here as
  // kErrNoMemory.
  return With(
      With(With(Join({{{K(kOk), "the re-encrypted file was written", "hand pathDestFile to the user"}},
                      DecryptionFailures(),
                      EncryptionFailures(),
                      {{K(kErrNoArmour), "the file or one of its layers is shorter than a 224-byte header",
                        "report the attachment file as damaged"},
                       {K(kErrCreateFile), "pathDestFile cannot be created, or its path is longer than 255 bytes",
                        "check the destination folder and the length of the path"},
                       {K(kErrShortRead), "sourceFile cannot be read completely", "check the file and retry"},
                       {K(kErrShortWrite),
                        "pathDestFile could not be written or flushed completely (a file that stood there stays "
                        "as it was)",
                        "free disk space and retry"}}}),
                kErrGeneric, "a key file could not be opened, locked, read, written back or made durable"),
           kErrNoMemory, "memory ran out, or sourceFile is empty or 200,000,000 bytes or more"),
      kErrKeyMissing,
      "sourceFile cannot be opened (or its path is longer than 255 bytes), a key file of the current year is "
      "missing, or the user name names no key file",
      "check the path of the attachment file, the key files of the current year and the user name");
}

// ------------------------------------------------------------------ notes
// One method's notes as constant data. The methods whose parameter lists
// begin like another's name the shared part in sharedParams; those whose
// codes are joined from shared lists name the function that joins them.
struct ParamRow {
  // Has to match the parameter name in the registered declaration exactly, case included
  // ("fieldBCC" but "fieldcc"). FindParamNote compares the two byte for byte, and a mismatch
  // prints the parameter without its text instead of failing.
  const char* name;
  // May hold backticks for code spans, in pairs; Md escapes the rest for the Markdown reference,
  // while describe prints the text as it stands.
  const char* text;
};

// The constant twin of CodeNote. It uses plain pointers so that the whole table can be constexpr,
// and NoteOf copies the texts over when the notes are first asked for.
struct CodeRow {
  int32_t value;
  const char* name;
  const char* cause;
  // Left out where the general advice will do: the empty text makes ActionOf use the action from
  // the result-code table. RBTest's kErrNoMemory is such a row.
  const char* action = "";
};

// Rows are filled by position, so a new member belongs at the end with a default, or each row has
// to change. The initializer_list members point to arrays that live as long as the row they were
// written in. That holds for kNoteRows, a constant at namespace scope, but a row built inside a
// function and returned would point to arrays that are gone.
struct NoteRow {
  const char* name;
  const char* summary;
  // Affects the wording alone: describe adds a line, the Markdown puts a label before the summary.
  // The codes still have to be listed, since nothing is derived from this flag.
  bool fixedAnswer;
  // The order here does not reach the output: the printed lists follow the declaration and look
  // each text up by name.
  std::initializer_list<ParamRow> params;  // after sharedParams
  // Ignored when joinedCodes is set, so a code added here to such a row would not show. Empty
  // without joinedCodes means that the method has no codes to explain, as with RBHexadecimal.
  std::initializer_list<CodeRow> codes;    // unless joinedCodes
  // Shown as it stands, with its line breaks; an empty text leaves out the whole section.
  const char* basic;
  // The example passes words for the parameters that are not by-reference, as the command line
  // expects. RBSignMem has five parameters but its example gives four words, "texte id 0 code",
  // because resultat is filled by the call. Folderitem parameters are left out too, so
  // RBAppendToFile takes one word.
  const char* rbhost;
  // A function and not a list, because the joined codes are built from vectors and strings, which
  // a constexpr table cannot hold. Null means that codes is used.
  Codes (*joinedCodes)() = nullptr;
  // Points to an array that has to outlive the table, such as kEncryptParams. RBKorvelanerPerso4
  // takes the seven rows from there and adds param and messagid, which gives nine.
  std::span<const ParamRow> sharedParams = {};
};

// The parameters that several methods share, first in their lists.
constexpr ParamRow kEncryptParams[] = {
    {"donnees", kPlainText},
    {"resultat", kEncryptedText},
    {"username", "the sender: his key file is `Clefs\\<username>.<year-1900>` below the key folder"},
    {"keypath", kKeyFolder},
    {"fieldto", kRecipients},
    {"fieldcc", kRecipients},
    {"fieldBCC", kRecipients},
};
// A row by itself and not part of kEncryptParams, because RBKorvelaner uses that list and has no
// such parameter. RBKorvelanerPerso and RBKorvelanerPerso4 name it first in their own params.
constexpr ParamRow kPersoParam = {"param", "a text carried after the recipient block, handed back whole by "
                                           "RBKorDecrypterParam; any text without the markers #DESTBEGIN#, "
                                           "#DESTEND#, #IDBEGIN# and #IDEND#, may be empty"};
// For the methods that decrypt a message; what each of them gives back beyond the body stands in
// its own params. The keypath row uses the macro so that the key-folder text can be continued
// within one literal.
constexpr ParamRow kDecryptParams[] = {
    {"donnees", kReceived},
    {"resultat", kBody},
    {"keypath", KEY_FOLDER "; each layer of the message names the key that opens it"},
};

// The summary of RBWriteCryptedFile, RBWriteCryptedFile2 and RBWrFile, which differ in their
// parameters but give the same fixed answer.
constexpr const char* kNotWrittenThisWay =
    "Writing encrypted files this way is not part of this plug-in; attachments are encrypted with RBKorvelanerPJ.";

// Every method's notes, in registration order.
constexpr NoteRow kNoteRows[] = {
    {"RBSignInit",
     "Electronic signature is not part of this plug-in.",
     true,
     {},
     {{K(kErrSignInit), "fixed answer: signatures are not available"}},
     "Dim r As Integer = RBSignInit()",
     "rbhost call RBSignInit"},
    {"RBSignKill",
     "Electronic signature is not part of this plug-in.",
     true,
     {},
     {{K(kOk), "fixed answer; nothing was done", "nothing to do"}},
     "Dim r As Integer = RBSignKill()",
     "rbhost call RBSignKill"},
    {"RBSignMem",
     "Electronic signature is not part of this plug-in.",
     true,
     {{"donnees", kUnused},
      {"resultat", kUntouched},
      {"idmessage", kUnused},
      {"mode", kUnused},
      {"codeporteur", kUnused}},
     {{K(kErrGeneric), "fixed answer: signatures are not available", "do not rely on signatures"}},
     "Dim signature As String\nDim r As Integer = RBSignMem(texte, signature, id, 0, code)",
     "rbhost call RBSignMem texte id 0 code"},
    {"RBGetX509Auth",
     "X.509 authentication is not part of this plug-in.",
     true,
     {{"resultat", "always empty"}},
     {{K(kOk), "fixed answer; no certificate", "do not rely on X.509 authentication"}},
     "Dim certificat As String\nDim r As Integer = RBGetX509Auth(certificat)",
     "rbhost call RBGetX509Auth"},
    {"RBAuth",
     "X.509 authentication is not part of this plug-in.",
     true,
     {{"x509AuthHex", kUnused}, {"CodePorteur", kUnused}},
     {{K(kErrGeneric), "fixed answer: authentication is not available", "do not rely on X.509 authentication"}},
     "Dim r As Integer = RBAuth(certificatHex, code)",
     "rbhost call RBAuth 0A1B code"},
    {"RBKorvelanCRC32",
     "Reads a user's key file of a given year and gives the checksum stored in its header and the "
     "CRC-32 of its key body, for the application to compare: equal values mean an intact key. The key "
     "file is only read.",
     false,
     {{"username", "the key's owner as in the key file's name, `Clefs\\<username>.<year-1900>`"},
      {"keypath", kKeyFolder},
      {"year", "the key's year in full (2025), or 0 for the current year"},
      {"crcshouldbe",
       "on success the checksum stored in the key header (a 32-bit value as a signed "
       "integer); 0 on failure"},
      {"crcfound", "on success the CRC-32 of the key body; 0 on failure"}},
     {{K(kOk), "both checksums were read", "compare crcshouldbe with crcfound: a difference is a damaged key"},
      {K(kErrGeneric),
       "the key file does not exist, cannot be opened, measured or read, or its path is longer than 255 "
       "bytes",
       "check the user name, the year and the key folder"},
      {K(kErrBadVersion), "the key file is shorter than its 224-byte header", "replace the key file"},
      {K(kErrNoMemory), "memory ran out"},
      {K(kErrKeyLength), "the file's length is not its key length plus 224"},
      {K(kErrKeyNamedOtherwise),
       "the key file's header names another owner (compared as Windows compares names) or another year than "
       "the file's name",
       "put each key file under its own name (korv-keymaker show prints its owner and year)"},
      {K(kErrKeyTooOld), "the key is of a year before 2010"}},
     "Dim stored, computed As Integer\n"
     "Dim r As Integer = RBKorvelanCRC32(\"DUPONT\", \"C:\\Korvelan\\\", 2025, stored, computed)\n"
     "If r = 0 And stored <> computed Then MsgBox \"The key of DUPONT is damaged\"",
     "rbhost call RBKorvelanCRC32 DUPONT C:\\Korvelan\\ 2025"},
    {"RBKorvelanReadCRC32",
     "Reads the checksum stored in the header of one key file named by its full path. The key file is "
     "only read.",
     false,
     {{"keypath",
       "the full path of the key file itself (\"C:\\Korvelan\\Clefs\\DUPONT.125\"), at most "
       "255 bytes"},
      {"year", "not used: the file named is read whatever its year"},
      {"crcfound", "on success the checksum stored in the key header; 0 on failure"}},
     {{K(kOk), "the checksum was read", "use crcfound"},
      {K(kErrGeneric),
       "the file does not exist, cannot be opened, measured or read, or its path is longer "
       "than 255 bytes",
       "check the path"},
      {K(kErrBadVersion), "the file is shorter than a 224-byte key header", "replace the key file"},
      {K(kErrNoMemory), "memory ran out"},
      {K(kErrKeyLength), "the file's length is not its key length plus 224"},
      {K(kErrKeyNamedOtherwise),
       "the file is named as a key file (<owner>.<year-1900>) but its header names another owner (compared as "
       "Windows compares names) or another year; a file of another name is read as it is",
       "put each key file under its own name (korv-keymaker show prints its owner and year)"},
      {K(kErrKeyTooOld), "the key is of a year before 2010"}},
     "Dim stored As Integer\n"
     "Dim r As Integer = RBKorvelanReadCRC32(\"C:\\Korvelan\\Clefs\\DUPONT.125\", 0, stored)",
     "rbhost call RBKorvelanReadCRC32 C:\\Korvelan\\Clefs\\DUPONT.125 0"},
    {"RBAESEncrypt128",
     "AES encryption is not part of this plug-in.",
     true,
     {{"data", kUnused}, {"key", kUnused}, {"resultat", kUntouched}},
     {{K(kErrGeneric), "fixed answer: AES is not available", "do not rely on AES encryption"}},
     "Dim chiffre As String\nDim r As Integer = RBAESEncrypt128(texte, clef, chiffre)",
     "rbhost call RBAESEncrypt128 texte clef"},
    {"RBKorGenererAccuse",
     "Builds the acknowledgement of receipt of a message, the one line "
     "\"<ACKSUIVI><ID>\" id \"</ID><LOCALTIME>\" local time \"</LOCALTIME></ACKSUIVI>\" that is sent "
     "back to its sender.",
     false,
     {{"typeaccuse", "the kind of acknowledgement; every kind has the same text"},
      {"messageid", "the message identifier, as RBKorDecrypter4 gives it (40 hexadecimal characters)"},
      {"reponsearenvoyer",
       "the acknowledgement text, its local time written \"YYYY-MM-DD hh:mm:ss\"; empty when messageid is "
       "empty or 928 bytes or longer"}},
     {{K(kOk), "the text was made, or messageid is 928 bytes or longer (reponsearenvoyer empty)",
       "send reponsearenvoyer when it is not empty"},
      {K(kErrNoIdentifier), "messageid is empty: there is no message to acknowledge; reponsearenvoyer is empty",
       "acknowledge only messages whose identifier RBKorDecrypter4 gave"}},
     "Dim accuse As String\nDim r As Integer = RBKorGenererAccuse(\"1\", id, accuse)",
     "rbhost call RBKorGenererAccuse 1 0123456789ABCDEF0123456789ABCDEF01234567"},
    {"RBSha1",
     "The SHA-1 digest of a text, as 40 upper-case hexadecimal digits.",
     false,
     {{"donnees", "the bytes to digest, up to the first NUL byte"},
      {"resultat", "the 40 hexadecimal digits of the digest"}},
     {{K(kOk), "always", "use resultat"}},
     "Dim empreinte As String\nDim r As Integer = RBSha1(\"abc\", empreinte)",
     "rbhost call RBSha1 abc"},
    {"RBHexadecimal",
     "Writes the bytes of a text as upper-case hexadecimal digits, two per byte (\"AZ\" gives \"415A\").",
     false,
     {{"donnees", "the bytes, up to the first NUL byte"},
      {"resultat", "two hexadecimal digits per byte; empty when memory ran out"}},
     {},
     "Dim hexa As String\nRBHexadecimal(\"AZ\", hexa)",
     "rbhost call RBHexadecimal AZ"},
    {"RBMacToWin",
     "No conversion is made (the plug-in converts message texts itself when it encrypts "
     "and decrypts).",
     true,
     {{"donnees", kUnused}, {"resultat", "always empty"}},
     {},
     "Dim texte As String\nRBMacToWin(texteMac, texte)",
     "rbhost call RBMacToWin texte"},
    {"RBAppendToFile",
     "The file methods of the folderitem kind are not part of this plug-in.",
     true,
     {{"fichier", kUnused}, {"chaine", kUnused}},
     {{K(kErrGeneric), "fixed answer: not available", "write the file with REALbasic's own file classes"}},
     "Dim r As Integer = RBAppendToFile(fichier, \"texte\")",
     "rbhost call RBAppendToFile texte"},
    {"RBWinToMac",
     "No conversion is made (the plug-in converts message texts itself when it encrypts "
     "and decrypts).",
     true,
     {{"donnees", kUnused}, {"resultat", "always empty"}},
     {},
     "Dim texteMac As String\nRBWinToMac(texte, texteMac)",
     "rbhost call RBWinToMac texte"},
    {"RBTest",
     "A self-test of the base64 coders: the text is encoded and decoded again; the sixth byte of what "
     "comes back is set to NUL.",
     false,
     {{"donnees", "up to 375 bytes, up to the first NUL byte"},
      {"resultat",
       "on success the bytes decoded again, the sixth one NUL (\"Hello world\" gives "
       "\"Hello\", NUL, \"world\"); on failure empty"}},
     {{K(kOk), "the round trip was made", "compare resultat with what was passed"},
      {K(kErrInputTooLong), "the text is longer than 375 bytes", "pass a shorter text"},
      {K(kErrNoMemory), "memory ran out"}},
     "Dim retour As String\nDim r As Integer = RBTest(\"Hello world\", retour)",
     "rbhost call RBTest \"Hello world\""},
    {"RBGetTORQFromDest",
     "The file methods of the folderitem kind are not part of this plug-in.",
     true,
     {{"fichier", kUnused}, {"from", kUntouched}, {"dest", kUntouched}},
     {{K(kErrGeneric), "fixed answer: not available", "do not rely on this method"}},
     "Dim de, pour As String\nDim r As Integer = RBGetTORQFromDest(fichier, de, pour)",
     "rbhost call RBGetTORQFromDest"},
    {"RBGetTORQFromDest2",
     "The file methods of the folderitem kind are not part of this plug-in.",
     true,
     {{"fichier", kUnused}, {"from", kUntouched}, {"dest", kUntouched}, {"numdest", kUnused}},
     {{K(kErrGeneric), "fixed answer: not available", "do not rely on this method"}},
     "Dim de, pour As String\nDim r As Integer = RBGetTORQFromDest2(fichier, de, pour, 1)",
     "rbhost call RBGetTORQFromDest2 1"},
    {"RBWriteCryptedFile",
     kNotWrittenThisWay,
     true,
     {{"donnees", kUnused}, {"from", kUnused}, {"dest", kUnused}},
     {{K(kErrGeneric), "fixed answer: not available", "use RBKorvelanerPJ"}},
     "Dim r As Integer = RBWriteCryptedFile(texte, de, pour)",
     "rbhost call RBWriteCryptedFile texte de pour"},
    {"RBWriteCryptedFile2",
     kNotWrittenThisWay,
     true,
     {{"uniqueidname", kUnused}, {"rootfolder", kUnused}, {"donnees", kUnused}, {"from", kUnused}, {"dest", kUnused}},
     {{K(kErrGeneric), "fixed answer: not available", "use RBKorvelanerPJ"}},
     "Dim r As Integer = RBWriteCryptedFile2(nom, dossier, texte, de, pour)",
     "rbhost call RBWriteCryptedFile2 nom dossier texte de pour"},
    {"RBWrFile",
     kNotWrittenThisWay,
     true,
     {{"uniqueidname", kUnused}, {"rootfolder", kUnused}, {"donnees", kUnused}, {"from", kUnused}, {"dest", kUnused}},
     {{K(kErrGeneric), "fixed answer: not available", "use RBKorvelanerPJ"}},
     "Dim r As Integer = RBWrFile(nom, dossier, texte, de, pour)",
     "rbhost call RBWrFile nom dossier texte de pour"},
    {"RBKorvelaner",
     "Encrypts a message for the network with the master key of the current year, then the sender's own key. The "
     "sender's key file and the master key of the current year advance by the bytes used; each key file is locked "
     "while it is used and its new position is on disk before the call returns.",
     false,
     {},
     {},
     "Dim envoi As String\n"
     "Dim r As Integer = RBKorvelaner(lettre, envoi, \"DUPONT\", \"C:\\Korvelan\\\", \"MARTIN\", \"\", \"\")\n"
     "If r <> 0 Then MsgBox \"Encryption failed: \" + Str(r)",
     "rbhost call RBKorvelaner @lettre.txt DUPONT C:\\Korvelan\\ MARTIN \"\" \"\"",
     MessageEncryptionCodes,
     kEncryptParams},
    {"RBKorvelanerPerso",
     "Encrypts a message like RBKorvelaner, with a parameter text after the recipient block.",
     false,
     {kPersoParam},
     {},
     "Dim envoi As String\n"
     "Dim r As Integer = RBKorvelanerPerso(lettre, envoi, \"DUPONT\", \"C:\\Korvelan\\\", \"MARTIN\", "
     "\"\", \"\", \"URGENT=1\")",
     "rbhost call RBKorvelanerPerso @lettre.txt DUPONT C:\\Korvelan\\ MARTIN \"\" \"\" URGENT=1",
     MessageEncryptionCodes,
     kEncryptParams},
    {"RBKorvelanerPerso4",
     "Encrypts a message like RBKorvelanerPerso and gives it an identifier, which the recipient's "
     "RBKorDecrypter4 reads back and acknowledgements quote.",
     false,
     {kPersoParam,
      {"messagid",
       "on success the message identifier, 40 upper-case hexadecimal characters, also carried inside the "
       "message (\"#IDBEGIN#\" ... \"#IDEND#\"); on failure empty"}},
     {},
     "Dim envoi, id As String\n"
     "Dim r As Integer = RBKorvelanerPerso4(lettre, envoi, \"DUPONT\", \"C:\\Korvelan\\\", \"MARTIN\", "
     "\"\", \"\", \"\", id)",
     "rbhost call RBKorvelanerPerso4 @lettre.txt DUPONT C:\\Korvelan\\ MARTIN \"\" \"\" \"\"",
     MessageEncryptionCodes,
     kEncryptParams},
    {"RBKorvelanerPJ",
     "Packs files into one archive (LZO-compressed in format 2), encrypts it with the master key of the current "
     "year and the sender's key, and writes it to a new file. The key files advance as for a message.",
     false,
     {{"FilesToCrypt",
       "the full paths of the files, separated by \"|\" (\"C:\\Docs\\a.pdf|C:\\Docs\\b.txt\"), each at most 255 "
       "bytes; each file is stored under its name after the last \"\\\", a second file of the same name (as "
       "Windows compares names) as \"name (2).ext\"; an empty file is stored as an empty entry"},
      {"targetfilename",
       "the full path of the encrypted file to write (replaced when it exists), at most 255 "
       "bytes"},
      {"username", "the sender: his key file is `Clefs\\<username>.<year-1900>` below the key folder"},
      {"keypath", kKeyFolder},
      {"fieldto", "recipient text stored in the archive; any text"},
      {"format",
       "2: LZO compression (a list holding a file over 32,000,000 bytes is packed in format 1); 1: "
       "stored as they are; other values store as format 1 and are recorded as given"}},
     {},
     "Dim r As Integer = RBKorvelanerPJ(\"C:\\Docs\\a.pdf|C:\\Docs\\b.txt\", \"C:\\Envoi\\pj.kvz\", "
     "\"DUPONT\", \"C:\\Korvelan\\\", \"MARTIN\", 2)",
     "rbhost call RBKorvelanerPJ \"C:\\Docs\\a.pdf|C:\\Docs\\b.txt\" C:\\Envoi\\pj.kvz DUPONT C:\\Korvelan\\ MARTIN "
     "2",
     AttachmentEncryptionCodes},
    {"RBKorDecrypter",
     "Decrypts a received message with the keys its own layers name (the sender's key, then the master "
     "key of the year it was sent). The key files are only read.",
     false,
     {},
     {},
     "Dim texte As String\n"
     "Dim r As Integer = RBKorDecrypter(recu, texte, \"C:\\Korvelan\\\")\n"
     "If r = -5 Then MsgBox \"The key of the sender is not installed\"",
     "rbhost call RBKorDecrypter @recu.txt C:\\Korvelan\\",
     MessageDecryptionCodes,
     kDecryptParams},
    {"RBKorDecrypter4",
     "Decrypts a received message like RBKorDecrypter and gives its identifier, for the acknowledgement "
     "of receipt (RBKorGenererAccuse).",
     false,
     {{"messageid",
       "on success the message identifier (the text between the last \"#IDBEGIN#\", the block the sender "
       "appended, and the \"#IDEND#\" after it), empty when the message carries none; on failure empty"}},
     {},
     "Dim texte, id As String\nDim r As Integer = RBKorDecrypter4(recu, texte, \"C:\\Korvelan\\\", id)",
     "rbhost call RBKorDecrypter4 @recu.txt C:\\Korvelan\\",
     MessageDecryptionCodes,
     kDecryptParams},
    {"RBKorDecrypterParam",
     "Decrypts a received message like RBKorDecrypter and gives the recipient block and parameter text "
     "that follow the body.",
     false,
     {{"param",
       "on success everything from the last \"#DESTBEGIN#\" on: \"#DESTBEGIN#\" to \",\" cc \",\" bcc "
       "\"#DESTEND#\", the parameter text, and the identifier block when there is one; empty when the "
       "message has no recipient block; on failure empty"}},
     {},
     "Dim texte, suite As String\n"
     "Dim r As Integer = RBKorDecrypterParam(recu, texte, \"C:\\Korvelan\\\", suite)",
     "rbhost call RBKorDecrypterParam @recu.txt C:\\Korvelan\\",
     MessageDecryptionCodes,
     kDecryptParams},
    {"RBKorDecrypterPJ",
     "Decrypts an encrypted attachment file and writes every file it holds into a destination folder. The key "
     "files and the source file are only read.",
     false,
     {{"sourceFile", "the full path of the encrypted attachment file, at most 255 bytes"},
      {"pathDestFiles",
       "the destination folder with its final \"\\\": each file is written as this text followed by its name "
       "(nothing is inserted between them; at most 255 bytes in all), first under a temporary name "
       "\"~korv-<16 hexadecimal digits>.tmp\" beside it, and renamed once every file is whole and on the disk; "
       "a file of the same name from before is replaced then, never before. Names are read as the sending "
       "workstation wrote them (Windows-1252, or UTF-8 when their bytes are UTF-8) and created as those "
       "characters (UTF-16 on Windows); they are reduced to their part after the last \"/\" or \"\\\" and "
       "shortened in their stem to 60 characters, the extension kept; a name that is empty, only dots, has a "
       "drive, is a device name, holds a control byte or has the temporaries' form is written as "
       "\"entry_<index>\"; a name an earlier file of the same archive took "
       "becomes \"name (2).ext\""},
      {"path", kKeyFolder}},
     {},
     "Dim r As Integer = RBKorDecrypterPJ(\"C:\\Recu\\pj.kvz\", \"C:\\Recu\\PJ\\\", \"C:\\Korvelan\\\")",
     "rbhost call RBKorDecrypterPJ C:\\Recu\\pj.kvz C:\\Recu\\PJ\\ C:\\Korvelan\\",
     AttachmentDecryptionCodes},
    {"RBDHPRIM",
     "Decodes a scrambled, run-length coded HPRIM laboratory report record into readable text, and gives the "
     "sender and doctor names.",
     false,
     {{"donnees",
       "the record's bytes as received (NUL bytes allowed): a 256-byte header of names and numbers, "
       "then the coded report"},
      {"len",
       "the record's length in bytes (LenB of donnees; 436 for a 436-byte record file); a len past the "
       "string's end is refused where the host tells the string's length (rbhost does), and must never be "
       "passed to a host that does not"},
      {"resultat",
       "on success \"[En-tête]\", the sender, practice and doctor, the character set number, the date and time "
       "of decoding, then \"[Texte]\" and the report, in the Macintosh Roman character set; empty when memory "
       "ran out or the report is too large; untouched when the record is too short"},
      {"key",
       "the scrambling key agreed with the laboratory, up to its first NUL byte (its first 99 bytes "
       "count)"},
      {"labo", "on success the sender's name (at most 40 bytes); as resultat otherwise"},
      {"destinataire", "on success the doctor's name (at most 40 bytes); as resultat otherwise"}},
     {{K(kOk), "decoded (a wrong key decodes to unreadable text: the record carries no check)", "show resultat"},
      {K(kErrRecordTooShort), "len is below 255; resultat, labo and destinataire keep the values they had",
       "pass the whole record and its length"},
      {K(kErrNoMemory), "memory ran out"},
      {K(kErrReportTooLarge), "the report's run-length code expands to more than 64 MiB (67,108,864 bytes)"},
      {K(kErrLengthPastString),
       "len is larger than donnees: nothing was read; resultat, labo and destinataire are empty",
       "pass LenB of the record as len"}},
     "Dim texte, labo, medecin As String\n"
     "Dim r As Integer = RBDHPRIM(enregistrement, LenB(enregistrement), texte, clef, labo, medecin)",
     "rbhost call RBDHPRIM @rapport.hpr 436 @clef.txt"},
    {"RBTranslationPJ",
     "Re-encrypts an encrypted attachment file for another user: the file is decrypted with the keys it names "
     "and encrypted again with the master key of the current year and that user's key (which advance), without "
     "unpacking its files.",
     false,
     {{"sourceFile", "the full path of the encrypted attachment file, at most 255 bytes"},
      {"pathDestFile", "the full path of the new encrypted file (replaced when it exists), at most 255 bytes"},
      {"path", KEY_FOLDER "; used to decrypt and to encrypt again"},
      {"username", "the user whose key encrypts again: `Clefs\\<username>.<year-1900>` of the current year"}},
     {},
     "Dim r As Integer = RBTranslationPJ(\"C:\\Recu\\pj.kvz\", \"C:\\Envoi\\pj-martin.kvz\", "
     "\"C:\\Korvelan\\\", \"MARTIN\")",
     "rbhost call RBTranslationPJ C:\\Recu\\pj.kvz C:\\Envoi\\pj-martin.kvz C:\\Korvelan\\ MARTIN",
     TranslationCodes},
    {"RBDEMIMER",
     "Splits a received mail into files: the letter (text body), the HTML body, an RTF body and every "
     "attachment, each decoded as its headers declare (base64, quoted-printable, 7bit, 8bit, binary). Parts are "
     "read as RFC 2045 and 2046 read them: a type without subtype is text/plain, a part of a multipart/digest "
     "without Content-Type a forwarded mail; message parts (delivery status, read receipt, external body, "
     "forwarded mail) and the returned headers of a report (text/rfc822-headers) are attachments. Within one "
     "mail nothing is overwritten: a second letter or HTML body is appended to the first after an empty line, a "
     "second attachment of the same name becomes \"name (2).ext\". The letter (and a text RTF body) is written "
     "in Windows-1252, converted from the charset its part declares (the Subject's when it declares none); the "
     "HTML body keeps its bytes.",
     false,
     {{"medonnees", "the whole mail as received, headers included, up to its first NUL byte"},
      {"mailfolder",
       "with foldersarefiles 0: the folder of the letter \"corps.txt\", with its final \"\\\"; "
       "otherwise the letter's file itself (empty: not written)"},
      {"htmlfolder", "as mailfolder, for the HTML body \"corps.html\""},
      {"pjfolder",
       "with foldersarefiles 0: the folder of the attachments and of an RTF body (\"message.rtf\"), with its "
       "final \"\\\"; otherwise the one file they are all written to, each replacing the one before (which is "
       "then lost: -3). Names come from filename= or name= (RFC 2231 and RFC 2047 forms decoded), read into "
       "characters from the charset the sender declared (raw bytes without one: UTF-8 when they are UTF-8, else "
       "Windows-1252; a byte that is no character becomes \"_\") and created as those characters (UTF-16 on "
       "Windows, the folder widened from the ANSI code page), reduced to their part after the last \"/\" or "
       "\"\\\", without control bytes; an unnamed attachment, or an empty, dots-only, drive or "
       "device name, becomes \"1.txt\", \"2.txt\", ... (\"n.eml\" for a forwarded mail); paths are at most "
       "499 bytes, names 255 characters; names that Windows takes for one file (letters, accented ones too, in "
       "either case) are kept apart"},
      {"foldersarefiles", "0: the three arguments are folders; any other value: they are files"}},
     {{K(kOk), "every part that should be written was written whole", "read the files written"},
      {K(kErrGeneric),
       "a single-part mail's body could be written only in part into the file foldersarefiles names (that "
       "file keeps what it held)",
       "free disk space and split the mail again"},
      {K(kErrNothingWritten),
       "nothing was written, or a part was lost (a name over 255 characters or a path over 499 bytes, a part "
       "without body, "
       "a file not written whole, a FIFO, device or folder under a part's name, nesting deeper than 64 levels, "
       "more than 10,000 parts, a part replaced by a later one in the file foldersarefiles names); the other "
       "parts are written, and in the folders a lost part leaves no file; a mail whose multipart type has no "
       "boundary writes nothing",
       "check the three folders and the files written, keep the mail"},
      {K(kErrNoMemory), "memory ran out while decoding a single-part mail"}},
     "Dim r As Integer = RBDEMIMER(mail, \"C:\\Recu\\Mail\\\", \"C:\\Recu\\Html\\\", \"C:\\Recu\\PJ\\\", 0)",
     "rbhost call RBDEMIMER @courrier.eml C:\\Recu\\Mail\\ C:\\Recu\\Html\\ C:\\Recu\\PJ\\ 0"},
    {"RBDeISOChaine",
     "Decodes the RFC 2047 encoded words of a mail header text (\"=?iso-8859-1?Q?r=E9sultat?=\") into the "
     "Windows-1252 the application shows: B and Q in either case, \"_\" a blank in Q, the blanks between "
     "adjacent words dropped, each word converted from its charset (characters Windows-1252 lacks folded, "
     "or \"?\").",
     false,
     {{"source", "the header text, up to its first NUL byte"},
      {"resultat", "the text with every encoded word decoded, in Windows-1252 (text outside the words "
                   "unchanged); empty when memory ran out"}},
     {},
     "Dim sujet As String\nRBDeISOChaine(\"=?iso-8859-1?Q?r=E9sultat?=\", sujet)",
     "rbhost call RBDeISOChaine =?iso-8859-1?Q?r=E9sultat?="},
    {"RBWriteByte",
     "Reads one byte of an existing file at a position and overwrites it with another value.",
     false,
     {{"path", "the full path of an existing file"},
      {"frompos", "the byte's offset from the start of the file, from 0"},
      {"valuepos", "the value to write: its low 8 bits are written (0x141 writes 0x41)"},
      {"oldvalue",
       "the byte that was there, as -128 to 127 (bytes 128 to 255 give -128 to -1); 0 when "
       "nothing could be read"}},
     {{K(kOk), "the byte was read and the new one written and flushed to the disk", "use oldvalue"},
      {K(kErrGeneric),
       "the file cannot be opened, frompos is negative or at or past the end of the file; "
       "nothing was written",
       "check the path and the position"},
      {K(kErrNotOpen), "the byte was read but the write, its flush or the close failed; oldvalue holds the old byte",
       "check that the file may be written"}},
     "Dim ancien As Integer\nDim r As Integer = RBWriteByte(\"C:\\Docs\\a.bin\", 4, 65, ancien)",
     "rbhost call RBWriteByte C:\\Docs\\a.bin 4 65"},
};

// A row's notes, its codes 0 first, then the failures from the mildest
// down, as the tables show them.
MethodNote NoteOf(const NoteRow& row) {
  // The initialiser is positional, with the two empty braces standing for params and codes, which
  // are filled below. If MethodNote's members change order, this line has to follow. The row's
  // pointers become strings here, so a null text in a row would be undefined behaviour; write ""
  // instead.
  MethodNote m{row.name, row.summary, row.fixedAnswer, {}, {}, row.basic, row.rbhost};
  // Shared rows go in before the method's own. FindParamNote stops at the first match, so a method
  // cannot override a shared text by repeating the name in its own params.
  for (const ParamRow& p : row.sharedParams) m.params.push_back({p.name, p.text});
  for (const ParamRow& p : row.params) m.params.push_back({p.name, p.text});
  // The two sources exclude each other: with a joining function the row's own codes are not read
  // at all. To add a code to one method of a family, it needs a joining function of its own, or
  // the code has to belong to the whole family.
  if (row.joinedCodes != nullptr) {
    m.codes = row.joinedCodes();
  } else {
    // The four values go in the order value, name, cause, action. Nothing removes repeats on this
    // path, unlike Join, so each value should be written once in a row.
    for (const CodeRow& c : row.codes) m.codes.emplace_back(c.value, c.name, c.cause, c.action);
  }
  // Greater-than on signed values does the ordering: 0, -5 and -3 come out as 0, -3, -5. A
  // positive code would land ahead of 0. The sort is stable, so entries of equal value would keep
  // the order in which they were written.
  std::stable_sort(m.codes.begin(), m.codes.end(),
                   [](const CodeNote& a, const CodeNote& b) { return a.value > b.value; });
  return m;
}

// The order of the rows carries over to the notes. The reference does not depend on it, since it
// walks the host's registrations and looks each note up by name, so a row in the wrong place would
// still be found.
std::vector<MethodNote> MakeNotes() {
  std::vector<MethodNote> notes;
  for (const NoteRow& row : kNoteRows) notes.push_back(NoteOf(row));
  return notes;
}

#undef K
#undef KEY_FOLDER

}  // namespace

const std::vector<MethodNote>& MethodNotes() {
  // Built at the first call and kept until the program ends; the language makes this
  // initialisation safe when several threads arrive together. Nothing changes the vector
  // afterwards, so the pointers that FindMethodNote and FindCodeNote hand out stay valid.
  static const std::vector<MethodNote> notes = MakeNotes();
  return notes;
}

// A method without a row gives null, which is an expected case: the module may register a name
// that has no notes. ExplainResult then adds nothing and DescribeMethod says that there are none.
const MethodNote* FindMethodNote(std::string_view name) {
  for (const MethodNote& m : MethodNotes()) {
    // An exact match with case: "rbtest" does not find RBTest. The first row of a name wins, so a
    // second row with the same name would not be reached.
    if (name == m.name) return &m;
  }
  return nullptr;
}

// The pointer goes into the note that was passed, so that note has to outlive it; those from
// MethodNotes do. Null means that the method does not list the value, which ExplainResult tells
// apart from a value that the code table does not know either.
const CodeNote* FindCodeNote(const MethodNote& note, int32_t value) {
  for (const CodeNote& c : note.codes) {
    if (c.value == value) return &c;
  }
  return nullptr;
}

const ControlNote& BoxControlNote() {
  // Properties, methods and events share one member list and are looked up by name, so a name can
  // carry one text. The examples can be followed: --bounds is top, left, bottom, right, so
  // 10,20,60,50 is 30 wide and 50 high, and by the summary the run-time control becomes 30 by 30.
  // --color 0000FF is the same blue as RGB(0, 0, 255). After MakeRed the red component is 255,
  // hence the value noted at ColorComponent(0).
  static const ControlNote note{
      "Box",
      "A sample control that draws a square in its BackColor with a black frame and a black diagonal. It serves "
      "no purpose of the messaging network. At run time a control that is not square becomes square by its "
      "shorter side (the host is told the new width or height); in the development environment the square is "
      "only drawn.",
      {{"BackColor", "the colour of the square, 0x00RRGGBB"},
       {"MakeRed", "sets BackColor to pure red and raises Action with Red = 255; does not redraw"},
       {"ColorComponent", "one component of BackColor: v = 0 red, v = 1 green, any other v blue (0 to 255)"},
       {"Action", "raised by MakeRed, with the red component"}},
      "Box1.BackColor = RGB(0, 0, 255)\nBox1.MakeRed\nDim rouge As Integer = Box1.ColorComponent(0)  // 255",
      "rbhost box --bounds 10,20,60,50 --color 0000FF --png box.png"};
  return note;
}

}  // namespace rbhost

// ====================================================================== texts
namespace rbhost {
namespace {

// Gives the "Passed as" text for both the plain and the Markdown output: a by-reference string
// parameter reads "ByRef string", an integer passed by value reads "integer".
std::string KindText(const Param& p) {
  std::string kind = p.byRef ? "ByRef " : "";
  switch (p.kind) {
    case Kind::String: return kind + "string";
    case Kind::Integer: return kind + "integer";
    case Kind::FolderItem: return kind + "folderitem";
    // Leaves the switch for the return below, which shows the type as the declaration spells it.
    // There is no default label, so a compiler that checks enum switches can report a Kind added
    // later.
    case Kind::Other: break;
  }
  return kind + p.typeText;
}

// The name that the notes are looked up by, even for a declaration that could not be parsed.
std::string MethodName(const Registration& r) {
  if (r.declaration) return r.declaration->name;
  // Without a parsed declaration the name is what stands before the first blank or parenthesis:
  // "RBSha1(donnees" gives "RBSha1". If neither occurs, find_first_of gives npos and substr keeps
  // the whole text.
  return r.declarationText.substr(0, r.declarationText.find_first_of(" ("));
}

// Accepts a null note, so the callers can loop over the parameters of a method without notes and
// need a single test for both cases.
const ParamNote* FindParamNote(const MethodNote* note, const std::string& name) {
  if (note == nullptr) return nullptr;
  for (const ParamNote& p : note->params) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Looks in two places, the note first and then the plug-in's common table, and gives an empty text
// when neither has advice. Both output forms go through here, so they give the same advice for a
// code.
std::string ActionOf(const CodeNote& c) {
  if (!c.action.empty()) return c.action;
  const korv::ResultCodeRow* row = korv::FindResultCode(c.value);
  return row != nullptr ? row->action : "";
}

std::string Indented(const std::string& text, const std::string& indent) {
  // The indent goes in before the first character and again after each line break, and one line
  // break is added at the end. A two-line example thus becomes two indented lines. A text that
  // ended with a break of its own would leave an extra line holding nothing but the indent.
  std::string out = indent;
  for (char ch : text) {
    out += ch;
    if (ch == '\n') out += indent;
  }
  return out + "\n";
}

// Markdown of a note's text for a table cell or a paragraph: outside code
// spans the backslashes of paths, "<...>" placeholders and "|" are escaped;
// inside them only "|", which would end a table cell.
std::string Md(const std::string& text) {
  std::string out;
  // Tells whether the scan is inside a code span. Each call starts outside, so a span has to open
  // and close within one text.
  bool code = false;
  for (char ch : text) {
    // Flips at each backtick, and the backtick itself is still copied by the last branch. With an
    // odd number of them, the rest of the text would be handled as code and its backslashes and
    // angle brackets left as they are.
    if (ch == '`') code = !code;
    // Tested before the code flag matters, because a table splits its cells at a bare bar even
    // inside a code span. The "|" between the paths of FilesToCrypt would otherwise break its row
    // in two.
    if (ch == '|') {
      out += "\\|";
    } else if (!code && ch == '\\') {
      out += "\\\\";
    } else if (!code && ch == '<') {
      // Without this, a placeholder such as <uses> could be taken for an HTML tag and disappear
      // from the rendered text.
      out += "&lt;";
    } else if (!code && ch == '>') {
      out += "&gt;";
    } else if (ch == '\n') {
      // A table row has to stay on one line, so a line break becomes a blank. Texts whose line
      // breaks count, the examples, are put into fenced blocks without passing through here.
      out += ' ';
    } else {
      out += ch;
    }
  }
  return out;
}

// For names, types and declarations. Md keeps a bar in them from ending a table cell. A text with
// a backtick of its own would close the span early.
std::string Code(const std::string& text) { return "`" + Md(text) + "`"; }

}  // namespace

// The answer begins with a blank or is empty, so PrintOutputs can put it straight after the
// number. There are four outcomes: nothing to explain, a code that the method lists, a code that
// the plug-in has but the method does not list, and an unknown value.
std::string ExplainResult(std::string_view method, int32_t code) {
  // Success prints as a bare "result=0", even though the notes hold a text for it.
  if (code == korv::kOk) return "";
  const MethodNote* note = FindMethodNote(method);
  // Without notes it cannot be said whether the value is a status code at all, so nothing is
  // added, not even from the general table.
  if (note == nullptr) return "";
  // For RBKorDecrypter and -5 this gives " (kErrNoKeyForBlock: no key file for the owner named in
  // the message)". The method's own cause goes first because one value can have different causes
  // in different methods.
  if (const CodeNote* c = FindCodeNote(*note, code)) return " (" + c->name + ": " + c->cause + ")";
  // The value belongs to the plug-in but the method's notes lack it, so the general meaning is
  // shown and the gap is stated. Seeing this text is a sign that the method's code list needs the
  // entry.
  if (const korv::ResultCodeRow* row = korv::FindResultCode(code)) {
    return " (not listed for " + note->name + ": " + row->meaning + ")";
  }
  return " (not a result code of this plug-in)";
}

// Combines two sources: the registration says which parameters there are and whether there is a
// result, the notes say what they mean. Either can be absent, and the sections that depend on it
// are then shortened or left out.
std::string DescribeMethod(const Registration& r) {
  const std::string name = MethodName(r);
  const MethodNote* note = FindMethodNote(name);
  std::string out = r.declarationText + "\n";
  if (note == nullptr) {
    out += "  rbhost has no notes for this method.\n";
  } else {
    out += Indented(note->summary, "  ");
    if (note->fixedAnswer) out += "  Fixed answer: the method does no work.\n";
  }
  // The parameters come from the parsed declaration and not from the notes, so the list shows what
  // was registered, in its order. A declaration that did not parse has no parameter section.
  if (r.declaration && !r.declaration->params.empty()) {
    out += "parameters:\n";
    for (const Param& p : r.declaration->params) {
      // Null when the method has no notes or the notes do not name this parameter; the line then
      // ends after the kind.
      const ParamNote* pn = FindParamNote(note, p.name);
      out += "  " + p.name + " (" + KindText(p) + ")" + (pn != nullptr ? ": " + pn->text : "") + "\n";
    }
  }
  // "none" needs a parsed declaration that says so. When the declaration did not parse, the codes
  // from the notes are shown instead, since the absence of a result is not known.
  if (r.declaration && !r.declaration->hasResult) {
    out += "result: none\n";
  } else if (note != nullptr) {
    out += "result:\n";
    for (const CodeNote& c : note->codes) {
      out += "  " + std::to_string(c.value) + " " + c.name + ": " + c.cause + "\n";
      // Taken once into a variable because it may come from the note or the table, and the line is
      // left out when both are empty.
      const std::string action = ActionOf(c);
      if (!action.empty()) out += "      what to do: " + action + "\n";
    }
  }
  // An example is printed when there is a note and its text is not empty. The note has to be
  // tested first, since it may be null here.
  if (note != nullptr && !note->basic.empty()) out += "REALbasic:\n" + Indented(note->basic, "  ");
  if (note != nullptr && !note->rbhost.empty()) out += "rbhost:\n" + Indented(note->rbhost, "  ");
  return out;
}

std::string DescribeControl(const Registration& r) {
  const ControlNote& note = BoxControlNote();
  ControlRecord record;
  std::string error;
  // The record comes from the loaded module, so reading it can fail. The reason then becomes the
  // whole description, and none of the record's fields are used.
  if (!ReadControlRecord(r.record, &record, &error)) return "control: " + error + "\n";
  std::string out = "control " + record.name + "\n";
  // The notes describe one control, and they are applied only when the registered name is the
  // same. A control with another name is still listed from its record, without explanations.
  if (record.name == note.name) out += Indented(note.summary, "  ");
  // Gives ": " and the text, or nothing at all, so a member without a note ends cleanly after its
  // declaration.
  auto text = [&](const std::string& member) -> std::string {
    if (record.name != note.name) return "";
    for (const ParamNote& m : note.members)
      if (m.name == member) return ": " + m.text;
    return "";
  };
  out += "  default size " + std::to_string(record.defaultWidth) + " x " + std::to_string(record.defaultHeight) +
         "\n";
  for (const auto& p : record.properties)
    out += "property " + p.name + " (" + p.type + ", " + p.group + ")" + text(p.name) + "\n";
  // A method's record carries a declaration and no separate name, so the name has to be parsed out
  // before its text can be found. If parsing fails, the declaration is printed alone. Events are
  // handled the same way, while properties have a name of their own.
  for (const auto& m : record.methods) {
    const auto d = ParseDeclaration(m.declaration);
    out += "method " + m.declaration + (d ? text(d->name) : "") + "\n";
  }
  for (const auto& e : record.events) {
    const auto d = ParseDeclaration(e.declaration);
    out += "event " + e.declaration + (d ? text(d->name) : "") + "\n";
  }
  // The examples name the control and its members, so they are left out for a control that the
  // notes do not describe.
  if (record.name == note.name) {
    out += "REALbasic:\n" + Indented(note.basic, "  ");
    out += "rbhost:\n" + Indented(note.rbhost, "  ");
  }
  return out;
}

namespace {

// The Markdown counterpart of DescribeMethod, with the same sources and the same fallbacks. A
// change to what is shown for a method usually has to be made in both.
std::string MethodMarkdown(int step, const Registration& r) {
  const std::string name = MethodName(r);
  const MethodNote* note = FindMethodNote(name);
  std::string out = "### " + std::to_string(step) + ". " + name + "\n\n";
  // The declaration goes into a code span, so underscores and the like in parameter names are not
  // read as markup.
  out += Code(r.declarationText) + "\n\n";
  if (note == nullptr) {
    out += "rbhost has no notes for this method.\n\n";
  } else {
    // The label is added after Md has run on the summary, so its asterisks stay markup.
    out += (note->fixedAnswer ? "**Fixed answer.** " : "") + Md(note->summary) + "\n\n";
  }
  if (r.declaration && !r.declaration->params.empty()) {
    out += "| Parameter | Passed as | What it holds |\n|---|---|---|\n";
    for (const Param& p : r.declaration->params) {
      const ParamNote* pn = FindParamNote(note, p.name);
      // A parameter without a note still gets its row, with an empty last cell, so the number of
      // columns stays the same.
      out += "| " + Code(p.name) + " | " + KindText(p) + " | " + (pn != nullptr ? Md(pn->text) : "") + " |\n";
    }
    // The blank line ends the table. Without it, the paragraph that follows would be taken as a
    // further row.
    out += "\n";
  }
  // The same three cases as in DescribeMethod: no result by declaration, codes from the notes, or
  // neither, in which case nothing is written.
  if (r.declaration && !r.declaration->hasResult) {
    out += "Returns no result.\n\n";
  } else if (note != nullptr) {
    out += "| Result | Name | Cause | What the application should do |\n|---|---|---|---|\n";
    for (const CodeNote& c : note->codes) {
      // The cause and the action go through Md because they are prose with paths and placeholders;
      // the name is set as code.
      out += "| " + std::to_string(c.value) + " | " + Code(c.name) + " | " + Md(c.cause) + " | " + Md(ActionOf(c)) +
             " |\n";
    }
    out += "\n";
  }
  // The examples skip Md on purpose: inside a fence the text is literal, so doubled backslashes
  // would show as doubled in each path.
  if (note != nullptr && !note->basic.empty()) out += "```realbasic\n" + note->basic + "\n```\n\n";
  if (note != nullptr && !note->rbhost.empty()) out += "```\n" + note->rbhost + "\n```\n\n";
  return out;
}

std::string ControlMarkdown(int step, const Registration& r) {
  const ControlNote& note = BoxControlNote();
  ControlRecord record;
  std::string error;
  // Left without a line end, because the name is added to the heading once the record has been
  // read.
  std::string out = "### " + std::to_string(step) + ". The control";
  // The heading with its step number is written even when the record cannot be read, so the
  // numbering of the methods after it has no gap.
  if (!ReadControlRecord(r.record, &record, &error)) return out + "\n\n" + Md(error) + "\n\n";
  out += " " + Code(record.name) + "\n\n";
  // Decides in one place whether the summary, the member texts and the examples apply.
  const bool known = record.name == note.name;
  if (known) out += Md(note.summary) + "\n\n";
  out += "Registered with `PluginRegisterControl`; default size " + std::to_string(record.defaultWidth) + " x " +
         std::to_string(record.defaultHeight) + ".\n\n";
  // The same lookup as in DescribeControl, but for a table cell: the text is escaped and has no
  // leading colon, and an unknown member gives an empty cell.
  auto text = [&](const std::string& member) -> std::string {
    if (!known) return "";
    for (const ParamNote& m : note.members)
      if (m.name == member) return Md(m.text);
    return "";
  };
  out += "| Member | Kind | Declaration | What it does |\n|---|---|---|---|\n";
  for (const auto& p : record.properties) {
    out += "| " + Code(p.name) + " | property | " + Code(p.type) + ", group " + Md(p.group) + " | " + text(p.name) +
           " |\n";
  }
  for (const auto& m : record.methods) {
    const auto d = ParseDeclaration(m.declaration);
    // When the declaration does not parse, the whole of it stands in as the member's name, so the
    // row is still filled. It will hardly match a member of the notes, and the last cell then
    // stays empty.
    const std::string n = d ? d->name : m.declaration;
    out += "| " + Code(n) + " | method | " + Code(m.declaration) + " | " + text(n) + " |\n";
  }
  for (const auto& e : record.events) {
    // Events carry a declaration but no name field, like methods, hence the same parsing and the
    // same fallback.
    const auto d = ParseDeclaration(e.declaration);
    const std::string n = d ? d->name : e.declaration;
    out += "| " + Code(n) + " | event | " + Code(e.declaration) + " | " + text(n) + " |\n";
  }
  // Ends the member table, as in MethodMarkdown, so that the fence or the next heading is not
  // drawn into it.
  out += "\n";
  if (known) {
    out += "```realbasic\n" + note.basic + "\n```\n\n";
    out += "```\n" + note.rbhost + "\n```\n\n";
  }
  return out;
}

}  // namespace

// Makes two passes. The first writes a section for each registration and collects the method
// names; the second writes the code table and uses those names to tell which methods return a
// code. The result depends on the loaded module as well as on the notes.
std::string ReferenceMarkdown(const Host& host) {
  std::string out = "## Methods and control, in registration order\n\n";
  // KORV_VERSION is joined to the neighbouring literals by the compiler, so it has to remain a
  // string literal macro. The step given for the control is fixed text and is not computed; it has
  // to be changed by hand if the registration order changes.
  out += "As rbhost " KORV_VERSION " finds them in the plug-in it loads, numbered by registration step (the "
         "control is step 12); the declarations are the registered texts, byte for byte.\n\n";
  // Kept for the "Returned by" column. The control is not entered, since it has no result codes.
  std::vector<std::string> order;  // method names in registration order
  // Counts each registration, the control included, and is raised before use, so the first one is
  // 1. These are the numbers that the list subcommand prints.
  int step = 0;
  for (const Registration& r : host.Registrations()) {
    ++step;
    if (r.type == Registration::Type::Control) {
      out += ControlMarkdown(step, r);
    } else {
      out += MethodMarkdown(step, r);
      order.push_back(MethodName(r));
    }
  }

  out += "## Result codes\n\n";
  out += "Every code of the plug-in, from `platform/result_codes.h`; the names are those of the code. A value "
         "that several names share is described once, with all its causes.\n\n";
  out += "| Code | Names | Meaning | What the application should do | Returned by |\n|---|---|---|---|---|\n";
  // The rows come from the plug-in's own table, not from the notes, so a code that no method lists
  // still appears.
  for (const korv::ResultCodeRow& row : korv::kResultCodeTable) {
    std::string names, by;
    // Splits the names at blanks. For "A B" the first round takes "A" and leaves "B"; the second
    // finds no blank, takes "B" and empties the rest, which ends the loop. The names have to be
    // separated by single blanks, because two in a row would produce an empty name.
    for (std::string_view rest = row.names; !rest.empty();) {
      const size_t blank = rest.find(' ');
      // With no blank left, the position is npos and substr takes everything that remains, so the
      // last name needs no special case.
      names += (names.empty() ? "" : ", ") + Code(std::string(rest.substr(0, blank)));
      // The test for npos is needed for the loop to end: npos + 1 wraps round to 0, and substr(0)
      // would give the same name again without end.
      rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    for (const std::string& m : order) {
      const MethodNote* note = FindMethodNote(m);
      // Searches by value, so a method is named under the row even if its note spells another of
      // the names that share the value. A method without notes cannot be placed and is passed
      // over. The names follow the registration order.
      if (note != nullptr && FindCodeNote(*note, row.value) != nullptr) by += (by.empty() ? "" : ", ") + m;
    }
    // "none" marks a code that no noted method lists, which keeps the cell from looking forgotten.
    // The meaning and the action are the general ones from the table; the causes for a particular
    // method stand in its own section.
    out += "| " + std::to_string(row.value) + " | " + names + " | " + Md(row.meaning) + " | " + Md(row.action) +
           " | " + (by.empty() ? "none" : by) + " |\n";
  }
  return out;
}

}  // namespace rbhost
