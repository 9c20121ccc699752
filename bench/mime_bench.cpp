// SplitMime on the shared generated mails (bench_inputs.h: a text body, an
// HTML body in a nested alternative, large base64 attachments) of 5 MB and
// 50 MB, writing every part into a scratch folder as RBDEMIMER does, beside
// Python's email and GMime on the same bytes (bench/peers.py,
// bench/gmime_peer.cpp); a 10 MB mail of small parts against its time
// budget; and the scaling row from 5 MB to 50 MB.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_inputs.h"
#include "mime/mime_splitter.h"

namespace {

// Splits `mail` into a scratch folder once per iteration.
void SplitEach(benchmark::State& state, const std::string& mail, const char* folder) {
  const std::string dir = korvbench::ScratchFolder(folder);
  if (dir.empty()) {
    state.SkipWithError("no scratch folder");
    return;
  }
  for (auto _ : state) {
    if (korv::mime::SplitMime(mail, dir.c_str(), dir.c_str(), dir.c_str(), 0) != 0) {
      state.SkipWithError("SplitMime failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mail.size()));
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

void BM_MimeSplit_Korv(benchmark::State& state) {
  SplitEach(state, korvbench::Mail(size_t(state.range(0))), "korv-mime");
}
BENCHMARK(BM_MimeSplit_Korv)
    ->Arg(int64_t(korvbench::kMailSmall))
    ->Arg(int64_t(korvbench::kMailLarge))
    ->Unit(benchmark::kMillisecond);

// The 10 MB mail of small parts: the per-part cost (header records, one
// more piece of the letter or one more file). Must stay under a second.
void BM_MimeSplit_KorvTinyParts(benchmark::State& state) {
  SplitEach(state, korvbench::TinyPartsMail(), "korv-mime-tiny");
}
BENCHMARK(BM_MimeSplit_KorvTinyParts)->Arg(int64_t(korvbench::kTinyPartsMail))->Unit(benchmark::kMillisecond);

// The scaling row: the same work with the processor caches emptied before
// each call, so that both sizes read the mail from memory as a mail freshly
// handed over by the host is read. Warm, the 5 MB mail stays in a 32 MB
// last-level cache between iterations while the 50 MB one cannot, and the
// ratio of the two would compare cache speed with memory speed rather than
// show how the work grows.
void BM_MimeSplit_Scale(benchmark::State& state) {
  const std::string& mail = korvbench::Mail(size_t(state.range(0)));
  const std::string dir = korvbench::ScratchFolder("korv-mime-scale");
  if (dir.empty()) {
    state.SkipWithError("no scratch folder");
    return;
  }
  static std::vector<uint64_t> sweep(size_t(128) << 20 >> 3, 1);  // larger than any cache
  uint64_t sink = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < sweep.size(); i += 8) sink += sweep[i];  // one read per cache line
    state.ResumeTiming();
    if (korv::mime::SplitMime(mail, dir.c_str(), dir.c_str(), dir.c_str(), 0) != 0) {
      state.SkipWithError("SplitMime failed");
      break;
    }
  }
  benchmark::DoNotOptimize(sink);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mail.size()));
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_MimeSplit_Scale)
    ->Arg(int64_t(korvbench::kMailSmall))
    ->Arg(int64_t(korvbench::kMailLarge))
    ->Unit(benchmark::kMillisecond);

}  // namespace
