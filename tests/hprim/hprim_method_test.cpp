// RBDHPRIM through the host emulator: the plug-in module as the host loads it.
#include <gtest/gtest.h>

#include <ctime>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "hprim_record_builder.h"
#include "host/rbhost.h"

namespace {

using hprim_test::Record;
using hprim_test::RecordFields;

std::string ReadFixture(const std::string& name) {
  std::ifstream f(std::string(KORV_FIXTURES_DIR) + "/hprim/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

const std::string kTextMarker = "\n[Texte]\n";

class HprimMethodTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host_ = new rbhost::Host();
    std::string error;
    ASSERT_TRUE(host_->Load(KORV_PLUGIN_PATH, &error)) << error;
  }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }

  // The method with every parameter given; by-reference strings start with
  // marker values so that "not assigned" is visible.
  static rbhost::CallResult Call(const std::string& record, int32_t len, const std::string& key) {
    using rbhost::Kind;
    using rbhost::Value;
    return host_->CallWith("RBDHPRIM", {Value{Kind::String, record}, Value{Kind::Integer, "", len},
                                        Value{Kind::String, "old text"}, Value{Kind::String, key},
                                        Value{Kind::String, "old labo"}, Value{Kind::String, "old dest"}});
  }
  static rbhost::CallResult Call(const std::string& record, const std::string& key) {
    return Call(record, static_cast<int32_t>(record.size()), key);
  }
  // The report text after the header section.
  static std::string ReportText(const rbhost::CallResult& r) {
    const std::string all = r.Text("resultat");
    const size_t at = all.find(kTextMarker);
    return at == std::string::npos ? "<no [Texte] line>" : all.substr(at + kTextMarker.size());
  }

  static rbhost::Host* host_;
};
rbhost::Host* HprimMethodTest::host_ = nullptr;

TEST_F(HprimMethodTest, ShortRecordAssignsNothing) {
  const std::string record = hprim_test::Header({});
  for (int32_t len : {254, 0, -5}) {
    const rbhost::CallResult r = Call(record, len, "");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.result, -1) << len;
    EXPECT_EQ(r.Text("resultat"), "old text") << len;
    EXPECT_EQ(r.Text("labo"), "old labo") << len;
    EXPECT_EQ(r.Text("destinataire"), "old dest") << len;
  }
  const rbhost::CallResult r = Call(record, 255, "");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(ReportText(r), "");
  EXPECT_EQ(r.Text("labo"), "LABO CENTRAL");
  EXPECT_EQ(r.Text("destinataire"), "DR MARTIN");
}

TEST_F(HprimMethodTest, HeaderSectionBytes) {
  RecordFields f;
  f.medecin = std::string(40, ' ');
  f.asciiMode = " 1";
  const std::time_t before = std::time(nullptr);
  const rbhost::CallResult r = Call(Record(f, "x", ""), "");
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(r.result, 0);
  // The date and time lines are those of the local clock during the call.
  auto lines = [](std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "Date = %d/%m/%Y\nHeure = %H:%M:%S\n", &tm);
    return std::string(buf);
  };
  const std::string head = "[En-t\x90te]\nEmetteur = LABO CENTRAL\nCabinet = CABINET DU PARC\nM\x8E"
                           "decin = \nASCII = 1\n";
  const std::string tail = "\n[Texte]\nx";
  const std::string text = r.Text("resultat");
  EXPECT_TRUE(text == head + lines(before) + tail || text == head + lines(after) + tail) << text;
  EXPECT_EQ(r.Text("destinataire"), "");
}

TEST_F(HprimMethodTest, RecordWithNulBytesAndTheExampleBody) {
  // The example body AB, run of three x, C: the dropped last byte is the C.
  std::string record = hprim_test::Header({}) + std::string("AB\x02x\x03" "C");
  record[130] = '\0';  // in the unread part of the header
  EXPECT_EQ(ReportText(Call(record, "")), "ABxxx");
  EXPECT_EQ(ReportText(Call(hprim_test::Header({}) + std::string("\x02\x00" "ab\x02z\x00" "c!", 9), "")),
            "abc");
  // A record longer than len: only len bytes count.
  EXPECT_EQ(ReportText(Call(record + "tail", static_cast<int32_t>(record.size()), "")), "ABxxx");
}

