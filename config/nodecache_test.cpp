/*
 * Runs the node cache against real node files in a temporary directory, covering lookups, adds,
 * saves, duplicates, record upgrade and the credit command. A test writes its nodes, opens the
 * cache and then checks NodeCache or the bytes on disk. The fixture swaps the global SetupDir and
 * Cfg for its own and resets NodeCache around each test, since the code under test works on those
 * globals. ScreenRows is tested with standard output redirected, and the openings that end the run
 * are tested in a forked child.
 */
#include "config/nodecache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/exitproc.h"
#include "common/logger.h"
#include "common/platform.h"
#include "config/datafiles_testing.h"
#include "config/records/config.h"

namespace tvx {
namespace {

using testing::TempDir;

netaddress A(std::uint16_t z, std::uint16_t n, std::uint16_t f, std::uint16_t p = 0) { return {z, n, f, p}; }

// A setup directory with a node file, the configuration loaded and the cache reset.
class NodeCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedDir_ = SetupDir;
    savedCfg_ = Cfg;
    SetupDir = dir_.dir();
    cfg_ = std::make_unique<TORVEXcfg>();
    Cfg = cfg_.get();
    NodeCache.Reset();
    // Set after Reset, which clears it. The empty wait lets the retries on a held pair run through
    // without real pauses.
    NodeCache.Wait = [] {};
    RunCounters = RunCountersRec{};
  }
  void TearDown() override {
    // Closes the node file while the test's directory and configuration are still in place.
    NodeCache.Reset();
    SetupDir = savedDir_;
    Cfg = savedCfg_;
  }
  // A failed ASSERT leaves only this helper, not the test that called it. The file object goes out
  // of scope at the end, before the cache opens the same pair.
  void Write(std::initializer_list<NodeMGRrec> nodes) {
    TNodeFile f;
    ASSERT_TRUE(f.CreateNew(dir_.dir()));
    for (const auto& n : nodes) ASSERT_TRUE(f.Add(n));
  }
  std::string Path(const char* name) const { return dir_.file(name); }

  TempDir dir_;
  std::unique_ptr<TORVEXcfg> cfg_;

 private:
  std::string savedDir_;
  TORVEXcfg* savedCfg_ = nullptr;
};

// Level 2 is the level DefaultNode gives; the test of older records sets its own level afterwards.
NodeMGRrec Node(netaddress a, const char* sysop, const char* email = "") {
  auto r = testing::NodeRec(a.zone, a.net, a.node, a.point, sysop);
  r.NodeLevel = 2;
  r.EmailAddress = email;
  return r;
}

TEST_F(NodeCacheTest, MissGivesTheDefaultsAndSavesNothing) {
  Write({Node(A(2, 280, 1), "One"), Node(A(2, 280, 2), "Two")});
  cfg_->NodeDefaults.AttachFlavour = 1;
  cfg_->NodeDefaults.MailFlavour = 2;
  cfg_->NodeDefaults.TicMode = 2;
  cfg_->NodeDefaults.IncludeTemplate = true;
  cfg_->NodeDefaults.InNotifyList = true;
  cfg_->NodeDefaults.Archiver = 3;
  // This option and AllowAutoAdd are switched on although DefaultNode does not copy them, so the
  // checks below can show that they stay off in the record.
  cfg_->NodeDefaults.ForwardRequests = true;
  cfg_->NodeDefaults.AllowAutoAdd = true;
  cfg_->NodeDefaults.PackMode = 2;
  cfg_->NodeDefaults.RemoteMaintenance = true;
  cfg_->NodeDefaults.Groups.include('A');
  OpenNodeFile();
  ASSERT_EQ(NodeCache.NodeCount, 2);
  // Puts CurNodePos at 1 and sets Held, so that the miss below has an earlier node it could
  // damage.
  ReadNode(2);
  auto before = testing::ReadAll(Path("NODEFILE.TVX"));
  FindNode(A(2, 280, 9));
  const NodeMGRrec& n = NodeCache.CurNode;
  EXPECT_FALSE(NodeCache.NodeFound);
  EXPECT_EQ(NodeCache.CurNodePos, 1);
  EXPECT_EQ(n.Address.node, 9);
  EXPECT_EQ(n.Sysop.str(), "SysOp");
  EXPECT_EQ(n.UseAka, -1);
  EXPECT_EQ(n.FileStatus, 1);
  EXPECT_EQ(n.MailStatus, 2);
  EXPECT_EQ(n.TicMode, 2);
  EXPECT_TRUE(n.IncludeTemplate && n.InNotifyList && n.RemoteMaint);
  EXPECT_EQ(n.Archiver, 3);
  EXPECT_EQ(n.PackMode, 2);
  EXPECT_TRUE(n.Groups.has('A'));
  EXPECT_FALSE(n.ForwardRequests);
  EXPECT_FALSE(n.AutoAdd);
  EXPECT_FALSE(SaveNode());  // never over node 2, which CurNodePos still names
  EXPECT_EQ(testing::ReadAll(Path("NODEFILE.TVX")), before);
}

