/*
 * Posts messages through PostMessage with a fake port installed and checks the mails it recorded:
 * header fields, body lines, ids, and what becomes of attached files. The fixture pins the clock
 * and fills in the mail settings, so ids and dates come out the same on each run. FakePort makes
 * FakeMail objects, keeps a copy of those sent and can be told to fail. A Python script decodes
 * the data lines independently of the code under test; CheckWithPython has to run before Decoded,
 * which reads the files that script writes.
 */
#include "msgbase/post_transport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/strings.h"
#include "msgbase/msgbase_test_support.h"
#include "msgbase/netmail.h"

namespace tvx {
namespace {

using testing::Addr;
using testing::CapturedLog;
using testing::ReadText;
using testing::WriteAll;

// 2026-01-01 14:05:58 UTC.
constexpr std::int64_t kNow = 1767276358;

const std::string kMarkerLine = std::string(PartMarker) + "\r";

// One mail as the fake exchange saw it sent.
struct SentMail {
  std::map<std::string, std::string> fields;
  std::uint32_t id1 = 0, id2 = 0;
  std::string body;
  bool log = false;
  // A field that was not set reads as empty, just like one set to an empty text.
  std::string Field(const std::string& k) const {
    auto it = fields.find(k);
    return it == fields.end() ? std::string() : it->second;
  }
};

// Gathers what is set in a SentMail, which can be copied out before the mail is freed.
// BodyCapacity is inherited, so the limit of 32000 characters holds here too.
class FakeMail : public TransportMail {
 public:
  SentMail m;
  void SetToAddr(std::string_view s) override { m.fields["to"] = s; }
  void SetToName(std::string_view s) override { m.fields["toName"] = s; }
  void SetFromAddr(std::string_view s) override { m.fields["from"] = s; }
  void SetFromName(std::string_view s) override { m.fields["fromName"] = s; }
  void SetDateText(std::string_view s) override { m.fields["date"] = s; }
  void SetOrganization(std::string_view s) override { m.fields["org"] = s; }
  void SetSubject(std::string_view s) override { m.fields["subject"] = s; }
  void SetMessageId(std::string_view s) override { m.fields["messageId"] = s; }
  void SetAttachFile(std::string_view s) override { m.fields["attach"] = s; }
  void SetId1(std::uint32_t id) override { m.id1 = id; }
  void SetId2(std::uint32_t id) override { m.id2 = id; }
  bool AddLine(std::string_view text) override {
    // Follows the contract of AddLine: a text that does not fit leaves the body as it was.
    if (m.body.size() + text.size() > BodyCapacity()) return false;
    m.body += text;
    return true;
  }
  std::size_t BodySize() const override { return m.body.size(); }
};

// The exchange's stand-in: records every mail made and sent.
class FakePort : public MailTransportPort {
 public:
  struct Made {
    std::string dir, mailbox, index, code;
  };
  std::vector<Made> made;
  std::vector<SentMail> sent;
  // Counted up before use, so the first id2 of a test is 101, or 00000065 in hexadecimal.
  std::uint32_t seq = 100;
  int failSendAt = 0;  // > 0: that send fails
  bool failNew = false;
  // Counts attempts, failed ones included, while sent holds the successful ones.
  int sends = 0;

