/*
 * Checks how SMTPobj reads mails in several client layouts, and which addresses PlainMailAddress
 * accepts. A reading test writes the client's files into a test directory, opens an SMTPobj on
 * them and compares fields, body and byte positions. Where a mailbox holds several mails, the next
 * position of one object is handed to a fresh one until -1 or a failed read ends the walk. Small
 * builders lay out the binary SOUP and Outlook files, so wrong numbers can be put in.
 */
#include "mailtransport/smtpobj.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/longtext.h"
#include "mailtransport/mail_testing.h"

namespace tvx {
namespace {

using mailtest::AsBytes;
using mailtest::Bytes;
using mailtest::PutLE;
using mailtest::WithEnds;

class ReadMailTest : public mailtest::MailTest {
 protected:
  std::string BodyOf(const SMTPobj& m) { return m.Body ? std::string(TextView(*m.Body)) : std::string(); }

  // Reads every mail of the mailbox with the kept positions, as the walk does.
  struct Seen {
    // The mail fills the bytes from pos up to but not including end; next is -1 after the last
    // mail.
    std::int32_t pos, next, end;
    std::string from, subject, body;
  };
  // Only the position passes from one mail to the next, because each gets a new object. The limit
  // of 10 stops the loop if positions ever failed to move forward.
  std::vector<Seen> Walk(pop_style style, const std::string& file) {
    std::vector<Seen> seen;
    std::int32_t pos = 0;
    while (pos != -1 && seen.size() < 10) {
      SMTPobj m;
      Open(m, style, file);
      m.SetMailPos(pos);
      if (!m.ReadMail()) break;
      seen.push_back({m.MailPos, m.GetNextMailPos(), m.MailEnd, m.FromAddr.str(), m.Subject.str(), BodyOf(m)});
      pos = m.GetNextMailPos();
      m.Done();
    }
    return seen;
  }
};

// Three mails of a NetTamer "MAIL.DLU": two lines before each, "+OK " the second;
// the file ends in the single character 127.
const std::string kDlu =
    "MAIL 1\r\n+OK 1 follows\r\nFrom: Ann Smith <ann@example.org>\r\nSubject: one\r\n\r\nfirst +OK body\r\n"
    "MAIL 2\r\n+OK 2 follows\r\nFrom: bob@example.org\r\nSubject: two\r\n\r\nsecond\r\n"
    "MAIL 3\r\n+OK 3 follows\r\nFrom: <cy@example.org>\r\nSubject: three\r\n\r\nthird\r\n\x7f\r\n";

TEST_F(ReadMailTest, NetTamerMailboxInEveryLineEnd) {
  for (const std::string end : {"\r\n", "\n", "\n\r"}) {
    SCOPED_TRACE(::testing::PrintToString(end));
    const std::string text = WithEnds(kDlu, end);
    testing::WriteAll(dir_.file("MAIL.DLU"), text);
    // Offsets are looked up in the converted text because they shift with the line end: the first
    // mail has six lines and takes 90 bytes with CR LF, but 84 with LF alone.
    const auto second = static_cast<std::int32_t>(text.find("MAIL 2"));
    const auto third = static_cast<std::int32_t>(text.find("MAIL 3"));
    const auto mark = static_cast<std::int32_t>(text.find('\x7f'));
    const auto seen = Walk(pop_nettamer, "MAIL.DLU");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].pos, 0);
    EXPECT_EQ(seen[0].next, second);
    EXPECT_EQ(seen[1].next, third);
    EXPECT_EQ(seen[2].next, -1);
    EXPECT_EQ(seen[2].end, mark);  // the end mark is no part of the last mail
    EXPECT_EQ(seen[0].from, "ann@example.org");
    EXPECT_EQ(seen[1].from, "bob@example.org");
    EXPECT_EQ(seen[2].from, "cy@example.org");
    EXPECT_EQ(seen[0].body, "first +OK body\r");  // a marker inside a line is text
    EXPECT_EQ(seen[1].body, "second\r");
    EXPECT_EQ(seen[2].body, "third\r");
  }
}

