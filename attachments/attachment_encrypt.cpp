// Attachment encryption: the listed files are read whole, packed into one
// archive image, encrypted as one binary payload and written to the target
// file, all in one buffer. Without progress lines the file is written on a
// second thread of the call behind the layers, once both keys' headers
// are on the device.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "attachments/attachment_archive.h"
#include "attachments/attachment_crypt.h"
#include "attachments/attachment_support.h"
#include "keys/pad_cipher.h"
#include "messages/payload.h"
#include "platform/file_names.h"
#include "platform/helper_thread.h"
#include "platform/new_object.h"
#include "platform/owned_buffer.h"
#include "platform/paths.h"
#include "platform/progress.h"
#include "platform/result_codes.h"
#include "platform/system_files.h"

namespace korv {
namespace {

// A name of the list collects at most this many bytes; further bytes of a
// long name are dropped (such a name is longer than any path and refused).
constexpr size_t kListNameBytes = 1023;

// Calls visit(name) for each name of the "|"-separated list, in order, while
// it answers true. A "|" as the very last byte belongs to the last name.
template <typename Visit>
void ForEachListedName(const char* list, Visit&& visit) {
  const size_t length = std::strlen(list);
  char name[kListNameBytes + 1];
  size_t used = 0;
  for (size_t i = 0; i < length; ++i) {
    const char c = list[i];
    const bool last = i + 1 == length;
    if ((c != '|' || last) && used < kListNameBytes) name[used++] = c;
    if (c == '|' || last) {
      name[used] = 0;
      if (!visit(static_cast<const char*>(name))) return;
      used = 0;
    }
  }
}

// The entry name: the bytes after the last separator, looking from the last
// byte down to the second (a separator in the first position is not seen);
// the whole path when there is none or nothing follows it.
const char* BaseName(const char* path) {
  const size_t length = std::strlen(path);
  for (size_t i = length; i-- > 1;) {
    if (path[i] == kPathSeparator) return i + 1 < length ? path + i + 1 : path;
  }
  return path;
}

// What the files of the list measure before anything is read. A format-2
// reader restores at most 32,000,000 bytes per entry, so a list holding a
// bigger file is packed in format 1, which every reader restores. Files
// that cannot be measured are left to the packing pass to report.
struct ListMeasure {
  bool tooBigForLzo = false;
  bool allMeasured = true;
  uint64_t entries = 0;
  uint64_t bytes = 0;     // the files' lengths together
  uint64_t lzoMost = 0;   // the most their LZO1X-1 streams take together
};

ListMeasure MeasureList(const char* list, DiskFile* probe) {
  ListMeasure m;
  ForEachListedName(list, [&](const char* name) {
    uint32_t length = 0;
    ++m.entries;
    if (probe->SetPath(name) == 0 && probe->Open(ModeRead) == 0 && probe->Size(&length) == 0) {
      if (length > kLzoWorkBytes) m.tooBigForLzo = true;
      m.bytes += length;
      m.lzoMost += LzoStoredMost(length);
    } else {
      m.allMeasured = false;
    }
    probe->Close();
    return true;
  });
  return m;
}

// Entry names, distinct within the archive: two files of one base name from
// different folders ("resultat.txt" of two patients) become "resultat.txt"
// and "resultat (2).txt", as Windows compares names, so that no receiver
// keeps one of them only. A number is never one another file of the list
// is named by.
class EntryNames {
 public:
  explicit EntryNames(const char* list) {
    ForEachListedName(list, [this](const char* name) {
      listed_.Add(BaseName(name));
      return true;
    });
  }
  std::string Take(const char* path) { return given_.Take(BaseName(path), 0, &listed_); }

 private:
  names::NameSet listed_;
  names::NameSet given_;
};

// Bytes past the compressor's count that it may have written, for the wipe.
constexpr uint32_t kCompressorMargin = 64;

// Files planned at this size or more are written while they are packed:
// below it the keys' second record costs more than the overlap gives (a
// flush of each key on a disk).
constexpr uint64_t kPackWhileWritingFrom = 16u << 20;
std::atomic<uint64_t> packWhileWritingFrom{kPackWhileWritingFrom};

// The attachment file as it is built: one buffer with room for the two key
// headers in front, then the archive image, each entry written where it
// lies in the image (a stored file read straight there, an LZO stream
// compressed straight there); both layers then go on in place and the file
// is written from the same buffer. Secret until both layers are on: every
// byte written into it, up to the furthest, is wiped when it goes.
class PackedFile {
 public:
  PackedFile(Platform* services, AttachmentArchive* archive, uint64_t planned)
      : services_(services),
        archive_(archive),
        area_(services, Bytes::kSecret),
        planned_(planned),
        used_(kPayloadOverhead + archive->HeadBytes()) {}

