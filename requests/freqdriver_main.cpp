// tvfreq: answers one file request as the processor's Rp command does, for the
// mailer to run after a session ("tvfreq RP -SRIF <file>", or the classic list).
// The setup directory is found as every program finds it; the main log is the
// configured one.
#include <string>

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

bool DataFileExists(const std::string& name) {
  return tvx::IsPlainFile(tvx::ResolvedFileName(tvx::SetupDir + name));
}

int Body(int, char**) {
  using namespace tvx;
  FindSetupDir();
  LoadSetup();
  if (!Cfg->LogFile.empty()) OpenLog(MainLog, MainLogOpen, Cfg->LogFile.str(), "TVFREQ", false);
  // The words after "RP", each followed by a blank, as the processor passes them.
  std::string words;
  bool afterRp = false;
  for (int i = 1; i <= ParamCount(); ++i) {
    if (afterRp) words += ParamStr(i) + " ";
    else afterRp = EqualNoCase(ParamStr(i), "RP");
  }
  RpArguments = words;
  if (!afterRp) {
    LogConsoleWrite("Usage: tvfreq RP -SRIF <srif file>\n       tvfreq RP <address> <sysop> <baud> <SECURE|UNSECURE> <response list> [<request list>]\n");
    return 0;
  }
  if (DataFileExists("NODEFILE.TVX")) OpenNodeFile();
  if (DataFileExists("FAREAS.TVX")) OpenFAreasFile();
  ProcessSrifRequest(words);
  if (FAreasOpen) CloseFAreasFile();
  if (NodeCache.NodesOpen) CloseNodeFile();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return tvx::RunProgram(argc, argv, Body); }
