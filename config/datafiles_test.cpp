// The indexed data files on real files: orders, searches, the file pair's names,
// damaged files, deletes, packs, the share lock and the stored record sizes.
#include "config/datafiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/datafiles_testing.h"
#include "config/records/config.h"

namespace tvx {
namespace {

using testing::TempDir;
using testing::ReadAll;
using testing::WriteAll;

// The names are sorted because a directory is read in no fixed order. Comparing the whole list
// also reveals a temporary file left behind.
std::vector<std::string> Listing(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Works for the types whose GetKey yields text; node addresses and report groups are checked in
// their own tests.
template <typename File>
std::vector<std::string> Keys(const File& f) {
  std::vector<std::string> keys;
  for (std::uint16_t i = 0; i < f.Count(); ++i) keys.push_back(f.GetKey(i));
  return keys;
}

// The result is exactly -1, 0 or 1, and a text that is the beginning of another sorts before it.
TEST(IndexTextCompare, CaseOfLettersOnlyAndLength) {
  struct Row { std::string a, b; int want; };
  const Row rows[] = {
      {"abc", "ABC", 0},     {"ABC", "ABCD", -1}, {"ABCD", "ABC", 1},
      {"\xE4", "\xC4", 1},   // bytes above 127 are not changed, and compare unsigned
      {"\x80", "z", 1},      {"[", "a", 1},       // "a" is compared as "A" (0x41 < 0x5B)
      {"", "", 0},           {"", "A", -1},
  };
  for (const auto& r : rows) EXPECT_EQ(IndexTextCompare(r.a, r.b), r.want) << r.a << " / " << r.b;
  // The third argument limits the comparison to 40 characters, so the difference in the 41st is
  // not seen.
  EXPECT_EQ(IndexTextCompare(std::string(40, 'A') + "B", std::string(40, 'A') + "C", 40), 0);
}

// Masks are ordered without regard to case, and the kind decides among equal masks. The kinds are
// added out of order, so the order of adding cannot pass for the right one.
TEST(DataFileOrder, MagicKindsUnderOneMaskAndFindTheFirst) {
  TempDir dir;
  TMagicFile f;
  ASSERT_TRUE(f.CreateNew(dir.dir()));
  for (auto [mask, kind] : {std::pair{"M", 3}, {"A", 1}, {"m", 1}, {"Z", 1}, {"M", 2}, {"*.ZIP", 8}, {"*.zip", 4}})
    ASSERT_TRUE(f.Add(testing::MagicRec(mask, static_cast<std::uint8_t>(kind))));
  std::vector<std::pair<std::string, int>> got;
  for (std::uint16_t i = 0; i < f.Count(); ++i) got.emplace_back(f.GetKey(i), f.GetKind(i));
  const std::vector<std::pair<std::string, int>> want = {
      {"*.zip", 4}, {"*.ZIP", 8}, {"A", 1}, {"m", 1}, {"M", 2}, {"M", 3}, {"Z", 1}};
  EXPECT_EQ(got, want);
  // The three entries for this mask stand at 3, 4 and 5 with kinds 1, 2 and 3. Find has to return
  // the first of them, although that one is spelled "m".
  EXPECT_EQ(f.Find("M"), 3);
  EXPECT_EQ(f.Find("*.Zip"), 0);
  EXPECT_EQ(f.Find("Q"), -1);
}

TEST(DataFileOrder, GroupsOfEqualByteKeepTheirOrder) {
  TempDir dir;
  TGroupFile f;
  ASSERT_TRUE(f.CreateNew(dir.dir()));
  ASSERT_TRUE(f.Add(testing::GroupRec('B', "B1*", 0, "first")));
  ASSERT_TRUE(f.Add(testing::GroupRec('A', "A*")));
  ASSERT_TRUE(f.Add(testing::GroupRec('B', "B2*", 0, "second")));
  // Add reports where the entry went: behind the one A and the two B entries already there, which
  // is position 3.
  std::int32_t pos = -1;
  ASSERT_TRUE(f.Add(testing::GroupRec('B', "B3*", 0, "third"), &pos));
  EXPECT_EQ(pos, 3);
  std::vector<std::string> descs;
  for (std::uint16_t i = 0; i < f.Count(); ++i) descs.push_back(f.GetIndexEntry(i).GroupDesc.str());
  EXPECT_EQ(descs, (std::vector<std::string>{"", "first", "second", "third"}));
  EXPECT_EQ(f.FindGroup('B'), 1);
  EXPECT_EQ(f.FindGroup('C'), -1);
  // A rebuilt entry follows the record; a new group byte moves it behind its new equals.
  ASSERT_TRUE(f.Update(1, testing::GroupRec('B', "B1*", 0, "renamed")));
  EXPECT_EQ(f.GetIndexEntry(1).GroupDesc.str(), "renamed");
  ASSERT_TRUE(f.Update(0, testing::GroupRec('B', "A*", 0, "moved")));
  EXPECT_EQ(f.GetIndexEntry(0).GroupDesc.str(), "moved");  // stood first: stays before its new equals
}

// The flag counts only after all 32 bytes are equal. The entry with 0x01 in its last byte
// therefore follows the flagged one, although its own flag is off.
TEST(DataFileOrder, ReportKeysAreUnsignedBytesThenTheFlag) {
  TempDir dir;
  TReportFile f;
  ASSERT_TRUE(f.CreateNew(dir.dir()));
  // Compared as a signed byte, 0x80 would be negative and come first; it has to come last.
  ASSERT_TRUE(f.Add(testing::ReportRec(0x80, false)));
  ASSERT_TRUE(f.Add(testing::ReportRec(0x01, true)));
  ASSERT_TRUE(f.Add(testing::ReportRec(0x01, false)));
  ASSERT_TRUE(f.Add(testing::ReportRec(0x01, false, 0x01)));
  EXPECT_EQ(f.GetGroups(0).bits[0], 0x01);
  EXPECT_FALSE(f.GetFlag(0));
  EXPECT_TRUE(f.GetFlag(1));
  EXPECT_EQ(f.GetGroups(2).bits[31], 0x01);
  EXPECT_EQ(f.GetGroups(3).bits[0], 0x80);
  // Find compares the 32 bytes only: the first of the two with byte 0x01 alone.
  GroupArray g{};
  g.bits[0] = 0x01;
  EXPECT_EQ(f.Find(g), 0);
  g.bits[0] = 0x02;
  EXPECT_EQ(f.Find(g), -1);
}

// Zone, net, node and point are compared in that order as unsigned numbers.
TEST(DataFileOrder, NodeKeysAreUnsigned16BitParts) {
  TempDir dir;
  TNodeFile f;
  ASSERT_TRUE(f.CreateNew(dir.dir()));
  // Each part has its high bit set in one of these addresses. A signed comparison would put 0x8000
  // before 1 and turn the expected order around.
  for (auto a : {netaddress{0x8000, 1, 1, 0}, netaddress{1, 0xFFFF, 1, 0}, netaddress{1, 2, 1, 0x8000},
                 netaddress{1, 2, 1, 0}, netaddress{1, 2, 0x8001, 0}})
    ASSERT_TRUE(f.Add(testing::NodeRec(a.zone, a.net, a.node, a.point)));
  std::vector<std::string> got;
  for (std::uint16_t i = 0; i < f.Count(); ++i) {
    auto a = f.GetKey(i);
    got.push_back(std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node) + "." +
                  std::to_string(a.point));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"1:2/1.0", "1:2/1.32768", "1:2/32769.0", "1:65535/1.0",
                                           "32768:1/1.0"}));
  EXPECT_EQ(f.Find(netaddress{1, 65535, 1, 0}), 3);
  // Node 2 would belong between 1:2/1.32768 and 1:2/32769.0, so the search ends inside the list
  // and still has to report a miss.
  EXPECT_EQ(f.Find(netaddress{1, 2, 2, 0}), -1);
}

