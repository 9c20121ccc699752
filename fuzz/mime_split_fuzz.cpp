// SplitMime on arbitrary mails. Input: one mode byte (bit 0: foldersarefiles),
// then the mail. The three folders lie in root/a/b/ of a temporary tree made
// once; every run empties it first and afterwards lists all of it: a file
// anywhere but in the three folders (or, with foldersarefiles, the three
// named files) is a failure, and so is a result outside 0, -1, -3.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "mime/mime_splitter.h"

namespace fs = std::filesystem;

namespace {

struct Tree {
  std::string root, base, mail, html, pj;
  Tree() {
    // In memory where there is such a folder: every split flushes its files
    // and folders, which costs nothing there.
    char pattern[] = "/dev/shm/korv-mime-fuzz-XXXXXX";
    char fallback[] = "/tmp/korv-mime-fuzz-XXXXXX";
    const char* made = access("/dev/shm", W_OK) == 0 ? mkdtemp(pattern) : nullptr;
    if (made == nullptr) made = mkdtemp(fallback);
    if (made == nullptr) std::abort();
    root = made;
    base = root + "/a/b";
    mail = base + "/mail/";
    html = base + "/html/";
    pj = base + "/pj/";
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void Reset() const {
    std::error_code ec;
    fs::remove_all(root + "/a", ec);
    for (const std::string& dir : {mail, html, pj}) fs::create_directories(dir, ec);
    for (const auto& entry : fs::directory_iterator(root, ec))
      if (entry.path().filename() != "a") fs::remove_all(entry.path(), ec);
  }
  // Every entry of the tree is one of the folders, their ancestors, or a
  // regular file directly inside one of the allowed places.
  bool OnlyAllowedFiles(bool foldersAreFiles) const {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (ec) return false;
      const std::string p = it->path().string();
      if (it->is_directory()) {
        if (p != root + "/a" && p != base && p + "/" != mail && p + "/" != html && p + "/" != pj) return false;
        continue;
      }
      const std::string dir = it->path().parent_path().string() + "/";
      if (foldersAreFiles) {
        if (p != base + "/m" && p != base + "/h" && p != base + "/p") return false;
      } else if (dir != mail && dir != html && dir != pj) {
        return false;
      }
    }
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Tree tree;
  if (size < 1 || size > (1u << 18)) return 0;
  const bool foldersAreFiles = (data[0] & 1) != 0;
  const std::string mail(reinterpret_cast<const char*>(data + 1), size - 1);
  tree.Reset();
  int32_t r;
  if (foldersAreFiles) {
    r = korv::mime::SplitMime(mail, (tree.base + "/m").c_str(), (tree.base + "/h").c_str(), (tree.base + "/p").c_str(),
                              1);
  } else {
    r = korv::mime::SplitMime(mail, tree.mail.c_str(), tree.html.c_str(), tree.pj.c_str(), 0);
  }
  if (r != 0 && r != -1 && r != -3) __builtin_trap();
  if (!tree.OnlyAllowedFiles(foldersAreFiles)) __builtin_trap();
  return 0;
}
