// End to end: the tvupdate program on a real terminal, driven through tmux.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>
#include <string>
#include <thread>

#include <unistd.h>

#include "common/test_support.h"
#include "update/convert.h"
#include "update/dataconvert.h"
#include "update/demodata.h"

namespace tvx {
namespace {

using testing::ReadAll;
using testing::TempDir;

// Output of a shell command.
std::string Run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// One tmux server of its own (socket in the test directory) with an 80 x 25 pane.
class Terminal {
 public:
  Terminal(const TempDir& dir, const std::string& script) : sock_(dir.file("tmux.sock")) {
    Tmux("new-session -d -x 80 -y 25 " + Quote("sh -c " + Quote(script)));
  }
  ~Terminal() { Tmux("kill-server"); }
  std::string Screen() { return Tmux("capture-pane -p"); }
  void Keys(const std::string& keys) { Tmux("send-keys " + keys); }
  // Waits until the screen shows text; false after the timeout.
  bool WaitFor(const std::string& text, int seconds = 20) {
    return Poll(seconds, [&] { return Screen().find(text) != std::string::npos; });
  }
  template <typename Done>
  static bool Poll(int seconds, Done done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }

 private:
  std::string Tmux(const std::string& args) { return Run("tmux -S " + Quote(sock_) + " " + args + " 2>&1"); }
  std::string sock_;
};

bool HaveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

std::string Program() { return TVX_TVUPDATE_PATH; }

// The pane runs: record the terminal modes, run tvupdate, record its exit code and
// the modes again, then wait to be killed.
std::string Script(const TempDir& dir, const std::string& command) {
  return "stty -g > " + Quote(dir.file("stty.before")) + "; " + command + "; echo $? > " +
         Quote(dir.file("rc.tmp")) + "; stty -g > " + Quote(dir.file("stty.after")) + "; mv " +
         Quote(dir.file("rc.tmp")) + " " + Quote(dir.file("rc")) + "; sleep 60";
}

std::string Text(const std::string& file) {
  auto b = ReadAll(file);
  return std::string(b.begin(), b.end());
}

class TvUpdateTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed: the end-to-end terminal test is skipped";
    if (!std::filesystem::exists(Program())) GTEST_SKIP() << Program() << " is not built";
    std::filesystem::create_directory(data_.file("data"));
    std::string error;
    ASSERT_TRUE(WriteDemoFiles(dir() , error)) << error;
  }
  std::string dir() const { return data_.file("data") + "/"; }
  bool Finished() { return std::filesystem::exists(data_.file("rc")); }
  void ExpectCleanEnd() {
    EXPECT_EQ(Text(data_.file("rc")), "0\n");
    EXPECT_EQ(Text(data_.file("stty.after")), Text(data_.file("stty.before")));
  }
  TempDir data_;
};

TEST_F(TvUpdateTerminal, ForceConvertsTheDemoFiles) {
  std::map<std::string, std::vector<std::uint8_t>> originals;
  const DataFileKind* kinds[] = {&kMagicFileKind, &kHatchFileKind, &kFileAreasKind, &kGroupFileKind,
                                 &kNodeFileKind};
  for (const auto* k : kinds) originals[k->displayName] = ReadAll(dir() + k->displayName);

  Terminal term(data_, Script(data_, "TORVEX=/nonexistent " + Quote(Program()) + " /FORCE " + Quote(dir())));
  ASSERT_TRUE(term.WaitFor("configuration files to version 6.01 format ?")) << term.Screen();
  EXPECT_EQ(term.Screen().find("Welcome to the TORVEX update utility"), std::string::npos);
  term.Keys("Y");
  // Every outcome box and the finish box are answered with Enter.
  ASSERT_TRUE(Terminal::Poll(30, [&] {
    std::string s = term.Screen();
    if (s.find("Update procedure completed") != std::string::npos ||
        s.find("Please finish the updating procedure") != std::string::npos)
      term.Keys("Enter");
    return Finished();
  })) << term.Screen();
  ExpectCleanEnd();
  for (const auto* k : kinds) {
    std::string data = dir() + k->displayName;
    std::string backup = dir() + InCaseOf(k->backupName, k->displayName);
    EXPECT_EQ(ReadAll(backup), originals[k->displayName]) << backup;
    EXPECT_EQ(ReadAll(data).size(), originals[k->displayName].size() / k->oldSize * k->newSize) << data;
  }
}

