// Key store throughput beside its reference in the same run:
//   CRC-32 against libdeflate's (the fastest Debian peer's target, 1x),
//   with ISA-L's and zlib's beside it;
//   armour Encode/Decode against the fastest base64 coder linkable from
//   Debian (libmodpbase64; 1x) and against memcpy of the same size in the
//   cache (0.5x), OpenSSL's EVP_EncodeBlock/EVP_DecodeBlock beside them;
//   the keystream XOR against memcpy of the same size (0.5x).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>
#ifdef KORV_BENCH_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#ifdef KORV_BENCH_HAVE_ISAL
#include <isa-l/crc.h>
#endif
#ifdef KORV_BENCH_HAVE_MODPB64
#include <modp_b64.h>
#endif

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "keys/text_armour.h"
#include "keys/xor_bytes.h"
#include "platform/cpu_features.h"
#include "services/win_platform.h"

namespace {

// A 32-bit xorshift generator with a fixed seed, so a benchmark and its reference get identical
// bytes for the same n. The seed must not be zero: the shifts and XORs would then give zero for
// ever. The low byte of each state is kept.
std::vector<uint8_t> Input(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 2463534242u;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x);
  }
  return v;
}

// Counts the raw input size for each iteration. The decode rows use it too, so their rate is in
// decoded bytes, not in armour characters: 4096 for the small row, although OpenSSL's text has
// 5464.
void Bytes(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0)); }

