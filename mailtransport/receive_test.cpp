/*
 * Drives the receiving side on real files in a scratch directory: mails are written into "in",
 * scanned, and judged by what is left there, what was spooled and what was answered. The fixture
 * sets up our own node 2:280/1 and a partner 2:280/5, each with a mail address, which is what
 * makes a sender acceptable. Some tests start from a mail text made by Body, others put parts
 * straight into the spool with SpoolPart and then call ScanInternetSpool or PurgeInternetSpool.
 * The round trip uses the sending side as well and feeds its output back as incoming mail.
 */
#include "mailtransport/receive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/dates.h"
#include "common/strings.h"
#include "common/uucode.h"
#include "config/datafiles.h"
#include "config/datafiles_testing.h"
#include "config/loadsetup.h"
#include "config/nodecache.h"
#include "mailtransport/mailboxlock.h"
#include "mailtransport/sendlog.h"
#include "mailtransport/spool.h"
#include "msgbase/crashmail_testing.h"
#include "msgbase/msgbase_test_support.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using testing::Addr;

// Each test gets its own directories, node file and open node cache. SetUp must write the node
// file before it opens the cache, or the sender checks would find no nodes.
class ReceiveTest : public testing::MsgBaseTest {
 protected:
  void SetUp() override {
    MsgBaseTest::SetUp();
    MailTransportRec& mt = cfg_->MailTransport;
    mt.EmailAddress = "sysop@here.example";
    mt.OutPath = dir_.file("out") + "/";
    mt.LogPath = dir_.file("log") + "/";
    mt.InPath = dir_.file("in") + "/";
    mt.OutExt = "OUT";
    // The same extension as OutExt, so outgoing mails moved into "in" are found by the walk
    // without being renamed.
    mt.InExt = "OUT";
    mt.ClientStyle = pop_normal;
    mt.MaxResends = 3;
    mt.ResendDays = 2;
    mt.SpoolKeepDays = 14;
    cfg_->SystemName = "Test System";
    cfg_->Akas[0] = Addr(2, 280, 1);
    for (const char* d : {"out", "log", "in", "target"}) fs::create_directories(dir_.file(d));
    NodeMGRrec a = testing::NodeRec(2, 280, 1), b = testing::NodeRec(2, 280, 5);
    a.EmailAddress = "sysop@here.example";
    b.EmailAddress = "b@b.example";
    {
      // The inner scope ends the writer's life before OpenNodeFile opens the same file.
      TNodeFile f;
      ASSERT_TRUE(f.CreateNew(dir_.dir()));
      ASSERT_TRUE(f.Add(a));
      ASSERT_TRUE(f.Add(b));
    }
    OpenNodeFile();
    InstallMailTransport();
    // The empty wait function lets a lock retry go on without sleeping; the former one is kept for
    // TearDown.
    oldWait_ = SetMailboxLockWait([](std::int16_t) {});
  }
  void TearDown() override {
    // A failed ASSERT in SetUp leaves it before OpenNodeFile, and TearDown still runs, hence the
    // test.
    if (NodeCache.NodesOpen) CloseNodeFile();
    SetMailboxLockWait(oldWait_);
    SetMailTransportPort(nullptr);
    MsgBaseTest::TearDown();
  }
  std::vector<std::string> Files(const std::string& sub) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.file(sub))) names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets the tests compare with a literal list.
    std::sort(names.begin(), names.end());
    return names;
  }
  void MoveAll(const std::string& from, const std::string& to) {
    for (const std::string& n : Files(from)) fs::rename(dir_.file(from + "/" + n), dir_.file(to + "/" + n));
  }
  std::size_t SpoolRecords() {
    // Counts index records of 1340 bytes each, so a file of 2680 bytes gives 2; a missing index
    // gives 0.
    return fs::exists(dir_.file("INTSPOOL.IDX")) ? fs::file_size(dir_.file("INTSPOOL.IDX")) / 1340 : 0;
  }
  // A received mail file in in/ (CR LF lines); the body lines given with "\n".
  void Incoming(const std::string& name, const std::string& from, const std::string& body) {
    std::string text = "From: " + from + "\r\nTo: sysop@here.example\r\nSubject: x\r\n\r\n";
    for (char c : body) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    testing::WriteAll(dir_.file("in/" + name), text);
  }
  LockRetryWait oldWait_ = nullptr;
};

