/*
 * Sets up the current area, the current TIC and a small node list, calls the two link functions
 * and checks which links are taken, how the seen-by list grows and what share results.
 * PrepareForwardLinks changes the TIC it works on, both cost and seen-bys, so the table tests put
 * those fields back before each case.
 */
#include "fileecho/forwardlinks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/exitproc.h"
#include "config/areacache.h"
#include "config/datafiles_testing.h"
#include "config/nodecache.h"
#include "config/records/ticrec.h"
#include "fileecho/fileecho_testing.h"

namespace tvx {
namespace {

using testing::NodeRec;

netaddress N(std::uint16_t node) { return netaddress{2, 280, node, 0}; }

// The four nodes differ in how they count for cost: 10 is billed and has credit, 11 is inactive,
// 12 is not billed, and 13 is billed but its credit is -1.00. The TIC comes from node 1, which has
// no node record.
class ForwardLinksTest : public testing::TicFixture {
 protected:
  void SetUp() override {
    TicFixture::SetUp();
    NodeMGRrec paying = NodeRec(2, 280, 10);
    paying.Billing = 1;
    paying.BillGroups.include('A');
    paying.Credit = 10.0;
    NodeMGRrec inactive = NodeRec(2, 280, 11);
    inactive.Inactive = true;
    NodeMGRrec free = NodeRec(2, 280, 12);
    NodeMGRrec broke = NodeRec(2, 280, 13);
    broke.Billing = 1;
    broke.BillGroups.include('A');
    broke.Credit = -1.0;
    WriteNodes({paying, inactive, free, broke});
    CurTic = std::make_unique<TICrec>();
    CurTic->From = N(1);
    CurFArea = testing::FAreaRec("AREA");
  }
  // A pair with node 0 leaves its entry cleared, so {0, 0} puts a gap with zone 0 into the list.
  void Links(std::vector<std::pair<std::uint16_t, std::uint8_t>> entries) {
    CurFArea.Links = ExportArray{};
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].first) CurFArea.Links.Entries[i] = ExportEntry{N(entries[i].first), entries[i].second};
  }
  // "node:seen:inactive" of each link taken.
  std::string Taken(const TicRunContext& run) {
    // Gives for instance "10 11i 12s": node 11 inactive, node 12 seen.
    std::string s;
    for (std::uint16_t i = 0; i < run.LinkCount; ++i) {
      const ForwardLink& l = run.Links->Links[i];
      s += (s.empty() ? "" : " ") + std::to_string(l.Address.node) + (l.Seen ? "s" : "") + (l.Inactive ? "i" : "");
    }
    return s;
  }
  TicRunContext ctx;
};

TEST_F(ForwardLinksTest, ExportListsToLinks) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> list;
    bool pre, others;
    const char* want;
    bool anyNew;
  };
  const std::vector<Case> cases = {
      {"a gap is no end", {{10, 1}, {0, 0}, {12, 1}}, false, false, "10 12", true},
      {"bit 1 missing", {{10, 2}, {12, 3}}, false, false, "12", true},
      {"inactive node", {{11, 1}}, false, false, "11i", false},
      {"passive link", {{12, 1 | 8}}, false, false, "12i", false},
      {"the From address is seen", {{1, 1}}, false, false, "1s", false},
      {"pre-release only", {{10, 1 | 4}, {12, 1}}, true, false, "10", true},
      {"others only", {{10, 1 | 4}, {12, 1}}, false, true, "12", true},
      {"both flags", {{10, 1 | 4}, {12, 1}}, true, true, "10 12", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each call adds the links it takes to the seen-by list. Without this reset the second case
    // would give "12s", because the first had added node 12.
    CurTic->SeenByCount = 0;
    Links(c.list);
    EXPECT_EQ(PrepareForwardLinks(ctx, c.pre, c.others), c.anyNew);
    EXPECT_EQ(Taken(ctx), c.want);
    // The rest of the array must be empty, so that a short list after a longer one leaves no link
    // of the earlier case behind.
    for (std::uint16_t i = ctx.LinkCount; i < kMaxForwardLinks; ++i) EXPECT_EQ(ctx.Links->Links[i].Address.zone, 0);
  }
}

// The list starts with node 12. Node 10 is added, 11 is not as it is inactive, and 12 is already
// there, which makes 2 entries.
TEST_F(ForwardLinksTest, SeenBysGrowAsASideEffect) {
  CurTic->SeenBy[0] = N(12);
  CurTic->SeenByCount = 1;
  Links({{10, 1}, {11, 1}, {12, 1}});
  EXPECT_TRUE(PrepareForwardLinks(ctx, false, false));
  EXPECT_EQ(Taken(ctx), "10 11i 12s");
  // 10 is now in the seen-by list; the inactive node is not added.
  ASSERT_EQ(CurTic->SeenByCount.get(), 2);
  EXPECT_EQ(CurTic->SeenBy[1].node, 10);
  EXPECT_FALSE(PrepareForwardLinks(ctx, false, false));  // everyone has it now
}

