/*
 * Checks TPCBoardBase against message and index files built byte by byte, and against its own
 * files after adds, rebuilds and packs. Small builders produce blocks and index entries, which a
 * test either writes to disk to be read or compares with what was just written. The message file
 * is made of 128-byte blocks, block 0 holding the counters; the index has 64-byte records or, in
 * the old layout, 4-byte reals. The fixture pins time and resets the shared update state through
 * which tests fail the n-th write or limit the lock tries. The later tests cover failed writes, a
 * held lock, two processes, replaced files and random steps compared with a list in memory.
 */
#include "msgbase/msg_pcboard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/platform.h"
#include "common/testing/test_support.h"
#include "msgbase/base_test_support.h"
#include "msgbase/basefiles.h"
#include "msgbase/msgbase_test_support.h"

namespace tvx {
namespace {

using testing::Bytes;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

using R = std::vector<std::uint8_t>;  // a BASIC real, bytes in file order

// The last byte is the exponent, 0x81 standing for 2^0; the three before it hold the fraction,
// lowest byte first, with the sign in the top bit of the third. For kThree, 0x82 gives 2^1 and
// 0x40 adds one half to the implied 1, so 1.5 * 2 = 3.
const R kOne{0, 0, 0, 0x81}, kTwo{0, 0, 0, 0x82}, kThree{0, 0, 0x40, 0x82};

// Gives exactly width characters: a longer string is cut, a shorter one filled with blanks, as the
// fixed fields of headers and index entries need.
std::string Pad(const std::string& s, std::size_t width) {
  std::string out = s.substr(0, std::min(s.size(), width));
  out.resize(width, ' ');
  return out;
}

// Appends in place and returns the same buffer, so calls can be nested; the innermost call then
// writes its real first.
Bytes& Real(Bytes& b, const R& r) {
  b.b.insert(b.b.end(), r.begin(), r.end());
  return b;
}

// A header block by hand, as PCBoard stores it.
struct Hdr {
  // The defaults make an active message without text, so a test sets only the fields it is about.
  // The count in blocks includes the header itself: 1 means no text, 2 means one text block.
  char status = ' ';
  R number = kOne, ref{0, 0, 0, 0};
  std::uint8_t blocks = 1;
  std::string date = "01-15-24", time = "08:05";
  std::string to = "SYSOP", from = "JOE", subject = "Hello";
  R reply{0, 0, 0, 0};
  std::uint8_t active = 225;
  char echo = 'E';
  std::uint8_t ext = 0, tag = 0;
  Bytes bytes() const {
    Bytes b;
    // The pieces must add up to one 128-byte block: 23 bytes up to the time, 25 for the addressee,
    // 4 for the reply date, 6 blanks, two fields of 25, 12 zeros and 8 closing bytes. The 12 zeros
    // start at offset 108, where the add test puts its password.
    b.u8(static_cast<std::uint8_t>(status));
    Real(b, number);
    Real(b, ref);
    b.u8(blocks).str(date).str(time).str(Pad(to, 25));
    Real(b, reply);
    b.str("      ").str(Pad(from, 25)).str(Pad(subject, 25)).zeros(12);
    b.u8(active).u8(static_cast<std::uint8_t>(echo)).zeros(4).u8(ext).u8(tag);
    return b;
  }
};

// An index entry by hand.
Bytes Idx(std::int32_t offset, std::int32_t number, const std::string& to, const std::string& from,
          std::uint16_t day, char status = ' ') {
  // An entry is 4 + 4 + 25 + 25 + 1 + 2 + 3 = 64 bytes, so entry n starts at n * 64. The day goes
  // in as given; callers pass the TDateTime day less one.
  return Bytes().u32(static_cast<std::uint32_t>(offset)).u32(static_cast<std::uint32_t>(number))
      .str(Pad(to, 25)).str(Pad(from, 25)).u8(static_cast<std::uint8_t>(status)).u16(day).zeros(3);
}

// Text blocks: the text with CR as $E3, filled with blanks.
Bytes TextBlocks(std::string text) {
  for (char& c : text)
    if (c == '\r') c = static_cast<char>(0xE3);
  // Rounds up to whole blocks: 18 characters give 128 bytes, 129 give 256. An empty text stays
  // empty and gives no block at all.
  text.resize((text.size() + 127) / 128 * 128, ' ');
  return Bytes().str(text);
}

// The order of the three counters is highest number, lowest number, active messages; with 116
// zeros after these 12 bytes they fill the first block of the message file.
Bytes Block0(const R& high, const R& low, const R& active) {
  Bytes b;
  Real(b, high);
  Real(b, low);
  Real(b, active);
  return b.zeros(116);
}

// Joins blocks in file order, so an offset can be read off the position: after block 0 the first
// header is at 128.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.b.insert(out.b.end(), p.b.begin(), p.b.end());
  return out;
}

// Gives each test its own directory, a fixed clock and a fresh update state. The update state and
// the clock source are shared by the whole process, so TearDown has to put both back or a setting
// such as a failing write would reach the next test.
class PCBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Messages without a time take the current local time, so the zone is fixed along with the
    // clock; otherwise the expected "14:05" would depend on the machine.
    setenv("TZ", "UTC0", 1);
    tzset();
    testing::PinnedClockSeconds() = testing::kPinnedSeconds;
    savedClock_ = SetClockSource(&testing::PinnedClock);
    ResetBaseUpdateState();
    // Waiting for a lock costs no time here: the pause between tries does nothing, so a test with
    // a held lock ends as soon as its tries are used up.
    BaseUpdateState().wait = [](std::int16_t) {};
  }
  void TearDown() override {
    SetClockSource(savedClock_);
    ResetBaseUpdateState();
  }
  // An empty base of the given index extension.
  std::string MakeBase(const std::string& name = "MAIN", const std::string& idx = ".IDX") {
    // Both files must exist beforehand, since Open creates nothing. The index extension picks the
    // layout: .IDX gives the 64-byte records, .NDX the old reals.
    WriteAll(dir.file(name), std::string());
    WriteAll(dir.file(name + idx), std::string());
    return dir.file(name);
  }
  // Every field depends on n or is fixed, so a message can be recognised by its subject or text
  // after a pack has changed its number.
  static TPCBoardMessage Msg(int n) {
    TPCBoardMessage m;
    m.From = "From " + std::to_string(n);
    m.To = "To " + std::to_string(n);
    m.Subject = "Subject " + std::to_string(n);
    m.DateTime = 45306.25;  // 2024-01-15 06:00
    m.Text = "Text " + std::to_string(n) + "\r";
    return m;
  }
  TempDir dir;

 private:
  ClockSource savedClock_ = nullptr;
};

