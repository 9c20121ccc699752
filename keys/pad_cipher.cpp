// The keystream cipher. Keystream byte i of an encryption that starts at body
// offset s is body byte (s + i) mod keyLength, read in contiguous stretches:
// from s to the end of the body, then from 0 again, as often as needed.
#include <atomic>
#include <cstring>
#include <new>
#include <memory>

#include "keys/key_file.h"
#include "keys/key_file_lookup.h"
#include "keys/keystream_ahead.h"
#include "keys/pad_cipher.h"
#include "keys/xor_bytes.h"
#include "platform/helper_thread.h"
#include "platform/owned_buffer.h"
#include "platform/platform.h"
#include "platform/result_codes.h"
#include "platform/secure_wipe.h"

namespace korv {

namespace {

// A use count that passes 2147483647 starts again at 0 (also one that was
// negative in the file and is still negative after the step).
int32_t NextUseCount(int32_t count) {
  const auto next = static_cast<int32_t>(static_cast<uint32_t>(count) + 1u);
  return next < 0 ? 0 : next;
}

// A stored position the keystream can start from: inside a body of some
// length, or at its end.
bool SoundRange(int32_t length, int32_t position) { return length > 0 && position >= 0 && position <= length; }

// A long keystream seen in place a window at a time: MapKeystream plans
// the stretch of the key file a read will take, and the view is made of 64
// MB of it at a time as the read comes to them, so it never holds more of
// the file than that (its pages count in the process's resident size while
// they are seen, and take its address space). Measured: windows of 16 MB
// cost a 50 MB message 3-8 % in making and unmaking them.
struct KeystreamView {
  uint32_t end = 0;  // file offset past the planned stretch; 0: none
};
constexpr uint32_t kViewWindow = 64u << 20;
std::atomic<uint32_t> viewWindow{kViewWindow};

// file[at, at + n) seen in place, the next window made when the stretch
// planned holds it; null when it cannot be seen (read it).
const uint8_t* ViewOf(KeyFile* key, KeystreamView* view, uint32_t at, uint32_t n) {
  if (const uint8_t* seen = key->Mapped(at, n)) return seen;
  if (view == nullptr || view->end == 0 || at > view->end || n > view->end - at) return nullptr;
  const uint32_t rest = view->end - at;
  const uint32_t most = viewWindow.load(std::memory_order_relaxed);
  const uint32_t window = rest < most ? rest : most < n ? n : most;
  if (!key->MapForReading(at, window)) {
    view->end = 0;  // the system refuses: the rest is read
    return nullptr;
  }
  return key->Mapped(at, n);
}

// n keystream bytes of `key`, whose body is `length` bytes long, from body
// offset *position on: read into out, or with a bounce buffer XORed into
// the bytes already at out, a bounce buffer at a time. At the end of the
// body the keystream comes round to offset 0, unless `wrap` is false (the
// caller has made sure the body holds n bytes from *position); *position
// moves past what was taken. Needs SoundRange(length, *position).
int32_t TakeKeystream(KeyFile* key, int32_t length, int32_t* position, bool wrap, uint8_t* out, uint32_t n,
                      uint8_t* bounce, uint32_t bounceSize, KeystreamView* view) {
  while (n > 0) {
    // At the end of the body the chunk is empty and the next one starts
    // from offset 0.
    const uint32_t left = static_cast<uint32_t>(length - *position);
    const uint32_t chunk = left < n ? left : n;
    const uint8_t* seen =
        chunk > 0 ? ViewOf(key, view, kKeyHeaderSize + static_cast<uint32_t>(*position), chunk) : nullptr;
    int32_t result = kOk;
    if (seen != nullptr) {  // the key file seen in place: no read, no copy but into out
      if (bounce == nullptr) {
        std::memcpy(out, seen, chunk);
      } else {
        XorInto(out, seen, chunk);
      }
    } else {
      result = key->Seek(kKeyHeaderSize + static_cast<uint32_t>(*position));
      if (bounce == nullptr) {
        if (result == 0) result = key->Read(out, chunk);
      } else {
        for (uint32_t done = 0; result == 0 && done < chunk;) {
          const uint32_t piece = chunk - done < bounceSize ? chunk - done : bounceSize;
          result = key->Read(bounce, piece);
          if (result == 0) XorInto(out + done, bounce, piece);
          done += piece;
        }
      }
    }
    if (result != 0) return result;
    out += chunk;
    n -= chunk;
    *position += static_cast<int32_t>(chunk);
    // A key that must not come round stays at its end, used up; the
    // master key's wrap starts the next read at offset 0.
    if (*position == length && wrap) *position = 0;
  }
  return kOk;
}

// Where TakeKeystream leaves *position after taking n bytes, without
// reading them: the same steps in one sum.
int32_t PositionAfter(int32_t length, int32_t position, uint32_t n, bool wrap) {
  if (n == 0) return position;
  const uint64_t end = uint64_t(uint32_t(position)) + n;
  if (!wrap) return int32_t(end);
  return int32_t(end % uint64_t(uint32_t(length)));
}

// The next n keystream bytes where they lie in the key file seen in place
// (MapKeystream), when they lie there in one stretch; *position moves past
// them as TakeKeystream would. Null otherwise (nothing moves): take them.
const uint8_t* SeenKeystream(KeyFile* key, int32_t length, int32_t* position, bool wrap, uint32_t n,
                             KeystreamView* view) {
  if (n == 0 || n > static_cast<uint32_t>(length - *position)) return nullptr;
  const uint8_t* seen = ViewOf(key, view, kKeyHeaderSize + static_cast<uint32_t>(*position), n);
  if (seen == nullptr) return nullptr;
  *position += static_cast<int32_t>(n);
  if (*position == length && wrap) *position = 0;
  return seen;
}

// A chunk's n bytes of one layer's keystream: where they lie in the key
// file seen in place, else read into `slot` (*code: the read's code).
template <typename Stream>
const uint8_t* SeeOrTake(Stream& stream, uint8_t* slot, uint32_t n, int32_t* code) {
  if (const uint8_t* seen = stream.See(n)) return seen;
  *code = stream.Take(slot, n);
  return slot;
}

// A chunk's keystreams put on (or taken off) its data in one pass: both
// when the second was read, else the first alone.
void PutLayers(uint8_t* data, const KeystreamAhead::Chunk& c) {
  if (c.secondRead) {
    XorInto2(data, c.firstBytes, c.secondBytes, c.n);
  } else {
    XorInto(data, c.firstBytes, c.n);
  }
}

// Keystreams from this long on are seen in place where the file allows it
// (KeyFile::MapForReading); a shorter one is read, which costs less than
// making the view.
constexpr uint32_t kSeeFrom = 1u << 20;
std::atomic<uint32_t> seeFrom{kSeeFrom};

// Before a keystream of `count` bytes from body offset `position` is
// taken: the stretch of it that lies before the end of the body, seen in
// place when it is long and the file allows it.
void MapKeystream(KeyFile* key, int32_t length, int32_t position, uint32_t count, KeystreamView* view) {
  view->end = 0;
  if (count == 0 || count < seeFrom.load(std::memory_order_relaxed)) return;
  const auto left = static_cast<uint32_t>(length - position);
  const uint32_t from = kKeyHeaderSize + static_cast<uint32_t>(position);
  view->end = from + (count < left ? count : left);
  ViewOf(key, view, from, 1);  // the first window
}

void Append(char*& at, const char* text) {
  const size_t n = std::strlen(text);
  std::memcpy(at, text, n);
  at += n;
}

}  // namespace

void PadCipher::SeeKeystreamFrom(uint32_t from, uint32_t window) {
  seeFrom.store(from != 0 ? from : kSeeFrom);
  viewWindow.store(window != 0 ? window : kViewWindow);
}

int32_t PadCipher::Init(Platform* services) {
  services_ = services;
  return kOk;
}

int32_t PadCipher::Term() {
  reservedKey_ = nullptr;
  return kOk;
}

int32_t PadCipher::MakerTag(int32_t, int32_t, uint8_t** outBuffer, uint32_t* outLength, char* text) {
  static constexpr char kMaker[] = "VAMEDO";
  auto* buffer = static_cast<uint8_t*>(services_->Allocate(20));  // spaces after the name
  if (buffer == nullptr) return kErrNoMemory;
  std::memcpy(buffer, kMaker, 6);
  *outBuffer = buffer;
  *outLength = 10;
  std::memcpy(text, kMaker, sizeof kMaker);
  return kOk;
}

void PadCipher::ToHostOrder(KeyHeader* header) { SwapKeyHeader(*services_, header); }

void PadCipher::ToFileOrder(KeyHeader* header) { ToHostOrder(header); }  // its own inverse

int32_t PadCipher::ReadKeystream(uint8_t* destination, uint32_t count, KeyFile* key, int32_t start,
                                 int32_t advance) {
  return ReadKeystreamInto(destination, destination + kKeyHeaderSize, count, key, start, advance);
}

uint32_t PadCipher::TakeBounce(uint32_t count, OwnedBuffer<>& bounce) {
  constexpr uint32_t kBounce = 256 * 1024;  // stays in the processor's cache
  const uint32_t size = count < kBounce ? count : kBounce;
  if (size == 0) return 0;
  bounce.reset(static_cast<uint8_t*>(services_->AllocateForOverwrite(size)), size);
  return bounce ? size : 0;
}

// One read of a key's keystream, in the steps a caller can interleave with
// the read of another key: Begin (the key opened, locked when the read
// advances it, its header read and its range checked), Take as often as
// needed, then Commit (an advancing read: the advanced header written back
// and made durable; then the key closed) or Abandon (closed, unchanged).
//
// Consuming keystream is one locked transaction on one stream: the header
// is read, the keystream taken and the advanced header written back and
// made durable before the lock goes. Two processes encrypting with one key
// therefore never hand out the same keystream bytes. Reading for
// decryption changes nothing and takes no lock.
class PadCipher::KeystreamRead {
 public:
  KeystreamRead(PadCipher* cipher, KeyFile* key, int32_t advance, AtBodyEnd atEnd)
      : cipher_(cipher), key_(key), advancing_(advance == 1), refuseWrap_(advancing_ && atEnd == AtBodyEnd::kRefuse) {}
  KeystreamRead(const KeystreamRead&) = delete;
  KeystreamRead& operator=(const KeystreamRead&) = delete;

