// The armour of a block written a stretch at a time, for a caller that
// makes the block's bytes a stretch at a time (both key layers put on) and
// armours each while it is still in the cache: the same text, byte for
// byte, as TextArmour::EncodeInto of the whole block.
#pragma once
#include <cstdint>

namespace korv {

class Platform;
namespace armour_detail {
struct Encoder;  // the whole-block encoder's state, kept here between stretches
}

class ArmourStream {
 public:
  // The text of `count` data bytes goes to `text` (TextArmour::EncodedLength
  // bytes). It may lie before the data in the buffer that holds them, as
  // for EncodeInto, when the stretches come in the order they lie there.
  ArmourStream(Platform* services, uint32_t count, uint8_t* text);
  ArmourStream(const ArmourStream&) = delete;
  ArmourStream& operator=(const ArmourStream&) = delete;

  // The next n data bytes, any n; at most `count` in all.
  void Feed(const uint8_t* data, uint32_t n);
  // After the last byte: the check and the end marker. Returns the text's
  // length.
  uint32_t Finish();

 private:
  // m bytes, whole groups of three but for the last stretch of all.
  void Groups(const uint8_t* data, uint32_t m, bool last);
  // The encoder's state for the next m bytes at data, and back.
  armour_detail::Encoder Resume(const uint8_t* data, uint32_t m, bool last) const;
  void Keep(const armour_detail::Encoder& e);

  Platform* services_;
  const char* lineEnd_;
  uint32_t le_;
  uint8_t* text_;
  uint8_t* w_;
  uint32_t column_ = 8;  // after the count's 8 characters
  uint8_t folded_ = 0;
  uint8_t pending_[3] = {};  // bytes of a group not yet whole
  uint32_t pendingCount_ = 0;
  uint8_t width_;  // the coders chosen once for the whole text
};

}  // namespace korv
