#include "common/workfile.h"

#include <gtest/gtest.h>

#include "common/platform.h"
#include "common/testing/test_support.h"

namespace tvx {
namespace {

// A work file that cannot be made says why and which name it tried; nothing is left.
TEST(WorkFileCreate, FailureGivesTheCodeAndTheName) {
  testing::TempDir dir;
  TempCounter = 12;
  WorkFile f;
  std::string tried;
  EXPECT_EQ(CreateWorkFile(dir.dir() + "missing/", f, tried), kIoPathNotFound);
  EXPECT_EQ(tried, dir.dir() + "missing/12.TMP");
  EXPECT_FALSE(f.IsOpen());
  CloseWorkFile(f);  // never opened: nothing happens
}

// Records are read back by number through one open file, and a record past the end
// reads as empty.
TEST(WorkFileCreate, RecordsByNumber) {
  testing::TempDir dir;
  WorkFile f;
  std::string tried;
  ASSERT_EQ(CreateWorkFile(dir.dir(), f, tried), kIoOk);
  ASSERT_TRUE(WriteWorkRecord(f, 1, "second"));
  ASSERT_TRUE(WriteWorkRecord(f, 0, "first"));
  EXPECT_EQ(ReadWorkRecord(f, 1), "second");
  EXPECT_EQ(ReadWorkRecord(f, 0), "first");
  EXPECT_EQ(ReadWorkRecord(f, 2), "");
  const std::vector<std::uint8_t> bytes = testing::ReadAll(f.Name);
  const std::vector<std::uint8_t> first = {5, 'f', 'i', 'r', 's', 't', 0};
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 7), first);
  const std::string name = f.Name;
  CloseWorkFile(f);
  EXPECT_FALSE(std::filesystem::exists(name));
}

// A copy (a list given the caller's work file) writes into the same file; closing the
// copy leaves the file to its maker.
TEST(WorkFileCreate, ACopySharesTheFileAndClosingItErasesNothing) {
  testing::TempDir dir;
  WorkFile f;
  std::string tried;
  ASSERT_EQ(CreateWorkFile(dir.dir(), f, tried), kIoOk);
  WorkFile copy = f;
  ASSERT_TRUE(WriteWorkRecord(copy, 0, "via copy"));
  EXPECT_EQ(ReadWorkRecord(f, 0), "via copy");
  EXPECT_EQ(WorkRecordCount(f), 1u);
  CloseWorkFile(copy);
  EXPECT_TRUE(std::filesystem::exists(f.Name));
  EXPECT_EQ(ReadWorkRecord(f, 0), "via copy");
  ASSERT_TRUE(TruncateWorkFile(f, 0));
  EXPECT_EQ(WorkRecordCount(f), 0u);
  const std::string name = f.Name;
  CloseWorkFile(f);
  EXPECT_FALSE(std::filesystem::exists(name));
}

}  // namespace
}  // namespace tvx
