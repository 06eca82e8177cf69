// tvfreq: answers one file request as the processor's Rp command does, for the
// mailer to run after a session ("tvfreq RP -SRIF <file>", or the classic list).
// The setup directory is found as every program finds it; the main log is the
// configured one. The exit code tells the mailer how it went: 0 answered (raised
// by the exit procedure when the answer wrote netmail), 254 refused or failed, and
// 0 for the usage text only when it was asked for.
#include <cstdio>
#include <string>

#include "common/exitproc.h"
#include "common/filehelpers.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/program.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "config/areacache.h"
#include "config/loadsetup.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "requests/freqentry.h"

namespace {

constexpr const char* kUsage =
    "Usage: tvfreq RP -SRIF <srif file>\n"
    "       tvfreq RP <address> <sysop> <baud> <SECURE|UNSECURE> <response list> [<request list>]\n";

bool DataFileExists(const std::string& name) {
  return tvx::IsPlainFile(tvx::ResolvedFileName(tvx::SetupDir + name));
}

bool AsksForUsage(const std::string& word) { return word == "--help" || word == "-h" || word == "-?"; }

int Body(int, char**) {
  using namespace tvx;
  if (AsksForUsage(ParamStr(1))) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // The words after "RP", each followed by a blank, as the processor passes them.
  std::string words;
  bool afterRp = false;
  for (int i = 1; i <= ParamCount(); ++i) {
    if (afterRp) words += ParamStr(i) + " ";
    else afterRp = EqualNoCase(ParamStr(i), "RP");
  }
  if (!afterRp) {
    std::fputs(kUsage, stderr);
    return kFatalExitCode;
  }
  FindSetupDir();
  LoadSetup();
  if (!Cfg->LogFile.empty()) OpenLog(MainLog, MainLogOpen, Cfg->LogFile.str(), "TVFREQ", false);
  RpArguments = words;
  if (DataFileExists("NODEFILE.TVX")) OpenNodeFile();
  if (DataFileExists("FAREAS.TVX")) OpenFAreasFile();
  const RequestOutcome outcome = ProcessSrifRequest(words);
  if (FAreasOpen) CloseFAreasFile();
  if (NodeCache.NodesOpen) CloseNodeFile();
  return outcome == RequestOutcome::Answered ? 0 : kFatalExitCode;
}

}  // namespace

int main(int argc, char** argv) { return tvx::RunProgram(argc, argv, Body); }
