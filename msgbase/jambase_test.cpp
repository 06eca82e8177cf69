/*
 * Tests the JAM base against real files in temporary directories, comparing whole file images
 * where the format matters. Most tests add messages through one TJamBase and then check the raw
 * bytes or read them back, some through a second object so that nothing comes from memory. The
 * update tests steer BaseUpdateState, which can make a chosen write fail and replaces the wait
 * between lock tries. That state is shared, so the fixture resets it around each test.
 */
#include "msgbase/jambase.h"

#include <filesystem>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/base/runerror.h"
#include "msgbase/jam_test_support.h"

namespace tvx {
namespace {

using testing::Bytes;
using testing::LockHolder;
using testing::JamMsg;
using testing::MakeEmptyJamBase;
using testing::ReadAll;
using testing::TempDir;

// Stands in for the wait between lock tries, so a lock that cannot be had costs no real time.
void NoWait(std::int16_t) {}

// Resets the shared update state before and after each test, so that a failing write or a wait
// function set by one test cannot reach the next.
class JamBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetBaseUpdateState();
    BaseUpdateState().wait = NoWait;
  }
  void TearDown() override { ResetBaseUpdateState(); }
  TempDir dir;
};

TEST(JamCrc, KnownValues) {
  EXPECT_EQ(TJamBase::JamCrc("abc"), 0xCADBBE3Du);
  EXPECT_EQ(TJamBase::JamCrc("ABC"), 0xCADBBE3Du);
  // The sum starts from all ones and has no final complement, so no input leaves the start value.
  EXPECT_EQ(TJamBase::JamCrc(""), 0xFFFFFFFFu);
  EXPECT_EQ(TJamBase::JamCrcRaw(""), 0xFFFFFFFFu);
  // The recipient key folds case; the raw checksum (MSGID, REPLY) does not.
  EXPECT_EQ(TJamBase::JamCrc("Sysop"), 0x754FADB6u);
  EXPECT_EQ(TJamBase::JamCrc("SYSOP"), 0x754FADB6u);
  EXPECT_EQ(TJamBase::JamCrcRaw("Sysop"), 0xB48E82B2u);
  EXPECT_EQ(TJamBase::JamCrcRaw("SYSOP"), 0x821B6F06u);
}

