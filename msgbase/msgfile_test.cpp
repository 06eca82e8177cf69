/*
 * Checks the message file class, the folder class with its pack, and the date helpers against
 * bytes laid out by hand. MsgBytes builds a file image without using the class under test, so
 * reading and writing are each compared with an independent layout. The folder tests fill a
 * temporary directory, run TMsgDir on it and then compare the names and contents left on disk. The
 * pack tests pass a fixed time, so ages do not depend on the clock. Two switches outlive a test,
 * the one for unnamed files and the write failure counter, and the tests that change them set them
 * back.
 */
#include "msgbase/msgfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/base/runerror.h"
#include "common/testing/test_support.h"
#include "msgbase/basefiles.h"
#include "msgbase/msgbase_test_support.h"

namespace tvx {
namespace {

using testing::ReadAll;
using testing::ReadText;
using testing::TempDir;
using testing::WriteAll;

// A message file of hand-laid bytes: names, subject, date, words in header order, text.
std::vector<std::uint8_t> MsgBytes(const std::string& from, const std::string& to, const std::string& subj,
                                   const std::string& date, const std::vector<std::uint16_t>& words,
                                   const std::string& text) {
  // The header is 190 bytes. Bytes not covered by a string stay 0, so a text shorter than its
  // field is NUL-padded; a longer one would run into the next field, as put does not check.
  std::vector<std::uint8_t> b(190, 0);
  auto put = [&](std::size_t at, const std::string& s) { std::copy(s.begin(), s.end(), b.begin() + static_cast<long>(at)); };
  put(0, from);
  put(36, to);
  put(72, subj);
  put(144, date);
  // Words start at byte 164, low byte first. Word 11, the attribute, lands at 164 + 22 = 186, and
  // 13 words end exactly at byte 190. Words left out stay 0.
  for (std::size_t i = 0; i < words.size(); ++i) {
    b[164 + 2 * i] = static_cast<std::uint8_t>(words[i] & 0xFF);
    b[165 + 2 * i] = static_cast<std::uint8_t>(words[i] >> 8);
  }
  b.insert(b.end(), text.begin(), text.end());
  // The stored text ends in one NUL, so even an empty text makes a file of 191 bytes.
  b.push_back(0);
  return b;
}

std::vector<std::string> Names(const TempDir& d) {
  std::vector<std::string> n;
  for (const auto& e : std::filesystem::directory_iterator(d.path())) n.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted for comparison. The order is by
  // characters, not by number: 10.MSG comes before 2.MSG.
  std::sort(n.begin(), n.end());
  return n;
}

TEST(TMsgFileTest, ReadsTheHeaderFieldsAndTextOfAHandLaidFile) {
  TempDir d;
  const std::string name36(36, 'N');  // fills its field: no NUL
  WriteAll(d.file("1.MSG"), MsgBytes(name36, "Bob", "Hello", "01 Jan 26  14:05:09",
                                     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x0103, 13}, "Body\rline"));
  auto f = TMsgFile::OpenReadOnly(d.file("1.MSG"));
  ASSERT_TRUE(f->Valid());
  EXPECT_TRUE(f->ReadOnly());
  // All 36 bytes of the field are filled, yet the reader gives at most 35 characters.
  EXPECT_EQ(f->From(), std::string(35, 'N'));
  EXPECT_EQ(f->To(), "Bob");
  EXPECT_EQ(f->Subject(), "Hello");
  EXPECT_EQ(f->Date(), "01 Jan 26  14:05:09");
  // The getters are called in disk order, so a getter reading the wrong word shows up as a wrong
  // number at its own place in the list.
  const std::vector<std::uint16_t> got = {f->TimesRead(), f->DestNode(), f->OrigNode(), f->Cost(),
                                          f->OrigNet(),   f->DestNet(),  f->DestZone(), f->OrigZone(),
                                          f->DestPoint(), f->OrigPoint(), f->ReplyTo(), f->Attribute(),
                                          f->NextReply()};
  EXPECT_EQ(got, (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x0103, 13}));
  EXPECT_EQ(f->Text(), "Body\rline");
  EXPECT_TRUE(f->HasAttr(0x0100));
  // 0x0103 is 0x0100 + 2 + 1, so the received bit, 4, is clear.
  EXPECT_FALSE(f->HasAttr(kMsgAttrReceived));
}

