// Layouts of the data-file records and index entries, read from images whose bytes
// are set at the documented offsets.
#include "config/records/datarecords.h"
#include "config/records/cfgrecords.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace tvx {
namespace {

// A record image of R's size, zero but for the bytes set.
template <typename R>
struct Image {
  // The buffer is exactly sizeof(R) bytes long, which matters because DecodeRecord gets a bare
  // pointer and no length.
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(sizeof(R), 0);
  // Writes the bytes in order from offset and returns the image so that calls can be chained. The
  // checked vector access throws std::out_of_range when an offset lies past the end of the record,
  // so a wrong offset there ends the test instead of damaging memory.
  Image& at(std::size_t offset, std::initializer_list<std::uint8_t> b) {
    std::size_t i = offset;
    for (auto v : b) bytes.at(i++) = v;
    return *this;
  }
  // A length-prefixed text at offset.
  Image& text(std::size_t offset, std::string_view s) {
    // The length byte goes at offset and the characters follow it, so "TAG" at 0 sets bytes 0 to 3
    // to 3, 'T', 'A', 'G'. The field's capacity is not known here: a longer text would run on into
    // the next field, so callers must keep within it.
    bytes.at(offset) = static_cast<std::uint8_t>(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) bytes.at(offset + 1 + i) = static_cast<std::uint8_t>(s[i]);
    return *this;
  }
  // Returns the record by value, so the result outlives a temporary image, as in
  // Image<X>().text(...).rec().
  R rec() const {
    R r;
    DecodeRecord(bytes.data(), r);
    return r;
  }
};

TEST(DataRecords, ExportArray) {
  Image<ExportArray> img;
  // Entry n starts at 9 * n with four little-endian words, so 0x12, 0x01 reads as net 0x0112. The
  // status 0x83 is 0x80 + 0x02 + 0x01. The last entry starts at 9 * 254 = 2286 and its status is
  // at 2294, the final byte of the 2295-byte array, which pins both the entry size and the entry
  // count.
  img.at(0, {2, 0, 0x12, 0x01, 0x34, 0, 1, 0, 0x83}).at(9 * 254, {0xFF, 0xFF}).at(9 * 254 + 8, {0x40});
  auto a = img.rec();
  EXPECT_EQ(a.Entries[0].Address.zone, 2);
  EXPECT_EQ(a.Entries[0].Address.net, 0x0112);
  EXPECT_EQ(a.Entries[0].Address.node, 0x34);
  EXPECT_EQ(a.Entries[0].Address.point, 1);
  EXPECT_EQ(a.Entries[0].Status, kExportSend | kExportReceive | kExportMandatory);
  EXPECT_EQ(a.Entries[254].Address.zone, 0xFFFF);
  EXPECT_EQ(a.Entries[254].Status, kExportStatusCrash);
}

TEST(DataRecords, MagicFileMgrRec) {
  Image<MagicFileMgrRec> img;
  // Each text starts where the capacity of the one before ends, for example 14 + 41 = 55 for the
  // target after the area tag. The two counters at 218 and 219 both have their top bit set to show
  // their signedness: 0xFF must read as -1, but 0x81 must stay 129.
  img.at(0, {10}).text(1, "*.ZIP").text(14, "AREA1").text(55, "TARGET").text(96, "/p").text(157, "cmd")
      .at(218, {0xFF}).at(219, {0x81}).at(220, {7}).at(261, {1, 0, 2, 0, 3, 0, 4, 0, 5});
  auto r = img.rec();
  EXPECT_EQ(r.MagicKind, HatchNew);
  EXPECT_EQ(r.FileMask.str(), "*.ZIP");
  EXPECT_EQ(r.AreaTag.str(), "AREA1");
  EXPECT_EQ(r.TargetArea.str(), "TARGET");
  EXPECT_EQ(r.MagicPath.str(), "/p");
  EXPECT_EQ(r.MagicCommand.str(), "cmd");
  EXPECT_EQ(r.KeepCount, -1);
  EXPECT_EQ(r.MagicDays, 0x81);
  EXPECT_EQ(r.MagicSpare, 7);
  EXPECT_EQ(r.MagicLinks.Entries[0].Address.point, 4);
  EXPECT_EQ(r.MagicLinks.Entries[0].Status, 5);

  // The record number follows the kind directly at the even offset 14, and its two different bytes
  // 0x34, 0x12 show that the low byte comes first.
  auto e = Image<MagicMGRidx>().text(0, "A.B").at(13, {3}).at(14, {0x34, 0x12}).rec();
  EXPECT_EQ(e.FileMask.str(), "A.B");
  EXPECT_EQ(e.MagicKind, 3);
  EXPECT_EQ(e.RecNo, 0x1234);
}

TEST(DataRecords, MagicKinds) {
  // One expected result per kind. Kind 15 has a stage but an empty name, while 0 and 16, just
  // outside the range of known kinds, must give an empty name and MagicStage::None.
  struct Row { std::uint8_t kind; std::string_view name; MagicStage stage; };
  const Row rows[] = {
      {1, "AdoptFile", MagicStage::AfterInstall},     {2, "ExecCommand", MagicStage::AfterInstall},
      {3, "ForwardTo", MagicStage::AfterInstall},     {4, "MoveToArea", MagicStage::BeforeInstall},
      {5, "NoForward", MagicStage::BeforeInstall},    {6, "OtherPath", MagicStage::BeforeInstall},
      {7, "UpdateAlias", MagicStage::AfterInstall},   {8, "CopyFile", MagicStage::AfterInstall},
      {9, "KeepNum", MagicStage::BeforeInstall},      {10, "HatchNew", MagicStage::Scan},
      {11, "PickUpFile", MagicStage::Scan},           {12, "UnpackFile", MagicStage::AfterInstall},
      {13, "PassThruFile", MagicStage::BeforeInstall}, {14, "DeletingFile", MagicStage::BeforeInstall},
      {15, "", MagicStage::FileRequest},              {0, "", MagicStage::None},
      {16, "", MagicStage::None}};
  for (const auto& row : rows) {
    // The kind is cast to int for the failure message because a std::uint8_t would be streamed as
    // a character.
    EXPECT_EQ(MagicKindName(row.kind), row.name) << int(row.kind);
    EXPECT_EQ(MagicKindStage(row.kind), row.stage) << int(row.kind);
  }
}

TEST(DataRecords, HatchMGRrec) {
  // The run at 236 covers days, three one-byte flags and two spare bytes, so the spares land at
  // 240 and 241. Days 0x80 must read as 128, not -128.
  auto r = Image<HatchMGRrec>().text(0, "HATCHME").text(41, "/files/*.ZIP").text(121, "OLD.ZIP")
               .text(134, "MAGIC").text(155, "/GET").at(236, {0x80, 1, 1, 1, 0xAA, 0xBB}).rec();
  EXPECT_EQ(r.HatchArea.str(), "HATCHME");
  EXPECT_EQ(r.HatchFiles.str(), "/files/*.ZIP");
  EXPECT_EQ(r.HatchReplaces.str(), "OLD.ZIP");
  EXPECT_EQ(r.HatchMagic.str(), "MAGIC");
  EXPECT_EQ(r.HatchDesc.str(), "/GET");
  EXPECT_EQ(r.HatchDays, 0x80);
  EXPECT_TRUE(r.HatchDupes && r.HatchFlag && r.HatchDisabled);
  EXPECT_EQ(r.Spare[0], 0xAA);
  EXPECT_EQ(r.Spare[1], 0xBB);

  auto e = Image<HatchMgrIdx>().text(0, "T").at(41, {1, 2}).rec();
  EXPECT_EQ(e.HatchArea.str(), "T");
  EXPECT_EQ(e.RecNo, 0x0201);
}

TEST(DataRecords, FileMGRrec) {
  Image<FileMGRrec> img;
  // The scalars between the texts are packed without padding. From 110 the bytes are the group,
  // the two-byte flags 0x4001, KeepFiles 0xFE (-2), ConvertTo and Uplink, which ends at 115, just
  // before the path at 116. The links at 244 start with zone 1, net 2, node 3, point 0 and then
  // status 3.
  img.text(0, "TAG").text(41, "ANN").text(54, "Desc").at(110, {'A', 0x01, 0x40, 0xFE, 3, 2}).text(116, "/a/")
      .at(177, {5, 0, 6, 0, 99, 12, 1, 0, 0xFF, 4}).text(187, "BAN")
      .at(196, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 2, 1})  // UnitCost 1.0
      .at(206, {0, 0, 0, 0, 0, 0, 0x00, 0x40, 1, 0x08, 0x00, 1, 0, 2, 0, 3, 0, 4, 0})  // CostPercent 2.0
      .at(225, {7, 0, 1, 1, 1}).at(244, {1, 0, 2, 0, 3, 0, 0, 0, 3});
  auto r = img.rec();
  EXPECT_EQ(r.Tag.str(), "TAG");
  EXPECT_EQ(r.AnnounceTemplate.str(), "ANN");
  EXPECT_EQ(r.Description.str(), "Desc");
  EXPECT_EQ(r.Group, 'A');
  EXPECT_EQ(r.AreaFlags, kAreaRecordNewFiles | kAreaUseFileDatabase);
  EXPECT_EQ(r.KeepFiles, -2);
  EXPECT_EQ(r.ConvertTo, 3);
  EXPECT_EQ(r.Uplink, 2);
  EXPECT_EQ(r.AreaPath.str(), "/a/");
  EXPECT_EQ(r.StatFiles, 5);
  EXPECT_EQ(r.StatKb, 6);
  EXPECT_EQ(r.StatYear, 99);
  EXPECT_EQ(r.StatMonth, 12);
  EXPECT_EQ(r.OldFdbFlag, 1);
  EXPECT_EQ(r.AreaAka, -1);
  EXPECT_EQ(r.DescSource, 4);
  EXPECT_EQ(r.Banner.str(), "BAN");
  // Exact comparison works for the costs because 1.0 and 2.0 have exact IEEE double forms:
  // little-endian bytes ending in 0xF0, 0x3F and in 0x00, 0x40.
  EXPECT_EQ(r.UnitCost, 1.0);
  EXPECT_EQ(r.UnitSize, 2);
  EXPECT_EQ(r.CostSplit, 1);
  EXPECT_EQ(r.CostPercent, 2.0);
  EXPECT_TRUE(r.KeepTicCost);
  EXPECT_EQ(r.AreaFlags2, kArea2PackNonArchive);
  EXPECT_EQ(r.AreaWords[0], 1);
  EXPECT_EQ(r.AreaWords[3], 4);
  EXPECT_EQ(r.MgrLevel, 7);
  EXPECT_EQ(r.MgrMark, 1);
  EXPECT_EQ(r.MgrSend, 1);
  EXPECT_TRUE(r.MgrNoReceive);
  EXPECT_EQ(r.Links.Entries[0].Address.node, 3);
  EXPECT_EQ(r.Links.Entries[0].Status, 3);

