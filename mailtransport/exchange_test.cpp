/*
 * Runs the exchange on real files in a temporary directory: bodies given as text are parsed, mails
 * are posted and read back, the log of sent mails is worked through and file requests are
 * answered. ExchangeTest prepares the mail settings and installs the port; SendLogTest adds
 * sending a logged mail and changing its record in INTLOG.TVX. A log test typically sends with
 * SendOne, ages or marks the record with SetRecord, calls ProcessInternetLog and then looks at the
 * records and at the "out" and "log" directories.
 */
#include "mailtransport/exchange.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/dates.h"
#include "common/lockfile.h"
#include "common/longtext.h"
#include "common/strings.h"
#include "common/uucode.h"
#include "mailtransport/mailboxlock.h"
#include "mailtransport/outlook.h"
#include "config/datafiles.h"
#include "config/datafiles_testing.h"
#include "config/nodecache.h"
#include "mailtransport/mailfiles.h"
#include "mailtransport/sendlog.h"
#include "msgbase/msgbase_test_support.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using testing::Addr;

class ExchangeTest : public testing::MsgBaseTest {
 protected:
  void SetUp() override {
    // The base comes first, since cfg_ and dir_ are used right after it.
    MsgBaseTest::SetUp();
    MailTransportRec& mt = cfg_->MailTransport;
    mt.EmailAddress = "sysop@here.example";
    mt.OutPath = dir_.file("out") + "/";
    mt.LogPath = dir_.file("log") + "/";
    mt.InPath = dir_.file("in") + "/";
    mt.OutExt = "OUT";
    mt.ClientStyle = pop_normal;
    // LogRunTable's cases rest on these two numbers: at most three resends, and a resend once more
    // than two days have gone by.
    mt.MaxResends = 3;
    mt.ResendDays = 2;
    cfg_->SystemName = "Test System";
    cfg_->Akas[0] = Addr(2, 280, 1);
    cfg_->TimeZone = 0;
    InstallMailTransport();
    // Waiting for a mailbox lock becomes a call that does nothing, so no test sleeps; TearDown
    // puts the old wait back.
    oldWait_ = SetMailboxLockWait([](std::int16_t) {});
  }
  void TearDown() override {
    SetMailboxLockWait(oldWait_);
    // The port is global, so it is taken out again and the next test starts without one.
    SetMailTransportPort(nullptr);
    MsgBaseTest::TearDown();
  }
  // A received mail whose body is `body` ("\n" between lines).
  tvSMTPobj Parsed(const std::string& body) {
    tvSMTPobj m;
    m.Init("", "", "", "");
    std::string text = body;
    // Lines in a mail body end in a carriage return; the tables use "\n" because it is easier to
    // read.
    for (char& c : text)
      if (c == '\n') c = '\r';
    EXPECT_TRUE(m.AddLine(text));
    // True for a refused body too, so this helper serves the good and the bad cases alike.
    EXPECT_TRUE(m.ParseBody());
    return m;
  }
  std::vector<std::string> Files(const std::string& sub) {
    std::vector<std::string> names;
    // Tests remove whole directories; a missing one counts as empty instead of making the iterator
    // throw.
    if (!fs::exists(dir_.file(sub))) return names;
    for (const auto& e : fs::directory_iterator(dir_.file(sub))) names.push_back(e.path().filename().string());
    // Sorted, because the directory gives its names in no fixed order and tests pick them by
    // position.
    std::sort(names.begin(), names.end());
    return names;
  }
  bool Post(const std::string& text, const std::string& subject = "Subj") {
    PacketRecord h;
    InitMessageHeader(h, Addr(2, 280, 100), Addr(2, 280, 200), subject, "Bob", "Sysop");
    h.EmailAddress = "bob@there.example";
    h.ExchangeFormat = true;
    MessageText t;
    OpenMessageText(t);
    AddMessageText(t, text);
    return PostMessage(h, t, false, _Internet, false, -2, true, 0);
  }
  LockRetryWait oldWait_ = nullptr;
};

// Splits the bytes into encoded lines of at most 60, the most DecodePart takes on one line: 61
// bytes give a line of 60 and a line of 1.
std::string Uu(const std::string& bytes) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += 60)
    out += UUEncodeLine(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at,
                        static_cast<int>(std::min<std::size_t>(60, bytes.size() - at))) + "\n";
  return out;
}

