/*
 * Runs one set of typed tests on both the Hudson and the GoldBase base, and adds tests for what is
 * particular to one of them, such as exact bytes or wide numbers. The fixture starts with five
 * empty files in a scratch directory; the tests add, delete, rebuild and pack through the base and
 * compare the entries, the base record or the raw files. The update state is shared by the whole
 * process and carries the wait hook and the planned write failure, so it is reset before a base is
 * opened. Other programs are played by plain file operations or a second base object.
 */
#include "msgbase/hudson.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/base/runerror.h"
#include "common/strings.h"
#include "common/testing/test_support.h"
#include "msgbase/base_test_support.h"
#include "msgbase/basefiles.h"
#include "msgbase/goldbase.h"

namespace tvx {
namespace {

using testing::Bytes;
using testing::LockHolder;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

// Takes the place of the wait for a held update lock, so that the lock test gives up without a
// real delay.
void NoWait(std::int16_t) {}

// The tests pick files by position: 0 base record, 1 index, 2 headers, 3 text, 4 to-index. Both
// lists must keep this order.
constexpr const char* kHudsonFiles[] = {"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS"};
constexpr const char* kGoldFiles[] = {"MSGINFO.DAT", "MSGIDX.DAT", "MSGHDR.DAT", "MSGTXT.DAT", "MSGTOIDX.DAT"};

// Left undefined, so that a base type without its own specialization fails to compile instead of
// running on the wrong file names.
template <typename B>
struct Kind;
template <>
struct Kind<THudsonBase> {
  static constexpr const char* const* files = kHudsonFiles;
  static constexpr const char* hdrBackup = "MSGHDR.BAK";
};
template <>
struct Kind<TGoldBase> {
  static constexpr const char* const* files = kGoldFiles;
  static constexpr const char* hdrBackup = "MSGHDR.HBK";
};

// The same behaviour on both bases of the Hudson design.
template <typename B>
class HudsonDesignTest : public ::testing::Test {
 protected:
  using Message = typename B::Message;
  void SetUp() override {
    // The state outlives a test, so a hook or failure count left by an earlier one is cleared
    // before the new hook goes in.
    ResetBaseUpdateState();
    BaseUpdateState().wait = NoWait;
    // Files of zero bytes are enough for Open to succeed.
    for (int i = 0; i < 5; ++i) WriteAll(dir.file(Kind<B>::files[i]), std::string());
  }
  void TearDown() override { ResetBaseUpdateState(); }
  // Names, subject and text carry n, so a comparison shows which message landed in which entry.
  // The default date is the day that the packs in these tests take as now.
  static Message Msg(int n, const std::string& date = "01-02-26") {
    Message m;
    m.Board = 1;
    m.From = "From " + std::to_string(n);
    m.To = "To " + std::to_string(n);
    m.Subject = "Subject " + std::to_string(n);
    m.Date = date;
    m.Time = "12:00";
    m.Text = "Text " + std::to_string(n) + "\r";
    return m;
  }
  void Fill(B& base, int count) {
    for (int n = 1; n <= count; ++n) {
      // AddMessage writes the number it gives out into the message, so it needs an object it can
      // change.
      Message m = Msg(n);
      // A failed ASSERT leaves only Fill, not the test that called it.
      ASSERT_TRUE(base.AddMessage(m));
    }
  }
  // Takes the entry's index, which starts at 0, not its message number: index 1 is message 2 of a
  // fresh base. Only bit 0 of the header's attribute is set, so the entry stays in the files until
  // Pack drops it.
  static void Delete(B& base, std::int32_t i) {
    typename B::HdrRec h{};
    ASSERT_TRUE(base.ReadHdr(i, h));
    h.MsgAttr = static_cast<typename B::Attr>(h.MsgAttr | 1);
    base.WriteHdr(i, h);
  }
  // "number:subject" of every entry.
  static std::vector<std::string> List(B& base) {
    // Deleted entries are listed too, since nothing here looks at the attribute.
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < base.Count(); ++i) {
      Message m;
      EXPECT_TRUE(base.ReadMessage(i, m));
      out.push_back(std::to_string(m.MessageNumber) + ":" + m.Subject);
    }
    return out;
  }
  // Whole contents in the order of the file list, so two equal snapshots mean that no byte of the
  // base changed.
  std::vector<std::vector<std::uint8_t>> Snapshot() {
    std::vector<std::vector<std::uint8_t>> out;
    for (int i = 0; i < 5; ++i) out.push_back(ReadAll(dir.file(Kind<B>::files[i])));
    return out;
  }
  TempDir dir;
};

using Bases = ::testing::Types<THudsonBase, TGoldBase>;
TYPED_TEST_SUITE(HudsonDesignTest, Bases);

// A block holds up to 255 characters after its length byte, so 255 fit in one block and 256 need
// two. The texts start at blocks 0, 1 and 3; the empty one takes no block but still records the
// next free position.
TYPED_TEST(HudsonDesignTest, TextBlocksAndEmptyTexts) {
  TypeParam base(this->dir.dir());
  ASSERT_TRUE(base.Open());
  EXPECT_FALSE(base.InfoValid);  // an empty base record file opens all the same
  for (std::size_t len : {255u, 256u, 0u}) {
    auto m = this->Msg(1);
    m.Text = std::string(len, 'a');
    ASSERT_TRUE(base.AddMessage(m));
  }
  struct Want {
    std::int64_t start, count;
  };
  const Want want[] = {{0, 1}, {1, 2}, {3, 0}};
  for (std::int32_t i = 0; i < 3; ++i) {
    typename TypeParam::HdrRec h{};
    ASSERT_TRUE(base.ReadHdr(i, h));
    EXPECT_EQ(h.StartBlock, want[i].start) << i;
    EXPECT_EQ(h.BlockCount, want[i].count) << i;
    typename TypeParam::Message m;
    ASSERT_TRUE(base.ReadMessage(i, m));
    const std::size_t lengths[] = {255, 256, 0};
    EXPECT_EQ(m.Text.size(), lengths[i]);
    EXPECT_EQ(m.MessageNumber, i + 1);
  }
  EXPECT_EQ(base.Info.LowMsg, 1);
  EXPECT_EQ(base.Info.HighMsg, 3);
  EXPECT_EQ(base.Info.TotalActive, 3);
  std::string text = "x";
  // Three blocks make 768 bytes, so block 3 lies just past the end: the five blocks asked for
  // yield nothing, and the old content of the string is cleared.
  base.ReadText(text, 3, 5);  // at the end of the text file
  EXPECT_EQ(text, "");

  // Outside damage left a partial last block: the next text starts on a whole block.
  const std::string txt = this->dir.file(Kind<TypeParam>::files[3]);
  auto bytes = ReadAll(txt);
  // 768 + 10 = 778 bytes end inside block 3, so the next whole block is 4 and the file grows to 5
  // * 256 = 1280 bytes.
  bytes.resize(bytes.size() + 10, 0x55);
  WriteAll(txt, bytes);
  auto m = this->Msg(4);
  ASSERT_TRUE(base.AddMessage(m));
  typename TypeParam::HdrRec h{};
  ASSERT_TRUE(base.ReadHdr(3, h));
  EXPECT_EQ(h.StartBlock, 4);
  typename TypeParam::Message r;
  ASSERT_TRUE(base.ReadMessage(3, r));
  EXPECT_EQ(r.Text, "Text 4\r");
  EXPECT_EQ(ReadAll(txt).size(), 5u * 256);
}

// Renumbering counts active messages only: 2, 3 and 4 become 1, 2 and 3, while the deleted entry
// keeps its 1. Links follow the same map, so NextReply 3 becomes 2 and ReplyTo 2 becomes 1. A link
// to the deleted message becomes 0.
TYPED_TEST(HudsonDesignTest, ReIndexRenumbersActiveMessagesAndTheirLinks) {
  TypeParam base(this->dir.dir());
  ASSERT_TRUE(base.Open());
  for (int n = 1; n <= 4; ++n) {
    auto m = this->Msg(n);
    if (n == 3) m.ReplyTo = 2;
    if (n == 2) m.NextReply = 3;
    if (n == 4) m.ReplyTo = 1;  // to the message deleted below
    ASSERT_TRUE(base.AddMessage(m));
  }
  this->Delete(base, 0);
  const THudsonReIndexStats s = base.ReIndex(true);
  EXPECT_EQ(s.Total, 4);
  EXPECT_EQ(s.Active, 3);
  EXPECT_EQ(s.Deleted, 1);
  EXPECT_TRUE(s.RenumberFlag);
  EXPECT_EQ(this->List(base), (std::vector<std::string>{"1:Subject 1", "1:Subject 2", "2:Subject 3", "3:Subject 4"}));
  typename TypeParam::Message m;
  ASSERT_TRUE(base.ReadMessage(1, m));
  EXPECT_EQ(m.NextReply, 2);
  ASSERT_TRUE(base.ReadMessage(2, m));
  EXPECT_EQ(m.ReplyTo, 1);
  ASSERT_TRUE(base.ReadMessage(3, m));
  EXPECT_EQ(m.ReplyTo, 0);
  EXPECT_EQ(base.Info.TotalActive, 3);
  EXPECT_EQ(base.Info.LowMsg, 1);
  EXPECT_EQ(base.Info.HighMsg, 3);
  EXPECT_EQ(base.Info.BoardActive[0], 3);
  // Numbers go on from the renumbered HighMsg of 3, so this add gets 4 and not 5.
  auto next = this->Msg(5);
  ASSERT_TRUE(base.AddMessage(next));
  EXPECT_EQ(next.MessageNumber, 4);
}

TYPED_TEST(HudsonDesignTest, PackLimits) {
  TypeParam base(this->dir.dir());
  ASSERT_TRUE(base.Open());
  this->Fill(base, 6);
  this->Delete(base, 1);
  THudsonPackStats s;
  // A limit of 0 means no limit, so only the deleted message goes. Without renumbering the gap at
  // number 2 stays.
  base.Pack(s, 0, 0, false, false, 46024.5);
  ASSERT_TRUE(base.IsOpen);
  EXPECT_EQ(s.Total, 6);
  EXPECT_EQ(s.Deleted, 1);
  EXPECT_EQ(s.Kept, 5);
  EXPECT_EQ(this->List(base), (std::vector<std::string>{"1:Subject 1", "3:Subject 3", "4:Subject 4", "5:Subject 5",
                                                        "6:Subject 6"}));
  // The five messages left are over the limit of 3, so the two oldest are purged and the rest
  // become 1 to 3.
  base.Pack(s, 0, 3, true, false, 46024.5);
  EXPECT_EQ(s.Purged, 2);
  EXPECT_EQ(this->List(base), (std::vector<std::string>{"1:Subject 4", "2:Subject 5", "3:Subject 6"}));
  typename TypeParam::Message m;
  ASSERT_TRUE(base.ReadMessage(2, m));
  // The text file shrinks along with the headers, so the last entry must still find its own text
  // at its new place.
  EXPECT_EQ(m.Text, "Text 6\r");
  EXPECT_EQ(base.Info.TotalActive, 3);
  // The reported size is the sum over all five files, not the headers and texts alone.
  EXPECT_EQ(s.BytesAfter, [&] {
    std::int64_t n = 0;
    for (const auto& f : this->Snapshot()) n += static_cast<std::int64_t>(f.size());
    return n;
  }());

  // Age: 30 days and a half kept, 31 purged; unreadable dates never purged.
  for (const char* date : {"12-02-25", "12-03-25", "13-01-99", "ab-01-99"}) {
    auto a = this->Msg(9, date);
    a.Subject = date;
    ASSERT_TRUE(base.AddMessage(a));
  }
  // Ages count in whole days, which is why 30.5 days do not exceed a limit of 30. The six kept are
  // the three messages from before and three of the four new ones.
  base.Pack(s, 30, 0, false, false, 46024.5);  // 2026-01-02 12:00
  EXPECT_EQ(s.Purged, 1);  // 12-02-25 is 31 days old; 12-03-25 30, the others unreadable or new
  EXPECT_EQ(s.Kept, 6);
}

TYPED_TEST(HudsonDesignTest, PackBackupsAndSpelling) {
  // A lower-case base packs and stays lower case.
  for (int i = 0; i < 5; ++i) {
    std::filesystem::rename(this->dir.file(Kind<TypeParam>::files[i]),
                            this->dir.file(LowStr(Kind<TypeParam>::files[i])));
  }
  TypeParam base(this->dir.dir());
  ASSERT_TRUE(base.Open());
  this->Fill(base, 3);
  // Read before the pack, since the backup must equal the headers as they were then.
  const auto hdr = ReadAll(this->dir.file(LowStr(Kind<TypeParam>::files[2])));
  THudsonPackStats s;
  base.Pack(s, 0, 0, false, true, 46024.5);
  ASSERT_TRUE(base.IsOpen);
  EXPECT_EQ(ReadAll(this->dir.file(Kind<TypeParam>::hdrBackup)), hdr);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(this->dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  // Five base files plus the header and text backups; a file in another spelling or a left-over
  // temporary one would raise the count.
  EXPECT_EQ(names.size(), 7u);
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(std::filesystem::exists(this->dir.file(LowStr(Kind<TypeParam>::files[i]))));
  // A pack without backup also removes the header backup that the pack before it left.
  base.Pack(s, 0, 0, false, false, 46024.5);
  EXPECT_FALSE(std::filesystem::exists(this->dir.file(Kind<TypeParam>::hdrBackup)));
  EXPECT_EQ(this->List(base).size(), 3u);
}

// For each operation the failure moves one write further on every round, until the operation ends
// without an exception. After a failed round all five files must hold their old bytes, so whatever
// was written before the failure has to be undone.
TYPED_TEST(HudsonDesignTest, FailuresLeaveTheBaseAsItWas) {
  {
    // The scope closes this base before its files are taken as the starting state.
    TypeParam base(this->dir.dir());
    ASSERT_TRUE(base.Open());
    this->Fill(base, 3);
    this->Delete(base, 0);
  }
  const auto before = this->Snapshot();
  for (int op = 0; op < 3; ++op) {
    int failAt = 1;
    for (;; ++failAt) {
      SCOPED_TRACE(::testing::Message() << "op " << op << " write " << failAt);
      // Every round starts from the same bytes, because an operation that succeeded has changed
      // the files.
      for (int i = 0; i < 5; ++i) WriteAll(this->dir.file(Kind<TypeParam>::files[i]), before[static_cast<std::size_t>(i)]);
      TypeParam base(this->dir.dir());
      ASSERT_TRUE(base.Open());
      // Set after Open, so that the count starts with the writes of the operation itself.
      BaseUpdateState().failWriteAt = failAt;
      bool threw = false;
      try {
        auto m = this->Msg(9);
        THudsonPackStats ps;
        if (op == 0) (void)base.AddMessage(m);
        if (op == 1) (void)base.ReIndex(true);
        if (op == 2) base.Pack(ps, 0, 1, true, false, 46024.5);
      } catch (const RunError&) {
        threw = true;
      }
      // Cleared before the base goes out of scope and the next round begins, so that the planned
      // failure cannot strike outside the operation.
      BaseUpdateState().failWriteAt = 0;
      if (!threw) break;
      EXPECT_EQ(this->Snapshot(), before);
      // Ends the loop if an operation keeps throwing for a reason other than the chosen write.
      ASSERT_LT(failAt, 30);
    }
    // The loop stops at the first count that no longer causes a failure, so 4 means that at least
    // writes 1, 2 and 3 were each made to fail.
    EXPECT_GE(failAt, 4);
  }
}

TYPED_TEST(HudsonDesignTest, AddWaitsForTheUpdateLock) {
  TypeParam base(this->dir.dir());
  ASSERT_TRUE(base.Open());
  const auto before = this->Snapshot();
  // The lock sits on the base record file; holding it there is enough to keep an add out of all
  // five files.
  LockHolder holder(this->dir.file(Kind<TypeParam>::files[0]));
  ASSERT_TRUE(holder.locked());
  auto m = this->Msg(1);
  EXPECT_FALSE(base.AddMessage(m));
  EXPECT_EQ(base.ReIndex(false).Total, 0);
  EXPECT_EQ(this->Snapshot(), before);
  holder.Release();
  ASSERT_TRUE(base.AddMessage(m));
  EXPECT_EQ(m.MessageNumber, 1);
}

// An add after another program rebuilt the base goes into the new files. The names
// of the open files are looked at again only when the base's directory changed:
// "settled" makes the main file's last write an hour newer than the directory's last
// change, as in a base in use for a while, so that the adds before the rebuild trust
// the names; without it the rebuild falls in the directory's last moments. The
// rebuild keeps the old files as backups (they keep a name) or not.
TYPED_TEST(HudsonDesignTest, AddAfterAnotherProgramRebuiltTheBase) {
  namespace fs = std::filesystem;
  for (const bool settled : {false, true}) {
    for (const bool keepBackup : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "settled " << settled << " backup " << keepBackup);
      for (int i = 0; i < 5; ++i) WriteAll(this->dir.file(Kind<TypeParam>::files[i]), std::string());
      // Backups of the round before are cleared away; remove does not mind a name that is absent.
      for (int i = 0; i < 5; ++i) fs::remove(this->dir.file(Kind<TypeParam>::files[i]) + ".BAK");
      TypeParam base(this->dir.dir());
      ASSERT_TRUE(base.Open());
      this->Fill(base, 2);
      const std::string info = this->dir.file(Kind<TypeParam>::files[0]);
      if (settled) fs::last_write_time(info, fs::last_write_time(info) + std::chrono::hours(1));
      for (int n = 3; n <= 4; ++n) {
        auto m = this->Msg(n);
        ASSERT_TRUE(base.AddMessage(m));
      }
      // The inode tells which file the name leads to, whatever its contents are.
      const auto hdrInode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(this->dir.file(Kind<TypeParam>::files[2]).c_str(), &st), 0);
        return st.st_ino;
      };
      const auto before = hdrInode();
      // The other program (one that does not share-lock the files) writes each file
      // anew beside the base and renames it into place.
      for (int i = 0; i < 5; ++i) {
        const std::string name = this->dir.file(Kind<TypeParam>::files[i]);
        WriteAll(name + ".NEW", ReadAll(name));
        if (keepBackup) fs::rename(name, name + ".BAK");
        fs::rename(name + ".NEW", name);
      }
      // Guards the test itself: if the name still led to the old file, the add below would prove
      // nothing.
      ASSERT_NE(hdrInode(), before);
      auto m = this->Msg(5);
      ASSERT_TRUE(base.AddMessage(m));
      EXPECT_EQ(m.MessageNumber, 5);
      // This second base opens the files by name, so it would miss message 5 if that had gone into
      // the old files that the first base had open.
      TypeParam reader(this->dir.dir());
      ASSERT_TRUE(reader.OpenReadOnly());
      EXPECT_EQ(this->List(reader), (std::vector<std::string>{"1:Subject 1", "2:Subject 2", "3:Subject 3",
                                                              "4:Subject 4", "5:Subject 5"}));
      EXPECT_EQ(reader.Info.TotalActive, 5);
    }
  }
}

