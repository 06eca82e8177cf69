// The setup program's start end to end: setupdemo in a tmux pane on a scratch directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/terminal_test_support.h"
#include "common/testing/test_support.h"

namespace tvx {
namespace {

using testing::ShellQuote;

std::string DemoScript(const testing::TempDir& dir, const testing::TempDir& data) {
  return testing::EndToEndScript(dir, ShellQuote(TVX_SETUPDEMO_PATH) + " " + ShellQuote(data.dir()));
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

}  // namespace
}  // namespace tvx
