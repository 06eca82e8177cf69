/*
 * Checks Squish bases by their bytes on disk as well as through TSquishBase. Most tests fill a
 * base in a temporary directory, open it again, change its files or hold its lock, run an update,
 * and compare index, frame chain and Info with what must come out. The fixture shares the global
 * BaseUpdateState with the code under test, to take out waiting and to make a chosen write fail,
 * so it is reset around every fixture test. The last two tests run two processes against one base,
 * and random steps against a plain list.
 */
#include "msgbase/squish.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/base/runerror.h"
#include "common/testing/test_support.h"
#include "msgbase/base_test_support.h"
#include "msgbase/basefiles.h"

namespace tvx {
namespace {

using testing::Bytes;
using testing::LittleEndianAt;
using testing::LockHolder;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

// Takes the place of the wait hook, so a test that finds the update lock held does not sleep.
void NoWait(std::int16_t) {}

// Stores v low byte first, so 0x12345678 becomes 78 56 34 12, and writes the whole file again. All
// four bytes must already be in the file, as nothing here makes it longer. Tests use it while a
// base is open and count on that base seeing the change.
void PutU32At(const std::string& file, std::size_t at, std::uint32_t v) {
  auto b = ReadAll(file);
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  WriteAll(file, b);
}

class SquishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetBaseUpdateState();
    BaseUpdateState().wait = NoWait;
  }
  // A failWriteAt or wait left set by a test that stopped early would otherwise reach the next
  // one.
  void TearDown() override { ResetBaseUpdateState(); }

  // Both files start empty; the first AddMessage writes the 256-byte base header. With `lower` the
  // base must find, and keep, lower-case names.
  std::string MakeBase(const std::string& name = "area", bool lower = false) {
    const std::string base = dir.file(name);
    WriteAll(base + (lower ? ".sqd" : ".SQD"), std::string());
    WriteAll(base + (lower ? ".sqi" : ".SQI"), std::string());
    return base;
  }
  // For n of one digit the text is 7 bytes, so a frame takes 28 + 238 + 7 + 1 = 274 bytes, and the
  // frames of Fill(3) start at 256, 530 and 804 and end at 1078.
  static TSquishMessage Msg(int n, const std::string& date = "01 Jan 26  14:05:09") {
    TSquishMessage m;
    m.From = "From " + std::to_string(n);
    m.To = "To " + std::to_string(n);
    m.Subject = "Subject " + std::to_string(n);
    m.DateText = date;
    m.Text = "Text " + std::to_string(n) + "\r";
    return m;
  }
  // The first three index entries of an open base.
  static std::array<SqIdxRec, 3> FirstEntries(TSquishBase& sq) {
    std::array<SqIdxRec, 3> e{};
    for (std::int32_t i = 0; i < 3; ++i) EXPECT_TRUE(sq.ReadIdx(i, e[static_cast<std::size_t>(i)]));
    return e;
  }
  // The messages get the UMsgIds 1 to count. The base used here is gone on return, so a test opens
  // its own.
  std::string Fill(int count, const std::string& name = "area", bool lower = false) {
    const std::string base = MakeBase(name, lower);
    TSquishBase sq(base);
    EXPECT_TRUE(sq.Open());
    for (int n = 1; n <= count; ++n) {
      TSquishMessage m = Msg(n);
      EXPECT_TRUE(sq.AddMessage(m));
    }
    return base;
  }
  // Subjects in index order, and the chain checked both ways against the index.
  static std::vector<std::string> Subjects(TSquishBase& sq) {
    std::vector<std::string> out;
    // The first frame must have PrevFrame 0, so the walk starts with 0 as the frame before it.
    std::int32_t prev = 0;
    const auto bytes = ReadAll(sq.DataFile.Name());
    for (std::int32_t i = 0; i < sq.Count(); ++i) {
      TSquishMessage m;
      EXPECT_TRUE(sq.ReadMessage(i, m));
      out.push_back(m.Subject);
      SqIdxRec rec{};
      EXPECT_TRUE(sq.ReadIdx(i, rec));
      // Offset 8 of a frame is PrevFrame, and offset 4, read below from the entry before, is
      // NextFrame; together they show that index order and chain order agree.
      EXPECT_EQ(LittleEndianAt(bytes, static_cast<std::size_t>(rec.Offset) + 8),
                static_cast<std::uint32_t>(prev));
      if (i > 0) {
        SqIdxRec p{};
        EXPECT_TRUE(sq.ReadIdx(i - 1, p));
        EXPECT_EQ(LittleEndianAt(bytes, static_cast<std::size_t>(p.Offset) + 4),
                  static_cast<std::uint32_t>(rec.Offset));
      }
      prev = rec.Offset;
    }
    // Info is the copy in memory, so these fail when an update changes the file without bringing
    // Info along. On an empty base prev is still 0, which LastFrame must then be too.
    EXPECT_EQ(sq.Info.MsgCount, sq.Count());
    EXPECT_EQ(sq.Info.HighMsg, sq.Count());
    EXPECT_EQ(sq.Info.LastFrame, prev);
    return out;
  }
  static std::vector<std::uint32_t> Uids(TSquishBase& sq) {
    std::vector<std::uint32_t> out;
    for (std::int32_t i = 0; i < sq.Count(); ++i) {
      SqIdxRec rec{};
      EXPECT_TRUE(sq.ReadIdx(i, rec));
      out.push_back(rec.UMsgId);
    }
    return out;
  }
  TempDir dir;
};