  std::unique_ptr<TransportMail> NewMail(const std::string& dir, const std::string& mailbox,
                                         const std::string& index, const std::string& code) override {
    // Recorded ahead of the failure check, so made also holds the attempts that gave no mail.
    made.push_back({dir, mailbox, index, code});
    if (failNew) return nullptr;
    return std::make_unique<FakeMail>();
  }
  bool SendAndLogMail(TransportMail& mail, bool log) override {
    // The counter is at least 1 here, so a failSendAt of 0 does not match.
    if (++sends == failSendAt) return false;
    // The posting code frees the mail after sending, hence the copy. The cast holds because
    // NewMail makes nothing but FakeMail objects.
    SentMail m = static_cast<FakeMail&>(mail).m;
    m.log = log;
    sent.push_back(m);
    return true;
  }
  std::uint32_t NextExchangeSeq() override { return ++seq; }
  std::string FormatExchangeId(std::uint32_t id1, std::uint32_t id2) override {
    return HexLong(id1) + "-" + HexLong(id2);
  }
  std::string Rfc822DateStr(std::int16_t zone, pop_style style) override {
    // Both arguments show up in the text, so a test can see that they were passed on: zone 1 and
    // style 0 give "date 1 0".
    return "date " + std::to_string(zone) + " " + std::to_string(static_cast<int>(style));
  }
  std::string MakeMailMessageId(const std::string& own, std::uint32_t id2) override {
    return std::to_string(id2) + "." + own;
  }
};

// Lines of a body cut at CR.
std::vector<std::string> Lines(const std::string& body) {
  // Characters after the last CR are dropped, so a body ending in CR yields no empty last entry.
  std::vector<std::string> out;
  std::string line;
  for (char c : body) {
    if (c == '\r') {
      out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return out;
}

// The value of the first line beginning with key.
std::string Value(const std::string& body, const std::string& key) {
  for (const auto& l : Lines(body))
    if (l.rfind(key, 0) == 0) return l.substr(key.size());
  return "<none>";
}

class PostTransportTest : public testing::MsgBaseTest {
 protected:
  void SetUp() override {
    MsgBaseTest::SetUp();
    testing::PinnedClockSeconds() = kNow;
    cfg_->MailTransport.EmailAddress = "sysop@here.example";
    cfg_->MailTransport.OutPath = dir_.file("outmail/");
    cfg_->MailTransport.OutExt = "OUT";
    cfg_->SystemName = "Test System";
    cfg_->TimeZone = 1;
    SetMailTransportPort(&port_);
  }
  void TearDown() override {
    // The port is a member of the fixture and dies with it, so the global pointer is cleared
    // first.
    SetMailTransportPort(nullptr);
    MsgBaseTest::TearDown();
  }
  PacketRecord Header(const std::string& subject = "Subj", bool exchange = true) {
    PacketRecord h;
    InitMessageHeader(h, Addr(2, 280, 100), Addr(2, 280, 200), subject, "Bob", "Sysop");
    // Set again, so that posting starts from kNow whatever making the header did to the clock.
    testing::PinnedClockSeconds() = kNow;
    h.EmailAddress = "bob@there.example";
    h.ExchangeFormat = exchange;
    return h;
  }
  // The text goes in as given: CR, ^A and part markers in it reach the posting code unchanged.
  bool Post(PacketRecord& h, const std::string& text, MsgBaseType kind = _Internet) {
    MessageText t;
    OpenMessageText(t);
    AddMessageText(t, text);
    return PostMessage(h, t, false, kind, false, -2, true, 0);
  }
  // Writes a file of n pseudo-random bytes.
  std::string MakeFile(const std::string& name, std::size_t n) {
    std::string data(n, '\0');
    // The fixed seed gives the same bytes for the same n, so a test can restore a file by making
    // it again. The shift skips the low bits, which repeat after short periods in a generator of
    // this kind.
    std::uint32_t x = 12345;
    for (auto& c : data) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 16);
    }
    WriteAll(dir_.file(name), data);
    return dir_.file(name);
  }
  // Runs python3 over the sent bodies: every data block decodes with binascii.a2b_uu
  // and matches its CRC line by zlib.crc32; the blocks of each mail, joined, are
  // written to <n>.data for the test to compare.
  void CheckWithPython() {
    if (std::system("python3 -c 'import binascii, zlib' >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "python3 is not installed";
    }
    for (std::size_t i = 0; i < port_.sent.size(); ++i)
      WriteAll(dir_.file(std::to_string(i) + ".body"), port_.sent[i].body);
    const std::string script = dir_.file("check.py");
    // The script tests for _PART_END before it decodes, so the end line closes the block instead
    // of being taken as data. A body without a CRC line, such as a plain one, is not checked. A
    // wrong CRC ends the script with a nonzero status, which fails the assertion below.
    WriteAll(script,
             "import binascii, sys, zlib\n"
             "for i in range(int(sys.argv[2])):\n"
             "    lines = open('%s/%d.body' % (sys.argv[1], i), 'rb').read().split(b'\\r')\n"
             "    crc, data, inside = None, b'', False\n"
             "    for l in lines:\n"
             "        if l.endswith(b'_PART_END'): inside = False\n"
             "        elif inside: data += binascii.a2b_uu(l)\n"
             "        elif b'_PART_CRC: ' in l: crc = int(l.split(b': ')[1], 16)\n"
             "        elif b'_PART_BEGIN: ' in l: inside = True\n"
             "    if crc is not None and zlib.crc32(data) != crc: sys.exit('bad crc in mail %d' % i)\n"
             "    open('%s/%d.data' % (sys.argv[1], i), 'wb').write(data)\n");
    ASSERT_EQ(std::system(("python3 " + script + " " + dir_.dir() + " " + std::to_string(port_.sent.size()))
                              .c_str()),
              0);
  }
  // The index is the mail's position in port_.sent, as CheckWithPython numbers its files.
  std::string Decoded(std::size_t i) { return ReadText(dir_.file(std::to_string(i) + ".data")); }

  FakePort port_;
};

TEST_F(PostTransportTest, ATwoPartExchangeMessage) {
  PacketRecord h = Header();
  ASSERT_TRUE(Post(h, "\x01KLUDGE: x\rA\r" + kMarkerLine + "B\r"));
  ASSERT_EQ(port_.sent.size(), 2u);
  // The first id is kNow in hexadecimal, 1767276358 = 69567F46. In the data line the quote
  // character is the length 2 plus 32. The bytes 41 0D of "A" and CR give the six-bit values 16,
  // 16 and 52, which plus 32 are the characters 0, 0 and T.
  const std::string want =
      "TORVEX_MSG_ID: 69567F46-00000065\r"
      "TORVEX_MSG_ORIG_ADDRS: 2:280/100.0\r"
      "TORVEX_MSG_DEST_ADDRS: 2:280/200.0\r"
      "TORVEX_MSG_FROM: Sysop\r"
      "TORVEX_MSG_TO: Bob\r"
      "TORVEX_MSG_SUBJ: Subj\r"
      "TORVEX_MSG_DATE: 01 Jan 26  14:05:58\r"
      "TORVEX_MSG_FLAGS: 0\r"
      "TORVEX_MSG_PART_CRC: D60A1006\r"  // the ^A line is not part of the text
      "TORVEX_MSG_PART_BEGIN: 1/2\r"
      "\"00T\r"
      "TORVEX_MSG_PART_END\r";
  EXPECT_EQ(port_.sent[0].body, want);
  const SentMail& a = port_.sent[0];
  const SentMail& b = port_.sent[1];
  EXPECT_EQ(a.id1, static_cast<std::uint32_t>(kNow));
  EXPECT_EQ(b.id1, a.id1);
  EXPECT_EQ(b.id2, a.id2 + 1);
  EXPECT_TRUE(a.log);
  EXPECT_EQ(Value(b.body, "TORVEX_MSG_PART_BEGIN: "), "2/2");
  // The transport adds no suffix itself: the header already has it when it arrives, so the keyword
  // line and the mail's subject agree.
  EXPECT_EQ(Value(b.body, "TORVEX_MSG_SUBJ: "), "Subj (part 2)");
  EXPECT_EQ(b.Field("subject"), "Subj (part 2)");
  // The mail fields.
  EXPECT_EQ(a.Field("to"), "bob@there.example");
  EXPECT_EQ(a.Field("toName"), "Bob");
  EXPECT_EQ(a.Field("from"), "sysop@here.example");
  EXPECT_EQ(a.Field("fromName"), "Sysop");
  EXPECT_EQ(a.Field("org"), "Test System");
  EXPECT_EQ(a.Field("date"), "date 1 0");
  EXPECT_EQ(a.Field("messageId"), "101.sysop@here.example");
  ASSERT_EQ(port_.made.size(), 2u);
  EXPECT_EQ(port_.made[0].dir, dir_.file("outmail/"));
  EXPECT_EQ(port_.made[0].mailbox, "");
  EXPECT_EQ(port_.made[0].code, "OUT");
  EXPECT_EQ(MessageState.LastMsgName, "SMTP");
  CheckWithPython();
  // The marker ends the first part, and the CR behind it remains as an empty first line of the
  // second.
  EXPECT_EQ(Decoded(1), "\rB\r");
}

TEST_F(PostTransportTest, FlagsLeaveOutDirectAndHold) {
  PacketRecord h = Header();
  for (FlavourType f : {Pvt, Crash, Direct, Hold}) h.Flavours.include(f);
  ASSERT_TRUE(Post(h, "x\r"));
  ASSERT_EQ(port_.sent.size(), 1u);
  // Pvt is 1 and Crash is 2, so 3 shows that the other two flavours added no bit.
  EXPECT_EQ(Value(port_.sent[0].body, "TORVEX_MSG_FLAGS: "), "3");
}

TEST_F(PostTransportTest, OnlyKludgesSendNoTextButTheFiles) {
  const std::string f1 = MakeFile("one.bin", 100);
  PacketRecord h = Header(f1);
  h.Flavours.include(Attach);
  ASSERT_TRUE(Post(h, "\x01ONLY: kludge\r"));
  // The text part came out empty and made no mail, so the single mail is the file's.
  ASSERT_EQ(port_.sent.size(), 1u);
  EXPECT_EQ(Value(port_.sent[0].body, "TORVEX_FILE_NAME: "), "one.bin");
  EXPECT_EQ(Value(port_.sent[0].body, "TORVEX_MSG_PART_BEGIN: "), "<none>");

  port_.sent.clear();
  PacketRecord empty = Header();
  // With neither text nor files nothing is sent, and that still counts as success.
  EXPECT_TRUE(Post(empty, ""));
  EXPECT_TRUE(port_.sent.empty());
}

TEST_F(PostTransportTest, FileParts) {
  const std::string file = MakeFile("big.dat", 25000);
  // Both settings lead to parts of 10752 bytes, 0 by the default and 16 by calculation, so the
  // same sizes are expected.
  for (std::uint8_t kb : {std::uint8_t{0}, std::uint8_t{16}}) {
    SCOPED_TRACE(static_cast<int>(kb));
    port_.sent.clear();
    cfg_->MailTransport.MaxMailKb = kb;
    PacketRecord h = Header(file);
    h.Flavours.include(Attach);
    ASSERT_TRUE(Post(h, "See the file\r"));
    // One mail for the text and three for the file: 25000 = 2 * 10752 + 3496.
    ASSERT_EQ(port_.sent.size(), 4u);
    CheckWithPython();
    const std::size_t sizes[] = {10752, 10752, 3496};
    std::string joined;
    for (std::size_t i = 1; i < 4; ++i) {
      const SentMail& m = port_.sent[i];
      EXPECT_EQ(Value(m.body, "TORVEX_FILE_PART_BEGIN: "), std::to_string(i) + "/3");
      EXPECT_EQ(Value(m.body, "TORVEX_FILE_NAME: "), "big.dat");
      EXPECT_EQ(Value(m.body, "TORVEX_FILE_SIZE: "), "25000");
      EXPECT_EQ(m.id1, port_.sent[0].id1);
      // The text mail and the file mails draw from one sequence, so the numbers run on without a
      // gap.
      EXPECT_EQ(m.id2, port_.sent[i - 1].id2 + 1);
      EXPECT_EQ(Value(m.body, "TORVEX_MSG_SUBJ: "), file);  // no part suffix on attach mails
      EXPECT_EQ(Decoded(i).size(), sizes[i - 1]);
      joined += Decoded(i);
      // A full data line: the length character and 80 encoded characters.
      EXPECT_EQ(Lines(m.body)[13].size(), 81u);
    }
    EXPECT_EQ(joined, ReadText(file));
  }
}

TEST_F(PostTransportTest, PartSizesThatCannotWorkStillDo) {
  EXPECT_EQ(FilePartSize(0), 10752u);
  EXPECT_EQ(FilePartSize(1), 10752u);
  EXPECT_EQ(FilePartSize(2), 10752u);
  EXPECT_EQ(FilePartSize(16), 10752u);
  const std::string file = MakeFile("big.dat", 50000);
  // At these settings a part of the configured size would overflow the body, so SendFileByExchange
  // has to cut it down to whole data lines.
  for (std::uint8_t kb : {std::uint8_t{33}, std::uint8_t{43}}) {
    SCOPED_TRACE(static_cast<int>(kb));
    port_.sent.clear();
    cfg_->MailTransport.MaxMailKb = kb;
    PacketRecord h = Header(file);
    h.Flavours.include(Attach);
    ASSERT_TRUE(Post(h, "x\r"));
    ASSERT_GE(port_.sent.size(), 3u);
    CheckWithPython();
    std::string joined;
    for (std::size_t i = 1; i < port_.sent.size(); ++i) {
      EXPECT_LE(port_.sent[i].body.size(), 32000u);
      joined += Decoded(i);
      // The last part is left out of this check, as it holds whatever remains of the file.
      if (i + 1 < port_.sent.size()) {
        EXPECT_EQ(Decoded(i).size() % 60, 0u);
      }
    }
    // The largest multiple of 60 that fits: one more data line would not.
    EXPECT_GT(port_.sent[1].body.size() + 82, 32000u);
    EXPECT_EQ(joined, ReadText(file));
  }
}

TEST_F(PostTransportTest, SubjectNamesAndMissingFiles) {
  // Short names: the subject holds 71 characters.
  const std::string a = MakeFile("a", 10), b = MakeFile("b", 20);
  // Sending needs the file for reading only, so mode 0444 must not make it fail.
  const std::string readOnly = MakeFile("r", 30);
  ::chmod(readOnly.c_str(), 0444);
  struct Case {
    std::string subject;
    bool ok;
    std::vector<std::string> names;
  };
  // In the second row two blanks make an empty token, which ends the list: b is not sent, yet the
  // result is true. In the third row m does not exist; r behind it is still sent, but the result
  // is false.
  const Case cases[] = {
      {a + " " + b, true, {"a", "b"}},
      {a + "  " + b, true, {"a"}},
      {a + " " + dir_.file("m") + " " + readOnly, false, {"a", "r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    port_.sent.clear();
    CapturedLog().clear();
    PacketRecord h = Header(c.subject);
    h.Flavours.include(Attach);
    // An empty text makes no mail of its own, so sent holds file mails only and the names can be
    // compared directly.
    EXPECT_EQ(Post(h, ""), c.ok);
    std::vector<std::string> names;
    for (const auto& m : port_.sent) names.push_back(Value(m.body, "TORVEX_FILE_NAME: "));
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(Logged("Unable to send file " + dir_.file("m")), !c.ok);
  }
}

TEST_F(PostTransportTest, PlainFormat) {
  const std::string a = MakeFile("a.bin", 10), b = MakeFile("b.bin", 20);
  PacketRecord h = Header(a + " " + b, false);
  h.Flavours.include(Attach);
  ASSERT_TRUE(Post(h, "\x01KLUDGE\rHello\r"));
  // One mail carries the text and each of the two files has its own.
  ASSERT_EQ(port_.sent.size(), 3u);
  EXPECT_EQ(port_.sent[0].body, "Hello\r");
  EXPECT_FALSE(port_.sent[0].log);
  EXPECT_EQ(port_.sent[1].Field("subject"), "a.bin");
  EXPECT_EQ(port_.sent[1].Field("attach"), a);
  // The file goes along by name as an attachment, so no text is put into the body.
  EXPECT_EQ(port_.sent[1].body, "");
  EXPECT_EQ(port_.sent[2].Field("subject"), "b.bin");
}

TEST_F(PostTransportTest, ZappAndTruncateAfterSending) {
  struct Case {
    FlavourType flavour;
    bool exchange;
    int failSendAt;
    bool exists;
    std::size_t size;
  };
  // In the exchange format send 1 is the text, 2 the first file part and 3 the second, so a
  // failure at 3 leaves the file half sent. In the plain format send 2 is the file's mail. In both
  // rows the file must keep its 25000 bytes.
  const Case cases[] = {
      {Zapp, true, 0, false, 0},   {Zapp, false, 0, false, 0},     {Truncate, true, 0, true, 0},
      {Truncate, false, 0, true, 0}, {Zapp, true, 3, true, 25000}, {Truncate, false, 2, true, 25000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.flavour) + (c.exchange ? " exchange" : " plain") + " fail at " +
                 std::to_string(c.failSendAt));
    // The counter would run on from the row before; starting at 0 makes failSendAt count within
    // this post.
    port_.sends = 0;
    port_.failSendAt = c.failSendAt;
    // Made anew for each row, since the one before may have erased or emptied it.
    const std::string file = MakeFile("f.bin", 25000);
    PacketRecord h = Header(file, c.exchange);
    h.Flavours.include(Attach);
    h.Flavours.include(c.flavour);
    EXPECT_EQ(Post(h, "x\r"), c.failSendAt == 0);
    EXPECT_EQ(std::filesystem::exists(file), c.exists);
    // file_size throws for a file that does not exist, so it is asked only where the file should
    // remain.
    if (c.exists) {
      EXPECT_EQ(std::filesystem::file_size(file), c.size);
    }
  }
}

TEST_F(PostTransportTest, FailuresAreReported) {
  PacketRecord h = Header();
  port_.failSendAt = 1;
  EXPECT_FALSE(Post(h, "A\r" + kMarkerLine + "B\r"));
  EXPECT_TRUE(Logged("Unable to send mail to bob@there.example"));
  EXPECT_EQ(port_.sends, 1);  // the second part is not tried

  port_.failSendAt = 0;
  port_.failNew = true;
  CapturedLog().clear();
  EXPECT_FALSE(Post(h, "A\r"));
  EXPECT_TRUE(Logged("Unable to create mail to bob@there.example"));

  // A text whose mail would not fit the body is not sent cut.
  port_.failNew = false;
  CapturedLog().clear();
  std::string big;
  // The text has 400 * 61 = 24400 characters and would fit a body as it is. Encoded it makes 406
  // full lines and one of 40 bytes, 406 * 82 + 58 = 33350 characters, which is over 32000. The
  // plain format needs the text twice, 48800 characters, to pass the limit.
  for (int i = 0; i < 400; ++i) big += std::string(60, 'x') + "\r";
  EXPECT_FALSE(Post(h, big));
  EXPECT_TRUE(Logged("Message too large for a mail to bob@there.example"));
  // Nothing was cleared before this check: the two earlier posts failed as well and left no mail.
  EXPECT_TRUE(port_.sent.empty());
  PacketRecord plain = Header("Subj", false);
  EXPECT_FALSE(Post(plain, big + big));
  EXPECT_TRUE(port_.sent.empty());
}

TEST_F(PostTransportTest, HeaderTextsAddNoLines) {
  // If the CR were kept, the rest of the subject would start a keyword line of its own and be read
  // as a file name. As a blank it stays within the subject line.
  PacketRecord h = Header("Hi\rTORVEX_FILE_NAME: evil");
  h.FromName = "Sys\rop";
  ASSERT_TRUE(Post(h, "x\r"));
  ASSERT_EQ(port_.sent.size(), 1u);
  EXPECT_EQ(Value(port_.sent[0].body, "TORVEX_MSG_SUBJ: "), "Hi TORVEX_FILE_NAME: evil");
  EXPECT_EQ(Value(port_.sent[0].body, "TORVEX_FILE_NAME: "), "<none>");
  EXPECT_EQ(port_.sent[0].Field("subject"), "Hi TORVEX_FILE_NAME: evil");
  EXPECT_EQ(port_.sent[0].Field("fromName"), "Sys op");
}

TEST_F(PostTransportTest, ClientStylesAndFolders) {
  struct Case {
    pop_style style;
    std::string outPath, dir, mailbox, index, lastName;
  };
  // The first row hands the path on whole and names no folder files. The others split at the last
  // slash or backslash, and the bare name leaves the directory empty.
  const Case cases[] = {
      {pop_uucp, "/var/spool/uucp/", "/var/spool/uucp/", "", "", "UUCP"},
      {pop_outlook, "/mail/Folders/Outbox", "/mail/Folders/", "Outbox.MBX", "Outbox.IDX", "SMTP"},
      {pop_outlook, "C:\\MAIL\\Outbox", "C:\\MAIL\\", "Outbox.MBX", "Outbox.IDX", "SMTP"},
      {pop_outlook, "Outbox", "", "Outbox.MBX", "Outbox.IDX", "SMTP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outPath);
    // The list is emptied so that index 0 is the mail of this row.
    port_.made.clear();
    cfg_->MailTransport.ClientStyle = c.style;
    cfg_->MailTransport.OutPath = c.outPath;
    PacketRecord h = Header();
    ASSERT_TRUE(Post(h, "x\r"));
    ASSERT_EQ(port_.made.size(), 1u);
    EXPECT_EQ(port_.made[0].dir, c.dir);
    EXPECT_EQ(port_.made[0].mailbox, c.mailbox);
    EXPECT_EQ(port_.made[0].index, c.index);
    EXPECT_EQ(MessageState.LastMsgName, c.lastName);
  }
}

TEST_F(PostTransportTest, NetmailWithAnAddressGoesByMailAndNoTransportIsUnsupported) {
  PacketRecord h = Header();
  // The header has an e-mail address, so even a post to _Netmail ends at the port and writes no
  // netmail file.
  ASSERT_TRUE(Post(h, "x\r", _Netmail));
  EXPECT_EQ(port_.sent.size(), 1u);
  EXPECT_TRUE(netmailFiles().empty());

  // TearDown sets null again anyway, so the port need not be put back.
  SetMailTransportPort(nullptr);
  EXPECT_FALSE(Post(h, "x\r"));
  EXPECT_TRUE(Logged("Unsupported message base!"));
}

}  // namespace
}  // namespace tvx
