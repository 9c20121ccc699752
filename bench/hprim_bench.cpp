// RBDHPRIM's operation on a 1 MB report: literal-heavy text, and a body
// made mostly of runs (the expansion is 85 times the body).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "hprim/hprim_decoder.h"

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
    uint8_t* text = nullptr;
    uint32_t length = 0;
    korv::HprimNames names{};
    if (korv::DecodeHprimReport(reinterpret_cast<const uint8_t*>(record.data()),
                                static_cast<int32_t>(record.size()), key, &text, &length, &names) != 0) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(text);
    korv::WinPlatform().Free(text);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(record.size()));
}

void BM_HprimDecodeText1MB(benchmark::State& state) {
  std::string text;
  const std::string line = "Glyc\xE9mie \xE0 jeun : 5,2 mmol/l   \r\n";
  while (text.size() < (1u << 20)) text += line;
  const std::string key = "CLE-LABO-2009";
  Decode(state, Header(state.range(0) == 0 ? "00" : "01") + Scramble(text + "!", key), key.c_str());
}
BENCHMARK(BM_HprimDecodeText1MB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_HprimDecodeRuns(benchmark::State& state) {
  std::string body;
  while (body.size() < (1u << 20)) body += std::string("\x02-\xFF", 3);
  body += "!";
  const std::string key = "k";
  Decode(state, Header("05") + Scramble(body, key), key.c_str());
}
BENCHMARK(BM_HprimDecodeRuns)->Unit(benchmark::kMillisecond);

}  // namespace