  // 0, or the code of the step that failed, the key closed again. A read
  // that does not advance starts at `start`; one that must not come round
  // needs `count` bytes after the stored position.
  int32_t Begin(int32_t start, uint32_t count) {
    // The header ReserveFresh read serves while its open and lock last (an
    // encryption's master layer reads another key in between).
    const bool reserved = advancing_ && key_ == cipher_->reservedKey_ && key_->IsOpen() == kOk;
    if (key_ == cipher_->reservedKey_) cipher_->reservedKey_ = nullptr;
    int32_t result = kOk;
    if (reserved) {
      header_ = cipher_->reservedHeader_;
    } else {
      result = cipher_->OpenWithHeader(key_, advancing_, &header_);
      if (result != kOk) return result;
    }
    hasHeader_ = true;
    storedStart_ = header_.keyPosition;
    if (!advancing_) header_.keyPosition = start;
    result = kOk;
    if (!SoundRange(header_.keyLength, header_.keyPosition)) {
      result = kErrBadKeyRange;
    } else if (refuseWrap_ && count > uint32_t(header_.keyLength - header_.keyPosition)) {
      result = kErrKeyExhausted;  // checked under the lock: no other process moves the position meanwhile
    }
    if (result != kOk) {
      key_->Close();
    } else {
      MapKeystream(key_, header_.keyLength, header_.keyPosition, count, &view_);
    }
    return result;
  }

