// tvrobot end to end: a netmail folder of requests for both robots and several
// nodes (written by our own *.MSG writer and, when it is installed, by crashwrite
// and tossed by crashmail) is answered by "tvrobot MGR"; a "tvrobot FAKEMGR"
// request makes its change without a password.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/process.h"
#include "config/exports.h"
#include "config/setupfile.h"
#include "msgbase/crashmail_testing.h"
#include "msgbase/msg_pkt.h"
#include "robots/areamgr_testing.h"

namespace tvx {
namespace {

using testing::Addr;
using testing::ReadText;
using testing::RunQuiet;
using testing::WriteAll;
namespace fs = std::filesystem;

// Sets TORVEX for the life of the object, then puts the former value back or removes the variable
// if there was none, so one run's folder does not carry over into the next.
class TorvexDir {
 public:
  explicit TorvexDir(const std::string& value) {
    // The old value is copied into a string before setenv, because the pointer from getenv may
    // stop being valid once the variable changes. had_ tells a variable that was set but empty
    // from one that was not set.
    if (const char* old = std::getenv("TORVEX")) saved_ = old, had_ = true;
    ::setenv("TORVEX", value.c_str(), 1);
  }
  ~TorvexDir() {
    if (had_)
      ::setenv("TORVEX", saved_.c_str(), 1);
    else
      ::unsetenv("TORVEX");
  }
  // A copy would restore the environment a second time, possibly over a newer value.
  TorvexDir(const TorvexDir&) = delete;
  TorvexDir& operator=(const TorvexDir&) = delete;

