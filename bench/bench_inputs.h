// Inputs shared by the benchmarks and by the whole-program peers timed in
// the same run (lzop, Python's email, GMime): every input is generated
// deterministically here, once per process, and `korv_bench --write-inputs
// DIR` writes the very same bytes into DIR for bench/peers.sh. A benchmark
// that compares itself with a whole-program peer takes its input from here,
// so both sides work on byte-identical data.
//
//   AttachmentText()    30 MB of report-like text (lines of lab results)
//   AttachmentRandom()  30 MB of pseudo-random bytes (incompressible)
//   Mail(bytes)         a multipart/mixed mail of about that size: a text
//                       body, an HTML body and base64 attachments
//                       (kMailSmall = 5 MB, kMailLarge = 50 MB)
//   TinyPartsMail()     10 MB in 9,990 small parts: text bodies and attachments
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace korvbench {

constexpr size_t kAttachmentBytes = size_t(30) << 20;
constexpr size_t kMailSmall = size_t(5) << 20;
constexpr size_t kMailLarge = size_t(50) << 20;

// File names under the --write-inputs folder.
inline const char* kAttachmentTextFile = "attach-text.txt";
inline const char* kAttachmentRandomFile = "attach-random.bin";
inline std::string MailFile(size_t bytes) { return "mail-" + std::to_string(bytes) + ".eml"; }

// A new empty folder (with trailing "/") for benchmarks that write files,
// made under $KORV_BENCH_SCRATCH, else /dev/shm when it is writable, else
// /tmp: on a memory file system the figures measure our work rather than
// the disk (ext4 flushes a truncated file's data when it is closed). The
// whole-program peers write under the same folder. Empty on failure.
inline std::string ScratchFolder(const char* prefix) {
  const char* env = std::getenv("KORV_BENCH_SCRATCH");
  std::string base = env != nullptr && *env ? env : (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
  std::string pattern = base + "/" + prefix + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return std::string();
  return pattern + "/";
}

// splitmix64: small, fast, and the same on every platform.
struct InputRandom {
  uint64_t state;
  explicit InputRandom(uint64_t seed) : state(seed) {}
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

inline std::string RandomBytes(size_t n, uint64_t seed) {
  std::string out(n, '\0');
  InputRandom r(seed);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t v = r.Next();
    for (int b = 0; b < 8; ++b) out[i + b] = char(v >> (8 * b));
  }
  for (uint64_t v = r.Next(); i < n; ++i, v >>= 8) out[i] = char(v);
  return out;
}

// Text that compresses like real reports: a small vocabulary of lines with
// varying figures, CR LF line ends, Windows-1252 accents.
inline std::string ReportText(size_t n, uint64_t seed) {
  static const char* const kTests[] = {
      "Glyc\xE9mie \xE0 jeun", "Cholest\xE9rol total", "Triglyc\xE9rides", "Cr\xE9""atinine",
      "Potassium",             "Sodium",               "TSH",              "H\xE9moglobine",
      "Leucocytes",            "Plaquettes",           "Ferritine",        "CRP"};
  static const char* const kUnits[] = {"mmol/l", "g/l", "\xB5mol/l", "mUI/l", "G/l", "mg/l"};
  std::string out;
  out.reserve(n + 128);
  InputRandom r(seed);
  char line[160];
  unsigned patient = 1;
  while (out.size() < n) {
    const uint64_t v = r.Next();
    if ((v & 15) == 0) {
      const int len = std::snprintf(line, sizeof line, "\r\nPatient %06u  dossier %08u  pr\xE9l\xE8vement du %02u/%02u/20%02u\r\n",
                                    patient++, unsigned(v >> 8) % 100000000u, unsigned(v >> 40) % 28 + 1,
                                    unsigned(v >> 48) % 12 + 1, unsigned(v >> 56) % 30);
      out.append(line, size_t(len));
      continue;
    }
    const unsigned whole = unsigned(v >> 8) % 200, frac = unsigned(v >> 16) % 100;
    const int len = std::snprintf(line, sizeof line, "%-24s : %3u,%02u %-8s (N : %u,%u - %u,%u)\r\n",
                                  kTests[(v >> 24) % 12], whole, frac, kUnits[(v >> 32) % 6],
                                  unsigned(v >> 36) % 10, unsigned(v >> 40) % 10, unsigned(v >> 44) % 200,
                                  unsigned(v >> 52) % 10);
    out.append(line, size_t(len));
  }
  out.resize(n);
  return out;
}

// RFC 2045 base64 with 76-character lines and CR LF line ends.
inline void AppendBase64Lines(std::string& out, const std::string& data) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t col = 0;
  size_t i = 0;
  auto put = [&](char c) {
    out.push_back(c);
    if (++col == 76) {
      out += "\r\n";
      col = 0;
    }
  };
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = uint32_t(uint8_t(data[i])) << 16 | uint32_t(uint8_t(data[i + 1])) << 8 | uint8_t(data[i + 2]);
    put(kDigits[v >> 18]);
    put(kDigits[(v >> 12) & 63]);
    put(kDigits[(v >> 6) & 63]);
    put(kDigits[v & 63]);
  }
  if (i < data.size()) {
    const uint32_t v = uint32_t(uint8_t(data[i])) << 16 | (i + 1 < data.size() ? uint32_t(uint8_t(data[i + 1])) << 8 : 0);
    put(kDigits[v >> 18]);
    put(kDigits[(v >> 12) & 63]);
    put(i + 1 < data.size() ? kDigits[(v >> 6) & 63] : '=');
    put('=');
  }
  if (col) out += "\r\n";
}

