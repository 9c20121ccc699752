// The result-code table, rbhost's method notes and docs/reference.md agree
// with the code and with one another: a code, a method, a parameter or a
// declaration that changes in one place and not in the others fails here,
// with what to do.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/method_notes.h"
#include "korv_version.h"
#include "platform/result_codes.h"
#include "tests/support/plugin_host.h"
#include "tests/support/process.h"

namespace {

std::string SourceFile(const std::string& relative) {
  std::ifstream f(std::string(KORV_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(f.good()) << relative;
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The names of the ResultCode enum with their values, read from the header
// as written: what a caller of the code can name.
std::map<std::string, int32_t> EnumNames() {
  const std::string header = SourceFile("platform/result_codes.h");
  const size_t begin = header.find("enum ResultCode");
  const size_t end = header.find("};", begin);
  EXPECT_NE(begin, std::string::npos);
  const std::string body = header.substr(begin, end - begin);
  std::map<std::string, int32_t> names;
  const std::regex entry(R"((k\w+)\s*=\s*(-?\d+)\s*,)");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), entry); it != std::sregex_iterator(); ++it) {
    names[(*it)[1]] = std::stoi((*it)[2]);
  }
  return names;
}

std::set<std::string> RowNames(const korv::ResultCodeRow& row) {
  std::istringstream in(row.names);
  std::set<std::string> names;
  for (std::string n; in >> n;) names.insert(n);
  return names;
}

constexpr const char* kHowToAddACode =
    "; a new code needs its name in the enum and a row for its value in kResultCodeTable "
    "(platform/result_codes.h), then its place under the methods that return it (host/method_notes.cpp), "
    "then scripts/make-reference.sh";

TEST(ResultCodeTable, DescribesEveryNameOfTheEnumOnce) {
  const std::map<std::string, int32_t> names = EnumNames();
  ASSERT_GT(names.size(), 20u) << "the enum was not read";
  for (const auto& [name, value] : names) {
    const korv::ResultCodeRow* row = korv::FindResultCode(value);
    ASSERT_NE(row, nullptr) << name << " = " << value << " has no row in kResultCodeTable" << kHowToAddACode;
    EXPECT_TRUE(RowNames(*row).count(name)) << "the row of " << value << " does not list " << name << kHowToAddACode;
  }
  for (const korv::ResultCodeRow& row : korv::kResultCodeTable) {
    EXPECT_NE(std::string(row.meaning), "") << row.value;
    EXPECT_NE(std::string(row.action), "") << row.value;
    for (const std::string& name : RowNames(row)) {
      const auto it = names.find(name);
      EXPECT_TRUE(it != names.end() && it->second == row.value)
          << "kResultCodeTable lists " << name << " for " << row.value << ", which the enum does not";
    }
  }
}

// ------------------------------------------------------------ method notes
class MethodNotes : public korvtest::PluginTest {};

TEST_F(MethodNotes, DescribeEveryRegisteredMethodAndOnlyThose) {
  std::set<std::string> registered;
  for (const rbhost::Registration& r : host().Registrations()) {
    if (r.type != rbhost::Registration::Type::Method) continue;
    ASSERT_TRUE(r.declaration) << r.declarationText;
    const rbhost::Declaration& d = *r.declaration;
    registered.insert(d.name);
    const rbhost::MethodNote* note = rbhost::FindMethodNote(d.name);
    ASSERT_NE(note, nullptr) << d.name << " has no notes in host/method_notes.cpp";
    std::vector<std::string> declared, noted;
    for (const rbhost::Param& p : d.params) declared.push_back(p.name);
    for (const rbhost::ParamNote& p : note->params) noted.push_back(p.name);
    EXPECT_EQ(noted, declared) << d.name << ": the notes' parameters are not those of the declaration";
    EXPECT_FALSE(note->summary.empty()) << d.name;
    EXPECT_FALSE(note->basic.empty() || note->rbhost.empty()) << d.name << " lacks an example";
    if (!d.hasResult) {
      EXPECT_TRUE(note->codes.empty()) << d.name << " returns no result but its notes list codes";
      continue;
    }
    ASSERT_FALSE(note->codes.empty()) << d.name;
    if (note->fixedAnswer) {
      EXPECT_EQ(note->codes.size(), 1u) << d.name << ": a fixed answer has one result";
    } else {
      EXPECT_EQ(note->codes.front().value, korv::kOk) << d.name;
    }
    for (const rbhost::CodeNote& c : note->codes) {
      const korv::ResultCodeRow* row = korv::FindResultCode(c.value);
      ASSERT_NE(row, nullptr) << d.name << " lists " << c.value << ", which is no code" << kHowToAddACode;
      EXPECT_TRUE(RowNames(*row).count(c.name)) << d.name << ": " << c.name << " is no name of " << c.value;
      EXPECT_FALSE(c.cause.empty()) << d.name << " " << c.value;
    }
  }
  for (const rbhost::MethodNote& note : rbhost::MethodNotes()) {
    EXPECT_TRUE(registered.count(note.name)) << "notes for " << note.name << ", which the plug-in does not register";
  }
}

TEST(ResultCodeTable, EveryFailureIsReturnedBySomeMethod) {
  for (const korv::ResultCodeRow& row : korv::kResultCodeTable) {
    bool returned = false;
    for (const rbhost::MethodNote& note : rbhost::MethodNotes()) {
      returned = returned || rbhost::FindCodeNote(note, row.value) != nullptr;
    }
    EXPECT_TRUE(returned) << row.value << " is returned by no method: list it under the methods that return it in "
                          << "host/method_notes.cpp, then run scripts/make-reference.sh";
  }
}

TEST(ExplainResult, NamesTheCauseOfEveryListedFailure) {
  for (const rbhost::MethodNote& note : rbhost::MethodNotes()) {
    for (const rbhost::CodeNote& c : note.codes) {
      const std::string text = rbhost::ExplainResult(note.name, c.value);
      if (c.value == korv::kOk) {
        EXPECT_EQ(text, "") << note.name << ": success needs no explanation";
      } else {
        EXPECT_EQ(text, " (" + c.name + ": " + c.cause + ")") << note.name;
      }
    }
  }
  struct Case {
    const char* method;
    int32_t code;
    std::string expected;
  } cases[] = {
      // A code the method is not known to return: the general meaning, marked.
      {"RBSha1", -5, std::string(" (not listed for RBSha1: ") + korv::FindResultCode(-5)->meaning + ")"},
      {"RBSha1", -12345, " (not a result code of this plug-in)"},
      // A method of another plug-in: rbhost knows nothing of its codes.
      {"OtherPluginMethod", -5, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(rbhost::ExplainResult(c.method, c.code), c.expected) << c.method;
}

// ------------------------------------------------------ docs/reference.md
constexpr const char* kBegin = "<!-- BEGIN GENERATED by scripts/make-reference.sh: do not edit by hand -->\n";
constexpr const char* kEnd = "<!-- END GENERATED -->";

std::string GeneratedPartOfTheDocument() {
  const std::string doc = SourceFile("docs/reference.md");
  const size_t begin = doc.find(kBegin);
  const size_t end = doc.find(kEnd);
  EXPECT_TRUE(begin != std::string::npos && end != std::string::npos && begin < end)
      << "docs/reference.md lacks its marker lines";
  if (begin == std::string::npos || end == std::string::npos || end < begin) return "";
  std::string part = doc.substr(begin + std::string(kBegin).size(), end - begin - std::string(kBegin).size());
  part.erase(std::remove(part.begin(), part.end(), '\r'), part.end());  // a checkout with CR LF line ends
  return part;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Reference, CodeTableOfTheDocumentListsEveryCodeOfTheCode) {
  const std::string part = GeneratedPartOfTheDocument();
  const size_t table = part.find("## Result codes");
  ASSERT_NE(table, std::string::npos) << "docs/reference.md has no table of result codes";
  std::set<int32_t> documented;
  const std::regex row(R"(^\| (-?\d+) \| `k)");
  for (const std::string& line : Lines(part.substr(table))) {
    std::smatch m;
    if (std::regex_search(line, m, row)) documented.insert(std::stoi(m[1]));
  }
  std::set<int32_t> inCode;
  for (const korv::ResultCodeRow& r : korv::kResultCodeTable) inCode.insert(r.value);
  for (int32_t v : inCode) {
    EXPECT_TRUE(documented.count(v)) << v << " is a code of platform/result_codes.h but not in docs/reference.md: "
                                     << "run scripts/make-reference.sh";
  }
  for (int32_t v : documented) {
    EXPECT_TRUE(inCode.count(v)) << v << " is in docs/reference.md but no code of platform/result_codes.h: run "
                                 << "scripts/make-reference.sh";
  }
}

TEST(Reference, GeneratedPartIsWhatRbhostPrints) {
  const korvtest::ProcessResult r = korvtest::RunRbhost({"describe", "--markdown"});
  ASSERT_TRUE(r.started);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string printed = r.out;
  printed.erase(std::remove(printed.begin(), printed.end(), '\r'), printed.end());
  const std::string part = GeneratedPartOfTheDocument();
  if (part != printed) {
    const std::vector<std::string> want = Lines(printed), have = Lines(part);
    size_t i = 0;
    while (i < want.size() && i < have.size() && want[i] == have[i]) ++i;
    ADD_FAILURE() << "docs/reference.md is not what rbhost describe --markdown prints: run "
                  << "scripts/make-reference.sh. First difference, generated line " << i + 1 << ":\n  rbhost:   "
                  << (i < want.size() ? want[i] : "(end)") << "\n  document: " << (i < have.size() ? have[i] : "(end)");
  }
  // One section per registration: the 33 methods and the control.
  rbhost::Host host;
  ASSERT_TRUE(host.Load(KORV_PLUGIN_PATH));
  size_t sections = 0;
  for (const std::string& line : Lines(part)) sections += line.rfind("### ", 0) == 0;
  EXPECT_EQ(sections, host.Registrations().size());
}

TEST(Reference, ReadmeNamesTheProjectVersion) {
  const std::string readme = SourceFile("README.md");
  EXPECT_NE(readme.find("\nVersion " KORV_VERSION "."), std::string::npos)
      << "README.md does not say \"Version " KORV_VERSION ".\", the version of project() in CMakeLists.txt";
}

}  // namespace
