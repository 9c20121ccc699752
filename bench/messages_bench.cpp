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
#include <memory>
#include <string>

#include "keys/key_file.h"
#include "keys/keystream_ahead.h"
#include "keys/pad_cipher.h"
#include "keys/text_armour.h"
#include "messages/message_crypt.h"
#include "platform/sha1.h"
#include "services/win_platform.h"

#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/sha.h>

namespace {

// Long enough for one 50 MB message on each key; the positions are put
// back to the start between calls (outside the timing), so no call comes to
// the end of a key and every call does the same work.
constexpr uint32_t kKeyLength = 64u << 20;
constexpr int64_t kLargeBytes = int64_t(50) << 20;

// A key folder of the current year below `base`, made once for the whole
// program and removed when it ends.
struct KeySet {
  std::string folder;
  std::string files[2];
  std::string headers[2];  // as made: position 0, use count 0

  explicit KeySet(const char* base) {
    std::string pattern = std::string(base) + "/korv-msgbench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern + "/";
    mkdir((folder + "Clefs").c_str(), 0700);
    char extension[16];
    korv::WinPlatform services;
    services.Init(0);
    services.CurrentKeyYear(extension);
    const int32_t year = std::atoi(extension) + 1900;
    int slot = 0;
    for (const char* owner : {"Master", "u42"}) {
      std::string k(224 + size_t(kKeyLength), '\0');
      auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) k[at + i] = char(v >> (24 - 8 * i));
      };
      put32(0, 1);
      put32(4, uint32_t(year));
      put32(44, uint32_t(std::strlen(owner)));
      std::memcpy(&k[48], owner, std::strlen(owner));
      put32(88, kKeyLength);
      uint32_t x = 12345;
      for (size_t i = 224; i < k.size(); ++i) {
        x = x * 1103515245u + 12345u;
        k[i] = char(x >> 16);
      }
      headers[slot] = k.substr(0, 224);
      files[slot] = folder + "Clefs/" + owner + "." + extension;
      // On the disk before any timing: the first flush of an encryption
      // would otherwise write the whole new file.
      const int fd = open(files[slot++].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || write(fd, k.data(), k.size()) != ssize_t(k.size()) || fsync(fd) != 0) std::abort();
      close(fd);
    }
  }
  ~KeySet() {
    for (const std::string& file : files) std::remove(file.c_str());
    rmdir((folder + "Clefs").c_str());
    rmdir(folder.c_str());
  }
  // Both keys back at their start.
  void Rewind() const {
    for (int k = 0; k < 2; ++k) {
      const int fd = open(files[k].c_str(), O_WRONLY);
      if (fd < 0 || pwrite(fd, headers[k].data(), 224, 0) != 224) std::abort();
      close(fd);
    }
  }
};

// Keys on the disk, as a practice has them.
const KeySet& Keys() {
  static const KeySet keys("/tmp");
  return keys;
}
const std::string& KeyFolder() { return Keys().folder; }