TEST(SquishHash, KnownValues) {
  EXPECT_EQ(TSquishBase::SquishHash(""), 0u);
  // Shifting left four bits and adding each lower-case character gives 73, 7A9, 7B03, 7B09F,
  // 7B0A60 in hex; that is why "SYSOP" has the same hash.
  EXPECT_EQ(TSquishBase::SquishHash("Sysop"), 0x007B0A60u);
  EXPECT_EQ(TSquishBase::SquishHash("SYSOP"), 0x007B0A60u);
  // Nine characters at four bits each no longer fit in 32 bits, so this name and the next also
  // test how the high bits are folded back.
  EXPECT_EQ(TSquishBase::SquishHash("Joe Sysop"), 0x577B7A70u);
  EXPECT_EQ(TSquishBase::SquishHash("Abcdefghijklmnop"), 0x0BD01060u);
  EXPECT_EQ(TSquishBase::SquishHash(std::string("Sysop\0xyz", 9), 36), 0x007B0A60u);
}

TEST(SquishDateText, Dates) {
  // Two-digit years turn at 80: 79 is 2079 and 80 is 1980. The numbers are days since 1899-12-30.
  EXPECT_EQ(SquishDateTextDate("01 Jan 79  00:00:00"), 65381.0);  // 2079-01-01
  EXPECT_EQ(SquishDateTextDate("01 Jan 80  00:00:00"), 29221.0);  // 1980-01-01
  EXPECT_EQ(SquishDateTextDate("01 Foo 80  00:00:00"), 0.0);
  // A day the month does not have gives 0, as an unknown month does, instead of running over into
  // March.
  EXPECT_EQ(SquishDateTextDate("31 Feb 80"), 0.0);
  EXPECT_EQ(SquishDateTextDate(std::string("01 Jan\0 80", 10)), 0.0);
}