TEST_F(HprimMethodTest, Keys) {
  const std::string body = std::string("AB\x02x\x03" "C");
  const std::string header = hprim_test::Header({});
  EXPECT_EQ(ReportText(Call(header + hprim_test::Scramble(body, "K"), "K")), "ABxxx");
  EXPECT_NE(ReportText(Call(header + hprim_test::Scramble(body, "K"), "L")), "ABxxx");
  EXPECT_EQ(ReportText(Call(header + hprim_test::Scramble(body, "KEY-LONGER-THAN-BODY"), "KEY-LONGER-THAN-BODY")),
            "ABxxx");
  // The key ends at its first NUL byte.
  EXPECT_EQ(ReportText(Call(header + hprim_test::Scramble(body, "K"), std::string("K\0junk", 6))), "ABxxx");
  // Keys are cut at 99 bytes.
  const std::string text(200, 'q');
  std::string key(120, '\0');
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>('!' + i % 90);
  const std::string record = hprim_test::Header({}) + hprim_test::Scramble(hprim_test::RunLengthCode(text),
                                                                           key.substr(0, 99));
  EXPECT_EQ(ReportText(Call(record, key)), text);
}

TEST_F(HprimMethodTest, ModesThroughTheMethod) {
  struct Case {
    const char* mode;  // the two characters of the record
    const char* ascii;  // the "ASCII = " line's number
    std::string in, out;
  } cases[] = {
      {"00", "0", "abc  \r\ndef\xE9\x82", "abc\rdef\x8E\x8E"},
      {"01", "1", "abc  \r\nr{sultat [1] @|****LAB****|****FIN****|",
       "abc\rr\x8Esultat \xA1" "1\xA4 \x88\x9D****LAB****|****FIN****\x9D"},
      {" 1", "1", "r{sultat", "r\x8Esultat"},
      {"07", "7", "abc  \r\ndef\xE9\x82", "abc\r\ndef\xE9\x82"},
      {"05", "5", "abc  \r\ndef", "abc\r\ndef"},
      {"AB", "0", "abc  \r\nd\xE9" "f", "abc\rd\x8E" "f"},  // no digit: mode 0
  };
  for (const Case& c : cases) {
    RecordFields f;
    f.asciiMode = c.mode;
    const rbhost::CallResult r = Call(Record(f, c.in, "hprim"), "hprim");
    EXPECT_EQ(ReportText(r), c.out) << c.mode;
    EXPECT_NE(r.Text("resultat").find(std::string("\nASCII = ") + c.ascii + "\n"), std::string::npos) << c.mode;
  }
}

// A run cut off by the end of the body: the bytes after `len` are the
// caller's and are not read (read, they would complete the run).
TEST_F(HprimMethodTest, RunCutOffByLenReadsNothingAfterIt) {
  const std::string header = hprim_test::Header({});
  struct Case {
    const char* name;
    std::string body, after, text;
  } cases[] = {
      {"0x02 last", "abc\x02", "q\x05!", "ab"},
      {"0x02 v last", "abc\x02q", "\x05!", "ab"},
      {"only 0x02 v", "\x02q", "\x05!", ""},
  };
  for (const Case& c : cases) {
    const std::string record = header + c.body;
    const rbhost::CallResult r = Call(record + c.after, static_cast<int32_t>(record.size()), "");
    ASSERT_EQ(r.result, 0) << c.name;
    EXPECT_EQ(ReportText(r), c.text) << c.name;
  }
}

