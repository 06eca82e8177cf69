// crashmail tosses crashwrite's FileFind requests into a JAM area and a *.MSG area; the
// scanners find them through crashmail's own index and headers and mark them, and
// jamnntpd still serves the JAM base afterwards.
#include <filesystem>

#include "bbs/filesbbshandler.h"
#include "common/address.h"
#include "common/crc32.h"
#include "config/filearea.h"
#include "msgbase/jam_test_support.h"
#include "msgbase/jambase.h"
#include "msgbase/jamnntpd_testing.h"
#include "msgbase/msgfile.h"
#include "robots/filefind_testing.h"
#include "robots/filefindanswer.h"

namespace tvx {
namespace {

using testing::FileFindAreaRec;
using testing::FileFindTest;
using testing::HaveProgram;
using testing::WriteAll;

// Gives crashmail a setup of its own inside the test directory. Toss has crashwrite make a packet
// and crashmail store it, FileBase gives the answering pass files to find, and Served asks
// jamnntpd how much of a base it shows.
class FileFindPeersTest : public FileFindTest {
 protected:
  void SetUp() override {
    FileFindTest::SetUp();
    // The areas of these tests use AKA 0, so it must equal the 2:280/1 that crashmail tosses for;
    // with the base fixture's 2:5020/1042 a message to "TORVEX 2:280/1" would not be ours.
    cfg_->Akas[0] = testing::Addr(2, 280, 1);
    const std::string d = dir_.dir();
    for (const char* sub : {"in", "out", "tmp", "msgarea"}) std::filesystem::create_directory(d + sub);
    // Both echo areas list node 2:280/2, the address Toss writes from, and differ in base type:
    // TVX.FIND is JAM, TVX.MSGFIND is *.MSG. The directories named here are made above, before the
    // first toss.
    WriteAll(dir_.file("crashmail.prefs"), "SYSOP \"Sysop\"\nLOGFILE \"" + d +
                                               "crashmail.log\"\nLOGLEVEL 1\nDEFAULTZONE 2\n"
                                               "INBOUND \"" +
                                               d + "in\"\nOUTBOUND \"" + d + "out\"\nTEMPDIR \"" + d +
                                               "tmp\"\n"
                                               "CREATEPKTDIR \"" +
                                               d + "tmp\"\nPACKETDIR \"" + d +
                                               "out\"\n"
                                               "STATSFILE \"" +
                                               d +
                                               "crashmail.stats\"\n"
                                               "AKA 2:280/1.0\nDOMAIN \"FidoNet\"\nNODE 2:280/2.0 \"\" \"\"\n"
                                               "NETMAIL \"NETMAIL\" 2:280/1.0 JAM \"" +
                                               d +
                                               "netmail\"\n"
                                               "AREA \"BAD\" 2:280/1.0 JAM \"" +
                                               d +
                                               "bad\"\n"
                                               "AREA \"TVX.FIND\" 2:280/1.0 JAM \"" +
                                               d +
                                               "find\"\nEXPORT 2:280/2.0\n"
                                               "AREA \"TVX.MSGFIND\" 2:280/1.0 MSG \"" +
                                               d + "msgarea\"\nEXPORT 2:280/2.0\n");
  }
  // BBS file area 1 with this FILES.BBS, the handlers and the reply template.
  void FileBase(const std::string& filesBbs) {
    const std::string area = dir_.file("files") + "/";
    std::filesystem::create_directories(area);
    WriteAll(area + "FILES.BBS", filesBbs);
    // Number 1 is the area the tests include in their bitmaps, and as the highest number it also
    // ends the scan's walk.
    testing::WriteFileAreaList(dir_.dir(), 1, {{area, "Betas", 1}});
    // The scan reads an area through the handler registered for the list's BBS type, so this has
    // to come before AnswerFileFindRequests.
    RegisterFDBHandlers();
    cfg_->TemplatePath = dir_.dir();
    // The line between @FILEBEGIN and @END is written for each hit; BETA1.ZIP with size 1234 comes
    // out as "BETA1.ZIP 1,234".
    WriteAll(dir_.file("FILEFIND.apl"), "Files for @MSGTO\n@FILEBEGIN\n@FILENAME @FILESIZE\n@END\n");
  }
  // The articles jamnntpd gives for the base (-1 when it cannot be reached).
  long Served(const std::string& base) {
    // Server and client live for this call only, so a second call looks at the base with a new
    // server.
    testing::JamnntpdServer server(dir_, base);
    testing::Nntp nntp(server.port());
    long count = 0, first = 0, last = 0;
    if (!nntp.connected() || !nntp.Group("TVX.TEST", count, first, last)) return -1;
    return count;
  }
  bool Toss(const std::string& area, const std::string& to, const std::string& subject) {
    WriteAll(dir_.file("text.txt"), "Please\n");
    // The packet goes into the directory that the preferences name as INBOUND. When crashwrite
    // fails the toss is not started, so true means that both programs ended with status 0.
    if (testing::Run({"/usr/bin/crashwrite",
                      "DIR",
                      dir_.file("in"),
                      "FROMNAME",
                      "Joe User",
                      "FROMADDR",
                      "2:280/2",
                      "TONAME",
                      to,
                      "TOADDR",
                      "2:280/1",
                      "SUBJECT",
                      subject,
                      "AREA",
                      area,
                      "TEXT",
                      dir_.file("text.txt"),
                      "ORIGIN",
                      "crashwrite",
                      "PKTFROMADDR",
                      "2:280/2",
                      "PKTTOADDR",
                      "2:280/1"},
                     dir_.dir()) != 0)
      return false;
    return testing::Run({"/usr/bin/crashmail", "SETTINGS", dir_.file("crashmail.prefs"), "TOSS"},
                        dir_.dir()) == 0;
  }
};

TEST_F(FileFindPeersTest, RequestsTossedByCrashmailAreFoundAndMarked) {
  if (!HaveProgram("/usr/bin/crashmail") || !HaveProgram("/usr/bin/crashwrite"))
    GTEST_SKIP() << "crashmail is not installed";
  // The order matters: the three TVX.FIND messages become JAM messages 0, 1 and 2, and the check
  // of the marks below expects number 0 alone to be left unmarked.
  ASSERT_TRUE(Toss("TVX.FIND", "All", "not for us"));
  ASSERT_TRUE(Toss("TVX.FIND", "TorVex", "beta*"));
  ASSERT_TRUE(Toss("TVX.FIND", "TORVEX 2:280/1", "/modem"));
  ASSERT_TRUE(Toss("TVX.MSGFIND", "Torvex", "util*"));
  const bool nntpd = HaveProgram("/usr/sbin/jamnntpd");
  // Taken before the scanner writes its marks, to compare with afterwards; the 0 used without
  // jamnntpd is not compared.
  const long served = nntpd ? Served(dir_.file("find")) : 0;
  const std::string jam = dir_.file("find");
  ASSERT_TRUE(std::filesystem::exists(jam + ".jhr")) << testing::ReadText(dir_.file("crashmail.log"));
  // The JAM area sorts first and gets index 1, the *.MSG area index 2. The *.MSG request coming
  // first below therefore shows the order of the scanners, not that of the areas.
  LoadAreas({FileFindAreaRec("A JAM", Jam, jam), FileFindAreaRec("B MSG", Msg, dir_.file("msgarea/"))});
  CollectFileFindRequests();
  std::vector<std::string> subjects;
  for (const auto& r : FileFindRequests) subjects.push_back(r->Subject + "@" + AddrToStr(r->Origin));
  // The *.MSG scanner runs before the JAM scanner.
  EXPECT_EQ(subjects, (std::vector<std::string>{"util*@2:280/2", "beta*@2:280/2", "/modem@2:280/2"}));
  {
    TJamBase b(jam);
    ASSERT_TRUE(b.OpenReadOnly());
    TJamMessage m;
    for (std::int32_t i = 0; i < b.Count(); ++i) {
      ASSERT_TRUE(b.ReadMessage(i, m));
      EXPECT_EQ((m.Attribute & 8) != 0, i > 0) << i;
    }
  }
  // The three requests of the first pass are still in the list here, so an empty list shows two
  // things: a pass starts a fresh collection, and marked messages are not taken twice.
  CollectFileFindRequests();
  EXPECT_TRUE(FileFindRequests.empty());

  // jamnntpd serves what it served before (this crashmail's bases are not read whole by
  // it, marked or not), and crashmail still tosses into the base.
  if (nntpd) {
    EXPECT_EQ(Served(jam), served);
  }
  ASSERT_TRUE(Toss("TVX.FIND", "All", "after"));
  TJamBase b(jam);
  ASSERT_TRUE(b.OpenReadOnly());
  EXPECT_EQ(b.Count(), 4);
}

// A Pkt reply written back into the input (a queue packet in the outbound), copied
// under a ".pkt" name and tossed by crashmail as the requesting system 2:280/2.
TEST_F(FileFindPeersTest, CrashmailTossesAPacketReply) {
  if (!HaveProgram("/usr/bin/crashmail")) GTEST_SKIP() << "crashmail is not installed";
  const std::string d = dir_.file("requester") + "/";
  for (const char* sub : {"in", "out", "tmp"}) std::filesystem::create_directories(d + sub);
  // SetUp's preferences seen from the other side: 2:280/2 is the own address here and 2:280/1 the
  // listed node, so our packet comes from a system this crashmail knows.
  WriteAll(d + "prefs", "SYSOP \"Joe\"\nLOGFILE \"" + d +
                            "crashmail.log\"\nLOGLEVEL 1\nDEFAULTZONE 2\n"
                            "INBOUND \"" +
                            d + "in\"\nOUTBOUND \"" + d + "out\"\nTEMPDIR \"" + d +
                            "tmp\"\n"
                            "CREATEPKTDIR \"" +
                            d + "tmp\"\nPACKETDIR \"" + d + "out\"\nSTATSFILE \"" + d +
                            "stats\"\n"
                            "AKA 2:280/2.0\nDOMAIN \"FidoNet\"\nNODE 2:280/1.0 \"\" \"\"\n"
                            "NETMAIL \"NETMAIL\" 2:280/2.0 JAM \"" +
                            d +
                            "netmail\"\n"
                            "AREA \"BAD\" 2:280/2.0 JAM \"" +
                            d +
                            "bad\"\n"
                            "AREA \"TVX.FIND\" 2:280/2.0 JAM \"" +
                            d + "find\"\nEXPORT 2:280/1.0\n");
  // The file base and the request.
  FileBase("BETA1.ZIP 1234 01-02-03 The first beta\n");
  AreaMGRRec a = FileFindAreaRec("PKT", Pkt);
  // The tag has to be one that the requester's preferences list, because the reply is looked for
  // in that area's base.
  a.EchoTag = "TVX.FIND";
  a.ReplyType = Pkt;
  // Without this bit the area's requests would not be tested against file area 1.
  a.Areas.include(1);
  a.OriginLine = 255;
  LoadAreas({a});
  // Does the collector's part by hand, so crashwrite is not needed. AreaIndex counts from 1; terms
  // and hits stay empty, as the answering pass parses the subject and scans by itself.
  auto r = std::make_unique<FileFindRequest>();
  r->FromName = "Joe User";
  r->Subject = "BETA*";
  r->AreaIndex = 1;
  r->Origin = testing::Addr(2, 280, 2);
  r->MsgId = "2:280/2 00000001";
  FileFindRequests.push_back(std::move(r));
  AnswerFileFindRequests();
  // The reply is expected in a queue file named after our own address with PointNet as its point
  // number.
  netaddress point = cfg_->Akas[0];
  point.point = cfg_->PointNet;
  const std::string queue = cfg_->OutboundPath.str() + NodeFileStem(point) + ".QQQ";
  ASSERT_TRUE(std::filesystem::exists(queue)) << queue;
  std::filesystem::copy_file(queue, d + "in/0badcafe.pkt");  // crashmail takes hexadecimal names
  ASSERT_EQ(testing::Run({"/usr/bin/crashmail", "SETTINGS", d + "prefs", "TOSS"}, d), 0);
  TJamBase b(d + "find");
  ASSERT_TRUE(b.OpenReadOnly()) << testing::ReadText(d + "crashmail.log");
  ASSERT_EQ(b.Count(), 1);
  TJamMessage m;
  ASSERT_TRUE(b.ReadMessage(0, m));
  EXPECT_EQ(m.To, "Joe User");
  EXPECT_EQ(m.Subject, "BETA*");
  // One search over both lines shows that the file line follows the heading directly and that each
  // ends in a carriage return.
  EXPECT_NE(m.Text.find("Files for Joe User\rBETA1.ZIP 1,234\r"), std::string::npos) << m.Text;
}

// Requests crashmail tossed into a JAM area, answered into a JAM reply area that
// jamnntpd then serves with our text.
TEST_F(FileFindPeersTest, RepliesInAJamAreaAreServedByJamnntpd) {
  if (!HaveProgram("/usr/bin/crashmail") || !HaveProgram("/usr/bin/crashwrite"))
    GTEST_SKIP() << "crashmail is not installed";
  if (!HaveProgram("/usr/sbin/jamnntpd")) GTEST_SKIP() << "jamnntpd is not installed";
  ASSERT_TRUE(Toss("TVX.FIND", "TORVEX", "beta*"));
  // OTHER.ZIP is the counterexample: the subject's mask BETA*.* does not match it, so it must be
  // missing from the article.
  FileBase("BETA1.ZIP 1234 01-02-03 The first beta\nOTHER.ZIP 5 01-02-03 x\n");
  const std::string reply = testing::MakeEmptyJamBase(dir_, "reply");
  AreaMGRRec a = FileFindAreaRec("JAM", Jam, dir_.file("find"));
  a.ReplyType = Jam;
  a.ReplyPath = reply;
  a.ReplyTag = "TVX.REPLY";
  a.Areas.include(1);
  LoadAreas({a});
  CollectFileFindRequests();
  ASSERT_EQ(FileFindRequests.size(), 1u);
  AnswerFileFindRequests();
  EXPECT_TRUE(Logged("FileFind reply for Joe User JAM base : " + reply));

  {
    // This jamnntpd steps through the index two entries at a time (see jampeers_test):
    // a filler after our reply, so that the reply is served.
    TJamBase b(reply);
    // Opened for writing, in a block that ends before the server starts on the same base.
    ASSERT_TRUE(b.Open());
    ASSERT_EQ(b.Count(), 1);
    TJamMessage filler = testing::JamMsg("Sysop", "All", "Filler", "x\r");
    ASSERT_TRUE(b.AddMessage(filler));
  }
  testing::JamnntpdServer server(dir_, reply);
  testing::Nntp nntp(server.port());
  ASSERT_TRUE(nntp.connected()) << nntp.greeting();
  long count = 0, first = 0, last = 0;
  ASSERT_TRUE(nntp.Group("TVX.TEST", count, first, last));
  // Only a lower bound, because the count depends on how the server steps through the two entries;
  // the article number is likewise taken from its answer, not assumed.
  ASSERT_GE(count, 1);
  testing::Article art;
  ASSERT_TRUE(nntp.GetArticle(first, art));
  EXPECT_NE(art.body.find("Files for Joe User"), std::string::npos) << art.body;
  EXPECT_NE(art.body.find("BETA1.ZIP 1,234"), std::string::npos) << art.body;
  EXPECT_EQ(art.body.find("OTHER.ZIP"), std::string::npos) << art.body;
}

}  // namespace
}  // namespace tvx