// The three files of an empty base after one and after two messages, byte by byte.
TEST_F(JamBaseTest, AddMessageWritesTheFormatBytes) {
  const std::string base = MakeEmptyJamBase(dir, "area");
  TJamBase jam(base);
  ASSERT_TRUE(jam.Open());
  // The date has four different bytes, so a wrong byte order would show in the image.
  TJamMessage m1 = JamMsg("Joe", "B", "Hi", "Hello\r", 0x11223344);
  m1.Attribute = 0x01000000;
  m1.MSGIDcrc = 0xAABBCCDD;
  m1.PasswordCRC = 0xFFFFFFFF;
  m1.MessageNumber = 77;  // not used: the base numbers its messages
  ASSERT_TRUE(jam.AddMessage(m1));
  EXPECT_EQ(m1.MessageNumber, 1);
  EXPECT_EQ(m1.HdrOffset, 1024);
  EXPECT_EQ(m1.TextOffset, 0);
  EXPECT_EQ(m1.TextLen, 6);

  // The two counters are the part of the base header that differs between the first and the second
  // add.
  auto baseHeader = [](std::uint32_t mods, std::uint32_t active) {
    return Bytes().str(std::string("JAM\0", 4)).u32(0).u32(mods).u32(active).u32(0xFFFFFFFF).u32(1).zeros(1000);
  };
  // The 30 subfield bytes are 8 + 3 for "Joe", 8 + 1 for "B" and 8 + 2 for "Hi". Sender, recipient
  // and subject come in the order BuildSubfields lists them.
  Bytes hdr1 = Bytes().str(std::string("JAM\0", 4)).u16(1).u16(0).u32(30).u32(0)
                   .u32(0xAABBCCDD).u32(0).u32(0).u32(0).u32(0)
                   .u32(0x11223344).u32(0).u32(0).u32(1).u32(0x01000000).u32(0)
                   .u32(0).u32(6).u32(0xFFFFFFFF).u32(0)
                   .u16(2).u16(0).u32(3).str("Joe")
                   .u16(3).u16(0).u32(1).str("B")
                   .u16(6).u16(0).u32(2).str("Hi");
  Bytes jhr = baseHeader(1, 1);
  jhr.b.insert(jhr.b.end(), hdr1.b.begin(), hdr1.b.end());
  EXPECT_EQ(ReadAll(base + ".jhr"), jhr.b);
  // One entry: the key of recipient "B" and the offset of the first header.
  EXPECT_EQ(ReadAll(base + ".jdx"), Bytes().u32(0x8E411006).u32(1024).b);
  EXPECT_EQ(ReadAll(base + ".jdt"), Bytes().str("Hello\r").b);

  // The empty subject gets no subfield, which leaves 9 bytes for "A" and 13 for "SysOp", 22 in
  // all.
  TJamMessage m2 = JamMsg("A", "SysOp", "", "Yo\r", 5);
  ASSERT_TRUE(jam.AddMessage(m2));
  EXPECT_EQ(m2.MessageNumber, 2);
  EXPECT_EQ(m2.HdrOffset, 1130);  // right after the first message's 30 subfield bytes
  Bytes hdr2 = Bytes().str(std::string("JAM\0", 4)).u16(1).u16(0).u32(22).u32(0)
                   .u32(0).u32(0).u32(0).u32(0).u32(0)
                   .u32(5).u32(0).u32(0).u32(2).u32(0).u32(0)
                   .u32(6).u32(3).u32(0).u32(0)
                   .u16(2).u16(0).u32(1).str("A")
                   .u16(3).u16(0).u32(5).str("SysOp");
  jhr = baseHeader(2, 2);
  jhr.b.insert(jhr.b.end(), hdr1.b.begin(), hdr1.b.end());
  jhr.b.insert(jhr.b.end(), hdr2.b.begin(), hdr2.b.end());
  EXPECT_EQ(ReadAll(base + ".jhr"), jhr.b);
  // "SysOp" has the same key as "Sysop" in the checksum test, since the index key folds case.
  EXPECT_EQ(ReadAll(base + ".jdx"), Bytes().u32(0x8E411006).u32(1024).u32(0x754FADB6).u32(1130).b);
  EXPECT_EQ(ReadAll(base + ".jdt"), Bytes().str("Hello\rYo\r").b);
  EXPECT_EQ(jam.Count(), 2);
}

TEST(JamSubfields, NamedFirstThenExtrasOnce) {
  TJamMessage m;
  m.From = "Me";
  m.Subject = "Subj";
  // Covers each rule for extras: an exact repeat is dropped, the same id with other data stays,
  // and an empty extra stays. The recipient item is dropped although m.To is empty, because named
  // ids come from the named strings alone.
  m.SubFields = {{kJamSeenBy2D, "280/1"}, {kJamSeenBy2D, "280/1"}, {kJamReceiverName, "Nobody"},
                 {kJamPath2D, ""}, {kJamSeenBy2D, "280/2"}};
  TJamSubFields list;
  TJamBase::BuildSubfields(list, m);
  const TJamSubFields want = {{kJamSenderName, "Me"}, {kJamSubject, "Subj"}, {kJamSeenBy2D, "280/1"},
                              {kJamPath2D, ""}, {kJamSeenBy2D, "280/2"}};
  EXPECT_EQ(list, want);
  std::string bytes;
  // An item without data still writes its 8-byte head.
  TJamBase::PackSubfields(bytes, {{kJamSenderName, "Me"}, {kJamPath2D, ""}});
  const Bytes b = Bytes().u16(2).u16(0).u32(2).str("Me").u16(2002).u16(0).u32(0);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), b.b);

  TJamSubFields l2;
  // The second call replaces "a" instead of adding an item; the third has a new id and is
  // appended.
  TJamBase::SetSubfield(l2, kJamPath2D, "a");
  TJamBase::SetSubfield(l2, kJamPath2D, "b");
  TJamBase::SetSubfield(l2, kJamSeenBy2D, "c");
  EXPECT_EQ(l2, (TJamSubFields{{kJamPath2D, "b"}, {kJamSeenBy2D, "c"}}));
  EXPECT_EQ(TJamBase::GetSubfield(l2, kJamSeenBy2D), "c");
  EXPECT_EQ(TJamBase::GetSubfield(l2, kJamFlags), "");
}

