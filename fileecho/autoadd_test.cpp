/*
 * Runs AutoAddArea against real files in a temporary directory and checks the area record, the
 * links, the database, the netmails and the log. The fixture sets up nodes with different rights,
 * one existing area and one group template; its helpers then write a TIC, requests or removal
 * records before the call. The adder registered for BBS type 200 counts its calls in globals. One
 * test covers the full add, one the copy sent to a link, one walks a table of refusals and their
 * limits, and the last goes in through CheckTicFile.
 */
#include "fileecho/autoadd.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bbs/autoadder.h"
#include "common/address.h"
#include "common/exitproc.h"
#include "config/datafiles_testing.h"
#include "config/dbase.h"
#include "config/exports.h"
#include "config/filearea.h"
#include "config/listcache.h"
#include "fileecho/fileecho_testing.h"
#include "fileecho/ticcheck.h"
#include "fileecho/ticfile.h"
#include "msgbase/msgfile.h"

namespace tvx {
namespace {

using testing::ReadText;
using testing::WriteAll;
namespace fs = std::filesystem;

// AutoAddArea creates the adder and destroys it again, so a test cannot ask the object afterwards;
// the count and the tag are kept outside it.
int g_bbsAdds = 0;
std::string g_bbsTag;
class CountingAdder : public TBBSAutoAdder {
 public:
  void AddArea(const FileMGRrec& area) override {
    ++g_bbsAdds;
    g_bbsTag = area.Tag.str();
  }
};

// Uplink 1 is 2:280/50 (not an auto-add node) with the area list "UP.NA";
// 2:280/6 has the auto-add right and announcements on; 2:280/8 asked for areas.
class AutoAddTest : public testing::TicFixture {
 public:
  void SetUp() override {
    TicFixture::SetUp();
    NetmailAndUplink();
    Cfg->UplinkListPath = dir.dir();
    Cfg->Uplinks[0].AreaListFile = "UP.NA";
    // With this limit a removal 3 days old refuses the add and one 12 days old does not; the table
    // below relies on both.
    Cfg->UplinkOptions.AutoAddBlockDays = 10;
    Cfg->MaxExports = 255;
    WriteAll(dir.file("UP.NA"), "LISTED Description from the list\r\n");
    NodeMGRrec six = testing::NodeRec(2, 280, 6, 0, "Six Sysop");
    six.AutoAdd = true;
    six.NotifyNewEchoes = true;
    NodeMGRrec eight = testing::NodeRec(2, 280, 8, 0, "Eight Sysop");
    eight.NotifyNewEchoes = false;
    NodeMGRrec uplink = testing::NodeRec(2, 280, 50, 0, "Up Sysop");
    // The name differs from the operator's configured name, so a test can tell which of the two
    // reached the message and whether the node record was changed.
    NodeMGRrec op = testing::NodeRec(2, 280, 1, 0, "Cached Name");
    op.NotifyNewEchoes = true;
    WriteNodes({op, six, eight, uplink});
    WriteAreas({testing::FAreaRec("EXISTING")});
    Groups("*", 0, dir.dir() + "areas/");
    RegisterAutoAdder(200, [] { return std::unique_ptr<TBBSAutoAdder>(new CountingAdder); });
    // Type 200 leads to CountingAdder. Marking the header as read keeps AutoAddArea from loading
    // one over this value.
    FileAreaList.FileAreaHdr.BbsType = 200;
    FileAreaList.headerRead = true;
    // The globals outlive a fixture object, so each test starts the count again.
    g_bbsAdds = 0;
  }
  void TearDown() override {
    // The group file and the adder registration are released before the base class takes down its
    // own setup.
    CloseGroupFile();
    RegisterAutoAdder(200, nullptr);
    TicFixture::TearDown();
  }
  // GRPFILE with one group 'A' for masks and uplink, new areas below base.
  void Groups(const std::string& masks, std::uint8_t uplink, const std::string& base) {
    GrpFileMgrRec g = testing::GroupRec('A', masks, uplink, "All files");
    g.Template.AreaPath = base;
    // The first flag makes the directory from the tag, so NEWAREA ends in areas/NEWAREA/; the
    // second asks for the BBS step.
    g.Template.AreaFlags2 = kArea2DirFromTag | kArea2AddToBbs;
    // Together with MgrNoReceive left off, this gives a requesting system both the receive and the
    // send status.
    g.Template.MgrSend = 1;
    g.Template.Description = "Template description";
    WriteGroups({g});
  }
  // Reads a TIC for `area` from `from`.
  void Read(const std::string& area, const std::string& from, const std::string& extra = "") {
    WriteAll(dir.file("in/T.TIC"), "Area " + area + "\r\nFrom " + from + "\r\nFile X.ZIP\r\n" + extra);
    // A failed ASSERT leaves this helper but not the test that called it. The tests take the TIC
    // that was read from CurTic.
    ASSERT_TRUE(ReadTicFile(ctx, dir.file("in/T.TIC")));
  }
  void Request(const std::string& tag, const netaddress& by) {
    // Zero initialisation leaves Byte at 0, which AutoAddArea requires before it counts a request
    // as pending.
    UplinkDbaseRec r{};
    r.AreaTag = tag;
    r.Uplink = netaddress{2, 280, 50, 0};
    r.RequestedBy = by;
    ASSERT_TRUE(AddDbaseRec(__Uplink, sizeof r, &r));
  }
  // Three days ago becomes 24 December and twelve days ago 15 December. daysAgo has to stay below
  // 27, or the day would fall out of the month.
  void Removed(const std::string& tag, int daysAgo) {
    RemovedEchoDbaseRec r{};
    r.AreaTag = tag;
    datetime now{};
    GetNow(now);
    // 27 Dec 2026 minus the days (within December for the days used here).
    r.Removed = MakeDateTime(2026, 12, static_cast<std::uint16_t>(27 - daysAgo));
    ASSERT_TRUE(AddDbaseRec(__RemovedEcho, sizeof r, &r));
  }
  std::size_t DbaseRecords(RecTypes type) {
    std::array<std::uint8_t, 200> data{};
    std::uint16_t length = 0;
    std::size_t n = 0;
    // Counts every record of the type whatever its tag, so a test sees requests for other areas
    // too.
    for (bool ok = FindFirstDbaseRec(type, data, length); ok; ok = FindNextDbaseRec(data, length)) ++n;
    return n;
  }
  // The netmails written: "to|subject|text" each.
  std::vector<std::string> Netmails() {
    TMsgDir d(dir.dir() + "net/");
    // Highest() is read by the loop below, so the directory is scanned first.
    d.FindHighest();
    std::vector<std::string> out;
    for (std::uint16_t m = 1; m <= d.Highest(); ++m)
      if (auto f = d.OpenMessage(m, true))
      {
        // The text without its kludge lines.
        std::string text = f->Text(), body;
        while (!text.empty()) {
          const auto cr = text.find('\r');
          // The line keeps its carriage return; a last line without one is taken whole. It is
          // never empty, so line[0] below is valid and the loop always gets shorter.
          const std::string line = text.substr(0, cr == std::string::npos ? text.size() : cr + 1);
          text.erase(0, line.size());
          if (line[0] != '\x01') body += line;
        }
        EXPECT_EQ(f->From(), "TORVEX");
        EXPECT_EQ(f->Attribute() & 0x0101, 0x0101);  // private and local
        EXPECT_EQ(f->OrigNode(), 1);
        // The destination node number stands between the subject and the text, as in "Eight
        // Sysop|New file echo auto-added|8|...".
        out.push_back(f->To() + "|" + f->Subject() + "|" + std::to_string(f->DestNode()) + "|" + body);
      }
    return out;
  }
  TicRunContext ctx;
};

TEST_F(AutoAddTest, AddsLinksAnnouncesAndTellsTheBbs) {
  Read("NEWAREA", "2:280/6", "Areadesc From the TIC\r\n");
  Request("NEWAREA", netaddress{2, 280, 8, 0});
  // A request for another tag must neither add a link nor be deleted.
  Request("OTHER", netaddress{2, 280, 8, 0});
  ASSERT_TRUE(AutoAddArea(ctx, *CurTic));
  EXPECT_TRUE(CurTic->AutoAdded);
  EXPECT_EQ(RunCounters.RunAutoAdded, 1);
  // EXISTING from the fixture and the new area make two.
  EXPECT_EQ(FAreaCount, 2);
  ASSERT_TRUE(FindFAreaByTag("NEWAREA"));
  EXPECT_EQ(CurFArea.Description.str(), "From the TIC");
  EXPECT_EQ(CurFArea.AreaPath.str(), dir.dir() + "areas/NEWAREA/");
  EXPECT_TRUE(fs::is_directory(dir.file("areas/NEWAREA")));
  EXPECT_NE(CurFArea.AreaFlags2 & kArea2AutoAdded, 0);
  std::uint8_t status = 0;
  ASSERT_TRUE(ExportFind(CurFArea.Links, netaddress{2, 280, 6, 0}, status));
  // The sender is linked with the receive status alone, while the requester below gets both from
  // the template's settings.
  EXPECT_EQ(status, kExportReceive);
  ASSERT_TRUE(ExportFind(CurFArea.Links, netaddress{2, 280, 8, 0}, status));
  EXPECT_EQ(status, kExportReceive | kExportSend);
  EXPECT_EQ(DbaseRecords(__Uplink), 1u);  // the other area's request stays
  EXPECT_EQ(g_bbsAdds, 1);
  EXPECT_EQ(g_bbsTag, "NEWAREA");
  // The operator's copy lists the systems and the directory; 2:280/8 has its
  // announcements off, 2:280/6 sent the file.
  const auto mails = Netmails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0], "Op Erator|New file echo auto-added|1|The following file echo has been automatically added:\r\r"
                      "Name    NEWAREA\rComment From the TIC\rDest    " + dir.dir() + "areas/NEWAREA/\r"
                      "Group   All files\rSystems:\r2:280/6\r2:280/8\r");
  // The operator's name went into the header only.
  FindNode(netaddress{2, 280, 1, 0});
  EXPECT_EQ(NodeCache.CurNode.Sysop.str(), "Cached Name");
}

