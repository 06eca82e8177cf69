/*
 * Drives the queue of requests to uplinks against two configured uplinks and three nodes, and
 * checks the netmails, database records and log lines that come out. The usual path is Ask, which
 * picks a node and queues a request, then SendUplinkRequests, which empties the pending list into
 * messages and records, then Records, which reads the file back. Tests of later behaviour move the
 * fixture's clock and call ResendUplinkRequests. Posted() keeps collecting until it is assigned
 * anew, so a test clears it before counting the messages of a further step.
 */
#include "robots/uplinkrequests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "robots/areamgr_testing.h"

namespace tvx {
namespace {

using testing::Addr;
using testing::ClockSeconds;
using testing::Posted;
using testing::ReadAll;

constexpr std::int64_t kDay = 86400;

class UplinkRequestsTest : public testing::AreaMgrFixture {
 protected:
  void SetUp() override {
    AreaMgrFixture::SetUp();
    // The queue numbers uplinks from 1: Uplinks[0] is uplink 1, the default in Ask, and Uplinks[1]
    // is uplink 2.
    UplinkRec& files = cfg().Uplinks[0];
    files.Address = Addr(2, 280, 100);
    files.RobotName = "AreaFix";
    files.Password = "UPPW";
    files.Options = kUplinkPlusPrefix;
    UplinkRec& conferences = cfg().Uplinks[1];
    conferences.Address = Addr(2, 280, 101);
    conferences.RobotName = "AreaMgr";
    conferences.Password = "CONFPW";
    // Without kUplinkPlusPrefix the connect lines for this uplink go out bare, and kUplinkDirect
    // has to show up as the Direct flavour.
    conferences.Options = kUplinkConferences | kUplinkDirect;
    conferences.Aka = 1;
    Nodes({Node(Addr(2, 280, 2), "Two"), Node(Addr(2, 280, 3), "Three"), Node(Addr(2, 280, 4), "Four")});
    request.RobotName = "TORVEX";
  }
  std::vector<UplinkDbaseRec> Records() {
    std::vector<UplinkDbaseRec> all;
    std::array<std::uint8_t, sizeof(UplinkDbaseRec)> data{};
    std::uint16_t length = 0;
    for (bool ok = FindFirstDbaseRec(__Uplink, data, length); ok; ok = FindNextDbaseRec(data, length)) {
      UplinkDbaseRec r{};
      // RecordBytes gives a writable byte view of r, so this copy fills the record itself.
      auto bytes = RecordBytes(r);
      std::copy(data.begin(), data.end(), bytes.begin());
      all.push_back(r);
    }
    return all;
  }
  // QueueUplinkRequest gets no requester address. It uses the node that FindNode made current, so
  // the lookup must come first or the request is recorded for the wrong system.
  void Ask(const netaddress& node, const char* tag, std::uint8_t uplink = 1) {
    FindNode(node);
    EXPECT_EQ(QueueUplinkRequest(request, tag, "A new echo", uplink), 0);
  }
  AreaMgrRequest request;
};

// Two systems asking for one tag: one netmail holding it twice and a record for
// each; later only the records grow, and never twice for one system.
TEST_F(UplinkRequestsTest, TwoSystemsOneTagThenRecordsOnly) {
  Ask(Addr(2, 280, 2), "NEWECHO");
  Ask(Addr(2, 280, 3), "NEWECHO");
  SendUplinkRequests(request);
  ASSERT_EQ(Posted().msgs.size(), 1u);
  const testing::PostedMsg& m = Posted().msgs[0];
  EXPECT_EQ(m.body, "+NEWECHO\n+NEWECHO\n");
  EXPECT_EQ(m.subject, "UPPW");
  EXPECT_EQ(m.toName, "AreaFix");
  EXPECT_EQ(m.fromName, "Sys Op");
  EXPECT_EQ(AddrToStr(m.dest), "2:280/100");
  EXPECT_TRUE(m.flavours.has(Pvt) && m.flavours.has(Lcl) && m.flavours.has(KillSent));
  EXPECT_FALSE(m.flavours.has(Direct));
  EXPECT_TRUE(UplinkRequests.Pending.empty());

  // The first record as hand-computed bytes: length 120, type 1, then the body.
  std::vector<std::uint8_t> expected{120, 0, 1, 7, 'N', 'E', 'W', 'E', 'C', 'H', 'O'};
  // Three header bytes and a 41-byte tag field: the length byte 7, the seven letters, then 33
  // zeros up to offset 44.
  expected.resize(3 + 41, 0);
  // Two addresses of four 16-bit words, uplink first and requester second, low byte first: 280 is
  // 0x0118 and becomes 0x18, 0x01.
  for (int w : {2, 280, 100, 0, 2, 280, 2, 0}) {
    expected.push_back(static_cast<std::uint8_t>(w & 0xFF));
    expected.push_back(static_cast<std::uint8_t>(w >> 8));
  }
  const auto t = static_cast<std::uint32_t>(testing::kRobotTestNow);
  for (int i = 0; i < 4; ++i) expected.push_back(static_cast<std::uint8_t>(t >> (8 * i)));
  const std::string desc = "A new echo";
  expected.push_back(static_cast<std::uint8_t>(desc.size()));
  expected.insert(expected.end(), desc.begin(), desc.end());
  // 75 bytes are filled by now (44 + 16 for the addresses + 4 for the time + 11 for the
  // description), so 48 zeros complete the record.
  expected.resize(3 + 120, 0);
  const auto file = ReadAll(dir.file("TORVEX.DAT"));
  ASSERT_EQ(file.size(), 2 * 123u);
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 123), expected);
  EXPECT_EQ(Records()[1].RequestedBy.node, 3);

