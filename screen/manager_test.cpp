/*
 * Runs the record-list manager against real files in a temporary directory and checks the bytes it
 * leaves there. Small builders make raw records, and the fixture helpers describe a node list or a
 * small two-part-key list and store entries in it. Tests then open, change and close the pair of
 * data and index files, and some pack the data and rebuild the index afterwards. Messages that
 * wait for a key need their Enter queued before the call that shows them. The search tests at the
 * end share five stored names and check which entry becomes current.
 */
#include "screen/manager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/base/record_fields.h"
#include "common/base/runerror.h"
#include "common/program.h"
#include "common/testing/test_support.h"
#include "config/datafiles.h"
#include "config/indexedfile.h"
#include "screen/toolkit.h"
#include "screen/widget_test_support.h"

namespace tvx {
namespace {

using testing::ReadAll;
using testing::WriteAll;

constexpr std::uint16_t kNodeSize = 398;
// A small record: a Str key of 10 bytes at 0, a byte at 10, 16 bytes in all.
constexpr std::uint16_t kSmallSize = 16;

// Numbers go in low byte first: net 5020 is 0x139C, so bytes 2 and 3 are 9C 13. Bytes 6 and 7, the
// last two of the 8-byte address key, stay zero, which makes it point 0.
std::vector<std::uint8_t> NodeRecord(std::uint16_t zone, std::uint16_t net, std::uint16_t node,
                                     std::uint8_t mark = 0) {
  std::vector<std::uint8_t> r(kNodeSize, 0);
  const std::uint8_t addr[] = {static_cast<std::uint8_t>(zone), static_cast<std::uint8_t>(zone >> 8),
                               static_cast<std::uint8_t>(net),  static_cast<std::uint8_t>(net >> 8),
                               static_cast<std::uint8_t>(node), static_cast<std::uint8_t>(node >> 8)};
  std::memcpy(r.data(), addr, sizeof addr);
  r[9] = mark;  // the sysop's name: length byte at 8, first letter at 9
  r[8] = mark ? 1 : 0;
  return r;
}

// The 10 key bytes include the length byte, so a key may have at most 9 characters; a tenth would
// be overwritten by the value at byte 10, and nothing here checks the length. An empty key with
// value 0 gives the all-zero key of a deleted record.
std::vector<std::uint8_t> SmallRecord(const std::string& key, std::uint8_t value) {
  std::vector<std::uint8_t> r(kSmallSize, 0);
  r[0] = static_cast<std::uint8_t>(key.size());
  std::memcpy(r.data() + 1, key.data(), key.size());
  r[10] = value;
  return r;
}

std::vector<std::uint8_t> Concat(const std::vector<std::vector<std::uint8_t>>& parts) {
  std::vector<std::uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Base fixture: a temporary directory per test and the data and index extensions set to known
// names. The extensions are globals, so they are saved before the change and put back afterwards;
// otherwise the setting would leak into later tests.
class ManagerStorageTest : public testing::ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    savedData = DataExt;
    savedIndex = IndexExt;
    SetDataExtensions("TVX", "IDX");
  }
  void TearDown() override {
    DataExt = savedData;
    IndexExt = savedIndex;
    ToolkitTest::TearDown();
  }
  // Describes the list without opening it; the caller decides when OpenFiles runs, so files can be
  // planted in the directory first.
  void MakeNodes(ManagerOBJ& m) {
    m.Init(dir.dir(), "NODEFILE", kNodeSize, 1, 1, 80, 24, "Nodes");
    m.AddKeyField(Aka, 0, 8, "address");
  }
  // Two key parts side by side, 10 bytes of name and 1 of value, so the assembled key is 11 bytes
  // and an index entry 13 with its record number.
  void MakeSmall(ManagerOBJ& m) {
    m.Init(dir.dir(), "SMALL", kSmallSize, 1, 1, 80, 24, "Small");
    m.AddKeyField(Str, 0, 10, "name");
    m.AddKeyField(Int, 10, 1, "value");
  }
  // Adds a record as the entry screen stores a new entry.
  void Add(ManagerOBJ& m, const std::vector<std::uint8_t>& record) {
    IndexRecord rec;
    // Record numbers count from 0, so the present count is the number of the slot just past the
    // end and the write appends. With three records stored the new one is number 3.
    rec.RecNo = static_cast<std::uint16_t>(m.RecordCount());
    rec.Key = m.AssembleKey(record.data());
    m.CurRecord = record;
    m.WriteRecord(rec, false);
    m.InsertIndexEntry(rec);
  }
  // Walks the index from entry 0 until a read fails and returns "name/value" texts in key order.
  // It overwrites CurIndex and CurRecord, so a test that needs either must read its entry again
  // afterwards.
  std::vector<std::string> Keys(ManagerOBJ& m) {
    std::vector<std::string> keys;
    for (std::uint16_t i = 0; m.ReadIndexEntry(i, m.CurIndex); ++i) {
      m.ReadRecord(m.CurIndex);
      keys.push_back(m.GetStr(0, 10) + "/" + std::to_string(m.GetInt(10)));
    }
    return keys;
  }
  testing::TempDir dir;
  std::string savedData, savedIndex;
};

TEST_F(ManagerStorageTest, AMissingPairIsCreatedAndAnEmptyOneErased) {
  ManagerOBJ m;
  MakeNodes(m);
  ASSERT_EQ(m.OpenFiles(), OpenOutcome::Opened);
  EXPECT_TRUE(std::filesystem::exists(dir.file("NODEFILE.TVX")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("NODEFILE.IDX")));
  EXPECT_EQ(m.IndexCount, 0);
  // No record was ever added, and closing in that state removes both files again.
  m.CloseFiles();
  EXPECT_FALSE(std::filesystem::exists(dir.file("NODEFILE.TVX")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("NODEFILE.IDX")));
}

// A new pair gets 0666 minus the umask; the node pair, which holds passwords, 0600.
TEST_F(ManagerStorageTest, NewPairsFollowTheUmaskExceptTheNodePair) {
  // A fixed umask makes the expected modes independent of the environment: 0666 without the bits
  // of 022 is 0644, while 0600 has none of those bits to lose.
  testing::UmaskScope umask(022);
  ManagerOBJ nodes, small;
  MakeNodes(nodes);
  MakeSmall(small);
  ASSERT_EQ(nodes.OpenFiles(), OpenOutcome::Opened);
  ASSERT_EQ(small.OpenFiles(), OpenOutcome::Opened);
  EXPECT_EQ(testing::ModeOf(dir.file("NODEFILE.TVX")), 0600u);
  EXPECT_EQ(testing::ModeOf(dir.file("NODEFILE.IDX")), 0600u);
  EXPECT_EQ(testing::ModeOf(dir.file("SMALL.TVX")), 0644u);
  EXPECT_EQ(testing::ModeOf(dir.file("SMALL.IDX")), 0644u);
  nodes.CloseFiles();
  small.CloseFiles();
}

TEST_F(ManagerStorageTest, TheLowerCaseFileOfTheUpdateUtilityIsUsed) {
  // Stored in descending address order on purpose: the missing index has to be built and sorted,
  // which puts the second record at entry 0.
  WriteAll(dir.file("nodefile.tvx"), Concat({NodeRecord(2, 5020, 1), NodeRecord(1, 100, 2)}));
  ManagerOBJ m;
  MakeNodes(m);
  ASSERT_EQ(m.OpenFiles(), OpenOutcome::Opened);
  EXPECT_EQ(m.IndexCount, 2);
  EXPECT_EQ(AkaToText(m.GetAka(0)), "1:100/2");  // entry 0, from the key
  m.CloseFiles();
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  // Directory iteration has no defined order, so the names are sorted before the comparison. Upper
  // case sorts before lower case, hence the index file comes first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"NODEFILE.IDX", "nodefile.tvx"}));
}

TEST_F(ManagerStorageTest, ACorruptDataFileIsRefusedUntouched) {
  // 12 whole records and 5 bytes over, 4781 in all, so the size is no multiple of 398.
  std::vector<std::uint8_t> bytes(398 * 12 + 5, 7);
  WriteAll(dir.file("NODEFILE.TVX"), bytes);
  ManagerOBJ m;
  MakeNodes(m);
  // Answers the message that OpenFiles shows; it has to be queued first because the call does not
  // return until the message is dismissed.
  con->PushKeys("\r");
  EXPECT_EQ(m.OpenFiles(), OpenOutcome::Corrupt);
  std::string shown;
  // The line break after each row keeps a search text from matching across the end of one row and
  // the start of the next.
  for (int y = 1; y <= 25; ++y) shown += con->Row(y) + "\n";
  EXPECT_NE(shown.find("The datafile is corrupt"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Have you run the update utility?"), std::string::npos);
  EXPECT_NE(shown.find("Continue"), std::string::npos);
  EXPECT_EQ(ReadAll(dir.file("NODEFILE.TVX")), bytes);
  EXPECT_FALSE(std::filesystem::exists(dir.file("NODEFILE.IDX")));
}

TEST_F(ManagerStorageTest, AnUnreadableDataFileIsLeftByteForByte) {
  const auto bytes = Concat({NodeRecord(2, 1, 1)});
  WriteAll(dir.file("NODEFILE.TVX"), bytes);
  ::chmod(dir.path().c_str(), 0777);
  ::chmod(dir.file("NODEFILE.TVX").c_str(), 0);
  con->PushKeys("\r");
  std::string why;
  // Root can read a file whatever its mode bits say, so the check has to run as another user. The
  // body reports by number: 1 for a wrong outcome, 2 for a message lacking the file name or the
  // error number, 0 for success.
  const int rc = testing::RunAsOrdinaryUser([&] {
    ManagerOBJ m;
    MakeNodes(m);
    if (m.OpenFiles() != OpenOutcome::Failed) return 1;
    std::string shown;
    for (int y = 1; y <= 25; ++y) shown += con->Row(y);
    if (shown.find("NODEFILE.TVX") == std::string::npos || shown.find("Error 5") == std::string::npos) return 2;
    return 0;
  }, why);
  // A negative result means the body could not be run that way, which says nothing about the
  // manager, so the test is skipped and not failed.
  if (rc < 0) GTEST_SKIP() << why;
  EXPECT_EQ(rc, 0);
  ::chmod(dir.file("NODEFILE.TVX").c_str(), 0600);
  EXPECT_EQ(ReadAll(dir.file("NODEFILE.TVX")), bytes);
  EXPECT_FALSE(std::filesystem::exists(dir.file("NODEFILE.IDX")));
}

TEST_F(ManagerStorageTest, AStaleIndexIsRepairedWithoutLosingRecords) {
  // 16 records: 12 with a key, 4 deleted (key zeroed).
  std::vector<std::vector<std::uint8_t>> records;
  // Keys run from K11 down to K0, so file order differs from key order and a rebuilt index really
  // has to sort.
  for (int i = 0; i < 12; ++i) records.push_back(SmallRecord("K" + std::to_string(11 - i), 1));
  for (int i = 0; i < 4; ++i) records.push_back(SmallRecord("", 0));
  // Each case gives the size the index is cut to and the counts expected after reopening. The data
  // is packed when entries + 10 is below the record count, and packing keeps the records that have
  // a key, not just those the short index still lists: 5 entries go in, 12 come out.
  struct Case {
    const char* what;
    std::size_t indexBytes;  // the first entries of a full index (13 bytes each), or cut
    std::uint32_t records, entries;
  };
  const std::vector<Case> cases = {
      {"5 + 10 < 16: packed", 5 * 13, 12, 12},
      {"6 + 10 = 16: left as it is", 6 * 13, 16, 6},
      {"mis-sized: rebuilt", 7, 16, 12},
      {"missing: rebuilt", 0, 16, 12},
  };
  // Every case first lets the manager build a complete index from the data, then cuts that index
  // down and opens the pair a second time.
  for (const Case& c : cases) {
    WriteAll(dir.file("SMALL.TVX"), Concat(records));
    std::filesystem::remove(dir.file("SMALL.IDX"));
    {
      ManagerOBJ m;
      MakeSmall(m);
      ASSERT_EQ(m.OpenFiles(), OpenOutcome::Opened);
      m.CloseFiles();
    }
    std::vector<std::uint8_t> full = ReadAll(dir.file("SMALL.IDX"));
    // 12 keyed records at 13 bytes give 156; the 4 records with a zeroed key get no entry.
    ASSERT_EQ(full.size(), 12u * 13);
    full.resize(c.indexBytes);
    // Zero stands for no index file at all, not for an empty one.
    if (c.indexBytes) WriteAll(dir.file("SMALL.IDX"), full); else std::filesystem::remove(dir.file("SMALL.IDX"));
    // Written again so that the second open starts from all 16 records, whatever the first one did
    // to the file.
    WriteAll(dir.file("SMALL.TVX"), Concat(records));
    ManagerOBJ m;
    MakeSmall(m);
    ASSERT_EQ(m.OpenFiles(), OpenOutcome::Opened) << c.what;
    EXPECT_EQ(m.RecordCount(), c.records) << c.what;
    EXPECT_EQ(m.IndexCount, c.entries) << c.what;
    m.CloseFiles();
  }
}

TEST_F(ManagerStorageTest, InsertBeforeEqualsDuplicatesAndDelete) {
  ManagerOBJ m;
  MakeSmall(m);
  ASSERT_EQ(m.OpenFiles(), OpenOutcome::Opened);
  Add(m, SmallRecord("beta", 2));
  Add(m, SmallRecord("Alpha", 5));
  Add(m, SmallRecord("BETA", 2));  // equal to "beta" in key order: goes before it
  // InsertIndexEntry leaves IndexPos at the place of the new entry: 1, between "Alpha" at 0 and
  // the older "beta", now at 2.
  EXPECT_EQ(m.IndexPos, 1);
  EXPECT_EQ(Keys(m), (std::vector<std::string>{"Alpha/5", "BETA/2", "beta/2"}));
  // Equal first parts are duplicates even when the second part differs.
  con->PushKeys("\r");
  // Case is ignored, so "ALPHA" meets the stored "Alpha"; the Enter queued above dismisses the
  // message this shows. The two calls after it find no duplicate and have no key queued.
  EXPECT_TRUE(m.IsDuplicate(true, 0, SmallRecord("ALPHA", 9).data()));
  EXPECT_FALSE(m.IsDuplicate(true, 0, SmallRecord("gamma", 5).data()));
  // Editing entry 1 against itself is no duplicate.
  EXPECT_FALSE(m.IsDuplicate(false, 1, SmallRecord("alpha", 1).data()));
  // Deleting: the key parts of the record are zeroed, the entry goes.
  IndexRecord rec;
  // Besides filling rec, this makes entry 2 the current position, which is the one
  // DeleteIndexEntry removes further down as it takes no argument.
  ASSERT_TRUE(m.ReadIndexEntry(2, rec));
  m.ReadRecord(rec);
  for (const auto& p : m.KeyParts) std::memset(m.CurRecord.data() + p.Offset, 0, p.Length);
  m.WriteRecord(rec, false);
  m.DeleteIndexEntry();
  // The last entry went, so the position falls back from 2 to the new last entry.
  EXPECT_EQ(m.IndexPos, 1);
  EXPECT_EQ(Keys(m), (std::vector<std::string>{"Alpha/5", "BETA/2"}));
  m.CloseFiles();
  auto data = ReadAll(dir.file("SMALL.TVX"));
  // Deleting does not shorten the data file: all 3 records, 48 bytes, are still there and one
  // merely has no key.
  ASSERT_EQ(data.size(), 3u * kSmallSize);
  // 11 bytes cover both key parts, the name in 0 to 9 and the value in 10.
  EXPECT_TRUE(IsZero(data.data(), 11));  // record 0 ("beta") without its key
  EXPECT_EQ(data[0 + 11], 0);
}

TEST_F(ManagerStorageTest, APackProcedureDropsARecord) {
  ManagerOBJ m;
  MakeSmall(m);
  ASSERT_EQ(m.OpenFiles(), OpenOutcome::Opened);
  Add(m, SmallRecord("c", 3));
  Add(m, SmallRecord("a", 1));
  Add(m, SmallRecord("b", 2));
  m.CloseFiles();
  // Works on closed files by directory and name. The key description is taken from m, where it is
  // still available after CloseFiles.
  ManagerOBJ::PackDataFile(dir.dir(), "SMALL", kSmallSize, m.KeyParts, m.KeyPartCount,
                           [](std::uint8_t* rec, std::uint16_t& size) {
                             // Setting the size to 0 tells the packer to leave this record out.
                             if (rec[10] == 2) size = 0;
                           });
  // In index order, without "b"; then the index is built again.
  EXPECT_EQ(ReadAll(dir.file("SMALL.TVX")), Concat({SmallRecord("a", 1), SmallRecord("c", 3)}));
  ManagerOBJ::BuildIndex(dir.dir(), "SMALL", kSmallSize, m.KeyParts, m.KeyPartCount);
  // Each entry is the length byte and name filled up with zeros to 10 bytes, the value, then the
  // record number low byte first. Packing renumbered the records, so "a" is 0 and "c" is 1.
  const std::vector<std::uint8_t> index = {1, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0,
                                           1, 'c', 0, 0, 0, 0, 0, 0, 0, 0, 3, 1, 0};
  EXPECT_EQ(ReadAll(dir.file("SMALL.IDX")), index);
}

// The pack error: run as a program in a child, it ends with 254 and leaves the data.
std::string g_packDir;
// Has the signature RunProgram expects, so the directory reaches it through g_packDir. It has a
// single key part of 10 bytes, and index entries are therefore 12 bytes here, not 13.
int PackBody(int, char**) {
  IndexArray parts{};
  parts[0] = KeyPartRec{"name", Str, 0, 10, 0, 1, true};
  ManagerOBJ::PackDataFile(g_packDir, "SMALL", kSmallSize, parts, 1, {});
  return 0;
}

TEST_F(ManagerStorageTest, ThePackErrorEndsTheRunWithTheDataKept) {
  const auto data = Concat({SmallRecord("a", 1)});
  WriteAll(dir.file("SMALL.TVX"), data);
  // An index entry for record 4 of a one-record file.
  const std::vector<std::uint8_t> index = {1, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 4, 0};
  WriteAll(dir.file("SMALL.IDX"), index);
  g_packDir = dir.dir();
  // Queued before the fork so that the child inherits it in its copy of the console and can
  // dismiss the error message.
  con->PushKeys("\r");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit, so the fixture's destructors do not run there and remove the
  // directory the parent is about to examine.
  if (pid == 0) {
    char name[] = "pack";
    char* argv[] = {name, nullptr};
    ::_exit(RunProgram(1, argv, PackBody));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 254);
  EXPECT_EQ(ReadAll(dir.file("SMALL.TVX")), data);
  EXPECT_EQ(ReadAll(dir.file("SMALL.IDX")), index);
  // The temporary file of the broken-off pack must not be left behind either.
  EXPECT_FALSE(std::filesystem::exists(dir.file("SMALL.$$$")));
}

TEST_F(ManagerStorageTest, ProgrammingErrorsAreRunTimeErrors) {
  ManagerOBJ m;
  EXPECT_THROW(m.Init(dir.dir(), "BIG", 10241, 1, 1, 80, 24, "Big"), RunError);
  m.Init(dir.dir(), "KEYS", 200, 1, 1, 80, 24, "Keys");
  m.AddKeyField(Str, 0, 60, "a");
  // 60 key bytes are accepted, but 21 more would make 81 and are refused. The field itself ends at
  // byte 81 of a 200-byte record, so the record size is not the reason.
  EXPECT_THROW(m.AddKeyField(Str, 60, 21, "b"), RunError);
}

TEST_F(ManagerStorageTest, TheNodePairIsTheSuiteNodeFile) {
  ManagerOBJ m;
  MakeNodes(m);
  ASSERT_EQ(m.OpenFiles(), OpenOutcome::Opened);
  Add(m, NodeRecord(2, 5020, 100));
  Add(m, NodeRecord(1, 9999, 1));
  Add(m, NodeRecord(2, 280, 5));
  Add(m, NodeRecord(2, 5020, 7));
  // Edit 2:280/5 to 2:280/6 as a stored edit does: record rewritten, entry moved.
  IndexRecord rec;
  // In address order the entries are 1:9999/1, 2:280/5, 2:5020/7 and 2:5020/100, so entry 1 is the
  // one to edit.
  ASSERT_TRUE(m.ReadIndexEntry(1, rec));
  m.ReadRecord(rec);
  m.CurRecord[4] = 6;
  // The old entry is removed while the position still points at it; inserting first would move the
  // position to the new entry.
  m.DeleteIndexEntry();
  rec.Key = m.AssembleKey(m.CurRecord.data());
  m.WriteRecord(rec, false);
  m.InsertIndexEntry(rec);
  // Delete 2:5020/7 (entry 2).
  ASSERT_TRUE(m.ReadIndexEntry(2, rec));
  m.ReadRecord(rec);
  std::memset(m.CurRecord.data(), 0, 8);
  m.WriteRecord(rec, false);
  m.DeleteIndexEntry();
  m.CloseFiles();
  // Four records are in the file, one with a zeroed address. Packing drops that one and writes the
  // rest in index order, so their new numbers are 0, 1 and 2.
  ManagerOBJ::PackDataFile(dir.dir(), "NODEFILE", kNodeSize, m.KeyParts, m.KeyPartCount, {});
  ManagerOBJ::BuildIndex(dir.dir(), "NODEFILE", kNodeSize, m.KeyParts, m.KeyPartCount);
  // Records in index order; entries: zone, net, node, point, record number.
  EXPECT_EQ(ReadAll(dir.file("NODEFILE.TVX")),
            Concat({NodeRecord(1, 9999, 1), NodeRecord(2, 280, 6), NodeRecord(2, 5020, 100)}));
  // 9999 is 0x270F, 280 is 0x0118 and 5020 is 0x139C, all low byte first; 8 key bytes and the
  // record number make 10 per entry.
  const std::vector<std::uint8_t> index = {1, 0, 0x0F, 0x27, 1, 0, 0, 0, 0, 0,
                                           2, 0, 0x18, 0x01, 6, 0, 0, 0, 1, 0,
                                           2, 0, 0x9C, 0x13, 100, 0, 0, 0, 2, 0};
  EXPECT_EQ(ReadAll(dir.file("NODEFILE.IDX")), index);
  // The same pair is read back through the separate node file class, which has to find all three
  // addresses with the index the manager built.
  TNodeFile nodes;
  ASSERT_TRUE(nodes.Open(dir.dir()));
  for (auto [zone, net, node] : {std::array<int, 3>{1, 9999, 1}, {2, 280, 6}, {2, 5020, 100}}) {
    netaddress a{};
    a.zone = static_cast<std::uint16_t>(zone);
    a.net = static_cast<std::uint16_t>(net);
    a.node = static_cast<std::uint16_t>(node);
    EXPECT_GE(nodes.Find(a), 0) << zone << ":" << net << "/" << node;
  }
}

// Adds an open list of five names, stored out of order so that insertion has to sort them.
// CurNumber counts entries from 1, so Alpha is 1 and Zulu 5.
class ManagerFindTest : public ManagerStorageTest {
 protected:
  // Names in key order: Alpha, Bravo, Charlie, Mike, Zulu.
  void SetUp() override {
    ManagerStorageTest::SetUp();
    MakeSmall(m);
    ASSERT_EQ(m.OpenFiles(), OpenOutcome::Opened);
    for (const char* n : {"Mike", "Zulu", "Alpha", "Charlie", "Bravo"}) Add(m, SmallRecord(n, 1));
  }
  void TearDown() override {
    // Closed before the base class puts the old extensions back.
    m.CloseFiles();
    ManagerStorageTest::TearDown();
  }
  // Builds the search key in the layout of the stored name part: length byte, then text, the rest
  // zero.
  static DataArray Search(const std::string& text) {
    DataArray key{};
    key[0] = static_cast<std::uint8_t>(text.size());
    std::memcpy(key.data() + 1, text.data(), text.size());
    return key;
  }
  ManagerOBJ m;
};

TEST_F(ManagerFindTest, BestMatchScoresAndTies) {
  struct Case {
    const char* text;
    std::uint16_t from, expected;
  };
  const std::vector<Case> cases = {
      {"CHAR", 1, 3},   // the longest run wins
      {"ULU", 1, 5},    // anywhere in the text
      {"QQQ", 2, 3},    // nothing scores: the entry after the current one
      {"QQQ", 5, 1},    // ... or entry 1 after the last
      {"A", 3, 1},      // Alpha holds its A first (position 1)
      {"LI", 1, 3},     // Charlie "LI" at 4 beats nothing else
      {"", 2, 3},
  };
  for (const Case& c : cases) {
    // Set anew for each case, because a successful search moves it and ties depend on where the
    // search starts.
    m.CurNumber = c.from;
    ASSERT_TRUE(m.FindBestMatch(Search(c.text))) << c.text;
    EXPECT_EQ(m.CurNumber, c.expected) << c.text << " from " << c.from;
    // The record must have been loaded too, not just the number changed: the first letter of its
    // name is compared with that of the expected entry.
    EXPECT_EQ(m.GetStr(0, 10).substr(0, 1), std::string(1, "ABCMZ"[c.expected - 1])) << c.text;
  }
}

TEST_F(ManagerFindTest, EqualScoresPreferTheFirstAfterTheCurrentEntry) {
  // "AB" and "AB" twice more: three entries scoring the same.
  Add(m, SmallRecord("ABx", 2));
  Add(m, SmallRecord("ABy", 2));
  // Order: ABx, ABy, Alpha, Bravo, ...
  m.CurNumber = 1;
  // Entries 1 and 2 score alike; from 1 the next one after it wins.
  ASSERT_TRUE(m.FindBestMatch(Search("AB")));
  EXPECT_EQ(m.CurNumber, 2);
  // From Bravo at 4 no equal entry follows, so the search wraps round and takes entry 1.
  m.CurNumber = 4;
  ASSERT_TRUE(m.FindBestMatch(Search("AB")));
  EXPECT_EQ(m.CurNumber, 1);
}

TEST_F(ManagerFindTest, LetterJumpWrapsAndOtherwiseStays) {
  m.CurNumber = 5;  // Zulu
  m.LetterJump('m');
  EXPECT_EQ(m.CurNumber, 4);  // Mike, before the current entry
  // No name starts with Q, so the current entry stays where it is.
  m.LetterJump('q');
  EXPECT_EQ(m.CurNumber, 4);
  m.LetterJump('a');
  EXPECT_EQ(m.CurNumber, 1);
}

TEST_F(ManagerFindTest, ANumberKeyScoresByEqualBytes) {
  ManagerOBJ n;
  n.Init(dir.dir(), "NUMS", kSmallSize, 1, 1, 80, 24, "Numbers");
  n.AddKeyField(Wrd, 0, 2, "number");
  ASSERT_EQ(n.OpenFiles(), OpenOutcome::Opened);
  // The stored numbers are 261, 263 and 265. Their high byte is 1 throughout, so each matches the
  // search key in that byte and just 263 matches in both.
  for (std::uint8_t lo : {std::uint8_t{5}, std::uint8_t{7}, std::uint8_t{9}}) {
    std::vector<std::uint8_t> r(kSmallSize, 0);
    r[0] = lo;
    r[1] = 1;
    Add(n, r);
  }
  DataArray key{};
  key[0] = 7;
  key[1] = 1;
  n.CurNumber = 1;
  ASSERT_TRUE(n.FindBestMatch(key));
  EXPECT_EQ(n.CurNumber, 2);
  EXPECT_EQ(n.GetWord(0), 263);
  n.CloseFiles();
}

}  // namespace
}  // namespace tvx
