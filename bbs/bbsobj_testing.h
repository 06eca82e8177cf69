// What the tests of the description object share: a setup directory with a
// configuration, a compiled file-area list written record by record, the console
// captured and the rename pause replaced.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bbs/bbsobj.h"
#include "common/crc32.h"
#include "common/logger.h"
#include "common/longtext.h"
#include "common/platform.h"
#include "common/testing/test_support.h"
#include "config/areacache.h"
#include "config/filearea.h"
#include "config/records/config.h"

namespace tvx::testing {

inline std::string g_bbsConsole;
inline int g_bbsWaits = 0;

struct AreaSpec {
  std::string path;       // the area directory, ending in "/"
  std::string reference;  // the area reference (listing name)
  std::uint16_t number = 1;
  std::uint8_t flags = 0;
};

class BbsObjFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    savedDir_ = SetupDir;
    savedCfg_ = Cfg;
    SetupDir = dir_.dir();
    cfg_ = std::make_unique<TORVEXcfg>();
    Cfg = cfg_.get();
    Cfg->ContinuationChar = '+';
    FileAreaList.Reset();
    CurFArea = FileMGRrec{};
    g_bbsConsole.clear();
    g_bbsWaits = 0;
    SetLogConsole({[](std::string_view t) { g_bbsConsole += t; }, [] { return true; }, [](std::uint8_t) {},
                   [] {}});
    BbsObj.wait = [](std::int16_t) { ++g_bbsWaits; };
  }
  void TearDown() override {
    ResetLogConsole();
    FileAreaList.Reset();
    SetupDir = savedDir_;
    Cfg = savedCfg_;
  }

  // A directory under the scratch directory, ending in "/".
  std::string Dir(const std::string& name) {
    std::filesystem::create_directories(dir_.path() / name);
    return dir_.file(name) + "/";
  }

  // Writes FILEAREA.TVX with BBS type `type` and the areas and loads it afresh.
  void WriteFileArea(std::uint8_t type, const std::vector<AreaSpec>& areas, const std::string& bbsDir1 = "") {
    std::vector<std::uint8_t> bytes;
    FileAreaHeader hdr{};
    hdr.BbsType = type;
    hdr.CompilePath = bbsDir1;
    const auto h = RecordBytes(hdr);
    bytes.insert(bytes.end(), h.begin(), h.end());
    for (const AreaSpec& a : areas) {
      FileAreaRecord rec{};
      rec.Path = a.path;
      rec.Name = "Area";
      rec.AreaRef = a.reference;
      rec.Number = a.number;
      rec.PathCrc = static_cast<std::int32_t>(StrCRC32(a.path));
      rec.Flags = a.flags;
      const auto r = RecordBytes(rec);
      bytes.insert(bytes.end(), r.begin(), r.end());
    }
    WriteAll(dir_.file(kFileAreaFileName), bytes);
    FileAreaList.Reset();
    ASSERT_EQ(OpenFileAreaFile(false), FileErrorType::Ok);
  }

  static filerecord Entry(const std::string& name, const std::string& desc, std::int32_t size = 0,
                          std::int32_t date = 0) {
    filerecord e{};
    e.Name = name;
    e.Size = size;
    e.Date = date;
    TextSet(e.Desc, desc);
    return e;
  }

  TempDir dir_;
  std::unique_ptr<TORVEXcfg> cfg_;

 private:
  std::string savedDir_;
  TORVEXcfg* savedCfg_ = nullptr;
};

}  // namespace tvx::testing