TEST_F(JamBaseTest, ReadsBackNamedFieldsAndEverySubfield) {
  const std::string base = MakeEmptyJamBase(dir, "area");
  TJamBase jam(base);
  ASSERT_TRUE(jam.Open());
  TJamMessage m = JamMsg("Joe", "Ann", "Test", "Body\r", 1000);
  m.OrigAddr = "2:280/1.0";
  m.DestAddr = "2:280/2.0";
  m.MsgId = "2:280/1 12345678";
  m.ReplyId = "2:280/2 87654321";
  m.Pid = "TORVEX";
  m.Flags = "NPD";
  m.SubFields = {{kJamSeenBy2D, "280/1 2"}, {kJamPath2D, "280/1"}};
  m.ReplyTo = 4;
  m.DateReceived = 2000;
  ASSERT_TRUE(jam.AddMessage(m));
  jam.Close();

  // A second object, so the values below come from the files.
  TJamBase reader(base);
  ASSERT_TRUE(reader.OpenReadOnly());
  TJamMessage r;
  ASSERT_TRUE(reader.ReadMessage(0, r));
  EXPECT_EQ(r.From, "Joe");
  EXPECT_EQ(r.To, "Ann");
  EXPECT_EQ(r.Subject, "Test");
  EXPECT_EQ(r.OrigAddr, "2:280/1.0");
  EXPECT_EQ(r.DestAddr, "2:280/2.0");
  EXPECT_EQ(r.MsgId, m.MsgId);
  EXPECT_EQ(r.ReplyId, m.ReplyId);
  EXPECT_EQ(r.Pid, "TORVEX");
  EXPECT_EQ(r.Flags, "NPD");
  EXPECT_EQ(r.Text, "Body\r");
  EXPECT_EQ(r.ReplyTo, 4);
  EXPECT_EQ(r.DateWritten, 1000);
  EXPECT_EQ(r.DateReceived, 2000);
  EXPECT_EQ(r.MessageNumber, 1);
  EXPECT_EQ(r.HdrOffset, 1024);
  // Nine named strings plus the two extras. Flags is the last named one at index 8, and the extras
  // follow in their given order.
  ASSERT_EQ(r.SubFields.size(), 11u);
  EXPECT_EQ(r.SubFields[0], (TJamSubFieldItem{kJamSenderName, "Joe"}));
  EXPECT_EQ(r.SubFields[8], (TJamSubFieldItem{kJamFlags, "NPD"}));
  EXPECT_EQ(r.SubFields[10], (TJamSubFieldItem{kJamPath2D, "280/1"}));
  EXPECT_TRUE(reader.HdrInfoValid);
  EXPECT_EQ(reader.HdrInfo.ActiveMsgs, 1);
}

