// Steps shared by the attachment operations: worker objects that may fail
// to be created, and whole-file reads.
#pragma once
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

#include "keys/key_file.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"

namespace korv::attachments {

// A worker object, or null when it cannot be created (the caller answers -7).
template <typename T>
std::unique_ptr<T> Create() {
  if (fault::ShouldFail(fault::Site::kAllocate)) return nullptr;
  return std::unique_ptr<T>(new (std::nothrow) T);
}

// A file object that is closed and terminated whatever path the operation
// takes out of the scope.
struct FileCloser {
  void operator()(DiskKeyFile* file) const {
    file->Close();
    file->Term();
    delete file;
  }
};
using FileHolder = std::unique_ptr<DiskKeyFile, FileCloser>;

// Results of OpenAndReadWhole: the failing step, so each operation can give
// its own code for it.
enum class ReadStep { kDone, kOpen, kSize, kAllocate, kRead };

// Opens `file` (its path already set) in `mode`, measures it, and reads it
// whole into a buffer from the services object. `afterSize` runs once the
// length is known (the operations print it there); `afterRead` after the
// read. The buffer and length are valid when the answer is kDone.
template <typename AfterSize, typename AfterRead>
ReadStep OpenAndReadWhole(DiskKeyFile* file, int32_t mode, PlatformBuffer<uint8_t>& buffer, uint32_t* length,
                          AfterSize&& afterSize, AfterRead&& afterRead, Platform* services) {
  *length = 0;
  if (file->Open(mode) != 0) return ReadStep::kOpen;
  if (file->Size(length) != 0) return ReadStep::kSize;
  afterSize(*length);
  if (file->Seek(0) != 0) return ReadStep::kRead;
  // No buffer is obtained for 0 bytes: an empty file fails as out of memory.
  // The read fills it whole (or it is released), so it is not filled first.
  buffer.reset(static_cast<uint8_t*>(services->AllocateForOverwrite(*length)));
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
// and decrypts it with the keys below `path`: the first steps of decryption
// and translation, with their progress lines. On kOk the plaintext is in
// `plain`; otherwise the answer is the code of the failing step.
int32_t ReadAndDecryptSource(const char* sourceFile, const SourceRead& how, const char* path, int32_t progress,
                             Platform* services, PlatformBuffer<uint8_t>& plain, uint32_t* plainLength);

}  // namespace korv::attachments
