// Result codes returned by every operation and handed to the host unchanged.
// 0 is success; every failure is negative. The numbers appear only here.
//
// A new code takes two steps, both in this file: its name in the enum, and
// a row for its value in kResultCodeTable below (a value shared by several
// names has one row that lists them all). Then list it under the methods
// that return it in host/method_notes.cpp and run scripts/make-reference.sh;
// the result-code tests fail, saying which step is missing, until all are
// done.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace korv {

enum ResultCode : int32_t {
  kOk = 0,
  kErrGeneric = -1,          // object not created; file not opened/positioned/read/written; unavailable method
  kErrRecordTooShort = -1,   // HPRIM report record shorter than 255 bytes
  kErrNotOpen = -2,          // key file not open; byte write failed; input too long; encoder output too small
  kErrArmourCheck = -3,      // armour check mismatch; nothing written (MIME splitter)
  kErrNoArmour = -4,         // no armoured block, bad armour length, block shorter than its header
  kErrNoKeyForBlock = -5,    // no key file for a block's owner name and year
  kErrBadVersion = -6,       // header version not 1, or key file shorter than its header
  kErrNoMemory = -7,         // buffer or object cannot be allocated (also for an empty file)
  kErrBadKeyRange = -8,      // key length not positive, or key position outside the body
  kErrKeyExhausted = -9,     // sender's key: too little fresh keystream left; refused, no key file touched
  kErrCreateFile = -13,      // a file to be written cannot be created
  kErrLzoCompress = -14,     // LZO compression failed
  kErrLzoDecompress = -15,   // LZO library mismatch (lzo_init failed before a compression or decompression)
  kErrLzoStream = -14,       // an LZO stream cannot be produced or decompressed
  kErrLzoMismatch = -15,     // lzo_init reported a mismatch of the library
  kErrShortRead = -23,       // a file cannot be read completely
  kErrArchiveTruncated = -23,// attachment archive truncated or lying: its content cannot be read completely
  kErrShortWrite = -24,      // a file cannot be written completely
  // An envelope marker ("#DESTBEGIN#", "#DESTEND#", "#IDBEGIN#", "#IDEND#")
  // in a recipient field or the parameter text of an encryption: the
  // recipient would read another envelope. Refused before any key is read.
  kErrMarkerInField = -33,
  // A key file whose header names another owner (compared as Windows
  // compares file names) or another year than its file name: refused when it
  // is opened, before anything is read from its body or written.
  kErrKeyNamedOtherwise = -34,
  kErrNoFiles = -35,         // RBKorvelanerPJ: the file list names no file; no key touched
  kErrNoIdentifier = -36,    // RBKorGenererAccuse: empty message identifier, no text made
  // A length given beside a host string that passes the string's end: the
  // bytes after it are not the caller's to read.
  kErrLengthPastString = -37,
  kErrKeyMissing = -43,      // key file of the current year missing; attachment source cannot be opened
  kErrAttachmentTooBig = -53,// encrypted attachment file of 200,000,000 bytes or more
  kErrArchiveTooBig = -53,   // attachment archive whose entries would restore more than 1 GiB in all
  kErrNoEntries = -73,       // decrypted attachment content holds no entries
  // An HPRIM report body whose run-length code expands to more than 64 MiB
  // (kHprimMaxExpansion). Real reports are kilobytes; the code turns 3
  // bytes into 255, so a small record could otherwise ask for gigabytes.
  // Refused before any of the text is allocated; every by-reference string
  // comes back empty.
  kErrReportTooLarge = -63,
  kErrSignInit = -999,       // fixed answer of RBSignInit
  kErrKeyLength = -2000,     // key file length is not keyLength + 224
  kErrKeyTooOld = -2009,     // key of a year before 2010
  // Other names for shared values, where a caller means the other cause.
  kErrOutputTooSmall = -2,   // encoder output too small (Base64Encode)
  kErrInputTooLong = -2,     // input too long (RBTest)
  kErrNothingWritten = -3,   // MIME splitter wrote nothing, or its last part failed
};

// What each value tells the application that called a method, and what it
// should do about it: one row per value, the causes of every name of that
// value together. rbhost explains results with it and the integrator's
// reference prints it; the meaning of a code for one method in particular
// is in host/method_notes.cpp.
struct ResultCodeRow {
  int32_t value;
  const char* names;    // every enum name of the value, in enum order, one blank between
  const char* meaning;  // one line, for the caller
  const char* action;   // what the calling application should do
};

