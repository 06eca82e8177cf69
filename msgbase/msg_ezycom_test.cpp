/*
 * Runs the EzyCom base on real files in a temporary directory and compares the bytes on disk with
 * images built by hand. The fixture's helpers make a message, post it with its shared-file
 * updates, mark it deleted and list the subjects; the tests use them from single records up to
 * packs, two competing processes and a random run against a model. Lock waits and failing writes
 * are steered through BaseUpdateState(), which outlives a test, so the fixture resets it before
 * and after. Many updates report nothing to the caller, so the tests judge them by the files.
 */
#include "msgbase/msg_ezycom.h"

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/base/runerror.h"
#include "common/strings.h"
#include "common/testing/test_support.h"
#include "msgbase/base_test_support.h"
#include "msgbase/basefiles.h"

namespace tvx {
namespace {

using testing::Bytes;
using testing::LockHolder;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

// Stands in for the pause between two tries for a lock, so tests that meet a held lock do not
// sleep.
void NoWait(std::int16_t) {}

// 2024-01-15 08:05:08 as a DOS packed date-time and as a TDateTime.
constexpr std::int32_t kDos = 0x582F40A4;
constexpr double kDay = 45306.0;
// 08:05:08 is 28800 + 300 + 8 = 29108 seconds into the day. The seconds are even because a DOS
// time counts in steps of two, so the moment converts both ways without loss.
constexpr double kMoment = kDay + 29108.0 / 86400.0;

class EzyComTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetBaseUpdateState();
    BaseUpdateState().wait = NoWait;
  }
  // Needed even though SetUp resets too: a failed assertion can leave a test while its own wait,
  // lockTries or failWriteAt is still set.
  void TearDown() override { ResetBaseUpdateState(); }

  // For a one-digit n the text is 7 bytes, 8 with the stored NUL; PackLimits counts on that size.
  // Attribute 0x60 sets bits 5 and 6 and leaves bit 0 clear, so the message starts undeleted.
  static TEzyComMessage Msg(int n, std::int32_t postDate = kDos) {
    TEzyComMessage m;
    m.From = "From " + std::to_string(n);
    m.To = "To " + std::to_string(n);
    m.Subject = "Subject " + std::to_string(n);
    m.PostDate = postDate;
    m.MsgAttr = 0x60;
    m.Text = "Text " + std::to_string(n) + "\r";
    return m;
  }
  // The posting writer's steps: add, then the three shared files.
  static void Post(TEzyComBase& base, TEzyComMessage& m) {
    // A failure here returns from Post only, leaving the shared files alone; the calling test
    // carries on with the failure recorded.
    ASSERT_TRUE(base.AddMessage(m));
    // The number of the message just appended is also the number of messages in the area, so it
    // serves as the count.
    base.SetMsgCount(m.Number);
    base.SetExportFlag(true);
    base.AddFastEntry(m.To, m.Number);
  }
  // Sets bit 0 in the stored header and writes the rest back as read. The message keeps its
  // position, can still be read and still counts until a pack drops it.
  static void Delete(TEzyComBase& base, std::int32_t i) {
    EzyMsgHdrRecord h{};
    ASSERT_TRUE(base.ReadHdr(i, h));
    h.MsgAttr = static_cast<std::uint8_t>(h.MsgAttr | 1);
    base.WriteHdr(i, h);
  }
  // Also checks that each message's Number is its position + 1, so a list compared after a pack
  // covers the renumbering too.
  static std::vector<std::string> Subjects(TEzyComBase& base) {
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < base.Count(); ++i) {
      TEzyComMessage m;
      EXPECT_TRUE(base.ReadMessage(i, m));
      EXPECT_EQ(m.Number, i + 1);
      out.push_back(m.Subject);
    }
    return out;
  }
  std::string area(const std::string& name, int dir = 1) const {
    return base.file("AREA" + std::to_string(dir) + "/" + name);
  }
  TempDir base;
};

