// The MIME splitter's result rules, the decoding of bodies by their
// declared transfer encoding, and hostile mails: file names that try to
// leave pjfolder, deep and self-similar nesting, overlong paths and names,
// parts without a body, huge bodies, unterminated boundaries, NUL bytes.
// Every test lists the whole temporary tree, so a file written anywhere
// outside the three folders shows up as a difference.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "mime/mime_splitter.h"
#include "mime/transfer_decoding.h"
#include "mime_test_support.h"
#include "platform/fault_injection.h"
#include "tests/support/fault_switch.h"
#include "tests/support/plugin_host.h"

namespace {

using Files = std::map<std::string, std::string>;
using korv::mime::SplitMime;

// root/a/b/{mail,html,pj}/: a name that climbs out of pjfolder lands in
// root/a/ or root/ and is still listed.
class Folders {
 public:
  Folders() : base_(root_ / "a/b") {
    for (const char* sub : {"mail", "html", "pj"}) std::filesystem::create_directories(base_ + "/" + sub);
  }
  std::string mail() const { return base_ + "/mail/"; }
  std::string html() const { return base_ + "/html/"; }
  std::string pj() const { return base_ + "/pj/"; }
  const std::string& base() const { return base_; }

  int32_t Split(const std::string& mail, int32_t foldersarefiles = 0) const {
    return SplitMime(mail, this->mail().c_str(), html().c_str(), pj().c_str(), foldersarefiles);
  }
  // Every file under root, named relative to root/a/b/ ("mail/corps.txt");
  // a file elsewhere keeps its full relative path with "OUTSIDE " before it.
  Files All() const {
    Files out;
    for (const auto& [path, bytes] : korvtest::mime::FilesUnder(root_.path())) {
      if (path.rfind("a/b/", 0) == 0 && (path.compare(4, 5, "mail/") == 0 || path.compare(4, 5, "html/") == 0 ||
                                         path.compare(4, 3, "pj/") == 0))
        out[path.substr(4)] = bytes;
      else
        out["OUTSIDE " + path] = bytes;
    }
    return out;
  }

 private:
  korvtest::TempDir root_;
  std::string base_;
};

struct Part {
  std::string headers;  // header lines, each ending in CR LF
  std::string body;
};

// A multipart/mixed mail; each body is followed by the CR LF that precedes
// the next delimiter. That line end belongs to the delimiter line: an
// attachment's file ends before it, a body file keeps it.
std::string Multipart(const std::vector<Part>& parts, const std::string& subject = "Test",
                      const std::string& boundary = "bnd") {
  std::string mail = "From: labo@example.org\r\nSubject: " + subject +
                     "\r\nContent-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\npreamble\r\n";
  for (const Part& p : parts) mail += "--" + boundary + "\r\n" + p.headers + "\r\n" + p.body + "\r\n";
  return mail + "--" + boundary + "--\r\nepilogue\r\n";
}

const std::string kText = "Content-Type: text/plain\r\n";
const std::string kHtml = "Content-Type: text/html\r\n";

std::string Attachment(const std::string& name) {
  return "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" + name + "\"\r\n";
}

std::string Base64(const std::string& data) {
  std::string out((data.size() + 2) / 3 * 4 + 1, '\0');
  size_t n = 0;
  korv::mime::Base64Encode(reinterpret_cast<const uint8_t*>(data.data()), data.size(), out.data(), out.size(), &n);
  out.resize(n);
  return out;
}

// ------------------------------------------------------------ result rules

TEST(SplitMimeResults, EveryPartCounts) {
  const struct {
    const char* name;
    std::string mail;
    int32_t result;
    Files files;
  } cases[] = {
      {"failed part, then a written one", Multipart({{kHtml, "<p>"}, {kText, "ok"}}), -3, {{"mail/corps.txt", "ok\r\n"}}},
      {"written part, then a failed one", Multipart({{kText, "ok"}, {kHtml, "<p>"}}), -3, {{"mail/corps.txt", "ok\r\n"}}},
      {"parts without a Content-Type are text bodies", Multipart({{"X-A: 1\r\n", "a"}, {"X-B: 2\r\n", "b"}}), 0,
       {{"mail/corps.txt", "a\r\n\r\nb\r\n"}}},
      {"a later text body goes after the earlier, an empty line between",
       Multipart({{kText, "first"}, {kText, "second"}}), 0, {{"mail/corps.txt", "first\r\n\r\nsecond\r\n"}}},
      {"a text body without a final line end still gets an empty line",
       Multipart({{kText + "Content-Transfer-Encoding: base64\r\n", Base64("first")}, {kText, "second"}}), 0,
       {{"mail/corps.txt", "first\r\n\r\nsecond\r\n"}}},
      {"a refused part, then a sound one",
       Multipart({{Attachment(std::string(300, 'n')), "refused"}, {Attachment("sound.txt"), "kept"}}), -3,
       {{"pj/sound.txt", "kept"}}},
      {"nested multipart without a boundary is skipped",
       Multipart({{kText, "ok"}, {"Content-Type: multipart/mixed\r\n", "raw"}}), 0, {{"mail/corps.txt", "ok\r\n"}}},
      {"single part, empty body: created empty, -3", "Subject: x\r\n\r\n", -3, {{"mail/corps.txt", ""}}},
      {"single part without blank line", "Subject: x\r\nbody without header end", -3, {}},
      {"single HTML part into a missing folder", "Content-Type: text/html\r\n\r\n<p>", -3, {}},
      // A nested multipart that was walked is not written again as one raw
      // leaf over its decoded text body, even when its last part failed.
      {"walked nested multipart ending in a failed part",
       Multipart({{"Content-Type: multipart/alternative; boundary=in\r\n",
                   "--in\r\n" + kText + "\r\ninner\r\n--in\r\n" + kHtml + "\r\n<p>\r\n--in--"}}),
       -3, {{"mail/corps.txt", "inner\r\n"}}},
  };
  for (const auto& c : cases) {
    Folders f;
    std::filesystem::remove(f.html());  // HTML parts fail to open
    EXPECT_EQ(c.result, f.Split(c.mail)) << c.name;
    EXPECT_EQ(c.files, f.All()) << c.name;
  }
  // An S/MIME body whose file cannot be opened: nothing written, -3.
  Folders f;
  EXPECT_EQ(-3, SplitMime("Content-Type: application/x-pkcs7-mime\r\n\r\nYWJj", f.mail().c_str(), "",
                          (f.base() + "/missing/smime.p7m").c_str(), 0));
  EXPECT_EQ(Files{}, f.All());
}

// A device named as the text file is refused at its open, like a file that
// cannot be created, and never written to (/dev/full would take no byte):
// alone, nothing is written (-3); in a multipart mail the other parts are
// written and the lost one makes it -3.
TEST(SplitMimeResults, DeviceNamedAsTheTextFileIsRefused) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(-3, SplitMime("Subject: x\r\n\r\nbody", "/dev/full", "", "", 1));
  Folders f;
  EXPECT_EQ(-3, SplitMime(Multipart({{kText, "lost"}, {Attachment("a.txt"), "kept"}}), "/dev/full", "",
                          (f.pj() + "a.txt").c_str(), 1));
  EXPECT_EQ((Files{{"pj/a.txt", "kept"}}), f.All());
}

