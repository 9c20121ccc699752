// Attachment names and letters as the reader means them, through RBDEMIMER
// in the loaded plug-in (natively, and as the DLL under Wine): every name
// lands as its characters, checked as the system lists the folder (UTF-16
// names on Windows, read back as UTF-8); every letter lands in Windows-1252,
// checked against Python's email package decoding the same mail, its text
// encoded to cp1252.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mime_test_support.h"
#include "tests/support/plugin_host.h"

namespace {

using Files = std::map<std::string, std::string>;
using korvtest::mime::Hex;

class NamesAndLetters : public korvtest::PluginTest {
 protected:
  void SetUp() override {
    korvtest::PluginTest::SetUp();
    for (const char* sub : {"mail", "html", "pj"}) std::filesystem::create_directory(root_ / sub);
  }
  int32_t Split(const std::string& mail) {
    const rbhost::CallResult r = Call("RBDEMIMER", {mail, root_ / "mail/", root_ / "html/", root_ / "pj/", "0"});
    EXPECT_TRUE(r.hasResult);
    return r.result;
  }
  // The names in pjfolder as the system lists them, in UTF-8.
  std::vector<std::string> PjNames() const {
    std::vector<std::string> names;
    for (const auto& [path, bytes] : korvtest::mime::FilesUnder(root_.path()))
      if (path.rfind("pj/", 0) == 0) names.push_back(path.substr(3));
    return names;
  }
  std::string Letter() const { return korvtest::ReadFileBytes(root_ / "mail/corps.txt"); }