TEST_F(EzyComTest, NamesOfAreasAndFiles) {
  struct Case {
    std::uint16_t area;
    std::uint8_t format;
    const char *dir, *hdr, *txt;
    std::uint16_t number;
  };
  // Area 100 is the last of its directory: 99 div 100 + 1 = 1 and 99 mod 100 + 1 = 100. Area 101
  // starts the next one. The highest area a word can hold, 65535, gives 655 + 1 = 656 and 34 + 1 =
  // 35. Types 12 and 0 both take the five-digit names.
  const Case cases[] = {
      {1, 4, "AREA1", "MSGH001.BBS", "MSGT001.BBS", 1},     {100, 4, "AREA1", "MSGH100.BBS", "MSGT100.BBS", 100},
      {101, 4, "AREA2", "MSGH001.BBS", "MSGT001.BBS", 1},   {101, 12, "AREA2", "MH00001.BBS", "MT00001.BBS", 1},
      {205, 4, "AREA3", "MSGH005.BBS", "MSGT005.BBS", 5},   {205, 0, "AREA3", "MH00005.BBS", "MT00005.BBS", 5},
      {65535, 4, "AREA656", "MSGH035.BBS", "MSGT035.BBS", 35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area);
    EXPECT_EQ(TEzyComBase::AreaDirName(c.area), c.dir);
    EXPECT_EQ(TEzyComBase::FileNumber(c.area), c.number);
    EXPECT_EQ(TEzyComBase::HeaderFileName(c.format, c.area), c.hdr);
    EXPECT_EQ(TEzyComBase::TextFileName(c.format, c.area), c.txt);
    TEzyComBase b("/x/", c.area, c.format);
    EXPECT_EQ(b.HeaderFileName(), c.hdr);
    EXPECT_EQ(b.TextFileName(), c.txt);
    EXPECT_EQ(b.AreaDir(), std::string("/x/") + c.dir + "/");
  }
  EXPECT_EQ(TEzyComBase("/bbs/msg", 1, 4).BaseDir, "/bbs/msg/");
  EXPECT_EQ(TEzyComBase("", 1, 4).BaseDir, "");
  TEzyComBase b("/bbs", 1, 4);
  EXPECT_TRUE(b.ReadOnly);
  EXPECT_FALSE(b.IsOpen);
  EXPECT_EQ(b.Count(), 0);
}

TEST_F(EzyComTest, OpenCreatesTheAreaAndRefusesAreaZero) {
  TEzyComBase ro(base.path().string(), 205, 4);
  EXPECT_FALSE(ro.OpenReadOnly());  // nothing there, nothing made
  EXPECT_FALSE(std::filesystem::exists(base.file("AREA3")));

  TEzyComBase b(base.path().string(), 205, 4);
  ASSERT_TRUE(b.Open());
  EXPECT_FALSE(b.ReadOnly);
  EXPECT_EQ(b.Count(), 0);
  EXPECT_EQ(ReadAll(area("MSGH005.BBS", 3)).size(), 0u);
  EXPECT_EQ(ReadAll(area("MSGT005.BBS", 3)).size(), 0u);
  b.Close();
  ASSERT_TRUE(ro.OpenReadOnly());
  EXPECT_TRUE(ro.ReadOnly);
  TEzyComMessage m = Msg(1);
  // The files exist by now, so it is the read-only mode alone that refuses the add.
  EXPECT_FALSE(ro.AddMessage(m));

  // Area 0 would wrap to "AREA656" and a 128 KB count file: refused.
  TEzyComBase zero(base.path().string(), 0, 4);
  EXPECT_FALSE(zero.Open());
  EXPECT_FALSE(zero.OpenReadOnly());
  // The shared-file updates work on a base that was never opened, so the refusal in Open does not
  // cover them and they have to turn area 0 away themselves.
  zero.SetMsgCount(3);
  zero.SetExportFlag(true);
  zero.AddFastEntry("Sysop", 1);
  EXPECT_FALSE(std::filesystem::exists(base.file("AREA656")));
  for (const char* f : {"MSGCOUNT.BBS", "MSGEXPRT.BBS", "MSGFAST.BBS"}) EXPECT_FALSE(std::filesystem::exists(base.file(f)));
}

TEST_F(EzyComTest, LowerCaseFilesAreFoundAndKept) {
  std::filesystem::create_directory(base.file("AREA1"));
  WriteAll(area("msgh002.bbs"), std::string());
  WriteAll(area("msgt002.bbs"), std::string());
  TEzyComBase b(base.dir(), 2, 4);
  ASSERT_TRUE(b.Open());
  EXPECT_EQ(b.HdrFile.Name(), area("msgh002.bbs"));
  EXPECT_EQ(b.TxtFile.Name(), area("msgt002.bbs"));
  for (int n = 1; n <= 3; ++n) {
    TEzyComMessage m = Msg(n);
    ASSERT_TRUE(b.AddMessage(m));
  }
  Delete(b, 0);
  TEzyComPackStats s;
  b.Pack(s, 0, 0, true, kDay);
  ASSERT_TRUE(b.IsOpen);
  EXPECT_EQ(Subjects(b), (std::vector<std::string>{"Subject 2", "Subject 3"}));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(base.file("AREA1"))) names.push_back(e.path().filename());
  // A directory iterator gives names in no fixed order.
  std::sort(names.begin(), names.end());
  // The exact list shows that the backups follow the lower case of the files, and that the pack
  // leaves neither a capital-letter twin nor a temporary file.
  EXPECT_EQ(names, (std::vector<std::string>{"msgh002.bak", "msgh002.bbs", "msgt002.bak", "msgt002.bbs"}));
}

