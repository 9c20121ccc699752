// Macintosh <-> Windows text conversion: every byte value of both
// directions against a table built from Python's mac_roman and cp1252
// codecs plus the system's own fallbacks, and the line-end rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/result_codes.h"
#include "services/win_platform.h"
#include "tests/platform/python_oracle.h"
#include "tests/support/fault_switch.h"
#include "tests/support/processor_paths.h"

namespace korv {
namespace {

using ByteMap = std::array<int, 256>;

// Byte b of one character set re-encoded in the other, -1 when the other
// has no such character.
ByteMap CodecMap(const char* from, const char* to) {
  const std::string script = std::string(
                                 "for b in range(256):\n"
                                 "  try: print(bytes([b]).decode('") +
                             from + "').encode('" + to +
                             "')[0])\n"
                             "  except Exception: print(-1)\n";
  const std::string out = oracle::RunPython(script);
  ByteMap map;
  map.fill(-2);
  std::istringstream in(out);
  for (int b = 0; b < 256; ++b) in >> map[b];
  return map;
}

// The oracle: ASCII stays; the listed codes pass unchanged; the fallbacks
// are the system's own; every other code is what the codecs say.
ByteMap Expected(const char* from, const char* to, const std::set<int>& unchanged,
                 const std::map<int, int>& fallbacks) {
  const ByteMap codec = CodecMap(from, to);
  ByteMap expected;
  for (int b = 0; b < 256; ++b) {
    if (b < 0x80 || unchanged.count(b)) {
      expected[b] = b;
    } else if (fallbacks.count(b)) {
      expected[b] = fallbacks.at(b);
    } else {
      expected[b] = codec[b];
    }
  }
  return expected;
}

std::set<int> Range(std::initializer_list<std::pair<int, int>> ranges) {
  std::set<int> s;
  for (auto [lo, hi] : ranges)
    for (int b = lo; b <= hi; ++b) s.insert(b);
  return s;
}

class TextConversionTest : public ::testing::Test {
 protected:
  void SetUp() override { services.Init(0); }
  void TearDown() override {
    fault::DisarmAll();
    services.Release(reinterpret_cast<void**>(&buffer), 0);
  }

  // A services buffer holding text; the conversions may replace it.
  void Load(const std::string& text) {
    services.Release(reinterpret_cast<void**>(&buffer), 0);
    length = static_cast<uint32_t>(text.size());
    buffer = static_cast<uint8_t*>(services.Allocate(length));
    if (length != 0) {
      ASSERT_NE(buffer, nullptr);
      std::memcpy(buffer, text.data(), length);
    }
  }
  std::string Held() const { return std::string(reinterpret_cast<const char*>(buffer), length); }

