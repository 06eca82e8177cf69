// The Rp command as a program: tvfreq run as a mailer runs it, from its own setup
// directory (TORVEX), with an SRIF file; and binkd running it for a real session.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/strings.h"
#include "common/testing/peer_support.h"
#include "common/testing/test_support.h"
#include "config/datafiles.h"
#include "config/setupfile.h"
#include "msgbase/msg_pkt.h"

namespace tvx {
namespace {

using testing::FreePort;
using testing::ReadText;
using testing::StartBinkd;
using testing::StopProcess;
using testing::WaitEnd;
using testing::WaitPortOpen;
using testing::TempDir;
using testing::TorvexEnv;
using testing::WriteAll;

void MakeFile(const std::string& path, std::size_t size) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  WriteAll(path, std::string(size, 'x'));
}

// A setup directory for tvfreq: request directories "pub" (everyone) and "prot"
// (password "Sesame"), a report template listing what was not sent.
struct FreqSetup {
  // d must end in "/", since every path is made by plain joining.
  explicit FreqSetup(const std::string& d) : dir(d) {
    // tvfreq runs as another process, so the settings reach it only through the setup.tvx saved at
    // the end; a field changed in Image after Save has no effect on it.
    TSetupFile f;
    f.SetDefaults();
    TORVEXcfg& c = f.Image;
    c.Akas[0] = netaddress{2, 280, 1, 0};
    c.LogFile = dir + "freq.log";
    c.OutboundPath = dir + "out/";
    c.InboundPath = dir + "in/";
    c.TemplatePath = dir + "tpl/";
    c.WorkPath = dir + "work/";
    c.FileRequest.DirList = dir + "dirs.lst";
    c.FileRequest.ReportTemplate = "REPORT";
    // The tests rely on this style: their response lines start with "+" or "-" followed by the
    // path.
    c.FileRequest.ResponseStyle = 0;
    for (const char* sub : {"out", "in", "tpl", "work"}) std::filesystem::create_directories(dir + sub);
    // The line between @REQUESTBEGIN and @END is written per unsent name, which gives texts such
    // as "secret.zip: Password error" that the tests look for.
    WriteAll(dir + "tpl/REPORT.apl", "Files for @FREQFROM\n@REQUESTBEGIN\n@REQUESTNAME: @REQUESTERR\n@END\n");
    // A "/" leads the password in this list, while a requester writes it with "!", as in
    // "secret.zip !Sesame".
    WriteAll(dir + "dirs.lst", dir + "pub/\n" + dir + "prot/ /Sesame\n");
    MakeFile(dir + "pub/Hello.Txt", 100);
    MakeFile(dir + "pub/other.zip", 200);
    MakeFile(dir + "pub/other2.zip", 300);
    MakeFile(dir + "prot/Secret.Zip", 400);
    // Lies beside pub, so "../outside.txt" seen from pub names a file that does exist; the refusal
    // the tests expect is then not due to a missing file.
    MakeFile(dir + "outside.txt", 50);
    // EXPECT, because gtest's ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(f.Save(dir + "setup.tvx"));
  }
  std::string dir;
};

// The texts of the messages of every packet in dir.
std::string PacketTexts(const std::string& dir) {
  std::string all;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    // Only these two spellings of the extension are taken; a packet that does not open is passed
    // over and shows up as text missing from the result.
    if (e.path().extension() != ".pkt" && e.path().extension() != ".PKT") continue;
    auto pkt = TPktFile::OpenReadOnly(e.path().string());
    if (!pkt) continue;
    TPktMessage m;
    while (pkt->ReadMessage(m)) all += m.Subject + "\r" + m.Text + "\r";
  }
  return all;
}