  auto e = Image<FileMGRidx>().text(0, "T").at(41, {'B', 9, 0}).rec();
  EXPECT_EQ(e.Tag.str(), "T");
  EXPECT_EQ(e.Group, 'B');
  EXPECT_EQ(e.RecNo, 9);
}

TEST(DataRecords, GrpFileMgrRec) {
  // The template sits at offset 0, so its tag, group and uplink keep the offsets 0, 110 and 115
  // they have in a file area record. The group description follows the template's export array:
  // 244 + 2295 = 2539.
  auto r = Image<GrpFileMgrRec>().text(0, "NET-*").at(110, {'N'}).at(115, {2}).text(2539, "Network files").rec();
  EXPECT_EQ(r.Template.Tag.str(), "NET-*");
  EXPECT_EQ(r.Template.Group, 'N');
  EXPECT_EQ(r.Template.Uplink, 2);
  EXPECT_EQ(r.GroupDesc.str(), "Network files");

  // Here the group byte comes before the tag, unlike in FileMGRidx, where it follows at 41. The
  // bytes at 68 are the uplink 2 and then the record number 5 + 1 * 256 = 0x0105.
  auto e = Image<GrpFileMgrIdx>().at(0, {'N'}).text(1, "NET-*").text(42, "D").at(68, {2, 5, 1}).rec();
  EXPECT_EQ(e.Group, 'N');
  EXPECT_EQ(e.Tag.str(), "NET-*");
  EXPECT_EQ(e.GroupDesc.str(), "D");
  EXPECT_EQ(e.Uplink, 2);
  EXPECT_EQ(e.RecNo, 0x0105);
}