// ---------------------------------------------------------------- CRC-32
void BM_Crc32_Korv(benchmark::State& state) {
  const auto data = Input(size_t(state.range(0)));
  korv::WinPlatform services;
  services.Init(0);
  services.BuildCrcTable();
  for (auto _ : state) benchmark::DoNotOptimize(services.ComputeCrc32(data.data(), uint32_t(data.size())));
  Bytes(state);
}
void BM_Crc32_Zlib(benchmark::State& state) {
  const auto data = Input(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0L, data.data(), uInt(data.size())));
  Bytes(state);
}
BENCHMARK(BM_Crc32_Korv)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Crc32_Zlib)->Arg(4096)->Arg(1 << 20);
#ifdef KORV_BENCH_HAVE_LIBDEFLATE
void BM_Crc32_Libdeflate(benchmark::State& state) {
  const auto data = Input(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(libdeflate_crc32(0, data.data(), data.size()));
  Bytes(state);
}
BENCHMARK(BM_Crc32_Libdeflate)->Arg(4096)->Arg(1 << 20);
#endif
#ifdef KORV_BENCH_HAVE_ISAL
// ISA-L's reflected CRC-32 is the standard one from a zero start.
void BM_Crc32_IsaL(benchmark::State& state) {
  const auto data = Input(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(crc32_gzip_refl(0, data.data(), data.size()));
  Bytes(state);
}
BENCHMARK(BM_Crc32_IsaL)->Arg(4096)->Arg(1 << 20);
#endif

// ---------------------------------------------------------------- armour
// Each coder also on its portable twin (KorvPortable rows, for
// information): what the vector kernels add, in the same run.
struct PortableWhile {
  explicit PortableWhile(bool portable) : on(portable) { korv::cpu::ForcePortable(on); }
  ~PortableWhile() { korv::cpu::ForcePortable(false); }
  bool on;
};

void ArmourEncode(benchmark::State& state, bool portable) {
  const PortableWhile path(portable);
  const auto data = Input(size_t(state.range(0)));
  korv::WinPlatform services;
  services.Init(0);
  korv::TextArmour armour;
  armour.Init(&services);
  for (auto _ : state) {
    uint8_t* text = nullptr;
    uint32_t length = 0;
    armour.Encode(data.data(), uint32_t(data.size()), &text, &length);
    benchmark::DoNotOptimize(text);
    services.Free(text);
  }
  Bytes(state);
}
void BM_ArmourEncode_Korv(benchmark::State& state) { ArmourEncode(state, false); }
void BM_ArmourEncode_KorvPortable(benchmark::State& state) { ArmourEncode(state, true); }
void BM_ArmourEncode_OpenSSL(benchmark::State& state) {
  const auto data = Input(size_t(state.range(0)));
  for (auto _ : state) {
    // The same shape of work: one output allocation per call.
    std::vector<uint8_t> out(4 * ((data.size() + 2) / 3) + 1);
    benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), data.data(), int(data.size())));
    benchmark::DoNotOptimize(out.data());
  }
  Bytes(state);
}
void ArmourDecode(benchmark::State& state, bool portable) {
  const PortableWhile path(portable);
  const auto data = Input(size_t(state.range(0)));
  korv::WinPlatform services;
  services.Init(0);
  korv::TextArmour armour;
  armour.Init(&services);
  uint8_t* text = nullptr;
  uint32_t textLength = 0;
  armour.Encode(data.data(), uint32_t(data.size()), &text, &textLength);
  for (auto _ : state) {
    uint8_t* out = nullptr;
    uint32_t length = 0;
    if (armour.Decode(text, textLength, &out, &length) != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out);
    services.Free(out);
  }
  services.Free(text);
  Bytes(state);
}
void BM_ArmourDecode_Korv(benchmark::State& state) { ArmourDecode(state, false); }
void BM_ArmourDecode_KorvPortable(benchmark::State& state) { ArmourDecode(state, true); }
void BM_ArmourDecode_OpenSSL(benchmark::State& state) {
  const auto data = Input(size_t(state.range(0)));
  std::vector<uint8_t> text(4 * ((data.size() + 2) / 3) + 1);
  const int textLength = EVP_EncodeBlock(text.data(), data.data(), int(data.size()));
  for (auto _ : state) {
    std::vector<uint8_t> out(size_t(textLength) / 4 * 3 + 3);
    benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), text.data(), textLength));
    benchmark::DoNotOptimize(out.data());
  }
  Bytes(state);
}
#ifdef KORV_BENCH_HAVE_MODPB64
// The standard base64 alphabet, no line breaks: the same four characters per
// three bytes with less around them. One output allocation per call, as
// Encode and Decode make.
void BM_ArmourEncode_Modp(benchmark::State& state) {
  const auto data = Input(size_t(state.range(0)));
  for (auto _ : state) {
    std::vector<char> out(modp_b64_encode_len(data.size()));
    benchmark::DoNotOptimize(modp_b64_encode(out.data(), reinterpret_cast<const char*>(data.data()), data.size()));
    benchmark::DoNotOptimize(out.data());
  }
  Bytes(state);
}
void BM_ArmourDecode_Modp(benchmark::State& state) {
  const auto data = Input(size_t(state.range(0)));
  std::vector<char> text(modp_b64_encode_len(data.size()));
  const size_t textLength = modp_b64_encode(text.data(), reinterpret_cast<const char*>(data.data()), data.size());
  for (auto _ : state) {
    std::vector<char> out(modp_b64_decode_len(textLength));
    if (modp_b64_decode(out.data(), text.data(), textLength) != data.size()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  Bytes(state);
}
BENCHMARK(BM_ArmourEncode_Modp)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_ArmourDecode_Modp)->Arg(4096)->Arg(1 << 20);
#endif
// Memory bandwidth in the cache: one copy of the data's size.
void BM_ArmourEncode_Memcpy(benchmark::State& state) {
  const auto data = Input(size_t(state.range(0)));
  std::vector<uint8_t> out(data.size());
  for (auto _ : state) {
    std::memcpy(out.data(), data.data(), data.size());
    benchmark::DoNotOptimize(out.data());
  }
  Bytes(state);
}
void BM_ArmourDecode_Memcpy(benchmark::State& state) { BM_ArmourEncode_Memcpy(state); }
// At 1 MB only: the target is set on a buffer that stays in the cache.
BENCHMARK(BM_ArmourEncode_Memcpy)->Arg(1 << 20);
BENCHMARK(BM_ArmourDecode_Memcpy)->Arg(1 << 20);
BENCHMARK(BM_ArmourEncode_Korv)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_ArmourEncode_KorvPortable)->Arg(1 << 20);
BENCHMARK(BM_ArmourEncode_OpenSSL)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_ArmourDecode_Korv)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_ArmourDecode_KorvPortable)->Arg(1 << 20);
BENCHMARK(BM_ArmourDecode_OpenSSL)->Arg(4096)->Arg(1 << 20);

