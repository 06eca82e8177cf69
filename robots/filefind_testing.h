// The fixture of the FileFind tests: the message-base fixture (configuration, setup
// directory, pinned clock, captured log) with the own addresses 2:5020/1042 and
// 2:5020/1043, and helpers that write AREAS.TVX.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/state.h"
#include "common/crc32.h"
#include "config/datafiles.h"
#include "config/filearea.h"
#include "msgbase/msgbase_test_support.h"
#include "robots/filefind.h"
#include "robots/filefindcollect.h"

namespace tvx::testing {

// An enabled FileFind area of input kind `kind` reading `path`.
inline AreaMGRRec FileFindAreaRec(const std::string& name, std::uint8_t kind, const std::string& path = "",
                                  std::uint8_t aka = 0) {
  AreaMGRRec r{};
  r.Name = name;
  r.BaseType = kind;
  r.ReplyType = Null;
  r.BasePath = path;
  r.Aka = aka;
  return r;
}

// A BBS file area of the compiled list: its directory (ending in "/"), name, number.
struct BbsAreaSpec {
  std::string path, name;
  std::uint16_t number = 1;
};
// Writes FILEAREA.TVX in dir (highest area `highest`) and loads it.
inline void WriteFileAreaList(const std::string& dir, std::uint16_t highest,
                              const std::vector<BbsAreaSpec>& areas) {
  FileAreaHeader hdr{};
  hdr.HighestArea = highest;
  std::vector<std::uint8_t> bytes(RecordBytes(hdr).begin(), RecordBytes(hdr).end());
  for (const BbsAreaSpec& a : areas) {
    FileAreaRecord rec{};
    rec.Path = a.path;
    rec.Name = a.name;
    rec.Number = a.number;
    rec.PathCrc = static_cast<std::int32_t>(StrCRC32(a.path));
    bytes.insert(bytes.end(), RecordBytes(rec).begin(), RecordBytes(rec).end());
  }
  WriteAll(dir + kFileAreaFileName, bytes);
  FileAreaList.Reset();
  ASSERT_EQ(OpenFileAreaFile(false), FileErrorType::Ok);
}

class FileFindTest : public MsgBaseTest {
 protected:
  void SetUp() override {
    MsgBaseTest::SetUp();
    cfg_->Akas[0] = Addr(2, 5020, 1042);
    cfg_->Akas[1] = Addr(2, 5020, 1043);
    FileFindToday = {2026, 1, 1};
  }
  void TearDown() override {
    FileFindState.Reset();
    MsgBaseTest::TearDown();
  }
  // Writes AREAS.TVX with the records and loads it.
  void LoadAreas(const std::vector<AreaMGRRec>& areas) {
    {
      TAreasFile f;
      ASSERT_TRUE(f.CreateNew(dir_.dir()));
      for (const auto& a : areas) ASSERT_TRUE(f.Add(a));
      ASSERT_TRUE(f.Close());
    }
    LoadFileFindAreas();
  }
};

}  // namespace tvx::testing