TEST_F(NodeCacheTest, AddNodeKeepsEveryNodeOnItsOwnRecord) {
  Write({Node(A(2, 280, 5), "Five"), Node(A(2, 280, 7), "Seven")});
  OpenNodeFile();
  FindNode(A(1, 1, 1));
  ASSERT_FALSE(NodeCache.NodeFound);
  // The address sorts before both others, so the new node takes place 0 and the two existing nodes
  // move on in table and index alike.
  AddNode(Node(A(1, 1, 1), "First"));
  EXPECT_EQ(NodeCache.NodeCount, 3);
  EXPECT_EQ(NodeCache.CurNodePos, 0);
  for (auto [a, sysop] : {std::pair{A(1, 1, 1), "First"}, {A(2, 280, 5), "Five"}, {A(2, 280, 7), "Seven"}}) {
    FindNode(a);
    EXPECT_TRUE(NodeCache.NodeFound);
    EXPECT_EQ(NodeCache.CurNode.Sysop.str(), sysop);
  }
  // A save after the add writes the added node's own record.
  FindNode(A(1, 1, 1));
  NodeCache.CurNode.Sysop = "Changed";
  EXPECT_TRUE(SaveNode());
  FindNode(A(2, 280, 5));
  EXPECT_EQ(NodeCache.CurNode.Sysop.str(), "Five");
  FindNode(A(1, 1, 1));
  EXPECT_EQ(NodeCache.CurNode.Sysop.str(), "Changed");
}

TEST_F(NodeCacheTest, ManyAddsAroundADuplicateEntryKeepEveryNodeOnItsRecord) {
  // The index holds 2:280/100 twice: items after it stand one place off their entries.
  Write({Node(A(2, 280, 100), "N100"), Node(A(2, 280, 100), "Again"), Node(A(2, 280, 300), "N300")});
  OpenNodeFile();
  ASSERT_EQ(NodeCache.NodeCount, 2);
  std::vector<std::uint16_t> order;
  for (std::uint16_t n = 1; n <= 400; n += 3) order.push_back(n);
  // The fixed seed makes the shuffled order repeatable from run to run.
  std::mt19937 rng(5);
  std::shuffle(order.begin(), order.end(), rng);
  for (std::uint16_t n : order) {
    FindNode(A(2, 280, n));
    // Node 100 is in the series (1 + 3 * 33) and already in the file, so it is skipped and 133
    // nodes are added to the 2 that were there.
    if (NodeCache.NodeFound) continue;
    AddNode(Node(A(2, 280, n), ("N" + std::to_string(n)).c_str()));
    ASSERT_EQ(NodeCache.CurNode.Sysop.str(), "N" + std::to_string(n));
  }
  // An add of an address the table has leaves the first node in place.
  AddNode(Node(A(2, 280, 300), "Late"));
  EXPECT_FALSE(SaveNode()) << "the added record is not the node its address finds";
  netaddress last{};
  for (std::uint16_t i = 1; i <= NodeCache.NodeCount; ++i) {
    ReadNode(i);
    const netaddress a = NodeCache.CurNode.Address;
    // The name is derived from the address, so a table item pointing at a neighbour's record, or
    // at one named Again or Late, fails here.
    EXPECT_EQ(NodeCache.CurNode.Sysop.str(), "N" + std::to_string(a.node.get()));
    // Strictly rising node numbers show both the sort order and that no address is listed twice.
    EXPECT_TRUE(i == 1 || a.node > last.node);
    last = a;
    FindNode(a);
    EXPECT_EQ(NodeCache.CurNode.Sysop.str(), "N" + std::to_string(a.node.get()));
  }
  EXPECT_EQ(NodeCache.NodeCount, 135);  // 134 of 1, 4, .., 400 and 300
}