TEST_F(HprimMethodTest, NamesComeBackWithTheirLength) {
  struct Case {
    std::string medecin, destinataire;
  } cases[] = {
      {"DR ABC-DEF G.H.", "DR ABC-DEF G.H."},
      {"DR L'ABC", "DR L?ABC"},
      {"DR M\xC9NARD_2", "DR M?NARD_2"},
      {std::string("DR\0X", 4), "DR?X"},  // a NUL in the doctor field is filtered, not an end
      {std::string(40, ' '), ""},
  };
  for (const Case& c : cases) {
    RecordFields f;
    f.emetteur = std::string(40, 'L');
    f.medecin = c.medecin;
    const rbhost::CallResult r = Call(Record(f, "ok", ""), "");
    EXPECT_EQ(r.Text("labo"), std::string(40, 'L'));
    EXPECT_EQ(r.Text("destinataire"), c.destinataire) << c.medecin;
    EXPECT_NE(r.Text("resultat").find("\nM\x8E" "decin = " + c.destinataire + "\n"), std::string::npos)
        << c.medecin;
  }
}

// A record written by an independent coder (tests/fixtures/hprim/make_sample.py)
// with the expected text from Python's ISO-8859-1 and Mac OS Roman codecs.
TEST_F(HprimMethodTest, PythonWrittenFixture) {
  const std::string record = ReadFixture("sample.hpr");
  const std::string key = ReadFixture("sample.key");
  ASSERT_FALSE(record.empty());
  const rbhost::CallResult r = Call(record, key);
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(ReportText(r), ReadFixture("sample_text.bin"));
  EXPECT_EQ(r.Text("labo"), "LABORATOIRE BIO SUD");
  EXPECT_EQ(r.Text("destinataire"), "DR DUPONT-MOREAU J.");
}

// The report text as the rules give it, written apart from the decoder
// (whole text, look-ahead by index): spaces before CR or LF removed, then
// the conversion of the mode.
std::string ExpectedText(const std::string& text, int mode) {
  std::string trimmed;
  for (char c : text) {
    if (c == '\r' || c == '\n')
      while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    trimmed += c;
  }
  if (mode != 0 && mode != 1) return trimmed;
  std::string out;
  bool lab = false;
  for (size_t i = 0; i < trimmed.size(); ++i) {
    const bool room = trimmed.size() - i > 11;
    if (room && trimmed.compare(i, 11, "****LAB****") == 0) lab = true;
    if (room && trimmed.compare(i, 11, "****FIN****") == 0) lab = false;
    const unsigned char c = static_cast<unsigned char>(trimmed[i]);
    if (c == '\r' && i + 1 < trimmed.size() && trimmed[i + 1] == '\n') {
      out += '\r';
      ++i;
    } else if (mode == 1) {
      switch (c) {
        case '@': out += '\x88'; break;
        case '[': out += '\xA1'; break;
        case '\\': out += '\x8D'; break;
        case ']': out += '\xA4'; break;
        case '{': out += '\x8E'; break;
        case '}': out += '\x8F'; break;
        case '|': out += lab ? '|' : '\x9D'; break;
        default: out += static_cast<char>(c);
      }
    } else {
      switch (c) {
        case 0xE9: case 0x82: out += '\x8E'; break;
        case 0xE0: out += '\x88'; break;
        case 0xFC: out += '|'; break;
        default: out += static_cast<char>(c);
      }
    }
  }
  return out;
}

// Random reports, coded and scrambled by the test's own coder, come back
// as the rules give them. Long repeats become runs that start and end
// anywhere: inside a blank run before a line end, between CR and LF, in the
// middle of a section marker.
TEST_F(HprimMethodTest, RandomRoundTrips) {
  std::mt19937 rng(20091205);
  const std::string alphabet =
      std::string("abcXYZ \r\n\t\x02\x7F\x80\xE9\x82\xE0\xFC\xFF|{@*LABFIN") + std::string(8, ' ');
  const char* const pieces[] = {"****LAB****", "****FIN****", "***", "\r\n", "  \r\n"};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const size_t n = rng() % (round % 100 < 90 ? 400 : 4000);
    while (text.size() < n) {
      if (rng() % 8 == 0) {
        text += pieces[rng() % std::size(pieces)];
        continue;
      }
      const char c = alphabet[rng() % alphabet.size()];
      text.append(rng() % 6 == 0 ? 1 + rng() % 600 : 1, c);  // long repeats now and then
    }
    std::string key(rng() % 100, '\0');
    for (char& k : key) k = static_cast<char>(1 + rng() % 255);
    const int mode = round % 3 == 0 ? 5 : round % 3 - 1;  // 5, 0, 1
    RecordFields f;
    f.asciiMode = "0" + std::to_string(mode);
    const rbhost::CallResult r = Call(Record(f, text, key, &rng), key);
    ASSERT_EQ(r.result, 0) << "round " << round;
    ASSERT_EQ(ReportText(r), ExpectedText(text, mode)) << "round " << round << " mode " << mode;
  }
}