// Whole numbers must convert both ways without change as long as they fit the 24-bit mantissa. The
// second table is read only, because its reals are fractions or lie outside the range and have no
// integer that would turn back into the same bytes.
TEST_F(PCBoardTest, BasicReals) {
  struct Case {
    std::int32_t n;
    R bytes;
  };
  // Example: 10 is 1.25 * 2^3, so the exponent is 0x81 + 3 = 0x84 and the fraction .25 is 0x20 in
  // the third byte. INT32_MIN fits because it is a pure power of two with the sign bit set.
  const Case both[] = {{0, {0, 0, 0, 0}},          {1, kOne},
                       {2, kTwo},                  {3, kThree},
                       {10, {0, 0, 0x20, 0x84}},   {100, {0, 0, 0x48, 0x87}},
                       {1000, {0, 0, 0x7A, 0x8A}}, {65535, {0, 0xFF, 0x7F, 0x90}},
                       {-3, {0, 0, 0xC0, 0x82}},   {16777216, {0, 0, 0, 0x99}},
                       {INT32_MIN, {0, 0, 0x80, 0xA0}}};
  for (const Case& c : both) {
    SCOPED_TRACE(c.n);
    const PCBReal b = TPCBoardBase::LongToBasic(c.n);
    EXPECT_EQ(R(b.begin(), b.end()), c.bytes);
    EXPECT_EQ(TPCBoardBase::BasicToLong(PCBReal{c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3]}), c.n);
  }
  // 2^24 + 1 loses its last bit.
  const PCBReal big = TPCBoardBase::LongToBasic(16777217);
  EXPECT_EQ(R(big.begin(), big.end()), (R{0, 0, 0, 0x99}));
  // Bits that do not fit are cut off, not rounded: 16777219 lies halfway between 16777218 and
  // 16777220 and must give the lower one.
  EXPECT_EQ(TPCBoardBase::LongToBasic(16777219), (PCBReal{1, 0, 0, 0x99}));  // 16777218
  const Case read[] = {
      {2, {0, 0, 0x20, 0x82}},        // 2.5: halves to the even neighbour
      {4, {0, 0, 0x60, 0x82}},        // 3.5
      {-2, {0, 0, 0xA0, 0x82}},       // -2.5
      {0, {0, 0, 0, 0xA0}},           // 2^31: beyond 32 bits
      {0, {0xFF, 0xFF, 0xFF, 0xFF}},  // exponent 255
      {0, {0xFF, 0xFF, 0x7F, 0}},     // exponent 0
      {0, {0, 0, 0, 0x80}},           // 0.5 to 0
      {2, {0, 0, 0x40, 0x81}},        // 1.5 to 2
  };
  for (const Case& c : read)
    EXPECT_EQ(TPCBoardBase::BasicToLong(PCBReal{c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3]}), c.n) << c.n;
}

// The index day is the TDateTime day less one, so 1900-01-01 is day 1 and 1900-02-28 is day 59.
// Two-digit years from 80 belong to the 1900s and those up to 79 to the 2000s. A date or time that
// does not parse in full gives 0.0, which Pack relies on to spare such messages.
TEST_F(PCBoardTest, DatesFieldsAndStatusTests) {
  TDateTime d = 0;
  ASSERT_TRUE(EncodeMsgDate(2000, 3, 1, d));
  EXPECT_EQ(TPCBoardBase::PcbIndexDate(d), 36585);
  EXPECT_EQ(TPCBoardBase::PcbIndexDate(45306.75), 45305);  // 2024-01-15
  ASSERT_TRUE(EncodeMsgDate(1900, 2, 28, d));
  EXPECT_EQ(TPCBoardBase::PcbIndexDate(d), 59);

  ASSERT_TRUE(EncodeMsgDate(2079, 12, 31, d));
  EXPECT_EQ(TPCBoardBase::PcbToDateTime("12-31-79", "00:00"), d);
  ASSERT_TRUE(EncodeMsgDate(1980, 1, 1, d));
  EXPECT_EQ(TPCBoardBase::PcbToDateTime("01-01-80", "00:00"), d);
  EXPECT_NEAR(TPCBoardBase::PcbToDateTime("01-15-24", "08:05"), 45306 + (8 * 60 + 5) / 1440.0, 1e-9);
  for (const auto& [date, time] : std::vector<std::pair<std::string, std::string>>{
           {"13-01-24", "08:05"}, {"02-30-24", "08:05"}, {"0x-01-24", "08:05"}, {"01-01-2x", "08:05"},
           {"01-01-24", "24:00"}, {"01-01-24", "08:6x"}, {"01-01-2", "08:05"}, {"01-01-24", "08:0"}})
    EXPECT_EQ(TPCBoardBase::PcbToDateTime(date, time), 0.0) << date << " " << time;

  ByteArray<8> date{};
  ByteArray<5> time{};
  TPCBoardBase::DateTimeToPcb(45306 + (8 * 60 + 5) / 1440.0, date, time);
  EXPECT_EQ(std::string(date.begin(), date.end()), "01-15-24");
  EXPECT_EQ(std::string(time.begin(), time.end()), "08:05");

  ByteArray<6> field{};
  TPCBoardBase::PadField("abcdefgh", field);
  EXPECT_EQ(std::string(field.begin(), field.end()), "abcdef");
  TPCBoardBase::PadField("ab", field);
  EXPECT_EQ(std::string(field.begin(), field.end()), "ab    ");
  // Zero bytes count as filling just like blanks, but only at the end: the two blanks before the x
  // stay.
  field[5] = 0;
  field[4] = 'x';
  EXPECT_EQ(TPCBoardBase::TrimField(field), "ab  x");
  field = {' ', 0, ' ', 0, ' ', 0};
  EXPECT_EQ(TPCBoardBase::TrimField(field), "");

  using B = TPCBoardBase;
  struct StatusTest {
    bool (*test)(std::uint8_t);
    const char* truths;
  };
  const StatusTest tests[] = {{B::IsPrivate, "*+"},         {B::IsToSysop, "~`"},      {B::IsSenderPassword, "%^"},
                        {B::IsGroupPassword, "!#$"},  {B::IsPublicRead, "-"},    {B::IsRead, "+`^#-"},
                        {B::IsEcho, "E"}};
  // All 256 values are tried, so a status that is wrongly accepted shows up too. Zero needs its
  // own check because strchr finds the terminator of any string and would report it as a match.
  for (const StatusTest& t : tests)
    for (int c = 0; c < 256; ++c)
      EXPECT_EQ(t.test(static_cast<std::uint8_t>(c)), c != 0 && std::strchr(t.truths, c) != nullptr)
          << t.truths << " " << c;
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<std::uint8_t>(c);
    EXPECT_EQ(B::IsActive(b), c == 225);
    EXPECT_EQ(B::IsInactive(b), c == 226);
    EXPECT_EQ(B::IsKilled(b), c == 226);
    EXPECT_EQ(B::HasTagBit6(b), (c & 0x40) != 0);
  }
}