TEST_F(ExchangeTest, ParseBodyTable) {
  const std::string part = "TORVEX_MSG_PART_BEGIN: 1/2\n" + Uu("Hello\r") + "TORVEX_MSG_PART_END\n";
  struct Case {
    std::string body;
    bool refused;
    std::string keyword;  // the refused keyword
  };
  // Each bad body has one fault, so the keyword shows which check caught it. In the short encoded
  // line, "M" claims 45 bytes, which need 61 characters, and the line has 11. The literal after
  // \x1b is split because the "b" would otherwise be read as a further hexadecimal digit.
  const Case cases[] = {
      {"TORVEX_MSG_ID: 0000A1B2-0000002A\ntorvex_msg_subj:  Hello world  \n" + part, false, ""},
      {"TORVEX_MSG_ID: 0000A1B2-0000002\n", true, "TORVEX_MSG_ID:"},
      {"TORVEX_MSG_ID: 0000A1B2-0000002G\n", true, "TORVEX_MSG_ID:"},
      {"TORVEX_MSG_ID: 0000A1B2+0000002A\n", true, "TORVEX_MSG_ID:"},
      {"TORVEX_MSG_PART_BEGIN: 0/2\nTORVEX_MSG_PART_END\n", true, "TORVEX_MSG_PART_BEGIN:"},
      {"TORVEX_MSG_PART_BEGIN: 3/2\nTORVEX_MSG_PART_END\n", true, "TORVEX_MSG_PART_BEGIN:"},
      {"TORVEX_FILE_PART_BEGIN: 1/1000\nTORVEX_FILE_PART_END\n", true, "TORVEX_FILE_PART_BEGIN:"},
      {"TORVEX_MSG_PART_BEGIN: 1/1\nM" + std::string(10, 'A') + "\nTORVEX_MSG_PART_END\n", true, "TORVEX_MSG_PART_BEGIN:"},
      {part + part, true, "TORVEX_MSG_PART_BEGIN:"},
      {"TORVEX_FILE_NAME: ../x\n", true, "TORVEX_FILE_NAME:"},
      {"TORVEX_FILE_NAME: -x\n", true, "TORVEX_FILE_NAME:"},
      {"TORVEX_FILE_NAME: a\x1b" "b\n", true, "TORVEX_FILE_NAME:"},
      {"TORVEX_FILE_SIZE: 12x\n", true, "TORVEX_FILE_SIZE:"},
      {"TORVEX_FILE_PART_CRC: 1234567\n", true, "TORVEX_FILE_PART_CRC:"},
      {"TORVEX_MSG_FLAGS: 65536\n", true, "TORVEX_MSG_FLAGS:"},
      {"TORVEX_MSG_ORIG_ADDRS: 2:280/x.0\n", true, "TORVEX_MSG_ORIG_ADDRS:"},
      {"TORVEX_MSG_DEST_ADDRS: 0:280/5.0\n", true, "TORVEX_MSG_DEST_ADDRS:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    tvSMTPobj m = Parsed(c.body);
    EXPECT_EQ(m.Refused, c.refused);
    EXPECT_EQ(m.RefusedKeyword, c.keyword);
    m.Done();
  }
  // Takes the first case of the table, which therefore has to stay the good one.
  tvSMTPobj good = Parsed(cases[0].body);
  EXPECT_TRUE(good.HasExchangeId);
  EXPECT_EQ(good.Id1, 0x0000A1B2u);
  EXPECT_EQ(good.Id2, 0x0000002Au);
  // The keyword came in small letters and the value with blanks around it: the first is accepted
  // and the second trimmed.
  EXPECT_EQ(good.MsgSubj.str(), "Hello world");
  EXPECT_EQ(good.PartNo, 1);
  EXPECT_EQ(good.PartCount, 2);
  // "Hello" and its carriage return make six bytes.
  EXPECT_EQ(good.PartLen, 6u);
  EXPECT_EQ(std::string(good.PartData->begin(), good.PartData->end()), "Hello\r");
  good.Done();

  // The reply keywords want their blank; a fresh installation's first id counts.
  struct Reply {
    const char* body;
    InternetMessageType kind;
    bool exchange;
  };
  // Without its blank the acknowledgement matches no keyword: it is passed over, not refused, and
  // the kind stays normal. In the last case the second half is 0 and still counts, since
  // HasExchangeId goes by the form of the id and not by its value.
  for (const Reply r : {Reply{"TORVEX_ACK:0000A1B2-0000002A", imt_Normal, false},
                        Reply{"TORVEX_ACK: 0000A1B2-0000002A", imt_Ack, true},
                        Reply{"torvex_err: 0000A1B2-00000000", imt_Err, true}}) {
    tvSMTPobj m = Parsed(r.body);
    EXPECT_EQ(m.MailKind, r.kind) << r.body;
    EXPECT_EQ(m.HasExchangeId, r.exchange) << r.body;
    m.Done();
  }
}

TEST_F(ExchangeTest, IdsDatesAndMessageIds) {
  EXPECT_EQ(FormatExchangeId(0xA1B2, 0x2A), "0000A1B2-0000002A");
  // The counter wraps, and never rewinds when the setup holds an older value.
  cfg_->MailTransport.ExchangeSeq = static_cast<std::int32_t>(0xFFFFFFFFu);
  // The value stored is handed out and the one after it put back: 0xFFFFFFFF leaves 0, then 0
  // leaves 1 and 1 leaves 2.
  EXPECT_EQ(NextExchangeSeq(), 0xFFFFFFFFu);
  EXPECT_EQ(NextExchangeSeq(), 0u);
  EXPECT_EQ(NextExchangeSeq(), 1u);
  cfg_->MailTransport.ExchangeSeq = 0;  // an older setup.tvx saved meanwhile
  // The serial file has reached 2, which wins over the 0 in the setup.
  EXPECT_EQ(NextExchangeSeq(), 2u);

  testing::PinnedClockSeconds() = 1767708309;  // Tuesday 2026-01-06 14:05:09 UTC
  struct Zone {
    std::int16_t hours;
    pop_style style;
    const char* text;
  };
  // The same clock time stands in each text: the zone changes the ending alone and does not shift
  // the hour.
  for (const Zone z : {Zone{0, pop_normal, "Tue, 06 Jan 2026 14:05:09 -0000"}, Zone{-5, pop_normal, "Tue, 06 Jan 2026 14:05:09 -0500"},
                       Zone{10, pop_normal, "Tue, 06 Jan 2026 14:05:09 +1000"},
                       Zone{1, pop_eudora, "Tue Jan 06 14:05:09 2026 +0100"}})
    EXPECT_EQ(Rfc822DateStr(z.hours, z.style), z.text);
  EXPECT_EQ(MakeMailMessageId("sysop@here.example", 0x2A), "202601061405.0000002A@here.example");
  // An address without "@" follows the id directly, with no sign between them.
  EXPECT_EQ(MakeMailMessageId("localonly", 1), "202601061405.00000001localonly");
  // Two messages in one second get two first halves.
  const std::uint32_t a = ExchangeIdStamp(), b = ExchangeIdStamp();
  // The clock is pinned, so both calls fall into one second and the second stamp has to move on by
  // one.
  EXPECT_EQ(a, static_cast<std::uint32_t>(PackedNow()));
  EXPECT_EQ(b, a + 1);
}

TEST_F(ExchangeTest, PostingReachesTheClientAndTheLog) {
  std::string text;
  // Each line has 77 characters and a carriage return, so the text has 234 bytes and needs several
  // encoded lines.
  for (int i = 0; i < 3; ++i) text += "Line " + std::to_string(i) + " " + std::string(70, 'x') + "\r";
  // The control line that begins with \x01 is posted along but must not travel: the decoded part
  // is compared with the text without it.
  ASSERT_TRUE(Post(text + "\x01MSGID: 1:2/3 1234\r"));
  const auto out = Files("out"), log = Files("log");
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(log.size(), 1u);
  // The mail read back: every encoded line whole, the text and its CRC as sent.
  tvSMTPobj m;
  // Opened by the name found in the directory, so the mail is read from disk just as a received
  // one would be.
  m.Init(dir_.file("out") + "/", out[0], "", "");
  ASSERT_TRUE(m.Receive());
  EXPECT_FALSE(m.Refused) << m.RefusedKeyword;
  EXPECT_TRUE(m.HasExchangeId);
  EXPECT_EQ(m.ToAddr.str(), "bob@there.example");
  EXPECT_EQ(m.FromAddr.str(), "sysop@here.example");
  EXPECT_EQ(m.OrigAddr.net, 280);
  EXPECT_EQ(m.DestAddr.node, 200);
  const std::string got(m.PartData->begin(), m.PartData->end());
  EXPECT_EQ(got, text);
  // The checksum in the mail covers the decoded bytes, not the encoded lines.
  EXPECT_EQ(m.PartCrc, BlockCRC32(got.data(), got.size()));
  m.Done();
  // One log record naming the copy.
  const auto bytes = testing::ReadAll(dir_.file("INTLOG.TVX"));
  // One record has 544 bytes, so this size means exactly one record; the helpers below count by
  // the same size.
  ASSERT_EQ(bytes.size(), 544u);
  InternetLogRecord r{};
  std::memcpy(&r, bytes.data(), sizeof r);
  EXPECT_EQ(r.FileName.str(), log[0]);
  EXPECT_EQ(r.Result, irc_None);
  EXPECT_EQ(r.Tries, 0);
}

// The log run, record by record.
class SendLogTest : public ExchangeTest {
 public:
  // Sends one logged mail and returns its record.
  InternetLogRecord SendOne(const std::string& subject) {
    tvSMTPobj m;
    m.Init("", "", "", "");
    MakeOutgoingMail(m);
    // The first half is the same for each mail sent here; the serial in the second half tells the
    // records apart.
    m.Id1 = 0x100;
    m.Id2 = NextExchangeSeq();
    m.ToAddr = "bob@there.example";
    m.FromAddr = "sysop@here.example";
    m.Subject = subject;
    m.DateText = "Tue, 06 Jan 2026 14:05:09 -0000";
    EXPECT_TRUE(m.AddLine("TORVEX_MSG_ID: " + FormatExchangeId(m.Id1, m.Id2) + "\r"));
    EXPECT_TRUE(SendAndLogMail(m, true));
    m.Done();
    // New records go to the end of the log, so the last one belongs to this mail.
    return Records().back();
  }

 protected:
  std::vector<InternetLogRecord> Records() {
    const auto bytes = testing::ReadAll(dir_.file("INTLOG.TVX"));
    std::vector<InternetLogRecord> out(bytes.size() / 544);
    // Skipped for an empty log, where there is nothing to copy and data() may be null.
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 544);
    return out;
  }
  // Rewrites the file with three fields of record i changed and the rest as it was. The record
  // must exist, since the index is not checked.
  void SetRecord(std::size_t i, std::uint8_t result, std::uint16_t tries, std::int32_t statusDaysBack) {
    auto bytes = testing::ReadAll(dir_.file("INTLOG.TVX"));
    InternetLogRecord r{};
    std::memcpy(&r, bytes.data() + i * 544, 544);
    r.Result = result;
    r.Tries = tries;
    // Counted back from the pinned clock in days of 86400 seconds, so 3 gives a status 259200
    // seconds old. The product is formed in 64 bits.
    r.StatusDate = static_cast<std::int32_t>(testing::PinnedClockSeconds() - std::int64_t{statusDaysBack} * 86400);
    std::memcpy(bytes.data() + i * 544, &r, 544);
    testing::WriteAll(dir_.file("INTLOG.TVX"), bytes);
  }
};

