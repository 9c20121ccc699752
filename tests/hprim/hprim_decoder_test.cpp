// The decoder's operations one by one, on small byte-exact cases.
#include "hprim/hprim_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "hprim_record_builder.h"
#include "platform/fault_injection.h"
#include "platform/result_codes.h"
#include "services/win_platform.h"
#include "tests/support/fault_switch.h"

namespace {

using korv::HprimDecoder;
using korv::HprimHeader;

// Checks the HPRIM decoder from single conversions up to the complete report. The fixture's
// helpers Run, Convert and Expand each pass a string to one decoder operation, expect success,
// copy the output and free it, so that a test is mostly a table of inputs and expected texts. The
// decoder works with the fixture's services object, which must be initialised first and is also
// used to free the buffers. The HprimReport tests at the end do without the fixture and call
// DecodeHprimReport, which runs header parsing, descrambling, expansion and conversion on one
// record.
class HprimDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services_.Init(0);
    decoder_.Init(&services_);
  }
  void TearDown() override { decoder_.Term(); }

  using Op = int32_t (HprimDecoder::*)(const uint8_t*, uint32_t, uint8_t**, uint32_t*);
  // Takes a pointer to member, so one helper serves the three conversions that share this
  // signature. Checks are EXPECT because gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  std::string Run(Op op, const std::string& in) {
    uint8_t* out = nullptr;
    uint32_t length = 0;
    EXPECT_EQ((decoder_.*op)(reinterpret_cast<const uint8_t*>(in.data()), static_cast<uint32_t>(in.size()),
                             &out, &length),
              korv::kOk);
    // Built from pointer and length, so a NUL inside the output would show up in the comparison
    // instead of ending the text.
    std::string s(reinterpret_cast<const char*>(out), length);
    // The terminator sits at index length and is not counted in it, so the buffer must hold at
    // least length + 1 bytes.
    EXPECT_EQ(out[length], 0) << "texts are NUL-terminated";
    services_.Free(out);
    return s;
  }
  // Separate from Run because ConvertReportText also takes the mode, which selects the conversion
  // applied.
  std::string Convert(const std::string& in, int32_t mode) {
    uint8_t* out = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(decoder_.ConvertReportText(reinterpret_cast<const uint8_t*>(in.data()),
                                         static_cast<uint32_t>(in.size()), mode, &out, &length),
              korv::kOk);
    std::string s(reinterpret_cast<const char*>(out), length);
    services_.Free(out);
    return s;
  }
  // Body bytes as given (no run-length coding added), descrambled with key.
  // The body sits in a heap block of exactly its size, so ASan sees any
  // read past its end.
  std::string Expand(const std::string& body, const char* key, int32_t mode = 5) {
    // The default mode 5 is one of those that convert neither characters nor line ends, so the
    // expanded bytes can be compared as they are.
    const std::unique_ptr<uint8_t[]> exact(new uint8_t[body.size()]);
    std::memcpy(exact.get(), body.data(), body.size());
    uint8_t* out = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(decoder_.DescrambleAndExpand(exact.get(), static_cast<uint32_t>(body.size()), key, mode, &out,
                                           &length),
              korv::kOk);
    std::string s(reinterpret_cast<const char*>(out), length);
    services_.Free(out);
    return s;
  }

  // Declared before decoder_, so it is destroyed after the decoder that holds a pointer to it.
  korv::WinPlatform services_;
  HprimDecoder decoder_;
};