// The body files are written when the split ends, after the attachments:
// here the first write is the attachment's. A file not written whole is not
// left behind (it was written under a temporary name).
TEST(SplitMimeResults, KORV_NEEDS_FAULT_SWITCH(FailedWriteIsNotSuccess)) {
  const std::string mail = Multipart({{kText, "kept"}, {Attachment("a.txt"), "lost"}});
  Folders f;
  korv::fault::Arm(korv::fault::Site::kFileWrite, 1);
  const int32_t r = f.Split(mail);
  korv::fault::DisarmAll();
  EXPECT_EQ(-3, r);
  EXPECT_EQ((Files{{"mail/corps.txt", "kept\r\n"}}), f.All());

  Folders single;
  korv::fault::Arm(korv::fault::Site::kFileWrite, 1);
  EXPECT_EQ(-3, single.Split("Subject: x\r\n\r\nbody"));  // nothing written
  korv::fault::DisarmAll();
}

// ------------------------------------------------- declared transfer encodings

// A body that declares its transfer encoding is decoded by it, whatever the
// Subject's character set; only undeclared bodies keep the old guesses.
TEST(SplitMimeDecoding, BodiesFollowTheirDeclaration) {
  const std::string latin1 = "=?iso-8859-1?Q?R=E9sultats?=";
  const std::string utf8 = "=?utf-8?B?UsOpc3VsdGF0cw==?=";
  const struct {
    const char* name;
    std::string subject;
    std::string headers;
    std::string body;
    std::string file;
    std::string want;
  } cases[] = {
      {"7bit under ISO-8859-1", latin1, kText + "Content-Transfer-Encoding: 7bit\r\n", "TSH=1.2 mUI/l",
       "mail/corps.txt", "TSH=1.2 mUI/l\r\n"},
      {"8bit under ISO-8859-1", latin1, kText + "Content-Transfer-Encoding: 8bit\r\n", "Potassium = 4,1 mmol/l",
       "mail/corps.txt", "Potassium = 4,1 mmol/l\r\n"},
      {"binary, no Subject charset", "plain", kText + "Content-Transfer-Encoding: binary\r\n", "a=3Db",
       "mail/corps.txt", "a=3Db\r\n"},
      {"7bit, no Subject charset", "plain", kText + "Content-transfer-encoding: 7bit\r\n", "TSH=1.2 mUI/l",
       "mail/corps.txt", "TSH=1.2 mUI/l\r\n"},
      {"8bit under UTF-8: converted only", utf8, kText + "Content-Transfer-Encoding: 8bit\r\n",
       "R\xC3\xA9sultat TSH=1.2", "mail/corps.txt", "R\xE9sultat TSH=1.2\r\n"},
      {"quoted-printable under UTF-8", utf8, kText + "Content-Transfer-Encoding: quoted-printable\r\n",
       "R=C3=A9sultat", "mail/corps.txt", "R\xE9sultat\r\n"},
      {"base64 under ISO-8859-1", latin1, kText + "Content-Transfer-Encoding: base64\r\n", Base64("caf\xE9"),
       "mail/corps.txt", "caf\xE9"},
      {"undeclared under ISO-8859-1: quoted-printable guess", latin1, kText, "caf=E9", "mail/corps.txt",
       "caf\xE9\r\n"},
      {"undeclared under UTF-8: base64 guess", utf8, kText, "UsOpc3VsdGF0", "mail/corps.txt", "R\xE9sultat"},
      {"undeclared under UTF-8, not base64: quoted-printable guess", utf8, kText, "R=C3=A9sultat",
       "mail/corps.txt", "R\xE9sultat\r\n"},
      {"undeclared, no Subject charset: unchanged", "plain", kText, "a=3Db", "mail/corps.txt", "a=3Db\r\n"},
      {"HTML in 7bit", latin1, kHtml + "Content-Transfer-Encoding: 7bit\r\n", "<p>a=3Db</p>", "html/corps.html",
       "<p>a=3Db</p>\r\n"},
      {"HTML in base64 is the HTML body", "plain", kHtml + "Content-Transfer-Encoding: base64\r\n",
       Base64("<p>caf\xE9</p>"), "html/corps.html", "<p>caf\xE9</p>"},
      {"quoted-printable attachment", "plain", Attachment("r.txt") + "Content-Transfer-Encoding: quoted-printable\r\n",
       "caf=E9", "pj/r.txt", "caf\xE9"},
      {"7bit attachment", latin1, Attachment("r.txt") + "Content-Transfer-Encoding: 7bit\r\n", "TSH=1.2",
       "pj/r.txt", "TSH=1.2"},
      {"RTF in base64", "plain", "Content-Type: application/rtf\r\nContent-Transfer-Encoding: base64\r\n",
       Base64("{\\rtf1}"), "pj/message.rtf", "{\\rtf1}"},
  };
  for (const auto& c : cases) {
    Folders f;
    EXPECT_EQ(0, f.Split(Multipart({{c.headers, c.body}}, c.subject))) << c.name;
    EXPECT_EQ((Files{{c.file, c.want}}), f.All()) << c.name;
  }
}

