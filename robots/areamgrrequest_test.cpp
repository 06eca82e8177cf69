/*
 * Checks how replies are opened, filled and posted and where reports go, using a fixture that
 * supplies nodes, setup and a record of posted messages. The first test inspects a reply's header
 * directly; the others run the request functions and read the outcome from Posted(). The node
 * selected by the latest FindNode receives the first reply, so the order of those calls matters.
 */
#include "robots/areamgrrequest.h"

#include <gtest/gtest.h>

#include "requests/notify.h"
#include "robots/areamgr_testing.h"

namespace tvx {
namespace {

using testing::Addr;
using testing::Posted;

class AreaMgrReplies : public testing::AreaMgrFixture {};

// The reply's header: sender, receiver, own address, reply id, and the flavours by
// the node's other-mail status.
TEST_F(AreaMgrReplies, HeaderAndFlavoursByMailStatus) {
  // InitAreaMgrReply appends this to "TORVEX", which gives the sender name expected below.
  ProgramVariant = "/LNX";
  struct Row {
    std::uint8_t status;
    bool hold, crash, direct;
  };
  // Statuses 4 and 5 each combine two flavours, while 0 must add none to Pvt and Lcl.
  const Row rows[] = {{0, false, false, false}, {1, true, false, false}, {2, false, true, false},
                      {3, false, false, true},  {4, true, false, true},  {5, false, true, true}};
  for (const Row& row : rows) {
    NodeMGRrec n = Node(Addr(2, 280, 2), "Two");
    n.MailStatus = row.status;
    n.UseAka = 1;
    AreaMgrReply reply;
    InitAreaMgrReply(reply, n, "TORVEX receipt", "2:280/2 abcd");
    EXPECT_FALSE(reply.Posted);
    const FlavourTypeSet& f = reply.Header.Flavours;
    EXPECT_TRUE(f.has(Pvt) && f.has(Lcl)) << int(row.status);
    EXPECT_EQ(f.has(Hold), row.hold) << int(row.status);
    EXPECT_EQ(f.has(Crash), row.crash) << int(row.status);
    EXPECT_EQ(f.has(Direct), row.direct) << int(row.status);
    EXPECT_EQ(reply.Header.FromName.str(), "TORVEX/LNX");
    EXPECT_EQ(reply.Header.ToName.str(), "Two");
    EXPECT_EQ(reply.Header.ReplyId.str(), "2:280/2 abcd");
    EXPECT_EQ(AddrToStr(OrigAddress(reply.Header)), "2:280/9") << "the node's AKA";
    InitAreaMgrReply(reply, Node(Addr(2, 280, 3), "Three"), "other", "");
    EXPECT_EQ(reply.Header.ToName.str(), "Two") << "an open reply is not opened again";
    // This reply is never posted, so the test closes its text itself.
    CloseMessageText(reply.Text);
  }
}

// KillSent leaves the run's flavours while replies are posted when the setup keeps
// them, and comes back afterwards.
TEST_F(AreaMgrReplies, KillSentOutAndBack) {
  Nodes({Node(Addr(2, 280, 2), "Two")});
  FindNode(Addr(2, 280, 2));
  for (bool keep : {false, true}) {
    cfg().KeepAreaMgrReplies = keep;
    DefaultFlavour = FlavourTypeSet{};
    DefaultFlavour.include(KillSent);
    // Emptied on each pass; otherwise the second pass would count two messages.
    Posted() = {};
    AreaMgrRequest r;
    r.RobotName = "TORVEX";
    OpenAreaMgrReply(r, true);
    AddReplyLine(r, "line");
    EXPECT_TRUE(PostAreaMgrReply(r));
    ASSERT_EQ(Posted().msgs.size(), 1u);
    // With keep false, KillSent reaches the header through the merge with DefaultFlavour; with
    // keep true it has been taken out before that merge.
    EXPECT_EQ(Posted().msgs[0].flavours.has(KillSent), !keep);
    EXPECT_EQ(Posted().msgs[0].killSentDefault, !keep);
    EXPECT_TRUE(DefaultFlavour.has(KillSent));
    EXPECT_TRUE(r.First.Posted);
  }
}

// Under remote maintenance every line reaches both replies; a closed reply gets none.
TEST_F(AreaMgrReplies, RemoteMaintenanceCopyAndDisabledCommand) {
  Nodes({Node(Addr(2, 280, 2), "Boss"), Node(Addr(2, 280, 3), "Target")});
  AreaMgrRequest r;
  r.RobotName = "AreaMgr";
  FindNode(Addr(2, 280, 2));
  // The sender's record must be copied while it is current, because the next FindNode replaces it
  // with the target.
  r.SenderNode = NodeCache.CurNode;
  r.Origin = Addr(2, 280, 2);
  r.ActedFor = Addr(2, 280, 3);
  FindNode(Addr(2, 280, 3));
  r.Second = std::make_unique<AreaMgrReply>();
  // Both replies are still closed here, so this text must be missing from the bodies compared
  // below.
  AddReplyLine(r, "not open yet");
  OpenAreaMgrReply(r, true);
  ReplyCommandDisabled(r, "%PAUSE/%RESUME");
  EXPECT_TRUE(PostAreaMgrReply(r));
  ASSERT_EQ(Posted().msgs.size(), 2u);
  // The second line break comes from the empty line that ReplyCommandDisabled adds after its
  // sentence.
  const std::string body = "The %PAUSE/%RESUME has been disabled by the SysOp.\n\n";
  // The first reply is posted before the second, so index 0 belongs to the current node and index
  // 1 to the sender.
  EXPECT_EQ(Posted().msgs[0].toName, "Target");
  EXPECT_EQ(Posted().msgs[0].subject, "AreaMgr receipt");
  EXPECT_EQ(Posted().msgs[0].body, body);
  EXPECT_EQ(Posted().msgs[1].toName, "Boss");
  EXPECT_EQ(Posted().msgs[1].subject, "AreaMgr receipt (Remote Maintenance for 2:280/3)");
  EXPECT_EQ(Posted().msgs[1].body, body);
  EXPECT_TRUE(Logged("AreaMgr command %PAUSE/%RESUME disabled"));
}

// A report goes to the current node and, when another system sent the request, to
// that system too; the caller's node pattern comes back.
TEST_F(AreaMgrReplies, ReportsToNodeAndSenderWithPatternRestored) {
  Nodes({Node(Addr(2, 280, 2), "Boss"), Node(Addr(2, 40000, 3), "Target")});
  AreaMgrRequest r;
  r.Origin = Addr(2, 280, 2);
  r.MsgId = "2:280/2 77";
  FindNode(Addr(2, 40000, 3));
  // This pattern differs from both report addresses, so a missing restore would show in the checks
  // below.
  NotifyNodePattern = {1, -1, -1, -1};
  SendAreaMgrReport(r, kNotifyPause);
  ASSERT_EQ(Posted().msgs.size(), 2u);
  EXPECT_EQ(AddrToStr(Posted().msgs[0].dest), "2:40000/3") << "a net above 32,767 is one node";
  EXPECT_EQ(AddrToStr(Posted().msgs[1].dest), "2:280/2");
  EXPECT_EQ(Posted().msgs[1].replyId, "2:280/2 77");
  EXPECT_EQ(NotifyNodePattern.zone, 1);
  EXPECT_EQ(NotifyNodePattern.net, -1);
  EXPECT_EQ(NodeCache.CurNode.Address.net, 40000);

  Posted() = {};
  // The origin now equals the current node, so the second report is left out.
  r.Origin = Addr(2, 40000, 3);
  SendAreaMgrReport(r, kNotifyResume);
  EXPECT_EQ(Posted().msgs.size(), 1u) << "the sender is the node";
}

}  // namespace
}  // namespace tvx
