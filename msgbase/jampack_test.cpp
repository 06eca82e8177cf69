/*
 * Checks the index rebuild and the packing of a JAM base on real files in scratch directories. A
 * typical test adds messages through TJamBase, marks some deleted by their index entry, runs
 * ReIndex or Pack, then reads back the numbers, links, texts and raw file bytes. The fixture
 * supplies the base, the snapshots for comparison and the reset of the update state, which lives
 * outside it and would otherwise carry over between tests. Entry positions count from 0 while
 * message numbers here start at 1, so entry 1 of a new base is message 2.
 */
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/runerror.h"
#include "msgbase/jam_test_support.h"
#include "msgbase/jambase.h"

namespace tvx {
namespace {

using testing::JamMsg;
using testing::MakeEmptyJamBase;
using testing::MarkJamDeleted;
using testing::ReadAll;
using testing::TempDir;

// Passed to Pack as the current time, with message dates set relative to it, so the age results do
// not depend on the day the tests run.
constexpr std::int32_t kNow = 1700000000;
// The same 86400 seconds by which Pack divides an age to get whole days.
constexpr std::int32_t kDay = 86400;

// Stands in for the wait hook of the update state: it ignores its argument and returns at once, so
// a wait made through the hook takes no time.
void NoWait(std::int16_t) {}

class JamPackTest : public ::testing::Test {
 protected:
  // The hook is installed after the reset, so that the reset cannot undo it.
  void SetUp() override {
    ResetBaseUpdateState();
    BaseUpdateState().wait = NoWait;
  }
  // Runs after a fatal ASSERT too, so neither the hook nor an armed write failure is left for the
  // next test.
  void TearDown() override { ResetBaseUpdateState(); }

  // A base of `count` messages "m1", "m2", ... to "u1", "u2", ...; texts "text n".
  std::string MakeBase(int count, const std::string& name = "area", bool lowerCase = true) {
    // The base is closed again when jam goes out of scope; a caller gets the path and opens its
    // own object on it.
    const std::string base = MakeEmptyJamBase(dir, name, lowerCase);
    TJamBase jam(base);
    // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function that
    // returns void.
    EXPECT_TRUE(jam.Open());
    for (int n = 1; n <= count; ++n) {
      TJamMessage m = JamMsg("m" + std::to_string(n), "u" + std::to_string(n), "s",
                             "text " + std::to_string(n) + "\r", kNow);
      // A subfield that differs from message to message lets a test see that subfields stay with
      // their own message when headers move.
      m.SubFields = {{kJamSeenBy2D, "280/" + std::to_string(n)}};
      EXPECT_TRUE(jam.AddMessage(m));
    }
    return base;
  }

  // Entry i of an open base: its message's number, or 0 for a deleted entry.
  static std::vector<std::int32_t> Numbers(TJamBase& jam) {
    std::vector<std::int32_t> out;
    for (std::int32_t i = 0; i < jam.Count(); ++i) {
      TJamMessage m;
      // 0 can mark an unreadable entry because message numbers start at 1. Message 2 of five
      // deleted and reindexed without renumbering gives 1, 0, 3, 4, 5.
      out.push_back(jam.ReadMessage(i, m) ? m.MessageNumber : 0);
    }
    return out;
  }

