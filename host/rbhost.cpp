#include "host/rbhost.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define HOST_CDECL __cdecl
#else
#define HOST_CDECL
#endif

namespace rbhost {

// ============================================================ declaration text
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
  // 127 have where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

Kind KindOf(std::string_view type) {
  const std::string t = Lower(Trim(type));
  if (t == "string") return Kind::String;
  if (t == "integer") return Kind::Integer;
  if (t == "folderitem") return Kind::FolderItem;
  return Kind::Other;
}

// Splits "x As T" at the last case-insensitive " as " word.
bool SplitAs(std::string_view s, std::string_view* left, std::string_view* type) {
  // Lowering goes byte by byte and keeps the length, so a position found in low is valid in s too.
  const std::string low = Lower(s);
  size_t pos = std::string::npos;
  for (size_t i = low.size(); i-- > 0;) {
    // White space is required on both sides, so "as" inside a word such as "class" does not split.
    // For "x As T" the match is at 2, giving left "x" and type "T".
    if (low.compare(i, 2, "as") == 0 && i > 0 && std::isspace(static_cast<unsigned char>(low[i - 1])) &&
        i + 2 < low.size() && std::isspace(static_cast<unsigned char>(low[i + 2]))) {
      pos = i;
      break;
    }
  }
  if (pos == std::string::npos) return false;
  *left = Trim(s.substr(0, pos));
  *type = Trim(s.substr(pos + 2));
  return true;
}

}  // namespace

// Cuts the text at the first "(" and the first ")" after it into head, parameter list and tail. "F
// (a as string, ByRef b As Integer) as integer" gives head "F ", two items and tail "as integer".
// A missing ")", an item without a type or an empty name yields nullopt, never a partial
// declaration.
std::optional<Declaration> ParseDeclaration(std::string_view text) {
  Declaration d;
  text = Trim(text);
  const size_t open = text.find('(');
  std::string_view head = open == std::string_view::npos ? text : text.substr(0, open);
  std::string_view tail;
  if (open != std::string_view::npos) {
    const size_t close = text.find(')', open);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view inner = text.substr(open + 1, close - open - 1);
    tail = Trim(text.substr(close + 1));
    // Each turn takes one item off the front. Blank text ends the loop, so "()" gives no
    // parameters and a trailing comma is accepted, while an empty item before a comma fails in
    // SplitAs.
    while (!Trim(inner).empty()) {
      const size_t comma = inner.find(',');
      std::string_view item = Trim(inner.substr(0, comma));
      inner = comma == std::string_view::npos ? std::string_view() : inner.substr(comma + 1);
      Param p;
      std::string_view left, type;
      if (!SplitAs(item, &left, &type)) return std::nullopt;
      const std::string lowLeft = Lower(left);
      // The white space after the keyword is part of the test, so a parameter called "byrefCount"
      // keeps its whole name. The size check comes first because left[5] is read next.
      if (lowLeft.rfind("byref", 0) == 0 && left.size() > 5 && std::isspace(static_cast<unsigned char>(left[5]))) {
        p.byRef = true;
        left = Trim(left.substr(5));
      } else if (lowLeft.rfind("byval", 0) == 0 && left.size() > 5 &&
                 std::isspace(static_cast<unsigned char>(left[5]))) {
        left = Trim(left.substr(5));
      }
      p.name = std::string(left);
      p.typeText = std::string(type);
      p.kind = KindOf(type);
      if (p.name.empty()) return std::nullopt;
      d.params.push_back(std::move(p));
    }
  } else {
    // "Name as integer" or "Name"
    std::string_view left, type;
    // Without parentheses the result type is still attached to the head, so it is split off here;
    // "F as integer" leaves head "F" and an integer result.
    if (SplitAs(head, &left, &type)) {
      head = left;
      tail = std::string_view();
      d.hasResult = true;
      d.resultKind = KindOf(type);
    }
  }
  d.name = std::string(Trim(head));
  // A space left inside the name means extra words before it, as in "Function F(...)", and such
  // text is refused.
  if (d.name.empty() || d.name.find(' ') != std::string::npos) return std::nullopt;
  if (!tail.empty()) {
    const std::string low = Lower(tail);
    // The only thing allowed after ")" is "as" followed by white space and a type. The size test
    // guards low[2].
    if (low.rfind("as", 0) != 0 || low.size() < 3 || !std::isspace(static_cast<unsigned char>(low[2])))
      return std::nullopt;
    d.hasResult = true;
    d.resultKind = KindOf(tail.substr(2));
  }
  return d;
}

