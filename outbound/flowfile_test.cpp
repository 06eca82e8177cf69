#include "outbound/flowfile.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "common/address.h"
#include "common/base/runerror.h"
#include "common/strings.h"
#include "outbound/outbound_test_support.h"

namespace tvx {
namespace {

using namespace testing;
namespace fs = std::filesystem;

class FlowFileTest : public OutboundTest {
 protected:
  std::int64_t MTime(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : -1;
  }
  void SetMTime(const std::string& name, std::int64_t t) {
    utimbuf b{static_cast<time_t>(t), static_cast<time_t>(t)};
    ASSERT_EQ(::utime(name.c_str(), &b), 0);
  }
  // Every file below out/ and the domain folders, relative to the test directory.
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(dir.path()); it != fs::recursive_directory_iterator(); ++it)
      if (it->is_regular_file() && it->path().filename() != "main.log")
        names.push_back(fs::relative(it->path(), dir.path()).string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

struct NameCase {
  netaddress address;
  std::vector<FlavourType> flavours;
  MailerModeType mode;
  bool domainFor3;
  const char* file;  // relative to the test directory
  const char* line;
};

TEST_F(FlowFileTest, NamesAsBinkdWritesThemAndParsedBackInEitherSpelling) {
  const std::string p = "/Files/New/ABC.ZIP";
  const std::vector<NameCase> cases = {
      {Addr(2, 5020, 1042), {Crash}, BinkleyMode, false, "out/139c0412.clo", "/Files/New/ABC.ZIP\n"},
      {Addr(2, 5020, 1042), {Hold, Crash}, BinkleyMode, false, "out/139c0412.clo", "/Files/New/ABC.ZIP\n"},
      {Addr(2, 5020, 1042, 7), {Crash}, BinkleyMode, false, "out/139c0412.pnt/00000007.clo", "/Files/New/ABC.ZIP\n"},
      {Addr(3, 100, 10), {Normal}, BinkleyMode, false, "out.003/0064000a.flo", "/Files/New/ABC.ZIP\n"},
      {Addr(3, 100, 10), {Normal}, PortalOfPower, true, "out.003/0064000a.flo", "/Files/New/ABC.ZIP\n"},
      {Addr(3, 100, 10), {Normal}, McMailMode, true, "out.003/0064000a.flo", "/Files/New/ABC.ZIP\n"},
      {Addr(3, 100, 10), {Direct}, BinkleyMode, true, "OtherNet.org.003/0064000a.dlo", "/Files/New/ABC.ZIP\n"},
      {Addr(4097, 1, 2), {Hold}, BinkleyMode, false, "out.1001/00010002.hlo", "/Files/New/ABC.ZIP\n"},
      {Addr(1, 1, 2), {Hold}, BinkleyMode, false, "out.001/00010002.hlo", "/Files/New/ABC.ZIP\n"},
      {Addr(2, 5020, 1042), {Immediate, Truncate, Zapp}, BinkleyMode, false, "out/139c0412.ilo", "#/Files/New/ABC.ZIP\n"},
      {Addr(2, 5020, 1042), {Normal, Zapp, Standard}, BinkleyMode, false, "out/139c0412.flo", "^/Files/New/ABC.ZIP\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename() != "main.log") fs::remove_all(e.path());
    fs::create_directories(dir.file("out"));
    cfg_->MailerMode = c.mode;
    cfg_->ZoneDomains = {};
    if (c.domainFor3) SetDomain(2, 3, "OtherNet.org");
    FlavourTypeSet fl{};
    for (auto f : c.flavours) fl.include(f);
    ASSERT_TRUE(AddToFlowFile(c.address, p, fl));
    EXPECT_EQ(ReadText(dir.file(c.file)), c.line);
    EXPECT_EQ(Files(), std::vector<std::string>{c.file});

    const fs::path rel(c.file);
    for (const bool upper : {false, true}) {
      const std::string folder = upper ? UpStr(rel.parent_path().string()) : rel.parent_path().string();
      const std::string name = upper ? UpStr(rel.filename().string()) : rel.filename().string();
      netaddress got{};
      // The root keeps its configured spelling; only the folders below it vary.
      const std::string d = folder.rfind("OUT/", 0) == 0 || folder == "OUT" ? "out" + folder.substr(3) : folder;
      ASSERT_TRUE(ParseOutboundName(dir.dir() + d + "/", name, got)) << d << " " << name;
      EXPECT_TRUE(SameAddress(got, c.address)) << AddrToStr(got);
    }
  }
  netaddress got{};
  EXPECT_FALSE(ParseOutboundName(out() + "/", "139g0412.clo", got));
  EXPECT_FALSE(ParseOutboundName(out() + "/139c0412.pnt/", "0000000x.clo", got));
  EXPECT_FALSE(ParseOutboundName(dir.dir() + "out.bso/", "139c0412.clo", got));
  EXPECT_FALSE(ParseOutboundName(dir.dir() + "out.12345/", "139c0412.clo", got));
}

TEST_F(FlowFileTest, ExistingDosSpelledFoldersAndFilesAreUsedAsNamed) {
  fs::create_directories(dir.file("out/139C0412.PNT"));
  WriteAll(dir.file("out/139C0412.PNT/00000007.CLO"), std::string("/a\n"));
  ASSERT_TRUE(AddToFlowFile(Addr(2, 5020, 1042, 7), "/b", Flavours({Crash})));
  EXPECT_EQ(ReadText(dir.file("out/139C0412.PNT/00000007.CLO")), "/a\n/b\n");
  EXPECT_EQ(Files(), std::vector<std::string>{"out/139C0412.PNT/00000007.CLO"});
}

TEST_F(FlowFileTest, RefusedWithoutTouchingAnything) {
  for (const std::string& bad : {std::string("/a\nb"), std::string("/a\rb"), std::string("/a\0b", 4)})
    EXPECT_FALSE(AddToFlowFile(Addr(2, 5020, 1042), bad, Flavours({Crash})));
  EXPECT_FALSE(AddToFlowFile(Addr(2, 5020, 1042), "/a", Flavours({Standard})));
  EXPECT_TRUE(Files().empty());
  EXPECT_NE(log().find("line break"), std::string::npos);
  // A zone folder that cannot be made.
  WriteAll(dir.file("out.003"), std::string("x"));
  EXPECT_FALSE(AddToFlowFile(Addr(3, 1, 1), "/a", Flavours({Crash})));
  EXPECT_NE(log().find("Unable to create holding directory for 3:1/1"), std::string::npos);
  EXPECT_FALSE(EnsureDirectory(dir.file("out.003")));
  cfg_->MailerOutboundPath = "";
  EXPECT_FALSE(AddToFlowFile(Addr(2, 5020, 1042), "/a", Flavours({Crash})));
}

TEST_F(FlowFileTest, BusyNodeGetsTheSideFileThenTheMergeKeepsTheFlowFileTime) {
  for (const char* flag : {"139c0412.bsy", "139c0412.csy", "139C0412.BSY", "139C0412.CSY"}) {
    SCOPED_TRACE(flag);
    fs::remove_all(dir.file("out"));
    fs::create_directories(dir.file("out"));
    WriteAll(dir.file("out/139c0412.clo"), std::string("/old\n"));
    SetMTime(dir.file("out/139c0412.clo"), 1000000000);
    WriteAll(dir.file("out/139c0412.htv"), std::string("/held\n"));
    WriteAll(dir.file(std::string("out/") + flag), std::string());

    ASSERT_TRUE(AddToFlowFile(Addr(2, 5020, 1042), "/In/One.zip", Flavours({Crash})));
    EXPECT_EQ(ReadText(dir.file("out/139c0412.ctv")), "/In/One.zip\n");
    EXPECT_EQ(ReadText(dir.file("out/139c0412.clo")), "/old\n");
    EXPECT_TRUE(fs::exists(dir.file(std::string("out/") + flag)));  // another program's flag stays

    fs::remove(dir.file(std::string("out/") + flag));
    ASSERT_TRUE(AddToFlowFile(Addr(2, 5020, 1042), "/In/Two.zip", Flavours({Crash, Zapp})));
    EXPECT_EQ(ReadText(dir.file("out/139c0412.clo")), "/old\n/In/One.zip\n^/In/Two.zip\n");
    EXPECT_FALSE(fs::exists(dir.file("out/139c0412.ctv")));
    EXPECT_EQ(ReadText(dir.file("out/139c0412.htv")), "/held\n");
    EXPECT_EQ(MTime(dir.file("out/139c0412.clo")), 1000000000);
    EXPECT_FALSE(fs::exists(dir.file("out/139c0412.bsy")));
  }
}

TEST_F(FlowFileTest, FlagAppearingBetweenTestAndCreateCountsAsBusy) {
  FlowHooks.beforeFlagCreate = [](const std::string& flag) { WriteAll(flag, std::string()); };
  ASSERT_TRUE(AddToFlowFile(Addr(2, 5020, 1042), "/a", Flavours({Hold})));
  EXPECT_EQ(ReadText(dir.file("out/139c0412.htv")), "/a\n");
  EXPECT_FALSE(fs::exists(dir.file("out/139c0412.hlo")));
  EXPECT_TRUE(fs::exists(dir.file("out/139c0412.bsy")));  // not ours: left alone
}

TEST_F(FlowFileTest, OurFlagGoesAfterARunTimeError) {
  FlowHooks.whileFlagHeld = [](const std::string& flag) {
    ASSERT_TRUE(fs::exists(flag));
    throw RunError(kErrDiskWrite, flag);
  };
  EXPECT_THROW(
      {
        const bool r = AddToFlowFile(Addr(2, 5020, 1042), "/a", Flavours({Crash}));
        EXPECT_FALSE(r);
      },
      RunError);
  EXPECT_FALSE(fs::exists(dir.file("out/139c0412.bsy")));
}

TEST_F(FlowFileTest, FailingFlowWriteKeepsTheSideFile) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  WriteAll(dir.file("out/139c0412.ctv"), std::string("/waiting\n"));
  fs::create_symlink("/dev/full", dir.file("out/139c0412.clo"));
  EXPECT_FALSE(AddToFlowFile(Addr(2, 5020, 1042), "/a", Flavours({Crash})));
  EXPECT_EQ(ReadText(dir.file("out/139c0412.ctv")), "/waiting\n");
  EXPECT_FALSE(fs::exists(dir.file("out/139c0412.bsy")));
  EXPECT_NE(log().find("Unable to write flow file"), std::string::npos);
}

TEST_F(FlowFileTest, OurFlagIsSeenAsBusyAndGoesWithTheObject) {
  NodeOutbound where;
  ASSERT_TRUE(LocateNodeOutbound(Addr(2, 5020, 1042), where));
  EXPECT_EQ(where.dir, out() + "/");
  EXPECT_EQ(where.base, "139c0412");
  {
    BusyFlag flag;
    ASSERT_EQ(flag.Take(where.dir, where.base), BusyFlag::Result::Taken);
    EXPECT_TRUE(NodeBusy(where.dir, where.base));
    BusyFlag second;
    EXPECT_EQ(second.Take(where.dir, where.base), BusyFlag::Result::Busy);
  }
  EXPECT_FALSE(NodeBusy(where.dir, where.base));
}

}  // namespace
}  // namespace tvx
