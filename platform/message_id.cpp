#include "platform/message_id.h"

#include <cstdio>

#include "platform/hex.h"
#include "platform/local_time.h"
#include "platform/owned_buffer.h"
#include "platform/platform.h"
#include "platform/sha1.h"

namespace korv {

void MakeMessageId(Platform& services, const void* data, uint32_t length, char* out) {
  if (data == nullptr) return;
  const DataPiece whole{data, length};
  MakeMessageId(services, &whole, 1, out);
}

void MakeMessageId(Platform& services, const DataPiece* pieces, uint32_t count, char* out) {
  if (pieces == nullptr || out == nullptr) return;
  MessageIdMaker maker;
  if (maker.Prepare(services, pieces, count, out)) maker.Finish();
}

bool MessageIdMaker::Prepare(Platform& services, const DataPiece* pieces, uint32_t count, char* out) {
  if (pieces == nullptr || out == nullptr) return false;
  uint64_t length = 0;
  for (uint32_t i = 0; i < count; ++i) length += pieces[i].length;
  out[0] = 0;
  const std::tm t = LocalTimeNow();
  // Six numbers run together, month from 0: peers derive the same form.
  const int stampLength = std::snprintf(stamp_, sizeof stamp_, "%d%d%d%d%d%d", t.tm_year, t.tm_mon, t.tm_mday,
                                        t.tm_hour, t.tm_min, t.tm_sec);
  if (stampLength <= 0 || length + uint32_t(stampLength) > UINT32_MAX) return false;
  // The digest of the data followed by the stamp. The data is hashed where
  // it lies (a whole message is not copied for it); the buffer that is
  // allocated holds the stamp, and without it the output stays empty.
  services_ = &services;
  buffer_ = services.Allocate(uint32_t(stampLength));
  if (buffer_ == nullptr) return false;  // output stays empty
  services.CopyBytes(stamp_, buffer_, uint32_t(stampLength));
  pieces_ = pieces;
  count_ = count;
  out_ = out;
  stampLength_ = uint32_t(stampLength);
  return true;
}

MessageIdMaker::~MessageIdMaker() {
  if (buffer_ != nullptr) services_->Free(buffer_);  // prepared, never finished
}

void MessageIdMaker::Finish() {
  if (buffer_ == nullptr) return;
  // The clock's stamp: not secret, not wiped.
  OwnedBuffer<> buffer(services_, Bytes::kPublic, static_cast<uint8_t*>(buffer_), stampLength_);
  buffer_ = nullptr;
  Sha1Context context;
  Sha1Init(&context);
  for (uint32_t i = 0; i < count_; ++i) Sha1Update(&context, pieces_[i].data, pieces_[i].length);
  Sha1Update(&context, buffer.get(), stampLength_);
  uint8_t digest[20];
  Sha1Final(&context, digest);
  HexEncode(digest, sizeof digest, out_);
  out_[2 * sizeof digest] = 0;
}

}  // namespace korv
