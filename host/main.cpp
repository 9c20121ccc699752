// rbhost command line.
//
//   rbhost [options] list
//     the interface version, every registration in order, then rbhost's own
//     version and the version resource of the module it loaded
//   rbhost [options] call METHOD [ARG ...]
//     a negative result is followed by its name and cause for that method
//     ("result=-5 (kErrNoKeyForBlock: no key file for ...)")
//   rbhost [options] describe [--markdown] [METHOD | Box]
//     the declaration as registered, parameters and every result code with
//     what to do; all registrations without METHOD; --markdown gives the
//     generated part of docs/reference.md
//   rbhost [options] box [--bounds T,L,B,R] [--color RRGGBB] [--design]
//                        [--canvas W,H] [--scale N] [--png PATH]
//     draws the registered control once (see host/control_host.h)
//
// Arguments fill the parameters that are not by-reference, in declaration
// order: string parameters take the text as given, or "@path" for the bytes
// of a file ("@@text" passes "@text"); integer parameters take a decimal or
// 0x-hexadecimal number; folderitem parameters take no argument (null).
//
// Options:
//   --plugin PATH     the plug-in module (default: RBHOST_PLUGIN, else the
//                     module built beside this program)
//   --hex             print by-reference strings as hexadecimal
//   --print NAME      print only that by-reference string's bytes, raw
//   --save NAME=PATH  also write that by-reference string's bytes to PATH
//   --missing NAME    the resolver answers null for that entry point
//   --lookups         after the call, print how often each name was resolved
//
//   rbhost --version
//
// Exit status: 2 on a usage or load error; after a call, 1 when the method's
// result is negative (a failure code), else 0 (a method without a result
// gives 0); 0 for the other subcommands.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/control_host.h"
#include "host/method_notes.h"
#include "host/pe_version.h"
#include "host/rbhost.h"
#include "korv_version.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

#ifndef KORV_DEFAULT_PLUGIN
#define KORV_DEFAULT_PLUGIN "KorvelanPlugin.so"
#endif

std::string ExeDir() {
  char buf[4096] = {0};
#ifdef _WIN32
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof(buf) - 1);
  std::string p(buf, n);
  const size_t cut = p.find_last_of("\\/");
#else
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  std::string p = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  const size_t cut = p.find_last_of('/');
#endif
  return cut == std::string::npos ? std::string(".") : p.substr(0, cut);
}

bool FileExists(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return f.good();
}

std::string DefaultPlugin() {
  if (const char* env = std::getenv("RBHOST_PLUGIN")) return env;
  const std::string dir = ExeDir();
  for (const std::string& candidate : {dir + "/../" KORV_DEFAULT_PLUGIN, dir + "/" KORV_DEFAULT_PLUGIN}) {
    if (FileExists(candidate)) return candidate;
  }
  return KORV_DEFAULT_PLUGIN;
}

bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: rbhost [--plugin PATH] [--hex] [--print NAME] [--save NAME=PATH] [--missing NAME]\n"
               "              [--lookups] (list | call METHOD [ARG ...] | describe [--markdown] [METHOD]\n"
               "              | box [BOX OPTIONS])\n"
               "       rbhost --version\n"
               "exit status: 1 when the method called answers a negative result, 2 on a usage or load error,\n"
               "0 otherwise\n");
  return 2;
}

// The options before the subcommand.
struct Options {
  std::string plugin;
  bool hex = false;
  bool lookups = false;
  std::string printOnly;
  std::vector<std::pair<std::string, std::string>> saves;
  std::vector<std::string> missing;
};

// Reads the options from argv[1] on; *next is left at the first word that is
// not one. False on a malformed or unknown option.
bool ParseOptions(int argc, char** argv, Options* o, int* next) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--plugin" && i + 1 < argc) {
      o->plugin = argv[++i];
    } else if (a == "--hex") {
      o->hex = true;
    } else if (a == "--lookups") {
      o->lookups = true;
    } else if (a == "--print" && i + 1 < argc) {
      o->printOnly = argv[++i];
    } else if (a == "--save" && i + 1 < argc) {
      const std::string s = argv[++i];
      const size_t eq = s.find('=');
      if (eq == std::string::npos) return false;
      o->saves.emplace_back(s.substr(0, eq), s.substr(eq + 1));
    } else if (a == "--missing" && i + 1 < argc) {
      o->missing.push_back(argv[++i]);
    } else if (a.rfind("--", 0) == 0) {
      return false;
    } else {
      break;
    }
  }
  *next = i;
  return true;
}

// What a subcommand works with: the loaded plug-in, the options, and the
// words after the subcommand's name.
struct Invocation {
  rbhost::Host& host;
  const Options& options;
  int argc;
  char** argv;
};

int ListCommand(const Invocation& in) {
  for (int32_t v : in.host.VersionsDeclared()) std::printf("version %d\n", v);
  int n = 0;
  for (const auto& r : in.host.Registrations()) {
    ++n;
    if (r.type == rbhost::Registration::Type::Control) {
      std::printf("%2d control\n", n);
      continue;
    }
    std::printf("%2d method %s\n", n, r.declarationText.c_str());
  }
  std::printf("rbhost %s\n", KORV_VERSION);
  std::printf("%s\n", rbhost::DescribeModuleVersion(in.options.plugin).c_str());
  return 0;
}

// The name `describe` matches a registration by: the method's name, or the
// control's name from its record.
std::string RegistrationName(const rbhost::Registration& r) {
  if (r.type != rbhost::Registration::Type::Control) {
    return r.declaration ? r.declaration->name : r.declarationText;
  }
  rbhost::ControlRecord record;
  std::string error;
  return rbhost::ReadControlRecord(r.record, &record, &error) ? record.name : "";
}

