// Power cuts: every writing method runs with the seam's system calls
// recorded, data included; a model file system then replays the record and,
// after each call, enumerates the states a power cut may leave on the
// device. Per file, what came before its last flush is kept and any prefix
// of the later writes and truncations may be too; per folder, the names as
// of its last flush are kept and any prefix of the later creations, renames
// and removals may be too. In every such state each output name holds the
// file that stood there before the call (nothing, where nothing stood) or
// the whole new file, never half and never nothing where something was;
// once the call has answered 0, every state holds every new file. A key
// file never loses a byte of its body, and no state holds an output made
// with keystream that a key file's header does not yet count as used.
//
// The model is checked against the real folder after each run: the record
// must account for every byte the run left.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "attachments/attachment_crypt.h"
#include "mime/mime_splitter.h"
#include "platform/result_codes.h"
#include "platform/system_calls.h"
#include "platform/write_byte.h"
#include "services/win_platform.h"
#include "tests/reliability/reliability_support.h"

namespace korvtest::rel {
namespace {

// ------------------------------------------------------------ the record

struct Call {
  enum Kind { kOpen, kWrite, kTruncate, kSync, kRename, kUnlink, kClose };
  Call(Kind k, int f, std::string p = {}, std::string t = {}, int fl = 0, uint64_t a = 0, std::string b = {})
      : kind(k), fd(f), path(std::move(p)), to(std::move(t)), flags(fl), at(a), bytes(std::move(b)) {}
  Kind kind;
  int fd = -1;
  std::string path, to;  // open, unlink: the path; rename: from, to
  int flags = 0;         // open
  uint64_t at = 0;       // write: the offset; truncate: the length
  std::string bytes;     // write: what the call took
};

std::vector<Call> g_calls;
// A call and its place in the record are one step: calls from the two
// threads of a call are recorded in the order they were made.
std::mutex g_recording;

// Only calls that succeeded change anything, and only those are kept.
void Record() {
  g_calls.clear();
  korv::sys::SystemCalls& calls = korv::sys::Calls();
  calls.open = [](const char* path, int flags, mode_t mode) {
    const std::lock_guard<std::mutex> lock(g_recording);
    const int fd = korv::sys::SystemOwnCalls().open(path, flags, mode);
    if (fd >= 0) g_calls.push_back({Call::kOpen, fd, path, "", flags});
    return fd;
  };
  calls.pwrite = [](int fd, const void* data, size_t count, off_t at) {
    const std::lock_guard<std::mutex> lock(g_recording);
    const ssize_t n = korv::sys::SystemOwnCalls().pwrite(fd, data, count, at);
    if (n > 0) {
      g_calls.push_back({Call::kWrite, fd, "", "", 0, uint64_t(at), std::string(static_cast<const char*>(data), n)});
    }
    return n;
  };
  calls.ftruncate = [](int fd, off_t length) {
    const std::lock_guard<std::mutex> lock(g_recording);
    const int rc = korv::sys::SystemOwnCalls().ftruncate(fd, length);
    if (rc == 0) g_calls.push_back({Call::kTruncate, fd, "", "", 0, uint64_t(length)});
    return rc;
  };
  calls.fsync = [](int fd) {
    const std::lock_guard<std::mutex> lock(g_recording);
    const int rc = korv::sys::SystemOwnCalls().fsync(fd);
    if (rc == 0) g_calls.push_back({Call::kSync, fd});
    return rc;
  };
  calls.rename = [](const char* from, const char* to) {
    const std::lock_guard<std::mutex> lock(g_recording);
    const int rc = korv::sys::SystemOwnCalls().rename(from, to);
    if (rc == 0) g_calls.push_back({Call::kRename, -1, from, to});
    return rc;
  };
  calls.unlink = [](const char* path) {
    const std::lock_guard<std::mutex> lock(g_recording);
    const int rc = korv::sys::SystemOwnCalls().unlink(path);
    if (rc == 0) g_calls.push_back({Call::kUnlink, -1, path});
    return rc;
  };
  calls.close = [](int fd) {
    const std::lock_guard<std::mutex> lock(g_recording);
    g_calls.push_back({Call::kClose, fd});
    return korv::sys::SystemOwnCalls().close(fd);
  };
}

std::string Describe(const Call& c) {
  static const char* const kNames[] = {"open", "pwrite", "ftruncate", "fsync", "rename", "unlink", "close"};
  std::string s = kNames[c.kind];
  if (c.fd >= 0) s += " fd " + std::to_string(c.fd);
  if (!c.path.empty()) s += " " + c.path;
  if (!c.to.empty()) s += " -> " + c.to;
  if (c.kind == Call::kWrite) s += " " + std::to_string(c.bytes.size()) + " bytes at " + std::to_string(c.at);
  if (c.kind == Call::kTruncate) s += " to " + std::to_string(c.at);
  return s;
}

// --------------------------------------------------- the model file system

std::string Normal(const std::string& path) {
  std::string s = std::filesystem::path(path).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}
std::string Parent(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }
std::string Leaf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

class ModelFs {
 public:
  static constexpr int kNone = -1;