// Covers how the index file is chosen and how both layouts turn an entry into a file offset, with
// the sign ignored and 0 meaning no message.
TEST_F(PCBoardTest, IndexNamesAndLayouts) {
  WriteAll(dir.file("MAIN"), std::string());
  TPCBoardBase none(dir.file("MAIN"));
  EXPECT_EQ(none.IdxPath, dir.file("MAIN.IDX"));
  EXPECT_TRUE(none.ReadOnly);
  EXPECT_FALSE(none.Open());  // nothing is created
  EXPECT_FALSE(std::filesystem::exists(dir.file("MAIN.IDX")));

  WriteAll(dir.file("main.msg"), Cat({Block0(kTwo, kOne, kTwo), Hdr{}.bytes(), Hdr{}.bytes()}).b);
  // Old layout entries: 2 is block 1 (offset 128), 3 offset 256, 1 offset 0 ("none").
  Bytes ndx;
  // An old entry is the block number plus one, so the offset is (value - 1) * 128: 2 gives 128, 3
  // gives 256. A value of 1 would be block 0, which is no message. The nested calls write 2, 3, 1
  // in that order.
  Real(Real(Real(ndx, kTwo), kThree), kOne);
  WriteAll(dir.file("main.ndx"), ndx.b);
  TPCBoardBase old(dir.file("main.msg"));
  // IdxPath carries the extension in capitals while the file on disk is in small letters; the name
  // actually opened is found without regard to case and is the one IdxFile reports.
  EXPECT_EQ(old.IdxPath, dir.file("main.NDX"));
  EXPECT_EQ(old.DetectIndexFormat(), pcbIdxOld);
  ASSERT_TRUE(old.OpenReadOnly());
  EXPECT_EQ(old.IndexFormat, pcbIdxOld);
  EXPECT_EQ(old.IdxFile.Name(), dir.file("main.ndx"));
  EXPECT_EQ(old.Count(), 3);
  EXPECT_EQ(old.ReadIdx(0), 128);
  EXPECT_EQ(old.ReadIdx(1), 256);
  EXPECT_EQ(old.ReadIdx(2), 0);
  // Past the last entry the answer is again 0, so a caller sees a bad index and an empty entry the
  // same way.
  EXPECT_EQ(old.ReadIdx(3), 0);
  PCBMsgRec h{};
  EXPECT_FALSE(old.ReadHdr(2, h));
  EXPECT_TRUE(old.ReadHdr(1, h));
  EXPECT_EQ(old.HighMsgNum(), 2);
  EXPECT_EQ(old.LowMsgNum(), 1);

  // A new-layout entry with a negative offset is still read.
  WriteAll(dir.file("MAIN"), Cat({Block0(kTwo, kOne, kTwo), Hdr{}.bytes(), Hdr{}.bytes()}).b);
  WriteAll(dir.file("MAIN.IDX"), Cat({Idx(-256, 2, "SYSOP", "JOE", 45305), Idx(0, 0, "", "", 0)}).b);
  TPCBoardBase b(dir.file("MAIN"));
  ASSERT_TRUE(b.OpenReadOnly());
  EXPECT_EQ(b.IndexFormat, pcbIdxNew);
  EXPECT_EQ(b.Count(), 2);
  // The minus sign marks an inactive message and is not part of the position, so -256 reads as
  // offset 256.
  EXPECT_EQ(b.ReadIdx(0), 256);
  EXPECT_EQ(b.ReadIdx(1), 0);
  TPCBoardMessage m;
  EXPECT_TRUE(b.ReadMessage(0, m));
  EXPECT_FALSE(b.ReadMessage(1, m));
  // The failed read has cleared the message: the read before it had set Number to 1, and none of
  // that may be left for the caller.
  EXPECT_EQ(m.Number, 0);
  PCBBaseRec info{};
  EXPECT_TRUE(b.ReadInfo(info));
  b.WriteInfo(info);  // read-only: nothing
}

