// Every host method the plug-in registers, through the host emulator, with
// hostile arguments one parameter at a time (the others sound): empty
// strings, strings of 10 MB, paths that do not exist, paths over 255 and
// over 499 bytes, and the integers -1, -2147483648 and 2147483647; and every
// method once more with the host's StringGetCString entry point missing.
// Each call must answer a documented code, leave every by-reference string
// empty when it fails, and write no file anywhere but where its arguments
// say. A registered method also needs a case in the fault sweeps
// (method_scene.h) or a place among the fixed answers below.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>
#include <string>
#include <vector>

#include "tests/reliability/method_scene.h"
#include "tests/support/fault_switch.h"

namespace korvtest::rel {
namespace {

// Methods that answer at once with a fixed result: they allocate nothing
// and open no file, so a fault sweep has nothing to reach in them.
const std::set<std::string> kFixedAnswers = {
    "RBSignInit",         "RBSignKill",         "RBSignMem",          "RBGetX509Auth",  "RBAuth",
    "RBAESEncrypt128",    "RBMacToWin",         "RBWinToMac",         "RBWriteCryptedFile",
    "RBWriteCryptedFile2", "RBWrFile",          "RBGetTORQFromDest",  "RBGetTORQFromDest2",
    "RBAppendToFile"};

// The methods as the host sees them: the names of the registered
// declarations, in registration order.
std::vector<std::string> RegisteredMethods() {
  std::vector<std::string> names;
  for (const rbhost::Registration& r : VerifyHost().Registrations()) {
    if (r.type != rbhost::Registration::Type::Method) continue;
    names.push_back(r.declaration ? r.declaration->name
                                  : r.declarationText.substr(0, r.declarationText.find_first_of(" (")));
  }
  return names;
}

// The scene every call starts from: keys, an encrypted message, an
// encrypted attachment file, a HPRIM record, a file for RBWriteByte.
struct InputScene {
  // An empty folder argument names the current folder: the calls run in a
  // folder of their own, so such files land there and not beside the tests.
  TempDir cwd;
  std::filesystem::path previousCwd = std::filesystem::current_path();
  Scene s;
  std::string message, record, hprimKey;
  ~InputScene() { std::filesystem::current_path(previousCwd); }
  InputScene() {
    std::filesystem::current_path(cwd.path());
    const rbhost::CallResult e =
        VerifyHost().Call("RBKorvelanerPerso4", {kBody, "u42", s.keys->folder, "to@x", "", "", "P=7"});
    EXPECT_EQ(e.result, 0);
    message = e.Text("resultat");
    const rbhost::CallResult pj = VerifyHost().Call(
        "RBKorvelanerPJ", {s.in + "a.txt|" + s.in + "b.bin", s.in + "pj.bin", "u42", s.keys->folder, "to@x", "2"});
    EXPECT_EQ(pj.result, 0);
    record = ReadFileBytes(std::string(KORV_FIXTURES_DIR) + "/hprim/sample.hpr");
    hprimKey = ReadFileBytes(std::string(KORV_FIXTURES_DIR) + "/hprim/sample.key");
    WriteFileBytes(s.in + "byte.bin", "0123456789");
    for (const char* d : {"mail", "html", "pj"}) std::filesystem::create_directories(s.out + d);
    s.before = Snapshot(s.root());
  }

