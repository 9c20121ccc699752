#include "attachments/attachment_archive.h"

#include <lzo/lzo1x.h>

#include <cstring>
#include <functional>
#include <utility>

#include "platform/owned_buffer.h"
#include "platform/result_codes.h"
#include "platform/secure_wipe.h"

namespace korv {
namespace {

// Entries, their names, the archive images, the compressor's output and the
// decompressor's work area are plaintext of the attachments: every buffer
// that holds them is wiped before it goes back to the heap.

// Restored bytes counted past what the decoder reports, for the wipe of its
// work area: a margin should it copy in wide steps beyond its count.
constexpr uint32_t kDecoderMargin = 64;

// A bounded reader over the archive buffer: every take checks the bytes left
// before it copies, through the services object's GetBytes.
class ArchiveReader {
 public:
  // `await`, when given, is told how far the bytes must be there before
  // each step reads them (false: they never will be, and the step fails).
  ArchiveReader(Platform* services, const uint8_t* buffer, uint32_t length, uint32_t position,
                const std::function<bool(uint32_t)>* await = nullptr)
      : services_(services), buffer_(buffer), length_(length), position_(position), await_(await) {}

  uint32_t remaining() const { return length_ - position_; }
  uint32_t position() const { return position_; }
  const uint8_t* here() const { return buffer_ + position_; }

  // Copies n bytes (destination may be null to skip them); false, with
  // nothing copied and the position unmoved, when fewer remain.
  bool take(void* destination, uint32_t n) {
    if (await_ != nullptr && *await_) {
      const uint64_t end = uint64_t(position_) + n;
      if (!(*await_)(end < length_ ? uint32_t(end) : length_)) return false;
    }
    const uint32_t before = position_;
    services_->GetBytes(buffer_, length_, destination, n, &position_);
    return n == 0 || position_ != before;
  }

  bool take32(uint32_t* value) {
    if (!take(value, 4)) return false;
    services_->ByteSwap32(value);  // stored big-endian
    return true;
  }