// Lines at the start of the text that begin with 0xFF and a known keyword replace the 25-character
// header fields and are taken out of the body. Anything that does not match in full, such as an
// unknown keyword or one without its colon, stays in the text as it is.
TEST_F(PCBoardTest, ReadMessageWithExtendedLines) {
  struct Case {
    std::string text;  // as stored, CR for $E3
    std::uint8_t blocks;
    std::string subject, to, from, body;
  };
  const std::string ff = "\xFF";
  const std::string subj26 = "A subject of 26 characters";
  // Has the full-length form: a value of 60 characters, then the mark N, then the line end. The
  // mark is recognised by its column, so a subject that itself ends in N keeps its own letter.
  const std::string n70 = Pad(subj26, 60) + "N\r";
  const Case cases[] = {
      {ff + "@SUBJECT:" + n70 + "Body\r", 2, subj26, "SYSOP", "JOE", "Body\r"},
      {ff + "@SUBJECT:" + Pad("A subject ending in N", 60) + "N\rBody\r", 2, "A subject ending in N", "SYSOP", "JOE",
       "Body\r"},
      {ff + "@TO:SYSOP of the net\rBody\r", 2, "Hello", "SYSOP of the net", "JOE", "Body\r"},
      {ff + "@FROM:Joe Q. Public\r" + ff + "@TO:Al\rBody\r", 2, "Hello", "Al", "Joe Q. Public", "Body\r"},
      {ff + "@TO     :" + Pad("Somebody with a long name", 60) + "N\rBody\r", 2, "Hello",
       "Somebody with a long name", "JOE", "Body\r"},
      {ff + "@FROM   :" + Pad("Sender", 60) + "N\r", 2, "Hello", "SYSOP", "Sender", ""},
      {ff + "@XYZ:SYSOP\rBody\r", 2, "Hello", "SYSOP", "JOE", ff + "@XYZ:SYSOP\rBody\r"},
      {"Body" + ff, 2, "Hello", "SYSOP", "JOE", "Body" + ff},
      {"Body " + ff + "@TO", 2, "Hello", "SYSOP", "JOE", "Body " + ff + "@TO"},  // too short for its keyword
      {ff + "@TO:Last", 2, "Hello", "Last", "JOE", ""},
      {"Not read", 1, "Hello", "SYSOP", "JOE", ""},
      {"Not read", 0, "Hello", "SYSOP", "JOE", ""},
      {"", 2, "Hello", "SYSOP", "JOE", ""},  // a block of blanks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Hdr h;
    h.blocks = c.blocks;
    h.status = '*';
    h.ref = kThree;
    h.reply = kTwo;
    h.tag = 0x40;
    Bytes text = TextBlocks(c.text);
    // An empty string gives no block, yet the header claims one; a single blank makes it a real
    // block of blanks, which must read as an empty text.
    if (text.b.empty()) text = TextBlocks(" ");
    WriteAll(dir.file("MAIN"), Cat({Block0(kOne, kOne, kOne), h.bytes(), text}).b);
    WriteAll(dir.file("MAIN.IDX"), Idx(128, 1, "SYSOP", "JOE", 45305).b);
    TPCBoardBase b(dir.file("MAIN"));
    ASSERT_TRUE(b.OpenReadOnly());
    TPCBoardMessage m;
    ASSERT_TRUE(b.ReadMessage(0, m));
    EXPECT_EQ(m.Subject, c.subject);
    EXPECT_EQ(m.To, c.to);
    EXPECT_EQ(m.From, c.from);
    EXPECT_EQ(m.Text, c.body);
    EXPECT_EQ(m.Number, 1);
    EXPECT_EQ(m.RefNumber, 3);
    EXPECT_EQ(m.ReplyDate, 2);
    EXPECT_EQ(m.Status, '*');
    EXPECT_EQ(m.ActiveFlag, 225);
    EXPECT_EQ(m.EchoFlag, 'E');
    EXPECT_EQ(m.NetTag, 0x40);
    EXPECT_NEAR(m.DateTime, 45306 + (8 * 60 + 5) / 1440.0, 1e-9);
  }
  // A text cut short by the end of the file.
  WriteAll(dir.file("MAIN"), Cat({Block0(kOne, kOne, kOne), Hdr{' ', kOne, {0, 0, 0, 0}, 5}.bytes(),
                                  Bytes().str("Short\xE3")}).b);
  TPCBoardBase b(dir.file("MAIN"));
  ASSERT_TRUE(b.OpenReadOnly());
  TPCBoardMessage m;
  ASSERT_TRUE(b.ReadMessage(0, m));
  EXPECT_EQ(m.Text, "Short\r");
}

// The first adds, every byte by hand.
TEST_F(PCBoardTest, AddMessageWritesTheFormatBytes) {
  // Starting from two empty files, the first add also has to create block 0, so the new header
  // lands at offset 128 and all three counters become 1.
  TPCBoardBase b(MakeBase());
  ASSERT_TRUE(b.Open());
  TPCBoardMessage m;
  m.Number = 99;  // ignored
  m.From = "Joe Sender";
  m.To = "All the world";
  m.Subject = "Hello There";
  m.DateTime = 45306 + (8 * 60 + 5) / 1440.0;
  m.RefNumber = 3;
  m.ReplyDate = 2;
  m.NetTag = 0x40;
  m.Password = "secret";
  m.Text = "Line one\rLine two\r";
  ASSERT_TRUE(b.AddMessage(m));
  EXPECT_EQ(m.Number, 1);
  Hdr h;
  h.to = "ALL THE WORLD";
  h.from = "JOE SENDER";
  h.subject = "Hello There";
  h.ref = kThree;
  h.reply = kTwo;
  h.tag = 0x40;
  h.blocks = 2;
  Bytes hb = h.bytes();
  // The password lies in the 12 bytes that the header builder leaves zero; it is stored as given,
  // without being changed to capitals like the names.
  std::copy_n("secret", 6, hb.b.begin() + 108);
  EXPECT_EQ(ReadAll(dir.file("MAIN")), Cat({Block0(kOne, kOne, kOne), hb, TextBlocks("Line one\rLine two\r")}).b);
  EXPECT_EQ(ReadAll(dir.file("MAIN.IDX")), Idx(128, 1, "ALL THE WORLD", "JOE SENDER", 45305).b);

  // No time: now (pinned 2026-01-01 14:05); no echo flag: "E"; an empty text, one block.
  TPCBoardMessage n;
  n.From = "a";
  n.To = "b";
  n.Subject = "Exactly twenty-five chars";
  ASSERT_TRUE(b.AddMessage(n));
  EXPECT_EQ(n.Number, 2);
  Hdr h2;
  h2.number = kTwo;
  h2.date = "01-01-26";
  h2.time = "14:05";
  h2.to = "B";
  h2.from = "A";
  h2.subject = n.Subject;
  h2.blocks = 1;
  const auto bytes = ReadAll(dir.file("MAIN"));
  // Block 0, header and text of the first message, and the second header make four blocks. The
  // second message has no text block, so its header at 3 * 128 = 384 is the end of the file.
  ASSERT_EQ(bytes.size(), 128u * 4);
  EXPECT_EQ(R(bytes.begin(), bytes.begin() + 128), Block0(kTwo, kOne, kTwo).b);
  EXPECT_EQ(R(bytes.begin() + 384, bytes.end()), h2.bytes().b);
  const auto idx = ReadAll(dir.file("MAIN.IDX"));
  EXPECT_EQ(R(idx.begin() + 64, idx.end()), Idx(384, 2, "B", "A", 46023 - 1).b);

  TPCBoardMessage r;
  ASSERT_TRUE(b.ReadMessage(0, r));
  EXPECT_EQ(r.Text, "Line one\rLine two\r");
  EXPECT_EQ(r.Password, "secret");
  EXPECT_EQ(r.Subject, "Hello There");
  ASSERT_TRUE(b.ReadMessage(1, r));
  EXPECT_EQ(r.Text, "");
  EXPECT_EQ(r.To, "B");

  // Closed or read-only: false, nothing written.
  b.Close();
  EXPECT_FALSE(b.AddMessage(n));
  ASSERT_TRUE(b.OpenReadOnly());
  EXPECT_FALSE(b.AddMessage(n));
  EXPECT_EQ(ReadAll(dir.file("MAIN")), bytes);
}

