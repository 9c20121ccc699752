// Host method handlers: plain cdecl functions whose parameters follow the
// declaration texts of the method table from left to right.
#pragma once
#include <cstdint>

#include "plugin/rb_api.h"

namespace korv::plugin {

using HS = HostString;
using FolderItem = void*;

// --- fixed answers (handlers_fixed.cpp) --------------------------------------
int32_t RB_CDECL RBSignInit();
int32_t RB_CDECL RBSignKill();
// An HS passed by value can only bring text in; a result needs an HS*, whose target StoreBytes
// replaces with a new host string.
int32_t RB_CDECL RBSignMem(HS donnees, HS* resultat, HS idmessage, int32_t mode, HS codeporteur);
int32_t RB_CDECL RBGetX509Auth(HS* resultat);
int32_t RB_CDECL RBAuth(HS x509AuthHex, HS codePorteur);
int32_t RB_CDECL RBAESEncrypt128(HS data, HS key, HS* resultat);
// With no return value, a failure code cannot reach the host from here; the string left in
// resultat is all it can examine.
void RB_CDECL RBMacToWin(HS donnees, HS* resultat);
void RB_CDECL RBWinToMac(HS donnees, HS* resultat);
int32_t RB_CDECL RBWriteCryptedFile(HS donnees, HS from, HS dest);
int32_t RB_CDECL RBWriteCryptedFile2(HS uniqueidname, HS rootfolder, HS donnees, HS from, HS dest);
// FolderItem is a plain void*, so the compiler accepts any object pointer in its place, and
// InText, which takes an HS, does not apply to it.
int32_t RB_CDECL RBGetTORQFromDest(FolderItem fichier, HS* from, HS* dest);
int32_t RB_CDECL RBGetTORQFromDest2(FolderItem fichier, HS* from, HS* dest, int32_t numdest);
int32_t RB_CDECL RBAppendToFile(FolderItem fichier, HS chaine);

// --- small tools (handlers_tools.cpp) ----------------------------------------
void RB_CDECL RBHexadecimal(HS donnees, HS* resultat);
int32_t RB_CDECL RBSha1(HS donnees, HS* resultat);
// Finish writes string slots only, so an integer result such as oldvalue has to be stored by the
// handler itself, on failure paths too if the host is to see a defined value.
int32_t RB_CDECL RBWriteByte(HS path, int32_t frompos, int32_t valuepos, int32_t* oldvalue);

// --- key integrity (handlers_keys.cpp) ---------------------------------------
int32_t RB_CDECL RBKorvelanCRC32(HS username, HS keypath, int32_t year, int32_t* crcshouldbe, int32_t* crcfound);
int32_t RB_CDECL RBKorvelanReadCRC32(HS keypath, int32_t year, int32_t* crcfound);

// --- messages (handlers_messages.cpp) ----------------------------------------
int32_t RB_CDECL RBKorvelaner(HS donnees, HS* resultat, HS username, HS keypath, HS fieldto, HS fieldcc,
                              HS fieldBCC);
int32_t RB_CDECL RBKorvelanerPerso(HS donnees, HS* resultat, HS username, HS keypath, HS fieldto, HS fieldcc,
                                   HS fieldBCC, HS param);
// Two string results: listed together in one Finish call, both receive their text on code 0 and
// both become empty on any other code.
int32_t RB_CDECL RBKorvelanerPerso4(HS donnees, HS* resultat, HS username, HS keypath, HS fieldto, HS fieldcc,
                                    HS fieldBCC, HS param, HS* messagid);
int32_t RB_CDECL RBKorDecrypter(HS donnees, HS* resultat, HS keypath);
int32_t RB_CDECL RBKorDecrypter4(HS donnees, HS* resultat, HS keypath, HS* messageid);
int32_t RB_CDECL RBKorGenererAccuse(HS typeaccuse, HS messageid, HS* reponsearenvoyer);
// param is a result here, while RBKorvelanerPerso takes its param by value as an input.
int32_t RB_CDECL RBKorDecrypterParam(HS donnees, HS* resultat, HS keypath, HS* param);

// --- attachments (handlers_attachments.cpp) ----------------------------------
int32_t RB_CDECL RBKorvelanerPJ(HS filesToCrypt, HS targetfilename, HS username, HS keypath, HS fieldto,
                                int32_t format);
int32_t RB_CDECL RBKorDecrypterPJ(HS sourceFile, HS pathDestFiles, HS path);
// Four neighbouring parameters share one type, so swapping two of them still compiles; keep their
// order in step with the declaration text.
int32_t RB_CDECL RBTranslationPJ(HS sourceFile, HS pathDestFile, HS path, HS username);

// --- mail decoding (handlers_mime.cpp) ---------------------------------------
int32_t RB_CDECL RBTest(HS donnees, HS* resultat);
// No parameter is by reference, so the returned code is the only value handed back through the
// call.
int32_t RB_CDECL RBDEMIMER(HS medonnees, HS mailfolder, HS htmlfolder, HS pjfolder, int32_t foldersarefiles);
void RB_CDECL RBDeISOChaine(HS source, HS* resultat);

// --- laboratory reports (handlers_hprim.cpp) ---------------------------------
int32_t RB_CDECL RBDHPRIM(HS donnees, int32_t len, HS* resultat, HS key, HS* labo, HS* destinataire);

}  // namespace korv::plugin
