// Mails as real mailers write them, through RBDEMIMER in the loaded plug-in:
// tests/mime/mailers/compose_mails.py composes them at test time with
// Python's email package, GMime, mutt (through a sendmail that saves the
// message), mpack and Perl's MIME tools, beside hand-written header shapes
// of desktop and laboratory mailers, and prints what Python's email parser
// finds in each. Every attachment must land once under the sender's name
// with exactly the parser's bytes, the letter's phrases ("=" signs
// included) must be in corps.txt, nothing else may land in pjfolder, and
// the result must be 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mime_test_support.h"
#include "tests/support/plugin_host.h"

namespace {

using Files = std::map<std::string, std::string>;
using korvtest::mime::Unhex;

struct ComposedMail {
  std::string file, maker;
  Files attachments;  // "pj/" + name -> bytes
  std::vector<std::string> body, html;
};

struct Corpus {
  std::vector<ComposedMail> mails;
  std::vector<std::string> skipped, disagreements;
};

Corpus Compose(const std::string& folder) {
  Corpus corpus;
  const std::string script =
      korvtest::ReadFileBytes(std::string(KORV_SOURCE_DIR) + "/tests/mime/mailers/compose_mails.py");
  const korvtest::ProcessResult r = korvtest::RunPythonScript(script, {folder});
  EXPECT_TRUE(r.started && r.status == 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string what, a, b;
    words >> what >> a >> b;
    if (what == "mail") {
      corpus.mails.push_back({a, b, {}, {}, {}});
    } else if (what == "attachment" && !corpus.mails.empty()) {
      corpus.mails.back().attachments["pj/" + Unhex(a)] = Unhex(b);
    } else if (what == "body" && !corpus.mails.empty()) {
      corpus.mails.back().body.push_back(Unhex(a));
    } else if (what == "html" && !corpus.mails.empty()) {
      corpus.mails.back().html.push_back(Unhex(a));
    } else if (what == "skipped") {
      corpus.skipped.push_back(line);
    } else if (what == "oracle-disagrees") {
      corpus.disagreements.push_back(line);
    }
  }
  return corpus;
}

class MailerCorpus : public korvtest::PluginTest {};

TEST_F(MailerCorpus, EveryPartLandsAsTheParserSeesIt) {
  korvtest::TempDir mails;
  const Corpus corpus = Compose(mails.path());
  for (const std::string& s : corpus.skipped) std::printf("[ skipped  ] %s\n", s.c_str());
  EXPECT_TRUE(corpus.disagreements.empty()) << corpus.disagreements.front();

  std::set<std::string> makers;
  for (const ComposedMail& m : corpus.mails)
    if (m.maker.rfind("hand:", 0) != 0) makers.insert(m.maker);
  EXPECT_GE(makers.size(), 4u) << "fewer than four mailers composed mails";

  for (const ComposedMail& m : corpus.mails) {
    SCOPED_TRACE(m.file + " from " + m.maker);
    korvtest::TempDir root;
    for (const char* sub : {"mail", "html", "pj"}) std::filesystem::create_directory(root / sub);
    const std::string mail = korvtest::ReadFileBytes(mails / m.file);
    ASSERT_FALSE(mail.empty());
    const rbhost::CallResult r = Call("RBDEMIMER", {mail, root / "mail/", root / "html/", root / "pj/", "0"});
    EXPECT_EQ(0, r.result);

    Files attachments, bodies;
    for (const auto& [path, bytes] : korvtest::mime::FilesUnder(root.path()))
      (path.rfind("pj/", 0) == 0 ? attachments : bodies)[path] = bytes;
    EXPECT_EQ(m.attachments, attachments);
    for (const std::string& phrase : m.body)
      EXPECT_NE(std::string::npos, bodies["mail/corps.txt"].find(phrase)) << phrase;
    for (const std::string& phrase : m.html)
      EXPECT_NE(std::string::npos, bodies["html/corps.html"].find(phrase)) << phrase;
    for (const auto& [path, bytes] : bodies)
      EXPECT_TRUE(path == "mail/corps.txt" || path == "html/corps.html") << path;
  }
}

}  // namespace
