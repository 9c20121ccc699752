// The MIME splitter on the fixture mails under tests/fixtures/mime: every
// file it writes, byte for byte, for both values of foldersarefiles, and the
// base64 attachments against Python's email package.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mime/mime_splitter.h"
#include "mime_test_support.h"
#include "tests/support/plugin_host.h"

namespace {

using Files = std::map<std::string, std::string>;
using korvtest::mime::FilesUnder;

std::string Fixture(const std::string& name) {
  return korvtest::ReadFileBytes(std::string(KORV_FIXTURES_DIR) + "/mime/" + name);
}

// root/mail/, root/html/, root/pj/ as the three folders (trailing "/").
int32_t SplitIntoFolders(const std::string& mail, const korvtest::TempDir& root) {
  for (const char* sub : {"mail", "html", "pj"}) std::filesystem::create_directory(root / sub);
  return korv::mime::SplitMime(mail, (root / "mail/").c_str(), (root / "html/").c_str(), (root / "pj/").c_str(), 0);
}

const std::string kPdf = [] {
  std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj << /Type /Catalog >> endobj\n";
  for (int b = 0; b < 256; ++b) pdf += static_cast<char>(b);
  return pdf + "\n%%EOF\n";
}();

TEST(SplitMimeFixtures, FoldersGetTheirFiles) {
  const struct {
    const char* fixture;
    int32_t result;
    Files files;
  } cases[] = {
      {"single_text.eml", 0, {{"mail/corps.txt", "Bonjour,\r\nPotassium = 4,1 mmol/l\r\nTSH=1.2 mUI/l\r\n"}}},
      {"qp_html.eml",
       0,
       {{"html/corps.html", "<html><body><p>R\xE9sultat : normal</p><p>a=b</p></body></html>\r\n"}}},
      {"mixed_alternative.eml",
       0,
       {{"mail/corps.txt", "Cr\xE9" "atinine : 80 \xB5mol/l\r\n"},
        {"html/corps.html", "<html><body>Cr\xE9" "atinine : 80</body></html>\r\n"},
        {"pj/1.txt", "no name inside"},  // counted inside the nested alternative ...
        {"pj/bilan 2026.pdf", kPdf},
        {"pj/2.txt", "second nameless"}}},  // ... and on in the outer mixed; the delimiter line's CR LF is not its
      {"encoded_name.eml",
       0,
       {{"mail/corps.txt", "Voir pi\xE8" "ce jointe, TSH=1.2 mUI/l.\r\n"},  // 8bit: not run through QP
        {"pj/r\xC3\xA9sultat.pdf", "%PDF-1.4\n"},                        // ISO-8859-1 word, as its characters
        {"pj/\xC3\xA9" "cho.png", "\x89PNG\r\n"}}},                       // UTF-8 word
      {"utf8_subject.eml",
       0,
       {{"mail/corps.txt", "R\xE9sultat : 4,1 \xB5mol/l \x9C" "uf \x80\r\n"},  // to Windows-1252, the euro too
        {"html/corps.html", "<html><body>R\xC3\xA9sultat</body></html>\r\n"}}},    // HTML unconverted
      {"rtf.eml", 0, {{"mail/corps.txt", "Courrier en RTF.\r\n"}, {"pj/message.rtf", "{\\rtf1\\ansi Courrier}\r\n"}}},
      {"missing_closing.eml", -3, {}},
      // A part without Content-Type is text/plain: both are the letter.
      {"no_content_type.eml", 0, {{"mail/corps.txt", "not written\r\n\r\nwritten\r\n"}}},
  };
  for (const auto& c : cases) {
    korvtest::TempDir root;
    EXPECT_EQ(c.result, SplitIntoFolders(Fixture(c.fixture), root)) << c.fixture;
    EXPECT_EQ(c.files, FilesUnder(root.path())) << c.fixture;
  }
}

// The S/MIME body goes to pjfolder itself, whatever foldersarefiles says.
TEST(SplitMimeFixtures, SmimeBodyGoesToPjfolderItself) {
  std::string p7m("\x30\x82\x01\x00", 4);
  for (int b = 0; b < 200; ++b) p7m += static_cast<char>(b);
  for (int32_t foldersarefiles : {0, 1}) {
    korvtest::TempDir root;
    EXPECT_EQ(0, korv::mime::SplitMime(Fixture("smime.eml"), (root / "m/").c_str(), (root / "h/").c_str(),
                                       (root / "smime.p7m").c_str(), foldersarefiles));
    EXPECT_EQ((Files{{"smime.p7m", p7m}}), FilesUnder(root.path())) << foldersarefiles;
  }
}

// foldersarefiles not 0: the folder arguments name the files; every
// attachment replaces the one before it, which is lost (-3: the fixture
// has two); an empty mailfolder drops the text bodies without counting
// them as failures.
TEST(SplitMimeFixtures, FolderArgumentsAsFiles) {
  const std::string mail = Fixture("mixed_alternative.eml");
  {
    korvtest::TempDir root;
    EXPECT_EQ(-3, korv::mime::SplitMime(mail, (root / "body.txt").c_str(), (root / "body.html").c_str(),
                                       (root / "attachment.bin").c_str(), 1));
    EXPECT_EQ((Files{{"body.txt", "Cr\xE9" "atinine : 80 \xB5mol/l\r\n"},
                     {"body.html", "<html><body>Cr\xE9" "atinine : 80</body></html>\r\n"},
                     {"attachment.bin", "second nameless"}}),
              FilesUnder(root.path()));
  }
  {
    korvtest::TempDir root;
    EXPECT_EQ(-3, korv::mime::SplitMime(mail, "", "", (root / "attachment.bin").c_str(), 1));
    EXPECT_EQ((Files{{"attachment.bin", "second nameless"}}), FilesUnder(root.path()));
  }
  {
    // The last part is a text body with nowhere to go: "nothing to write"
    // is a success of that part.
    korvtest::TempDir root;
    EXPECT_EQ(0, korv::mime::SplitMime(Fixture("rtf.eml"), "", "", (root / "letter.rtf").c_str(), 1));
    EXPECT_EQ((Files{{"letter.rtf", "{\\rtf1\\ansi Courrier}\r\n"}}), FilesUnder(root.path()));
  }
  {
    // A single-part mail with nowhere to go writes nothing: -3.
    korvtest::TempDir root;
    EXPECT_EQ(-3, korv::mime::SplitMime(Fixture("single_text.eml"), "", (root / "h").c_str(), (root / "p").c_str(), 1));
    EXPECT_EQ(Files{}, FilesUnder(root.path()));
    EXPECT_EQ(0, korv::mime::SplitMime(Fixture("single_text.eml"), (root / "t").c_str(), "", "", 1));
    EXPECT_EQ((Files{{"t", "Bonjour,\r\nPotassium = 4,1 mmol/l\r\nTSH=1.2 mUI/l\r\n"}}), FilesUnder(root.path()));
  }
}

// Python's email package decodes the base64 attachments of the fixtures to
// the same bytes as the files in pjfolder.
TEST(SplitMimeFixtures, Base64AttachmentsAgreeWithPythonEmail) {
  for (const char* fixture : {"mixed_alternative.eml", "encoded_name.eml"}) {
    const std::string mail = Fixture(fixture);
    const std::string out = korvtest::mime::RunPython(
        "import email, sys\n"
        "m = email.message_from_bytes(sys.stdin.buffer.read())\n"
        "for p in m.walk():\n"
        "    if p.is_multipart(): continue\n"
        "    if p.get('Content-Disposition', '').split(';')[0].strip() not in ('attachment', 'inline'): continue\n"
        "    if p.get('Content-Transfer-Encoding', '').lower() != 'base64': continue\n"
        "    print(p.get_payload(decode=True).hex())\n",
        mail);
    ASSERT_FALSE(out.empty()) << "python3 did not run";
    std::multiset<std::string> expected;
    for (size_t at = 0; at < out.size();) {
      const size_t end = out.find('\n', at);
      expected.insert(korvtest::mime::Unhex(out.substr(at, end - at)));
      at = end + 1;
    }
    korvtest::TempDir root;
    ASSERT_EQ(0, SplitIntoFolders(mail, root));
    std::multiset<std::string> written;
    for (const auto& [path, bytes] : FilesUnder(root.path()))
      if (path.rfind("pj/", 0) == 0 && path != "pj/2.txt") written.insert(bytes);  // 2.txt is 7bit
    EXPECT_EQ(expected, written) << fixture;
  }
}

}  // namespace
