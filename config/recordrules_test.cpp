/*
 * Checks the record rules mostly by tables: each row holds the input and the wanted result, and a
 * loop builds a record, sets its fields and compares. The upgrade tests write old-format text
 * straight into the record's bytes and run the upgrade twice, since the second run must change
 * nothing. The tests that need a clock or a configuration swap the global and put it back before
 * they check. The scoring of group masks by TGroupFile is covered here as well.
 */
#include "config/recordrules.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/platform.h"
#include "config/datafiles.h"
#include "config/datafiles_testing.h"
#include "config/records/config.h"

namespace tvx {
namespace {

netaddress A(std::uint16_t z, std::uint16_t n, std::uint16_t f, std::uint16_t p = 0) { return {z, n, f, p}; }

// The rows show that whole tags are compared, so "NODEDIFF" does not cover "NODEDIFFS", and that
// the word for all areas must be in capitals.
TEST(MagicRules, AreaMatch) {
  struct Row { const char* areaTag; const char* area; bool want; };
  const Row rows[] = {{"", "ANY", true},           {"*** ALL ***", "ANY", true}, {"NODEDIFF", "nodediff", true},
                      {"NODEDIFF", "NODEDIFFS", false}, {"*** all ***", "ANY", false}};
  for (const auto& r : rows) {
    auto m = testing::MagicRec("*.ZIP", CopyFile);
    m.AreaTag = r.areaTag;
    EXPECT_EQ(MagicAreaMatches(m, r.area), r.want) << r.areaTag << " / " << r.area;
  }
}

// 2026-12-20 was a Sunday; noon UTC is the same date in every zone within 11 hours.
ClockReading Sunday() { return {1797768000 + 86400 * 0, 0}; }
// Three days of 86,400 seconds after the Sunday; day 3 is bit 0x08.
ClockReading Wednesday() { return {1797768000 + 86400 * 3, 0}; }

TEST(MagicRules, DaysTest) {
  EXPECT_TRUE(DaysTest(0x80, 3));
  EXPECT_FALSE(DaysTest(0x00, 0));
  EXPECT_TRUE(DaysTest(0x01, 0));
  EXPECT_FALSE(DaysTest(0x01, 1));
  // Bit 6, Saturday, is the highest single day; the next bit already means every day.
  EXPECT_TRUE(DaysTest(0x40, 6));
  auto old = SetClockSource(&Sunday);
  // The results are collected while the clock is swapped and checked once the old one is back, so
  // the other tests keep their clock.
  bool sunday = DaysTestToday(0x01), sundayNot = DaysTestToday(0x08), every = DaysTestToday(0x80),
       none = DaysTestToday(0);
  SetClockSource(&Wednesday);
  bool wednesday = DaysTestToday(0x08);
  SetClockSource(old);
  EXPECT_TRUE(sunday);
  EXPECT_FALSE(sundayNot);
  EXPECT_TRUE(every);
  EXPECT_FALSE(none);
  EXPECT_TRUE(wednesday);
}

TEST(FileEchoRules, UpgradeFileEchoRec) {
  // The wanted OldFdbFlag has its own column because it is not always 0 afterwards: with the bit
  // already set, a 5 stays 5.
  struct Row { std::uint16_t flags, oldFdb; const char* tpl; std::uint16_t wantFlags, wantOld; const char* wantTpl; bool changed; };
  const Row rows[] = {
      {0x0001, 1, "ANN", 0x4001, 0, "ANN", true},          // the old flag becomes bit 4000
      {0x4000, 5, "ANN", 0x4000, 5, "ANN", false},         // bit already set: left as it is
      {0x0000, 0, "NEWFILE.TPL", 0x0000, 0, "NEWFILE", true},  // the template name is cut at "."
      {0x0000, 0, "A.B.C", 0x0000, 0, "A", true},
      {0x0010, 0, "PLAIN", 0x0010, 0, "PLAIN", false},
  };
  for (const auto& r : rows) {
    auto a = testing::FAreaRec("TAG");
    a.AreaFlags = r.flags;
    a.OldFdbFlag = r.oldFdb;
    a.AnnounceTemplate = r.tpl;
    EXPECT_EQ(UpgradeFileEchoRec(a), r.changed) << r.tpl;
    EXPECT_EQ(a.AreaFlags, r.wantFlags) << r.tpl;
    EXPECT_EQ(a.OldFdbFlag, r.wantOld) << r.tpl;
    EXPECT_EQ(a.AnnounceTemplate.str(), r.wantTpl);
    // An upgraded record must report no change, or it would count as changed each time it is read.
    EXPECT_FALSE(UpgradeFileEchoRec(a)) << "twice: " << r.tpl;
  }
}

// By these rows the score is the number of characters in the matching mask other than "*": "N?T*"
// gives 3, as "?" counts, and "*" alone gives 0. Semicolon and comma both separate masks, the best
// one counts, case matters, and -1 means no match. An empty mask fits only an empty name.
TEST(GroupRules, MaskScore) {
  struct Row { const char* masks; const char* name; int want; };
  const Row rows[] = {
      {"A;B,C", "C", 1},       {"NET*", "NET", 3},     {"net-*", "NET-X", -1}, {"", "X", -1},
      {";;", "", 0},           {";;", "X", -1},        {"NET-*", "NET-TOOLS", 4}, {"*", "NET-TOOLS", 0},
      {"N?T*", "NET", 3},      {"*S", "TOOLS", 1},     {"A*B", "AXB", 2},      {"AB", "ABC", -1},
      {"*;NET-*", "NET-X", 4}, {"X,NET*,N*", "NETWORK", 3},
  };
  for (const auto& r : rows) EXPECT_EQ(TGroupFile::MaskScore(r.masks, r.name), r.want) << r.masks << " / " << r.name;
}

TEST(GroupRules, BestGroupForTiesAndUplinks) {
  testing::TempDir dir;
  TGroupFile f;
  EXPECT_EQ(f.BestGroupFor("NET-X", 1), -1);  // closed
  ASSERT_TRUE(f.CreateNew(dir.dir()));
  // C is added before B with the same mask, so the tie shows that the group byte decides and not
  // the order in the file.
  ASSERT_TRUE(f.Add(testing::GroupRec('C', "NET*", 0)));
  ASSERT_TRUE(f.Add(testing::GroupRec('B', "NET*", 0)));
  ASSERT_TRUE(f.Add(testing::GroupRec('A', "NET-*", 2)));
  // The mask "*" scores 0, so D wins only where no closer mask fits. That is why "OTHER" finds D,
  // and nothing once D is deleted.
  ASSERT_TRUE(f.Add(testing::GroupRec('D', "*", 0)));
  ASSERT_TRUE(f.Add(testing::GroupRec('E', "XYZ*", 0)));
  // Uplink 2: group A scores 4; uplink 1 ignores A, and of B and C (3 each) the lower byte wins.
  EXPECT_EQ(f.GetGroup(static_cast<std::uint16_t>(f.BestGroupFor("NET-X", 2))), 'A');
  EXPECT_EQ(f.GetGroup(static_cast<std::uint16_t>(f.BestGroupFor("NET-X", 1))), 'B');
  EXPECT_EQ(f.GetGroup(static_cast<std::uint16_t>(f.BestGroupFor("OTHER", 1))), 'D');
  ASSERT_TRUE(f.Delete(static_cast<std::uint16_t>(f.FindGroup('D'))));
  EXPECT_EQ(f.BestGroupFor("OTHER", 1), -1);
}

// Groups lies at bytes 65 to 96 of the record. Member 0 is the lowest bit of the first byte and
// member 255 the highest bit of the last, so a set shifted by one bit or byte would show. 'A' is
// put into BillGroups alone, which proves that connecting and billing use separate sets.
TEST(NodeRules, GroupTestsAtTheEdges) {
  auto n = testing::NodeRec(2, 2, 2);
  n.Groups.include(0);
  n.Groups.include(255);
  n.BillGroups.include('A');
  EXPECT_EQ(RecordBytes(n)[65], 0x01);
  EXPECT_EQ(RecordBytes(n)[96], 0x80);
  EXPECT_TRUE(NodeMayConnect(n, 0));
  EXPECT_TRUE(NodeMayConnect(n, 255));
  EXPECT_FALSE(NodeMayConnect(n, 'A'));
  EXPECT_FALSE(NodeBilledFor(n, 'A'));  // Billing 0
  n.Billing = 1;
  EXPECT_TRUE(NodeBilledFor(n, 'A'));
  // Only the value 1 bills by group; any non-zero value would not do.
  n.Billing = 2;
  EXPECT_FALSE(NodeBilledFor(n, 'A'));
}

TEST(NodeRules, UpgradeNodeRec) {
  // Level 0: the groups are a text of letters in the bytes of Groups.
  auto n = testing::NodeRec(2, 2, 2);
  auto bytes = RecordBytes(n);
  // A length of 2 and then the letters, in the same bytes that hold the set from level 1 on. The
  // view writes into n itself.
  bytes[65] = 2;
  bytes[66] = 'A';
  bytes[67] = 'B';
  n.NodeLevel = 0;
  ASSERT_TRUE(UpgradeNodeRec(n));
  GroupArray want{};
  // 65 and 66 are the codes of 'A' and 'B' here, not the byte offsets used above.
  want.include(65);
  want.include(66);
  EXPECT_TRUE(n.Groups == want);
  EXPECT_TRUE(n.CompressArcMail);
  EXPECT_EQ(n.NodeLevel, 2);
  auto once = n;
  EXPECT_FALSE(UpgradeNodeRec(n));
  // The whole record is compared, so a second run that touched any other field would fail too.
  EXPECT_EQ(std::memcmp(&once, &n, sizeof n), 0);

  // Level 1 keeps its set and gets CompressArcMail; level 2 is left alone.
  auto one = testing::NodeRec(2, 2, 3);
  // At level 1 the field already holds a set; reading it as text would lose member 7.
  one.NodeLevel = 1;
  one.Groups.include(7);
  ASSERT_TRUE(UpgradeNodeRec(one));
  EXPECT_TRUE(one.Groups.has(7));
  EXPECT_TRUE(one.CompressArcMail);
  auto two = testing::NodeRec(2, 2, 4);
  two.NodeLevel = 2;
  EXPECT_FALSE(UpgradeNodeRec(two));
  // The level decides and not the flag: a level 2 record without CompressArcMail stays without it.
  EXPECT_FALSE(two.CompressArcMail);
  EXPECT_TRUE(CharsToSet("") == GroupArray{});
}

TEST(NodeRules, OwnAkaForNode) {
  auto cfg = std::make_unique<TORVEXcfg>();
  // OwnAkaForNode reads the global Cfg. The old pointer is back before the checks, as the
  // configuration made here is freed at the end of the test.
  TORVEXcfg* saved = Cfg;
  Cfg = cfg.get();
  cfg->Akas[0] = A(2, 280, 1);
  cfg->Akas[3] = A(3, 3, 3);
  cfg->Akas[5] = A(4, 4, 4);
  auto n = testing::NodeRec(4, 1, 1);
  n.UseAka = 3;
  // Node and area both name an AKA here, 3 and 5, and the node's choice must win.
  std::uint8_t byNode = OwnAkaForNode(n, 5);
  n.UseAka = -1;
  std::uint8_t byArea = OwnAkaForNode(n, 3);
  std::uint8_t byMatch = OwnAkaForNode(n, -1);
  Cfg = saved;
  EXPECT_EQ(byNode, 3);
  EXPECT_EQ(byArea, 3);
  EXPECT_EQ(byMatch, 5);  // the first AKA in the node's zone
}

TEST(ReportRules, UpgradeReportRecOf36Letters) {
  GroupMgrRec r{};
  auto bytes = RecordBytes(r);
  std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij";  // 36: over bytes 32 to 36
  ASSERT_EQ(letters.size(), 36u);
  // The longest text the old form allows, filling bytes 1 to 36.
  bytes[0] = 36;
  for (std::size_t i = 0; i < letters.size(); ++i) bytes[1 + i] = static_cast<std::uint8_t>(letters[i]);
  // The first byte behind the text; an upgrade that cleared one byte too many would wipe it.
  bytes[37] = 4;  // ReportAka stays
  // The level byte is number 32 and now holds the letter 'f', so the record counts as not yet
  // upgraded.
  ASSERT_NE(r.ReportLevel, 1);
  ASSERT_TRUE(UpgradeReportRec(r));
  EXPECT_EQ(r.ReportLevel, 1);
  EXPECT_FALSE(r.ReportInactive);  // byte 33 held a letter: cleared, the report stays active
  EXPECT_EQ(r.ReportSpare, (ByteArray<3>{0, 0, 0}));
  EXPECT_EQ(r.ReportAka, 4);
  for (char c : letters) EXPECT_TRUE(ReportCovers(r, static_cast<std::uint8_t>(c))) << c;
  // 'k' is the first letter not in the text, and 36 is its length byte; neither may turn into a
  // member.
  EXPECT_FALSE(ReportCovers(r, 'k'));
  EXPECT_FALSE(ReportCovers(r, 36));
  auto once = r;
  EXPECT_FALSE(UpgradeReportRec(r));
  EXPECT_EQ(std::memcmp(&once, &r, sizeof r), 0);
}

// Most rows fill a field that the kind does not use, to show that it does not help: Jam with an
// echo tag and board 9 but no path fails, and so does Hudson with a path but board 0.
TEST(ReportRules, MainOutputNeeds) {
  struct Row { std::uint8_t kind; const char* tag; const char* path; std::uint16_t board; bool want; };
  const Row rows[] = {
      {Pkt, "", "/p", 1, false},    {Pkt, "ECHO", "", 0, true},    {Msg, "", "", 0, false},
      {Msg, "", "/m", 0, true},     {Squish, "", "/s", 0, true},   {Jam, "E", "", 9, false},
      {PCBoard, "", "/b", 0, true}, {_Internet, "", "", 0, true},  {Null, "", "", 0, true},
      {_Netmail, "", "", 0, true},  {Hudson, "", "/h", 0, false},  {Hudson, "", "", 7, true},
      {GoldBase, "", "", 1, true},  {WildCat, "", "", 0, false},   {EzyCom, "", "", 3, true},
  };
  for (const auto& r : rows) {
    auto rep = testing::ReportRec(1, false);
    rep.ReportBaseType = r.kind;
    rep.ReportEchoTag = r.tag;
    rep.ReportPath = r.path;
    rep.ReportBoard = r.board;
    EXPECT_EQ(ReportHasMainOutput(rep), r.want) << int(r.kind);
  }
}

// The first row sets both hold and crash, and hold wins. Bit 0x10 overrides a node on crash, while
// the low bits 0x03 in the last row leave the node's status 5 in force.
TEST(ReportRules, LinkFlavours) {
  struct Row { std::uint8_t status, mailStatus; LinkFlavour want; };
  const Row rows[] = {
      {0x20 | 0x40, 2, {MailFlavour::Hold, false}},  {0x40, 1, {MailFlavour::Crash, false}},
      {0x20, 0, {MailFlavour::Hold, false}},         {0x10, 2, {MailFlavour::Normal, false}},
      {0x00, 0, {MailFlavour::Normal, false}},       {0x00, 1, {MailFlavour::Hold, false}},
      {0x00, 2, {MailFlavour::Crash, false}},        {0x00, 3, {MailFlavour::Normal, true}},
      {0x00, 4, {MailFlavour::Hold, true}},          {0x03, 5, {MailFlavour::Crash, true}},
  };
  for (const auto& r : rows)
    EXPECT_EQ(ReportLinkFlavour(r.status, r.mailStatus), r.want) << int(r.status) << "/" << int(r.mailStatus);
}

TEST(MailEchoRules, SeenByStoreAndSecurity) {
  auto e = testing::MAreaRec("ECHO");
  e.Links.Entries[0] = {A(2, 280, 1), kExportSend | kExportReceive};
  e.Links.Entries[1] = {A(2, 280, 2), kExportSend | kExportPreRelease};
  e.Links.Entries[2] = {A(2, 280, 3, 1), kExportSend | kExportReceive};  // a point
  e.Links.Entries[3] = {A(2, 280, 4), kExportSend};
  // Entry 4 is left unused and so ends the list; this address must turn up neither in the SEEN-BY
  // list nor in the security check.
  e.Links.Entries[5] = {A(2, 280, 9), kExportReceive};  // after the end of the list
  // The second AKA repeats the first link and the third is a point, so of the three members of
  // SeenBy only 102 is new.
  const netaddress akas[] = {A(2, 280, 100), A(2, 280, 1), A(2, 280, 101, 5), A(2, 280, 102)};
  e.EchoAka = 0;
  e.SeenBy.include(1);
  e.SeenBy.include(2);
  e.SeenBy.include(3);
  auto seen = SeenByAddresses(e, akas);
  std::vector<std::uint16_t> nodes;
  for (const auto& a : seen) nodes.push_back(a.node);
  // Links come first, then the echo's own AKA 100, then the SeenBy set. Node 3 is missing because
  // its link is a point.
  EXPECT_EQ(nodes, (std::vector<std::uint16_t>{1, 2, 4, 100, 102}));
  e.EchoFlags = kEchoSeenByUnmarked;
  nodes.clear();
  for (const auto& a : SeenByAddresses(e, akas)) nodes.push_back(a.node);
  // With the flag set only node 2 goes, the one link marked as pre-release.
  EXPECT_EQ(nodes, (std::vector<std::uint16_t>{1, 4, 100, 102}));

  e.EchoBaseType = Jam;
  EXPECT_TRUE(EchoStoresMessage(e, false));
  EXPECT_FALSE(EchoStoresMessage(e, true));
  e.EchoFlags = kEchoPassThrough;
  EXPECT_FALSE(EchoStoresMessage(e, false));
  e.EchoFlags = 0;
  // The pass-through flag is cleared first, so that the Null base alone causes the refusal.
  e.EchoBaseType = Null;
  EXPECT_FALSE(EchoStoresMessage(e, false));

  EXPECT_TRUE(EchoAcceptsFrom(e, A(1, 1, 1)));  // not a secure conference
  e.EchoFlags = kEchoSecure;
  EXPECT_TRUE(EchoAcceptsFrom(e, A(2, 280, 1)));
  EXPECT_FALSE(EchoAcceptsFrom(e, A(2, 280, 4)));     // linked, without the right
  EXPECT_FALSE(EchoAcceptsFrom(e, A(2, 280, 9)));     // past the end of the list
  // The link is 2:280/3.1. Its boss node 2:280/3 differs in the point number and has no entry of
  // its own.
  EXPECT_FALSE(EchoAcceptsFrom(e, A(2, 280, 3)));     // the point is another system
  EXPECT_TRUE(EchoAcceptsFrom(e, A(2, 280, 3, 1)));
}

}  // namespace
}  // namespace tvx