// The first two adds, every byte by hand.
TEST_F(EzyComTest, AddMessageWritesTheFormatBytes) {
  TEzyComBase b(base.dir(), 1, 4);
  ASSERT_TRUE(b.Open());
  TEzyComMessage m;
  m.Number = 77;  // not used
  m.Area = 9;
  m.Word1 = 1;
  m.Word2 = 2;
  m.DestZone = 2;
  m.DestNet = 280;
  m.DestNode = 2;
  m.OrigZone = 2;
  m.OrigNet = 280;
  m.OrigNode = 1;
  m.OrigPoint = 3;
  m.Cost = 7;
  m.MsgAttr = 0x60;
  m.Attr2 = 8;
  m.Attr3 = 9;
  m.PostDate = kDos;
  m.Date2 = 0x11223344;
  m.To = "Sysop";
  m.From = "Joe";
  m.Subject = "Hi";
  m.Text = "Hello\r";
  ASSERT_TRUE(b.AddMessage(m));
  EXPECT_EQ(m.Number, 1);
  EXPECT_EQ(m.Area, 1);
  TEzyComMessage empty;
  // A default message shows the other extreme: its header is zero but for the text's place and
  // length, since even an empty text stores its NUL.
  ASSERT_TRUE(b.AddMessage(empty));
  EXPECT_EQ(empty.Number, 2);

  Bytes want;
  // A string field is a length byte and its full room, the unused part zero: "Sysop" takes 1 + 5 +
  // 30 = 36 bytes. The pieces add up to 12 + 16 + 2 + 3 + 8 + 36 + 36 + 73 = 186.
  want.u16(1).u16(2).u32(0).u32(7)  // text at 0, 7 bytes with its NUL
      .u16(2).u16(280).u16(2).u16(0).u16(2).u16(280).u16(1).u16(3)  // destination, then origin
      .u16(7).u8(0x60).u8(8).u8(9).u32(kDos).u32(0x11223344)
      .u8(5).str("Sysop").zeros(30).u8(3).str("Joe").zeros(32).u8(2).str("Hi").zeros(70);
  ASSERT_EQ(want.b.size(), 186u);
  want.u16(0).u16(0).u32(7).u32(1).zeros(186 - 12);  // the empty text: one NUL at 7
  EXPECT_EQ(ReadAll(area("MSGH001.BBS")), want.b);
  EXPECT_EQ(ReadAll(area("MSGT001.BBS")), Bytes().str("Hello\r").u8(0).u8(0).b);

  TEzyComMessage r;
  ASSERT_TRUE(b.ReadMessage(0, r));
  EXPECT_EQ(r.Number, 1);
  EXPECT_EQ(r.Area, 1);
  EXPECT_EQ(r.To, "Sysop");
  EXPECT_EQ(r.From, "Joe");
  EXPECT_EQ(r.OrigPoint, 3);
  EXPECT_EQ(r.DestNode, 2);
  EXPECT_EQ(r.Date2, 0x11223344);
  EXPECT_EQ(r.Attr3, 9);
  EXPECT_EQ(r.Text, "Hello\r");
  ASSERT_TRUE(b.ReadMessage(1, r));
  EXPECT_EQ(r.Text, "");
  // A read past the last message fails and also clears the message passed in, so the caller is not
  // left with fields of the one read before.
  EXPECT_FALSE(b.ReadMessage(2, r));
  EXPECT_EQ(r.Number, 0);
}

TEST_F(EzyComTest, TextsAndRecordsAtTheirEdges) {
  TEzyComBase b(base.dir(), 1, 4);
  ASSERT_TRUE(b.Open());
  TEzyComMessage m = Msg(1);
  m.Text = std::string("ab\0\0", 4);  // two NULs of its own: only the stored one goes
  ASSERT_TRUE(b.AddMessage(m));
  TEzyComMessage r;
  ASSERT_TRUE(b.ReadMessage(0, r));
  EXPECT_EQ(r.Text, std::string("ab\0\0", 4));
  // The text file holds 5 bytes, the four of the text and the stored NUL. A request for 100 is cut
  // to those 5 and then loses one NUL.
  EXPECT_EQ(b.ReadText(0, 100), std::string("ab\0\0", 4));  // cut at the end of the file
  EXPECT_EQ(b.ReadText(5, 1), "");
  EXPECT_EQ(b.ReadText(9, 4), "");
  EXPECT_EQ(b.ReadText(0, 0), "");
  EXPECT_EQ(b.ReadText(-1, 3), "");

  // Damage left a partial header: only whole ones count, the next add takes its place.
  auto bytes = ReadAll(area("MSGH001.BBS"));
  // One whole header and 50 stray bytes make 236 bytes, and 236 div 186 = 1 message. The base
  // stays open meanwhile, so Count has to go by the file's present size.
  bytes.resize(186 + 50, 0x55);
  WriteAll(area("MSGH001.BBS"), bytes);
  EXPECT_EQ(b.Count(), 1);
  EzyMsgHdrRecord h{};
  EXPECT_FALSE(b.ReadHdr(1, h));
  // WriteHdr returns nothing, so the unchanged file size is the sign that it wrote nothing.
  b.WriteHdr(1, h);  // beyond the file: nothing
  EXPECT_EQ(ReadAll(area("MSGH001.BBS")).size(), 236u);
  m = Msg(2);
  ASSERT_TRUE(b.AddMessage(m));
  EXPECT_EQ(m.Number, 2);
  // The new header goes to 1 * 186, over the stray bytes, and the file ends at 2 * 186 = 372.
  // Appending at the old end would have given 236 + 186 = 422 and put the header off its 186-byte
  // step.
  EXPECT_EQ(ReadAll(area("MSGH001.BBS")).size(), 372u);
  ASSERT_TRUE(b.ReadMessage(1, r));
  EXPECT_EQ(r.Text, "Text 2\r");
}

