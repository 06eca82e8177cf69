// tvmail in a temporary installation: a netmail with two files posted through the
// exchange; the mails and their copies read by Python's email module.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "config/setupfile.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;

// An installation on disk for the tvmail process, which shares no memory with the test and learns
// its settings from setup.tvx. `d` must end in a slash, because each name is appended to it
// directly.
struct Installation {
  explicit Installation(const std::string& d) : dir(d) {
    TSetupFile f;
    f.SetDefaults();
    TORVEXcfg& c = f.Image;
    c.Akas[0] = netaddress{2, 280, 1, 0};
    c.LogFile = dir + "tvmail.log";
    c.WorkPath = dir + "work/";
    c.NetmailOutPath = dir + "netmail/";
    c.SysopName = "Ann Sysop";
    c.SystemName = "Test BBS";
    MailTransportRec& mt = c.MailTransport;
    mt.EmailAddress = "ann@here.example";
    mt.OutPath = dir + "out/";
    mt.LogPath = dir + "log/";
    mt.InPath = dir + "in/";
    mt.OutExt = "OUT";
    mt.InExt = "IN";
    mt.ClientStyle = pop_normal;
    mt.MaxResends = 3;
    mt.ResendDays = 2;
    for (const char* sub : {"out", "log", "in", "work", "netmail"}) fs::create_directories(dir + sub);
    EXPECT_TRUE(f.Save(dir + "setup.tvx"));
  }
  std::string dir;
};

// Sorted because directory_iterator gives no fixed order; the full paths later serve as arguments
// of the Python script.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> n;
  for (const auto& e : fs::directory_iterator(dir)) n.push_back(e.path().string());
  std::sort(n.begin(), n.end());
  return n;
}

TEST(MailDriverTest, PostWithTwoFilesAndRunTheLog) {
  testing::TempDir t;
  Installation inst(t.dir());
  std::string big(40000, '\0');
  // 31 is odd, so the low byte takes all 256 values before it repeats, NUL, CR and LF among them.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  testing::WriteAll(t.file("a.bin"), big);
  testing::WriteAll(t.file("b.txt"), "small file\n");
  testing::WriteAll(t.file("text"), "Hello Bob,\nthe files follow.\n");
  // The shell splits this line, so the paths must hold no spaces. The text from standard input
  // makes the first message; the two files make a second one whose subject lists them.
  const std::string cmd = std::string(TVX_TVMAIL_PATH) + " " + t.dir() + " post bob@there.example 2:280/2 Greetings " +
                          t.file("a.bin") + " " + t.file("b.txt") + " < " + t.file("text") + " > /dev/null";
  // tvmail returns 0 only when both messages were posted; otherwise the test stops and shows its
  // log.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << testing::ReadText(t.file("tvmail.log"));
  const auto out = Names(t.dir() + "out"), log = Names(t.dir() + "log");
  // The text, four parts of the big file (10,752 bytes a part) and the small one.
  EXPECT_EQ(out.size(), 6u);
  // Each mail has one copy in the log directory and one 544-byte record in INTLOG.TVX: 6 * 544 =
  // 3264 bytes.
  EXPECT_EQ(log.size(), out.size());
  EXPECT_EQ(fs::file_size(t.file("INTLOG.TVX")), out.size() * 544);
  // The counter: its serial file holds the last one given out, the setup the next.
  const auto serial = testing::ReadAll(t.file("exchseq.tvx"));
  const auto setup = testing::ReadAll(t.file("setup.tvx"));
  ASSERT_EQ(serial.size(), 4u);
  ASSERT_GT(setup.size(), 8049u);
  // Six mails and the number spent on the empty text leave 7 here; setup.tvx then holds 8.
  EXPECT_EQ(testing::LittleEndianAt(serial, 0),
            out.size() + 1);  // the file-attach message's empty text took one too
  EXPECT_EQ(testing::LittleEndianAt(setup, 8045), testing::LittleEndianAt(serial, 0) + 1);

  // GTEST_SKIP returns from the test, so without python3 the log run at the end is not reached
  // either.
  if (std::system("python3 -c 'import email' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed; skipped";
  const std::string script =
      "import email,email.policy,sys,binascii\n"
      "kinds=[]\n"
      "for p in sys.argv[1:]:\n"
      "  m=email.message_from_binary_file(open(p,'rb'),policy=email.policy.default)\n"
      "  assert m['To'].addresses[0].addr_spec=='bob@there.example', m['To']\n"
      "  assert m['From'].addresses[0].addr_spec=='ann@here.example', m['From']\n"
      "  body=m.get_content().splitlines()\n"
      "  assert body[0].startswith('TORVEX_MSG_ID: '), body[0]\n"
      "  inpart=False\n"
      "  for l in body:\n"
      "    if l.endswith('_PART_END'): inpart=False\n"
      "    elif inpart:\n"
      "      n=(ord(l[0])-32)&63\n"
      "      assert len(l)>=1+(n*8+5)//6, (p,l)\n"
      "      binascii.a2b_uu(l)\n"
      "    elif '_PART_BEGIN:' in l: inpart=True; kinds.append(l.split(':')[0])\n"
      "# the mails and their copies\n"
      "assert kinds.count('TORVEX_MSG_PART_BEGIN')==2 and kinds.count('TORVEX_FILE_PART_BEGIN')==10, kinds\n";
  // A uuencoded line starts with its byte count: 45 bytes need at least 1 + 60 characters. The
  // script checks the length itself because a2b_uu accepts lines that lost their trailing spaces.
  testing::WriteAll(t.file("check.py"), script);
  std::string args;
  // Mails and copies both go in, which doubles the expected counts: 2 * 1 text part and 2 * 5 file
  // parts.
  for (const auto& n : out) args += " " + n;
  for (const auto& n : log) args += " " + n;
  EXPECT_EQ(std::system(("python3 " + t.file("check.py") + args).c_str()), 0);

  // The log run: nothing answered yet, nothing due: the log stays as it is.
  const auto before = testing::ReadAll(t.file("INTLOG.TVX"));
  // A second process, so it works only from what the first run left on disk.
  ASSERT_EQ(std::system((std::string(TVX_TVMAIL_PATH) + " " + t.dir() + " log > /dev/null").c_str()), 0);
  EXPECT_EQ(testing::ReadAll(t.file("INTLOG.TVX")), before);
}

}  // namespace
}  // namespace tvx