TEST(TMsgFileTest, WritesTheStoredLayoutByteForByte) {
  TempDir d;
  {
    auto f = TMsgFile::CreateNew(d.file("2.MSG"));
    // A newly created file holds no header yet, so it does not count as valid until one has been
    // written.
    EXPECT_FALSE(f->Valid());
    f->SetFrom(std::string(40, 'F'));  // kept to 35
    f->SetTo("To");
    f->SetSubject("Subj");
    f->SetDate("02 Feb 99  01:02:03");
    f->SetDestNode(0x1234);
    f->SetAttr(0x0101);
    // Only the named bit goes: 0x0101 becomes 0x0100.
    f->ClearAttr(0x0001);
    f->SetText("Hi\r");
    f->Rewrite();
  }
  // The block above has ended and released the file before its bytes are read back here.
  auto want = MsgBytes(std::string(35, 'F'), "To", "Subj", "02 Feb 99  01:02:03",
                       {0, 0x1234, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0100, 0}, "Hi\r");
  EXPECT_EQ(ReadAll(d.file("2.MSG")), want);

  // A shorter text written again is cut behind its NUL; a header update keeps the text.
  {
    auto f = TMsgFile::Open(d.file("2.MSG"));
    ASSERT_TRUE(f->Valid());
    f->SetText("");
    // The file shrinks from 190 + 3 + 1 = 194 bytes to 191, so Rewrite has to truncate; otherwise
    // old text would remain behind the new NUL.
    f->Rewrite();
    f->SetSubject("New");
    f->SetText("not written");
    // Only the header goes to disk: the new subject is stored, while the text set just before it
    // is not.
    f->UpdateHdr();
  }
  want = MsgBytes(std::string(35, 'F'), "To", "New", "02 Feb 99  01:02:03",
                  {0, 0x1234, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0100, 0}, "");
  EXPECT_EQ(ReadAll(d.file("2.MSG")), want);
}

// Every text field of the header keeps at least one NUL behind its characters, however
// long the text a caller gives: a reader taking a field up to its NUL never runs into
// the next field.
TEST(TMsgFileTest, EveryTextFieldEndsInANul) {
  struct Row {
    std::size_t length;
    std::size_t from, to, subject, date;  // characters on disk
  };
  // The limits are 35 for the names, 71 for the subject and 19 for the date, one less than each
  // field's size. The rows step over each limit: at 36 the names are cut to 35 while the subject
  // still keeps all 36.
  const Row rows[] = {{18, 18, 18, 18, 18}, {19, 19, 19, 19, 19}, {20, 20, 20, 20, 19},
                      {34, 34, 34, 34, 19}, {35, 35, 35, 35, 19}, {36, 35, 35, 36, 19},
                      {40, 35, 35, 40, 19}, {71, 35, 35, 71, 19}, {72, 35, 35, 71, 19},
                      {80, 35, 35, 71, 19}};
  TempDir d;
  TMsgDir dir(d.dir());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    TMsgMessage m;  // the fields as a caller may fill them, past the setters' limits
    m.From = std::string(row.length, 'F');
    m.To = std::string(row.length, 'T');
    m.Subject = std::string(row.length, 'S');
    m.Date = std::string(row.length, 'D');
    m.Text = "x";
    const std::uint16_t n = dir.AddMessage(m);
    ASSERT_NE(n, 0);
    // Comparing the whole file also shows that a long text did not spill into the field behind it.
    const auto want = MsgBytes(std::string(row.from, 'F'), std::string(row.to, 'T'), std::string(row.subject, 'S'),
                               std::string(row.date, 'D'), {}, "x");
    EXPECT_EQ(ReadAll(d.file(std::to_string(n) + ".MSG")), want);
    auto f = TMsgFile::OpenReadOnly(d.file(std::to_string(n) + ".MSG"));
    EXPECT_EQ(f->From(), std::string(row.from, 'F'));
    EXPECT_EQ(f->To(), std::string(row.to, 'T'));
  }
}

