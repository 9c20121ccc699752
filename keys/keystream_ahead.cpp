#include "keys/keystream_ahead.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

#include "platform/helper_thread.h"

namespace korv {

namespace {

// A pass on its own thread keeps the one bounce buffer that stays in the
// processor's cache. Read ahead on a helper, a ring of chunks: a chunk and
// both its streams in the cache while it is used, and enough of them for
// the reads to stay ahead. The reads go ahead on a helper only when asked
// (Tune): measured on the shared 15-core machine, the keystream that comes
// from the other core's cache costs the pass more than the reads it is
// spared (50 MB: decryption 17 ms on one thread, 22-25 ms with the reads
// ahead), so by default the keystream is read where it is used.
constexpr uint32_t kSingleBytes = 256 * 1024;
constexpr uint32_t kAheadFrom = UINT32_MAX;
constexpr uint32_t kAheadChunk = 256 * 1024;
constexpr uint32_t kSlots = 4;

std::atomic<uint32_t> aheadFrom{kAheadFrom};
std::atomic<uint32_t> aheadChunk{kAheadChunk};

}  // namespace

void KeystreamAhead::Tune(uint32_t from, uint32_t chunk) {
  aheadFrom.store(from != 0 ? from : kAheadFrom);
  aheadChunk.store(chunk != 0 ? chunk : kAheadChunk);
}

KeystreamAhead::Layout KeystreamAhead::Plan(uint32_t count) {
  Layout layout;
  if (count == 0) return layout;
  const uint32_t chunk = aheadChunk.load();
  if (count >= aheadFrom.load() && count > chunk && HelperThread::Enabled()) {
    layout.chunk = chunk;
    const uint32_t chunks = (count - 1) / chunk + 1;
    layout.slots = chunks < kSlots ? chunks : kSlots;
    return layout;
  }
  layout.chunk = count < kSingleBytes ? count : kSingleBytes;
  layout.slots = 1;
  return layout;
}

namespace {

// What the pass and the helper's part share. The helper's part may start
// only after the pass is over (its thread busy with an earlier task until
// then): it then finds `quit` and touches nothing else, so this outlives
// Run until that part has run.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  uint32_t readNext = 0;  // chunks read (their slots hold them until used)
  uint32_t used = 0;      // chunks used (their slots free again)
  bool reading = false;   // a read of chunk readNext is under way
  bool stopped = false;   // a read said stop: no more reads
  bool quit = false;      // the pass is over: no read starts
  int waiting = 0;        // threads waiting on `changed`

  // Wakes a waiting thread, when there is one (the lock held).
  void Tell() {
    if (waiting > 0) changed.notify_all();
  }
  template <typename Ready>
  void Await(std::unique_lock<std::mutex>& lock, Ready ready) {
    ++waiting;
    changed.wait(lock, ready);
    --waiting;
  }
};

}  // namespace

void KeystreamAhead::Run(HelperThread* helper, uint32_t count, const Layout& layout, uint8_t* first,
                         uint8_t* second, const Step& read, const Step& use) {
  if (count == 0 || layout.chunk == 0) return;
  const uint32_t chunks = (count - 1) / layout.chunk + 1;
  const uint32_t slots = layout.slots;
  Chunk ring[kSlots];

  std::shared_ptr<Shared> shared;
  try {
    shared = std::make_shared<Shared>();
  } catch (const std::bad_alloc&) {
    helper = nullptr;  // the reads on this thread, with state of its own
  }
  Shared local;
  Shared& s = shared != nullptr ? *shared : local;

  // The read of chunk readNext, by whichever thread holds the lock and
  // finds no read under way and the pass not over; the lock is let go
  // meanwhile (the pass waits for it before it ends).
  auto readOne = [&](std::unique_lock<std::mutex>& lock) {
    const uint32_t k = s.readNext;
    s.reading = true;
    lock.unlock();
    Chunk& c = ring[k % slots];
    c = Chunk{};
    c.index = k;
    c.offset = k * layout.chunk;
    c.n = count - c.offset < layout.chunk ? count - c.offset : layout.chunk;
    c.first = first + size_t(k % slots) * layout.chunk;
    c.second = second != nullptr ? second + size_t(k % slots) * layout.chunk : nullptr;
    read(c);
    const bool goOn = c.goOn;
    lock.lock();
    s.reading = false;
    s.readNext = k + 1;
    if (!goOn) s.stopped = true;
    s.Tell();
  };

  if (helper != nullptr && layout.Ahead() && chunks > 1) {
    // The captured references stay sound while the pass runs; once it is
    // over only `shared` is touched.
    helper->Post([shared, &readOne, chunks, slots] {
      Shared& h = *shared;
      std::unique_lock<std::mutex> lock(h.mutex);
      for (;;) {
        h.Await(lock, [&] {
          return h.quit || h.stopped || h.readNext >= chunks || (!h.reading && h.readNext < h.used + slots);
        });
        if (h.quit || h.stopped || h.readNext >= chunks) return;
        readOne(lock);
      }
    });
  }
  for (uint32_t i = 0; i < chunks; ++i) {
    {
      std::unique_lock<std::mutex> lock(s.mutex);
      while (s.readNext <= i) {
        if (!s.reading) {
          readOne(lock);
        } else {
          s.Await(lock, [&] { return !s.reading || s.readNext > i; });
        }
      }
    }
    Chunk& c = ring[i % slots];
    use(c);
    const bool goOn = c.goOn;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.used = i + 1;
      s.Tell();
    }
    if (!goOn) break;
  }
  // Over: no read starts from here, and one under way is waited for.
  std::unique_lock<std::mutex> lock(s.mutex);
  s.quit = true;
  s.Tell();
  s.Await(lock, [&] { return !s.reading; });
}

}  // namespace korv