// The first add on an empty data file starts the base: every byte by hand.
TEST_F(SquishTest, FirstAddWritesTheFormatBytes) {
  const std::string base = MakeBase();
  TSquishBase sq(base);
  ASSERT_TRUE(sq.Open());
  TSquishMessage m;
  m.From = "Joe";
  m.To = "Sysop";
  m.Subject = "Hi";
  m.DateText = "01 Jan 26  14:05:09";
  m.Attr = 0x100;
  m.Orig = {2, 280, 1, 0};
  m.Dest = {2, 280, 2, 0};
  m.DateWritten = 0x11111111;
  m.DateArrived = 0x22222222;
  m.UtcOffset = 60;
  m.Control = "\x01MSGID: 1";
  m.Text = "Body\r";
  ASSERT_TRUE(sq.AddMessage(m));
  EXPECT_EQ(m.UMsgId, 1u);

  Bytes b;
  // EndFrame is 256 + 28 + 253 = 537, also the size of the file and the place of the next frame.
  b.u16(256).u16(0).u32(1).u32(1).zeros(8).u32(1).zeros(80).u32(256).u32(256).u32(0).u32(0).u32(537)
      .zeros(6).u16(28).zeros(124);
  // MsgLength is 238 + 9 of control + 5 of text + 1 zero byte = 253. FrameLength is the same, as a
  // new frame has no room to spare.
  b.u32(0xAFAE4453).u32(0).u32(0).u32(253).u32(253).u32(9).u16(0).u16(0);
  // After ReplyTo come nine empty Replies (36 bytes), then the tenth, which holds the UMsgId 1 at
  // offset 214.
  b.u32(0x100).str("Joe").zeros(33).str("Sysop").zeros(31).str("Hi").zeros(70)
      .u16(2).u16(280).u16(1).u16(0).u16(2).u16(280).u16(2).u16(0)
      .u32(0x11111111).u32(0x22222222).u16(60).u32(0).zeros(36).u32(1)
      .str("01 Jan 26  14:05:09").zeros(1);
  b.str("\x01MSGID: 1").str("Body\r").zeros(1);
  EXPECT_EQ(ReadAll(base + ".SQD"), b.b);
  EXPECT_EQ(ReadAll(base + ".SQI"), Bytes().u32(256).u32(1).u32(0x007B0A60).b);

  // An empty message stores one zero byte; the previous frame is linked to it.
  TSquishMessage empty;
  ASSERT_TRUE(sq.AddMessage(empty));
  EXPECT_EQ(empty.UMsgId, 2u);
  const auto d = ReadAll(base + ".SQD");
  EXPECT_EQ(LittleEndianAt(d, 256 + 4), 537u);         // first frame's NextFrame
  EXPECT_EQ(LittleEndianAt(d, 537 + 8), 256u);         // second frame's PrevFrame
  EXPECT_EQ(LittleEndianAt(d, 537 + 16), 239u);        // MsgLength
  EXPECT_EQ(LittleEndianAt(d, 537 + 28 + 214), 2u);    // its UMsgId in the header
  EXPECT_EQ(LittleEndianAt(d, 120), 537u + 28 + 239);  // EndFrame
  EXPECT_EQ(d.size(), 537u + 28 + 239);

  TSquishMessage r;
  ASSERT_TRUE(sq.ReadMessage(0, r));
  EXPECT_EQ(r.From, "Joe");
  EXPECT_EQ(r.To, "Sysop");
  EXPECT_EQ(r.DateText, "01 Jan 26  14:05:09");
  EXPECT_EQ(r.Control, "\x01MSGID: 1");
  EXPECT_EQ(r.Text, "Body\r");
  EXPECT_EQ(r.Orig.Net, 280);
  EXPECT_EQ(r.UtcOffset, 60);
  EXPECT_EQ(r.UMsgId, 1u);
  ASSERT_TRUE(sq.ReadMessage(1, r));
  EXPECT_EQ(r.Text, "");
  EXPECT_EQ(r.UMsgId, 2u);

  // A text that ends in a zero byte loses only the one added.
  TSquishMessage nul;
  nul.Text = std::string("ab\0", 3);
  ASSERT_TRUE(sq.AddMessage(nul));
  ASSERT_TRUE(sq.ReadMessage(2, r));
  EXPECT_EQ(r.Text, std::string("ab\0", 3));
}

