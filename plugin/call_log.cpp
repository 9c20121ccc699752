/*
 * Turns one finished host call into one line of text and appends it to the file named by KORV_LOG.
 * LogCall reads the method's declaration as text, splits its parameter list at the commas and
 * pairs each piece with the host string at the same index. LoggedName is the filter: a value
 * reaches the line only when its parameter is a plain string on the list. AppendQuoted then
 * escapes the value, and Append opens, writes and closes the file for that one line, so nothing
 * stays open between calls.
 */
#include "plugin/call_log.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "plugin/host_bridge.h"

namespace korv::plugin {
namespace {

// Parameters whose values name paths or a key's owner: the only ones logged.
constexpr std::string_view kLoggedNames[] = {"keypath",      "username",      "rootfolder",   "filestocrypt",
                                             "targetfilename", "sourcefile",  "pathdestfile", "pathdestfiles",
                                             "path",         "mailfolder",    "htmlfolder",   "pjfolder"};

std::string Lower(std::string_view s) {
  std::string out(s);
  // Folds only A to Z, so the result does not depend on the locale and other bytes pass unchanged.
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// "[ByRef] name As type": the name when the parameter is a plain string
// whose name is logged, else empty.
std::string_view LoggedName(std::string_view param) {
  param = Trim(param);
  const size_t blank = param.find(' ');
  if (blank == std::string_view::npos) return {};
  const std::string_view first = param.substr(0, blank);
  // A by-reference parameter carries a result, so it is dropped before its name is looked at.
  if (Lower(first) == "byref") return {};
  std::string rest = Lower(Trim(param.substr(blank)));
  // For "keypath As String", rest is "as string": it starts with "as " and what follows is
  // "string".
  if (rest.rfind("as ", 0) != 0 || Trim(std::string_view(rest).substr(3)) != "string") return {};
  const std::string name = Lower(first);
  for (std::string_view logged : kLoggedNames) {
    // Returns the view into the declaration, which keeps its spelling there and outlives the
    // lowered local copies.
    if (name == logged) return first;
  }
  return {};
}

void AppendQuoted(std::string* line, const char* text) {
  *line += '"';
  // Unsigned bytes keep values from 0x80 up positive, so the shift and mask below stay within the
  // 16 digits of kHex.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    // A line feed becomes \x0A, so a value cannot split its entry in two.
    if (*p >= 0x20 && *p < 0x7F && *p != '"' && *p != '\\') {
      *line += char(*p);
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      *line += "\\x";
      *line += kHex[*p >> 4];
      *line += kHex[*p & 15];
    }
  }
  *line += '"';
}

void Append(const char* path, const std::string& line) {
#ifdef _WIN32
  HANDLE f = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(f);
#else
  // Mode 0600 counts only when this call creates the file.
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
  close(fd);
#endif
}

}  // namespace

void LogCall(const char* method, const char* declaration, bool hasResult, int32_t result,
             const HostString* strings, size_t count) noexcept {
  const char* path = std::getenv("KORV_LOG");
  if (path == nullptr || *path == 0) return;
  try {
    char when[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string line = std::string(when) + " " + method + " result=" +
                       (hasResult ? std::to_string(result) : std::string("none"));
    std::string_view params = declaration;
    const size_t open = params.find('(');
    const size_t close = params.find(')');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
      params = params.substr(open + 1, close - open - 1);
      for (size_t i = 0; i < count && !params.empty(); ++i) {
        const size_t comma = params.find(',');
        const std::string_view name = LoggedName(params.substr(0, comma));
        params = comma == std::string_view::npos ? std::string_view() : params.substr(comma + 1);
        // params has already moved on, so skipping here keeps i in step with the next parameter.
        if (name.empty()) continue;
        const char* text = strings[i] != nullptr ? StringGetCString(strings[i]) : nullptr;
        line += " ";
        line += name;
        line += "=";
        AppendQuoted(&line, text != nullptr ? text : "");
      }
    }
    line += "\n";
    Append(path, line);
  } catch (...) {
    // No memory for the line: the call goes on unlogged.
  }
}

}  // namespace korv::plugin
