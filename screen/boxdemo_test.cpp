// End to end on a real terminal: the demo program runs in a tmux pane, shows its
// message box, takes Enter and gives the terminal back as it found it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/testing/terminal_test_support.h"
#include "common/testing/test_support.h"

namespace tvx {
namespace {

using testing::ReadText;

TEST(BoxDemoInTmux, ShowsTheBoxTakesAKeyAndRestoresTheTerminal) {
  if (!testing::HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed: the end-to-end terminal test needs it (./build.sh installs it)";
  }
  testing::TempDir dir;
  testing::TmuxTerminal term(dir, testing::EndToEndScript(dir, testing::ShellQuote(TVX_BOXDEMO_PATH)));

  std::string pane;
  const bool shown = testing::Poll(15, [&] {
    pane = term.Screen();
    return pane.find("TORVEX box demo") != std::string::npos && pane.find("Ok") != std::string::npos;
  });
  ASSERT_TRUE(shown) << pane;
  for (const char* frame : {"\u250C", "\u2510", "\u2514", "\u2518", "\u2500", "\u2502"}) {
    EXPECT_NE(pane.find(frame), std::string::npos) << "frame character " << frame << " missing in\n" << pane;
  }
  EXPECT_NE(pane.find("Press Enter or Esc"), std::string::npos);

  term.Keys("Enter");
  ASSERT_TRUE(testing::Poll(15, [&] { return std::filesystem::exists(dir.file("rc")); })) << term.Screen();
  EXPECT_EQ(ReadText(dir.file("rc")), "0\n");
  EXPECT_EQ(ReadText(dir.file("stty.after")), ReadText(dir.file("stty.before")));
  EXPECT_FALSE(ReadText(dir.file("stty.before")).empty());
  pane = term.Screen();
  EXPECT_NE(pane.find("boxdemo: key 79"), std::string::npos) << pane;  // Enter on "Ok"
}

}  // namespace
}  // namespace tvx