// A subject over 25 characters is kept twice: cut to 25 in the header, and in a 72-byte extended
// line in front of the text, which holds at most 60. That line counts towards the blocks, so it
// can push a text into one more block.
TEST_F(PCBoardTest, LongSubjectsAndBlockCounts) {
  TPCBoardBase b(MakeBase());
  ASSERT_TRUE(b.Open());
  const std::string s26 = "Twenty-six characters long";
  const std::string s70 = std::string(60, 'x') + "0123456789";
  struct Case {
    std::string subject, text;
    std::uint8_t blocks, ext;
  };
  const Case cases[] = {
      {s26, std::string(56, 't'), 2, 4},  // 72 + 56: exactly one block
      {s26, std::string(57, 't'), 3, 4},
      {s70, "", 2, 4},
      {"Short", "", 1, 0},
      {"Short", std::string(128, 't'), 2, 0},
  };
  // Follows the offset of each new header by adding the blocks of the one before; the first
  // message starts right after block 0.
  std::int64_t at = 128;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject + " " + std::to_string(c.text.size()));
    TPCBoardMessage m = Msg(1);
    m.Subject = c.subject;
    m.Text = c.text;
    ASSERT_TRUE(b.AddMessage(m));
    PCBMsgRec h{};
    ASSERT_TRUE(b.ReadHdrAt(at, h));
    EXPECT_EQ(h.NumBlocks, c.blocks);
    EXPECT_EQ(h.ExtStatus, c.ext);
    EXPECT_EQ(TPCBoardBase::TrimField(h.SubjField), c.subject.substr(0, 25));
    const auto bytes = ReadAll(dir.file("MAIN"));
    if (c.ext == 4) {
      Bytes x;
      x.u8(0xFF).str("@SUBJECT:").str(Pad(c.subject.substr(0, 60), 60)).str("N").u8(0xE3);
      EXPECT_EQ(R(bytes.begin() + at + 128, bytes.begin() + at + 200), x.b);
    }
    TPCBoardMessage r;
    ASSERT_TRUE(b.ReadMessage(b.Count() - 1, r));
    EXPECT_EQ(r.Subject, c.subject.substr(0, 60));
    EXPECT_EQ(r.Text, c.text);
    at += c.blocks * 128;
  }

  // 254 text blocks fit; 255 are refused with nothing written.
  TPCBoardMessage big = Msg(1);
  // The block count is one byte and includes the header, so 255 - 1 = 254 blocks of text are the
  // limit.
  big.Text = std::string(254 * 128, 'b');
  ASSERT_TRUE(b.AddMessage(big));
  PCBMsgRec h{};
  ASSERT_TRUE(b.ReadHdrAt(at, h));
  EXPECT_EQ(h.NumBlocks, 255);
  const auto msgBefore = ReadAll(dir.file("MAIN")), idxBefore = ReadAll(dir.file("MAIN.IDX"));
  big.Text.push_back('b');
  EXPECT_FALSE(b.AddMessage(big));
  // The text alone would fit in 254 blocks, but 32441 + 72 = 32513 bytes is one more than 254 *
  // 128 = 32512.
  big.Text.resize(254 * 128 - 71);
  big.Subject = s26;  // with its extended line: 72 + 32,441 bytes
  EXPECT_FALSE(b.AddMessage(big));
  EXPECT_EQ(ReadAll(dir.file("MAIN")), msgBefore);
  EXPECT_EQ(ReadAll(dir.file("MAIN.IDX")), idxBefore);
}

// A rebuild must give the entries that the adds had written, apart from the sign, which now
// follows each header's active flag. Inactive messages stay in the index and can still be read.
TEST_F(PCBoardTest, ReIndexBothLayouts) {
  for (const std::string ext : {".IDX", ".NDX"}) {
    SCOPED_TRACE(ext);
    TPCBoardBase b(MakeBase("BASE" + ext.substr(1), ext));
    ASSERT_TRUE(b.Open());
    for (int n = 1; n <= 3; ++n) {
      TPCBoardMessage m = Msg(n);
      if (n == 2) {
        // Without a text block this message makes the next header follow it directly, so the
        // rebuild has to step by each header's own block count.
        m.Text.clear();
        m.Subject = "Short";  // NumBlocks 1
      }
      ASSERT_TRUE(b.AddMessage(m));
    }
    const std::string idxName = b.IdxFile.Name();
    const auto added = ReadAll(idxName);
    if (ext == ".NDX") {
      // Headers at blocks 1, 3 and 4: the reals 2, 4 and 5.
      Bytes want;
      Real(Real(Real(want, kTwo), {0, 0, 0, 0x83}), {0, 0, 0x20, 0x83});
      EXPECT_EQ(added, want.b);
    }
    // Message 1 made inactive; garbage after the last message is passed over.
    PCBMsgRec h{};
    ASSERT_TRUE(b.ReadHdr(0, h));
    h.ActiveFlag = 226;
    b.WriteHdrAt(128, h);
    ASSERT_TRUE(b.ReIndex());
    EXPECT_EQ(b.IndexFormat, ext == ".NDX" ? pcbIdxOld : pcbIdxNew);
    EXPECT_EQ(b.Count(), 3);
    const auto rebuilt = ReadAll(idxName);
    if (ext == ".NDX") {
      Bytes want;  // the inactive one negative: -2, 4, 5
      Real(Real(Real(want, {0, 0, 0x80, 0x82}), {0, 0, 0, 0x83}), {0, 0, 0x20, 0x83});
      EXPECT_EQ(rebuilt, want.b);
    } else {
      // Only the offset may differ from the added entries: 128 turned into -128 is 0xFFFFFF80,
      // stored lowest byte first.
      auto want = added;
      want[0] = 0x80;  // -128
      want[1] = 0xFF;
      want[2] = 0xFF;
      want[3] = 0xFF;
      EXPECT_EQ(rebuilt, want);
    }
    for (std::int32_t i = 0; i < 3; ++i) {
      TPCBoardMessage m;
      ASSERT_TRUE(b.ReadMessage(i, m));
      EXPECT_EQ(m.Number, i + 1);
      EXPECT_EQ(m.ActiveFlag, i == 0 ? 226 : 225);
    }
    TPCBoardBase again(b.MsgPath);
    ASSERT_TRUE(again.OpenReadOnly());
    EXPECT_EQ(again.Count(), 3);
    EXPECT_FALSE(again.ReIndex());
  }
}

