// Our tosser beside crashmail: the same crashwrite packets (echomail with SEEN-BY
// and PATH into a JAM area and a *.MSG area, netmail with MSGID, FMPT and INTL)
// tossed by both into areas of their own, compared message by message; and the
// echomail both pass on to a further link, compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "config/areacache.h"
#include "msgbase/crashmail_testing.h"
#include "msgbase/jam_test_support.h"
#include "msgbase/msgfile.h"
#include "robots/robots_testing.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;

const netaddress kFar{2, 280, 5, 0};
const netaddress kDown{2, 280, 11, 0};

// What each side adds or drops, and why that is allowed; everything else must be
// equal (names, subject, date, body and every other kludge and attribute):
// 1. Sent: crashmail marks every message it imports Sent (0x0008 in a *.MSG file,
//    0x00000010 in JAM) so that its own scan does not send it again; ours leaves the
//    bit clear: the copy for the links was made during the toss.
// 2. Attributes of a packed message: both drop Local; crashmail keeps Kill/sent,
//    ours keeps only Private, Crash and Hold, so that no remote system decides what
//    this system erases or sends (File-attach, File-request and Truncate likewise).
// 3. PATH of the stored copy: crashmail appends its own address (280/1) to the last
//    PATH line of the copy it stores; ours stores the PATH as it arrived and appends
//    our address to the copy for the links, where FTS-0004 asks for it.
// 4. JAM addresses: ours writes the origin with its point ("2:280/5.0") and, for
//    echomail, a destination of the zone alone ("2:0/0.0"); crashmail writes
//    "2:280/5" and no destination. The JAM format allows both; neither FTS-0001 nor
//    FTS-0004 speaks of it.
// 5. The JAM header's MSGID and REPLY checksums: crashmail's are not the CRC-32 the
//    JAM format names (for the MSGID "a" it writes 0x00FFFFFF, and its REPLY
//    checksum changes from run to run); ours are checked against the checksums
//    computed here, and the two sides' are not compared.
// SEEN-BY lines are kept by neither in the stored copy (neither was told to). The
// JAM dates of arrival and processing are each side's own clock: not compared.
constexpr std::uint32_t kJamSent = 0x00000010;

// The JAM checksum of a text: CRC-32 of its lower-cased bytes, not inverted at the end.
std::uint32_t JamChecksum(const std::string& text) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : text) {
    const char lower = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
    crc ^= static_cast<unsigned char>(lower);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

// One stored message as both sides are compared.
struct Stored {
  std::string from, to, subject, date, body, orig, dest;
  std::vector<std::string> subfields;  // JAM: "id:data" in order
  std::uint32_t attribute = 0, msgIdCrc = 0, replyCrc = 0;
  friend bool operator==(const Stored&, const Stored&) = default;
};

std::string Visible(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\x01') out += "^A";
    else if (c == '\r') out += "\\r ";
    else out += c;
  }
  return out;
}

std::ostream& operator<<(std::ostream& o, const Stored& s) {
  o << "from=" << s.from << " to=" << s.to << " subject=" << s.subject << " date=" << s.date << " orig=" << s.orig
    << " dest=" << s.dest << " attribute=" << std::hex << s.attribute << " msgid crc=" << s.msgIdCrc << " reply crc=" << s.replyCrc << std::dec << " body=" << Visible(s.body);
  for (const auto& f : s.subfields) o << " [" << Visible(f) << "]";
  return o;
}

// Removes a trailing " 1" (our node) from the last PATH in `text` from `at` on.
void DropOwnPathEntry(std::string& text, std::size_t at) {
  if (at == std::string::npos) return;
  const std::size_t end = std::min(text.find('\r', at), text.size());
  if (end >= at + 2 && text.compare(end - 2, 2, " 1") == 0) text.erase(end - 2, 2);
}

