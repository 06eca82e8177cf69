/*
 * Takes mails out of the files of several mail clients and compares what is left on disk byte by
 * byte. Mailbox styles go through WalkRemoving: BeginMailboxWalk, one SMTPobj per mail that is
 * opened, read, perhaps given RemoveMail and finished with Done, and last EndMailboxWalk, where
 * the rewrite happens. One-file and Outlook styles use a single object without a walk. Some tests
 * fork a second process that appends mail, dies just before the rename or holds a lock, so the
 * rewrite meets a real concurrent process.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/fileio.h"
#include "mailtransport/mail_testing.h"
#include "mailtransport/mailboxlock.h"
#include "mailtransport/mailindex.h"
#include "mailtransport/outlook.h"
#include "mailtransport/smtpobj.h"

namespace tvx {
namespace {

using mailtest::Bytes;
using mailtest::PutLE;

// The body repeats the Eudora marker in the middle of a line. A reader that split at the marker
// wherever it stands would find four mails in the three texts.
const std::string kMail1 = "From ???@??? Sun Mar 06 13:05:09 2005\r\nFrom: a@x.org\r\nSubject: one\r\n\r\nquoted From ???@??? inside\r\n\r\n";
const std::string kMail2 = "From ???@??? Sun Mar 06 13:05:10 2005\r\nFrom: b@x.org\r\nSubject: two\r\n\r\nsecond\r\n\r\n";
const std::string kMail3 = "From ???@??? Sun Mar 06 13:05:11 2005\r\nFrom: c@x.org\r\nSubject: three\r\n\r\nthird\r\n\r\n";

class RemoveMailTest : public mailtest::MailTest {
 protected:
  // Walks the mailbox, removing the mails whose subject `drop` names; the rewrite
  // comes at the end of the walk.
  std::vector<std::string> WalkRemoving(pop_style style, const std::string& file,
                                        const std::vector<std::string>& drop, bool endWalk = true) {
    std::vector<std::string> subjects;
    BeginMailboxWalk();
    std::int32_t pos = 0;
    // Positions refer to the file as the walk found it. They stay valid after RemoveMail because
    // the rewrite waits for EndMailboxWalk.
    while (pos != -1) {
      SMTPobj m;
      Open(m, style, file);
      m.SetMailPos(pos);
      // When another program holds the mailbox, the first read already fails and the returned list
      // is empty; DotLocks relies on that.
      if (!m.ReadMail()) break;
      subjects.push_back(m.Subject.str());
      for (const std::string& d : drop)
        if (d == m.Subject.str()) m.RemoveMail();
      pos = m.GetNextMailPos();
      m.Done();
    }
    // With endWalk false the removals stay pending, and the test has to call EndMailboxWalk
    // itself.
    if (endWalk) {
      EXPECT_TRUE(EndMailboxWalk());
    }
    return subjects;
  }
  std::string Box() { return testing::ReadText(dir_.file("IN.MBX")); }
};

TEST_F(RemoveMailTest, EudoraRemovalsTable) {
  const std::string all = kMail1 + kMail2 + kMail3;
  struct Case {
    std::vector<std::string> drop;
    std::string left;
  };
  const Case cases[] = {
      {{"two"}, kMail1 + kMail3},  // the marker inside a body line stays text
      {{"three"}, kMail1 + kMail2},
      {{"one", "two", "three"}, ""},
      {{}, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.drop));
    testing::WriteAll(dir_.file("IN.MBX"), all);
    // Removed mails are still read and reported, so each case sees all three subjects whatever it
    // drops.
    EXPECT_EQ(WalkRemoving(pop_eudora, "IN.MBX", c.drop), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(Box(), c.left);
  }
  // The walk locks with a file of this name beside the mailbox; it must be gone once the last walk
  // has ended.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("IN.MBX.lock")));
}

TEST_F(RemoveMailTest, EudoraTocFollowsTheRewrite) {
  testing::WriteAll(dir_.file("IN.MBX"), kMail1 + kMail2 + kMail3);
  Bytes toc(104, 0);
  // The table has a 104-byte header with the mail count as two bytes at 102, then 220 bytes for
  // each mail, beginning with its offset in the mailbox. Three mails make 104 + 3 * 220 = 764
  // bytes.
  PutLE(toc, 102, 3, 2);
  const std::uint32_t pos[] = {0, static_cast<std::uint32_t>(kMail1.size()), static_cast<std::uint32_t>(kMail1.size() + kMail2.size())};
  for (std::uint32_t p : pos) {
    Bytes e(220, 0);
    PutLE(e, 0, p);
    toc.insert(toc.end(), e.begin(), e.end());
  }
  testing::WriteAll(dir_.file("IN.TOC"), toc);
  WalkRemoving(pop_eudora, "IN.MBX", {"one", "three"});
  EXPECT_EQ(Box(), kMail2);
  // One mail is left, so the count is 1. Its offset falls from kMail1.size() to 0, which makes the
  // whole 220-byte entry zero here and the file 324 bytes long.
  Bytes want(104, 0);
  PutLE(want, 102, 1, 2);
  want.resize(104 + 220, 0);  // the second entry, now at 0
  EXPECT_EQ(testing::ReadAll(dir_.file("IN.TOC")), want);
}

TEST_F(RemoveMailTest, NetTamerKeepsItsEndMark) {
  const std::string m1 = "MAIL 1\r\n+OK 1\r\nSubject: one\r\n\r\nthe +OK inside\r\n";
  const std::string m2 = "MAIL 2\r\n+OK 2\r\nSubject: two\r\n\r\nsecond\r\n";
  // The mark follows the last mail and belongs to none, so even a mailbox that loses all its mails
  // keeps these three bytes.
  const std::string mark = "\x7f\r\n";
  struct Case {
    std::vector<std::string> drop;
    std::string left;
  };
  const Case cases[] = {{{"two"}, m1 + mark}, {{"one"}, m2 + mark}, {{"one", "two"}, mark}};
  for (const Case& c : cases) {
    testing::WriteAll(dir_.file("MAIL.DLU"), m1 + m2 + mark);
    WalkRemoving(pop_nettamer, "MAIL.DLU", c.drop);
    EXPECT_EQ(testing::ReadText(dir_.file("MAIL.DLU")), c.left);
  }
}

TEST_F(RemoveMailTest, SoupMessageOutOfTheMiddle) {
  auto soup = [](const std::string& m) {
    // Each message has a four-byte length before it, high byte first. Writing only the last byte
    // works for texts under 256 bytes: "Subject: A\n\na\n" has 14, giving 00 00 00 0E.
    std::string out(3, '\0');
    out.push_back(static_cast<char>(m.size()));
    return out + m;
  };
  const std::string a = soup("Subject: A\n\na\n"), b = soup("Subject: B\n\nb\n"), c = soup("Subject: C\n\nc\n");
  testing::WriteAll(dir_.file("0000001.MSG"), a + b + c);
  EXPECT_EQ(WalkRemoving(pop_soup, "0000001.MSG", {"B"}), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(testing::ReadText(dir_.file("0000001.MSG")), a + c);
}

TEST_F(RemoveMailTest, MailAppendedDuringTheWalkSurvives) {
  testing::WriteAll(dir_.file("IN.MBX"), kMail1 + kMail2);
  WalkRemoving(pop_eudora, "IN.MBX", {"one", "two"}, false);
  // The client delivers a mail before the walk ends.
  const pid_t child = ::fork();
  // The child appends without taking any lock and leaves through _exit, so the copied test process
  // runs no exit handlers or destructors, such as the fixture's cleanup.
  if (child == 0) {
    const int fd = ::open(dir_.file("IN.MBX").c_str(), O_WRONLY | O_APPEND);
    const bool ok = fd >= 0 && ::write(fd, kMail3.data(), kMail3.size()) == static_cast<ssize_t>(kMail3.size());
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(EndMailboxWalk());
  // Both walked mails are dropped, but bytes that arrived behind them must be carried into the
  // rewritten file.
  EXPECT_EQ(Box(), kMail3);
}

TEST_F(RemoveMailTest, KilledBeforeTheRenameLeavesTheMailboxWhole) {
  const std::string all = kMail1 + kMail2;
  testing::WriteAll(dir_.file("IN.MBX"), all);
  const pid_t child = ::fork();
  if (child == 0) {
    // The hook is set in the child only, so the parent's state is untouched. Exit code 7 proves
    // that the rewrite got as far as the rename; 0 would mean the hook never ran.
    SetMailboxRenameHook([](const std::string&) { ::_exit(7); });
    WalkRemoving(pop_eudora, "IN.MBX", {"one"});
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(Box(), all);
}

// Dates the file `seconds` before g_now. ASSERT_EQ returns from the enclosing function, which must
// therefore be void, and a failure leaves only this helper, not the calling test.
void SetAge(const std::string& path, std::int64_t seconds) {
  struct utimbuf t {};
  t.actime = t.modtime = static_cast<time_t>(mailtest::g_now - seconds);
  ASSERT_EQ(::utime(path.c_str(), &t), 0);
}

TEST_F(RemoveMailTest, DotLocks) {
  const std::string lock = dir_.file("IN.MBX.lock");
  // A fresh dot-lock of another program: we wait, give up and never erase it.
  testing::WriteAll(dir_.file("IN.MBX"), kMail1 + kMail2);
  testing::WriteAll(lock, "12345\n");
  SetAge(lock, 60);
  EXPECT_TRUE(WalkRemoving(pop_eudora, "IN.MBX", {"one"}).empty());  // nothing read under another's lock
  EXPECT_EQ(mailtest::g_waits, 29);
  EXPECT_EQ(Box(), kMail1 + kMail2);
  EXPECT_EQ(testing::ReadText(lock), "12345\n");
  // Six minutes old: stale, taken over; ours goes when we are done.
  SetAge(lock, 360);
  WalkRemoving(pop_eudora, "IN.MBX", {"one"});
  EXPECT_EQ(Box(), kMail2);
  EXPECT_FALSE(std::filesystem::exists(lock));
}

TEST_F(RemoveMailTest, PythonMailboxLocksAndOurs) {
  if (!mailtest::HavePython()) GTEST_SKIP() << "python3 with its mailbox module is not installed; skipped";
  const std::string box = dir_.file("IN.MBX");
  testing::WriteAll(box, kMail1 + kMail2);
  // Ours held: Python's lock() fails.
  {
    MailboxLock held;
    ASSERT_TRUE(held.Acquire(box, false));
    // Exit code 3 stands for the lock clash and 0 for a lock that Python got. Any other code means
    // that the script itself failed.
    const std::string cmd = "python3 -c 'import mailbox,sys\nm=mailbox.mbox(sys.argv[1])\ntry:\n m.lock()\nexcept "
                            "mailbox.ExternalClashError:\n sys.exit(3)\nsys.exit(0)' " + box;
    const int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 3) << rc;
  }
  // Python's held: our walk waits until Python lets go.
  const std::string go = dir_.file("go"), ready = dir_.file("ready");
  const pid_t child = ::fork();
  if (child == 0) {
    // argv[1] is the mailbox, argv[2] the go file and argv[3] the ready file. The ready file is
    // made only after lock() has returned, so the walk below cannot start before Python holds the
    // mailbox.
    const std::string script = "import mailbox,os,sys,time\nm=mailbox.mbox(sys.argv[1])\nm.lock()\nopen(sys.argv[3],'w').close()\n"
                               "while not os.path.exists(sys.argv[2]): time.sleep(0.01)\nm.unlock()\n";
    ::execlp("python3", "python3", "-c", script.c_str(), box.c_str(), go.c_str(), ready.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Gives Python up to 1000 * 10 ms, about ten seconds, to start and take the lock.
  for (int i = 0; i < 1000 && !std::filesystem::exists(ready); ++i) ::usleep(10000);
  ASSERT_TRUE(std::filesystem::exists(ready));
  // The wait hook is a lambda without captures, so it can reach the path only through a variable
  // with static storage.
  static std::string goFile;
  goFile = go;
  SetMailboxLockWait([](std::int16_t) {
    ++mailtest::g_waits;
    testing::WriteAll(goFile, "");
    ::usleep(100000);  // time for Python to let go
  });
  WalkRemoving(pop_eudora, "IN.MBX", {"one"});
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // One wait is enough to show that the walk met Python's lock; the exact number depends on how
  // fast Python lets go.
  EXPECT_GE(mailtest::g_waits, 1);
  EXPECT_EQ(testing::ReadText(box), kMail2);
}

TEST_F(RemoveMailTest, OneFileStylesTakeTheirSideFiles) {
  struct Case {
    pop_style style;
    const char* mail;
    std::vector<std::string> sideFiles;  // erased with it
  };
  const Case cases[] = {{pop_normal, "0001.MSG", {}},
                        {pop_ka9q, "0001.TXT", {"0001.WRK"}},
                        {pop_uucp, "TM0001.D", {"TM0001.X"}}};
  for (const Case& c : cases) {
    testing::WriteAll(dir_.file(c.mail), "Subject: s\r\n\r\nb\r\n");
    for (const std::string& s : c.sideFiles) testing::WriteAll(dir_.file(s), "C rmail x\n");
    SMTPobj m;
    Open(m, c.style, c.mail);
    ASSERT_TRUE(m.ReadMail());
    m.RemoveMail();
    m.Done();
    EXPECT_FALSE(std::filesystem::exists(dir_.file(c.mail))) << c.mail;
    for (const std::string& s : c.sideFiles) EXPECT_FALSE(std::filesystem::exists(dir_.file(s))) << s;
  }
  // PMMail and MR/2 ICE drop their list lines.
  testing::WriteAll(dir_.file("A.MSG"), "Subject: s\r\n\r\nb\r\n");
  testing::WriteAll(dir_.file("MR2I.OUT"), "   A MSG  12 o\n   B MSG  12 o\n");
  SMTPobj m;
  Open(m, pop_mr2ice, "A.MSG");
  // No ReadMail comes first: the removal needs only the opened name to find the line of A, and the
  // line of B must stay unchanged.
  m.RemoveMail();
  m.Done();
  EXPECT_EQ(testing::ReadText(dir_.file("MR2I.OUT")), "   B MSG  12 o\n");
}

TEST_F(RemoveMailTest, OutlookMarksItsEntry) {
  // One message, one entry; after the removal its first field is odd and the
  // reader finds nothing more.
  Bytes mbx(84, 0);
  mbx[0] = 'J', mbx[1] = 'M', mbx[2] = 'F', mbx[3] = '6';
  const std::string msg = "Subject: one\r\n\r\nb\r\n";
  // The record has a 16-byte header with the record length at offset 8 and the text length at 12.
  // The text has 19 bytes, so 16 + 19 = 35 is padded with one zero to 36, and the file ends at 84
  // + 36 = 120.
  Bytes rec(16, 0);
  rec[1] = 0x7F, rec[3] = 0x7F;
  PutLE(rec, 8, 36);
  PutLE(rec, 12, static_cast<std::uint32_t>(msg.size()));
  mbx.insert(mbx.end(), rec.begin(), rec.end());
  mbx.insert(mbx.end(), msg.begin(), msg.end());
  mbx.resize(84 + 36, 0);
  testing::WriteAll(dir_.file("Inbox.mbx"), mbx);
  SMTPobj w;
  Open(w, pop_outlook, "Inbox.mbx");
  // WriteMail did not run here, so the fields describing the record at 84 are set by hand before
  // the index entry is made.
  w.MailPos = 84;
  w.RecordLen = 36;
  w.MessageNo = 1;
  ASSERT_TRUE(OutlookAppendMessage(w));
  w.Done();

  SMTPobj m;
  Open(m, pop_outlook, "Inbox.mbx", "Inbox.IDX");
  m.SetMailPos(84);
  m.SetIndexPos(80);
  ASSERT_TRUE(m.ReadMail());
  EXPECT_EQ(m.Subject.str(), "one");
  EXPECT_EQ(testing::ReadAll(dir_.file("Inbox.IDX"))[80], 14);
  m.RemoveMail();
  // Removal sets the lowest bit of the entry's first field, 14 to 15, and the change is on disk
  // before Done.
  EXPECT_EQ(testing::ReadAll(dir_.file("Inbox.IDX"))[80], 15);
  m.Done();
  SMTPobj again;
  Open(again, pop_outlook, "Inbox.mbx", "Inbox.IDX");
  again.SetMailPos(84);
  again.SetIndexPos(80);
  EXPECT_FALSE(again.ReadMail());
  again.Done();
  EXPECT_EQ(testing::ReadAll(dir_.file("Inbox.mbx")), mbx);  // the message stays
}

}  // namespace
}  // namespace tvx
