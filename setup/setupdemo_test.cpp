// The setup program's start end to end: setupdemo in a tmux pane on a scratch directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/terminal_test_support.h"
#include "common/testing/test_support.h"
#include "config/datafiles_testing.h"
#include "config/exports.h"
#include "config/records/config.h"

namespace tvx {
namespace {

using testing::ShellQuote;

std::string DemoScript(const testing::TempDir& dir, const testing::TempDir& data, const std::string& words = "") {
  // Run in the data directory: files named without a directory (templates with no
  // template path) land there.
  return testing::EndToEndScript(dir, "cd " + ShellQuote(data.dir()) + " && " + ShellQuote(TVX_SETUPDEMO_PATH) + " " +
                                          ShellQuote(data.dir()) + (words.empty() ? "" : " " + words));
}

// A first run that creates "setup.tvx" in data and leaves at once.
::testing::AssertionResult MakeSetup(const testing::TempDir& data);

// Answers the question of a missing "setup.tvx".
::testing::AssertionResult Started(testing::TmuxTerminal& term) {
  if (!term.WaitFor("File not found, create a new one?")) return ::testing::AssertionFailure() << term.Screen();
  term.Keys("Y");
  return ::testing::AssertionSuccess();
}

// A configuration with the record sizes of data's "setup.tvx" (MaxExports at 15118),
// so that data files written here have the sizes the program expects.
std::unique_ptr<TORVEXcfg> RecordSizesOf(const testing::TempDir& data) {
  auto cfg = std::make_unique<TORVEXcfg>();
  cfg->MaxExports = testing::ReadAll(data.file("setup.tvx"))[15118];
  SetDerivedValues(*cfg);
  return cfg;
}

::testing::AssertionResult MakeSetup(const testing::TempDir& data) {
  testing::TempDir dir;
  testing::TmuxTerminal term(dir, DemoScript(dir, data, "uplinks"));
  if (!Started(term) || !term.WaitFor("Uplink requests")) return ::testing::AssertionFailure() << term.Screen();
  term.Keys("Escape");
  return testing::EndedCleanly(dir, term);
}

// The first run creates "setup.tvx", edits three values and saves them; the second, on
// a version-17 copy, shows the upgrade note and keeps a backup; a damaged file is refused.
TEST(SetupDemoInTmux, CreateEditSaveUpgradeAndRefuse) {
  TVX_NEED_TMUX();
  testing::TempDir data;
  {
    testing::TempDir dir;
    testing::TmuxTerminal term(dir, DemoScript(dir, data));
    ASSERT_TRUE(term.WaitFor("File not found, create a new one?")) << term.Screen();
    term.Keys("Y");
    ASSERT_TRUE(term.WaitFor("Setup demo")) << term.Screen();
    EXPECT_NE(term.Screen().find(" setup program"), std::string::npos);
    term.Keys("Enter");  // the message base: JAM with a lower-case path
    ASSERT_TRUE(term.WaitFor("Msg base")) << term.Screen();
    term.Keys("Enter");
    ASSERT_TRUE(term.WaitFor("Select")) << term.Screen();
    term.Keys("Down Down Down Down Down Enter");
    ASSERT_TRUE(term.WaitFor("Name")) << term.Screen();
    term.Keys("Down Enter /bbs/jam/bad Enter");
    ASSERT_TRUE(term.WaitFor("/bbs/jam/bad")) << term.Screen();
    term.Keys("Escape Down Enter");  // the address window: no AKA is set, so Enter is refused
    ASSERT_TRUE(term.WaitFor("Addresses")) << term.Screen();
    term.Keys("Enter Escape Down Enter");  // the days
    ASSERT_TRUE(term.WaitFor("Saturday")) << term.Screen();
    term.Keys("Enter Down Enter Escape Escape");
    ASSERT_TRUE(testing::EndedCleanly(dir, term));
    const std::string out = term.Screen();
    EXPECT_NE(out.find("read=True saved=True"), std::string::npos) << out;
    EXPECT_NE(out.find("base=5 /bbs/jam/bad aka=0 days=SM-----"), std::string::npos) << out;
  }
  std::vector<std::uint8_t> setup = testing::ReadAll(data.file("setup.tvx"));
  ASSERT_EQ(setup.size(), 17884u);
  EXPECT_EQ(setup[15233], 5);  // BadMailBase.Kind: JAM
  EXPECT_EQ(std::string(setup.begin() + 15237, setup.begin() + 15237 + setup[15236]), "/bbs/jam/bad");

  setup[0] = 17;
  testing::WriteAll(data.file("setup.tvx"), setup);
  {
    testing::TempDir dir;
    testing::TmuxTerminal term(dir, DemoScript(dir, data), 132, 43);
    ASSERT_TRUE(term.WaitFor("setup.tvx file updated to new version level")) << term.Screen();
    term.Keys("Enter");
    ASSERT_TRUE(term.WaitFor("Setup demo")) << term.Screen();
    std::string bar;
    for (int i = 0; i < 132; ++i) bar += "\u2550";  // the double line above the status row
    EXPECT_NE(term.Screen().find(bar), std::string::npos) << term.Screen();
    term.Keys("Escape");
    ASSERT_TRUE(testing::EndedCleanly(dir, term));
    EXPECT_EQ(testing::ReadAll(data.file("setup.bak")), setup);
    EXPECT_EQ(testing::ReadAll(data.file("setup.tvx"))[0], 18);
  }
  testing::WriteAll(data.file("setup.tvx"), std::vector<std::uint8_t>(100, 1));
  {
    testing::TempDir dir;
    testing::TmuxTerminal term(dir, DemoScript(dir, data));
    ASSERT_TRUE(term.WaitFor("file corrupt or incorrect format.")) << term.Screen();
    term.Keys("Enter");
    ASSERT_TRUE(testing::EndedCleanly(dir, term));
    EXPECT_NE(term.Screen().find("read=False saved=False"), std::string::npos) << term.Screen();
  }
}

// The installation screens: type 5 and a path with a blank reach the compiler as two
// arguments; a failing compiler names the directory tried; "Other BBS type" shows the
// note and asks nothing more.
TEST(SetupDemoInTmux, InstallRunsTheCompiler) {
  TVX_NEED_TMUX();
  testing::TempDir data, bin;
  const std::string args = data.file("args");
  testing::Script(bin, "zcomp", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + ShellQuote(args) +
                                    "\nexit $(cat " + ShellQuote(data.file("code")) + ")\n");
  testing::WriteAll(data.file("code"), "0");
  const std::string words = "install " + ShellQuote(bin.dir() + "/");
  {
    testing::TempDir dir;
    testing::TmuxTerminal term(dir, DemoScript(dir, data, words));
    ASSERT_TRUE(Started(term));
    ASSERT_TRUE(term.WaitFor("TORVEX installation progra")) << term.Screen();
    ASSERT_TRUE(term.WaitFor("RemoteAccess 1.11")) << term.Screen();
    term.Keys("Down Down Down Down Down Enter");
    ASSERT_TRUE(term.WaitFor("Path to the BBS system files")) << term.Screen();
    term.Keys("'/bbs/my bbs' Enter");
    ASSERT_TRUE(term.WaitFor("Create directory?")) << term.Screen();
    term.Keys("N");
    ASSERT_TRUE(testing::EndedCleanly(dir, term));
    EXPECT_EQ(testing::ReadText(args), "5\n/bbs/my bbs\n");
    EXPECT_EQ(term.Screen().find("Error executing"), std::string::npos);
    EXPECT_NE(term.Screen().find("installed=True"), std::string::npos) << term.Screen();
  }
  testing::WriteAll(data.file("code"), "4");
  {
    testing::TempDir dir;
    testing::TmuxTerminal term(dir, DemoScript(dir, data, words));
    ASSERT_TRUE(term.WaitFor("RemoteAccess 1.11")) << term.Screen();
    term.Keys("Enter");
    ASSERT_TRUE(term.WaitFor("Path to the BBS system files")) << term.Screen();
    term.Keys("/tmp Enter");
    ASSERT_TRUE(term.WaitFor("Error executing " + bin.dir() + "/zcomp")) << term.Screen();
    term.Keys("Enter");
    ASSERT_TRUE(testing::EndedCleanly(dir, term));
    EXPECT_EQ(testing::ReadText(args), "0\n/tmp\n");
  }
  std::filesystem::remove(args);
  {
    testing::TempDir dir;
    testing::TmuxTerminal term(dir, DemoScript(dir, data, words));
    ASSERT_TRUE(term.WaitFor("RemoteAccess 1.11")) << term.Screen();
    term.Keys("C-PageDown End Enter");
    ASSERT_TRUE(term.WaitFor("how to use TORVEX with an unsupported BBS or without")) << term.Screen();
    term.Keys("Enter");
    ASSERT_TRUE(testing::EndedCleanly(dir, term));
    EXPECT_FALSE(std::filesystem::exists(args));
  }
}

// The template manager makes a template, and the exclusion list saves its masks.
TEST(SetupDemoInTmux, TemplatesAndExclusions) {
  TVX_NEED_TMUX();
  testing::TempDir data;
  {
    testing::TempDir dir;
    testing::TmuxTerminal term(dir, DemoScript(dir, data, "exclude"));
    ASSERT_TRUE(Started(term));
    ASSERT_TRUE(term.WaitFor("Exclude")) << term.Screen();
    term.Keys("IC");
    ASSERT_TRUE(term.WaitFor("Edit")) << term.Screen();
    term.Keys("'*.bak' Enter");
    ASSERT_TRUE(term.WaitFor("*.BAK")) << term.Screen();
    term.Keys("Escape");
    ASSERT_TRUE(testing::EndedCleanly(dir, term));
    EXPECT_NE(term.Screen().find("saved=True"), std::string::npos) << term.Screen();
    EXPECT_NE(term.Screen().find("masks=*.BAK;"), std::string::npos) << term.Screen();
  }
  {
    testing::TempDir dir;
    testing::TmuxTerminal term(dir, DemoScript(dir, data, "templates"));
    ASSERT_TRUE(term.WaitFor("Template        Size")) << term.Screen();
    term.Keys("Enter");  // an empty list: Enter starts a new template
    ASSERT_TRUE(term.WaitFor("Enter the name of the new template file")) << term.Screen();
    term.Keys("hello Enter");
    ASSERT_TRUE(term.WaitFor("F10")) << term.Screen();
    term.Keys("Hi F10");
    ASSERT_TRUE(term.WaitFor("HELLO              4")) << term.Screen();
    term.Keys("Escape");
    ASSERT_TRUE(testing::EndedCleanly(dir, term));
    EXPECT_EQ(testing::ReadText(data.file("HELLO.APL")), "Hi\r\n");
  }
}

// The node manager: a node's address changed and carried into the connection lists of
// FAREAS and MAREAS; a node added by address.
TEST(SetupDemoInTmux, NodeManagerReplacesTheAddressEverywhere) {
  TVX_NEED_TMUX();
  testing::TempDir data;
  ASSERT_TRUE(MakeSetup(data));
  // The data files at the record sizes of the configuration just made.
  const auto cfg = RecordSizesOf(data);
  const std::size_t fsize = FAreaRecSize, msize = MAreaRecSize;
  auto write = [&](auto file, const auto& records) {
    ASSERT_TRUE(file.CreateNew(data.dir()));
    for (const auto& r : records) ASSERT_TRUE(file.Add(r));
    ASSERT_TRUE(file.Close());
  };
  const netaddress one{2, 280, 1, 0};
  FileMGRrec echo = testing::FAreaRec("AFILES", 1);
  (void)ExportAdd(echo.Links, one, 1);
  (void)ExportAdd(echo.Links, netaddress{2, 280, 3, 0}, 3);
  EchoMGRrec mail = testing::MAreaRec("MAIL", 1);
  (void)ExportAdd(mail.Links, one, 2);
  write(TNodeFile{}, std::vector<NodeMGRrec>{testing::NodeRec(2, 280, 1, 0, "First")});
  write(TFAreasFile{}, std::vector<FileMGRrec>{echo});
  write(TMAreasFile{}, std::vector<EchoMGRrec>{mail});
  {
    testing::TempDir dir;
    testing::TmuxTerminal term(dir, DemoScript(dir, data, "nodes"));
    ASSERT_TRUE(term.WaitFor("Node manager")) << term.Screen();
    term.Keys("Enter");
    ASSERT_TRUE(term.WaitFor("Editing entry")) << term.Screen();
    term.Keys("Enter 2:280/5 Enter Escape");
    ASSERT_TRUE(term.WaitFor("Save changes?")) << term.Screen();
    term.Keys("Y");
    ASSERT_TRUE(term.WaitFor("Replace node in rest of setup?")) << term.Screen();
    term.Keys("Y");
    ASSERT_TRUE(term.WaitFor("Replaced node in 2 place(s)")) << term.Screen();
    term.Keys("Enter Escape");
    ASSERT_TRUE(testing::EndedCleanly(dir, term));
  }
  // The node record: the address changed, the rest as it was.
  NodeMGRrec node = testing::NodeRec(2, 280, 5, 0, "First");
  std::vector<std::uint8_t> want(RecordBytes(node).begin(), RecordBytes(node).end());
  EXPECT_EQ(testing::ReadAll(data.file("NODEFILE.TVX")), want);
  // The lists: 2:280/3 (status 3) sorts before 2:280/5, which kept status 1.
  const std::vector<std::uint8_t> three = {2, 0, 24, 1, 3, 0, 0, 0, 3}, fiveOne = {2, 0, 24, 1, 5, 0, 0, 0, 1},
                                  fiveTwo = {2, 0, 24, 1, 5, 0, 0, 0, 2};
  const std::vector<std::uint8_t> areas = testing::ReadAll(data.file("FAREAS.TVX"));
  ASSERT_EQ(areas.size(), fsize);
  EXPECT_EQ(std::vector<std::uint8_t>(areas.begin() + 244, areas.begin() + 262),
            [&] { auto v = three; v.insert(v.end(), fiveOne.begin(), fiveOne.end()); return v; }());
  const std::vector<std::uint8_t> mails = testing::ReadAll(data.file("MAREAS.TVX"));
  ASSERT_EQ(mails.size(), msize);
  EXPECT_EQ(std::vector<std::uint8_t>(mails.begin() + 472, mails.begin() + 481), fiveTwo);
  EXPECT_EQ(std::vector<std::uint8_t>(mails.begin() + 481, mails.begin() + 490), std::vector<std::uint8_t>(9, 0));
  {
    testing::TempDir dir;
    testing::TmuxTerminal term(dir, DemoScript(dir, data, "addnode 2:280/9"));
    ASSERT_TRUE(term.WaitFor("Adding new entry")) << term.Screen();
    EXPECT_NE(term.Screen().find("2:280/9"), std::string::npos) << term.Screen();
    term.Keys("Escape");  // nothing changed: no question, nothing stored
    ASSERT_TRUE(testing::EndedCleanly(dir, term));
  }
  EXPECT_EQ(testing::ReadAll(data.file("NODEFILE.TVX")), want);
}

// The pack manager adds a destination with two routed patterns; the file byte for byte.
TEST(SetupDemoInTmux, PackRoutesAddADestination) {
  TVX_NEED_TMUX();
  testing::TempDir data, dir;
  testing::TmuxTerminal term(dir, DemoScript(dir, data, "packroutes"));
  ASSERT_TRUE(Started(term));
  ASSERT_TRUE(term.WaitFor("Pack Via")) << term.Screen();
  term.Keys("IC");
  ASSERT_TRUE(term.WaitFor("New entry 1")) << term.Screen();
  term.Keys("Enter 2:280/10 Enter Escape");
  ASSERT_TRUE(term.WaitFor("#  Routed nodes")) << term.Screen();
  term.Keys("IC");
  ASSERT_TRUE(term.WaitFor("New entry 1")) << term.Screen();
  term.Keys("2:280/5 Enter");
  ASSERT_TRUE(term.WaitFor("2:280/5")) << term.Screen();
  term.Keys("IC");
  ASSERT_TRUE(term.WaitFor("New entry 2")) << term.Screen();
  term.Keys("'3:*' Enter");
  ASSERT_TRUE(term.WaitFor("3:*")) << term.Screen();
  term.Keys("Escape");
  ASSERT_TRUE(term.WaitFor("2:280/5 3:*")) << term.Screen();
  term.Keys("Escape");
  ASSERT_TRUE(testing::EndedCleanly(dir, term));
  std::vector<std::uint8_t> want(11256, 0);
  const std::vector<std::uint8_t> dest = {2, 0, 24, 1, 10, 0, 0, 0}, r1 = {2, 0, 24, 1, 5, 0, 0, 0, 1},
                                  r2 = {3, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1};
  std::copy(dest.begin(), dest.end(), want.begin());
  std::copy(r1.begin(), r1.end(), want.begin() + 2040);
  std::copy(r2.begin(), r2.end(), want.begin() + 2049);
  EXPECT_EQ(testing::ReadAll(data.file("PACKFILE.TVX")), want);
}

// The export list of a file echo: an unlisted system entered is offered to the node
// manager, which adds it; the echo's list is written back.
TEST(SetupDemoInTmux, ExportsOfferTheNodeManager) {
  TVX_NEED_TMUX();
  testing::TempDir data;
  ASSERT_TRUE(MakeSetup(data));
  const auto cfg = RecordSizesOf(data);
  {
    TFAreasFile f;
    ASSERT_TRUE(f.CreateNew(data.dir()));
    ASSERT_TRUE(f.Add(testing::FAreaRec("AFILES", 1)));
    ASSERT_TRUE(f.Close());
    TNodeFile n;
    ASSERT_TRUE(n.CreateNew(data.dir()));
    ASSERT_TRUE(n.Add(testing::NodeRec(2, 280, 1, 0, "First")));
    ASSERT_TRUE(n.Close());
  }
  testing::TempDir dir;
  testing::TmuxTerminal term(dir, DemoScript(dir, data, "exports AFILES"));
  ASSERT_TRUE(term.WaitFor("Node address")) << term.Screen();
  term.Keys("Enter");  // an empty list: a new entry
  ASSERT_TRUE(term.WaitFor("Edit Address 1")) << term.Screen();
  term.Keys("Enter 2:280/9 Enter Escape");
  ASSERT_TRUE(term.WaitFor("Add this system to the Node manager now?")) << term.Screen();
  term.Keys("Y");
  ASSERT_TRUE(term.WaitFor("Adding new entry")) << term.Screen();
  term.Keys("Down Enter 'Nine Sysop' Enter Escape");
  ASSERT_TRUE(term.WaitFor("Save changes?")) << term.Screen();
  term.Keys("Y");
  ASSERT_TRUE(term.WaitFor("Nine Sysop")) << term.Screen();
  term.Keys("Escape");
  ASSERT_TRUE(testing::EndedCleanly(dir, term));
  EXPECT_NE(term.Screen().find("exports written"), std::string::npos) << term.Screen();
  TNodeFile n;
  ASSERT_TRUE(n.Open(data.dir()));
  EXPECT_GE(n.Find(netaddress{2, 280, 9, 0}), 0);
  (void)n.Close();
  const std::vector<std::uint8_t> areas = testing::ReadAll(data.file("FAREAS.TVX"));
  const std::vector<std::uint8_t> entry = {2, 0, 24, 1, 9, 0, 0, 0, 3};
  EXPECT_EQ(std::vector<std::uint8_t>(areas.begin() + 244, areas.begin() + 253), entry);
}

}  // namespace
}  // namespace tvx
