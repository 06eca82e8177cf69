/*
 * Writes mails in a range of mailbox layouts into temporary directories and compares the files
 * with bytes spelled out here, or reads them back through the mail object, Python or uudecode.
 * WriteMailTest fills an SMTPobj with fixed values and takes it through Open, WriteMail and Done,
 * so that names, dates and content can be predicted. OutlookTest works one level lower, on folder
 * and index files; there OutlookAppendMessage follows WriteMail because it takes position, number
 * and lengths from the mail object. Checks that need an outside program are left out when it is
 * not installed.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/base/state.h"
#include "common/longtext.h"
#include "common/strings.h"
#include "mailtransport/mail_testing.h"
#include "mailtransport/mailboxlock.h"
#include "mailtransport/outlook.h"
#include "mailtransport/smtpobj.h"

namespace tvx {
namespace {

using mailtest::AsBytes;
using mailtest::AsText;
using mailtest::Bytes;
using mailtest::PutLE;

namespace fs = std::filesystem;

// The expected bytes further down are built from Fill's values, so a change to one of them has to
// be carried into kRfcCrLf and the case tables.
class WriteMailTest : public mailtest::MailTest {
 protected:
  // The file name is passed empty, which leaves the choice to WriteMail; a test that wants a
  // certain file sets MailFile after this call.
  void Fill(SMTPobj& m, pop_style style, const std::string& ext = "MSG") {
    Open(m, style, "", "", ext);
    m.ToAddr = "bob@example.net";
    m.ToName = "Bob";
    m.FromAddr = "ann@example.org";
    m.FromName = "Ann";
    m.Subject = "Hello";
    m.DateText = "Sun, 06 Mar 2005 13:05:09 +0000";
    m.MessageId = "1@example.org";
    m.Organization = "Org";
    m.XMailer = "TORVEX";
    m.UucpName1 = "site";
    SetBody(m, "line one\rline two\r");
  }
  // Body lines end in a bare CR in memory. The layouts turn that into CR LF or LF on disk, and
  // reading gives the CR back.
  static void SetBody(SMTPobj& m, const std::string& text) {
    m.Body = std::make_unique<lStringRecord>();
    TextSet(*m.Body, text);
  }
  // Every file of the directory, by name.
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
    // directory_iterator promises no order, so only a sorted list can be compared with a literal
    // one.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The message form that several layouts share: 199 bytes with CR LF, 189 once WithEnds has turned
// its ten line ends into LF.
const std::string kRfcCrLf =
    "Message-ID: <1@example.org>\r\nTo: Bob <bob@example.net>\r\nDate: Sun, 06 Mar 2005 13:05:09 +0000\r\n"
    "From: Ann <ann@example.org>\r\nSubject: Hello\r\nOrganization: Org\r\nX-Mailer: TORVEX\r\n\r\n"
    "line one\r\nline two\r\n";

TEST_F(WriteMailTest, EveryLayoutByteForByte) {
  const std::string rfcLf = mailtest::WithEnds(kRfcCrLf, "\n");
  // The size column holds the length of the mail file, 199 here, right-aligned in 12 places. The
  // address stands in a literal of its own because its first letter is a hex digit and would be
  // drawn into the escape before it.
  const std::string mr2 = std::string(27, ' ') + "422B03ED MSG" + PadLeftBlanks(std::to_string(kRfcCrLf.size()), 12) +
                          "o 05/03/06 13:05" + std::string(16, ' ') + "ann@example.org\x01Hello\x01\x01" + "bob@example.net\n";
  struct Side {
    std::string name, bytes;
  };
  struct Case {
    pop_style style;
    std::string file, bytes;
    std::vector<Side> side;
  };
  // A big-endian length of four bytes that does not count itself. Three of them are fixed at zero,
  // so this works only while the mail stays below 256 bytes. The explicit 3 is needed because a
  // plain C string would end at the first zero.
  const std::string soupLen = std::string("\0\0\0", 3) + static_cast<char>(rfcLf.size());
  // Some literals are split right after an escape: in "\x05\x01" "Bob" the B is a hex digit and
  // would otherwise become part of the escape. Keep the splits when editing these rows.
  const Case cases[] = {
      {pop_normal, "422B03ED.MSG", kRfcCrLf, {}},
      {pop_pmmail, "422B03ED.MSG", kRfcCrLf, {}},
      {pop_ka9q, "422B03ED.MSG", kRfcCrLf, {{"422B03ED.WRK", "example.net\nann@example.org\nbob@example.net\n"}}},
      {pop_mr2ice, "422B03ED.MSG", kRfcCrLf, {{"MR2I.OUT", mr2}}},
      {pop_postroad, "422B03ED.MSG",
       "\x05\x01" "Bob <bob@example.net>\n\x05\x0B" "Ann <ann@example.org>\n\x05" "1Ann <ann@example.org>\n\x05\x0F"
       "Hello\nOrganization: Org\n\r\nline one\r\nline two\r\n",
       {}},
      {pop_nettamer, "MAIL.$00A1", "bob@example.net\nHello\n\r\nline one\r\nline two\r\n", {}},
      {pop_pegasus, "422B03ED.MSG",
       "bob@example.net, Hello" + std::string(30, ' ') +
           "\r\r\nSY:0\r\nTO:bob@example.net\r\nSU:Hello\r\nCC:\r\nEN:0\r\nCS:0\r\nRC:0\r\nDC:0\r\nUR:0\r\nSS:0\r\nSG:0\r\n"
           "MI:1\r\nEX:0\r\nTE: 1\r\nFL:0\r\n\r\nline one\r\nline two\r\n\x15\r\n",
       {{"WINPMFUA.PM", "bob@example.net\n"}}},
      {pop_uucp, "TM0001.DAT", "From site!example.org!ann Sun, 06 Mar 2005 13:05:09 +0000\n" + rfcLf,
       {{"TM0001.CMD", "S TM0001.Dat D.site_txM0001 uucp - TM0001.Dat 0666\nS TM0001.Xqt X.site_txM0001 uucp - TM0001.Xqt 0666\n"},
        {"TM0001.XQT", "# TORVEX\nU TORVEX site\nF D.site_txM0001\nI D.site_txM0001\nC rmail bob@example.net\n"}}},
      {pop_eudora, "OUT.MBX",
       "From ???@??? Sun, 06 Mar 2005 13:05:09 +0000\r\nTo: Bob <bob@example.net>\r\nFrom: Ann <ann@example.org>\r\n"
       "Subject: Hello\r\nCc:\r\nBcc:\r\nX-Attachments:\r\nIn-Reply-To:\r\nReferences:\r\n\r\nline one\r\nline two\r\n\r\n",
       {}},
      {pop_soup, "MAIL.MSG", soupLen + rfcLf, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " style " + std::to_string(c.style));
    testing::TempDir fresh;
    cfg_->MailTransport.InPath = fresh.dir();
    // Occupies the name just before the expected MAIL.$00A1, and in lower case, so the writer has
    // to move on although the spelling differs.
    if (c.style == pop_nettamer) testing::WriteAll(fresh.file("mail.$00a0"), "taken");
    ResetAllState();  // the name counters of a run start again
    // Both hooks are installed after the reset, so the case does not depend on what the reset does
    // to them. The generated names and the dates in the job lines need the pinned clock.
    SetMailboxLockWait(&mailtest::CountWait);
    SetClockSource(&mailtest::PinnedClock);
    SMTPobj m;
    Fill(m, c.style);
    // Sends the mail to this round's own directory; tests that leave MailDir alone find their
    // files in dir_.
    m.MailDir = fresh.dir();
    ASSERT_TRUE(m.WriteMail());
    EXPECT_EQ(m.MailFile.str(), c.file);
    EXPECT_EQ(testing::ReadText(fresh.file(c.file)), c.bytes);
    for (const Side& s : c.side) EXPECT_EQ(testing::ReadText(fresh.file(s.name)), s.bytes) << s.name;
    if (c.style == pop_eudora) {
      EXPECT_EQ(m.WrittenLen, static_cast<std::int32_t>(c.bytes.size()));  // the table of contents covers it all
    }
    m.Done();
  }
}

// Writes two mails per layout and reads one back. Layouts with a file per mail give position 0 for
// the second mail, shared mailboxes a position above 0, and the checks below choose what to expect
// by that.
TEST_F(WriteMailTest, EveryLayoutReadsWhatItWrites) {
  const pop_style styles[] = {pop_normal, pop_postroad, pop_pmmail, pop_uucp, pop_soup, pop_eudora,
                              pop_ka9q,   pop_mr2ice,   pop_pegasus, pop_outlook};
  for (pop_style style : styles) {
    SCOPED_TRACE(style);
    testing::TempDir fresh;
    cfg_->MailTransport.InPath = fresh.dir();
    ResetAllState();  // the name counters of a run start again
    SetMailboxLockWait(&mailtest::CountWait);
    SetClockSource(&mailtest::PinnedClock);
    std::vector<std::int32_t> at;
    std::string file;
    for (int i = 0; i < 2; ++i) {
      SMTPobj m;
      Fill(m, style);
      m.MailDir = fresh.dir();
      // The folder gets a fixed name here because the reader below names its index, Outbox.IDX,
      // literally.
      if (style == pop_outlook) m.MailFile = "Outbox.mbx";
      m.Subject = "Mail " + std::to_string(i);
      ASSERT_TRUE(m.WriteMail());
      if (style == pop_outlook) {
        // WriteMail fills only the folder file. The index entry is a separate step and must come
        // before Done, while the mail object still holds the position and lengths.
        ASSERT_TRUE(OutlookAppendMessage(m));
      }
      at.push_back(m.MailPos);
      file = m.MailFile.str();
      m.Done();
    }
    SMTPobj r;
    Open(r, style, file, "Outbox.IDX");
    r.MailDir = fresh.dir();
    // 84 is the size of the folder header, so the first Outlook record starts there. For a shared
    // mailbox the first mail is read, for single files the only one, which starts at 0.
    r.SetMailPos(style == pop_outlook ? 84 : at.back() == 0 ? 0 : at[0]);
    // The first index entry follows the 80-byte index header.
    r.SetIndexPos(80);
    ASSERT_TRUE(r.ReadMail());
    // These two layouts store their header fields in a form of their own, so only the body is
    // compared for them.
    const bool rfc = style != pop_postroad && style != pop_pegasus;
    if (rfc) {
      // file holds the name of the last mail written. With a file per mail that is the second one,
      // "Mail 1"; in a shared mailbox, position at[0] leads to "Mail 0".
      EXPECT_EQ(r.Subject.str(), at.back() == 0 ? "Mail 1" : "Mail 0");
      EXPECT_EQ(r.FromAddr.str(), "ann@example.org");
      EXPECT_EQ(r.FromName.str(), "Ann");
    }
    const std::string body = r.Body ? std::string(TextView(*r.Body)) : "";
    EXPECT_NE(body.find("line one\rline two\r"), std::string::npos) << body;
    if (at.back() != 0) {
      EXPECT_EQ(r.GetNextMailPos(), at[1]);  // the second mail of the mailbox
    }
    r.Done();
  }
}

TEST_F(WriteMailTest, NamesAreNeverTakenTwice) {
  // Two mails in one second, and a name already there.
  testing::WriteAll(dir_.file("422B03ED.MSG"), "someone else's");
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    SMTPobj m;
    Fill(m, pop_normal);
    ASSERT_TRUE(m.WriteMail());
    names.push_back(m.MailFile.str());
    m.Done();
  }
  // Successive names lie 1000 apart: the last four digits are 1005, 2005 and 3005 in decimal. The
  // first is occupied, so the two mails get the second and the third.
  EXPECT_EQ(names, (std::vector<std::string>{"422B07D5.MSG", "422B0BBD.MSG"}));
  EXPECT_EQ(testing::ReadText(dir_.file("422B03ED.MSG")), "someone else's");
  EXPECT_EQ(Files(), (std::vector<std::string>{"422B03ED.MSG", "422B07D5.MSG", "422B0BBD.MSG"}));  // no temporary left
  // A name the caller chose is never written over.
  SMTPobj m;
  Fill(m, pop_normal);
  m.MailFile = "422B03ED.MSG";
  // Only generated names move on to a free one. With a name set by the caller, a clash is a
  // failure and the existing file keeps its content.
  EXPECT_FALSE(m.WriteMail());
  EXPECT_EQ(testing::ReadText(dir_.file("422B03ED.MSG")), "someone else's");
  m.Done();
}

TEST_F(WriteMailTest, BodyWidth) {
  std::string words;
  while (words.size() < 100) words += "word ";
  words.resize(100);
  const std::string encoded(81, 'M');
  struct Case {
    bool noWrap;
    std::string body, lines;
  };
  // The wrapped line has blanks at offsets 74 and 79. The one at 74 is the last that fits, so 74
  // characters stay, that blank is dropped and the rest starts at 75. With NoWrap neither the 81
  // characters without a blank nor the 100 with blanks may be broken.
  const Case cases[] = {
      {false, words + "\r", words.substr(0, 74) + "\r\n" + words.substr(75) + "\r\n"},  // broken at its last blank within 78
      {true, encoded + "\r" + words + "\r", encoded + "\r\n" + words + "\r\n"},
  };
  for (const Case& c : cases) {
    SMTPobj m;
    Fill(m, pop_normal);
    m.NoWrap = c.noWrap;
    SetBody(m, c.body);
    ASSERT_TRUE(m.WriteMail());
    const std::string text = testing::ReadText(dir_.file(m.MailFile.str()));
    // The first empty line ends the header; adding 4 steps over both CR LF pairs, leaving exactly
    // the body.
    EXPECT_EQ(text.substr(text.find("\r\n\r\n") + 4), c.lines);
    m.Done();
  }
}

TEST_F(WriteMailTest, AddressesThatAreNotOnePlainAddressAreRefused) {
  // In turn: an inner blank, a leading hyphen, a line break, a quoted local part, two at signs,
  // and nothing at all. Each is tried as recipient and as sender, in layouts with and without job
  // files.
  for (const char* bad : {"a b@c", "-x@c", "x@c\r\nBcc: y", "\"a b\"@c", "a@b@c", ""}) {
    for (bool to : {true, false}) {
      for (pop_style style : {pop_normal, pop_uucp, pop_ka9q, pop_eudora}) {
        SMTPobj m;
        Fill(m, style);
        (to ? m.ToAddr : m.FromAddr) = bad;
        EXPECT_FALSE(m.WriteMail()) << bad;
        m.Done();
      }
    }
  }
  // A refusal has to come before anything is created, so not even a mailbox, job file or temporary
  // may remain.
  EXPECT_TRUE(Files().empty());
  // Control characters in other header values become blanks.
  SMTPobj m;
  Fill(m, pop_normal);
  m.Subject = "Hi\r\nBcc: evil@x";
  ASSERT_TRUE(m.WriteMail());
  // CR and LF each become one blank, hence two blanks in the result, and the text stays within a
  // single header line.
  EXPECT_NE(testing::ReadText(dir_.file(m.MailFile.str())).find("Subject: Hi  Bcc: evil@x\r\n"), std::string::npos);
  m.Done();
}

TEST_F(WriteMailTest, JobFileThatCannotBeWrittenTakesTheMailWithIt) {
  fs::create_directory(dir_.file("MR2I.OUT"));  // a directory where the list should be
  SMTPobj m;
  Fill(m, pop_mr2ice);
  EXPECT_FALSE(m.WriteMail());
  m.Done();
  // The mail file is gone again: a mail that its job list does not mention would never be picked
  // up, so both succeed or neither stays.
  EXPECT_EQ(Files(), (std::vector<std::string>{"MR2I.OUT"}));
}

// The attached file and the SOUP length.
TEST_F(WriteMailTest, AttachmentAndSoupLength) {
  std::string data;
  // Because 7 is odd, any 256 bytes in a row contain every value once, including zero, CR and LF.
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 7));
  testing::WriteAll(dir_.file("data.bin"), data);
  SMTPobj m;
  Fill(m, pop_soup);
  m.AttachFile = dir_.file("data.bin");
  // Asked before writing, so the size is a forecast that the file has to match afterwards.
  const std::int32_t attach = m.UuAttachmentSize();
  ASSERT_TRUE(m.WriteMail());
  const Bytes soup = testing::ReadAll(dir_.file("MAIL.MSG"));
  ASSERT_GE(soup.size(), 4u);
  const std::uint32_t len = std::uint32_t{soup[0]} << 24 | std::uint32_t{soup[1]} << 16 | std::uint32_t{soup[2]} << 8 | soup[3];
  // The length covers what follows it and leaves out its own four bytes.
  EXPECT_EQ(len, soup.size() - 4);
  const std::string text = AsText(soup);
  // The match starts at the line feed of the empty line before "begin", which belongs to the
  // attachment's size.
  const std::size_t begin = text.find("\nbegin 644 data.bin\n");
  ASSERT_NE(begin, std::string::npos);
  EXPECT_EQ(static_cast<std::int64_t>(attach), static_cast<std::int64_t>(text.size() - begin));  // empty line to "end"
  // A backquote is the encoded length zero and marks the end of the data; the six characters
  // checked are that line and the "end" line.
  EXPECT_EQ(text.substr(text.size() - 6), "`\nend\n");
  m.Done();

  // Python's binascii and sharutils' uudecode give the file back.
  SMTPobj n;
  Fill(n, pop_normal);
  n.AttachFile = dir_.file("data.bin");
  ASSERT_TRUE(n.WriteMail());
  const std::string mailPath = dir_.file(n.MailFile.str());
  // This layout ends lines with CR LF, so the same attachment takes more bytes than in SOUP. The 2
  // skips the line end of the body's last line, and counting starts at the empty line.
  EXPECT_EQ(n.UuAttachmentSize(), static_cast<std::int32_t>(testing::ReadText(mailPath).size() -
                                                              testing::ReadText(mailPath).find("\r\n\r\nbegin 644") - 2));
  n.Done();
  if (mailtest::HavePython()) {
    // The script decodes each line between "begin" and "end" on its own, so a wrong length
    // character or a broken line shows up as different data.
    const std::string cmd = "python3 -c 'import binascii,sys\nout=b\"\"\ngo=False\nfor l in open(sys.argv[1],\"rb\"):\n"
                            " l=l.rstrip(b\"\\r\\n\")\n if l.startswith(b\"begin \"): go=True; continue\n"
                            " if l==b\"end\": break\n if go: out+=binascii.a2b_uu(l)\nsys.stdout.buffer.write(out)' " +
                            mailPath + " > " + dir_.file("py.out");
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(testing::ReadText(dir_.file("py.out")), data);
  }
}

TEST_F(WriteMailTest, UudecodeReadsTheAttachment) {
  if (std::system("command -v uudecode >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "sharutils' uudecode is not installed; its check is skipped";
  }
  std::string data;
  // 4567 is one more than a multiple of three, so the last group of the encoding is only partly
  // filled.
  for (int i = 0; i < 4567; ++i) data.push_back(static_cast<char>(i * 13 + 5));
  testing::WriteAll(dir_.file("data.bin"), data);
  // uudecode writes data.bin, the name in the "begin" line, into the current directory. Decoding
  // in a directory of its own keeps it from replacing the source, which would hide a failed
  // comparison.
  fs::create_directory(dir_.file("out"));
  SMTPobj n;
  Fill(n, pop_normal);
  n.AttachFile = dir_.file("data.bin");
  ASSERT_TRUE(n.WriteMail());
  const std::string cmd = "cd " + dir_.file("out") + " && uudecode " + dir_.file(n.MailFile.str());
  n.Done();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(testing::ReadText(dir_.file("out/data.bin")), data);
}

TEST_F(WriteMailTest, PythonReadsOurMails) {
  if (!mailtest::HavePython()) GTEST_SKIP() << "python3 with its mailbox and email modules is not installed; skipped";
  SMTPobj m;
  Fill(m, pop_normal);
  ASSERT_TRUE(m.WriteMail());
  const std::string file = dir_.file(m.MailFile.str());
  m.Done();
  // Both mails go to OUT.MBX, so the second is appended and the mailbox parser has to find the
  // border between them.
  for (int i = 0; i < 2; ++i) {
    SMTPobj e;
    Fill(e, pop_eudora);
    e.Subject = "Eudora " + std::to_string(i);
    ASSERT_TRUE(e.WriteMail());
    e.Done();
  }
  // Any failed assert ends the script with a nonzero status, which the test sees. For the
  // separator line, get_from leaves out "From "; splitting at the first blank then drops the
  // sender marks and leaves the date.
  const std::string script =
      "import email,email.policy,email.utils,mailbox,sys\n"
      "m=email.message_from_binary_file(open(sys.argv[1],'rb'),policy=email.policy.default)\n"
      "d=email.utils.parsedate_to_datetime(m['Date'])\n"
      "assert m['Subject']=='Hello', m['Subject']\n"
      "assert m['From'].addresses[0].addr_spec=='ann@example.org'\n"
      "assert m['To'].addresses[0].display_name=='Bob'\n"
      "assert d.year==2005 and d.hour==13 and d.utcoffset().total_seconds()==0\n"
      "assert m.get_content()=='line one\\nline two\\n', repr(m.get_content())\n"
      "box=list(mailbox.mbox(sys.argv[2]))\n"
      "assert [b['Subject'] for b in box]==['Eudora 0','Eudora 1'], [b['Subject'] for b in box]\n"
      "assert email.utils.parsedate_to_datetime(box[0].get_from().split(' ',1)[1]).minute==5\n"
      "assert box[1].get_payload().startswith('line one')\n";
  testing::WriteAll(dir_.file("check.py"), script);
  const std::string cmd = "python3 " + dir_.file("check.py") + " " + file + " " + dir_.file("OUT.MBX");
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// Outlook Express folder files, byte for byte.
class OutlookTest : public mailtest::MailTest {};

// Lengths 100 and 101 cover both padding cases: 16 + 100 = 116 is a multiple of four already,
// while 16 + 101 = 117 needs three zeros to reach 120.
TEST_F(OutlookTest, RecordHeadersAndPadding) {
  RecordFile f(dir_.file("Sent.mbx"));
  ASSERT_EQ(f.Create(1), kIoOk);
  ASSERT_TRUE(CreateMbxHeader(f));
  struct Case {
    std::int32_t length, record, zeros;
  };
  std::int64_t at = 84;
  std::int32_t number = 0;
  for (const Case c : {Case{100, 116, 0}, Case{101, 120, 3}}) {
    // The first 16 bytes only hold the place of the record header. The mail itself must be in the
    // file before the header call, which takes the folder size from the file.
    const std::string payload(16 + static_cast<std::size_t>(c.length), 'm');
    std::uint32_t done = 0;
    ASSERT_EQ(f.Seek(at), kIoOk);
    ASSERT_EQ(f.Write(payload.data(), static_cast<std::uint32_t>(payload.size()), done), kIoOk);
    // WriteMbxRecordHeader takes the current position as the start of the record, so the file has
    // to be moved back after the write.
    ASSERT_EQ(f.Seek(at), kIoOk);
    std::int32_t record = 0;
    EXPECT_EQ(WriteMbxRecordHeader(f, c.length, record), ++number);
    EXPECT_EQ(record, c.record);
    at += record;
  }
  ASSERT_EQ(f.Close(), kIoOk);
  // The folder header after two records: count 2, last number 2, and a file size of 84 + 116 + 120
  // = 320.
  Bytes want(84, 0);
  want[0] = 'J', want[1] = 'M', want[2] = 'F', want[3] = '6', want[4] = 3, want[6] = 1;
  PutLE(want, 8, 2);
  PutLE(want, 12, 2);
  PutLE(want, 16, 84 + 116 + 120);
  for (const Case c : {Case{100, 116, 0}, Case{101, 120, 3}}) {
    Bytes rec(16, 0);
    rec[1] = 0x7F, rec[3] = 0x7F;
    PutLE(rec, 4, c.length == 100 ? 1 : 2);
    PutLE(rec, 8, static_cast<std::uint32_t>(c.record));
    PutLE(rec, 12, static_cast<std::uint32_t>(c.length));
    want.insert(want.end(), rec.begin(), rec.end());
    want.insert(want.end(), static_cast<std::size_t>(c.length), 'm');
    want.insert(want.end(), static_cast<std::size_t>(c.zeros), 0);
  }
  EXPECT_EQ(testing::ReadAll(dir_.file("Sent.mbx")), want);
}

TEST_F(OutlookTest, IndexEntryAndHeader) {
  SMTPobj m;
  Open(m, pop_outlook, "Sent.mbx");
  // These are the values WriteMail would leave behind. They are set by hand, so the index is
  // tested without a folder file.
  m.MailPos = 84;
  m.RecordLen = 116;
  m.MessageNo = 1;
  m.WrittenLen = 100;
  m.HeaderLen = 40;
  m.Subject = "Hi";
  m.ToAddr = "b@x";
  m.FromName = "Ann";
  ASSERT_TRUE(OutlookAppendMessage(m));
  m.Done();

  Bytes want(80, 0);
  want[0] = 'J', want[1] = 'M', want[2] = 'F', want[3] = '9', want[4] = 4, want[6] = 1;
  PutLE(want, 8, 1);
  PutLE(want, 16, 1);
  want[20] = 0x10, want[22] = 1;
  // The entry: 212 bytes, the strings "Hi", "b@x", "Ann", "Account" and five
  // empty ones (4 + 3, 4 + 4, 4 + 4, 4 + 8, 5 x 5 = 60): 272, no padding.
  Bytes e(212, 0);
  PutLE(e, 0, 14);
  PutLE(e, 8, 1);
  PutLE(e, 12, 80);
  PutLE(e, 16, 272);
  PutLE(e, 20, 84);
  PutLE(e, 24, 116);
  // With no padding this is the entry length less 31, so 241.
  PutLE(e, 28, 272 - 31);
  PutLE(e, 32, 1, 2);
  e[34] = 40;
  e[35] = 16;
  PutLE(e, 42, 100);
  PutLE(e, 46, 136);
  PutLE(e, 50, 1, 2);
  PutLE(e, 58, 100);
  PutLE(e, 66, 1, 2);
  PutLE(e, 122, 40);
  PutLE(e, 126, 100);
  PutLE(e, 138, 1, 2);
  // 22 plus the 60 bytes of strings, so 82.
  PutLE(e, 186, 22 + 60);
  // Each string is stored as a length that includes the closing zero, then the text and the zero;
  // an empty one therefore still takes five bytes.
  for (const std::string s : {"Hi", "b@x", "Ann", "", "", "", "Account", "", ""}) {
    Bytes l(4, 0);
    PutLE(l, 0, static_cast<std::uint32_t>(s.size() + 1));
    e.insert(e.end(), l.begin(), l.end());
    e.insert(e.end(), s.begin(), s.end());
    e.push_back(0);
  }
  ASSERT_EQ(e.size(), 272u);
  want.insert(want.end(), e.begin(), e.end());
  // The header's size field covers the whole index, 80 + 272 = 352, so it can be filled in only
  // now.
  PutLE(want, 12, static_cast<std::uint32_t>(want.size()));
  EXPECT_EQ(testing::ReadAll(dir_.file("Sent.IDX")), want);

  // Nine empty strings take 45 bytes: 212 + 45 = 257, padded to 260.
  RecordFile f(dir_.file("Empty.IDX"));
  ASSERT_EQ(f.Create(1), kIoOk);
  ol_indexheader h{};
  std::memset(&h, 0, sizeof h);
  ASSERT_TRUE(WriteIndexHeader(f, h));
  ol_indexrecord r{};
  std::memset(&r, 0, sizeof r);
  // A zero here would count as a sign of the optional block and make the entry longer; '(' leaves
  // the block out.
  r.Field34 = '(';
  ASSERT_TRUE(WriteIndexEntry(f, r));
  EXPECT_EQ(r.EntryLen, 260);
  EXPECT_EQ(r.StringBytes, 22 + 45);
  // Padding is not counted in this field: 260 - 31 - 3 = 226.
  EXPECT_EQ(r.Field28, 260 - 31 - 3);
  // Reading starts at the current position, and writing has left the file at its end.
  ASSERT_EQ(f.Seek(80), kIoOk);
  ol_indexrecord back{};
  ASSERT_TRUE(ReadIndexEntry(f, back));
  EXPECT_EQ(back.Padding, 3);
  ASSERT_EQ(f.Close(), kIoOk);
  EXPECT_EQ(testing::ReadAll(dir_.file("Empty.IDX")).size(), 340u);
}

TEST_F(OutlookTest, FoldersThatAreNotFoldersAreRefused) {
  struct Case {
    const char* what;
    std::string mbx;
  };
  const Case cases[] = {{"too short", "JMF6"}, {"another signature", std::string(84, 'x')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::WriteAll(dir_.file("Sent.mbx"), c.mbx);
    SMTPobj m;
    Open(m, pop_outlook, "Sent.mbx");
    m.ToAddr = "b@x.org";
    m.FromAddr = "a@x.org";
    EXPECT_FALSE(m.WriteMail());
    m.Done();
    // A refused folder must keep its bytes exactly; WriteMail may neither repair nor extend it.
    EXPECT_EQ(testing::ReadText(dir_.file("Sent.mbx")), c.mbx);
  }
  // A missing folder is made; an index of another kind is left as it is.
  fs::remove(dir_.file("Sent.mbx"));
  testing::WriteAll(dir_.file("Sent.IDX"), std::string(80, 'y'));
  SMTPobj m;
  Open(m, pop_outlook, "Sent.mbx");
  m.ToAddr = "b@x.org";
  m.FromAddr = "a@x.org";
  ASSERT_TRUE(m.WriteMail());
  EXPECT_EQ(m.MailPos, 84);
  EXPECT_EQ(m.MessageNo, 1);
  // The mail is in the folder by now, yet the index fails on its signature, so the two results are
  // independent.
  EXPECT_FALSE(OutlookAppendMessage(m));
  m.Done();
  EXPECT_EQ(testing::ReadText(dir_.file("Sent.IDX")), std::string(80, 'y'));
}

TEST_F(OutlookTest, RemovingAnEntryKeepsTheOthersPositions) {
  std::vector<std::int32_t> at;
  for (int i = 0; i < 3; ++i) {
    SMTPobj m;
    Open(m, pop_outlook, "Sent.mbx");
    m.ToAddr = "b@x.org";
    m.FromAddr = "a@x.org";
    m.Subject = "S" + std::to_string(i);
    ASSERT_TRUE(m.WriteMail());
    ASSERT_TRUE(OutlookAppendMessage(m));
    at.push_back(m.MailPos);
    m.Done();
  }
  // Numbers start at 1, so 2 is the middle mail, S1. Its removal moves the third entry within the
  // index while the folder stays as it is.
  ASSERT_TRUE(OutlookRemoveIndexEntry(dir_.dir(), "Sent.mbx", 2));
  RecordFile f(dir_.file("Sent.IDX"));
  ASSERT_EQ(f.Open(1, kModeReadShared), kIoOk);
  ol_indexheader h{};
  ASSERT_TRUE(ReadIndexHeader(f, h));
  EXPECT_EQ(h.EntryCount, 2);
  ASSERT_EQ(f.Seek(80), kIoOk);
  for (int i : {0, 2}) {
    ol_indexrecord e{};
    ASSERT_TRUE(ReadIndexEntry(f, e));
    // MessagePos points into the folder file and therefore has to survive the rewrite of the index
    // unchanged.
    EXPECT_EQ(e.MessagePos, at[static_cast<std::size_t>(i)]);
    EXPECT_EQ(e.Strings[0].str(), "S" + std::to_string(i));
  }
  ASSERT_EQ(f.Close(), kIoOk);
}

}  // namespace
}  // namespace tvx