  // Room for `more` bytes at At(): 0; -7 when it cannot be had (the image
  // and the headers fit 32 bits, as a serialised image and its layers do).
  // The first room covers the planned file; a file that grew since it was
  // measured moves the bytes so far into a bigger buffer.
  int32_t Room(uint64_t more) {
    const uint64_t need = uint64_t(used_) + more;
    if (need > UINT32_MAX) return kErrNoMemory;
    if (area_ && need <= capacity_) return kOk;
    uint64_t want = need > planned_ ? need : planned_;
    if (area_ && want < need + need / 2) want = need + need / 2;
    if (want > UINT32_MAX) want = UINT32_MAX;
    // Written before it is read: no fill.
    OwnedBuffer<> bigger(services_, Bytes::kSecret,
                         static_cast<uint8_t*>(services_->AllocateForOverwrite(uint32_t(want))), used_);
    if (!bigger) return kErrNoMemory;
    // Nobody else reads or writes the bytes while they move.
    if (area_ && moving_) moving_(true);
    if (area_) services_->CopyBytes(area_.get(), bigger.get(), used_);
    area_ = std::move(bigger);  // the old buffer is wiped as it goes
    capacity_ = uint32_t(want);
    if (moving_) moving_(false);
    return kOk;
  }
  // Told before (true) and after (false) the bytes so far move into a
  // bigger buffer.
  void OnMove(std::function<void(bool before)> moving) { moving_ = std::move(moving); }
  // The file's bytes so far (headers' room, image head, whole entries).
  uint32_t Used() const { return used_; }
  // The image's head written now, with the entries it will hold, for a
  // file whose first bytes leave before the last entry is in (Finish then
  // leaves the head alone).
  void HeadNow(uint32_t entries) {
    archive_->PutHead(area_.get() + kPayloadOverhead, entries);
    headWritten_ = true;
  }
  uint8_t* At() const { return area_.get() + used_; }
  // The bytes from At() on that may hold plaintext now, for the wipe: at
  // least `count` (Touched), or exactly `count` once a writer said how far
  // it wrote (Reached; nothing beyond was written before).
  void Touched(uint64_t count) {
    if (uint64_t(used_) + count > area_.length()) Reached(count);
  }
  void Reached(uint64_t count) {
    const uint64_t reach = uint64_t(used_) + count;
    area_.setLength(uint32_t(reach < capacity_ ? reach : capacity_));
  }
  // The entry whose data (stored bytes) follow its head at At(), in the
  // room made for them.
  void AddEntry(const ArchiveEntryInfo& info, const std::string& name, uint32_t stored) {
    const auto nameLength = uint32_t(std::strlen(name.c_str()));
    const uint64_t bytes = EntryHeadBytes(nameLength) + stored;
    Touched(bytes);
    archive_->PutEntryHead(info, name.c_str(), nameLength, At());
    used_ += uint32_t(bytes);
    ++entries_;
  }
  uint32_t Entries() const { return entries_; }

  // The end mark and the head: the image is whole. 0 or -7.
  int32_t Finish() {
    const int32_t result = Room(kArchiveEndBytes);
    if (result != kOk) return result;
    std::memset(At(), 0, kArchiveEndBytes);
    Touched(kArchiveEndBytes);
    used_ += kArchiveEndBytes;
    if (!headWritten_) archive_->PutHead(area_.get() + kPayloadOverhead, entries_);
    return kOk;
  }
  uint8_t* Block() const { return area_.get(); }
  uint32_t ImageLength() const { return used_ - kPayloadOverhead; }
  // Once both layers are on, the file's bytes are ciphertext: handed over
  // to a public buffer, unwiped.
  OwnedBuffer<> Encrypted() {
    const uint32_t length = used_;
    return OwnedBuffer<>(services_, Bytes::kPublic, area_.release(), length);
  }