// ================================================================ host entries
namespace {

// The host that served the last Load, CallEntryAgain or CallWith. The entry points below carry no
// host argument, so this is how they find their state; with no active host they do nothing or
// answer null.
Host* g_active = nullptr;

// What a string handle points to. Plug-ins see only the address, which strings_ also holds so that
// handles can be checked.
struct HostStringRec {
  std::string bytes;  // a NUL is kept after the last byte
};

void* HOST_CDECL Resolver(const char* name) {
  return g_active != nullptr && name != nullptr ? g_active->Resolve(name) : nullptr;
}
void HOST_CDECL RegisterPluginVersion(int32_t v) {
  if (g_active) g_active->RecordVersion(v);
}
void HOST_CDECL PluginRegisterMethod(const void* record) {
  if (g_active) g_active->RecordMethod(record);
}
void HOST_CDECL PluginRegisterControl(const void* record) {
  if (g_active) g_active->RecordControl(record);
}
const char* HOST_CDECL StringGetCString(void* handle) { return g_active ? g_active->CString(handle) : nullptr; }
void* HOST_CDECL REALBuildString(const void* bytes, int32_t length) {
  return g_active ? g_active->BuildString(bytes, length) : nullptr;
}
int32_t HOST_CDECL StringGetByteLength(void* handle) { return g_active ? g_active->ByteLength(handle) : -1; }

const std::map<std::string, void*>& BaseEntries() {
  static const std::map<std::string, void*> entries = {
      {"RegisterPluginVersion", reinterpret_cast<void*>(&RegisterPluginVersion)},
      {"PluginRegisterMethod", reinterpret_cast<void*>(&PluginRegisterMethod)},
      {"PluginRegisterControl", reinterpret_cast<void*>(&PluginRegisterControl)},
      {"StringGetCString", reinterpret_cast<void*>(&StringGetCString)},
      {"REALBuildString", reinterpret_cast<void*>(&REALBuildString)},
      {"StringGetByteLength", reinterpret_cast<void*>(&StringGetByteLength)},
  };
  return entries;
}

// Calls a cdecl function with n word-sized arguments. On the x86 cdecl and
// x86-64 System V conventions a 32-bit integer argument and a pointer both
// travel in one word (register or stack slot) and a 32-bit result comes back
// in the low half of the result register, so one word-typed call covers every
// declaration this host meets.
intptr_t CallWords(void* fn, const std::vector<intptr_t>& a) {
  using W = intptr_t;
  // The number of parameters in a function type is fixed at compile time, so each argument count
  // needs its own cast.
  switch (a.size()) {
    case 0: return reinterpret_cast<W(HOST_CDECL*)()>(fn)();
    case 1: return reinterpret_cast<W(HOST_CDECL*)(W)>(fn)(a[0]);
    case 2: return reinterpret_cast<W(HOST_CDECL*)(W, W)>(fn)(a[0], a[1]);
    case 3: return reinterpret_cast<W(HOST_CDECL*)(W, W, W)>(fn)(a[0], a[1], a[2]);
    case 4: return reinterpret_cast<W(HOST_CDECL*)(W, W, W, W)>(fn)(a[0], a[1], a[2], a[3]);
    case 5: return reinterpret_cast<W(HOST_CDECL*)(W, W, W, W, W)>(fn)(a[0], a[1], a[2], a[3], a[4]);
    case 6: return reinterpret_cast<W(HOST_CDECL*)(W, W, W, W, W, W)>(fn)(a[0], a[1], a[2], a[3], a[4], a[5]);
    case 7:
      return reinterpret_cast<W(HOST_CDECL*)(W, W, W, W, W, W, W)>(fn)(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
    case 8:
      return reinterpret_cast<W(HOST_CDECL*)(W, W, W, W, W, W, W, W)>(fn)(a[0], a[1], a[2], a[3], a[4], a[5],
                                                                          a[6], a[7]);
    case 9:
      return reinterpret_cast<W(HOST_CDECL*)(W, W, W, W, W, W, W, W, W)>(fn)(a[0], a[1], a[2], a[3], a[4], a[5],
                                                                             a[6], a[7], a[8]);
    case 10:
      return reinterpret_cast<W(HOST_CDECL*)(W, W, W, W, W, W, W, W, W, W)>(fn)(a[0], a[1], a[2], a[3], a[4],
                                                                                a[5], a[6], a[7], a[8], a[9]);
    default: return 0;
  }
}

bool ParseInt(const std::string& s, int32_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  // Base 0 lets the prefix choose: "0x10" is 16 and "010" is octal 8. Any character left after the
  // number makes the whole text invalid. The wrap below turns 4294967295 into -1.
  const long long v = std::strtoll(s.c_str(), &end, 0);
  if (end == nullptr || *end != 0) return false;
  *out = static_cast<int32_t>(static_cast<uint32_t>(v));  // wraps like a host integer
  return true;
}

}  // namespace

// The pointer refers into byRef, so it is good only while this result exists and byRef is
// unchanged. Names match exactly, case included.
const Value* CallResult::Out(std::string_view name) const {
  for (const auto& [n, v] : byRef)
    if (n == name) return &v;
  return nullptr;
}

// An empty answer can mean an absent name, an integer parameter or a string that is empty; use Out
// to tell them apart.
std::string CallResult::Text(std::string_view name) const {
  const Value* v = Out(name);
  return v ? v->bytes : std::string();
}

Host::Host() {}

Host::~Host() {
  // The module goes first, so code it runs while unloading can still use string handles and, if
  // this host is active, its entry points.
  if (module_ != nullptr) {
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(module_));
#else
    dlclose(module_);
#endif
  }
  for (void* s : strings_) delete static_cast<HostStringRec*>(s);
  if (g_active == this) g_active = nullptr;
}

