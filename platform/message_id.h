// The 40-digit identifier of a message: the SHA-1 of its text followed by a
// time stamp of the local clock, in upper-case hexadecimal.
#pragma once
#include <cstdint>

namespace korv {

class Platform;

// out (41 bytes) := the identifier and a NUL; the empty text when the stamp's
// buffer cannot be obtained from `services`; untouched when data or out is
// null.
void MakeMessageId(Platform& services, const void* data, uint32_t length, char* out);

// The same over data given in pieces, hashed in order as if they lay one
// after the other (the whole is at most 2^32 - 1 bytes).
struct DataPiece {
  const void* data;
  uint32_t length;
};
void MakeMessageId(Platform& services, const DataPiece* pieces, uint32_t count, char* out);


// MakeMessageId over pieces in two steps, for a caller that hashes on
// another thread: Prepare takes the clock's stamp and its buffer (false, and
// `out` left the empty text, when the buffer cannot be obtained); Finish
// hashes the pieces and the stamp into `out`. The pieces must stay as they
// are until Finish.
class MessageIdMaker {
 public:
  MessageIdMaker() = default;
  MessageIdMaker(const MessageIdMaker&) = delete;
  MessageIdMaker& operator=(const MessageIdMaker&) = delete;
  ~MessageIdMaker();
  bool Prepare(Platform& services, const DataPiece* pieces, uint32_t count, char* out);
  void Finish();

 private:
  Platform* services_ = nullptr;
  const DataPiece* pieces_ = nullptr;
  uint32_t count_ = 0;
  char* out_ = nullptr;
  char stamp_[80] = {};
  uint32_t stampLength_ = 0;
  void* buffer_ = nullptr;
};

}  // namespace korv
