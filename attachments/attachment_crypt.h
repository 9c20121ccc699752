// Attachment files: several files packed into one "KORV-200" archive,
// encrypted with the master key of the current year and the sender's key,
// and later decrypted into a folder or re-keyed for another user.
//
// A progress flag of 1 prints fixed progress lines on standard output; any
// other value prints nothing (the host method handlers pass 0).
#pragma once
#include <cstdint>

#include "platform/platform.h"

namespace korv {

class AttachmentArchive;

// The one progress flag that prints the attachment lines (the payload
// operations underneath print theirs for any non-zero flag).
inline constexpr int32_t kProgressOn = 1;

// Encrypted attachment files of this size or more are refused.
inline constexpr uint32_t kMaxEncryptedAttachmentBytes = 200000000;
// Entry names are written under at most this many bytes.
inline constexpr uint32_t kMaxExtractedNameBytes = 60;

// Packs the files of the "|"-separated list into an archive of the given
// format (2: LZO1X-1), encrypts it for `username` with the keys under
// `keypath` and writes the result to `targetfilename`.
// Results: 0, -7, -13, -14, -15, -23, -24, -43, codes of EncryptPayload.
int32_t EncryptAttachments(Platform* services, const char* filesToCrypt, const char* targetfilename,
                           const char* username, const char* keypath, const char* fieldto, int32_t format,
                           int32_t progress);

// Without progress lines, a file planned at `from` bytes or more is written
// while its files are packed, a shorter one behind the layers once they
// are packed (0 restores the default, 16 MB). For tests and benchmarks.
void TunePackWhileWriting(uint64_t from);

// Decrypts an attachment file and writes its entries into pathDestFiles
// (the folder ending with its separator; entry names are appended directly).
// Results: 0, -7, -13, -14, -15, -23, -24, -43, -53, -73, codes of
// DecryptPayload.
int32_t DecryptAttachments(Platform* services, const char* sourceFile, const char* pathDestFiles,
                           const char* path, int32_t progress);

// Writes the entries of a loaded archive into pathDestFiles.
// Results: 0, -7, -13, -24, -73 (no entries).
int32_t KORExtractFiles(AttachmentArchive* archive, const char* pathDestFiles, Platform* services,
                        int32_t progress);

// Decrypts an attachment file and encrypts the same content again for
// `username`, writing it to pathDestFile.
// Results: 0, -7, -13, -23, -24, -43, codes of DecryptPayload and
// EncryptPayload.
int32_t TranslateAttachments(Platform* services, const char* sourceFile, const char* pathDestFile,
                             const char* path, const char* username, int32_t progress);

}  // namespace korv
