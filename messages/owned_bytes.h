// A byte range from the services object with its length, released through
// the same object when the holder goes (early returns cannot leak). A secret
// range (plain text, a partly decrypted layer) is cleared before release.
#pragma once
#include <cstdint>

#include "platform/platform.h"
#include "platform/secure_wipe.h"

namespace korv {

class OwnedBytes {
 public:
  enum Kind { kPublic, kSecret };
  OwnedBytes(Platform* services, Kind kind) : services_(services), kind_(kind) {}
  ~OwnedBytes() { reset(); }
  OwnedBytes(const OwnedBytes&) = delete;
  OwnedBytes& operator=(const OwnedBytes&) = delete;

  uint8_t* data() const { return data_; }
  uint32_t length() const { return length_; }
  // For operations that hand out a buffer and its length: the old range is
  // released first.
  uint8_t** out() { reset(); return &data_; }
  uint32_t* outLength() { return &length_; }
  // For operations that may replace the range in place (text conversion):
  // the addresses of the pointer and the length, nothing released.
  uint8_t** slot() { return &data_; }
  // Takes over another holder's range (same services object).
  void take(OwnedBytes& other) {
    reset();
    length_ = other.length_;
    data_ = other.release();
  }
  // Hands the range over to the caller.
  uint8_t* release() {
    uint8_t* p = data_;
    data_ = nullptr;
    length_ = 0;
    return p;
  }
  void reset() {
    if (data_ != nullptr) {
      if (kind_ == kSecret) SecureWipe(data_, length_);
      services_->Free(data_);
    }
    data_ = nullptr;
    length_ = 0;
  }

 private:
  Platform* services_;
  Kind kind_;
  uint8_t* data_ = nullptr;
  uint32_t length_ = 0;
};

}  // namespace korv
