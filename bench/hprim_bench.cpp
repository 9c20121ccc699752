// RBDHPRIM's operation on reports of <bytes> body bytes: literal-heavy text
// in 8-bit and 7-bit modes, and a body made mostly of runs (the expansion is
// 85 times the body, 43 MB for 512 KB: the 64 MiB bound refuses 1 MB). The
// scaling rows grow the text report tenfold.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "hprim/hprim_decoder.h"
#include "services/win_platform.h"

namespace {

std::string Header(const char* mode) {
  std::string h(256, ' ');
  std::memcpy(&h[0], "LABO", 4);
  std::memcpy(&h[120], mode, 2);
  return h;
}

std::string Scramble(std::string body, const std::string& key) {
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(body[i] ^ key[i % key.size()]);
  return body;
}

void Decode(benchmark::State& state, const std::string& record, const char* key) {
  for (auto _ : state) {
    korv::WinPlatform services;  // one per call, as the method makes it
    services.Init(0);
    uint8_t* text = nullptr;
    uint32_t length = 0;
    korv::HprimNames names{};
    if (korv::DecodeHprimReport(&services, reinterpret_cast<const uint8_t*>(record.data()),
                                static_cast<int32_t>(record.size()), key, &text, &length, &names) != 0) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(text);
    services.Free(text);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(record.size()));
}

// A laboratory text of `bytes` bytes (ISO-8859-1 letters, blanks before the
// line ends), scrambled; its last byte is the one the decoder drops.
std::string TextRecord(size_t bytes, const char* mode) {
  std::string text;
  const std::string line = "Glyc\xE9mie \xE0 jeun : 5,2 mmol/l   \r\n";
  while (text.size() < bytes) text += line;
  text.resize(bytes - 1);
  const std::string key = "CLE-LABO-2009";
  return Header(mode) + Scramble(text + "!", key);
}

// Mode 0: 8-bit text to Macintosh Roman.
void BM_HprimDecode_Korv(benchmark::State& state) {
  const std::string record = TextRecord(size_t(state.range(0)), "00");
  Decode(state, record, "CLE-LABO-2009");
}
BENCHMARK(BM_HprimDecode_Korv)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

// Mode 1: the French 7-bit variant with its laboratory-section search.
void BM_HprimDecode_KorvSevenBit(benchmark::State& state) {
  const std::string record = TextRecord(size_t(state.range(0)), "01");
  Decode(state, record, "CLE-LABO-2009");
}
BENCHMARK(BM_HprimDecode_KorvSevenBit)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

// A body of runs only: 512 KB of body expands to 43 MB of text.
void BM_HprimDecode_KorvRuns(benchmark::State& state) {
  std::string body;
  while (body.size() < size_t(state.range(0))) body += std::string("\x02-\xFF", 3);
  body += "!";
  Decode(state, Header("05") + Scramble(body, "k"), "k");
}
BENCHMARK(BM_HprimDecode_KorvRuns)->Arg(1 << 19)->Unit(benchmark::kMillisecond);

void BM_HprimDecode_Scale(benchmark::State& state) {
  const std::string record = TextRecord(size_t(state.range(0)), "00");
  Decode(state, record, "CLE-LABO-2009");
}
BENCHMARK(BM_HprimDecode_Scale)->Arg(10000)->Arg(100000)->Arg(1000000)->Arg(10000000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