// Follows one request from the SRIF file through the program to the response list, the report
// packet and the log.
TEST(FreqDriver, SrifRequestThroughTheProgram) {
  TempDir t;
  FreqSetup setup(t.dir());
  // Four names on three lines: hello.txt must match Hello.Txt despite the case, the wildcard finds
  // two files, and secret.zip comes without its password. That makes three files to send and two
  // names to report.
  WriteAll(t.file("call.req"), "hello.txt\r\nOTHER*.ZIP secret.zip\r\n../outside.txt\r\n");
  WriteAll(t.file("call.srf"), "Sysop Joe Random\r\nAKA 2:280/5@fidonet\r\nBaud 33600\r\nRequestList " +
                                   t.file("call.req") + "\r\nResponseList " + t.file("call.rsp") +
                                   "\r\nRemoteStatus UNPROTECTED\r\nSystemStatus LISTED\r\n");
  // Set before RunProcess and kept in scope over it, so that the program started there finds this
  // setup directory.
  TorvexEnv env(t.dir());
  ProcessSpec spec;
  spec.program = TVX_TVFREQ_PATH;
  spec.args = {"RP", "-SRIF", t.file("call.srf")};
  spec.out.kind = StreamKind::Pipe;
  const ProcessResult r = RunProcess(spec);
  ASSERT_TRUE(r.started) << r.reason;
  EXPECT_EQ(r.status(), 0);
  const std::string response = ReadText(t.file("call.rsp"));
  std::vector<std::string> lines;
  std::string line;
  for (char ch : response) {
    // Only an LF ends a line: text after the last LF is dropped and a CR would stay in the line,
    // so the checks below also prove that each line ends in a bare LF.
    if (ch == '\n') lines.push_back(line), line.clear();
    else line += ch;
  }
  // One report packet and three files.
  ASSERT_EQ(lines.size(), 4u) << response;
  // The packet's name is not known beforehand, so only the mark and the directory are compared: 1
  // for the "-", the length of t.dir(), and 4 for "out/".
  EXPECT_EQ(lines[0].substr(0, 1 + t.dir().size() + 4), "-" + t.dir() + "out/");
  // A set, because the order of the files does not matter; only the packet has to come first.
  const std::set<std::string> files(lines.begin() + 1, lines.end());
  EXPECT_EQ(files, (std::set<std::string>{"+" + t.dir() + "pub/Hello.Txt", "+" + t.dir() + "pub/other.zip",
                                          "+" + t.dir() + "pub/other2.zip"}));
  // The program erases the request list once it has answered it.
  EXPECT_FALSE(std::filesystem::exists(t.file("call.req")));
  const std::string report = PacketTexts(t.dir() + "out/");
  EXPECT_NE(report.find("secret.zip: Password error"), std::string::npos) << report;
  EXPECT_NE(report.find("../outside.txt: File not found"), std::string::npos) << report;
  // The password stands in dirs.lst, which the program reads, but must not be written to the log.
  EXPECT_EQ(ReadText(t.file("freq.log")).find("Sesame"), std::string::npos);
}

