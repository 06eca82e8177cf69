// Real JAM programs on our bases: jamnntpd serves them to an NNTP client, crashmail
// tosses into them in turns with us.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "msgbase/jam_test_support.h"
#include "msgbase/jamnntpd_testing.h"
#include "msgbase/jambase.h"

namespace tvx {
namespace {

using testing::Article;
using testing::HaveProgram;
using testing::JamMsg;
using testing::MakeEmptyJamBase;
using testing::MarkJamDeleted;
using testing::Nntp;
using testing::Run;
using testing::TempDir;
using testing::WriteAll;

// Builds the n-th message of a reply chain, so all its fields can be predicted from n. Use n from
// 1 to 9: the fixed seven zeros plus one digit give an eight-digit serial, as in "2:280/3
// 00000003". Times lie one minute apart.
TJamMessage EchoMessage(int n) {
  const std::string s = std::to_string(n);
  TJamMessage m = JamMsg("Sender " + s, "All", "Subject " + s,
                         "Line one of " + s + "\rLine two\r", 1700000000 + n * 60);
  m.Attribute = 0x01000000;
  m.OrigAddr = "2:280/" + s + ".0";
  m.MsgId = "2:280/" + s + " 0000000" + s;
  // The CRC is taken from the finished MsgId string, so it has to come after the line that sets
  // it.
  m.MSGIDcrc = TJamBase::JamCrcRaw(m.MsgId);
  // Message 1 starts the chain and keeps an empty ReplyId; message 3 names "2:280/2 00000002", the
  // exact MsgId of message 2.
  if (n > 1) {
    m.ReplyId = "2:280/" + std::to_string(n - 1) + " 0000000" + std::to_string(n - 1);
    m.REPLYcrc = TJamBase::JamCrcRaw(m.ReplyId);
  }
  m.PasswordCRC = kJamNoPassword;
  m.SubFields = {{kJamSeenBy2D, "280/1 " + s}, {kJamPath2D, "280/" + s}};
  return m;
}

// The text as a newsreader shows it: CR line ends as LF.
std::string AsBody(std::string text) {
  std::replace(text.begin(), text.end(), '\r', '\n');
  return text;
}

// Serves the base and compares every article that maps to a live index entry with
// the message we wrote. Debian 12's jamnntpd steps through the index 16 bytes at a
// time and dies on a deleted entry: the step is learnt from the group's count and
// only live entries are asked for. Our reader checks the deleted entries.
void CheckServed(const TempDir& dir, const std::string& base,
                 const std::map<std::string, TJamMessage>& written, const char* leg) {
  // The function runs once per stage of the test, and the trace puts the stage's name into each
  // failure message.
  SCOPED_TRACE(leg);
  TJamBase jam(base);
  ASSERT_TRUE(jam.OpenReadOnly());
  const std::int32_t entries = jam.Count();
  std::int32_t live = 0;
  for (std::int32_t i = 0; i < entries; ++i) {
    JamIdxRec rec{};
    ASSERT_TRUE(jam.ReadIdx(i, rec));
    TJamMessage m;
    // A negative header offset marks a deleted entry. It keeps its place in the index, so later
    // entries hold their numbers, but reading it has to fail and it does not count as live.
    if (rec.HdrOffset < 0) {
      EXPECT_FALSE(jam.ReadMessage(i, m));
      continue;
    }
    ++live;
    ASSERT_TRUE(jam.ReadMessage(i, m));
    EXPECT_EQ(m.MessageNumber, jam.HdrInfo.BaseMsgNum + i);  // entry i is message BaseMsgNum + i
  }
  // The header's count leaves deleted entries out, while Count() includes them.
  EXPECT_EQ(jam.HdrInfo.ActiveMsgs, live);

  testing::JamnntpdServer server(dir, base);
  Nntp nntp(server.port());
  ASSERT_TRUE(nntp.connected()) << nntp.greeting() << testing::ReadText(dir.file("jamnntpd.log"));
  long count = 0, first = 0, last = 0;
  ASSERT_TRUE(nntp.Group("TVX.TEST", count, first, last));
  ASSERT_GT(count, 0);
  EXPECT_EQ(first, jam.HdrInfo.BaseMsgNum);
  // The step is how many index entries the server moves per article. With 9 entries and a group
  // count of 9 it is 1; with a count of 4 it is 9 / 4 = 2. The lower limit of 1 covers a count
  // above the number of entries, where the division gives 0.
  const long step = std::max<long>(1, entries / count);
  int compared = 0;
  for (long a = first; a <= last; ++a) {
    // With step 2, article first + 1 is entry 2 and article first + 2 is entry 4.
    const std::int32_t entry = static_cast<std::int32_t>((a - first) * step);
    JamIdxRec rec{};
    // An article number may map past the end of the index or onto a deleted entry; those are
    // passed over and not requested from the server.
    if (entry >= entries || !jam.ReadIdx(entry, rec) || rec.HdrOffset < 0) continue;
    TJamMessage ours;
    ASSERT_TRUE(jam.ReadMessage(entry, ours));
    // Article and message numbers agree only when no entry is stepped over. With step 2, article
    // first + 1 holds message first + 2.
    if (step == 1) {
      EXPECT_EQ(ours.MessageNumber, a);
    }
    Article art;
    ASSERT_TRUE(nntp.GetArticle(a, art)) << "article " << a;
    // Comparing with our own reader first proves that the article came from the expected entry,
    // before its fields are checked.
    EXPECT_EQ(art.headers["X-JAM-MSGID"], ours.MsgId) << "article " << a;
    // The lookup goes by MSGID because packing can change message numbers, while the MSGID stays
    // with its message.
    auto it = written.find(art.headers["X-JAM-MSGID"]);
    ASSERT_NE(it, written.end()) << "article " << a;
    const TJamMessage& w = it->second;
    EXPECT_EQ(art.headers["X-JAM-From"], w.From + " <" + w.OrigAddr + ">");
    EXPECT_EQ(art.headers["Subject"], w.Subject);
    EXPECT_EQ(art.headers["X-JAM-To"], w.To);
    EXPECT_EQ(art.headers["X-JAM-REPLYID"], w.ReplyId);
    EXPECT_EQ(art.headers["X-JAM-SEENBY2D"], TJamBase::GetSubfield(w.SubFields, kJamSeenBy2D));
    EXPECT_EQ(art.headers["X-JAM-PATH2D"], TJamBase::GetSubfield(w.SubFields, kJamPath2D));
    EXPECT_EQ(art.body, AsBody(w.Text));
    ++compared;
  }
  // Without this the test would pass even if the loop had skipped every article.
  EXPECT_GT(compared, 0);
}

TEST(JamPeers, JamnntpdServesOurBasesThroughRebuilds) {
  if (!HaveProgram("/usr/sbin/jamnntpd")) GTEST_SKIP() << "jamnntpd is not installed";
  TempDir dir;
  const std::string base = MakeEmptyJamBase(dir, "area");
  std::map<std::string, TJamMessage> written;
  // This object stays open through all stages, while CheckServed opens the same files again with
  // its own reader and the server.
  TJamBase jam(base);
  ASSERT_TRUE(jam.Open());
  for (int n = 1; n <= 9; ++n) {
    TJamMessage m = EchoMessage(n);
    ASSERT_TRUE(jam.AddMessage(m));
    // The copy is stored under its MSGID and stays as the reference after the base itself has been
    // reindexed and packed.
    written[m.MsgId] = m;
  }
  CheckServed(dir, base, written, "as written");

  // Entry 3 is message 4, in the middle of the base, so the reindexed base has to cope with a gap
  // between live messages.
  MarkJamDeleted(jam, 3);
  EXPECT_EQ(jam.ReIndex(false).deleted, 1);
  CheckServed(dir, base, written, "reindexed");

  // Entry 0 is message 1. Once the pack drops it, the base starts at message 2, and the survivors
  // keep their numbers.
  MarkJamDeleted(jam, 0);
  TJamPackStats s;
  jam.Pack(s, 1700000000, 0, 0, 0, false, false);
  ASSERT_TRUE(jam.IsOpen);
  EXPECT_EQ(jam.HdrInfo.BaseMsgNum, 2);
  CheckServed(dir, base, written, "packed");

  jam.Pack(s, 1700000000, 0, 0, 0, true, false);
  ASSERT_TRUE(jam.IsOpen);
  // Nine messages were written and two deleted, so 7 entries remain and the gap left by message 4
  // is closed.
  EXPECT_EQ(jam.Count(), 7);
  CheckServed(dir, base, written, "packed and renumbered");
}

// crashmail tossing crashwrite packets into the JAM area TVX.TEST at `base`.
class Tosser {
 public:
  // Directory and file names are appended straight to dir.dir(), so that string has to end with a
  // path separator.
  Tosser(const TempDir& dir, const std::string& base) : dir_(dir) {
    const std::string d = dir.dir();
    for (const char* sub : {"in", "out", "tmp"}) std::filesystem::create_directory(d + sub);
    // The TVX.TEST area line points crashmail at the base under test. Toss gives crashwrite the
    // same area name and sends from 2:280/2, the node listed here, so the two have to be changed
    // together.
    WriteAll(dir.file("crashmail.prefs"),
             "SYSOP \"Sysop\"\nLOGFILE \"" + d + "crashmail.log\"\nLOGLEVEL 1\nDEFAULTZONE 2\n"
             "INBOUND \"" + d + "in\"\nOUTBOUND \"" + d + "out\"\nTEMPDIR \"" + d + "tmp\"\n"
             "CREATEPKTDIR \"" + d + "tmp\"\nPACKETDIR \"" + d + "out\"\n"
             "STATSFILE \"" + d + "crashmail.stats\"\nIMPORTSEENBY\n"
             "AKA 2:280/1.0\nDOMAIN \"FidoNet\"\nNODE 2:280/2.0 \"\" \"\"\n"
             "NETMAIL \"NETMAIL\" 2:280/1.0 JAM \"" + d + "netmail\"\n"
             "AREA \"BAD\" 2:280/1.0 JAM \"" + d + "bad\"\n"
             "AREA \"TVX.TEST\" 2:280/1.0 JAM \"" + base + "\"\nEXPORT 2:280/2.0\n");
  }
  // Writes one packet of an echomail message from 2:280/2 and tosses it.
  bool Toss(const std::string& from, const std::string& subject, const std::string& text) {
    // The same text file is overwritten on each call, so tosses have to run one after the other.
    WriteAll(dir_.file("text.txt"), text);
    // crashwrite leaves its packet in the inbound directory that the settings name. If it fails,
    // nothing is tossed and the caller gets false.
    if (Run({"/usr/bin/crashwrite", "DIR", dir_.file("in"), "FROMNAME", from, "FROMADDR", "2:280/2",
             "TONAME", "All", "TOADDR", "2:280/1", "SUBJECT", subject, "AREA", "TVX.TEST", "TEXT",
             dir_.file("text.txt"), "ORIGIN", "crashwrite", "PKTFROMADDR", "2:280/2", "PKTTOADDR",
             "2:280/1"},
            dir_.dir()) != 0)
      return false;
    return Run({"/usr/bin/crashmail", "SETTINGS", dir_.file("crashmail.prefs"), "TOSS"}, dir_.dir()) == 0;
  }