TEST_F(JamBaseTest, DamagedAndOutOfRangeReads) {
  const std::string base = MakeEmptyJamBase(dir, "area");
  TJamBase jam(base);
  ASSERT_TRUE(jam.Open());
  TJamMessage a = JamMsg("A", "B", "one", "first\r"), b = JamMsg("C", "D", "two", "second\r");
  ASSERT_TRUE(jam.AddMessage(a));
  ASSERT_TRUE(jam.AddMessage(b));

  // The last header claims more subfield bytes than the file holds.
  JamHdr h{};
  ASSERT_TRUE(jam.ReadHdrAt(b.HdrOffset, h));
  // The true block is 29 bytes, 9 + 9 + 11, so the header now claims 129.
  h.SubfieldLen = h.SubfieldLen + 100;
  jam.WriteHdrAt(b.HdrOffset, h);
  TJamMessage r;
  // The message still reads: its three items lie before the point where the file ends, and the
  // text is found through the header, not through the subfields.
  ASSERT_TRUE(jam.ReadMessage(1, r));
  EXPECT_EQ(r.From, "C");
  EXPECT_EQ(r.Subject, "two");
  EXPECT_EQ(r.SubFields.size(), 3u);
  EXPECT_EQ(r.Text, "second\r");

  std::string text = "x";
  jam.ReadText(text, 1000, 5);
  EXPECT_EQ(text, "");
  // The texts are 6 and 7 bytes long, so offset 6 is the start of the second.
  jam.ReadText(text, 6, 1000);  // cut at the end of the file
  EXPECT_EQ(text, "second\r");
  jam.ReadText(text, -1, 3);
  EXPECT_EQ(text, "");

  JamIdxRec idx{};
  EXPECT_FALSE(jam.ReadIdx(-1, idx));
  // With two entries, index 2 is the first one past the end.
  EXPECT_FALSE(jam.ReadIdx(2, idx));
  EXPECT_FALSE(jam.ReadHdrAt(-1, h));
  EXPECT_FALSE(jam.ReadMessage(-1, r));
  // Offset 1025 has 76 bytes to read, but they start one byte into the first header. The failure
  // clears r, which the next check relies on.
  EXPECT_FALSE(jam.ReadMessageAt(1025, r));  // no signature there
  EXPECT_EQ(r.From, "");

  // An entry of a deleted number: no message, the one given stays as it was.
  testing::WriteAll(base + ".jdx", Bytes().u32(0x8E411006).u32(1024).u32(0xFFFFFFFF).u32(0xFFFFFFFF).b);
  r.From = "kept";
  // The entry itself is readable; it is ReadMessage that refuses the offset of -1.
  EXPECT_TRUE(jam.ReadIdx(1, idx));
  EXPECT_EQ(idx.HdrOffset, -1);
  EXPECT_FALSE(jam.ReadMessage(1, r));
  EXPECT_EQ(r.From, "kept");
}

TEST_F(JamBaseTest, OpenNeedsAllThreeFilesAndResolvesTheirCase) {
  const std::string base = MakeEmptyJamBase(dir, "lower");
  std::filesystem::remove(base + ".jdx");
  TJamBase jam(base);
  EXPECT_FALSE(jam.Open());
  EXPECT_FALSE(jam.IsOpen);
  EXPECT_FALSE(jam.OpenReadOnly());
  // A failed open must not create the missing file under either spelling.
  EXPECT_FALSE(std::filesystem::exists(base + ".jdx"));
  EXPECT_FALSE(std::filesystem::exists(base + ".JDX"));

  EXPECT_EQ(jam.ResolveName(".JHR"), base + ".jhr");
  EXPECT_EQ(jam.ResolveName(".JDX"), base + ".JDX");  // neither exists: as given
  // Now both spellings of the header file exist, and the capitals win whichever way the extension
  // is asked for.
  testing::WriteAll(base + ".JHR", std::string());
  EXPECT_EQ(jam.ResolveName(".jhr"), base + ".JHR");  // capitals first

  const std::string upper = MakeEmptyJamBase(dir, "UP", false);
  TJamBase up(upper);
  EXPECT_TRUE(up.Open());
  EXPECT_TRUE(up.IsOpen);
  EXPECT_FALSE(up.ReadOnly);
  // Such a base still counts as open; its base header comes with the first message.
  EXPECT_FALSE(up.HdrInfoValid);  // an empty header file has no base header yet
  EXPECT_EQ(up.Count(), 0);
  up.Close();
  EXPECT_FALSE(up.IsOpen);
  // Close does not put ReadOnly back to its starting value.
  EXPECT_FALSE(up.ReadOnly);
}