Host* Host::Active() { return g_active; }

// Takes effect at the next lookup; an address the plug-in has already stored keeps working until
// it asks again.
void Host::SetUnresolvable(const std::string& name, bool unresolvable) {
  if (unresolvable)
    unresolvable_.insert(name);
  else
    unresolvable_.erase(name);
}

int Host::LookupCount(const std::string& name) const {
  auto it = lookups_.find(name);
  return it == lookups_.end() ? 0 : it->second;
}

void Host::ResetLookupCounts() { lookups_.clear(); }

void Host::ServeEntryPoint(const std::string& name, void* address) { extraEntries_[name] = address; }

void* Host::Resolve(const char* name) {
  // Counted before the tests below, so denied and unknown names are counted as well.
  ++lookups_[name];
  if (unresolvable_.count(name)) return nullptr;
  // Added entries are tried before the base ones, so ServeEntryPoint can also replace a base
  // entry. A name set unresolvable beats both.
  auto it = extraEntries_.find(name);
  if (it != extraEntries_.end()) return it->second;
  auto base = BaseEntries().find(name);
  return base == BaseEntries().end() ? nullptr : base->second;
}

bool Host::Load(const std::string& path, std::string* error) {
  g_active = this;
#ifdef _WIN32
  HMODULE m = LoadLibraryA(path.c_str());
  if (m == nullptr) {
    if (error) *error = "cannot load " + path;
    return false;
  }
  void* entry = reinterpret_cast<void*>(GetProcAddress(m, "REALPluginMain"));
#else
  // RTLD_NOW binds the module's symbols at once, so an unresolved one fails here and not in the
  // middle of a call. RTLD_LOCAL keeps its symbols from serving modules loaded later.
  void* m = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m == nullptr) {
    if (error) *error = std::string("cannot load ") + path + ": " + dlerror();
    return false;
  }
  void* entry = dlsym(m, "REALPluginMain");
