// The keystream cipher over a key file. Encrypt XORs data with body bytes
// read from the key's stored position (wrapping round at the end of the body)
// and writes the advanced position and use count back; the block it makes is
// the key's header (recording where the keystream began) and the ciphertext.
// EncryptFresh does the same for a key that must never come round: it
// refuses rather than wrap. Decrypt finds the key from the owner name and
// year in a block's header and XORs the same bytes off again, wrapping as
// the sender did, without touching the key file.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "keys/key_header.h"
#include "keys/keystream_ahead.h"
#include "platform/owned_buffer.h"

namespace korv {

class HelperThread;
class KeyFile;
class Platform;

// What a pass of both layers over a block may be given: the helper thread
// of the call, which reads the keystream ahead once its earlier tasks are
// done (null: a thread of the pass's own when the block is long); a step
// run on each stretch of the data (offset into the data, length) just
// before its keystream goes on; and, for a pass that puts both layers on
// together, `begun` once both keys' headers are known (file order, as the
// commits will store them; the block's first 448 bytes are then what they
// will be), and `afterLayers` on each stretch once both keystreams are on.
// After `begun` the pass fails only with a key file's code, and no longer
// writes to or reads from the block's bytes but the stretch in hand, which
// the caller may use for its own output as it goes.
struct PassOptions {
  HelperThread* helper = nullptr;
  std::function<void(uint32_t offset, uint32_t n)> beforeLayers;
  std::function<void(const uint8_t* innerHeader, const uint8_t* outerHeader)> begun;
  std::function<void(uint32_t offset, uint32_t n)> afterLayers;
  // With `begun`: both keys' new headers (the positions after the pass and
  // the counts after this use) written back and made durable before
  // `begun` is told, the master key's first and the sender's after it, as
  // the commits after the pass would store them; so the caller may write
  // each stretch told to afterLayers out at once, its keystream recorded
  // as used on the device already. The same bytes, codes and key files on
  // success; a pass that fails after the headers went down leaves both
  // keys advanced (their keystream is never handed out again).
  bool recordFirst = false;
};

// DescribeKey writes into a caller buffer of at least this many bytes.
inline constexpr uint32_t kDescribeKeyCapacity = 128;
// BlockOwnerName writes at most 40 bytes and a terminator.
inline constexpr uint32_t kBlockOwnerNameCapacity = kOwnerNameMax + 1;

class PadCipher {
 public:
  PadCipher() = default;
  PadCipher(const PadCipher&) = delete;
  PadCipher& operator=(const PadCipher&) = delete;

  virtual int32_t Init(Platform* services);                                          // 0
  virtual int32_t Term();                                                            // 1
  // Hands out a 20-byte buffer starting "VAMEDO" with out length 10, and
  // writes "VAMEDO" with its terminator into text (7 bytes or more).
  virtual int32_t MakerTag(int32_t ignored1, int32_t ignored2, uint8_t** outBuffer,
                           uint32_t* outLength, char* text);                         // 2
  // destination (count + 224 bytes) := key header in file order, then count
  // keystream bytes. advance 1: from the stored keyPosition, and the key file
  // is updated; advance 0: from start, the key file is left as it was.
  virtual int32_t ReadKeystream(uint8_t* destination, uint32_t count, KeyFile* key,
                                int32_t start, int32_t advance);                     // 3
  // *outBlock (count + 224 bytes, from the services object) belongs to the
  // caller whatever the result.
  virtual int32_t Encrypt(const uint8_t* data, uint32_t count, uint8_t** outBlock,
                          uint32_t* outLength, KeyFile* key);                        // 4
  // The block's header is left in host order in the caller's buffer. Once
  // the header checks pass, *outData (length - 224 bytes, null for a bare
  // header) belongs to the caller whatever the result. The key is looked up
  // through the services object (OpenKeyFileForHeader, its key folder).
  virtual int32_t Decrypt(uint8_t* block, uint32_t length, uint8_t** outData,
                          uint32_t* outLength);                                      // 5
  virtual int32_t ReadKeyHeader(KeyHeader* header, KeyFile* key);                    // 6
  virtual void ToHostOrder(KeyHeader* header);                                       // 7
  virtual void ToFileOrder(KeyHeader* header);                                       // 8
  // text (kDescribeKeyCapacity bytes) := "$KORVELAN initial, clef v1 u42.125 MID 17"
  // and the line end, or "Erreur Clef" and the line end.
  virtual int32_t DescribeKey(char* text, KeyFile* key);                             // 9
  // name (kBlockOwnerNameCapacity bytes) := the block header's owner name.
  // Leaves the block's header in host order.
  virtual int32_t BlockOwnerName(uint8_t* block, uint32_t length, char* name);       // 10