// The group byte is compared before the name: ALL in group 3 stands behind both NEW entries,
// although its name sorts first.
TEST(DataFileOrder, BbsAreaNameInTwoGroups) {
  TempDir dir;
  TBBSAreasFile f;
  ASSERT_TRUE(f.CreateNew(dir.dir()));
  ASSERT_TRUE(f.Add(testing::BbsAreaRec("NEW", 2)));
  ASSERT_TRUE(f.Add(testing::BbsAreaRec("NEW", 1)));
  ASSERT_TRUE(f.Add(testing::BbsAreaRec("ALL", 3)));
  EXPECT_EQ(f.GetKind(0), 1);
  EXPECT_EQ(f.GetKind(1), 2);
  EXPECT_EQ(f.Find("new"), 0);
  // Only the group byte changed: the entry moves; only the case of the name: it stays.
  auto r = testing::BbsAreaRec("NEW", 4);
  ASSERT_TRUE(f.Update(0, r));
  // The entry that moved from group 1 to 4 passes both others, which leaves the groups 2, 3 and 4
  // at positions 0, 1 and 2.
  EXPECT_EQ(f.GetKind(0), 2);
  EXPECT_EQ(f.GetKind(2), 4);
  ASSERT_TRUE(f.Update(2, testing::BbsAreaRec("new", 4)));
  // The entry keeps the old spelling, because a change of case alone is no change of key.
  EXPECT_EQ(f.GetKey(2), "NEW");
}