// Folded lines are treated by field: the subject is joined with one blank, X-Mailer keeps its
// first line, and Received and unknown headers keep the continuation as a line of its own, its
// leading blanks or tab replaced by five blanks.
TEST_F(ReadMailTest, HeaderTable) {
  const std::string mail =
      "Received: from a by b\r\n"
      "\twith SMTP\r\n"
      "Message-ID: <1234@example.org>\r\n"
      "From: \"Ann\" Smith   <ann@example.org>\r\n"
      "To: bob@example.net\r\n"
      "Subject: a long\r\n"
      "\tsubject\r\n"
      "X-Mailer: Tool\r\n"
      " 2.0\r\n"
      "X-UIDL: abc\r\n"
      "Organization: Org\r\n"
      "Date: Sun, 6 Mar 2005 13:05:09 +0000\r\n"
      "X-Other: one\r\n"
      "  two\r\n"
      "\r\n" +
      std::string(300, 'x') + "\r\nend\r\n";
  testing::WriteAll(dir_.file("0001.MSG"), mail);
  SMTPobj m;
  Open(m, pop_normal, "0001.MSG");
  ASSERT_TRUE(m.ReadMail());
  EXPECT_EQ(std::string(TextView(*m.ReceivedLines)), "Received: from a by b\r     with SMTP");
  EXPECT_EQ(m.MessageId.str(), "1234@example.org");
  EXPECT_EQ(m.FromName.str(), "\"Ann\" Smith");
  EXPECT_EQ(m.FromAddr.str(), "ann@example.org");
  EXPECT_EQ(m.ToName.str(), "");
  EXPECT_EQ(m.ToAddr.str(), "bob@example.net");
  EXPECT_EQ(m.Subject.str(), "a long subject");
  EXPECT_EQ(m.XMailer.str(), "Tool");  // its continuation is dropped
  EXPECT_EQ(m.Uidl.str(), "abc");
  EXPECT_EQ(m.Organization.str(), "Org");
  EXPECT_EQ(m.DateText.str(), "Sun, 6 Mar 2005 13:05:09 +0000");
  EXPECT_EQ(std::string(TextView(*m.OtherHeaders)), "X-Other: one\r     two");
  // The 300-character line is cut to 255 in the body; both lines end in a CR.
  EXPECT_EQ(BodyOf(m), std::string(255, 'x') + "\rend\r");
  EXPECT_EQ(m.GetNextMailPos(), -1);
  m.Done();
}

TEST_F(ReadMailTest, EudoraMailboxWithALongLine) {
  // Eudora's separator line, an empty line after each body; a 300-character line
  // is counted whole, so the next mail is found where it begins.
  const std::string text =
      "From ???@??? Sun Mar 06 13:05:09 2005\r\nFrom: a@x.org\r\nSubject: s1\r\n\r\n" + std::string(300, 'y') +
      "\r\nsee From ???@??? here\r\n\r\n"
      "From ???@??? Sun Mar 06 13:05:10 2005\r\nFrom: b@x.org\r\nSubject: s2\r\n\r\nbody\r\n\r\n";
  testing::WriteAll(dir_.file("IN.MBX"), text);
  const auto seen = Walk(pop_eudora, "IN.MBX");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].next, static_cast<std::int32_t>(text.find("From ???@??? Sun Mar 06 13:05:10")));
  EXPECT_EQ(seen[0].subject, "s1");
  // Only a line that begins with the separator starts a new mail, so the same text after "see "
  // stays in the body. The empty line before the next separator belongs to the body too, hence the
  // second CR.
  EXPECT_EQ(seen[0].body, std::string(255, 'y') + "\rsee From ???@??? here\r\r");
  EXPECT_EQ(seen[1].from, "b@x.org");
  EXPECT_EQ(seen[1].next, -1);
  EXPECT_EQ(seen[1].end, static_cast<std::int32_t>(text.size()));
}

// A SOUP message: 4-byte big-endian length, then that many bytes.
std::string Soup(const std::string& mail, std::int64_t len = -1) {
  // By default the prefix tells the true size; a len from 0 up is written as given and may
  // contradict the bytes. It has 64 bits so that 0x80000000 is positive here, yet reads back as a
  // negative 32-bit length.
  const auto n = static_cast<std::uint32_t>(len < 0 ? static_cast<std::int64_t>(mail.size()) : len);
  std::string out;
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  return out + mail;
}

