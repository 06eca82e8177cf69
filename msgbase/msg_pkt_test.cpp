/*
 * Checks packet files against bytes laid out by hand, then checks what posting writes into them.
 * Helpers build the expected 58-byte header and the message records, the tests write or read a
 * packet through TPktFile, and the raw file is compared with the expectation. Tests of a full disk
 * run the write in a forked child under a file-size limit, and the parent judges the exit status
 * and the file left behind. The fixture's pinned clock makes the header dates predictable.
 */
#include "msgbase/msg_pkt.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "common/base/runerror.h"
#include "msgbase/kludges.h"
#include "msgbase/msgbase_test_support.h"

namespace tvx {
namespace {

using testing::Addr;
using testing::ReadAll;
using testing::WriteAll;
using Bytes = std::vector<std::uint8_t>;

// Little-endian word and text helpers for hand-laid bytes.
void Word(Bytes& b, std::size_t at, std::uint16_t w) {
  // The low byte goes first: 280 is 0x0118 and is stored as 18 01. The vector must already reach
  // at + 1, since nothing is resized here.
  b[at] = static_cast<std::uint8_t>(w & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>(w >> 8);
}
// Copies the characters without a NUL. The zero-filled vector around them supplies the padding,
// and the caller must leave enough room behind `at`.
void Text(Bytes& b, std::size_t at, std::string_view s) { std::copy(s.begin(), s.end(), b.begin() + static_cast<long>(at)); }
void Append(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }

// The 2+ header of 2:280/100[.point] to 2:280/200 with password SECRET at the pinned clock.
Bytes Header2Plus(std::uint16_t origPoint) {
  // Starting from zeros matters: offsets not set below, such as the word at 16, are expected to be
  // zero in the file as well.
  Bytes b(58, 0);
  Word(b, 0, 100);
  Word(b, 2, 200);
  Word(b, 4, 2026);
  Word(b, 6, 0);  // January
  Word(b, 8, 1);
  Word(b, 10, 14);
  Word(b, 12, 5);
  Word(b, 14, 8);
  Word(b, 18, 2);
  // A header from a point carries 0xFFFF here and moves the real net to the word at 38. From a
  // node the net stays here and the word at 38 is 0.
  Word(b, 20, origPoint ? 0xFFFF : 280);
  Word(b, 22, 280);
  b[24] = 0xFE;
  // The low byte of the revision; its high byte is at 43, so the two decode to 0x0106.
  b[25] = 6;
  Text(b, 26, "SECRET");
  Word(b, 34, 2);
  Word(b, 36, 2);
  Word(b, 38, origPoint ? 280 : 0);
  // Bytes 40 and 41 repeat the capability word at 44 with its bytes swapped: the word 1 is stored
  // as 01 00 there and as 00 01 here. DetectAndDecode breaks this copy to get a plain type 2.
  b[40] = 0;
  b[41] = 1;
  b[43] = 1;
  Word(b, 44, 1);
  Word(b, 46, 2);
  Word(b, 48, 2);
  Word(b, 50, origPoint);
  return b;
}

class PktTest : public testing::MsgBaseTest {
 protected:
  std::string pkt(const std::string& name = "t.pkt") const { return dir_.file(name); }
  // Creates a 2+ packet whose header should equal Header2Plus(point). The caller owns the open
  // file, and it has to be destroyed or dropped before another writer can open the same name.
  std::unique_ptr<TPktFile> CreateNode(const std::string& name, std::uint16_t point = 0) {
    TPktHeaderInfo info;
    TPktFile::MakeHeader2Plus(info, 2, 280, 100, point, 2, 280, 200, 0, "SECRET");
    return TPktFile::Create(name, info);
  }
};

TEST_F(PktTest, HeaderBytesForANodeAPointAndType22) {
  for (std::uint16_t point : {std::uint16_t{0}, std::uint16_t{5}}) {
    // Destroy closes the packet, so the header is on disk when ReadAll looks at it on the next
    // line.
    CreateNode(pkt(), point)->Destroy();
    EXPECT_EQ(ReadAll(pkt()), Header2Plus(point)) << point;
  }
  // The free writer keeps the origin net and no auxiliary net for a point.
  {
    RecordFile f(pkt("free.pkt"));
    ASSERT_EQ(f.Create(1), kIoOk);
    WritePktHeader(f, 2, 280, 100, 5, 2, 280, 200, 0, "SECRET");
    ASSERT_EQ(f.Close(), kIoOk);
  }
  // WritePktHeader is given point 5 too, so the expectation differs from the point header in just
  // two words: the net at 20 is the real 280, and the word at 38 is 0.
  Bytes want = Header2Plus(5);
  Word(want, 20, 280);
  Word(want, 38, 0);
  EXPECT_EQ(ReadAll(pkt("free.pkt")), want);

  TPktHeaderInfo info;
  TPktFile::MakeHeader22(info, 2, 280, 100, 3, 2, 280, 200, 4, "PW", "fidonet", "othernet9");
  TPktFile::Create(pkt("22.pkt"), info)->Destroy();
  Bytes b22(58, 0);
  Word(b22, 0, 100);
  Word(b22, 2, 200);
  // A 2.2 header keeps the points in the words at 4 and 6, where a 2+ header has the year and the
  // month.
  Word(b22, 4, 3);
  Word(b22, 6, 4);
  Word(b22, 16, 2);
  Word(b22, 18, 2);
  Word(b22, 20, 280);
  Word(b22, 22, 280);
  b22[24] = 0xFE;
  b22[25] = 1;
  Text(b22, 26, "PW");
  Word(b22, 34, 2);
  Word(b22, 36, 2);
  Text(b22, 38, "fidonet");
  // The ninth character of "othernet9" is cut. The eight that remain fill bytes 46 to 53
  // completely, so there is no NUL inside the field.
  Text(b22, 46, "othernet");
  EXPECT_EQ(ReadAll(pkt("22.pkt")), b22);
}

TEST(PktHeaderTest, PasswordsAndDomainsAreCutToEight) {
  TPktHeaderInfo info;
  TPktFile::MakeHeader22(info, 2, 280, 100, 0, 2, 280, 200, 0, "SECRET-AND-MORE", "fidonet.org", "x");
  EXPECT_EQ(info.Password, "SECRET-A");
  EXPECT_EQ(info.OrigDomain, "fidonet.");
  EXPECT_EQ(info.PktType, ptType22);
}

TEST(PktHeaderTest, DetectAndDecode) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> edit;
    TPktType type;
    std::uint16_t origNet, origPoint, origZone;
  };
  // The edits change a good node header. They show that 0xFFFF at 20 is replaced by the net at 38
  // when the word at 50 names a point, that the 2.2 mark at 16 is recognised although the 2+
  // capability is still set, and that a plain type 2 header ignores the point at 50.
  const Case cases[] = {
      {"2+ from a node", [](Bytes&) {}, ptType2Plus, 280, 0, 2},
      {"2+ from a point", [](Bytes& b) { Word(b, 20, 0xFFFF); Word(b, 38, 280); Word(b, 50, 5); }, ptType2Plus, 280, 5, 2},
      {"net FFFF without a point stays", [](Bytes& b) { Word(b, 20, 0xFFFF); Word(b, 38, 280); }, ptType2Plus, 0xFFFF, 0, 2},
      {"words 2 at 16 and 18 are 2.2 even with 2+ capability", [](Bytes& b) { Word(b, 16, 2); Word(b, 4, 3); }, ptType22, 280, 3, 2},
      {"a wrong validation copy is plain type 2", [](Bytes& b) { b[40] = 1; b[41] = 0; Word(b, 34, 3); Word(b, 50, 5); }, ptType2, 280, 0, 3},
      {"no capability", [](Bytes& b) { Word(b, 44, 0); b[41] = 0; }, ptType2, 280, 0, 2},
      {"unknown", [](Bytes& b) { Word(b, 18, 1); b[41] = 0; }, ptUnknown, 280, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh header for each case keeps one edit from leaking into the next. The span below
    // points into this vector, so the vector must outlive it and keep its size.
    Bytes b = Header2Plus(0);
    c.edit(b);
    const std::span<const std::uint8_t, 58> raw(b.data(), 58);
    EXPECT_EQ(TPktFile::DetectType(raw), c.type);
    TPktHeaderInfo info;
    TPktFile::DecodeHeader(info, raw);
    EXPECT_EQ(info.PktType, c.type);
    EXPECT_EQ(info.OrigNet, c.origNet);
    EXPECT_EQ(info.OrigPoint, c.origPoint);
    EXPECT_EQ(info.OrigZone, c.origZone);
    EXPECT_EQ(info.DestNode, 200);
    // With the 2.2 case the word at 4 holds the origin point 3, so a check for the year 2026 would
    // fail there.
    if (c.type != ptType22) {
      EXPECT_EQ(info.Password, "SECRET");
      EXPECT_EQ(info.ProductCode, 0xFE);
      EXPECT_EQ(info.Revision, 0x0106);
      EXPECT_EQ(info.Year, 2026);
    }
  }
}

TEST_F(PktTest, ShortHeaderLeavesTheHeaderZero) {
  // Forty bytes are fewer than the 58 of a header. Opening still succeeds with a zero header and
  // no message to read, whereas a missing file throws.
  WriteAll(pkt(), Bytes(40, 7));
  auto f = TPktFile::OpenReadOnly(pkt());
  EXPECT_EQ(f->Header().DestNode, 0);
  EXPECT_FALSE(f->Writable());
  TPktMessage m;
  EXPECT_FALSE(f->ReadMessage(m));
  EXPECT_THROW(static_cast<void>(TPktFile::OpenReadOnly(pkt("missing.pkt"))), FileStreamError);
}

TEST_F(PktTest, MessageBytesAndReadingBack) {
  // The date text is stored whether or not the caller gives its closing NUL.
  for (const std::string& date : {std::string("01 Jan 26  14:05:08") + '\0', std::string("01 Jan 26  14:05:08")}) {
    SCOPED_TRACE(date.size());
    TPktMessage m;
    m.OrigNode = 100;
    m.DestNode = 200;
    m.OrigNet = 280;
    m.DestNet = 281;
    m.Attribute = 0x0101;
    m.Cost = 3;
    m.DateTime = date;
    m.ToName = "To";
    m.FromName = "From";
    m.Subject = "Subj";
    m.Text = "Body\r";
    {
      // The inner scope drops the writer before the file is read back as raw bytes.
      auto f = CreateNode(pkt());
      f->WriteMessage(m);
      f->WriteEnd();
    }
    Bytes want = Header2Plus(0);
    Bytes fixed(34, 0);
    Word(fixed, 0, 2);
    Word(fixed, 2, 100);
    Word(fixed, 4, 200);
    Word(fixed, 6, 280);
    Word(fixed, 8, 281);
    Word(fixed, 10, 0x0101);
    Word(fixed, 12, 3);
    // Nineteen characters from offset 14 end at 32, and byte 33 stays zero as the closing NUL.
    // Both forms of the date must therefore give the same 34 bytes.
    Text(fixed, 14, "01 Jan 26  14:05:08");
    want.insert(want.end(), fixed.begin(), fixed.end());
    // The length has to be given because a literal with NULs inside would otherwise end at the
    // first one. The 21 bytes are 3 for To, 5 for From, 5 for Subj, 6 for the text with its NUL
    // and 2 for the end marker.
    Append(want, std::string_view("To\0From\0Subj\0Body\r\0\0\0", 21));
    EXPECT_EQ(ReadAll(pkt()), want);

    auto r = TPktFile::OpenReadOnly(pkt());
    TPktMessage back;
    ASSERT_TRUE(r->ReadMessage(back));
    // The date comes back as the full 20 bytes of its field, so the NUL is part of the string even
    // when the writer was given 19.
    EXPECT_EQ(back.DateTime, std::string("01 Jan 26  14:05:08") + '\0');
    EXPECT_EQ(back.Subject, "Subj");
    EXPECT_EQ(back.Text, "Body\r");
    EXPECT_EQ(back.Attribute, 0x0101);
    EXPECT_FALSE(r->ReadMessage(back));  // the end marker
    ::unlink(pkt().c_str());
  }
}

TEST_F(PktTest, LongNamesAndTextsReadBackAndTheEndsOfTheFile) {
  TPktMessage m;
  {
    auto f = CreateNode(pkt());
    // One length is beyond what a byte can count and the other beyond a signed 16-bit number, so a
    // narrow counter on the way would show.
    for (std::size_t len : {300u, 40000u}) {
      m.ToName = std::string(40, 'T');
      m.FromName = "Sender";
      m.Subject = "S" + std::to_string(len);
      m.Text = std::string(len, 'x');
      f->WriteMessage(m);
    }
    f->WriteEnd();
  }
  auto r = TPktFile::OpenReadOnly(pkt());
  for (std::size_t len : {300u, 40000u}) {
    TPktMessage back;
    ASSERT_TRUE(r->ReadMessage(back));
    // Forty characters were written and 35 come back. Sender and the subject behind the cut name
    // must still be read from the right places.
    EXPECT_EQ(back.ToName, std::string(35, 'T'));
    EXPECT_EQ(back.FromName, "Sender");
    EXPECT_EQ(back.Subject, "S" + std::to_string(len));
    EXPECT_EQ(back.Text.size(), len);
  }
  TPktMessage back;
  EXPECT_FALSE(r->ReadMessage(back));
  EXPECT_TRUE(r->Eof());

  // A text running to the end of the file ends there; a short fixed part ends the reading.
  Bytes b = Header2Plus(0);
  Bytes fixed(34, 0);
  Word(fixed, 0, 2);
  b.insert(b.end(), fixed.begin(), fixed.end());
  // Three one-letter strings, then six characters of text with no NUL behind them: 12 bytes in
  // all.
  Append(b, std::string_view("A\0B\0C\0no end", 12));
  WriteAll(pkt("cut.pkt"), b);
  auto c = TPktFile::OpenReadOnly(pkt("cut.pkt"));
  ASSERT_TRUE(c->ReadMessage(back));
  EXPECT_EQ(back.Text, "no end");
  EXPECT_FALSE(c->ReadMessage(back));
  // Keeps 20 of the 34 bytes of the fixed part, so the first message breaks off before its
  // strings.
  b.resize(58 + 20);
  WriteAll(pkt("short.pkt"), b);
  EXPECT_FALSE(TPktFile::OpenReadOnly(pkt("short.pkt"))->ReadMessage(back));
  // A message type other than 2 ends the reading, even though the fixed part is complete.
  Word(fixed, 0, 3);
  b = Header2Plus(0);
  b.insert(b.end(), fixed.begin(), fixed.end());
  WriteAll(pkt("type3.pkt"), b);
  EXPECT_FALSE(TPktFile::OpenReadOnly(pkt("type3.pkt"))->ReadMessage(back));
}

// Every text field of a packed message, from a little short of its limit to far past
// it: what lands on disk is at most 35, 35 and 71 characters, each with its NUL.
TEST_F(PktTest, NamesAndSubjectAreCutToTheirLimitsOnDisk) {
  struct Row {
    std::size_t to, from, subject;
  };
  // The first five rows step over the limit of 35 for the names, with 80 also over the limit of 71
  // for the subject. The last three step over 71 by single characters while the names stay short.
  const Row rows[] = {{34, 34, 34}, {35, 35, 35}, {36, 36, 36}, {40, 40, 40}, {80, 80, 80},
                      {1, 1, 70}, {1, 1, 71}, {1, 1, 72}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.to) + "/" + std::to_string(row.subject));
    TPktMessage m;
    m.ToName = std::string(row.to, 'T');
    m.FromName = std::string(row.from, 'F');
    m.Subject = std::string(row.subject, 'S');
    m.Text = "x";
    {
      auto f = CreateNode(pkt());
      f->WriteMessage(m);
      f->WriteEnd();
    }
    const Bytes all = ReadAll(pkt());
    // Skips the 58 header bytes and the 34 bytes of the fixed part, leaving the strings, the text
    // and the end marker.
    const std::string strings(all.begin() + 58 + 34, all.end());
    const std::string want = std::string(std::min<std::size_t>(row.to, 35), 'T') + '\0' +
                             std::string(std::min<std::size_t>(row.from, 35), 'F') + '\0' +
                             std::string(std::min<std::size_t>(row.subject, 71), 'S') + '\0' + "x" + '\0' +
                             '\0' + '\0';
    EXPECT_EQ(strings, want);
    ::unlink(pkt().c_str());
  }
  // A NUL inside a text ends it: the strings after it keep their places.
  TPktMessage m;
  m.ToName = std::string("Al\0l", 4);
  m.FromName = "Me";
  m.Subject = std::string("Hi\0there", 8);
  // Behind the inner NUL stand 02 00, which would read as the type word of another message if they
  // reached the file.
  m.Text = std::string("Body\0\x02\0", 7);
  {
    auto f = CreateNode(pkt());
    f->WriteMessage(m);
    f->WriteEnd();
  }
  const Bytes all = ReadAll(pkt());
  EXPECT_EQ(std::string(all.begin() + 58 + 34, all.end()), std::string("Al\0Me\0Hi\0Body\0\0\0", 16));
}