TEST_F(SquishTest, DamagedFramesAreReadAsFarAsTheyGo) {
  const std::string base = Fill(3);
  TSquishBase sq(base);
  ASSERT_TRUE(sq.Open());
  const auto [r0, r1, r2] = FirstEntries(sq);
  // A control length far past the file: the message is cut at the file's end.
  PutU32At(base + ".SQD", static_cast<std::size_t>(r2.Offset) + 20, 0x7FFFFFFF);
  TSquishMessage m;
  ASSERT_TRUE(sq.ReadMessage(2, m));
  // The last frame's control starts at 804 + 28 + 238 = 1070 and the file ends at 1078, so all 8
  // bytes go to Control and none to Text. The stored zero byte stays, since it is dropped from
  // Text only.
  EXPECT_EQ(m.Control, std::string("Text 3\r\0", 8));
  EXPECT_EQ(m.Text, "");
  // A bad signature: no message, and WriteAttr leaves the bytes alone.
  PutU32At(base + ".SQD", static_cast<std::size_t>(r1.Offset), 0x12345678);
  const auto before = ReadAll(base + ".SQD");
  sq.WriteAttr(1, 0xFFFF);
  EXPECT_EQ(ReadAll(base + ".SQD"), before);
  EXPECT_FALSE(sq.ReadMessage(1, m));
  sq.WriteAttr(0, 0x55);
  ASSERT_TRUE(sq.ReadMessage(0, m));
  EXPECT_EQ(m.Attr, 0x55u);
  // An entry past the end of the data file, and entries that do not exist.
  WriteAll(base + ".SQI", Bytes().u32(100000).u32(9).u32(0).b);
  // The index now has one entry, whose offset is past the file; entry 1 fails because there is no
  // such entry, not because of its frame.
  EXPECT_FALSE(sq.ReadMessage(0, m));
  EXPECT_FALSE(sq.ReadMessage(-1, m));
  EXPECT_FALSE(sq.ReadMessage(1, m));

  // A chain that leads back to itself ends the walk.
  PutU32At(base + ".SQD", static_cast<std::size_t>(r1.Offset), kSquishFrameId);
  // The signature and the control length are put right first, so that the loop in the chain is the
  // one thing left for ReIndex to meet.
  PutU32At(base + ".SQD", static_cast<std::size_t>(r2.Offset) + 20, 0);
  PutU32At(base + ".SQD", static_cast<std::size_t>(r2.Offset) + 4, static_cast<std::uint32_t>(r0.Offset));
  const TSquishReIndexStats s = sq.ReIndex();
  EXPECT_EQ(s.Total, 3);
  EXPECT_EQ(s.Indexed, 3);
}

// A chain may step back in the file (a writer that reused a free frame); a step
// back to a frame already walked still ends the walk.
TEST_F(SquishTest, ReIndexFollowsAChainThatStepsBack) {
  const std::string base = Fill(3);
  TSquishBase sq(base);
  ASSERT_TRUE(sq.Open());
  const auto [r0, r1, r2] = FirstEntries(sq);
  ASSERT_LT(r1.Offset, r2.Offset);
  // First frame, then the third, the second, and the third again.
  PutU32At(base + ".SQD", static_cast<std::size_t>(r0.Offset) + 4, static_cast<std::uint32_t>(r2.Offset));
  // The walk is now 256, 804, 530 and 804 again, where it must stop. Stopping at any step to a
  // lower offset would lose the frame at 530.
  PutU32At(base + ".SQD", static_cast<std::size_t>(r2.Offset) + 4, static_cast<std::uint32_t>(r1.Offset));
  PutU32At(base + ".SQD", static_cast<std::size_t>(r1.Offset) + 4, static_cast<std::uint32_t>(r2.Offset));
  const TSquishReIndexStats s = sq.ReIndex();
  EXPECT_EQ(s.Total, 3);
  EXPECT_EQ(s.Indexed, 3);
  // Entries follow the chain, not the file or the UMsgIds. Message 2 comes last and still keeps
  // its number.
  EXPECT_EQ(Uids(sq), (std::vector<std::uint32_t>{1, 3, 2}));
  SqIdxRec e{};
  ASSERT_TRUE(sq.ReadIdx(2, e));
  EXPECT_EQ(e.Offset, r1.Offset);
}