TEST(SplitMimeDecoding, SinglePartFollowsItsDeclaration) {
  const struct {
    const char* name;
    std::string mail;
    std::string file, want;
  } cases[] = {
      {"7bit", "Subject: x\r\nContent-transfer-encoding: 7bit\r\n\r\nTSH=1.2 mUI/l", "mail/corps.txt",
       "TSH=1.2 mUI/l"},
      {"quoted-printable", "Content-Transfer-Encoding: quoted-printable\r\n\r\ncaf=E9", "mail/corps.txt", "caf\xE9"},
      {"base64", "Content-Transfer-Encoding: base64\r\n\r\nY2Fm6Q==", "mail/corps.txt", "caf\xE9"},
      {"undeclared encoding: unchanged, the Subject's charset converted", "Subject: =?utf-8?Q?x?=\r\n\r\ncaf=E9 \xC3\xA9",
       "mail/corps.txt", "caf=E9 \xE9"},
      {"declared charset over the Subject's", "Subject: =?utf-8?Q?x?=\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\n\xC3\xA9",
       "mail/corps.txt", "\xC3\xA9"},
      {"HTML found by its tags", "Subject: x\r\n\r\n<html>a</html>", "html/corps.html", "<html>a</html>"},
  };
  for (const auto& c : cases) {
    Folders f;
    EXPECT_EQ(0, f.Split(c.mail)) << c.name;
    EXPECT_EQ((Files{{c.file, c.want}}), f.All()) << c.name;
  }
}

// --------------------------------------------------------- attachment names

