/*
 * Checks the area list reader, the tag search and the upload log against small files in a
 * temporary directory. The local ReadAll gathers the entries of a list so that one fixture can be
 * compared as a whole in both modes. The log test fixes the clock, so whole lines can be compared
 * byte for byte.
 */
#include "config/arealists.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "common/platform.h"
#include "common/testing/test_support.h"

namespace tvx {
namespace {

using testing::TempDir;

struct Line {
  std::string tag, word2, word3, description;
  friend bool operator==(const Line&, const Line&) = default;
};

// One Line serves all reads, since ReadAreaListLine clears its four strings before it starts.
std::vector<Line> ReadAll(const std::string& name, std::uint8_t mode) {
  TextFile f(name);
  EXPECT_EQ(TextOpenRead(f), kIoOk);
  std::vector<Line> lines;
  Line l;
  while (ReadAreaListLine(f, mode, l.tag, l.word2, l.word3, l.description)) lines.push_back(l);
  IgnoreResult(TextClose(f));
  return lines;
}

TEST(AreaList, BothModesOnOneFixture) {
  TempDir dir;
  // The tag and its blank take 8 characters, so the cut at 255 leaves 247 of the 300 x.
  std::string longLine = "LONGTAG " + std::string(300, 'x');
  testing::WriteAll(dir.file("list.txt"), "FILEGATE  Files of the gate\r\n"
                                          "\r\n"
                                          "\tnodediff\tNodelist\t differences \r\n"
                                          "; a comment\r\n"
                                          "%also passed over in mode 1\r\n"
                                          "Area filegate 0 ! Files of the gate\r\n"
                                          "LONE\r\n" +
                                              longLine + "\r\n");
  const std::vector<Line> mode0 = {
      {"FILEGATE", "", "", "Files of the gate"},
      {"NODEDIFF", "", "", "Nodelist  differences"},
      {";", "", "", "a comment"},
      {"%ALSO", "", "", "passed over in mode 1"},
      {"AREA", "", "", "filegate 0 ! Files of the gate"},
      {"LONE", "", "", ""},
      {"LONGTAG", "", "", std::string(247, 'x')},  // the line is cut at 255 characters
  };
  EXPECT_EQ(ReadAll(dir.file("list.txt"), 0), mode0);
  // The same lines lose their first word here: "FILEGATE  Files of the gate" gives the tag FILES,
  // and the long line is left with its x run, in capitals, as the tag.
  const std::vector<Line> mode1 = {
      {"FILES", "of", "the", "gate"},
      {"NODELIST", "differences", "", ""},
      {"FILEGATE", "0", "!", "Files of the gate"},
      {"LONE", "", "", ""},
      {std::string(247, 'X'), "", "", ""},
  };
  EXPECT_EQ(ReadAll(dir.file("list.txt"), 1), mode1);
}

TEST(AreaList, FindFoldsBothTags) {
  TempDir dir;
  testing::WriteAll(dir.file("list.txt"), "nodediff Nodelist differences\r\nFILEGATE  Files of the gate\r\n");
  // A marker text that shows whether a search touched the description.
  std::string desc = "unchanged";
  EXPECT_TRUE(FindInAreaList(dir.file("list.txt"), "FileGate", 0, desc));
  EXPECT_EQ(desc, "Files of the gate");
  EXPECT_TRUE(FindInAreaList(dir.file("list.txt"), "NODEDIFF", 0, desc));
  EXPECT_EQ(desc, "Nodelist differences");
  desc = "unchanged";
  EXPECT_FALSE(FindInAreaList(dir.file("list.txt"), "MISSING", 0, desc));
  EXPECT_FALSE(FindInAreaList(dir.file("absent.txt"), "FILEGATE", 0, desc));
  EXPECT_EQ(desc, "unchanged");
  EXPECT_FALSE(std::filesystem::exists(dir.file("absent.txt")));
}

// 2026-12-20 14:03:07 local time, whatever the zone.
ClockReading Pinned() { return {testing::LocalSeconds(2026, 12, 20, 14, 3, 7), 0}; }

TEST(UploadLog, OneExactLineAFile) {
  TempDir dir;
  auto old = SetClockSource(&Pinned);
  // The names have 12, 13, 23 and 11 characters, so they get 1, 0, 0 and 2 blanks of padding
  // before the one that belongs to " by".
  LogUpload(dir.dir(), "TWELVE12.ZIP");
  LogUpload(dir.dir(), "THIRTEEN1.ZIP");
  LogUpload(dir.dir(), "LONGER-NAME-THAN-13.ZIP");
  // The carriage return and line feed become two underscores, which keeps the entry on one line.
  LogUpload(dir.dir(), "EVIL\r\nX.ZIP");
  // The directory does not exist, so the log cannot be opened or created and the call returns
  // without an error.
  LogUpload(dir.dir() + "missing/", "NOWHERE.ZIP");
  // The clock source is global, so the former one is put back for later tests.
  SetClockSource(old);
  EXPECT_EQ(testing::ReadText(dir.file("UPLOAD.LOG")),
            "20-12-26 14:03:07 Upload of TWELVE12.ZIP  by TORVEX\r\n"
            "20-12-26 14:03:07 Upload of THIRTEEN1.ZIP by TORVEX\r\n"
            "20-12-26 14:03:07 Upload of LONGER-NAME-THAN-13.ZIP by TORVEX\r\n"
            "20-12-26 14:03:07 Upload of EVIL__X.ZIP   by TORVEX\r\n");
}

}  // namespace
}  // namespace tvx
