/*
 * Pins down the exact text of a message's control lines, its tear and origin lines, and the date,
 * attribute and name-table helpers beside them. A pinned clock makes the serials predictable, so
 * whole strings can be compared. The last serial lives both in memory and in the file "msgid.tvx";
 * ResetMessageState drops the memory side and so plays the start of a new run, while the file
 * stays. One case forks two processes that post at once, to show that serials and message files
 * stay distinct across processes.
 */
#include "msgbase/kludges.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "msgbase/msgbase_test_support.h"

namespace tvx {
namespace {

using testing::ReadAll;

using testing::Addr;
FlavourTypeSet Set(std::initializer_list<FlavourType> fs) {
  FlavourTypeSet s{};
  s.bits = 0;
  for (auto f : fs) s.include(f);
  return s;
}

class KludgeTest : public testing::MsgBaseTest {};

TEST_F(KludgeTest, MsgIdSerialsOfARunAndTheSavedSerial) {
  // Read as a packed DOS date, 5c2170a4 is 1 January 2026 14:05:08, the pinned time. The second
  // serial of the same run lies 0x3e8 (1000) above it.
  EXPECT_EQ(MakeMsgIdKludge(2, 280, 100, 0), "\x01MSGID: 2:280/100 5c2170a4\r");
  EXPECT_EQ(MakeMsgIdKludge(2, 280, 100, 7), "\x01MSGID: 2:280/100.7 5c21748c\r");
  // The last serial given out is kept, least-significant byte first.
  EXPECT_EQ(ReadAll(SetupDir + "msgid.tvx"), (std::vector<std::uint8_t>{0x8c, 0x74, 0x21, 0x5c}));

  // A new run whose clock stands an hour behind goes on above the saved serial.
  ResetMessageState();
  // At 13:05:08 the clock alone would give 5c2168a4, below the saved 5c21748c, so the expected
  // serial is the saved one plus 1.
  testing::PinnedClockSeconds() -= 3600;
  EXPECT_EQ(MakeMsgIdKludge(2, 280, 100, 0), "\x01MSGID: 2:280/100 5c21748d\r");
}

TEST_F(KludgeTest, MsgIdTakesTheFirstDomainOfItsZone) {
  cfg_->ZoneDomains[0].Zone = 1;
  cfg_->ZoneDomains[0].Domain = "other";
  cfg_->ZoneDomains[1].Zone = 2;
  cfg_->ZoneDomains[1].Domain = "fidonet";
  cfg_->ZoneDomains[2].Zone = 2;
  cfg_->ZoneDomains[2].Domain = "later";
  EXPECT_EQ(MakeMsgIdKludge(2, 280, 100, 0), "\x01MSGID: 2:280/100@fidonet 5c2170a4\r");
  EXPECT_EQ(ZoneDomainSuffix(3), "");
}

TEST_F(KludgeTest, AnUnwritableCounterWarnsOnceAndSerialsGoOnInMemory) {
  // A directory under the counter's name cannot be written as a file, whatever rights the test
  // runs with.
  std::filesystem::create_directory(SetupDir + "msgid.tvx");
  EXPECT_EQ(MakeMsgIdKludge(2, 280, 100, 0), "\x01MSGID: 2:280/100 5c2170a4\r");
  EXPECT_EQ(MakeMsgIdKludge(2, 280, 100, 0), "\x01MSGID: 2:280/100 5c21748c\r");
  int warnings = 0;
  for (const auto& l : testing::CapturedLog()) warnings += l.find("msgid.tvx") != std::string::npos;
  EXPECT_EQ(warnings, 1);
}

TEST_F(KludgeTest, TwoProcessesPostingInOneSecondNeverShareASerialOrANumber) {
  pid_t kids[2];
  for (pid_t& kid : kids) {
    kid = fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
      bool ok = true;
      for (int i = 0; i < 200 && ok; ++i) {
        PacketRecord h;
        InitMessageHeader(h, Addr(2, 280, 100), Addr(2, 280, 200), "S", "T", "F");
        MessageText t;
        OpenMessageText(t);
        ok = PostMessage(h, t, false, Msg, false, -1, true, 0);
      }
      // _exit ends the child without running the test framework's teardown or exit handlers, which
      // belong to the parent.
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto files = netmailFiles();
  ASSERT_EQ(files.size(), 400u);
  std::set<std::string> serials;
  for (const auto& name : files) {
    // The text follows the 190-byte header of a netmail file. Its first line is the MSGID line;
    // the address in it is the same in all 400, so distinct lines mean distinct serials.
    const std::string text = testing::ReadText(netmail(name)).substr(190);
    serials.insert(text.substr(0, text.find('\r')));
  }
  EXPECT_EQ(serials.size(), 400u);
}

TEST_F(KludgeTest, EchomailAndNetmailBlocks) {
  const std::string id = "\x01MSGID: 2:280/100 5c2170a4\r";
  // The literals are split because C and F are hex digits: "\x01CHRS" would read the C as part of
  // the escape.
  const std::string tail = "\x01" "CHRS: IBMPC 2\r\x01PID: TORVEX 6.1.7\r";
  EXPECT_EQ(MakeKludges(Addr(2, 280, 100), Addr(2, 280, 200), true, Set({Pvt}), "2:1/2 1234abcd"),
            id + "\x01REPLY: 2:1/2 1234abcd\r" + tail);
  // Each reset makes the next serial the saved one plus 1, hence a4, a5, a6 in this test.
  ResetMessageState();
  EXPECT_EQ(MakeKludges(Addr(2, 280, 100), Addr(1, 10, 20), false, Set({}), ""),
            "\x01MSGID: 2:280/100 5c2170a5\r\x01INTL 1:10/20 2:280/100\r" + tail);
  ResetMessageState();
  EXPECT_EQ(MakeKludges(Addr(2, 280, 100, 3), Addr(2, 280, 200, 4), false, Set({}), ""),
            "\x01MSGID: 2:280/100.3 5c2170a6\r\x01INTL 2:280/200 2:280/100\r\x01TOPT 4\r\x01" "FMPT 3\r" + tail);
}

TEST_F(KludgeTest, FlagsLine) {
  struct Case { std::initializer_list<FlavourType> flavours; bool npd, pgm; const char* flags; };
  const Case cases[] = {
      {{}, false, false, nullptr},
      {{Pvt, Lcl}, false, false, "\x01" "FLAGS\r"},
      {{Pvt, Lcl, Direct}, false, false, "\x01" "FLAGS DIR\r"},
      {{Truncate, Direct}, false, false, "\x01" "FLAGS DIR TFS\r"},
      {{}, true, false, "\x01" "FLAGS NPD\r"},
      {{Crash}, true, true, "\x01" "FLAGS NPD PGM\r"},
  };
  for (const Case& c : cases) {
    cfg_->FlagNpd = c.npd;
    cfg_->FlagPgm = c.pgm;
    const std::string block = MakeKludges(Addr(2, 280, 100), Addr(2, 280, 200), false, Set(c.flavours), "");
    const auto at = block.find("\x01" "FLAGS");
    if (!c.flags) {
      EXPECT_EQ(at, std::string::npos);
    } else {
      // The compared piece runs from the 0x01 byte up to and including the line's carriage return.
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(block.substr(at, block.find('\r', at) + 1 - at), c.flags);
    }
  }
}

TEST_F(KludgeTest, ReplyIdCannotAddLinesAndALongBlockStaysWhole) {
  const std::string block =
      MakeKludges(Addr(2, 280, 100), Addr(2, 280, 200), true, Set({}), "2:1/1 abc\r\x01" "FLAGS FAKE");
  EXPECT_NE(block.find("\x01REPLY: 2:1/1 abc\r\x01" "CHRS"), std::string::npos);
  EXPECT_EQ(block.find("FAKE"), std::string::npos);

  MessageState.ProgramVariant = "/Linux-x86-64-and-more";  // cut to 15
  // The 240-character reply id pushes the block past 255 characters; finding the PID line whole at
  // its end shows that nothing was cut.
  const std::string longBlock = MakeKludges(Addr(2, 280, 100), Addr(2, 280, 200), false, Set({Direct}),
                                            std::string(240, 'r'));
  EXPECT_GT(longBlock.size(), 255u);
  const std::string pid = "\x01PID: TORVEX/Linux-x86-64-a 6.1.7\r";
  EXPECT_EQ(longBlock.substr(longBlock.size() - pid.size()), pid);
  EXPECT_EQ(MakeTidKludge(), "\x01TID: TORVEX/Linux-x86-64-a 6.1.7\r");
}

TEST_F(KludgeTest, OriginLines) {
  EXPECT_EQ(MakeOriginLine(true, 0, Addr(2, 280, 100)), "---\r * Origin: TORVEX 6.1.7 (2:280/100)\r");
  EXPECT_EQ(MakeOriginLine(true, -1, Addr(2, 280, 100)), "---\r");
  cfg_->OriginLines[1] = "My BBS";
  // Origin numbers count from 1, so 2 picks OriginLines[1]; 0 gives the default text and -1 no
  // origin line.
  EXPECT_EQ(MakeOriginLine(false, 2, Addr(2, 280, 100, 9)), " * Origin: My BBS (2:280/100.9)\r");
}

TEST_F(KludgeTest, FtsDate) {
  EXPECT_EQ(FtsDateStr(static_cast<std::int32_t>(testing::kPinnedSeconds)), "01 Jan 26  14:05:08");
  EXPECT_EQ(FtsDateStr(1767276308 + 86400 * 40 + 3600), "10 Feb 26  15:05:08");
}

TEST(FlavourAttrTest, EverySetOfTheSixFlavoursComesBack) {
  const FlavourType six[] = {Pvt, Crash, Attach, KillSent, Lcl, Hold};
  for (unsigned bits = 0; bits < 64; ++bits) {
    FlavourTypeSet s{};
    s.bits = 0;
    for (unsigned i = 0; i < 6; ++i)
      if (bits & (1u << i)) s.include(six[i]);
    EXPECT_EQ(AttrToFlavours(FlavoursToAttr(s)), s) << bits;
  }
  // The six bits are 1, 2, 0x10, 0x80, 0x100 and 0x200, together 0x0393; Direct, Normal and Rcvd
  // add nothing.
  EXPECT_EQ(FlavoursToAttr(Set({Pvt, Crash, Attach, KillSent, Lcl, Hold, Direct, Normal, Rcvd})), 0x0393);
  EXPECT_EQ(AttrToFlavours(0xFFFF), Set({Pvt, Crash, Attach, KillSent, Lcl, Hold}));
  EXPECT_TRUE(AttrToFlavours(4).empty());
}

TEST_F(KludgeTest, NameNumberTable) {
  EXPECT_EQ(FindNameNumber("never"), 0xFFFF);
  // Fills the table to its 512 entries, so that the next add is dropped and its look-up gives
  // 0xFFFF, the answer for an unknown name.
  for (int i = 0; i < 512; ++i) AddNameNumber("name" + std::to_string(i), static_cast<std::uint16_t>(i));
  AddNameNumber("513th", 7);
  EXPECT_EQ(FindNameNumber("513th"), 0xFFFF);
  EXPECT_EQ(FindNameNumber("name511"), 511);
  SetNameNumber("name3", 33);
  EXPECT_EQ(FindNameNumber("name3"), 33);
  ResetMessageState();
  EXPECT_EQ(FindNameNumber("name3"), 0xFFFF);
}

}  // namespace
}  // namespace tvx
