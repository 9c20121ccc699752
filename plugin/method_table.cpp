/*
 * Holds the data for registering the plug-in's methods: one array pairs each handler address with
 * its declaration text, the other gives the order in which to register them. The order array uses
 * zero-based indexes, while the row comments count from 1: its sixth step, 17, means the row
 * marked 18, RBKorvelanCRC32. Each index from 0 to 32 appears once, and the control comes twelfth.
 * Both arrays have fixed sizes, so a surplus entry fails to compile, but a forgotten one is
 * silently zero: an empty method record, or a second registration of row 0.
 */
#include "plugin/method_table.h"

#include "plugin/handlers.h"

namespace korv::plugin {
namespace {
// Turns a handler of whatever signature into the untyped address that a record stores. From here
// on the compiler no longer compares the handler with its declaration text, so a change to one
// must be made by hand in the other. RBWriteByte shows the match: path as string is an HS, frompos
// and valuepos as integer are int32_t, and ByRef oldvalue as integer is an int32_t*. A handler
// that returns void, such as RBHexadecimal, has a declaration without a final "as integer".
template <typename Fn>
void* H(Fn fn) {
  // A function pointer converts to void* only through a cast, and C++ leaves support for it to the
  // platform; Windows relies on it for its own symbol lookup. Such a cast is not a constant
  // expression, so the language does not promise that kMethodTable is filled before other static
  // initialisers run. Code in another source file should therefore read the table only after
  // static initialisation is over.
  return reinterpret_cast<void*>(fn);
}
}  // namespace

// Declaration texts are byte-exact: the host parses them as they stand,
// spacing, letter case and missing blanks after commas included.
const MethodDefinition kMethodTable[kMethodCount] = {
    {H(RBSignInit), nullptr, "RBSignInit as integer"},  // 1
    {H(RBSignKill), nullptr, "RBSignKill as integer"},  // 2
    {H(RBSignMem), nullptr, "RBSignMem (donnees as string, ByRef resultat as string, idmessage as string, mode as integer, codeporteur as string) as integer"},  // 3
    {H(RBGetX509Auth), nullptr, "RBGetX509Auth (ByRef resultat as string) as integer"},  // 4
    {H(RBAuth), nullptr, "RBAuth (x509AuthHex as string, CodePorteur as string) as integer"},  // 5
    {H(RBAESEncrypt128), nullptr, "RBAESEncrypt128 (data as string, key as string, ByRef resultat as string) as integer"},  // 6
    {H(RBHexadecimal), nullptr, "RBHexadecimal (donnees As string,ByRef resultat As string)"},  // 7
    {H(RBSha1), nullptr, "RBSha1 (donnees As string,ByRef resultat As string) as integer"},  // 8
    {H(RBMacToWin), nullptr, "RBMacToWin (donnees As string,ByRef resultat As string)"},  // 9
    {H(RBWinToMac), nullptr, "RBWinToMac (donnees As string,ByRef resultat As string)"},  // 10
    {H(RBTest), nullptr, "RBTest (donnees As string,ByRef resultat As string) as integer"},  // 11
    {H(RBWriteCryptedFile), nullptr, "RBWriteCryptedFile (donnees As string,from As string, dest as string) as integer"},  // 12
    {H(RBWriteCryptedFile2), nullptr, "RBWriteCryptedFile2 (uniqueidname As string, rootfolder As string, donnees As string,from As string, dest as string) as integer"},  // 13
    {H(RBWriteCryptedFile2), nullptr, "RBWrFile (uniqueidname As string, rootfolder As string, donnees As string,from As string, dest as string) as integer"},  // 14
    {H(RBGetTORQFromDest), nullptr, "RBGetTORQFromDest (fichier As folderitem, byref from As string, byref dest as string) as integer"},  // 15
    {H(RBGetTORQFromDest2), nullptr, "RBGetTORQFromDest2 (fichier As folderitem, byref from As string, byref dest as string, numdest as integer) as integer"},  // 16
    {H(RBAppendToFile), nullptr, "RBAppendToFile (fichier As folderitem, chaine as string) as integer"},  // 17
    {H(RBKorvelanCRC32), nullptr, "RBKorvelanCRC32 (username As string,keypath As string, year as integer, ByRef crcshouldbe as integer, ByRef crcfound as integer) As integer"},  // 18
    {H(RBKorvelanReadCRC32), nullptr, "RBKorvelanReadCRC32 (keypath As string, year as integer,  ByRef crcfound as integer) As integer"},  // 19
    {H(RBKorvelaner), nullptr, "RBKorvelaner (donnees As string,ByRef resultat As string, username As string,keypath As string, fieldto As String, fieldcc As String, fieldBCC as string) As integer"},  // 20
    {H(RBKorvelanerPerso), nullptr, "RBKorvelanerPerso (donnees As string,ByRef resultat As string, username As string,keypath As string, fieldto As String, fieldcc As String, fieldBCC as string, param as string) As integer"},  // 21
    {H(RBKorvelanerPerso4), nullptr, "RBKorvelanerPerso4 (donnees As string,ByRef resultat As string, username As string,keypath As string, fieldto As String, fieldcc As String, fieldBCC as string, param as string, ByRef messagid as string) As integer"},  // 22
    {H(RBKorvelanerPJ), nullptr, "RBKorvelanerPJ (FilesToCrypt as string, targetfilename As string, username As string,keypath As string, fieldto As String, format as integer) As integer"},  // 23
    {H(RBKorDecrypter), nullptr, "RBKorDecrypter (donnees As string, ByRef resultat As string,keypath As string) As integer"},  // 24
    {H(RBKorDecrypter4), nullptr, "RBKorDecrypter4 (donnees As string, ByRef resultat As string,keypath As string, ByRef messageid as string) As integer"},  // 25
    {H(RBKorGenererAccuse), nullptr, "RBKorGenererAccuse (typeaccuse As string, messageid As string, ByRef reponsearenvoyer as string) as integer"},  // 26
    {H(RBKorDecrypterParam), nullptr, "RBKorDecrypterParam (donnees As string, ByRef resultat As string,keypath As string, ByRef param as string) As integer"},  // 27
    {H(RBKorDecrypterPJ), nullptr, "RBKorDecrypterPJ (sourceFile As string, pathDestFiles As string, path As string) As integer"},  // 28
    {H(RBDHPRIM), nullptr, "RBDHPRIM (donnees As string, len as integer, ByRef resultat As string, key As string,ByRef labo As string,ByRef destinataire As string) As integer"},  // 29
    {H(RBTranslationPJ), nullptr, "RBTranslationPJ (sourceFile As string, pathDestFile As string, path As string, username as string) As integer"},  // 30
    {H(RBDEMIMER), nullptr, "RBDEMIMER (medonnees as string, mailfolder as string, htmlfolder as string, pjfolder as string, foldersarefiles as integer) As integer"},  // 31
    {H(RBDeISOChaine), nullptr, "RBDeISOChaine (source as string, ByRef resultat as string)"},  // 32
    {H(RBWriteByte), nullptr, "RBWriteByte (path as string, frompos as integer, valuepos as integer,ByRef oldvalue as integer) as integer"},  // 33
};

// Registration order (differs from the table order). kControlStep marks where
// the control is registered.
const int kRegistrationOrder[kRegistrationSteps] = {
    0, 1, 2, 3, 4, 17, 18, 5, 25, 7, 6, -1, 8, 16, 9, 10, 14, 15, 11, 12, 13, 19, 20, 21, 22, 23, 24, 26, 27, 28, 29, 30, 31, 32};

}  // namespace korv::plugin
