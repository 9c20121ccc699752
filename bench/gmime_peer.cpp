// GMime doing what SplitMime does with the same mails (bench_inputs.h):
// parse the mail held in memory, walk every part, decode each leaf part by
// its transfer encoding and write it to a file of its own. Built only when
// Debian's libgmime-3.0-dev is present; it is a benchmark peer, nothing
// else links GMime.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <gmime/gmime.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench/bench_inputs.h"

namespace {

struct Walk {
  std::string folder;
  int counter = 1;
  bool failed = false;
};

void WriteLeaf(GMimeObject* parent, GMimeObject* part, gpointer data) {
  auto* walk = static_cast<Walk*>(data);
  if (!GMIME_IS_PART(part)) return;
  GMimePart* leaf = GMIME_PART(part);
  GMimeDataWrapper* content = g_mime_part_get_content(leaf);
  if (content == nullptr) return;
  const char* name = g_mime_part_get_filename(leaf);
  std::string file;
  if (name != nullptr && *name != 0) {
    file = name;
    const size_t slash = file.find_last_of('/');
    if (slash != std::string::npos) file = file.substr(slash + 1);
  } else if (g_mime_content_type_is_type(g_mime_object_get_content_type(part), "text", "html")) {
    file = "corps.html";
  } else {
    file = std::to_string(walk->counter++) + ".txt";
  }
  const int fd = open((walk->folder + file).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    walk->failed = true;
    return;
  }
  GMimeStream* out = g_mime_stream_fs_new(fd);  // owns and closes fd
  if (g_mime_data_wrapper_write_to_stream(content, out) < 0) walk->failed = true;
  g_mime_stream_flush(out);
  g_object_unref(out);
}

void BM_MimeSplit_GMime(benchmark::State& state) {
  static const bool ready = [] {
    g_mime_init();
    return true;
  }();
  (void)ready;
  const std::string& mail = korvbench::Mail(size_t(state.range(0)));
  const std::string dir = korvbench::ScratchFolder("korv-gmime");
  if (dir.empty()) {
    state.SkipWithError("no scratch folder");
    return;
  }
  Walk walk;
  walk.folder = dir;
  for (auto _ : state) {
    // The stream reads the mail where it lies, without a copy.
    GByteArray* bytes = g_byte_array_new_take(
        reinterpret_cast<guint8*>(const_cast<char*>(mail.data())), mail.size());
    GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(bytes);
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    if (message == nullptr) {
      walk.failed = true;
    } else {
      g_mime_message_foreach(message, WriteLeaf, &walk);
      g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    g_byte_array_free(bytes, FALSE);
    if (walk.failed) {
      state.SkipWithError("GMime could not split the mail");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mail.size()));
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace

BENCHMARK(BM_MimeSplit_GMime)
    ->Arg(int64_t(korvbench::kMailSmall))
    ->Arg(int64_t(korvbench::kMailLarge))
    ->Unit(benchmark::kMillisecond);
