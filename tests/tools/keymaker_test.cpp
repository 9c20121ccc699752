// korv-keymaker as support staff use it: the state of a key folder
// ("status", its table, problem lines, exit status and JSON), one key file
// ("show"), and "make" that keeps an existing key. Fixtures are key folders
// made by the tool itself and then damaged the way practices damage them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "korv_version.h"
#include "tests/support/plugin_host.h"
#include "tests/support/process.h"
#include "tests/support/python.h"

namespace korvtest {
namespace {

ProcessResult Keymaker(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KORV_KEYMAKER_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult r = RunProcess(argv);
  EXPECT_TRUE(r.started);
  return r;
}

void Put32(std::string* bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = char(v >> (24 - 8 * i));
}

// A key folder with the master key and two users' keys of 2026, 10000 body
// bytes each.
class Folder {
 public:
  Folder() {
    for (const char* owner : {"Master", "DUPONT", "MARTIN"}) Make(owner, {});
  }
  void Make(const std::string& owner, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"make", dir_.path(), owner, "2026", "10000"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProcessResult r = Keymaker(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string Key(const std::string& name) const { return dir_ / ("Clefs/" + name); }
  ProcessResult Status(bool json = false) {
    std::vector<std::string> args = {"status", dir_.path()};
    if (json) args.push_back("--json");
    return Keymaker(args);
  }

  TempDir dir_;
};

class KeyFolder : public ::testing::Test, public Folder {};

TEST_F(KeyFolder, SoundFolderGivesOneRowPerKeyAndExitZero) {
  Make("BERNARD", {"--position", "4000", "--uses", "8", "--force"});
  // Windows finds a file whatever the letter case of its name, and so does
  // the plug-in's check of the owner.
  std::filesystem::rename(Key("MARTIN.126"), Key("martin.126"));
  std::string martin;  // as the folder now names it (a file system may keep the old case)
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "Clefs")) {
    const std::string n = e.path().filename().string();
    if (n == "martin.126" || n == "MARTIN.126") martin = n;
  }
  ASSERT_FALSE(martin.empty());
  const ProcessResult r = Status();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("\nproblem"), std::string::npos) << r.out;
  for (const std::string& file : {std::string("Master.126"), std::string("DUPONT.126"), martin, std::string("BERNARD.126")}) {
    EXPECT_NE(r.out.find("\n" + file + " "), std::string::npos) << file << "\n" << r.out;
  }
  // 6000 bytes left after 8 uses of 500 bytes on average: 12 more.
  const size_t row = r.out.find("\nBERNARD.126 ");
  ASSERT_NE(row, std::string::npos);
  const std::string line = r.out.substr(row + 1, r.out.find('\n', row + 1) - row - 1);
  EXPECT_NE(line.find(" 4000 "), std::string::npos) << line;
  EXPECT_NE(line.find(" 6000 "), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.find_last_of(' ') + 1), "12") << line;  // usesLeft, the last column
  EXPECT_NE(r.out.find("4 key files, 0 with problems: sound"), std::string::npos) << r.out;
}

