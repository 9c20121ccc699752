// What a host receives from REALPluginMain, checked from the host side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/plugin_host.h"

namespace {

using korvtest::PluginTest;
using rbhost::Registration;

// The registration order and the byte-exact declaration texts.
const std::vector<std::string> kExpected = {
    "RBSignInit as integer",
    "RBSignKill as integer",
    "RBSignMem (donnees as string, ByRef resultat as string, idmessage as string, mode as integer, codeporteur as "
    "string) as integer",
    "RBGetX509Auth (ByRef resultat as string) as integer",
    "RBAuth (x509AuthHex as string, CodePorteur as string) as integer",
    "RBKorvelanCRC32 (username As string,keypath As string, year as integer, ByRef crcshouldbe as integer, ByRef "
    "crcfound as integer) As integer",
    "RBKorvelanReadCRC32 (keypath As string, year as integer,  ByRef crcfound as integer) As integer",
    "RBAESEncrypt128 (data as string, key as string, ByRef resultat as string) as integer",
    "RBKorGenererAccuse (typeaccuse As string, messageid As string, ByRef reponsearenvoyer as string) as integer",
    "RBSha1 (donnees As string,ByRef resultat As string) as integer",
    "RBHexadecimal (donnees As string,ByRef resultat As string)",
    "<control>",
    "RBMacToWin (donnees As string,ByRef resultat As string)",
    "RBAppendToFile (fichier As folderitem, chaine as string) as integer",
    "RBWinToMac (donnees As string,ByRef resultat As string)",
    "RBTest (donnees As string,ByRef resultat As string) as integer",
    "RBGetTORQFromDest (fichier As folderitem, byref from As string, byref dest as string) as integer",
    "RBGetTORQFromDest2 (fichier As folderitem, byref from As string, byref dest as string, numdest as integer) as "
    "integer",
    "RBWriteCryptedFile (donnees As string,from As string, dest as string) as integer",
    "RBWriteCryptedFile2 (uniqueidname As string, rootfolder As string, donnees As string,from As string, dest as "
    "string) as integer",
    "RBWrFile (uniqueidname As string, rootfolder As string, donnees As string,from As string, dest as string) as "
    "integer",
    "RBKorvelaner (donnees As string,ByRef resultat As string, username As string,keypath As string, fieldto As "
    "String, fieldcc As String, fieldBCC as string) As integer",
    "RBKorvelanerPerso (donnees As string,ByRef resultat As string, username As string,keypath As string, fieldto "
    "As String, fieldcc As String, fieldBCC as string, param as string) As integer",
    "RBKorvelanerPerso4 (donnees As string,ByRef resultat As string, username As string,keypath As string, fieldto "
    "As String, fieldcc As String, fieldBCC as string, param as string, ByRef messagid as string) As integer",
    "RBKorvelanerPJ (FilesToCrypt as string, targetfilename As string, username As string,keypath As string, "
    "fieldto As String, format as integer) As integer",
    "RBKorDecrypter (donnees As string, ByRef resultat As string,keypath As string) As integer",
    "RBKorDecrypter4 (donnees As string, ByRef resultat As string,keypath As string, ByRef messageid as string) As "
    "integer",
    "RBKorDecrypterParam (donnees As string, ByRef resultat As string,keypath As string, ByRef param as string) As "
    "integer",
    "RBKorDecrypterPJ (sourceFile As string, pathDestFiles As string, path As string) As integer",
    "RBDHPRIM (donnees As string, len as integer, ByRef resultat As string, key As string,ByRef labo As "
    "string,ByRef destinataire As string) As integer",
    "RBTranslationPJ (sourceFile As string, pathDestFile As string, path As string, username as string) As integer",
    "RBDEMIMER (medonnees as string, mailfolder as string, htmlfolder as string, pjfolder as string, "
    "foldersarefiles as integer) As integer",
    "RBDeISOChaine (source as string, ByRef resultat as string)",
    "RBWriteByte (path as string, frompos as integer, valuepos as integer,ByRef oldvalue as integer) as integer",
};

// Flattens the host's registration list into strings that can be compared with kExpected in one
// step. A control is reduced to the placeholder "<control>", so its position among the methods is
// checked but nothing else about it.
std::vector<std::string> Seen(const rbhost::Host& host) {
  std::vector<std::string> seen;
  for (const Registration& r : host.Registrations())
    seen.push_back(r.type == Registration::Type::Control ? "<control>" : r.declarationText);
  return seen;
}

// The vectors are compared whole, so a missing, extra, moved or reworded declaration fails the
// test. Spacing and letter case count too: the two spaces before "ByRef crcfound" in
// RBKorvelanReadCRC32 are part of the expected text. A new method therefore needs its line in
// kExpected at the place where it is registered.
TEST_F(PluginTest, DeclaresVersionSixThenRegistersEverythingInOrder) {
  // Exactly one declaration is expected after a single load; a repeated 6 would fail as well as
  // another number.
  ASSERT_EQ(host().VersionsDeclared(), std::vector<int32_t>{6});
  EXPECT_EQ(Seen(host()), kExpected);
}

TEST_F(PluginTest, EveryMethodRecordHasHandlerNullSetterAndParsableDeclaration) {
  int methods = 0;
  for (const Registration& r : host().Registrations()) {
    // The control is passed over before the counter moves, so `methods` counts method records
    // only.
    if (r.type != Registration::Type::Method) continue;
    ++methods;
    // These are EXPECTs so that one run reports each faulty record, named by its declaration text.
    EXPECT_NE(r.handler, nullptr) << r.declarationText;
    EXPECT_EQ(r.setter, nullptr) << r.declarationText;
    EXPECT_TRUE(r.declaration.has_value()) << r.declarationText;
  }
  // kExpected holds 34 entries, one of them the control, which leaves 33. The total also keeps the
  // test from passing on an empty list, where the loop would check nothing. It must change along
  // with kExpected when a method is added or removed.
  EXPECT_EQ(methods, 33);
}

// Both names declare the same parameters, so a single function can serve them. The shared handler
// also shows in the call log, where a call to RBWrFile appears as RBWriteCryptedFile2.
TEST_F(PluginTest, RBWrFileSharesTheHandlerOfRBWriteCryptedFile2) {
  EXPECT_EQ(host().FindMethod("RBWrFile")->handler, host().FindMethod("RBWriteCryptedFile2")->handler);
}

// The host keeps the record addresses it is given: a second registration
// hands over the very same records, not copies made for the call.
TEST_F(PluginTest, CallingTheEntryAgainRegistersTheSameRecordsAgain) {
  // Taken by value before the second entry call, because the host appends to the same list and the
  // size would then be doubled.
  const size_t first = host().Registrations().size();
  host().CallEntryAgain();
  EXPECT_EQ(host().VersionsDeclared(), (std::vector<int32_t>{6, 6}));
  const std::vector<Registration>& all = host().Registrations();
  // Must stop the test on a mismatch, since the loop below indexes up to 2 * first - 1. With 34
  // registrations per call the list holds 68, and entry 0 is paired with entry 34, entry 1 with
  // entry 35, and so on.
  ASSERT_EQ(all.size(), 2 * first);
  for (size_t i = 0; i < first; ++i) {
    // Compares addresses, not contents: an equal copy at another address would fail.
    EXPECT_EQ(all[first + i].record, all[i].record) << all[i].declarationText;
    EXPECT_EQ(all[first + i].handler, all[i].handler) << all[i].declarationText;
  }
}

// Uses a host of its own instead of the fixture's, because the entry points have to be made
// unresolvable before Load, which already runs the registration.
TEST(PluginEntry, MissingRegistrationEntriesAreSkipped) {
  rbhost::Host host;
  host.SetUnresolvable("PluginRegisterMethod");
  host.SetUnresolvable("RegisterPluginVersion");
  std::string error;
  // Load must still succeed: a host lacking these two entry points is no reason for the plug-in to
  // fail.
  ASSERT_TRUE(host.Load(KORV_PLUGIN_PATH, &error)) << error;
  EXPECT_TRUE(host.VersionsDeclared().empty());
  // Controls do not go through PluginRegisterMethod, so this one still arrives. The ASSERT guards
  // the access to element 0 below.
  ASSERT_EQ(host.Registrations().size(), 1u) << "only the control is registered";
  EXPECT_EQ(host.Registrations()[0].type, Registration::Type::Control);
  // The version is asked for by name each time; it is never cached.
  host.CallEntryAgain();
  // One lookup comes from Load and one from CallEntryAgain; the count includes lookups that found
  // nothing.
  EXPECT_EQ(host.LookupCount("RegisterPluginVersion"), 2);
}

}  // namespace
