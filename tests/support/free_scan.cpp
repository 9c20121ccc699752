// A test's look at every block the process gives back to the C heap,
// preloaded into an rbhost child (LD_PRELOAD, glibc): free() and realloc()
// are taken over, and while the scan window is open each released block is
// searched, over its whole usable size, for the byte runs given in
// KORV_FREE_SCAN (hexadecimal runs separated by commas, each 8 to 64
// bytes). A block that holds one is reported on standard error as
//   korv-free-scan: run <k> in a released block of <n> bytes at <offset>
// The window is the plug-in's call: rbhost opens it with
// korv_free_scan_window(1) just before it calls a method and closes it
// right after, so the host's own copies of arguments and results (not the
// plug-in's to wipe) are left alone. Every buffer of the plug-in, the
// runtime's included (a stdio buffer freed by fclose), is released there.
//
// Nothing here allocates: the runs live in a static table, the real heap is
// glibc's own (__libc_free and friends), and reports are written with
// write(2).
#include <malloc.h>
#include <string.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" {
void __libc_free(void* block);
void* __libc_malloc(size_t size);
}

namespace {

constexpr size_t kMostRuns = 16;
constexpr size_t kMostRunBytes = 64;

struct Run {
  unsigned char bytes[kMostRunBytes];
  size_t length = 0;
};

Run g_runs[kMostRuns];
size_t g_runCount = 0;
bool g_parsed = false;
bool g_open = false;
bool g_inside = false;  // a report in progress: no scan of its own frees

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void ParseRuns() {
  g_parsed = true;
  const char* text = getenv("KORV_FREE_SCAN");
  if (text == nullptr) return;
  Run run;
  for (const char* at = text;; ++at) {
    if (*at == ',' || *at == 0) {
      if (run.length >= 8 && g_runCount < kMostRuns) g_runs[g_runCount++] = run;
      run.length = 0;
      if (*at == 0) return;
      continue;
    }
    const int high = Nibble(at[0]);
    const int low = at[1] != 0 ? Nibble(at[1]) : -1;
    if (high < 0 || low < 0 || run.length == kMostRunBytes) return;  // not a run: stop here
    run.bytes[run.length++] = static_cast<unsigned char>(high << 4 | low);
    ++at;
  }
}

void WriteNumber(char* line, size_t* n, size_t value) {
  char digits[24];
  size_t d = 0;
  do {
    digits[d++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (d != 0) line[(*n)++] = digits[--d];
}

void WriteText(char* line, size_t* n, const char* text) {
  while (*text != 0) line[(*n)++] = *text++;
}

void Scan(const void* block) {
  if (!g_open || block == nullptr || g_inside) return;
  if (!g_parsed) ParseRuns();
  const size_t size = malloc_usable_size(const_cast<void*>(block));
  for (size_t k = 0; k < g_runCount; ++k) {
    const void* hit = memmem(block, size, g_runs[k].bytes, g_runs[k].length);
    if (hit == nullptr) continue;
    g_inside = true;
    char line[160];
    size_t n = 0;
    WriteText(line, &n, "korv-free-scan: run ");
    WriteNumber(line, &n, k);
    WriteText(line, &n, " in a released block of ");
    WriteNumber(line, &n, size);
    WriteText(line, &n, " bytes at ");
    WriteNumber(line, &n, static_cast<size_t>(static_cast<const char*>(hit) - static_cast<const char*>(block)));
    line[n++] = '\n';
    ssize_t ignored = write(2, line, n);
    (void)ignored;
    g_inside = false;
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void korv_free_scan_window(int open) { g_open = open != 0; }

__attribute__((visibility("default"))) void free(void* block) {
  Scan(block);
  __libc_free(block);
}

// A block that moves leaves its old bytes behind in the heap: every
// reallocation here moves, so what the old block held is scanned as it is
// released.
__attribute__((visibility("default"))) void* realloc(void* block, size_t size) {
  if (block == nullptr) return __libc_malloc(size);
  if (size == 0) {
    free(block);
    return nullptr;
  }
  void* moved = __libc_malloc(size);
  if (moved == nullptr) return nullptr;
  const size_t old = malloc_usable_size(block);
  memcpy(moved, block, old < size ? old : size);
  free(block);
  return moved;
}

}  // extern "C"