 private:
  Platform* services_;
  AttachmentArchive* archive_;
  OwnedBuffer<> area_;
  uint32_t capacity_ = 0;
  uint64_t planned_;
  uint32_t used_;
  uint32_t entries_ = 0;
  bool headWritten_ = false;
  std::function<void(bool)> moving_;
};

// The reading and compressing of the listed files. A stored (format-1)
// file is read straight into its place in the image; a format-2 file into
// one source buffer, kept for the next file and wiped when it goes, and
// compressed from there into its place.
class Packer {
 public:
  Packer(Platform* services, int32_t format, PackedFile* file)
      : services_(services),
        lzo_(format == kArchiveFormatLzo),
        file_(file),
        source_(services, Bytes::kSecret),
        work_(services, Bytes::kPublic) {}

  // Reads one listed file and adds it to the image. Results: 0, -7, -14,
  // -15, -23, -43.
  int32_t Pack(const char* name, const std::string& entryName, DiskFile* reader, int32_t progress) {
    PrintProgress(progress == kProgressOn, "source filename = %s\n", name);
    // A path longer than the file object's path field is refused, never cut.
    if (reader->SetPath(name) != 0) return kErrKeyMissing;
    const int32_t result = ReadAndAdd(entryName, reader, progress);
    reader->Close();
    return result;
  }

 private:
  int32_t ReadAndAdd(const std::string& entryName, DiskFile* reader, int32_t progress) {
    // "r+b": the sources are opened for reading and writing, but not
    // changed. An empty file is an entry of no bytes.
    if (reader->Open(ModeUpdate) != 0) return kErrKeyMissing;
    uint32_t length = 0;
    if (reader->Size(&length) != 0) return kErrShortRead;
    PrintProgress(progress == kProgressOn, "length = %i\n", int(length));
    if (reader->Seek(0) != 0) return kErrShortRead;
    const uint64_t head = EntryHeadBytes(uint32_t(std::strlen(entryName.c_str())));
    const uint64_t room = head + (lzo_ ? LzoStoredMost(length) : length) + kArchiveEndBytes;
    int32_t result = kOk;
    if (length != 0) {
      uint8_t* into = nullptr;
      if (lzo_) {
        if (source_.length() < length) {
          // The read fills the buffer whole (or fails): no fill first.
          source_.reset();
          source_.reset(static_cast<uint8_t*>(services_->AllocateForOverwrite(length)), length);
          if (!source_) return kErrNoMemory;
        }
        into = source_.get();
      } else {
        result = file_->Room(room);
        if (result != kOk) return result;
        file_->Touched(head + length);
        into = file_->At() + head;
      }
      if (reader->Read(into, length) != 0) return kErrShortRead;
    }
    // The archive holds 1000 entries; a further file cannot be added.
    if (file_->Entries() >= uint32_t(kArchiveMaxEntries)) return kErrNoMemory;
    result = file_->Room(room);  // made above for a stored file that is not empty
    if (result != kOk) return result;
    ArchiveEntryInfo info;
    info.fileType = kUnknownFourCharCode;
    info.fileCreator = kUnknownFourCharCode;
    uint32_t stored = length;
    if (lzo_) {
      if (!work_) {
        work_.reset(static_cast<uint8_t*>(services_->AllocateForOverwrite(LzoCompressWorkBytes())),
                    LzoCompressWorkBytes());
        if (!work_) return kErrNoMemory;
      }
      // Until the compressor says how far it wrote, all its room counts for
      // the wipe.
      file_->Touched(room - kArchiveEndBytes);
      result = LzoCompress(length != 0 ? source_.get() : nullptr, length, file_->At() + head, &stored, work_.get());
      if (result != kOk) return result;
      // The compressor copies literals in wide steps: a margin past its
      // count stays counted for the wipe.
      file_->Reached(head + stored + kCompressorMargin);
    }
    info.storedLength = stored;
    file_->AddEntry(info, entryName, stored);
    lastMost_ = lzo_ ? LzoStoredMost(length) : length;
    return kOk;
  }

 public:
  // The most the last file added could have taken in the image, as its
  // measure counted it.
  uint64_t LastMost() const { return lastMost_; }

 private:

  Platform* services_;
  bool lzo_;
  PackedFile* file_;
  OwnedBuffer<> source_;  // the last format-2 file read, until the next one
  OwnedBuffer<> work_;    // the compressor's dictionary: positions in the data, not its bytes
  uint64_t lastMost_ = 0;
};

// The attachment file written behind the pass that puts the layers on:
// opened once both keys' new headers are on the device (`begun`), then
// written on the call's helper thread a stretch at a time, each as soon as
// both layers are on it, while the pass goes on over the rest. It is put
// into place as PutAttachmentFile puts a whole file, once the pass is over
// and every byte written; a pass that fails leaves no file (the temporary
// goes with the set). The keystream of every byte written is recorded as
// used on the device before it is written.
class WriteBehind {
 public:
  WriteBehind(const char* path, const uint8_t* file, uint32_t length) : path_(path), file_(file), length_(length) {}

  // The pass's thread, once the headers are down: the temporary made (its
  // failure is the call's answer, -13, the pass going on as when the
  // target is created after it), and the writes handed to the helper.
  void Begin(HelperThread* helper) {
    begun_ = true;
    // A path longer than the path field is refused, never cut.
    if (path_ == nullptr || std::strlen(path_) > kMaxPathBytes || !output_.Begin(path_, OutputSet::AtLink::kFollowLink)) {
      code_ = kErrCreateFile;
      return;
    }
    Came(kPayloadOverhead);  // both headers, as they will stay
    ticket_ = helper->Post([this] { WriteAsItComes(); });
    if (ticket_ == 0) writeHere_ = true;  // no thread: the whole file once the pass is over
  }
  // The pass's thread: the file's bytes [0, upTo) are final.
  void Came(uint32_t upTo) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ready_ = upTo;
    }
    changed_.notify_one();
  }
  bool Begun() const { return begun_; }

  // Once the pass answered `passed`: its code when it failed (nothing is
  // placed), else the file's: 0, -13 or -24, as PutAttachmentFile's.
  int32_t End(HelperThread* helper, int32_t passed) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      over_ = true;
      whole_ = passed == kOk;
      if (whole_) ready_ = length_;
    }
    changed_.notify_one();
    helper->Wait(ticket_);
    if (passed != kOk) return passed;
    if (code_ != kOk) return code_;
    if (writeHere_) WriteAsItComes();
    if (written_ != length_ || !output_.Finish()) return kErrShortWrite;
    if (output_.Commit()) return kOk;
    return output_.LastFailure() == OutputSet::Failure::kNotFlushed ? kErrShortWrite : kErrCreateFile;
  }

 private:
  // Writes in steps of at least this many bytes while the pass runs.
  static constexpr uint32_t kStep = 1u << 20;

  void WriteAsItComes() {
    for (;;) {
      uint32_t upTo = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return over_ || ready_ - written_ >= kStep || ready_ == length_; });
        if (over_ && !whole_) return;
        upTo = ready_;
      }
      if (upTo > written_) {
        if (!output_.File().Write(file_ + written_, upTo - written_)) return;  // written_ stays short: -24
        written_ = upTo;
      }
      if (written_ == length_) return;
    }
  }

  const char* path_;
  const uint8_t* file_;
  uint32_t length_;
  OutputSet output_;
  bool begun_ = false;
  bool writeHere_ = false;
  int32_t code_ = kOk;
  uint64_t ticket_ = 0;
  uint32_t written_ = 0;  // the writer's own
  std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t ready_ = 0;
  bool over_ = false;
  bool whole_ = false;
};

// The layers put on the packed file and the file written behind them (see
// WriteBehind); when the pass does not tell its stretches (it is not the
// pass of both layers together), the whole file is written once it is
// over. Answers as the two steps in turn.
int32_t EncryptAndPut(Platform* services, PackedFile* file, const char* targetfilename, const char* username,
                      const char* keypath) {
  uint8_t* const block = file->Block();
  const uint32_t length = file->ImageLength() + kPayloadOverhead;
  WriteBehind behind(targetfilename, block, length);
  HelperThread helper;  // after everything its task uses
  PassOptions pass;
  pass.helper = &helper;
  pass.recordFirst = true;
  pass.begun = [&](const uint8_t*, const uint8_t*) { behind.Begin(&helper); };
  pass.afterLayers = [&](uint32_t offset, uint32_t n) {
    if (behind.Begun()) behind.Came(kPayloadOverhead + offset + n);
  };
  const int32_t result = EncryptPayloadInPlace(services, block, file->ImageLength(), username, keypath, 0, pass);
  if (behind.Begun()) {
    const int32_t placed = behind.End(&helper, result);
    if (result == kOk) file->Encrypted();  // ciphertext: released as it is
    return placed;
  }
  if (result != kOk) return result;
  OwnedBuffer<> encrypted = file->Encrypted();  // not secret, not wiped
  return attachments::PutAttachmentFile(targetfilename, encrypted.get(), encrypted.length());
}