 private:
  // Only a reference is held, so the TempDir has to outlive the Tosser.
  const TempDir& dir_;
};

// Checks that the base holds exactly these subjects, in entry order, numbered on from
// BaseMsgNum one entry after the other, with ActiveMsgs right.
void ExpectSubjects(const std::string& base, const std::vector<std::string>& subjects,
                    std::int32_t firstNumber) {
  // A fresh read-only object takes its values from the files and not from what an earlier writer
  // still had in memory.
  TJamBase jam(base);
  ASSERT_TRUE(jam.OpenReadOnly());
  EXPECT_EQ(jam.HdrInfo.BaseMsgNum, firstNumber);
  EXPECT_EQ(jam.HdrInfo.ActiveMsgs, static_cast<std::int32_t>(subjects.size()));
  // This has to stop the function on a mismatch, since the loop uses the entry number as an index
  // into subjects.
  ASSERT_EQ(jam.Count(), static_cast<std::int32_t>(subjects.size()));
  for (std::int32_t i = 0; i < jam.Count(); ++i) {
    TJamMessage m;
    ASSERT_TRUE(jam.ReadMessage(i, m)) << i;
    EXPECT_EQ(m.Subject, subjects[static_cast<std::size_t>(i)]);
    EXPECT_EQ(m.MessageNumber, firstNumber + i);
    EXPECT_FALSE(m.Text.empty());
  }
}

TEST(JamPeers, CrashmailAndWeWriteOneBaseInTurns) {
  if (!HaveProgram("/usr/bin/crashmail") || !HaveProgram("/usr/bin/crashwrite"))
    GTEST_SKIP() << "crashmail is not installed";
  TempDir dir;
  const std::string base = dir.file("area");  // crashmail makes the base, lastread file too
  Tosser tosser(dir, base);
  ASSERT_TRUE(tosser.Toss("Joe Sender", "First", "Hello there\nSecond line\n"));
  ASSERT_TRUE(tosser.Toss("Ann Other", "Second", "Another\n"));
  {
    TJamBase jam(base);
    ASSERT_TRUE(jam.OpenReadOnly());
    ASSERT_EQ(jam.Count(), 2);
    TJamMessage m;
    ASSERT_TRUE(jam.ReadMessage(0, m));
    EXPECT_EQ(m.From, "Joe Sender");
    EXPECT_EQ(m.To, "All");
    EXPECT_EQ(m.Subject, "First");
    EXPECT_EQ(m.OrigAddr, "2:280/2");
    // Only the start is compared, because the serial after the address is chosen by crashwrite.
    EXPECT_EQ(m.MsgId.rfind("2:280/2.0 ", 0), 0u) << m.MsgId;
    // The second node leaves out its net: "280/1 2" means 280/1 and 280/2, the tossing system and
    // the sender.
    EXPECT_EQ(TJamBase::GetSubfield(m.SubFields, kJamSeenBy2D), "280/1 2");
    EXPECT_EQ(TJamBase::GetSubfield(m.SubFields, kJamPath2D), "280/1");
    // The line feeds of the text file arrive as CRs. The test is for a prefix, as more lines, such
    // as the origin, may follow the text.
    EXPECT_EQ(m.Text.rfind("Hello there\rSecond line\r", 0), 0u) << m.Text;
    EXPECT_EQ(m.MessageNumber, 1);
  }
  {
    TJamBase jam(base);
    ASSERT_TRUE(jam.Open());
    // Two tossed messages are already there, so n starts at 3 to make each subject match its
    // message number.
    for (int n = 3; n <= 4; ++n) {
      TJamMessage m = EchoMessage(n);
      ASSERT_TRUE(jam.AddMessage(m));
      EXPECT_EQ(m.MessageNumber, n);
    }
    // crashmail adds while our base is open: our next add reads its header again.
    ASSERT_TRUE(tosser.Toss("Joe Sender", "Third", "More\n"));
    TJamMessage m = EchoMessage(6);
    ASSERT_TRUE(jam.AddMessage(m));
    // crashmail's "Third" took number 5. Going by the header as it stood after message 4, this add
    // would have claimed 5 again.
    EXPECT_EQ(m.MessageNumber, 6);
    EXPECT_EQ(jam.HdrInfo.ActiveMsgs, 6);
  }
  ExpectSubjects(base, {"First", "Second", "Subject 3", "Subject 4", "Third", "Subject 6"}, 1);

  {
    TJamBase jam(base);
    ASSERT_TRUE(jam.Open());
    MarkJamDeleted(jam, 0);
    TJamPackStats s;
    jam.Pack(s, 1700000000, 0, 0, 0, false, false);
    ASSERT_TRUE(jam.IsOpen);
  }
  // crashmail has to append to the files our pack rewrote: the base starts at 2 and holds five
  // messages, so the new one becomes 2 + 5 = 7.
  ASSERT_TRUE(tosser.Toss("Joe Sender", "After pack", "Packed\n"));
  ExpectSubjects(base, {"Second", "Subject 3", "Subject 4", "Third", "Subject 6", "After pack"}, 2);

  {
    TJamBase jam(base);
    ASSERT_TRUE(jam.Open());
    // Passing true also renumbers: the six messages, 2 to 7 before, become 1 to 6, and the next
    // toss gets 7.
    EXPECT_EQ(jam.ReIndex(true).indexed, 6);
  }
  ASSERT_TRUE(tosser.Toss("Joe Sender", "After reindex", "Reindexed\n"));
  ExpectSubjects(base, {"Second", "Subject 3", "Subject 4", "Third", "Subject 6", "After pack",
                        "After reindex"}, 1);
}

}  // namespace
}  // namespace tvx