  virtual ~PadCipher() = default;

  // Encrypt without the wrap: an encryption that needs keystream past the
  // end of the key's body is refused with kErrKeyExhausted (the key file is
  // left as it was, the block holds no keystream), and a key used up to its
  // last byte keeps its position at the end. For the key that gives each
  // message its fresh keystream.
  int32_t EncryptFresh(const uint8_t* data, uint32_t count, uint8_t** outBlock, uint32_t* outLength,
                       KeyFile* key);
  // Opens `key` for update and takes its lock, held until the key file is
  // closed, then tells whether `count` bytes of fresh keystream are left
  // after its position: 0, with the file still open and locked, when they
  // are; kErrKeyExhausted when not, the file closed again and unchanged; the
  // file's code when it cannot be opened, locked or read. A header whose
  // range is unsound passes, for the encryption to refuse with -8.
  int32_t ReserveFresh(KeyFile* key, uint32_t count);

  // Decrypt with the key looked up below `keyFolder` itself, for callers
  // that hold the folder rather than a services object that was told it.
  int32_t DecryptBelow(const char* keyFolder, uint8_t* block, uint32_t length, uint8_t** outData,
                       uint32_t* outLength);
  // DecryptBelow into the block itself: the same checks in the same order
  // and the same codes, the block's header left in host order, and its
  // bytes after the header XORed with the keystream (a layer below it, or
  // the data). On a failure after the header checks those bytes are partly
  // decrypted: the caller treats the whole block as secret.
  int32_t DecryptInPlaceBelow(const char* keyFolder, uint8_t* block, uint32_t length);
  // DecryptInPlaceBelow of the block, then of the block behind its header,
  // in one pass: the same bytes and codes as the two calls one after the
  // other (a failure of the outer layer stands before one of the inner).
  // *outerOff (when given) tells whether the first of the two calls would
  // have succeeded: the outer layer came off whole.
  // `options`: the call's helper thread (null: one of its own when the
  // block is long), `beforeLayers`, told each stretch of the data behind
  // both headers (offset, length) just before the layers come off it (the
  // caller may bring its bytes in there: only the headers are read
  // before), and `afterLayers`, told each stretch once both layers are off
  // it.
  int32_t DecryptLayersInPlaceBelow(const char* keyFolder, uint8_t* block, uint32_t length,
                                    bool* outerOff = nullptr, const PassOptions& options = {});
  // DecryptLayersInPlaceBelow of a block that is still being made (an
  // armour being decoded): told how many of its first bytes are final, it
  // takes both layers off as far as they reach, while they are in the
  // cache; End, once the block is whole, gives what the call gives (the
  // same bytes, codes and *outerOff; options.beforeLayers and afterLayers
  // told as there). The keystream is read on the caller's thread.
  class LayersComingOff {
   public:
    LayersComingOff(PadCipher* cipher, const char* keyFolder, const PassOptions& options = {});
    ~LayersComingOff();
    LayersComingOff(const LayersComingOff&) = delete;
    LayersComingOff& operator=(const LayersComingOff&) = delete;
    // block[0, made) final, of `length` bytes in all (the same block and
    // length every time).
    void Made(uint8_t* block, uint32_t made, uint32_t length);
    int32_t End(uint8_t* block, uint32_t length, bool* outerOff);