TEST_F(EzyComTest, SharedFilesByHand) {
  TEzyComBase b(base.dir(), 5, 4);
  b.SetMsgCount(0x0102);
  // Area 5's word lies at (5 - 1) * 2 = 8, and the room before it is filled with zeros. The two
  // bytes of 0x0102 differ, so a wrong byte order would show.
  EXPECT_EQ(ReadAll(base.file("MSGCOUNT.BBS")), Bytes().zeros(8).u16(0x0102).b);
  TEzyComBase two(base.dir(), 2, 4);
  two.SetMsgCount(9);
  EXPECT_EQ(ReadAll(base.file("MSGCOUNT.BBS")), Bytes().zeros(2).u16(9).zeros(4).u16(0x0102).b);
  // An odd length is filled in pairs.
  WriteAll(base.file("MSGCOUNT.BBS"), Bytes().zeros(3).b);
  TEzyComBase(base.dir(), 3, 4).SetMsgCount(1);
  // Area 3's word takes bytes 4 and 5. Growing by two from 3 gives 5, then 7, the first length
  // that holds the word, which leaves one zero byte behind it.
  EXPECT_EQ(ReadAll(base.file("MSGCOUNT.BBS")), Bytes().zeros(4).u16(1).zeros(1).b);

  b.SetExportFlag(true);
  EXPECT_EQ(ReadAll(base.file("MSGEXPRT.BBS")), Bytes().zeros(4).u8(1).b);
  two.SetExportFlag(true);
  b.SetExportFlag(false);
  // Clearing a flag writes a zero in its place; the file keeps its 5 bytes, and area 2's flag
  // beside it stays set.
  EXPECT_EQ(ReadAll(base.file("MSGEXPRT.BBS")), Bytes().zeros(1).u8(1).zeros(3).b);

  EXPECT_EQ(TEzyComBase::NameCrc("Sysop"), static_cast<std::int32_t>(0x7DE490F9));
  EXPECT_EQ(TEzyComBase::NameCrc("SYSOP"), TEzyComBase::NameCrc("sysop"));
  b.AddFastEntry("Sysop", 3);
  two.AddFastEntry("Sysop", 0x0201);
  // Entries are appended in the order of the calls, and the same name in two areas gets two
  // entries with the same CRC.
  EXPECT_EQ(ReadAll(base.file("MSGFAST.BBS")),
            Bytes().u32(0x7DE490F9).u16(5).u16(3).u32(0x7DE490F9).u16(2).u16(0x0201).b);

  // A lower-case shared file is the one updated.
  std::filesystem::rename(base.file("MSGEXPRT.BBS"), base.file("msgexprt.bbs"));
  b.SetExportFlag(true);
  EXPECT_FALSE(std::filesystem::exists(base.file("MSGEXPRT.BBS")));
  EXPECT_EQ(ReadAll(base.file("msgexprt.bbs")), Bytes().zeros(1).u8(1).zeros(2).u8(1).b);

  // A shared file whose lock another program holds is left alone.
  {
    LockHolder holder(base.file("MSGCOUNT.BBS"));
    ASSERT_TRUE(holder.locked());
    const auto before = ReadAll(base.file("MSGCOUNT.BBS"));
    // The update gives up without a word, so only the comparison with the bytes read before can
    // tell that it was refused.
    b.SetMsgCount(4);
    EXPECT_EQ(ReadAll(base.file("MSGCOUNT.BBS")), before);
  }
  // A base directory that is not there: swallowed.
  TEzyComBase nowhere(base.file("none/x"), 1, 4);
  // The test passes here if nothing is raised; both calls fail on the directory and have no result
  // to look at.
  nowhere.SetMsgCount(1);
  nowhere.AddFastEntry("Sysop", 1);
}

