/*
 * Tests the service requests and extras with a real shell script as the service program. Service
 * builds a magic entry that points at the script, the request runs through the normal processing,
 * and Args reads back what the script was given; a result file lets the sending be checked too.
 * The response list, log and run counters show the rest.
 */
#include "requests/freqservice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "common/exitproc.h"
#include "config/datafiles_testing.h"
#include "requests/freq_testing.h"

namespace tvx {
namespace {

using testing::FreqFixture;
using testing::ReadText;
using testing::WriteAll;

TEST(ServiceCommand, PlaceholdersStayInsideTheirWords) {
  std::size_t used = 0;
  // "@" takes names in order, inside a word as well: pre@post becomes pretwopost. The third "@"
  // finds no name left and stays as it is.
  auto words = ServiceCommandWords("prog -x @ pre@post %s:%A @", {"a b; touch X", "two"}, "Joe_Random", "2:280/5", used);
  EXPECT_EQ(used, 2u);
  EXPECT_EQ(words, (std::vector<std::string>{"prog", "-x", "a b; touch X", "pretwopost", "Joe_Random:2:280/5", "@"}));
  // used still holds 2 here, so the check for 0 shows that the call resets it.
  words = ServiceCommandWords("\"my prog\" @", {}, "", "", used);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(words, (std::vector<std::string>{"my prog", "@"}));
}

class Services : public FreqFixture {
 protected:
  void SetUp() override {
    FreqFixture::SetUp();
    results = dir.dir() + "results/";
    std::filesystem::create_directories(results);
    script = dir.file("svc.sh");
    // Writes one argument a line and leaves a result file.
    WriteAll(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + dir.file("args.txt") + "\necho done > " + results +
                         "result.txt\n");
    ::chmod(script.c_str(), 0755);
  }
  MagicFileMgrRec Service(const std::string& name, const std::string& password, const std::string& command) {
    // MagicRec takes the password of a service in the place where the extras below give their file
    // mask.
    MagicFileMgrRec m = testing::MagicRec(password, 15);
    m.AreaTag = name;
    m.MagicPath = results;
    m.MagicCommand = command;
    return m;
  }
  std::string Args() const {
    return std::filesystem::exists(dir.file("args.txt")) ? ReadText(dir.file("args.txt")) : std::string("(not run)");
  }
  std::string results, script;
};

TEST_F(Services, ServiceRunsWithRequestedNamesAsArguments) {
  WriteMagic({Service("SEARCH", "Key", script + " @ @ %S")});
  RequestEntryList entries;
  ParseRequestList("search !key", entries);
  // Added by hand so that its blanks and semicolon reach the service as a single name. Had a
  // command interpreter seen it, a file X would exist afterwards.
  RequestEntry odd{};
  odd.Name = "a b; touch X";
  entries.push_back(odd);
  ParseRequestList("second", entries);
  ProcessFileRequest(entries, 0, "", Listed());
  EXPECT_EQ(Args(), "a b; touch X\nsecond\nRe_Quester\n");
  EXPECT_FALSE(std::filesystem::exists("X"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("X")));
  for (const auto& e : entries) {
    EXPECT_TRUE(e.Answered);
    EXPECT_TRUE(e.Name.empty());
  }
  // The result is sent and erased after sending; it is in the sent list once.
  const auto lines = ResponseLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "-" + results + "result.txt"), lines.end());
  EXPECT_EQ(RunCounters.RunServiceReqs, 1);
  EXPECT_EQ(RunCounters.RunRequestsSent, 1);
}

TEST_F(Services, OneNameForTwoPlaceholders) {
  WriteMagic({Service("SEARCH", "", script + " @ @")});
  Answer("SEARCH only", Listed());
  EXPECT_EQ(Args(), "only\n@\n");
}

TEST_F(Services, PasswordAndCase) {
  WriteMagic({Service("SEARCH", "Key", script + " @")});
  auto entries = Answer("search x", Listed());
  // The missing password leaves SEARCH an ordinary name, which the file search then reports as not
  // found.
  EXPECT_EQ(Args(), "(not run)");
  EXPECT_FALSE(entries[0].Answered);
  EXPECT_NE(LogText().find("  Not found: search"), std::string::npos);
  entries = Answer("Search !KEY x", Listed());
  EXPECT_EQ(Args(), "x\n");
}

TEST_F(Services, OptionLikeParametersAreRefused) {
  WriteMagic({Service("SEARCH", "", script + " @")});
  // Refusal touches both entries: neither the service name nor its parameter is marked answered.
  const auto entries = Answer("SEARCH -rf", Listed());
  EXPECT_EQ(Args(), "(not run)");
  EXPECT_EQ(LogLines('!', "Service request SEARCH refused"), 1u);
  EXPECT_FALSE(entries[0].Answered);
  EXPECT_FALSE(entries[1].Answered);
}

TEST_F(Services, ExtrasFollowTheFilesSent) {
  MakeFile(dir.dir() + "files/NODELIST.Z01", 10);
  MakeFile(dir.dir() + "extra/README.1ST", 10);
  WriteAll(dir.file("dirs.lst"), dir.dir() + "files/\n");
  Cfg->FileRequest.DirList = dir.file("dirs.lst");
  MagicFileMgrRec hit = testing::MagicRec("NODELIST.*", 16);
  hit.MagicCommand = dir.dir() + "extra/*.1ST";
  // Nothing sent matches *.ARJ. If this entry fired, its *.* would add README.1ST again and make
  // four response lines instead of three.
  MagicFileMgrRec miss = testing::MagicRec("*.ARJ", 16);
  miss.MagicCommand = dir.dir() + "extra/*.*";
  WriteMagic({hit, miss});
  Answer("nodelist.z01", Listed());
  EXPECT_EQ(ResponseLines().back(), "+" + dir.dir() + "extra/README.1ST");
  EXPECT_EQ(LogLines('$', "  [Magic] Sending extra file: " + dir.dir() + "extra/README.1ST"), 1u);
  EXPECT_EQ(ResponseLines().size(), 3u);
}

}  // namespace
}  // namespace tvx
