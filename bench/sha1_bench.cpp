// SHA-1 throughput of our engines beside OpenSSL's in the same run. The
// target: our default engine at 0.9x OpenSSL's throughput or better.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/cpu_features.h"
#include "platform/sha1.h"

// The low-level SHA1_* calls are what the EVP layer runs underneath;
// calling them directly keeps per-call overhead out of the comparison.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/sha.h>

namespace {

std::vector<uint8_t> Input(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + 17);
  return v;
}

void Ours(benchmark::State& state, bool portable) {
  korv::cpu::ForcePortable(portable);
  const auto data = Input(static_cast<size_t>(state.range(0)));
  uint8_t digest[20];
  for (auto _ : state) {
    korv::Sha1(data.data(), static_cast<uint32_t>(data.size()), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
  korv::cpu::ForcePortable(false);
}

void BM_Sha1_Korv(benchmark::State& state) { Ours(state, false); }
void BM_Sha1_KorvPortable(benchmark::State& state) { Ours(state, true); }

void BM_Sha1_OpenSSL(benchmark::State& state) {
  const auto data = Input(static_cast<size_t>(state.range(0)));
  uint8_t digest[20];
  for (auto _ : state) {
    SHA_CTX ctx;
    SHA1_Init(&ctx);
    SHA1_Update(&ctx, data.data(), data.size());
    SHA1_Final(digest, &ctx);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_Sha1_Korv)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Sha1_OpenSSL)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Sha1_KorvPortable)->Arg(64)->Arg(1024)->Arg(1 << 20);