// Pack drops killed messages, numbers the rest in order from its last argument and changes
// references by the same mapping. A reference to a message that is gone becomes 0, so it can never
// point at whichever message took over the number.
TEST_F(PCBoardTest, PackRenumbersAndTranslatesReferences) {
  TPCBoardBase b(MakeBase());
  ASSERT_TRUE(b.Open());
  for (int n = 1; n <= 6; ++n) {
    TPCBoardMessage m = Msg(n);
    m.RefNumber = n == 4 ? 3 : n == 5 ? 2 : n == 6 ? 99 : 0;
    ASSERT_TRUE(b.AddMessage(m));
  }
  PCBMsgRec h{};
  ASSERT_TRUE(b.ReadHdr(1, h));  // message 2 killed
  h.ActiveFlag = 226;
  b.WriteHdrAt(b.ReadIdx(1), h);
  const auto msgBefore = ReadAll(dir.file("MAIN")), idxBefore = ReadAll(dir.file("MAIN.IDX"));
  TPCBoardPackStats s = b.Pack(0, 0, true, 1);
  ASSERT_TRUE(b.IsOpen);
  EXPECT_EQ(s.Total, 6);
  EXPECT_EQ(s.Kept, 5);
  EXPECT_EQ(s.Dropped, 1);
  // Counts all messages that were given a number, including message 1, whose number came out the
  // same.
  EXPECT_EQ(s.Renumbered, 5);
  EXPECT_EQ(ReadAll(dir.file("MAIN.BMG")), msgBefore);
  EXPECT_EQ(ReadAll(dir.file("MAIN.BIX")), idxBefore);
  struct Want {
    std::int32_t number, ref;
    const char* subject;
  };
  // 3 -> 2, 2 (killed) -> 0, 99 (none) -> 0.
  const Want want[] = {{1, 0, "Subject 1"}, {2, 0, "Subject 3"}, {3, 2, "Subject 4"}, {4, 0, "Subject 5"},
                       {5, 0, "Subject 6"}};
  ASSERT_EQ(b.Count(), 5);
  for (std::int32_t i = 0; i < 5; ++i) {
    TPCBoardMessage m;
    ASSERT_TRUE(b.ReadMessage(i, m));
    EXPECT_EQ(m.Number, want[i].number);
    EXPECT_EQ(m.RefNumber, want[i].ref);
    EXPECT_EQ(m.Subject, want[i].subject);
  }
  EXPECT_EQ(b.LowMsgNum(), 1);
  EXPECT_EQ(b.HighMsgNum(), 5);
  PCBBaseRec info{};
  ASSERT_TRUE(b.ReadInfo(info));
  EXPECT_EQ(TPCBoardBase::BasicToLong(info.ActiveMsgs), 5);
  TPCBoardMessage next = Msg(7);
  ASSERT_TRUE(b.AddMessage(next));
  // The next number comes from the highest one in block 0, which the pack has lowered from 6 to 5.
  EXPECT_EQ(next.Number, 6);

  // From 100, and without renumbering the numbers (and references) stay.
  s = b.Pack(0, 4, false, 100);
  EXPECT_EQ(s.Dropped, 2);
  EXPECT_FALSE(std::filesystem::exists(dir.file("MAIN.BMG")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("MAIN.BIX")));
  s = b.Pack(0, 0, false, 0);
  EXPECT_EQ(s.Renumbered, 0);
  std::vector<std::int32_t> numbers, refs;
  for (std::int32_t i = 0; i < b.Count(); ++i) {
    TPCBoardMessage m;
    ASSERT_TRUE(b.ReadMessage(i, m));
    numbers.push_back(m.Number);
    refs.push_back(m.RefNumber);
  }
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{100, 101, 102, 103}));
  EXPECT_EQ(refs, (std::vector<std::int32_t>{0, 0, 0, 0}));  // 4 -> 2 no longer kept
  EXPECT_EQ(b.LowMsgNum(), 100);
  EXPECT_EQ(b.HighMsgNum(), 103);
}

// Covers the limit on the number of messages, the age limit and the bases that Pack leaves alone.
// A pack also moves a base from the old index to the new layout, which changes IdxPath and removes
// the old index file.
TEST_F(PCBoardTest, PackLimitsAndTheOldIndex) {
  WriteAll(dir.file("main.msg"), std::string());
  WriteAll(dir.file("main.ndx"), std::string());
  TPCBoardBase b(dir.file("main.msg"));
  EXPECT_EQ(b.IdxPath, dir.file("main.NDX"));
  ASSERT_TRUE(b.Open());
  EXPECT_EQ(b.IndexFormat, pcbIdxOld);
  for (int n = 1; n <= 15; ++n) {
    TPCBoardMessage m = Msg(n);
    ASSERT_TRUE(b.AddMessage(m));
  }
  TPCBoardPackStats s = b.Pack(0, 10, false, 0);
  ASSERT_TRUE(b.IsOpen);
  EXPECT_EQ(s.Total, 15);
  EXPECT_EQ(s.Dropped, 5);  // the first five
  EXPECT_EQ(b.IndexFormat, pcbIdxNew);
  EXPECT_EQ(b.IdxPath, dir.file("main.idx"));
  EXPECT_EQ(b.IdxFile.Name(), dir.file("main.idx"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("main.ndx")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("main.bix")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("main.bmg")));
  ASSERT_EQ(b.Count(), 10);
  TPCBoardMessage m;
  ASSERT_TRUE(b.ReadMessage(0, m));
  // With 0 as the starting number the kept messages retain theirs, so the first one left is still
  // 6.
  EXPECT_EQ(m.Number, 6);
  EXPECT_EQ(m.Text, "Text 6\r");
  EXPECT_EQ(ReadAll(dir.file("main.idx")).size(), 640u);

  // Age against the pinned 2026-01-01 14:05: 31 whole days go, 30 stay, a bad date
  // never goes.
  TPCBoardBase a(MakeBase("AGES"));
  ASSERT_TRUE(a.Open());
  // At 14:05 the second message is about 30.6 days old; only whole days count, so it is not past
  // the limit of 30, while the first one counts as 31.
  for (double when : {46023.0 - 31, 46023.0 - 30}) {
    TPCBoardMessage x = Msg(1);
    x.DateTime = when;
    ASSERT_TRUE(a.AddMessage(x));
  }
  TPCBoardMessage y = Msg(3);
  y.DateTime = 46023 - 300;
  ASSERT_TRUE(a.AddMessage(y));
  // Spoils only the date in the header, month 13, while the index entry keeps a valid day 300 days
  // back. The message survives, which shows that the age is taken from the header.
  a.WriteHdrAt(a.ReadIdx(2), [&] {
    PCBMsgRec z{};
    EXPECT_TRUE(a.ReadHdr(2, z));
    std::copy_n("13-01-25", 8, z.Date.begin());
    return z;
  }());
  s = a.Pack(30, 0, false, 0);
  EXPECT_EQ(s.Dropped, 1);
  EXPECT_EQ(s.Kept, 2);

  // A message file without a whole block 0 is left as it is.
  WriteAll(dir.file("TINY"), std::string(100, 'x'));
  WriteAll(dir.file("TINY.IDX"), std::string());
  TPCBoardBase t(dir.file("TINY"));
  ASSERT_TRUE(t.Open());
  s = t.Pack(0, 0, false, 1);
  EXPECT_EQ(s.Kept, 0);
  EXPECT_EQ(ReadAll(dir.file("TINY")).size(), 100u);
  EXPECT_FALSE(std::filesystem::exists(dir.file("TINY.BMG")));
  // Closed or read-only: nothing.
  t.Close();
  EXPECT_EQ(t.Pack(0, 0, false, 1).Total, 0);
}