TEST_F(NodeCacheTest, SaveNeverLandsOnAnotherNode) {
  Write({Node(A(2, 280, 1), "One"), Node(A(2, 280, 2), "Two"), Node(A(2, 280, 3), "Three")});
  OpenNodeFile();
  FindNode(A(2, 280, 1));
  NodeCache.CurNode.Address = A(2, 280, 3);  // the address of another node
  EXPECT_FALSE(SaveNode());
  // Reading node 3 again from the file shows that the refused save left its record alone.
  FindNode(A(2, 280, 3));
  EXPECT_EQ(NodeCache.CurNode.Sysop.str(), "Three");
  // A free address moves the node; the table follows the re-sorted index.
  FindNode(A(2, 280, 1));
  NodeCache.CurNode.Address = A(2, 280, 9);
  EXPECT_TRUE(SaveNode());
  FindNode(A(2, 280, 1));
  EXPECT_FALSE(NodeCache.NodeFound);
  FindNode(A(2, 280, 9));
  EXPECT_TRUE(NodeCache.NodeFound);
  EXPECT_EQ(NodeCache.CurNode.Sysop.str(), "One");
  // After the move the nodes are 2, 3 and 9, so the moved record is the third.
  ReadNode(3);
  EXPECT_EQ(NodeCache.CurNode.Sysop.str(), "One");
  FindNode(A(2, 280, 2));
  EXPECT_EQ(NodeCache.CurNode.Sysop.str(), "Two");
}

TEST_F(NodeCacheTest, DuplicateEntryKeepsTheFirstAndEmailLookup) {
  Write({Node(A(2, 280, 1), "One", "one@x"), Node(A(2, 280, 1), "Again"), Node(A(2, 280, 2), "Two", "two@x")});
  OpenNodeFile();
  EXPECT_EQ(NodeCache.NodeCount, 2);
  FindNode(A(2, 280, 1));
  EXPECT_EQ(NodeCache.CurNode.Sysop.str(), "One");
  FindNodeByEmail("two@x");
  EXPECT_TRUE(NodeCache.NodeFound);
  EXPECT_EQ(NodeCache.CurNode.Sysop.str(), "Two");
  FindNodeByEmail("ONE@X");  // addresses compare case-blind
  EXPECT_TRUE(NodeCache.NodeFound);
  EXPECT_EQ(NodeCache.CurNode.Sysop.str(), "One");
  FindNodeByEmail("three@x");
  EXPECT_FALSE(NodeCache.NodeFound);
  EXPECT_EQ(NodeCache.CurNode.Sysop.str(), "Two");  // the last node read
}

TEST_F(NodeCacheTest, LevelZeroNodeReadsAsASet) {
  auto n = Node(A(2, 280, 1), "Old");
  n.NodeLevel = 0;
  // The group field is set up as a count of 2 followed by the letters A and B. Reading a level 0
  // record has to turn that into a set with both groups and raise the level to 2.
  auto bytes = RecordBytes(n);
  bytes[65] = 2;
  bytes[66] = 'A';
  bytes[67] = 'B';
  Write({n});
  OpenNodeFile();
  ReadNode(1);
  GroupArray want{};
  want.include('A');
  want.include('B');
  EXPECT_TRUE(NodeCache.CurNode.Groups == want);
  EXPECT_EQ(NodeCache.CurNode.NodeLevel, 2);
}