// Another program adds to the open base in place (under the update lock, between
// two of our adds) while the names are trusted: the next add starts where its
// writes ended in every file, and counts on from its base record.
TYPED_TEST(HudsonDesignTest, AddAfterAnotherProgramAddedInPlace) {
  namespace fs = std::filesystem;
  TypeParam base(this->dir.dir());
  ASSERT_TRUE(base.Open());
  this->Fill(base, 2);
  const std::string info = this->dir.file(Kind<TypeParam>::files[0]);
  fs::last_write_time(info, fs::last_write_time(info) + std::chrono::hours(1));
  auto m = this->Msg(3);
  ASSERT_TRUE(base.AddMessage(m));  // finds the names current and trusts them from now on
  {
    // The other program's add, made on a copy and written back over the files
    // themselves: the directory stays as it was.
    TempDir copy;
    for (int i = 0; i < 5; ++i)
      WriteAll(copy.file(Kind<TypeParam>::files[i]), ReadAll(this->dir.file(Kind<TypeParam>::files[i])));
    TypeParam other(copy.dir());
    ASSERT_TRUE(other.Open());
    auto o = this->Msg(4);
    // Messages 1 to 3 hold blocks 0 to 2, so this one takes 3 to 5. Our next add must start at
    // block 6, not at block 3, where our own last write ended.
    o.Text = std::string(600, 'o');  // three text blocks
    ASSERT_TRUE(other.AddMessage(o));
    EXPECT_EQ(o.MessageNumber, 4);
    // Closed first, so that the copy's files are complete when they are written back.
    other.Close();
    for (int i = 0; i < 5; ++i)
      WriteAll(this->dir.file(Kind<TypeParam>::files[i]), ReadAll(copy.file(Kind<TypeParam>::files[i])));
  }
  m = this->Msg(5);
  m.Text = std::string(300, 'm');
  ASSERT_TRUE(base.AddMessage(m));
  EXPECT_EQ(m.MessageNumber, 5);
  TypeParam reader(this->dir.dir());
  ASSERT_TRUE(reader.OpenReadOnly());
  EXPECT_EQ(this->List(reader), (std::vector<std::string>{"1:Subject 1", "2:Subject 2", "3:Subject 3",
                                                          "4:Subject 4", "5:Subject 5"}));
  typename TypeParam::Message r;
  ASSERT_TRUE(reader.ReadMessage(3, r));
  EXPECT_EQ(r.Text, std::string(600, 'o'));
  ASSERT_TRUE(reader.ReadMessage(4, r));
  EXPECT_EQ(r.Text, std::string(300, 'm'));
  EXPECT_EQ(reader.Info.TotalActive, 5);
  EXPECT_EQ(reader.Info.HighMsg, 5);
}