 private:
  Platform* services_;
  const uint8_t* buffer_;
  uint32_t length_;
  uint32_t position_;
  const std::function<bool(uint32_t)>* await_;
};

// The 48-byte record in the field order of the layout, the two gaps
// skipped, no byte-order change.
void ReadEntryFields(Platform* services, const uint8_t* bytes, ArchiveEntryInfo* r) {
  uint32_t position = 0;
  auto get = [&](void* field, uint32_t width) {
    services->GetBytes(bytes, kArchiveEntryInfoBytes, field, width, &position);
  };
  get(&r->aux1, 2);
  get(&r->aux2, 2);
  get(&r->aux3, 2);
  get(nullptr, 2);  // gap
  get(&r->aux4, 4);
  get(&r->aux5, 2);
  get(&r->aux6, 2);
  get(&r->aux7, 2);
  get(nullptr, 2);  // gap
  get(&r->aux8, 4);
  get(&r->fileType, 4);
  get(&r->fileCreator, 4);
  get(&r->aux9, 4);
  get(&r->aux10, 4);
  get(&r->storedLength, 4);
  get(&r->aux11, 4);
}

void SwapEntryFields(Platform* services, ArchiveEntryInfo* r) {
  services->ByteSwap16(&r->aux1);
  services->ByteSwap16(&r->aux2);
  services->ByteSwap16(&r->aux3);
  services->ByteSwap16(&r->aux5);
  services->ByteSwap16(&r->aux6);
  services->ByteSwap16(&r->aux7);
  services->ByteSwap32(&r->aux4);
  services->ByteSwap32(&r->aux8);
  services->ByteSwap32(&r->fileType);
  services->ByteSwap32(&r->fileCreator);
  services->ByteSwap32(&r->aux9);
  services->ByteSwap32(&r->aux10);
  services->ByteSwap32(&r->storedLength);
  services->ByteSwap32(&r->aux11);
}

}  // namespace

// Decompresses one format-2 entry into the walk's work buffer. The stream
// does not say how long its output is: the first try uses the reader's fixed
// size, then the size doubles while the output overruns, up to the sane
// bound, so bigger files that other senders packed in format 2 restore too.
// An LZO1X stream yields at most 255 output bytes per input byte, which caps
// the work buffer for short streams; and the archive's restored total may
// take only `budget` bytes more: an output past that is refused (-53) as
// soon as it shows, with a buffer one byte over the budget at most. The
// decoder writes the work buffer before anything reads it, so it is neither
// filled on allocation nor renewed for each entry: the buffer of an earlier
// entry is tried first.
static int32_t Decompress(Platform* services, const uint8_t* stream, uint32_t streamLength, uint64_t budget,
                          OwnedBuffer<>& work, uint32_t* workCapacity, uint32_t* outLength) {
  const uint64_t possible = uint64_t(streamLength) * 256 + 1024;
  const uint64_t limit = possible < kLzoMaxOutputBytes ? possible : kLzoMaxOutputBytes;
  const bool budgetBinds = budget < limit;
  const uint32_t ceiling = uint32_t(budgetBinds ? budget + 1 : limit);
  const uint32_t first = kLzoWorkBytes < ceiling ? kLzoWorkBytes : ceiling;
  uint32_t want = work ? *workCapacity : first;  // an earlier entry's buffer first
  for (;;) {
    if (!work || *workCapacity < want) {
      work.reset();
      *workCapacity = 0;
      work.reset(static_cast<uint8_t*>(services->AllocateForOverwrite(want)), 0);
      if (!work) return kErrNoMemory;
      *workCapacity = want;
    }
    lzo_uint produced = *workCapacity;
    const int lzoResult = lzo1x_decompress_safe(stream, streamLength, work.get(), &produced, nullptr);
    // The wipe of the work area covers everything the decoder may have
    // written: all of it when it stopped on an error.
    const uint64_t reach = lzoResult == LZO_E_OK ? uint64_t(produced) + kDecoderMargin : *workCapacity;
    const uint32_t written = reach < *workCapacity ? uint32_t(reach) : *workCapacity;
    if (written > work.length()) work.setLength(written);
    if (lzoResult == LZO_E_OK && produced <= *workCapacity) {
      if (produced > budget) return kErrArchiveTooBig;
      *outLength = uint32_t(produced);
      return kOk;
    }
    if (lzoResult != LZO_E_OUTPUT_OVERRUN) return kErrLzoStream;
    if (*workCapacity >= ceiling) return budgetBinds ? kErrArchiveTooBig : kErrLzoStream;
    const uint64_t grown = *workCapacity < first ? first : uint64_t(*workCapacity) * 2;
    want = uint32_t(grown < ceiling ? grown : ceiling);
  }
}

uint32_t LzoCompressWorkBytes() { return LZO1X_1_MEM_COMPRESS; }

int32_t LzoCompress(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t* outLength, void* work) {
  *outLength = 0;
  if (lzo_init() != LZO_E_OK) return kErrLzoMismatch;
  // An empty file compresses to the three bytes that end a stream; the
  // compressor is handed a real address all the same.
  static const uint8_t kNothing = 0;
  // The dictionary's entries are looked at before they are set: stale ones
  // from an earlier file would change the stream.
  std::memset(work, 0, LZO1X_1_MEM_COMPRESS);
  lzo_uint produced = 0;
  if (lzo1x_1_compress(data != nullptr ? data : &kNothing, length, out, &produced, work) != LZO_E_OK) {
    return kErrLzoStream;
  }
  *outLength = uint32_t(produced);
  return kOk;
}

// A copy of n bytes in a buffer of its own; null for 0 bytes (no buffer is
// obtained for nothing) and when the buffer cannot be obtained.
static uint8_t* CopyOf(Platform* services, const uint8_t* bytes, uint32_t n) {
  auto* copy = static_cast<uint8_t*>(services->AllocateForOverwrite(n));
  if (copy != nullptr) services->CopyBytes(bytes, copy, n);
  return copy;
}

// ------------------------------------------------------------ ArchiveCursor
ArchiveCursor::ArchiveCursor(Platform* services, uint64_t maxRestored)
    : services_(services), maxRestored_(maxRestored), work_(services, Bytes::kSecret) {}

int32_t ArchiveCursor::Open(const uint8_t* image, uint32_t length) {
  image_ = image;
  length_ = length;
  if (image == nullptr || length <= kArchiveMagicWindow) return kOk;  // not an archive
  if (await_ && !await_(kArchiveMagicWindow)) return kErrArchiveTruncated;
  const int32_t magicAt = services_->FindFirst(image, kArchiveMagicWindow, kArchiveMagic);
  if (magicAt < 0) return kOk;
  ArchiveReader in(services_, image, length, uint32_t(magicAt) + kArchiveMagicLength, &await_);

  if (!in.take32(&format_)) return kErrArchiveTruncated;
  hasFormat_ = true;
  const uint8_t* userName = in.here();
  uint32_t fieldToLength = 0;
  if (!in.take(nullptr, kArchiveUserNameBytes)) return kErrArchiveTruncated;
  userName_ = userName;
  if (!in.take32(&fieldToLength)) return kErrArchiveTruncated;
  if (fieldToLength >= kArchiveFieldToBytes) return kOk;  // nothing more is read
  const uint8_t* fieldTo = in.here();
  if (!in.take(nullptr, fieldToLength)) return kErrArchiveTruncated;
  fieldTo_ = fieldTo;
  fieldToLength_ = fieldToLength;
  uint32_t declared = 0;
  if (!in.take32(&declared)) return kErrArchiveTruncated;
  declared_ = declared;
  position_ = in.position();
  return kOk;
}

int32_t ArchiveCursor::Next(ArchiveEntryView* entry) {
  *entry = ArchiveEntryView{};
  viewInWork_ = false;
  if (stopped_ != kOk) return stopped_;
  auto stop = [this](int32_t code) { return stopped_ = code; };
  // The tables of a loaded archive end at 1000 entries; an archive that
  // claims more is not one of ours.
  if (read_ >= declared_ || read_ >= uint32_t(kArchiveMaxEntries)) return stop(kErrArchiveTruncated);

  ArchiveReader in(services_, image_, length_, position_, &await_);
  uint8_t infoBytes[kArchiveEntryInfoBytes];
  uint32_t nameLength = 0;
  if (!in.take(infoBytes, sizeof infoBytes) || !in.take32(&nameLength) || nameLength > in.remaining()) {
    return stop(kErrArchiveTruncated);
  }
  ArchiveEntryInfo info;
  ReadEntryFields(services_, infoBytes, &info);
  SwapEntryFields(services_, &info);
  const char* name = reinterpret_cast<const char*>(in.here());
  in.take(nullptr, nameLength);  // fits: checked above
  // Sizes from the image are checked against what it holds.
  if (info.storedLength > in.remaining()) return stop(kErrArchiveTruncated);
  const uint8_t* stored = in.here();
  const uint32_t storedLength = info.storedLength;
  in.take(nullptr, storedLength);  // fits: checked above
  position_ = in.position();
  ++read_;

  entry->info = info;
  entry->name = name;
  entry->nameLength = nameLength;
  const uint64_t budget = maxRestored_ - restored_;
  if (format_ != uint32_t(kArchiveFormatLzo)) {
    if (storedLength > budget) return stop(kErrArchiveTooBig);
    restored_ += storedLength;
    entry->data = storedLength != 0 ? stored : nullptr;
    entry->length = storedLength;
    return kOk;
  }
  uint32_t outLength = 0;
  const int32_t result = lzo_init() != LZO_E_OK
                             ? kErrLzoMismatch
                             : Decompress(services_, stored, storedLength, budget, work_, &workCapacity_, &outLength);
  if (result == kErrArchiveTooBig || result == kErrNoMemory) return stop(result);
  if (result != kOk) {
    // Handed out in its stored form; the walk goes on.
    entry->data = storedLength != 0 ? stored : nullptr;
    entry->length = storedLength;
    return result;
  }
  restored_ += outLength;
  entry->info.storedLength = outLength;
  entry->length = outLength;
  entry->data = outLength != 0 ? work_.get() : nullptr;  // decompressed to nothing: no data
  viewInWork_ = outLength != 0;
  viewLength_ = outLength;
  return kOk;
}

bool ArchiveCursor::TakeRestored(OwnedBuffer<>* into) {
  if (!viewInWork_ || viewLength_ < workCapacity_ / 2) return false;
  // What earlier entries left beyond this one's bytes goes now.
  SecureWipe(work_.get() + viewLength_, work_.length() > viewLength_ ? work_.length() - viewLength_ : 0);
  *into = std::move(work_);
  into->setLength(viewLength_);
  work_ = OwnedBuffer<>(services_, Bytes::kSecret);
  workCapacity_ = 0;
  viewInWork_ = false;
  return true;
}

void ArchiveCursor::ReleaseWork(OwnedBuffer<>* into) {
  *into = std::move(work_);
  work_ = OwnedBuffer<>(services_, Bytes::kSecret);
  workCapacity_ = 0;
  viewInWork_ = false;
}

int32_t AttachmentArchive::Init(Platform* services, int32_t format) {
  const int32_t result = InitServices(services);
  if (result == 0) format_ = format;
  return result;
}

void AttachmentArchive::SetUserName(const char* text) {
  // The field is written whole: the bytes after the terminator stay zero.
  std::memset(username_, 0, sizeof username_);
  if (text != nullptr) std::strncpy(username_, text, sizeof username_ - 1);
}

void AttachmentArchive::GetUserName(char* out) {
  if (std::memchr(username_, 0, sizeof username_) == nullptr) {
    out[0] = 0;  // a loaded field without terminator is no text
    return;
  }
  std::memcpy(out, username_, std::strlen(username_) + 1);
}

void AttachmentArchive::SetFieldTo(const char* text) {
  std::memset(fieldto_, 0, sizeof fieldto_);
  if (text != nullptr) std::strncpy(fieldto_, text, sizeof fieldto_ - 1);
}

int32_t AttachmentArchive::AddFile(const ArchiveEntryInfo& info, uint8_t* data, uint32_t length,
                                   const char* name) {
  // The tables hold 1000 entries; a further file cannot be added.
  if (count_ >= kArchiveMaxEntries) return kErrNoMemory;
  ArchiveEntryInfo record = info;
  uint8_t* entryData = data;
  uint32_t entryLength = length;
  OwnedBuffer<> compressed(services_, Bytes::kSecret);
  if (format_ == kArchiveFormatLzo) {
    const uint64_t capacity = 2 * uint64_t(length) + 100;  // far above LZO's worst case
    if (capacity > UINT32_MAX) return kErrNoMemory;
    // The compressor writes what is read of it: no fill. Until it says how
    // far it wrote, the whole area counts for the wipe.
    compressed.reset(static_cast<uint8_t*>(services_->AllocateForOverwrite(uint32_t(capacity))),
                     uint32_t(capacity));
    if (!compressed) return kErrNoMemory;
    // Each compression has a work memory of its own, so compressions in
    // other threads (hosts that call from several) never share one. The
    // compressor sets up the dictionary itself: no fill. It holds positions
    // in the data, not its bytes: not secret, not wiped.
    OwnedBuffer<> work(services_, Bytes::kPublic,
                       static_cast<uint8_t*>(services_->AllocateForOverwrite(LZO1X_1_MEM_COMPRESS)),
                       LZO1X_1_MEM_COMPRESS);
    if (!work) return kErrNoMemory;
    if (lzo_init() != LZO_E_OK) return kErrLzoMismatch;
    lzo_uint outLength = lzo_uint(capacity);
    // An empty file (no buffer) compresses to the three bytes that end a
    // stream; the compressor is handed a real address all the same.
    static const uint8_t kNothing = 0;
    if (lzo1x_1_compress(data != nullptr ? data : &kNothing, length, compressed.get(), &outLength, work.get()) !=
        LZO_E_OK) {
      return kErrLzoStream;
    }
    entryData = compressed.get();
    entryLength = uint32_t(outLength);
    compressed.setLength(entryLength);
  }
  // Stored data: the caller has set storedLength to the length already;
  // the record never claims more bytes than the entry holds.
  record.storedLength = entryLength;
  const uint32_t nameLength = uint32_t(std::strlen(name));
  char* nameCopy = static_cast<char*>(services_->Allocate(nameLength + 1));
  if (nameCopy == nullptr) return kErrNoMemory;  // the input stays the caller's
  std::memcpy(nameCopy, name, nameLength + 1);

  if (format_ == kArchiveFormatLzo) {
    compressed.release();
    // The archive keeps only the compressed form.
    SecureWipe(data, length);
    services_->Free(data);
  }
  entryData_[count_] = entryData;
  entryLength_[count_] = entryLength;
  entryName_[count_] = nameCopy;
  entryNameLength_[count_] = nameLength;
  entryInfo_[count_] = record;
  ++count_;
  return kOk;
}

int32_t AttachmentArchive::LoadStruct(const uint8_t* buffer, uint32_t length) {
  ArchiveCursor cursor(services_);
  const int32_t opened = cursor.Open(buffer, length);
  if (cursor.HasFormat()) format_ = int32_t(cursor.Format());
  if (cursor.UserName() != nullptr) std::memcpy(username_, cursor.UserName(), sizeof username_);
  if (cursor.FieldTo() != nullptr) {
    std::memcpy(fieldto_, cursor.FieldTo(), cursor.FieldToLength());
    fieldto_[cursor.FieldToLength()] = 0;
  }
  if (opened != kOk) return opened;

  int32_t firstFailure = kOk;
  auto record = [&firstFailure](int32_t code) {
    if (firstFailure == kOk) firstFailure = code;
  };
  while (cursor.Read() < cursor.Declared()) {
    ArchiveEntryView entry;
    const int32_t result = cursor.Next(&entry);
    // An entry that did not decompress stays in its stored form and later
    // entries still load; a cut or lying archive, or one past the bound,
    // ends the load.
    if (result != kOk) record(result);
    if (entry.name == nullptr) break;

    OwnedBuffer<char> name(services_, Bytes::kSecret,
                           static_cast<char*>(services_->Allocate(entry.nameLength + 1)), entry.nameLength + 1);
    if (!name) {
      record(kErrNoMemory);
      break;
    }
    services_->CopyBytes(entry.name, name.get(), entry.nameLength);
    name.get()[entry.nameLength] = 0;

    OwnedBuffer<> data(services_, Bytes::kSecret);
    if (entry.length != 0 && !cursor.TakeRestored(&data)) {
      data.reset(CopyOf(services_, entry.data, entry.length), entry.length);
    }
    if (entry.length != 0 && !data) {
      record(kErrNoMemory);  // never report success over lost data
      entry.length = 0;
      entry.info.storedLength = 0;  // the entry has no data
    }

    entryInfo_[count_] = entry.info;
    entryName_[count_] = name.release();
    entryNameLength_[count_] = entry.nameLength;
    entryData_[count_] = data.release();
    entryLength_[count_] = entry.length;
    ++count_;
  }
  return firstFailure;
}

int32_t AttachmentArchive::Serialize(uint8_t** out, uint32_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  uint8_t* destination = nullptr;
  uint32_t position = 0;
  uint64_t measured = 0;
  for (int32_t pass = 0; pass < 2; ++pass) {
    position = 0;
    uint64_t total = 0;  // pass 0 guards the 32-bit position against wrapping
    auto put = [&](const void* source, uint32_t count) {
      services_->PutBytes(source, count, destination, &position, pass);
      total += count;
    };
    auto put32 = [&](uint32_t value) {
      services_->ByteSwap32(&value);
      put(&value, 4);
    };
    // The head, as PutHead lays it out.
    const uint32_t head = HeadBytes();
    if (pass == 1) PutHead(destination + position, uint32_t(count_));
    position += head;
    total += head;
    for (int32_t i = 0; i < count_; ++i) {
      ArchiveEntryInfo record = entryInfo_[i];
      SwapEntryInfo(&record);
      uint8_t infoBytes[kArchiveEntryInfoBytes];
      WriteEntryInfo(record, infoBytes);
      put(infoBytes, sizeof infoBytes);
      const uint32_t nameLength = uint32_t(std::strlen(entryName_[i]));
      put32(nameLength);
      put(entryName_[i], nameLength);
      put(entryData_[i], entryInfo_[i].storedLength);
    }
    put32(0);
    if (pass == 0) {
      measured = total;
      if (measured > UINT32_MAX) return kErrNoMemory;
      // Pass 1 writes every byte of it: no fill.
      destination = static_cast<uint8_t*>(services_->AllocateForOverwrite(uint32_t(measured)));
      if (destination == nullptr) return kErrNoMemory;
    }
  }
  *out = destination;
  *outLength = position;
  return kOk;
}

uint32_t AttachmentArchive::HeadBytes() const {
  return kArchiveMagicLength + 4 + kArchiveUserNameBytes + 4 + uint32_t(std::strlen(fieldto_)) + 4;
}

void AttachmentArchive::PutHead(uint8_t* at, uint32_t entries) {
  uint32_t position = 0;
  auto put = [&](const void* source, uint32_t count) { services_->PutBytes(source, count, at, &position, 1); };
  auto put32 = [&](uint32_t value) {
    services_->ByteSwap32(&value);
    put(&value, 4);
  };
  put(kArchiveMagic, kArchiveMagicLength);
  put32(uint32_t(format_));
  put(username_, sizeof username_);
  const uint32_t fieldtoLength = uint32_t(std::strlen(fieldto_));
  put32(fieldtoLength);
  put(fieldto_, fieldtoLength);
  put32(entries);
}

void AttachmentArchive::PutEntryHead(const ArchiveEntryInfo& info, const char* name, uint32_t nameLength,
                                     uint8_t* at) {
  ArchiveEntryInfo record = info;
  SwapEntryInfo(&record);
  WriteEntryInfo(record, at);
  uint32_t position = kArchiveEntryInfoBytes;
  uint32_t length = nameLength;
  services_->ByteSwap32(&length);
  services_->PutBytes(&length, 4, at, &position, 1);
  services_->PutBytes(name, nameLength, at, &position, 1);
}

int32_t AttachmentArchive::FreeEntries() {
  for (int32_t i = 0; i < count_; ++i) {
    if (entryName_[i] != nullptr) {
      SecureWipe(entryName_[i], entryNameLength_[i]);
      services_->Free(entryName_[i]);
    }
    if (entryData_[i] != nullptr) {
      SecureWipe(entryData_[i], entryLength_[i]);
      services_->Free(entryData_[i]);
    }
    entryLength_[i] = 0;
  }
  return kOk;
}

AttachmentArchive::~AttachmentArchive() {
  FreeEntries();
  // The names of sender and recipients came out of a decrypted image too.
  SecureWipe(username_, sizeof username_);
  SecureWipe(fieldto_, sizeof fieldto_);
}

int32_t AttachmentArchive::GetCount() { return count_; }

int32_t AttachmentArchive::GetFile(int32_t index, uint8_t** data, uint32_t* length) {
  if (index < 0 || index >= GetCount()) return kErrGeneric;
  *data = entryData_[index];
  *length = entryLength_[index];
  return kOk;
}

void AttachmentArchive::ReadEntryInfo(const uint8_t* bytes, ArchiveEntryInfo* r) {
  ReadEntryFields(services_, bytes, r);
}

void AttachmentArchive::WriteEntryInfo(const ArchiveEntryInfo& r, uint8_t* bytes) {
  uint32_t position = 0;
  const uint16_t gap = 0;  // whatever the record holds, the gaps are zero
  auto put = [&](const void* field, uint32_t width) {
    services_->PutBytes(field, width, bytes, &position, 1);
  };
  put(&r.aux1, 2);
  put(&r.aux2, 2);
  put(&r.aux3, 2);
  put(&gap, 2);
  put(&r.aux4, 4);
  put(&r.aux5, 2);
  put(&r.aux6, 2);
  put(&r.aux7, 2);
  put(&gap, 2);
  put(&r.aux8, 4);
  put(&r.fileType, 4);
  put(&r.fileCreator, 4);
  put(&r.aux9, 4);
  put(&r.aux10, 4);
  put(&r.storedLength, 4);
  put(&r.aux11, 4);
}

void AttachmentArchive::SwapEntryInfo(ArchiveEntryInfo* r) { SwapEntryFields(services_, r); }

int32_t AttachmentArchive::InitServices(Platform* services) {
  FreeEntries();  // through the services object they came from
  services_ = services;
  format_ = 1;
  std::memset(username_, 0, sizeof username_);
  std::memset(fieldto_, 0, sizeof fieldto_);
  count_ = 0;
  return kOk;
}

uint32_t AttachmentArchive::GetNameLength(int32_t index) const {
  return index >= 0 && index < count_ ? entryNameLength_[index] : 0;
}

const char* AttachmentArchive::GetName(int32_t index) const {
  return index >= 0 && index < count_ ? entryName_[index] : nullptr;
}

const ArchiveEntryInfo* AttachmentArchive::GetInfo(int32_t index) const {
  return index >= 0 && index < count_ ? &entryInfo_[index] : nullptr;
}

}  // namespace korv
