/*
 * Tests the class registry and the AddArea sequence of the base adder. The registry test creates
 * an adder for each possible type number and checks its dynamic type. The sequence tests use a
 * fake adder that notes each operation and returns preset answers, so that the call order, the log
 * line and the bytes of FILEAREA.TVX can be compared for success and for each failure. The scratch
 * directories and the log come from the shared fixture.
 */
#include "bbs/autoadder.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "bbs/adder_testing.h"
#include "bbs/recordadders.h"
#include "bbs/sidefileadders.h"
#include "bbs/textadders.h"

namespace tvx {
namespace {

using testing::AdderTest;
using testing::Bytes;
using testing::PutLong;
using testing::PutPString;
using testing::PutWord;

TEST(AutoAdderRegistry, EveryTypeNumberGetsItsClass) {
  RegisterAutoAdders();
  // A dynamic_cast also accepts derived classes, so the first cast that fits decides the name.
  auto kind = [](std::uint8_t type) -> std::string {
    const std::unique_ptr<TBBSAutoAdder> adder = CreateAutoAdder(type);
    if (!adder) return "none";
    if (dynamic_cast<TAutoAdder_RA*>(adder.get())) return "RA";
    if (dynamic_cast<TAutoAdder_Renegade*>(adder.get())) return "Renegade";
    if (dynamic_cast<TAutoAdder_ProBoard*>(adder.get())) return "ProBoard";
    if (dynamic_cast<TAutoAdder_SpitFire*>(adder.get())) return "SpitFire";
    if (dynamic_cast<TAutoAdder_TAG*>(adder.get())) return "TAG";
    if (dynamic_cast<TAutoAdder_QuickBBS*>(adder.get())) return "QuickBBS";
    if (dynamic_cast<TAutoAdder_ShotGun*>(adder.get())) return "ShotGun";
    if (dynamic_cast<TAutoAdder_Concord*>(adder.get())) return "Concord";
    if (dynamic_cast<TAutoAdder_TriBBS*>(adder.get())) return "TriBBS";
    if (dynamic_cast<TAutoAdder_Maximus*>(adder.get())) return "Maximus";
    if (dynamic_cast<TAutoAdder_PCBoard*>(adder.get())) return "PCBoard";
    return "other";
  };
  // Walking the whole byte range catches a class in a slot that should be empty as well as a
  // missing one.
  for (int t = 0; t < 256; ++t) {
    std::string want = "none";
    switch (t) {
      case 6: case 15: case 34: want = "RA"; break;
      case 7: case 14: want = "Renegade"; break;
      case 5: want = "ProBoard"; break;
      case 9: want = "SpitFire"; break;
      case 13: want = "TAG"; break;
      case 24: want = "QuickBBS"; break;
      case 23: want = "Concord"; break;
      case 20: want = "TriBBS"; break;
      case 25: want = "ShotGun"; break;
      case 22: want = "Maximus"; break;
      case 8: want = "PCBoard"; break;
      default: break;
    }
    EXPECT_EQ(kind(static_cast<std::uint8_t>(t)), want) << "BBS type " << t;
  }
  // A later registration replaces the earlier one; the start-up call empties first.
  RegisterAutoAdder(6, MakeAutoAdder<TAutoAdder_TAG>);
  // Type 200 has no class of its own, so it shows that the start-up call clears leftovers and does
  // not just overwrite the slots it knows.
  RegisterAutoAdder(200, MakeAutoAdder<TAutoAdder_TAG>);
  EXPECT_EQ(kind(6), "TAG");
  EXPECT_EQ(kind(200), "TAG");
  RegisterAutoAdders();
  EXPECT_EQ(kind(6), "RA");
  EXPECT_EQ(kind(200), "none");
  AutoAdders.Reset();
  EXPECT_EQ(kind(6), "none");
}

// An adder that records the operations called and answers as told.
class FakeAdder : public TBBSAutoAdderBase {
 public:
  bool opens = true, exists = false, writes = true;
  std::vector<std::string> calls;
  std::string seenTag;

 protected:
  bool OpenConfig() override { return Note("OpenConfig", opens); }
  bool PathExists() override {
    // Taken inside an operation, this shows that AddArea had stored its copy of the area before
    // the path test.
    seenTag = Area.Tag.str();
    return Note("PathExists", exists);
  }
  bool WriteArea() override { return Note("WriteArea", writes); }
  void CloseConfig() override { Note("CloseConfig"); }
  std::string ConfigFileNames() override {
    Note("ConfigFileNames");
    return "/bbs/AREAS.CFG";
  }
  std::string AreaReference() override {
    Note("AreaReference");
    // The call is noted but the base still answers, so the record test also checks the default
    // reference and number.
    return TBBSAutoAdderBase::AreaReference();
  }
  std::uint16_t AreaNumber() override {
    Note("AreaNumber");
    return TBBSAutoAdderBase::AreaNumber();
  }
  std::int32_t Extra1() override {
    Note("Extra1");
    // Four different bytes make a wrong byte order or a swap with Extra2 show up in the record.
    return 0x01020304;
  }
  std::int32_t Extra2() override {
    Note("Extra2");
    // A negative value checks that the sign is kept: -2 is stored as FE FF FF FF.
    return -2;
  }
  void AfterWrite() override { Note("AfterWrite"); }
  void InitRecord() override { Note("InitRecord"); }