  WinPlatform services;
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
};

TEST_F(TextConversionTest, MacToWindowsEveryByte) {
  const ByteMap expected =
      Expected("mac_roman", "cp1252",
               Range({{0xA2, 0xA3}, {0xA5, 0xA5}, {0xAB, 0xAB}, {0xAD, 0xAD}, {0xB0, 0xB0}, {0xB2, 0xB3},
                      {0xB6, 0xBD}, {0xC3, 0xC3}, {0xC5, 0xC6}, {0xD7, 0xD7}, {0xDA, 0xDA}, {0xDE, 0xDF},
                      {0xE1, 0xE3}, {0xF0, 0xF0}, {0xF5, 0xF5}, {0xF7, 0xFF}}),
               // dashes, single quotes, single guillemets, and Y with diaeresis
               {{0xD0, 0x2D}, {0xD1, 0x5F}, {0xD4, 0x27}, {0xD5, 0x27}, {0xDC, 0x3C}, {0xDD, 0x3E}, {0xD9, 0xFF}});
  std::string all, want;
  for (int b = 0; b < 256; ++b) {
    ASSERT_GE(expected[b], 0) << "oracle has no value for " << b;
    all += char(b);
    want += char(expected[b]);
    if (b == 0x0D) want += '\n';  // CR becomes CR LF
  }
  Load(all);
  ASSERT_EQ(services.MacToWindows(&buffer, &length), kOk);
  ASSERT_EQ(length, 257u);
  for (int i = 0; i < 257; ++i) {
    EXPECT_EQ(uint8_t(Held()[i]), uint8_t(want[i])) << "output byte " << i;
  }
}

TEST_F(TextConversionTest, WindowsToMacEveryByte) {
  const ByteMap expected =
      Expected("cp1252", "mac_roman",
               Range({{0x81, 0x82}, {0x84, 0x84}, {0x8A, 0x8A}, {0x8D, 0x90}, {0x95, 0x95}, {0x98, 0x98},
                      {0x9A, 0x9A}, {0x9D, 0x9E}, {0xA2, 0xA4}, {0xA6, 0xA6}, {0xAA, 0xAA}, {0xAD, 0xAD},
                      {0xAF, 0xAF}, {0xB2, 0xB4}, {0xB7, 0xBA}, {0xBC, 0xBE}, {0xD0, 0xD0}, {0xD7, 0xD7},
                      {0xDD, 0xDE}, {0xF0, 0xF0}, {0xFD, 0xFE}}),
               {{0x91, 0x27}, {0x92, 0x27}});  // both single quotes
  std::string all, want;
  for (int b = 0; b < 256; ++b) {
    ASSERT_GE(expected[b], 0) << "oracle has no value for " << b;
    all += char(b);
    if (b != 0x0A) want += char(expected[b]);  // LF is dropped
  }
  Load(all);
  ASSERT_EQ(services.WindowsToMac(&buffer, &length), kOk);
  ASSERT_EQ(length, 255u);
  for (int i = 0; i < 255; ++i) {
    EXPECT_EQ(uint8_t(Held()[i]), uint8_t(want[i])) << "output byte " << i;
  }
}

TEST_F(TextConversionTest, LineEnds) {
  struct Case {
    const char* name;
    bool toWindows;
    std::string in, out;
  };
  const Case cases[] = {
      {"CR becomes CR LF", true, "A\rB", "A\r\nB"},
      {"the byte after CR is not looked at", true, "\r\n", "\r\n\n"},
      {"two CRs", true, "\r\r", "\r\n\r\n"},
      {"no CR", true, "AB\x8E", "AB\xE9"},
      {"empty Mac text", true, "", ""},
      {"CR LF becomes CR", false, "A\r\nB", "A\rB"},
      {"a lone LF joins lines", false, "A\nB", "AB"},
      {"CR LF twice", false, "\r\n\r\n", "\r\r"},
      {"line feeds only", false, "\n\n\n", ""},
      {"no LF", false, "AB\xE9", "AB\x8E"},
  };
  for (const auto& c : cases) {
    Load(c.in);
    const uint8_t* before = buffer;
    const int32_t rc = c.toWindows ? services.MacToWindows(&buffer, &length) : services.WindowsToMac(&buffer, &length);
    EXPECT_EQ(rc, kOk) << c.name;
    EXPECT_EQ(Held(), c.out) << c.name;
    if (!c.toWindows && c.in.find('\n') == std::string::npos) {
      EXPECT_EQ(buffer, before) << c.name << ": no LF keeps the buffer";
    }
    if (c.toWindows && !c.in.empty()) {
      EXPECT_NE(buffer, before) << c.name << ": a new buffer every time";
    }
  }
}

// Without memory for the new buffer the caller keeps its own: bytes mapped,
// line ends as they were, length unchanged, and the out-of-memory code.
TEST_F(TextConversionTest, KORV_NEEDS_FAULT_SWITCH(AllocationFailureKeepsCallersBuffer)) {
  Load("\x8E\rx");
  const uint8_t* before = buffer;
  fault::Arm(fault::Site::kAllocate, 1);
  EXPECT_EQ(services.MacToWindows(&buffer, &length), kErrNoMemory);
  EXPECT_EQ(buffer, before);
  EXPECT_EQ(Held(), "\xE9\rx");

  Load("\xE9\r\nx");
  before = buffer;
  fault::Arm(fault::Site::kAllocate, 1);
  EXPECT_EQ(services.WindowsToMac(&buffer, &length), kErrNoMemory);
  EXPECT_EQ(buffer, before);
  EXPECT_EQ(Held(), "\x8E\r\nx");
}

TEST_F(TextConversionTest, RoundTripFoldsOnlyTheFallbacks) {
  // Windows -> Mac -> Windows: letters survive, single quotes become '.
  Load("caf\xE9 \x91q\x92 \xAB\xBB\r\n");
  ASSERT_EQ(services.WindowsToMac(&buffer, &length), kOk);
  ASSERT_EQ(services.MacToWindows(&buffer, &length), kOk);
  EXPECT_EQ(Held(), "caf\xE9 'q' \xAB\xBB\r\n");
}

// Long texts take the word-at-a-time path or the vector kernels (32-byte
// blocks; one line end in a block is cut or widened by a second store,
// several byte by byte); one byte at a time takes the table path. Line ends
// at every offset, from dense to sparse, runs of ASCII and high bytes
// mixed: on every processor path the whole text converts as its bytes do
// one by one.
TEST_F(TextConversionTest, LongTextsConvertAsTheirBytesDo) {
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int round = 0; round < 400; ++round) {
    std::string text(1 + next() % (round < 200 ? 300 : 3000), '\0');
    const uint32_t lineEnds = 1 + round % 7;  // from dense to sparse
    const uint32_t high = round % 3 == 0 ? 0 : 3;  // some texts pure ASCII
    for (char& c : text) {
      const uint32_t v = next() % (round % 5 == 0 ? 512 : 64);
      c = v < lineEnds ? '\r' : v < 2 * lineEnds ? '\n' : v < 2 * lineEnds + high ? char(0x80 + next() % 128)
                                                                                  : char(0x20 + next() % 95);
    }
    for (bool toWindows : {true, false}) {
      std::string byteWise;
      for (char c : text) {
        Load(std::string(1, c));
        ASSERT_EQ(toWindows ? services.MacToWindows(&buffer, &length) : services.WindowsToMac(&buffer, &length), kOk);
        byteWise += Held();
      }
      for (const korvtest::ProcessorPath& path : korvtest::ProcessorPaths()) {
        korvtest::OnPath on(path);
        Load(text);
        ASSERT_EQ(toWindows ? services.MacToWindows(&buffer, &length) : services.WindowsToMac(&buffer, &length),
                  kOk);
        ASSERT_EQ(Held(), byteWise) << "round " << round << (toWindows ? " to Windows, " : " to Macintosh, ")
                                    << path.name;
      }
    }
  }
}

// Within one buffer (the decrypted text lies behind the two key headers):
// the same Windows form as a copy gives, for texts with no CR, fewer CRs
// than the offset (moved forward only), and many more (moved back from the
// end, by the vector kernel where it may run), on every processor path; and
// a refusal, nothing changed, when the buffer cannot hold the wider text.
TEST_F(TextConversionTest, MacToWindowsInPlaceMatchesTheCopy) {
  uint32_t seed = 99;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (uint32_t at : {0u, 5u, 448u}) {
    for (uint32_t crEvery : {0u, 3u, 40u, 1000u}) {
      for (uint32_t n : {0u, 1u, 31u, 64u, 700u, 5000u, 60000u}) {
        std::string text(n, '\0');
        for (char& c : text) {
          c = crEvery != 0 && next() % crEvery == 0 ? '\r' : next() % 9 == 0 ? char(0x80 + next() % 128)
                                                                          : char(0x20 + next() % 95);
        }
        uint8_t* copy = nullptr;
        uint32_t copyLength = 0;
        ASSERT_EQ(services.MacToWindowsCopy(reinterpret_cast<const uint8_t*>(text.data()), n, 1, &copy, &copyLength),
                  kOk);
        const std::string expected(reinterpret_cast<char*>(copy), copyLength);
        services.Free(copy);
        for (const korvtest::ProcessorPath& path : korvtest::ProcessorPaths()) {
          korvtest::OnPath on(path);
          std::vector<uint8_t> buffer(std::max<size_t>(at + n, copyLength) + 1, 0xEE);
          std::memcpy(buffer.data() + at, text.data(), n);
          uint32_t length = 0;
          ASSERT_EQ(services.MacToWindowsInPlace(buffer.data(), uint32_t(buffer.size()), at, n, 1, &length), kOk);
          EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), length), expected)
              << "at " << at << ", CR every " << crEvery << ", " << n << " bytes, " << path.name;
          // One byte too few for the text and what is asked after it.
          const uint32_t extra = uint32_t(buffer.size()) - copyLength + 1;
          std::memcpy(buffer.data() + at, text.data(), n);
          const std::vector<uint8_t> held = buffer;
          EXPECT_EQ(services.MacToWindowsInPlace(buffer.data(), uint32_t(buffer.size()), at, n, extra, &length),
                    kErrNoMemory);
          EXPECT_TRUE(buffer == held);
        }
      }
    }
  }
}