TEST_F(EzyComTest, DateConversions) {
  // The tolerance of 1e-9 day is under a tenth of a millisecond, room for the rounding of the
  // fraction and far less than a second.
  EXPECT_NEAR(TEzyComBase::DosToDateTime(kDos), kMoment, 1e-9);
  EXPECT_EQ(TEzyComBase::DateTimeToDos(kMoment), kDos);
  EXPECT_EQ(TEzyComBase::DosToText(kDos), "2024-01-15 08:05:08");
  // An odd second is dropped to the even one below.
  EXPECT_EQ(TEzyComBase::DateTimeToDos(kMoment + 1.0 / 86400), kDos);
  // A year before 1980 becomes 1980, month and day kept: 1979-06-10 12:00.
  TDateTime d1979 = 0;
  ASSERT_TRUE(EncodeMsgDate(1979, 6, 10, d1979));
  // Year field 0 stands for 1980, so only month, day and hour leave bits in the result; the half
  // day added is the 12.
  EXPECT_EQ(TEzyComBase::DateTimeToDos(d1979 + 0.5), (6 << 21) | (10 << 16) | (12 << 11));
  const std::uint32_t y44 = 44u << 25;
  struct Bad {
    std::uint32_t dos;
    const char* text;
  };
  // Each value fits its bit field but names no real moment. The seconds field counts in twos, so
  // 30 reads as 60. DosToText prints the fields as they are, while DosToDateTime has to answer 0.
  const Bad bad[] = {
      {y44 | (13u << 21) | (15u << 16), "2024-13-15 00:00:00"},  // month 13
      {y44 | (2u << 21) | (31u << 16), "2024-02-31 00:00:00"},   // 31 February
      {y44 | (0u << 21) | (15u << 16), "2024-00-15 00:00:00"},   // month 0
      {y44 | (1u << 21) | (0u << 16), "2024-01-00 00:00:00"},    // day 0
      {y44 | (1u << 21) | (15u << 16) | (24u << 11), "2024-01-15 24:00:00"},
      {y44 | (1u << 21) | (15u << 16) | 30u, "2024-01-15 00:00:60"},
      {0, "1980-00-00 00:00:00"},
  };
  for (const Bad& b : bad) {
    EXPECT_EQ(TEzyComBase::DosToDateTime(static_cast<std::int32_t>(b.dos)), 0.0) << b.text;
    EXPECT_EQ(TEzyComBase::DosToText(static_cast<std::int32_t>(b.dos)), b.text);
  }
  // The valid neighbour of the bad February date: 2024 is a leap year, and 16 days to the end of
  // January plus 29 make the 45.
  EXPECT_EQ(TEzyComBase::DosToDateTime(static_cast<std::int32_t>(y44 | (2u << 21) | (29u << 16))), kDay + 45);
}

TEST_F(EzyComTest, AttributeTests) {
  using B = TEzyComBase;
  const std::uint8_t all = 0xFF;
  for (bool (*test)(std::uint8_t) : {B::IsDeleted, B::HasAttrBit1, B::HasAttrBit3, B::IsReceived, B::HasAttrBit5,
                                     B::IsLocal, B::HasAttrBit7}) {
    EXPECT_TRUE(test(all));
    EXPECT_FALSE(test(0x04));  // bit 2 has no test
  }
  const std::pair<bool (*)(std::uint8_t), std::uint8_t> bits[] = {
      {B::IsDeleted, 0x01}, {B::HasAttrBit1, 0x02}, {B::HasAttrBit3, 0x08}, {B::IsReceived, 0x10},
      {B::HasAttrBit5, 0x20}, {B::IsLocal, 0x40}, {B::HasAttrBit7, 0x80}};
  for (const auto& [test, bit] : bits) {
    EXPECT_TRUE(test(bit));
    // With the other seven bits set, a test that looked at more than its own bit would answer
    // true.
    EXPECT_FALSE(test(static_cast<std::uint8_t>(~bit)));
  }
}

TEST_F(EzyComTest, PackLimits) {
  TEzyComBase b(base.dir(), 1, 4);
  ASSERT_TRUE(b.Open());
  const double now = kDay + 0.5;
  // Ages in whole days: 31 and a half (dropped), 30 and a half (kept); no date, a bad date.
  const std::int32_t dates[] = {TEzyComBase::DateTimeToDos(kDay - 31), TEzyComBase::DateTimeToDos(kDay - 30), 0,
                                static_cast<std::int32_t>((44u << 25) | (13u << 21) | (1u << 16)), kDos, kDos};
  for (int n = 0; n < 6; ++n) {
    TEzyComMessage m = Msg(n + 1, dates[n]);
    ASSERT_TRUE(b.AddMessage(m));
  }
  Delete(b, 4);
  TEzyComPackStats s;
  // A limit of 0 means none, so even the message of 31 days stays.
  b.Pack(s, 0, 0, false, now);  // only the deleted one goes
  ASSERT_TRUE(b.IsOpen);
  EXPECT_EQ(s.Total, 6);
  EXPECT_EQ(s.Deleted, 1);
  EXPECT_EQ(s.Kept, 5);
  EXPECT_EQ(s.Purged, 0);
  // Both files are counted: six headers and six texts of 8 bytes, 1116 + 48 = 1164.
  EXPECT_EQ(s.BytesBefore, 6 * 186 + 6 * 8);
  EXPECT_EQ(s.BytesAfter, 5 * 186 + 5 * 8);
  b.Pack(s, 30, 0, false, now);
  EXPECT_EQ(s.Purged, 1);
  EXPECT_EQ(Subjects(b), (std::vector<std::string>{"Subject 2", "Subject 3", "Subject 4", "Subject 6"}));
  b.Pack(s, 0, 3, false, now);  // the last three undeleted ones
  // Four messages were left and three may stay, so the oldest goes. The same stats object is
  // passed each time, and the 1 shows that its figures start afresh rather than add up.
  EXPECT_EQ(s.Purged, 1);
  EXPECT_EQ(Subjects(b), (std::vector<std::string>{"Subject 3", "Subject 4", "Subject 6"}));
  TEzyComMessage r;
  ASSERT_TRUE(b.ReadMessage(2, r));
  // Message 6 now sits at position 2, so this also proves that its header was given the text's new
  // offset.
  EXPECT_EQ(r.Text, "Text 6\r");
  EXPECT_FALSE(std::filesystem::exists(area("MSGH001.BAK")));

  // Closed or read-only: nothing.
  b.Close();
  b.Pack(s, 0, 1, false, now);
  // The object still held the figures of the last pack; a refused pack clears them too.
  EXPECT_EQ(s.Total, 0);
  ASSERT_TRUE(b.OpenReadOnly());
  b.Pack(s, 0, 1, false, now);
  EXPECT_EQ(s.Total, 0);
  EXPECT_EQ(b.Count(), 3);
}