TEST(DataRecords, NodeMGRrec) {
  Image<NodeMGRrec> img;
  // Net 400 is 0x0190, stored as 0x90, 0x01. A group set is 32 bytes with group g at bit g % 8 of
  // byte g / 8: 0x02 in the first byte at 65 is group 1, and 0x80 in byte 31 of the set at 143 is
  // group 255.
  img.at(0, {2, 0, 0x90, 0x01, 5, 0, 0, 0}).text(8, "Sysop").text(44, "FPW").at(65, {0x02})
      .at(97, {2, 1, 1, 1, 1, 4, 5, 2, 0xFF, 1, 1, 3, 1, 1}).text(111, "MPW").at(132, {1, 3, 1, 0, 2, 0, 3, 0, 0, 0, 2})
      .at(143 + 31, {0x80}).at(175, {0, 0, 0, 0, 0, 0, 0x59, 0x40})  // Credit 100.0
      .at(199, {3, 12}).at(209, {0x6E, 0x01}).text(211, "/hold/").text(280, "PKT").text(289, "a@b")
      .at(350, {4, 3, 1, 3, 1});
  auto r = img.rec();
  EXPECT_EQ(r.Address.zone, 2);
  EXPECT_EQ(r.Address.net, 400);
  EXPECT_EQ(r.Address.node, 5);
  EXPECT_EQ(r.Sysop.str(), "Sysop");
  EXPECT_EQ(r.FilePassword.str(), "FPW");
  EXPECT_TRUE(r.Groups.has(1));
  EXPECT_EQ(r.NodeLevel, 2);
  EXPECT_TRUE(r.Inactive && r.NotifyNewEchoes && r.CopyOtherFiles && r.TicWithFreq);
  EXPECT_EQ(r.FileStatus, 4);
  EXPECT_EQ(r.MailStatus, 5);
  EXPECT_EQ(r.TicMode, 2);
  EXPECT_EQ(r.UseAka, -1);
  EXPECT_TRUE(r.IncludeTemplate && r.InNotifyList);
  EXPECT_EQ(r.Archiver, 3);
  EXPECT_TRUE(r.ForwardRequests && r.AutoAdd);
  EXPECT_EQ(r.MgrPassword.str(), "MPW");
  EXPECT_TRUE(r.RemoteMaint);
  EXPECT_EQ(r.PackMode, 3);
  EXPECT_EQ(r.RouteVia.zone, 1);
  EXPECT_EQ(r.RouteVia.net, 2);
  EXPECT_EQ(r.RouteVia.node, 3);
  EXPECT_EQ(r.Billing, 2);
  EXPECT_TRUE(r.BillGroups.has(255));
  EXPECT_EQ(r.Credit, 100.0);
  EXPECT_EQ(r.BillPeriod, 3);
  EXPECT_EQ(r.BillDay, 12);
  // 0x6E, 0x01 is 0x016E = 366, a value that needs both bytes of the field.
  EXPECT_EQ(r.LastBillDay, 366);
  EXPECT_EQ(r.HoldDir.str(), "/hold/");
  EXPECT_EQ(r.PktPassword.str(), "PKT");
  EXPECT_EQ(r.EmailAddress.str(), "a@b");
  EXPECT_EQ(r.InetSend, 4);
  EXPECT_EQ(r.InetGateway, 3);
  EXPECT_TRUE(r.EncodeFreqs);
  EXPECT_EQ(r.InetReroute, 3);
  EXPECT_TRUE(r.CompressArcMail);

  // A record number with the top bit set must stay unsigned: 0xFE, 0xFF is 65534, not -2.
  auto e = Image<NodeMGRidx>().at(0, {1, 0, 2, 0, 3, 0, 4, 0, 0xFE, 0xFF}).rec();
  EXPECT_EQ(e.Address.point, 4);
  EXPECT_EQ(e.RecNo, 0xFFFE);
}

