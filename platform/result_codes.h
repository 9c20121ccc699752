// Result codes returned by every operation and handed to the host unchanged.
// 0 is success; every failure is negative. The numbers appear only here.
#pragma once
#include <cstdint>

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
  kErrCreateFile = -13,      // a file to be written cannot be created
  kErrLzoCompress = -14,     // LZO compression failed
  kErrLzoDecompress = -15,   // LZO decompression failed; LZO library mismatch
  kErrLzoStream = -14,       // an LZO stream cannot be produced or decompressed
  kErrLzoMismatch = -15,     // lzo_init reported a mismatch of the library
  kErrShortRead = -23,       // a file cannot be read completely
  kErrArchiveTruncated = -23,// attachment archive truncated or lying: its content cannot be read completely
  kErrShortWrite = -24,      // a file cannot be written completely
  kErrKeyMissing = -43,      // key file of the current year missing; attachment source cannot be opened
  kErrAttachmentTooBig = -53,// encrypted attachment file of 200,000,000 bytes or more
  kErrNoEntries = -73,       // decrypted attachment content holds no entries
  kErrSignInit = -999,       // fixed answer of RBSignInit
  kErrKeyLength = -2000,     // key file length is not keyLength + 224
  kErrKeyTooOld = -2009,     // key of a year before 2010
  // Other names for shared values, where a caller means the other cause.
  kErrOutputTooSmall = -2,   // encoder output too small (Base64Encode)
  kErrInputTooLong = -2,     // input too long (RBTest)
  kErrNothingWritten = -3,   // MIME splitter wrote nothing, or its last part failed
};

}  // namespace korv
