// rbhost: a REALbasic host emulator. It loads a plug-in module the way the
// real host does, hands REALPluginMain a resolver, serves the host entry
// points, records the version declared and every registration, parses each
// declaration text and marshals calls from it.
//
// Host strings are handles to byte buffers with an exact length (NUL bytes
// allowed); StringGetCString hands out the bytes with a NUL after them, and
// StringGetByteLength tells their length. Call refuses a length argument
// ("len" right after a string) that passes its string's end; CallWith
// passes every value as given.
// Only one Host is active at a time (the resolver has no context argument).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace rbhost {

// ---------------------------------------------------------------- declarations
enum class Kind { String, Integer, FolderItem, Other };

struct Param {
  std::string name;
  Kind kind = Kind::Other;
  std::string typeText;  // as written
  bool byRef = false;
};

struct Declaration {
  std::string name;
  std::vector<Param> params;
  bool hasResult = false;
  Kind resultKind = Kind::Other;
};

// Parses "Name (a as string, ByRef b As Integer) as integer", "Name as
// integer", "Name", "Name(v as integer) as integer". Keywords ignore case.
std::optional<Declaration> ParseDeclaration(std::string_view text);

// --------------------------------------------------------------- registrations
struct Registration {
  enum class Type { Method, Control } type = Type::Method;
  const void* record = nullptr;  // address the plug-in handed over
  // Methods: the three words of the record, and the parsed declaration.
  void* handler = nullptr;
  void* setter = nullptr;
  std::string declarationText;
  std::optional<Declaration> declaration;
};

// A value passed to or returned from a method call.
struct Value {
  Kind kind = Kind::String;
  std::string bytes;    // strings
  int32_t integer = 0;  // integers
};

struct CallResult {
  bool ok = false;      // the call was made
  std::string error;    // why not
  bool hasResult = false;
  int32_t result = 0;
  // By-reference parameters after the call, in declaration order.
  std::vector<std::pair<std::string, Value>> byRef;
  const Value* Out(std::string_view name) const;
  std::string Text(std::string_view name) const;  // "" when absent
};

// ------------------------------------------------------------------------- host
class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Entry points the resolver must deny (before or after Load).
  void SetUnresolvable(const std::string& name, bool unresolvable = true);
  // Times the resolver was asked for a name.
  int LookupCount(const std::string& name) const;
  void ResetLookupCounts();

  // Loads the module and calls REALPluginMain. False with *error on failure.
  bool Load(const std::string& path, std::string* error = nullptr);
  // Calls REALPluginMain again (the registration runs again).
  void CallEntryAgain();
  bool Loaded() const { return module_ != nullptr; }

  const std::vector<int32_t>& VersionsDeclared() const { return versions_; }
  const std::vector<Registration>& Registrations() const { return registrations_; }
  const Registration* FindMethod(std::string_view name) const;
  const Registration* Control() const;

  // Calls a method. `args` gives the non-by-reference parameters in order
  // (strings as bytes, integers as decimal text, folderitems are passed as
  // null and take no argument); by-reference parameters start empty / 0.
  // An integer named len after a string argument that is larger than the
  // string is refused (not ok, no call).
  CallResult Call(std::string_view method, const std::vector<std::string>& args);
  // Calls a method with one Value per parameter, by-reference ones included
  // (their initial values).
  CallResult CallWith(std::string_view method, const std::vector<Value>& params);

  // Host strings, for tests that call handlers directly.
  void* NewString(std::string_view bytes);
  std::string StringBytes(void* handle) const;
  bool IsHostString(void* handle) const;
  // Length of each string built by the plug-in with REALBuildString, in order.
  const std::vector<int32_t>& BuiltLengths() const { return builtLengths_; }

  // Host-side services for controls (see host/control_host.*). Handlers of
  // entry points that the base host does not serve can be added here: the
  // resolver answers them by name.
  void ServeEntryPoint(const std::string& name, void* address);

  // Internal: the active host.
  static Host* Active();
  void* Resolve(const char* name);
  void RecordVersion(int32_t v) { versions_.push_back(v); }
  void RecordMethod(const void* record);
  void RecordControl(const void* record);
  void* BuildString(const void* bytes, int32_t length);
  const char* CString(void* handle);
  int32_t ByteLength(void* handle) const;  // -1 for no host string

 private:
  void* module_ = nullptr;
  void* entry_ = nullptr;
  std::set<std::string> unresolvable_;
  std::map<std::string, int> lookups_;
  std::map<std::string, void*> extraEntries_;
  std::vector<int32_t> versions_;
  std::vector<Registration> registrations_;
  std::set<void*> strings_;
  std::vector<int32_t> builtLengths_;
};

// Writes bytes as upper-case hexadecimal.
std::string ToHex(std::string_view bytes);

}  // namespace rbhost