  // The next n keystream bytes read into out, or with a bounce buffer XORed
  // into the bytes at out.
  int32_t Take(uint8_t* out, uint32_t n, uint8_t* bounce = nullptr, uint32_t bounceSize = 0) {
    return TakeKeystream(key_, header_.keyLength, &header_.keyPosition, !refuseWrap_, out, n, bounce, bounceSize,
                         &view_);
  }
  // The next n keystream bytes in place in the key file, or null (Take).
  const uint8_t* See(uint32_t n) {
    return SeenKeystream(key_, header_.keyLength, &header_.keyPosition, !refuseWrap_, n, &view_);
  }

  // An advancing read that records its use before it takes it: the header
  // Commit stores after `count` bytes from where Begin found the key (the
  // bytes taken so far among them), written back and made durable now.
  // 0, or the code of the step that failed (the key still open).
  int32_t Record(uint32_t count) {
    KeyHeader stored = header_;
    stored.keyPosition = PositionAfter(header_.keyLength, storedStart_, count, !refuseWrap_);
    stored.useCount = NextUseCount(header_.useCount);
    cipher_->ToFileOrder(&stored);
    int32_t result = key_->Seek(0);
    if (result == 0) result = key_->Write(&stored, kKeyHeaderSize);
    if (result == 0) result = key_->Sync();
    recorded_ = result == 0;
    return result;
  }

  // After every Take succeeded. Success is reported only for a header that
  // reached the disk (after Record: there already, the key only closed).
  int32_t Commit() {
    if (!advancing_) {
      key_->Close();
      return kOk;
    }
    header_.useCount = NextUseCount(header_.useCount);
    if (recorded_) return key_->Close();
    KeyHeader stored = header_;
    cipher_->ToFileOrder(&stored);
    int32_t result = key_->Seek(0);
    if (result == 0) result = key_->Write(&stored, kKeyHeaderSize);
    if (result == 0) result = key_->Sync();
    const int32_t closed = key_->Close();
    return result == 0 ? closed : result;
  }

  void Abandon() { key_->Close(); }

  // Whether Begin got as far as the key's header.
  bool HasHeader() const { return hasHeader_; }
  // The body bytes after the stored position (for a key that never comes
  // round: the fresh keystream left).
  uint32_t Left() const { return uint32_t(header_.keyLength - storedStart_); }
  bool Recorded() const { return recorded_; }
  // The header a block records (file order): the key's, at the position
  // where the keystream began; its use count as stored (after a Commit, the
  // advanced one), or with `committed` as a Commit will store it.
  void PutHeader(uint8_t* out, bool committed = false) const {
    KeyHeader header = header_;
    header.keyPosition = storedStart_;
    if (committed) header.useCount = NextUseCount(header.useCount);
    cipher_->ToFileOrder(&header);
    std::memcpy(out, &header, kKeyHeaderSize);
  }

