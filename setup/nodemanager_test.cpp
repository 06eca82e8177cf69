/*
 * Exercises the blank record, the record check, the global edit, the option pages and the whole
 * manager, with scripted keys in place of a user. The screen cases queue their keys, run a page or
 * the manager and then look at the record, the data files or the texts that were shown. Where the
 * number of keys left is checked, zero means that the screens took the whole script. NodeMgr is
 * shared with the code under test, so the cases set or clear the parts they depend on.
 */
#include "setup/nodemanager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/datafiles_testing.h"
#include "config/exports.h"
#include "screen/manager.h"
#include "setup/nodeglobal.h"
#include "setup/nodepages.h"
#include "setup/nodestate.h"
#include "setup/setup_testing.h"

namespace tvx {
namespace {

using testing::Ext;
using testing::kEnterKey;
using testing::kEscKey;
using Bytes = std::vector<std::uint8_t>;

class NodeManagerTest : public testing::SetupScreenTest {
 protected:
  void SetUp() override {
    SetupScreenTest::SetUp();
    SetDataExtensions("TVX", "IDX");
  }
  // Gives the record in its encoded form, so that comparisons cover the stored bytes and not just
  // the named fields.
  static Bytes Of(const NodeMGRrec& r) {
    Bytes b(sizeof r);
    EncodeRecord(r, b.data());
    return b;
  }
};

TEST_F(NodeManagerTest, BlankNodeBytesAndTheDefaultsText) {
  NodeMgr.DefaultsText = "AKA;2:280/1;";
  BuildBlankNode();
  // Whatever is not set below must be zero, so a field that gains a value without being listed
  // here fails the test.
  Bytes want(398, 0);
  // The address is four little-endian words: 24, 1 is 1 * 256 + 24 = 280, which gives 2:280/1 with
  // point 0. A length byte of 5 and the name follow.
  const Bytes head = {2, 0, 24, 1, 1, 0, 0, 0, 5, 'S', 'y', 's', 'O', 'p'};
  std::copy(head.begin(), head.end(), want.begin());
  want[97] = 2;    // record revision
  want[105] = 255; // AKA by the setup's matching
  want[108] = 5;   // compression 0 made archiver 5
  EXPECT_EQ(Of(NodeMgr.BlankNode), want);
  // The text is consumed: the next blank node has no address.
  BuildBlankNode();
  EXPECT_EQ(NodeMgr.BlankNode.Address.zone, 0);
  // The rows cover a lower-case key, a partial address, unknown pairs on both sides of the known
  // one, and an address under an unknown key, which is ignored.
  struct Case {
    std::string text;
    netaddress want;
  } cases[] = {
      {"aka;2:280/1;", {2, 280, 1, 0}},
      {"AKA;281/9;", {2, 281, 9, 0}},  // parts left out from the main address
      {"FOO;x;AKA;3:4/5.6;BAR;y;", {3, 4, 5, 6}},
      {"FOO;2:280/1;", {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    NodeMgr.DefaultsText = c.text;
    BuildBlankNode();
    EXPECT_TRUE(SameAddress(NodeMgr.BlankNode.Address, c.want)) << c.text;
    EXPECT_TRUE(NodeMgr.DefaultsText.empty());
  }
  // The configured defaults reach the blank node.
  cfg->NodeDefaults.TicMode = 2;
  cfg->NodeDefaults.Archiver = 3;
  cfg->NodeDefaults.Groups.include(7);
  cfg->NodeDefaults.RemoteMaintenance = true;
  BuildBlankNode();
  EXPECT_EQ(NodeMgr.BlankNode.TicMode, 2);
  EXPECT_EQ(NodeMgr.BlankNode.Archiver, 3);
  EXPECT_TRUE(NodeMgr.BlankNode.Groups.has(7));
  EXPECT_TRUE(NodeMgr.BlankNode.RemoteMaint);
}

TEST_F(NodeManagerTest, RecordCheck) {
  const std::string lead = "You must define the day that bills should/be sent. Accepted values are ";
  // Each row gives the input, the field to reopen and the message. The limits are tried from both
  // sides: day 7 against 8 for period 1, and 12 against 13 for period 3.
  struct Case {
    std::uint16_t zone;
    std::string sysop;
    std::uint8_t billing, period, day;
    std::uint8_t field;
    std::string text;
  } cases[] = {
      {0, "S", 0, 0, 0, 1, "A system address must be specified"},
      {2, "", 0, 0, 0, 2, "A sysop name must be specified"},
      {2, "S", 1, 0, 0, 18, lead + "1-28"},
      {2, "S", 1, 1, 0, 18, lead + "1-7"},
      {2, "S", 1, 2, 0, 0, ""},
      {2, "S", 1, 3, 0, 0, ""},
      {2, "S", 2, 0, 0, 0, ""},  // membership: never refused for the day
      {2, "S", 0, 1, 0, 0, ""},
      {2, "S", 1, 1, 8, 18, lead + "1-7"},
      {2, "S", 1, 1, 7, 0, ""},
      {2, "S", 1, 3, 13, 18, lead + "1-12"},
      {2, "S", 1, 3, 12, 0, ""},
      {2, "S", 1, 0, 28, 0, ""},
  };
  for (const Case& c : cases) {
    NodeMGRrec r = testing::NodeRec(c.zone, 280, 1, 0, c.sysop);
    r.Billing = c.billing;
    r.BillPeriod = c.period;
    r.BillDay = c.day;
    std::string text;
    EXPECT_EQ(NodeFieldsProblem(r, text), c.field) << int{c.billing} << " " << int{c.period} << " " << int{c.day};
    EXPECT_EQ(text, c.text);
  }
}

TEST_F(NodeManagerTest, RouteViaOnlyForAdvancedTicFiles) {
  ManagerOBJ m;
  m.Init(dir.dir(), "NODEFILE", 398, 10, 2, 70, 24, "Node manager");
  // Four fields are the fewest with which the procedure acts, as route via is the fourth; what
  // they edit does not matter here.
  for (int i = 0; i < 4; ++i) m.AddField(Aka, 24, static_cast<std::uint8_t>(2 + i), 0, 8, "");
  NodeMgr.Manager = &m;
  for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}}) {
    NodeMGRrec r = testing::NodeRec(2, 280, 1);
    r.TicMode = mode;
    // Lowered before each call, so the check below proves that this call raised it and not the one
    // before.
    m.Redisplay = false;
    UpdateRouteViaField(RecordBytes(r).data(), 0, 0, 0);
    EXPECT_EQ(m.Fields[3]->Disabled, mode != 2) << int{mode};
    EXPECT_TRUE(m.Redisplay);
  }
  // The manager is a local object, so the shared pointer must not keep its address after the test
  // ends.
  NodeMgr.Manager = nullptr;
}

TEST_F(NodeManagerTest, GlobalApply) {
  // set prepares the field, check reads it afterwards, and changed is what the call should return.
  // Rows whose field already holds the value expect false. For the switches in the rows, value 1
  // means on and 2 means off.
  struct Case {
    std::uint8_t code, value;
    std::function<void(NodeMGRrec&)> set;
    std::function<bool(const NodeMGRrec&)> check;
    bool changed;
  } cases[] = {
      {0, 2, [](NodeMGRrec& r) { r.FileStatus = 1; }, [](const NodeMGRrec& r) { return r.FileStatus == 2; }, true},
      {1, 4, [](NodeMGRrec& r) { r.MailStatus = 4; }, [](const NodeMGRrec& r) { return r.MailStatus == 4; }, false},
      {2, 2, [](NodeMGRrec& r) { r.TicMode = 0; }, [](const NodeMGRrec& r) { return r.TicMode == 2; }, true},
      {5, 3, [](NodeMGRrec& r) { r.Archiver = 5; }, [](const NodeMGRrec& r) { return r.Archiver == 3; }, true},
      {8, 2, [](NodeMGRrec& r) { r.PackMode = 2; }, [](const NodeMGRrec& r) { return r.PackMode == 2; }, false},
      {10, 1, [](NodeMGRrec& r) { r.Inactive = false; }, [](const NodeMGRrec& r) { return r.Inactive; }, true},
      {10, 2, [](NodeMGRrec& r) { r.Inactive = true; }, [](const NodeMGRrec& r) { return !r.Inactive; }, true},
      {11, 2, [](NodeMGRrec& r) { r.CopyOtherFiles = false; }, [](const NodeMGRrec& r) { return !r.CopyOtherFiles; }, false},
      {13, 1, [](NodeMGRrec& r) { r.TicWithFreq = false; }, [](const NodeMGRrec& r) { return r.TicWithFreq; }, true},
      {14, 1, [](NodeMGRrec&) {}, [](const NodeMGRrec&) { return true; }, false},  // no such code
  };
  for (const Case& c : cases) {
    NodeMgr.ClearGlobal();
    NodeMgr.GlobalCode = c.code;
    NodeMgr.GlobalValue = c.value;
    NodeMGRrec r = testing::NodeRec(2, 280, 1);
    c.set(r);
    const Bytes before = Of(r);
    EXPECT_EQ(NodeGlobalApply(RecordBytes(r).data()), c.changed) << int{c.code};
    EXPECT_TRUE(c.check(r)) << int{c.code};
    EXPECT_EQ(NodeMgr.GlobalCount, c.changed ? 1u : 0u);
    if (!c.changed) {
      EXPECT_EQ(Of(r), before);
    }
  }
  // Pack ALL files on 10 nodes of which 3 have it: 7 changed and reported.
  NodeMgr.ClearGlobal();
  NodeMgr.GlobalCode = 8;
  NodeMgr.GlobalValue = 2;
  int rewritten = 0;
  // Records 0 to 2 already hold mode 2, so 10 - 3 = 7 calls report a change. The count builds up
  // from call to call, because ClearGlobal runs only before the loop.
  for (int i = 0; i < 10; ++i) {
    NodeMGRrec r = testing::NodeRec(2, 280, static_cast<std::uint16_t>(i + 1));
    r.PackMode = i < 3 ? 2 : 0;
    if (NodeGlobalApply(RecordBytes(r).data())) ++rewritten;
  }
  EXPECT_EQ(rewritten, 7);
  Keys(kEnterKey);
  NodeGlobalDone();
  EXPECT_TRUE(Showed("Changed the Pack mode field for 7 records"));
  const std::vector<std::string> texts = {"Changed the File attach status field for", "Toggled the AutoAdd requests field for",
                                          "Toggled the Send .TIC with Freq field for"};
  EXPECT_EQ(NodeGlobalReportText(0), texts[0]);
  EXPECT_EQ(NodeGlobalReportText(7), texts[1]);
  EXPECT_EQ(NodeGlobalReportText(13), texts[2]);
  EXPECT_EQ(NodeGlobalReportText(14), "");
}

TEST_F(NodeManagerTest, GlobalDialogValues) {
  // Four steps down reach code 10, a yes/no choice where Y gives 1 and N gives 2. Leaving that
  // question with Esc does not end the dialog, so a second Esc is needed to give up, with code and
  // value 0.
  struct Case {
    std::string keys;
    bool accepted;
    std::uint8_t code, value;
  } cases[] = {
      {kEscKey, false, 0, 0},
      {kEnterKey + kEscKey, true, 0, 0},  // a status window left at once: None
      {Ext(key::kDown) + Ext(key::kDown) + Ext(key::kDown) + Ext(key::kDown) + kEnterKey + "N", true, 10, 2},
      {Ext(key::kDown) + Ext(key::kDown) + Ext(key::kDown) + Ext(key::kDown) + kEnterKey + kEscKey + kEscKey, false, 0, 0},
      {Ext(key::kDown) + Ext(key::kDown) + Ext(key::kDown) + Ext(key::kDown) + kEnterKey + "Y", true, 10, 1},
  };
  for (const Case& c : cases) {
    Keys(c.keys);
    EXPECT_EQ(NodeGlobalEditDialog(), c.accepted) << c.keys;
    EXPECT_EQ(NodeMgr.GlobalCode, c.code);
    EXPECT_EQ(NodeMgr.GlobalValue, c.value);
    // A key left over would mean that the dialog closed too early.
    EXPECT_EQ(con->KeysLeft(), 0u);
  }
}

class NodePagesTest : public NodeManagerTest {
 protected:
  // r is taken by value: the page changes this copy through its bytes and the copy is returned, so
  // the caller's record can serve as the start of several cases.
  NodeMGRrec Page(void (*page)(std::uint8_t*, std::uint8_t, std::uint8_t, std::uint8_t), NodeMGRrec r,
                  const std::string& keys) {
    Keys(keys);
    page(RecordBytes(r).data(), 0, 0, 0);
    EXPECT_EQ(con->KeysLeft(), 0u) << keys;
    return r;
  }
};

TEST_F(NodePagesTest, InternetPage) {
  NodeMGRrec r = testing::NodeRec(2, 280, 1);
  r.InetSend = 4;  // everything on hold
  r.InetReroute = 3 | 0x80;
  const std::string address = std::string(55, 'a') + "@b.cc";  // 60 characters
  r.EmailAddress = address;
  // Esc at once: the address keeps its 60 characters; offset 353 rebuilt from the two bits.
  NodeMGRrec same = Page(EditInternetOptions, r, kEscKey);
  EXPECT_EQ(same.EmailAddress.view(), address);
  EXPECT_EQ(same.InetReroute, 3);
  // "Mail": both switches off and stored as 0.
  NodeMGRrec mail = Page(EditInternetOptions, r, Ext(key::kDown) + kEnterKey + Ext(key::kHome) + Ext(key::kDown) + kEnterKey + kEscKey);
  EXPECT_EQ(mail.InetSend, 1);
  EXPECT_EQ(mail.InetReroute, 0);
  // A typed address is kept when the page is left with Esc.
  NodeMGRrec typed = Page(EditInternetOptions, testing::NodeRec(2, 280, 1), kEnterKey + "me@x.org" + kEnterKey + kEscKey);
  EXPECT_EQ(typed.EmailAddress.view(), "me@x.org");
  EXPECT_EQ(InternetFieldText(typed), "");
  typed.InetSend = 3;
  EXPECT_EQ(InternetFieldText(typed), "Mail and files");
}

TEST_F(NodePagesTest, AdvancedPageCopyOtherFilesNeedsAHoldingDirectory) {
  // One step down is the copy switch. The same keys run on a record without and with a holding
  // directory, so the directory is what decides the result.
  const std::string toggleCopy = Ext(key::kDown) + kEnterKey + kEscKey;
  EXPECT_FALSE(Page(EditAdvancedOptions, testing::NodeRec(2, 280, 1), toggleCopy).CopyOtherFiles);
  NodeMGRrec held = testing::NodeRec(2, 280, 1);
  held.HoldDir = "/hold/";
  EXPECT_TRUE(Page(EditAdvancedOptions, held, toggleCopy).CopyOtherFiles);
  EXPECT_TRUE(Page(EditAdvancedOptions, held, kEnterKey + kEscKey).Inactive);
}

TEST_F(NodePagesTest, CostSharingPage) {
  NodeMGRrec r = testing::NodeRec(2, 280, 1);
  r.Credit = 12.5;
  r.MembershipFee = 3;
  r.BillDay = 9;
  const std::string credit = Ext(key::kDown) + Ext(key::kDown) + kEnterKey;
  // Billing No: the cost fields cannot be edited and keep their values.
  NodeMGRrec no = Page(EditCostSharing, r, credit + kEscKey);
  EXPECT_EQ(no.Credit.get(), 12.5);
  EXPECT_EQ(no.BillDay, 9);
  EXPECT_EQ(no.MembershipFee.get(), 3);
  // Billing Yes: the credit is edited; 10,000,000 is beyond the limit.
  r.Billing = 1;
  EXPECT_EQ(Page(EditCostSharing, r, credit + "-9999999" + kEnterKey + kEscKey).Credit.get(), -9999999.0);
  // The refused amount takes one Enter more than the accepted one before Esc leaves the page. The
  // test asks only that the credit stay below the limit.
  EXPECT_LT(Page(EditCostSharing, r, credit + "10000000" + kEnterKey + kEnterKey + kEscKey).Credit.get(), 10000000.0);
  // The membership fee only with billing Membership.
  const std::string fee = Ext(key::kEnd) + kEnterKey + "7" + kEnterKey + kEscKey;
  // Under billing 1 the fee stays 3, although the same keys change it to 7 under billing 2.
  EXPECT_EQ(Page(EditCostSharing, r, fee).MembershipFee.get(), 3);
  r.Billing = 2;
  EXPECT_EQ(Page(EditCostSharing, r, fee).MembershipFee.get(), 7);
}

TEST_F(NodePagesTest, DefaultsReachTheNextNewNode) {
  NodeMgr.DefaultsText = "AKA;2:280/1;";
  // Uses up the defaults text before the page is opened, so the record filled in by the page must
  // come out without an address.
  BuildBlankNode();
  NodeMGRrec entry{};
  Keys(Ext(key::kDown) + Ext(key::kDown) + Ext(key::kDown) + kEnterKey + Ext(key::kEnd) + kEnterKey + kEscKey);
  EditNodeDefaults(RecordBytes(entry).data());
  EXPECT_EQ(con->KeysLeft(), 0u);
  EXPECT_EQ(cfg->NodeDefaults.TicMode, 2);
  EXPECT_EQ(entry.TicMode, 2);
  EXPECT_EQ(entry.Address.zone, 0);  // the defaults text was consumed by the first blank node
  // The entry began as an empty record, so this name shows that the whole blank node was copied
  // and not just the changed default.
  EXPECT_EQ(entry.Sysop.view(), "SysOp");
}

TEST_F(NodePagesTest, BillingAndSendBillOneKey) {
  NodeMGRrec r = testing::NodeRec(2, 280, 1);
  std::string seen;
  // Three presses go from 0 through 1 and 2 back to 0. The text is taken after each press, so "No"
  // comes last.
  for (int i = 0; i < 3; ++i) {
    CycleBilling(RecordBytes(r).data(), 1, 1, 7);
    seen += BillingText(r.Billing) + ",";
  }
  EXPECT_EQ(seen, "Yes,Membership,No,");
  // The step to Weekly pulls day 20 down to 7, the last day of a week.
  r.BillDay = 20;
  CycleSendBill(RecordBytes(r).data(), 1, 1, 7);
  EXPECT_EQ(SendBillText(r.BillPeriod), "Weekly");
  EXPECT_EQ(r.BillDay, 7);
  CycleSendBill(RecordBytes(r).data(), 1, 1, 7);
  // Two more presses follow the weekly one, with the day set to 0 in between; the step to Yearly
  // raises it to 1, the lowest day.
  r.BillDay = 0;
  CycleSendBill(RecordBytes(r).data(), 1, 1, 7);
  EXPECT_EQ(SendBillText(r.BillPeriod), "Yearly");
  EXPECT_EQ(r.BillDay, 1);
  EXPECT_EQ(BillingText(3), "");
  EXPECT_EQ(SendBillText(4), "");
}

// The form: passwords as characters 254, the AKA "Setup/Aka matching", route via
// "n/a" for Normal TIC files, compression 0 as archiver 5.
TEST_F(NodeManagerTest, TheFormShowsItsFields) {
  NodeMGRrec n = testing::NodeRec(2, 280, 1, 0, "First");
  n.FilePassword = "ABCDE";
  n.PktPassword = "pkt";
  n.UseAka = -1;
  n.TicMode = 1;
  n.FileStatus = 5;
  WriteData<TNodeFile>({n});
  Keys(kEscKey);
  // Start mode 2 opens the entry of the given address directly, and one Esc is enough to leave
  // both the form and the manager.
  NodeManager(2, "AKA;2:280/1;");
  EXPECT_EQ(con->KeysLeft(), 0u);
  EXPECT_TRUE(Showed(std::string(5, '\xFE')));
  EXPECT_FALSE(Showed("ABCDE"));
  EXPECT_FALSE(Showed("pkt"));
  EXPECT_TRUE(Showed("Setup/Aka matching"));
  EXPECT_TRUE(Showed("Crash Direct"));
  EXPECT_TRUE(Showed("Normal TIC file"));
  EXPECT_TRUE(Showed("n/a"));
}

// The manager itself: a node changed to another node's address is refused as a
// duplicate before anything is asked, and nothing else changes; a free address
// carries the change into the other files.
TEST_F(NodeManagerTest, AddressChangeOnlyAfterTheDuplicateTest) {
  WriteData<TNodeFile>({testing::NodeRec(2, 280, 1), testing::NodeRec(2, 280, 2)});
  FileMGRrec echo = testing::FAreaRec("AFILES", 1);
  (void)ExportAdd(echo.Links, netaddress{2, 280, 1, 0}, 1);
  WriteData<TFAreasFile>({echo});
  const Bytes nodes = testing::ReadAll(dir.file("NODEFILE.TVX"));
  const Bytes areas = testing::ReadAll(dir.file("FAREAS.TVX"));
  // Opens the address field, types the address of the second node, leaves the form and answers Y.
  Keys(kEnterKey + "2:280/2" + kEnterKey + kEscKey + "Y");
  con->Later = {kEnterKey, kEscKey + "N"};
  NodeManager(2, "AKA;2:280/1;");
  EXPECT_TRUE(Showed("Duplicate entry"));
  // The question belongs to the step that carries the address into other files, so its absence
  // shows that the duplicate test came first.
  EXPECT_FALSE(Showed("Replace node in rest of setup?"));
  EXPECT_EQ(testing::ReadAll(dir.file("NODEFILE.TVX")), nodes);
  EXPECT_EQ(testing::ReadAll(dir.file("FAREAS.TVX")), areas);

  // Emptied so that the texts of the refused run cannot satisfy the checks of the second one.
  con->Screens.clear();
  Keys(kEnterKey + "2:280/3" + kEnterKey + kEscKey + "Y");
  con->Later = {"Y", kEnterKey};
  NodeManager(2, "AKA;2:280/1;");
  EXPECT_TRUE(Showed("Replace node in rest of setup?"));
  EXPECT_TRUE(Showed("Replaced node in 1 place(s)"));
  TFAreasFile f;
  ASSERT_TRUE(f.Open(dir.dir()));
  FileMGRrec now{};
  ASSERT_TRUE(f.Read(0, now));
  std::uint8_t status = 0;
  EXPECT_TRUE(ExportFind(now.Links, netaddress{2, 280, 3, 0}, status));
  // The link must be moved, not added: the old address has to be gone while the new one is there.
  EXPECT_FALSE(ExportFind(now.Links, netaddress{2, 280, 1, 0}, status));
  (void)f.Close();
  TNodeFile n;
  ASSERT_TRUE(n.Open(dir.dir()));
  // Find gives a position from 0 up, or a negative number when the address is not in the file.
  EXPECT_GE(n.Find(netaddress{2, 280, 3, 0}), 0);
  EXPECT_LT(n.Find(netaddress{2, 280, 1, 0}), 0);
  (void)n.Close();
}

}  // namespace
}  // namespace tvx
