#include "platform/fault_injection.h"

#ifdef KORV_FAULT_INJECTION
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace korv::fault {
namespace {

struct SiteState {
  std::atomic<uint64_t> calls{0};
  std::atomic<uint64_t> failAt{0};
  std::atomic<bool> fired{false};
};

SiteState g_sites[static_cast<int>(Site::kCount)];
// True when the switch was armed by KORV_FAULT: a process armed that way
// (rbhost with the plug-in) says on standard error when the fault fired, so
// the test that started it knows whether the armed call was reached.
bool g_armedByEnvironment = false;
// KORV_FAULT="kill:n": the file call (any site but the allocation) at which
// the process ends; 0 for none.
uint64_t g_killAt = 0;
std::atomic<uint64_t> g_fileCalls{0};

[[noreturn]] void KillProcess() {
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), 9);
#else
  raise(SIGKILL);
#endif
  for (;;) {
  }
}

const char* const kNames[] = {"alloc", "open", "seek", "read",   "write",  "close",
                              "size",  "lock", "sync", "remove", "rename", "lookup"};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<int>(Site::kCount));

// Names that older sweeps and scripts arm, and the site each one means.
struct Alias {
  const char* name;
  Site site;
};
const Alias kAliases[] = {{"mimewrite", Site::kFileWrite}};

bool NameIs(const char* name, const char* text, size_t length) {
  return std::strlen(name) == length && std::strncmp(text, name, length) == 0;
}

// Reads KORV_FAULT once, before the first check.
void ArmFromEnvironment() {
  static const bool done = [] {
    const char* spec = std::getenv("KORV_FAULT");
    if (spec == nullptr) return true;
    const char* colon = std::strchr(spec, ':');
    if (colon == nullptr) return true;
    const size_t length = size_t(colon - spec);
    if (NameIs("kill", spec, length)) {
      g_killAt = std::strtoull(colon + 1, nullptr, 10);
      g_armedByEnvironment = true;
      return true;
    }
    int site = -1;
    for (int i = 0; i < static_cast<int>(Site::kCount); ++i)
      if (NameIs(kNames[i], spec, length)) site = i;
    for (const Alias& alias : kAliases)
      if (NameIs(alias.name, spec, length)) site = static_cast<int>(alias.site);
    if (site >= 0) {
      g_sites[site].failAt = std::strtoull(colon + 1, nullptr, 10);
      g_armedByEnvironment = true;
    }
    return true;
  }();
  (void)done;
}

}  // namespace

bool ShouldFail(Site site) {
  ArmFromEnvironment();
  if (g_killAt != 0 && site != Site::kAllocate && ++g_fileCalls == g_killAt) {
    std::fprintf(stderr, "korv-fault: kill:%llu fired\n", static_cast<unsigned long long>(g_killAt));
    std::fflush(stderr);
    KillProcess();
  }
  SiteState& s = g_sites[static_cast<int>(site)];
  const uint64_t n = ++s.calls;
  const uint64_t at = s.failAt.load();
  if (at != 0 && n == at) {
    s.fired = true;
    if (g_armedByEnvironment) {
      std::fprintf(stderr, "korv-fault: %s:%llu fired\n", kNames[static_cast<int>(site)],
                   static_cast<unsigned long long>(n));
      std::fflush(stderr);
    }
    return true;
  }
  return false;
}

void Arm(Site site, uint64_t n) {
  ArmFromEnvironment();
  SiteState& s = g_sites[static_cast<int>(site)];
  s.calls = 0;
  s.fired = false;
  s.failAt = n;
}

void DisarmAll() {
  for (auto& s : g_sites) {
    s.failAt = 0;
    s.calls = 0;
    s.fired = false;
  }
}

uint64_t Calls(Site site) { return g_sites[static_cast<int>(site)].calls; }
bool Fired(Site site) { return g_sites[static_cast<int>(site)].fired; }

}  // namespace korv::fault
#endif