 private:
  bool Note(const char* what, bool result = true) {
    calls.push_back(what);
    return result;
  }
};

using AutoAdderBase = AdderTest;

TEST_F(AutoAdderBase, EachOutcomeCallsItsOperationsAndLogsItsLine) {
  struct Case {
    const char* what;
    bool opens, exists, writes;
    std::vector<std::string> calls;
    std::string line;
  };
  // The call lists also fix what must not happen: after a failed open there is no CloseConfig, and
  // after a found path or a failed write no AfterWrite and no request for a number or reference.
  const Case cases[] = {
      {"open fails", false, false, true, {"OpenConfig", "ConfigFileNames"}, "? Msg  Unable to open /bbs/AREAS.CFG"},
      {"path exists", true, true, true, {"OpenConfig", "InitRecord", "PathExists", "CloseConfig"},
       "? Msg  Not adding new area to BBS, area with same path already exists"},
      {"write fails", true, false, false, {"OpenConfig", "InitRecord", "PathExists", "WriteArea", "CloseConfig"},
       "? Msg  Unable to add new area to BBS"},
  };
  WriteFileAreaList(6, 41);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log grows from case to case, so each case is judged by the one line it adds.
    const std::size_t linesBefore = LogLines().size();
    FakeAdder adder;
    adder.opens = c.opens;
    adder.exists = c.exists;
    adder.writes = c.writes;
    adder.AddArea(NewArea());
    EXPECT_EQ(adder.calls, c.calls);
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), linesBefore + 1);
    EXPECT_EQ(lines.back(), c.line);
    EXPECT_EQ(FileAreaBytes(), fileAreaList) << "FILEAREA.TVX unchanged";
  }
}

TEST_F(AutoAdderBase, NewAreaIsRecordedInTheFileAreaList) {
  // HighestArea starts at 30, below the new number 42, so the add has to raise it.
  WriteFileAreaList(6, 41, 30);
  FakeAdder adder;
  adder.AddArea(NewArea());
  EXPECT_EQ(adder.seenTag, "NEWECHO");
  const std::vector<std::string> calls = {"OpenConfig", "InitRecord", "PathExists", "WriteArea",   "AfterWrite",
                                          "CloseConfig", "Extra2",    "Extra1",     "AreaNumber", "AreaReference"};
  EXPECT_EQ(adder.calls, calls);
  EXPECT_EQ(LogLines().back(), "? Msg  New area added to BBS");

  Bytes want = fileAreaList;
  PutWord(want, 251, 42);  // HighestArea raised to the new number
  // The old records are filled with 0x5A, so the expected zero bytes show that nothing of them
  // gets into the new record.
  Bytes rec(230, 0);
  PutPString(rec, 0, "/srv/files/NEWECHO/");
  PutPString(rec, 61, "New echo");
  PutPString(rec, 142, "42");
  PutWord(rec, 213, 42);
  PutLong(rec, 217, 0x4DFF45A9);  // CRC-32 of the path (zlib's crc32)
  PutLong(rec, 221, 0x01020304);
  PutLong(rec, 225, 0xFFFFFFFE);
  want.insert(want.end(), rec.begin(), rec.end());
  EXPECT_EQ(FileAreaBytes(), want);
  EXPECT_EQ(FileAreaList.FileAreaCount, 42);
}

TEST_F(AutoAdderBase, WatchFileSizeIsRecorded) {
  // Without areas the file is the 512-byte header alone, and the new record starts at offset 512.
  WriteFileAreaList(6, 0);
  // The header names a watched BBS file; the add records its present size.
  testing::WriteAll(bbs.file("FILES.RA"), Bytes(336, 1));
  Bytes header = testing::Slice(fileAreaList, 0, 512);
  PutPString(header, 184, bbs.file("files.ra"));  // found in any case
  // Written after the header was read, so the add has to look at the file again to learn the
  // watched name.
  testing::WriteAll(setup.file("FILEAREA.TVX"), header);
  FakeAdder adder;
  adder.AddArea(NewArea());
  const Bytes after = FileAreaBytes();
  ASSERT_EQ(after.size(), 512u + 230u);
  // 336 bytes are 0x150, which gives 50 01 00 00 with the low byte first.
  EXPECT_EQ(testing::Slice(after, 246, 4), Bytes({0x50, 0x01, 0, 0}));
  // The list held no area, so the reference is the text "1": a length byte of 1 and the digit.
  EXPECT_EQ(testing::Slice(after, 512 + 142, 2), Bytes({1, '1'}));
}

TEST_F(AutoAdderBase, UnwritableListIsLoggedNotReportedAsAdded) {
  WriteFileAreaList(6, 3);
  // The fake adder's own write still succeeds, so only the recording step can fail, and its line
  // must be the last instead of the success line.
  std::filesystem::remove(setup.file("FILEAREA.TVX"));
  FakeAdder adder;
  adder.AddArea(NewArea());
  EXPECT_EQ(LogLines().back(), "? Msg  Unable to record new area in " + setup.dir() + "FILEAREA.TVX");
}

}  // namespace
}  // namespace tvx