TEST_F(JamBaseTest, ReadOnlyBaseChangesNothing) {
  const std::string base = MakeEmptyJamBase(dir, "area");
  {
    // Writes one message and closes at the end of the block, so the image taken next is complete.
    TJamBase jam(base);
    EXPECT_TRUE(jam.ReadOnly);
    ASSERT_TRUE(jam.Open());
    TJamMessage m = JamMsg("A", "B", "S", "T\r");
    ASSERT_TRUE(jam.AddMessage(m));
  }
  const auto before = ReadAll(base + ".jhr");
  TJamBase jam(base);
  ASSERT_TRUE(jam.OpenReadOnly());
  EXPECT_TRUE(jam.ReadOnly);
  // Changed in memory alone; the comparison with `before` shows that neither WriteInfo nor
  // UpdateInfo carried it to disk.
  jam.HdrInfo.ModCounter = 99;
  jam.WriteInfo();
  jam.UpdateInfo();
  JamHdr h{};
  ASSERT_TRUE(jam.ReadHdrAt(1024, h));
  h.TimesRead = 5;
  jam.WriteHdrAt(1024, h);
  TJamMessage m = JamMsg("A", "B", "S", "T\r");
  EXPECT_FALSE(jam.AddMessage(m));
  // A refused rebuild reports zero headers although the base holds one message.
  EXPECT_EQ(jam.ReIndex(true).headers, 0);
  TJamPackStats ps;
  jam.Pack(ps, 0, 0, 0, 0, true, false);
  EXPECT_EQ(ps.headers, 0);
  EXPECT_EQ(ReadAll(base + ".jhr"), before);
  EXPECT_EQ(ReadAll(base + ".jdt"), Bytes().str("T\r").b);

  // Never opened, so the refusal here comes from the closed state and not from the read-only mode.
  TJamBase closed(base);
  EXPECT_FALSE(closed.AddMessage(m));
  EXPECT_EQ(closed.Count(), 0);
}

// A failing write at any step of an add leaves the three files as they were.
TEST_F(JamBaseTest, FailedAddLeavesNoDebris) {
  for (bool emptyBase : {true, false}) {
    // Each round uses a new directory and fails a different write, so the cut back is tried from
    // every stage of an add.
    for (int failAt = 1; failAt <= 5; ++failAt) {
      SCOPED_TRACE(::testing::Message() << "empty " << emptyBase << " write " << failAt);
      TempDir d;
      const std::string base = MakeEmptyJamBase(d, "area");
      TJamBase jam(base);
      ASSERT_TRUE(jam.Open());
      TJamMessage m = JamMsg("A", "B", "S", "text\r");
      if (!emptyBase) {
        ASSERT_TRUE(jam.AddMessage(m));
      }
      const auto jhr = ReadAll(base + ".jhr"), jdt = ReadAll(base + ".jdt"), jdx = ReadAll(base + ".jdx");
      // Kept to check that HdrInfo in memory is put back along with the files.
      const JamHdrInfo info = jam.HdrInfo;
      BaseUpdateState().failWriteAt = failAt;
      bool threw = false;
      try {
        (void)jam.AddMessage(m);
      } catch (const RunError& e) {
        threw = true;
        EXPECT_EQ(e.code(), kErrDiskWrite);
      }
      BaseUpdateState().failWriteAt = 0;
      // An empty base takes five writes (base header, text, header, entry, base header).
      if (!emptyBase && failAt == 5) {
        // With a base header already present the add takes four writes, so the fifth never comes
        // and the add succeeds.
        EXPECT_FALSE(threw);
        continue;
      }
      EXPECT_TRUE(threw);
      EXPECT_EQ(ReadAll(base + ".jhr"), jhr);
      EXPECT_EQ(ReadAll(base + ".jdt"), jdt);
      EXPECT_EQ(ReadAll(base + ".jdx"), jdx);
      EXPECT_EQ(std::memcmp(&jam.HdrInfo, &info, sizeof info), 0);
      TJamMessage again = JamMsg("A", "B", "S", "text\r");
      // The object must stay usable after the failure. The number shows that the failed add left
      // no entry behind: 1 on the empty base, 2 after one message.
      ASSERT_TRUE(jam.AddMessage(again));
      EXPECT_EQ(again.MessageNumber, emptyBase ? 1 : 2);
    }
  }
}