// A length of 0 is still a mail, with an empty subject, and the walk goes on to B. A length that
// is negative or runs past the file ends the walk, but the mails read before it count.
TEST_F(ReadMailTest, SoupLengths) {
  const std::string a = "From: a@x.org\nSubject: A\n\nbody a\n", b = "From: b@x.org\nSubject: B\n\nbody b\n";
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> subjects;  // read before the walk ends
  };
  const Case cases[] = {
      {"two messages", Soup(a) + Soup(b), {"A", "B"}},
      {"an empty message", Soup("") + Soup(b), {"", "B"}},
      {"a negative length", Soup(a) + Soup(b, 0x80000000LL), {"A"}},
      {"a length past the end", Soup(a) + Soup(b, 1000), {"A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::WriteAll(dir_.file("0000001.MSG"), c.file);
    const auto seen = Walk(pop_soup, "0000001.MSG");
    std::vector<std::string> subjects;
    for (const auto& s : seen) subjects.push_back(s.subject);
    EXPECT_EQ(subjects, c.subjects);
    if (!seen.empty() && std::string(c.what) == "two messages") {
      // Message a has 33 bytes, so the second message starts at 37: the position points at the
      // length, not at the text.
      EXPECT_EQ(seen[0].next, static_cast<std::int32_t>(a.size() + 4));
      EXPECT_EQ(seen[0].body, "body a\r");
      EXPECT_EQ(seen[1].next, -1);
    }
  }
}

// An index entry laid out by hand: the fixed part, nine strings, padding.
Bytes IndexEntry(std::uint32_t flags, std::uint32_t messagePos, const std::vector<std::string>& strings,
                 std::int32_t lengthDelta = 0, std::uint32_t entryPos = 80) {
  Bytes e(212, 0);
  std::size_t stringBytes = 0;
  for (const std::string& s : strings) stringBytes += 4 + s.size() + 1;
  std::size_t len = 212 + stringBytes;
  // Nine empty strings take 5 bytes each, so 212 + 45 = 257 bytes need 3 more to reach 260, a
  // multiple of 4.
  const std::size_t pad = len % 4 ? 4 - len % 4 : 0;
  len += pad;
  PutLE(e, 0, flags);
  PutLE(e, 8, 1);
  PutLE(e, 12, entryPos);
  // lengthDelta changes only the stored length, not the bytes: with 8, an entry of 260 bytes
  // claims 268.
  PutLE(e, 16, static_cast<std::uint32_t>(static_cast<std::int64_t>(len) + lengthDelta));
  PutLE(e, 20, messagePos);
  e[34] = '(';
  for (const std::string& s : strings) {
    Bytes l(4, 0);
    // The closing zero is counted, so even an empty string has the length 1 and a stored 0 cannot
    // be valid.
    PutLE(l, 0, static_cast<std::uint32_t>(s.size() + 1));
    e.insert(e.end(), l.begin(), l.end());
    e.insert(e.end(), s.begin(), s.end());
    e.push_back(0);
  }
  e.insert(e.end(), pad, 0);
  return e;
}

Bytes IndexHeader() {
  Bytes h(80, 0);
  h[0] = 'J', h[1] = 'M', h[2] = 'F', h[3] = '9';
  return h;
}

// A ".MBX" of the given messages; their record positions in `at`.
Bytes Folder(const std::vector<std::string>& messages, std::vector<std::uint32_t>& at) {
  Bytes f(84, 0);
  f[0] = 'J', f[1] = 'M', f[2] = 'F', f[3] = '6';
  for (const std::string& m : messages) {
    at.push_back(static_cast<std::uint32_t>(f.size()));
    Bytes r(16, 0);
    r[1] = 0x7F, r[3] = 0x7F;
    // Records are rounded up to 4 bytes: the third message's 22 bytes and the 16 before them make
    // 38, stored as 40. The true length is kept as well, so the filling is not taken for text.
    const std::size_t rec = (16 + m.size() + 3) / 4 * 4;
    PutLE(r, 8, static_cast<std::uint32_t>(rec));
    PutLE(r, 12, static_cast<std::uint32_t>(m.size()));
    f.insert(f.end(), r.begin(), r.end());
    f.insert(f.end(), m.begin(), m.end());
    f.insert(f.end(), rec - 16 - m.size(), 0);
  }
  return f;
}

TEST_F(ReadMailTest, OutlookIndexWalk) {
  // Folder fills this list while it builds the file, so the cases that use it must be made after
  // that call.
  std::vector<std::uint32_t> at;
  testing::WriteAll(dir_.file("Inbox.mbx"),
                    Folder({"Subject: one\r\n\r\nb1\r\n", "Subject: two\r\n\r\nb2\r\n", "Subject: three\r\n\r\nb3\r\n"}, at));
  const std::vector<std::string> nine(9, "");
  std::vector<std::string> longString = nine;
  longString[0] = std::string(300, 's');  // passed over, the entry stays aligned
  struct Case {
    const char* what;
    std::vector<Bytes> entries;
    std::vector<std::string> subjects;
  };
  // The folder is 196 bytes long, so message position 4000 lies outside it. A bad entry ends the
  // walk even when a good one follows, while an odd first field only skips its own entry.
  const Case cases[] = {
      {"an odd first field is skipped", {IndexEntry(15, at[0], nine), IndexEntry(14, at[1], nine)}, {"two"}},
      {"a 300-byte string is passed over", {IndexEntry(14, at[0], longString), IndexEntry(14, at[2], nine)}, {"one", "three"}},
      {"a bad padding ends the walk", {IndexEntry(14, at[0], nine), IndexEntry(14, at[1], nine, 8), IndexEntry(14, at[2], nine)}, {"one"}},
      {"a message outside the folder ends the walk", {IndexEntry(14, 4000, nine), IndexEntry(14, at[2], nine)}, {}},
      {"a string length of 0 ends the walk", {IndexEntry(14, at[0], nine), Bytes(300, 0)}, {"one"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes idx = IndexHeader();
    for (const Bytes& e : c.entries) idx.insert(idx.end(), e.begin(), e.end());
    testing::WriteAll(dir_.file("Inbox.idx"), idx);
    std::vector<std::string> subjects;
    std::int32_t pos = 84, ipos = 80;
    while (pos != -1 && subjects.size() < 5) {
      SMTPobj m;
      Open(m, pop_outlook, "Inbox.mbx", "Inbox.idx");
      m.SetMailPos(pos);
      m.SetIndexPos(ipos);
      if (!m.ReadMail()) break;
      subjects.push_back(m.Subject.str());
      // The bodies are b1, b2 and b3, so a first character b shows that no header bytes slipped
      // into the text.
      EXPECT_EQ(BodyOf(m).substr(0, 1), "b");
      pos = m.GetNextMailPos();
      ipos = m.GetNextIndexPos();
      m.Done();
    }
    EXPECT_EQ(subjects, c.subjects);
  }
}

// Each line is 99 characters and CR LF in the file but 100 bytes in the body, where CR alone ends
// it. So 320 of the 400 lines make exactly 32,000, and the read still succeeds.
TEST_F(ReadMailTest, OneFileBodyStopsAtItsLimit) {
  std::string body;
  for (int i = 0; i < 400; ++i) body += std::string(99, 'a' + static_cast<char>(i % 26)) + "\r\n";
  testing::WriteAll(dir_.file("BIG.MSG"), "Subject: big\r\n\r\n" + body);
  SMTPobj m;
  Open(m, pop_normal, "BIG.MSG");
  ASSERT_TRUE(m.ReadMail());
  const std::string got = BodyOf(m);
  EXPECT_EQ(got.size(), 320u * 100);  // the last whole line that fits in 32,000
  EXPECT_EQ(got.back(), '\r');
  m.Done();
  SMTPobj missing;
  Open(missing, pop_normal, "NONE.MSG");
  EXPECT_FALSE(missing.ReadMail());
  missing.Done();
}

// An address without "@" is accepted. A line end inside is refused, because the rest would become
// a header line of its own in a written mail; 0x7F and 0xE4 are not printable ASCII.
TEST(PlainMailAddressTest, Table) {
  struct Case {
    const char* address;
    bool plain;
  };
  const Case cases[] = {{"a@b.org", true},    {"a.b+c@d", true},   {"local", true},      {"", false},
                        {"a b@c", false},     {"-x@c", false},     {"x@c\r\nBcc: y", false}, {"\"a b\"@c", false},
                        {"<a@b>", false},     {"a@b@c", false},    {"a,b@c", false},     {"a;b", false},
                        {"(c)a@b", false},    {"a\x7f@b", false},  {"\xe4@b", false}};
  for (const Case& c : cases) EXPECT_EQ(PlainMailAddress(c.address), c.plain) << c.address;
}

}  // namespace
}  // namespace tvx
