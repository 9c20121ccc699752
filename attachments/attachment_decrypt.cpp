// Attachment decryption: the encrypted file is read into one buffer (a
// long one a stretch at a time as its layers come off), both layers come
// off where it lies, and the archive inside is walked one entry at a time, each entry
// restored and written before the next (memory bounded by the largest
// entry, not by the archive), under temporary names that become the
// entries' names once every entry is whole. Without progress lines the walk
// runs on a second thread of the call behind the layers, an entry restored
// and written as soon as its bytes are plaintext.
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>

#include "attachments/attachment_archive.h"
#include "attachments/attachment_crypt.h"
#include "attachments/attachment_support.h"
#include "attachments/extraction.h"
#include "keys/key_file.h"
#include "keys/pad_cipher.h"
#include "messages/payload.h"
#include "platform/helper_thread.h"
#include "platform/new_object.h"
#include "platform/owned_buffer.h"
#include "platform/progress.h"
#include "platform/result_codes.h"

namespace korv {
namespace {

// The plaintext of an image as its layers come off, told by the pass on one
// thread and awaited by the walk on another.
class Arrival {
 public:
  // The pass: the bytes [0, upTo) are plaintext.
  void Came(uint32_t upTo) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (upTo > ready_) ready_ = upTo;
    }
    changed_.notify_all();
  }
  // The pass is over: every byte came (whole), or the rest never will.
  void Over(bool whole, uint32_t length) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      over_ = true;
      whole_ = whole;
      if (whole) ready_ = length;
    }
    changed_.notify_all();
  }
  // The walk: true once [0, upTo) came; false when it never will.
  bool Await(uint32_t upTo) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ready_ >= upTo || over_; });
    return ready_ >= upTo;
  }
  // The walk, before its commit: true when the pass took every layer off.
  bool AwaitWhole() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return over_; });
    return whole_;
  }
  // The walk reads no byte of the image from here on (its commit, or its
  // end, is all that is left), and leaves its work buffer, when given: the
  // pass's thread may let both go.
  void Left(OwnedBuffer<>* work = nullptr) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (work != nullptr && !left_) leftWork_.emplace(std::move(*work));
      left_ = true;
    }
    changed_.notify_all();
  }
  // Once the walk left: the work buffer it left behind wiped and let go.
  void AwaitLeft() {
    std::optional<OwnedBuffer<>> work;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return left_; });
      work = std::move(leftWork_);
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t ready_ = 0;
  bool over_ = false;
  bool whole_ = false;
  bool left_ = false;
  std::optional<OwnedBuffer<>> leftWork_;
};

// The entries of an archive image, one at a time: the cursor restores an
// entry, the extraction writes it under its temporary name, and the next
// entry may reuse the memory. With `arrival`, the image's bytes are still
// coming (their layers coming off on the caller's thread): the walk waits
// for each part it reads, and nothing is committed unless every byte came.
int32_t ExtractImage(const uint8_t* image, uint32_t length, const char* pathDestFiles, Platform* services,
                     int32_t progress, Arrival* arrival = nullptr) {
  ArchiveCursor cursor(services);
  if (arrival != nullptr) cursor.AwaitWith([arrival](uint32_t upTo) { return arrival->Await(upTo); });
  int32_t result = cursor.Open(image, length);
  if (result != kOk) return result;
  PrintProgress(progress == kProgressOn, "LoadStruct OK\n");
  PrintProgress(progress == kProgressOn, "nb file(s) ds .kvz : %d\n", int(cursor.Declared()));
  if (cursor.Declared() == 0) return kErrNoEntries;
  attachments::Extraction extraction(pathDestFiles, services, progress);
  while (cursor.Read() < cursor.Declared()) {
    const int32_t index = int32_t(cursor.Read());
    ArchiveEntryView entry;
    result = cursor.Next(&entry);
    if (result != kOk) return result;  // nothing is written: the extraction removes its files
    result = extraction.Add(index, entry.name, entry.nameLength, entry.data, entry.length);
    if (result != kOk) return result;
  }
  // Entries of a cut pass are never placed: the set removes its temporaries.
  if (arrival != nullptr && !arrival->AwaitWhole()) return kErrArchiveTruncated;
  if (arrival != nullptr) {
    // The image and the work buffer wiped and let go on the pass's thread
    // while the files are put into place here.
    OwnedBuffer<> work(services, Bytes::kSecret);
    cursor.ReleaseWork(&work);
    arrival->Left(&work);
  }
  return extraction.Commit();
}