// The attachment file written while the files are still being packed:
// once the most the image can come to fits the sender's fresh keystream,
// both keys' headers go down for that much (PayloadStretches::Record),
// and from then on the call's helper thread puts the layers on each entry
// the packing finishes and writes it out, while the next files are read
// and compressed. When the image is whole, the headers go down again for
// its length (what the steps in turn store) and the file is put into place
// as PutAttachmentFile puts it. Until the bound fits, nothing is recorded
// and the packing goes on as ever (Running false at the end: the steps in
// turn follow, with every code as theirs).
class PackWhileWriting {
 public:
  PackWhileWriting(Platform* services, PackedFile* file, const char* path, const char* username, const char* keypath,
                   uint32_t entries)
      : file_(file), path_(path), entries_(entries), keys_(services, username, keypath) {}
  ~PackWhileWriting() { Stop(); }
  PackWhileWriting(const PackWhileWriting&) = delete;
  PackWhileWriting& operator=(const PackWhileWriting&) = delete;

  // After each file added: `most`, what the image can come to at most.
  void Added(uint64_t most) {
    if (running_) {
      Came(file_->Used());
      return;
    }
    if (givenUp_) return;
    if (!held_) {
      const int32_t started = keys_.Start(&room_);
      held_ = started == kOk;
      if (!held_) {
        // The steps in turn meet a key's fault with their code; memory that
        // could not be had is the call's answer all the same.
        givenUp_ = true;
        if (started == kErrNoMemory) startFailure_ = started;
        return;
      }
    }
    if (most <= room_) Begin(uint32_t(most));  // else later files may tighten the bound
  }
  bool Running() const { return running_; }
  // Not 0 when the keys could not be taken for want of memory.
  int32_t StartFailure() const { return startFailure_; }