   private:
    struct State;
    std::unique_ptr<State> state_;
  };

  // Encrypt and EncryptFresh into the block itself: block[224, 224 + count)
  // holds the data and gets the keystream XORed in, block[0, 224) the header
  // as used; the same results. On a failure the data is partly encrypted
  // and the caller wipes it (no keystream may leave).
  int32_t EncryptInPlace(uint8_t* block, uint32_t count, KeyFile* key);
  int32_t EncryptFreshInPlace(uint8_t* block, uint32_t count, KeyFile* key);
  // EncryptInPlace(block + 224, count, inner), then, when it succeeded,
  // EncryptFreshInPlace(block, count + 224, outer) with the key ReserveFresh
  // holds, in one pass over the data: the same bytes, codes and key files
  // as the two calls in turn. *innerResult and *outerResult: what each call
  // gives (the second is not made when the first fails); innerHeader (224
  // bytes): the inner header as the first call leaves it at block + 224,
  // before the outer layer covers it.
  void EncryptLayersInPlace(uint8_t* block, uint32_t count, KeyFile* inner, KeyFile* outer, int32_t* innerResult,
                            int32_t* outerResult, uint8_t* innerHeader, const PassOptions& options = {});
  // Keystreams of at least `from` bytes are seen in place in their key
  // file where it allows it, shorter ones read (0 restores the default,
  // 1 MB; UINT32_MAX reads them all), `window` bytes of the file at a time
  // (0: the default, 64 MB). For tests and benchmarks.
  static void SeeKeystreamFrom(uint32_t from, uint32_t window = 0);

  // DescribeKey's line for a header already read (host order), such as the
  // one an encryption just wrote back: no second look at the key file.
  void DescribeHeader(char* text, const KeyHeader& header);

 private:
  class LayerStream;
  class KeystreamRead;

 public:
  // The layers of EncryptLayersInPlace (inner: the master key; outer: the
  // key ReserveFresh holds, which never comes round) put on a block one
  // stretch at a time while the rest of its data is still being made, for
  // a caller that writes each stretch out once its layers are on. No
  // stretch gets keystream that the keys' headers on the device do not
  // count as used: Record writes both headers back as they stand after
  // `count` bytes of data and flushes them (the inner key's first), and
  // Put takes only keystream within the count last recorded. Record again
  // with the data's final length before End: the keys then hold what the
  // pass of EncryptLayersInPlace leaves. A call that stops after a Record
  // leaves both keys at the last count recorded (that keystream is never
  // handed out again).
  class Stretches {
   public:
    Stretches(PadCipher* cipher, KeyFile* inner, KeyFile* outer);
    ~Stretches();  // the keys closed (as End)
    Stretches(const Stretches&) = delete;
    Stretches& operator=(const Stretches&) = delete;

    // The inner key opened for update and locked, both headers read and
    // their ranges checked: 0, or the code of the step that failed (both
    // keys closed, unchanged). *room: the data bytes the outer key holds
    // fresh keystream for.
    int32_t Start(uint32_t* room);
    // Both headers as after `count` data bytes (at most *room), written
    // back and flushed: 0 or the code of the write or flush.
    int32_t Record(uint32_t count);
    // block[0, 448): the two headers the block carries (the inner one under
    // the outer keystream); once, after the first Record.
    int32_t Headers(uint8_t* block);
    // The next n bytes of data, at `data`, get both keystreams: 0 or the
    // code of the read that failed. Within the count last recorded.
    int32_t Put(uint8_t* data, uint32_t n);
    // Both keys closed: 0 or the code of the close.
    int32_t End();