 private:
  PadCipher* cipher_;
  KeyFile* key_;
  const bool advancing_;
  const bool refuseWrap_;
  bool hasHeader_ = false;
  bool recorded_ = false;
  KeyHeader header_{};
  int32_t storedStart_ = 0;
  KeystreamView view_;
};

PadCipher::Stretches::Stretches(PadCipher* cipher, KeyFile* inner, KeyFile* outer)
    : cipher_(cipher), inner_(inner), outer_(outer), bounce_(cipher->services_, Bytes::kSecret) {}

PadCipher::Stretches::~Stretches() { End(); }

int32_t PadCipher::Stretches::Start(uint32_t* room) {
  *room = 0;
  bounceSize_ = cipher_->TakeBounce(256 * 1024, bounce_);
  if (bounceSize_ == 0) return kErrNoMemory;
  in_ = new (std::nothrow) KeystreamRead(cipher_, inner_, 1, AtBodyEnd::kWrap);
  out_ = new (std::nothrow) KeystreamRead(cipher_, outer_, 1, AtBodyEnd::kRefuse);
  if (in_ == nullptr || out_ == nullptr) {
    End();
    return kErrNoMemory;
  }
  // The outer key first: its header as ReserveFresh read it under its
  // lock; then the inner one opened and locked, as the pass does.
  int32_t result = out_->Begin(0, kKeyHeaderSize);
  if (result == kOk) {
    result = in_->Begin(0, 0);
    if (result != kOk) out_->Abandon();
  }
  if (result != kOk) {
    delete in_;
    delete out_;
    in_ = out_ = nullptr;
    return result;
  }
  *room = out_->Left() - kKeyHeaderSize;
  return kOk;
}

int32_t PadCipher::Stretches::Record(uint32_t count) {
  const int32_t result = in_->Record(count);
  return result != kOk ? result : out_->Record(count + kKeyHeaderSize);
}

int32_t PadCipher::Stretches::Headers(uint8_t* block) {
  in_->PutHeader(block + kKeyHeaderSize, true);
  out_->PutHeader(block, true);
  return out_->Take(block + kKeyHeaderSize, kKeyHeaderSize, bounce_.get(), bounceSize_);
}

int32_t PadCipher::Stretches::Put(uint8_t* data, uint32_t n) {
  const int32_t result = in_->Take(data, n, bounce_.get(), bounceSize_);
  return result != kOk ? result : out_->Take(data, n, bounce_.get(), bounceSize_);
}

int32_t PadCipher::Stretches::End() {
  // A key whose header went down is only closed; one that was never
  // recorded is left as it was.
  auto close = [](KeystreamRead*& read) {
    int32_t result = kOk;
    if (read == nullptr) return result;
    if (read->Recorded()) {
      result = read->Commit();
    } else {
      read->Abandon();
    }
    delete read;
    read = nullptr;
    return result;
  };
  const int32_t inner = close(in_);
  const int32_t outer = close(out_);
  return inner != kOk ? inner : outer;
}

int32_t PadCipher::ReadKeystreamInto(uint8_t* headerOut, uint8_t* streamOut, uint32_t count, KeyFile* key,
                                     int32_t start, int32_t advance, AtBodyEnd atEnd, uint8_t* bounce,
                                     uint32_t bounceSize) {
  KeystreamRead read(this, key, advance, atEnd);
  int32_t result = read.Begin(start, count);
  if (result == kOk) {
    result = read.Take(streamOut, count, bounce, bounceSize);
    if (result == kOk) {
      result = read.Commit();
    } else {
      read.Abandon();
    }
  }
  if (read.HasHeader()) read.PutHeader(headerOut);
  return result;
}

int32_t PadCipher::Encrypt(const uint8_t* data, uint32_t count, uint8_t** outBlock, uint32_t* outLength,
                           KeyFile* key) {
  return EncryptWith(AtBodyEnd::kWrap, data, count, outBlock, outLength, key);
}

int32_t PadCipher::EncryptFresh(const uint8_t* data, uint32_t count, uint8_t** outBlock, uint32_t* outLength,
                                KeyFile* key) {
  return EncryptWith(AtBodyEnd::kRefuse, data, count, outBlock, outLength, key);
}

int32_t PadCipher::OpenWithHeader(KeyFile* key, bool update, KeyHeader* header) {
  int32_t result = key->Open(update ? ModeUpdate : ModeRead);
  if (result != 0) return result;
  if (update) {
    result = key->LockExclusive();
    if (result != 0) {
      key->Close();
      return result;
    }
  }
  result = key->Seek(0);
  if (result == 0) result = key->Read(header, kKeyHeaderSize);
  if (result != 0) {
    key->Close();
    return kErrGeneric;
  }
  ToHostOrder(header);
  if (!key->HeaderMatchesName(*header)) {
    key->Close();  // nothing read from its body, nothing written
    return kErrKeyNamedOtherwise;
  }
  return kOk;
}

int32_t PadCipher::ReserveFresh(KeyFile* key, uint32_t count) {
  KeyHeader header;
  const int32_t result = OpenWithHeader(key, true, &header);
  if (result != kOk) return result;
  const bool sound = SoundRange(header.keyLength, header.keyPosition);
  if (sound && count > uint32_t(header.keyLength - header.keyPosition)) {
    key->Close();
    return kErrKeyExhausted;
  }
  reservedKey_ = key;
  reservedHeader_ = header;
  return kOk;
}

int32_t PadCipher::EncryptWith(AtBodyEnd atEnd, const uint8_t* data, uint32_t count, uint8_t** outBlock,
                               uint32_t* outLength, KeyFile* key) {
  *outBlock = nullptr;
  *outLength = 0;
  if (count > UINT32_MAX - kKeyHeaderSize) return kErrNoMemory;
  const uint32_t length = count + kKeyHeaderSize;
  // Every byte is written below: the header by ReadKeystream (or the spaces
  // of a failure before it read one), the rest by keystream XOR data, or by
  // the wipe. So no space fill over the whole block first.
  auto* block = static_cast<uint8_t*>(services_->AllocateForOverwrite(length));
  if (block == nullptr) return kErrNoMemory;
  std::memset(block, ' ', kKeyHeaderSize);
  *outBlock = block;
  *outLength = length;

  const int32_t result = atEnd == AtBodyEnd::kWrap
                             ? ReadKeystream(block, count, key, 0, 1)
                             : ReadKeystreamInto(block, block + kKeyHeaderSize, count, key, 0, 1, atEnd);
  if (result == 0) {
    XorInto(block + kKeyHeaderSize, data, count);
  } else {
    // Keystream that was not recorded as used must not leave in any form.
    SecureWipe(block + kKeyHeaderSize, count);
  }
  return result;
}

int32_t PadCipher::EncryptInPlace(uint8_t* block, uint32_t count, KeyFile* key) {
  return EncryptInPlaceWith(AtBodyEnd::kWrap, block, count, key);
}

int32_t PadCipher::EncryptFreshInPlace(uint8_t* block, uint32_t count, KeyFile* key) {
  return EncryptInPlaceWith(AtBodyEnd::kRefuse, block, count, key);
}

int32_t PadCipher::EncryptInPlaceWith(AtBodyEnd atEnd, uint8_t* block, uint32_t count, KeyFile* key) {
  if (count > UINT32_MAX - kKeyHeaderSize) return kErrNoMemory;
  OwnedBuffer<> bounce(services_, Bytes::kSecret);
  const uint32_t bounceSize = TakeBounce(count, bounce);
  if (count > 0 && bounceSize == 0) return kErrNoMemory;  // where Encrypt's block can fail
  std::memset(block, ' ', kKeyHeaderSize);
  return ReadKeystreamInto(block, block + kKeyHeaderSize, count, key, 0, 1, atEnd, bounce.get(), bounceSize);
}

void PadCipher::LayersOnData(KeystreamRead& in, KeystreamRead& out, uint8_t* data, uint32_t count,
                             const KeystreamAhead::Layout& layout, uint8_t* innerRing, uint8_t* outerRing, bool both,
                             const PassOptions& options, int32_t* innerResult, bool* outerOn, int32_t* outerCode) {
  bool outerReading = outerRing != nullptr;  // the reads' own view: they may run ahead on the helper
  HelperThread own;
  KeystreamAhead::Run(
      options.helper != nullptr ? options.helper : &own, count, layout, innerRing, outerRing,
      [&](KeystreamAhead::Chunk& c) {
        c.firstBytes = SeeOrTake(in, c.first, c.n, &c.firstCode);
        if (c.firstCode != kOk) {
          c.goOn = false;  // the inner layer stops: nothing more is read
          return;
        }
        if (outerReading) {
          c.secondBytes = SeeOrTake(out, c.second, c.n, &c.secondCode);
          c.secondRead = outerReading = c.secondCode == kOk;
        }
      },
      [&](KeystreamAhead::Chunk& c) {
        if (c.firstCode != kOk) {
          *innerResult = c.firstCode;
          return;
        }
        if (options.beforeLayers) options.beforeLayers(c.offset, c.n);
        PutLayers(data + c.offset, c);
        if (c.secondRead) {
          if (both && options.afterLayers) options.afterLayers(c.offset, c.n);
        } else if (*outerOn) {
          *outerOn = false;
          *outerCode = c.secondCode;
        }
      });
}

void PadCipher::EncryptLayersInPlace(uint8_t* block, uint32_t count, KeyFile* inner, KeyFile* outer,
                                     int32_t* innerResult, int32_t* outerResult, uint8_t* innerHeader,
                                     const PassOptions& options) {
  uint8_t* const innerBlock = block + kKeyHeaderSize;
  *outerResult = kErrGeneric;  // set below whenever the outer layer's turn comes
  if (count > UINT32_MAX - 2 * kKeyHeaderSize) {  // what the two calls say, in turn
    if (options.beforeLayers) options.beforeLayers(0, count);
    *innerResult = EncryptInPlace(innerBlock, count, inner);
    if (*innerResult == kOk) *outerResult = EncryptFreshInPlace(block, count + kKeyHeaderSize, outer);
    std::memcpy(innerHeader, innerBlock, kKeyHeaderSize);
    return;
  }
  // The inner layer: EncryptInPlace's steps, its bounce buffer a ring of
  // keystream read ahead.
  const KeystreamAhead::Layout layout = KeystreamAhead::Plan(count);
  OwnedBuffer<> innerRing(services_, Bytes::kSecret);
  if (count > 0) {
    innerRing.reset(static_cast<uint8_t*>(services_->AllocateForOverwrite(layout.Bytes())), layout.Bytes());
    if (!innerRing) {
      *innerResult = kErrNoMemory;
      std::memcpy(innerHeader, innerBlock, kKeyHeaderSize);
      return;
    }
  }
  std::memset(innerBlock, ' ', kKeyHeaderSize);
  KeystreamRead in(this, inner, 1, AtBodyEnd::kWrap);
  *innerResult = in.Begin(0, count);
  if (*innerResult != kOk) {
    if (in.HasHeader()) in.PutHeader(innerBlock);
    std::memcpy(innerHeader, innerBlock, kKeyHeaderSize);
    return;
  }
  // The outer layer's steps before its keystream, where a failure leaves
  // the inner layer to go on alone, as when its call came first. Its read
  // starts on the key ReserveFresh holds and reads no file.
  const uint32_t outerRingSize = layout.Bytes() > kKeyHeaderSize ? layout.Bytes() : kKeyHeaderSize;
  OwnedBuffer<> outerRing(services_, Bytes::kSecret,
                          static_cast<uint8_t*>(services_->AllocateForOverwrite(outerRingSize)), outerRingSize);
  KeystreamRead out(this, outer, 1, AtBodyEnd::kRefuse);
  int32_t outerCode = kErrNoMemory;
  if (outerRing) {
    std::memset(block, ' ', kKeyHeaderSize);
    outerCode = out.Begin(0, count + kKeyHeaderSize);
  }
  bool outerOn = outerCode == kOk;  // its keystream goes on with the inner one's
  // The inner header as the inner layer's commit stores it, under the
  // outer keystream's first 224 bytes; then each chunk of the data gets
  // both keystreams while it is in the cache, read ahead of it.
  in.PutHeader(innerBlock, true);
  if (outerOn) {
    outerCode = out.Take(innerBlock, kKeyHeaderSize, outerRing.get(), outerRingSize);
    outerOn = outerCode == kOk;
  }
  const bool both = outerOn && options.begun;  // the stretches are told to afterLayers
  if (both && options.recordFirst && !RecordBoth(in, out, block, count, innerResult, outerResult, innerHeader)) return;
  if (both) {
    uint8_t innerStored[kKeyHeaderSize];
    in.PutHeader(innerStored, true);
    out.PutHeader(block, true);
    options.begun(innerStored, block);
  }
  LayersOnData(in, out, block + 2 * kKeyHeaderSize, count, layout, innerRing.get(), outerOn ? outerRing.get() : nullptr,
               both, options, innerResult, &outerOn, &outerCode);
  if (*innerResult == kOk) {
    *innerResult = in.Commit();
  } else {
    in.Abandon();
  }
  in.PutHeader(innerHeader);
  if (*innerResult != kOk) {
    // The outer layer's turn never comes: its key stays as it was.
    if (out.HasHeader()) out.Abandon();
    return;
  }
  if (outerOn) {
    outerCode = out.Commit();
  } else if (out.HasHeader()) {
    out.Abandon();
  }
  // Once `begun` has the block, its bytes are the caller's (an armour may
  // have been written over them): the header stands there already.
  if (out.HasHeader() && !both) out.PutHeader(block);
  *outerResult = outerCode;
}

bool PadCipher::RecordBoth(KeystreamRead& in, KeystreamRead& out, uint8_t* block, uint32_t count, int32_t* innerResult,
                           int32_t* outerResult, uint8_t* innerHeader) {
  // Both headers on the device before any stretch leaves: as the two
  // commits, in their order, with what each failure leaves.
  int32_t recorded = in.Record(count);
  if (recorded != kOk) {
    in.Abandon();
    out.Abandon();
    *innerResult = recorded;
    in.PutHeader(innerHeader, true);
    return false;
  }
  recorded = out.Record(count + kKeyHeaderSize);
  if (recorded != kOk) {
    *innerResult = in.Commit();
    in.PutHeader(innerHeader);
    out.Abandon();
    out.PutHeader(block, true);
    *outerResult = *innerResult == kOk ? recorded : kErrGeneric;
    return false;
  }
  return true;
}

template <typename Lookup>
int32_t PadCipher::DecryptWith(Lookup&& lookup, uint8_t* block, uint32_t length, uint8_t** outData,
                               uint32_t* outLength) {
  *outData = nullptr;
  *outLength = 0;
  if (block == nullptr || length < kKeyHeaderSize) return kErrNoArmour;

  KeyHeader header;
  BlockHeaderToHost(block, &header);
  if (header.version != kKeyHeaderVersion) return kErrBadVersion;

  const std::unique_ptr<KeyFile> key(lookup(&header));
  std::memcpy(block, &header, kKeyHeaderSize);  // with the lengths the lookup clamped

  const uint32_t dataLength = length - kKeyHeaderSize;
  uint8_t* out = nullptr;
  if (dataLength > 0) {
    // The keystream is read straight into the out buffer and the block XORed
    // into it: no work buffer of the block's size, no copy of the data. On
    // any failure the buffer is given the spaces of a fresh allocation, so
    // no keystream leaves in it.
    out = static_cast<uint8_t*>(services_->AllocateForOverwrite(dataLength));
    if (out == nullptr) return kErrNoMemory;
  }
  *outData = out;
  *outLength = dataLength;

  int32_t result = OpenForDecryption(key.get());
  if (result == kOk) {
    uint8_t keyHeader[kKeyHeaderSize];  // the key file's own header: not used here
    result = ReadKeystreamInto(keyHeader, out, dataLength, key.get(), header.keyPosition, 0);
    if (result == 0 && dataLength > 0) XorInto(out, block + kKeyHeaderSize, dataLength);
  }
  if (result != 0 && out != nullptr) {
    std::memset(out, ' ', dataLength);  // handed out: a store the compiler keeps
  }
  return result;
}

void PadCipher::BlockHeaderToHost(uint8_t* block, KeyHeader* header) {
  std::memcpy(header, block, kKeyHeaderSize);
  ToHostOrder(header);
  std::memcpy(block, header, kKeyHeaderSize);  // the block's header stays in host order
}

int32_t PadCipher::OpenForDecryption(KeyFile* key) {
  if (key == nullptr) return kErrNoKeyForBlock;
  const int32_t opened = key->Open(ModeRead);
  if (opened == kOk) return kOk;
  // Looked at once more: no regular file that can be read is no key; one
  // that is there but does not open gives the open's code.
  return key->Exists() == kOk ? opened : kErrNoKeyForBlock;
}

int32_t PadCipher::Decrypt(uint8_t* block, uint32_t length, uint8_t** outData, uint32_t* outLength) {
  return DecryptWith([this](KeyHeader* header) { return services_->OpenKeyFileForHeader(header); }, block, length,
                     outData, outLength);
}

int32_t PadCipher::DecryptBelow(const char* keyFolder, uint8_t* block, uint32_t length, uint8_t** outData,
                                uint32_t* outLength) {
  return DecryptWith([&](KeyHeader* header) { return OpenKeyFileForHeader(*services_, keyFolder, header); },
                     block, length, outData, outLength);
}

// The keystream of one layer being decrypted, handed out a piece at a time:
// the reads ReadKeystreamInto makes for a decryption (the key file's header
// for the body's length, then body bytes from `start`, coming round at the
// end of the body), so that two layers can come off one buffer in one pass.
class PadCipher::LayerStream {
 public:
  explicit LayerStream(PadCipher* cipher) : cipher_(cipher), bounce_(cipher->services_, Bytes::kSecret) {}
  LayerStream(const LayerStream&) = delete;
  LayerStream& operator=(const LayerStream&) = delete;
  ~LayerStream() { End(); }