TEST(DataRecords, GroupMgrRec) {
  Image<GroupMgrRec> img;
  // Bits in the first and last byte of the report groups check both ends of the set, groups 0 and
  // 255. The export array at 298 is 2295 bytes long, so the spare bytes begin at 2593.
  img.at(0, {0x01}).at(31, {0x80}).at(32, {1, 1, 9, 9, 9, 3, 0xFE}).text(39, "NEWFILES").text(48, "From")
      .text(84, "To").text(120, "Subj").at(193, {Jam, 0x10, 0x00}).text(196, "ECHO").text(237, "/base")
      .at(298, {1, 0, 1, 0, 1, 0, 0, 0, 0x60}).at(2593, {0xCC});
  auto r = img.rec();
  EXPECT_TRUE(r.ReportGroups.has(0));
  EXPECT_TRUE(r.ReportGroups.has(255));
  EXPECT_EQ(r.ReportLevel, 1);
  EXPECT_TRUE(r.ReportInactive);
  EXPECT_EQ(r.ReportSpare[0], 9);
  EXPECT_EQ(r.ReportAka, 3);
  EXPECT_EQ(r.ReportOrigin, -2);
  EXPECT_EQ(r.ReportTemplate.str(), "NEWFILES");
  EXPECT_EQ(r.ReportFrom.str(), "From");
  EXPECT_EQ(r.ReportTo.str(), "To");
  EXPECT_EQ(r.ReportSubject.str(), "Subj");
  EXPECT_EQ(r.ReportBaseType, Jam);
  EXPECT_EQ(r.ReportBoard, 16);
  EXPECT_EQ(r.ReportEchoTag.str(), "ECHO");
  EXPECT_EQ(r.ReportPath.str(), "/base");
  EXPECT_EQ(r.ReportLinks.Entries[0].Status, 0x60);
  EXPECT_EQ(r.Spare[0], 0xCC);

  auto e = Image<GroupMGRidx>().at(0, {0x04}).at(32, {1, 7, 0}).rec();
  EXPECT_TRUE(e.ReportGroups.has(2));
  EXPECT_TRUE(e.ReportInactive);
  EXPECT_EQ(e.RecNo, 7);
}

