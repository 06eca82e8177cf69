// The fixture of the setup-screen tests: the toolkit on a recording memory console,
// a scratch directory as the setup, template and work directory, and a configuration
// of the given record size; data files written through their classes.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/platform.h"
#include "common/testing/test_support.h"
#include "config/datafiles.h"
#include "config/records/config.h"
#include "config/records/filearea_records.h"
#include "screen/console.h"
#include "screen/keys.h"
#include "screen/toolkit.h"
#include "screen/widget_test_support.h"

#include <sys/wait.h>
#include <unistd.h>

namespace tvx::testing {

inline const std::string kEnterKey = "\r", kEscKey = "\x1b";
inline std::string Ext(std::uint8_t code) { return ExtKey(code); }

// Runs hold() in a child process, which keeps what it returned (the open file) until
// body() has run here; false (body not run) when hold() returned nothing.
inline bool WhileHeldByChild(const std::function<std::shared_ptr<void>()>& hold, const std::function<void()>& body) {
  int ready[2], release[2];
  if (::pipe(ready) != 0 || ::pipe(release) != 0) return false;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::shared_ptr<void> holder = hold();
    const char ok = holder ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    char x = 0;
    (void)!::read(release[0], &x, 1);
    ::_exit(0);
  }
  char ok = 0;
  const bool held = pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == '1';
  if (held) body();
  (void)!::write(release[1], "x", 1);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  return held;
}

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

namespace tvx::testing {

// A holder for WhileHeldByChild: the pair of File opened in dir, or nothing.
template <typename File>
std::shared_ptr<void> HoldPair(const std::string& dir) {
  auto f = std::make_shared<File>();
  if (!f->Open(dir)) return nullptr;
  return f;
}

}  // namespace tvx::testing
