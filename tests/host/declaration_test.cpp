// The host emulator's reading of declaration texts.
#include <gtest/gtest.h>

#include "host/rbhost.h"

namespace {

using rbhost::Kind;
using rbhost::ParseDeclaration;

// Feeds declaration texts to ParseDeclaration and checks the name, parameters and result kind it
// returns, or that it returns nothing for a malformed text. The three tests go from one
// declaration in full detail, through accepted variations, to refusals. Keywords and type names
// appear in mixed case on purpose.
TEST(Declaration, ReadsNamesKindsByRefAndResult) {
  const auto d = ParseDeclaration(
      "RBKorvelanReadCRC32 (keypath As string, year as integer,  ByRef crcfound as integer) As integer");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "RBKorvelanReadCRC32");
  // Stops the test here on a wrong count, before the indexing below could run past the end.
  ASSERT_EQ(d->params.size(), 3u);
  EXPECT_EQ(d->params[0].name, "keypath");
  EXPECT_EQ(d->params[0].kind, Kind::String);
  EXPECT_FALSE(d->params[0].byRef);
  EXPECT_EQ(d->params[1].kind, Kind::Integer);
  EXPECT_EQ(d->params[2].name, "crcfound");
  EXPECT_TRUE(d->params[2].byRef);
  EXPECT_TRUE(d->hasResult);
  EXPECT_EQ(d->resultKind, Kind::Integer);
}

// Parentheses, the space before them and the result are each optional: a bare "MakeRed" has 0
// parameters and no result.
TEST(Declaration, AcceptsTheShapesTheHostMeets) {
  struct {
    const char* text;
    const char* name;
    size_t params;
    bool hasResult;
  } cases[] = {
      {"RBSignInit as integer", "RBSignInit", 0, true},
      {"RBHexadecimal (donnees As string,ByRef resultat As string)", "RBHexadecimal", 2, false},
      {"RBGetTORQFromDest (fichier As folderitem, byref from As string, byref dest as string) as integer",
       "RBGetTORQFromDest", 3, true},
      {"MakeRed", "MakeRed", 0, false},
      {"ColorComponent(v as integer) as integer", "ColorComponent", 1, true},
      {"Action(Red As Integer)", "Action", 1, false},
  };
  for (const auto& c : cases) {
    const auto d = ParseDeclaration(c.text);
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(d->name, c.name);
    EXPECT_EQ(d->params.size(), c.params) << c.text;
    EXPECT_EQ(d->hasResult, c.hasResult) << c.text;
  }
  const auto folder = ParseDeclaration("RBAppendToFile (fichier As folderitem, chaine as string) as integer");
  EXPECT_EQ(folder->params[0].kind, Kind::FolderItem);
  EXPECT_TRUE(ParseDeclaration("X (ByRef a As String)")->params[0].byRef);
}

// In order: an empty text, a missing closing parenthesis, a parameter without "as" and a result
// without "as".
TEST(Declaration, RefusesBrokenTexts) {
  for (const char* text : {"", "RB (a as string", "RB (a string) as integer", "RB (a as string) integer"}) {
    EXPECT_FALSE(ParseDeclaration(text)) << text;
  }
}

}  // namespace