// ------------------------------------------------------------ run-length code
TEST_F(HprimDecoderTest, RunLengthCodeCases) {
  // Byte 0x02 starts a run: the value follows, then the count. "AB", 0x02, 'x', 0x03, "C" expands
  // to "ABxxxC", and dropping the last byte gives "ABxxx". The drop applies to the expanded text,
  // not to the body: 'a' and a final run of four 'q' leave three 'q'. The result then ends at its
  // first NUL.
  struct Case {
    const char* name;
    std::string body;
    std::string text;
  };
  // Bodies with a NUL inside need the explicit length. Literals are split after some escapes
  // because "\x03C" would be read as a single hex escape.
  const Case cases[] = {
      {"run then literal; last byte dropped", std::string("AB\x02x\x03" "C"), "ABxxx"},
      {"0x02 0x00 is nothing", std::string("ab\x02\x00" "cd", 6), "abc"},
      {"run of count 0 is nothing", std::string("ab\x02z\x00" "cd", 7), "abc"},
      {"literal 0x02 as a run", std::string("a\x02\x02\x01" "b!"), "a\x02" "b"},
      {"run of 255", std::string("\x02-\xff!"), std::string(255, '-')},
      {"run as last item: its last byte dropped", std::string("a\x02q\x04"), "aqqq"},
      {"a single byte gives the empty text", "x", ""},
      {"empty body", "", ""},
      {"text ends at its first NUL", std::string("ab\x00" "cd!", 6), "ab"},
      {"NUL produced by a literal only", std::string("\x02\x00\x00x!", 5), ""},
      // Cut-off runs: the walk ends, nothing past the body is read.
      {"0x02 as the last byte", std::string("abc\x02"), "ab"},
      {"0x02 v as the last two bytes", std::string("abc\x02q"), "ab"},
      {"only a cut-off run", std::string("\x02"), ""},
  };
  // The empty key leaves the body as it is, so these cases test the expansion alone.
  for (const Case& c : cases) {
    EXPECT_EQ(Expand(c.body, ""), c.text) << c.name;
  }
}

TEST_F(HprimDecoderTest, KeyDescramblesRepeatingAndIsCutAt99Bytes) {
  const std::string body = hprim_test::RunLengthCode("resultat normal");  // ends in the dropped byte
  EXPECT_EQ(Expand(hprim_test::Scramble(body, "K"), "K"), "resultat normal");
  EXPECT_EQ(Expand(hprim_test::Scramble(body, "clef"), "clef"), "resultat normal");
  // A key that is wrong only in its fourth character must not give the text back.
  EXPECT_NE(Expand(hprim_test::Scramble(body, "clef"), "clex"), "resultat normal");
  // A key longer than the body: only its first bytes count.
  const std::string longKey(80, 'k');
  EXPECT_EQ(Expand(hprim_test::Scramble(body, longKey), longKey.c_str()), "resultat normal");

  // Over 99 bytes the key is cut: it decodes like its first 99 bytes.
  std::string key150;
  // The letters repeat every 26 bytes, and 99 is not a multiple of 26. For a body byte at index 99
  // the uncut key would supply 'V' (99 % 26 = 21), while the key cut to 99 bytes starts again at
  // 'A'.
  for (int i = 0; i < 150; ++i) key150 += static_cast<char>('A' + i % 26);
  const std::string bigBody = hprim_test::RunLengthCode(std::string(300, '.') + "fin");
  // Scrambled with the first 99 bytes only, then decoded with all 150: the text comes back only if
  // the decoder ignores the rest of the key.
  const std::string scrambled = hprim_test::Scramble(bigBody, key150.substr(0, 99));
  EXPECT_EQ(Expand(scrambled, key150.c_str()), std::string(300, '.') + "fin");
  EXPECT_EQ(Expand(scrambled, key150.substr(0, 99).c_str()), Expand(scrambled, key150.c_str()));
}

// ------------------------------------------------------------- conversions
TEST_F(HprimDecoderTest, TrimLineEndSpaces) {
  // Only spaces directly before CR or LF are removed, however many there are. A line of spaces
  // alone becomes an empty line, and its line end is kept.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc  \r\ndef", "abc\r\ndef"},
      {"a \nb   \rc", "a\nb\rc"},
      {"tab\t \r", "tab\t\r"},       // tabs stay, the spaces after them go
      {"a  b\r", "a  b\r"},          // inner spaces stay
      {"end   ", "end   "},          // not before a line end
      {"   \r\n   \n", "\r\n\n"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(&HprimDecoder::TrimLineEndSpaces, c.in), c.out) << c.in;
}