// A mailer reads the exit code: every refusal and failure ends with 254, the usage
// text with 0 only when it was asked for.
TEST(FreqDriver, ExitCodesTellTheMailerHowItWent) {
  TempDir t;
  FreqSetup setup(t.dir());
  std::filesystem::create_directory(t.file("empty"));
  // A directory under the response file's name makes creating the file fail even for root, which
  // file permissions would not.
  std::filesystem::create_directory(t.file("rsp.dir"));
  const std::string srif = "Sysop Joe\r\nAKA 2:280/5\r\nRemoteStatus UNPROTECTED\r\nSystemStatus LISTED\r\n";
  // none.req is never made, so reading the request list is what fails.
  WriteAll(t.file("noreq.srf"), srif + "RequestList " + t.file("none.req") + "\r\nResponseList " + t.file("a.rsp") + "\r\n");
  WriteAll(t.file("badrsp.srf"), srif + "RequestList " + t.file("b.req") + "\r\nResponseList " + t.file("rsp.dir") + "\r\n");
  WriteAll(t.file("good.srf"), srif + "RequestList " + t.file("c.req") + "\r\nResponseList " + t.file("c.rsp") + "\r\n");
  struct Case {
    std::vector<std::string> args;
    std::string torvex;  // the setup directory
    int status;
    const char* says;    // on standard output or error
  } cases[] = {
      {{"--help"}, t.dir(), 0, "Usage: tvfreq RP -SRIF"},
      {{"-h"}, t.dir(), 0, "Usage: tvfreq RP -SRIF"},
      {{"-?"}, t.dir(), 0, "Usage: tvfreq RP -SRIF"},
      {{}, t.dir(), 254, "Usage: tvfreq RP -SRIF"},
      {{"SOMETHING"}, t.dir(), 254, "Usage: tvfreq RP -SRIF"},
      {{"RP"}, t.dir(), 254, "Invalid command line options: "},
      {{"RP", "-SRIF", "/nonexistent/call.srf"}, t.dir(), 254, "Invalid SRIF file: -SRIF /nonexistent/call.srf"},
      {{"RP", "-SRIF", t.file("noreq.srf")}, t.dir(), 254, "Unable to read request file: "},
      {{"RP", "-SRIF", t.file("badrsp.srf")}, t.dir(), 254, "Unable to create response file: "},
      {{"RP", "-SRIF", t.file("good.srf")}, t.file("empty"), 254, "setup.tvx"},
      {{"RP", "-SRIF", t.file("good.srf")}, t.dir(), 0, "Processing file request from 2:280/5"},
  };
  for (const auto& c : cases) {
    // Each case starts without a log, or a text left by an earlier case could satisfy the search
    // below.
    std::filesystem::remove(t.file("freq.log"));
    WriteAll(t.file("b.req"), "hello.txt\r\n");
    // A run that answers erases its list, so the lists are written anew for each case.
    WriteAll(t.file("c.req"), "hello.txt\r\n");
    TorvexEnv env(c.torvex);
    ProcessSpec spec;
    spec.program = TVX_TVFREQ_PATH;
    spec.args = c.args;
    std::string out, err;
    spec.out.kind = spec.err.kind = StreamKind::Pipe;
    spec.outText = &out;
    spec.errText = &err;
    const ProcessResult r = RunProcess(spec);
    ASSERT_TRUE(r.started) << r.reason;
    // The texts come out in different places: usage on standard output when asked for, else on
    // standard error, and others in the log once the setup is loaded. All three are searched
    // together.
    const std::string shown = out + err + ReadText(t.file("freq.log"));
    // The first argument is guarded because back() on the empty list of the no-argument case would
    // be undefined.
    EXPECT_EQ(r.status(), c.status) << (c.args.empty() ? "" : c.args.back()) << "\n" << shown;
    EXPECT_NE(shown.find(c.says), std::string::npos) << shown;
  }
}