TEST(DataFileOrder, TagsCaseAndFAreaGroupFollowsTheRecord) {
  TempDir dir;
  TFAreasFile f;
  ASSERT_TRUE(f.CreateNew(dir.dir()));
  ASSERT_TRUE(f.Add(testing::FAreaRec("BETA", 'B')));
  ASSERT_TRUE(f.Add(testing::FAreaRec("ALPHA", 'A')));
  EXPECT_EQ(Keys(f), (std::vector<std::string>{"ALPHA", "BETA"}));
  // Case only: the entry's tag stays, the group follows the record.
  ASSERT_TRUE(f.Update(0, testing::FAreaRec("alpha", 'Q')));
  EXPECT_EQ(f.GetKey(0), "ALPHA");
  EXPECT_EQ(f.GetGroup(0), 'Q');
  // A new tag moves the entry with its group byte.
  ASSERT_TRUE(f.Update(0, testing::FAreaRec("GAMMA", 'R')));
  EXPECT_EQ(Keys(f), (std::vector<std::string>{"BETA", "GAMMA"}));
  EXPECT_EQ(f.GetGroup(1), 'R');
  EXPECT_EQ(f.Find("gamma"), 1);

  // The other two types are created in the same directory while the first file is still open, and
  // their searches ignore case as well.
  TAreasFile a;
  ASSERT_TRUE(a.CreateNew(dir.dir()));
  ASSERT_TRUE(a.Add(testing::FindAreaRec("Local Files")));
  EXPECT_EQ(a.Find("LOCAL FILES"), 0);
  THatchFile h;
  ASSERT_TRUE(h.CreateNew(dir.dir()));
  ASSERT_TRUE(h.Add(testing::HatchRec("NODEDIFF")));
  EXPECT_EQ(h.Find("nodediff"), 0);
  EXPECT_EQ(h.GetRecNo(0), 0);
}

// The inner block closes the pair before it is opened again, since a second object cannot open
// files that are still held.
TEST(DataFileOrder, MailAreasByGroupAndAsStored) {
  TempDir dir;
  {
    TMAreasFile f;
    f.GroupFirst = true;
    ASSERT_TRUE(f.CreateNew(dir.dir()));
    ASSERT_TRUE(f.Add(testing::MAreaRec("AAA", 'B')));
    ASSERT_TRUE(f.Add(testing::MAreaRec("ZZZ", 'A')));
    ASSERT_TRUE(f.Add(testing::MAreaRec("MMM", 'A')));
    // Both areas of group A come first, sorted by tag, and AAA follows because it is in group B.
    EXPECT_EQ(Keys(f), (std::vector<std::string>{"MMM", "ZZZ", "AAA"}));
    EXPECT_EQ(f.Find("aaa"), 2);
  }
  // Opened without GroupFirst the group-ordered index is searched as stored.
  TMAreasFile f;
  ASSERT_TRUE(f.Open(dir.dir()));
  EXPECT_FALSE(f.Ordered());
  EXPECT_EQ(Keys(f), (std::vector<std::string>{"MMM", "ZZZ", "AAA"}));
  // A binary search by tag would look at ZZZ in the middle, turn left to MMM and miss AAA at
  // position 2, so this index has to be searched entry by entry.
  EXPECT_EQ(f.Find("AAA"), 2);
  EXPECT_EQ(f.Find("ZZZ"), 1);
  // The first change sorts it into the object's order.
  ASSERT_TRUE(f.Add(testing::MAreaRec("BBB", 'C')));
  EXPECT_EQ(Keys(f), (std::vector<std::string>{"AAA", "BBB", "MMM", "ZZZ"}));
}

TEST(DataFilePair, DirectoryFormsAndNames) {
  TempDir dir;
  {
    TNodeFile f;
    // The directory is given without its slash, and BaseDirectory has to return it with one, since
    // the file names are appended to it directly.
    ASSERT_TRUE(f.CreateNew(dir.path().string()));  // no trailing "/"
    EXPECT_EQ(f.BaseDirectory(), dir.dir());
    EXPECT_EQ(f.DataPath(), dir.dir() + "NODEFILE.TVX");
    EXPECT_EQ(f.IndexPath(), dir.dir() + "NODEFILE.IDX");
    ASSERT_TRUE(f.Add(testing::NodeRec(2, 2, 2)));
  }
  // Each turn closes its file at the end of the loop body, so the second form of the path does not
  // meet a pair that is still held.
  for (const std::string& d : {dir.dir(), dir.path().string()}) {
    TNodeFile f;
    ASSERT_TRUE(f.Open(d)) << d;
    EXPECT_EQ(f.Count(), 1);
  }
  // The empty directory is the current one.
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  TNodeFile f;
  // The result is kept and checked only after the old current directory is back, because a failed
  // ASSERT would return at once and leave the whole process in the wrong directory.
  bool opened = f.Open("");
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(opened);
  EXPECT_EQ(f.BaseDirectory(), "");
  EXPECT_EQ(f.DataPath(), "NODEFILE.TVX");
  EXPECT_EQ(f.Count(), 1);
}

