#include "fileecho/ticfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "common/address.h"
#include "common/longtext.h"
#include "common/strings.h"
#include "config/datafiles_testing.h"
#include "fileecho/fileecho_testing.h"
#include "msgbase/posting.h"
#include "requests/tichelpers.h"

namespace tvx {
namespace {

using testing::ReadText;
using testing::WriteAll;

std::string A(const netaddress& a) { return AddrToStr(a); }

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class TicFileTest : public testing::TicFixture {
 protected:
  // Reads the TIC text (lines joined by CR LF) into CurTic.
  void Read(const std::string& text) {
    WriteAll(dir.file("in/T.TIC"), text);
    ASSERT_TRUE(ReadTicFile(ctx, dir.file("in/T.TIC")));
  }
  TicRunContext ctx;
};

// The FTS-5006 keywords of one TIC, read field by field.
TEST_F(TicFileTest, ReadsEveryKeyword) {
  Read("Area NODELIST\r\nAreadesc Weekly nodelists\r\nOrigin 2:2/0@fidonet\r\nFrom 2:280/5\r\n"
       "To Joe Sysop, 2:280/1\r\nFile nodelist.123\r\nLfile nodelist.123\r\nReplaces nodelist.*\r\n"
       "Size 12345\r\nDate 1703674800\r\nDesc Nodelist of day 123\r\nLdesc   indented\r\nLdesc second\r\n"
       "Magic NODELIST\r\nCrc 1A2B\r\nCreated by MakeNL 3.0\r\nPath 2:2/0 1703674800 Wed Dec 27 2023\r\n"
       "Path 2:280/5@fidonet 1703675000 Wed Dec 27 2023\r\nSeenby 2:280/1 2 3/4\r\nPw secret\r\n"
       "Release 1703700000\r\nCost 250\r\nUnknownKeyword whatever\r\n");
  const TICrec& t = *CurTic;
  EXPECT_EQ(ctx.ReadRefusal, "");
  EXPECT_FALSE(ctx.LocalHatchKeyword);
  EXPECT_EQ(t.Area.str(), "NODELIST");
  EXPECT_EQ(t.AreaDesc.str(), "Weekly nodelists");
  EXPECT_EQ(A(t.Origin), "2:2/0");
  EXPECT_EQ(A(t.From), "2:280/5");
  EXPECT_TRUE(SameAddress(ctx.Sender, t.From));
  EXPECT_EQ(t.ToAddr.zone, 0);  // a name and an address
  EXPECT_EQ(t.FileName.str(), "nodelist.123");  // its case kept
  EXPECT_EQ(t.Replaces.str(), "nodelist.*");
  EXPECT_EQ(t.Size, 12345);
  EXPECT_EQ(t.Desc.str(), "Nodelist of day 123");
  EXPECT_EQ(TextView(t.LDesc), "  indented\rsecond");
  EXPECT_EQ(t.Magic.str(), "NODELIST");
  EXPECT_EQ(t.Crc.str(), "00001A2B");
  EXPECT_EQ(t.Created.str(), "by MakeNL 3.0");
  ASSERT_EQ(t.PathCount, 2);
  EXPECT_EQ(t.PathLines[1].str(), "2:280/5@fidonet 1703675000 Wed Dec 27 2023");
  // The path addresses first, then the seen-bys, each completing the next.
  ASSERT_EQ(t.SeenByCount, 5);
  const char* seen[] = {"2:2/0", "2:280/5", "2:280/1", "2:280/2", "2:3/4"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(A(t.SeenBy[i]), seen[i]);
  EXPECT_EQ(t.Pw.str(), "SECRET");
  EXPECT_EQ(t.Release, 1703700000);
  EXPECT_DOUBLE_EQ(t.Cost, 2.5);
  EXPECT_EQ(TicDupeName, "nodelist.123");
  EXPECT_EQ(TicDupeArea, "NODELIST");
  EXPECT_EQ(TicDupeCrc, "00001A2B");
}

TEST_F(TicFileTest, ReaderEdgeCases) {
  struct Case {
    const char* what;
    std::string text;
    std::function<void(const TICrec&, const TicRunContext&)> check;
  };
  const Case cases[] = {
      {"keyword in lower case with a colon", "area: nodelist\r\n",
       [](const TICrec& t, const TicRunContext&) { EXPECT_EQ(t.Area.str(), "NODELIST"); }},
      {"two DESC lines", "DESC first\r\nDESC second\r\n",
       [](const TICrec& t, const TicRunContext&) { EXPECT_EQ(t.Desc.str(), "first second"); }},
      {"TO with a domain", "TO 2:280/7@fidonet\r\n",
       [](const TICrec& t, const TicRunContext&) { EXPECT_EQ(A(t.ToAddr), "2:280/7"); }},
      {"COPYFILEONLY before HATCH", "COPYFILEONLY\r\nHATCH\r\n",
       [](const TICrec& t, const TicRunContext& c) {
         EXPECT_TRUE(t.Hatch);
         EXPECT_FALSE(t.CopyFileOnly);
         EXPECT_TRUE(c.LocalHatchKeyword);
       }},
      {"COPYFILEONLY after HATCH", "HATCH\r\nCOPYFILEONLY\r\n",
       [](const TICrec& t, const TicRunContext&) { EXPECT_TRUE(t.CopyFileOnly); }},
      {"PTH alone is a local hatch keyword", "PTH /srv/files/\r\n",
       [](const TICrec& t, const TicRunContext& c) {
         EXPECT_EQ(t.Pth.str(), "/srv/files/");
         EXPECT_TRUE(c.LocalHatchKeyword);
       }},
      {"HATCHSEC", "HATCHSEC 0badF00d\r\n",
       [](const TICrec& t, const TicRunContext& c) {
         EXPECT_EQ(t.HatchSec, 0x0BADF00Du);
         EXPECT_TRUE(c.LocalHatchKeyword);
       }},
      {"FILE ../x keeps x", "FILE ../x\r\n", [](const TICrec& t, const TicRunContext& c) {
         EXPECT_EQ(t.FileName.str(), "x");
         EXPECT_EQ(c.ReadRefusal, "");
       }},
      {"FILE with a DOS path", "FILE C:\\FILES\\Foo.Zip\r\n",
       [](const TICrec& t, const TicRunContext&) { EXPECT_EQ(t.FileName.str(), "Foo.Zip"); }},
      {"empty CRC stays empty", "CRC\r\n",
       [](const TICrec& t, const TicRunContext& c) {
         EXPECT_TRUE(t.Crc.empty());
         EXPECT_EQ(c.ReadRefusal, "");
       }},
      {"COST with a fraction", "COST 12.5\r\n",
       [](const TICrec& t, const TicRunContext&) { EXPECT_DOUBLE_EQ(t.Cost, 0.125); }},
      {"CR-only line ends", "Area A\rFile B\r",
       [](const TICrec& t, const TicRunContext&) {
         EXPECT_EQ(t.Area.str(), "A");
         EXPECT_EQ(t.FileName.str(), "B");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Read(c.text);
    c.check(*CurTic, ctx);
  }
}

TEST_F(TicFileTest, SeenByAndPathLimits) {
  std::string text;
  for (int i = 1; i <= 520; ++i) text += "SEENBY 3:" + std::to_string(i) + "/1\r\n";
  Read(text);
  ASSERT_EQ(CurTic->SeenByCount, 512);
  EXPECT_EQ(A(CurTic->SeenBy[511]), "3:512/1");

  text.clear();
  for (int i = 1; i <= 36; ++i) text += "PATH 1:" + std::to_string(i) + "/1 1703674800\r\n";
  Read(text);
  EXPECT_EQ(CurTic->PathCount, 35);
  EXPECT_EQ(CurTic->PathLines[34].str(), "1:35/1 1703674800");
  // The 36th line is not stored, its address still joins the seen-bys.
  ASSERT_EQ(CurTic->SeenByCount, 36);
  EXPECT_EQ(A(CurTic->SeenBy[35]), "1:36/1");
}

TEST_F(TicFileTest, RefusedValuesNeverReachTheRecord) {
  struct Case {
    const char* line;
    const char* refusal;
  };
  const Case cases[] = {
      {"FILE *", "Invalid FILE value"},
      {"FILE -rf", "Invalid FILE value"},
      {"FILE a\x1b", "Invalid FILE value"},
      {"FILE ..", "Invalid FILE value"},
      {"FILE", "Invalid FILE value"},
      {"LFILE ../..", "Invalid LFILE value"},
      {"REPLACES a\x01", "Invalid REPLACES value"},
      {"AREA A B", "Invalid AREA value"},
      {"AREA %DOS", "Invalid AREA value"},
      {"AREA 12345678901234567890123456789012345678901", "Invalid AREA value"},
      {"MAGIC 123456789012345678901", "Invalid MAGIC value"},
      {"SIZE 12k", "Invalid SIZE value"},
      {"SIZE -1", "Invalid SIZE value"},
      {"SIZE 99999999999", "Invalid SIZE value"},
      {"RELEASE 2147483648", "Invalid RELEASE value"},
      {"COST 1e3", "Invalid COST value"},
      {"COST -5", "Invalid COST value"},
      {"COST nan", "Invalid COST value"},
      {"COST 1000000000", "Invalid COST value"},
      {"CRC 12G4", "Invalid CRC value"},
      {"CRC 123456789", "Invalid CRC value"},
      {"HATCHSEC 1234", "Invalid HATCHSEC value"},
      {"SEENBY 2:280/x", "Invalid SEENBY value"},
      {"ORIGIN 2:280", "Invalid ORIGIN value"},
      {"FROM 70000:1/1", "Invalid FROM value"},
      {"TO 2:280/1/2", "Invalid TO value"},
      {"PATH 2:abc/1 1703674800", "Invalid PATH value"},
      {"PW 123456789012345678901", "Invalid PW value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A valid FILE first where FILE is not the keyword under test, and each
    // refused value after it: the field keeps the earlier value or stays empty.
    Read(std::string("SIZE 7\r\n") + c.line + "\r\nSEENBY 1:1/1\r\n");
    EXPECT_EQ(ctx.ReadRefusal, c.refusal);
    const TICrec& t = *CurTic;
    EXPECT_TRUE(t.FileName.empty());
    EXPECT_TRUE(t.Area.empty());
    EXPECT_TRUE(t.Replaces.empty());
    EXPECT_TRUE(t.Magic.empty());
    EXPECT_TRUE(t.Crc.empty());
    EXPECT_TRUE(t.Pw.empty());
    EXPECT_EQ(t.Size, 7);
    EXPECT_EQ(t.Release, 0);
    EXPECT_EQ(t.Cost.get(), 0.0);
    EXPECT_EQ(t.HatchSec, 0u);
    EXPECT_EQ(t.From.zone, 0);
    EXPECT_EQ(t.Origin.zone, 0);
    EXPECT_EQ(t.ToAddr.zone, 0);
    EXPECT_EQ(t.PathCount, 0);
    ASSERT_EQ(t.SeenByCount, 1);  // only the valid line after it
    EXPECT_EQ(A(t.SeenBy[0]), "1:1/1");
  }
  // The first refusal is the one kept.
  Read("SIZE x\r\nCRC y\r\n");
  EXPECT_EQ(ctx.ReadRefusal, "Invalid SIZE value");
  // A TIC that cannot be opened.
  EXPECT_FALSE(ReadTicFile(ctx, dir.file("in/NONE.TIC")));
}

// The FTS-5006 rules a written TIC must keep: every line "Keyword value" ended by
// CR LF, keywords known to the standard (or this system's Destination), the
// required ones present (Area, Origin, From, File, Crc, at least one Path and one
// Seenby, Pw as the last line), Crc eight hexadecimal digits.
::testing::AssertionResult KeepsFts5006(const std::string& tic) {
  static const std::set<std::string> known = {"AREA", "AREADESC", "ORIGIN", "FROM", "TO",     "FILE",
                                              "LFILE", "FULLNAME", "SIZE",  "DATE", "DESC",   "LDESC",
                                              "MAGIC", "REPLACES", "CRC",   "PATH", "SEENBY", "PW",
                                              "CREATED", "RELEASE", "COST", "DESTINATION"};
  std::map<std::string, int> seen;
  std::string last;
  std::size_t pos = 0;
  while (pos < tic.size()) {
    const auto end = tic.find("\r\n", pos);
    if (end == std::string::npos) return ::testing::AssertionFailure() << "a line without CR LF at " << pos;
    const std::string line = tic.substr(pos, end - pos);
    pos = end + 2;
    const auto blank = line.find(' ');
    if (blank == std::string::npos || blank == 0) return ::testing::AssertionFailure() << "no keyword: " << line;
    const std::string keyword = UpStr(line.substr(0, blank));
    if (!known.count(keyword)) return ::testing::AssertionFailure() << "unknown keyword: " << line;
    if (keyword == "CRC" && !(line.size() == 12 && IsHexStr(line.substr(4))))
      return ::testing::AssertionFailure() << "bad CRC: " << line;
    ++seen[keyword];
    last = keyword;
  }
  for (const char* k : {"AREA", "ORIGIN", "FROM", "FILE", "CRC", "PATH", "SEENBY", "PW"})
    if (!seen[k]) return ::testing::AssertionFailure() << "no " << k << " line";
  for (const char* k : {"AREA", "ORIGIN", "FROM", "FILE", "CRC", "PW"})
    if (seen[k] > 1) return ::testing::AssertionFailure() << "two " << k << " lines";
  if (last != "PW") return ::testing::AssertionFailure() << "Pw is not the last line";
  return ::testing::AssertionSuccess();
}

class TicWriteTest : public TicFileTest {
 protected:
  void SetUp() override {
    TicFileTest::SetUp();
    ResetTicCounter();
    ProgramVariant = "/LNX";
    CurFArea = testing::FAreaRec("NODELIST");
    CurFArea.Description = "Nodelists";
    Read(kReceived);
    links.Links[0] = ForwardLink{netaddress{2, 280, 9, 0}, kLinkSendFiles, false, false};
    links.Links[1] = ForwardLink{netaddress{2, 280, 10, 0}, kLinkSendFiles, false, true};  // inactive
    links.Links[2] = ForwardLink{netaddress{2, 280, 11, 0}, kLinkSendFiles, true, false};  // seen
    links.Links[3] = ForwardLink{netaddress{2, 280, 12, 0}, kLinkSendFiles, false, false};
  }
  // The variant is process-wide posting state: later tests post as plain "TORVEX".
  void TearDown() override {
    ProgramVariant.clear();
    TicFileTest::TearDown();
  }
  // The node the TIC is for: known or not, its TIC mode and password.
  void Node(bool known, std::uint8_t ticMode, const char* password = "LINKPW", bool routeVia = false) {
    NodeCache.CurNode = testing::NodeRec(2, 280, 9, 0, "Link Sysop");
    NodeCache.CurNode.TicMode = ticMode;
    NodeCache.CurNode.FilePassword = password;
    if (routeVia) NodeCache.CurNode.RouteVia = netaddress{2, 280, 100, 0};
    NodeCache.NodeFound = known;
  }
  std::string Write(bool seenByFromLinks) {
    const std::string path = WriteTicFile(links, 1, 1, seenByFromLinks);
    EXPECT_FALSE(path.empty());
    const std::string text = ReadText(path);
    EXPECT_TRUE(KeepsFts5006(text)) << text;
    // What we write is what we read, without a refusal.
    TicRunContext back;
    EXPECT_TRUE(ReadTicFile(back, path));
    EXPECT_EQ(back.ReadRefusal, "") << text;
    Read(kReceived);  // the received TIC again for the next write
    return text;
  }
  ForwardLinkArray links{};
  static constexpr const char* kReceived =
      "Area NODELIST\r\nOrigin 2:2/0\r\nFrom 2:280/5\r\nFile NODELIST.123\r\nSize 100\r\n"
      "Desc Short one\r\nLdesc Long line one\r\nLdesc Long line two\r\nCrc 0000ABCD\r\n"
      "Path 2:2/0 1703674800 Wed Dec 27 2023\r\nSeenby 2:2/0 2:280/5 2:280/1\r\nPw PASS\r\n";
  static constexpr const char* kStamp = "1798372800 SUN DEC 27 12:00:00 2026 UTC+0000";
};

// A normal link: FTS-5006's required lines (Area, Origin, From, File, Crc, Path,
// Seenby, Pw) in order, each line ending in CR LF, the description as Desc lines.
TEST_F(TicWriteTest, NormalLinkWithReceivedSeenBys) {
  Node(true, 1);
  EXPECT_EQ(Write(false),
            "Area NODELIST\r\nOrigin 2:2/0\r\nFrom 2:280/2\r\nFile NODELIST.123\r\nSize 100\r\n"
            "Desc Long line one\r\nDesc Long line two\r\nCrc 0000ABCD\r\nCreated by TORVEX/LNX, " +
                VersionText() + "\r\nPath 2:2/0 1703674800 Wed Dec 27 2023\r\nPath 2:280/2 " + kStamp +
                "\r\nSeenby 2:280/2\r\nSeenby 2:2/0\r\nSeenby 2:280/5\r\nSeenby 2:280/1\r\nPw LINKPW\r\n");
}

// An advanced link gets Areadesc, Destination, To (routed), Cost and Ldesc lines;
// with the links flag the seen-bys are the own address, the sender and the
// active links not seen.
TEST_F(TicWriteTest, AdvancedRoutedLinkWithSeenBysFromTheLinks) {
  Node(true, 2, "LINKPW", true);
  CurTic->Cost = 2.5;
  CurTic->Release = 1800000000;
  CurTic->Replaces = "NODELIST.*";
  EXPECT_EQ(Write(true),
            "Area NODELIST\r\nAreadesc Nodelists\r\nRelease 1800000000\r\nOrigin 2:2/0\r\nFrom 2:280/2\r\n"
            "To 2:280/9\r\nDestination 2:280/9, Link Sysop\r\nReplaces NODELIST.*\r\nFile NODELIST.123\r\n"
            "Size 100\r\nCost 250.00\r\nDesc Short one\r\nLdesc Long line one\r\nLdesc Long line two\r\n"
            "Crc 0000ABCD\r\nCreated by TORVEX/LNX, " +
                VersionText() + "\r\nPath 2:2/0 1703674800 Wed Dec 27 2023\r\nPath 2:280/2 " + kStamp +
                "\r\nSeenby 2:280/2\r\nSeenby 2:280/5\r\nSeenby 2:280/9\r\nSeenby 2:280/12\r\nPw LINKPW\r\n");
}

TEST_F(TicWriteTest, UnknownSystemAndSmallerRules) {
  // An unknown system in advanced mode by the defaults: no Destination, no Cost,
  // an empty "Pw " line; its TIC mode still asks for Areadesc.
  Node(false, 2, "NOTUSED");
  CurTic->Cost = 2.5;
  std::string tic = Write(false);
  EXPECT_NE(tic.find("Areadesc Nodelists\r\n"), std::string::npos);
  EXPECT_EQ(tic.find("Destination"), std::string::npos);
  EXPECT_EQ(tic.find("Cost"), std::string::npos);
  EXPECT_NE(tic.find("Desc Long line one\r\n"), std::string::npos);
  EXPECT_TRUE(tic.ends_with("\r\nPw \r\n"));
  // A known node without a password, and the own address already among the
  // seen-bys of the received TIC: no second own seen-by.
  Node(true, 0, "");
  ASSERT_TRUE(AddSeenBy("2:280/2", Cfg->Akas[0]));
  tic = Write(false);
  EXPECT_EQ(Occurrences(tic, "Seenby 2:280/2\r\n"), 1u);
  EXPECT_NE(tic.find("Desc Short one\r\n"), std::string::npos);  // known, not normal mode
  EXPECT_TRUE(tic.ends_with("\r\nPw \r\n"));
  // A cost half-way between two hundredths goes to the even one.
  Node(true, 2);
  CurTic->Cost = 0.00125;
  EXPECT_NE(Write(false).find("Cost 0.12\r\n"), std::string::npos);
}

TEST_F(TicWriteTest, FilesAreNewPrivateAndReadBackClean) {
  Node(true, 2);
  const mode_t old = ::umask(0);
  const std::string first = WriteTicFile(links, 1, 0, false);
  const std::string second = WriteTicFile(links, 1, 0, false);
  ::umask(old);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  struct stat st {};
  ASSERT_EQ(::stat(first.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Two names a counter apart: the last base-32 digit moves on by one.
  const std::string a = std::filesystem::path(first).filename(), b = std::filesystem::path(second).filename();
  EXPECT_EQ(a.substr(0, 7), b.substr(0, 7));
  EXPECT_EQ(b[7], a[7] == '9' ? 'A' : a[7] + 1);
  // What we write is what we read.
  Read(ReadText(first));
  EXPECT_EQ(ctx.ReadRefusal, "");
  EXPECT_EQ(CurTic->FileName.str(), "NODELIST.123");
  EXPECT_EQ(CurTic->Pw.str(), "LINKPW");
  EXPECT_EQ(A(CurTic->From), "2:280/1");
  EXPECT_EQ(CurTic->PathCount, 2);
}

TEST_F(TicWriteTest, UncreatableTicIsLoggedAndGivesNoPath) {
  Node(true, 1);
  Cfg->TicPath = dir.dir() + "missing/";
  EXPECT_EQ(WriteTicFile(links, 1, 0, false), "");
  EXPECT_NE(LogText().find("Msg  Unable to create TIC file. IO error 3"), std::string::npos) << LogText();
}

}  // namespace
}  // namespace tvx
