// The armour a stretch at a time: the layout and the kernels of
// TextArmour::EncodeInto, with the state it keeps in its loop (the column,
// the check, a group not yet whole) kept between stretches.
#include "keys/armour_stream.h"

#include <cstring>

#include "keys/fast_kernels.h"
#include "keys/text_armour.h"
#include "keys/xor_fold.h"
#include "platform/cpu_features.h"
#include "platform/platform.h"

namespace korv {

namespace {

// In place the check is folded at most this far behind the bytes read, as
// EncodeInto does it, so the text written never reaches bytes not folded.
constexpr size_t kFoldStretch = 16 * 1024;

// The group's lowest six bits go out first: bytes 00 00 01 give v = 1, so symbol 1 and then three
// symbols 0. v must stay below 2^24, since the last index is not masked.
void PutGroup(uint32_t v, uint8_t* w) {
  w[0] = uint8_t(kArmourAlphabet[v & 63]);
  w[1] = uint8_t(kArmourAlphabet[(v >> 6) & 63]);
  w[2] = uint8_t(kArmourAlphabet[(v >> 12) & 63]);
  w[3] = uint8_t(kArmourAlphabet[v >> 18]);
}

}  // namespace

ArmourStream::ArmourStream(Platform* services, uint32_t count, uint8_t* text)
    : services_(services), lineEnd_(services->LineEnd()), text_(text), w_(text) {
  le_ = static_cast<uint32_t>(std::strlen(lineEnd_));
  // At most one of the three flags is set, the widest the processor allows; with none set, Groups
  // codes each group through PutGroup.
  widest_ = cpu::Use(cpu::Kernel::kArmour512);
  wide_ = !widest_ && cpu::Use(cpu::Kernel::kArmourWide);
  simd_ = !widest_ && !wide_ && cpu::Use(cpu::Kernel::kArmour);
  Put(kArmourBegin, static_cast<uint32_t>(std::strlen(kArmourBegin)));
  Put(lineEnd_, le_);
  char hex[8];
  char* cursor = hex;
  services_->PutHex8(count, &cursor);
  Put(hex, 8);
}

// Leaves column_ alone, so a caller that writes within a line keeps the column itself; the count's
// 8 characters are already in its initial value. There is no bounds check: text_ must have room
// for the whole text.
void ArmourStream::Put(const void* bytes, uint32_t n) {
  std::memcpy(w_, bytes, n);
  w_ += n;
}

// Feeding 4 bytes and then 5 codes one group and keeps 1 byte; the next call takes 2 to complete
// that group, codes the 3 left and keeps none.
void ArmourStream::Feed(const uint8_t* data, uint32_t n) {
  if (pendingCount_ > 0) {
    const uint32_t take = 3 - pendingCount_ < n ? 3 - pendingCount_ : n;
    std::memcpy(pending_ + pendingCount_, data, take);
    pendingCount_ += take;
    data += take;
    n -= take;
    if (pendingCount_ < 3) return;
    Groups(pending_, 3, false);
    pendingCount_ = 0;
  }
  const uint32_t whole = n / 3 * 3;
  Groups(data, whole, false);
  pendingCount_ = n - whole;
  std::memcpy(pending_, data + whole, pendingCount_);
}

void ArmourStream::Groups(const uint8_t* data, uint32_t m, bool last) {
  const uint8_t* in = data;
  const uint8_t* const end = data + m;
  const uint8_t* foldedTo = data;  // bytes before it are in folded_
  uint64_t groupsLeft = (uint64_t(m) + 2) / 3;
  uint8_t* w = w_;
  while (groupsLeft > 0) {
    // A line end is written only when more text follows, so a stretch may end on a full line and
    // leave the break to the next call or to Finish.
    if (column_ == kArmourLineLength) {
      // Whole lines of 15 groups, each with the line end before it, while
      // a group and 7 readable bytes of this stretch stay behind.
      if ((widest_ || wide_) && groupsLeft > 15 && le_ <= 4) {
        const uint64_t left = uint64_t(end - in);
        uint64_t lines = (groupsLeft - 1) / 15;
        // With 99 bytes left, 33 groups allow 32 / 15 = 2 lines and the bytes allow 92 / 45 = 2; 9
        // bytes stay for the code below.
        const uint64_t readable = left >= 52 ? (left - 7) / 45 : 0;
        if (lines > readable) lines = readable;
        if (lines > 0) {
          // Bytes coded since the last fold are folded before the kernel writes, as in place its
          // text may cover them. The kernel returns the fold of its own bytes, so foldedTo then
          // skips them; a byte folded twice would cancel out.
          folded_ ^= XorFold(foldedTo, size_t(in - foldedTo));
          folded_ ^= widest_ ? fast::ArmourEncodeLines512(in, static_cast<uint32_t>(lines), lineEnd_, le_, w)
                             : fast::ArmourEncodeLines(in, static_cast<uint32_t>(lines), lineEnd_, le_, w);
          in += 45 * lines;
          foldedTo = in;
          w += (le_ + 60) * lines;
          groupsLeft -= 15 * lines;
          // column_ still says the line is full, which holds for the last line just written.
          continue;
        }
      }
      std::memcpy(w, lineEnd_, le_);
      w += le_;
      column_ = 0;
    }
    uint64_t run = (kArmourLineLength - column_) / 4;
    if (run > groupsLeft) run = groupsLeft;
    groupsLeft -= run;
    column_ += static_cast<uint32_t>(run) * 4;
    const bool shortEnd = last && groupsLeft == 0 && m % 3 != 0;
    // The one- or two-byte group is held back, because the kernels and the loop below read three
    // bytes per group.
    uint64_t whole = shortEnd ? run - 1 : run;
    if (widest_ && whole >= 16) {
      uint64_t units = whole / 16;
      const uint64_t readable = uint64_t(end - in) / 48;
      if (units > readable) units = readable;
      folded_ ^= XorFold(foldedTo, size_t(in - foldedTo));
      folded_ ^= fast::ArmourEncodeUnits512(in, static_cast<uint32_t>(units), w);
      in += 48 * units;
      foldedTo = in;
      w += 64 * units;
      whole -= 16 * units;
    }
    if (wide_ && whole >= 8) {
      uint64_t units = whole / 8;
      const uint64_t left = uint64_t(end - in);
      // A unit takes 24 bytes but needs 28 readable. With exactly 24 left this gives 0 units, and
      // the groups fall to the loop below.
      const uint64_t readable = left >= 28 ? (left - 4) / 24 : 0;
      if (units > readable) units = readable;
      folded_ ^= XorFold(foldedTo, size_t(in - foldedTo));
      folded_ ^= fast::ArmourEncodeUnitsWide(in, static_cast<uint32_t>(units), w);
      in += 24 * units;
      foldedTo = in;
      w += 32 * units;
      whole -= 8 * units;
    }
    if (simd_ && whole >= 4) {
      uint64_t units = whole / 4;
      const uint64_t left = uint64_t(end - in);
      const uint64_t readable = left >= 16 ? (left - 4) / 12 : 0;
      if (units > readable) units = readable;
      // This kernel returns no fold, so foldedTo stays behind until one of the folds below catches
      // up.
      fast::ArmourEncodeUnits(in, static_cast<uint32_t>(units), w);
      in += 12 * units;
      w += 16 * units;
      whole -= 4 * units;
    }
    for (; whole > 0; --whole, in += 3, w += 4) {
      PutGroup((uint32_t(in[0]) << 16) | (uint32_t(in[1]) << 8) | in[2], w);
    }
    if (shortEnd) {
      // Absent bytes count as zero and four characters are still written: a lone FF gives v =
      // FF0000, symbols 0, 0, 48, 63.
      uint32_t v = uint32_t(in[0]) << 16;
      if (m % 3 == 2) v |= uint32_t(in[1]) << 8;
      PutGroup(v, w);
      w += 4;
      in = end;
    }
    if (size_t(in - foldedTo) >= kFoldStretch) {
      folded_ ^= XorFold(foldedTo, size_t(in - foldedTo));
      foldedTo = in;
    }
  }
  // Nothing may stay unfolded on return, since the next call starts foldedTo at its own data.
  folded_ ^= XorFold(foldedTo, size_t(end - foldedTo));
  w_ = w;
}

uint32_t ArmourStream::Finish() {
  if (pendingCount_ > 0) {
    Groups(pending_, pendingCount_, true);
    pendingCount_ = 0;
  }
  char hex[8];
  char* cursor = hex;
  // Taken after the pending group, whose bytes belong to the check. The fold is one byte, so 5A
  // gives FFFFFFA5.
  services_->PutHex8(0xFFFFFFFFu ^ folded_, &cursor);
  for (char c : hex) {  // the check may straddle a line break
    if (column_ == kArmourLineLength) {
      Put(lineEnd_, le_);
      column_ = 0;
    }
    *w_++ = uint8_t(c);
    ++column_;
  }
  Put(lineEnd_, le_);
  Put(kArmourEnd, static_cast<uint32_t>(std::strlen(kArmourEnd)));
  Put(lineEnd_, le_);
  return static_cast<uint32_t>(w_ - text_);
}

}  // namespace korv