// Encodes 60 bytes a line and the rest on a last line: 61 bytes make one line of 60 and one of 1.
// Empty input gives no line.
std::string Uu(const std::string& bytes) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += 60)
    out += UUEncodeLine(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at,
                        static_cast<int>(std::min<std::size_t>(60, bytes.size() - at))) + "\n";
  return out;
}

// The body of a one-part exchange mail.
std::string Body(const std::string& id, const std::string& orig, const std::string& part, const std::string& extra = {},
                 bool file = false, const std::string& fileName = "f.bin", std::int64_t crcDelta = 0) {
  // The keyword picks the kind of part: "FILE" lines carry name, size and time in addition, "MSG"
  // lines do not. Tests alter the finished text by replacing "1/1" or the destination address in
  // it.
  const std::string kw = file ? "FILE" : "MSG";
  std::string b = "TORVEX_MSG_ID: " + id + "\nTORVEX_MSG_ORIG_ADDRS: " + orig + "\nTORVEX_MSG_DEST_ADDRS: 2:280/1.0\n" +
                  "TORVEX_MSG_FROM: Sender\nTORVEX_MSG_TO: Sysop\nTORVEX_MSG_SUBJ: Hi\n" + extra;
  if (file) b += "TORVEX_FILE_NAME: " + fileName + "\nTORVEX_FILE_SIZE: " + std::to_string(part.size()) + "\nTORVEX_FILE_TIME: 0\n";
  // The announced CRC is the true one plus crcDelta, cut to 32 bits; a delta of 1 is enough to
  // make the part count as corrupt.
  b += "TORVEX_" + kw + "_PART_CRC: " + HexLong(static_cast<std::uint32_t>(BlockCRC32(part.data(), part.size()) + crcDelta)) + "\n";
  b += "TORVEX_" + kw + "_PART_BEGIN: 1/1\n" + Uu(part) + "TORVEX_" + kw + "_PART_END\n";
  return b;
}