TEST_F(HprimDecoderTest, EightBitToMacTable) {
  // Every byte: listed bytes become Macintosh Roman, the others stay.
  const std::pair<uint8_t, uint8_t> listed[] = {
      {0x82, 0x8E}, {0xE9, 0x8E}, {0x85, 0x88}, {0xE0, 0x88}, {0x86, 0x89}, {0xE2, 0x89}, {0x87, 0x8D},
      {0xE7, 0x8D}, {0x88, 0x90}, {0xEA, 0x90}, {0x89, 0x91}, {0xEB, 0x91}, {0x8A, 0x8F}, {0xE8, 0x8F},
      {0x8C, 0x94}, {0xEE, 0x94}, {0x93, 0x99}, {0xF4, 0x99}, {0x96, 0x9F}, {0xFB, 0x9F}, {0x97, 0x9D},
      {0xF9, 0x9D}, {0xA7, 0xA1}, {0xBA, 0xA1}, {0xA9, 0x95}, {0xEF, 0x95}, {0xB4, 0xD5}, {0xFC, 0x7C},
  };
  std::string in, expected;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  // NUL is left out of the input.
  for (int b = 1; b < 256; ++b) {
    if (b == 0x0D) continue;  // line ends have their own case
    in += static_cast<char>(b);
    uint8_t want = static_cast<uint8_t>(b);
    // Compares with the input byte b, not with want, so each byte is mapped once. 0xE0 becomes
    // 0x88 and must not go on to 0x90, although 0x88 is itself a listed input.
    for (const auto& [from, to] : listed)
      if (from == b) want = to;
    expected += static_cast<char>(want);
  }
  EXPECT_EQ(Run(&HprimDecoder::EightBitToMac, in), expected);
  // Only the LF directly after a CR is dropped. A lone CR or LF stays, LF CR keeps both bytes, and
  // CR CR LF becomes CR CR.
  EXPECT_EQ(Run(&HprimDecoder::EightBitToMac, "a\r\nb\rc\nd\n\re\r\r\n"), "a\rb\rc\nd\n\re\r\r");
}

// Replaces ASCII punctuation by accented letters and signs, for example '{' by 0x8E. The bar
// depends on position: between ****LAB**** and ****FIN**** it stays a bar, elsewhere it becomes
// 0x9D, and a later ****LAB**** opens the section again.
TEST_F(HprimDecoderTest, FrenchSevenBitToMac) {
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"letters", "r{sultat [1]", "r\x8Esultat \xA1" "1\xA4"},
      {"at, backslash, braces", "@\\{}", "\x88\x8D\x8E\x8F"},
      {"bar outside the lab section", "o|", "o\x9D"},
      {"bar inside the lab section", "****LAB****a|b****FIN****|", "****LAB****a|b****FIN****\x9D"},
      {"section opened again", "|****LAB****|****FIN****|****LAB****|x",
       "\x9D****LAB****|****FIN****\x9D****LAB****|x"},
      {"marker with nothing after it is not a marker", "|****LAB****", "\x9D****LAB****"},
      {"marker must be upper case", "****lab****|", "****lab****\x9D"},
      {"line ends", "a\r\nb\rc\nd", "a\rb\rc\nd"},
      {"8-bit bytes stay", "\xE9\x82", "\xE9\x82"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(&HprimDecoder::FrenchSevenBitToMac, c.in), c.out) << c.name;
}

TEST_F(HprimDecoderTest, ConvertReportTextByMode) {
  // One sample for every step: spaces before a line end, CR LF, two 8-bit bytes and two 7-bit
  // characters. Modes 0, 2 and 3 change the 8-bit pair, mode 1 changes "{|", and the other modes
  // change neither. The spaces are trimmed in every mode listed.
  const std::string text = "abc  \r\ndef \xE9\x82{|";
  struct Case {
    int32_t mode;
    std::string out;
  } cases[] = {
      {0, "abc\rdef \x8E\x8E{|"},
      {2, "abc\rdef \x8E\x8E{|"},
      {3, "abc\rdef \x8E\x8E{|"},
      {1, "abc\rdef \xE9\x82\x8E\x9D"},
      {5, "abc\r\ndef \xE9\x82{|"},   // no conversion, line ends included
      {7, "abc\r\ndef \xE9\x82{|"},
      {-1, "abc\r\ndef \xE9\x82{|"},
      {0x10001, "abc\rdef \xE9\x82\x8E\x9D"},  // taken as a 16-bit value: 1
  };
  for (const Case& c : cases) EXPECT_EQ(Convert(text, c.mode), c.out) << "mode " << c.mode;
}