// ReIndex walks through a frame of another type without indexing it, and every
// message keeps its UMsgId, from the old index or from its header.
TEST_F(SquishTest, ReIndexKeepsEveryUMsgId) {
  const std::string base = Fill(4);
  TSquishBase sq(base);
  ASSERT_TRUE(sq.Open());
  SqIdxRec r1{};
  ASSERT_TRUE(sq.ReadIdx(1, r1));
  auto d = ReadAll(base + ".SQD");
  d[static_cast<std::size_t>(r1.Offset) + 24] = 1;  // FrameType
  WriteAll(base + ".SQD", d);
  const auto index = ReadAll(base + ".SQI");
  TSquishReIndexStats s = sq.ReIndex();
  // Total counts the frame of type 1 as walked, while Indexed leaves it out. UMsgId 2 is left as a
  // gap, and the later messages do not move down.
  EXPECT_EQ(s.Total, 4);
  EXPECT_EQ(s.Indexed, 3);
  EXPECT_EQ(Uids(sq), (std::vector<std::uint32_t>{1, 3, 4}));
  // With the index empty the UMsgIds can come from the message headers alone, and the result must
  // be the same.
  WriteAll(base + ".SQI", std::string());
  s = sq.ReIndex();
  EXPECT_EQ(Uids(sq), (std::vector<std::uint32_t>{1, 3, 4}));
  EXPECT_EQ(sq.Info.Uid, 4);
  // An invalid base header leaves the index as it is.
  WriteAll(base + ".SQI", index);
  // 100 bytes are too few for a base header. ReIndex must then stop before it touches the index,
  // which would otherwise be replaced by an empty one.
  WriteAll(base + ".SQD", std::string(100, '\0'));
  s = sq.ReIndex();
  EXPECT_EQ(s.Total, 0);
  EXPECT_EQ(ReadAll(base + ".SQI"), index);
}