// Each fault as a practice meets it, one at a time in an otherwise sound
// folder: the file is named on a problem line of its kind, and the exit
// status is 1.
TEST(KeyFolderFaults, EachFaultIsNamedAndFailsTheFolder) {
  struct Case {
    const char* name;
    void (*spoil)(Folder& f);
    const char* problem;  // the start of the file's problem line
  };
  const Case cases[] = {
      {"one body byte changed",
       [](Folder& f) {
         std::string b = ReadFileBytes(f.Key("DUPONT.126"));
         b[5000] ^= 0x01;
         WriteFileBytes(f.Key("DUPONT.126"), b);
       },
       "problem  DUPONT.126: damaged: the stored check "},
      {"cut short to 3000 body bytes",
       [](Folder& f) {
         WriteFileBytes(f.Key("DUPONT.126"), ReadFileBytes(f.Key("DUPONT.126")).substr(0, 224 + 3000));
       },
       "problem  DUPONT.126: truncated: the file holds 3000 of the 10000 key bytes"},
      {"copied under another user's name",
       [](Folder& f) { WriteFileBytes(f.Key("DURAND.126"), ReadFileBytes(f.Key("DUPONT.126"))); },
       "problem  DURAND.126: misnamed: its header names DUPONT.126; the plug-in refuses it under this name (-34)"},
      {"a key of the right owner filed under last year's name",
       [](Folder& f) {
         WriteFileBytes(f.Key("MARTIN.125"), ReadFileBytes(f.Key("MARTIN.126")));
         std::remove(f.Key("MARTIN.126").c_str());
       },
       "problem  MARTIN.125: misnamed: its header names MARTIN.126"},
      {"an encrypted attachment file dropped into the folder",
       [](Folder& f) {
         // Two key headers, then the archive: what the attachment calls write.
         const std::string head = ReadFileBytes(f.Key("Master.126")).substr(0, 224) +
                                  ReadFileBytes(f.Key("DUPONT.126")).substr(0, 224);
         WriteFileBytes(f.Key("DUPONT.127"), head + std::string(10000 - 224, 'z'));
       },
       "problem  DUPONT.127: foreign: an encrypted attachment file"},
      {"a text file beside the keys",
       [](Folder& f) { WriteFileBytes(f.Key("notes.txt"), "call the practice\n"); },
       "problem  notes.txt: foreign: 18 bytes, shorter than a key header"},
      {"a user's key used to its last byte",
       [](Folder& f) { f.Make("DUPONT", {"--position", "10000", "--uses", "9", "--force"}); },
       "problem  DUPONT.126: used up: no fresh keystream left; the next message or attachment gets -9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    ASSERT_EQ(f.Status().status, 0);
    c.spoil(f);
    const ProcessResult r = f.Status();
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(std::string("\n") + c.problem), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("NOT sound"), std::string::npos) << r.out;
  }
}

