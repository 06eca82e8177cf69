// tvtic: the processor's File command as a program of its own ("tvtic FILE" and
// the processor's other words and switches). The setup directory is found as
// every program finds it (the TORVEX environment variable, else the program's
// folder); the main log is the configured one. The exit code is the run's, set by
// the exit procedure from the run counters.
#include <string>

#include "common/exitproc.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/program.h"
#include "common/resolve.h"
#include "config/areacache.h"
#include "config/listcache.h"
#include "config/loadsetup.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "config/records/ticrec.h"
#include "fileecho/cmdline.h"
#include "fileecho/outpack.h"
#include "fileecho/runframe.h"
#include "fileecho/ticrun.h"

namespace {

bool DataFileExists(const std::string& name) { return tvx::IsPlainFile(tvx::ResolvedFileName(tvx::SetupDir + name)); }

int Body(int, char**) {
  using namespace tvx;
  SaveStartTime();
  FindSetupDir();
  LoadSetup();
  CheckDirectories();
  ParseCommandLine();
  if (!Cfg->LogFile.empty()) OpenLog(MainLog, MainLogOpen, Cfg->LogFile.str(), "TVTIC", false);
  LogCommandLine();
  AllocDataBuffers();
  if (!CurTic) CurTic = std::make_unique<TICrec>();
  if (DataFileExists("NODEFILE.TVX")) OpenNodeFile();
  if (DataFileExists("FAREAS.TVX")) OpenFAreasFile();
  if (CmdFile) {
    LoadTicArchiveSlots();
    ProcessTics();
    PackOutboundFiles();
  }
  if (FAreasOpen) CloseFAreasFile();
  if (NodeCache.NodesOpen) CloseNodeFile();
  ShowRunSummary();
  TouchSemaphores();
  return ExitCode;
}

}  // namespace

int main(int argc, char** argv) { return tvx::RunProgram(argc, argv, Body); }