TEST(TMsgFileTest, ShortFileIsNotValidAndReadOnlyFileRefusesWrites) {
  TempDir d;
  // One byte less than the 190-byte header.
  WriteAll(d.file("3.MSG"), std::string(189, 'x'));
  auto f = TMsgFile::OpenReadOnly(d.file("3.MSG"));
  EXPECT_FALSE(f->Valid());
  // On a file that is not valid the getters give empty texts instead of the bytes that are there.
  EXPECT_EQ(f->From(), "");
  EXPECT_EQ(f->Text(), "");
  EXPECT_THROW(f->Rewrite(), RunError);
  EXPECT_THROW(static_cast<void>(TMsgFile::OpenReadOnly(d.file("missing.MSG"))), RunError);
}

TEST(TMsgFileTest, ReadLineEndsAtCrLfAndStopsAtTheNul) {
  TempDir d;
  WriteAll(d.file("4.MSG"), MsgBytes("", "", "", "", {}, "abc\r\ndef"));
  auto f = TMsgFile::OpenReadOnly(d.file("4.MSG"));
  // Reading lines starts at the text, so the position is moved past the header first.
  f->SeekText();
  std::string line;
  EXPECT_TRUE(f->ReadLine(line));
  EXPECT_EQ(line, "abc");
  // False means that the text has ended, but line still receives the last piece. A caller that
  // looks only at lines returned with true would lose "def".
  EXPECT_FALSE(f->ReadLine(line));
  EXPECT_EQ(line, "def");

  // Lone CR and LF end lines too; a line past 255 characters is cut there.
  WriteAll(d.file("5.MSG"), MsgBytes("", "", "", "", {}, "a\rb\n" + std::string(300, 'z') + "\rc"));
  auto g = TMsgFile::OpenReadOnly(d.file("5.MSG"));
  g->SeekText();
  std::vector<std::string> lines;
  while (g->ReadLine(line)) lines.push_back(line);
  // The loop ends on the call that delivers "c", so that last line is added here.
  lines.push_back(line);
  // The 45 characters past the limit are dropped; they do not turn up as a line of their own.
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", std::string(255, 'z'), "c"}));
}

TEST(TMsgFileTest, TextLongerThanTheReadBufferIsReadWhole) {
  TempDir d;
  std::string text;
  // This makes 28890 bytes. Every line carries its own number, so a piece lost or repeated where
  // the buffer is refilled would change the result.
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\r";
  WriteAll(d.file("6.MSG"), MsgBytes("A", "B", "C", "", {}, text));
  auto f = TMsgFile::OpenReadOnly(d.file("6.MSG"));
  EXPECT_EQ(f->Text(), text);
}

TEST(TMsgDirTest, PathGetsOneSeparator) {
  struct Case { const char* given; const char* kept; };
  // Either slash at the end counts as a separator, and an empty path becomes "/".
  for (const Case& c : {Case{"/a/b", "/a/b/"}, Case{"/a/b/", "/a/b/"}, Case{"c:\\msg\\", "c:\\msg\\"},
                        Case{"", "/"}})
    EXPECT_EQ(TMsgDir(c.given).Path(), c.kept) << c.given;
}

TEST(TMsgDirTest, HighestCountsNumericNamesOnlyAndAddMessageTakesTheNext) {
  TempDir d;
  // Only 7 and 12 count. The others have a letter or a blank in the number, no number at all, or
  // another extension.
  for (const char* n : {"7.MSG", "12.MSG", "0012X.MSG", "ABC.MSG", "3.TXT", "99.TV", " 5.MSG"})
    WriteAll(d.file(n), std::string("x"));
  TMsgDir dir(d.dir());
  dir.FindHighest();
  EXPECT_TRUE(dir.Scanned());
  EXPECT_EQ(dir.Highest(), 12);
  TMsgMessage m;
  m.From = "Me";
  m.Text = "T";
  EXPECT_EQ(dir.AddMessage(m), 13);
  auto f = TMsgFile::OpenReadOnly(d.file("13.MSG"));
  EXPECT_EQ(f->From(), "Me");
  EXPECT_EQ(f->Text(), "T");
}