  // The bytes of the three files that a rebuild may replace; the defaulted comparison lets one
  // EXPECT_EQ cover them all.
  struct Files {
    std::vector<std::uint8_t> jhr, jdt, jdx;
    bool operator==(const Files&) const = default;
  };
  // Looks for the lower-case extensions, so the base must have been made with them.
  static Files Snapshot(const std::string& base) {
    return {ReadAll(base + ".jhr"), ReadAll(base + ".jdt"), ReadAll(base + ".jdx")};
  }
  // The names in the base's directory.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      out.push_back(e.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they are compared
    // with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir;
};

// Entry 1 is message 2, so messages 1, 3, 4 and 5 become 1, 2, 3 and 4, and entry 1 then leads to
// "m3". The deleted header is still counted among the five, since ReIndex leaves it in the header
// file.
TEST_F(JamPackTest, ReIndexRenumberDropsDeletedMessages) {
  const std::string base = MakeBase(5);
  TJamBase jam(base);
  ASSERT_TRUE(jam.Open());
  MarkJamDeleted(jam, 1);
  const TJamReIndexStats s = jam.ReIndex(true);
  EXPECT_EQ(s.headers, 5);
  EXPECT_EQ(s.indexed, 4);
  EXPECT_EQ(s.deleted, 1);
  EXPECT_EQ(Numbers(jam), (std::vector<std::int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(jam.HdrInfo.ActiveMsgs, 4);
  EXPECT_EQ(jam.HdrInfo.BaseMsgNum, 1);
  TJamMessage m;
  ASSERT_TRUE(jam.ReadMessage(1, m));
  EXPECT_EQ(m.From, "m3");
  jam.Close();
  // Written down, not only in memory.
  TJamBase again(base);
  ASSERT_TRUE(again.OpenReadOnly());
  EXPECT_EQ(Numbers(again), (std::vector<std::int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(again.HdrInfo.ActiveMsgs, 4);
  EXPECT_EQ(again.HdrInfo.ModCounter, 6);  // five adds and the rebuild
}

TEST_F(JamPackTest, ReIndexKeepsEveryNumberAtItsEntry) {
  const std::string base = MakeBase(5);
  TJamBase jam(base);
  ASSERT_TRUE(jam.Open());
  // Taken before the index is emptied, to compare with the one rebuilt from the headers alone.
  const auto index = ReadAll(base + ".jdx");
  // A lost index comes back as it was, recipient keys included.
  testing::WriteAll(base + ".jdx", std::string());
  EXPECT_EQ(jam.ReIndex(false).indexed, 5);
  EXPECT_EQ(ReadAll(base + ".jdx"), index);

  MarkJamDeleted(jam, 1);
  const TJamReIndexStats s = jam.ReIndex(false);
  EXPECT_EQ(s.headers, 5);
  EXPECT_EQ(s.indexed, 4);
  EXPECT_EQ(s.deleted, 1);
  EXPECT_EQ(Numbers(jam), (std::vector<std::int32_t>{1, 0, 3, 4, 5}));
  JamIdxRec rec{};
  ASSERT_TRUE(jam.ReadIdx(1, rec));
  // These two values are what marks a deleted entry: no header offset, and all ones as the
  // recipient key.
  EXPECT_EQ(rec.UserCRC, 0xFFFFFFFFu);
  EXPECT_EQ(rec.HdrOffset, -1);
  EXPECT_EQ(jam.HdrInfo.ActiveMsgs, 4);
  // The next message added goes on from the last number.
  TJamMessage m = JamMsg("x", "y", "z", "t\r");
  ASSERT_TRUE(jam.AddMessage(m));
  // The deleted entry still takes up a number: base 1 plus five entries gives 6, where counting
  // the four live messages would give 5, a number in use.
  EXPECT_EQ(m.MessageNumber, 6);
  EXPECT_EQ(Names(), (std::vector<std::string>{"area.jdt", "area.jdx", "area.jhr", "area.jlr"}));
}

// Of six messages 1 and 2 are deleted, leaving four live ones against a limit of 3. Only the first
// of them, message 3, has more than three live messages from itself to the end, so it is purged
// and 4, 5 and 6 stay. Deleted messages do not use up the limit.
TEST_F(JamPackTest, PackCountLimitKeepsTheLastLiveMessages) {
  for (bool renumber : {false, true}) {
    SCOPED_TRACE(renumber);
    TempDir d;
    const std::string base = MakeEmptyJamBase(d, "area");
    {
      TJamBase jam(base);
      ASSERT_TRUE(jam.Open());
      for (int n = 1; n <= 6; ++n) {
        TJamMessage m = JamMsg("m" + std::to_string(n), "u", "s", "t" + std::to_string(n), kNow);
        ASSERT_TRUE(jam.AddMessage(m));
      }
      MarkJamDeleted(jam, 0);
      MarkJamDeleted(jam, 1);
    }
    TJamBase jam(base);
    ASSERT_TRUE(jam.Open());
    TJamPackStats s;
    jam.Pack(s, kNow, 0, 0, 3, renumber, false);
    EXPECT_EQ(s.headers, 6);
    EXPECT_EQ(s.kept, 3);
    EXPECT_EQ(s.purged, 1);
    EXPECT_EQ(s.deleted, 2);
    ASSERT_TRUE(jam.IsOpen);
    EXPECT_FALSE(jam.ReadOnly);
    // Compared before the message added below makes the files grow.
    EXPECT_EQ(s.bytesAfter, static_cast<std::int64_t>(ReadAll(base + ".jhr").size() +
                                                       ReadAll(base + ".jdt").size() +
                                                       ReadAll(base + ".jdx").size()));
    EXPECT_GT(s.bytesBefore, s.bytesAfter);
    EXPECT_EQ(jam.HdrInfo.ActiveMsgs, 3);
    EXPECT_EQ(jam.HdrInfo.BaseMsgNum, renumber ? 1 : 4);
    EXPECT_EQ(Numbers(jam), renumber ? (std::vector<std::int32_t>{1, 2, 3})
                                     : (std::vector<std::int32_t>{4, 5, 6}));
    TJamMessage m;
    ASSERT_TRUE(jam.ReadMessage(0, m));
    EXPECT_EQ(m.From, "m4");
    EXPECT_EQ(m.Text, "t4");
    EXPECT_EQ(testing::ReadText(base + ".jdt"), "t4t5t6");
    TJamMessage next = JamMsg("x", "y", "z", "t\r");
    ASSERT_TRUE(jam.AddMessage(next));
    // Without renumbering the base number is 4 and three entries follow, so the next is 4 + 3 = 7;
    // renumbered, it is 1 + 3 = 4.
    EXPECT_EQ(next.MessageNumber, renumber ? 4 : 7);
  }
}

// Pack without renumbering keeps each number at its entry: the gaps of left-out
// messages between kept ones become deleted entries.
TEST_F(JamPackTest, PackWithoutRenumberKeepsEntryOfEveryNumber) {
  // Messages 1 and 3 are deleted. The new index starts at the first kept number, 2, so message 1
  // gets no entry at all, while message 3 lies between kept ones and leaves a deleted entry at 3 -
  // 2 = 1.
  const std::string base = MakeBase(5);
  TJamBase jam(base);
  ASSERT_TRUE(jam.Open());
  MarkJamDeleted(jam, 0);
  MarkJamDeleted(jam, 2);
  TJamPackStats s;
  jam.Pack(s, kNow, 0, 0, 0, false, false);
  EXPECT_EQ(s.kept, 3);
  EXPECT_EQ(jam.HdrInfo.BaseMsgNum, 2);
  EXPECT_EQ(Numbers(jam), (std::vector<std::int32_t>{2, 0, 4, 5}));
  EXPECT_EQ(jam.HdrInfo.ActiveMsgs, 3);
  TJamMessage m;
  ASSERT_TRUE(jam.ReadMessage(2, m));
  EXPECT_EQ(m.From, "m4");
  EXPECT_EQ(TJamBase::GetSubfield(m.SubFields, kJamSeenBy2D), "280/4");
}

TEST_F(JamPackTest, PackAgeLimits) {
  struct Case {
    std::int32_t written, received;
    bool kept;
  };
  // An age is cut to whole days and must exceed the limit of 30: 30 days and 5 hours count as 30
  // and stay, 31 days go. A written date of 0 is 19675 days before kNow. The fourth message is new
  // by its written date and falls to the received limit alone.
  const Case cases[] = {
      {kNow - 30 * kDay - 5 * 3600, 0, true},    // 30 days and some hours: kept
      {kNow - 31 * kDay, 0, false},              // 31 days: purged
      {0, 0, false},                             // no date counts as 1970
      {kNow, kNow - 40 * kDay, false},           // received too long ago
      {kNow, kNow - 20 * kDay, true},
  };
  const std::string base = MakeEmptyJamBase(dir, "area");
  TJamBase jam(base);
  ASSERT_TRUE(jam.Open());
  for (const Case& c : cases) {
    TJamMessage m = JamMsg("a", "b", "c", "d", c.written);
    m.DateReceived = c.received;
    ASSERT_TRUE(jam.AddMessage(m));
  }
  TJamPackStats s;
  jam.Pack(s, kNow, 30, 30, 0, false, false);
  EXPECT_EQ(s.kept, 2);
  EXPECT_EQ(s.purged, 3);
  // Messages 1 and 5 stay, and the three purged between them become deleted entries.
  EXPECT_EQ(Numbers(jam), (std::vector<std::int32_t>{1, 0, 0, 0, 5}));

  // With the received limit alone, a message never received (0) is never purged by it.
  const std::string other = MakeEmptyJamBase(dir, "other");
  TJamBase jam2(other);
  ASSERT_TRUE(jam2.Open());
  for (const Case& c : cases) {
    // Written at kNow and packed with no written limit, so the received date alone decides. Three
    // cases have 0 there and one has 20 days, which makes four kept; the one of 40 days goes.
    TJamMessage m = JamMsg("a", "b", "c", "d", kNow);
    m.DateReceived = c.received;
    ASSERT_TRUE(jam2.AddMessage(m));
  }
  jam2.Pack(s, kNow, 0, 30, 0, false, false);
  EXPECT_EQ(s.kept, 4);
  EXPECT_EQ(s.purged, 1);
}

TEST_F(JamPackTest, PackKeepsBackupsByteForByteOrNone) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    TempDir d;
    const std::string base = MakeEmptyJamBase(d, "area");
    TJamBase jam(base);
    ASSERT_TRUE(jam.Open());
    for (int n = 0; n < 3; ++n) {
      TJamMessage m = JamMsg("a", "b", "c", "text");
      ASSERT_TRUE(jam.AddMessage(m));
    }
    MarkJamDeleted(jam, 1);
    // Taken after the deletion mark, so it holds the files exactly as Pack finds them and as the
    // backups must show them.
    const Files before = Snapshot(base);
    TJamPackStats s;
    jam.Pack(s, kNow, 0, 0, 0, true, keep);
    ASSERT_TRUE(jam.IsOpen);
    EXPECT_EQ(jam.Count(), 2);
    if (keep) {
      EXPECT_EQ(ReadAll(base + ".BHR"), before.jhr);
      EXPECT_EQ(ReadAll(base + ".BDT"), before.jdt);
      EXPECT_EQ(ReadAll(base + ".BDX"), before.jdx);
    } else {
      // Pack uses the backup names during the switch in either case; without KeepBackup they have
      // to be erased afterwards.
      for (const char* ext : {".BHR", ".BDT", ".BDX"}) EXPECT_FALSE(std::filesystem::exists(base + ext));
    }
    for (const char* ext : {".jhr.tmp", ".jdt.tmp", ".jdx.tmp"})
      EXPECT_FALSE(std::filesystem::exists(base + ext));
  }
}

TEST_F(JamPackTest, PackRenumberTranslatesReplyLinks) {
  const std::string base = MakeEmptyJamBase(dir, "area");
  TJamBase jam(base);
  ASSERT_TRUE(jam.Open());
  struct Links {
    std::int32_t to, first, next;
  };
  // Links hold message numbers, not entries. With message 1 deleted, 2 to 5 become 1 to 4, so the
  // third row {2, 0, 4} turns into {1, 0, 3}, and the fourth, a reply to message 1, ends with no
  // link.
  const Links links[] = {{0, 0, 0}, {0, 3, 0}, {2, 0, 4}, {1, 0, 0}, {3, 0, 0}};
  for (const Links& l : links) {
    TJamMessage m = JamMsg("a", "b", "c", "d", kNow);
    m.ReplyTo = l.to;
    m.Reply1st = l.first;
    m.ReplyNext = l.next;
    ASSERT_TRUE(jam.AddMessage(m));
  }
  MarkJamDeleted(jam, 0);
  TJamPackStats s;
  jam.Pack(s, kNow, 0, 0, 0, true, false);
  ASSERT_EQ(jam.Count(), 4);
  const Links want[] = {{0, 2, 0}, {1, 0, 3}, {0, 0, 0}, {2, 0, 0}};
  for (std::int32_t i = 0; i < 4; ++i) {
    TJamMessage m;
    ASSERT_TRUE(jam.ReadMessage(i, m));
    EXPECT_EQ(m.MessageNumber, i + 1);
    EXPECT_EQ(m.ReplyTo, want[i].to) << i;
    EXPECT_EQ(m.Reply1st, want[i].first) << i;
    EXPECT_EQ(m.ReplyNext, want[i].next) << i;
  }
}

// A thread with a deleted message in its middle, renumbered by either rebuild: every
// link names afterwards the message (by its text) it named before, and a link to the
// deleted message becomes 0.
TEST_F(JamPackTest, RenumberingKeepsEveryThreadLinkOnItsMessage) {
  for (bool pack : {false, true}) {
    SCOPED_TRACE(pack ? "Pack" : "ReIndex");
    // Both passes share the fixture's directory, so each needs a base name of its own.
    const std::string base = MakeEmptyJamBase(dir, pack ? "packed" : "reindexed");
    TJamBase jam(base);
    ASSERT_TRUE(jam.Open());
    // Messages 1 to 4 are unrelated; 5 starts the thread, 6 (deleted below) and 7 answer
    // it, 8 answers 7.
    struct Links {
      std::int32_t to, first, next;
    };
    const Links links[] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},
                           {0, 6, 0}, {5, 0, 7}, {5, 8, 0}, {7, 0, 0}};
    for (std::size_t i = 0; i < 8; ++i) {
      TJamMessage m = JamMsg("a", "b", "c", "text " + std::to_string(i + 1), kNow);
      m.ReplyTo = links[i].to;
      m.Reply1st = links[i].first;
      m.ReplyNext = links[i].next;
      ASSERT_TRUE(jam.AddMessage(m));
    }
    // Messages 2, 3, 4, 5, 7 and 8 remain and become 1 to 6, so the thread's 5, 7 and 8 are now 4,
    // 5 and 6.
    MarkJamDeleted(jam, 0);  // message 1: the numbers from here on change
    MarkJamDeleted(jam, 5);  // message 6, in the thread
    if (pack) {
      TJamPackStats s;
      jam.Pack(s, kNow, 0, 0, 0, true, false);
    } else {
      EXPECT_EQ(jam.ReIndex(true).indexed, 6);
    }
    ASSERT_TRUE(jam.IsOpen);
    ASSERT_EQ(jam.Count(), 6);
    std::map<std::int32_t, std::string> textOf;
    std::vector<TJamMessage> all(6);
    for (std::int32_t i = 0; i < 6; ++i) {
      ASSERT_TRUE(jam.ReadMessage(i, all[static_cast<std::size_t>(i)]));
      EXPECT_EQ(all[static_cast<std::size_t>(i)].MessageNumber, i + 1);
      textOf[i + 1] = all[static_cast<std::size_t>(i)].Text;
    }
    // Link 0 reads as "none". A link to a number outside the base would make the map return an
    // empty text, which matches no expected value.
    textOf[0] = "none";
    struct Want {
      const char* text;
      const char *to, *first, *next;
    };
    // Links are translated, not rebuilt: "text 5" had the deleted message 6 as first reply and
    // ends with none, although "text 7" still answers it.
    const Want want[] = {{"text 5", "none", "none", "none"},
                         {"text 7", "text 5", "text 8", "none"},
                         {"text 8", "text 7", "none", "none"}};
    for (const Want& w : want) {
      SCOPED_TRACE(w.text);
      const auto m = std::find_if(all.begin(), all.end(), [&](const TJamMessage& x) { return x.Text == w.text; });
      ASSERT_NE(m, all.end());
      EXPECT_EQ(textOf[m->ReplyTo], w.to);
      EXPECT_EQ(textOf[m->Reply1st], w.first);
      EXPECT_EQ(textOf[m->ReplyNext], w.next);
    }
  }
}

// The texts of the kept messages lie back to back in header order, whatever their
// order in the old text file.
TEST_F(JamPackTest, PackLaysTextsOutInHeaderOrder) {
  const std::string base = MakeEmptyJamBase(dir, "area");
  TJamBase jam(base);
  ASSERT_TRUE(jam.Open());
  TJamMessage a = JamMsg("a", "x", "s", "AAAA"), b = JamMsg("b", "x", "s", "BB"),
              c = JamMsg("c", "x", "s", "CCCCCC");
  ASSERT_TRUE(jam.AddMessage(a));
  ASSERT_TRUE(jam.AddMessage(b));
  ASSERT_TRUE(jam.AddMessage(c));
  JamHdr ha{}, hc{};
  ASSERT_TRUE(jam.ReadHdrAt(a.HdrOffset, ha));
  ASSERT_TRUE(jam.ReadHdrAt(c.HdrOffset, hc));
  // Header a now points at the six bytes of C and header c at the four of A, so header order and
  // text order differ. Offset and length must move together, or a text would be cut or run into
  // its neighbour.
  std::swap(ha.Offset, hc.Offset);
  std::swap(ha.TxtLen, hc.TxtLen);
  jam.WriteHdrAt(a.HdrOffset, ha);
  jam.WriteHdrAt(c.HdrOffset, hc);
  TJamPackStats s;
  jam.Pack(s, kNow, 0, 0, 0, false, false);
  EXPECT_EQ(testing::ReadText(base + ".jdt"), "CCCCCCBBAAAA");
  TJamMessage m;
  ASSERT_TRUE(jam.ReadMessage(0, m));
  EXPECT_EQ(m.Text, "CCCCCC");
  EXPECT_EQ(m.TextOffset, 0);
  ASSERT_TRUE(jam.ReadMessage(2, m));
  EXPECT_EQ(m.Text, "AAAA");
  // Six bytes of C and two of B come before it.
  EXPECT_EQ(m.TextOffset, 8);
}

// The last header claims more subfield bytes than the file holds: the packed copy
// keeps what there is and its header says so.
TEST_F(JamPackTest, PackCutsSubfieldsRunningPastTheEnd) {
  const std::string base = MakeBase(2);
  TJamBase jam(base);
  ASSERT_TRUE(jam.Open());
  TJamMessage last;
  ASSERT_TRUE(jam.ReadMessage(1, last));
  JamHdr h{};
  ASSERT_TRUE(jam.ReadHdrAt(last.HdrOffset, h));
  const std::int32_t real = h.SubfieldLen;
  // Far more than the file holds. As this is the last header, the bytes left after it are just its
  // real subfields, and Pack cuts the length to them.
  h.SubfieldLen = 0x7FFFFF00;
  jam.WriteHdrAt(last.HdrOffset, h);
  const auto size = ReadAll(base + ".jhr").size();
  TJamPackStats s;
  jam.Pack(s, kNow, 0, 0, 0, false, false);
  EXPECT_EQ(s.kept, 2);
  EXPECT_EQ(ReadAll(base + ".jhr").size(), size);
  TJamMessage m;
  ASSERT_TRUE(jam.ReadMessage(1, m));
  EXPECT_EQ(m.From, "m2");
  EXPECT_EQ(m.Text, "text 2\r");
  ASSERT_TRUE(jam.ReadHdrAt(m.HdrOffset, h));
  EXPECT_EQ(h.SubfieldLen, real);
}

TEST_F(JamPackTest, ShortHeaderFileIsLeftAlone) {
  const std::string base = MakeEmptyJamBase(dir, "area");
  // Too short to hold the base header, so neither rebuild has anything it can work on.
  testing::WriteAll(base + ".jhr", std::string(100, 'x'));
  TJamBase jam(base);
  ASSERT_TRUE(jam.Open());
  const Files before = Snapshot(base);
  TJamPackStats s;
  jam.Pack(s, kNow, 0, 0, 0, true, true);
  // Pack closes the base when it gives up here, whereas ReIndex returns with it open; hence the
  // new Open before ReIndex below.
  EXPECT_FALSE(jam.IsOpen);
  EXPECT_EQ(s.headers, 0);
  EXPECT_EQ(Snapshot(base), before);
  EXPECT_EQ(Names(), (std::vector<std::string>{"area.jdt", "area.jdx", "area.jhr", "area.jlr"}));
  ASSERT_TRUE(jam.Open());
  EXPECT_EQ(jam.ReIndex(true).headers, 0);
  EXPECT_EQ(Snapshot(base), before);
}

TEST_F(JamPackTest, BasesKeepTheSpellingOfTheirFiles) {
  for (bool lower : {true, false}) {
    SCOPED_TRACE(lower);
    TempDir d;
    const std::string base = MakeEmptyJamBase(d, "Area", lower);
    {
      TJamBase jam(base);
      ASSERT_TRUE(jam.Open());
      TJamMessage m = JamMsg("a", "b", "c", "d");
      ASSERT_TRUE(jam.AddMessage(m));
      TJamPackStats s;
      jam.Pack(s, kNow, 0, 0, 0, false, false);
      ASSERT_TRUE(jam.IsOpen);
      // Runs on the files Pack has just put in place, so both rebuilds must find and keep the
      // spelling.
      EXPECT_EQ(jam.ReIndex(false).indexed, 1);
    }
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(d.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, lower ? (std::vector<std::string>{"Area.jdt", "Area.jdx", "Area.jhr", "Area.jlr"})
                           : (std::vector<std::string>{"Area.JDT", "Area.JDX", "Area.JHR", "Area.JLR"}));
  }
}

// A failing write at any point of a rebuild leaves the base as it was.
TEST_F(JamPackTest, FailedRebuildsLeaveTheBaseAsItWas) {
  const std::string base = MakeBase(4);
  {
    TJamBase jam(base);
    ASSERT_TRUE(jam.Open());
    MarkJamDeleted(jam, 1);
  }
  const Files before = Snapshot(base);
  const std::vector<std::string> names = Names();
  int writes = 0;
  // Fails the first write, then the second and so on, until a run gets through. The variable
  // writes outlives the loop and keeps the failAt of that run.
  for (int failAt = 1;; ++failAt) {
    SCOPED_TRACE(failAt);
    writes = failAt;
    TJamBase jam(base);
    ASSERT_TRUE(jam.Open());
    // Armed only after Open, so that the count starts with the rebuild itself.
    BaseUpdateState().failWriteAt = failAt;
    bool threw = false;
    try {
      (void)jam.ReIndex(true);
    } catch (const RunError&) {
      threw = true;
    }
    // Disarmed before the checks and before the next pass opens the base.
    BaseUpdateState().failWriteAt = 0;
    if (!threw) break;  // past the last write
    // ReIndex changes headers in place, so a late failure tests that it puts back the old numbers,
    // links and base header.
    EXPECT_EQ(Snapshot(base), before);
    EXPECT_EQ(Names(), names);
    // Ends the test if the rebuild fails at every count, as the loop has no other bound.
    ASSERT_LT(failAt, 20);
  }
  EXPECT_GE(writes, 4);  // index, base header, renumbered headers
  for (int failAt = 1;; ++failAt) {
    SCOPED_TRACE(failAt);
    writes = failAt;
    {
      // The successful rebuild above changed the base: start again from the copy.
      testing::WriteAll(base + ".jhr", before.jhr);
      testing::WriteAll(base + ".jdt", before.jdt);
      testing::WriteAll(base + ".jdx", before.jdx);
    }
    TJamBase jam(base);
    ASSERT_TRUE(jam.Open());
    BaseUpdateState().failWriteAt = failAt;
    TJamPackStats s;
    bool threw = false;
    try {
      jam.Pack(s, kNow, 0, 0, 0, true, true);
    } catch (const RunError&) {
      threw = true;
    }
    BaseUpdateState().failWriteAt = 0;
    if (!threw) break;
    // After a failure Pack leaves the object closed; the next pass makes a new one.
    EXPECT_FALSE(jam.IsOpen);
    EXPECT_EQ(Snapshot(base), before);
    // Backups were asked for, yet none may appear, since the failure comes before the files are
    // switched.
    EXPECT_EQ(Names(), names);
    ASSERT_LT(failAt, 20);
  }
  EXPECT_GE(writes, 4);  // three new files and the new base header
}

}  // namespace
}  // namespace tvx