TEST_F(EzyComTest, PackKeepsBackupsPerAreaAndTheSharedFilesTrue) {
  TEzyComBase one(base.dir(), 1, 4), two(base.dir(), 2, 4);
  ASSERT_TRUE(one.Open());
  ASSERT_TRUE(two.Open());
  // Posting to the two areas in turn mixes their entries in MSGFAST.BBS, so the pack of one area
  // has to pick its own out from between the other's.
  for (int n = 1; n <= 4; ++n) {
    TEzyComMessage m = Msg(n);
    Post(one, m);
    TEzyComMessage t = Msg(10 + n);
    Post(two, t);
  }
  const auto hdr1 = ReadAll(area("MSGH001.BBS")), txt1 = ReadAll(area("MSGT001.BBS"));
  TEzyComPackStats s;
  // Nothing is deleted and no limit is set, yet the files are still switched and the old ones kept
  // as backups.
  one.Pack(s, 0, 0, true, kDay);
  EXPECT_EQ(ReadAll(area("MSGH001.BAK")), hdr1);
  EXPECT_EQ(ReadAll(area("MSGT001.BAK")), txt1);

  Delete(two, 1);
  // Message 12 is deleted and does not count towards the limit. Of 11, 13 and 14 the last two
  // stay, so 11 is purged.
  two.Pack(s, 0, 2, false, kDay);  // keeps 13 and 14 as numbers 1 and 2
  ASSERT_EQ(s.Kept, 2);
  EXPECT_EQ(Subjects(two), (std::vector<std::string>{"Subject 13", "Subject 14"}));
  EXPECT_EQ(ReadAll(area("MSGH001.BAK")), hdr1);  // area 1's backup is its own
  EXPECT_FALSE(std::filesystem::exists(area("MSGH002.BAK")));
  EXPECT_EQ(ReadAll(base.file("MSGCOUNT.BBS")), Bytes().u16(4).u16(2).b);
  auto crc = [](const char* name) { return static_cast<std::uint32_t>(TEzyComBase::NameCrc(name)); };
  // The entries of 11 and 12 are gone, those of 13 and 14 change from 3 and 4 to 1 and 2, and the
  // rest keep their numbers and their order.
  EXPECT_EQ(ReadAll(base.file("MSGFAST.BBS")), Bytes()
                                                   .u32(crc("To 1")).u16(1).u16(1)
                                                   .u32(crc("To 2")).u16(1).u16(2)
                                                   .u32(crc("To 3")).u16(1).u16(3)
                                                   .u32(crc("To 13")).u16(2).u16(1)
                                                   .u32(crc("To 4")).u16(1).u16(4)
                                                   .u32(crc("To 14")).u16(2).u16(2)
                                                   .b);
  EXPECT_EQ(ReadAll(base.file("MSGEXPRT.BBS")), Bytes().u8(1).u8(1).b);
  TEzyComMessage m = Msg(15);
  Post(two, m);
  // Numbering goes on from the packed area's two messages, not from the four it once had.
  EXPECT_EQ(m.Number, 3);
}