// Random adds, deletes, rebuilds and packs against a plain list.
TYPED_TEST(HudsonDesignTest, ModelOfRandomSteps) {
  // Deleted entries stay in the model too, since they hold their place in the files until a pack.
  struct Kept {
    std::string subject;
    std::int64_t number;
    bool deleted;
  };
  std::vector<Kept> model;
  TypeParam base(this->dir.dir());
  ASSERT_TRUE(base.Open());
  // A fixed seed repeats the same steps in every run, so a failing step can be reached again.
  std::mt19937 rng(11);
  // Highest number given out, the model's counterpart of HighMsg; the next add gets one more.
  std::int64_t high = 0;
  int serial = 0;
  for (int step = 0; step < 200; ++step) {
    // Of the ten values, 0 to 5 add, 6 deletes, 7 rebuilds, and 8 and 9 pack. A 6 on an empty
    // model falls through to the pack.
    const int what = static_cast<int>(rng() % 10);
    if (what < 6) {
      auto m = this->Msg(++serial);
      // 0 to 699 characters take 0 to 3 blocks, so empty texts come up as well.
      m.Text = std::string(rng() % 700, 'q');
      ASSERT_TRUE(base.AddMessage(m));
      model.push_back({m.Subject, ++high, false});
    } else if (what == 6 && !model.empty()) {
      const std::size_t i = rng() % model.size();
      this->Delete(base, static_cast<std::int32_t>(i));
      model[i].deleted = true;
    } else if (what == 7) {
      const bool renumber = rng() % 2 == 0;
      (void)base.ReIndex(renumber);
      if (renumber) {
        std::int64_t n = 0;
        // Deleted entries keep their old numbers. As high drops to the count of active ones, a
        // later add may repeat the number of a deleted entry.
        for (Kept& k : model)
          if (!k.deleted) k.number = ++n;
        high = n;
      }
    } else {
      const std::uint16_t maxMsgs = static_cast<std::uint16_t>(rng() % 12);
      const bool renumber = rng() % 2 == 0;
      THudsonPackStats s;
      base.Pack(s, 0, maxMsgs, renumber, rng() % 2 == 0, 46024.5);
      ASSERT_TRUE(base.IsOpen);
      // Deleted entries go first and do not count toward maxMsgs: of 8 entries with 2 deleted and
      // a limit of 5, one more is dropped, from the front.
      std::erase_if(model, [](const Kept& k) { return k.deleted; });
      if (maxMsgs > 0 && model.size() > maxMsgs) model.erase(model.begin(), model.end() - maxMsgs);
      // Without renumbering high stays as it was, even when the pack dropped the last message.
      if (renumber) {
        std::int64_t n = 0;
        for (Kept& k : model) k.number = ++n;
        high = n;
      }
    }
    std::vector<std::string> want;
    std::int64_t active = 0;
    for (const Kept& k : model) {
      want.push_back(std::to_string(k.number) + ":" + k.subject);
      if (!k.deleted) ++active;
    }
    ASSERT_EQ(this->List(base), want) << "step " << step;
    // Delete only sets the header bit and does not touch the count in the base record, so the
    // count is compared only after steps that take it anew.
    if (what >= 7) {
      EXPECT_EQ(static_cast<std::int64_t>(base.Info.TotalActive), active) << "step " << step;
    }
  }
}