TEST(TMsgDirTest, EmptyDirectoryStartsAtOneAndDoesNotSearchAgain) {
  TempDir d;
  TMsgDir dir(d.path().string());
  // The folder is searched on this first call; later calls go on from the number remembered.
  EXPECT_EQ(dir.AddMessage({}), 1);
  // A file made behind the object's back after the scan is stepped over, untouched.
  WriteAll(d.file("2.MSG"), std::string("theirs"));
  // The remembered highest is 1, so 2 is tried first, found taken and skipped.
  EXPECT_EQ(dir.AddMessage({}), 3);
  EXPECT_EQ(ReadText(d.file("2.MSG")), "theirs");
  EXPECT_EQ(Names(d), (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG"}));
  auto f = dir.NewMessage();
  // NewMessage draws from the same counter as AddMessage, so it follows 3 with 4.
  EXPECT_EQ(f->Name(), d.file("4.MSG"));
}

TEST(TMsgDirTest, NewFilesAreSeenOnlyWholeAndUnderTheirNumber) {
  // Unnamed files where the file system makes them, else temporary names.
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed);
    // This setting is global and outlasts the test, which is why it is turned back on after the
    // loop.
    SetUnnamedMsgFiles(unnamed);
    TempDir d;
    WriteAll(d.file("3.MSG"), std::string("theirs"));
    std::uint16_t number = 1;
    {
      NewMsgFile f(d.dir());
      ASSERT_GE(f.Handle(), 0);
      // An unnamed file does not appear in the folder, so only 3.MSG is seen; a temporary name
      // makes it two.
      EXPECT_EQ(Names(d).size(), unnamed ? 1u : 2u);
      std::size_t done = 0;
      ASSERT_EQ(WriteAllBytes(f.Handle(), "abc", 3, done), 0);
      // Place takes the number by reference as the highest one known. From 2 it tries 3, finds it
      // taken, and stores 4 both as the name and in number.
      number = 2;
      ASSERT_EQ(f.Place(number, ".MSG", true), kIoOk);
    }
    EXPECT_EQ(number, 4);
    EXPECT_EQ(ReadText(d.file("3.MSG")), "theirs");
    EXPECT_EQ(ReadText(d.file("4.MSG")), "abc");
    // One that is never placed leaves nothing.
    { NewMsgFile dropped(d.dir()); }
    // The destructor removes a file that was never placed, also when it had a temporary name.
    EXPECT_EQ(Names(d), (std::vector<std::string>{"3.MSG", "4.MSG"}));
    NewMsgFile missing(d.file("absent/"));
    // A folder that does not exist shows as a negative handle, with the reason in Failure, so the
    // handle must be checked before writing.
    EXPECT_LT(missing.Handle(), 0);
    EXPECT_EQ(missing.Failure(), kIoPathNotFound);
  }
  SetUnnamedMsgFiles(true);
}

TEST(TMsgDirTest, NewFilesTakeTheLowerCaseSpellingOfTheHighestMessage) {
  TempDir d;
  WriteAll(d.file("4.MSG"), std::string("x"));
  WriteAll(d.file("9.msg"), std::string("x"));
  TMsgDir dir(d.dir());
  // 9.msg has the highest number, so its spelling decides, although 4.MSG is spelled in capitals.
  EXPECT_EQ(dir.AddMessage({}), 10);
  EXPECT_TRUE(std::filesystem::exists(d.file("10.msg")));
  EXPECT_EQ(dir.MsgFileName(10), d.file("10.msg"));
  // New names are now in lower case, yet the message stored as 4.MSG is still found.
  auto f = dir.OpenMessage(4, true);
  ASSERT_TRUE(f);
  // A number without a file gives a null pointer, not an exception.
  EXPECT_EQ(dir.OpenMessage(5, true), nullptr);
}

TEST(TMsgDirTest, AddMessageToAMissingDirectoryGivesZeroAndUsesTheNumber) {
  TempDir d;
  TMsgDir dir(d.file("absent"));
  // Failure is reported as 0, not thrown, so callers have to test the number returned.
  EXPECT_EQ(dir.AddMessage({}), 0);
  EXPECT_EQ(dir.Highest(), 1);
}

// A message file of the given date text, received flag and arrival stamp.
void PutDated(const TempDir& d, const std::string& name, const std::string& date, bool received = false,
              std::uint32_t arrival = 0) {
  // The arrival stamp lies in words 8 and 9, date half first, at bytes 180 and 182. Value 4 in
  // word 11 is the received flag.
  WriteAll(d.file(name), MsgBytes("", "", "", date,
                                  {0, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint16_t>(arrival >> 16),
                                   static_cast<std::uint16_t>(arrival & 0xFFFF), 0,
                                   static_cast<std::uint16_t>(received ? 4 : 0), 0},
                                  ""));
}

