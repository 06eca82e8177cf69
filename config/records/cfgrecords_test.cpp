/*
 * Checks the rules of the configuration sub-records, mostly with tables of cases that sit on the
 * limits: the end of the compared head, the smallest mail part, kinds and styles outside the known
 * values. Records are built in memory and handed straight to the functions, so no configuration
 * file is needed. One test goes further and runs the zip program through the shell to get a real
 * archive. The tests share only the Archiver helper and can run in any order.
 */
#include "config/records/cfgrecords.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing/test_support.h"

namespace tvx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds an entry with just the two fields that matching reads; the rest stays value-initialised,
// so such an entry has no AddProgram.
ArcRecord Archiver(const std::string& signature, std::uint16_t offset = 0) {
  ArcRecord arc{};
  arc.Signature = signature;
  arc.SigOffset = offset;
  return arc;
}

TEST(ArcSignature, TextReadsAsPlacesAndBack) {
  // The lower-case "4b" comes back as "4B" below, so the round trip keeps the values but not the
  // case of the text.
  auto zip = ParseSignature("50 4b 03 04");
  ASSERT_TRUE(zip);
  EXPECT_EQ(*zip, (std::vector<SigPlace>{{false, 0x50}, {false, 0x4B}, {false, 3}, {false, 4}}));
  EXPECT_EQ(SignatureText(*zip), "50 4B 03 04");

  // The six leading blanks cover two places, at positions 0 and 3, so 2D at position 6 is the
  // third place.
  auto lha = ParseSignature("      2D 6C 68   ");  // trailing blanks are no places
  ASSERT_TRUE(lha);
  EXPECT_EQ(*lha, (std::vector<SigPlace>{{true, 0}, {true, 0}, {false, 0x2D}, {false, 0x6C},
                                         {false, 0x68}}));
  EXPECT_EQ(SignatureText(*lha), "      2D 6C 68");

  EXPECT_FALSE(ParseSignature("50 ZZ"));
  // Blanks alone are a readable signature with no places, which is different from the nullopt of
  // an unreadable one.
  EXPECT_EQ(ParseSignature("   ")->size(), 0u);
}

TEST(ArcSignature, MatchesAtItsOffsetWithinTheHead) {
  Bytes lzh{0xAA, 0xBB, 0x2D, 0x6C, 0x68, 0x35, 0x2D, 0x00};
  Bytes near_end(2048, 0);
  near_end[2046] = 0x50;
  near_end[2047] = 0x4B;
  // Both bytes exist in this head, so a mismatch at offset 2,047 comes from the 2,048-byte limit
  // and not from a short file.
  Bytes long_head(4096, 0);
  long_head[2047] = 0x50;
  long_head[2048] = 0x4B;  // beyond the compared head
  struct Case { const char* what; ArcRecord arc; Bytes head; bool match; };
  // Offsets 3,000 and 2,048 use the same signature, which fits lzh at 0. The first is reset to 0
  // and matches; the second is kept, leaves no room for a place and fails. The signature of nine
  // places is one longer than the eight bytes of lzh.
  const Case cases[] = {
      {"LHA any first two bytes", Archiver("      2D 6C 68 35 2D"), lzh, true},
      {"LHA other first bytes", Archiver("      2D 6C 68 35 2D"), Bytes{0, 0, 0x2D, 0x6C, 0x68, 0x35, 0x2D}, true},
      {"wrong byte", Archiver("      2D 6C 68 34 2D"), lzh, false},
      {"at offset 2", Archiver("2D 6C 68", 2), lzh, true},
      {"offset over 2048 counts as 0", Archiver("AA BB", 3000), lzh, true},
      {"offset 2048 is kept", Archiver("AA BB", 2048), lzh, false},
      {"last two bytes of the head", Archiver("50 4B", 2046), near_end, true},
      {"place beyond the head", Archiver("50 4B", 2047), long_head, false},
      {"place beyond a short file", Archiver("AA BB 2D 6C 68 35 2D 00 00"), lzh, false},
      {"blank signature", Archiver("     "), lzh, false},
      {"empty signature", Archiver(""), Bytes{}, false},
      {"unreadable signature", Archiver("AA XX"), lzh, false},
      {"lower-case digits", Archiver("aa bb"), lzh, true},
  };
  for (const Case& c : cases) EXPECT_EQ(ArcMatches(c.arc, c.head), c.match) << c.what;
}

TEST(ArcSignature, FindsTheFirstMatchingArchiverOfARealZip) {
  testing::TempDir dir;
  testing::WriteAll(dir.file("a.txt"), std::string("hello archive\n"));
  // Needs a POSIX shell with zip in the search path. Changing into the directory first stores the
  // member under its bare name, and the quotes keep a path with blanks in one piece.
  std::string cmd = "cd '" + dir.path().string() + "' && zip -q a.zip a.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  // The whole archive is passed on; ArcMatches itself looks no further than its first 2,048 bytes.
  Bytes head = testing::ReadAll(dir.file("a.zip"));
  ASSERT_GE(head.size(), 4u);

  // make_unique value-initialises the record. The entries not set below must not match, or the
  // search for arj would not give 0.
  auto programs = std::make_unique<ExternalProgramRec>();
  programs->Arc[0] = Archiver("      2D 6C 68");  // LHA
  programs->Arc[1] = Archiver("   ");             // blank: never matches
  programs->Arc[2] = Archiver("50 4B 03 04");     // ZIP
  programs->Arc[3] = Archiver("50 4B");           // also fits, but later
  // Element 2 is archiver 3. Element 3 fits the same bytes, so this also shows that the lower
  // number wins.
  EXPECT_EQ(FindArchiver(*programs, head), 3);

  Bytes arj{0x60, 0xEA, 0x26, 0x00};
  EXPECT_EQ(FindArchiver(*programs, arj), 0);
  // The last element must give 10, which shows that the search reaches the end of the array.
  programs->Arc[9] = Archiver("60 EA");
  EXPECT_EQ(FindArchiver(*programs, arj), 10);
}