// Hudson's first add, every byte by hand.
TEST(HudsonBase, FirstAddWritesTheFormatBytes) {
  ResetBaseUpdateState();
  TempDir dir;
  for (const char* f : kHudsonFiles) WriteAll(dir.file(f), std::string());
  THudsonBase base(dir.path().string());  // the "/" is added
  EXPECT_EQ(base.BasePath, dir.dir());
  ASSERT_TRUE(base.Open());
  THudsonMessage m;
  m.Board = 1;
  m.From = "Joe";
  m.To = "Sysop";
  m.Subject = "Hi";
  m.Time = "14:05";
  m.Date = "01-02-26";
  // 0x60 sets bits 5 and 6, and bit 6 marks a local message.
  m.MsgAttr = 0x60;
  m.OrigZone = 2;
  m.OrigNet = 280;
  m.OrigNode = 1;
  m.DestZone = 2;
  m.DestNet = 280;
  m.DestNode = 2;
  m.Text = "Hello\r";
  ASSERT_TRUE(base.AddMessage(m));
  EXPECT_EQ(m.MessageNumber, 1);
  // Lowest, highest and total, then 1 for board 1; the other 199 boards fill the 398 zero bytes.
  EXPECT_EQ(ReadAll(dir.file("MSGINFO.BBS")), Bytes().u16(1).u16(1).u16(1).u16(1).zeros(398).b);
  EXPECT_EQ(ReadAll(dir.file("MSGIDX.BBS")), Bytes().u16(1).u8(1).b);
  // To comes before From and the destination before the origin, so the nodes read 2, then 1. A
  // string is a length byte, its characters and zeros up to the full width: Sysop takes 1 + 5 + 30
  // = 36 bytes.
  EXPECT_EQ(ReadAll(dir.file("MSGHDR.BBS")),
            Bytes().u16(1).u16(0).u16(0).u16(0).u16(0).u16(1).u16(280).u16(2).u16(280).u16(1)
                .u8(2).u8(2).u16(0).u8(0x60).u8(0).u8(1)
                .u8(5).str("14:05").u8(8).str("01-02-26")
                .u8(5).str("Sysop").zeros(30).u8(3).str("Joe").zeros(32).u8(2).str("Hi").zeros(70).b);
  // 1 + 6 + 249 = 256: a short text still fills its whole block, padded with zeros.
  EXPECT_EQ(ReadAll(dir.file("MSGTXT.BBS")), Bytes().u8(6).str("Hello\r").zeros(249).b);
  EXPECT_EQ(ReadAll(dir.file("MSGTOIDX.BBS")), Bytes().u8(5).str("Sysop").zeros(30).b);
  HudsonIdxRec idx{};
  ASSERT_TRUE(base.ReadIdx(0, idx));
  EXPECT_EQ(idx.MessageNumber, 1);
  // One entry was written, so index 1 is past the end.
  EXPECT_FALSE(base.ReadIdx(1, idx));
  EXPECT_TRUE(THudsonBase::HasAttrBit5(0x60));
  EXPECT_TRUE(THudsonBase::IsLocal(0x60));
  EXPECT_FALSE(THudsonBase::IsDeleted(0x60));
  EXPECT_FALSE(THudsonBase::IsReceived(0x60));
}