// The expansion is bounded at 64 MiB: a body that expands to exactly that
// decodes, one run more is refused with every by-reference string empty,
// and so is a 1 MB record of long runs (85 MB of text).
// The host tells the string's length: a len past it is refused and no
// byte after the string is read (the record holds NUL bytes, so its C text
// would be no bound). The host's argument path refuses such a call itself.
TEST_F(HprimMethodTest, LengthPastTheStringIsRefused) {
  std::string record = hprim_test::Header({}) + hprim_test::Scramble(std::string(180, 'r') + "!", "cle");
  record[130] = '\0';
  ASSERT_EQ(record.size(), 437u);
  const int32_t size = static_cast<int32_t>(record.size());
  const struct {
    int32_t len;
    int32_t code;
  } cases[] = {{size, 0}, {size + 1, -37}, {1024, -37}, {INT32_MAX, -37}, {size - 1, 0}};
  for (const auto& c : cases) {
    const rbhost::CallResult r = Call(record, c.len, "cle");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.result, c.code) << c.len;
    if (c.code == 0) {
      EXPECT_EQ(r.Text("labo"), "LABO CENTRAL") << c.len;
    } else {
      EXPECT_EQ(r.Text("resultat"), "") << c.len;
      EXPECT_EQ(r.Text("labo"), "") << c.len;
      EXPECT_EQ(r.Text("destinataire"), "") << c.len;
    }
  }
  const rbhost::CallResult refused = host_->Call("RBDHPRIM", {record, "1024", "cle"});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "len 1024 is past the end of donnees (437 bytes)");
  EXPECT_TRUE(host_->Call("RBDHPRIM", {record, std::to_string(size), "cle"}).ok);
}

TEST_F(HprimMethodTest, ExpansionOverTheBoundIsRefused) {
  const uint64_t bound = uint64_t{64} << 20;
  const uint64_t runs = (bound - 4) / 255;  // 4 literal bytes end the body
  ASSERT_EQ(runs * 255 + 4, bound);
  std::string blanks;
  for (uint64_t i = 0; i < runs; ++i) blanks += std::string("\x02 \xFF", 3);
  // The blanks stand before a line end: the text that comes back is small.
  const std::string atTheBound = blanks + "\nok!";
  std::string longRuns;
  while (longRuns.size() < (1u << 20)) longRuns += std::string("\x02-\xFF", 3);
  struct Case {
    const char* name;
    std::string body;
    int32_t code;
  } cases[] = {
      {"exactly 64 MiB", atTheBound, 0},
      {"one run more", std::string("\x02 \xFF", 3) + atTheBound, -63},
      {"1 MB of long runs", longRuns, -63},
  };
  for (const Case& c : cases) {
    const rbhost::CallResult r = Call(hprim_test::Header({}) + hprim_test::Scramble(c.body, "cle"), "cle");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.result, c.code) << c.name;
    if (c.code == 0) {
      EXPECT_EQ(ReportText(r), "\nok") << c.name;
      EXPECT_EQ(r.Text("labo"), "LABO CENTRAL") << c.name;
    } else {
      EXPECT_EQ(r.Text("resultat"), "") << c.name;
      EXPECT_EQ(r.Text("labo"), "") << c.name;
      EXPECT_EQ(r.Text("destinataire"), "") << c.name;
    }
  }
}

}  // namespace
