// The host methods, one row each: the method's name, the declaration text
// the host parses, the handler it calls and the method's place in the
// registration sequence. The records handed to the host, their count and
// the order of registration follow from the rows; nothing else lists the
// methods.
//
// The host is given a thunk of each row rather than the handler itself: it
// calls the handler, then hands the call to the opt-in call log
// (plugin/call_log.h), and returns the handler's result unchanged.
//
// Each row is checked when it is compiled: the declaration must start with
// the row's name, and its parameters and result must be those of the
// handler (a string is a host string, a ByRef string the address of one, an
// integer a 32-bit integer, a ByRef integer its address, a folderitem a host
// handle). The host calls the handler as the text describes it, so a text
// that does not fit would crash the caller.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <type_traits>

#include "plugin/call_log.h"
#include "plugin/handlers.h"
#include "plugin/rb_api.h"

namespace korv::plugin {

struct HostMethod {
  const char* name;
  const char* declaration;  // byte-exact: spacing, letter case and missing blanks after commas included
  void* (*handler)();       // gives the handler's address (no constant expression can hold it as void*)
  int rank;                 // place in the registration sequence, from 1
};

namespace method_rows {

enum class Kind { String, ByRefString, Integer, ByRefInteger, None, Unknown };

template <typename T>
constexpr Kind KindOf() {
  if constexpr (std::is_same_v<T, HostString>) return Kind::String;  // folderitems too
  else if constexpr (std::is_same_v<T, HostString*>) return Kind::ByRefString;
  else if constexpr (std::is_same_v<T, int32_t>) return Kind::Integer;
  else if constexpr (std::is_same_v<T, int32_t*>) return Kind::ByRefInteger;
  else if constexpr (std::is_void_v<T>) return Kind::None;
  else return Kind::Unknown;
}

template <typename F>
struct Signature;
template <typename R, typename... Args>
struct Signature<R (*)(Args...)> {
  static constexpr Kind result = KindOf<R>();
  static constexpr std::array<Kind, sizeof...(Args)> params = {KindOf<Args>()...};
};

constexpr bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;  // b is lower case
  }
  return true;
}

constexpr std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The next blank-separated word of `s`, taken off its front.
constexpr std::string_view NextWord(std::string_view& s) {
  s = Trim(s);
  const size_t end = s.find(' ');
  const std::string_view word = s.substr(0, end);
  s = end == std::string_view::npos ? std::string_view() : s.substr(end);
  return word;
}

// "[ByRef] name As type" or "As type" (the result): the kind it declares.
constexpr Kind DeclaredKind(std::string_view text, bool named) {
  bool byRef = false;
  std::string_view word = NextWord(text);
  if (named && SameWord(word, "byref")) {
    byRef = true;
    word = NextWord(text);
  }
  if (named) word = NextWord(text);  // past the name, at "As"
  if (!SameWord(word, "as")) return Kind::Unknown;
  const std::string_view type = NextWord(text);
  if (!Trim(text).empty()) return Kind::Unknown;
  if (SameWord(type, "string")) return byRef ? Kind::ByRefString : Kind::String;
  if (SameWord(type, "integer")) return byRef ? Kind::ByRefInteger : Kind::Integer;
  if (SameWord(type, "folderitem") && !byRef) return Kind::String;
  return Kind::Unknown;
}