#endif
  // Stored before the entry check, so the destructor unloads a module that has no REALPluginMain
  // too.
  module_ = m;
  if (entry == nullptr) {
    if (error) *error = "no REALPluginMain in " + path;
    return false;
  }
  entry_ = entry;
  CallEntryAgain();
  return true;
}

// Nothing recorded earlier is cleared: versions and registrations are appended again, and lookups
// then find the newer ones.
void Host::CallEntryAgain() {
  if (entry_ == nullptr) return;
  g_active = this;
  using EntryFn = void(HOST_CDECL*)(void* (HOST_CDECL*)(const char*));
  reinterpret_cast<EntryFn>(entry_)(&Resolver);
}

// Reads the record as three pointers: handler, setter, declaration text. The text is copied, while
// record keeps the plug-in's own address. A null record or a text that does not parse is still
// listed, but without a declaration, so FindMethod passes over it.
void Host::RecordMethod(const void* record) {
  Registration r;
  r.type = Registration::Type::Method;
  r.record = record;
  if (record != nullptr) {
    void* const* words = static_cast<void* const*>(record);
    r.handler = words[0];
    r.setter = words[1];
    const char* text = static_cast<const char*>(words[2]);
    r.declarationText = text ? text : "";
    r.declaration = ParseDeclaration(r.declarationText);
  }
  registrations_.push_back(std::move(r));
}

void Host::RecordControl(const void* record) {
  Registration r;
  r.type = Registration::Type::Control;
  r.record = record;
  registrations_.push_back(std::move(r));
}

// Names match exactly, unlike the keywords of a declaration. The pointer refers into
// registrations_, so a later registration can invalidate it.
const Registration* Host::FindMethod(std::string_view name) const {
  const Registration* found = nullptr;  // the latest registration wins
  for (const auto& r : registrations_)
    if (r.type == Registration::Type::Method && r.declaration && r.declaration->name == name) found = &r;
  return found;
}

const Registration* Host::Control() const {
  const Registration* found = nullptr;
  for (const auto& r : registrations_)
    if (r.type == Registration::Type::Control) found = &r;
  return found;
}

// The host owns the record and frees it only in its destructor, so a handle stays usable across
// calls.
void* Host::NewString(std::string_view bytes) {
  auto* rec = new HostStringRec{std::string(bytes)};
  strings_.insert(rec);
  return rec;
}

bool Host::IsHostString(void* handle) const { return strings_.count(handle) != 0; }

std::string Host::StringBytes(void* handle) const {
  // The handle is looked up before it is cast, so a null or foreign pointer is never dereferenced
  // and reads as empty.
  if (!IsHostString(handle)) return std::string();
  return static_cast<HostStringRec*>(handle)->bytes;
}

void* Host::BuildString(const void* bytes, int32_t length) {
  // Recorded before the checks, so refused lengths show up in BuiltLengths too.
  builtLengths_.push_back(length);
  if (length < 0) return nullptr;
  // A null pointer is accepted with length 0 and gives an empty string, not a null handle.
  if (length > 0 && bytes == nullptr) return nullptr;
  return NewString(std::string_view(static_cast<const char*>(bytes), static_cast<size_t>(length)));
}

int32_t Host::ByteLength(void* handle) const {
  if (!IsHostString(handle)) return -1;
  const size_t n = static_cast<HostStringRec*>(handle)->bytes.size();
  return n > size_t(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n);
}

const char* Host::CString(void* handle) {
  if (!IsHostString(handle)) return nullptr;
  return static_cast<HostStringRec*>(handle)->bytes.c_str();
}