  // Every folder and file below root as the device holds it: durable.
  explicit ModelFs(const std::string& root) {
    folders_[Normal(root)];
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      const std::string p = Normal(e.path().string());
      if (e.is_directory()) {
        folders_[p];
      } else if (e.is_regular_file()) {
        inodes_.push_back({ReadFileBytes(p), {}});
        Folder& f = folders_[Parent(p)];
        f.durable[Leaf(p)] = f.now[Leaf(p)] = int(inodes_.size() - 1);
      }
    }
  }

  void Replay(const Call& c) {
    switch (c.kind) {
      case Call::kOpen: {
        const std::string p = Normal(c.path);
        if (folders_.count(p)) {
          folderFds_[c.fd] = p;
          break;
        }
        const auto f = folders_.find(Parent(p));
        if (f == folders_.end()) break;  // outside the scene: read only
        auto name = f->second.now.find(Leaf(p));
        int node;
        if (name == f->second.now.end() || name->second == kNone) {
          inodes_.push_back({"", {}});  // a new file: nothing of it on the device yet
          node = int(inodes_.size() - 1);
          Rename(f->second, {{Leaf(p), node}});
        } else {
          node = name->second;
        }
        fileFds_[c.fd] = node;
        if (c.flags & O_TRUNC) inodes_[node].pending.push_back({true, 0, ""});
        break;
      }
      case Call::kWrite:
      case Call::kTruncate:
        if (fileFds_.count(c.fd)) inodes_[fileFds_[c.fd]].pending.push_back({c.kind == Call::kTruncate, c.at, c.bytes});
        break;
      case Call::kSync:
        if (fileFds_.count(c.fd)) {
          Inode& n = inodes_[fileFds_[c.fd]];
          n.durable = Now(n);
          n.pending.clear();
        } else if (folderFds_.count(c.fd)) {
          Folder& f = folders_[folderFds_[c.fd]];
          f.durable = f.now;
          f.pending.clear();
        }
        break;
      case Call::kRename: {
        const std::string from = Normal(c.path), to = Normal(c.to);
        const auto src = folders_.find(Parent(from));
        const auto dst = folders_.find(Parent(to));
        if (src == folders_.end() || dst == folders_.end()) break;
        const auto moved = src->second.now.find(Leaf(from));
        if (moved == src->second.now.end() || moved->second == kNone) break;
        const int node = moved->second;
        if (src == dst) {
          Rename(src->second, {{Leaf(to), node}, {Leaf(from), kNone}});  // one entry change
        } else {
          Rename(dst->second, {{Leaf(to), node}});
          Rename(src->second, {{Leaf(from), kNone}});
        }
        break;
      }
      case Call::kUnlink: {
        const std::string p = Normal(c.path);
        const auto f = folders_.find(Parent(p));
        if (f != folders_.end()) Rename(f->second, {{Leaf(p), kNone}});
        break;
      }
      case Call::kClose:
        fileFds_.erase(c.fd);
        folderFds_.erase(c.fd);
        break;
    }
  }

  // What the name holds now, as the running system sees it.
  std::optional<std::string> NowAt(const std::string& path) const {
    const int node = NowNode(path);
    if (node == kNone) return std::nullopt;
    return Now(inodes_[node]);
  }