int DescribeCommand(const Invocation& in) {
  int i = 0;
  const bool markdown = i < in.argc && std::string(in.argv[i]) == "--markdown";
  if (markdown) ++i;
  if (i + 1 < in.argc) return Usage();
  if (markdown && i < in.argc) return Usage();  // the reference is the whole of it
  if (markdown) {
    std::fputs(rbhost::ReferenceMarkdown(in.host).c_str(), stdout);
    return 0;
  }
  const std::string wanted = i < in.argc ? in.argv[i] : "";
  bool found = false;
  for (const auto& r : in.host.Registrations()) {
    if (!wanted.empty() && RegistrationName(r) != wanted) continue;
    if (found) std::printf("\n");
    found = true;
    const bool control = r.type == rbhost::Registration::Type::Control;
    const std::string text = control ? rbhost::DescribeControl(r) : rbhost::DescribeMethod(r);
    std::fputs(text.c_str(), stdout);
  }
  if (!found) {
    std::fprintf(stderr, "rbhost: no method or control %s\n", wanted.c_str());
    return 2;
  }
  return 0;
}

int BoxCommand(const Invocation& in) { return rbhost::RunBoxCommand(in.host, in.argc, in.argv); }

// The call's arguments as passed: "@path" read from the file, "@@text" as
// "@text". False, with the message printed, when a file cannot be read.
bool CallArguments(int argc, char** argv, std::vector<std::string>* args) {
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("@@", 0) == 0) {
      a.erase(0, 1);
    } else if (a.rfind("@", 0) == 0) {
      std::string bytes;
      if (!ReadFile(a.substr(1), &bytes)) {
        std::fprintf(stderr, "rbhost: cannot read %s\n", a.c_str() + 1);
        return false;
      }
      a = std::move(bytes);
    }
    args->push_back(std::move(a));
  }
  return true;
}

const rbhost::Value* ByReference(const rbhost::CallResult& r, const std::string& name) {
  const rbhost::Value* v = r.Out(name);
  if (v == nullptr) std::fprintf(stderr, "rbhost: no by-reference parameter %s\n", name.c_str());
  return v;
}

// --save: each named by-reference string written to its file.
bool SaveOutputs(const Options& o, const rbhost::CallResult& r) {
  for (const auto& [name, path] : o.saves) {
    const rbhost::Value* v = ByReference(r, name);
    if (v == nullptr) return false;
    std::ofstream f(path, std::ios::binary);
    f.write(v->bytes.data(), static_cast<std::streamsize>(v->bytes.size()));
  }
  return true;
}

// "result=N (...)" and every by-reference value, one a line.
void PrintOutputs(const Options& o, const std::string& method, const rbhost::CallResult& r) {
  if (r.hasResult) std::printf("result=%d%s\n", r.result, rbhost::ExplainResult(method, r.result).c_str());
  for (const auto& [name, v] : r.byRef) {
    if (v.kind == rbhost::Kind::Integer) {
      std::printf("%s=%d\n", name.c_str(), v.integer);
    } else {
      const std::string shown = o.hex ? rbhost::ToHex(v.bytes) : v.bytes;
      std::printf("%s=", name.c_str());
      std::fwrite(shown.data(), 1, shown.size(), stdout);
      std::printf("\n");
    }
  }
}

void PrintLookups(const rbhost::Host& host) {
  for (const char* name : {"StringGetCString", "REALBuildString", "PluginRegisterMethod", "PluginRegisterControl",
                           "RegisterPluginVersion"}) {
    std::fprintf(stderr, "lookups %s=%d\n", name, host.LookupCount(name));
  }
}

int CallCommand(const Invocation& in) {
  if (in.argc < 1) return Usage();
  const std::string method = in.argv[0];
  std::vector<std::string> args;
  if (!CallArguments(in.argc - 1, in.argv + 1, &args)) return 2;
  rbhost::CallResult r = in.host.Call(method, args);
  if (!r.ok) {
    std::fprintf(stderr, "rbhost: %s\n", r.error.c_str());
    return 2;
  }
  if (!SaveOutputs(in.options, r)) return 2;
  if (!in.options.printOnly.empty()) {
    const rbhost::Value* v = ByReference(r, in.options.printOnly);
    if (v == nullptr) return 2;
    std::fwrite(v->bytes.data(), 1, v->bytes.size(), stdout);
  } else {
    PrintOutputs(in.options, method, r);
  }
  if (in.options.lookups) PrintLookups(in.host);
  return r.hasResult && r.result < 0 ? 1 : 0;  // a script tests the call by its status
}

struct Subcommand {
  const char* name;
  int (*run)(const Invocation&);
};

constexpr Subcommand kSubcommands[] = {
    {"list", ListCommand},
    {"describe", DescribeCommand},
    {"box", BoxCommand},
    {"call", CallCommand},
};

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // By-reference strings are bytes: no newline translation on output.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("rbhost %s\n", KORV_VERSION);
    return 0;
  }
  Options options;
  int i = 0;
  if (!ParseOptions(argc, argv, &options, &i) || i >= argc) return Usage();
  const std::string command = argv[i++];
  if (options.plugin.empty()) options.plugin = DefaultPlugin();

  rbhost::Host host;
  for (const auto& m : options.missing) host.SetUnresolvable(m);
  std::string error;
  if (!host.Load(options.plugin, &error)) {
    std::fprintf(stderr, "rbhost: %s\n", error.c_str());
    return 2;
  }
  for (const Subcommand& s : kSubcommands) {
    if (command == s.name) return s.run({host, options, argc - i, argv + i});
  }
  return Usage();
}
