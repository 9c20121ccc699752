// The one main of korv_bench: every bench/*.cpp only registers benchmarks.
//
//   korv_bench --write-inputs DIR   writes the shared inputs (bench_inputs.h)
//                                   into DIR for the whole-program peers
//   korv_bench [benchmark flags]    runs the benchmarks
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_inputs.h"

namespace {

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

int WriteInputs(const std::string& dir) {
  using namespace korvbench;
  const std::string d = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  const bool ok = WriteFile(d + kAttachmentTextFile, AttachmentText()) &&
                  WriteFile(d + kAttachmentRandomFile, AttachmentRandom()) &&
                  WriteFile(d + MailFile(kMailSmall), Mail(kMailSmall)) &&
                  WriteFile(d + MailFile(kMailLarge), Mail(kMailLarge));
  if (!ok) std::fprintf(stderr, "korv_bench: cannot write the inputs into %s\n", dir.c_str());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-inputs") == 0) return WriteInputs(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