TEST_F(EzyComTest, FailuresLeaveTheFilesAsTheyWere) {
  {
    TEzyComBase b(base.dir(), 1, 4);
    ASSERT_TRUE(b.Open());
    for (int n = 1; n <= 3; ++n) {
      TEzyComMessage m = Msg(n);
      Post(b, m);
    }
    Delete(b, 0);
  }
  const std::string files[] = {area("MSGH001.BBS"), area("MSGT001.BBS"), base.file("MSGCOUNT.BBS"),
                               base.file("MSGFAST.BBS"), base.file("MSGEXPRT.BBS")};
  auto snapshot = [&] {
    std::vector<std::vector<std::uint8_t>> out;
    for (const std::string& f : files) out.push_back(ReadAll(f));
    return out;
  };
  const auto before = snapshot();
  // Operation 0 is an add, operation 1 a pack. Each is repeated with the first write failing, then
  // the second and so on, until it runs through without an error; so each of its writes has failed
  // once.
  for (int op = 0; op < 2; ++op) {
    int failAt = 1;
    for (;; ++failAt) {
      SCOPED_TRACE(::testing::Message() << "op " << op << " write " << failAt);
      // Restores the start for each round, since the last round of the add succeeds and changes
      // the files before the pack has its turn.
      for (std::size_t i = 0; i < before.size(); ++i) WriteAll(files[i], before[i]);
      TEzyComBase b(base.dir(), 1, 4);
      ASSERT_TRUE(b.Open());
      // Set only after Open, so that the failure falls on a write of the operation itself.
      BaseUpdateState().failWriteAt = failAt;
      bool threw = false;
      try {
        TEzyComMessage m = Msg(9);
        m.Text.assign(200000, 'z');
        TEzyComPackStats s;
        if (op == 0) (void)b.AddMessage(m);
        if (op == 1) b.Pack(s, 0, 1, false, kDay);
      } catch (const RunError&) {
        threw = true;
      }
      BaseUpdateState().failWriteAt = 0;
      if (!threw) break;
      // A failed pack must leave the base closed. For the add nothing is asked about the base's
      // state, only that the files are back as they were.
      EXPECT_FALSE(b.IsOpen && op == 1);
      EXPECT_EQ(snapshot(), before);
      EXPECT_FALSE(std::filesystem::exists(area("MSGH001.BBS.tmp")));
      // Ends the loop if the operation never gets through.
      ASSERT_LT(failAt, 20);
    }
    // Had the first round not failed, the loop would have ended at 1 without testing a failure.
    EXPECT_GE(failAt, 2);
  }
}

TEST_F(EzyComTest, AddWaitsForTheUpdateLock) {
  TEzyComBase b(base.dir(), 1, 4);
  ASSERT_TRUE(b.Open());
  TEzyComMessage m = Msg(1);
  ASSERT_TRUE(b.AddMessage(m));
  const auto hdr = ReadAll(area("MSGH001.BBS")), txt = ReadAll(area("MSGT001.BBS"));
  {
    LockHolder holder(area("MSGH001.BBS"));
    ASSERT_TRUE(holder.locked());
    int waits = 0;
    static int* counter = nullptr;
    // The callback captures nothing, so it reaches the test's local counter through a static
    // pointer, set anew on each run.
    counter = &waits;
    BaseUpdateState().wait = [](std::int16_t) { ++*counter; };
    BaseUpdateState().lockTries = 3;
    EXPECT_FALSE(b.AddMessage(m));
    // Three tries have two pauses between them; there is no wait after the last one.
    EXPECT_EQ(waits, 2);
    TEzyComPackStats s;
    b.Pack(s, 0, 0, false, kDay);
    // The pack needs the same lock, and without it reports nothing and leaves both files alone.
    EXPECT_EQ(s.Total, 0);
    EXPECT_EQ(ReadAll(area("MSGH001.BBS")), hdr);
    EXPECT_EQ(ReadAll(area("MSGT001.BBS")), txt);
  }
  ASSERT_TRUE(b.AddMessage(m));
  EXPECT_EQ(m.Number, 2);
}