  // A sound value for each parameter, by method and parameter name.
  std::string Default(const std::string& method, const std::string& p) const {
    if (p == "donnees") {
      if (method.rfind("RBKorDecrypter", 0) == 0) return message;
      if (method == "RBDHPRIM") return record;
      return "Bonjour";
    }
    if (p == "keypath") return method == "RBKorvelanReadCRC32" ? s.keys->Path("u42") : s.keys->folder;
    if (p == "path") return method == "RBWriteByte" ? s.in + "byte.bin" : s.keys->folder;
    if (p == "username") return "u42";
    if (p == "fieldto" || p == "fieldcc" || p == "fieldBCC") return "to@x";
    if (p == "param") return "P=1";
    if (p == "FilesToCrypt") return s.in + "a.txt|" + s.in + "b.bin";
    if (p == "targetfilename") return s.out + "pj.bin";
    if (p == "sourceFile") return s.in + "pj.bin";
    if (p == "pathDestFiles") return s.out;
    if (p == "pathDestFile") return s.out + "tr.bin";
    if (p == "typeaccuse") return "1";
    if (p == "messageid") return "0123456789ABCDEF0123456789ABCDEF01234567";
    if (p == "key") return method == "RBDHPRIM" ? hprimKey : "k";
    if (p == "len") return std::to_string(record.size());
    if (p == "medonnees") return kMail;
    if (p == "mailfolder") return s.out + "mail/";
    if (p == "htmlfolder") return s.out + "html/";
    if (p == "pjfolder") return s.out + "pj/";
    if (p == "foldersarefiles") return "0";
    if (p == "source") return "=?iso-8859-1?Q?r=E9sultat?=";
    if (p == "year") return std::to_string(CurrentYear());
    if (p == "format") return "2";
    if (p == "frompos") return "4";
    if (p == "valuepos") return "65";
    if (p == "numdest" || p == "mode") return "1";
    return "x";
  }
};

struct Variant {
  std::string name;
  std::string value;
};

std::vector<Variant> StringVariants(const std::string& root, bool folder) {
  const std::string tail = folder ? "/" : "";
  auto longPath = [&](size_t total) {
    std::string p = root + "/";
    p += std::string(total > p.size() + tail.size() ? total - p.size() - tail.size() : 1, 'p');
    return p + tail;
  };
  return {{"empty", ""},
          {"10 MB", std::string(10 << 20, 'M')},
          {"missing path", root + "/absent/none" + tail},
          {"path of 300 bytes", longPath(300)},
          {"path of 600 bytes", longPath(600)}};
}

const Variant kIntegerVariants[] = {{"-1", "-1"}, {"INT_MIN", "-2147483648"}, {"INT_MAX", "2147483647"}};

// New files must be named by an argument: the argument itself, or a file
// inside a folder argument (one ending with the separator).
void ExpectFilesOnlyWhereNamed(const Scene& s, const std::vector<std::string>& args, const std::string& what) {
  for (const auto& [name, bytes] : Snapshot(s.root())) {
    if (s.before.count(name)) continue;
    const std::string full = s.root() + "/" + name;
    bool named = false;
    for (const std::string& a : args) {
      if (a.empty() || a.size() > 4096) continue;
      if (full == a || (a.back() == '/' && full.rfind(a, 0) == 0)) named = true;
    }
    EXPECT_TRUE(named) << what << ": wrote " << name << ", which no argument names";
  }
}

void ExpectDefinedAnswer(const rbhost::CallResult& r, const std::string& method, const std::string& what) {
  ASSERT_TRUE(r.ok) << what << ": " << r.error;
  if (r.hasResult) {
    EXPECT_TRUE(DocumentedCode(method, r.result)) << what << ": code " << r.result << ", not one of its documented codes";
  }
  if (r.hasResult && r.result != 0) {
    for (const auto& [name, v] : r.byRef) {
      if (v.kind == rbhost::Kind::String) {
        EXPECT_EQ(v.bytes, "") << what << ": " << name << " after " << r.result;
      }
    }
  }
}

class BadHostInput : public ::testing::TestWithParam<std::string> {};

TEST_P(BadHostInput, EveryParameterHostile) {
  const std::string method = GetParam();
  InputScene scene;
  rbhost::Host& host = VerifyHost();
  const rbhost::Registration* reg = host.FindMethod(method);
  ASSERT_NE(reg, nullptr);
  ASSERT_TRUE(reg->declaration.has_value());
  std::vector<const rbhost::Param*> params;  // the ones the caller passes
  for (const rbhost::Param& p : reg->declaration->params)
    if (!p.byRef && p.kind != rbhost::Kind::FolderItem) params.push_back(&p);

  std::vector<std::string> sound;
  for (const rbhost::Param* p : params) sound.push_back(scene.Default(method, p->name));
  {
    const rbhost::CallResult r = host.Call(method, sound);
    ExpectDefinedAnswer(r, method, method + " sound");
    ExpectFilesOnlyWhereNamed(scene.s, sound, method + " sound");
    Restore(scene.s.root(), scene.s.before);
  }
  int calls = 1;
  for (size_t i = 0; i < params.size(); ++i) {
    std::vector<Variant> variants;
    if (params[i]->kind == rbhost::Kind::Integer) {
      variants.assign(std::begin(kIntegerVariants), std::end(kIntegerVariants));
    } else {
      variants = StringVariants(scene.s.root(), !sound[i].empty() && sound[i].back() == '/');
    }
    for (const Variant& v : variants) {
      std::vector<std::string> args = sound;
      args[i] = v.value;
      if (method == "RBDHPRIM") {
        // `len` is the byte length of `donnees`: the host hands the plug-in
        // no length to check it against (a NUL byte may sit inside a
        // record), so the two vary together. A `len` beyond the string is a
        // caller's fault the plug-in cannot see; only lengths that tell the
        // truth or are negative are given.
        if (params[i]->name == "donnees") args[1] = std::to_string(v.value.size());
        if (params[i]->name == "len" && v.name == "INT_MAX") continue;
      }
      const std::string what = method + " " + params[i]->name + " = " + v.name;
      const rbhost::CallResult r = host.Call(method, args);
      ExpectDefinedAnswer(r, method, what);
      ExpectFilesOnlyWhereNamed(scene.s, args, what);
      Restore(scene.s.root(), scene.s.before);
      ++calls;
    }
  }
  RecordProperty("calls", std::to_string(calls));
}

INSTANTIATE_TEST_SUITE_P(Methods, BadHostInput, ::testing::ValuesIn(RegisteredMethods()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// A host without StringGetCString (rbhost --missing, a fresh process, so
// the plug-in never saw the entry point): every string reaches the
// operations as the empty text.
TEST(BadHostInputNoCString, EveryMethodAnswersACode) {
  InputScene scene;
  TempDir argFiles;
  for (const std::string& method : RegisteredMethods()) {
    const rbhost::Registration* reg = VerifyHost().FindMethod(method);
    ASSERT_NE(reg, nullptr) << method;
    std::vector<std::string> args;
    for (const rbhost::Param& p : reg->declaration->params) {
      if (p.byRef || p.kind == rbhost::Kind::FolderItem) continue;
      const std::string file = argFiles / std::to_string(args.size());
      WriteFileBytes(file, scene.Default(method, p.name));
      args.push_back("@" + file);
    }
    const HostAnswer a = CallRbhost(method, args, "", {"--missing", "StringGetCString"});
    const std::string what = method + " without StringGetCString";
    ASSERT_TRUE(a.Clean()) << what << "\n" << a.Describe();
    if (a.hasResult) {
      EXPECT_TRUE(DocumentedCode(method, a.result)) << what << ": code " << a.result << ", not one of its documented codes";
    }
    if (a.hasResult && a.result != 0) {
      for (const auto& [name, v] : a.byRef) {
        const bool isString = std::any_of(reg->declaration->params.begin(), reg->declaration->params.end(),
                                          [&](const rbhost::Param& p) {
                                            return p.name == name && p.kind == rbhost::Kind::String;
                                          });
        if (isString) {
          EXPECT_EQ(v, "") << what << ": " << name;
        }
      }
    }
    ExpectFilesOnlyWhereNamed(scene.s, {}, what);
    Restore(scene.s.root(), scene.s.before);
  }
}

// Each registered method is either swept (its allocations and file calls
// fail one at a time) or a fixed answer; a method added to the plug-in
// without either fails here.
TEST(HostMethodCoverage, EveryRegisteredMethodIsSweptOrAFixedAnswer) {
  std::set<std::string> swept;
  for (const MethodCase& c : AllMethodCases()) swept.insert(c.method);
  const std::vector<std::string> registered = RegisteredMethods();
  ASSERT_FALSE(registered.empty());
  for (const std::string& method : registered) {
    const bool fixed = kFixedAnswers.count(method) != 0;
    const bool sweep = swept.count(method) != 0;
    EXPECT_TRUE(fixed || sweep) << method << " has neither a fault-sweep case (method_scene.h)"
                                << " nor a place among the fixed answers";
    EXPECT_FALSE(fixed && sweep) << method << " is a fixed answer and has a fault-sweep case";
  }
  const std::set<std::string> known(registered.begin(), registered.end());
  for (const std::string& method : kFixedAnswers) EXPECT_TRUE(known.count(method)) << method << " is not registered";
  for (const std::string& method : swept) EXPECT_TRUE(known.count(method)) << method << " is not registered";
}

// The fixed answers really do no work: with the first allocation or the
// first file open armed to fail, the fault never fires.
TEST(HostMethodCoverage, KORV_NEEDS_FAULT_SWITCH(FixedAnswersReachNoFaultSite)) {
  for (const std::string& method : kFixedAnswers) {
    const rbhost::Registration* reg = VerifyHost().FindMethod(method);
    ASSERT_NE(reg, nullptr) << method;
    ASSERT_TRUE(reg->declaration.has_value()) << method;
    std::vector<std::string> args;
    for (const rbhost::Param& p : reg->declaration->params) {
      if (p.byRef || p.kind == rbhost::Kind::FolderItem) continue;
      args.push_back(p.kind == rbhost::Kind::Integer ? "1" : "x");
    }
    for (const char* fault : {"alloc:1", "open:1"}) {
      const HostAnswer a = CallRbhost(method, args, fault);
      ASSERT_TRUE(a.Clean()) << method << " " << fault << "\n" << a.Describe();
      EXPECT_FALSE(a.faultFired) << method << " reached " << fault;
    }
  }
}

}  // namespace
}  // namespace korvtest::rel