 private:
  std::string saved_;
  bool had_ = false;
};

// Builds a complete setup in a temporary folder and runs the real tvrobot program on it. The robot
// is a separate process, so the tests judge it by its exit code, its output and the files it
// leaves behind.
class RobotDriver : public testing::AreaMgrFixture {
 protected:
  void SetUp() override {
    AreaMgrFixture::SetUp();
    net_ = dir.dir() + "netmail/";
    for (const char* d : {"netmail", "out", "work"}) fs::create_directories(dir.file(d));
    TSetupFile f;
    f.SetDefaults();
    TORVEXcfg& c = f.Image;
    c.Akas[0] = Addr(2, 280, 1);
    c.SysopName = "Sys Op";
    c.LogFile = dir.file("torvex.log");
    // Incoming and outgoing netmail share one folder, so Folder() finds the replies next to the
    // requests.
    c.NetmailPath = net_;
    c.NetmailOutPath = net_;
    c.OutboundPath = dir.dir() + "out/";
    c.WorkPath = dir.dir() + "work/";
    c.TemplatePath = dir.dir();
    c.AreaMgrCommands = 0xFFFF;
    // With this off, FinishMessage erases a request whose sender is known. The tests rely on that
    // for 2.msg and 3.msg.
    c.KeepAreaMgrRequests = false;
    ASSERT_TRUE(f.Save(dir.file("setup.tvx")));
    // Node 5 gets the default password of Node() and node 6 its own. 2:280/7 is left out on
    // purpose and plays the unknown sender.
    NodeMGRrec five = Node(Addr(2, 280, 5), "Far Sysop");
    five.Groups.include('A');
    NodeMGRrec six = Node(Addr(2, 280, 6), "Other Sysop", "OTHERPW");
    six.Groups.include('A');
    Nodes({five, six});
    FileMGRrec files = testing::FAreaRec("FILES");
    files.Description = "All the files";
    FAreas({files});
    EchoMGRrec conf = testing::MAreaRec("CONF");
    conf.Description = "Chat";
    MAreas({conf});
    // The child process opens these files itself, so the fixture closes them first. Linked() opens
    // them again for each look.
    CloseNodeFile();
    CloseFAreasFile();
    CloseMAreasFile();
    // Crashmail's spelling of the folder and its high-water mark.
    WriteAll(net_ + "1.msg", std::vector<std::uint8_t>(190, 0));
  }
  // Returns the exit status. If asked, it also hands back the standard output followed by the
  // error output, so a caller can search both without knowing which stream was used.
  int Run(const std::vector<std::string>& args, std::string* shown = nullptr) {
    // Must live until RunProcess returns, since the child finds its setup through this variable.
    TorvexDir env(dir.dir());
    ProcessSpec spec;
    spec.program = TVX_TVROBOT_PATH;
    spec.args = args;
    std::string out, err;
    spec.out.kind = spec.err.kind = StreamKind::Pipe;
    spec.outText = &out;
    spec.errText = &err;
    const ProcessResult r = RunProcess(spec);
    EXPECT_TRUE(r.started) << r.reason;
    if (shown) *shown = out + err;
    return r.status();
  }
  // Link status of a node in an area, read afresh from disk so that it shows what the child wrote.
  // The result is 0 both when the area does not exist and when the node has no link to it.
  std::uint8_t Linked(bool file, const char* tag, netaddress who) {
    bool found = false;
    std::uint8_t status = 0;
    if (file) {
      OpenFAreasFile();
      // ExportFind looks at the current area record, which belongs to the tag only once the find
      // has succeeded. The short circuit keeps that order.
      found = FindFAreaByTag(tag) && ExportFind(CurFArea.Links, who, status);
      CloseFAreasFile();
    } else {
      OpenMAreasFile();
      found = FindMAreaByTag(tag) && ExportFind(CurMArea.Links, who, status);
      CloseMAreasFile();
    }
    return found ? status : 0;
  }
  // Every message of the folder but the high-water mark: to-name | subject | text.
  std::vector<std::string> Folder() {
    std::vector<std::string> all;
    // The iterator gives no fixed order, so the tests join the entries and search the text instead
    // of comparing by position.
    for (const auto& e : fs::directory_iterator(net_)) {
      if (e.path().filename() == "1.msg") continue;
      auto m = TMsgFile::OpenReadOnly(e.path().string());
      all.push_back(m->To() + "|" + m->Subject() + "|" + m->Text());
    }
    return all;
  }
  std::string net_;
};

TEST_F(RobotDriver, AnswersAFolderOfRequests) {
  Request("netmail/2.msg", Addr(2, 280, 5), Addr(2, 280, 1), "SECRET", "+FILES\r%TICK NONE\r", "TORVEX");
  Request("netmail/3.msg", Addr(2, 280, 6), Addr(2, 280, 1), "WRONG", "+CONF\r", "AreaMgr");
  Request("netmail/4.msg", Addr(2, 280, 7), Addr(2, 280, 1), "NEW", "+CONF\r", "AreaMgr");
  Request("netmail/5.msg", Addr(2, 280, 5), Addr(2, 280, 1), "SECRET", "+CONF\r", "Somebody else");
  const bool crashmail = testing::Installed("crashmail") && testing::Installed("crashwrite");
  const std::string a = dir.dir() + "cm/";
  if (crashmail) {
    testing::WriteCrashmailSettings(
        a + "prefs", a,
        "AKA 2:280/1.0\nNODE 2:280/5.0 \"\" \"\" PACKNETMAIL\nNODE 2:280/6.0 \"\" \"\" PACKNETMAIL\n"
        "NODE 2:280/7.0 \"\" \"\" PACKNETMAIL\nROUTE \"2:*\" \"2:280/5.0\" 2:280/1.0\n"
        "NETMAIL \"NETMAIL\" 2:280/1.0 MSG \"" + net_ + "\"\nAREA \"BAD\" 2:280/1.0 MSG \"" + a + "bad\"\n");
    // The tossed request gives its password in lower case and adds a switch. It passes because the
    // subject is put in capitals before it is split, and the comparison ignores case.
    WriteAll(a + "body.txt", std::string("+CONF\n"));
    ASSERT_EQ(RunQuiet("crashwrite DIR " + a + "toss FROMNAME \"Far Sysop\" FROMADDR 2:280/5 TONAME \"AreaMgr\" "
                       "TOADDR 2:280/1 SUBJECT \"secret -q\" TEXT " + a + "body.txt"),
              0);
    ASSERT_EQ(RunQuiet("crashmail SETTINGS " + a + "prefs TOSSDIR " + a + "toss NOSECURITY"), 0);
  }
  std::string shown;
  EXPECT_EQ(Run({"MGR"}, &shown), 11) << shown;
  const std::string log = ReadText(dir.file("torvex.log"));

  // A new file area link is stored as status 1, a new conference link as status 3.
  EXPECT_EQ(Linked(true, "FILES", Addr(2, 280, 5)), 1);
  EXPECT_EQ(Linked(false, "CONF", Addr(2, 280, 6)), 0) << "wrong password";
  EXPECT_EQ(Linked(false, "CONF", Addr(2, 280, 7)), 0) << "unknown sender";
  // Only the tossed message can link node 5 to CONF. 5.msg asks for the same thing but its
  // addressee is not a robot, so without crashmail the status stays 0.
  EXPECT_EQ(Linked(false, "CONF", Addr(2, 280, 5)), crashmail ? 3 : 0) << log;
  OpenNodeFile();
  FindNode(Addr(2, 280, 5));
  // The word NONE travels as code 2 in the request and ends as 0 in the node record.
  EXPECT_EQ(NodeCache.CurNode.TicMode, 0);
  CloseNodeFile();
  EXPECT_FALSE(fs::exists(net_ + "2.msg"));
  EXPECT_FALSE(fs::exists(net_ + "3.msg")) << "a known sender's request is erased";
  ASSERT_TRUE(fs::exists(net_ + "4.msg")) << "kept for the sysop";
  EXPECT_TRUE(TMsgFile::OpenReadOnly(net_ + "4.msg")->HasAttr(kMsgAttrReceived));
  ASSERT_TRUE(fs::exists(net_ + "5.msg")) << "not addressed to a robot";
  EXPECT_FALSE(TMsgFile::OpenReadOnly(net_ + "5.msg")->HasAttr(kMsgAttrReceived));

  std::string replies;
  for (const std::string& m : Folder()) replies += m + "\n";
  EXPECT_NE(replies.find("Far Sysop|TORVEX receipt|"), std::string::npos) << replies;
  EXPECT_NE(replies.find("You will no longer receive .TIC files.\r"), std::string::npos) << replies;
  EXPECT_NE(replies.find("Added  : FILES, All the files\r"), std::string::npos) << replies;
  EXPECT_NE(replies.find("Other Sysop|AreaMgr receipt|"), std::string::npos) << replies;
  EXPECT_NE(replies.find("Invalid or missing password for 2:280/6. Please contact Sys Op.\r"), std::string::npos);
  EXPECT_NE(replies.find("2:280/7 is not allowed to make AreaMgr requests."), std::string::npos) << replies;
  EXPECT_EQ((log + replies).find("WRONG"), std::string::npos) << "no password in a log or a reply";
  EXPECT_NE(log.find("Invalid password from 2:280/6"), std::string::npos) << log;

  if (crashmail) {
    EXPECT_NE(replies.find("Added  : CONF, Chat\r"), std::string::npos) << replies;
    // Exporting the folder shows that a foreign program can read the replies tvrobot wrote.
    ASSERT_EQ(RunQuiet("crashmail SETTINGS " + a + "prefs SCAN"), 0);
    std::string exported;
    for (const auto& e : fs::directory_iterator(a + "out")) {
      if (e.path().extension() != ".pkt") continue;
      auto pkt = TPktFile::OpenReadOnly(e.path().string());
      TPktMessage m;
      while (pkt && pkt->ReadMessage(m)) exported += m.ToName + "|" + m.Subject + "|" + m.Text + "\n";
    }
    EXPECT_NE(exported.find("Far Sysop|AreaMgr receipt|"), std::string::npos) << exported;
    EXPECT_NE(exported.find("Added  : CONF, Chat\r"), std::string::npos) << exported;
  } else {
    std::cout << "crashmail is not installed (Debian package crashmail): its part of the folder is left out\n";
  }
}

// Node 6 has a password and none is given here. The changes must still reach the area files, with
// status 3 for the conference and 1 for the file area.
TEST_F(RobotDriver, FakeRequestWithoutPassword) {
  std::string shown;
  EXPECT_EQ(Run({"FAKEMGR", "2:280/6", "+CONF"}, &shown), 11) << "netmail written: " << shown;
  EXPECT_EQ(Linked(false, "CONF", Addr(2, 280, 6)), 3);
  EXPECT_NE(ReadText(dir.file("torvex.log")).find("Process FakeReq for 2:280/6"), std::string::npos);
  EXPECT_EQ(Run({"FAKEFIX", "2:280/6", "+FILES"}), 11);
  EXPECT_EQ(Linked(true, "FILES", Addr(2, 280, 6)), 1);
  // Without arguments the usage text goes to the error stream, which Run() appends to the shown
  // text.
  EXPECT_NE(Run({}, &shown), 0);
  EXPECT_NE(shown.find("Usage: tvrobot MGR"), std::string::npos);
}

}  // namespace
}  // namespace tvx