  // Once the image is whole (file->Finish): the call's answer.
  int32_t End() {
    const uint32_t image = file_->ImageLength();
    // The writer still, its first record down (or failed).
    Hold(true);
    if (failed_ == kOk && image > recorded_) {
      // More than measured (a file grew meanwhile): recorded before it
      // leaves, when the sender's key holds it.
      code_ = image > room_ ? kErrKeyExhausted : keys_.Record(image);
      if (code_ == kOk) {
        std::lock_guard<std::mutex> lock(mutex_);
        recorded_ = image;
      }
    }
    Hold(false);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ready_ = file_->Used();
      over_ = true;
      if (code_ != kOk) stop_ = true;
    }
    changed_.notify_all();
    if (code_ == kOk && noThread_) Write();
    helper_.Wait(ticket_);
    if (code_ == kOk) code_ = failed_;
    // The headers as the steps in turn leave them, then the keys let go.
    if (code_ == kOk) code_ = keys_.Record(image);
    const int32_t closed = keys_.End();
    if (code_ == kOk) code_ = closed;
    if (code_ != kOk) return code_;
    if (!opened_) return kErrCreateFile;
    if (written_ != file_->Used() || !output_.Finish()) return kErrShortWrite;
    if (output_.Commit()) return kOk;
    return output_.LastFailure() == OutputSet::Failure::kNotFlushed ? kErrShortWrite : kErrCreateFile;
  }

  // The writer stopped, the keys let go: as they were when nothing was
  // recorded, else at the last record.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    helper_.Join();
    file_->OnMove(nullptr);
    keys_.End();
  }

 private:
  static constexpr uint32_t kStep = 1u << 20;

  // The writer starts with the keys' first record, so that the packing
  // goes on meanwhile.
  void Begin(uint32_t most) {
    running_ = true;
    most_ = most;
    file_->HeadNow(entries_);
    file_->OnMove([this](bool before) { Hold(before); });
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ready_ = file_->Used();
      busy_ = true;  // until the record is down
    }
    ticket_ = helper_.Post([this] { Write(); });
    if (ticket_ == 0) {
      // No thread: the record now, the whole file at the end, here.
      noThread_ = true;
      Open();
      std::lock_guard<std::mutex> lock(mutex_);
      busy_ = false;
    }
  }

  // Both keys' headers down for the most the image can come to, the
  // file's headers made, then the target, as after the steps' commits (one
  // that cannot be made is the answer, the keys going on).
  void Open() {
    failed_ = keys_.Record(most_);
    if (failed_ != kOk) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      recorded_ = most_;
    }
    failed_ = keys_.Headers(file_->Block());
    if (failed_ != kOk) return;
    opened_ = path_ != nullptr && std::strlen(path_) <= kMaxPathBytes &&
              output_.Begin(path_, OutputSet::AtLink::kFollowLink);
  }

  void Came(uint32_t upTo) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ready_ = upTo;
    }
    changed_.notify_all();
  }
  // Holds the writer still (true) while the file's bytes move or the
  // headers are recorded again, and lets it go on (false).
  void Hold(bool hold) {
    std::unique_lock<std::mutex> lock(mutex_);
    still_ = hold;
    if (hold) {
      changed_.wait(lock, [&] { return !busy_; });
    } else {
      lock.unlock();
      changed_.notify_all();
    }
  }

  // The writer: each stretch the packing finished and the record covers,
  // its layers put on and written, in order, until the file is over.
  void Write() {
    if (!noThread_) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) {
          busy_ = false;  // the packing failed first: nothing recorded
          return;
        }
      }
      Open();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = false;
        if (failed_ != kOk) stop_ = true;
      }
      changed_.notify_all();
    }
    for (;;) {
      uint32_t upTo = 0;
      uint8_t* block = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto limit = [&] {
          const uint32_t recorded = kPayloadOverhead + recorded_;
          return ready_ < recorded ? ready_ : recorded;
        };
        // A step at a time while the packing goes on (a list of many small
        // files is not written file by file), the rest once it is over.
        changed_.wait(lock, [&] {
          return stop_ || (!still_ && (limit() >= done_ + kStep || (over_ && limit() > done_))) ||
                 (over_ && limit() <= done_);
        });
        if (stop_ || limit() <= done_) return;
        upTo = limit();
        block = file_->Block();
        busy_ = true;
      }
      while (done_ < upTo && failed_ == kOk) {
        const uint32_t n = upTo - done_ < kStep ? upTo - done_ : kStep;
        // The headers' bytes are whole already; the rest gets its layers.
        if (done_ >= kPayloadOverhead) {
          failed_ = keys_.Put(block + done_, n);
        } else if (done_ + n > kPayloadOverhead) {
          failed_ = keys_.Put(block + kPayloadOverhead, done_ + n - kPayloadOverhead);
        }
        if (failed_ == kOk && opened_ && written_ == done_ && output_.File().Write(block + done_, n)) written_ += n;
        done_ += n;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = false;
        if (failed_ != kOk) stop_ = true;
      }
      changed_.notify_all();
    }
  }

  PackedFile* file_;
  const char* path_;
  uint32_t entries_;
  PayloadStretches keys_;
  OutputSet output_;
  // The pass's thread's.
  bool givenUp_ = false;  // no stretches this call
  bool held_ = false;     // both keys held
  bool running_ = false;  // headers recorded (or their record failed)
  bool noThread_ = false;
  int32_t code_ = kOk;
  int32_t startFailure_ = kOk;
  uint32_t room_ = 0;
  uint32_t most_ = 0;      // what the first record counts
  // The writer's, read by the pass's thread while it is held still or once
  // it has ended (recorded_ under the mutex).
  bool opened_ = false;
  uint32_t recorded_ = 0;  // image bytes the keys' headers count
  int32_t failed_ = kOk;   // a record, or a stretch whose keystream could not be taken
  uint32_t done_ = 0;      // file bytes the writer is through with
  uint32_t written_ = 0;   // of them, written out
  uint64_t ticket_ = 0;
  // Shared, under the mutex.
  std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t ready_ = 0;
  bool over_ = false;
  bool stop_ = false;
  bool still_ = false;
  bool busy_ = false;
  HelperThread helper_;  // last: its task uses the rest
};

}  // namespace

void TunePackWhileWriting(uint64_t from) {
  packWhileWritingFrom.store(from != 0 ? from : kPackWhileWritingFrom, std::memory_order_relaxed);
}