TEST(HudsonBase, DatesAndLimits) {
  // Two-digit years turn at 50: 49 is read as 2049 and 50 as 1950. The result counts days from
  // 1899-12-30, and 0.0 stands for a date that cannot be read.
  EXPECT_EQ(THudsonBase::ParseDate("12-31-49"), 54788.0);
  EXPECT_EQ(THudsonBase::ParseDate("01-01-50"), 18264.0);
  EXPECT_EQ(THudsonBase::ParseDate("13-01-99"), 0.0);
  EXPECT_EQ(THudsonBase::ParseDate("ab-01-99"), 0.0);
  EXPECT_EQ(THudsonBase::ParseDate("01-01-5"), 0.0);
  EXPECT_EQ(THudsonBase::FormatDate(46024.75), "01-02-26");
  // The fraction is the time of day: 0.75 * 24 = 18 hours.
  EXPECT_EQ(THudsonBase::FormatTime(46024.75), "18:00");

  ResetBaseUpdateState();
  TempDir dir;
  for (const char* f : kHudsonFiles) WriteAll(dir.file(f), std::string());
  THudsonBase base(dir.dir());
  ASSERT_TRUE(base.Open());
  THudsonMessage m;
  m.Board = 201;  // stored, counted on no board
  ASSERT_TRUE(base.AddMessage(m));
  EXPECT_EQ(base.Info.TotalActive, 1);
  for (const auto& b : base.Info.BoardActive) EXPECT_EQ(b, 0);
  base.Info.HighMsg = 65535;
  // Written out because an add counts on from the record in the file, not from the copy in memory.
  base.WriteInfo();
  const auto hdr = ReadAll(dir.file("MSGHDR.BBS"));
  EXPECT_FALSE(base.AddMessage(m));  // no number left
  EXPECT_EQ(ReadAll(dir.file("MSGHDR.BBS")), hdr);
}

