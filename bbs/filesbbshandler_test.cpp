/*
 * Drives a file-database handler from CreateFDBHandler against real listing files in a directory
 * of the test. A test writes the listing, names the directory and listing with WriteFileArea, then
 * creates and opens the handler and checks finds, additions and removals both through the
 * handler's fields and in the text on disk. The area has to be written before the handler is
 * created, and Open has to succeed before entries are read.
 */
#include "bbs/filesbbshandler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bbs/bbsobj_testing.h"
#include "bbs/fdbcommon.h"
#include "common/longtext.h"
#include "common/testing/test_support.h"

namespace tvx {
namespace {

using testing::ReadText;
using testing::WriteAll;

class FilesBBSHandlerTest : public testing::BbsObjFixture {
 protected:
  // The registrations are made after the base fixture is up and cleared before it goes down, so
  // they exist only inside its lifetime.
  void SetUp() override {
    BbsObjFixture::SetUp();
    RegisterFileDatabases();
    RegisterFDBHandlers();
  }
  void TearDown() override {
    ClearFileDatabases();
    BbsObjFixture::TearDown();
  }
  // "name|description" of every entry the handler gives, and its end flag after them.
  static std::vector<std::string> Entries(TFDBHandler& h, std::uint8_t& endFlag) {
    std::vector<std::string> out;
    auto e = std::make_unique<filerecord>();
    // FindStatus 0 means that entry holds a match. The value that stops the loop goes to endFlag,
    // so a caller can tell a normal end from another stop.
    for (h.FindFirst("*.*", *e); h.FindStatus == 0; h.FindNext(*e))
      out.push_back(e->Name.str() + "|" + std::string(TextView(e->Desc)));
    endFlag = h.FindStatus;
    return out;
  }
};

// The line "+Second" belongs to A.ZIP: its mark is dropped and its text is joined to the
// description with a CR, which gives "First\rSecond".
TEST_F(FilesBBSHandlerTest, FilesBbsAreaGivesEveryEntryThenTheEndFlag) {
  const std::string area = Dir("area");
  WriteAll(area + "FILES.BBS", std::string("A.ZIP First\n+Second\nB.ZIP Other\n"));
  WriteFileArea(0, {{area, ""}});
  auto h = CreateFDBHandler(0, area, true, true, false);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(h->Open());
  std::uint8_t end = 0;
  EXPECT_EQ(Entries(*h, end), (std::vector<std::string>{"A.ZIP|First\rSecond", "B.ZIP|Other"}));
  EXPECT_EQ(end, kFindStatusEnd);
  h->Close();
}

TEST_F(FilesBBSHandlerTest, ListingTypeIsReadAndWrittenThroughTheObject) {
  const std::string area = Dir("area");
  WriteAll(area + "PCB.LST", std::string("GOOD.ZIP     5  01-02-03  Good\n+ more\n"));
  WriteFileArea(8, {{area, area + "PCB.LST"}});
  auto h = CreateFDBHandler(8, area, true, true, false);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(h->Open());
  filerecord entry = Entry("NEW.ZIP", "New one", 7, 1748779200);
  ASSERT_TRUE(h->AddFile("", true, entry));
  std::uint8_t end = 0;
  EXPECT_EQ(Entries(*h, end), (std::vector<std::string>{"GOOD.ZIP|Good\rmore", "NEW.ZIP|New one"}));
  EXPECT_EQ(end, kFindStatusEnd);
  h->Close();
  // The listing is read after Close, so this checks the text on disk and not only what the open
  // handler returns.
  EXPECT_NE(ReadText(area + "PCB.LST").find("NEW.ZIP"), std::string::npos);
}

TEST_F(FilesBBSHandlerTest, AMissingFilesBbsDoesNotOpen) {
  const std::string area = Dir("area");
  WriteFileArea(0, {{area, ""}});
  auto h = CreateFDBHandler(0, area, true, true, false);
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(h->Open());
  EXPECT_TRUE(std::filesystem::is_empty(area)) << "nothing is created";
}

// The handler's fields are the object's: what a find found, the names a removal
// leaves for later writes (until Close) and the place pattern it used.
TEST_F(FilesBBSHandlerTest, TheHandlersFieldsFollowTheObject) {
  const std::string area = Dir("area");
  WriteAll(area + "FILES.BBS", std::string("A.ZIP First\nB.ZIP Other\n"));
  WriteFileArea(0, {{area, ""}});
  auto h = CreateFDBHandler(0, area, true, true, false);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(h->Open());
  filerecord entry{};
  h->FindFirst("B*.*", entry);
  EXPECT_EQ(h->FindStatus, kFindFound);
  EXPECT_EQ(h->Found.Name.view(), "B.ZIP");
  EXPECT_EQ(h->FindPattern, "B*.*");

  // Starts the find again at the first entry, so that B.ZIP in Found below must come from Search
  // and not from the earlier find.
  h->FindFirst("*.*", entry);
  ASSERT_TRUE(h->Search("B.ZIP", "B.ZIP", entry));
  EXPECT_EQ(h->Found.Name.view(), "B.ZIP");
  EXPECT_EQ(h->PlacePattern, "B.ZIP");
  EXPECT_EQ(h->RemoveNames.Names(), std::vector<std::string>{"B.ZIP"});
  EXPECT_EQ(ReadText(area + "FILES.BBS"), "A.ZIP First\n");

  // The name stays for the next write, as the object keeps it.
  WriteAll(area + "FILES.BBS", std::string("A.ZIP First\nB.ZIP Again\n"));
  // Opened again without a Close in between, which is what lets the removal name survive into the
  // next write.
  ASSERT_TRUE(h->Open());
  ASSERT_TRUE(h->AddFile("", true, Entry("C.ZIP", "Third", 3, 1748779200)));
  EXPECT_EQ(h->Current.Name.view(), "C.ZIP");
  EXPECT_EQ(h->RemoveNames.Names(), std::vector<std::string>{"B.ZIP"});
  std::uint8_t end = 0;
  // The rewrite that added C.ZIP also dropped the B.ZIP put back above, because its name was still
  // held for removal.
  EXPECT_EQ(Entries(*h, end), (std::vector<std::string>{"A.ZIP|First", "C.ZIP|Third"}));
  h->Close();
  EXPECT_EQ(h->RemoveCount(), 0);
}

}  // namespace
}  // namespace tvx
