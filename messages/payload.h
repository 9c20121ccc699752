// Binary payloads under the two layers of a message, without envelope,
// character conversion, description lines or armour:
//
//   offset 0    224 bytes  header of the user key as used
//   offset 224  224 bytes  header of the master key as used, XOR user keystream
//   offset 448  n bytes    payload XOR master keystream XOR user keystream
//
// The master key of the current year goes on first, the sender's key of the
// current year second; decryption takes each layer's key from its header.
#pragma once
#include <cstdint>
#include <memory>

namespace korv {

class Platform;
struct PassOptions;

// Bytes the two layers add in front of a payload.
inline constexpr uint32_t kPayloadOverhead = 2 * 224;

// Encrypts `length` bytes into *out (length + 448 bytes, from Allocate).
// keyFolder is the path prefix of the key files and ends with the path
// separator. A non-zero progress flag prints the progress lines on stdout.
// *out and *outLength start null and 0; the caller releases *out whenever it
// is not null, whatever the result (after a failure it is meaningless).
// Results: 0, -1, -7, -8, -43 (a key file of the current year is missing).
int32_t EncryptPayload(Platform* services, const uint8_t* data, uint32_t length, uint8_t** out,
                       uint32_t* outLength, const char* userName, const char* keyFolder, int32_t progress);

// Removes both layers: *out receives length - 448 bytes. The first 224 bytes
// of `data` are left in host order. Same ownership rules as EncryptPayload.
// Results: 0, -1, -4 (shorter than a header), -5 (no key for a layer's
// owner and year), -6 (header version not 1), -7, -8.
int32_t DecryptPayload(Platform* services, uint8_t* data, uint32_t length, uint8_t** out, uint32_t* outLength,
                       const char* keyFolder, int32_t progress);

// EncryptPayload into the block itself, for a caller that built the payload
// behind room for the two headers: block[448, 448 + length) holds it, both
// layers' keystream is XORed in where it lies and the headers go in front,
// so block[0, 448 + length) is then what EncryptPayload hands out. The same
// keys, checks, progress lines and results; on a failure the block is
// partly encrypted and the caller wipes it (no keystream may leave).
int32_t EncryptPayloadInPlace(Platform* services, uint8_t* block, uint32_t length, const char* userName,
                              const char* keyFolder, int32_t progress);
// The same, the pass given `options` (keys/pad_cipher.h): with `begun`,
// `afterLayers` and `recordFirst` a caller writes the file out behind the
// pass, stretch by stretch, each once both layers are on it and both keys'
// headers on the device. The pass that puts both layers on together is
// not every pass (the sender's key missing, progress lines on): a caller
// that was not told `begun` has the whole block once the answer is 0.
int32_t EncryptPayloadInPlace(Platform* services, uint8_t* block, uint32_t length, const char* userName,
                              const char* keyFolder, int32_t progress, const PassOptions& options);

// EncryptPayloadInPlace's layers put on a payload a stretch at a time
// while the rest of it is still being made, for a caller that writes each
// stretch out once its layers are on (PadCipher::Stretches, with the keys
// of the current year that EncryptPayloadInPlace takes, the sender's
// first). The payload lies behind 448 bytes of room, as for
// EncryptPayloadInPlace; with Record of its final length before End, the
// block and the keys are what EncryptPayloadInPlace makes of them. No
// progress lines.
class PayloadStretches {
 public:
  PayloadStretches(Platform* services, const char* userName, const char* keyFolder);
  ~PayloadStretches();
  PayloadStretches(const PayloadStretches&) = delete;
  PayloadStretches& operator=(const PayloadStretches&) = delete;

  // Both keys held: 0 with *room, the payload bytes the sender's key holds
  // fresh keystream for. Otherwise not 0, both keys closed and as they
  // were: kErrNoMemory when an object or a buffer could not be had, else
  // the code of a key (the caller encrypts the payload whole in its turn,
  // and meets the same fault there with its own code).
  int32_t Start(uint32_t* room);
  // As PadCipher::Stretches, the payload's bytes for its data.
  int32_t Record(uint32_t length);
  int32_t Headers(uint8_t* block);
  int32_t Put(uint8_t* data, uint32_t n);
  int32_t End();

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
};

// DecryptPayload into the block itself: on 0 the payload is
// block[448, length). The same checks in the same order, the same progress
// lines and results. From the call on the block holds plaintext or partly
// decrypted bytes, whatever the result: the caller treats it as secret.
int32_t DecryptPayloadInPlace(Platform* services, uint8_t* block, uint32_t length, const char* keyFolder,
                              int32_t progress);
// The same, the pass told through `options` (keys/pad_cipher.h) each
// stretch of the payload once both layers are off it (afterLayers, offsets
// from block + 448), so a caller can use those bytes while the rest still
// comes: a stretch is told only in the pass that takes both layers off
// together, which is not every pass (the caller counts on the answer, not
// on being told).
int32_t DecryptPayloadInPlace(Platform* services, uint8_t* block, uint32_t length, const char* keyFolder,
                              int32_t progress, const PassOptions& options);

}  // namespace korv