  // Calls `each` with every content a power cut may leave under the name
  // (nullptr: the name gone), until it answers false.
  void ForEachState(const std::string& path, const std::function<bool(const std::string*)>& each) const {
    const auto f = folders_.find(Parent(Normal(path)));
    if (f == folders_.end()) return;
    const std::string leaf = Leaf(Normal(path));
    std::map<std::string, int> names = f->second.durable;
    std::vector<int> seen;
    for (size_t j = 0;; ++j) {  // the folder's durable names, then each prefix of its later changes
      const auto n = names.find(leaf);
      const int node = n == names.end() ? kNone : n->second;
      if (std::find(seen.begin(), seen.end(), node) == seen.end()) {
        seen.push_back(node);
        if (node == kNone) {
          if (!each(nullptr)) return;
        } else {
          const Inode& i = inodes_[node];
          std::string content = i.durable;
          if (!each(&content)) return;
          for (const Change& c : i.pending) {
            Apply(c, &content);
            if (!each(&content)) return;
          }
        }
      }
      if (j == f->second.pending.size()) break;
      for (const auto& [name, to] : f->second.pending[j]) names[name] = to;
    }
  }

 private:
  struct Change {
    bool truncate;
    uint64_t at;
    std::string bytes;
  };
  struct Inode {
    std::string durable;
    std::vector<Change> pending;
  };
  using NameChange = std::vector<std::pair<std::string, int>>;
  struct Folder {
    std::map<std::string, int> durable, now;
    std::vector<NameChange> pending;
  };

  static void Rename(Folder& f, const NameChange& change) {
    for (const auto& [name, to] : change) f.now[name] = to;
    f.pending.push_back(change);
  }
  static void Apply(const Change& c, std::string* content) {
    if (c.truncate) {
      content->resize(c.at);
      return;
    }
    if (content->size() < c.at + c.bytes.size()) content->resize(c.at + c.bytes.size(), '\0');
    content->replace(c.at, c.bytes.size(), c.bytes);
  }
  static std::string Now(const Inode& i) {
    std::string content = i.durable;
    for (const Change& c : i.pending) Apply(c, &content);
    return content;
  }
  int NowNode(const std::string& path) const {
    const auto f = folders_.find(Parent(Normal(path)));
    if (f == folders_.end()) return kNone;
    const auto n = f->second.now.find(Leaf(Normal(path)));
    return n == f->second.now.end() ? kNone : n->second;
  }