  // The block's header checks, the key it names looked up and opened, a
  // bounce buffer for `count` keystream bytes, the key file's header read
  // and the range checked: the codes and their order of DecryptInPlaceBelow.
  // `block` (length bytes) gets its header in host order, as the lookup
  // clamped it.
  // `ring`, when not 0: the bounce buffer's size, a ring of keystream read
  // ahead (KeystreamAhead) rather than the one buffer.
  int32_t Begin(const char* keyFolder, uint8_t* block, uint32_t length, uint32_t ring = 0) {
    if (block == nullptr || length < kKeyHeaderSize) return kErrNoArmour;
    KeyHeader header;
    cipher_->BlockHeaderToHost(block, &header);
    if (header.version != kKeyHeaderVersion) return kErrBadVersion;
    key_.reset(OpenKeyFileForHeader(*cipher_->services_, keyFolder, &header));
    std::memcpy(block, &header, kKeyHeaderSize);  // with the lengths the lookup clamped

    const uint32_t dataLength = length - kKeyHeaderSize;
    if (ring != 0 && dataLength > 0) {
      bounce_.reset(static_cast<uint8_t*>(cipher_->services_->AllocateForOverwrite(ring)), ring);
      bounceSize_ = bounce_ ? ring : 0;
    } else {
      bounceSize_ = cipher_->TakeBounce(dataLength, bounce_);
    }
    if (dataLength > 0 && bounceSize_ == 0) return kErrNoMemory;
    int32_t result = cipher_->OpenForDecryption(key_.get());
    if (result != kOk) return result;
    open_ = true;
    KeyHeader file;
    result = key_->Seek(0);
    if (result == 0) result = key_->Read(&file, kKeyHeaderSize);
    if (result != 0) return kErrGeneric;
    cipher_->ToHostOrder(&file);
    if (!key_->HeaderMatchesName(file)) return kErrKeyNamedOtherwise;
    length_ = file.keyLength;
    position_ = header.keyPosition;
    if (!SoundRange(length_, position_)) return kErrBadKeyRange;
    MapKeystream(key_.get(), length_, position_, dataLength, &view_);
    return kOk;
  }