// A received mail of about `bytes` bytes: headers, a plain-text body, an
// HTML body in a nested multipart/alternative, then base64 attachments of
// about a fifth of the size each (one of them a report text, the others
// binary), the last one filling up to the size.
inline std::string MakeMail(size_t bytes) {
  std::string m;
  m.reserve(bytes + 4096);
  m += "Return-Path: <labo@example.org>\r\n"
       "From: Laboratoire <labo@example.org>\r\n"
       "To: Dr Martin <cabinet.martin@example.org>\r\n"
       "Subject: =?iso-8859-1?Q?R=E9sultats_d'analyses?=\r\n"
       "Date: Tue, 22 Dec 2026 09:30:00 +0100\r\n"
       "Message-ID: <bench-mail@example.org>\r\n"
       "MIME-Version: 1.0\r\n"
       "Content-Type: multipart/mixed; boundary=\"=_outer_boundary_7f3a\"\r\n"
       "\r\n"
       "This is a multi-part message in MIME format.\r\n"
       "--=_outer_boundary_7f3a\r\n"
       "Content-Type: multipart/alternative; boundary=\"=_inner_boundary_19c2\"\r\n"
       "\r\n"
       "--=_inner_boundary_19c2\r\n"
       "Content-Type: text/plain; charset=iso-8859-1\r\n"
       "Content-Transfer-Encoding: 8bit\r\n"
       "\r\n";
  const std::string text = ReportText(16 << 10, 11);
  m += text;
  m += "\r\n--=_inner_boundary_19c2\r\n"
       "Content-Type: text/html; charset=iso-8859-1\r\n"
       "Content-Transfer-Encoding: 8bit\r\n"
       "\r\n"
       "<html><body><pre>\r\n";
  m += text;
  m += "</pre></body></html>\r\n"
       "--=_inner_boundary_19c2--\r\n"
       "\r\n";
  const size_t share = bytes / 5;
  for (int n = 1; m.size() + 300 < bytes; ++n) {
    char head[400];
    const bool report = (n == 1);
    std::snprintf(head, sizeof head,
                  "--=_outer_boundary_7f3a\r\n"
                  "Content-Type: %s; name=\"%s%d.%s\"\r\n"
                  "Content-Transfer-Encoding: base64\r\n"
                  "Content-Disposition: attachment; filename=\"%s%d.%s\"\r\n"
                  "\r\n",
                  report ? "text/plain" : "application/pdf", report ? "compte-rendu-" : "imagerie-", n,
                  report ? "txt" : "pdf", report ? "compte-rendu-" : "imagerie-", n, report ? "txt" : "pdf");
    m += head;
    // Raw bytes for about `share` bytes of base64 text (78 per 57 raw).
    size_t room = bytes > m.size() + 200 ? bytes - m.size() - 200 : 0;
    if (room > share) room = share;
    const size_t raw = room / 78 * 57;
    AppendBase64Lines(m, report ? ReportText(raw, 100 + n) : RandomBytes(raw, 200 + n));
    if (raw == 0) break;
  }
  m += "--=_outer_boundary_7f3a--\r\n";
  return m;
}

// A mail of about `bytes` bytes made of as many small parts as a mail may
// have (9,990, below the splitter's bound of 10,000): text parts of report
// lines, every fourth part a small named attachment. Each text part goes to
// the one letter file, each attachment to a file of its own.
constexpr size_t kTinyPartsMail = size_t(10) << 20;
constexpr int kTinyParts = 9990;
inline std::string MakeTinyPartsMail(size_t bytes) {
  std::string m =
      "From: labo@example.org\r\nTo: dr.martin@example.org\r\nSubject: Resultats\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"=_tiny_parts_4d1e\"\r\n\r\n";
  const size_t share = bytes / kTinyParts;
  for (int n = 0; n < kTinyParts; ++n) {
    m += "--=_tiny_parts_4d1e\r\n";
    if (n % 4 == 3) {
      m += "Content-Type: text/plain; name=\"piece-" + std::to_string(n) + ".txt\"\r\n"
           "Content-Disposition: attachment; filename=\"piece-" + std::to_string(n) + ".txt\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n";
      AppendBase64Lines(m, ReportText(share / 78 * 57, 300 + uint64_t(n)));
    } else {
      m += "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
      m += ReportText(share > 200 ? share - 200 : share, 300 + uint64_t(n));
      m += "\r\n";
    }
  }
  m += "--=_tiny_parts_4d1e--\r\n";
  return m;
}

// Memoised inputs: generated once per process.
inline const std::string& AttachmentText() {
  static const std::string s = ReportText(kAttachmentBytes, 1);
  return s;
}
inline const std::string& AttachmentRandom() {
  static const std::string s = RandomBytes(kAttachmentBytes, 2);
  return s;
}
inline const std::string& TinyPartsMail() {
  static const std::string s = MakeTinyPartsMail(kTinyPartsMail);
  return s;
}
inline const std::string& Mail(size_t bytes) {
  static std::map<size_t, std::string> cache;
  auto it = cache.find(bytes);
  if (it == cache.end()) it = cache.emplace(bytes, MakeMail(bytes)).first;
  return it->second;
}

}  // namespace korvbench