  std::vector<Inode> inodes_;
  std::map<std::string, Folder> folders_;
  std::map<int, int> fileFds_;
  std::map<int, std::string> folderFds_;
};

// ----------------------------------------------------------- the scenes

const std::string kMail =
    "Subject: x\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
    "lettre\r\n--b\r\nContent-Type: text/html\r\n\r\n<html>page</html>\r\n--b\r\nContent-Type: application/pdf; "
    "name=\"r.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
    Base64Lines(PatternBody(30000, 4)) + "--b--\r\n";

struct Fixture {
  TempDir dir;
  KeyFolder keys;
  korv::WinPlatform services;
  std::string Path(const std::string& rel) const { return dir.path() + "/" + rel; }
  explicit Fixture(size_t keyBytes = 1 << 18) : keys(dir.path() + "/keys", keyBytes) {
    services.Init(0);
    WriteFileBytes(keys.folder + "Clefs/bob." + std::to_string(CurrentYear() - 1900),
                   KeyFileBytes("bob", CurrentYear(), PatternBody(1 << 18, 73)));
    for (const char* d : {"in", "out", "mail", "html", "pj"}) std::filesystem::create_directories(Path(d));
    WriteFileBytes(Path("in/a.txt"), "compte rendu");
    WriteFileBytes(Path("in/b.bin"), PatternBody(20000, 3));
    WriteFileBytes(Path("in/byte.bin"), "0123456789");
  }
  int32_t Encrypt(const std::string& target, int32_t format, const std::string& more = "") {
    const std::string list = Path("in/a.txt") + "|" + Path("in/b.bin") + more;
    return korv::EncryptAttachments(&services, list.c_str(), Path(target).c_str(), "u42", keys.folder.c_str(), "to@x",
                                    format, 0);
  }
};

struct PowerCutCase {
  const char* name;
  std::function<void(Fixture&)> prepare;   // not recorded: inputs and older files under the output names
  std::function<int32_t(Fixture&)> run;    // recorded
  std::vector<std::string> outputs;        // relative to the fixture
  bool encrypts = false;                   // advances key headers
  size_t keyBytes = 1 << 18;               // of each key's body
};

std::vector<PowerCutCase> Cases() {
  return {
      {"RBKorvelanerPJ_format1", [](Fixture& f) { WriteFileBytes(f.Path("out/pj.kvz"), "an older archive"); },
       [](Fixture& f) { return f.Encrypt("out/pj.kvz", 1); }, {"out/pj.kvz"}, true},
      {"RBKorvelanerPJ_format2", [](Fixture& f) { WriteFileBytes(f.Path("out/pj.kvz"), "an older archive"); },
       [](Fixture& f) { return f.Encrypt("out/pj.kvz", 2); }, {"out/pj.kvz"}, true},
      // Long enough to be written while its files are packed: the keys'
      // headers go down for the most the file can come to before any of it
      // does, then again for its length.
      {"RBKorvelanerPJ_format2_long",
       [](Fixture& f) {
         WriteFileBytes(f.Path("out/pj.kvz"), "an older archive");
         WriteFileBytes(f.Path("in/c.txt"), PatternBody(3 << 20, 5));
         WriteFileBytes(f.Path("in/d.bin"), PatternBody(1500000, 6));
       },
       [](Fixture& f) {
         korv::TunePackWhileWriting(1);
         const int32_t result = f.Encrypt("out/pj.kvz", 2, "|" + f.Path("in/c.txt") + "|" + f.Path("in/d.bin"));
         korv::TunePackWhileWriting(0);
         return result;
       },
       {"out/pj.kvz"}, true, 6 << 20},
      {"RBTranslationPJ",
       [](Fixture& f) {
         ASSERT_EQ(f.Encrypt("in/pj.kvz", 2), korv::kOk);
         WriteFileBytes(f.Path("out/t.kvz"), "an older translation");
       },
       [](Fixture& f) {
         return korv::TranslateAttachments(&f.services, f.Path("in/pj.kvz").c_str(), f.Path("out/t.kvz").c_str(),
                                           f.keys.folder.c_str(), "bob", 0);
       },
       {"out/t.kvz"}, true},
      {"RBKorDecrypterPJ",
       [](Fixture& f) {
         ASSERT_EQ(f.Encrypt("in/pj.kvz", 2), korv::kOk);
         WriteFileBytes(f.Path("out/a.txt"), "the practice's own a.txt");
       },
       [](Fixture& f) {
         return korv::DecryptAttachments(&f.services, f.Path("in/pj.kvz").c_str(), f.Path("out/").c_str(),
                                         f.keys.folder.c_str(), 0);
       },
       {"out/a.txt", "out/b.bin"}},
      {"RBDEMIMER", [](Fixture& f) { WriteFileBytes(f.Path("mail/corps.txt"), "an older letter"); },
       [](Fixture& f) {
         return korv::mime::SplitMime(kMail, f.Path("mail/").c_str(), f.Path("html/").c_str(), f.Path("pj/").c_str(),
                                      0);
       },
       {"mail/corps.txt", "html/corps.html", "pj/r.pdf"}},
      {"RBWriteByte", [](Fixture&) {},
       [](Fixture& f) {
         int32_t old = 0;
         return korv::WriteByteAt(f.Path("in/byte.bin").c_str(), 4, 'A', &old);
       },
       {"in/byte.bin"}},
  };
}

void PrintTo(const PowerCutCase& c, std::ostream* os) { *os << c.name; }

class PowerCut : public ::testing::TestWithParam<PowerCutCase> {
 protected:
  void TearDown() override { korv::sys::Calls() = korv::sys::SystemOwnCalls(); }
};

TEST_P(PowerCut, EveryPersistedStateHoldsEachOutputOldOrWholeAndNoKeystreamUncounted) {
  const PowerCutCase& k = GetParam();
  Fixture f(k.keyBytes);
  k.prepare(f);
  if (HasFatalFailure()) return;
  const std::map<std::string, std::string> before = Snapshot(f.dir.path());
  ModelFs model(f.dir.path());
  Record();
  const int32_t result = k.run(f);
  korv::sys::Calls() = korv::sys::SystemOwnCalls();
  ASSERT_EQ(result, korv::kOk);
  const std::vector<Call> calls = g_calls;
  const std::map<std::string, std::string> after = Snapshot(f.dir.path());

  struct Output {
    std::string path;
    const std::string* old;  // nullptr: no file stood there
    std::string whole;
  };
  std::vector<Output> outputs;
  for (const std::string& rel : k.outputs) {
    ASSERT_TRUE(after.count(rel)) << rel << " not written";
    const auto was = before.find(rel);
    outputs.push_back({f.Path(rel), was == before.end() ? nullptr : &was->second, after.at(rel)});
    ASSERT_TRUE(outputs.back().old == nullptr || *outputs.back().old != outputs.back().whole) << rel << " unchanged";
  }
  struct Key {
    std::string path;
    std::string before, after;
  };
  std::vector<Key> keys;
  bool advanced = false;
  for (const auto& [rel, bytes] : before) {
    if (rel.rfind("keys/", 0) != 0) continue;
    keys.push_back({f.Path(rel), bytes, after.at(rel)});
    advanced |= bytes != after.at(rel);
  }
  ASSERT_EQ(advanced, k.encrypts) << "key files changed";

  // The state after the i-th call (0: before the first); the first fault
  // found is reported, with the call that left it possible.
  std::string fault;
  auto check = [&](size_t i, bool answered) {
    const std::string at = i == 0 ? "before the first call" : "after call " + std::to_string(i) + ": " +
                                                                  Describe(calls[i - 1]);
    bool anyNew = false;
    for (const Output& o : outputs) {
      model.ForEachState(o.path, [&](const std::string* held) {
        const bool isNew = held != nullptr && *held == o.whole;
        const bool isOld = o.old == nullptr ? held == nullptr : held != nullptr && *held == *o.old;
        anyNew |= isNew;
        if (isNew || (isOld && !answered)) return true;
        fault = o.path + " may hold " +
                (held == nullptr ? std::string("nothing")
                 : isOld         ? std::string("the old file")
                                 : std::to_string(held->size()) + " bytes, neither the old file nor the new one") +
                (answered ? " after the answer" : " " + at);
        return false;
      });
      if (!fault.empty()) return;
    }
    // Each file's state is chosen apart from the others': an output that
    // may be new and a header that may be old can be on the device together.
    for (const Key& key : keys) {
      const std::string head = key.after.substr(0, kHeaderSize);
      // A header the call recorded ahead of the one it leaves: the same but
      // for a position at or past that one (keystream counted as used that
      // no output holds), as a file written while it is packed records
      // the most it can come to before any of it leaves.
      auto ahead = [&](const std::string& held) {
        return held.compare(0, kPositionAt, head, 0, kPositionAt) == 0 &&
               held.compare(kPositionAt + 4, kHeaderSize - kPositionAt - 4, head, kPositionAt + 4,
                            kHeaderSize - kPositionAt - 4) == 0 &&
               Get32(held, kPositionAt) >= Get32(head, kPositionAt);
      };
      model.ForEachState(key.path, [&](const std::string* held) {
        if (held == nullptr || held->size() != key.before.size() ||
            held->compare(kHeaderSize, std::string::npos, key.before, kHeaderSize) != 0) {
          fault = key.path + " may lose its body " + at;
        } else if (held->compare(0, kHeaderSize, head) == 0 || ahead(*held)) {
          // counts all the keystream the call used
        } else if (anyNew || answered) {
          fault = key.path + " may keep a header behind an output that holds its keystream " +
                  (answered ? "after the answer" : at);
        } else if (held->compare(0, kHeaderSize, key.before, 0, kHeaderSize) != 0) {
          fault = key.path + " may hold a torn header " + at;
        }
        return fault.empty();
      });
      if (!fault.empty()) return;
    }
  };
  check(0, false);
  for (size_t i = 0; i < calls.size(); ++i) {
    model.Replay(calls[i]);
    if (fault.empty()) check(i + 1, false);
  }
  if (fault.empty()) check(calls.size(), true);
  EXPECT_EQ(fault, "") << k.name << ", " << calls.size() << " calls recorded";

  // The record accounts for every file the run left, byte for byte.
  for (const auto& [rel, bytes] : after) {
    const std::optional<std::string> modelled = model.NowAt(f.Path(rel));
    EXPECT_TRUE(modelled && *modelled == bytes) << rel << " not as the recorded calls left it";
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, PowerCut, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<PowerCutCase>& info) { return info.param.name; });

}  // namespace
}  // namespace korvtest::rel
#endif