// The scan before the widening in place gives what FindFirst, a count of
// the CRs and a search for the first NUL give, on every processor path:
// texts of "#" that open no marker, NULs before and after it, the marker
// cut by the end, at the edges of the kernels' blocks.
TEST_F(TextConversionTest, ScanMacTextMatchesTheSearches) {
  const std::string marker = "#DESTBEGIN#";
  uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  std::vector<std::string> texts = {"", "#", "\r", std::string(1, '\0'), marker, "#DESTBEGIN", "\r#DESTBEGIN#\r"};
  for (uint32_t n : {1u, 30u, 63u, 64u, 65u, 200u, 3000u}) {
    for (int round = 0; round < 12; ++round) {
      std::string text(n, 'a');
      for (char& c : text) {
        const uint32_t r = next() % 100;
        c = r < 8 ? '\r' : r < 9 ? '#' : r < 10 && round % 3 == 0 ? '\0' : r < 20 ? char(0x80 + r) : char('a' + r % 26);
      }
      if (round % 2 == 0) text.replace(next() % n, marker.size(), marker);  // may be cut by the end
      texts.push_back(text.substr(0, n));
    }
  }
  for (const std::string& text : texts) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = uint32_t(text.size());
    const int32_t found = services.FindFirst(bytes, n, marker.c_str());
    const uint32_t split = found < 0 ? n : uint32_t(found);
    const size_t nul = text.substr(0, split).find('\0');
    const uint32_t expectedNul = nul == std::string::npos ? n : uint32_t(nul);
    const auto crsBefore = [&](uint32_t end) { return uint64_t(std::count(text.begin(), text.begin() + end, '\r')); };
    for (const korvtest::ProcessorPath& path : korvtest::ProcessorPaths()) {
      korvtest::OnPath on(path);
      const Platform::MacTextScan scan = services.ScanMacText(bytes, n, marker.c_str());
      EXPECT_EQ(scan.split, split) << path.name;
      EXPECT_EQ(scan.crs, crsBefore(split)) << path.name;
      EXPECT_EQ(scan.nul, expectedNul) << path.name;
      if (expectedNul < n) {
        EXPECT_EQ(scan.crsBeforeNul, crsBefore(expectedNul)) << path.name;
      }
    }
  }
}