TEST_F(SquishTest, PackCountAndAgeLimits) {
  {
    const std::string base = Fill(5);
    TSquishBase sq(base);
    ASSERT_TRUE(sq.Open());
    TSquishPackStats s;
    sq.Pack(s, 1766000000, 0, 2, false);
    ASSERT_TRUE(sq.IsOpen);
    EXPECT_EQ(s.Total, 5);
    EXPECT_EQ(s.Kept, 2);
    EXPECT_EQ(s.Purged, 3);
    EXPECT_EQ(Subjects(sq), (std::vector<std::string>{"Subject 4", "Subject 5"}));
    EXPECT_EQ(Uids(sq), (std::vector<std::uint32_t>{4, 5}));
    EXPECT_EQ(s.BytesAfter, static_cast<std::int64_t>(ReadAll(base + ".SQD").size() + ReadAll(base + ".SQI").size()));
    EXPECT_FALSE(std::filesystem::exists(base + ".BQD"));
    TSquishMessage m = Msg(6);
    ASSERT_TRUE(sq.AddMessage(m));
    // Uid goes through the pack unchanged, so the next number is 6 although two messages are left.
    // Counting on from MsgCount would give 3, and soon numbers already in use.
    EXPECT_EQ(m.UMsgId, 6u);
    EXPECT_EQ(Subjects(sq), (std::vector<std::string>{"Subject 4", "Subject 5", "Subject 6"}));
  }
  {
    // 2026-01-01: 30 days before 2026-01-31 12:00 is kept, 31 is not; a date that
    // cannot be read is never purged by age.
    const std::string base = MakeBase("ages");
    TSquishBase sq(base);
    ASSERT_TRUE(sq.Open());
    for (const char* date : {"01 Jan 26  00:00:00", "31 Dec 25  00:00:00", "bad date", "15 Jan 26"}) {
      TSquishMessage m = Msg(1, date);
      m.Subject = date;
      ASSERT_TRUE(sq.AddMessage(m));
    }
    TSquishPackStats s;
    // Midnight of 1 January is 30.5 days back and is kept with a limit of 30, so part of a day
    // does not count; 31 December, at 31.5 days, goes.
    sq.Pack(s, 1769860800, 30, 0, false);  // 2026-01-31 12:00 UTC
    EXPECT_EQ(s.Purged, 1);
    EXPECT_EQ(Subjects(sq), (std::vector<std::string>{"01 Jan 26  00:00:00", "bad date", "15 Jan 26"}));
    // Keeping none.
    sq.Pack(s, 1769860800 + 400 * 86400, 1, 0, false);
    EXPECT_EQ(s.Kept, 1);  // the unreadable date stays
    sq.Pack(s, 0, 0, 0, false);
    EXPECT_EQ(s.Kept, 1);
  }
  {
    const std::string base = Fill(2, "none");
    TSquishBase sq(base);
    ASSERT_TRUE(sq.Open());
    TSquishPackStats s;
    // Now falls in January 2027, so both messages of 1 January 2026 are past the limit of one day.
    // What is left must be a whole base header with no frames, not an empty file.
    sq.Pack(s, 1766000000 + 400 * 86400, 1, 0, false);
    EXPECT_EQ(s.Kept, 0);
    const auto d = ReadAll(base + ".SQD");
    ASSERT_EQ(d.size(), 256u);
    EXPECT_EQ(LittleEndianAt(d, 4), 0u);    // MsgCount
    EXPECT_EQ(LittleEndianAt(d, 8), 0u);    // HighMsg
    EXPECT_EQ(LittleEndianAt(d, 104), 0u);  // FirstFrame
    EXPECT_EQ(LittleEndianAt(d, 108), 0u);  // LastFrame
    EXPECT_EQ(LittleEndianAt(d, 120), 256u);
    EXPECT_EQ(ReadAll(base + ".SQI").size(), 0u);
  }
}

TEST_F(SquishTest, PackBackupsAndSpelling) {
  const std::string base = Fill(3, "low", true);
  const auto sqd = ReadAll(base + ".sqd"), sqi = ReadAll(base + ".sqi");
  {
    TSquishBase sq(base);
    ASSERT_TRUE(sq.Open());
    TSquishPackStats s;
    sq.Pack(s, 0, 0, 0, true);
    ASSERT_TRUE(sq.IsOpen);
    EXPECT_EQ(ReadAll(base + ".BQD"), sqd);
    EXPECT_EQ(ReadAll(base + ".BQI"), sqi);
    EXPECT_EQ(ReadAll(base + ".sqd"), sqd);  // nothing to leave out: the same bytes
    // The new files take the names found on disk; a second pair in capitals would leave two bases
    // under one path.
    EXPECT_FALSE(std::filesystem::exists(base + ".SQD"));
  }
  // A chain shorter than its count keeps the backups without being asked.
  PutU32At(base + ".sqd", 4, 7);
  // The backups of the first pack are removed, so that finding ".BQD" below shows the second pack
  // made it, although KeepBackup is false.
  std::filesystem::remove(base + ".BQD");
  std::filesystem::remove(base + ".BQI");
  TSquishBase sq(base);
  ASSERT_TRUE(sq.Open());
  TSquishPackStats s;
  sq.Pack(s, 0, 0, 0, false);
  // Total is the MsgCount of the header, here the false 7, while Kept counts the messages found in
  // the chain, and the new header takes that 3.
  EXPECT_EQ(s.Total, 7);
  EXPECT_EQ(s.Kept, 3);
  EXPECT_TRUE(std::filesystem::exists(base + ".BQD"));
  EXPECT_EQ(sq.Info.MsgCount, 3);
}

