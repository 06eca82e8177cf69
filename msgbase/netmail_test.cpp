#include "msgbase/netmail.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "common/exitproc.h"
#include "msgbase/msgbase_test_support.h"

namespace tvx {
namespace {

using testing::ReadAll;
using testing::ReadText;
using testing::WriteAll;

using testing::Addr;
class NetmailTest : public testing::MsgBaseTest {
 protected:
  // Posts a one-part netmail of `body`; true when posted.
  bool Post(const std::string& body, bool hold = false, std::initializer_list<FlavourType> flavours = {}) {
    PacketRecord h;
    InitMessageHeader(h, Addr(2, 280, 100), Addr(2, 280, 200, 1), "Hi", "Bob", "Sysop");
    h.HoldMsg = hold;
    for (auto f : flavours) h.Flavours.include(f);
    MessageText t;
    OpenMessageText(t);
    AddMessageText(t, body);
    return PostMessage(h, t, false, Msg, true, 0, true, 0);
  }
};

// The bytes of a 190-byte header as laid down by hand.
std::vector<std::uint8_t> Header(std::uint16_t w176, std::uint16_t w178) {
  std::vector<std::uint8_t> b(190, 0);
  auto text = [&](std::size_t at, std::string_view s) { std::copy(s.begin(), s.end(), b.begin() + static_cast<long>(at)); };
  auto word = [&](std::size_t at, std::uint16_t w) {
    b[at] = static_cast<std::uint8_t>(w & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>(w >> 8);
  };
  text(0, "Sysop");
  text(36, "Bob");
  text(72, "Hi");
  text(144, "01 Jan 26  14:05:08");
  word(166, 200);  // destination node
  word(168, 100);  // origin node
  word(172, 280);  // origin net
  word(174, 280);  // destination net
  word(176, w176);
  word(178, w178);
  word(180, 1);       // destination point
  word(186, 0x0103);  // Pvt, Crash, Lcl
  return b;
}

TEST_F(NetmailTest, FileBytesForBothHeaderStyles) {
  const std::string text =
      "\x01MSGID: 2:280/100 5c2170a4\r\x01INTL 2:280/200 2:280/100\r\x01TOPT 1\r\x01" "FLAGS\r"
      "\x01" "CHRS: IBMPC 2\r\x01PID: TORVEX 6.1.7\rLine one\rLine two\r---\r * Origin: TORVEX 6.1.7 (2:280/100)\r";
  for (int style : {0, 1}) {
    SCOPED_TRACE(style);
    MessageState = MessageStateRec{};
    MessageState.PktNameWait = &testing::PinnedClockTick;
    std::filesystem::remove(SetupDir + "msgid.tvx");
    cfg_->MsgHeaderStyle = static_cast<std::uint8_t>(style);
    ASSERT_TRUE(Post("Line one\r\nLine two\n", false, {Pvt, Crash, Lcl}));
    auto want = style == 0 ? Header(2, 2) : Header(0x5C21, 0x70A4);
    want.insert(want.end(), text.begin(), text.end());
    want.push_back(0);
    const std::string name = style == 0 ? "1.MSG" : "2.MSG";
    EXPECT_EQ(ReadAll(netmail(name)), want);
    EXPECT_EQ(LastMsgName, name);
  }
  // A style other than 0 and 1 leaves both words 0.
  cfg_->MsgHeaderStyle = 2;
  ASSERT_TRUE(Post(""));
  const auto bytes = ReadAll(netmail("3.MSG"));
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 176, bytes.begin() + 180), std::vector<std::uint8_t>(4, 0));
  EXPECT_EQ(RunCounters.RunNetmail, 3);
}

TEST_F(NetmailTest, NumbersFollowTheHighestMessageOfTheFolder) {
  // Also where new files are made under a temporary name.
  SetUnnamedMsgFiles(false);
  for (const char* n : {"1.MSG", "7.MSG", "README.MSG", "30.TV"}) WriteAll(netmail(n), std::string("x"));
  ASSERT_TRUE(Post("a"));
  ASSERT_TRUE(Post("b"));
  EXPECT_TRUE(std::filesystem::exists(netmail("8.MSG")));
  EXPECT_EQ(LastMsgName, "9.MSG");
  // A file made by another program after the scan is stepped over untouched.
  WriteAll(netmail("10.MSG"), std::string("theirs"));
  ASSERT_TRUE(Post("c"));
  EXPECT_EQ(ReadText(netmail("10.MSG")), "theirs");
  EXPECT_EQ(LastMsgName, "11.MSG");
  // No temporary file is left behind.
  EXPECT_EQ(netmailFiles(), (std::vector<std::string>{"1.MSG", "10.MSG", "11.MSG", "30.TV", "7.MSG", "8.MSG",
                                                       "9.MSG", "README.MSG"}));
}

TEST_F(NetmailTest, EmptyFolderAndTheLowerCaseSpelling) {
  ASSERT_TRUE(Post(""));
  EXPECT_EQ(netmailFiles(), std::vector<std::string>{"1.MSG"});
  std::filesystem::remove(netmail("1.MSG"));
  WriteAll(netmail("4.msg"), std::string("x"));
  ResetMessageState();
  ASSERT_TRUE(Post(""));
  ASSERT_TRUE(Post("", true));
  EXPECT_EQ(netmailFiles(), (std::vector<std::string>{"4.msg", "5.msg", "6.tv"}));
  EXPECT_EQ(LastMsgName, "6.MSG");
  ReleaseHeldMsg(6);
  EXPECT_EQ(netmailFiles(), (std::vector<std::string>{"4.msg", "5.msg", "6.msg"}));
}

TEST_F(NetmailTest, HeldMessagesAndTheirRelease) {
  for (const char* n : {"1.MSG", "7.MSG"}) WriteAll(netmail(n), std::string("x"));
  ASSERT_TRUE(Post("held", true));
  EXPECT_TRUE(std::filesystem::exists(netmail("8.TV")));
  EXPECT_EQ(LastMsgName, "8.MSG");
  const auto heldBytes = ReadAll(netmail("8.TV"));
  ReleaseHeldMsg(8);
  EXPECT_EQ(ReadAll(netmail("8.MSG")), heldBytes);
  EXPECT_FALSE(std::filesystem::exists(netmail("8.TV")));

  // Past a new 8.MSG the held message takes the number after the highest.
  ASSERT_TRUE(Post("held again", true));  // 9.TV
  std::filesystem::rename(netmail("9.TV"), netmail("8.TV"));
  WriteAll(netmail("8.MSG"), std::string("new 8"));
  ReleaseHeldMsg(8);
  EXPECT_EQ(LastMsgName, "10.MSG");
  EXPECT_EQ(ReadText(netmail("8.MSG")), "new 8");
  EXPECT_TRUE(std::filesystem::exists(netmail("10.MSG")));
  EXPECT_FALSE(std::filesystem::exists(netmail("8.TV")));
}

TEST_F(NetmailTest, NumbersWrapAfter65535) {
  WriteAll(netmail("65535.MSG"), std::string("x"));
  ASSERT_TRUE(Post(""));
  EXPECT_EQ(LastMsgName, "0.MSG");
  EXPECT_TRUE(std::filesystem::exists(netmail("0.MSG")));
}

// Runs fn in a child process as the user "nobody"; its exit status, or -1 when the
// child could not drop to that user.
template <typename Fn>
int AsNobody(Fn fn) {
  const passwd* pw = getpwnam("nobody");
  if (!pw) return -1;
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  const pid_t kid = fork();
  if (kid < 0) return -1;
  if (kid == 0) {
    if ((getuid() == 0 && (setgid(gid) != 0 || setuid(uid) != 0))) _exit(99);
    _exit(fn());
  }
  int status = 0;
  waitpid(kid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(NetmailTest, AnUnwritableFolderGivesAWarningAndFalseAtOnce) {
  // The work directory and the folder are open to the child; the folder refuses new files.
  chmod(dir_.path().c_str(), 0777);
  chmod(netmailDir().c_str(), 0555);
  const int status = AsNobody([this] {
    if (::access(netmailDir().c_str(), W_OK) == 0) return 98;  // still writable: cannot test
    const bool posted = Post("text");
    return !posted && Logged("Unable to create .MSG file; IO error 5") && netmailFiles().empty() ? 0 : 1;
  });
  if (status == 99 || status == 98 || status == -1) GTEST_SKIP() << "cannot run a child as an ordinary user";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace tvx
