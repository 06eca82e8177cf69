#include "common/resolve.h"

#include <gtest/gtest.h>

#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/testing/test_support.h"

namespace tvx {
namespace {

using testing::TempDir;
using testing::WriteAll;

TEST(ResolveFileName, FindsTheFileInAnyCase) {
  struct Case {
    const char* onDisk;
    const char* asked;
    const char* found;
  } cases[] = {
      {"NODEFILE.TVX", "Nodefile.tvx", "NODEFILE.TVX"},
      {"nodefile.tvx", "Nodefile.tvx", "nodefile.tvx"},
      {"NodeFile.TVX", "Nodefile.tvx", "NodeFile.TVX"},
      {"Nodefile.tvx", "Nodefile.tvx", "Nodefile.tvx"},
      {"other.tvx", "Nodefile.tvx", "Nodefile.tvx"},
  };
  for (const auto& c : cases) {
    TempDir t;
    WriteAll(t.file(c.onDisk), std::string("x"));
    EXPECT_EQ(ResolvedFileName(t.dir() + c.asked), t.dir() + c.found) << c.onDisk;
  }
}

TEST(ResolveFileName, TakesTheFirstFormThatExists) {
  // Several spellings on disk: as given, then capitals, then lower case, then the
  // directory search.
  struct Case {
    std::vector<const char*> onDisk;
    const char* found;
  } cases[] = {
      {{"Nodefile.tvx", "NODEFILE.TVX", "nodefile.tvx"}, "Nodefile.tvx"},
      {{"nodefile.tvx", "NODEFILE.TVX", "NodeFile.TVX"}, "NODEFILE.TVX"},
      {{"NodeFile.TVX", "nodefile.tvx"}, "nodefile.tvx"},
  };
  for (const auto& c : cases) {
    TempDir t;
    for (const char* name : c.onDisk) WriteAll(t.file(name), std::string("x"));
    EXPECT_EQ(ResolvedFileName(t.dir() + "Nodefile.tvx"), t.dir() + c.found) << c.found;
  }
  // A directory named in capitals is passed over for the lower-case file.
  TempDir t;
  ::mkdir(t.file("NODEFILE.TVX").c_str(), 0755);
  WriteAll(t.file("nodefile.tvx"), std::string("x"));
  EXPECT_EQ(ResolvedFileName(t.dir() + "Nodefile.tvx"), t.dir() + "nodefile.tvx");
}

TEST(ResolveFileName, ADirectoryIsNotTheFileAndTheDirectoryPartKeepsItsCase) {
  TempDir t;
  ::mkdir(t.file("Data").c_str(), 0755);
  ::mkdir(t.file("Data/SETUP.TVX").c_str(), 0755);
  WriteAll(t.file("Data/setup.tvx"), std::string("x"));
  std::string result;
  ResolveFileName(result, t.dir() + "Data/Setup.tvx");
  EXPECT_EQ(result, t.dir() + "Data/setup.tvx");
  // The directory is used as given: a wrong-case directory is not searched for.
  ResolveFileName(result, t.dir() + "DATA/setup.tvx");
  EXPECT_EQ(result, t.dir() + "DATA/setup.tvx");
  // A bare name is looked for in the current directory and comes back unchanged when absent.
  ResolveFileName(result, "no-such-file-here.tvx");
  EXPECT_EQ(result, "no-such-file-here.tvx");
}

// The directory search takes the first entry of that name of any kind: the caller's
// open then reports a directory as such rather than a missing file.
TEST(ResolveFileName, TheDirectorySearchTakesAnEntryOfAnyKind) {
  TempDir t;
  ::mkdir(t.file("NoDe.Tvx").c_str(), 0755);
  EXPECT_EQ(ResolvedFileName(t.dir() + "node.TVX"), t.dir() + "NoDe.Tvx");
  // The data-file resolver keeps to regular files.
  std::vector<std::string> others;
  std::string result;
  ResolveDataFileName(result, t.dir() + "node.TVX", others);
  EXPECT_EQ(result, t.dir() + "node.TVX");
}

// A data file is a regular file: a FIFO, a directory or a dangling link of the exact
// name never hides a regular file of another case; a link to a regular file counts.
TEST(ResolveDataFileName, TakesRegularFilesOnlyAndListsTheOtherCases) {
  struct Case {
    const char* what;
    void (*make)(const TempDir&);  // what is on disk besides
    const char* found;
    std::vector<const char*> others;
  } cases[] = {
      {"FIFO beside a capital file",
       [](const TempDir& t) {
         ::mkfifo(t.file("fareas.tvx").c_str(), 0644);
         WriteAll(t.file("FAREAS.TVX"), std::string("x"));
       },
       "FAREAS.TVX", {}},
      {"dangling link beside a mixed-case file",
       [](const TempDir& t) {
         ::symlink("nowhere", t.file("fareas.tvx").c_str());
         WriteAll(t.file("Fareas.Tvx"), std::string("x"));
       },
       "Fareas.Tvx", {}},
      {"link to a regular file",
       [](const TempDir& t) {
         WriteAll(t.file("target"), std::string("x"));
         ::symlink("target", t.file("fareas.tvx").c_str());
       },
       "fareas.tvx", {}},
      {"two regular files",
       [](const TempDir& t) {
         WriteAll(t.file("fareas.tvx"), std::string("x"));
         WriteAll(t.file("FAREAS.TVX"), std::string("y"));
         ::mkfifo(t.file("Fareas.tvx").c_str(), 0644);
       },
       "fareas.tvx", {"FAREAS.TVX"}},
      {"only a FIFO", [](const TempDir& t) { ::mkfifo(t.file("fareas.tvx").c_str(), 0644); }, nullptr, {}},
  };
  for (const auto& c : cases) {
    TempDir t;
    c.make(t);
    std::string found;
    std::vector<std::string> others;
    ResolveDataFileName(found, t.dir() + "fareas.tvx", others);
    EXPECT_EQ(found, t.dir() + (c.found ? c.found : "fareas.tvx")) << c.what;
    std::vector<std::string> expected;
    for (const char* o : c.others) expected.push_back(t.dir() + o);
    EXPECT_EQ(others, expected) << c.what;
  }
}

TEST(ResolvePathBelow, FindsEachPartInAnyCaseAndKeepsTheRestAsSpelled) {
  struct Case {
    const char* onDisk;  // made below the base ("" none)
    const char* asked;
    const char* found;
  } cases[] = {
      {"hdr/fdb3.hdr", "HDR\\FDB3.HDR", "hdr/fdb3.hdr"},
      {"Area1/FLH00001.BBS", "AREA1/flh00001.bbs", "Area1/FLH00001.BBS"},
      {"hdr/other", "HDR\\FDB3.HDR", "hdr/FDB3.HDR"},  // a new file inside the directory found
      {"", "IDX\\FDB3.IDX", "IDX/FDB3.IDX"},             // nothing there: the name as spelled
      {"", "FILES.IDX", "FILES.IDX"},
  };
  for (const auto& c : cases) {
    TempDir t;
    if (*c.onDisk != '\0') {
      const std::string path = c.onDisk;
      ::mkdir(t.file(path.substr(0, path.find('/'))).c_str(), 0700);
      WriteAll(t.file(path), std::string("x"));
    }
    EXPECT_EQ(ResolvePathBelow(t.dir(), c.asked), t.dir() + c.found) << c.asked;
  }
}

}  // namespace
}  // namespace tvx