inline constexpr ResultCodeRow kResultCodeTable[] = {
    {kOk, "kOk", "success", "use the results"},
    {kErrGeneric, "kErrGeneric kErrRecordTooShort",
     "a file could not be opened, positioned, read or written, or an object could not be made; the fixed answer of "
     "a method that is not available; an HPRIM record shorter than 255 bytes",
     "check that the files and folders named exist and may be read and written, then retry"},
    {kErrNotOpen, "kErrNotOpen kErrOutputTooSmall kErrInputTooLong",
     "the byte could not be written back (RBWriteByte); the text is longer than 375 bytes (RBTest)",
     "check that the file may be written; give RBTest a shorter text"},
    {kErrArmourCheck, "kErrArmourCheck kErrNothingWritten",
     "the encrypted text was changed on the way (its check does not match); the mail splitter wrote no complete "
     "file",
     "for a message: report it as damaged and ask the sender to send it again; for a mail: check the three "
     "folders and keep the mail"},
    {kErrNoArmour, "kErrNoArmour",
     "no encrypted block in the text, or the block is cut short or damaged",
     "pass the whole text as received, key lines included; otherwise report the message as damaged"},
    {kErrNoKeyForBlock, "kErrNoKeyForBlock",
     "no key file for the owner named in the message",
     "install the key file of the owner and year named in the message's key lines (Clefs\\<owner>.<year-1900>) "
     "in the key folder, then decrypt again"},
    {kErrBadVersion, "kErrBadVersion",
     "a key header is not of version 1, or a key file is shorter than its 224-byte header",
     "report the message as damaged, or replace the key file"},
    {kErrNoMemory, "kErrNoMemory",
     "memory ran out; also an empty file where an encrypted file is needed",
     "retry when less is running; an empty file cannot be decrypted"},
    {kErrBadKeyRange, "kErrBadKeyRange",
     "a key file's header is damaged: key length not positive, or key position outside the key",
     "replace the key file; for a received message, ask the sender to check his key"},
    {kErrKeyExhausted, "kErrKeyExhausted",
     "the sender's own key (or the new user's key when a file is re-keyed) has too little fresh keystream left "
     "after its position for this encryption: it never comes round to keystream already used, so the "
     "encryption was refused before either key file was touched, and nothing was written",
     "install the user's next key file; korv-keymaker show prints the keystream left (keystreamLeft)"},
    {kErrCreateFile, "kErrCreateFile",
     "a file to be written could not be created or given its name (missing folder, no right to write, path too "
     "long)",
     "check the destination folder and the length of the path, then retry"},
    {kErrLzoCompress, "kErrLzoCompress kErrLzoStream",
     "LZO compression or decompression failed",
     "for packing: retry in format 1; for an attachment file received: report it as damaged"},
    {kErrLzoDecompress, "kErrLzoDecompress kErrLzoMismatch",
     "the LZO library inside the plug-in reported a mismatch",
     "install the plug-in DLL again; it is damaged"},
    {kErrShortRead, "kErrShortRead kErrArchiveTruncated",
     "a file could not be read completely, or the attachment archive is cut short or inconsistent",
     "check the file and retry; for an attachment file received: report it as damaged"},
    {kErrShortWrite, "kErrShortWrite",
     "a file could not be written completely (disk full, or closing it failed)",
     "free disk space and retry; the file written is incomplete"},
    {kErrMarkerInField, "kErrMarkerInField",
     "a recipient field (to, cc, bcc) or the parameter text holds an envelope marker (#DESTBEGIN#, #DESTEND#, "
     "#IDBEGIN#, #IDEND#): the recipient would read other recipients or another identifier; nothing was "
     "encrypted and no key file was touched",
     "take the marker text out of the recipient fields and the parameter text; the message body may hold it"},
    {kErrKeyNamedOtherwise, "kErrKeyNamedOtherwise",
     "a key file's header names another owner or another year than its file name (Clefs\\<owner>.<year-1900>): "
     "it is another key, renamed or copied; nothing was encrypted or decrypted with it and no key file was "
     "touched",
     "put each key file under its own name (korv-keymaker show prints owner and year) and install the right "
     "key of the year"},
    {kErrNoFiles, "kErrNoFiles",
     "the list of files to attach names no file; nothing was written and no key file was touched",
     "pass at least one file, the paths separated by |"},
    {kErrNoIdentifier, "kErrNoIdentifier",
     "the message identifier is empty: there is nothing to acknowledge",
     "acknowledge only messages whose identifier RBKorDecrypter4 gave"},
    {kErrLengthPastString, "kErrLengthPastString",
     "the length passed beside a string is larger than the string: the bytes after its end are not the "
     "caller's; nothing was read",
     "pass the string's own length (LenB)"},
    {kErrKeyMissing, "kErrKeyMissing",
     "a key file of the current year is missing (master key or the user's key), or the user name names no key; "
     "an attachment file cannot be opened",
     "install the key files of the current year (Clefs\\Master.<year-1900> and Clefs\\<user>.<year-1900>); check "
     "the user name and the files named"},
    {kErrAttachmentTooBig, "kErrAttachmentTooBig kErrArchiveTooBig",
     "the encrypted attachment file is 200,000,000 bytes or more, or the files it holds would restore more than "
     "1 GiB in all (nothing was written)",
     "the file cannot be decrypted by this plug-in; ask the sender for smaller attachments"},
    {kErrReportTooLarge, "kErrReportTooLarge",
     "the HPRIM report would expand to more than 64 MiB of text: no real report does",
     "report the record as damaged to the laboratory"},
    {kErrNoEntries, "kErrNoEntries",
     "the decrypted attachment file holds no files, or is no attachment archive",
     "report the attachment file as empty or damaged"},
    {kErrSignInit, "kErrSignInit",
     "electronic signature is not available in this plug-in (fixed answer)",
     "do not rely on signatures"},
    {kErrKeyLength, "kErrKeyLength",
     "the key file's length is not its key length plus 224: the file is damaged or cut",
     "replace the key file"},
    {kErrKeyTooOld, "kErrKeyTooOld",
     "the key is of a year before 2010",
     "replace the key file with a current one"},
};

// The values, strictly decreasing: each one once.
consteval bool ResultCodeTableInOrder() {
  for (size_t i = 1; i < std::size(kResultCodeTable); ++i) {
    if (kResultCodeTable[i].value >= kResultCodeTable[i - 1].value) return false;
  }
  return true;
}
static_assert(ResultCodeTableInOrder(), "one row per value, values in decreasing order");

// The row of a value, or null for a value that is no result code.
constexpr const ResultCodeRow* FindResultCode(int32_t value) {
  for (const ResultCodeRow& row : kResultCodeTable) {
    if (row.value == value) return &row;
  }
  return nullptr;
}

}  // namespace korv
