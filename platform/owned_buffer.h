// The one owner of a buffer from the services object's heap: its pointer,
// its length, the services object it goes back through, and whether its
// bytes are secret. A secret buffer (plaintext, keystream, pad bytes, a
// partly decrypted layer) is wiped with SecureWipe before it is released; a
// public one (ciphertext, armour, a file as it lies on disk) goes back as it
// is. Move-only: a buffer has one owner, and early returns cannot leak.
#pragma once
#include <cstdint>

#include "platform/platform.h"
#include "platform/secure_wipe.h"

namespace korv {

enum class Bytes : bool { kPublic, kSecret };

template <typename T = uint8_t>
class OwnedBuffer {
 public:
  OwnedBuffer(Platform* services, Bytes kind) : services_(services), kind_(kind) {}
  // Takes `pointer` (length elements of T in use, null for none).
  OwnedBuffer(Platform* services, Bytes kind, T* pointer, uint32_t length)
      : services_(services), kind_(kind), pointer_(pointer), length_(pointer != nullptr ? length : 0) {}
  ~OwnedBuffer() { reset(); }

  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;
  OwnedBuffer(OwnedBuffer&& other) noexcept
      : services_(other.services_), kind_(other.kind_), pointer_(other.pointer_), length_(other.length_) {
    other.pointer_ = nullptr;
    other.length_ = 0;
  }
  OwnedBuffer& operator=(OwnedBuffer&& other) noexcept {
    if (this != &other) {
      reset();
      services_ = other.services_;
      kind_ = other.kind_;
      pointer_ = other.pointer_;
      length_ = other.length_;
      other.pointer_ = nullptr;
      other.length_ = 0;
    }
    return *this;
  }

  T* get() const { return pointer_; }
  uint32_t length() const { return length_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  // For an operation that hands out a buffer and its length: what was held
  // is released first.
  T** out() {
    reset();
    return &pointer_;
  }
  uint32_t* outLength() { return &length_; }
  // For an operation that may replace the buffer in place (text
  // conversion): the pointer's address, nothing released.
  T** slot() { return &pointer_; }
  // The elements in use, which a secret buffer's wipe covers, when they
  // change after the buffer was taken (a work area filled further).
  void setLength(uint32_t length) { length_ = length; }

  // Hands the buffer over to the caller, unwiped.
  T* release() {
    T* p = pointer_;
    pointer_ = nullptr;
    length_ = 0;
    return p;
  }
  void reset() {
    if (pointer_ != nullptr) {
      if (kind_ == Bytes::kSecret) SecureWipe(pointer_, size_t(length_) * sizeof(T));
      services_->Free(pointer_);
    }
    pointer_ = nullptr;
    length_ = 0;
  }
  void reset(T* pointer, uint32_t length) {
    reset();
    pointer_ = pointer;
    length_ = pointer != nullptr ? length : 0;
  }

 private:
  Platform* services_;
  Bytes kind_;
  T* pointer_ = nullptr;
  uint32_t length_ = 0;
};

}  // namespace korv
