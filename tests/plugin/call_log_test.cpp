// The opt-in call log (KORV_LOG), as support staff read it after a failure:
// one line per call with the time, the method, the result and the paths it
// concerned, and never a secret. Every call goes through rbhost and the
// plug-in's real entry point, in a child that inherits KORV_LOG.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/current_year.h"
#include "tests/support/plugin_host.h"
#include "tests/support/process.h"

namespace korvtest {
namespace {

struct LoggedCall {
  std::vector<std::string> args;  // after "call"
  std::string method;             // as the log names it
  std::string result;             // "0", "-5", "none"
  std::vector<std::string> fields;  // name="value" pairs the line must hold
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string HexOf(const std::string& bytes, bool upper) {
  static const char* digits[] = {"0123456789abcdef", "0123456789ABCDEF"};
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[upper][c >> 4];
    out += digits[upper][c & 15];
  }
  return out;
}

// The first line of what rbhost printed for a call: "result=N ..." or the
// first by-reference value of a method without a result.
std::string FirstLine(const ProcessResult& r) { return r.out.substr(0, r.out.find('\n')); }

class CallLog : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_ = dir_.path() + TempDir::kSeparator;
    for (const char* owner : {"Master", "DUPONT"}) {
      const ProcessResult made =
          RunProcess({KORV_KEYMAKER_PATH, "make", keys_, owner, std::to_string(CurrentYear()), "200000"});
      ASSERT_EQ(made.status, 0) << made.err;
    }
    WriteFileBytes(dir_ / "body.txt", kPlaintext);
    WriteFileBytes(dir_ / "scan.pdf", std::string("%PDF ") + kAttachmentText);
  }
  std::string Key(const char* owner) const {
    return dir_ / ("Clefs/" + std::string(owner) + "." + std::to_string(CurrentYear() - 1900));
  }

  static constexpr const char* kPlaintext = "Patient Zoe Quibble, potassium 9.9 mmol/l, call back";
  static constexpr const char* kAttachmentText = "radiology report of Zoe Quibble";
  static constexpr const char* kHprimKey = "hprim-key-7734";
  static constexpr const char* kAesKey = "aes-key-0123456789";
  TempDir dir_;
  std::string keys_;
};