// 2026-01-21 12:00 UTC.
constexpr std::int32_t kNow = 1768996800;

TEST(TMsgDirPackTest, MaxMsgsPurgesTheLowestAndRenumbersTheRest) {
  TempDir d;
  for (const char* n : {"3.MSG", "5.MSG", "9.MSG"}) PutDated(d, n, "");
  const auto size = static_cast<std::int64_t>(ReadAll(d.file("3.MSG")).size());
  TMsgDir dir(d.dir());
  TMsgPackStats s;
  // After the time come the limits for age, arrival age and count, where 0 turns a limit off, then
  // the switches for renumbering and for using arrival stamps. With a count limit of 2, message 3
  // goes, 5 becomes 1 and 9 becomes 2.
  dir.Pack(s, kNow, 0, 0, 2, true, false);
  EXPECT_EQ(Names(d), (std::vector<std::string>{"1.MSG", "2.MSG"}));
  EXPECT_EQ(s.Total, 3);
  EXPECT_EQ(s.Kept, 2);
  EXPECT_EQ(s.Deleted, 1);
  EXPECT_EQ(s.BytesBefore, 3 * size);
  EXPECT_EQ(s.BytesAfter, 2 * size);
  EXPECT_EQ(dir.Highest(), 2);
}

// Renumbering moves the reply links with the messages they name; a link to a message
// that is gone becomes 0, and the rest of each file stays as it was.
TEST(TMsgDirPackTest, RenumberCarriesTheReplyLinks) {
  TempDir d;
  struct Msg {
    std::uint16_t number, replyTo, nextReply;
    const char* text;
  };
  // 5 starts the thread, 7 and 9 answer it, 3 is purged by the count limit.
  const Msg msgs[] = {{3, 0, 0, "three"}, {5, 0, 7, "five"}, {7, 5, 9, "seven"}, {9, 7, 3, "nine"}, {12, 40, 0, "twelve"}};
  for (const Msg& m : msgs)
    WriteAll(d.file(std::to_string(m.number) + ".MSG"),
             MsgBytes("From", "To", "Subj", "01 Jan 26  14:05:09", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, m.replyTo, 0, m.nextReply},
                      m.text));
  TMsgDir dir(d.dir());
  TMsgPackStats s;
  // Five messages against a limit of 4, so just the lowest number, 3, is purged.
  dir.Pack(s, kNow, 0, 0, 4, true, false);
  EXPECT_EQ(Names(d), (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG", "4.MSG"}));
  // The numbers move 5 to 1, 7 to 2, 9 to 3 and 12 to 4. The link from 9 to the purged 3 and the
  // link from 12 to 40, which never existed, both become 0.
  const Msg want[] = {{1, 0, 2, "five"}, {2, 1, 3, "seven"}, {3, 2, 0, "nine"}, {4, 0, 0, "twelve"}};
  for (const Msg& m : want) {
    SCOPED_TRACE(m.text);
    EXPECT_EQ(ReadAll(d.file(std::to_string(m.number) + ".MSG")),
              MsgBytes("From", "To", "Subj", "01 Jan 26  14:05:09",
                       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, m.replyTo, 0, m.nextReply}, m.text));
  }
}

// A message whose rewrite fails keeps its old links, with one line naming it; the
// pack goes on with the next message and leaves no temporary file behind.
class TMsgDirRelinkTest : public testing::MsgBaseTest {};