TEST_F(ForwardLinksTest, AFullAreaOfAHundredLinks) {
  std::vector<std::pair<std::uint16_t, std::uint8_t>> list;
  // Nodes 100 to 199 have no node record, so this also shows that an unknown system is taken as an
  // active link.
  for (std::uint16_t n = 0; n < 100; ++n) list.push_back({static_cast<std::uint16_t>(100 + n), 1});
  Links(list);
  EXPECT_TRUE(PrepareForwardLinks(ctx, false, false));
  EXPECT_EQ(ctx.LinkCount, 100);
  ForwardLinkArray loaded{};
  EXPECT_EQ(LoadLinkArray(CurFArea.Links, loaded), 100);
  EXPECT_EQ(loaded.Links[99].Address.node, 199);
  // The array still holds the hundred links from above, so the empty second entry checked below
  // proves that loading clears it first.
  Links({{10, 5}, {0, 0}, {12, 1}});
  EXPECT_EQ(LoadLinkArray(CurFArea.Links, loaded), 1);  // up to the first empty entry
  EXPECT_EQ(loaded.Links[0].Flags, 5);
  EXPECT_EQ(loaded.Links[1].Address.zone, 0);
}

TEST_F(ForwardLinksTest, CostShares) {
  struct Case {
    const char* what;
    double incoming;
    bool passOn;
    double percent;
    std::uint8_t kind;
    double amount;
    std::uint32_t size;
    std::uint8_t split;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> list;
    bool hatch, passThrough, others;
    double want;
    bool line;
  };
  // Kind 3 matches no unit, so those cases show the incoming cost alone. In the case of the paying
  // nodes only 10 counts, and with the own system 1.00 / 2 is 0.50. The release case gives (2.00 +
  // 1.00) / 2 = 1.50.
  const std::vector<Case> cases = {
      {"0.004 becomes 0.01", 0, false, 0, 2, 0.004, 0, 1, {{10, 1}}, false, false, false, 0.01, true},
      {"negative becomes 0.01", 0, false, 0, 2, -0.5, 0, 2, {{10, 1}}, false, false, false, 0.01, false},
      {"0.125 to 0.12", 0, false, 0, 2, 0.25, 0, 1, {{10, 1}}, false, false, false, 0.12, true},
      {"0.135 to 0.14", 0, false, 0, 2, 0.27, 0, 1, {{10, 1}}, false, false, false, 0.14, true},
      {"sharing 1: every link", 0, false, 0, 2, 3.0, 0, 1, {{10, 1}, {12, 1}}, false, false, false, 1.0, true},
      {"sharing 2: nobody", 0, false, 0, 2, 1.0, 0, 2, {{10, 1}, {12, 1}}, false, false, false, 1.0, false},
      {"other sharing: the paying nodes", 0, false, 0, 2, 1.0, 0, 0, {{10, 1}, {12, 1}, {13, 1}, {11, 1}}, false,
       false, false, 0.5, true},
      {"pass-on with percentage", 2.0, true, 10, 3, 0, 0, 2, {{10, 1}}, false, false, false, 2.2, false},
      {"no pass-on", 2.0, false, 10, 3, 0, 0, 2, {{10, 1}}, false, false, false, 0.0, false},
      {"per 100 KB", 0, false, 0, 0, 1.0, 200 * 1024, 2, {{10, 1}}, false, false, false, 2.0, false},
      {"per MB", 0, false, 0, 1, 1.5, 2 * 1024 * 1024, 2, {{10, 1}}, false, false, false, 3.0, false},
      {"hatch: no own share", 0, false, 0, 2, 1.0, 0, 1, {{10, 1}}, true, false, false, 1.0, true},
      {"pass-through: no own share", 0, false, 0, 2, 1.0, 0, 1, {{10, 1}}, false, true, false, 1.0, true},
      {"release road", 2.0, true, 0, 2, 1.0, 0, 1, {{10, 1}}, false, false, true, 1.5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Has to be set for each case, as the call before left its share in this field.
    CurTic->Cost = c.incoming;
    CurTic->Hatch = c.hatch;
    CurTic->SeenByCount = 0;
    CurFArea.KeepTicCost = c.passOn;
    CurFArea.CostPercent = c.percent;
    CurFArea.UnitSize = c.kind;
    CurFArea.UnitCost = c.amount;
    CurFArea.CostSplit = c.split;
    CurFArea.AreaFlags = c.passThrough ? kAreaPassThrough : 0;
    TicFileSize = c.size;
    Links(c.list);
    RunCounters.RunInCost = 0;
    RunCounters.RunOutCost = 0;
    // The log goes on growing through the cases, so only lines after this count belong to the
    // current one.
    const std::size_t linesBefore = LogLines().size();
    (void)PrepareForwardLinks(ctx, false, c.others);
    EXPECT_DOUBLE_EQ(CurTic->Cost.get(), c.want);
    // With othersOnly the incoming total stays at 0, although the cost still enters the share.
    EXPECT_DOUBLE_EQ(RunCounters.RunInCost, c.others ? 0.0 : c.incoming);
    EXPECT_DOUBLE_EQ(RunCounters.RunOutCost, 0.0);
    const std::vector<std::string> lines = LogLines();
    bool line = false;
    for (std::size_t i = linesBefore; i < lines.size(); ++i)
      if (lines[i].find("Cost Outgoing: ") != std::string::npos) line = true;
    // The line needs a share other than 0 and at least one payer, so cases with sharing 2 expect
    // none even when the cost is 1.00.
    EXPECT_EQ(line, c.line);
  }
  EXPECT_NE(LogText().find("Cost Outgoing: 0.50 per system"), std::string::npos) << LogText();
}

}  // namespace
}  // namespace tvx
