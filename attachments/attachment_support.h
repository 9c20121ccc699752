// Steps shared by the attachment operations: whole-file reads.
#pragma once
#include <cstdint>

#include "keys/key_file.h"
#include "messages/payload.h"
#include "platform/owned_buffer.h"
#include "platform/platform.h"

namespace korv::attachments {

// Results of OpenAndReadWhole: the failing step, so each operation can give
// its own code for it.
enum class ReadStep { kDone, kOpen, kSize, kAllocate, kRead };

// What an empty file is to the caller.
enum class EmptyFile {
  kRefused,  // no buffer is obtained for 0 bytes: kAllocate, out of memory
  kEmpty,    // kDone with no buffer and a length of 0
};

// Opens `file` (its path already set) in `mode`, measures it, and reads it
// whole into `buffer` (from the services object, with the buffer's own
// secrecy). `afterSize` runs once the length is known (the operations print
// it there); `afterRead` after the read. The buffer and length are valid
// when the answer is kDone.
template <typename AfterSize, typename AfterRead>
ReadStep OpenAndReadWhole(DiskFile* file, int32_t mode, EmptyFile empty, OwnedBuffer<>& buffer, uint32_t* length,
                          AfterSize&& afterSize, AfterRead&& afterRead, Platform* services) {
  *length = 0;
  if (file->Open(mode) != 0) return ReadStep::kOpen;
  if (file->Size(length) != 0) return ReadStep::kSize;
  afterSize(*length);
  if (file->Seek(0) != 0) return ReadStep::kRead;
  if (*length == 0 && empty == EmptyFile::kEmpty) {
    buffer.reset();
    afterRead();
    return ReadStep::kDone;
  }
  // The read fills the buffer whole (or it is released), so it is not
  // filled first.
  buffer.reset(static_cast<uint8_t*>(services->AllocateForOverwrite(*length)), *length);
  if (!buffer) return ReadStep::kAllocate;
  if (file->Read(buffer.get(), *length) != 0) {
    buffer.reset();
    return ReadStep::kRead;
  }
  afterRead();
  return ReadStep::kDone;
}

// What the source read of decryption and translation does with the file.
struct SourceRead {
  int32_t mode;              // the stream mode the file is opened with
  bool reportOpenFailure;    // print "Err opendf" when it cannot be opened
  int32_t tooLongCode;       // the answer for a file of 200,000,000 bytes or more
};

// Opens the encrypted attachment file `sourceFile`, reads it whole, closes it
// and decrypts it with the keys below `path` where it lies: the first steps
// of decryption and translation, with their progress lines. On kOk `block`
// (a secret buffer) holds the file with both layers off, the plaintext at
// PlainOf(block) for PlainLength(block) bytes behind the two headers;
// otherwise the answer is the code of the failing step.
int32_t ReadAndDecryptSource(const char* sourceFile, const SourceRead& how, const char* path, int32_t progress,
                             Platform* services, OwnedBuffer<>& block);
// Writes an attachment file whole under `path` through an OutputSet
// (platform/system_files.h): the file that stood there stays until the new
// one is whole and on the device, and is never emptied. Results: 0; -13
// when the path is longer than 255 bytes, no file can be made beside it, or
// it cannot be given its name; -24 when it cannot be written and flushed.
int32_t PutAttachmentFile(const char* path, const uint8_t* data, uint32_t length);

inline const uint8_t* PlainOf(const OwnedBuffer<>& block) { return block.get() + kPayloadOverhead; }
inline uint32_t PlainLength(const OwnedBuffer<>& block) { return block.length() - kPayloadOverhead; }

}  // namespace korv::attachments