TEST(GoldBase, WideNumbersBoardsAndBlocks) {
  ResetBaseUpdateState();
  TempDir dir;
  for (const char* f : kGoldFiles) WriteAll(dir.file(f), std::string());
  // A sparse text file past 16 MB: the next text starts above block 65,535.
  std::filesystem::resize_file(dir.file("MSGTXT.DAT"), std::uintmax_t{65536} * 256);
  TGoldBase base(dir.dir());
  ASSERT_TRUE(base.Open());
  TGoldBaseMessage m;
  m.Board = 500;
  m.Text = "far away\r";
  ASSERT_TRUE(base.AddMessage(m));
  GoldBaseHdrRec h{};
  ASSERT_TRUE(base.ReadHdr(0, h));
  // One more than 16 bits can hold; a narrowed value would come back as 0.
  EXPECT_EQ(h.StartBlock, 65536);
  TGoldBaseMessage r;
  ASSERT_TRUE(base.ReadMessage(0, r));
  EXPECT_EQ(r.Text, "far away\r");
  EXPECT_EQ(base.Info.BoardActive[499], 1);
  m.Board = 501;
  ASSERT_TRUE(base.AddMessage(m));
  // Board 501 lies past the last counter, so the message raises TotalActive but leaves the count
  // of board 500 alone.
  EXPECT_EQ(base.Info.BoardActive[499], 1);
  EXPECT_EQ(base.Info.TotalActive, 2);

  base.Info.HighMsg = 70000;
  base.WriteInfo();
  ASSERT_TRUE(base.AddMessage(m));
  EXPECT_EQ(m.MessageNumber, 70001);
  const auto idx = ReadAll(dir.file("MSGIDX.DAT"));
  // Skips the two earlier entries of 6 bytes each. The number 70001 is over 65,535, so it shows
  // that the index stores 32 bits.
  EXPECT_EQ(std::vector<std::uint8_t>(idx.begin() + 12, idx.end()), Bytes().u32(70001).u16(501).b);
  // Renumbering closes the gap: 1, 2 and 70001 become 1, 2 and 3.
  EXPECT_EQ(base.ReIndex(true).Active, 3);
  for (std::int32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(base.ReadMessage(i, r));
    EXPECT_EQ(r.MessageNumber, i + 1);
  }
  // A negative start block gives an empty text.
  std::string text = "x";
  base.ReadText(text, -5, 1);
  EXPECT_EQ(text, "");
  auto bytes = ReadAll(dir.file("MSGIDX.DAT"));
  // 13 bytes are two whole entries and one byte over, and the partial entry is not counted.
  bytes.resize(13);
  WriteAll(dir.file("MSGIDX.DAT"), bytes);
  EXPECT_EQ(base.Count(), 2);
}

}  // namespace
}  // namespace tvx
