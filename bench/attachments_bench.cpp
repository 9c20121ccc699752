// The attachment archive without its encryption: packing one 30 MB file in
// format 2 (the file's bytes land in a buffer as a whole-file read leaves
// them, LZO1X-1 compression, the archive buffer) and unpacking it again
// (loading with decompression). Inputs are the shared 30 MB report text and
// 30 MB of random bytes, the same bytes the whole-program lzop peer works on.
//
//   BM_AttachPack_Korv/text     BM_AttachPack_Korv/random
//   BM_AttachUnpack_Korv/text   BM_AttachUnpack_Korv/random
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "attachments/attachment_archive.h"
#include "bench/bench_inputs.h"
#include "services/win_platform.h"

namespace {

using korv::AttachmentArchive;
using korv::ArchiveEntryInfo;

// Packs `input` as the one entry of a format-2 archive; the archive buffer
// comes back in *out (null on failure).
void Pack(korv::WinPlatform& services, const std::string& input, uint8_t** out, uint32_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  const auto length = uint32_t(input.size());
  // What reading the file whole leaves: a buffer from the services object
  // holding its bytes.
  auto* data = static_cast<uint8_t*>(services.AllocateForOverwrite(length));
  if (data == nullptr) return;
  std::memcpy(data, input.data(), length);
  auto* archive = new AttachmentArchive;
  archive->Init(&services, korv::kArchiveFormatLzo);
  ArchiveEntryInfo info;
  info.fileType = korv::kUnknownFourCharCode;
  info.fileCreator = korv::kUnknownFourCharCode;
  info.storedLength = length;
  if (archive->AddFile(info, data, length, "compte-rendu.txt") != 0) {
    services.Free(data);
  } else if (archive->Serialize(out, outLength) != 0) {
    *out = nullptr;
  }
  archive->FreeEntries();
  delete archive;
}

void BM_AttachPack(benchmark::State& state, const std::string& (*input)()) {
  korv::WinPlatform services;
  services.Init(0);
  const std::string& bytes = input();
  for (auto _ : state) {
    uint8_t* out = nullptr;
    uint32_t length = 0;
    Pack(services, bytes, &out, &length);
    if (out == nullptr) {
      state.SkipWithError("pack failed");
      break;
    }
    benchmark::DoNotOptimize(out);
    services.Free(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_AttachUnpack(benchmark::State& state, const std::string& (*input)()) {
  korv::WinPlatform services;
  services.Init(0);
  const std::string& bytes = input();
  uint8_t* packed = nullptr;
  uint32_t packedLength = 0;
  Pack(services, bytes, &packed, &packedLength);
  if (packed == nullptr) {
    state.SkipWithError("pack failed");
    return;
  }
  for (auto _ : state) {
    auto* archive = new AttachmentArchive;
    archive->InitServices(&services);
    const int32_t result = archive->LoadStruct(packed, packedLength);
    uint8_t* data = nullptr;
    uint32_t length = 0;
    if (result != 0 || archive->GetFile(0, &data, &length) != 0 || length != bytes.size()) {
      state.SkipWithError("unpack failed");
    }
    benchmark::DoNotOptimize(data);
    archive->FreeEntries();
    delete archive;
    if (result != 0) break;
  }
  services.Free(packed);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

const int kRegistered = [] {
  struct Kind {
    const char* name;
    const std::string& (*input)();
  };
  for (const Kind& k : {Kind{"text", korvbench::AttachmentText}, Kind{"random", korvbench::AttachmentRandom}}) {
    benchmark::RegisterBenchmark((std::string("BM_AttachPack_Korv/") + k.name).c_str(), BM_AttachPack, k.input)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_AttachUnpack_Korv/") + k.name).c_str(), BM_AttachUnpack,
                                 k.input)
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}();

}  // namespace