TEST_F(SquishTest, FailuresLeaveTheBaseAsItWas) {
  const std::string base = Fill(3);
  auto snapshot = [&] { return std::make_pair(ReadAll(base + ".SQD"), ReadAll(base + ".SQI")); };
  const auto before = snapshot();
  for (int op = 0; op < 3; ++op) {
    int failAt = 1;
    // Each turn puts the files back and makes a later write fail: the first, then the second, and
    // so on, until the operation gets through. That way every write of the add, the rebuild and
    // the pack has failed once.
    for (;; ++failAt) {
      SCOPED_TRACE(::testing::Message() << "op " << op << " write " << failAt);
      WriteAll(base + ".SQD", before.first);
      WriteAll(base + ".SQI", before.second);
      TSquishBase sq(base);
      ASSERT_TRUE(sq.Open());
      BaseUpdateState().failWriteAt = failAt;
      bool threw = false;
      try {
        TSquishMessage m = Msg(9);
        TSquishPackStats ps;
        if (op == 0) (void)sq.AddMessage(m);
        if (op == 1) (void)sq.ReIndex();
        if (op == 2) sq.Pack(ps, 1766000000, 0, 2, false);
      } catch (const RunError&) {
        threw = true;
      }
      // Switched off before the checks and before sq goes out of scope, so that the failure hits
      // the operation and nothing else.
      BaseUpdateState().failWriteAt = 0;
      if (!threw) break;
      EXPECT_EQ(snapshot(), before);
      EXPECT_FALSE(std::filesystem::exists(base + ".SQD.tmp"));
      // Ends the test if an operation goes on failing, where the loop would otherwise never end.
      ASSERT_LT(failAt, 20);
    }
    // If the first turn had got through, no write would have failed and the checks above would not
    // have run.
    EXPECT_GE(failAt, 2);
  }
}

TEST_F(SquishTest, AddWaitsForTheUpdateLock) {
  const std::string base = Fill(1);
  TSquishBase sq(base);
  ASSERT_TRUE(sq.Open());
  const auto before = ReadAll(base + ".SQD");
  LockHolder holder(base + ".SQD");
  ASSERT_TRUE(holder.locked());
  TSquishMessage m = Msg(2);
  EXPECT_FALSE(sq.AddMessage(m));
  // ReIndex has no result for a missing lock; it shows as a Total of 0.
  EXPECT_EQ(sq.ReIndex().Total, 0);
  EXPECT_EQ(ReadAll(base + ".SQD"), before);
  holder.Release();
  ASSERT_TRUE(sq.AddMessage(m));
  // The refused add used up no number: the same message now gets 2.
  EXPECT_EQ(m.UMsgId, 2u);
}

