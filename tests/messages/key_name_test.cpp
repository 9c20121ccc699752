// A key file is the key its name names: a header whose owner or year
// disagrees with the file name (last year's key copied under this year's
// name, one owner's key under another's name) is refused by every method
// that opens keys, before anything is written or a key moves.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/result_codes.h"
#include "tests/messages/message_fixture.h"

namespace korvtest {
namespace {

constexpr int32_t kNamedOtherwise = korv::kErrKeyNamedOtherwise;

class KeyNames : public MessageTest {
 protected:
  // Every file of the key folder and of the work folder, by path.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const std::string& root : {keys_.path(), work_.path()}) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[e.path().string()] = ReadFileBytes(e.path().string());
    }
    return files;
  }
  std::string Source() const {
    const std::string path = work_ / "lettre.txt";
    if (!std::filesystem::exists(path)) WriteFileBytes(path, "compte rendu");
    return path;
  }
  // The sealed message and attachment file of u42, made while its key is sound.
  void Seal() {
    const rbhost::CallResult e = Call("RBKorvelanerPerso4", {"lettre", "u42", keys_.path(), "a", "", "", "p"});
    ASSERT_EQ(0, e.result);
    message_ = e.Text("resultat");
    sealedFile_ = work_ / "sealed.kvz";
    ASSERT_EQ(0, Call("RBKorvelanerPJ", {Source(), sealedFile_, "u42", keys_.path(), "b", "1"}).result);
  }

  TempDir work_;
  std::string message_, sealedFile_;
};

// Each row: one method, its arguments (the target it would write, if any,
// is work_/out.*, which must not appear).
struct MethodCall {
  const char* method;
  std::vector<std::string> args;
};

TEST_F(KeyNames, AKeyUnderAnotherNameIsRefusedByEveryMethod) {
  const int year = CurrentYear();
  Seal();
  const std::vector<MethodCall> encryptions = {
      {"RBKorvelaner", {"m", "u42", keys_.path(), "", "", ""}},
      {"RBKorvelanerPerso", {"m", "u42", keys_.path(), "", "", "", "p"}},
      {"RBKorvelanerPerso4", {"m", "u42", keys_.path(), "", "", "", "p"}},
      {"RBKorvelanerPJ", {Source(), work_ / "out.kvz", "u42", keys_.path(), "b", "2"}},
      {"RBTranslationPJ", {sealedFile_, work_ / "out2.kvz", keys_.path(), "u42"}},
  };
  const std::vector<MethodCall> decryptions = {
      {"RBKorDecrypter", {message_, keys_.path()}},
      {"RBKorDecrypter4", {message_, keys_.path()}},
      {"RBKorDecrypterParam", {message_, keys_.path()}},
      {"RBKorDecrypterPJ", {sealedFile_, work_.path() + "/", keys_.path()}},
  };
  const std::vector<MethodCall> checks = {
      {"RBKorvelanCRC32", {"u42", keys_.path(), std::to_string(year)}},
      {"RBKorvelanReadCRC32", {keys_.KeyPath("u42"), "0"}},
  };
  const std::string sound = keys_.Bytes("u42");
  const std::string soundMaster = keys_.Bytes("Master");
  const struct {
    const char* name;
    KeySpec header;  // written under the stem and this year's extension
    std::string stem;
    bool masterToo;  // the master key is the one misnamed: the checks of u42 pass
  } cases[] = {
      {"last year's key under this year's name", {"u42", year - 1, PatternBody(kUserKeyLength, 2)}, "u42", false},
      {"another owner's key", {"DURAND", year, PatternBody(kUserKeyLength, 2)}, "u42", false},
      {"an owner that only begins the same", {"u4", year, PatternBody(kUserKeyLength, 2)}, "u42", false},
      {"last year's master key", {"Master", year - 1, PatternBody(kKeyLength, 1)}, "Master", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Under this year's name, whatever the header says.
    WriteFileBytes(keys_.KeyPath(c.stem), HeaderBytes(c.header) + c.header.body);
    std::vector<MethodCall> calls = encryptions;
    // Decryption meets the misnamed master only for the sealed texts,
    // which name the master key of this year.
    calls.insert(calls.end(), decryptions.begin(), decryptions.end());
    if (!c.masterToo) calls.insert(calls.end(), checks.begin(), checks.end());
    const auto before = Files();
    for (const MethodCall& call : calls) {
      const rbhost::CallResult r = Call(call.method, call.args);
      EXPECT_EQ(kNamedOtherwise, r.result) << call.method;
      for (const auto& [param, value] : r.byRef)
        if (value.kind == rbhost::Kind::String) EXPECT_EQ("", value.bytes) << call.method << " " << param;
      EXPECT_TRUE(before == Files()) << call.method << ": a file was written or a key moved";
    }
    WriteFileBytes(keys_.KeyPath("u42"), sound);
    WriteFileBytes(keys_.KeyPath("Master"), soundMaster);
  }
}

// Owners are compared as Windows compares file names: a key of MARTIN
// under the name martin is MARTIN's key.
TEST_F(KeyNames, OwnersCompareAsWindowsComparesNames) {
  keys_.Write({"MARTIN", CurrentYear(), PatternBody(kUserKeyLength, 6)}, "martin");
  const rbhost::CallResult e = Call("RBKorvelaner", {"lettre", "martin", keys_.path(), "", "", ""});
  ASSERT_EQ(0, e.result);
  EXPECT_EQ(1, keys_.UseCount("martin"));
  const rbhost::CallResult check = Call("RBKorvelanCRC32", {"martin", keys_.path(), "0"});
  EXPECT_EQ(0, check.result);
#ifdef _WIN32
  // Where names are compared so, the key the message names opens too.
  const rbhost::CallResult d = Call("RBKorDecrypter", {e.Text("resultat"), keys_.path()});
  EXPECT_EQ(0, d.result);
  EXPECT_EQ("lettre", d.Text("resultat"));
#endif
}

}  // namespace
}  // namespace korvtest