TEST(DataFilePair, LowerCaseNamesFoundAndReplacedInPlace) {
  TempDir dir;
  {
    TNodeFile f;
    ASSERT_TRUE(f.CreateNew(dir.dir()));
    ASSERT_TRUE(f.Add(testing::NodeRec(2, 2, 2)));
  }
  std::filesystem::rename(dir.file("NODEFILE.TVX"), dir.file("nodefile.tvx"));
  std::filesystem::rename(dir.file("NODEFILE.IDX"), dir.file("nodefile.idx"));
  {
    TNodeFile f;
    ASSERT_TRUE(f.Open(dir.dir()));
    EXPECT_EQ(f.DataPath(), dir.file("nodefile.tvx"));
    EXPECT_EQ(f.IndexPath(), dir.file("nodefile.idx"));
    EXPECT_EQ(f.Count(), 1);
  }
  // CreateNew replaces the lower-case pair under its names, never truncating it in
  // place: a handle on the old data file still reads the old record.
  int old = ::open(dir.file("nodefile.tvx").c_str(), O_RDONLY);
  ASSERT_GE(old, 0);
  TNodeFile f;
  ASSERT_TRUE(f.CreateNew(dir.dir()));
  EXPECT_EQ(f.DataPath(), dir.file("nodefile.tvx"));
  // Two names only: the new pair took over the lower-case names, and no upper-case pair stands
  // beside it.
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"nodefile.idx", "nodefile.tvx"}));
  EXPECT_TRUE(ReadAll(dir.file("nodefile.tvx")).empty());
  EXPECT_TRUE(ReadAll(dir.file("nodefile.idx")).empty());
  std::uint8_t first = 0;
  // The old handle still reaches the old contents, whose first byte is the low byte of zone 2.
  // Truncating the file in place would have left nothing to read.
  EXPECT_EQ(::pread(old, &first, 1, 0), 1);
  EXPECT_EQ(first, 2);
  ::close(old);
  // A new pair gets upper-case names; a missing directory is made.
  TNodeFile g;
  ASSERT_TRUE(g.CreateNew(dir.dir() + "sub/deeper"));
  EXPECT_TRUE(std::filesystem::exists(dir.file("sub/deeper/NODEFILE.TVX")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("sub/deeper/NODEFILE.IDX")));
}

TEST(DataFilePair, MissingOrHeldFilesOpenNothing) {
  TempDir dir;
  // 398 bytes make one whole node record, so the only thing that keeps this pair from opening is
  // the missing index.
  WriteAll(dir.file("NODEFILE.TVX"), std::vector<std::uint8_t>(398, 0));
  TNodeFile f;
  EXPECT_FALSE(f.Open(dir.dir()));
  EXPECT_FALSE(f.Opened());
  EXPECT_EQ(f.Count(), 0);
  // Nothing was left holding the lone data file.
  RecordFile probe(dir.file("NODEFILE.TVX"));
  // Opening with all sharing denied succeeds only while nobody else has the file open, so this
  // shows that the failed Open let go of it.
  EXPECT_EQ(probe.Open(398, kOpenReadWrite | kShareDenyAll), kIoOk);
  (void)probe.Close();

  WriteAll(dir.file("NODEFILE.IDX"), std::vector<std::uint8_t>{});
  // An empty index is enough to open the pair; the record in the data file is simply not listed.
  ASSERT_TRUE(f.Open(dir.dir()));
  TNodeFile second;
  EXPECT_FALSE(second.Open(dir.dir()));
  EXPECT_FALSE(second.Opened());
  EXPECT_FALSE(second.CreateNew(dir.dir()));  // not replaced under the first
  EXPECT_EQ(ReadAll(dir.file("NODEFILE.TVX")).size(), 398u);
  f.Close();
  // The same object that was refused twice can open the pair once the first one has closed it.
  EXPECT_TRUE(second.Open(dir.dir()));
}