   private:
    PadCipher* cipher_;
    KeyFile* inner_;
    KeyFile* outer_;
    KeystreamRead* in_ = nullptr;
    KeystreamRead* out_ = nullptr;
    OwnedBuffer<> bounce_;
    uint32_t bounceSize_ = 0;
  };

 private:

  // *header := the block's header in host order, which the block's first
  // 224 bytes then hold too.
  void BlockHeaderToHost(uint8_t* block, KeyHeader* header);

  // Opens the key a block names for reading: 0, kErrNoKeyForBlock when no
  // key file is there (null, missing, no regular file), else the open's
  // code.
  int32_t OpenForDecryption(KeyFile* key);
  // Decrypt with the key that lookup(header) opens (null: no key).
  template <typename Lookup>
  int32_t DecryptWith(Lookup&& lookup, uint8_t* block, uint32_t length, uint8_t** outData, uint32_t* outLength);

  // What an advancing read does at the end of the key's body.
  enum class AtBodyEnd { kWrap, kRefuse };

  int32_t EncryptWith(AtBodyEnd atEnd, const uint8_t* data, uint32_t count, uint8_t** outBlock,
                      uint32_t* outLength, KeyFile* key);
  int32_t EncryptInPlaceWith(AtBodyEnd atEnd, uint8_t* block, uint32_t count, KeyFile* key);
  // EncryptLayersInPlace's pass over the data once both reads have begun:
  // each chunk's keystream read (into the rings; the outer one while it
  // lasts, none without outerRing) and put on, the chunk told to
  // options.afterLayers when `both`. *innerResult: the inner read's code;
  // *outerOn and *outerCode: whether the outer layer stayed on, and if not
  // the code that took it off.
  void LayersOnData(KeystreamRead& in, KeystreamRead& out, uint8_t* data, uint32_t count,
                    const KeystreamAhead::Layout& layout, uint8_t* innerRing, uint8_t* outerRing, bool both,
                    const PassOptions& options, int32_t* innerResult, bool* outerOn, int32_t* outerCode);

  // EncryptLayersInPlace's record of both headers before its pass
  // (recordFirst): true when both are down; otherwise the results and
  // headers are set as the commits' failures set them, both keys closed.
  bool RecordBoth(KeystreamRead& in, KeystreamRead& out, uint8_t* block, uint32_t count, int32_t* innerResult,
                  int32_t* outerResult, uint8_t* innerHeader);

  // ReadKeystream with the header and the keystream bytes in two places
  // (headerOut: 224 bytes, streamOut: count bytes). With a bounce buffer the
  // keystream is XORed into the bytes at streamOut instead, read through it
  // a part at a time, so it never lands in a buffer of its own.
  int32_t ReadKeystreamInto(uint8_t* headerOut, uint8_t* streamOut, uint32_t count, KeyFile* key,
                            int32_t start, int32_t advance, AtBodyEnd atEnd = AtBodyEnd::kWrap,
                            uint8_t* bounce = nullptr, uint32_t bounceSize = 0);
  // A bounce buffer for count keystream bytes (secret: wiped when it goes):
  // its size, 0 for count 0 or when it cannot be allocated.
  uint32_t TakeBounce(uint32_t count, OwnedBuffer<>& bounce);
  // Opens `key` (for update and locked when `update`, else for reading)
  // and reads its header into *header, host order: 0, or the code of the
  // step that failed (kErrGeneric for the header), the key closed again.
  int32_t OpenWithHeader(KeyFile* key, bool update, KeyHeader* header);

  Platform* services_ = nullptr;  // not owned
  // The key ReserveFresh left open and locked and its header as read under
  // that lock (host order), for the keystream read that follows on the
  // same key: no other writer can have changed the file meanwhile, so the
  // header is not read twice. Null once that read has begun.
  const KeyFile* reservedKey_ = nullptr;
  KeyHeader reservedHeader_{};
};

}  // namespace korv