// The walk of the image on the call's helper thread, each part it reads
// awaited from `arrival`: its ticket (0 when the helper cannot take it,
// and nothing runs); `walked` holds its answer once it is over, and
// `arrival` is told it left.
uint64_t PostWalk(HelperThread& helper, const uint8_t* image, uint32_t imageLength, const char* pathDestFiles,
                  Platform* services, int32_t progress, Arrival& arrival, int32_t& walked) {
  return helper.Post([=, &arrival, &walked] {
    try {
      walked = ExtractImage(image, imageLength, pathDestFiles, services, progress, &arrival);
    } catch (const std::bad_alloc&) {
      walked = kErrNoMemory;  // never reported over a failed layer
    }
    arrival.Left();
  });
}

// Decryption and extraction at once: the walk of the image runs on the
// call's helper thread, restoring and writing each entry as soon as its
// bytes have lost their layers, while this thread takes the layers off the
// rest. The answer is the one of the two steps in turn: the layers' code
// when they failed (whatever the walk did; its temporaries go), else the
// walk's. Answers kOk with *ran false, having done nothing, when the helper
// cannot take the walk.
int32_t DecryptAndExtract(OwnedBuffer<>& block, const char* pathDestFiles, const char* path, Platform* services,
                          int32_t progress, bool* ran) {
  *ran = false;
  Arrival arrival;
  int32_t walked = kErrGeneric;
  const uint8_t* const image = attachments::PlainOf(block);
  const uint32_t imageLength = attachments::PlainLength(block);
  HelperThread helper;  // after everything its task uses
  const uint64_t ticket =
      PostWalk(helper, image, imageLength, pathDestFiles, services, progress, arrival, walked);
  if (ticket == 0) return kOk;
  *ran = true;
  PassOptions pass;
  pass.afterLayers = [&](uint32_t offset, uint32_t n) { arrival.Came(offset + n); };
  const int32_t layers = attachments::DecryptSource(path, progress, services, block, pass);
  arrival.Over(layers == kOk, imageLength);
  helper.Wait(ticket);
  return layers != kOk ? layers : walked;
}

// The encrypted file read as the layers come off it: its head (both key
// headers and what follows them up to a first stretch) before the pass,
// the rest a stretch at a time just before its layers come off, so that
// the walk starts on the first entries while the rest is still on its way.
// The file's calls are those of the whole read, in pieces, and a read that
// fails is the answer whatever the layers say (-23), as when the whole
// file is read before they come off.
class SourceAsItComes {
 public:
  SourceAsItComes(DiskFile* file, uint8_t* block, uint32_t length) : file_(file), block_(block), length_(length) {}

  // The first `head` bytes; false when they cannot be read.
  bool ReadHead(uint32_t head) { return Bring(head < length_ ? head : length_); }
  // The pass's step before the layers come off data bytes [offset, offset
  // + n) (behind the two headers): those bytes brought in, and a stretch
  // beyond them, when they are not in yet.
  void Before(uint32_t offset, uint32_t n) {
    const uint64_t end = uint64_t(kPayloadOverhead) + offset + n;
    if (end <= read_ || failed_) return;
    const uint64_t want = end + kStretch;
    Bring(uint32_t(want < length_ ? want : length_));
  }
  // Whether data bytes [0, upTo) were read.
  bool Has(uint32_t upTo) const { return !failed_ && uint64_t(kPayloadOverhead) + upTo <= read_; }
  // After the pass: the rest read (as the whole read would have), true
  // when every byte was.
  bool Finish() { return Bring(length_); }

 private:
  static constexpr uint32_t kStretch = 1u << 20;

  bool Bring(uint32_t upTo) {
    if (failed_) return false;
    if (upTo > read_) {
      if (file_->Read(block_ + read_, upTo - read_) != 0) {
        failed_ = true;
        return false;
      }
      read_ = upTo;
    }
    return true;
  }

  DiskFile* file_;
  uint8_t* block_;
  uint32_t length_;
  uint32_t read_ = 0;
  bool failed_ = false;
};

// A file of this size or less is read whole before its layers come off
// (the overlap would not pay), as is one too long to be decrypted.
constexpr uint32_t kReadWholeUpTo = 2u << 20;