  korvtest::TempDir root_;
};

// A mail with a short letter and one attachment part per header block.
std::string MailWith(const std::vector<std::string>& attachmentHeaders) {
  std::string mail =
      "From: labo@example.org\r\nSubject: Bilan\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nVoir pj.\r\n";
  for (const std::string& headers : attachmentHeaders) mail += "--b\r\n" + headers + "\r\n\r\ndata\r\n";
  return mail + "--b--\r\n";
}

std::string Pdf(const std::string& parameters) {
  return "Content-Type: application/pdf\r\nContent-Disposition: attachment; " + parameters;
}

TEST_F(NamesAndLetters, NamesLandAsTheirCharacters) {
  const struct {
    const char* name;
    std::string headers;
    std::string file;  // UTF-8, as the system lists it
  } cases[] = {
      {"RFC 2231, UTF-8", Pdf("filename*=utf-8''r%C3%A9sum%C3%A9.txt"), "r\xC3\xA9sum\xC3\xA9.txt"},
      {"RFC 2231, ISO-8859-1", Pdf("filename*=iso-8859-1''r%E9sultat.pdf"), "r\xC3\xA9sultat.pdf"},
      {"RFC 2231 continuations", Pdf("filename*0*=utf-8''r%C3%A9sul;\r\n filename*1*=tat%20TSH; filename*2=.pdf"),
       "r\xC3\xA9sultat TSH.pdf"},
      {"encoded word, UTF-8", Pdf("filename=\"=?utf-8?q?r=C3=A9sum=C3=A9.txt?=\""), "r\xC3\xA9sum\xC3\xA9.txt"},
      {"encoded word, lower-case b", Pdf("filename=\"=?UTF-8?b?csOpc3Vtw6kudHh0?=\""), "r\xC3\xA9sum\xC3\xA9.txt"},
      {"encoded word, ISO-8859-1, in name=",
       "Content-Type: application/pdf; name=\"=?iso-8859-1?Q?r=E9sultat.pdf?=\"", "r\xC3\xA9sultat.pdf"},
      {"encoded words of two charsets", Pdf("filename=\"=?iso-8859-1?Q?=C9cho_?= =?utf-8?Q?d=C3=A9c.png?=\""),
       "\xC3\x89" "cho d\xC3\xA9" "c.png"},
      {"Windows-1252 word", Pdf("filename=\"=?windows-1252?Q?l=92analyse.pdf?=\""), "l\xE2\x80\x99" "analyse.pdf"},
      {"raw UTF-8", Pdf("filename=\"r\xC3\xA9sum\xC3\xA9.txt\""), "r\xC3\xA9sum\xC3\xA9.txt"},
      {"raw 8-bit in the part's charset",
       "Content-Type: text/plain; charset=iso-8859-15; name=\"\xA4uros.txt\"", "\xE2\x82\xAC" "uros.txt"},
      {"raw 8-bit, no charset: Windows-1252", Pdf("filename=\"r\xE9sultat.pdf\""), "r\xC3\xA9sultat.pdf"},
      {"beyond Windows-1252", Pdf("filename*=utf-8''%CE%B1%CE%B2%E2%80%94%F0%9F%98%80.txt"),
       "\xCE\xB1\xCE\xB2\xE2\x80\x94\xF0\x9F\x98\x80.txt"},
      // Bytes that are no character of their charset become "_"; every
      // valid character stays.
      {"invalid UTF-8, RFC 2231", Pdf("filename*=utf-8''r%E9sum%C3%A9.txt"), "r_sum\xC3\xA9.txt"},
      {"invalid UTF-8, encoded word", Pdf("filename=\"=?utf-8?Q?caf=E9_=C3=A9.txt?=\""), "caf_ \xC3\xA9.txt"},
      {"8-bit in US-ASCII", Pdf("filename*=us-ascii''caf%E9.txt"), "caf_.txt"},
      // Devices reached through other spellings are devices all the same:
      // the counter name.
      {"device, superscript one in UTF-8", Pdf("filename*=utf-8''COM%C2%B9.txt"), "1.txt"},
      {"device, superscript two in ISO-8859-1", Pdf("filename=\"=?iso-8859-1?q?lpt=B2.log?=\""), "1.txt"},
      {"device as an encoded word", Pdf("filename=\"=?utf-8?b?Q09OLnR4dA==?=\""), "1.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_ / "pj");
    std::filesystem::create_directory(root_ / "pj");
    EXPECT_EQ(0, Split(MailWith({c.headers})));
    EXPECT_EQ(std::vector<std::string>{c.file}, PjNames()) << Hex(c.file);
  }
}

// Names that differ in their bytes but name one file on Windows once
// decoded (é and É compare equal there) are kept apart, so neither
// replaces the other.
TEST_F(NamesAndLetters, NamesWindowsComparesEqualAfterDecodingStayApart) {
  EXPECT_EQ(0, Split(MailWith({Pdf("filename*=utf-8''r%C3%A9sum%C3%A9.txt"),
                               Pdf("filename=\"=?iso-8859-1?q?R=C9SUM=C9.TXT?=\""),
                               Pdf("filename=\"r\xE9sum\xE9.txt\"")})));
  const Files files = korvtest::mime::FilesUnder(root_.path());
  EXPECT_EQ((Files{{"mail/corps.txt", "Voir pj.\r\n"},
                   {"pj/r\xC3\xA9sum\xC3\xA9.txt", "data"},
                   {"pj/R\xC3\x89SUM\xC3\x89 (2).TXT", "data"},
                   {"pj/r\xC3\xA9sum\xC3\xA9 (3).txt", "data"}}),
            files);
}

// The folder the host names stays in the host's code page, the name after
// it is the sender's characters: each is widened from its own code page
// once, at the file seam.
TEST_F(NamesAndLetters, HostFolderInItsCodePageAndNameInItsCharacters) {
  const std::string folder = "dossier \xC3\xA9t\xC3\xA9";  // UTF-8
  const std::filesystem::path made =
      std::filesystem::path(root_.path()) / std::filesystem::path(std::u8string(folder.begin(), folder.end()));
  std::filesystem::create_directory(made);
  // The folder as the host spells it: its code page (UTF-8 here, the ANSI
  // code page on Windows).
  const std::string hostFolder = korvtest::NameBytes(made.filename());
  ASSERT_TRUE(std::any_of(hostFolder.begin(), hostFolder.end(), [](char c) { return (c & 0x80) != 0; }))
      << "the host's code page has no accents";
  const rbhost::CallResult r = Call("RBDEMIMER", {MailWith({Pdf("filename*=utf-8''r%C3%A9sum%C3%A9.txt")}),
                                                  root_ / "mail/", root_ / "html/",
                                                  root_ / (hostFolder + korvtest::TempDir::kSeparator), "0"});
  EXPECT_EQ(0, r.result);
  const Files files = korvtest::mime::FilesUnder(root_.path());
  EXPECT_EQ(1u, files.count(folder + "/r\xC3\xA9sum\xC3\xA9.txt"));
}

// ------------------------------------------------------------------ letters

// Line ends are not what these tests are about: the letter keeps the ones
// its transfer encoding gives, Python's reading its own.
std::string Lines(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out.push_back(s[i]);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Letters in each charset and transfer encoding, composed by Python's email
// package (whose set_content writes what mailers write), split by the
// plug-in, against the same package's reading of the mail.
TEST_F(NamesAndLetters, LettersLandInWindows1252) {
  const std::string text =
      "\xC3\x89" "cole \xC3\xA0 \xC3\x87" "a, caf\xC3\xA9 \xC5\x93uf \xC3\x80 \xC3\x82 \xC3\x83 \xC3\x85\n"
      "Dr \xC3\x89l\xC3\xA9onore : 4,1 \xC2\xB5mol/l, 37\xC2\xB0\n";
  const std::string typographic = "\xE2\x80\x9C" "Bilan\xE2\x80\x9D \xE2\x80\x93 \xE2\x80\x94 l\xE2\x80\x99" "examen \xE2\x82\xAC 12\n";
  const struct {
    const char* charset;
    std::string text;  // UTF-8; Python encodes it in the charset
  } charsets[] = {
      {"utf-8", text + typographic},
      {"iso-8859-1", text.substr(0, text.find("\xC5\x93")) + "\n"},  // without oe, which ISO-8859-1 lacks
      {"iso-8859-15", text + "\xE2\x82\xAC 12\n"},
      {"windows-1252", text + typographic},
      {"us-ascii", "Bonjour docteur,\nTSH=1.2 mUI/l\n"},
  };
  const char* encodings[] = {"7bit", "8bit", "quoted-printable", "base64"};
  // One mail per line: charset, transfer encoding, text (hex); Python
  // prints the mail (hex) and the letter as it reads it, in cp1252 (hex).
  std::vector<std::string> lines;
  for (const auto& c : charsets)
    for (const char* e : encodings) lines.push_back(std::string(c.charset) + " " + e + " " + Hex(c.text));
  std::string input;
  for (const std::string& l : lines) input += l + "\n";
  const std::string out = korvtest::mime::RunPython(
      "import sys\n"
      "from email import policy\n"
      "from email.message import EmailMessage\n"
      "from email.parser import BytesParser\n"
      "for line in sys.stdin:\n"
      "    charset, cte, text = line.split()\n"
      "    text = bytes.fromhex(text).decode('utf-8')\n"
      "    try:\n"
      "        text.encode(charset)\n"
      "        if cte == '7bit': text.encode('ascii')\n"
      "    except UnicodeEncodeError:\n"
      "        print('skip'); continue\n"
      "    m = EmailMessage(policy=policy.SMTP)\n"
      "    m['Subject'] = 'Bilan'\n"
      "    m.set_content(text.encode(charset), 'text', 'plain', cte=cte)\n"
      "    m.set_param('charset', charset)\n"
      "    raw = m.as_bytes()\n"
      "    letter = BytesParser(policy=policy.default).parsebytes(raw).get_content()\n"
      "    print(raw.hex(), letter.encode('cp1252', 'replace').hex())\n",
      input);
  ASSERT_FALSE(out.empty()) << "python3 did not run";
  size_t start = 0, row = 0, checked = 0;
  while (start < out.size() && row < lines.size()) {
    const size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    SCOPED_TRACE(lines[row++]);
    if (line == "skip") continue;
    const size_t space = line.find(' ');
    const std::string mail = korvtest::mime::Unhex(line.substr(0, space));
    const std::string want = korvtest::mime::Unhex(line.substr(space + 1));
    std::filesystem::remove(root_ / "mail/corps.txt");
    EXPECT_EQ(0, Split(mail));
    EXPECT_EQ(Hex(Lines(want)), Hex(Lines(Letter())));
    ++checked;
  }
  EXPECT_EQ(lines.size(), row);
  EXPECT_GE(checked, 16u);
}

// Multipart letters: the part's own charset decides, the Subject's only
// stands in for a part that declares none, and an ISO-8859-1 letter keeps
// every byte under a UTF-8 Subject.
TEST_F(NamesAndLetters, MultipartLetterByItsOwnCharset) {
  const std::string latin1 = "\xC2\xC3\xC5 \xC3\xA9 caf\xE9 \x80\r\n";  // bytes of ISO-8859-1 (and 0x80)
  const struct {
    const char* name;
    std::string headers, body, letter;
  } cases[] = {
      {"ISO-8859-1 8bit under a UTF-8 Subject: unchanged",
       "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit", latin1, latin1},
      {"UTF-8 8bit", "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit",
       "\xC3\x89" "cole \xE2\x82\xAC\r\n", "\xC9" "cole \x80\r\n"},
      {"UTF-8 base64", "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64",
       "w4ljb2xlIOKCrA0K\r\n", "\xC9" "cole \x80\r\n"},
      {"no charset: the Subject's", "Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit",
       "\xC3\x89" "cole\r\n", "\xC9" "cole\r\n"},
      {"HTML keeps its bytes", "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit",
       "<p>\xC3\x89" "cole</p>\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_ / "mail");
    std::filesystem::remove_all(root_ / "html");
    std::filesystem::create_directory(root_ / "mail");
    std::filesystem::create_directory(root_ / "html");
    const std::string mail = "Subject: =?utf-8?Q?R=C3=A9sultats?=\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\n" +
                             c.headers + "\r\n\r\n" + c.body + "--m--\r\n";
    EXPECT_EQ(0, Split(mail));
    if (c.letter.empty()) {
      EXPECT_EQ("<p>\xC3\x89" "cole</p>\r\n", korvtest::ReadFileBytes(root_ / "html/corps.html"));
    } else {
      EXPECT_EQ(Hex(c.letter), Hex(Letter()));
    }
  }
}

}  // namespace