TEST(DataFilePair, PartialIndexAndOutOfRangePositions) {
  TempDir dir;
  {
    TNodeFile f;
    ASSERT_TRUE(f.CreateNew(dir.dir()));
    for (std::uint16_t n = 1; n <= 3; ++n) ASSERT_TRUE(f.Add(testing::NodeRec(2, 2, n)));
  }
  auto idx = ReadAll(dir.file("NODEFILE.IDX"));
  // An index entry takes 10 bytes: four address parts of 16 bits and a 16-bit record number.
  ASSERT_EQ(idx.size(), 30u);
  // 25 bytes hold two whole entries and half of a third, and the half must not be counted.
  idx.resize(25);
  WriteAll(dir.file("NODEFILE.IDX"), idx);
  TNodeFile f;
  ASSERT_TRUE(f.Open(dir.dir()));
  EXPECT_EQ(f.Count(), 2);
  NodeMGRrec r{};
  EXPECT_TRUE(f.Read(1, r));
  EXPECT_EQ(r.Address.node, 2);
  EXPECT_FALSE(f.Read(2, r));
  EXPECT_FALSE(f.Read(65535, r));
  // Past the end the getters return zeros, while Read, Update and Delete report failure.
  EXPECT_EQ(f.GetKey(2).zone, 0);
  EXPECT_EQ(f.GetRecNo(65535), 0);
  EXPECT_FALSE(f.Update(2, r));
  EXPECT_FALSE(f.Delete(65535));
  f.Close();
  // A closed file answers like an empty one: nothing is read, found or added.
  EXPECT_FALSE(f.Read(0, r));
  EXPECT_EQ(f.Find(netaddress{2, 2, 1, 0}), -1);
  EXPECT_FALSE(f.Add(r));
}

TEST(DataFilePair, DeleteClearsTheKeyAndReindexKeepsItDeleted) {
  TempDir dir;
  TNodeFile f;
  ASSERT_TRUE(f.CreateNew(dir.dir()));
  ASSERT_TRUE(f.Add(testing::NodeRec(2, 280, 5, 0, "Only")));
  ASSERT_TRUE(f.Delete(0));
  EXPECT_EQ(f.Count(), 0);
  EXPECT_TRUE(ReadAll(dir.file("NODEFILE.IDX")).empty());
  auto data = ReadAll(dir.file("NODEFILE.TVX"));
  ASSERT_EQ(data.size(), 398u);
  // The first eight bytes are the zone, net, node and point, and Delete sets all of them to 0.
  EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.begin() + 8), std::vector<std::uint8_t>(8, 0));
  EXPECT_EQ(data[8], 4);  // the rest of the record stays: "Only"
  EXPECT_EQ(data[9], 'O');
  // The record is still in the data file, and the rebuild must take its zero address as the sign
  // that it was deleted.
  ASSERT_TRUE(f.Reindex());
  EXPECT_EQ(f.Count(), 0);
}

TEST(DataFilePair, ReindexSkipsEmptyKeysAndNumbersByPlace) {
  TempDir dir;
  {
    TFAreasFile f;
    ASSERT_TRUE(f.CreateNew(dir.dir()));
  }
  // The records are written straight to the data file while the index stays empty, so Open finds
  // no entries until Reindex has run.
  std::vector<std::uint8_t> data;
  for (auto tag : {"ZED", "", "ALPHA", "MID"}) {
    auto r = testing::FAreaRec(tag);
    auto b = RecordBytes(r);
    data.insert(data.end(), b.begin(), b.end());
  }
  data.resize(data.size() + 100, 0xAA);  // a partial record at the end
  WriteAll(dir.file("FAREAS.TVX"), data);
  TFAreasFile f;
  ASSERT_TRUE(f.Open(dir.dir()));
  EXPECT_EQ(f.Count(), 0);
  ASSERT_TRUE(f.Reindex());
  EXPECT_EQ(Keys(f), (std::vector<std::string>{"ALPHA", "MID", "ZED"}));
  // The record with the empty tag gets no entry but still takes up number 1, so ALPHA is 2, MID is
  // 3 and ZED is 0.
  EXPECT_EQ(f.GetRecNo(0), 2);
  EXPECT_EQ(f.GetRecNo(1), 3);
  EXPECT_EQ(f.GetRecNo(2), 0);
  // A new record goes at the count of whole records, over the partial one.
  ASSERT_TRUE(f.Add(testing::FAreaRec("NEW")));
  EXPECT_EQ(f.GetRecNo(static_cast<std::uint16_t>(f.Find("NEW"))), 4);
  // The new record starts at 4 * 2539 = 10156, over the 100 stray bytes, and ends at 12695, which
  // is five whole records.
  EXPECT_EQ(ReadAll(dir.file("FAREAS.TVX")).size(), 5u * 2539);
  FileMGRrec r{};
  ASSERT_TRUE(f.Read(static_cast<std::uint16_t>(f.Find("new")), r));
  EXPECT_EQ(r.Tag.str(), "NEW");
}