TEST_F(SendLogTest, LogRunTable) {
  struct Case {
    const char* what;
    std::uint8_t result;
    std::uint16_t tries;
    std::int32_t daysBack;
    bool copyGone;
    bool resent;     // a new mail in the outgoing directory
    bool kept;       // the record stays
    std::uint8_t newResult;
  };
  // The cases sit on both sides of the limits: one try is resent and three are dropped, two days
  // are kept and three are resent. newResult is compared only where the record is kept.
  const Case cases[] = {
      {"acknowledged: record and copy go", irc_Acknowledged, 0, 0, false, false, false, 0},
      {"error below the most tries: resent", irc_Error, 1, 0, false, true, true, irc_Resent},
      {"error at the most tries: dropped", irc_Error, 3, 0, false, false, false, 0},
      {"three days unanswered: resent", irc_None, 0, 3, false, true, true, irc_TimeOut},
      {"two days unanswered: kept", irc_None, 0, 2, false, false, true, irc_None},
      {"timed out, copy gone: kept", irc_None, 0, 3, true, false, true, irc_None},
      {"timed out at the most tries: dropped", irc_TimeOut, 3, 3, false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without mails, copies and log, so record 0 is the one it sends.
    fs::remove_all(dir_.file("out"));
    fs::remove_all(dir_.file("log"));
    fs::remove(dir_.file("INTLOG.TVX"));
    const InternetLogRecord r = SendOne(c.what);
    // The first mail is removed, so whatever lies there after the run was sent again.
    fs::remove_all(dir_.file("out"));
    SetRecord(0, c.result, c.tries, c.daysBack);
    const std::string copy = dir_.file("log") + "/" + r.FileName.str();
    if (c.copyGone) fs::remove(copy);
    ProcessInternetLog();
    EXPECT_EQ(Files("out").size(), c.resent ? 1u : 0u);
    const auto left = Records();
    ASSERT_EQ(left.size(), c.kept ? 1u : 0u);
    // When the last record goes, the log file itself has to go and not stay behind empty.
    EXPECT_EQ(fs::exists(dir_.file("INTLOG.TVX")), c.kept);
    if (c.kept) {
      EXPECT_EQ(left[0].Result, c.newResult);
      // A resend counts as a try: 1 becomes 2, while a kept record without a resend keeps its
      // number.
      EXPECT_EQ(left[0].Tries, c.tries + (c.resent ? 1 : 0));
    }
    EXPECT_EQ(fs::exists(copy), c.result != irc_Acknowledged && !c.copyGone);  // kept when given up
  }
}

TEST_F(SendLogTest, RepliesOnlyFromTheRecipient) {
  const InternetLogRecord r = SendOne("One");
  tvSMTPobj reply;
  reply.Init("", "", "", "");
  // The reply carries the right ids throughout the first two attempts, so the sender's address
  // alone decides between them.
  reply.Id1 = r.Id1;
  reply.Id2 = r.Id2;
  reply.FromAddr = "mallory@elsewhere.example";
  EXPECT_FALSE(SetLogResult(reply, irc_Acknowledged));
  EXPECT_EQ(Records()[0].Result, irc_None);
  reply.FromAddr = "BOB@there.example";  // another case is the same address
  EXPECT_TRUE(SetLogResult(reply, irc_Acknowledged));
  EXPECT_EQ(Records()[0].Result, irc_Acknowledged);
  reply.Id2 = r.Id2 + 7;  // no such record
  EXPECT_FALSE(SetLogResult(reply, irc_Error));
  reply.Done();
}

TEST_F(SendLogTest, FailedRewriteLeavesTheLogAsItWas) {
  SendOne("One");
  SendOne("Two");
  // Gives the run a record to drop, so that it has a changed log to write.
  SetRecord(1, irc_Acknowledged, 0, 0);
  const auto before = testing::ReadAll(dir_.file("INTLOG.TVX"));
  // The hook answers true, which makes the writing of the log fail; it is taken out before
  // anything is checked.
  SetSendLogWriteFault([] { return true; });
  ProcessInternetLog();
  SetSendLogWriteFault(nullptr);
  EXPECT_EQ(testing::ReadAll(dir_.file("INTLOG.TVX")), before);
  EXPECT_FALSE(fs::exists(dir_.file("INTLOG.TV2")));
  EXPECT_EQ(Files("log").size(), 2u);  // no copy erased for a log not written
}

TEST_F(SendLogTest, ARecordAppendedDuringTheLogRunIsKept) {
  SendOne("One");
  SetRecord(0, irc_Acknowledged, 0, 0);
  // Sent after the change to record 0, so it stays unanswered and has to survive the run.
  SendOne("Two");
  // While the run holds the log, another run sends a mail; it waits for the lock
  // and appends after the rewrite.
  static std::string go, waiting;
  // Both names are set before the fork, so parent and child hold the same ones. They are static
  // because the hooks capture nothing and could not reach ordinary locals.
  go = dir_.file("go");
  waiting = dir_.file("waiting");
  const pid_t child = ::fork();
  // The child starts sending when "go" appears, that is, when the run has reached its write. It
  // leaves by _exit, which skips the destructors and the test framework's ending that belong to
  // the parent, and reports its own failures as exit code 1.
  if (child == 0) {
    while (!fs::exists(go)) ::usleep(5000);
    // Called when the child finds the log locked: the file "waiting" tells the parent that it has
    // got there.
    SetLockFileWait([](std::int16_t) {
      testing::WriteAll(waiting, "");
      ::usleep(20000);
    });
    SendOne("Three");
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  // Called in the middle of the run: it releases the child and waits up to 500 times 10 ms, five
  // seconds, for it to meet the lock. Returning false lets the write go on.
  SetSendLogWriteFault([] {
    testing::WriteAll(go, "");
    for (int i = 0; i < 500 && !fs::exists(waiting); ++i) ::usleep(10000);
    return false;
  });
  ProcessInternetLog();
  SetSendLogWriteFault(nullptr);
  int status = 0;
  // The child appends after the run has ended, so the records are read once it has finished.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(fs::exists(waiting));  // it did wait for the run
  const auto left = Records();
  ASSERT_EQ(left.size(), 2u);  // "Two" and the one the other run appended
  EXPECT_EQ(left[0].Result, irc_None);
  EXPECT_NE(left[0].Id2, left[1].Id2);
}

TEST_F(SendLogTest, RepliesOfOneScanInOnePass) {
  std::vector<InternetLogRecord> sent;
  for (int i = 0; i < 5; ++i) sent.push_back(SendOne("M" + std::to_string(i)));
  std::vector<LogReply> replies;
  // Three replies come from the recipient and match a record: the first and last acknowledge, the
  // middle one reports an error.
  for (std::size_t i : {0u, 2u, 4u}) replies.push_back({sent[i].Id1, sent[i].Id2, "bob@there.example", i == 2 ? irc_Error : irc_Acknowledged});
  replies.push_back({sent[1].Id1, sent[1].Id2, "eve@else.example", irc_Acknowledged});  // not the recipient
  replies.push_back({7, 7, "bob@there.example", irc_Acknowledged});                      // no such record
  // Counts the replies that were entered, 3 of the 5 given.
  EXPECT_EQ(SetLogResults(replies), 3u);
  const auto r = Records();
  // The records keep their order in the file; the two without a valid reply stay as they were
  // sent.
  const std::uint8_t want[] = {irc_Acknowledged, irc_None, irc_Error, irc_None, irc_Acknowledged};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(r[i].Result, want[i]) << i;
}

TEST_F(SendLogTest, OutlookResendAddsItsIndexEntry) {
  cfg_->MailTransport.ClientStyle = pop_outlook;
  // No "/" at the end here: the path is the mailbox's own name, and the index is looked for beside
  // it as "Outbox.IDX".
  cfg_->MailTransport.OutPath = dir_.file("Outbox");
  SendOne("One");
  SetRecord(0, irc_Error, 0, 0);
  ProcessInternetLog();
  RecordFile idx(dir_.file("Outbox.IDX"));
  ASSERT_EQ(idx.Open(1, kModeReadShared), kIoOk);
  ol_indexheader h{};
  ASSERT_TRUE(ReadIndexHeader(idx, h));
  // One entry from the first sending and one from the resend.
  EXPECT_EQ(h.EntryCount, 2);
  ASSERT_EQ(idx.Close(), kIoOk);
}

TEST_F(ExchangeTest, RequestLines) {
  tvSMTPobj m;
  m.Init("", "", "", "");
  m.FromAddr = "asker@there.example";
  // The keyword is taken in any capitals, after blanks and followed by ":", "=" or a blank.
  // "FREQUENTLY" is another word and the bare "FREQ" names no file, so neither gives a request.
  ASSERT_TRUE(m.AddLine("freq: NODELIST.*\rFREQ=files\r  FREQ   readme\rFREQUENTLY asked\rFREQ\rhello\r"));
  ASSERT_TRUE(WriteTvrqRequest(m, dir_.file("work.rq")));
  // The asker's address comes first, then one name a line in the order of the mail.
  EXPECT_EQ(testing::ReadText(dir_.file("work.rq")), "asker@there.example\nNODELIST.*\nfiles\nreadme\n");
  m.Done();
}

TEST_F(ExchangeTest, RequestedFilesAreSentThenErased) {
  fs::create_directories(dir_.file("files"));
  for (const char* n : {"a.zip", "b.zip"}) testing::WriteAll(dir_.file(std::string("files/") + n), std::string(100, 'z'));
  const std::string longPath = dir_.file("files/") + std::string(80, 'l');
  testing::WriteAll(longPath, "x");
  // "^" marks a file to be erased after sending and "+" one to be kept; the empty line has to be
  // passed over. The file with the 80-character name also has "^", so it shows that a file that
  // was not sent is not erased.
  testing::WriteAll(dir_.file("work.rq"), "^" + dir_.file("files/a.zip") + "\n+" + dir_.file("files/b.zip") + "\n\n^" +
                                              longPath + "\n");
  tvSMTPobj m;
  m.Init("", "", "", "");
  m.FromAddr = "asker@there.example";
  SendRequestedFiles(m, dir_.file("work.rq"), false);
  m.Done();
  EXPECT_FALSE(fs::exists(dir_.file("files/a.zip")));  // sent, then erased
  EXPECT_TRUE(fs::exists(dir_.file("files/b.zip")));   // sent, kept
  EXPECT_TRUE(fs::exists(longPath));                   // not sent: kept
  const auto out = Files("out");
  // One mail for each of the two files that could be sent.
  ASSERT_EQ(out.size(), 2u);
  const std::string first = testing::ReadText(dir_.file("out/" + out[0]));
  EXPECT_NE(first.find("To: asker@there.example\r\n"), std::string::npos);
  // This asker gets an ordinary mail with a uuencoded attachment, not the exchange's keyword form.
  EXPECT_NE(first.find("\r\nbegin 644 "), std::string::npos);
}

TEST_F(ExchangeTest, AKnownNodeInOtherCapitalsGetsExchangeParts) {
  NodeMGRrec node = testing::NodeRec(2, 280, 7);
  node.EmailAddress = "Node@Example.org";
  node.EncodeFreqs = true;
  {
    // The inner block destroys the file object before OpenNodeFile opens the same file.
    TNodeFile f;
    ASSERT_TRUE(f.CreateNew(dir_.dir()));
    ASSERT_TRUE(f.Add(node));
  }
  OpenNodeFile();
  // The result is left in the shared NodeCache, so the lookup has to come before the sending.
  FindNodeByEmail("node@EXAMPLE.org");
  ASSERT_TRUE(NodeCache.NodeFound);
  // 3000 bytes are far below the 32,000 of one part, so a single mail is expected.
  testing::WriteAll(dir_.file("want.zip"), std::string(3000, 'w'));
  testing::WriteAll(dir_.file("work.rq"), "+" + dir_.file("want.zip") + "\n");
  tvSMTPobj m;
  m.Init("", "", "", "");
  m.FromAddr = "node@EXAMPLE.org";
  SendRequestedFiles(m, dir_.file("work.rq"), true);
  m.Done();
  const auto out = Files("out");
  ASSERT_EQ(out.size(), 1u);
  tvSMTPobj r;
  r.Init(dir_.file("out") + "/", out[0], "", "");
  ASSERT_TRUE(r.Receive());
  // The reply goes to the address as written in the node's record, not as the asker spelled it.
  EXPECT_EQ(r.ToAddr.str(), "Node@Example.org");  // the configured address
  EXPECT_EQ(r.MailKind, imt_File);
  EXPECT_EQ(r.FileName.str(), "want.zip");
  EXPECT_EQ(r.PartLen, 3000u) << r.RefusedKeyword;
  r.Done();
  EXPECT_EQ(Files("log").size(), 1u);  // logged for its acknowledgement
}

}  // namespace
}  // namespace tvx