// Keys on a memory file system, where a flush costs next to nothing: an
// encryption there is everything an encryption does but the wait for the
// disk.
const KeySet* MemoryKeys() {
  // Removed at exit like the disk's keys (two 64 MB files in memory).
  static const std::unique_ptr<KeySet> keys(access("/dev/shm", W_OK) == 0 ? new KeySet("/dev/shm") : nullptr);
  return keys.get();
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
// null when the encryption failed; with an identifier when `identifier`
// (64 bytes) is given, as RBKorvelanerPerso4 asks for one.
char* Encrypt(const std::string& text, const std::string& keyFolder, char* identifier = nullptr) {
  char* result = nullptr;
  korv::WinPlatform services;
  services.Init(0);
  if (korv::EncryptMessage(&services, text.c_str(), &result, "u42", keyFolder.c_str(), "a@x", "", "", "p",
                           identifier) != 0) {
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
  // The body's length seen at its end, not by a pass of the benchmark's
  // own over 50 MB: the messages hold no NUL, and the round-trip tests
  // check every byte.
  const bool ok = code == 0 && body[expectedBody] == '\0' && (expectedBody == 0 || body[expectedBody - 1] != '\0');
  if (body != nullptr) Release(body);
  if (trailer != nullptr) Release(trailer);
  return ok;
}

// One round trip per iteration: the text is encrypted, then the encrypted
// text decrypted as the operation handed it out.
void RoundTrip(benchmark::State& state) {
  Keys();  // made before the timing
  const size_t size = size_t(state.range(0));
  const std::string text = Message(size);
  for (auto _ : state) {
    state.PauseTiming();
    Keys().Rewind();
    state.ResumeTiming();
    char* encrypted = Encrypt(text, KeyFolder());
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
  // The call's own memory: with the keystream read rather than seen in
  // place, as the resident size would count the key files' pages in the
  // system's cache that a view shows (two message sizes), which are no
  // memory of the call. Every buffer is the same either way.
  korv::PadCipher::SeeKeystreamFrom(UINT32_MAX);
  Keys().Rewind();
  ReportPeak(state, "peak_copies_encrypt", size, text.size(), [&] { Release(Encrypt(text, KeyFolder())); });
  Keys().Rewind();
  char* encrypted = Encrypt(text, KeyFolder());
  if (encrypted != nullptr) {
    ReportPeak(state, "peak_copies_decrypt", size, std::strlen(encrypted), [&] { Decrypt(encrypted, size); });
    Release(encrypted);
  }
  korv::PadCipher::SeeKeystreamFrom(0);
}

BENCHMARK(BM_MessageRoundTrip_Korv)->Arg(1 << 10)->Arg(1 << 20)->Arg(50 << 20)->Unit(benchmark::kMillisecond);

// Each half on its own, steady (the process has used its memory before):
// BM_EncryptMessage_Korv/<bytes>, BM_DecryptMessage_Korv/<bytes>, beside
// one memcpy of the message (target 0.1x). The first call of a process,
// BM_<half>_KorvFirstCall/<bytes>: a child forked per repetition makes the
// one call into memory it never used (its time only, taken in the child).
void BM_EncryptMessage_Korv(benchmark::State& state) {
  Keys();  // made before the timing
  const std::string text = Message(size_t(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    Keys().Rewind();
    state.ResumeTiming();
    char* encrypted = Encrypt(text, KeyFolder());
    if (encrypted == nullptr) {
      state.SkipWithError("encryption failed");
      return;
    }
    Release(encrypted);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// A 1 KB encryption in two parts: BM_SmallEncryption_TwoFsyncs, the key
// headers written back and flushed to the disk as an encryption does, and
// BM_SmallEncryption_Korv, the same encryption with its keys on a memory
// file system (everything but the wait for the disk; target: at most 0.05x
// the two flushes).
void BM_SmallEncryption_Korv(benchmark::State& state) {
  const KeySet* keys = MemoryKeys();
  if (keys == nullptr) {
    state.SkipWithError("no memory file system");
    return;
  }
  const std::string text = Message(size_t(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    keys->Rewind();
    state.ResumeTiming();
    char* encrypted = Encrypt(text, keys->folder);
    if (encrypted == nullptr) {
      state.SkipWithError("encryption failed");
      return;
    }
    Release(encrypted);
  }
}

// A message of `size` bytes encrypted once before a decryption benchmark
// (from Allocate; the caller releases it), or null with the benchmark
// told.
char* EncryptedMessage(benchmark::State& state, size_t size) {
  Keys().Rewind();
  char* encrypted = Encrypt(Message(size), KeyFolder());
  if (encrypted == nullptr) state.SkipWithError("encryption failed");
  return encrypted;
}

void BM_DecryptMessage_Korv(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  char* encrypted = EncryptedMessage(state, size);
  if (encrypted == nullptr) return;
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
// `input` (size bytes) is what the call is handed: a host hands over a
// string of its own memory, resident in its page tables, while a forked
// child would find each page of its parent's copy anew (a fault every 4
// KB, 6-10 ms for 50 MB, measured): the child looks at each page once
// before the timing.
template <typename Op>
double InFreshProcess(Op op, const void* input, size_t size) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    volatile uint8_t seen = 0;
    for (size_t i = 0; i < size; i += 4096) seen = seen ^ static_cast<const uint8_t*>(input)[i];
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

// A first encryption, with the identifier when `withId`.
void EncryptFirstCall(benchmark::State& state, bool withId) {
  Keys();
  const std::string text = Message(size_t(state.range(0)));
  for (auto _ : state) {
    Keys().Rewind();
    const double s = InFreshProcess(
        [&] {
          char identifier[64] = "";
          char* encrypted = Encrypt(text, KeyFolder(), withId ? identifier : nullptr);
          return encrypted != nullptr;  // the child's memory goes with it
        },
        text.data(), text.size());
    if (s < 0) {
      state.SkipWithError("encryption failed");
      break;
    }
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
void BM_EncryptMessage_KorvFirstCall(benchmark::State& state) { EncryptFirstCall(state, false); }

void BM_DecryptMessage_KorvFirstCall(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  char* encrypted = EncryptedMessage(state, size);
  if (encrypted == nullptr) return;
  for (auto _ : state) {
    const double s = InFreshProcess([&] { return Decrypt(encrypted, size); }, encrypted, std::strlen(encrypted));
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
// encryption does.
void BM_SmallEncryption_TwoFsyncs(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& file : Keys().files) {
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

// The 50 MB message, step by step, each step beside the machine's figure
// for the bytes it must move (keys on a memory file system unless said):
//   BM_EncryptWithId_Korv: an encryption with the identifier (the host's
//     RBKorvelanerPerso4), beside BM_EncryptWithId_NoId, the same without
//     (RBKorvelaner), keys on the disk: target at most 1.2x its time;
//   BM_StepConvert (the text to the network's form), BM_StepArmour (the
//     block armoured), BM_StepDecode (armour off), BM_StepWiden (back to
//     the Windows form): each beside one memcpy of the message;
//   BM_StepLayers_Korv (both layers on, keys read, headers written back)
//     beside BM_StepLayers_Pread, the pread of both keystreams through one
//     256 KB buffer; BM_StepLayers_KorvAhead, the keystream read ahead on a
//     helper thread; BM_StepLayersDisk_Korv, keys on the disk, their
//     keystream seen in place in the system's cache, beside
//     BM_StepLayersDisk_Pread, the pread of those keys;
//   BM_StepDigest_Korv (the identifier's digest) beside OpenSSL's SHA-1.
void EncryptWithId(benchmark::State& state, bool withId) {
  const KeySet* keys = &Keys();  // on the disk, as a practice has them
  const std::string text = Message(size_t(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    keys->Rewind();
    state.ResumeTiming();
    char identifier[64] = "";
    char* encrypted = Encrypt(text, keys->folder, withId ? identifier : nullptr);
    if (encrypted == nullptr) {
      state.SkipWithError("encryption failed");
      return;
    }
    Release(encrypted);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
void BM_EncryptWithId_Korv(benchmark::State& state) { EncryptWithId(state, true); }
void BM_EncryptWithId_NoId(benchmark::State& state) { EncryptWithId(state, false); }

void BM_EncryptWithId_KorvFirstCall(benchmark::State& state) { EncryptFirstCall(state, true); }

// The message in the network's form, and its block as the layers leave it
// (any bytes do for the armour), and that block armoured.
const std::string& MacMessage() {
  static const std::string mac = [] {
    std::string t = Message(size_t(kLargeBytes));
    std::string out(t.size(), '\0');
    korv::WinPlatform services;
    services.Init(0);
    out.resize(services.WindowsToMacCopy(reinterpret_cast<const uint8_t*>(t.data()), uint32_t(t.size()),
                                         reinterpret_cast<uint8_t*>(out.data()), uint32_t(out.size())));
    return out;
  }();
  return mac;
}
const std::string& ArmouredBlock() {
  static const std::string text = [] {
    korv::WinPlatform services;
    services.Init(0);
    korv::TextArmour armour;
    armour.Init(&services);
    const std::string& block = MacMessage();
    std::string t(armour.EncodedLength(uint32_t(block.size())), '\0');
    armour.EncodeInto(reinterpret_cast<const uint8_t*>(block.data()), uint32_t(block.size()),
                      reinterpret_cast<uint8_t*>(t.data()));
    return t;
  }();
  return text;
}

template <typename Step>
void StepLoop(benchmark::State& state, Step step) {
  for (auto _ : state) {
    if (!step()) {
      state.SkipWithError("step failed");
      return;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_StepConvert_Korv(benchmark::State& state) {
  const std::string text = Message(size_t(state.range(0)));
  std::string out(text.size(), '\0');
  korv::WinPlatform services;
  services.Init(0);
  StepLoop(state, [&] {
    return services.WindowsToMacCopy(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()),
                                     reinterpret_cast<uint8_t*>(out.data()), uint32_t(out.size())) > 0;
  });
}

void BM_StepArmour_Korv(benchmark::State& state) {
  const std::string& block = MacMessage();
  korv::WinPlatform services;
  services.Init(0);
  korv::TextArmour armour;
  armour.Init(&services);
  std::string out(armour.EncodedLength(uint32_t(block.size())), '\0');
  StepLoop(state, [&] {
    armour.EncodeInto(reinterpret_cast<const uint8_t*>(block.data()), uint32_t(block.size()),
                      reinterpret_cast<uint8_t*>(out.data()));
    return true;
  });
}

void BM_StepDecode_Korv(benchmark::State& state) {
  const std::string& text = ArmouredBlock();
  korv::WinPlatform services;
  services.Init(0);
  korv::TextArmour armour;
  armour.Init(&services);
  StepLoop(state, [&] {
    uint8_t* out = nullptr;
    uint32_t n = 0;
    const int32_t code = armour.Decode(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()), &out, &n);
    if (out != nullptr) services.Free(out);
    return code == 0;
  });
}

void BM_StepWiden_Korv(benchmark::State& state) {
  const std::string& mac = MacMessage();
  korv::WinPlatform services;
  services.Init(0);
  StepLoop(state, [&] {
    uint8_t* out = nullptr;
    uint32_t n = 0;
    const bool ok = services.MacToWindowsCopy(reinterpret_cast<const uint8_t*>(mac.data()), uint32_t(mac.size()),
                                              1, &out, &n) == 0;
    if (out != nullptr) services.Free(out);
    return ok;
  });
}

void StepLayers(benchmark::State& state, bool ahead, const KeySet* keys) {
  if (keys == nullptr) {
    state.SkipWithError("no memory file system");
    return;
  }
  const uint32_t n = uint32_t(state.range(0));
  std::string block(448 + size_t(n), 'x');
  korv::WinPlatform services;
  services.Init(0);
  if (ahead) korv::KeystreamAhead::Tune(1, 0);
  for (auto _ : state) {
    state.PauseTiming();
    keys->Rewind();
    state.ResumeTiming();
    korv::DiskFile master, user;
    master.Init(&services);
    master.SetPath(keys->files[0].c_str());
    user.Init(&services);
    user.SetPath(keys->files[1].c_str());
    korv::PadCipher cipher;
    cipher.Init(&services);
    int32_t inner = -1, outer = -1;
    uint8_t header[224];
    if (cipher.ReserveFresh(&user, n + 224) == 0) {
      cipher.EncryptLayersInPlace(reinterpret_cast<uint8_t*>(block.data()), n, &master, &user, &inner, &outer,
                                  header);
    }
    user.Close();
    if (inner != 0 || outer != 0) {
      state.SkipWithError("layers failed");
      break;
    }
  }
  korv::KeystreamAhead::Tune(0, 0);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
void BM_StepLayers_Korv(benchmark::State& state) { StepLayers(state, false, MemoryKeys()); }
void BM_StepLayers_KorvAhead(benchmark::State& state) { StepLayers(state, true, MemoryKeys()); }
// Keys on the disk, their keystream seen in place in the system's cache.
void BM_StepLayersDisk_Korv(benchmark::State& state) { StepLayers(state, false, &Keys()); }

void StepPread(benchmark::State& state, const KeySet* keys) {
  if (keys == nullptr) {
    state.SkipWithError("no memory file system");
    return;
  }
  const size_t n = size_t(state.range(0));
  std::string bounce(256 * 1024, '\0');
  for (auto _ : state) {
    for (const std::string& file : keys->files) {
      const int fd = open(file.c_str(), O_RDONLY);
      for (size_t at = 0; fd >= 0 && at < n; at += bounce.size()) {
        const size_t piece = n - at < bounce.size() ? n - at : bounce.size();
        if (pread(fd, bounce.data(), piece, off_t(224 + at)) != ssize_t(piece)) state.SkipWithError("read failed");
      }
      if (fd >= 0) close(fd);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
void BM_StepLayers_Pread(benchmark::State& state) { StepPread(state, MemoryKeys()); }
void BM_StepLayersDisk_Pread(benchmark::State& state) { StepPread(state, &Keys()); }

void BM_StepDigest_Korv(benchmark::State& state) {
  const std::string text = Message(size_t(state.range(0)));
  uint8_t digest[20];
  StepLoop(state, [&] {
    korv::Sha1(text.data(), uint32_t(text.size()), digest);
    benchmark::DoNotOptimize(digest);
    return true;
  });
}

void BM_StepDigest_OpenSSL(benchmark::State& state) {
  const std::string text = Message(size_t(state.range(0)));
  uint8_t digest[20];
  StepLoop(state, [&] {
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    benchmark::DoNotOptimize(digest);
    return true;
  });
}

void StepMemcpy(benchmark::State& state) { MessageMemcpy(state); }
void BM_StepConvert_Memcpy(benchmark::State& state) { StepMemcpy(state); }
void BM_StepArmour_Memcpy(benchmark::State& state) { StepMemcpy(state); }
void BM_StepDecode_Memcpy(benchmark::State& state) { StepMemcpy(state); }
void BM_StepWiden_Memcpy(benchmark::State& state) { StepMemcpy(state); }

constexpr int64_t kLarge = kLargeBytes;
BENCHMARK(BM_EncryptWithId_Korv)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptWithId_NoId)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptWithId_KorvFirstCall)->Arg(kLarge)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepConvert_Korv)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepConvert_Memcpy)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepArmour_Korv)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepArmour_Memcpy)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepDecode_Korv)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepDecode_Memcpy)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepWiden_Korv)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepWiden_Memcpy)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepLayers_Korv)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepLayers_KorvAhead)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepLayersDisk_Korv)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepLayers_Pread)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepLayersDisk_Pread)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepDigest_Korv)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepDigest_OpenSSL)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptMessage_Korv)->Arg(1 << 10)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptMessage_Korv)->Arg(1 << 10)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptMessage_Memcpy)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptMessage_Memcpy)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptMessage_KorvFirstCall)->Arg(kLarge)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptMessage_KorvFirstCall)->Arg(kLarge)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallEncryption_Korv)->Arg(1 << 10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmallEncryption_TwoFsyncs)->Arg(1 << 10)->Unit(benchmark::kMicrosecond);

}  // namespace
