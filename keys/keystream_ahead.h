// The keystream of a pass over a buffer, read ahead of its use. The pass is
// cut into chunks; each chunk's keystream (one or two streams) is read into
// a ring of slots, and the pass uses a chunk once its read is done. The
// reads run on a helper thread when one is given, else (and whenever the
// helper is busy elsewhere) on the pass's own thread; either way they are
// made one at a time and in chunk order, so the key files see the same calls
// in the same order whoever makes them, and a read that says stop ends the
// reads there. Nothing is kept past Run: the helper's part has ended when
// it returns.
#pragma once
#include <cstdint>
#include <functional>

namespace korv {

class HelperThread;

class KeystreamAhead {
 public:
  // Chunk size and slot count for a pass of `count` bytes; a ring of
  // Bytes() for each stream. A short pass gets one slot: no helper.
  struct Layout {
    uint32_t chunk = 0;
    uint32_t slots = 0;
    uint32_t Bytes() const { return chunk * slots; }
    bool Ahead() const { return slots > 1; }
  };
  static Layout Plan(uint32_t count);

  struct Chunk {
    uint32_t index = 0;
    uint32_t offset = 0;  // of the pass
    uint32_t n = 0;
    uint8_t* first = nullptr;   // n bytes of the first stream's ring
    uint8_t* second = nullptr;  // n bytes of the second's (null without one)
    // Set by the read step, for the use step: where each stream's n bytes
    // lie (its ring slot, or the key file seen in place).
    const uint8_t* firstBytes = nullptr;
    const uint8_t* secondBytes = nullptr;
    int32_t firstCode = 0;
    int32_t secondCode = 0;
    bool secondRead = false;
    bool goOn = true;  // false: no chunk after this one is read or used
  };
  using Step = std::function<void(Chunk&)>;

  // Reads and uses every chunk of a pass of `count` bytes in order, until a
  // read clears goOn (that chunk is still used). `first` and `second`
  // (which may be null) hold layout.Bytes() each.
  static void Run(HelperThread* helper, uint32_t count, const Layout& layout, uint8_t* first, uint8_t* second,
                  const Step& read, const Step& use);

  // Passes of at least `from` bytes read ahead on a helper, in chunks of
  // `chunk` bytes (0 restores either default: no pass reads ahead, chunks
  // of 256 KB). For tests and benchmarks, and a caller that measured it.
  static void Tune(uint32_t from, uint32_t chunk);
};

}  // namespace korv
