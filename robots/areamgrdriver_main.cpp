// tvrobot: runs the robots on their own, for tests and for a sysop's check of a
// netmail folder; not a sysop program.
//
//   tvrobot MGR                          every *.MSG of the netmail folder addressed to
//                                        a robot name, oldest number first
//   tvrobot FAKEMGR <address> <words>    a conference request made for that node
//   tvrobot FAKEFIX <address> <words>    a file-echo request made for that node
//   tvrobot REREQUEST | RELINK           the uplink maintenance runs
//
// The setup directory is found as every program finds it; the main log is the
// configured one. Exit code 0, raised by the exit procedure when netmail was
// written (11); 254 for a usage error.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/exitproc.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/program.h"
#include "common/resolve.h"
#include "common/strictparse.h"
#include "common/strings.h"
#include "config/areacache.h"
#include "config/loadsetup.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "msgbase/msgfile.h"
#include "robots/areamgrprocess.h"
#include "robots/uplinkrequests.h"

namespace {

constexpr const char* kUsage =
    "Usage: tvrobot MGR\n"
    "       tvrobot FAKEMGR|FAKEFIX <address> <command words>\n"
    "       tvrobot REREQUEST|RELINK\n";

bool DataFileExists(const std::string& name) {
  return tvx::IsPlainFile(tvx::ResolvedFileName(tvx::SetupDir + name));
}

// 1 the file-echo robot, 0 the conference robot, -1 neither.
int RobotOf(const std::string& toName) {
  using namespace tvx;
  if (EqualNoCase(toName, "TORVEX")) return 1;
  if (EqualNoCase(toName, "AREAMGR")) return 0;
  for (const auto& n : Cfg->AreaMgrNames)
    if (!n.empty() && EqualNoCase(n.view(), toName)) return 1;
  for (const auto& n : Cfg->FileFindNames)
    if (!n.empty() && EqualNoCase(n.view(), toName)) return 0;
  return -1;
}

// The robot requests of the netmail folder, by message number.
std::vector<tvx::AreaMgrQueueItem> QueuedRequests() {
  using namespace tvx;
  std::string dir = Cfg->NetmailPath.str();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  std::vector<std::pair<long, AreaMgrQueueItem>> found;
  SearchRec s;
  for (IoResult rc = FindFirst(dir + "*.MSG", 0, s, true); rc == kIoOk; rc = FindNext(s)) {
    const std::string stem = s.Name.substr(0, s.Name.find('.'));
    std::int64_t number = 0;
    if (!ParseDecimalInRange(stem, 1, 65535, number)) continue;
    try {
      auto msg = TMsgFile::OpenReadOnly(dir + s.Name);
      // A kept request is marked Received; a tosser marks imported netmail Sent.
      if (!msg->Valid() || msg->HasAttr(kMsgAttrReceived)) continue;
      const int robot = RobotOf(msg->To());
      if (robot >= 0) found.push_back({number, {dir + s.Name, static_cast<std::uint8_t>(robot)}});
    } catch (const RunError&) {
      continue;  // held or unreadable: the next run tries again
    }
  }
  CloseSearch(s);
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<AreaMgrQueueItem> items;
  for (auto& f : found) items.push_back(std::move(f.second));
  return items;
}

int Body(int, char**) {
  using namespace tvx;
  const std::string command = UpStr(ParamStr(1));
  const bool fake = command == "FAKEMGR" || command == "FAKEFIX";
  if (command != "MGR" && command != "REREQUEST" && command != "RELINK" && !(fake && ParamCount() >= 2)) {
    std::fputs(kUsage, command == "--HELP" || command == "-H" ? stdout : stderr);
    return command == "--HELP" || command == "-H" ? 0 : kFatalExitCode;
  }
  FindSetupDir();
  LoadSetup();
  if (!Cfg->LogFile.empty()) OpenLog(MainLog, MainLogOpen, Cfg->LogFile.str(), "TVROBOT", false);
  if (DataFileExists("NODEFILE.TVX")) OpenNodeFile();
  if (DataFileExists("FAREAS.TVX")) OpenFAreasFile();
  OpenMAreasFile();
  if (fake) {
    RunAreaMgrRequest({"", static_cast<std::uint8_t>(command == "FAKEFIX" ? 1 : 0)}, command == "FAKEFIX", true);
  } else if (command == "MGR") {
    for (const AreaMgrQueueItem& item : QueuedRequests()) RunAreaMgrRequest(item, item.Robot == 1, false);
  } else if (command == "REREQUEST") {
    ResendUplinkRequests(true);
  } else {
    RelinkFileechos();
  }
  if (MAreasOpen) CloseMAreasFile();
  if (FAreasOpen) CloseFAreasFile();
  if (NodeCache.NodesOpen) CloseNodeFile();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return tvx::RunProgram(argc, argv, Body); }
