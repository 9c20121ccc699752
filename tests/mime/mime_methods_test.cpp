// RBTest, RBDeISOChaine and RBDEMIMER through the host emulator: the
// plug-in module loaded as the host loads it, host strings with exact
// lengths (NUL bytes included).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "mime_test_support.h"
#include "tests/support/plugin_host.h"

namespace {

using namespace std::string_literals;
using Files = std::map<std::string, std::string>;

// This fixture is for the methods that take a text and return one. It adds nothing to the host
// set-up, since no folder is involved; the tests that write files use MimeSplitMethod.
class MimeMethods : public korvtest::PluginTest {};

// The expected text is the input up to its first NUL, with the byte at index 5 replaced by NUL
// when there is one. "Hello!" has six bytes, so its "!" is overwritten and the result still has
// length six; "Hello" has no index 5 and comes back as it was. The rows with a NUL inside use the
// s suffix, because a plain literal would end at that NUL when it becomes a std::string.
TEST_F(MimeMethods, RBTestRoundTrip) {
  // The two lengths sit on either side of the limit, so moving it by one byte in either direction
  // breaks one of the rows.
  const std::string b375(375, 'k'), b376(376, 'k');
  const struct {
    const char* name;
    std::string in;
    int32_t result;
    std::string out;
  } cases[] = {
      {"eleven bytes: NUL in sixth place", "Hello world", 0, "Hello\0world"s},
      {"three bytes unchanged", "abc", 0, "abc"},
      {"five bytes unchanged", "Hello", 0, "Hello"},
      {"six bytes", "Hello!", 0, "Hello\0"s},
      {"empty", "", 0, ""},
      {"the input ends at its first NUL", "abc\0def"s, 0, "abc"},
      {"8-bit bytes", "\xE9\xFF\x80\x01\x7F\xC3\xA9", 0, "\xE9\xFF\x80\x01\x7F\0\xA9"s},
      {"375 bytes: the limit", b375, 0, b375.substr(0, 5) + '\0' + b375.substr(6)},
      {"376 bytes: refused", b376, -2, ""},
  };
  for (const auto& c : cases) {
    const rbhost::CallResult r = Call("RBTest", {c.in});
    // The check is fatal because the lines after it read a result that would mean nothing if the
    // call gave none.
    ASSERT_TRUE(r.hasResult) << c.name;
    EXPECT_EQ(c.result, r.result) << c.name;
    // Both sides are compared with their lengths, so a text cut at the NUL in sixth place fails:
    // "Hello" is not equal to "Hello\0"s.
    EXPECT_EQ(c.out, r.Text("resultat")) << c.name;
  }
}

// The texts the application shows: RFC 2047 words in Windows-1252.
TEST_F(MimeMethods, RBDeISOChaineDecodesToWindows1252) {
  // White space between two encoded words is dropped ("a" and "b" give "ab"), but the space
  // between a word and plain text stays, as before "ok". In the UTF-8 rows, w6k= is the bytes C3
  // A9, which become the single Windows-1252 byte E9. A decoded NUL also loses what follows its
  // word: the " z" after "=?utf-8?Q?x=00y?=" does not come back.
  const struct {
    std::string in, out;
  } cases[] = {
      {"Compte rendu du 3 mai", "Compte rendu du 3 mai"},
      {"=?iso-8859-1?Q?caf=E9?=", "caf\xE9"},                 // ISO-8859-1 bytes stay
      {"Re: =?utf-8?B?w6k=?= ok", "Re: \xE9 ok"},             // UTF-8 converted
      {"=?utf-8?b?UsOpc3VsdGF0cw==?=", "R\xE9sultats"},
      {"=?iso-8859-1?q?R=E9sultats_de_Mme?=", "R\xE9sultats de Mme"},
      {"=?utf-8?q?a?= =?utf-8?q?b?=", "ab"},
      {"=?iso-8859-1?Q?a?=\0=?iso-8859-1?Q?b?="s, "a"},       // the source ends at its first NUL
      {"=?utf-8?Q?x=00y?= z", "x"},                            // a decoded NUL ends the text
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, Call("RBDeISOChaine", {c.in}).Text("resultat")) << c.in;
}

// Hostile sources of every length: the output buffer is the source length
// plus 100 bytes from the heap, so a sanitizer build stops on any write past
// it; the text that comes back is never longer than the source.
TEST_F(MimeMethods, RBDeISOChaineStaysInsideItsBuffer) {
  // The pieces are markers, charsets, encodings and payloads, so that random joins give whole
  // words as well as truncated and nested ones. The list has 18 entries and the draw below uses
  // that number: change both together, or a new piece is never drawn, or a removed one leads to a
  // read past the array.
  const char* pieces[] = {"=?", "?", "?=", "B", "Q", "b", "=", "==", "w6k=", "=E9", "=00", "iso-8859-1", "utf-8",
                          "_", " ", "\r\n", "\xC3\xA9", "YWJj"};
  // The seed is fixed and the numbers are reduced with % rather than a library distribution, so a
  // failing trial comes back with the same text on every run and standard library.
  std::mt19937 rng(31);
  for (int trial = 0; trial < 400; ++trial) {
    std::string text;
    // The first 300 trials join 0 to 11 pieces, which includes the empty source; the last 100 join
    // up to 199, for long sources.
    const int n = static_cast<int>(rng() % (trial < 300 ? 12 : 200));
    for (int k = 0; k < n; ++k) text += pieces[rng() % 18];
    const rbhost::CallResult r = Call("RBDeISOChaine", {text});
    EXPECT_LE(r.Text("resultat").size(), text.size()) << text;
  }
}

// Fixture for mails split into files: a fresh root_ per test with the folders mail, html and pj,
// Split to run the plug-in on them and All to read back what landed. A test that splits several
// mails must empty the folders between them, or the files of one case show up in the next.
class MimeSplitMethod : public korvtest::PluginTest {
 protected:
  void SetUp() override {
    korvtest::PluginTest::SetUp();
    for (const char* sub : {"mail", "html", "pj"}) std::filesystem::create_directory(root_ / sub);
  }
  // Each folder is passed with its closing slash and the flag as decimal text, since host
  // arguments are strings. The check inside is an EXPECT because gtest's ASSERT macros can only be
  // used in functions returning void.
  int32_t Split(const std::string& mail, int32_t foldersarefiles = 0) {
    const rbhost::CallResult r = Call("RBDEMIMER", {mail, root_ / "mail/", root_ / "html/", root_ / "pj/",
                                                    std::to_string(foldersarefiles)});
    EXPECT_TRUE(r.hasResult);
    return r.result;
  }
  // Reads the whole of root_ and not just pj, so comparing the map for equality also reports a
  // stray file in another folder. Empty folders do not appear in it.
  Files All() const { return korvtest::mime::FilesUnder(root_.path()); }