// ------------------------------------------------------------------ header
TEST_F(HprimDecoderTest, ParseHeaderFields) {
  struct Case {
    const char* name;
    hprim_test::RecordFields fields;
    std::string emetteur, cabinet, medecin;
    int32_t asciiMode, secondNumber;
  };
  // Starts from the default fields and applies one edit, so each case below names only what
  // differs from a plain record.
  auto with = [](auto edit) {
    hprim_test::RecordFields f;
    edit(f);
    return f;
  };
  // The doctor field follows its own rule: a byte outside its accepted characters, NUL included,
  // becomes '?', whereas a NUL ends the sender and practice fields.
  const Case cases[] = {
      {"plain", {}, "LABO CENTRAL", "CABINET DU PARC", "DR MARTIN", 5, 0},
      {"doctor name characters kept", with([](auto& f) { f.medecin = "DR ABC-DEF G.H._9"; }), "LABO CENTRAL",
       "CABINET DU PARC", "DR ABC-DEF G.H._9", 5, 0},
      {"other doctor bytes become ?", with([](auto& f) { f.medecin = std::string("DR L'ABC \xE9\x00x", 12); }),
       "LABO CENTRAL", "CABINET DU PARC", "DR L?ABC ??x", 5, 0},
      {"fields of spaces are empty",
       with([](auto& f) { f.medecin = f.emetteur = f.cabinet = ""; }), "", "", "", 5, 0},
      {"NUL ends sender and practice early",
       with([](auto& f) {
         f.emetteur = std::string("LAB\0XYZ", 7);
         // The NUL ends the field first and the spaces before it are trimmed afterwards, which
         // leaves "CAB".
         f.cabinet = std::string("CAB  \0Q", 7);
       }),
       "LAB", "CAB", "DR MARTIN", 5, 0},
      {"40 bytes, no padding", with([](auto& f) { f.emetteur = std::string(40, 'E'); }), std::string(40, 'E'),
       "CABINET DU PARC", "DR MARTIN", 5, 0},
      {"numbers with a blank and a zero", with([](auto& f) {
         f.asciiMode = " 1";
         f.secondNumber = "01";
       }),
       "LABO CENTRAL", "CABINET DU PARC", "DR MARTIN", 1, 1},
      {"letters give 0; sign allowed", with([](auto& f) {
         f.asciiMode = "AB";
         f.secondNumber = "-7";
       }),
       "LABO CENTRAL", "CABINET DU PARC", "DR MARTIN", 0, -7},
      {"digit then letter", with([](auto& f) { f.asciiMode = "3x"; }), "LABO CENTRAL", "CABINET DU PARC",
       "DR MARTIN", 3, 0},
      {"only two characters are read", with([](auto& f) { f.asciiMode = "12"; f.secondNumber = "34"; }),
       "LABO CENTRAL", "CABINET DU PARC", "DR MARTIN", 12, 34},
  };
  for (const Case& c : cases) {
    const std::string record = hprim_test::Header(c.fields) + "body";
    HprimHeader* h = nullptr;
    const uint8_t* body = nullptr;
    uint32_t bodyLength = 0;
    // ASSERT, because the header is dereferenced below and stays null when parsing fails.
    ASSERT_EQ(decoder_.ParseHprimRecord(reinterpret_cast<const uint8_t*>(record.data()),
                                        static_cast<int32_t>(record.size()), &h, &body, &bodyLength),
              korv::kOk)
        << c.name;
    EXPECT_EQ(h->emetteur, c.emetteur) << c.name;
    EXPECT_EQ(h->cabinet, c.cabinet) << c.name;
    EXPECT_EQ(h->medecin, c.medecin) << c.name;
    EXPECT_EQ(h->asciiMode, c.asciiMode) << c.name;
    EXPECT_EQ(h->secondNumber, c.secondNumber) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body), bodyLength), "body") << c.name;
    // Only the header is handed over for freeing; the body pointer is not released.
    services_.Free(h);
  }
}