TEST(DataFilePair, PackKeepsIndexOrderAndRenumbers) {
  TempDir dir;
  TNodeFile f;
  ASSERT_TRUE(f.CreateNew(dir.dir()));
  // The nodes are added out of order, so record numbers and index order differ, and Pack has to
  // move records as well as close the gaps.
  for (std::uint16_t n : {std::uint16_t{5}, std::uint16_t{1}, std::uint16_t{4}, std::uint16_t{2}, std::uint16_t{3}}) ASSERT_TRUE(f.Add(testing::NodeRec(2, 2, n)));
  ASSERT_TRUE(f.Delete(static_cast<std::uint16_t>(f.Find(netaddress{2, 2, 4, 0}))));
  ASSERT_TRUE(f.Delete(static_cast<std::uint16_t>(f.Find(netaddress{2, 2, 1, 0}))));
  ASSERT_TRUE(f.Pack());
  EXPECT_TRUE(f.Opened());
  auto data = ReadAll(dir.file("NODEFILE.TVX"));
  ASSERT_EQ(data.size(), 3u * 398);
  // Nodes 2, 3 and 5 in index order, numbered by their place.
  EXPECT_EQ(data[4], 2);
  // In a record the node follows the 16-bit zone and net, so its low byte is at offset 4.
  EXPECT_EQ(data[398 + 4], 3);
  EXPECT_EQ(data[2 * 398 + 4], 5);
  for (std::uint16_t i = 0; i < 3; ++i) EXPECT_EQ(f.GetRecNo(i), i);
  auto idx = ReadAll(dir.file("NODEFILE.IDX"));
  // Each row is one entry with the low byte of each number first: zone, net, node, point and
  // record number.
  const std::vector<std::uint8_t> want = {2, 0, 2, 0, 2, 0, 0, 0, 0, 0,  //
                                          2, 0, 2, 0, 3, 0, 0, 0, 1, 0,  //
                                          2, 0, 2, 0, 5, 0, 0, 0, 2, 0};
  EXPECT_EQ(idx, want);
  EXPECT_FALSE(std::filesystem::exists(dir.file("NODEFILE.$$$")));
  // The new data file is the stream: reads and adds go to it.
  NodeMGRrec r{};
  ASSERT_TRUE(f.Read(2, r));
  EXPECT_EQ(r.Address.node, 5);
  ASSERT_TRUE(f.Add(testing::NodeRec(2, 2, 9)));
  EXPECT_EQ(ReadAll(dir.file("NODEFILE.TVX")).size(), 4u * 398);

  while (f.Count() > 0) ASSERT_TRUE(f.Delete(0));
  ASSERT_TRUE(f.Pack());
  EXPECT_TRUE(ReadAll(dir.file("NODEFILE.TVX")).empty());
  EXPECT_TRUE(ReadAll(dir.file("NODEFILE.IDX")).empty());
}

// The node pair holds the links' passwords: owner only whatever the umask; other pairs
// get 0666 minus the umask. A pair made anew or packed in place of an existing one
// keeps that one's mode.
TEST(DataFilePair, NewPairsFollowTheUmaskExceptTheNodePair) {
  for (mode_t mask : {mode_t{022}, mode_t{077}}) {
    testing::UmaskScope umask(mask);
    TempDir dir;
    TNodeFile nodes;
    ASSERT_TRUE(nodes.CreateNew(dir.dir()));
    TMagicFile magic;
    ASSERT_TRUE(magic.CreateNew(dir.dir()));
    // 0666 without the bits of 022 is 0644, and without those of 077 it is 0600.
    const unsigned shared = mask == 022 ? 0644u : 0600u;
    EXPECT_EQ(testing::ModeOf(dir.file("NODEFILE.TVX")), 0600u) << std::oct << mask;
    EXPECT_EQ(testing::ModeOf(dir.file("NODEFILE.IDX")), 0600u) << std::oct << mask;
    EXPECT_EQ(testing::ModeOf(dir.file("MGICFILE.TVX")), shared) << std::oct << mask;
    EXPECT_EQ(testing::ModeOf(dir.file("MGICFILE.IDX")), shared) << std::oct << mask;
    ASSERT_TRUE(nodes.Add(testing::NodeRec(2, 2, 1)));
    // Both pairs are closed here because they are opened or created again below, which fails while
    // they are held.
    ASSERT_TRUE(nodes.Close());
    ASSERT_TRUE(magic.Close());
    // 0640 is neither 0600 nor 0644, so a file that got a fresh mode instead of keeping its own
    // would be noticed.
    for (const char* name : {"MGICFILE.TVX", "MGICFILE.IDX", "NODEFILE.TVX", "NODEFILE.IDX"})
      ASSERT_EQ(::chmod(dir.file(name).c_str(), 0640), 0);
    ASSERT_TRUE(nodes.Open(dir.dir()));
    ASSERT_TRUE(nodes.Pack());
    ASSERT_TRUE(magic.CreateNew(dir.dir()));
    for (const char* name : {"MGICFILE.TVX", "MGICFILE.IDX", "NODEFILE.TVX", "NODEFILE.IDX"})
      EXPECT_EQ(testing::ModeOf(dir.file(name)), 0640u) << name;
  }
}