TEST(DataRecords, EchoMGRrec) {
  Image<EchoMGRrec> img;
  // The run at 97 ends with the board number at 107 and 108, right before the path at 109. In the
  // run at 211, the flags 0x12 are followed at 218 by the SeenBy set, numbered from 0: 0x05 gives
  // members 0 and 2, and 0x01 five bytes later gives 5 * 8 = 40.
  img.text(0, "FIDO.GENERAL").text(41, "General").at(97, {'F', 5, 2, 1, 0, 2, 0, 3, 0, Squish, 4, 0})
      .text(109, "/msg/gen").text(170, "GEN").at(211, {9, 0, 1, 1, 1, 0x12, 0x00, 0x05, 0, 0, 0, 0, 0x01})
      .at(472, {2, 0, 3, 0, 4, 0, 0, 0, 2});
  auto r = img.rec();
  EXPECT_EQ(r.Tag.str(), "FIDO.GENERAL");
  EXPECT_EQ(r.Description.str(), "General");
  EXPECT_EQ(r.Group, 'F');
  EXPECT_EQ(r.EchoReserved, 5);
  EXPECT_EQ(r.EchoAka, 2);
  EXPECT_EQ(r.EchoPurge.Settings[0], 1);
  EXPECT_EQ(r.EchoPurge.Settings[2], 3);
  EXPECT_EQ(r.EchoBaseType, Squish);
  EXPECT_EQ(r.EchoBoard, 4);
  EXPECT_EQ(r.EchoPath.str(), "/msg/gen");
  EXPECT_EQ(r.EchoBaseTag.str(), "GEN");
  EXPECT_EQ(r.EchoMgr.MgrLevel, 9);
  EXPECT_EQ(r.EchoMgr.MgrMark, 1);
  EXPECT_EQ(r.EchoMgr.MgrSend, 1);
  EXPECT_TRUE(r.EchoMgr.MgrNoReceive);
  EXPECT_EQ(r.EchoFlags, kEchoDupeCheck | kEchoSecure);
  EXPECT_TRUE(r.SeenBy.has(0));
  EXPECT_TRUE(r.SeenBy.has(2));
  EXPECT_TRUE(r.SeenBy.has(40));
  EXPECT_FALSE(r.SeenBy.has(1));
  EXPECT_EQ(r.Links.Entries[0].Address.node, 4);

  auto e = Image<EchoMgrIdx>().text(0, "X").at(41, {'G', 3, 0}).rec();
  EXPECT_EQ(e.Tag.str(), "X");
  EXPECT_EQ(e.Group, 'G');
  EXPECT_EQ(e.RecNo, 3);
}