  Posted() = {};
  ClockSeconds() += kDay;
  // The lower-case tag must match the NEWECHO already on file; otherwise the uplink would get a
  // second netmail.
  Ask(Addr(2, 280, 4), "newecho");
  Ask(Addr(2, 280, 2), "NEWECHO");
  SendUplinkRequests(request);
  EXPECT_TRUE(Posted().msgs.empty()) << "the uplink was asked already";
  const auto records = Records();
  ASSERT_EQ(records.size(), 3u) << "one record more, for 2:280/4 only";
  EXPECT_EQ(records[2].RequestedBy.node, 4);
  EXPECT_EQ(AddrToStr(records[2].Uplink), "2:280/100");
  EXPECT_EQ(records[2].RequestDate.get(), testing::kRobotTestNow + kDay);
}

// Connect lines bare or after "+", removals after "-", conference uplinks Direct
// from their own AKA; a line that is not a plain tag never reaches the uplink.
TEST_F(UplinkRequestsTest, RequestLines) {
  // With FileRobot off the request belongs to the conference side, so the removal at 2:280/101 is
  // accepted and the one at the file-echo uplink is refused.
  request.FileRobot = false;
  Ask(Addr(2, 280, 2), "CONF.ONE", 2);
  EXPECT_TRUE(QueueUplinkRemoval(request, "CONF.OLD", Addr(2, 280, 101)));
  EXPECT_FALSE(QueueUplinkRemoval(request, "CONF.OLD", Addr(2, 280, 100))) << "a file-echo uplink";
  // These two go straight into the pending list, past the queue functions, so that the check made
  // while sending is the one that has to drop them.
  UplinkRequests.Pending.push_back({"%-ALL", 2, "", true, Addr(2, 280, 2)});
  UplinkRequests.Pending.push_back({"BAD\rLINE", 2, "", true, Addr(2, 280, 2)});
  SendUplinkRequests(request);
  ASSERT_EQ(Posted().msgs.size(), 1u);
  EXPECT_EQ(Posted().msgs[0].body, "CONF.ONE\n-CONF.OLD\n");
  EXPECT_EQ(AddrToStr(Posted().msgs[0].orig), "2:280/9");
  EXPECT_TRUE(Posted().msgs[0].flavours.has(Direct));
  EXPECT_TRUE(Logged("Request line to an uplink dropped"));
  // The password travels as the netmail's subject, but must not appear in the log.
  EXPECT_EQ(AllLog().find("CONFPW"), std::string::npos);
  const auto records = Records();
  EXPECT_EQ(records.size(), 1u) << "the plain connect only; the removal and the dropped lines get none";
  EXPECT_EQ(records[0].Byte, 1) << "a conference uplink";

  MessageText text;
  OpenMessageText(text);
  // AddRequestLine itself must refuse a lone sign, a blank inside the tag, a leading percent sign
  // with or without a plus, and a tag of dashes only.
  for (const char* bad : {"+%-ALL", "+", "-", "+A B", "%PKTPASSWORD=X", "+---"}) EXPECT_FALSE(AddRequestLine(text, bad)) << bad;
  CloseMessageText(text);
}

TEST_F(UplinkRequestsTest, FullPendingList) {
  FindNode(Addr(2, 280, 2));
  for (std::size_t i = 0; i < kMaxPendingUplinkRequests; ++i)
    ASSERT_EQ(QueueUplinkRequest(request, "T" + std::to_string(i), "", 1), 0);
  EXPECT_EQ(QueueUplinkRequest(request, "ONEMORE", "", 1), kUplinkQueueFull);
  // Removals share the pending list with connects, so a full list turns them away too.
  EXPECT_FALSE(QueueUplinkRemoval(request, "OLD", Addr(2, 280, 100)));
}

