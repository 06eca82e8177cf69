// A base whose files cannot be opened (here: no permission) answers false at its open
// and leaves one log line naming the file; a missing base answers false quietly.
#include "msgbase/basefiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "msgbase/goldbase.h"
#include "msgbase/hudson.h"
#include "msgbase/jambase.h"
#include "msgbase/msg_ezycom.h"
#include "msgbase/msg_pcboard.h"
#include "msgbase/msgbase_test_support.h"
#include "msgbase/squish.h"

namespace tvx {
namespace {

using testing::CapturedLog;

class BaseOpenTest : public testing::MsgBaseTest {};

TEST_F(BaseOpenTest, AnUnreadableBaseIsFalseWithOneLineAndAMissingOneIsQuiet) {
  struct Kind {
    const char* name;
    std::vector<const char*> files;            // made empty in the base folder
    std::function<bool(const std::string&)> open;  // opens the base of the folder
  } kinds[] = {
      {"JAM", {"AREA.JHR", "AREA.JDT", "AREA.JDX"}, [](const std::string& d) { return TJamBase(d + "AREA").Open(); }},
      {"Squish", {"AREA.SQD", "AREA.SQI"}, [](const std::string& d) { return TSquishBase(d + "AREA").Open(); }},
      {"Hudson",
       {"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS"},
       [](const std::string& d) { return THudsonBase(d).Open(); }},
      {"GoldBase",
       {"MSGINFO.DAT", "MSGIDX.DAT", "MSGHDR.DAT", "MSGTXT.DAT", "MSGTOIDX.DAT"},
       [](const std::string& d) { return TGoldBase(d).Open(); }},
      {"EzyCom", {}, [](const std::string& d) { return TEzyComBase(d, 5, 4).Open(); }},
      {"PCBoard", {"MSGS", "MSGS.IDX"}, [](const std::string& d) { return TPCBoardBase(d + "MSGS").Open(); }},
  };
  for (const auto& k : kinds) {
    testing::TempDir t;
    const std::string d = t.dir();
    // A missing base: false, no line ("not made yet" is no failure to report).
    CapturedLog().clear();
    if (!k.files.empty()) {
      EXPECT_FALSE(k.open(d)) << k.name;
      EXPECT_TRUE(CapturedLog().empty()) << k.name << ": " << CapturedLog().front();
    }
    // The base as its files are made (EzyCom makes its own at the first open).
    for (const char* f : k.files) testing::WriteAll(t.file(f), std::string());
    ASSERT_TRUE(k.open(d)) << k.name;
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(t.path()))
      if (e.is_regular_file()) files.push_back(e.path().string());
    ASSERT_FALSE(files.empty()) << k.name;
    for (const auto& e : std::filesystem::recursive_directory_iterator(t.path()))
      ::chmod(e.path().c_str(), e.is_directory() ? 0755 : 0);
    ::chmod(t.path().c_str(), 0755);
    CapturedLog().clear();
    auto body = [&] {
      const bool opened = k.open(d);
      std::size_t lines = 0;
      bool named = false;
      for (const auto& l : CapturedLog()) {
        if (l.find("Unable to open message base: ") == std::string::npos) continue;
        ++lines;
        for (const auto& f : files) named = named || l.find(f) != std::string::npos;
      }
      EXPECT_FALSE(opened) << k.name;
      EXPECT_EQ(lines, 1u) << k.name;
      EXPECT_TRUE(named) << k.name;
      return !opened && lines == 1 && named ? 0 : 1;
    };
    std::string why;
    const int rc = testing::RunAsOrdinaryUser(body, why);
    if (rc < 0) {
      std::cout << k.name << ": skipped, " << why << "\n";
      continue;
    }
    EXPECT_EQ(rc, 0) << k.name;
  }
}

}  // namespace
}  // namespace tvx