TEST_F(TvUpdateTerminal, MenuConvertsOneFileAndLeavesWithEsc) {
  Terminal term(data_, Script(data_, "TORVEX=" + Quote(data_.file("data")) + " " + Quote(Program())));
  ASSERT_TRUE(term.WaitFor("Welcome to the TORVEX update utility")) << term.Screen();
  EXPECT_NE(term.Screen().find("UPDATE TORVEX version 4.33 to version 6.01"), std::string::npos);
  term.Keys("Enter");
  ASSERT_TRUE(term.WaitFor("Convert Node entries")) << term.Screen();
  term.Keys("Down");
  ASSERT_TRUE(term.WaitFor("Convert the Hatch configuration to 6.01 format")) << term.Screen();
  term.Keys("Enter");
  ASSERT_TRUE(term.WaitFor("Update procedure completed")) << term.Screen();
  term.Keys("Enter");
  ASSERT_TRUE(Terminal::Poll(10, [&] {
    return term.Screen().find("Update procedure completed") == std::string::npos;
  }));
  term.Keys("Escape");
  ASSERT_TRUE(term.WaitFor("Please finish the updating procedure")) << term.Screen();
  term.Keys("Enter");
  ASSERT_TRUE(Terminal::Poll(10, [&] { return Finished(); })) << term.Screen();
  ExpectCleanEnd();
  EXPECT_TRUE(std::filesystem::exists(dir() + "HATCH.BAK"));
  EXPECT_FALSE(std::filesystem::exists(dir() + "MGICFILE.BAK"));
  EXPECT_FALSE(std::filesystem::exists(dir() + "nodefile.bak"));
  // The title rows stay on the terminal after the end.
  EXPECT_NE(term.Screen().find("UPDATE TORVEX version 4.33 to version 6.01"), std::string::npos);
}


TEST_F(TvUpdateTerminal, FullDiskEndsWithAClearErrorAndLosesNothing) {
  const auto magic = ReadAll(dir() + "MGICFILE.TVX");
  // A file-size limit of 8 KB makes the new magic file (about 15 KB) fail to write,
  // as a full disk would, after the small hatch file has been converted.
  Terminal term(data_, Script(data_, "trap '' XFSZ; ulimit -f 8; " + Quote(Program()) + " /FORCE " + Quote(dir())));
  ASSERT_TRUE(term.WaitFor("configuration files to version 6.01 format ?")) << term.Screen();
  term.Keys("Y");
  ASSERT_TRUE(term.WaitFor("Update procedure completed")) << term.Screen();
  term.Keys("Enter");
  ASSERT_TRUE(Terminal::Poll(10, [&] { return Finished(); })) << term.Screen();
  EXPECT_EQ(Text(data_.file("rc")), "254\n");
  EXPECT_EQ(Text(data_.file("stty.after")), Text(data_.file("stty.before")));
  EXPECT_NE(term.Screen().find("Disk write error"), std::string::npos) << term.Screen();
  EXPECT_EQ(ReadAll(dir() + "MGICFILE.TVX"), magic);
  EXPECT_FALSE(std::filesystem::exists(dir() + "MGICFILE.BAK"));
  EXPECT_FALSE(std::filesystem::exists(ConvertTempName(dir() + "MGICFILE.TVX")));
  EXPECT_TRUE(std::filesystem::exists(dir() + "HATCH.BAK"));
}

}  // namespace
}  // namespace tvx
