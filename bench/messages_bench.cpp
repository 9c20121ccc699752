// A message encrypted and decrypted again (1 KB, 1 MB, 50 MB) through the
// operations behind the host methods. BM_MessageRoundTrip_Korv/<bytes>
// carries the throughput and, for the sizes where it means something, the
// peak memory of each half in whole message sizes:
//   peak_copies_encrypt, peak_copies_decrypt = (the call's input + the
//   highest resident memory the call added) / message size
// (the target is at most 6). The peak is VmHWM after a reset through
// /proc/self/clear_refs (Linux). It is only reported from 32 MB on: smaller
// buffers come back from the heap already resident, so the resident size
// would not show them; from 32 MB each buffer is mapped afresh.
// The scaling rows of the report come from the sizes of the same rows.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/message_crypt.h"
#include "services/win_platform.h"

namespace {

// The master key wraps round its body for the 50 MB message. The user key
// never comes round: its body holds the largest message and a header, and
// its position is put back to 0 before each encryption, outside the timing.
constexpr uint32_t kKeyLength = 8u << 20;
constexpr uint32_t kUserKeyLength = 64u << 20;

std::string gKeyFiles[2];
std::string gKeyDir;

void RemoveKeyFolder() {
  for (const std::string& file : gKeyFiles) std::remove(file.c_str());
  rmdir((gKeyDir + "Clefs").c_str());
  rmdir(gKeyDir.c_str());
}

// A key folder of the current year, made once for the whole program and
// removed when it ends.
const std::string& KeyFolder() {
  static const std::string folder = [] {
    char dir[] = "/tmp/korv-msgbench-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    const std::string f = std::string(dir) + "/";
    mkdir((f + "Clefs").c_str(), 0700);
    char extension[16];
    korv::WinPlatform services;
    services.Init(0);
    services.CurrentKeyYear(extension);
    int32_t year = std::atoi(extension) + 1900;
    gKeyDir = f;
    int slot = 0;
    for (const char* owner : {"Master", "u42"}) {
      const uint32_t length = slot == 0 ? kKeyLength : kUserKeyLength;
      std::string k(224 + size_t(length), '\0');
      auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) k[at + i] = char(v >> (24 - 8 * i));
      };
      put32(0, 1);
      put32(4, uint32_t(year));
      put32(44, uint32_t(std::strlen(owner)));
      std::memcpy(&k[48], owner, std::strlen(owner));
      put32(88, length);
      uint32_t x = 12345;
      for (size_t i = 224; i < k.size(); ++i) {
        x = x * 1103515245u + 12345u;
        k[i] = char(x >> 16);
      }
      gKeyFiles[slot] = f + "Clefs/" + owner + "." + extension;
      FILE* file = std::fopen(gKeyFiles[slot++].c_str(), "wb");
      if (file == nullptr) std::abort();
      std::fwrite(k.data(), 1, k.size(), file);
      std::fclose(file);
    }
    std::atexit(RemoveKeyFolder);
    return f;
  }();
  return folder;
}

// The user key's position back at 0: it holds every message again.
void RewindUserKey() {
  KeyFolder();
  FILE* file = std::fopen(gKeyFiles[1].c_str(), "r+b");
  if (file == nullptr) std::abort();
  static const char kZero[4] = {0, 0, 0, 0};
  if (std::fseek(file, 92, SEEK_SET) != 0 || std::fwrite(kZero, 1, 4, file) != 4) std::abort();
  std::fclose(file);
}

std::string Message(size_t size) {
  std::string text;
  text.reserve(size);
  const std::string line = "Compte rendu: r\xE9sultats normaux, contr\xF4le dans 3 mois.\r\n";
  while (text.size() < size) text += line;
  text.resize(size);
  return text;
}

long ProcKb(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, n) == 0) kb = std::atol(line + n);
  }
  std::fclose(f);
  return kb;
}

bool ResetPeak() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

void Release(void* p) { korv::WinPlatform().Free(p); }

constexpr size_t kPeakFromBytes = size_t(32) << 20;

// Memory of one call of `op` in message sizes, measured outside the timed
// loop; `inputBytes` is what the call was given (resident already).
template <typename Op>
void ReportPeak(benchmark::State& state, const char* counter, size_t size, size_t inputBytes, Op op) {
  if (size < kPeakFromBytes) return;
  const long before = ProcKb("VmRSS:");
  if (before < 0 || !ResetPeak()) return;
  op();
  const long peak = ProcKb("VmHWM:");
  state.counters[counter] = (double(inputBytes) + double(peak - before) * 1024.0) / double(size);
}

// The encrypted text of `text` (from Allocate; the caller releases it), or
// null when the encryption failed.
char* Encrypt(const std::string& text) {
  char* result = nullptr;
  korv::WinPlatform services;
  services.Init(0);
  if (korv::EncryptMessage(&services, text.c_str(), &result, "u42", KeyFolder().c_str(), "a@x", "", "", "p",
                           nullptr) != 0 &&
      result != nullptr) {
    Release(result);
    return nullptr;
  }
  return result;
}

bool Decrypt(const char* encrypted, size_t expectedBody) {
  char* body = nullptr;
  char* trailer = nullptr;
  korv::WinPlatform services;
  services.Init(0);
  const int32_t code = korv::DecryptMessage(&services, encrypted, &body, KeyFolder().c_str(), &trailer);
  const bool ok = code == 0 && std::strlen(body) == expectedBody;
  if (body != nullptr) Release(body);
  if (trailer != nullptr) Release(trailer);
  return ok;
}