TEST(SplitMimeNames, NamesStayInsidePjfolder) {
  const struct {
    std::string raw;   // the filename= value as the mail gives it
    std::string file;  // what lands in pjfolder
  } cases[] = {
      {"../../x", "x"},
      {"/etc/x", "x"},
      {"C:\\x", "x"},
      {"a/../../b", "b"},
      {"..\\..\\win.ini", "win.ini"},
      {"dir/", "1.txt"},
      {"..", "1.txt"},
      {".", "1.txt"},
      {"C:", "1.txt"},
      {"C:x", "1.txt"},
      {"a\tb\x7F" "c.txt", "abc.txt"},
      {"=?utf-8?Q?..=2F..=2Fenc.txt?=", "enc.txt"},
      {"=?iso-8859-1?Q?..=5C=2E=2E=5Cx?=", "x"},
      {"=?utf-8?Q?cut=00.exe?=", "cut"},
      {"=?utf-8?Q?=2E=2E?=", "1.txt"},
      {"...", "1.txt"},  // Windows trims dots and blanks at the end: nothing is left
      {". .", "1.txt"},
      {"CON.txt", "1.txt"},  // a device on Windows, refused on every system
      {"com0", "1.txt"},
      {"=?utf-8?Q?C=01ON.txt?=", "1.txt"},  // a device once the control byte is gone
      {"Cone.txt", "Cone.txt"},
      {"r\xE9sultat (2).pdf", "r\xC3\xA9sultat (2).pdf"},  // raw 8-bit, no UTF-8: read as Windows-1252
      {"compte rendu \xC3\xA9t\xC3\xA9.PDF", "compte rendu \xC3\xA9t\xC3\xA9.PDF"},
#ifdef _WIN32
      {"..x..", "..x"},  // Windows drops the dots at the end of a file name
#else
      {"..x..", "..x.."},
#endif
  };
  for (const auto& c : cases) {
    Folders f;
    EXPECT_EQ(0, f.Split(Multipart({{Attachment(c.raw), "data"}}))) << c.raw;
    EXPECT_EQ((Files{{"pj/" + c.file, "data"}}), f.All()) << c.raw;
  }
}