TEST(DataFilePair, PackThatCannotWriteLeavesThePairAsItWas) {
  TempDir dir;
  {
    TNodeFile f;
    ASSERT_TRUE(f.CreateNew(dir.dir()));
    // Six records with the first one deleted leave five entries, so Pack has something to drop and
    // the first live node is 2.
    for (std::uint16_t n = 1; n <= 6; ++n) ASSERT_TRUE(f.Add(testing::NodeRec(2, 2, n)));
    ASSERT_TRUE(f.Delete(0));
  }
  auto data = ReadAll(dir.file("NODEFILE.TVX"));
  auto idx = ReadAll(dir.file("NODEFILE.IDX"));
  // The limit is set in a child process, so the rest of the tests can still write. The child
  // reports by its exit code: 2 if Open failed, 3 if Pack succeeded and 4 if the pair was no
  // longer usable. It leaves by _exit, so the destructor of dir does not run in it.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A file-size limit below one record: the temporary file cannot be written.
    std::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored above because its default action ends the process; now a write past the
    // limit just fails.
    TNodeFile f;
    if (!f.Open(dir.dir())) ::_exit(2);
    // The limit is set after Open and before Pack: 100 bytes are less than the 398 of one node
    // record.
    rlimit lim{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    if (f.Pack()) ::_exit(3);
    NodeMGRrec r{};
    if (!f.Opened() || f.Count() != 5 || !f.Read(0, r) || r.Address.node != 2) ::_exit(4);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadAll(dir.file("NODEFILE.TVX")), data);
  EXPECT_EQ(ReadAll(dir.file("NODEFILE.IDX")), idx);
  // The temporary file must be gone too, so only the two names of the pair remain.
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"NODEFILE.IDX", "NODEFILE.TVX"}));
}

TEST(DataFilePair, UpdateReportsAnIndexThatCannotBeWritten) {
  TempDir dir;
  TNodeFile f;
  ASSERT_TRUE(f.CreateNew(dir.dir()));
  ASSERT_TRUE(f.Add(testing::NodeRec(2, 2, 2)));
  // A directory in the index's place: nothing can be renamed over it.
  std::filesystem::remove(dir.file("NODEFILE.IDX"));
  std::filesystem::create_directory(dir.file("NODEFILE.IDX"));
  auto r = testing::NodeRec(2, 2, 3);
  EXPECT_FALSE(f.Update(0, r));
  EXPECT_EQ(f.GetKey(0).node, 3);  // the record and the entry in memory changed
  EXPECT_FALSE(f.Add(testing::NodeRec(2, 2, 4)));
  EXPECT_FALSE(f.Close());  // the pending index could not be written either
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("NODEFILE.IDX")));
}

// The record number in an entry has 16 bits, and 65,535 records already use the numbers 0 to
// 65,534.
TEST(DataFilePair, NoMoreThan65535Records) {
  TempDir dir;
  {
    TNodeFile f;
    ASSERT_TRUE(f.CreateNew(dir.dir()));
  }
  // 65,535 dead records (sparse) and no index entry.
  std::filesystem::resize_file(dir.file("NODEFILE.TVX"), 65535ull * 398);
  TNodeFile f;
  ASSERT_TRUE(f.Open(dir.dir()));
  EXPECT_FALSE(f.Add(testing::NodeRec(2, 2, 2)));
  // The size stays at 65535 * 398 = 26,082,930 bytes, so the record was refused before anything
  // was written.
  EXPECT_EQ(std::filesystem::file_size(dir.file("NODEFILE.TVX")), 65535ull * 398);
  EXPECT_EQ(f.Count(), 0);
}