TEST_F(NodeCacheTest, CreditPatternsAndUpdate) {
  struct Row { netaddressspec pattern; netaddress address; int want; };
  // A point of 0 in a pattern is an exact value and not a wildcard, which is why 2:280/1.5 is
  // refused by the third row.
  const Row rows[] = {
      {{-1, -1, -1, -1}, A(2, 280, 1, 5), 0},
      {{2, 280, 1, 0}, A(2, 280, 1), 1},
      {{2, 280, 1, 0}, A(2, 280, 1, 5), -1},
      {{2, -1, 1, -1}, A(2, 99, 1, 3), 0},
      {{-32768, -1, -1, -1}, A(32768, 1, 1), -1},  // a part above 32,767 never matches
      {{3, -1, -1, -1}, A(2, 1, 1), -1},
  };
  for (const auto& r : rows) {
    CreditNodePattern = r.pattern;
    EXPECT_EQ(CreditMatchingNode(r.address), r.want);
  }

  auto one = Node(A(2, 280, 1), "One");
  one.Credit = 10.5;
  Write({one, Node(A(2, 280, 1, 5), "Point"), Node(A(2, 280, 2), "Two")});
  auto before = testing::ReadAll(Path("NODEFILE.TVX"));
  OpenNodeFile();
  // Matches the first node alone: its point 5 and node 2 stay as they are, and the counter ends at
  // 1.
  CreditNodePattern = {2, 280, 1, 0};
  CreditAmount = -3;
  UpdateCredit();
  EXPECT_EQ(RunCounters.RunAreaMgrWork, 1);
  FindNode(A(2, 280, 1));
  // 10.5 + (-3) = 7.5, so a negative amount is a deduction.
  EXPECT_EQ(double(NodeCache.CurNode.Credit), 7.5);
  auto after = testing::ReadAll(Path("NODEFILE.TVX"));
  ASSERT_EQ(after.size(), before.size());
  // Only the Credit bytes of the first record changed.
  for (std::size_t i = 0; i < after.size(); ++i) {
    // Bytes 175 to 182 are the eight bytes of the Credit double in the first record.
    if (i < 175 || i >= 183) {
      EXPECT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
}

TEST_F(NodeCacheTest, CreditLogLineIsExact) {
  cfg_->AreaMgrLogFile = Path("areamgr.log");
  // With -1 every bit of the mask is set, so the level of the credit line is let through.
  cfg_->LogLevelMask = -1;
  bool echo = LogEcho;
  LogEcho = false;
  AreaMgrLogTried = false;
  auto one = Node(A(2, 280, 1), "One");
  one.Credit = 10.5;
  CreditNodePattern = {2, 280, -1, -1};
  CreditAmount = -3;
  // No nodes: no line.
  Write({});
  OpenNodeFile();
  UpdateCredit();
  // Closes the empty node file before Write creates the pair anew.
  NodeCache.Reset();
  // The second node is in net 281, outside the pattern, so one line is expected from two nodes.
  Write({one, Node(A(2, 281, 1), "Other")});
  OpenNodeFile();
  UpdateCredit();
  // The logs are closed before the file is read back, so the line is complete on disk.
  CloseLogs();
  AreaMgrLogTried = false;
  LogEcho = echo;
  std::vector<std::string> lines;
  std::string log = testing::ReadText(Path("areamgr.log"));
  for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = log.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Keeps only lines marked with # and cuts up to the first double space, so whatever stands
    // before the message does not enter the comparison.
    if (line.rfind("# ", 0) == 0) lines.push_back(line.substr(line.find("  ") + 2));
  }
  EXPECT_EQ(lines, std::vector<std::string>{"Updating credit for 2:280/1 from 10.50 to 7.50"}) << log;
  EXPECT_EQ(RunCounters.RunAreaMgrWork, 1);
}

TEST(ScreenRows, TwentyFiveWithoutATerminal) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // Keeps the real standard output, which is put back before the check so that a failure message
  // does not go into the pipe.
  int saved = ::dup(1);
  ::dup2(pipeFds[1], 1);
  std::uint16_t rows = ScreenRows();
  ::dup2(saved, 1);
  for (int fd : {saved, pipeFds[0], pipeFds[1]}) ::close(fd);
  EXPECT_EQ(rows, 25);
}

TEST_F(NodeCacheTest, MissingOrHeldPairEndsTheRun) {
  // The first pass has no node file at all; the second has one that the holder keeps open.
  for (bool held : {false, true}) {
    if (held) {
      Write({Node(A(2, 280, 1), "One")});
    }
    TNodeFile holder;
    if (held) {
      ASSERT_TRUE(holder.Open(dir_.dir()));
    }
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    // The expected outcome is the end of the process, so the open runs in a child and the parent
    // judges its exit code and output.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(out[1], 1);
      LogEcho = false;
      // This must not return: the exit with 0 after it is reached only if it does, and then the
      // check for 254 fails.
      OpenNodeFile();
      ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    char buf[256];
    // The read reports the end only when no write end is open any more, which is why the parent
    // closes its own copy first.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 254) << held;
    // The message belongs to the missing pair alone; a held pair must end with the same code but
    // without this text.
    EXPECT_EQ(text.find("No nodes defined") != std::string::npos, !held) << text;
  }
}

}  // namespace
}  // namespace tvx
