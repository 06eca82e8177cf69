// The fixture of the setup-screen tests: the toolkit on a recording memory console,
// a scratch directory as the setup, template and work directory, and a configuration
// of the given record size; data files written through their classes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/platform.h"
#include "common/testing/test_support.h"
#include "config/datafiles.h"
#include "config/records/config.h"
#include "config/records/filearea.h"
#include "screen/console.h"
#include "screen/keys.h"
#include "screen/toolkit.h"
#include "screen/widget_test_support.h"

namespace tvx::testing {

inline const std::string kEnterKey = "\r", kEscKey = "\x1b";
inline std::string Ext(std::uint8_t code) { return ExtKey(code); }

class SetupScreenTest : public ConsoleTest<RecordingConsole> {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    cfg = std::make_unique<TORVEXcfg>();
    cfg->Akas[0] = netaddress{2, 280, 1, 0};
    cfg->SysopName = "Test Sysop";
    cfg->TemplatePath = dir.dir();
    cfg->MaxExports = 10;
    SetDerivedValues(*cfg);
    SetupDir = dir.dir();
    WorkDir = dir.dir();
  }
  // The keys, then the screen's rows as text at every key read are in con->Screens.
  void Keys(const std::string& keys) { con->PushKeys(keys); }
  bool Showed(const std::string& text) const { return con->Showed(text); }

  template <typename File>
  void WriteData(const std::vector<typename File::Rec>& records) {
    File f;
    ASSERT_TRUE(f.CreateNew(dir.dir()));
    for (const auto& r : records) ASSERT_TRUE(f.Add(r));
    ASSERT_TRUE(f.Close());
  }

  // A FILEAREA.TVX of these areas: (number, directory, name); HighestArea `highest`.
  struct FileAreaDef {
    std::uint16_t number;
    std::string path, name;
  };
  void FileAreas(const std::vector<FileAreaDef>& areas, std::uint16_t highest = 0) {
    FileAreaHeader hdr{};
    hdr.HighestArea = highest;
    std::vector<std::uint8_t> b(RecordBytes(hdr).begin(), RecordBytes(hdr).end());
    for (const FileAreaDef& a : areas) {
      FileAreaRecord r{};
      r.Path = a.path;
      r.Name = a.name;
      r.Number = a.number;
      r.PathCrc = static_cast<std::int32_t>(StrCRC32(a.path));
      b.insert(b.end(), RecordBytes(r).begin(), RecordBytes(r).end());
    }
    WriteAll(dir.file("FILEAREA.TVX"), b);
  }

  TempDir dir;
  std::unique_ptr<TORVEXcfg> cfg;
};

}  // namespace tvx::testing