int32_t EncryptAttachments(Platform* services, const char* filesToCrypt, const char* targetfilename,
                           const char* username, const char* keypath, const char* fieldto, int32_t format,
                           int32_t progress) {
  std::unique_ptr<DiskFile> reader = NewObject<DiskFile>();
  if (!reader) return kErrNoMemory;
  reader->Init(services);
  std::unique_ptr<AttachmentArchive> archive = NewObject<AttachmentArchive>();
  if (!archive) return kErrNoMemory;

  // Format 2 is kept unless a file is too big for what its readers restore.
  const ListMeasure measure = MeasureList(filesToCrypt, reader.get());
  // An archive of no entries is refused by every reader: no keystream is
  // spent on it, no target written.
  if (measure.entries == 0) return kErrNoFiles;
  const int32_t packFormat = format == kArchiveFormatLzo && measure.tooBigForLzo ? 1 : format;
  archive->Init(services, packFormat);
  archive->SetFieldTo(fieldto);
  archive->SetUserName(username);
  PrintProgress(progress == kProgressOn, "userKey = %s\n", username);

  // The planned file: the layers' headers, the image's head, each entry's
  // head (a name as long as the list holds, a few bytes more for a number)
  // and its data at most, the end mark. Pages never written cost nothing.
  const uint64_t planned = kPayloadOverhead + archive->HeadBytes() +
                           measure.entries * EntryHeadBytes(kListNameBytes + 16) +
                           (packFormat == kArchiveFormatLzo ? measure.lzoMost : measure.bytes) +
                           kArchiveEndBytes;
  PackedFile file(services, archive.get(), planned);
  // Without progress lines a long file may be written while the files are
  // packed (PackWhileWriting), when every file of the list could be
  // measured (a file that cannot is reported by the packing, before any
  // key is looked at). A short one is not: recording the keys twice would
  // cost more than the overlap gives.
  const bool asPacked = progress != kProgressOn && HelperThread::Enabled() && measure.allMeasured &&
                        measure.entries <= uint64_t(kArchiveMaxEntries) &&
                        planned >= packWhileWritingFrom.load(std::memory_order_relaxed);
  std::optional<PackWhileWriting> writing;
  if (asPacked) writing.emplace(services, &file, targetfilename, username, keypath, uint32_t(measure.entries));
  int32_t result = kOk;
  {
    Packer packer(services, packFormat, &file);
    EntryNames entryNames(filesToCrypt);
    // What the files not yet packed may take at most.
    uint64_t mostLeft = packFormat == kArchiveFormatLzo ? measure.lzoMost : measure.bytes;
    uint64_t entriesLeft = measure.entries;
    ForEachListedName(filesToCrypt, [&](const char* name) {
      result = packer.Pack(name, entryNames.Take(name), reader.get(), progress);
      if (result != kOk) return false;
      if (writing) {
        mostLeft -= packer.LastMost() < mostLeft ? packer.LastMost() : mostLeft;
        if (entriesLeft > 0) --entriesLeft;
        writing->Added(uint64_t(file.Used() - kPayloadOverhead) + mostLeft +
                       entriesLeft * EntryHeadBytes(kListNameBytes + 16) + kArchiveEndBytes);
      }
      return true;
    });
  }
  if (result != kOk) return result;
  result = file.Finish();
  if (result != kOk) return result;

  const uint32_t encryptedLength = file.ImageLength() + kPayloadOverhead;
  if (writing && writing->StartFailure() != kOk) return writing->StartFailure();
  if (writing && writing->Running()) {
    result = writing->End();
    if (result != kOk) return result;
    file.Encrypted();  // ciphertext: released as it is
  } else if (progress != kProgressOn && HelperThread::Enabled()) {
    if (writing) writing->Stop();  // its keys let go, as they were
    // The file written behind the layers.
    result = EncryptAndPut(services, &file, targetfilename, username, keypath);
    if (result != kOk) return result;
  } else {
    // The steps in turn: the layers on the whole file, then the file.
    result = EncryptPayloadInPlace(services, file.Block(), file.ImageLength(), username, keypath, 0);
    if (result != kOk) return result;
    OwnedBuffer<> encrypted = file.Encrypted();  // not secret, not wiped
    result = attachments::PutAttachmentFile(targetfilename, encrypted.get(), encrypted.length());
    if (result != kOk) return result;
  }

  PrintProgress(progress == kProgressOn, "Cryptage OK, fichier resultat : %s, length=%d\n", targetfilename,
                int(encryptedLength));
  PrintProgress(progress == kProgressOn, packFormat == kArchiveFormatLzo ? "Compression LZO\n" : "Sans Compression \n");
  return kOk;
}

}  // namespace korv