// The measure taken before a text is converted: its length to the first
// NUL, never past `most`, and the line feeds the conversion will drop, on
// every processor path, from every alignment of the text (the wide path
// reads whole aligned blocks around it).
TEST_F(TextConversionTest, MeasureWindowsTextIsTheLengthAndTheLineFeeds) {
  uint32_t seed = 11;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  std::vector<std::string> texts = {"", "\n", "\r\n", std::string(200, '\n')};
  for (uint32_t n : {1u, 63u, 64u, 65u, 127u, 128u, 129u, 1000u, 70000u}) {
    std::string text(n, 'a');
    for (char& c : text) {
      const uint32_t r = next() % 100;
      c = r < 10 ? '\n' : r < 15 ? '\r' : r < 20 ? char(0x80 + r) : char('a' + r % 26);
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    for (size_t shift = 0; shift < 64; shift += 7) {
      // The text at `shift` into a buffer of its own, with a NUL after it
      // and bytes that are no text beyond that.
      std::vector<char> buffer(shift + text.size() + 130, '\n');
      std::memcpy(buffer.data() + shift, text.data(), text.size());
      buffer[shift + text.size()] = '\0';
      const char* at = buffer.data() + shift;
      for (uint64_t most : {uint64_t(text.size()) + 1, uint64_t(text.size()), uint64_t(text.size() / 2),
                            uint64_t(1), uint64_t(1) << 32}) {
        if (most == 0) continue;
        const size_t length = std::min<uint64_t>(text.size(), most);
        const uint64_t lfs = uint64_t(std::count(text.begin(), text.begin() + long(length), '\n'));
        for (const korvtest::ProcessorPath& path : korvtest::ProcessorPaths()) {
          korvtest::OnPath on(path);
          uint64_t got = 99;
          EXPECT_EQ(services.MeasureWindowsText(at, most, &got), length) << path.name << " " << text.size();
          EXPECT_EQ(got, lfs) << path.name << " " << text.size() << " most " << most;
        }
      }
    }
  }
}

// Without memory for the new buffer a long text is still mapped where it
// lies, on every processor path.
TEST_F(TextConversionTest, KORV_NEEDS_FAULT_SWITCH(AllocationFailureMapsLongTextsInPlace)) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "caf\xE9 \x8E\r\n";
  std::string toWindows, toMac;
  for (char c : text) {
    Load(std::string(1, c));
    ASSERT_EQ(services.MacToWindows(&buffer, &length), kOk);
    toWindows += Held().substr(0, 1);  // the mapped byte, line ends left alone
    Load(std::string(1, c));
    ASSERT_EQ(services.WindowsToMac(&buffer, &length), kOk);
    toMac += c == '\n' ? "\n" : Held();
  }
  for (const korvtest::ProcessorPath& path : korvtest::ProcessorPaths()) {
    korvtest::OnPath on(path);
    Load(text);
    fault::Arm(fault::Site::kAllocate, 1);
    EXPECT_EQ(services.MacToWindows(&buffer, &length), kErrNoMemory) << path.name;
    EXPECT_EQ(Held(), toWindows) << path.name;
    Load(text);
    fault::Arm(fault::Site::kAllocate, 1);
    EXPECT_EQ(services.WindowsToMac(&buffer, &length), kErrNoMemory) << path.name;
    EXPECT_EQ(Held(), toMac) << path.name;
  }
}

}  // namespace
}  // namespace korv