// Makes each write of an add, a rebuild and a pack fail in turn. After every failure both files
// must have their former bytes and no temporary file may remain.
TEST_F(PCBoardTest, FailuresLeaveTheBaseAsItWas) {
  for (const std::string ext : {".IDX", ".NDX"}) {
    const std::string name = MakeBase("F" + ext.substr(1), ext);
    const std::string idx = name + ext;
    {
      TPCBoardBase b(name);
      ASSERT_TRUE(b.Open());
      for (int n = 1; n <= 4; ++n) {
        TPCBoardMessage m = Msg(n);
        ASSERT_TRUE(b.AddMessage(m));
      }
    }
    const auto msgBefore = ReadAll(name), idxBefore = ReadAll(idx);
    for (int op = 0; op < 3; ++op) {
      int failAt = 1;
      // The number of writes need not be known: the failing one moves on by one each round until
      // the operation gets through without an exception. The limit of 20 stops the loop if it
      // never does.
      for (;; ++failAt) {
        SCOPED_TRACE(::testing::Message() << ext << " op " << op << " write " << failAt);
        WriteAll(name, msgBefore);
        WriteAll(idx, idxBefore);
        // Removes what an earlier round may have left, above all the .IDX a pack makes for an old
        // base, so that each round starts with just the index under test.
        for (const char* e : {".IDX", ".BMG", ".BIX"})
          if (ext != e) std::filesystem::remove(name + e);
        TPCBoardBase b(name);
        ASSERT_TRUE(b.Open());
        // Set only after Open, so the count starts with the operation itself, and cleared again
        // before the files are checked.
        BaseUpdateState().failWriteAt = failAt;
        bool threw = false;
        try {
          TPCBoardMessage m = Msg(9);
          m.Text.assign(20000, 'z');
          if (op == 0) (void)b.AddMessage(m);
          if (op == 1) (void)b.ReIndex();
          if (op == 2) (void)b.Pack(0, 2, false, 1);
        } catch (const RunError&) {
          threw = true;
        }
        BaseUpdateState().failWriteAt = 0;
        if (!threw) break;
        EXPECT_EQ(ReadAll(name), msgBefore);
        EXPECT_EQ(ReadAll(idx), idxBefore);
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
          EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
        if (op == 2) {
          // A pack that failed leaves the object closed; a caller has to open it again before
          // going on.
          EXPECT_FALSE(b.IsOpen);
        }
        ASSERT_LT(failAt, 20);
      }
      // At least one round must have failed, or the injected error never took effect and the
      // checks above proved nothing.
      EXPECT_GE(failAt, 2);
    }
  }
}

// While the lock on the message file is held elsewhere, add, rebuild and pack give up after the
// set number of tries, report it through their results and write nothing. Once it is released, the
// same object works again without being reopened.
TEST_F(PCBoardTest, AddWaitsForTheUpdateLock) {
  TPCBoardBase b(MakeBase());
  ASSERT_TRUE(b.Open());
  TPCBoardMessage m = Msg(1);
  ASSERT_TRUE(b.AddMessage(m));
  const auto msgBefore = ReadAll(dir.file("MAIN")), idxBefore = ReadAll(dir.file("MAIN.IDX"));
  {
    testing::LockHolder holder(dir.file("MAIN"));
    ASSERT_TRUE(holder.locked());
    BaseUpdateState().lockTries = 3;
    EXPECT_FALSE(b.AddMessage(m));
    EXPECT_FALSE(b.ReIndex());
    EXPECT_EQ(b.Pack(0, 0, false, 1).Kept, 0);
    EXPECT_EQ(ReadAll(dir.file("MAIN")), msgBefore);
    EXPECT_EQ(ReadAll(dir.file("MAIN.IDX")), idxBefore);
  }
  ASSERT_TRUE(b.AddMessage(m));
  EXPECT_EQ(m.Number, 2);
}

