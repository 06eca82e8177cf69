/*
 * Writes small FILEAREA.TVX files into a temporary directory and checks the work file and the
 * message boxes made from them. The fixture points SetupDir and WorkDir at that directory,
 * WriteList makes the list and Lines reads the work file back. Keys are queued before a call that
 * shows a box, since the box waits for one.
 */
#include "config/ui/filearealist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/platform.h"
#include "common/testing/test_support.h"
#include "screen/toolkit.h"
#include "screen/widget_test_support.h"

namespace tvx {
namespace {

using Bytes = std::vector<std::uint8_t>;

class FileAreaListTest : public testing::ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    saved_ = SetupDir;
    SetupDir = dir.dir();
    WorkDir = dir.dir();
  }
  void TearDown() override {
    // The list is closed while both directory settings still name the temporary directory, which
    // is removed only when the fixture is destroyed.
    CloseFileAreaList();
    SetupDir = saved_;
    WorkDir.clear();
    ToolkitTest::TearDown();
  }
  // A current list (no WatchFile) with the given HighestArea and (number, name) areas.
  void WriteList(std::uint16_t highest, const std::vector<std::pair<std::uint16_t, std::string>>& areas) {
    FileAreaHeader hdr{};
    hdr.HighestArea = highest;
    Bytes b(RecordBytes(hdr).begin(), RecordBytes(hdr).end());
    for (const auto& [number, name] : areas) {
      FileAreaRecord r{};
      r.Number = number;
      r.Name = name;
      b.insert(b.end(), RecordBytes(r).begin(), RecordBytes(r).end());
    }
    testing::WriteAll(dir.file("FILEAREA.TVX"), b);
  }
  std::vector<std::string> Lines() {
    WorkFile& f = FileAreaListUi.FileAreaListFile;
    std::vector<std::string> lines;
    for (std::uint32_t i = 0; i < WorkRecordCount(f); ++i) lines.push_back(ReadWorkRecord(f, i));
    return lines;
  }
  testing::TempDir dir;

 private:
  std::string saved_;
};

TEST_F(FileAreaListTest, WorkFileLinesForEveryNumber) {
  // HighestArea 3 first gives three "(empty)" lines; area 2 then overwrites record 1.
  WriteList(3, {{2, "Games"}});
  ASSERT_TRUE(CheckFileAreaFile(false, true));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"1     (empty)", "2     Games", "3     (empty)"}));

  // Areas above HighestArea, a place holder without a name and one numbered 0.
  WriteList(2, {{6, "Six"}, {1, "One"}, {4, ""}, {0, "Zero"}, {123456 % 65536, std::string(90, 'n')}});
  ASSERT_TRUE(CheckFileAreaFile(false, true));
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 57920u);  // up to area 123456 mod 65536
  EXPECT_EQ(lines[0], "1     One");
  EXPECT_EQ(lines[1], "2     (empty)");
  EXPECT_EQ(lines[3], "4     (empty)");
  EXPECT_EQ(lines[4], "5     (empty)");
  EXPECT_EQ(lines[5], "6     Six");
  EXPECT_EQ(lines[6], "7     (empty)");
  // The number and its blank take six of the 80 characters, which leaves 74 of the 90 letters.
  EXPECT_EQ(lines[57919], "57920 " + std::string(74, 'n'));

  EXPECT_FALSE(CheckFileAreaFile(false, false)) << "no list asked for";
  CloseFileAreaList();
  EXPECT_FALSE(FileAreaList.FileAreaLoaded);
  EXPECT_FALSE(FileAreaListUi.FileAreaListFile.IsOpen());
}

TEST_F(FileAreaListTest, ProblemsAreShownWithThePathOnOneLine) {
  con->PushKeys("\r");
  EXPECT_FALSE(CheckFileAreaFile(true, true));
  std::string screen;
  for (int y = 1; y <= 25; ++y) screen += con->Row(y) + "\n";
  const std::string want = SetupDir + "FILEAREA.TVX file not found";
  // Keeps the wanted text short enough for one box line; a longer temporary path would make the
  // search below meaningless.
  ASSERT_LT(want.size(), 70u);
  EXPECT_NE(screen.find(want), std::string::npos) << screen;
  EXPECT_NE(screen.find("Use ZCOMP.EXE to create a new one"), std::string::npos);
  EXPECT_FALSE(FileAreaListUi.FileAreaListFile.IsOpen());

  // Drops the first box's picture, so that the rows read below can only come from the second one.
  con->snapshot.clear();
  con->PushKeys("\r");
  testing::WriteAll(dir.file("FILEAREA.TVX"), Bytes(600, 0));
  ShowFileAreaStatus(FileErrorType::Corrupt);
  screen.clear();
  for (int y = 1; y <= 25; ++y) screen += con->Row(y) + "\n";
  EXPECT_NE(screen.find(SetupDir + "FILEAREA.TVX file is corrupt"), std::string::npos) << screen;
  EXPECT_NE(screen.find(" or has not been properly updated"), std::string::npos);
}

}  // namespace
}  // namespace tvx