TEST_F(AutoAddTest, LinksGetTheAnnouncementWithoutSystemsAndDirectory) {
  // The fixture switches announcements off for this node, so the record is changed and saved
  // before the add looks it up.
  FindNode(netaddress{2, 280, 8, 0});
  NodeCache.CurNode.NotifyNewEchoes = true;
  ASSERT_TRUE(SaveNode());
  Read("NEWAREA", "2:280/6");
  Request("NEWAREA", netaddress{2, 280, 8, 0});
  ASSERT_TRUE(AutoAddArea(ctx, *CurTic));
  const auto mails = Netmails();
  // The operator's copy comes first, then the one for 2:280/8. The sender, 2:280/6, is linked as
  // well but is passed over.
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_NE(mails[0].find("Systems:\r2:280/6\r2:280/8\r"), std::string::npos) << mails[0];
  // The TIC has no Areadesc line here, so the template's description is used.
  EXPECT_EQ(mails[1], "Eight Sysop|New file echo auto-added|8|The following file echo has been automatically added:\r\r"
                      "Name    NEWAREA\rComment Template description\rGroup   All files\r");
}

TEST_F(AutoAddTest, RefusalsAndTheirLimits) {
  // Each case names a tag and a sender, an optional setup step, the expected result and the
  // beginnings of log lines that must appear.
  struct Case {
    const char* what;
    std::string area, from;
    std::function<void(AutoAddTest&)> arrange;
    bool added;
    std::vector<std::string> lines;  // log lines expected among the new ones
  };
  // The order matters for GONE: the first case is refused and leaves no area, so the second can
  // still add the same tag.
  const Case cases[] = {
      {"an uplink without right and without a request", "UPAREA", "2:280/50", nullptr, false,
       {"!Msg  Node 2:280/50 not allowed to auto-add fileechos"}},
      {"an uplink with a request", "UPAREA", "2:280/50",
       [](AutoAddTest& t) { t.Request("UPAREA", netaddress{2, 280, 8, 0}); }, true, {"!Msg  Auto-adding   : UPAREA"}},
      {"removed 3 days ago: refused, the record stays", "GONE", "2:280/6",
       [](AutoAddTest& t) { t.Removed("GONE", 3); }, false,
       {"!Msg  Not auto-adding fileecho because it was", "!     auto-removed less than 10 days ago"}},
      {"removed 12 days ago: deleted, added", "GONE", "2:280/6", [](AutoAddTest& t) { t.Removed("GONE", 12); }, true,
       {}},
      {"no template fits", "X", "2:280/6", [](AutoAddTest& t) { t.Groups("NET*", 0, t.dir.dir() + "areas/"); },
       false,
       {"!Msg  Can not auto-add new fileecho", "!     No matching mask/uplink combination found in Group manager"}},
      {"a directory with its separator too long", std::string(40, 'L'), "2:280/6",
       [](AutoAddTest& t) { t.Groups("*", 0, t.dir.dir() + std::string(30, 'a') + "/"); }, false,
       {"!Msg  Unable to create directory: ", "!     for new area: LLLL"}},
      {"the uplink's list beats the TIC's description", "LISTED", "2:280/50",
       [](AutoAddTest& t) {
         // The sender 2:280/50 has no right of its own, so a request is needed to get past that
         // test.
         t.Request("LISTED", netaddress{2, 280, 8, 0});
         // The group is tied to uplink 1, whose area list is UP.NA; with the default group's 0 no
         // list would be read.
         t.Groups("*", 1, t.dir.dir() + "areas/");
       },
       true, {"#Msg  Using Comment : Description from the list"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the stored requests and removal records so that none carries over from the case
    // before.
    fs::remove(dir.file("TORVEX.DAT"));
    Groups("*", 0, dir.dir() + "areas/");
    // The setup step runs after the default group is written, so a case can replace it.
    if (c.arrange) c.arrange(*this);
    Read(c.area, c.from, "Areadesc From the TIC\r\n");
    (void)NewLogLines();
    // Areas added by earlier cases stay, so the count is compared with its value just before the
    // call.
    const std::uint16_t before = FAreaCount;
    EXPECT_EQ(AutoAddArea(ctx, *CurTic), c.added);
    EXPECT_EQ(FAreaCount, before + (c.added ? 1 : 0));
    const auto lines = NewLogLines();
    for (const auto& want : c.lines) {
      bool found = false;
      // Only the beginning is compared, so a case need not spell out a temporary path.
      for (const auto& l : lines) found = found || l.starts_with(want);
      EXPECT_TRUE(found) << want;
    }
    // The extra checks are chosen by the label's first words; rewording a label in the table can
    // silently switch its check off.
    if (std::string_view(c.what).starts_with("removed 3")) {
      EXPECT_EQ(DbaseRecords(__RemovedEcho), 1u);
    }
    if (std::string_view(c.what).starts_with("removed 12")) {
      EXPECT_EQ(DbaseRecords(__RemovedEcho), 0u);
    }
    if (std::string_view(c.what).starts_with("an uplink with")) {
      EXPECT_EQ(DbaseRecords(__Uplink), 0u);
    }
    if (std::string_view(c.what).starts_with("an uplink without")) {
      EXPECT_EQ(DbaseRecords(__Uplink), 0u);
    }
  }
}

TEST_F(AutoAddTest, ValidatedInTheSameCall) {
  WriteAll(dir.file("in/X.ZIP"), "hello");
  // The Crc value has to match the five bytes of "hello" written above; changing the content needs
  // a new value.
  WriteAll(dir.file("in/T.TIC"), "Area BRANDNEW\r\nFrom 2:280/6\r\nFile X.ZIP\r\nCrc 3610A686\r\n");
  ASSERT_TRUE(ReadTicFile(ctx, dir.file("in/T.TIC")));
  // The test never calls AutoAddArea itself: the validation has to add the area and then accept
  // the file in one call.
  EXPECT_EQ(CheckTicFile(ctx, dir.dir() + "in/", false, false, false), kTicAccepted) << ctx.ErrorText;
  EXPECT_EQ(CurFArea.Tag.str(), "BRANDNEW");
  EXPECT_TRUE(CurTic->AutoAdded);
}

}  // namespace
}  // namespace tvx