  // The next n keystream bytes in place in the key file, or null (Take).
  const uint8_t* See(uint32_t n) { return SeenKeystream(key_.get(), length_, &position_, true, n, &view_); }

  // The next n keystream bytes XORed into out.
  int32_t XorNext(uint8_t* out, uint32_t n) {
    return TakeKeystream(key_.get(), length_, &position_, true, out, n, bounce_.get(), bounceSize_, &view_);
  }

  // The next n keystream bytes read into out, as they are.
  int32_t Take(uint8_t* out, uint32_t n) {
    return TakeKeystream(key_.get(), length_, &position_, true, out, n, nullptr, 0, &view_);
  }

  uint8_t* Bounce() const { return bounce_.get(); }

  void End() {
    if (open_) key_->Close();
    open_ = false;
  }

 private:
  PadCipher* cipher_;
  std::unique_ptr<KeyFile> key_;
  OwnedBuffer<> bounce_;
  uint32_t bounceSize_ = 0;
  bool open_ = false;
  int32_t length_ = 0;    // the key body's length, from the key file
  int32_t position_ = 0;  // where the next keystream byte lies in it
  KeystreamView view_;
};

int32_t PadCipher::DecryptInPlaceBelow(const char* keyFolder, uint8_t* block, uint32_t length) {
  LayerStream layer(this);
  int32_t result = layer.Begin(keyFolder, block, length);
  if (result == kOk) result = layer.XorNext(block + kKeyHeaderSize, length - kKeyHeaderSize);
  return result;
}

namespace {

// The first steps of both layers coming off a block: the outer layer's
// header checks and key, its first 224 bytes off alone (they are the inner
// header, which names the inner key), then the inner layer's checks and
// key, whose code goes to *innerCode (the outer layer comes off whole
// first whatever it says: its codes stand before the inner one's).
// *left: the data bytes behind both headers. Returns the outer layer's
// code. `ring`: as LayerStream::Begin.
template <typename Stream>
int32_t BeginBothLayers(Stream& outer, Stream& inner, const char* keyFolder, uint8_t* block, uint32_t length,
                        uint32_t ring, int32_t* innerCode, uint32_t* left) {
  int32_t result = outer.Begin(keyFolder, block, length, ring);
  if (result != kOk) return result;
  const uint32_t rest = length - kKeyHeaderSize;
  const uint32_t head = rest < kKeyHeaderSize ? rest : kKeyHeaderSize;
  result = outer.XorNext(block + kKeyHeaderSize, head);
  if (result != kOk) return result;
  *innerCode = inner.Begin(keyFolder, block + kKeyHeaderSize, rest, ring);
  *left = rest - head;
  return kOk;
}

// A chunk's keystreams for both layers coming off, into the streams'
// slots when they are not seen in place: false when the outer read failed
// (nothing more is read); the inner one is read while *innerReading, which
// its failure clears.
template <typename Stream>
bool ReadBothLayers(Stream& outer, Stream& inner, KeystreamAhead::Chunk& c, bool* innerReading) {
  c.firstBytes = SeeOrTake(outer, c.first, c.n, &c.firstCode);
  if (c.firstCode != kOk) return false;
  if (*innerReading) {
    c.secondBytes = SeeOrTake(inner, c.second, c.n, &c.secondCode);
    c.secondRead = *innerReading = c.secondCode == kOk;
  }
  return true;
}

// Both layers off a chunk read by ReadBothLayers (only the outer one once
// the inner one failed, which sets *innerOn false and *innerCode), the
// caller's steps told before and after.
void TakeLayersOff(uint8_t* data, const KeystreamAhead::Chunk& c, const PassOptions& options, bool* innerOn,
                   int32_t* innerCode) {
  if (options.beforeLayers) options.beforeLayers(c.offset, c.n);
  PutLayers(data + c.offset, c);
  if (c.secondRead && options.afterLayers) options.afterLayers(c.offset, c.n);
  if (!c.secondRead && *innerOn) {
    *innerOn = false;
    *innerCode = c.secondCode;
  }
}

}  // namespace

int32_t PadCipher::DecryptLayersInPlaceBelow(const char* keyFolder, uint8_t* block, uint32_t length,
                                             bool* outerOff, const PassOptions& options) {
  bool outerWhole = false;
  if (outerOff == nullptr) outerOff = &outerWhole;
  *outerOff = false;
  // The outer layer's first 224 bytes come off alone: they are the inner
  // header, which names the inner key. Then each chunk of the rest loses
  // both layers while it is in the cache, its keystream read ahead, so the
  // block is read and written once, not once per layer.
  const uint32_t dataLength = length >= 2 * kKeyHeaderSize ? length - 2 * kKeyHeaderSize : 0;
  const KeystreamAhead::Layout layout = KeystreamAhead::Plan(dataLength);
  const uint32_t ring = layout.Ahead() ? layout.Bytes() : 0;
  LayerStream outer(this);
  LayerStream inner(this);
  int32_t innerCode = kOk;
  uint32_t left = 0;
  const int32_t result = BeginBothLayers(outer, inner, keyFolder, block, length, ring, &innerCode, &left);
  if (result != kOk) return result;
  uint8_t* const data = block + 2 * kKeyHeaderSize;
  bool innerOn = innerCode == kOk;
  bool innerReading = innerOn;  // the reads' own view: they may run ahead on the helper
  int32_t outerCode = kOk;
  // The outer bounce holds layout.Bytes() whenever there is data after the
  // headers: the single ring is at least a chunk.
  HelperThread own;
  KeystreamAhead::Run(
      options.helper != nullptr ? options.helper : &own, left, layout, outer.Bounce(), innerOn ? inner.Bounce() : nullptr,
      [&](KeystreamAhead::Chunk& c) { c.goOn = ReadBothLayers(outer, inner, c, &innerReading); },
      [&](KeystreamAhead::Chunk& c) {
        if (c.firstCode != kOk) {
          outerCode = c.firstCode;
          return;
        }
        TakeLayersOff(data, c, options, &innerOn, &innerCode);
      });
  if (outerCode != kOk) return outerCode;
  *outerOff = true;
  return innerCode;
}

struct PadCipher::LayersComingOff::State {
  State(PadCipher* c, const char* folder, const PassOptions& o) : outer(c), inner(c), keyFolder(folder), options(o) {}
  LayerStream outer;
  LayerStream inner;
  const char* keyFolder;
  PassOptions options;
  bool begun = false;
  int32_t result = kOk;      // the outer layer's code: the call's, when not 0
  int32_t innerCode = kOk;   // the inner layer's
  bool innerOn = false;      // its keystream still goes on
  bool innerReading = false;  // and is read
  uint32_t left = 0;         // data bytes behind both headers
  uint32_t done = 0;         // of them, with their layers off
};

PadCipher::LayersComingOff::LayersComingOff(PadCipher* cipher, const char* keyFolder, const PassOptions& options)
    : state_(std::make_unique<State>(cipher, keyFolder, options)) {}

PadCipher::LayersComingOff::~LayersComingOff() = default;

void PadCipher::LayersComingOff::Made(uint8_t* block, uint32_t made, uint32_t length) {
  State& s = *state_;
  if (!s.begun) {
    // Both headers first (the inner one under the outer keystream names
    // the inner key): DecryptLayersInPlaceBelow's steps and codes.
    if (made < length && made < 2 * kKeyHeaderSize) return;
    s.begun = true;
    s.result = BeginBothLayers(s.outer, s.inner, s.keyFolder, block, length, 0, &s.innerCode, &s.left);
    s.innerOn = s.innerReading = s.innerCode == kOk;
  }
  if (s.result != kOk) return;
  uint8_t* const data = block + 2 * kKeyHeaderSize;
  const uint32_t upTo = made > 2 * kKeyHeaderSize ? made - 2 * kKeyHeaderSize : 0;
  // In stretches no longer than the bounce buffers, which hold 256 KB or
  // the whole data.
  constexpr uint32_t kStretch = 256 * 1024;
  while (s.done < upTo && s.done < s.left) {
    KeystreamAhead::Chunk c;
    c.offset = s.done;
    const uint32_t end = upTo < s.left ? upTo : s.left;
    c.n = end - s.done < kStretch ? end - s.done : kStretch;
    c.first = s.outer.Bounce();
    c.second = s.inner.Bounce();
    if (!ReadBothLayers(s.outer, s.inner, c, &s.innerReading)) {
      s.result = c.firstCode;  // the outer layer stops, and the call with it
      return;
    }
    TakeLayersOff(data, c, s.options, &s.innerOn, &s.innerCode);
    s.done += c.n;
  }
}

int32_t PadCipher::LayersComingOff::End(uint8_t* block, uint32_t length, bool* outerOff) {
  Made(block, length, length);
  State& s = *state_;
  s.outer.End();
  s.inner.End();
  if (outerOff != nullptr) *outerOff = s.result == kOk;
  return s.result != kOk ? s.result : s.innerCode;
}

int32_t PadCipher::ReadKeyHeader(KeyHeader* header, KeyFile* key) {
  int32_t result = key->Open(ModeRead);
  if (result != 0) return result;
  result = key->Seek(0);
  if (result == 0) result = key->Read(header, kKeyHeaderSize);
  ToHostOrder(header);
  key->Close();
  return result;
}

int32_t PadCipher::DescribeKey(char* text, KeyFile* key) {
  const char* lineEnd = services_->LineEnd();
  char* at = text;
  Append(at, "Erreur Clef");
  Append(at, lineEnd);
  *at = 0;

  KeyHeader header{};
  const int32_t result = ReadKeyHeader(&header, key);
  if (result != 0) return result;
  DescribeHeader(text, header);
  return kOk;
}

void PadCipher::DescribeHeader(char* text, const KeyHeader& header) {
  const char* lineEnd = services_->LineEnd();
  char* at = text;
  Append(at, "Erreur Clef");
  Append(at, lineEnd);
  *at = 0;
  if (header.ownerNameLength <= 0) return;

  char number[16];
  at = text;
  Append(at, "$KORVELAN initial, clef v");
  services_->FormatInteger(header.version, number);
  Append(at, number);
  Append(at, " ");
  const int32_t ownerLength = header.ownerNameLength > kOwnerNameMax ? kOwnerNameMax : header.ownerNameLength;
  std::memcpy(at, header.ownerName, static_cast<size_t>(ownerLength));
  at += ownerLength;
  Append(at, ".");
  services_->FormatInteger(
      static_cast<int32_t>(static_cast<uint32_t>(header.year) - static_cast<uint32_t>(kYearBase)), number);
  Append(at, number);
  Append(at, " MID ");
  services_->FormatInteger(header.useCount, number);
  Append(at, number);
  Append(at, lineEnd);
  *at = 0;
}

int32_t PadCipher::BlockOwnerName(uint8_t* block, uint32_t length, char* name) {
  if (block == nullptr || length < kKeyHeaderSize) return kErrNoArmour;
  KeyHeader header;
  BlockHeaderToHost(block, &header);
  int32_t n = header.ownerNameLength;
  if (n < 0) n = 0;
  if (n > kOwnerNameMax) n = kOwnerNameMax;
  std::memcpy(name, header.ownerName, static_cast<size_t>(n));
  name[n] = 0;
  return kOk;
}

}  // namespace korv