TEST(MsgBaseDefRules, UsableWhenItsKindHasWhatItNeeds) {
  struct Case { std::uint8_t kind; std::uint16_t board; const char* path; const char* tag; bool usable; };
  // Several rows fill in the fields their kind does not use, such as Hudson with a path and tag
  // but board 0, to show that these cannot stand in for the needed one.
  const Case cases[] = {
      {Hudson, 0, "/p/", "T", false},   {Hudson, 5, "", "", true},
      {EzyCom, 1, "", "", true},        {GoldBase, 0, "", "", false},
      {Pkt, 1, "/p/", "", false},       {Pkt, 0, "", "TAG", true},
      {Msg, 1, "", "TAG", false},       {Msg, 0, "/m/", "", true},
      {Squish, 0, "/s/b", "", true},    {Jam, 0, "", "", false},
      {PCBoard, 0, "/pcb/", "", true},  {_Internet, 0, "list@x.y", "", true},
      {_Internet, 0, "", "", false},    {WildCat, 0, "", "", true},
      {Null, 0, "", "", true},          {_Netmail, 5, "/n/", "TAG", false},
      {200, 5, "/n/", "TAG", false},
  };
  for (const Case& c : cases) {
    MsgBaseDef def{};
    // setRaw stores the byte as it is, which lets the table include 200, a value with no
    // enumerator.
    def.Kind.setRaw(c.kind);
    def.Board = c.board;
    def.Path = c.path;
    def.EchoTag = c.tag;
    EXPECT_EQ(MsgBaseUsable(def), c.usable) << int(c.kind) << " board " << c.board << " path '"
                                            << c.path << "' tag '" << c.tag << "'";
  }
}

TEST(MailTransportRules, PartSizeFromMaxMailKb) {
  struct Case { std::uint8_t kb; std::uint32_t bytes; };
  // By the formula, 10 gives 8 * 768 = 6,144 and 255 gives 253 * 768 = 194,304. The default for 0
  // equals the result for 16, 14 * 768 = 10,752.
  for (const Case& c : {Case{0, 10752}, Case{16, 10752}, Case{3, 768}, Case{10, 6144},
                        Case{255, 194304},
                        // 1 and 2 kilobytes leave nothing for data: the smallest part.
                        Case{1, 768}, Case{2, 768}})
    EXPECT_EQ(MailPartBytes(c.kb), c.bytes) << int(c.kb);
}

TEST(FileRequestRules, ResponseLineByStyle) {
  struct Case { std::uint8_t style; bool erase; const char* line; };
  // Holds both kinds of slash, so the rows show that only style 3 changes the backslash. Style 9
  // stands for the unknown styles, which act like 0.
  const char* path = "/files/dir\\a.zip";
  for (const Case& c : {Case{0, true, "-/files/dir\\a.zip"}, Case{0, false, "+/files/dir\\a.zip"},
                        Case{1, true, "^/files/dir\\a.zip"}, Case{1, false, "/files/dir\\a.zip"},
                        Case{2, true, "-/files/dir\\a.zip"}, Case{2, false, "/files/dir\\a.zip"},
                        Case{3, true, "-/files/dir/a.zip"}, Case{3, false, "+/files/dir/a.zip"},
                        Case{9, false, "+/files/dir\\a.zip"}})
    EXPECT_EQ(ResponseLine(c.style, c.erase, path), c.line) << int(c.style) << c.erase;
}

TEST(FileRequestRules, LimitsByRequesterClass) {
  // Each limit gets its own number, so a value taken from the wrong field or class shows up in the
  // comparison.
  FileRequestRec req{};
  req.ListedMaxFiles = 1;
  req.ListedMaxSize = 2;
  req.ListedMaxTime = 3;
  req.SecureMaxFiles = 4;
  req.SecureMaxSize = 5;
  req.SecureMaxTime = 6;
  req.UnlistedMaxFiles = 7;
  req.UnlistedMaxSize = 8;
  req.UnlistedMaxTime = 9;
  req.MailMaxFiles = 10;
  req.MailMaxSize = 11;
  EXPECT_EQ(RequestLimitsFor(req, true, false, false), (RequestLimits{1, 2, 3}));
  EXPECT_EQ(RequestLimitsFor(req, true, true, false), (RequestLimits{4, 5, 6}));
  EXPECT_EQ(RequestLimitsFor(req, false, false, false), (RequestLimits{7, 8, 9}));
  // A session password alone does not make an unlisted system password-protected.
  EXPECT_EQ(RequestLimitsFor(req, false, true, false), (RequestLimits{7, 8, 9}));
  // With all three flags set the mail pair still wins, and the time limit is 0 although
  // SecureMaxTime is 6.
  EXPECT_EQ(RequestLimitsFor(req, true, true, true), (RequestLimits{10, 11, 0}));
}

}  // namespace
}  // namespace tvx
