// The rbhost command line, as scripts and the demo use it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/method_notes.h"
#include "korv_version.h"
#include "tests/support/plugin_host.h"
#include "tests/support/process.h"

namespace {

// Runs rbhost with the plug-in of this build and the given arguments (no
// shell in between); returns its standard output.
std::string RunHost(const std::vector<std::string>& args, int* status = nullptr) {
  const korvtest::ProcessResult r = korvtest::RunRbhost(args);
  EXPECT_TRUE(r.started) << "rbhost did not start";
  if (status) *status = r.status;
  return r.out;
}

TEST(RbhostCli, ListsVersionAndRegistrationsInOrder) {
  const std::string out = RunHost({"list"});
  EXPECT_EQ(out.rfind("version 6\n", 0), 0u) << out;
  EXPECT_NE(out.find(" 1 method RBSignInit as integer\n"), std::string::npos);
  EXPECT_NE(out.find("method RBWriteByte (path as string, frompos as integer, valuepos as integer,ByRef oldvalue "
                     "as integer) as integer\n"),
            std::string::npos);
}

TEST(RbhostCli, CallsPrintResultAndByRefValues) {
  EXPECT_EQ(RunHost({"call", "RBSha1", "abc"}), "result=0\nresultat=A9993E364706816ABA3E25717850C26C9CD0D89D\n");
  EXPECT_EQ(RunHost({"--hex", "call", "RBHexadecimal", "Z"}), "resultat=3541\n");  // hex of the text "5A"
  EXPECT_EQ(RunHost({"--print", "resultat", "call", "RBHexadecimal", "AZ"}), "415A");
}

TEST(RbhostCli, ReadsArgumentsFromFilesAndSavesResults) {
  korvtest::TempDir dir;
  korvtest::WriteFileBytes(dir / "in.txt", "abc");
  EXPECT_EQ(RunHost({"--save", "resultat=" + (dir / "out.txt"), "call", "RBSha1", "@" + (dir / "in.txt")}),
            "result=0\nresultat=A9993E364706816ABA3E25717850C26C9CD0D89D\n");
  EXPECT_EQ(korvtest::ReadFileBytes(dir / "out.txt"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(RunHost({"call", "RBHexadecimal", "@@x"}), "resultat=4078\n");  // "@@x" passes "@x"
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// A failure is followed by its name and cause for that method; a success
// stays as scripts read it. The exit status follows the result: 1 when it is
// negative, 0 otherwise (a method without a result included).
TEST(RbhostCli, ExplainsFailuresAfterTheResult) {
  korvtest::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    const char* expected;  // the whole first line, or its start when it ends with "..."
  } cases[] = {
      {{"call", "RBSha1", "abc"}, "result=0"},
      {{"call", "RBSignInit"}, "result=-999 (kErrSignInit: fixed answer: signatures are not available)"},
      {{"call", "RBKorDecrypter", "no armour here", dir.path() + korvtest::TempDir::kSeparator},
       "result=-4 (kErrNoArmour: no armoured block in the text..."},
      {{"call", "RBWriteByte", dir / "absent.bin", "0", "1"}, "result=-1 (kErrGeneric: the file cannot be opened..."},
      {{"call", "RBTest", std::string(376, 'x')}, "result=-2 (kErrInputTooLong: the text is longer than 375 bytes)"},
      {{"call", "RBDHPRIM", "short", "5", "key"}, "result=-1 (kErrRecordTooShort: len is below 255..."},
  };
  for (const Case& c : cases) {
    int status = -1;
    const std::string line = FirstLine(RunHost(c.args, &status));
    EXPECT_EQ(status, line == "result=0" ? 0 : 1) << line;
    std::string expected = c.expected;
    if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
      expected.resize(expected.size() - 3);
      EXPECT_EQ(line.substr(0, expected.size()), expected) << c.args[1];
      EXPECT_EQ(line.back(), ')') << line;
    } else {
      EXPECT_EQ(line, expected) << c.args[1];
    }
  }
}

// describe shows what the host registered (the declaration byte for byte,
// every parameter) and rbhost's notes (every code with its name).
TEST(RbhostCli, DescribesEveryRegistration) {
  rbhost::Host host;
  ASSERT_TRUE(host.Load(KORV_PLUGIN_PATH));
  int status = -1;
  const std::string all = RunHost({"describe"}, &status);
  ASSERT_EQ(status, 0);
  // One section per registration, separated by an empty line.
  std::vector<std::string> sections;
  std::istringstream in(all);
  std::string section;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) {
      section += line + "\n";
    } else if (!section.empty()) {
      sections.push_back(section);
      section.clear();
    }
  }
  if (!section.empty()) sections.push_back(section);
  ASSERT_EQ(sections.size(), host.Registrations().size());
  for (size_t i = 0; i < sections.size(); ++i) {
    const rbhost::Registration& r = host.Registrations()[i];
    if (r.type == rbhost::Registration::Type::Control) {
      EXPECT_EQ(FirstLine(sections[i]), "control Box");
      EXPECT_NE(sections[i].find("event Action(Red As Integer)"), std::string::npos) << sections[i];
      continue;
    }
    EXPECT_EQ(FirstLine(sections[i]), r.declarationText);
    for (const rbhost::Param& p : r.declaration->params) {
      EXPECT_NE(sections[i].find("\n  " + p.name + " ("), std::string::npos) << r.declaration->name << " " << p.name;
    }
    const rbhost::MethodNote* note = rbhost::FindMethodNote(r.declaration->name);
    ASSERT_NE(note, nullptr);
    for (const rbhost::CodeNote& c : note->codes) {
      EXPECT_NE(sections[i].find("\n  " + std::to_string(c.value) + " " + c.name + ": "), std::string::npos)
          << r.declaration->name << " " << c.value;
    }
  }
  EXPECT_EQ(RunHost({"describe", "RBKorDecrypter4"}), sections[26]);  // registration step 27
  RunHost({"describe", "NoSuchMethod"}, &status);
  EXPECT_EQ(status, 2);
}

// list ends with rbhost's own version and the version resource of the module
// it loaded: a Windows DLL carries one, other modules none.
TEST(RbhostCli, ListEndsWithTheVersions) {
  std::vector<std::string> lines;
  std::istringstream in(RunHost({"list"}));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "rbhost " KORV_VERSION);
  const std::string module = lines.back();
  EXPECT_EQ(module.rfind(std::string("module ") + KORV_PLUGIN_PATH + ": ", 0), 0u) << module;
#ifdef _WIN32
  EXPECT_EQ(module.substr(module.find(": ")),
            ": file version " KORV_VERSION ".0, product version " KORV_VERSION " (Korvelan secure-messaging plug-in)");
#else
  EXPECT_EQ(module.substr(module.find(": ")), ": no version resource (not a Windows module)");
#endif
}

TEST(RbhostCli, ReportsUsageErrors) {
  int status = 0;
  RunHost({"call", "NoSuchMethod"}, &status);
  EXPECT_EQ(status, 2);
  RunHost({"call", "RBWriteByte", "x", "notanumber", "1"}, &status);
  EXPECT_EQ(status, 2);
  RunHost({"--no-such-option", "list"}, &status);
  EXPECT_EQ(status, 2);
  // A method without a result: 0 whatever it did.
  EXPECT_EQ(RunHost({"call", "RBHexadecimal", "Z"}, &status), "resultat=5A\n");
  EXPECT_EQ(status, 0);
}

}  // namespace