// The stored record size of FAREAS and MAREAS for a configured export count.
class StoredExports {
 public:
  // The old sizes are saved before the body changes them, and the destructor puts them back, also
  // when a failed ASSERT leaves the test early. The sizes are global, so they would otherwise
  // carry over into later tests.
  explicit StoredExports(std::uint8_t count) : f_(FAreaRecSize), m_(MAreaRecSize) {
    FAreaRecSize = FAreaRecSizeFor(count);
    MAreaRecSize = MAreaRecSizeFor(count);
  }
  ~StoredExports() {
    FAreaRecSize = f_;
    MAreaRecSize = m_;
  }

 private:
  std::uint16_t f_, m_;
};

// The count must be at least 1, because the last stored entry is filled at count - 1. The sizes
// are changed before the file object exists, and they are restored after it is gone.
template <typename File, typename Rec>
void CheckStoredExports(std::uint8_t count, std::size_t size, Rec rec) {
  TempDir dir;
  StoredExports exports(count);
  File f;
  ASSERT_TRUE(f.CreateNew(dir.dir()));
  EXPECT_EQ(f.StoredSize(), size);
  rec.Links.Entries[count - 1] = ExportEntry{netaddress{2, 3, 4, 5}, 7};
  ASSERT_TRUE(f.Add(rec));
  EXPECT_EQ(ReadAll(f.DataPath()).size(), size);
  Rec back{};
  // The buffer is filled with 0xFF first, so the bytes past the stored size compare equal only if
  // Read itself sets them to 0.
  std::memset(&back, 0xFF, sizeof back);
  ASSERT_TRUE(f.Read(0, back));
  EXPECT_EQ(std::memcmp(&back, &rec, sizeof rec), 0);  // bytes past the stored size read as 0
  // With 255 exports the record is stored at its full size, and there is no entry past the count
  // to test.
  if (count < 255) {
    Rec over = rec;
    over.Links.Entries[count] = ExportEntry{netaddress{2, 3, 4, 6}, 1};
    EXPECT_FALSE(f.Add(over));
    EXPECT_FALSE(f.Update(0, over));
    // Both refusals must come before any write, so the file still holds its one record.
    EXPECT_EQ(ReadAll(f.DataPath()).size(), size);
    // An unused entry past the count is no link: it is cut off.
    over.Links.Entries[count] = ExportEntry{netaddress{0, 3, 4, 6}, 1};
    EXPECT_TRUE(f.Update(0, over));
  }
}

TEST(DataFilePair, StoredRecordSizeFollowsMaxExports) {
  // An export entry takes nine bytes, so the 155 entries between a count of 100 and one of 255
  // make 1395 bytes: 2539 - 1144 here, and 2767 - 1372 for the mail areas.
  CheckStoredExports<TFAreasFile>(100, 1144, testing::FAreaRec("AREA"));
  CheckStoredExports<TFAreasFile>(255, 2539, testing::FAreaRec("AREA"));
  CheckStoredExports<TMAreasFile>(100, 1372, testing::MAreaRec("ECHO"));
  CheckStoredExports<TMAreasFile>(255, 2767, testing::MAreaRec("ECHO"));
  // Confirms that the guard has restored the size after the runs above.
  EXPECT_EQ(FAreaRecSize, 2539);
}

TEST(DataFilePair, BatchWritesTheIndexOnceAtItsEnd) {
  TempDir dir;
  TNodeFile f;
  ASSERT_TRUE(f.CreateNew(dir.dir()));
  {
    IndexBatch batch(f);
    ASSERT_TRUE(f.Add(testing::NodeRec(2, 2, 2)));
    ASSERT_TRUE(f.Add(testing::NodeRec(2, 2, 1)));
    // The index file stays empty inside the batch, while the search below already works on the
    // entries in memory.
    EXPECT_TRUE(ReadAll(dir.file("NODEFILE.IDX")).empty());
    EXPECT_EQ(f.Find(netaddress{2, 2, 1, 0}), 0);
  }
  // The end of the block wrote both entries at once, at 10 bytes each.
  EXPECT_EQ(ReadAll(dir.file("NODEFILE.IDX")).size(), 20u);
  // This batch is begun without the guard object, so nothing ends it before Close.
  f.BeginBatch();
  ASSERT_TRUE(f.Delete(0));
  EXPECT_EQ(ReadAll(dir.file("NODEFILE.IDX")).size(), 20u);
  f.Close();  // Close writes what the batch held
  EXPECT_EQ(ReadAll(dir.file("NODEFILE.IDX")).size(), 10u);
}

}  // namespace
}  // namespace tvx