TEST_F(TMsgDirRelinkTest, AFailedRelinkKeepsTheOldLinksAndSaysSo) {
  TempDir d;
  const auto msg = [](std::uint16_t replyTo, std::uint16_t nextReply, const char* text) {
    return MsgBytes("From", "To", "Subj", "01 Jan 26  14:05:09",
                    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, replyTo, 0, nextReply}, text);
  };
  WriteAll(d.file("5.MSG"), msg(0, 7, "five"));
  WriteAll(d.file("7.MSG"), msg(5, 0, "seven"));
  // The counter makes the first write fail.
  BaseUpdateState().failWriteAt = 1;  // the rewrite of the first message
  TMsgDir dir(d.dir());
  TMsgPackStats s;
  dir.Pack(s, kNow, 0, 0, 0, true, false);
  // Set back at once, as the state is shared with whatever runs next.
  BaseUpdateState().failWriteAt = 0;
  EXPECT_EQ(Names(d), (std::vector<std::string>{"1.MSG", "2.MSG"}));
  // The file has already moved from 5 to 1 when its rewrite fails, so it stands under the new
  // number with the link to 7 unchanged.
  EXPECT_EQ(ReadAll(d.file("1.MSG")), msg(0, 7, "five"));
  // The second message is still relinked: its link to 5 now reads 1.
  EXPECT_EQ(ReadAll(d.file("2.MSG")), msg(1, 0, "seven"));
  std::vector<std::string> lines;
  for (const std::string& l : testing::CapturedLog())
    if (l.find("Unable to relink") != std::string::npos) lines.push_back(l);
  ASSERT_EQ(lines.size(), 1u);
  // The line names the file by its new number, the one it is found under after the pack.
  EXPECT_NE(
      lines[0].find("Unable to relink " + d.file("1.MSG") + ", it keeps its old links: Run-time error 101"),
      std::string::npos)
      << lines[0];
}

TEST(TMsgDirPackTest, NoLimitsNoRenumberChangesNothing) {
  TempDir d;
  // The date is no date at all, which does not matter while both age limits are off.
  for (const char* n : {"3.MSG", "5.MSG"}) PutDated(d, n, "garbage");
  TMsgDir dir(d.dir());
  TMsgPackStats s;
  dir.Pack(s, kNow, 0, 0, 0, false, false);
  EXPECT_EQ(Names(d), (std::vector<std::string>{"3.MSG", "5.MSG"}));
  EXPECT_EQ(s.Kept, s.Total);
  EXPECT_EQ(s.BytesAfter, s.BytesBefore);
  // The pack leaves the highest number behind even when it changed nothing.
  EXPECT_EQ(dir.Highest(), 5);
}

TEST(TMsgDirPackTest, AgeLimitsByWrittenAndArrivalDates) {
  TempDir d;
  // Exactly as old as the limit is not yet too old; only more than 10 days expires.
  PutDated(d, "1.MSG", "11 Jan 26  12:00:00");   // 10 days: stays
  PutDated(d, "2.MSG", "10 Jan 26  12:00:00");   // 11 days: goes
  PutDated(d, "3.MSG", "not a date at all");     // stays
  // Written 1.5 days before kNow but arrived 20.5 days before it, so only the arrival limit can
  // purge this one.
  PutDated(d, "4.MSG", "20 Jan 26  00:00:00", true, 0x5C210000);  // arrived 1 Jan 2026
  PutDated(d, "5.MSG", "20 Jan 26  00:00:00", false, 0x5C210000);  // not received: stays
  WriteAll(d.file("6.MSG"), std::string(100, 'x'));                 // short header: expired
  TMsgPackStats s;
  // Stamps are in use here, but the arrival limit is 0, so message 4 survives this pass.
  TMsgDir(d.dir()).Pack(s, kNow, 10, 0, 0, false, true);
  EXPECT_EQ(Names(d), (std::vector<std::string>{"1.MSG", "3.MSG", "4.MSG", "5.MSG"}));
  // Without arrival stamps the arrival age never purges; with them it does.
  TMsgDir(d.dir()).Pack(s, kNow, 0, 15, 0, false, false);
  // The same stats object was used for the pack above, which deleted two messages; 0 here shows
  // that each pack starts its counts afresh.
  EXPECT_EQ(s.Deleted, 0);
  TMsgDir(d.dir()).Pack(s, kNow, 0, 15, 0, false, true);
  // Only 4 goes. Message 5 has the same stamp but lacks the received flag.
  EXPECT_EQ(Names(d), (std::vector<std::string>{"1.MSG", "3.MSG", "5.MSG"}));
}

