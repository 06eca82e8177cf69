/*
 * Checks the report by rendering short templates against a hand-filled sent list and entry list,
 * and the request TIC by running a whole file request and reading back what it wrote. The Report
 * tests call the steps directly: records go in through Sent and the rendered text comes back from
 * Render as one string. The RequestTic tests go through Run, which sets up an area and a node.
 * Node cache, configuration and setup are globals, so they must be filled before the call under
 * test.
 */
#include "requests/freqreport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/longtext.h"
#include "common/strings.h"
#include "config/datafiles_testing.h"
#include "requests/freq_testing.h"

namespace tvx {
namespace {

using testing::FreqFixture;
using testing::ReadText;
using testing::WriteAll;

struct SentFile {
  std::string name, tag;
};

// Holds one RequestContext whose sent list is a real file. The constructor names the file, SetUp
// creates it with the record size of ToBeRepRec, and TearDown closes it before the base fixture is
// torn down; Sent and Render work only between those two.
class Report : public FreqFixture {
 protected:
  void SetUp() override {
    FreqFixture::SetUp();
    c.info = Listed();
    c.entries = &entries;
    c.numberLimit = 3;
    c.sizeLimit = 100;
    c.timeLimit = 5;
    ASSERT_EQ(c.sentList.Create(static_cast<std::uint16_t>(sizeof(ToBeRepRec))), kIoOk);
  }
  void TearDown() override {
    IgnoreResult(c.sentList.Close());
    FreqFixture::TearDown();
  }
  void Sent(const std::vector<SentFile>& files) {
    for (const auto& f : files) {
      ToBeRepRec rec{};
      rec.FileName = f.name;
      rec.AreaTag = f.tag;
      AppendSentRecord(c, rec);
    }
  }
  // The report's text, its lines "|" apart.
  std::string Render(const std::string& tmpl, bool* noOutput = nullptr) {
    // The template is stored as tpl/R.apl but asked for as "R", without directory or extension.
    WriteAll(dir.dir() + "tpl/R.apl", tmpl);
    PacketRecord header{};
    MsgBaseType target = Pkt;
    PrepareReportHeader(c, true, header, target);
    MessageText text;
    bool none = false;
    // The marker keeps a template that did not open apart from a report that is merely empty,
    // which gives "".
    if (!RenderRequestReport(c, "R", header, text, none)) return "(failed)";
    if (noOutput) *noOutput = none;
    RewindMessageText(text);
    std::string out, line;
    while (ReadPartLine(text, line)) out += line + "|";
    CloseMessageText(text);
    return out;
  }
  RequestEntryList entries;
  RequestContext c;

