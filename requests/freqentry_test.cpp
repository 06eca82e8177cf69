/*
 * Checks how requests are parsed and how the two request commands end. The parser tests compare
 * ParseRequestList, SrifValue, ReadSrifFile and ReadClassicArguments with expected fields. The
 * others run ProcessSrifRequest and ProcessMailRequest on real files in the fixture's directory,
 * then look at the outcome, the log and the files left behind. SrifFile adds a helper that passes
 * text through a file to the SRIF reader.
 */
#include "requests/freqentry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/address.h"
#include "requests/freq_testing.h"

namespace tvx {
namespace {

using testing::FreqFixture;
using testing::ReadText;
using testing::WriteAll;

// Puts each entry in brackets with "!" before its password, so one string comparison covers names,
// passwords, order and count.
std::string Show(const RequestEntryList& entries) {
  std::string out;
  for (const auto& e : entries) out += "[" + e.Name.str() + (e.Password.empty() ? "" : "!" + e.Password.str()) + "]";
  return out;
}

// Covers separators, passwords, field lengths and the limit on entries. The lines of a case go
// into one list, which shows that each call appends.
TEST(RequestEntries, RequestLinesGiveNamesAndPasswords) {
  struct Case {
    std::vector<std::string> lines;
    std::string want;
  };
  std::string many;
  // 150 names, F0 to F149, exceed the limit of 100 within a single line.
  for (int i = 0; i < 150; ++i) many += "F" + std::to_string(i) + " ";
  const Case cases[] = {
      {{"FILE.ZIP !Pw OTHER.ZIP"}, "[FILE.ZIP!Pw][OTHER.ZIP]"},
      // A password with no name before it is dropped, never taken for a name.
      {{"!secret FILE.ZIP"}, "[FILE.ZIP]"},
      {{"  a.zip\tb.zip   c*.* !x  "}, "[a.zip][b.zip][c*.*!x]"},
      {{"one", "", "two !p", "three"}, "[one][two!p][three]"},
      {{std::string(50, 'N') + " !" + std::string(30, 'P')}, "[" + std::string(40, 'N') + "!" + std::string(20, 'P') + "]"},
  };
  for (const auto& c : cases) {
    // A new list for each case keeps the names of one case out of the next.
    RequestEntryList entries;
    for (const auto& l : c.lines) ParseRequestList(l, entries);
    EXPECT_EQ(Show(entries), c.want) << c.lines.front();
  }
  RequestEntryList entries;
  ParseRequestList(many, entries);
  // A further call on the full list must add nothing either.
  ParseRequestList("LATE.ZIP", entries);
  // ASSERT stops the test here, because back() on an empty list would be undefined. The hundredth
  // name is F99, as the count starts at F0, so the first names are kept and the later ones
  // dropped.
  ASSERT_EQ(entries.size(), 100u);
  EXPECT_EQ(entries.back().Name.str(), "F99");
}

// Gives the SRIF tests the fixture's configuration, whose main AKA completes an address without a
// zone.
class SrifFile : public FreqFixture {
 protected:
  // Starts from a blank info on each call, so a field no line sets still shows its default. The
  // arguments end in a blank, as they do on the real command line, and the reader has to trim it
  // from the file name.
  RequestInfo Read(const std::string& text) {
    WriteAll(dir.file("call.srf"), text);
    RequestInfo info = BlankRequestInfo();
    ReadSrifFile("-SRIF " + dir.file("call.srf") + " ", info);
    return info;
  }
};

// The lines binkd writes for an "exec" of a request.
TEST_F(SrifFile, BinkdLinesAreRead) {
  // The second AKA line must not replace the first, and lines without a known keyword, such as
  // Time and CallerID, must pass without effect. No Mailer line is given, so that field keeps its
  // default.
  const RequestInfo info = Read(
      "Sysop Joe Random\r\n"
      "AKA 2:280/5@fidonet\r\n"
      "AKA 2:280/6.1@fidonet\r\n"
      "Baud 115200\r\n"
      "Time -1\r\n"
      "RequestList /var/spool/binkd/abc.req\r\n"
      "ResponseList /var/spool/binkd/abc.rsp\r\n"
      "RemoteStatus UNPROTECTED\r\n"
      "SystemStatus LISTED\r\n"
      "CallerID 127.0.0.1\r\n"
      "SessionType OTHER\r\n");
  EXPECT_EQ(AddrToStr(info.Address), "2:280/5");
  EXPECT_EQ(info.Sysop.str(), "Joe Random");
  EXPECT_EQ(info.Baud, 115200);
  EXPECT_EQ(info.ConnectSpeed.str(), "115200");
  EXPECT_EQ(info.RequestList.str(), "/var/spool/binkd/abc.req");
  EXPECT_EQ(info.ResponseList.str(), "/var/spool/binkd/abc.rsp");
  EXPECT_TRUE(info.Listed);
  EXPECT_FALSE(info.Secure);
  EXPECT_EQ(info.Mailer.str(), "<unavailable>");
}

// Each case pairs a short SRIF text with a condition on the result; the third field names the rule
// in a failure message.
TEST_F(SrifFile, KeywordAndValueRules) {
  struct Case {
    std::string text;
    std::function<bool(const RequestInfo&)> check;
    const char* what;
  };
  const Case cases[] = {
      {"SystemStatus listed\n", [](const RequestInfo& i) { return !i.Listed; }, "value in capitals only"},
      {"Password x\n", [](const RequestInfo& i) { return i.Secure; }, "any password is secure"},
      {"Password x\nRemoteStatus NONE\n", [](const RequestInfo& i) { return !i.Secure; }, "last status wins"},
      {"RemoteStatus PROTECTED\n", [](const RequestInfo& i) { return i.Secure; }, "protected"},
      {"MAILERX foo\n", [](const RequestInfo& i) { return i.Mailer.str() == "<unavailable>"; }, "MAILERX ignored"},
      {"Mailer binkd\nVersion 1.1a\nSerialNumber 42\n",
       [](const RequestInfo& i) { return i.Mailer.str() == "binkd" && i.Version.str() == "1.1a" && i.SerialNumber.str() == "42"; },
       "mailer lines"},
      {"SYSOPNAME Al\n", [](const RequestInfo& i) { return i.Sysop.str() == "Al"; }, "longer first word"},
      {"AKA @fidonet\nAKA 1:2/3\n", [](const RequestInfo& i) { return AddrToStr(i.Address) == "1:2/3"; },
       "empty AKA skipped"},
      {"AKA 280/9\n", [](const RequestInfo& i) { return AddrToStr(i.Address) == "2:280/9"; }, "zone of the main AKA"},
      {"Baud fast\n", [](const RequestInfo& i) { return i.Baud == 0 && i.ConnectSpeed.str() == "0"; }, "bad baud"},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.check(Read(c.text))) << c.what;
  // Without a blank in the arguments there is no file name, so the reader returns at once and the
  // zone stays 0.
  RequestInfo none = BlankRequestInfo();
  ReadSrifFile("-SRIF", none);
  EXPECT_EQ(none.Address.zone, 0);
}

// Only the first blank ends the keyword: outer blanks go, while the double blank inside the value
// stays.
TEST(RequestEntries, SrifValueIsTheRestTrimmed) {
  EXPECT_EQ(SrifValue("Sysop   Joe  Random  "), "Joe  Random");
  EXPECT_EQ(SrifValue("Lonely"), "Lonely");
}

// Five words leave the request list out, so it takes the name of the response list. The lower-case
// "secure" must count as well, unlike the values in an SRIF file.
TEST_F(FreqFixture, ClassicArgumentsOfFiveWords) {
  RequestInfo info = BlankRequestInfo();
  ReadClassicArguments("2:280/5 Joe_Random 33600 secure resp.lst ", info);
  EXPECT_EQ(AddrToStr(info.Address), "2:280/5");
  EXPECT_EQ(info.Sysop.str(), "Joe Random");
  EXPECT_EQ(info.Baud, 33600);
  EXPECT_TRUE(info.Secure);
  EXPECT_TRUE(info.Listed);
  EXPECT_EQ(info.ResponseList.str(), "resp.lst");
  EXPECT_EQ(info.RequestList.str(), "resp.lst");

  // A word with nothing after it is not accepted as an address.
  RequestInfo lone = BlankRequestInfo();
  ReadClassicArguments("2:280/5", lone);
  EXPECT_EQ(lone.Address.zone, 0);
}

// The Rp command with the classic list: the request list is found whatever its
// case, read and erased; the response list is written under the given name.
TEST_F(FreqFixture, ClassicRequestIsAnsweredAndItsListErased) {
  // The name on disk, the name requested and the name of the list differ in case on purpose, so
  // the test fails wherever a lookup depends on case.
  MakeFile(dir.file("files/Readme.Txt"), 10);
  WriteAll(dir.file("dirs.lst"), dir.dir() + "files/\n");
  Cfg->FileRequest.DirList = dir.file("dirs.lst");
  WriteAll(dir.file("REQ.LST"), "README.TXT\r\nmissing.zip\r\n");
  // One name exists and one does not; the outcome is still Answered, since it tells whether the
  // response list was made, not whether every file was found.
  EXPECT_EQ(ProcessSrifRequest("2:280/5 Joe 9600 UNSECURE " + dir.file("resp.lst") + " " + dir.file("req.lst") + " "),
            RequestOutcome::Answered);
  EXPECT_FALSE(std::filesystem::exists(dir.file("REQ.LST")));
  // The sent list must show the name as it is on disk, not as it was requested.
  EXPECT_EQ(SentFiles(), std::vector<std::string>{dir.dir() + "files/Readme.Txt"});
  const std::string log = LogText();
  EXPECT_NE(log.find("Processing file request from 2:280/5"), std::string::npos);
  EXPECT_NE(log.find("  FREQ: missing.zip"), std::string::npos);
  EXPECT_NE(log.find("  Not found: missing.zip"), std::string::npos);
}

TEST_F(FreqFixture, RequestsThatCannotStart) {
  // Three words give an address but neither list, so the request is refused before any file is
  // touched.
  EXPECT_EQ(ProcessSrifRequest("2:280/5 Joe 9600 "), RequestOutcome::InvalidRequest);
  EXPECT_NE(LogText().find("Invalid command line options: 2:280/5 Joe 9600 "), std::string::npos);
  // Here the arguments are complete but the request list does not exist.
  EXPECT_EQ(ProcessSrifRequest("2:280/5 Joe 9600 UNSECURE " + dir.file("resp.lst") + " " + dir.file("none.lst")),
            RequestOutcome::RequestUnreadable);
  EXPECT_NE(LogText().find("Unable to read request file: " + dir.file("none.lst")), std::string::npos);
  // The list is read before the response file is created, so a failed read must leave no response
  // file.
  EXPECT_FALSE(std::filesystem::exists(dir.file("resp.lst")));
}

// Sets two cases side by side: no work file at all, and one that names a sender but no files.
TEST_F(FreqFixture, MailRequestWithoutWorkFileWritesAnEmptyAnswer) {
  Cfg->FileRequest.MailReportTemplate = "MAILREP";
  ProcessMailRequest(dir.file("work.rq"));
  EXPECT_EQ(ReadText(dir.file("work.rq")), "");
  // With no entries and no files sent there is nothing to report, so no report may be written.
  EXPECT_EQ(LogText().find("Writing"), std::string::npos);

  WriteAll(dir.file("work.rq"), "someone@example.org\n");
  ProcessMailRequest(dir.file("work.rq"));
  EXPECT_NE(LogText().find("TVRQ file is invalid"), std::string::npos);
  // The refused request must stay unchanged in its file, which would have been emptied if the
  // answer had started.
  EXPECT_EQ(ReadText(dir.file("work.rq")), "someone@example.org\n");
}

}  // namespace
}  // namespace tvx