// crashmail's copy after rules 1, 2, 3 and 5.
Stored CrashmailRules(Stored s, bool jam) {
  s.attribute &= jam ? ~kJamSent : ~std::uint32_t{kMsgAttrSent | kMsgAttrKillSent};
  if (jam) {
    s.msgIdCrc = s.replyCrc = 0;
    for (auto it = s.subfields.rbegin(); it != s.subfields.rend(); ++it)
      if (it->starts_with("2002:")) {
        DropOwnPathEntry(*it, 0);
        break;
      }
  } else {
    DropOwnPathEntry(s.body, s.body.rfind("\x01PATH:"));
  }
  return s;
}

// Our JAM copy after rules 4 and 5.
Stored OurJamRules(Stored s) {
  std::string msgId, replyId;
  for (const std::string& f : s.subfields) {
    if (f.starts_with("4:")) msgId = f.substr(2);
    if (f.starts_with("5:")) replyId = f.substr(2);
  }
  EXPECT_TRUE(msgId.starts_with("2:280/5.0 ")) << msgId;
  EXPECT_EQ(replyId, "2:280/9 abcd1234");
  EXPECT_EQ(s.msgIdCrc, JamChecksum(msgId));
  EXPECT_EQ(s.replyCrc, JamChecksum(replyId));
  s.msgIdCrc = s.replyCrc = 0;
  auto plain = [](std::string& a) {
    if (a.ends_with(".0")) a.resize(a.size() - 2);
  };
  plain(s.orig);
  EXPECT_EQ(s.dest, "2:0/0.0");
  s.dest.clear();
  for (auto it = s.subfields.begin(); it != s.subfields.end();) {
    if (it->starts_with("1:")) {
      it = s.subfields.erase(it);
      continue;
    }
    if (it->starts_with("0:")) plain(*it);
    ++it;
  }
  return s;
}

std::vector<Stored> ReadJam(const std::string& base) {
  std::vector<Stored> out;
  TJamBase jam(base);
  if (!jam.OpenReadOnly()) return out;
  for (std::int32_t i = 0; i < jam.Count(); ++i) {
    TJamMessage m;
    if (!jam.ReadMessage(i, m)) continue;
    Stored s;
    s.from = m.From;
    s.to = m.To;
    s.subject = m.Subject;
    s.date = std::to_string(m.DateWritten);
    s.body = m.Text;
    s.attribute = m.Attribute;
    s.msgIdCrc = m.MSGIDcrc;
    s.replyCrc = m.REPLYcrc;
    s.orig = m.OrigAddr;
    s.dest = m.DestAddr;
    for (const auto& f : m.SubFields) s.subfields.push_back(std::to_string(f.Id) + ":" + f.Data);
    out.push_back(s);
  }
  return out;
}

std::vector<Stored> ReadMsgFolder(const std::string& folder) {
  std::vector<Stored> out;
  std::map<std::uint16_t, std::string> names;
  ForEachNumberedMsg(folder, [&](const MsgDirEntry& e) { names[e.Number] = e.Name; });
  for (const auto& [n, name] : names) {
    auto f = TMsgFile::OpenReadOnly(folder + name);
    if (!f->Valid()) continue;
    const TMsgMessage& m = f->Message();
    Stored s;
    s.from = m.From;
    s.to = m.To;
    s.subject = m.Subject;
    s.date = m.Date;
    s.body = m.Text;
    s.attribute = m.Attribute;
    s.orig = std::to_string(m.OrigZone) + ":" + std::to_string(m.OrigNet) + "/" + std::to_string(m.OrigNode) + "." +
             std::to_string(m.OrigPoint);
    s.dest = std::to_string(m.DestZone) + ":" + std::to_string(m.DestNet) + "/" + std::to_string(m.DestNode) + "." +
             std::to_string(m.DestPoint);
    out.push_back(s);
  }
  return out;
}

class TossCompareTest : public testing::RobotFixture {};