TEST_F(PktTest, AppendPositions) {
  struct Case { const char* what; Bytes bytes; std::int64_t pos; };
  // A packed message by hand: type 2, twelve bytes of addresses, attribute and cost,
  // a 20-byte date, three one-letter strings and the text, each ended by NUL.
  auto message = [](std::string_view text) {
    // The record is 40 bytes plus the text and its NUL: 2 + 12 + 20 + 6. With "hi" that makes 43
    // and with an empty text 41, the sums used in the cases.
    std::string m("\x02\x00", 2);
    m += std::string(12, '\0');
    m += std::string(20, '\0');
    m += std::string("a\0b\0c\0", 6);
    m += text;
    m += '\0';
    return m;
  };
  Bytes ended = Header2Plus(0);
  Append(ended, message("hi"));
  Append(ended, std::string_view("\0\0", 2));
  // The last message has an empty text: its two last bytes are zero but no marker.
  Bytes empty = Header2Plus(0);
  // The final two zeros are the end of the string "c" and the end of the text. Taking them for a
  // marker would put the position at 97 instead of 99 and damage this message.
  Append(empty, message(""));
  Bytes cut = Header2Plus(0);
  Append(cut, "abcd");
  Bytes junk = Header2Plus(0);
  // These six bytes also end in two zeros, but no message leads up to them, so the position is 58
  // + 6 = 64 and not 62.
  Append(junk, std::string_view("abcd\0\0", 6));
  Bytes h59 = Header2Plus(0);
  h59.push_back(0);
  const Case cases[] = {
      {"an end marker is overwritten", ended, 58 + 43},
      {"an empty last text is no marker", empty, 58 + 41},
      {"a truncated packet is appended to at its end", cut, 62},
      {"bytes that are no message are kept", junk, 64},
      {"58 bytes", Header2Plus(0), 58},
      {"59 bytes", h59, 59},
  };
  for (const Case& c : cases) {
    WriteAll(pkt(), c.bytes);
    auto f = TPktFile::OpenAppend(pkt());
    EXPECT_EQ(f->Stream().Pos(), c.pos) << c.what;
    EXPECT_TRUE(f->Writable());
    EXPECT_EQ(f->Header().DestNode, 200) << c.what;
  }
}