// Runs one mail a case through the whole scan and checks the three outcomes that matter: whether
// it stays, is spooled and is answered.
TEST_F(ReceiveTest, HostileMails) {
  struct Case {
    const char* what;
    std::string from, body;
    // The values expected after the scan: the file still in "in", one spool record more, one file
    // in "out".
    bool stays, spooled, replied;
  };
  const std::string ok = "text\r";
  // The cases fall into three groups. A sender that is not bound leaves the mail in place without
  // an answer; a bound sender with a good part has it spooled and answered; a bound sender with a
  // broken part gets an answer and the mail goes, but nothing is spooled.
  const Case cases[] = {
      {"an unknown sender", "x@nowhere.example", Body("00000001-00000001", "2:280/9.0", ok), true, false, false},
      {"A's origin with B's From", "b@b.example", Body("00000001-00000002", "2:280/1.0", ok), true, false, false},
      {"an ack from an unknown address", "x@nowhere.example", "TORVEX_ACK: 00000001-00000003\n", true, false, false},
      {"From in other capitals", "SYSOP@Here.Example", Body("00000001-00000004", "2:280/1.0", ok), false, true, true},
      {"part 0", "b@b.example", Body("00000001-00000005", "2:280/5.0", ok).replace(Body("00000001-00000005", "2:280/5.0", ok).find("1/1"), 3, "0/1"), false, false, true},
      {"a name with a path", "b@b.example", Body("00000001-00000006", "2:280/5.0", "data", "", true, "../x"), false, false, true},
      {"a name with a bar", "b@b.example", Body("00000001-00000007", "2:280/5.0", "data", "", true, "x|y"), false, false, true},
      {"a bad CRC", "b@b.example", Body("00000001-00000008", "2:280/5.0", ok, "", false, "", 1), false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied for each case, so that the count of answers below belongs to this case alone.
    for (const std::string& n : Files("out")) fs::remove(dir_.file("out/" + n));
    const std::size_t before = SpoolRecords();
    Incoming("m.OUT", c.from, c.body);
    ScanIncomingMail();
    EXPECT_EQ(fs::exists(dir_.file("in/m.OUT")), c.stays);
    EXPECT_EQ(SpoolRecords() - before, c.spooled ? 1u : 0u);
    EXPECT_EQ(Files("out").size(), c.replied ? 1u : 0u);
    // Clears the mails that were meant to stay, so the next case starts with an empty mailbox;
    // where the scan took the mail this does nothing.
    fs::remove(dir_.file("in/m.OUT"));
  }
  // Nothing ever reached the target directory.
  EXPECT_TRUE(Files("target").empty());
  // The bad CRC left no key: the corrected resend is taken.
  Incoming("m.OUT", "b@b.example", Body("00000001-00000008", "2:280/5.0", ok));
  ScanIncomingMail();
  EXPECT_FALSE(fs::exists(dir_.file("in/m.OUT")));
  // One record comes from the case with the other capitals, the second from this resend.
  EXPECT_EQ(SpoolRecords(), 2u);
  // A duplicate is acknowledged again, not spooled again.
  Incoming("m.OUT", "b@b.example", Body("00000001-00000008", "2:280/5.0", ok));
  ScanIncomingMail();
  EXPECT_FALSE(fs::exists(dir_.file("in/m.OUT")));
  EXPECT_EQ(SpoolRecords(), 2u);
}

TEST_F(ReceiveTest, NetmailFromAMailCarriesNoKludgeOrFileBits) {
  // Local (256), file-attach (16) and kill/sent (128) asked for, ^A lines in the text.
  const std::string text = "Hello\r\x01INTL 1:1/1 2:280/1\r\x01" "FLAGS KFS\rBye\r";
  // The flags are decimal: 401 = 256 + 128 + 16 + 1, and the 1 is not checked here. In the text
  // the literal is split after the second \x01 because the F of FLAGS would otherwise be read as
  // one more hex digit.
  Incoming("m.OUT", "b@b.example", Body("00000002-00000001", "2:280/5.0", text, "TORVEX_MSG_FLAGS: 401\n"));
  ScanIncomingMail();
  ASSERT_EQ(SpoolRecords(), 1u);
  // Put into the shared default flavours to show that the spool scan gives the set back as it
  // found it; it is cleared afterwards so that later code does not see it.
  SetupState.DefaultFlavour.include(Crash);
  ScanInternetSpool(dir_.dir(), dir_.file("target") + "/");
  EXPECT_TRUE(SetupState.DefaultFlavour.has(Crash));  // restored
  SetupState.DefaultFlavour = FlavourTypeSet{};
  const auto msgs = netmailFiles();
  ASSERT_EQ(msgs.size(), 1u);
  const auto bytes = testing::ReadAll(netmail(msgs[0]));
  ASSERT_GT(bytes.size(), 190u);
  // The attribute word lies at 186 with its low byte first; the text starts behind the 190-byte
  // message header.
  const std::uint16_t attr = static_cast<std::uint16_t>(bytes[186] | bytes[187] << 8);
  EXPECT_EQ(attr & (256 | 16 | 128), 0) << attr;
  const std::string body(bytes.begin() + 190, bytes.end());
  // The line from the mail must be gone as a whole, while the plain lines before and after it
  // survive.
  EXPECT_EQ(body.find("INTL 1:1/1"), std::string::npos);
  EXPECT_EQ(body.find("KFS"), std::string::npos);
  EXPECT_NE(body.find("Hello\r"), std::string::npos);
  EXPECT_NE(body.find("Bye\r"), std::string::npos);
}

// Spools one part of a file from `orig`.
void SpoolPart(const std::string& dir, const netaddress& orig, std::uint32_t id1, std::uint16_t n, std::uint16_t m,
               const std::string& bytes, const std::string& name, std::int32_t size) {
  // Fills the mail object by hand in place of Receive, so spool tests need neither a mailbox nor a
  // mail text. The part number also serves as Id2, which gives each part of an item its own id
  // pair.
  tvSMTPobj p;
  p.Init("", "", "", "");
  p.OrigAddr = orig;
  p.Id1 = id1;
  p.Id2 = n;
  p.PartNo = n;
  p.PartCount = m;
  p.FileName = name;
  p.FileSize = size;
  p.PartData = std::make_unique<std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  p.PartLen = static_cast<std::uint32_t>(bytes.size());
  // A failed ASSERT leaves just this helper; the calling test runs on and fails at its own checks.
  ASSERT_TRUE(AddToInternetSpool(p, imt_File, dir));
  p.Done();
}

// Follows several items through repeated spool scans. Parts belong together by sender as well as
// by Id1 and name, and the order in which they came does not matter.
TEST_F(ReceiveTest, AssemblyOutOfOrderPerSenderAndNames) {
  const std::string target = dir_.file("target") + "/";
  // Parts 2, 3, 1 of one file; the same Id1 and name from another sender.
  SpoolPart(dir_.dir(), Addr(2, 280, 5), 7, 2, 3, "BBB", "f.bin", 9);
  // The size given is that of the whole file: 3 parts of 3 bytes make 9.
  SpoolPart(dir_.dir(), Addr(2, 280, 5), 7, 3, 3, "CCC", "f.bin", 9);
  // Part 1 of 2 whose second part never comes. If senders were mixed up, "xx" would end up in the
  // other node's file.
  SpoolPart(dir_.dir(), Addr(2, 280, 9), 7, 1, 2, "xx", "f.bin", 4);
  ScanInternetSpool(dir_.dir(), target);
  EXPECT_TRUE(Files("target").empty());  // nothing complete yet
  SpoolPart(dir_.dir(), Addr(2, 280, 5), 7, 1, 3, "AAA", "f.bin", 9);
  // A taken name keeps its item spooled; a size other than announced is not delivered.
  testing::WriteAll(target + "g.bin", "someone's");
  SpoolPart(dir_.dir(), Addr(2, 280, 5), 8, 1, 1, "G", "g.bin", 1);
  // 4 bytes against an announced 3, so the item is complete in parts but wrong in size.
  SpoolPart(dir_.dir(), Addr(2, 280, 5), 9, 1, 1, "HHHH", "h.bin", 3);
  ScanInternetSpool(dir_.dir(), target);
  // Joined by part number, although the parts were spooled as 2, 3, 1.
  EXPECT_EQ(testing::ReadText(target + "f.bin"), "AAABBBCCC");
  EXPECT_EQ(testing::ReadText(target + "g.bin"), "someone's");
  EXPECT_FALSE(fs::exists(target + "h.bin"));
  EXPECT_EQ(Files("target"), (std::vector<std::string>{"f.bin", "g.bin"}));  // no temporary left
  // Frees the name; the item kept in the spool can now be delivered without being sent again.
  fs::remove(target + "g.bin");
  ScanInternetSpool(dir_.dir(), target);
  EXPECT_EQ(testing::ReadText(target + "g.bin"), "G");  // delivered once free
  ScanInternetSpool(dir_.dir(), target);
  EXPECT_EQ(Files("target"), (std::vector<std::string>{"f.bin", "g.bin"}));  // and once only
}

// Checks that a mail is neither lost nor answered when its part cannot be stored, and that the
// next run takes it as new.
TEST_F(ReceiveTest, ASpoolThatCannotBeWrittenKeepsTheMail) {
  fs::create_directory(dir_.file("INTSPOOL.IDX"));  // where the index should be
  Incoming("m.OUT", "b@b.example", Body("00000004-00000001", "2:280/5.0", "text\r"));
  ScanIncomingMail();
  EXPECT_TRUE(fs::exists(dir_.file("in/m.OUT")));  // kept, not answered, no key
  EXPECT_TRUE(Files("out").empty());
  fs::remove(dir_.file("INTSPOOL.IDX"));
  ScanIncomingMail();  // accepted on the next run
  EXPECT_FALSE(fs::exists(dir_.file("in/m.OUT")));
  // One record shows that the failed run stored no key: with a key the mail would have been
  // acknowledged as a duplicate and not spooled.
  EXPECT_EQ(SpoolRecords(), 1u);
  EXPECT_EQ(Files("out").size(), 1u);
}

// Two complete one-part items from the same node with the same Id1, one a file and one a message.
// They must be told apart by kind, or the bytes of one would be joined to the other.
TEST_F(ReceiveTest, AMessageAndAFileSharingId1) {
  SpoolPart(dir_.dir(), Addr(2, 280, 5), 7, 1, 1, "FILE", "f.bin", 4);
  tvSMTPobj m;
  m.Init("", "", "", "");
  m.OrigAddr = Addr(2, 280, 5);
  m.DestAddr = Addr(2, 280, 1);
  m.Id1 = 7;
  // Differs from the file's Id2, so just Id1 is shared.
  m.Id2 = 99;
  m.PartNo = 1;
  m.PartCount = 1;
  m.MsgFrom = "Bob";
  m.MsgTo = "Sysop";
  m.MsgSubj = "With a file";
  const std::string text = "The text\r";
  m.PartData = std::make_unique<std::vector<std::uint8_t>>(text.begin(), text.end());
  m.PartLen = static_cast<std::uint32_t>(text.size());
  ASSERT_TRUE(AddToInternetSpool(m, imt_Normal, dir_.dir()));
  m.Done();
  ScanInternetSpool(dir_.dir(), dir_.file("target") + "/");
  EXPECT_EQ(testing::ReadText(dir_.file("target/f.bin")), "FILE");
  // The file makes no netmail of its own; the single message is the text.
  ASSERT_EQ(netmailFiles().size(), 1u);
  const std::string msg = testing::ReadText(netmail(netmailFiles()[0]));
  EXPECT_NE(msg.find("The text\r"), std::string::npos);
  EXPECT_EQ(msg.find("FILE"), std::string::npos);  // the file's bytes are no part of the text
}

// One record that points nowhere must not keep the following records from being delivered.
TEST_F(ReceiveTest, ADamagedIndexRecordIsSkipped) {
  SpoolPart(dir_.dir(), Addr(2, 280, 5), 4, 1, 1, "bad", "bad.bin", 3);
  SpoolPart(dir_.dir(), Addr(2, 280, 5), 5, 1, 1, "good", "good.bin", 4);
  auto idx = testing::ReadAll(dir_.file("INTSPOOL.IDX"));
  InternetFileRecord r{};
  // Copied out and back with memcpy, as the bytes of the vector need not be aligned for the
  // record. The first record is that of "bad.bin", which was spooled first.
  std::memcpy(&r, idx.data(), sizeof r);
  // The two parts hold 3 + 4 = 7 bytes, so this position is far behind the end of the data.
  r.DataPos = 1000000;  // outside INTSPOOL.TVX
  std::memcpy(idx.data(), &r, sizeof r);
  testing::WriteAll(dir_.file("INTSPOOL.IDX"), idx);
  ScanInternetSpool(dir_.dir(), dir_.file("target") + "/");
  EXPECT_EQ(Files("target"), (std::vector<std::string>{"good.bin"}));
  PurgeInternetSpool(dir_.dir());  // the damaged record goes, the used one too
  EXPECT_FALSE(fs::exists(dir_.file("INTSPOOL.IDX")));
}

// Covers the age limit first, then the recovery of a purge that stopped between its two renames.
// The clock is pinned and moved by hand, so the ages are exact.
TEST_F(ReceiveTest, PurgeDaysAndAPurgeLeftHalfDone) {
  SpoolPart(dir_.dir(), Addr(2, 280, 5), 1, 1, 2, "old", "a.bin", 6);
  testing::PinnedClockSeconds() += 86400;
  SpoolPart(dir_.dir(), Addr(2, 280, 5), 2, 1, 2, "new", "b.bin", 6);
  // 14 days after the first part: it goes, the one of 13 days stays.
  testing::PinnedClockSeconds() += 13 * 86400;
  // SpoolKeepDays is 14: the first part is 1 + 13 = 14 days old and has reached it, the second is
  // 13 days old.
  PurgeInternetSpool(dir_.dir());
  ASSERT_EQ(SpoolRecords(), 1u);
  // The data file was rewritten without the 3 bytes of the old part, not just its index record
  // dropped.
  EXPECT_EQ(testing::ReadText(dir_.file("INTSPOOL.TVX")), "new");
  // A purge killed between its renames: the marker and the index's temporary are
  // left; the next open finishes the renames.
  std::vector<std::uint8_t> idx = testing::ReadAll(dir_.file("INTSPOOL.IDX"));
  InternetFileRecord r{};
  std::memcpy(&r, idx.data(), sizeof r);
  // Matches a data file that holds nothing but "new", so the part starts at its first byte.
  r.DataPos = 0;
  std::memcpy(idx.data(), &r, sizeof r);
  testing::WriteAll(dir_.file("SIDX.TMP"), idx);
  testing::WriteAll(dir_.file("INTSPOOL.TVX"), std::string("new"));  // SDATA.TMP was renamed already
  // Two records of filler: if the opening kept this index and not the temporary one, the part
  // could not be found again.
  testing::WriteAll(dir_.file("INTSPOOL.IDX"), std::string(1340 * 2, 'z'));  // the old index
  testing::WriteAll(dir_.file("INTSPOOL.NEW"), "");
  // Adding this part opens the spool and so finishes the purge first; the part then goes behind
  // the kept one, and "new" + "est" reach the announced 6 bytes.
  SpoolPart(dir_.dir(), Addr(2, 280, 5), 2, 2, 2, "est", "b.bin", 6);
  EXPECT_FALSE(fs::exists(dir_.file("INTSPOOL.NEW")));
  ScanInternetSpool(dir_.dir(), dir_.file("target") + "/");
  EXPECT_EQ(testing::ReadText(dir_.file("target/b.bin")), "newest");
  // Used records go at the next purge; an empty spool is erased.
  PurgeInternetSpool(dir_.dir());
  EXPECT_FALSE(fs::exists(dir_.file("INTSPOOL.IDX")));
  EXPECT_FALSE(fs::exists(dir_.file("INTSPOOL.TVX")));
}

// Sends to ourselves, receives, delivers, and takes the acknowledgements back, once for each of
// three mailbox styles. Two passes are needed: the first brings the parts, the second the answers
// to them.
TEST_F(ReceiveTest, RoundTripThroughTheMailbox) {
  std::string big(40000, '\0');
  // As 13 is odd, the pattern runs through all 256 byte values before it repeats, so the encoding
  // meets every one of them.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + 1);
  testing::WriteAll(dir_.file("big.bin"), big);
  testing::WriteAll(dir_.file("small.txt"), "small\n");
  // What the client does: the outgoing mails become incoming ones.
  auto deliver = [this](pop_style style) {
    // Eudora and SOUP keep the outgoing mails in one file that has to take the name of the
    // incoming one; the normal style moves one file a mail.
    if (style == pop_eudora) fs::rename(dir_.file("out/OUT.MBX"), dir_.file("in/IN.MBX"));
    else if (style == pop_soup) fs::rename(dir_.file("out/MAIL.MSG"), dir_.file("in/0000001.MSG"));
    else MoveAll("out", "in");
    // fs::remove just returns false when the file is not there, so this holds for the styles
    // without it.
    for (const char* toc : {"out/OUT.TOC"}) fs::remove(dir_.file(toc));
  };
  // The directories, spool and log are cleared for each style, but FILEDUPE.TVX is not among them:
  // the ids must go on from one style to the next, or the new parts would count as duplicates.
  for (pop_style style : {pop_normal, pop_eudora, pop_soup}) {
    SCOPED_TRACE(style);
    for (const char* d : {"out", "log", "in", "target", "netmail"}) {
      fs::remove_all(dir_.file(d));
      fs::create_directories(dir_.file(d));
    }
    for (const char* f : {"INTSPOOL.IDX", "INTSPOOL.TVX", "INTLOG.TVX"}) fs::remove(dir_.file(f));
    cfg_->MailTransport.ClientStyle = style;
    // Names the area whose message file is "0000001.MSG", the name under which the outgoing file
    // is delivered.
    if (style == pop_soup) testing::WriteAll(dir_.file("in/AREAS"), "0000001\tEmail\tmn\n");
    // A netmail with two files to ourselves, as node 2:280/1 with our own address.
    for (bool attach : {false, true}) {
      PacketRecord h;
      // With files attached the subject carries their names, separated by a blank. That message
      // gets no text below, so it adds no text mail to the count.
      InitMessageHeader(h, Addr(2, 280, 1), Addr(2, 280, 1),
                        attach ? dir_.file("big.bin") + " " + dir_.file("small.txt") : "Greetings", "Sysop", "Ann");
      // Our own configured address, which makes the From address of the returning mails match node
      // 2:280/1.
      h.EmailAddress = "sysop@here.example";
      h.ExchangeFormat = true;
      if (attach) h.Flavours.include(Attach);
      MessageText t;
      OpenMessageText(t);
      if (!attach) AddMessageText(t, "Hello,\rfiles follow.\r");
      ASSERT_TRUE(PostMessage(h, t, false, _Internet, false, -2, true, 0));
    }
    // The log directory holds a copy of each mail sent, so its file count is the number of mails:
    // 1 + 4 + 1.
    const std::size_t sent = Files("log").size();
    ASSERT_EQ(sent, 6u);  // the text, four parts of the big file, the small one
    deliver(style);
    ScanIncomingMail();
    // Each mail gave one record and none was refused or taken for a duplicate.
    EXPECT_EQ(SpoolRecords(), sent);
    ScanInternetSpool(dir_.dir(), dir_.file("target") + "/");
    EXPECT_EQ(testing::ReadText(dir_.file("target/big.bin")), big);
    // The file keeps its time (DOS time: to two seconds).
    const auto sent_ = fs::last_write_time(dir_.file("big.bin")), got = fs::last_write_time(dir_.file("target/big.bin"));
    EXPECT_LE(std::chrono::abs(std::chrono::duration_cast<std::chrono::seconds>(sent_ - got)).count(), 2);
    EXPECT_EQ(testing::ReadText(dir_.file("target/small.txt")), "small\n");
    EXPECT_EQ(netmailFiles().size(), 1u);
    // The acknowledgements come back: the log run erases the copies and the log.
    deliver(style);
    // Now the mailbox holds the acknowledgements written during the first scan. This scan enters
    // them in the log, and the log run can then drop the copies.
    ScanIncomingMail();
    ProcessInternetLog();
    EXPECT_TRUE(Files("log").empty());
    EXPECT_FALSE(fs::exists(dir_.file("INTLOG.TVX")));
    // Every handled mail left the mailbox.
    if (style == pop_normal) {
      EXPECT_TRUE(Files("in").empty());
    } else {
      const std::string box = dir_.file(style == pop_eudora ? "in/IN.MBX" : "in/0000001.MSG");
      // A mailbox file emptied by the removals may be gone or left with 0 bytes; both are
      // accepted.
      EXPECT_EQ(fs::exists(box) ? fs::file_size(box) : 0u, 0u);
    }
  }
}

// Lets another program read the netmail that came in by mail, to check the message format and that
// mail in transit is left alone.
TEST_F(ReceiveTest, CrashmailReadsAReceivedNetmailAndLeavesIt) {
  if (!testing::Installed("crashmail")) GTEST_SKIP() << "crashmail is not installed (Debian package crashmail)";
  // A netmail from 2:280/5 for 2:280/7, routed through us, arrives by mail.
  testing::WriteAll(netmail("1.msg"), std::string(190, '\0'));  // the folder's own first message
  std::string body = Body("00000003-00000001", "2:280/5.0", "Transit text\r");
  // The first match is the destination line, since the origin here is 2:280/5.0. Both addresses
  // have 9 characters.
  body.replace(body.find("2:280/1.0"), 9, "2:280/7.0");
  Incoming("m.OUT", "b@b.example", body);
  ScanIncomingMail();
  ScanInternetSpool(dir_.dir(), dir_.file("target") + "/");
  // The empty first message and the received one, which therefore is "2.msg".
  ASSERT_EQ(netmailFiles().size(), 2u);
  const std::string root = dir_.dir() + "cm/";
  // The settings pack and route mail for 2:280/7, so a message taken up for export would leave a
  // packet behind.
  testing::WriteCrashmailSettings(root + "prefs", root,
                                  "AKA 2:280/1.0\nNODE 2:280/7.0 \"\" \"\" PACKNETMAIL\n"
                                  "ROUTE \"2:280/7.*\" \"2:280/7.0\" 2:280/1.0\n"
                                  "NETMAIL \"NETMAIL\" 2:280/1.0 MSG \"" + netmailDir() + "\"\n"
                                  "AREA \"BAD\" 2:280/1.0 MSG \"" + root + "bad\"\n");
  const auto before = testing::ReadAll(netmail("2.msg"));
  ASSERT_EQ(testing::RunQuiet("crashmail SETTINGS " + root + "prefs SCAN"), 0);
  // crashmail reads our message and, as it is not Local (it came by mail, not from
  // this system's sysop), does not send it on as its own: nothing is exported and
  // the message is left as it was.
  const std::string log = testing::ReadText(root + "crashmail.log");
  // Without this line the check for no packets could pass just because the message was not looked
  // at.
  EXPECT_NE(log.find("Inspecting message 2"), std::string::npos) << log;
  std::size_t packets = 0;
  for (const auto& e : fs::directory_iterator(root + "out")) packets += e.path().extension() == ".pkt" ? 1 : 0;
  EXPECT_EQ(packets, 0u);
  EXPECT_EQ(testing::ReadAll(netmail("2.msg")), before);
  // Its header as written: from, to, subject, addresses.
  ASSERT_GT(before.size(), 190u);
  // The names and the subject are read up to their first zero byte, from offsets 0, 36 and 72.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(before.data())), "Sender");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(before.data()) + 36), "Sysop");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(before.data()) + 72), "Hi");
  EXPECT_EQ(before[166] | before[167] << 8, 7);  // destination node
  EXPECT_EQ(before[168] | before[169] << 8, 5);  // origin node
}

// Tells three mails apart: "freq" as the whole subject is a request, "FREQ please" is ordinary
// mail, and the third is an acknowledgement by the line in its text, whatever its subject says.
TEST_F(ReceiveTest, RequestsAndOrdinaryMail) {
  testing::WriteAll(dir_.file("in/a.OUT"), "From: b@b.example\r\nSubject: freq\r\n\r\nFREQ nothing.zip\r\n");
  testing::WriteAll(dir_.file("in/b.OUT"), "From: b@b.example\r\nSubject: FREQ please\r\n\r\nFREQ nothing.zip\r\n");
  testing::WriteAll(dir_.file("in/c.OUT"), "From: b@b.example\r\nSubject: TORVEX_ACK\r\n\r\nTORVEX_ACK: 00000009-00000009\r\n");
  ScanIncomingMail();
  EXPECT_EQ(Files("in"), (std::vector<std::string>{"b.OUT"}));  // the request and the ack for no record went
}

// Handling a job removes its files while the walk is still going on; all three jobs must be
// reached all the same.
TEST_F(ReceiveTest, UucpJobsAreCollectedFirst) {
  for (int i = 0; i < 3; ++i) {
    const std::string base = "in/J" + std::to_string(i);
    testing::WriteAll(dir_.file(base + ".X"), "U x\nC rmail sysop@here.example\n");
    testing::WriteAll(dir_.file(base + ".D"), "From: b@b.example\nSubject: FREQ\n\nFREQ x\n");
  }
  // The data file of this job has the subject of a request too, so it would be removed if the
  // command line in "K.X" were not what decides.
  testing::WriteAll(dir_.file("in/K.X"), "C uux other\n");
  testing::WriteAll(dir_.file("in/K.D"), "From: b@b.example\nSubject: FREQ\n\n");
  cfg_->MailTransport.ClientStyle = pop_uucp;
  EXPECT_TRUE(IsRmailJob(dir_.file("in/J0.X")));
  EXPECT_FALSE(IsRmailJob(dir_.file("in/K.X")));
  ScanIncomingMail();
  EXPECT_EQ(Files("in"), (std::vector<std::string>{"K.D", "K.X"}));  // every rmail job handled once
}

}  // namespace
}  // namespace tvx
