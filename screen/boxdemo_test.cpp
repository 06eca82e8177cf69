// End to end on a real terminal: the demo program runs in a tmux pane, shows its
// message box, takes Enter and gives the terminal back as it found it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "common/test_support.h"

namespace tvx {
namespace {

// Output of a shell command.
std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string Slurp(const std::string& name) {
  const auto bytes = testing::ReadAll(name);
  return std::string(bytes.begin(), bytes.end());
}

// Waits up to 15 seconds for done() to become true.
template <typename F>
bool WaitFor(F done) {
  for (int i = 0; i < 150; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(BoxDemoInTmux, ShowsTheBoxTakesAKeyAndRestoresTheTerminal) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "tmux is not installed: the end-to-end terminal test needs it (./build.sh installs it)";
  }
  const std::string demo = TVX_BOXDEMO_PATH;

  testing::TempDir dir;
  const std::string d = dir.path().string();
  testing::WriteAll(dir.file("run.sh"),
                    "cd '" + d + "' || exit 1\n"
                    "stty -g > before\n"
                    "'" + demo + "'\n"
                    "echo $? > rc\n"
                    "stty -g > after\n"
                    "touch done\n"
                    "exec sleep 120\n");
  const std::string tmux = "TERM=xterm tmux -S '" + d + "/sock' ";
  struct Server {
    std::string kill;
    ~Server() { std::system(kill.c_str()); }
  } server{tmux + "kill-server >/dev/null 2>&1"};
  ASSERT_EQ(std::system((tmux + "new-session -d -x 80 -y 25 \"sh '" + d + "/run.sh'\"").c_str()), 0);

  std::string pane;
  const bool shown = WaitFor([&] {
    pane = Capture(tmux + "capture-pane -p");
    return pane.find("TORVEX box demo") != std::string::npos && pane.find("Ok") != std::string::npos;
  });
  ASSERT_TRUE(shown) << pane;
  for (const char* frame : {"\u250C", "\u2510", "\u2514", "\u2518", "\u2500", "\u2502"}) {
    EXPECT_NE(pane.find(frame), std::string::npos) << "frame character " << frame << " missing in\n" << pane;
  }
  EXPECT_NE(pane.find("Press Enter or Esc"), std::string::npos);

  ASSERT_EQ(std::system((tmux + "send-keys Enter").c_str()), 0);
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir.file("done")); }))
      << Capture(tmux + "capture-pane -p");
  EXPECT_EQ(Slurp(dir.file("rc")), "0\n");
  EXPECT_EQ(Slurp(dir.file("after")), Slurp(dir.file("before")));
  EXPECT_FALSE(Slurp(dir.file("before")).empty());
  pane = Capture(tmux + "capture-pane -p");
  EXPECT_NE(pane.find("boxdemo: key 79"), std::string::npos) << pane;  // Enter on "Ok"
}

}  // namespace
}  // namespace tvx