TEST_F(CallLog, OneLinePerCallWithPathsAndNoSecret) {
  const std::string log = dir_ / "korv.log";
  const std::string sent = dir_ / "sent.txt";
  const std::string pj = dir_ / "pj.kvz";
  const std::string out = dir_ / "recu" + TempDir::kSeparator;
  std::string armoured;
  std::filesystem::create_directory(out);
  {
    ScopedEnvironment env("KORV_LOG", log);
    const ProcessResult made = RunRbhost({"--save", "resultat=" + sent, "call", "RBKorvelaner", "@" + (dir_ / "body.txt"),
                                          "DUPONT", keys_, "martin@example.org", "", ""});
    ASSERT_EQ(FirstLine(made), "result=0") << made.out << made.err;
    armoured = ReadFileBytes(sent);
    const LoggedCall calls[] = {
        {{"RBKorDecrypter", "@" + sent, keys_}, "RBKorDecrypter", "0", {"keypath=\""}},
        {{"RBKorDecrypter", "@" + sent, dir_ / "nokeys"}, "RBKorDecrypter", "-5", {}},
        {{"RBKorvelanerPJ", dir_ / "scan.pdf", pj, "DUPONT", keys_, "martin@example.org", "2"},
         "RBKorvelanerPJ", "0", {"FilesToCrypt=\"", "targetfilename=\"", "username=\"DUPONT\""}},
        {{"RBKorDecrypterPJ", pj, out, keys_}, "RBKorDecrypterPJ", "0", {"sourceFile=\"", "pathDestFiles=\"", "path=\""}},
        {{"RBKorvelanCRC32", "DUPONT", keys_, "0"}, "RBKorvelanCRC32", "0", {"username=\"DUPONT\""}},
        {{"RBHexadecimal", kPlaintext}, "RBHexadecimal", "none", {}},
        {{"RBDHPRIM", std::string(300, 'h'), "300", kHprimKey}, "RBDHPRIM", "", {}},
        {{"RBAESEncrypt128", kPlaintext, kAesKey}, "RBAESEncrypt128", "", {}},
        {{"RBWrFile", "id", keys_, kPlaintext, "a", "b"}, "RBWriteCryptedFile2", "-1", {"rootfolder=\""}},
    };
    for (const LoggedCall& c : calls) {
      std::vector<std::string> args = {"call"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      RunRbhost(args);
    }
    const std::vector<std::string> lines = Lines(ReadFileBytes(log));
    ASSERT_EQ(lines.size(), 1 + std::size(calls)) << ReadFileBytes(log);
    EXPECT_EQ(lines[0].find(" RBKorvelaner result=0 username=\"DUPONT\" keypath=\""), 20u) << lines[0];
    const std::regex shape(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (\w+) result=(-?\d+|none)( \w+="[^"]*")*$)");
    for (size_t i = 0; i < lines.size(); ++i) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(lines[i], m, shape)) << lines[i];
      if (i == 0) continue;
      const LoggedCall& c = calls[i - 1];
      EXPECT_EQ(m[1].str(), c.method) << lines[i];
      if (!c.result.empty()) {
        EXPECT_EQ(m[2].str(), c.result) << lines[i];
      }
      for (const std::string& f : c.fields) EXPECT_NE(lines[i].find(" " + f), std::string::npos) << lines[i];
    }
    // The key folder as the caller named it (a backslash is written \x5C).
    std::string folder;
    for (char ch : keys_) folder += ch == '\\' ? std::string("\\x5C") : std::string(1, ch);
    EXPECT_NE(lines[1].find("keypath=\"" + folder + "\""), std::string::npos) << lines[1];
  }

  // No secret in any form: neither the plaintext nor the attachment's text,
  // the armoured message, the keys passed as text, nor 8 bytes in a row of a
  // key body (raw or in hexadecimal).
  const std::string text = ReadFileBytes(log);
  for (const std::string& secret : {std::string(kPlaintext), std::string("Zoe Quibble"), std::string(kHprimKey),
                                    std::string(kAesKey), armoured.substr(armoured.size() / 2, 24)}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  for (const char* owner : {"Master", "DUPONT"}) {
    const std::string body = ReadFileBytes(Key(owner)).substr(224);
    for (size_t at = 0; at + 8 <= body.size(); at += 1) {
      const std::string piece = body.substr(at, 8);
      if (text.find(piece) != std::string::npos || text.find(HexOf(piece, true)) != std::string::npos ||
          text.find(HexOf(piece, false)) != std::string::npos) {
        ADD_FAILURE() << owner << " key bytes at " << at << " are in the log";
        break;
      }
    }
  }
}

// A log that cannot be written changes nothing: the same result and the
// same by-reference value as with no log at all.
TEST_F(CallLog, AnUnwritableLogNeverChangesAResult) {
  const std::vector<std::string> call = {"--hex", "call", "RBKorvelanerPerso", kPlaintext, "DUPONT", keys_,
                                         "martin@example.org", "", "", "param"};
  const ProcessResult plain = RunRbhost({"call", "RBKorDecrypter", "nothing armoured", keys_});
  struct Case {
    const char* name;
    std::string log;
  } cases[] = {
      {"a folder", dir_.path()},
      {"in a missing folder", dir_ / "missing" + TempDir::kSeparator + "korv.log"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment env("KORV_LOG", c.log);
    const ProcessResult encrypted = RunRbhost(call);
    EXPECT_EQ(encrypted.status, 0) << encrypted.err;
    EXPECT_EQ(FirstLine(encrypted), "result=0");
    const ProcessResult refused = RunRbhost({"call", "RBKorDecrypter", "nothing armoured", keys_});
    EXPECT_EQ(refused.out, plain.out);
    EXPECT_EQ(refused.status, 1);
  }
}

}  // namespace
}  // namespace korvtest