// Re-sending with the clock moved two days a run: resend days and the limit.
TEST_F(UplinkRequestsTest, ResendDaysAndLimit) {
  struct Row {
    std::uint8_t days, limit;
    int runs;
    int expectedSent;
    std::size_t recordsLeft;
  };
  // The clock moves two days before each run. In the first row every run therefore finds the
  // record due: runs 1 to 4 send, run 5 deletes it and run 6 finds nothing, which makes four
  // messages and no record.
  const Row rows[] = {
      {2, 3, 6, 4, 0},  // sent again four times, deleted on the fifth due run
      {0, 0, 5, 5, 1},  // every run, no limit
      {5, 0, 2, 0, 1},  // 2 and 4 days: never due
  };
  for (const Row& row : rows) {
    // Each row needs an empty database and the same start time. A record left by the row before
    // would make the uplink count as asked already.
    std::filesystem::remove(dir.file("TORVEX.DAT"));
    ClockSeconds() = testing::kRobotTestNow;
    cfg().UplinkOptions.ResendDays = row.days;
    cfg().UplinkOptions.MaxResends = row.limit;
    Ask(Addr(2, 280, 2), "NEWECHO");
    SendUplinkRequests(request);
    // Drops the first request's own netmail, so that only re-sends are counted.
    Posted() = {};
    for (int i = 0; i < row.runs; ++i) {
      ClockSeconds() += 2 * kDay;
      ResendUplinkRequests(false);
    }
    EXPECT_EQ(static_cast<int>(Posted().msgs.size()), row.expectedSent) << int(row.days) << "/" << int(row.limit);
    EXPECT_EQ(Records().size(), row.recordsLeft) << int(row.days) << "/" << int(row.limit);
  }
  EXPECT_TRUE(Logged("Re-sending uplink request to 2:280/100"));
  Posted() = {};
  // The last row left a record four days old with ResendDays at 5, so an unforced run would still
  // pass over it.
  ResendUplinkRequests(true);
  EXPECT_EQ(Posted().msgs.size(), 1u) << "forced: sent whatever its date";
}

// A record whose uplink is gone is neither sent nor counted, and stays.
TEST_F(UplinkRequestsTest, RecordOfAVanishedUplinkStays) {
  Ask(Addr(2, 280, 2), "NEWECHO");
  SendUplinkRequests(request);
  // With the address cleared, no configured uplink matches the 2:280/100 stored in the record.
  cfg().Uplinks[0].Address = netaddress{};
  Posted() = {};
  ResendUplinkRequests(true);
  EXPECT_TRUE(Posted().msgs.empty());
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(Records()[0].Word.get(), 0);
}

TEST_F(UplinkRequestsTest, PurgeRemovedEchoes) {
  struct Row {
    std::uint8_t keep;
    int ageDays;
    bool purged;
  };
  const Row rows[] = {{0, 0, true}, {5, 3, false}, {5, 6, true}};
  for (const Row& row : rows) {
    std::filesystem::remove(dir.file("TORVEX.DAT"));
    cfg().UplinkOptions.AutoAddBlockDays = row.keep;
    // The clock is set back before GetNow stamps the record and forward again afterwards. With
    // ageDays 6 the removal is thus six days old when the purge runs, one more than the five days
    // to keep.
    ClockSeconds() = testing::kRobotTestNow - row.ageDays * kDay;
    RemovedEchoDbaseRec r{};
    r.AreaTag = "GONE";
    GetNow(r.Removed);
    ASSERT_TRUE(AddDbaseRec(__RemovedEcho, sizeof(r), &r));
    ClockSeconds() = testing::kRobotTestNow;
    // The purge of removed echoes is part of the resend run, even when no request is waiting.
    ResendUplinkRequests(false);
    std::array<std::uint8_t, sizeof(RemovedEchoDbaseRec)> data{};
    std::uint16_t length = 0;
    EXPECT_EQ(!FindFirstDbaseRec(__RemovedEcho, data, length), row.purged) << int(row.keep) << " " << row.ageDays;
  }
}

// Every file echo and conference an uplink feeds is asked for again at it.
TEST_F(UplinkRequestsTest, RelinkFileEchoesAndConferences) {
  FileMGRrec fe = testing::FAreaRec("FE.ONE");
  fe.Links.Entries[0] = {Addr(2, 280, 2), kExportSend};
  fe.Links.Entries[1] = {Addr(2, 280, 100), kExportReceive};
  // FE.SENT only goes out to the uplink and is not received from it, so it must not be asked for.
  FileMGRrec sent = testing::FAreaRec("FE.SENT");
  sent.Links.Entries[0] = {Addr(2, 280, 100), kExportSend};
  FAreas({fe, sent});
  EchoMGRrec conf = testing::MAreaRec("CONF.ONE");
  conf.Links.Entries[0] = {Addr(2, 280, 101), kExportReceive | kExportSend};
  EchoMGRrec wrongKind = testing::MAreaRec("CONF.TWO");
  // This conference names the file-echo uplink as its source. The kinds differ, so neither message
  // may mention CONF.TWO.
  wrongKind.Links.Entries[0] = {Addr(2, 280, 100), kExportReceive};
  MAreas({conf, wrongKind});
  RelinkFileechos();
  ASSERT_EQ(Posted().msgs.size(), 2u);
  EXPECT_EQ(AddrToStr(Posted().msgs[0].dest), "2:280/100");
  EXPECT_EQ(Posted().msgs[0].body, "+FE.ONE\n");
  EXPECT_EQ(AddrToStr(Posted().msgs[1].dest), "2:280/101");
  EXPECT_EQ(Posted().msgs[1].body, "CONF.ONE\n");
  EXPECT_TRUE(Logged("Re-linking fileechos with 2:280/100"));
  EXPECT_TRUE(Records().empty()) << "relinks leave no records";
  EXPECT_EQ(RunCounters.RunAreaMgrWork, 2);
}

}  // namespace
}  // namespace tvx