TEST(DataRecords, BbsAndFileFindAreas) {
  // Area sets are numbered from 1, unlike the group sets: area a is bit (a - 1) % 8 of byte (a -
  // 1) / 8. So 0x01 at 57 is area 1, and 0x80 in byte 7999 is area 7999 * 8 + 7 + 1 = 64000.
  auto n = Image<NewFileMgrRec>().text(0, "NEW").at(56, {2, 0x01}).at(57 + 7999, {0x80}).rec();
  EXPECT_EQ(n.Name.str(), "NEW");
  EXPECT_EQ(n.Group, 2);
  EXPECT_TRUE(n.Areas.has(1));
  EXPECT_FALSE(n.Areas.has(2));
  EXPECT_TRUE(n.Areas.has(64000));
  // Area 0 has no bit of its own, so asking for it must give false and not read outside the set.
  EXPECT_FALSE(n.Areas.has(0));

  auto ni = Image<NewFileMgrIdx>().at(0, {2}).text(1, "NEW").at(57, {4, 0}).rec();
  EXPECT_EQ(ni.Group, 2);
  EXPECT_EQ(ni.Name.str(), "NEW");
  EXPECT_EQ(ni.RecNo, 4);

  Image<AreaMGRRec> img;
  img.text(0, "FF").text(56, "FF.ECHO").text(97, "x97").at(138, {255, 3, 0, 7, 0, 2}).text(144, "/base")
      .text(205, "pkt").at(266, {Jam, _Netmail}).text(268, "a").text(277, "b").text(286, "TPL")
      .at(295, {1, 0}).at(297, {0x02}).at(8297, {0xEE}).at(8399, {0xEF});
  auto a = img.rec();
  EXPECT_EQ(a.Name.str(), "FF");
  EXPECT_EQ(a.EchoTag.str(), "FF.ECHO");
  EXPECT_EQ(a.ReplyTag.str(), "x97");
  EXPECT_EQ(a.OriginLine, 255);
  EXPECT_EQ(a.Board, 3);
  EXPECT_EQ(a.ReplyBoard, 7);
  EXPECT_EQ(a.Aka, 2);
  EXPECT_EQ(a.BasePath.str(), "/base");
  EXPECT_EQ(a.ReplyPath.str(), "pkt");
  EXPECT_EQ(a.BaseType, Jam);
  EXPECT_EQ(a.ReplyType, _Netmail);
  EXPECT_EQ(a.Extra268.str(), "a");
  EXPECT_EQ(a.Extra277.str(), "b");
  EXPECT_EQ(a.ReplyTemplate.str(), "TPL");
  EXPECT_TRUE(a.Disabled);
  EXPECT_EQ(a.Limit, 0);
  EXPECT_TRUE(a.Areas.has(2));
  EXPECT_EQ(a.Reserved[0], 0xEE);
  EXPECT_EQ(a.Reserved[102], 0xEF);

  auto ai = Image<AreaMgrIdx>().text(0, "FF").at(56, {1, 1}).rec();
  EXPECT_EQ(ai.Name.str(), "FF");
  EXPECT_EQ(ai.RecNo, 0x0101);
}

}  // namespace
}  // namespace tvx