// Decryption and extraction without progress lines, the file read as its
// layers come off (SourceAsItComes) and the walk of the image on the
// call's helper thread: the read, the layers and the walk overlap. The same
// steps, checks and answers as ReadSource followed by DecryptAndExtract,
// which a short file takes.
int32_t ReadDecryptAndExtract(const char* sourceFile, const attachments::SourceRead& how, const char* pathDestFiles,
                              const char* path, Platform* services) {
  std::unique_ptr<DiskFile> file = NewObject<DiskFile>();
  if (!file) return kErrNoMemory;
  file->Init(services);
  uint32_t length = 0;
  if (file->SetPath(sourceFile) != 0 || file->Open(how.mode) != 0) return kErrKeyMissing;
  if (file->Size(&length) != 0 || file->Seek(0) != 0) return kErrShortRead;
  // The read fills the buffer whole (or the call fails): no fill first. No
  // buffer is obtained for an empty file.
  OwnedBuffer<> block(services, Bytes::kSecret,
                      static_cast<uint8_t*>(services->AllocateForOverwrite(length)), length);
  if (!block) return kErrNoMemory;
  if (length <= kReadWholeUpTo || length >= kMaxEncryptedAttachmentBytes) {
    if (file->Read(block.get(), length) != 0) return kErrShortRead;
    file->Close();
    if (length >= kMaxEncryptedAttachmentBytes) return how.tooLongCode;
    bool ran = false;
    const int32_t result = DecryptAndExtract(block, pathDestFiles, path, services, 0, &ran);
    if (ran) return result;
    const int32_t layers = attachments::DecryptSource(path, 0, services, block, PassOptions{});
    if (layers != kOk) return layers;
    return ExtractImage(attachments::PlainOf(block), attachments::PlainLength(block), pathDestFiles, services, 0);
  }
  SourceAsItComes source(file.get(), block.get(), length);
  if (!source.ReadHead(kPayloadOverhead + (1u << 20))) return kErrShortRead;

  Arrival arrival;
  int32_t walked = kErrGeneric;
  const uint8_t* const image = attachments::PlainOf(block);
  const uint32_t imageLength = attachments::PlainLength(block);
  HelperThread helper;  // after everything its task uses
  const uint64_t ticket = PostWalk(helper, image, imageLength, pathDestFiles, services, 0, arrival, walked);
  PassOptions pass;
  pass.helper = &helper;
  pass.beforeLayers = [&](uint32_t offset, uint32_t n) { source.Before(offset, n); };
  if (ticket != 0) {
    pass.afterLayers = [&](uint32_t offset, uint32_t n) {
      if (source.Has(offset + n)) arrival.Came(offset + n);
    };
  }
  int32_t layers = attachments::DecryptSource(path, 0, services, block, pass);
  const bool whole = source.Finish();
  file->Close();
  if (!whole) layers = kErrShortRead;  // the read's failure comes first
  if (ticket == 0) {
    // No helper: the walk after the layers.
    if (layers != kOk) return layers;
    return ExtractImage(image, imageLength, pathDestFiles, services, 0);
  }
  arrival.Over(layers == kOk, imageLength);
  // The image and the walk's work buffer wiped and let go while the walk
  // puts the files into place.
  arrival.AwaitLeft();
  block.reset();
  helper.Wait(ticket);
  return layers != kOk ? layers : walked;
}

}  // namespace

int32_t KORExtractFiles(AttachmentArchive* archive, const char* pathDestFiles, Platform* services,
                        int32_t progress) {
  PrintProgress(progress == kProgressOn, "nb file(s) ds .kvz : %d\n", archive->GetCount());
  if (archive->GetCount() <= 0) return kErrNoEntries;  // an archive without entries reports -73
  attachments::Extraction extraction(pathDestFiles, services, progress);
  for (int32_t i = 0; i < archive->GetCount(); ++i) {
    uint8_t* data = nullptr;
    uint32_t length = 0;
    int32_t result = archive->GetFile(i, &data, &length);
    if (result == kOk) result = extraction.Add(i, archive->GetName(i), archive->GetNameLength(i), data, length);
    if (result != kOk) return result;
  }
  return extraction.Commit();
}

int32_t DecryptAttachments(Platform* services, const char* sourceFile, const char* pathDestFiles,
                           const char* path, int32_t progress) {
  PrintProgress(progress == kProgressOn, "KORDecrypterPJ\n");
  // "r+b": the source is opened for reading and writing, but not changed.
  const attachments::SourceRead how{ModeUpdate, /*reportOpenFailure=*/true, kErrAttachmentTooBig};
  // The progress lines come in the order of the steps: with them on, the
  // steps go one after the other, as they do when no helper thread can take
  // the walk.
  if (progress != kProgressOn && HelperThread::Enabled()) {
    return ReadDecryptAndExtract(sourceFile, how, pathDestFiles, path, services);
  }
  OwnedBuffer<> block(services, Bytes::kSecret);  // the file, then the archive image behind the headers
  int32_t result = attachments::ReadSource(sourceFile, how, progress, services, block);
  if (result != kOk) return result;
  result = attachments::DecryptSource(path, progress, services, block, PassOptions{});
  if (result != kOk) return result;
  result = ExtractImage(attachments::PlainOf(block), attachments::PlainLength(block), pathDestFiles, services,
                        progress);
  if (result == kOk) PrintProgress(progress == kProgressOn, "KORExtractFiles OK\n");
  return result;
}

}  // namespace korv