template <typename F>
constexpr bool DeclarationFits(std::string_view name, std::string_view text) {
  using S = Signature<F>;
  if (text.substr(0, name.size()) != name) return false;
  text.remove_prefix(name.size());
  if (!text.empty() && text.front() != ' ' && text.front() != '(') return false;
  text = Trim(text);
  size_t count = 0;
  if (!text.empty() && text.front() == '(') {
    const size_t close = text.find(')');
    if (close == std::string_view::npos) return false;
    std::string_view list = text.substr(1, close - 1);
    text.remove_prefix(close + 1);
    while (!Trim(list).empty()) {
      const size_t comma = list.find(',');
      if (count == S::params.size() || DeclaredKind(list.substr(0, comma), true) != S::params[count]) return false;
      ++count;
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
  }
  if (count != S::params.size()) return false;
  return Trim(text).empty() ? S::result == Kind::None : DeclaredKind(text, false) == S::result;
}

// A text given as a template argument (the row's name and declaration, which
// the thunk passes to the call log).
template <size_t N>
struct Text {
  char text[N];
  consteval Text(const char (&s)[N]) {
    for (size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

template <typename T>
HostString StringOf(T value) {
  if constexpr (std::is_same_v<T, HostString>) return value;
  else return nullptr;
}

template <typename F, F Handler, Text Name, Text Declaration>
struct Thunk;

template <typename R, typename... Args, R (*Handler)(Args...), Text Name, Text Declaration>
struct Thunk<R (*)(Args...), Handler, Name, Declaration> {
  static R RB_CDECL Call(Args... args) {
    const HostString strings[sizeof...(Args) + 1] = {StringOf(args)..., nullptr};
    if constexpr (std::is_void_v<R>) {
      Handler(args...);
      LogCall(Name.text, Declaration.text, false, 0, strings, sizeof...(Args));
    } else {
      const R result = Handler(args...);
      LogCall(Name.text, Declaration.text, true, result, strings, sizeof...(Args));
      return result;
    }
  }
};

template <auto Handler, Text Name, Text Declaration>
void* AddressOf() {
  return reinterpret_cast<void*>(&Thunk<decltype(Handler), Handler, Name, Declaration>::Call);
}

}  // namespace method_rows

template <auto Handler, method_rows::Text Name, method_rows::Text Declaration>
consteval HostMethod Row(int rank) {
  // Checked on copies: GCC's sanitizer builds cannot compare pointers into
  // template parameter objects while evaluating a constant.
  const method_rows::Text name = Name;
  const method_rows::Text declaration = Declaration;
  if (!method_rows::DeclarationFits<decltype(Handler)>(name.text, declaration.text)) {
    throw "the declaration does not start with the name or does not fit the handler";
  }
  return {Name.text, Declaration.text, &method_rows::AddressOf<Handler, Name, Declaration>, rank};
}

// A second name for the routine of another row: the host is given the very
// same routine (logged under the other row's name), with this row's
// declaration.
template <auto Handler, method_rows::Text Name, method_rows::Text Declaration, method_rows::Text SharedName,
          method_rows::Text SharedDeclaration>
consteval HostMethod AliasRow(int rank) {
  const method_rows::Text name = Name;
  const method_rows::Text declaration = Declaration;
  if (!method_rows::DeclarationFits<decltype(Handler)>(name.text, declaration.text)) {
    throw "the declaration does not start with the name or does not fit the handler";
  }
  return {Name.text, Declaration.text, &method_rows::AddressOf<Handler, SharedName, SharedDeclaration>, rank};
}

// In the order of the records (the order the host's documentation lists
// them); `rank` gives the order of registration, which differs.
inline constexpr HostMethod kHostMethods[] = {
    Row<RBSignInit, "RBSignInit", "RBSignInit as integer">(1),
    Row<RBSignKill, "RBSignKill", "RBSignKill as integer">(2),
    Row<RBSignMem, "RBSignMem", "RBSignMem (donnees as string, ByRef resultat as string, idmessage as string, mode as integer, codeporteur as string) as integer">(3),
    Row<RBGetX509Auth, "RBGetX509Auth", "RBGetX509Auth (ByRef resultat as string) as integer">(4),
    Row<RBAuth, "RBAuth", "RBAuth (x509AuthHex as string, CodePorteur as string) as integer">(5),
    Row<RBAESEncrypt128, "RBAESEncrypt128", "RBAESEncrypt128 (data as string, key as string, ByRef resultat as string) as integer">(8),
    Row<RBHexadecimal, "RBHexadecimal", "RBHexadecimal (donnees As string,ByRef resultat As string)">(11),
    Row<RBSha1, "RBSha1", "RBSha1 (donnees As string,ByRef resultat As string) as integer">(10),
    Row<RBMacToWin, "RBMacToWin", "RBMacToWin (donnees As string,ByRef resultat As string)">(13),
    Row<RBWinToMac, "RBWinToMac", "RBWinToMac (donnees As string,ByRef resultat As string)">(15),
    Row<RBTest, "RBTest", "RBTest (donnees As string,ByRef resultat As string) as integer">(16),
    Row<RBWriteCryptedFile, "RBWriteCryptedFile", "RBWriteCryptedFile (donnees As string,from As string, dest as string) as integer">(19),
    Row<RBWriteCryptedFile2, "RBWriteCryptedFile2", "RBWriteCryptedFile2 (uniqueidname As string, rootfolder As string, donnees As string,from As string, dest as string) as integer">(20),
    AliasRow<RBWriteCryptedFile2, "RBWrFile", "RBWrFile (uniqueidname As string, rootfolder As string, donnees As string,from As string, dest as string) as integer",
             "RBWriteCryptedFile2", "RBWriteCryptedFile2 (uniqueidname As string, rootfolder As string, donnees As string,from As string, dest as string) as integer">(21),
    Row<RBGetTORQFromDest, "RBGetTORQFromDest", "RBGetTORQFromDest (fichier As folderitem, byref from As string, byref dest as string) as integer">(17),
    Row<RBGetTORQFromDest2, "RBGetTORQFromDest2", "RBGetTORQFromDest2 (fichier As folderitem, byref from As string, byref dest as string, numdest as integer) as integer">(18),
    Row<RBAppendToFile, "RBAppendToFile", "RBAppendToFile (fichier As folderitem, chaine as string) as integer">(14),
    Row<RBKorvelanCRC32, "RBKorvelanCRC32", "RBKorvelanCRC32 (username As string,keypath As string, year as integer, ByRef crcshouldbe as integer, ByRef crcfound as integer) As integer">(6),
    Row<RBKorvelanReadCRC32, "RBKorvelanReadCRC32", "RBKorvelanReadCRC32 (keypath As string, year as integer,  ByRef crcfound as integer) As integer">(7),
    Row<RBKorvelaner, "RBKorvelaner", "RBKorvelaner (donnees As string,ByRef resultat As string, username As string,keypath As string, fieldto As String, fieldcc As String, fieldBCC as string) As integer">(22),
    Row<RBKorvelanerPerso, "RBKorvelanerPerso", "RBKorvelanerPerso (donnees As string,ByRef resultat As string, username As string,keypath As string, fieldto As String, fieldcc As String, fieldBCC as string, param as string) As integer">(23),
    Row<RBKorvelanerPerso4, "RBKorvelanerPerso4", "RBKorvelanerPerso4 (donnees As string,ByRef resultat As string, username As string,keypath As string, fieldto As String, fieldcc As String, fieldBCC as string, param as string, ByRef messagid as string) As integer">(24),
    Row<RBKorvelanerPJ, "RBKorvelanerPJ", "RBKorvelanerPJ (FilesToCrypt as string, targetfilename As string, username As string,keypath As string, fieldto As String, format as integer) As integer">(25),
    Row<RBKorDecrypter, "RBKorDecrypter", "RBKorDecrypter (donnees As string, ByRef resultat As string,keypath As string) As integer">(26),
    Row<RBKorDecrypter4, "RBKorDecrypter4", "RBKorDecrypter4 (donnees As string, ByRef resultat As string,keypath As string, ByRef messageid as string) As integer">(27),
    Row<RBKorGenererAccuse, "RBKorGenererAccuse", "RBKorGenererAccuse (typeaccuse As string, messageid As string, ByRef reponsearenvoyer as string) as integer">(9),
    Row<RBKorDecrypterParam, "RBKorDecrypterParam", "RBKorDecrypterParam (donnees As string, ByRef resultat As string,keypath As string, ByRef param as string) As integer">(28),
    Row<RBKorDecrypterPJ, "RBKorDecrypterPJ", "RBKorDecrypterPJ (sourceFile As string, pathDestFiles As string, path As string) As integer">(29),
    Row<RBDHPRIM, "RBDHPRIM", "RBDHPRIM (donnees As string, len as integer, ByRef resultat As string, key As string,ByRef labo As string,ByRef destinataire As string) As integer">(30),
    Row<RBTranslationPJ, "RBTranslationPJ", "RBTranslationPJ (sourceFile As string, pathDestFile As string, path As string, username as string) As integer">(31),
    Row<RBDEMIMER, "RBDEMIMER", "RBDEMIMER (medonnees as string, mailfolder as string, htmlfolder as string, pjfolder as string, foldersarefiles as integer) As integer">(32),
    Row<RBDeISOChaine, "RBDeISOChaine", "RBDeISOChaine (source as string, ByRef resultat as string)">(33),
    Row<RBWriteByte, "RBWriteByte", "RBWriteByte (path as string, frompos as integer, valuepos as integer,ByRef oldvalue as integer) as integer">(34),
};

// The sample control is registered between the methods, at this rank.
inline constexpr int kControlRank = 12;

inline constexpr int kMethodCount = static_cast<int>(std::size(kHostMethods));
inline constexpr int kRegistrationSteps = kMethodCount + 1;  // every method and the control
inline constexpr int kControlStep = -1;  // the entry of kRegistrationOrder that registers the control

namespace method_rows {

// Indexes into kHostMethods in registration order, kControlStep at the
// control's rank. Ranks must cover 1 to kRegistrationSteps once each.
consteval std::array<int, kRegistrationSteps> RegistrationOrder() {
  constexpr int kFree = -2;
  std::array<int, kRegistrationSteps> order{};
  order.fill(kFree);
  order[kControlRank - 1] = kControlStep;
  for (int i = 0; i < kMethodCount; ++i) {
    const int rank = kHostMethods[i].rank;
    if (rank < 1 || rank > kRegistrationSteps || order[rank - 1] != kFree) throw "a rank is out of range or taken";
    order[rank - 1] = i;
  }
  return order;
}

}  // namespace method_rows

inline constexpr std::array<int, kRegistrationSteps> kRegistrationOrder = method_rows::RegistrationOrder();

// The records the host is given, one per row in row order. The host keeps
// their addresses, so they live as long as the library.
extern const std::array<MethodDefinition, kMethodCount> kMethodRecords;

}  // namespace korv::plugin