TEST(TMsgDirPackTest, ActsOnTheNamesFoundAndKeepsWhatItCannotOpen) {
  TempDir d;
  PutDated(d, "12.MSG", "");
  // Two names with the same number 12; each file has to be renamed by the name found, not by one
  // rebuilt from its number.
  WriteAll(d.file("0012.MSG"), std::string("zero-twelve"));  // short, but only age limits read it
  // Numbers are kept in 16 bits: 70000 - 65536 = 4464.
  WriteAll(d.file("70000.MSG"), std::string("big"));           // number 4464
  // Renaming does not need to open it, so the directory is renumbered like the rest and ends up as
  // 3.MSG.
  std::filesystem::create_directory(d.file("20.MSG"));        // cannot be opened as a message
  TMsgPackStats s;
  TMsgDir dir(d.dir());
  dir.Pack(s, kNow, 0, 0, 0, true, false);
  EXPECT_EQ(s.Total, 4);
  // 12 (either of the two), 12, 20, 4464 in order; the sort keeps the search order of equal numbers.
  const auto names = Names(d);
  EXPECT_EQ(names, (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG", "4.MSG"}));
  // As 4464 this one sorts last; its short content is also left as it was.
  EXPECT_EQ(ReadText(d.file("4.MSG")), "big");
  EXPECT_TRUE(std::filesystem::is_regular_file(d.file("1.MSG")));
  EXPECT_TRUE(std::filesystem::is_regular_file(d.file("2.MSG")));

  // An age limit keeps a message that cannot be opened.
  TempDir e;
  std::filesystem::create_directory(e.file("7.MSG"));
  TMsgDir(e.dir()).Pack(s, kNow, 1, 0, 0, false, false);
  EXPECT_EQ(s.Deleted, 0);
  EXPECT_TRUE(std::filesystem::exists(e.file("7.MSG")));
}

TEST(MsgDatesTest, ParseMsgDate) {
  // Builds the expected value from the calendar, and reports a date that cannot be encoded as a
  // failure of the test.
  auto ymd = [](int y, int m, int dd) {
    TDateTime t = 0;
    EXPECT_TRUE(EncodeMsgDate(y, m, dd, t));
    return t;
  };
  struct Case { const char* text; TDateTime want; };
  // Two-digit years from 80 up belong to 19xx and lower ones to 20xx, so 79 is 2079. Month names
  // match in any case, a blank may stand for the first digit of the day, and the time may be
  // missing. Text that is no date gives 0.
  for (const Case& c : {Case{"01 Jan 86  12:00:00", ymd(1986, 1, 1)}, Case{"15 mar 26", ymd(2026, 3, 15)},
                        Case{" 5 Dec 79", ymd(2079, 12, 5)}, Case{"01 Jan 80", ymd(1980, 1, 1)},
                        Case{"31 Feb 26", 0}, Case{"01 Jan 8", 0}, Case{"Thu 01 Jan 26", 0},
                        Case{"01 Foo 26", 0}})
    EXPECT_EQ(ParseMsgDate(c.text), c.want) << c.text;
  EXPECT_EQ(MsgMonthNumber("dec"), 12);
  // A month needs its three letters; 0 means no month.
  EXPECT_EQ(MsgMonthNumber("De"), 0);
}

TEST(MsgDatesTest, CalendarAndStamps) {
  TDateTime t = 0;
  // Day 0 of the count is 30 December 1899, which makes 1 January 1970 day 25569.
  ASSERT_TRUE(EncodeMsgDate(1899, 12, 30, t));
  EXPECT_EQ(t, 0);
  ASSERT_TRUE(EncodeMsgDate(1970, 1, 1, t));
  EXPECT_EQ(t, 25569);
  // 2100 is divisible by 100 but not by 400, so it is no leap year; 2000 is.
  EXPECT_FALSE(EncodeMsgDate(2100, 2, 29, t));
  EXPECT_TRUE(EncodeMsgDate(2000, 2, 29, t));
  // One and a half days after the start of 1970: the fraction .5 is noon.
  EXPECT_EQ(UnixSecsToDateTime(86400 + 43200), 25570.5);
  // Date word 0x5C21: 2026-01-01; month 0, month 13, day 0, 29 Feb 2025 give 0.
  EXPECT_EQ(DosDateToDateTime(0x5C2170A4), 25569 + 20454);
  // The date word belongs in the upper 16 bits of the stamp, hence the shift.
  for (std::uint32_t date : {0x5C01u, 0x5DA1u, 0x5C20u, (45u << 9) | (2u << 5) | 29u})
    EXPECT_EQ(DosDateToDateTime(static_cast<std::int32_t>(date << 16)), 0) << std::hex << date;
}

}  // namespace
}  // namespace tvx