// Overlong results are refused (the part fails), never cut into some other
// file's name.
TEST(SplitMimeNames, OverlongNamesAndPathsAreRefused) {
  const std::string name255(251, 'n');
  {
    Folders f;
    EXPECT_EQ(0, f.Split(Multipart({{Attachment(name255 + ".txt"), "a"}})));
    EXPECT_EQ((Files{{"pj/" + name255 + ".txt", "a"}}), f.All());
    EXPECT_EQ(-3, f.Split(Multipart({{Attachment(name255 + "x.txt"), "b"}})));
    EXPECT_EQ((Files{{"pj/" + name255 + ".txt", "a"}}), f.All()) << "a 256-byte name is not cut to 255";
    EXPECT_EQ(0, f.Split(Multipart({{Attachment("dir/" + name255 + ".txt"), "c"}})));  // the last name counts
    EXPECT_EQ((Files{{"pj/" + name255 + ".txt", "c"}}), f.All());
  }
  {
    // pjfolder + name: 499 bytes are written, 500 refused.
    Folders f;
    std::string folder = f.pj();
    const size_t want = 499 - 10;  // names below are 10 and 11 bytes
    while (want - folder.size() > 250) folder += std::string(200, 'd') + "/";
    folder += std::string(want - folder.size() - 1, 'e') + "/";
    ASSERT_EQ(want, folder.size());
    std::filesystem::create_directories(folder);
    EXPECT_EQ(0, SplitMime(Multipart({{Attachment("abcdef.txt"), "x"}}), "", "", folder.c_str(), 0));
    EXPECT_EQ(-3, SplitMime(Multipart({{Attachment("abcdefg.txt"), "y"}}), "", "", folder.c_str(), 0));
    EXPECT_TRUE(std::filesystem::exists(folder + "abcdef.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder + "abcdefg.txt"));
    EXPECT_FALSE(std::filesystem::exists((folder + "abcdefg.txt").substr(0, 499)));
    // A folder argument that names the file itself: 500 bytes are refused.
    EXPECT_EQ(-3, SplitMime(Multipart({{Attachment("z"), "z"}}), "", "", (folder + "abcdefghijk").c_str(), 1));
    EXPECT_EQ(-3, SplitMime("Subject: x\r\n\r\nbody", (folder + "abcdefghijk").c_str(), "", "", 1));
    EXPECT_EQ(0, SplitMime("Subject: x\r\n\r\nbody", (folder + "abcdefghij").c_str(), "", "", 1));
  }
}

TEST(SplitMimeNames, CounterRunsAcrossNestedParts) {
  const std::string noName = "Content-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n";
  const std::string inner = "--in\r\n" + noName + "\r\none\r\n--in\r\n" + Attachment("..") + "\r\ntwo\r\n--in--";
  const std::string mail = Multipart({{"Content-Type: multipart/mixed; boundary=in\r\n", inner},
                                      {"Content-Type: image/png\r\nContent-Disposition: inline\r\n", "three"}});
  Folders f;
  EXPECT_EQ(0, f.Split(mail));
  EXPECT_EQ((Files{{"pj/1.txt", "one"}, {"pj/2.txt", "two"}, {"pj/3.txt", "three"}}), f.All());
}

// ------------------------------------------------------- real mailers' shapes

std::string Mail(const std::string& headers, const std::string& body) {
  return "From: labo@example.org\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n" + headers + "\r\n--b\r\n" +
         body + "\r\n--b--\r\n";
}

// Header shapes that mailers write and the design's fixed texts missed, and
// what a split of each writes.
TEST(SplitMimeShapes, HeadersAsMailersWriteThem) {
  const std::string pdf64 = Base64("%PDF-1.4");
  const std::string utf8 = "Subject: =?utf-8?Q?R=C3=A9sultats?=\r\n";
  const struct {
    const char* name;
    std::string mail;
    Files files;
  } cases[] = {
      {"bare file name, next header right after",
       Mail("", "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=bilan.pdf\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\n" + pdf64),
       {{"pj/bilan.pdf", "%PDF-1.4"}}},
      {"blanks around =", Mail("", "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename = "
                                  "\"bilan.pdf\"\r\n\r\nx"),
       {{"pj/bilan.pdf", "x"}}},
      {"empty filename: name counts", Mail("", "Content-Type: application/pdf; name=\"x.pdf\"\r\n"
                                              "Content-Disposition: attachment; filename=\"\"\r\n\r\nx"),
       {{"pj/x.pdf", "x"}}},
      {"empty filename alone: counter name",
       Mail("", "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"\"\r\n\r\nx"),
       {{"pj/1.txt", "x"}}},
      {"name is not read inside filename",
       Mail("", "Content-Type: image/png\r\nContent-Disposition: attachment; xfilename=\"a.png\"\r\n\r\nx"),
       {{"pj/1.txt", "x"}}},
      {"boundary, blank, ;",
       "Content-Type: multipart/mixed; boundary=abc ; charset=x\r\n\r\n--abc\r\n" + kText + "\r\nok\r\n--abc--\r\n",
       {{"mail/corps.txt", "ok\r\n"}}},
      {"no blank after the colon",
       Mail("", "Content-Type:application/pdf\r\nContent-Disposition:attachment;filename=b.pdf\r\n"
                "Content-Transfer-Encoding:base64\r\n\r\n" + pdf64),
       {{"pj/b.pdf", "%PDF-1.4"}}},
      {"values in any case", Mail("", "CONTENT-TYPE: Application/PDF\r\nContent-Disposition: ATTACHMENT\r\n"
                                      "content-transfer-encoding: Base64\r\n\r\n" + pdf64),
       {{"pj/1.txt", "%PDF-1.4"}}},
      {"folded Content-Disposition", Mail("", "Content-Type: application/pdf\r\nContent-Disposition: attachment;\r\n"
                                              "\tfilename=\"bilan.pdf\"\r\n\r\nx"),
       {{"pj/bilan.pdf", "x"}}},
      {"text body marked inline", Mail("", kText + "Content-Disposition: inline\r\n\r\nla lettre"),
       {{"mail/corps.txt", "la lettre\r\n"}}},
      {"file named in Content-Type only", Mail("", "Content-Type: application/pdf; name=\"bilan.pdf\"\r\n"
                                                   "Content-Transfer-Encoding: base64\r\n\r\n" + pdf64),
       {{"pj/bilan.pdf", "%PDF-1.4"}}},
      {"Content-Disposition without Content-Type",
       Mail("", "Content-Disposition: attachment; filename=\"n.txt\"\r\n\r\nnotes"), {{"pj/n.txt", "notes"}}},
      {"RFC 2231 name", Mail("", "Content-Type: application/pdf\r\nContent-Disposition: attachment; "
                                 "filename*=utf-8''r%C3%A9sultat%20TSH.pdf\r\n\r\nx"),
       {{"pj/r\xC3\xA9sultat TSH.pdf", "x"}}},
      {"RFC 2231 continuations", Mail("", "Content-Type: application/pdf\r\nContent-Disposition: attachment;\r\n"
                                          " filename*0*=utf-8''r%C3%A9sul;\r\n filename*1*=tat.pdf\r\n\r\nx"),
       {{"pj/r\xC3\xA9sultat.pdf", "x"}}},
      {"Q word: underscore is a blank, folds between words dropped",
       Mail("", "Content-Type: application/pdf; name=\"=?utf-8?Q?r=C3=A9sultat_du_14_d=C3=A9cembre_?=\r\n"
                " =?utf-8?Q?2026.pdf?=\"\r\n\r\nx"),
       {{"pj/r\xC3\xA9sultat du 14 d\xC3\xA9" "cembre 2026.pdf", "x"}}},
      {"forwarded message without a name", Mail("", "Content-Type: message/rfc822\r\n\r\nSubject: a\r\n\r\nold"),
       {{"pj/1.eml", "Subject: a\r\n\r\nold"}}},
      {"inline image without a name", Mail("", "Content-Type: image/png\r\nContent-Disposition: inline\r\n\r\npng"),
       {{"pj/1.txt", "png"}}},
      {"undeclared text under a UTF-8 Subject that looks like base64",
       Mail(utf8, kText + "\r\nMerci docteur"), {{"mail/corps.txt", "Merci docteur\r\n"}}},
      {"undeclared text under a UTF-8 Subject that is base64", Mail(utf8, kText + "\r\n" + Base64("R\xC3\xA9sultat")),
       {{"mail/corps.txt", "R\xE9sultat"}}},
      {"undeclared text under ISO-8859-1 with a value", Mail("Subject: =?iso-8859-1?Q?R=E9sultats?=\r\n",
                                                              kText + "\r\nTSH=1.2 et caf=E9"),
       {{"mail/corps.txt", "TSH=1.2 et caf=E9\r\n"}}},
      {"quoted-printable: = and one digit at a line end",
       Mail("", kText + "Content-Transfer-Encoding: quoted-printable\r\n\r\nfin=4\r\nsuite"),
       {{"mail/corps.txt", "fin=4\r\nsuite\r\n"}}},
  };
  for (const auto& c : cases) {
    Folders f;
    EXPECT_EQ(0, f.Split(c.mail)) << c.name;
    EXPECT_EQ(c.files, f.All()) << c.name;
  }
}

// Nothing written in one split is written over: names already written get
// numbers, counter names skip names taken, bodies of a kind are appended.
// With the folder arguments naming files, each part replaces the last.
TEST(SplitMimeShapes, NothingIsOverwritten) {
  const std::string noName = "Content-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n";
  const struct {
    const char* name;
    std::string mail;
    Files files;
  } cases[] = {
      {"two attachments of one name",
       Multipart({{Attachment("bilan.pdf"), "one"}, {Attachment("bilan.pdf"), "two"}, {Attachment("bilan.pdf"), "3"}}),
       {{"pj/bilan.pdf", "one"}, {"pj/bilan (2).pdf", "two"}, {"pj/bilan (3).pdf", "3"}}},
      {"one name in two cases", Multipart({{Attachment("Bilan.PDF"), "one"}, {Attachment("bilan.pdf"), "two"}}),
       {{"pj/Bilan.PDF", "one"}, {"pj/bilan (2).pdf", "two"}}},
      {"a numbered name already taken",
       Multipart({{Attachment("a (2).txt"), "x"}, {Attachment("a.txt"), "y"}, {Attachment("a.txt"), "z"}}),
       {{"pj/a (2).txt", "x"}, {"pj/a.txt", "y"}, {"pj/a (3).txt", "z"}}},
      {"counter names skip written names", Multipart({{Attachment("1.txt"), "named"}, {noName, "nameless"}}),
       {{"pj/1.txt", "named"}, {"pj/2.txt", "nameless"}}},
      {"a name like a counter name after it", Multipart({{noName, "nameless"}, {Attachment("1.txt"), "named"}}),
       {{"pj/1.txt", "nameless"}, {"pj/1 (2).txt", "named"}}},
      {"two HTML bodies", Multipart({{kHtml, "<p>a</p>"}, {kHtml, "<p>b</p>"}}),
       {{"html/corps.html", "<p>a</p>\r\n\r\n<p>b</p>\r\n"}}},
      {"two RTF bodies", Multipart({{"Content-Type: application/rtf\r\n", "{a}"}, {"Content-Type: application/rtf\r\n", "{b}"}}),
       {{"pj/message.rtf", "{a}\r\n"}, {"pj/message (2).rtf", "{b}\r\n"}}},
  };
  for (const auto& c : cases) {
    Folders f;
    EXPECT_EQ(0, f.Split(c.mail)) << c.name;
    EXPECT_EQ(c.files, f.All()) << c.name;
  }

  // One folder for everything: an attachment named like the letter's file
  // does not replace it.
  Folders shared;
  EXPECT_EQ(0, SplitMime(Multipart({{Attachment("corps.txt"), "attached"}, {kText, "letter"}}), shared.pj().c_str(),
                         shared.pj().c_str(), shared.pj().c_str(), 0));
  EXPECT_EQ((Files{{"pj/corps.txt", "letter\r\n"}, {"pj/corps (2).txt", "attached"}}), shared.All());

  // Folder arguments naming files: the last of each kind stays, and the
  // ones it replaced are lost parts.
  korvtest::TempDir root;
  EXPECT_EQ(-3, SplitMime(Multipart({{kText, "first"}, {Attachment("a.pdf"), "a"}, {kText, "second"},
                                    {Attachment("a.pdf"), "b"}}),
                         (root / "letter.txt").c_str(), "", (root / "file.bin").c_str(), 1));
  EXPECT_EQ((Files{{"letter.txt", "second\r\n"}, {"file.bin", "b"}}), korvtest::mime::FilesUnder(root.path()));
}

// Beyond kMaxParts the split stops: the parts before are written, the
// result says the rest was lost.
TEST(SplitMimeShapes, PartsAreBounded) {
  std::string mail = "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
  for (int i = 0; i <= korv::mime::kMaxParts; ++i) mail += "--b\r\n\r\np" + std::to_string(i) + "\r\n";
  mail += "--b--\r\n";
  Folders f;
  EXPECT_EQ(-3, f.Split(mail));
  const std::string letter = korvtest::ReadFileBytes(f.mail() + "corps.txt");
  EXPECT_NE(std::string::npos, letter.find("\r\np" + std::to_string(korv::mime::kMaxParts - 1) + "\r\n"));
  EXPECT_EQ(std::string::npos, letter.find("p" + std::to_string(korv::mime::kMaxParts) + "\r\n"));

  Folders within;
  mail = "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
  for (int i = 0; i < korv::mime::kMaxParts; ++i) mail += "--b\r\n\r\np\r\n";
  EXPECT_EQ(0, within.Split(mail + "--b--\r\n"));
}

// ------------------------------------------------------------ hostile shapes

// Nested multiparts, one inside the other, each with its own boundary or all
// with the same one, below a text part and an attachment of the mail
// itself. Down to the depth bound every level is walked; a multipart below
// it is read past and written in no form (not as a leaf, not as a body):
// the result says a part was lost, and the parts above are written. With
// one boundary for all, every delimiter line is the outermost level's: the
// mail is flat.
TEST(SplitMimeHostile, DeepNesting) {
  for (const bool same : {false, true}) {
    for (const int levels : {3, 64, 65, 10000}) {
      // "=_" n "_=": no boundary is the start of another.
      auto boundary = [&](int i) { return same ? std::string("=_0_=") : "=_" + std::to_string(i) + "_="; };
      std::string mail = "Subject: deep\r\nContent-Type: multipart/mixed; boundary=\"=_0_=\"\r\n\r\n";
      mail += "--=_0_=\r\n" + kText + "\r\ntop letter\r\n--=_0_=\r\n" + Attachment("above.txt") + "\r\nabove\r\n";
      for (int i = 0; i < levels; ++i)
        mail += "--" + boundary(i) + "\r\nContent-Type: multipart/mixed; boundary=\"" + boundary(i + 1) + "\"\r\n\r\n";
      mail += "--" + boundary(levels) + "\r\nContent-Type: text/plain\r\n\r\ninnermost\r\n";
      for (int i = levels; i >= 0; --i) mail += "--" + boundary(i) + "--\r\n";

      const bool walked = same || levels <= korv::mime::kMaxNestingDepth;
      const std::string what = std::to_string(levels) + (same ? " same" : " distinct");
      Folders f;
      EXPECT_EQ(walked ? 0 : -3, f.Split(mail)) << what;
      EXPECT_EQ((Files{{"mail/corps.txt", walked ? "top letter\r\n\r\ninnermost\r\n" : "top letter\r\n"},
                       {"pj/above.txt", "above"}}),
                f.All())
          << what;
    }
  }
}

// A nested part whose boundary is its parent's. A delimiter line of both
// belongs to the parent: the nested multipart holds no part, its lines are
// the parent's parts, and its closing line closes the parent. Either way
// each part is written once and the walk ends.
TEST(SplitMimeHostile, BoundaryEqualToParents) {
  const std::string nestedType = "Content-Type: multipart/alternative; boundary=\"bnd\"\r\n";
  {
    Folders f;
    EXPECT_EQ(0, f.Split(Multipart({{nestedType, "--bnd\r\n" + kText + "\r\ninner text\r\n--bnd--"},
                                    {Attachment("after.txt"), "after"}})));
    EXPECT_EQ((Files{{"mail/corps.txt", "inner text\r\n"}}), f.All());
  }
  {
    Folders f;
    EXPECT_EQ(0, f.Split(Multipart({{nestedType, "--bnd\r\n" + kText + "\r\ninner text"},
                                    {Attachment("after.txt"), "after"}})));
    EXPECT_EQ((Files{{"mail/corps.txt", "inner text\r\n"}, {"pj/after.txt", "after"}}), f.All());
  }
  {
    // Every part a multipart with the parent's boundary, none closed.
    std::string mail = "Content-Type: multipart/mixed; boundary=\"bnd\"\r\n\r\n";
    for (int i = 0; i < 2000; ++i) mail += "--bnd\r\n" + nestedType + "\r\n";
    mail += "--bnd\r\n" + kText + "\r\nlast\r\n--bnd--\r\n";
    Folders f;
    EXPECT_EQ(0, f.Split(mail));
    const Files files = f.All();
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ("mail/corps.txt", files.begin()->first);
  }
}

TEST(SplitMimeHostile, PartWithoutBlankLine) {
  const std::string noBody = "Content-Type: text/plain\r\nX-Cut: no blank line follows";
  {
    // As the last part: nothing written for it, and it decides: -3.
    Folders f;
    EXPECT_EQ(-3, f.Split("Subject: x\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n" + kText +
                          "\r\nfirst\r\n--b\r\n" + noBody + "\r\n--b--\r\n"));
    EXPECT_EQ((Files{{"mail/corps.txt", "first\r\n"}}), f.All());
  }
  {
    // In the middle: lost too, the next part is still written.
    Folders f;
    EXPECT_EQ(-3, f.Split("Subject: x\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n" + noBody +
                         "\r\n--b\r\n" + Attachment("z.txt") + "\r\nz\r\n--b--\r\n"));
    EXPECT_EQ((Files{{"pj/z.txt", "z"}}), f.All());
  }
}

TEST(SplitMimeHostile, UnterminatedBoundaries) {
  const struct {
    const char* name;
    std::string mail;
    int32_t result;
    Files files;
  } cases[] = {
      {"no closing delimiter", "Content-Type: multipart/mixed; boundary=\"u\"\r\n\r\n--u\r\n" + kText + "\r\nx\r\n",
       -3, {}},
      {"no delimiter at all", "Content-Type: multipart/mixed; boundary=\"u\"\r\n\r\nbody", -3, {}},
      {"quote never closed, value ends at CR",
       "Content-Type: multipart/mixed; boundary=\"u\r\n\r\n--u\r\n" + kText + "\r\nx\r\n--u--", 0,
       {{"mail/corps.txt", "x\r\n"}}},
      {"quote never closed in an LF mail: the value is u, no delimiter line follows",
       "Content-Type: multipart/mixed; boundary=\"u\n\nbody", -3, {}},
      // Cut to 248 bytes, the delimiter never appears followed by "--".
      {"boundary longer than a delimiter holds",
       "Content-Type: multipart/mixed; boundary=\"" + std::string(400, 'L') + "\"\r\n\r\n--" + std::string(400, 'L') +
           "\r\n" + kText + "\r\nx\r\n--" + std::string(400, 'L') + "--\r\n",
       -3, {}},
      {"nested boundary never closed",
       Multipart({{kText, "outer"}, {"Content-Type: multipart/mixed; boundary=\"n\"\r\n", "--n\r\n" + kText + "\r\nin"}}),
       0, {{"mail/corps.txt", "outer\r\n\r\nin\r\n"}}},  // it ends at its parent's boundary
  };
  for (const auto& c : cases) {
    Folders f;
    EXPECT_EQ(c.result, f.Split(c.mail)) << c.name;
    EXPECT_EQ(c.files, f.All()) << c.name;
  }
}

// NUL bytes inside the mail text given to the operation (the method cuts
// the mail at the first one; see the method tests).
TEST(SplitMimeHostile, NulBytesInHeaders) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    std::string mail;
    Files files;
  } cases[] = {
      {"NUL in a file name", Multipart({{Attachment("a\0b.txt"s), "x"}}), {{"pj/a", "x"}}},
      {"NUL in a header name: no field, a text part", Multipart({{"Content-\0Type: image/png\r\n"s, "x"}}),
       {{"mail/corps.txt", "x\r\n"}}},
      {"NUL in the boundary", "Content-Type: multipart/mixed; boundary=\"a\0b\"\r\n\r\n--a\0b\r\n"s + kText +
                                  "\r\nx\r\n--a\0b--\r\n"s,
       {}},  // the delimiter text ends at the NUL: "--a--" never comes
      {"NUL in the Subject", Multipart({{kText, "caf=E9"}}, "=?iso-8859-1?Q?\0?="s), {{"mail/corps.txt", "caf\xE9\r\n"}}},
  };
  for (const auto& c : cases) {
    Folders f;
    f.Split(c.mail);
    EXPECT_EQ(c.files, f.All()) << c.name;
  }
}

// A 50 MB base64 attachment decodes in full, byte for byte.
TEST(SplitMimeHostile, FiftyMegabyteBase64Body) {
  std::string data(37'500'000, '\0');
  std::mt19937_64 rng(29);
  for (size_t i = 0; i + 8 <= data.size(); i += 8) {
    const uint64_t v = rng();
    std::memcpy(&data[i], &v, 8);
  }
  const std::string encoded = Base64(data);
  std::string body;
  body.reserve(encoded.size() / 76 * 78 + 80);
  for (size_t at = 0; at < encoded.size(); at += 76) body.append(encoded, at, 76).append("\r\n");
  ASSERT_GT(body.size(), 50'000'000u);
  Folders f;
  EXPECT_EQ(0, f.Split(Multipart({{kText, "see attachment"},
                                  {Attachment("big.bin") + "Content-Transfer-Encoding: base64\r\n", body}})));
  const std::string written = korvtest::ReadFileBytes(f.pj() + "big.bin");
  EXPECT_EQ(data.size(), written.size());
  EXPECT_TRUE(data == written);
  EXPECT_EQ("see attachment\r\n", korvtest::ReadFileBytes(f.mail() + "corps.txt"));
}

}  // namespace