// One round trip per iteration: the text is encrypted, then the encrypted
// text decrypted as the operation handed it out.
void RoundTrip(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  const std::string text = Message(size);
  for (auto _ : state) {
    state.PauseTiming();
    RewindUserKey();
    state.ResumeTiming();
    char* encrypted = Encrypt(text);
    const bool ok = encrypted != nullptr && Decrypt(encrypted, size);
    if (encrypted != nullptr) Release(encrypted);
    if (!ok) {
      state.SkipWithError("round trip failed");
      return;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void BM_MessageRoundTrip_Korv(benchmark::State& state) {
  RoundTrip(state);
  const size_t size = size_t(state.range(0));
  const std::string text = Message(size);
  RewindUserKey();
  ReportPeak(state, "peak_copies_encrypt", size, text.size(), [&] { Release(Encrypt(text)); });
  RewindUserKey();
  char* encrypted = Encrypt(text);
  if (encrypted == nullptr) return;
  ReportPeak(state, "peak_copies_decrypt", size, std::strlen(encrypted), [&] { Decrypt(encrypted, size); });
  Release(encrypted);
}

BENCHMARK(BM_MessageRoundTrip_Korv)->Arg(1 << 10)->Arg(1 << 20)->Arg(50 << 20)->Unit(benchmark::kMillisecond);

// Each half on its own, steady (the process has used its memory before):
// BM_EncryptMessage_Korv/<bytes>, BM_DecryptMessage_Korv/<bytes>, beside
// one memcpy of the message (target 0.1x). The first call of a process,
// BM_<half>_KorvFirstCall/<bytes>: a child forked per repetition makes the
// one call into memory it never used (its time only, taken in the child).
void BM_EncryptMessage_Korv(benchmark::State& state) {
  const std::string text = Message(size_t(state.range(0)));
  for (auto _ : state) {
    char* encrypted = Encrypt(text);
    if (encrypted == nullptr) {
      state.SkipWithError("encryption failed");
      return;
    }
    Release(encrypted);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_DecryptMessage_Korv(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  char* encrypted = Encrypt(Message(size));
  if (encrypted == nullptr) {
    state.SkipWithError("encryption failed");
    return;
  }
  for (auto _ : state) {
    if (!Decrypt(encrypted, size)) {
      state.SkipWithError("decryption failed");
      break;
    }
  }
  Release(encrypted);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void MessageMemcpy(benchmark::State& state) {
  const std::string text = Message(size_t(state.range(0)));
  std::string out(text.size(), '\0');
  for (auto _ : state) {
    std::memcpy(out.data(), text.data(), text.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
void BM_EncryptMessage_Memcpy(benchmark::State& state) { MessageMemcpy(state); }
void BM_DecryptMessage_Memcpy(benchmark::State& state) { MessageMemcpy(state); }

// The seconds one call of `op` takes in a child forked for it, or < 0.
template <typename Op>
double InFreshProcess(Op op) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = op();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) seconds = -1;
    const ssize_t ignored = write(fds[1], &seconds, sizeof seconds);
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  double seconds = -1;
  if (child < 0 || read(fds[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1;
  close(fds[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return seconds;
}

void BM_EncryptMessage_KorvFirstCall(benchmark::State& state) {
  const std::string text = Message(size_t(state.range(0)));
  for (auto _ : state) {
    const double s = InFreshProcess([&] {
      char* encrypted = Encrypt(text);
      return encrypted != nullptr;  // the child's memory goes with it
    });
    if (s < 0) {
      state.SkipWithError("encryption failed");
      break;
    }
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_DecryptMessage_KorvFirstCall(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  char* encrypted = Encrypt(Message(size));
  if (encrypted == nullptr) {
    state.SkipWithError("encryption failed");
    return;
  }
  for (auto _ : state) {
    const double s = InFreshProcess([&] { return Decrypt(encrypted, size); });
    if (s < 0) {
      state.SkipWithError("decryption failed");
      break;
    }
    state.SetIterationTime(s);
  }
  Release(encrypted);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// The durable part of a 1 KB encryption: the two key headers written back
// and flushed (open, write 224 bytes, fsync, close, for each key), as the
// encryption does; what the encryption costs beyond it is the rest.
void BM_EncryptMessage_TwoFsyncs(benchmark::State& state) {
  KeyFolder();
  for (auto _ : state) {
    for (const std::string& file : gKeyFiles) {
      const int fd = open(file.c_str(), O_RDWR);
      char header[224];
      if (fd < 0 || pread(fd, header, sizeof header, 0) != 224 || pwrite(fd, header, sizeof header, 0) != 224 ||
          fsync(fd) != 0) {
        state.SkipWithError("key header write failed");
      }
      if (fd >= 0) close(fd);
    }
  }
}

constexpr int64_t kLarge = int64_t(50) << 20;
BENCHMARK(BM_EncryptMessage_Korv)->Arg(1 << 10)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptMessage_Korv)->Arg(1 << 10)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptMessage_Memcpy)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptMessage_Memcpy)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptMessage_KorvFirstCall)->Arg(kLarge)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptMessage_KorvFirstCall)->Arg(kLarge)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptMessage_TwoFsyncs)->Arg(1 << 10)->Unit(benchmark::kMillisecond);

}  // namespace