// ---------------------------------------------------------------- keystream XOR
void BM_KeystreamXor_Korv(benchmark::State& state) {
  auto out = Input(size_t(state.range(0)));
  // Seven bytes more than out, since the source starts 7 bytes in: for 4096, indexes 7 to 4102 of
  // 4103 are read. The offset keeps the source off an 8-byte boundary when the vector's storage
  // starts on one.
  const auto keystream = Input(size_t(state.range(0)) + 7);
  for (auto _ : state) {
    korv::XorInto(out.data(), keystream.data() + 7, uint32_t(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  Bytes(state);
}
void BM_KeystreamXor_Memcpy(benchmark::State& state) {
  auto out = Input(size_t(state.range(0)));
  const auto keystream = Input(size_t(state.range(0)) + 7);
  for (auto _ : state) {
    // Same sizes and offset as the XOR row, but out is only written here, so this is the lighter
    // work.
    std::memcpy(out.data(), keystream.data() + 7, out.size());
    benchmark::DoNotOptimize(out.data());
  }
  Bytes(state);
}
BENCHMARK(BM_KeystreamXor_Korv)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_KeystreamXor_Memcpy)->Arg(4096)->Arg(1 << 20);



// ---------------------------------------------------------------- code page
// The conversions of a message text on 1 MB of French text with CR LF line
// ends (the envelope's conversion before encryption, and back after
// decryption), each in a buffer of its own as the message path hands it
// over, beside memcpy of the same size: the map of every byte, the line ends
// cut or widened, the new buffer, and the old one wiped.
std::string FrenchText(size_t n) {
  const std::string line = "Compte rendu: r\xE9sultats normaux, contr\xF4le dans 3 mois, \xE0 jeun.\r\n";
  std::string text;
  while (text.size() < n) text += line;
  text.resize(n);
  return text;
}

template <bool kToMac>
void CodePage(benchmark::State& state) {
  korv::WinPlatform services;
  services.Init(0);
  std::string text = FrenchText(size_t(state.range(0)));
  if (!kToMac) {  // the Macintosh form, as a decryption gives it
    auto* b = static_cast<uint8_t*>(services.Allocate(uint32_t(text.size())));
    std::memcpy(b, text.data(), text.size());
    uint32_t n = uint32_t(text.size());
    services.WindowsToMac(&b, &n);
    text.assign(reinterpret_cast<char*>(b), n);
    services.Free(b);
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto* buffer = static_cast<uint8_t*>(services.AllocateForOverwrite(uint32_t(text.size())));
    std::memcpy(buffer, text.data(), text.size());
    uint32_t length = uint32_t(text.size());
    state.ResumeTiming();
    if (kToMac) {
      services.WindowsToMac(&buffer, &length);
    } else {
      services.MacToWindows(&buffer, &length);
    }
    benchmark::DoNotOptimize(buffer);
    state.PauseTiming();
    services.Free(buffer);
    state.ResumeTiming();
  }
  Bytes(state);
}
void BM_CodePageToMac_Korv(benchmark::State& state) { CodePage<true>(state); }
void BM_CodePageToWindows_Korv(benchmark::State& state) { CodePage<false>(state); }
void BM_CodePageToMac_Memcpy(benchmark::State& state) {
  const std::string text = FrenchText(size_t(state.range(0)));
  std::vector<uint8_t> out(text.size());
  for (auto _ : state) {
    std::memcpy(out.data(), text.data(), text.size());
    benchmark::DoNotOptimize(out.data());
  }
  Bytes(state);
}
void BM_CodePageToWindows_Memcpy(benchmark::State& state) { BM_CodePageToMac_Memcpy(state); }
// The byte map alone: a text without line feeds goes Windows -> Macintosh
// where it lies (no new buffer, no wipe), beside memcpy of its size.
void CodePageMap(benchmark::State& state, bool portable) {
  const PortableWhile path(portable);
  korv::WinPlatform services;
  services.Init(0);
  std::string text = FrenchText(size_t(state.range(0)));
  for (char& c : text)
    if (c == '\n') c = ' ';
  auto* buffer = static_cast<uint8_t*>(services.AllocateForOverwrite(uint32_t(text.size())));
  std::memcpy(buffer, text.data(), text.size());
  for (auto _ : state) {
    uint32_t length = uint32_t(text.size());
    services.WindowsToMac(&buffer, &length);  // maps back and forth: the same work each time
    benchmark::DoNotOptimize(buffer);
  }
  services.Free(buffer);
  Bytes(state);
}
void BM_CodePageMap_Korv(benchmark::State& state) { CodePageMap(state, false); }
void BM_CodePageMap_KorvPortable(benchmark::State& state) { CodePageMap(state, true); }
void BM_CodePageMap_Memcpy(benchmark::State& state) { BM_CodePageToMac_Memcpy(state); }
BENCHMARK(BM_CodePageMap_Korv)->Arg(1 << 20);
BENCHMARK(BM_CodePageMap_KorvPortable)->Arg(1 << 20);
BENCHMARK(BM_CodePageMap_Memcpy)->Arg(1 << 20);
BENCHMARK(BM_CodePageToMac_Korv)->Arg(1 << 20);
BENCHMARK(BM_CodePageToMac_Memcpy)->Arg(1 << 20);
BENCHMARK(BM_CodePageToWindows_Korv)->Arg(1 << 20);
BENCHMARK(BM_CodePageToWindows_Memcpy)->Arg(1 << 20);
}  // namespace