// Two processes adding in turns, each opening the base for every message (the share
// modes let one writer in at a time) and waiting for the lock: every message whole,
// every UMsgId once.
TEST_F(SquishTest, TwoWritersGiveConsecutiveUMsgIds) {
  const std::string base = MakeBase();
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    if (children[c] == 0) {
      int added = 0;
      // One try is an Open, and an add if that succeeds; the bound ends a child that never gets
      // its turn, and the parent then sees status 1.
      for (int tries = 0; added < 500 && tries < 200000; ++tries) {
        TSquishBase sq(base);
        if (!sq.Open()) {
          usleep(200);
          continue;
        }
        TSquishMessage m = Msg(c * 1000 + added);
        if (sq.AddMessage(m)) ++added;
      }
      // _exit keeps the child out of the parent's half of the test and out of the test program's
      // own exit work. The status carries the result, since a failed EXPECT in a child would not
      // reach the parent.
      _exit(added == 500 ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  TSquishBase sq(base);
  ASSERT_TRUE(sq.OpenReadOnly());
  ASSERT_EQ(sq.Count(), 1000);
  std::vector<std::uint32_t> uids = Uids(sq);
  // The numbers must be 1 to 1000 in index order, so a lost add, a repeated number or entries out
  // of turn would show here.
  for (std::uint32_t i = 0; i < 1000; ++i) EXPECT_EQ(uids[i], i + 1);
  EXPECT_EQ(Subjects(sq).size(), 1000u);
  EXPECT_EQ(sq.Info.Uid, 1000);
}

// Random adds, attribute changes, rebuilds and packs against a plain list.
TEST_F(SquishTest, ModelOfRandomSteps) {
  struct Kept {
    std::string subject;
    std::uint32_t uid, attr;
    int day;  // DateText day of January 2026
  };
  std::vector<Kept> model;
  const std::string base = MakeBase();
  TSquishBase sq(base);
  ASSERT_TRUE(sq.Open());
  // The seed is fixed, so a failure at some step comes back at the same step in the next run.
  std::mt19937 rng(7);
  std::uint32_t nextUid = 1;
  int serial = 0;
  for (int step = 0; step < 300; ++step) {
    // Of ten values six add, so the base grows between packs. A 6 on an empty model matches no
    // branch of its own and ends in the last one, the pack by age.
    const int what = static_cast<int>(rng() % 10);
    if (what < 6) {
      const int day = 1 + static_cast<int>(rng() % 28);
      char date[32];
      std::snprintf(date, sizeof date, "%02d Jan 26  12:00:00", day);
      TSquishMessage m = Msg(++serial, date);
      m.Text = std::string(rng() % 3000, 'x');
      ASSERT_TRUE(sq.AddMessage(m));
      // nextUid goes up with adds alone; rebuilds and packs must not give numbers back.
      model.push_back({m.Subject, nextUid++, 0, day});
    } else if (what == 6 && !model.empty()) {
      const std::size_t i = rng() % model.size();
      model[i].attr = static_cast<std::uint32_t>(rng());
      sq.WriteAttr(static_cast<std::int32_t>(i), model[i].attr);
    } else if (what == 7) {
      EXPECT_EQ(sq.ReIndex().Indexed, static_cast<std::int32_t>(model.size()));
    } else if (what == 8) {
      // 0 can come up and means no limit, so the model drops messages only when maxMsgs is above
      // 0.
      const std::uint16_t maxMsgs = static_cast<std::uint16_t>(rng() % 20);
      TSquishPackStats s;
      sq.Pack(s, 1767268800 + 20 * 86400, 0, maxMsgs, rng() % 2 == 0);  // 2026-01-21 12:00
      ASSERT_TRUE(sq.IsOpen);
      if (maxMsgs > 0 && model.size() > maxMsgs) model.erase(model.begin(), model.end() - maxMsgs);
    } else {
      const std::uint16_t maxAge = static_cast<std::uint16_t>(1 + rng() % 20);
      TSquishPackStats s;
      sq.Pack(s, 1767268800 + 20 * 86400, maxAge, 0, false);
      ASSERT_TRUE(sq.IsOpen);
      // Day d is 20 - d + 1 days old at noon of the 21st.
      std::erase_if(model, [&](const Kept& k) { return 21 - k.day > maxAge; });
    }
    // Everything is compared after each step, so a failure names the step that caused it. Subjects
    // also checks the links and Info, and the loop below shows that UMsgIds and attributes outlive
    // rebuilds and packs.
    ASSERT_EQ(sq.Count(), static_cast<std::int32_t>(model.size())) << "step " << step;
    std::vector<std::string> subjects;
    for (const Kept& k : model) subjects.push_back(k.subject);
    ASSERT_EQ(Subjects(sq), subjects) << "step " << step;
    for (std::size_t i = 0; i < model.size(); ++i) {
      TSquishMessage m;
      ASSERT_TRUE(sq.ReadMessage(static_cast<std::int32_t>(i), m));
      EXPECT_EQ(m.UMsgId, model[i].uid);
      EXPECT_EQ(m.Attr, model[i].attr);
    }
  }
}

}  // namespace
}  // namespace tvx