// Two processes adding in turns, each opening the base for every message.
TEST_F(PCBoardTest, TwoWritersGiveWholeMessages) {
  const std::string name = MakeBase();
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    if (children[c] == 0) {
      int added = 0;
      // An add may be refused while the other process has the lock, so only successful ones count.
      // The cap on tries ends a child that makes no progress, and its exit code then fails the
      // test.
      for (int tries = 0; added < 500 && tries < 200000; ++tries) {
        TPCBoardBase b(name);
        if (!b.Open()) {
          usleep(200);
          continue;
        }
        TPCBoardMessage m = Msg(c * 1000 + added);
        // The letter names the writer and the length its turn, so the parent can tell from the
        // text alone whether a message was lost, repeated or mixed with another.
        m.Text = std::string(static_cast<std::size_t>(100 + added), static_cast<char>('a' + c));
        if (b.AddMessage(m)) ++added;
      }
      // Leaves without running destructors or exit handlers, so a child does not clean up the test
      // directory that the parent and the other child still use.
      _exit(added == 500 ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  TPCBoardBase b(name);
  ASSERT_TRUE(b.OpenReadOnly());
  ASSERT_EQ(b.Count(), 1000);
  int seen[2] = {0, 0};
  for (std::int32_t i = 0; i < 1000; ++i) {
    TPCBoardMessage m;
    ASSERT_TRUE(b.ReadMessage(i, m));
    // Numbers without gaps or repeats show that reading the highest number and writing the message
    // happen under one lock.
    EXPECT_EQ(m.Number, i + 1);
    const int c = m.Text.empty() ? -1 : m.Text[0] - 'a';
    ASSERT_TRUE(c == 0 || c == 1) << i;
    EXPECT_EQ(m.Text, std::string(static_cast<std::size_t>(100 + seen[c]), static_cast<char>('a' + c)));
    ++seen[c];
  }
  EXPECT_EQ(b.HighMsgNum(), 1000);
}

// A base held open goes on adding after another program rebuilt it (new files
// renamed over its names): the add finds the names moved and lands in the new files.
TEST_F(PCBoardTest, AddAfterAnotherProgramRebuiltGoesToTheNewFiles) {
  const std::string name = MakeBase();
  TPCBoardBase held(name);
  ASSERT_TRUE(held.Open());
  for (int n = 1; n <= 3; ++n) {
    TPCBoardMessage m = Msg(n);
    ASSERT_TRUE(held.AddMessage(m));
  }
  // The rename puts a new file under the old name, while the held object still has the former file
  // open. Writing there would succeed but be lost to everyone who opens the base by name.
  for (const std::string& f : {name, name + ".IDX"}) {
    WriteAll(f + ".NEW", ReadAll(f));
    ASSERT_EQ(std::rename((f + ".NEW").c_str(), f.c_str()), 0);
  }
  TPCBoardMessage m = Msg(4);
  ASSERT_TRUE(held.AddMessage(m));
  EXPECT_EQ(m.Number, 4);
  TPCBoardBase check(name);
  ASSERT_TRUE(check.OpenReadOnly());
  ASSERT_EQ(check.Count(), 4);
  EXPECT_EQ(check.HighMsgNum(), 4);
  TPCBoardMessage last;
  ASSERT_TRUE(check.ReadMessage(3, last));
  EXPECT_EQ(last.Subject, "Subject 4");
}

// Random adds, kills, rebuilds and packs against a plain list, in both index layouts.
TEST_F(PCBoardTest, ModelOfRandomSteps) {
  for (const std::string ext : {".IDX", ".NDX"}) {
    SCOPED_TRACE(ext);
    struct Kept {
      std::int32_t number, ref;
      std::string subject, text;
      bool killed;
    };
    std::vector<Kept> model;
    std::int32_t high = 0, low = 0, active = 0;
    TPCBoardBase b(MakeBase("M" + ext.substr(1), ext));
    ASSERT_TRUE(b.Open());
    std::mt19937 rng(ext == ".IDX" ? 5 : 6);
    int serial = 0;
    for (int step = 0; step < 120; ++step) {
      const int what = static_cast<int>(rng() % 10);
      if (what < 6) {
        TPCBoardMessage m = Msg(++serial);
        m.Subject = std::string(rng() % 40, 's') + std::to_string(serial);
        m.Text = std::string(rng() % 2000, static_cast<char>('a' + serial % 26)) + "\r";
        m.RefNumber = model.empty() || rng() % 2 ? 0 : model[rng() % model.size()].number;
        ASSERT_TRUE(b.AddMessage(m));
        // A base without messages starts again at 1, also after a pack that removed everything.
        if (high == 0) {
          high = low = active = 1;
        } else {
          ++high;
          ++active;
        }
        ASSERT_EQ(m.Number, high);
        model.push_back({high, m.RefNumber, m.Subject.substr(0, 60), m.Text, false});
      } else if (what == 6 && !model.empty()) {
        // A kill changes only the flag in the header. The message keeps its place, and the active
        // count in block 0 stays as it was until the next pack.
        const std::size_t i = rng() % model.size();
        PCBMsgRec h{};
        ASSERT_TRUE(b.ReadHdr(static_cast<std::int32_t>(i), h));
        h.ActiveFlag = 226;
        b.WriteHdrAt(b.ReadIdx(static_cast<std::int32_t>(i)), h);
        model[i].killed = true;
      } else if (what == 7) {
        ASSERT_TRUE(b.ReIndex());
      } else {
        const auto maxMsgs = static_cast<std::uint16_t>(rng() % 12);
        const std::int32_t from = rng() % 2 ? 0 : static_cast<std::int32_t>(rng() % 50 + 1);
        const TPCBoardPackStats s = b.Pack(0, maxMsgs, rng() % 2 == 0, from);
        ASSERT_TRUE(b.IsOpen);
        std::vector<Kept> kept;
        const std::size_t total = model.size();
        // The limit counts places from the end, killed messages included, so fewer may remain.
        // With 10 messages and a limit of 4, places 0 to 5 go; if one of the last four was killed,
        // three are left. A limit of 0 means none.
        for (std::size_t i = 0; i < total; ++i)
          if (!model[i].killed && !(maxMsgs > 0 && total - i > maxMsgs)) kept.push_back(model[i]);
        if (from > 0) {
          // The old numbers are collected before any is changed, because a reference may point to
          // a message further on in the list.
          std::vector<std::pair<std::int32_t, std::int32_t>> map;
          for (std::size_t i = 0; i < kept.size(); ++i) map.emplace_back(kept[i].number, from + static_cast<std::int32_t>(i));
          for (std::size_t i = 0; i < kept.size(); ++i) {
            kept[i].number = from + static_cast<std::int32_t>(i);
            std::int32_t to = 0;
            for (const auto& [o, n] : map)
              if (o == kept[i].ref && to == 0) to = n;
            kept[i].ref = kept[i].ref == 0 ? 0 : to;
          }
        }
        model = kept;
        EXPECT_EQ(s.Kept, static_cast<std::int32_t>(model.size()));
        active = static_cast<std::int32_t>(model.size());
        low = model.empty() ? 0 : model.front().number;
        // The highest number is that of the last message kept. If 5 of 5 was killed and the pack
        // does not renumber, it falls to 4 and the next add uses 5 again.
        high = model.empty() ? 0 : model.back().number;
      }
      ASSERT_EQ(b.Count(), static_cast<std::int32_t>(model.size())) << "step " << step;
      for (std::size_t i = 0; i < model.size(); ++i) {
        TPCBoardMessage m;
        ASSERT_TRUE(b.ReadMessage(static_cast<std::int32_t>(i), m)) << "step " << step;
        ASSERT_EQ(m.Number, model[i].number) << "step " << step;
        ASSERT_EQ(m.RefNumber, model[i].ref) << "step " << step;
        ASSERT_EQ(m.Subject, model[i].subject) << "step " << step;
        ASSERT_EQ(m.Text, model[i].text) << "step " << step;
        ASSERT_EQ(m.ActiveFlag, model[i].killed ? 226 : 225) << "step " << step;
      }
      PCBBaseRec info{};
      ASSERT_TRUE(b.ReadInfo(info));
      ASSERT_EQ(TPCBoardBase::BasicToLong(info.HighMsgNum), high) << "step " << step;
      ASSERT_EQ(TPCBoardBase::BasicToLong(info.LowMsgNum), low) << "step " << step;
      ASSERT_EQ(TPCBoardBase::BasicToLong(info.ActiveMsgs), active) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace tvx