CallResult Host::Call(std::string_view method, const std::vector<std::string>& args) {
  CallResult res;
  const Registration* r = FindMethod(method);
  if (r == nullptr || !r->declaration) {
    res.error = "no method " + std::string(method);
    return res;
  }
  std::vector<Value> params;
  size_t next = 0;
  for (const Param& p : r->declaration->params) {
    Value v;
    v.kind = p.kind;
    if (!p.byRef && p.kind != Kind::FolderItem) {
      if (next >= args.size()) {
        res.error = "missing argument " + p.name;
        return res;
      }
      const std::string& a = args[next++];
      if (p.kind == Kind::Integer) {
        if (!ParseInt(a, &v.integer)) {
          res.error = "not an integer for " + p.name + ": " + a;
          return res;
        }
      } else {
        v.bytes = a;
      }
    }
    params.push_back(std::move(v));
  }
  if (next != args.size()) {
    res.error = "too many arguments for " + std::string(method);
    return res;
  }
  // A length passed beside a string (an integer named len right after a
  // string argument) may not pass the string's end: the plug-in would be
  // told to read bytes that are not the argument's.
  const std::vector<Param>& ps = r->declaration->params;
  for (size_t i = 1; i < ps.size(); ++i) {
    if (ps[i].kind != Kind::Integer || ps[i].byRef || Lower(ps[i].name) != "len") continue;
    if (ps[i - 1].kind != Kind::String || ps[i - 1].byRef) continue;
    const size_t have = params[i - 1].bytes.size();
    if (params[i].integer > 0 && size_t(params[i].integer) > have) {
      res.error = ps[i].name + " " + std::to_string(params[i].integer) + " is past the end of " + ps[i - 1].name +
                  " (" + std::to_string(have) + " bytes)";
      return res;
    }
  }
  return CallWith(method, params);
}

CallResult Host::CallWith(std::string_view method, const std::vector<Value>& params) {
  CallResult res;
  const Registration* r = FindMethod(method);
  if (r == nullptr || !r->declaration) {
    res.error = "no method " + std::string(method);
    return res;
  }
  const Declaration& d = *r->declaration;
  if (params.size() != d.params.size()) {
    res.error = "wrong parameter count for " + d.name;
    return res;
  }
  g_active = this;
  // Storage that must stay put during the call.
  std::vector<void*> stringSlots(d.params.size(), nullptr);
  std::vector<int32_t> intSlots(d.params.size(), 0);
  std::vector<intptr_t> words;
  for (size_t i = 0; i < d.params.size(); ++i) {
    const Param& p = d.params[i];
    const Value& v = params[i];
    switch (p.kind) {
      case Kind::String:
        stringSlots[i] = NewString(v.bytes);
        words.push_back(p.byRef ? reinterpret_cast<intptr_t>(&stringSlots[i])
                                : reinterpret_cast<intptr_t>(stringSlots[i]));
        break;
      case Kind::Integer:
        intSlots[i] = v.integer;
        words.push_back(p.byRef ? reinterpret_cast<intptr_t>(&intSlots[i]) : static_cast<intptr_t>(v.integer));
        break;
      default:
        words.push_back(0);  // folderitem and other objects: null handle
        break;
    }
  }
#ifndef _WIN32
  // A test's free-scanning library, when preloaded (tests/support/
  // free_scan.cpp), looks only at the blocks released during the plug-in's
  // call: the host's own copies of arguments and results are not the
  // plug-in's to wipe.
  using ScanWindow = void (*)(int);
  static const auto scanWindow = reinterpret_cast<ScanWindow>(dlsym(RTLD_DEFAULT, "korv_free_scan_window"));
  if (scanWindow != nullptr) scanWindow(1);
  const intptr_t raw = CallWords(r->handler, words);
  if (scanWindow != nullptr) scanWindow(0);
#else
  const intptr_t raw = CallWords(r->handler, words);
#endif
  res.ok = true;
  res.hasResult = d.hasResult;
  res.result = static_cast<int32_t>(raw);
  for (size_t i = 0; i < d.params.size(); ++i) {
    const Param& p = d.params[i];
    if (!p.byRef) continue;
    Value v;
    v.kind = p.kind;
    if (p.kind == Kind::String) {
      v.bytes = StringBytes(stringSlots[i]);
    } else if (p.kind == Kind::Integer) {
      v.integer = intSlots[i];
    }
    res.byRef.emplace_back(p.name, std::move(v));
  }
  return res;
}

std::string ToHex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned bytes keep both table indexes within 0 to 15: 0xAF splits into 10 and 15 and prints
  // as "AF".
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

}  // namespace rbhost