// Global so that the plain function CountWait can reach it; the test sets it to 0 before use.
int g_waits = 0;
void CountWait(std::int16_t) { ++g_waits; }

TEST_F(JamBaseTest, UpdatesWaitForTheJamLock) {
  const std::string base = MakeEmptyJamBase(dir, "area");
  TJamBase jam(base);
  ASSERT_TRUE(jam.Open());
  TJamMessage m = JamMsg("A", "B", "S", "one\r");
  ASSERT_TRUE(jam.AddMessage(m));
  const auto jhr = ReadAll(base + ".jhr"), jdt = ReadAll(base + ".jdt"), jdx = ReadAll(base + ".jdx");

  // Holds the lock from outside until Release, so each update in between has to give up.
  LockHolder holder(base + ".jhr");
  ASSERT_TRUE(holder.locked());
  g_waits = 0;
  BaseUpdateState().wait = CountWait;
  TJamMessage m2 = JamMsg("A", "B", "S", "two\r");
  EXPECT_FALSE(jam.AddMessage(m2));
  EXPECT_EQ(g_waits, 30);  // one try a second for 30 seconds
  const TJamReIndexStats rs = jam.ReIndex(false);
  EXPECT_EQ(rs.headers, 0);
  TJamPackStats ps;
  jam.Pack(ps, 0, 0, 0, 0, false, false);
  EXPECT_EQ(ps.headers, 0);
  // Giving up on the lock leaves the base open and its files untouched, so the same object can add
  // once the lock is free.
  EXPECT_TRUE(jam.IsOpen);
  EXPECT_EQ(ReadAll(base + ".jhr"), jhr);
  EXPECT_EQ(ReadAll(base + ".jdt"), jdt);
  EXPECT_EQ(ReadAll(base + ".jdx"), jdx);

  holder.Release();
  ASSERT_TRUE(jam.AddMessage(m2));
  // The refused try used up no number, so this is message 2.
  EXPECT_EQ(m2.MessageNumber, 2);
}

// Another program rebuilt the base while ours stayed open: the next add goes to the
// new files, not to the ones renamed away.
TEST_F(JamBaseTest, AddAfterAForeignRebuildWritesTheNewFiles) {
  const std::string base = MakeEmptyJamBase(dir, "area");
  TJamBase jam(base);
  ASSERT_TRUE(jam.Open());
  TJamMessage a = JamMsg("A", "B", "S", "one\r");
  ASSERT_TRUE(jam.AddMessage(a));
  // The rename puts a copy under each name while `jam` still holds the old files open. Without a
  // reopen, the add would write to files that no longer have a name.
  for (const char* ext : {".jhr", ".jdt", ".jdx"}) {
    std::filesystem::copy_file(base + ext, base + ext + ".new");
    std::filesystem::rename(base + std::string(ext) + ".new", base + ext);
  }
  TJamMessage b = JamMsg("C", "D", "S", "two\r");
  ASSERT_TRUE(jam.AddMessage(b));
  // The copied index brings its one entry along, so numbering goes on from there.
  EXPECT_EQ(b.MessageNumber, 2);
  jam.Close();
  // Opens by name and so sees the new files; a count of 1 would mean the second message went to
  // the old ones.
  TJamBase reader(base);
  ASSERT_TRUE(reader.OpenReadOnly());
  EXPECT_EQ(reader.Count(), 2);
  TJamMessage r;
  ASSERT_TRUE(reader.ReadMessage(1, r));
  EXPECT_EQ(r.Text, "two\r");
}

}  // namespace
}  // namespace tvx