// Node A (2:280/5) asks node B (2:280/1, this system through tvfreq) for files in
// a binkp session on the loopback interface.
class Binkd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::HaveProgram(testing::kBinkdPath)) GTEST_SKIP() << "binkd is not installed (Debian package binkd)";
    a = t.dir() + "a/";
    b = t.dir() + "b/";
    for (const auto& d : {a + "outb", a + "inb", b + "outb", b + "inb"}) std::filesystem::create_directories(d);
    // B's directory is also tvfreq's setup directory, whose main address 2:280/1 is the one binkd
    // gives for B below.
    setup = std::make_unique<FreqSetup>(b);
    // Both ports are picked before either configuration is written, as each file names its own
    // port and the other node's.
    portA = FreePort();
    portB = FreePort();
    // The exec line makes binkd run tvfreq on an arriving *.req, with *S replaced by the SRIF
    // file's name. Both inbound settings point to one directory, and the password "Session" must
    // be the same in A's file.
    WriteAll(b + "binkd.cfg", "log " + b + "binkd.log\nloglevel 6\ndomain fidonet " + b +
                                  "outb 2\naddress 2:280/1@fidonet\nsysname \"B\"\nsysop \"Op\"\nlocation \"Here\"\nnodeinfo 115200,TCP,BINKP\niport " + std::to_string(portB) +
                                  "\ninbound " + b + "inb\ninbound-nonsecure " + b + "inb\npid-file " + b +
                                  "binkd.pid\nexec \"" + TVX_TVFREQ_PATH + " RP -SRIF *S\" *.req\nnode 2:280/5@fidonet 127.0.0.1:" +
                                  std::to_string(portA) + " Session\n");
    WriteAll(a + "binkd.cfg", "log " + a + "binkd.log\nloglevel 6\ndomain fidonet " + a +
                                  "outb 2\naddress 2:280/5@fidonet\nsysname \"A\"\nsysop \"Op\"\nlocation \"There\"\nnodeinfo 115200,TCP,BINKP\niport " + std::to_string(portA) +
                                  "\ninbound " + a + "inb\ninbound-nonsecure " + a + "inb\npid-file " + a +
                                  "binkd.pid\nnode 2:280/1@fidonet 127.0.0.1:" + std::to_string(portB) + " Session\n");
    // Must come before StartBinkd: the server inherits the environment and hands it on to the
    // tvfreq it runs.
    env = std::make_unique<TorvexEnv>(b);
    server = StartBinkd({"-s", b + "binkd.cfg"}, b + "console.log");
    // The client polls once, so the server has to be listening before a test begins.
    ASSERT_TRUE(WaitPortOpen(portB, 5)) << ReadText(b + "console.log");
  }
  // gtest calls this after a skipped or failed SetUp too; server is still -1 when binkd was not
  // started.
  void TearDown() override {
    StopProcess(server);
  }
  // A polls B with the request list; the names of the files A received.
  std::set<std::string> Poll(const std::string& request) {
    // What an earlier poll received is removed, so that the result holds this session's files
    // only.
    for (const auto& e : std::filesystem::directory_iterator(a + "inb")) std::filesystem::remove_all(e.path());
    // The name is the called node in hex, four digits each for net and node: 280 is 0118 and 1 is
    // 0001.
    WriteAll(a + "outb/01180001.req", request);
    const pid_t client = StartBinkd({"-p", "-P", "2:280/1@fidonet", a + "binkd.cfg"}, a + "console.log");
    // EXPECT again, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(WaitEnd(client, 60)) << ReadText(a + "binkd.log");
    std::set<std::string> got;
    for (const auto& e : std::filesystem::directory_iterator(a + "inb"))
      if (e.is_regular_file()) got.insert(e.path().filename().string());
    return got;
  }
  TempDir t;
  std::string a, b;
  std::unique_ptr<FreqSetup> setup;
  std::unique_ptr<TorvexEnv> env;
  int portA = 0, portB = 0;
  pid_t server = -1;
};

TEST_F(Binkd, SessionGetsExactlyWhatIsRequestable) {
  // The last name, "..", is a directory; it must bring no file.
  auto got = Poll("hello.txt\r\nOTHER*.ZIP\r\nSECRET.ZIP\r\n../outside.txt\r\n..\r\n");
  std::set<std::string> files, packets;
  // Splits the names by extension, as the packet's name is not known beforehand. The size test
  // comes first because size() - 4 would wrap around for a shorter name and substr would throw.
  for (const auto& n : got) (n.size() > 4 && UpStr(n.substr(n.size() - 4)) == ".PKT" ? packets : files).insert(n);
  EXPECT_EQ(files, (std::set<std::string>{"Hello.Txt", "other.zip", "other2.zip"})) << ReadText(b + "binkd.log");
  ASSERT_EQ(packets.size(), 1u);
  // Read before the next Poll, which empties A's inbound.
  const std::string report = PacketTexts(a + "inb/");
  EXPECT_NE(report.find("SECRET.ZIP: Password error"), std::string::npos) << report;
  EXPECT_NE(report.find("../outside.txt: File not found"), std::string::npos) << report;

  // The name refused above is now sent with its password, which shows that only the password was
  // lacking.
  got = Poll("secret.zip !Sesame\r\n");
  EXPECT_TRUE(got.contains("Secret.Zip")) << ReadText(b + "binkd.log");
  EXPECT_FALSE(got.contains("outside.txt"));
}

}  // namespace
}  // namespace tvx