// Two processes posting in turns, each opening the area for every message: all
// 1,000 messages whole, and the count file at 1,000.
TEST_F(EzyComTest, TwoWritersGiveWholeMessages) {
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    if (children[c] == 0) {
      int added = 0;
      // Only a message that was really added moves the counter on, so each child's numbers have no
      // gaps; the limit on tries ends a child that cannot get in.
      for (int tries = 0; added < 500 && tries < 200000; ++tries) {
        TEzyComBase b(base.dir(), 1, 4);
        if (!b.Open()) {
          usleep(200);
          continue;
        }
        TEzyComMessage m = Msg(c * 1000 + added);
        // Letter and length together identify the message, so a text cut short or mixed with the
        // other child's would not compare equal.
        m.Text = std::string(static_cast<std::size_t>(100 + added), static_cast<char>('a' + c));
        if (b.AddMessage(m)) {
          ++added;
          // The base is still open deny-write at this point, which keeps the other process from
          // adding a message between this add and its count.
          b.SetMsgCount(m.Number);
        }
      }
      // Leaves without running destructors or exit handlers; otherwise the child would go on into
      // the checks below and remove the directory the other processes use.
      _exit(added == 500 ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  TEzyComBase b(base.dir(), 1, 4);
  ASSERT_TRUE(b.OpenReadOnly());
  ASSERT_EQ(b.Count(), 1000);
  int seen[2] = {0, 0};
  for (std::int32_t i = 0; i < 1000; ++i) {
    TEzyComMessage m;
    ASSERT_TRUE(b.ReadMessage(i, m));
    const int c = m.Text.empty() ? -1 : m.Text[0] - 'a';
    // Must stop the test here, because c is the index into seen and is -1 for an empty text.
    ASSERT_TRUE(c == 0 || c == 1) << i;
    // The two children's messages may interleave, but each child's own come in the order it added
    // them, so seen[c] gives the expected length.
    EXPECT_EQ(m.Text, std::string(static_cast<std::size_t>(100 + seen[c]), static_cast<char>('a' + c)));
    EXPECT_EQ(m.Subject, "Subject " + std::to_string(c * 1000 + seen[c]));
    ++seen[c];
  }
  EXPECT_EQ(ReadAll(base.file("MSGCOUNT.BBS")), Bytes().u16(1000).b);
}

// Random posts, deletes and packs against a plain list, checking the messages and
// the shared files after every step.
TEST_F(EzyComTest, ModelOfRandomSteps) {
  struct Kept {
    std::string subject, to, text;
    bool deleted;
  };
  std::vector<Kept> model;
  // Area 3's entries, which must stay as they are.
  TEzyComBase other(base.dir(), 3, 4);
  other.AddFastEntry("Someone", 1);
  TEzyComBase b(base.dir(), 1, 4);
  ASSERT_TRUE(b.Open());
  // A fixed seed gives the same steps on each run, so a reported step can be reached again.
  std::mt19937 rng(7);
  int serial = 0;
  std::uint16_t count = 0;
  for (int step = 0; step < 150; ++step) {
    // 0 to 5 posts, 6 and 7 delete, 8 and 9 pack; a delete drawn while the list is empty does
    // nothing, but the checks still run.
    const int what = static_cast<int>(rng() % 10);
    if (what < 6) {
      TEzyComMessage m = Msg(++serial);
      // Only five recipients, so many entries share a CRC and differ in their message number
      // alone.
      m.To = "To " + std::to_string(rng() % 5);
      m.Text = std::string(rng() % 3000, static_cast<char>('a' + serial % 26));
      Post(b, m);
      ASSERT_EQ(m.Number, model.size() + 1);
      count = m.Number;
      model.push_back({m.Subject, m.To, m.Text, false});
    } else if (what < 8 && !model.empty()) {
      const std::size_t i = rng() % model.size();
      Delete(b, static_cast<std::int32_t>(i));
      // The entry stays in the list, because a deleted message keeps its number, its place in the
      // count and its look-up entry until a pack.
      model[i].deleted = true;
    } else if (what >= 8) {
      const auto maxMsgs = static_cast<std::uint16_t>(rng() % 15);
      TEzyComPackStats s;
      b.Pack(s, 0, maxMsgs, rng() % 2 == 0, kDay);
      ASSERT_TRUE(b.IsOpen);
      std::erase_if(model, [](const Kept& k) { return k.deleted; });
      // Has to follow the removal of the deleted ones, as the limit counts undeleted messages
      // only. With 20 messages, 4 of them deleted, and a limit of 10, 16 remain and the first 6
      // go.
      if (maxMsgs > 0 && model.size() > maxMsgs) model.erase(model.begin(), model.end() - maxMsgs);
      count = static_cast<std::uint16_t>(model.size());
      EXPECT_EQ(s.Kept, static_cast<std::int32_t>(model.size()));
    }
    ASSERT_EQ(b.Count(), static_cast<std::int32_t>(model.size())) << "step " << step;
    Bytes fast;
    fast.u32(static_cast<std::uint32_t>(TEzyComBase::NameCrc("Someone"))).u16(3).u16(1);
    for (std::size_t i = 0; i < model.size(); ++i) {
      TEzyComMessage m;
      ASSERT_TRUE(b.ReadMessage(static_cast<std::int32_t>(i), m));
      ASSERT_EQ(m.Subject, model[i].subject) << "step " << step;
      ASSERT_EQ(m.Text, model[i].text) << "step " << step;
      ASSERT_EQ(TEzyComBase::IsDeleted(m.MsgAttr), model[i].deleted);
      // Each post appends one entry and a pack keeps their order, so the entries expected for area
      // 1 are simply the list in order, behind area 3's entry, which was written first.
      fast.u32(static_cast<std::uint32_t>(TEzyComBase::NameCrc(model[i].to))).u16(1).u16(static_cast<std::uint16_t>(i + 1));
    }
    // Before the first post there need not be a count file to read.
    if (serial > 0) {
      ASSERT_EQ(ReadAll(base.file("MSGCOUNT.BBS")), Bytes().u16(count).b) << "step " << step;
      ASSERT_EQ(ReadAll(base.file("MSGFAST.BBS")), fast.b) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace tvx