TEST_F(TossCompareTest, CrashmailAndOursStoreTheSame) {
  if (!testing::Installed("crashmail") || !testing::Installed("crashwrite"))
    GTEST_SKIP() << "crashmail or crashwrite is not installed";
  Cfg->MaxExports = 255;
  MAreaCache.Wait = [] {};
  WriteNodes({testing::NodeRec(2, 280, 5), testing::NodeRec(2, 280, 11)});
  fs::create_directories(dir.file("jam"));
  fs::create_directories(dir.file("echo"));
  const std::string ourJam = testing::MakeEmptyJamBase(dir, "jam/test");
  EchoMGRrec jamArea = testing::MAreaRec("TEST");
  jamArea.EchoBaseType = Jam;
  jamArea.EchoPath = ourJam;
  jamArea.Links.Entries[0] = {kFar, kExportSend | kExportReceive};
  jamArea.Links.Entries[1] = {kDown, kExportSend | kExportReceive};
  EchoMGRrec msgArea = testing::MAreaRec("OTHER");
  msgArea.EchoBaseType = Msg;
  msgArea.EchoPath = dir.dir() + "echo/";
  msgArea.Links.Entries[0] = {kFar, kExportSend | kExportReceive};
  msgArea.Links.Entries[1] = {kDown, kExportSend | kExportReceive};
  ASSERT_TRUE((testing::WriteDataFile<TMAreasFile>(dir.dir(), {jamArea, msgArea})));
  OpenMAreasFile();

  const std::string root = dir.dir() + "cm/";
  testing::WriteCrashmailSettings(root + "prefs", root,
                                  "AKA 2:280/1.0\nNODE 2:280/5.0 \"\" \"\"\nNODE 2:280/11.0 \"\" \"\"\n"
                                  "NETMAIL \"NETMAIL\" 2:280/1.0 MSG \"" + root + "netmail\"\n"
                                  "AREA \"BAD\" 2:280/1.0 MSG \"" + root + "bad\"\n"
                                  "AREA \"TEST\" 2:280/1.0 JAM \"" + root + "jam/test\"\nEXPORT 2:280/5.0 2:280/11.0\n"
                                  "AREA \"OTHER\" 2:280/1.0 MSG \"" + root + "echo\"\nEXPORT 2:280/5.0 2:280/11.0\n");

  const std::string body = dir.file("body.txt");
  // A REPLY kludge, an empty line, a line of 300 characters and one in code page 437.
  testing::WriteAll(body, "\x01REPLY: 2:280/9 abcd1234\nFirst line\n\nThird line, after an empty one\n" + std::string(300, 'w') +
                              "\nCaf\x82 cr\x8Ame\n");
  std::vector<std::string> packets;
  auto write = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"TEXT", body, "PKTFROMADDR", "2:280/5", "PKTTOADDR", "2:280/1"});
    const std::string p = testing::CrashwritePacket(dir.file("cw/p" + std::to_string(packets.size())), args);
    ASSERT_FALSE(p.empty());
    packets.push_back(p);
  };
  write({"FROMNAME", "Far Sysop", "FROMADDR", "2:280/5", "TONAME", "All", "SUBJECT", "Echo in JAM", "AREA", "TEST",
         "ORIGIN", "Far away"});
  testing::AppendToLastText(packets.back(), "SEEN-BY: 280/5 9\rSEEN-BY: 281/7\r\x01PATH: 281/7\r\x01PATH: 280/9 5\r");
  write({"FROMNAME", "Far Sysop", "FROMADDR", "2:280/5", "TONAME", "Someone", "SUBJECT", "Echo in MSG", "AREA",
         "OTHER", "ORIGIN", "Far away"});
  testing::AppendToLastText(packets.back(), "SEEN-BY: 280/5 9\r\x01PATH: 280/9 5\r");
  write({"FROMNAME", "Point User", "FROMADDR", "2:280/5.3", "TONAME", "Sys Op", "TOADDR", "2:280/1", "SUBJECT",
         "Netmail from a point"});
  write({"FROMNAME", "Far Sysop", "FROMADDR", "2:280/5", "TONAME", "Sys Op", "TOADDR", "2:280/1", "SUBJECT",
         "Netmail with bits"});
  testing::PatchFirstAttribute(packets.back(), kMsgAttrPrivate | kMsgAttrCrash | kMsgAttrLocal | kMsgAttrKillSent |
                                                   kMsgAttrHold);

  // Ours.
  std::vector<std::string> ourExports;
  for (const std::string& p : packets) {
    const auto results = testing::TossPacketFile(p, kFar, &ourExports);
    EXPECT_EQ(results, std::vector<int>{kTossStored}) << LogText();
  }
  // crashmail's.
  for (std::size_t i = 0; i < packets.size(); ++i)
    fs::copy_file(packets[i], root + "in/" + std::to_string(10000000 + i) + ".pkt");
  ASSERT_EQ(testing::Run({"/usr/bin/crashmail", "SETTINGS", root + "prefs", "TOSS"}, root), 0);
  const std::string log = testing::ReadText(root + "crashmail.log");

  // What both pass on to the further link 2:280/11 is the same, byte for byte: the
  // AREA line, the body, one sorted SEEN-BY set with 280/1 and 280/11 added, and
  // 280/1 appended to the last PATH line.
  std::map<std::string, std::string> ourCopies, theirCopies;
  for (const std::string& t : ourExports) ourCopies[t.substr(0, t.find('\r'))] = t;
  for (const auto& e : fs::recursive_directory_iterator(root + "out")) {
    if (e.path().extension() != ".pkt") continue;
    auto pkt = TPktFile::OpenReadOnly(e.path().string());
    TPktMessage pm;
    pkt->Stream().Seek(58);
    while (pkt->ReadMessage(pm)) theirCopies[pm.Text.substr(0, pm.Text.find('\r'))] = pm.Text;
  }
  ASSERT_EQ(ourCopies.size(), 2u);
  EXPECT_EQ(ourCopies, theirCopies) << log;
  EXPECT_NE(ourCopies["AREA:TEST"].find("\rSEEN-BY: 280/1 5 9 11 281/7\r\x01PATH: 281/7\r\x01PATH: 280/9 5 1\r"),
            std::string::npos)
      << Visible(ourCopies["AREA:TEST"]);

  struct Pair {
    const char* what;
    std::vector<Stored> ours, theirs;
    bool jam;
    std::size_t count;
  } pairs[] = {
      {"JAM area", ReadJam(ourJam), ReadJam(root + "jam/test"), true, 1},
      {"*.MSG area", ReadMsgFolder(dir.dir() + "echo/"), ReadMsgFolder(root + "echo/"), false, 1},
      {"netmail", ReadMsgFolder(dir.dir() + "net/"), ReadMsgFolder(root + "netmail/"), false, 2},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.what);
    // Paired by subject: the two number their messages apart.
    std::map<std::string, Stored> ours, theirs;
    for (const Stored& s : p.ours) ours[s.subject] = p.jam ? OurJamRules(s) : s;
    for (const Stored& s : p.theirs) theirs[s.subject] = CrashmailRules(s, p.jam);
    ASSERT_EQ(ours.size(), p.count) << LogText();
    ASSERT_EQ(theirs.size(), ours.size()) << log;
    for (const auto& [subject, mine] : ours) {
      ASSERT_TRUE(theirs.count(subject)) << subject;
      EXPECT_EQ(mine, theirs[subject]) << "ours:      " << mine << "\ncrashmail: " << theirs[subject];
      // Neither side broke the body in the same way.
      EXPECT_NE(mine.body.find("\r\r" + std::string("Third line")), std::string::npos) << mine;
      EXPECT_NE(mine.body.find("\r" + std::string(300, 'w') + "\rCaf\x82 cr\x8Ame\r"), std::string::npos) << mine;
      EXPECT_EQ(mine.body.find("SEEN-BY"), std::string::npos) << mine;
    }
  }
}

}  // namespace
}  // namespace tvx