TEST_F(HprimDecoderTest, RecordLengthBounds) {
  const std::string record = hprim_test::Header({}) + "xyz";
  // The body starts at offset 256, yet 255 bytes are already accepted. For 255 the body length
  // must therefore be 0 and not 255 - 256, which would wrap to a huge unsigned value; 259 gives 3.
  struct Case {
    int32_t len;
    int32_t code;
    uint32_t bodyLength;
  } cases[] = {{-1, korv::kErrRecordTooShort, 0}, {0, korv::kErrRecordTooShort, 0},
               {254, korv::kErrRecordTooShort, 0}, {255, korv::kOk, 0},
               {256, korv::kOk, 0},  {259, korv::kOk, 3}};
  for (const Case& c : cases) {
    // Exactly len bytes are readable.
    std::string exact = record.substr(0, c.len > 0 ? static_cast<size_t>(c.len) : 0);
    HprimHeader* h = nullptr;
    const uint8_t* body = nullptr;
    // Preset to a value no case expects, so the check below shows that the length is set to 0 on
    // failure too.
    uint32_t bodyLength = 99;
    EXPECT_EQ(decoder_.ParseHprimRecord(reinterpret_cast<const uint8_t*>(exact.data()), c.len, &h, &body,
                                        &bodyLength),
              c.code)
        << c.len;
    EXPECT_EQ(bodyLength, c.bodyLength) << c.len;
    EXPECT_EQ(h == nullptr, c.code != korv::kOk) << c.len;
    if (h != nullptr) services_.Free(h);
  }
}

// --------------------------------------------------------- the whole method
TEST(HprimReport, HeaderSectionWithFixedClock) {
  korv::WinPlatform services;
  services.Init(0);
  std::tm clock{};
  clock.tm_mday = 5;
  clock.tm_mon = 2;  // March
  clock.tm_year = 109;
  clock.tm_hour = 8;
  clock.tm_min = 4;
  clock.tm_sec = 9;
  hprim_test::RecordFields f;
  f.medecin = std::string(40, ' ');
  f.asciiMode = "01";
  const std::string record = hprim_test::Record(f, "r{sultat", "cle");
  uint8_t* text = nullptr;
  uint32_t length = 0;
  korv::HprimNames names{};
  ASSERT_EQ(korv::DecodeHprimReport(&services, reinterpret_cast<const uint8_t*>(record.data()),
                                    static_cast<int32_t>(record.size()), "cle", &text, &length, &names, &clock),
            korv::kOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text), length),
            "[En-t\x90te]\nEmetteur = LABO CENTRAL\nCabinet = CABINET DU PARC\nM\x8E" "decin = \nASCII = 1\n"
            "Date = 05/03/2009\nHeure = 08:04:09\n\n[Texte]\nr\x8Esultat");
  EXPECT_STREQ(names.labo, "LABO CENTRAL");
  EXPECT_STREQ(names.destinataire, "");
  services.Free(text);

  clock.tm_mday = 31;
  clock.tm_mon = 11;
  clock.tm_hour = 23;
  clock.tm_min = 10;
  clock.tm_sec = 59;
  ASSERT_EQ(korv::DecodeHprimReport(&services, reinterpret_cast<const uint8_t*>(record.data()),
                                    static_cast<int32_t>(record.size()), "cle", &text, &length, &names, &clock),
            korv::kOk);
  EXPECT_NE(std::string(reinterpret_cast<char*>(text), length).find("Date = 31/12/2009\nHeure = 23:10:59\n"),
            std::string::npos);
  services.Free(text);
}

// Every allocation of the method may fail: the answer is -7 and nothing is
// handed out (ASan's leak check sees anything left behind).
TEST(HprimReport, KORV_NEEDS_FAULT_SWITCH(AllocationFailuresGiveNoMemory)) {
  korv::WinPlatform services;
  services.Init(0);
  const std::string record = hprim_test::Record({}, "texte du compte rendu", "k");
  bool succeeded = false;
  for (uint64_t n = 1; n < 20 && !succeeded; ++n) {
    korv::fault::Arm(korv::fault::Site::kAllocate, n);
    uint8_t* text = nullptr;
    uint32_t length = 0;
    korv::HprimNames names{};
    const int32_t code = korv::DecodeHprimReport(&services, reinterpret_cast<const uint8_t*>(record.data()),
                                                 static_cast<int32_t>(record.size()), "k", &text, &length, &names);
    const bool fired = korv::fault::Fired(korv::fault::Site::kAllocate);
    korv::fault::DisarmAll();
    if (fired) {
      EXPECT_EQ(code, korv::kErrNoMemory) << "allocation " << n;
      EXPECT_EQ(text, nullptr) << "allocation " << n;
    } else {
      ASSERT_EQ(code, korv::kOk);
      services.Free(text);
      succeeded = true;
    }
  }
  EXPECT_TRUE(succeeded);
}

}  // namespace