  korvtest::TempDir root_;
};

TEST_F(MimeSplitMethod, FixtureMailThroughTheHost) {
  const std::string mail = korvtest::ReadFileBytes(std::string(KORV_FIXTURES_DIR) + "/mime/encoded_name.eml");
  EXPECT_EQ(0, Split(mail));
  // The two encodings differ on purpose: the letter is in Windows-1252 (E8 for è), the names are
  // listed in UTF-8 (C3 A9 for é). Literals such as "\xE8" "ce" are split because a hex escape
  // takes every hex digit after it, and c and e are hex digits.
  EXPECT_EQ((Files{{"mail/corps.txt", "Voir pi\xE8" "ce jointe, TSH=1.2 mUI/l.\r\n"},
                   {"pj/r\xC3\xA9sultat.pdf", "%PDF-1.4\n"},
                   {"pj/\xC3\xA9" "cho.png", "\x89PNG\r\n"}}),
            All());
}

// Each body is its part's number, which ties a file to the part it came from. The second name
// decodes to "..\../up" and must land as "up", so the path has to be cut after decoding and at
// both kinds of slash. The counter moves only for parts that need it: CON.txt is the fourth part
// but gets 1.txt, and "..." gets 2.txt.
TEST_F(MimeSplitMethod, HostileNamesStayInsidePjfolder) {
  const std::string mail =
      "Subject: x\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Disposition: attachment; filename=\"../../escaped\"\r\nContent-Type: x/y\r\n\r\n1\r\n"
      "--b\r\nContent-Disposition: attachment; filename=\"=?utf-8?Q?=2E=2E=5C..=2Fup?=\"\r\nContent-Type: x/y\r\n\r\n2\r\n"
      "--b\r\nContent-Disposition: attachment; filename=\"C:\\evil.txt\"\r\nContent-Type: x/y\r\n\r\n3\r\n"
      // Device names and names of dots only get counter names on every
      // system; control bytes are dropped from a name.
      "--b\r\nContent-Disposition: attachment; filename=\"CON.txt\"\r\nContent-Type: x/y\r\n\r\n4\r\n"
      "--b\r\nContent-Disposition: attachment; filename=\"...\"\r\nContent-Type: x/y\r\n\r\n5\r\n"
      "--b\r\nContent-Disposition: attachment; filename=\"=?utf-8?Q?bell=07.txt?=\"\r\nContent-Type: x/y\r\n\r\n6\r\n"
      "--b--\r\n";
  EXPECT_EQ(0, Split(mail));
  // A name that climbed out of root_ would not be listed by All, but the test would still fail,
  // because its entry under pj/ would be missing.
  EXPECT_EQ((Files{{"pj/escaped", "1"},
                   {"pj/up", "2"},
                   {"pj/evil.txt", "3"},
                   {"pj/1.txt", "4"},
                   {"pj/2.txt", "5"},
                   {"pj/bell.txt", "6"}}),
            All());
}

// The host string ends the mail at its first NUL byte, wherever it is.
TEST_F(MimeSplitMethod, MailEndsAtItsFirstNul) {
  // In the second row the text part is complete, but the cut removes the closing delimiter, so the
  // mail is refused and not even that part may be written. In the third no delimiter is needed, so
  // the cut only shortens the letter to "ab".
  const struct {
    const char* name;
    std::string mail;
    int32_t result;
    Files files;
  } cases[] = {
      {"NUL in the header block", "Subject: x\0\r\n\r\nbody"s, -3, {}},
      {"NUL before the closing delimiter",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nx\r\n\0--b--\r\n"s, -3,
       {}},
      {"NUL in the body of a single part", "Subject: x\r\n\r\nab\0cd"s, 0, {{"mail/corps.txt", "ab"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, Split(c.mail)) << c.name;
    EXPECT_EQ(c.files, All()) << c.name;
    for (const char* sub : {"mail", "html", "pj"}) {
      // remove_all deletes the folder itself along with its files, so it has to be created again
      // before the next mail is split.
      std::filesystem::remove_all(root_ / sub);
      std::filesystem::create_directory(root_ / sub);
    }
  }
}

// Parts read as Python's email package (policy.default) reads their types:
// a text type without a subtype is text/plain (RFC 2045: an invalid type is
// text/plain); every message part but a forwarded mail, and the returned
// headers of a delivery report, are attachments, not letter text; a digest's
// parts without Content-Type are forwarded mails; a multipart without a
// boundary writes nothing.
TEST_F(MimeSplitMethod, PartsOfReportsDigestsAndInvalidTypes) {
  const std::string head = "From: postmaster@example.org\r\nSubject: x\r\nMIME-Version: 1.0\r\n";
  // Builds a mail from parts given as headers, blank line and body. The CRLF added after each part
  // belongs to the next delimiter: an attachment "%PDF" lands as those four bytes, while a letter
  // "Bonjour" is expected in corps.txt with a line end.
  auto multipart = [&](const std::string& type, const std::vector<std::string>& parts) {
    std::string mail = head + "Content-Type: " + type + "; boundary=\"b\"\r\n\r\n";
    for (const std::string& p : parts) mail += "--b\r\n" + p + "\r\n";
    return mail + "--b--\r\n";
  };
  const std::string status = "Reporting-MTA: dns; mx.example.org\r\n\r\nFinal-Recipient: rfc822; dr@example.org\r\n"
                             "Action: failed\r\nStatus: 5.1.1";
  const std::string returned = "From: dr@example.org\r\nSubject: Resultats";
  // In the digest row this text follows an extra "\r\n", which closes an empty header block. The
  // From and Subject lines are therefore the body of the part, and the whole forwarded mail must
  // land in 1.eml.
  const std::string forwarded = "From: labo@example.org\r\nSubject: Bilan\r\n\r\nLe bilan.";
  const struct {
    const char* name;
    std::string mail;
    std::vector<std::string> types;  // the leaves' types as Python reads them
    int32_t result;
    Files files;
  } cases[] = {
      {"single text part without subtype", head + "Content-Type: text; charset=us-ascii\r\n\r\nBonjour\r\n",
       {"text/plain"}, 0, {{"mail/corps.txt", "Bonjour\r\n"}}},
      {"text part without subtype",
       multipart("multipart/mixed", {"Content-Type: text; charset=us-ascii\r\n\r\nBonjour",
                                     "Content-Type: application/pdf; name=a.pdf\r\n\r\n%PDF"}),
       {"text/plain", "application/pdf"}, 0, {{"mail/corps.txt", "Bonjour\r\n"}, {"pj/a.pdf", "%PDF"}}},
      {"delivery report",
       multipart("multipart/report; report-type=delivery-status",
                 {"Content-Type: text/plain\r\n\r\nNon remis.", "Content-Type: message/delivery-status\r\n\r\n" + status,
                  "Content-Type: text/rfc822-headers\r\n\r\n" + returned}),
       {"text/plain", "message/delivery-status", "text/rfc822-headers"}, 0,
       {{"mail/corps.txt", "Non remis.\r\n"}, {"pj/1.txt", status}, {"pj/2.txt", returned}}},
      {"read receipt",
       multipart("multipart/report; report-type=disposition-notification",
                 {"Content-Type: text/plain\r\n\r\nLu.",
                  "Content-Type: message/disposition-notification\r\n\r\nDisposition: manual-action/MDN-sent-manually; displayed"}),
       {"text/plain", "message/disposition-notification"}, 0,
       {{"mail/corps.txt", "Lu.\r\n"}, {"pj/1.txt", "Disposition: manual-action/MDN-sent-manually; displayed"}}},
      {"external body",
       multipart("multipart/mixed", {"Content-Type: text/plain\r\n\r\nVoir le lien.",
                                     "Content-Type: message/external-body; access-type=URL; URL=\"http://example.org/b\"\r\n\r\n"
                                     "Content-Type: application/pdf\r\n"}),
       {"text/plain", "message/external-body"}, 0,
       {{"mail/corps.txt", "Voir le lien.\r\n"}, {"pj/1.txt", "Content-Type: application/pdf\r\n"}}},
      {"digest", multipart("multipart/digest", {"\r\n" + forwarded, "Content-Type: text/plain\r\n\r\nSommaire"}),
       {"message/rfc822", "text/plain"}, 0, {{"mail/corps.txt", "Sommaire\r\n"}, {"pj/1.eml", forwarded}}},
      {"multipart without a boundary", head + "Content-Type: multipart/mixed; boundary=\r\n\r\n", {}, -3, {}},
  };
  // Lists the leaf types of each mail. Only multipart types are descended into: Python also parses
  // the inside of message parts, but here each counts as one leaf, as it is one file for the
  // plug-in. A multipart that could not be divided yields nothing, which gives an empty line and
  // matches the empty list of the last row.
  std::string script =
      "import email, email.policy, sys\n"
      "def leaves(p):\n"
      "    if p.get_content_maintype() == 'multipart' and p.is_multipart():\n"
      "        for s in p.get_payload(): yield from leaves(s)\n"
      "    elif p.get_content_maintype() != 'multipart':\n"
      "        yield p.get_content_type()\n"
      "for line in sys.stdin:\n"
      "    m = email.message_from_bytes(bytes.fromhex(line.strip()), policy=email.policy.default)\n"
      "    print(' '.join(leaves(m)).encode().hex())\n";
  std::vector<std::string> mails;
  for (const auto& c : cases) mails.push_back(c.mail);
  const std::vector<std::string> types = korvtest::mime::PythonLines(script, mails);
  // RunPython returns an empty text on failure, which gives no lines; stopping here keeps types[i]
  // below within range.
  ASSERT_EQ(types.size(), mails.size()) << "python3 did not run";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    std::string expected;
    for (const std::string& t : c.types) expected += (expected.empty() ? "" : " ") + t;
    // Checks the table itself against Python before the plug-in is judged by it, so a wrong
    // expectation shows up as such.
    EXPECT_EQ(expected, types[i]) << c.name << ": not the reading of Python's email package";
    EXPECT_EQ(c.result, Split(c.mail)) << c.name;
    EXPECT_EQ(c.files, All()) << c.name;
    for (const char* sub : {"mail", "html", "pj"}) {
      std::filesystem::remove_all(root_ / sub);
      std::filesystem::create_directory(root_ / sub);
    }
  }
}

// pjfolder naming one file: each attachment replaces the one before, which
// is lost; the file holds the last and the result says a part was lost.
TEST_F(MimeSplitMethod, OneFileForTwoAttachmentsLosesOne) {
  const std::string mail =
      "Subject: x\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: application/pdf; name=a.pdf\r\n\r\nfirst\r\n"
      "--b\r\nContent-Type: application/pdf; name=b.pdf\r\n\r\nsecond\r\n--b--\r\n";
  // The single attachment is the control: it gives 0 in the same mode, so the -3 comes from the
  // replaced part. The folders are not emptied in between, so it also shows that overwriting a
  // file left by an earlier call does not count as a loss.
  const struct {
    const char* name;
    std::string mail;
    int32_t result;
    std::string file;
  } cases[] = {
      {"two attachments", mail, -3, "second"},
      {"one attachment", "Subject: x\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                         "--b\r\nContent-Type: application/pdf; name=a.pdf\r\n\r\nonly\r\n--b--\r\n", 0, "only"},
  };
  for (const auto& c : cases) {
    // Calls the plug-in directly because Split can only pass the three folders; here the pj
    // argument is the full path of a file.
    const rbhost::CallResult r = Call("RBDEMIMER", {c.mail, "", "", root_ / "pj/one.bin", "1"});
    EXPECT_EQ(c.result, r.result) << c.name;
    EXPECT_EQ((Files{{"pj/one.bin", c.file}}), All()) << c.name;
  }
}

TEST_F(MimeSplitMethod, FoldersAsFiles) {
  const std::string mail = korvtest::ReadFileBytes(std::string(KORV_FIXTURES_DIR) + "/mime/mixed_alternative.eml");
  const rbhost::CallResult r =
      Call("RBDEMIMER", {mail, "", root_ / "body.html", root_ / "pj/attachment.bin", "1"});
  EXPECT_EQ(-3, r.result);  // the fixture's first attachment was replaced by its second
  // The whole tree must hold just these two files, so anything written for the first argument, or
  // under a default name such as corps.html, fails the test.
  EXPECT_EQ((Files{{"body.html", "<html><body>Cr\xE9" "atinine : 80</body></html>\r\n"},
                   {"pj/attachment.bin", "second nameless"}}),
            All());
}

}  // namespace