 public:
  Report() { c.sentList.Assign(dir.file("sent.lst")); }
};

TEST_F(Report, TemplatesWithoutAndWithBlocks) {
  // AREA1 comes back after AREA2 and D1.TXT has no tag, so grouping by consecutive tag makes four
  // blocks out of five files: AREA1 with two, an untagged one, AREA2, and AREA1 again. Grouping by
  // tag alone would join A3.ZIP to the first block.
  Sent({{"A1.ZIP", "AREA1"}, {"A2.ZIP", "AREA1"}, {"D1.TXT", ""}, {"B1.ZIP", "AREA2"}, {"A3.ZIP", "AREA1"}});
  struct Case {
    const char* what;
    std::string tmpl, want;
  };
  const Case cases[] = {
      {"no blocks", "From @FREQFROM (@FREQFROMAKA) @SESSIONTYPE @RPFLIMIT/@RPSLIMIT/@RPTLIMIT\n",
       "From Re Quester (2:280/5) UNSECURE 3/100/5.00|"},
      {"areas by consecutive tag", "@AREABEGIN\nArea @FILEECHO\n@FILEBEGIN\n @FILENAME\n@END\n@END\nDone\n",
       "Area AREA1| A1.ZIP| A2.ZIP|Area | D1.TXT|Area AREA2| B1.ZIP|Area AREA1| A3.ZIP|Done|"},
      {"a file block alone", "Files:\n@FILEBEGIN\n @FILENAME\n@END\nEnd\n",
       "Files:| A1.ZIP| A2.ZIP| D1.TXT| B1.ZIP| A3.ZIP|End|"},
      {"an area block without a file block ends", "@AREABEGIN\nArea @FILEECHO\n@END\nEnd\n", "Area AREA1|End|"},
  };
  for (const auto& k : cases) EXPECT_EQ(Render(k.tmpl), k.want) << k.what;
}

// With an empty sent list a file block leaves the lines around it alone, while an area block
// vanishes whole, its literal "Area" line included.
TEST_F(Report, BlocksWithoutRecordsShowNothing) {
  EXPECT_EQ(Render("Files:\n@FILEBEGIN\n @FILENAME\n@END\nEnd\n"), "Files:|End|");
  EXPECT_EQ(Render("@AREABEGIN\nArea\n@FILEBEGIN\n @FILENAME\n@END\n@END\nEnd\n"), "End|");
}

// Answered entries are left out. Where two flags are set, the expected text fixes which one wins:
// size before password for BIG.ZIP, count before time for MANY.ZIP. An entry without flags counts
// as not found.
TEST_F(Report, RequestBlockListsUnansweredNamesWithReasons) {
  auto add = [this](const char* name, auto set) {
    RequestEntry e{};
    e.Name = name;
    set(e);
    entries.push_back(e);
  };
  add("SENT.ZIP", [](RequestEntry& e) { e.Answered = true; });
  add("NONE.ZIP", [](RequestEntry&) {});
  add("BIG.ZIP", [](RequestEntry& e) { e.OverSize = true; e.PasswordError = true; });
  add("LOCKED.ZIP", [](RequestEntry& e) { e.PasswordError = true; });
  add("MANY.ZIP", [](RequestEntry& e) { e.OverCount = true; e.OverTime = true; });
  add("SLOW.ZIP", [](RequestEntry& e) { e.OverTime = true; });
  add("", [](RequestEntry& e) { e.Answered = true; e.ServiceDone = true; });
  EXPECT_EQ(Render("@REQUESTBEGIN\n@REQUESTNAME: @REQUESTERR\n@END\n"),
            "NONE.ZIP: File not found|BIG.ZIP: File exceeds size limit|LOCKED.ZIP: Password error|"
            "MANY.ZIP: File exceeds number of files limit|SLOW.ZIP: Download time exceeds time limit|");
}

TEST_F(Report, NoMessageOutput) {
  bool none = false;
  Render("@NOMSGOUTPUT\nx\n", &none);
  EXPECT_TRUE(none);
  Render("x\n", &none);
  EXPECT_FALSE(none);
}

TEST_F(Report, Headers) {
  // akaIndex picks the sending address of the report, 2:280/2, while the operator's copy below
  // goes from 2:280/1 to 2:280/1.
  c.akaIndex = 1;
  c.packetName = dir.dir() + "out/0000ABCD.pkt";
  SetupState.DefaultFlavour = FlavourTypeSet{};
  SetupState.DefaultFlavour.include(Crash);
  PacketRecord h{};
  MsgBaseType target = Null;
  PrepareReportHeader(c, true, h, target);
  EXPECT_EQ(AddrToStr(OrigAddress(h)), "2:280/2");
  EXPECT_EQ(AddrToStr(DestAddress(h)), "2:280/5");
  EXPECT_EQ(h.Subject.str(), "File request report");
  EXPECT_EQ(h.ToName.str(), "Re Quester");
  EXPECT_EQ(h.FromName.str(), "Op Erator");
  EXPECT_EQ(h.TargetPath.str(), c.packetName);
  EXPECT_EQ(target, Pkt);
  EXPECT_TRUE(h.Flavours.has(Crash) && h.Flavours.has(Pvt) && h.Flavours.has(Lcl));

  // The same header is passed again still filled, so the copy must replace the names, subject and
  // path of the report.
  PrepareReportHeader(c, false, h, target);
  EXPECT_EQ(AddrToStr(OrigAddress(h)), "2:280/1");
  EXPECT_EQ(AddrToStr(DestAddress(h)), "2:280/1");
  EXPECT_EQ(h.Subject.str(), "CC of file request report to Re Quester, 2:280/5");
  EXPECT_EQ(h.ToName.str(), "Op Erator");
  EXPECT_EQ(h.FromName.str(), "TORVEX");
  EXPECT_NE(h.TargetPath.str(), c.packetName);
  // SetupState outlives the test, so the flavour is cleared for the tests that follow.
  SetupState.DefaultFlavour = FlavourTypeSet{};
}

// A request by mail from a known node is reported to the node's own address,
// whatever the work file names as the sender.
TEST_F(FreqFixture, MailRequestAnswersTheKnownSender) {
  NodeMGRrec node = testing::NodeRec(2, 280, 7);
  node.EmailAddress = "node@example.org";
  WriteNodes({node});
  FindNodeByEmail("node@example.org");
  ASSERT_TRUE(NodeCache.NodeFound);
  WriteAll(dir.dir() + "tpl/MAIL.apl", "Report\n");
  Cfg->FileRequest.MailReportTemplate = "MAIL";
  WriteAll(dir.file("work.rq"), "other@example.net\nNOTHERE.ZIP\n");
  // Static, because the writer below captures nothing and still has to hand its findings out.
  static std::string to, dest;
  to.clear();
  SetMessageWriter(wsTransport, [](PacketRecord& h, MessageText& text, const MessagePart&) {
    to = h.EmailAddress.str();
    dest = AddrToStr(DestAddress(h));
    DiscardMessageText(text);
    return true;
  });
  ProcessMailRequest(dir.file("work.rq"));
  // Takes the writer out again so that it does not receive the mail of later tests.
  SetMessageWriter(wsTransport, nullptr);
  EXPECT_EQ(to, "node@example.org");
  EXPECT_EQ(dest, "2:280/7");
}

// The request TIC as FTS-5006 has it: each keyword once, Crc and Size of the
// file on disk, Path with the AKA and the UTC seconds.
class RequestTic : public FreqFixture {
 protected:
  // Sends Data.Zip from AREAA to 2:280/5 and splits the TIC's lines at their first blank, so "Size
  // 1234" becomes key Size with value 1234, and a keyword alone gets an empty value. Repeated
  // keywords keep their order. ticPath holds the last TIC found, which is enough for the one file
  // sent here.
  std::map<std::string, std::vector<std::string>> Run(std::uint8_t ticMode, const std::string& password,
                                                      bool hook = true) {
    const std::string a = dir.dir() + "areaa/";
    MakeFile(a + "Data.Zip", 1234);
    FileMGRrec area = Area("AREAA", a, 'A');
    area.Description = "All the data";
    WriteAreas({area});
    NodeMGRrec node = testing::NodeRec(2, 280, 5);
    // SearchArea writes a TIC only for a node found in the cache with this flag set.
    node.TicWithFreq = true;
    node.Groups.include('A');
    node.NodeLevel = 2;
    node.TicMode = ticMode;
    node.FilePassword = password;
    WriteNodes({node});
    FindNode(node.Address);
    Cfg->FileRequest.UnknownGroups.include('A');
    Cfg->Akas[0] = netaddress{2, 280, 1, 0};
    if (hook)
      RequestHooks.fileDescription = [](const std::string&, const std::string&, bool, StringRecord& d) {
        TextSet(d, "First line\rSecond line");
      };
    RequestEntryList entries;
    ParseRequestList("data.zip", entries);
    RequestInfo info = Listed();
    ProcessFileRequest(entries, 0, "", info);
    std::map<std::string, std::vector<std::string>> keys;
    for (const auto& e : std::filesystem::directory_iterator(dir.dir() + "tic/")) {
      ticPath = e.path().string();
      std::string text = ReadText(ticPath), line;
      EXPECT_EQ(text.find('\n') > 0 && text[text.find('\n') - 1] == '\r', true);
      for (char ch : text) {
        if (ch == '\r') continue;
        if (ch != '\n') {
          line += ch;
          continue;
        }
        const auto blank = line.find(' ');
        keys[line.substr(0, blank)].push_back(blank == std::string::npos ? "" : line.substr(blank + 1));
        line.clear();
      }
    }
    return keys;
  }
  // Works out the CRC-32 with another implementation, as eight upper-case hex digits. When the
  // command cannot be run the result is empty, which makes the comparison fail rather than pass.
  static std::string PythonCrc(const std::string& path) {
    FILE* p = ::popen(("python3 -c \"import zlib,sys;print('%08X' % zlib.crc32(open(sys.argv[1],'rb').read()))\" '" +
                       path + "'").c_str(), "r");
    char buf[32] = {};
    const bool got = p && std::fgets(buf, sizeof buf, p);
    if (p) ::pclose(p);
    std::string s = got ? buf : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  std::string ticPath;
};

TEST_F(RequestTic, NormalMode) {
  auto k = Run(1, "");
  // Looking up an absent keyword gives an empty vector, so a missing one counts as 0 and a doubled
  // one as 2.
  for (const char* once : {"Area", "Origin", "From", "File", "Size", "Crc", "Path", "Seenby", "Pw"})
    EXPECT_EQ(k[once].size(), 1u) << once;
  EXPECT_EQ(k["Area"][0], "AREAA");
  EXPECT_EQ(k["Origin"][0], "2:280/1");
  EXPECT_EQ(k["From"][0], "2:280/1");
  EXPECT_EQ(k["Seenby"][0], "2:280/1");
  EXPECT_EQ(k["File"][0], "Data.Zip");
  EXPECT_EQ(k["Size"][0], "1234");
  EXPECT_EQ(k["Crc"][0], PythonCrc(dir.dir() + "areaa/Data.Zip"));
  EXPECT_EQ(k["Crc"][0].size(), 8u);
  EXPECT_EQ(k["Pw"][0], "");
  ASSERT_EQ(k["Path"].size(), 1u);
  const std::string path = k["Path"][0];
  ASSERT_EQ(path.rfind("2:280/1 ", 0), 0u) << path;
  // "2:280/1 " is eight characters, so the number starts at index 8, and stoll stops at whatever
  // follows it.
  const long long seconds = std::stoll(path.substr(8));
  EXPECT_GE(seconds, 1798372800LL);
  EXPECT_LT(seconds, 1798372800LL + 600);
  EXPECT_EQ(k["Desc"], (std::vector<std::string>{"First line", "Second line"}));
  EXPECT_TRUE(k["Ldesc"].empty());
  EXPECT_TRUE(k["Areadesc"].empty());
  EXPECT_EQ(k["Created"].size(), 1u);
  const auto lines = ResponseLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "-" + ticPath), lines.end());
}

TEST_F(RequestTic, DescriptionFromTheAreaListing) {
  std::filesystem::create_directories(dir.dir() + "areaa");
  // The listing has to be in the area before Run, which is told here to leave the description hook
  // alone.
  WriteAll(dir.dir() + "areaa/FILES.BBS", "Data.Zip  Listed in the area\r\n");
  auto k = Run(1, "", false);
  EXPECT_EQ(k["Desc"], std::vector<std::string>{"Listed in the area"});
}

TEST_F(RequestTic, AdvancedMode) {
  // Under this mask a file created with the usual 0666 would end up as 0644, so the 0640 below
  // shows that the mode is chosen for the TIC.
  testing::UmaskScope umask(022);
  auto k = Run(2, "TicPw");
  EXPECT_EQ(k["Areadesc"], std::vector<std::string>{"All the data"});
  EXPECT_EQ(k["Desc"], std::vector<std::string>{"First line"});
  EXPECT_EQ(k["Ldesc"], (std::vector<std::string>{"First line", "Second line"}));
  EXPECT_EQ(k["Pw"], std::vector<std::string>{"TicPw"});
  // It carries the link's password: no one beyond the owner's group reads it.
  EXPECT_EQ(testing::ModeOf(ticPath), 0640u);
}

}  // namespace
}  // namespace tvx