TEST_F(PktTest, OneWriterAtATime) {
  auto first = CreateNode(pkt());
  // The first writer is still open, so a second one is refused with an exception instead of both
  // writing at once.
  EXPECT_THROW(static_cast<void>(TPktFile::OpenAppend(pkt())), FileStreamError);
  first->WriteEnd();
  first->Destroy();
  auto again = TPktFile::OpenAppend(pkt());
  // The file is 60 bytes long, a header and an end marker. The position is on the marker, so a new
  // message replaces it.
  EXPECT_EQ(again->Stream().Pos(), 58);
}

// A packet dropped without Destroy while its buffer cannot be written (a full disk: a
// file-size limit in a child process) closes quietly instead of ending the program.
TEST_F(PktTest, DroppingAPacketWhoseLastWriteFailsDoesNotEndTheProgram) {
  const pid_t kid = fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    // A write beyond the limit raises SIGXFSZ, which ends a process by default. When it is
    // ignored, the write fails with an error that the code under test can handle.
    signal(SIGXFSZ, SIG_IGN);
    // The soft limit of 10 bytes is below the 58 of the header, so nothing in this packet can be
    // written out completely.
    rlimit lim{10, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(2);
    try {
      // Creating and filling the packet must not throw, or the child exits with 3. The failing
      // write comes when f is dropped at the end of this block.
      auto f = CreateNode(pkt());
      f->Stream().Write(std::string(1000, 'x'));
    } catch (const RunError&) {
      _exit(3);
    }
    // _exit leaves the child at once, without running the exit handlers or the remaining tests of
    // the parent process it was copied from.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(kid, &status, 0), kid);
  // An exception that left the destructor would end the child through abort, which shows here as a
  // signal and not as an exit status.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Messages appended to an open packet: each record as FTS-0001 lays it out, the end
// marker always behind the last, the position on it. Under a full disk (a file-size
// limit in a child process) a failed append leaves the packet as it was and still
// open for the next message; a packet made for it that holds no message is erased.
TEST_F(PktTest, AppendedMessagesAndAFailedAppend) {
  // Builds the expected record, 50 bytes plus the text: 14 of words, 20 of date, 15 of strings and
  // the closing NUL.
  auto record = [](std::string_view text) {
    // Type 2, nodes 100 and 200, nets 280 (0x118), attribute 0x0001, cost 0.
    std::string r("\x02\x00\x64\x00\xC8\x00\x18\x01\x18\x01\x01\x00\x00\x00", 14);
    r += std::string("01 Jan 26  14:05:08\0", 20);
    r += std::string("All\0Sysop\0Subj\0", 15);
    r += text;
    r += '\0';
    return r;
  };
  PacketRecord h{};
  h.PktOrigNode = 100;
  h.PktDestNode = 200;
  h.PktOrigNet = h.PktDestNet = 280;
  h.Flavours.include(Pvt);
  const std::string date = "01 Jan 26  14:05:08";
  std::copy(date.begin(), date.end(), h.PktDateTime.begin());
  h.ToName = "All";
  h.FromName = "Sysop";
  h.Subject = "Subj";
  auto asText = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  const std::string head = asText(Header2Plus(0));
  const std::string end("\0\0", 2);

  auto p = CreateNode(pkt());
  p->AppendPackedMessage(h, "One\r");
  // "One\r" gives a record of 54 bytes, so the position is 112 while the file has 114: the marker
  // lies ahead and the next append overwrites it.
  EXPECT_EQ(p->Stream().Pos(), static_cast<std::int64_t>(58 + record("One\r").size()));
  EXPECT_EQ(asText(ReadAll(pkt())), head + record("One\r") + end);
  p->AppendPackedMessage(h, "Two\r");
  const std::string two = head + record("One\r") + record("Two\r") + end;
  EXPECT_EQ(asText(ReadAll(pkt())), two);

  // Runs the body in a child that may write files of up to 300 bytes, and gives its exit status,
  // or -1 if the child could not be started or was ended by a signal. Changes to objects in memory
  // stay in the child; changes to files are seen by the parent.
  const auto limited = [](const std::function<void()>& body) {
    const pid_t kid = fork();
    if (kid < 0) return -1;
    if (kid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      // The hard limit stays unlimited, which lets the body raise the soft limit again later.
      const rlimit lim{300, RLIM_INFINITY};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(2);
      body();
      _exit(0);
    }
    int status = 0;
    if (waitpid(kid, &status, 0) != kid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  };
  const std::string big(1000, 'z');
  EXPECT_EQ(limited([&] {
              try {
                // The packet has 168 bytes and this record would need 1050, so it runs into the
                // limit of 300 part of the way through.
                p->AppendPackedMessage(h, big);
                _exit(3);
              } catch (const RunError& e) {
                if (e.code() != kErrDiskWrite) _exit(4);
              }
              // Lifts the limit in the same child, so the next append uses the very packet object
              // whose last append failed.
              const rlimit room{RLIM_INFINITY, RLIM_INFINITY};
              if (setrlimit(RLIMIT_FSIZE, &room) != 0) _exit(5);
              p->AppendPackedMessage(h, "Three\r");
            }),
            0);
  EXPECT_EQ(asText(ReadAll(pkt())), head + record("One\r") + record("Two\r") + record("Three\r") + end);
  p->Destroy();

  EXPECT_EQ(limited([&] {
              // The header fits below 300 bytes and the message does not, so the failure leaves a
              // packet without messages, which must be gone afterwards.
              auto fresh = CreateNode(pkt("new.pkt"));
              try {
                fresh->AppendPackedMessage(h, big);
                _exit(3);
              } catch (const RunError& e) {
                if (e.code() != kErrDiskWrite) _exit(4);
              }
            }),
            0);
  EXPECT_FALSE(std::filesystem::exists(pkt("new.pkt")));
}

// The text of a packed message: the block after the leading kludge and AREA lines
// (at a second empty line, or after the last line when no other line comes), every
// line end one CR; one part, or with the whole text a separator line kept as a line.
TEST_F(PktTest, ComposedTexts) {
  const std::string marker(PartMarker);
  const struct {
    const char* what;
    std::string text;
    bool whole;
    std::string want;
    bool atMarker;
  } cases[] = {
      {"after the leading lines", "\x01MSGID: 1\rAREA:X\rHello\r", false, "\x01MSGID: 1\rAREA:X\rK\rHello\r", false},
      {"at the second empty line", "\x01" "A\r\r\rB\r", false, "\x01" "A\r\rK\r\rB\r", false},
      {"after the last line", "\x01" "A\r", false, "\x01" "A\rK\r", false},
      {"every line end one CR", "A\r\nB\nC", false, "K\rA\rB\rC\r", false},
      {"one part", "One\n" + marker + "\r\nTwo\r", false, "K\rOne\r", true},
      {"the whole text", "One\n" + marker + "\r\nTwo\r", true, "K\rOne\r" + marker + "\rTwo\r", false},
  };
  for (const auto& c : cases) {
    MessageText t;
    OpenMessageText(t);
    AddMessageText(t, c.text);
    RewindMessageText(t);
    // "K\r" stands for the kludges being inserted. In the case with mixed line ends the last line,
    // C, has no line end of its own and still gets its CR.
    EXPECT_EQ(ComposePacketText(t, "K\r", c.whole), c.want) << c.what;
    // AtMarker is true when composing stopped at a separator line. With the whole text the
    // separator is copied like another line and the flag stays false.
    EXPECT_EQ(t.AtMarker, c.atMarker) << c.what;
    CloseMessageText(t);
  }
}

// ---- posting into packets ----

class PktPostTest : public PktTest {
 protected:
  PacketRecord Header(const std::string& area = "") {
    PacketRecord h;
    InitMessageHeader(h, Addr(2, 280, 100, 5), Addr(2, 280, 200), "Subj", "All", "Sysop");
    h.AreaTag = area;
    h.TargetPath = pkt();
    return h;
  }
  // Every message of the packet; the header through info.
  std::vector<TPktMessage> Messages(TPktHeaderInfo* info = nullptr) {
    auto f = TPktFile::OpenReadOnly(pkt());
    if (info) *info = f->Header();
    std::vector<TPktMessage> all;
    TPktMessage m;
    while (f->ReadMessage(m)) all.push_back(m);
    // ReadMessage has just returned false, having consumed the two marker bytes. Position and size
    // agree only if nothing follows them.
    EXPECT_EQ(f->Stream().Pos(), f->Stream().Size()) << "one end marker, nothing after it";
    return all;
  }
  // Adds the pieces one by one and hands the text to PostMessage for a packet. The header is
  // passed by reference because posting may change it.
  bool Post(PacketRecord& h, const std::vector<std::string>& pieces, bool echo) {
    MessageText t;
    OpenMessageText(t);
    for (const auto& p : pieces) AddMessageText(t, p);
    return PostMessage(h, t, echo, Pkt, true, 0, true, 0);
  }
};

TEST_F(PktPostTest, AThreePartEchomail) {
  cfg_->MaxMsgKb = 1;
  PacketRecord h = Header("TEST.AREA");
  std::vector<std::string> pieces;
  // Ten lines of 99 bytes and two of 100 make 1190, more than the one KB allowed above, before the
  // kludges and closing lines are added.
  for (int i = 0; i < 12; ++i) pieces.push_back("line " + std::to_string(i) + std::string(92, '.') + "\r");
  ASSERT_TRUE(Post(h, pieces, true));
  TPktHeaderInfo info;
  const auto msgs = Messages(&info);
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(info.PktType, ptType2Plus);
  EXPECT_EQ(info.OrigPoint, 0);  // the configured echomail point 0
  EXPECT_EQ(msgs[1].Subject, "Subj (part 2)");
  for (const auto& m : msgs) {
    EXPECT_TRUE(m.Text.starts_with("AREA:TEST.AREA\r"));
    // The closing lines belong to every part and not just to the last one, as does the AREA line
    // at the front.
    EXPECT_TRUE(m.Text.ends_with(")\rSEEN-BY: 280/100\r\x01PATH: 280/100\r")) << m.Text;
    EXPECT_EQ(m.DateTime, std::string("01 Jan 26  14:05:08") + '\0');
  }
  // The second part begins with its empty line, then the kludges.
  EXPECT_TRUE(msgs[1].Text.starts_with("AREA:TEST.AREA\r\r\x01MSGID: 2:280/100.5 ")) << msgs[1].Text;
  EXPECT_NE(msgs[1].Text.find("*** Continued from previous page ***"), std::string::npos);
  EXPECT_NE(msgs[0].Text.find("*** Continued on next page ***\r---\r * Origin: "), std::string::npos);
}

TEST_F(PktPostTest, TheEchomailPointNumber) {
  // This number takes the place of point 5 from the sender's address in the packet header, and
  // with it the net moves from offset 20 to 38.
  cfg_->PointNet = 7;
  PacketRecord h = Header("AREA1");
  ASSERT_TRUE(Post(h, {"x\r"}, true));
  TPktHeaderInfo info;
  Messages(&info);
  EXPECT_EQ(info.OrigPoint, 7);
  EXPECT_EQ(info.OrigNet, 280);
  const auto raw = ReadAll(pkt());
  EXPECT_EQ(raw[20], 0xFF);
  EXPECT_EQ(raw[21], 0xFF);
  EXPECT_EQ(raw[38] | (raw[39] << 8), 280);
}

TEST_F(PktPostTest, NetmailCarriesNetmailKludgesOnly) {
  PacketRecord h = Header();
  h.PktDestNode = 999;  // set by the caller: kept, while the packet header names the destination
  h.PktDestNet = 998;
  ASSERT_TRUE(Post(h, {"\x01MSGID: 1:1/1 11111111\r", "Hello\r"}, false));
  TPktHeaderInfo info;
  const auto msgs = Messages(&info);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].DestNode, 999);
  EXPECT_EQ(msgs[0].DestNet, 998);
  EXPECT_EQ(info.DestNode, 200);
  EXPECT_EQ(info.DestNet, 280);
  EXPECT_EQ(info.OrigPoint, 5);  // no echomail point for netmail
  const std::string& text = msgs[0].Text;
  // A MSGID already in the text does not stop a new one: the caller's line stays first and the new
  // kludges follow it.
  EXPECT_TRUE(text.starts_with("\x01MSGID: 1:1/1 11111111\r\x01MSGID: 2:280/100.5 ")) << text;
  EXPECT_NE(text.find("\x01INTL 2:280/200 2:280/100\r"), std::string::npos);
  EXPECT_NE(text.find("\x01" "FMPT 5\r"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\x01PID: TORVEX 6.1.7\rHello\r")) << text;
}

TEST_F(PktPostTest, ALongEchomailKeepsItsEnd) {
  PacketRecord h = Header("BIG");
  std::vector<std::string> pieces;
  // 200 lines of 100 bytes make 20000. MaxMsgKb is not set here, and the text goes out as a single
  // message.
  for (int i = 0; i < 200; ++i) pieces.push_back(std::string(99, static_cast<char>('a' + i % 26)) + "\r");
  ASSERT_TRUE(Post(h, pieces, true));
  const auto msgs = Messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_GT(msgs[0].Text.size(), 20000u);
  EXPECT_TRUE(msgs[0].Text.ends_with("SEEN-BY: 280/100\r\x01PATH: 280/100\r"));
}

TEST_F(PktPostTest, PostToPacketAndAPacketThatCannotBeCreated) {
  PacketRecord h = Header("AREA1");
  MessageText t;
  OpenMessageText(t);
  AddMessageText(t, "Reply\r");
  // The same header and text are posted twice. The second message must hold the complete text
  // again, so the first call may not use it up.
  ASSERT_TRUE(PostToPacket(h, t, MakeTidKludge()));
  ASSERT_TRUE(PostToPacket(h, t, MakeTidKludge()));  // appended over the end marker
  CloseMessageText(t);
  EXPECT_EQ(h.PktDestNode, 200);  // the caller's header holds the packed words
  const auto msgs = Messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[1].Text, "AREA:AREA1\r\x01TID: TORVEX 6.1.7\rReply\rSEEN-BY: 280/100\r\x01PATH: 280/100\r");

  PacketRecord lost = Header("AREA1");
  // A directory that does not exist makes the open fail. That gives false and a log line, unlike a
  // failed write, which throws.
  lost.TargetPath = dir_.dir() + "absent/x.pkt";
  EXPECT_FALSE(Post(lost, {"a\r"}, true));
  EXPECT_TRUE(Logged("Unable to open .PKT file: " + dir_.dir() + "absent/x.pkt: "));
}

TEST_F(PktPostTest, AFailedWriteLeavesTheMessagesBeforeIt) {
  // Post takes its header by non-const reference, which a plain temporary cannot bind to.
  // Dereferencing the unique_ptr gives an lvalue that lives until the statement ends.
  ASSERT_TRUE(Post(*std::make_unique<PacketRecord>(Header("A")), {"first\r"}, true));
  ASSERT_TRUE(Post(*std::make_unique<PacketRecord>(Header("A")), {"second\r"}, true));
  const auto before = ReadAll(pkt());
  // The third, large, message meets a file-size limit in a child process.
  const pid_t kid = fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    // Room for the 20 KB message text, not for the packet with the message in it.
    rlimit lim{20050, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(2);
    PacketRecord h = Header("A");
    try {
      Post(h, {std::string(20000, 'z') + "\r"}, true);
    } catch (const RunError& e) {
      // The child can report a number only, so 0 stands for the expected disk write error, 3 for
      // another RunError and 4 for no error.
      _exit(e.code() == kErrDiskWrite ? 0 : 3);
    }
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(kid, &status, 0), kid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Both the bytes and the message count must be as before, so the failed message may not even
  // have cost the end marker.
  EXPECT_EQ(ReadAll(pkt()), before);
  EXPECT_EQ(Messages().size(), 2u);
}

}  // namespace
}  // namespace tvx