TEST_F(KeyFolder, WarnsBeforeAUsersKeyRunsOut) {
  // 9400 of 10000 used in 47 uses of 200 bytes: 3 more, then -9.
  Make("DUPONT", {"--position", "9400", "--uses", "47", "--force"});
  // The master key comes round its body: never a warning.
  Make("Master", {"--position", "9990", "--uses", "999", "--force"});
  const ProcessResult r = Status();
  EXPECT_EQ(r.status, 0) << r.out;  // still sound
  EXPECT_NE(r.out.find("warning  DUPONT.126: runs low: 600 bytes left, 3 more uses of the average size so far (200 "
                       "bytes)"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("warning  Master"), std::string::npos) << r.out;
}

TEST_F(KeyFolder, MissingOrEmptyFolderIsNotSound) {
  EXPECT_EQ(Keymaker({"status", dir_ / "nowhere"}).status, 1);
  TempDir empty;
  std::filesystem::create_directory(empty / "Clefs");
  const ProcessResult r = Keymaker({"status", empty.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("holds no key file"), std::string::npos) << r.out;
  EXPECT_EQ(Keymaker({"status"}).status, 2);
  EXPECT_EQ(Keymaker({"status", dir_.path(), "--yaml"}).status, 2);
}

// The JSON form read by Python's json module, its checks against zlib's
// CRC-32 of each file's bytes after the header.
TEST_F(KeyFolder, JsonGivesTheSameStateToScripts) {
  std::string b = ReadFileBytes(Key("MARTIN.126"));
  b[300] ^= 0x40;
  WriteFileBytes(Key("MARTIN.126"), b);
  Make("DUPONT", {"--position", "2500", "--uses", "5", "--force"});
  const ProcessResult r = Status(true);
  EXPECT_EQ(r.status, 1);
  WriteFileBytes(dir_ / "status.json", r.out);
  const ProcessResult py = RunPythonScript(
      "import json, sys, zlib, os\n"
      "d = json.load(open(sys.argv[1]))\n"
      "keys = {k['file']: k for k in d['keys']}\n"
      "assert d['sound'] is False and sorted(keys) == ['DUPONT.126', 'MARTIN.126', 'Master.126'], d\n"
      "for name, k in keys.items():\n"
      "    body = open(os.path.join(sys.argv[2], name), 'rb').read()[224:]\n"
      "    assert k['bodyCheck'] == '%08X' % zlib.crc32(body), (name, k)\n"
      "    assert k['bodyBytes'] == len(body) == k['keyLength'] == 10000, k\n"
      "m, u = keys['MARTIN.126'], keys['DUPONT.126']\n"
      "assert not m['sound'] and m['storedCheck'] != m['bodyCheck'], m\n"
      "assert m['problems'][0].startswith('damaged: '), m\n"
      "assert u['sound'] and u['storedCheck'] == u['bodyCheck'] and u['problems'] == [], u\n"
      "assert (u['owner'], u['year'], u['position'], u['uses']) == ('DUPONT', 2026, 2500, 5), u\n"
      "assert (u['keystreamLeft'], u['usesLeft']) == (7500, 15), u\n"
      "assert keys['Master.126']['usesLeft'] is None\n",
      {PythonPath(dir_ / "status.json"), PythonPath(dir_ / "Clefs")});
  ASSERT_TRUE(py.started);
  EXPECT_EQ(py.status, 0) << py.out << py.err << r.out;
}

TEST_F(KeyFolder, ShowReportsADamagedOrShortKey) {
  const ProcessResult sound = Keymaker({"show", Key("DUPONT.126")});
  EXPECT_EQ(sound.status, 0);
  EXPECT_NE(sound.out.find("keystreamLeft   10000\n"), std::string::npos) << sound.out;
  EXPECT_EQ(sound.out.find("problem"), std::string::npos) << sound.out;

  std::string b = ReadFileBytes(Key("DUPONT.126"));
  WriteFileBytes(dir_ / "short.bin", b.substr(0, 224 + 3000));
  Put32(&b, 92, 9000);  // some keystream used, then one body byte changed
  b[224] ^= 0x80;
  WriteFileBytes(dir_ / "damaged.bin", b);
  struct Case {
    const char* file;
    const char* problem;
    const char* left;
  } cases[] = {
      {"short.bin", "problem         truncated: the file holds 3000 of the 10000 key bytes", "keystreamLeft   0\n"},
      {"damaged.bin", "problem         damaged: the stored check ", "keystreamLeft   1000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const ProcessResult r = Keymaker({"show", dir_ / c.file});
    EXPECT_EQ(r.status, 0) << r.out;  // shown: only a file without a key header fails
    EXPECT_NE(r.out.find(c.problem), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.left), std::string::npos) << r.out;
  }
  WriteFileBytes(dir_ / "tiny.bin", "abc");
  EXPECT_EQ(Keymaker({"show", dir_ / "tiny.bin"}).status, 1);
}

TEST_F(KeyFolder, MakeKeepsAnExistingKeyUnlessForced) {
  const std::string before = ReadFileBytes(Key("DUPONT.126"));
  const ProcessResult refused = Keymaker({"make", dir_.path(), "DUPONT", "2026", "500"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("exists; --force replaces it"), std::string::npos) << refused.err;
  EXPECT_TRUE(ReadFileBytes(Key("DUPONT.126")) == before);
  const ProcessResult forced = Keymaker({"make", dir_.path(), "DUPONT", "2026", "500", "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(ReadFileBytes(Key("DUPONT.126")).size(), 724u);
}

TEST(ToolVersions, EachToolSaysItsVersion) {
  const ProcessResult keymaker = RunProcess({KORV_KEYMAKER_PATH, "--version"});
  EXPECT_EQ(keymaker.status, 0);
  EXPECT_EQ(keymaker.out, "korv-keymaker " KORV_VERSION "\n");
  const ProcessResult rbhost = RunProcess({KORV_RBHOST_PATH, "--version"});
  EXPECT_EQ(rbhost.status, 0);
  EXPECT_EQ(rbhost.out, "rbhost " KORV_VERSION "\n");
}

}  // namespace
}  // namespace korvtest
