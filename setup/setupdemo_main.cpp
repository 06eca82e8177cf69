// setupdemo DIR [WORD ...]: the setup program's start on DIR: "setup.tvx" loaded (or
// created on the operator's word), the colours and title bar drawn, then without a
// word a menu of three setup editors: the bad-mail base, an AKA and a day set. Esc
// saves the configuration and the results are printed after the screen is given back.
// The words run one setup screen instead:
//   templates [NAME]   the template manager (with NAME: choosing, NAME current)
//   view NAME KIND     the template view of NAME, kind 0..3
//   install ZCOMPDIR   the installation's BBS type and path, "zcomp" run from ZCOMPDIR
//   fileecho           the file-echo pick list (all line offered and accepted)
//   exclude            the report exclusion masks (saved on leaving)
//   uplinks            the uplink request list
//   echoes ADDRESS     the file echoes connected to a node
//   nodes              the node manager (the configuration saved on leaving)
//   addnode ADDRESS    the node manager adding the node of that address
//   areas              the BBS file areas, several chosen
//   groups             the groups, several chosen
//   packroutes         the pack manager
//   exports TAG        the systems connected to file echo TAG (written back)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/address.h"
#include "common/platform.h"
#include "common/program.h"
#include "common/byteset.h"
#include "common/strings.h"
#include "config/datafiles.h"
#include "config/listcache.h"
#include "config/records/config.h"
#include "config/ui/setupaccess.h"
#include "config/ui/setupfields.h"
#include "setup/connected.h"
#include "setup/echolists.h"
#include "setup/exportlist.h"
#include "setup/install.h"
#include "setup/packmanager.h"
#include "setup/selectlists.h"
#include "setup/nodemanager.h"
#include "setup/templatemgr.h"
#include "setup/templateview.h"
#include "screen/console.h"
#include "screen/toolkit.h"
#include "screen/window.h"

namespace {

using namespace tvx;

// Runs the screen a word names; false for an unknown word. `out` is printed afterwards.
bool RunWord(int argc, char** argv, std::string& out, bool& save) {
  const std::string word = argv[2];
  const std::string arg = argc > 3 ? argv[3] : "";
  if (word == "templates") {
    std::string chosen;
    TemplateSelect(chosen, arg, argc > 3, 0);
    out = "chosen=" + chosen;
  } else if (word == "view" && argc > 4) {
    TemplateView(arg, static_cast<std::uint8_t>(std::atoi(argv[4])));
  } else if (word == "install" && argc > 3) {
    ShowInstallTitle();
    out = InstallBBS(arg) ? "installed=True" : "installed=False";
  } else if (word == "fileecho") {
    SelectFileEcho list;
    list.Init(true);
    std::string tag = "(unchanged)";
    list.Select(tag, true);
    list.Done();
    out = "tag=" + tag;
  } else if (word == "exclude") {
    EditReportExclusions();
    for (const auto& m : Cfg->ReportExcludes) out += m.str() + ";";
    out = "masks=" + out;
    save = true;
  } else if (word == "uplinks") {
    ShowUplinkRequests();
  } else if (word == "echoes" && argc > 3) {
    netaddress node{};
    ParseAddress(node, arg, Cfg->Akas[0]);
    ShowConnectedEchoList(node, 0);
    out = "node=" + AddrToStr(node);
  } else if (word == "nodes") {
    NodeManager(0, "");
    save = true;
  } else if (word == "addnode" && argc > 3) {
    NodeManager(1, "AKA;" + arg);
  } else if (word == "areas") {
    std::string path;
    std::int32_t key = 0;
    FileAreasArray chosen{};
    FileAreaSelect(path, key, chosen, true, 0);
    for (std::uint16_t n = 1; n <= 64000 && out.size() < 200; ++n)
      if (chosen.has(n)) out += IntToStr(n) + ",";
    out = "areas=" + out;
  } else if (word == "groups") {
    OpenGroupFile(false);
    GroupArray chosen{};
    (void)GroupSelect(chosen, true, 0, "");
    CloseGroupFile();
    out = "groups=" + ByteSetToStr(chosen);
  } else if (word == "packroutes") {
    PackRouteManager();
  } else if (word == "exports" && argc > 3) {
    FileMGRrec rec{};
    bool read = false;
    {
      TFAreasFile areas;
      const std::int32_t pos = areas.Open(SetupDir) ? areas.Find(arg) : -1;
      read = pos >= 0 && areas.Read(static_cast<std::uint16_t>(pos), rec);
      (void)areas.Close();
    }
    if (!read) {
      out = "no fileecho " + arg;
      return true;
    }
    // FAREAS is not held while the list runs: the node manager may carry a change into it.
    ExportSystemsEdit(rec.Links, arg, 255, true, 0, false);
    TFAreasFile areas;
    const std::int32_t pos = areas.Open(SetupDir) ? areas.Find(arg) : -1;
    const bool written = pos >= 0 && areas.WriteRecordAt(areas.GetRecNo(static_cast<std::uint16_t>(pos)), RecordBytes(rec).data());
    (void)areas.Close();
    out = written ? "exports written" : "exports not written";
  } else {
    return false;
  }
  return true;
}

int Body(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: setupdemo DIR [templates [NAME] | view NAME KIND | install ZCOMPDIR | fileecho | exclude | "
               "uplinks | echoes ADDRESS | nodes | addnode ADDRESS]\n",
               stderr);
    return 2;
  }
  SetupDir = argv[1];
  AddSlash(SetupDir, '/');
  StartScreen();
  InitToolkit();
  CursorOff();
  const bool read = ReadConfig(true, true);
  bool saved = false;
  std::int8_t aka = 0;
  std::uint8_t days = 0;
  std::string wordOut;
  bool known = true;
  if (read && argc > 2) {
    LoadColours();
    DrawSetupTitle();
    SetDataExtensions("TVX", "IDX");
    bool save = false;
    known = RunWord(argc, argv, wordOut, save);
    if (save) saved = WriteConfig();
  } else if (read) {
    LoadColours();
    WindowBox w;
    w.Init(30, 8, 50, 14, "Setup demo");
    w.AddItem(2, 2, "Message base", "The ~bad mail~ base", 0);
    w.AddItem(2, 3, "Address", "Pick an ~AKA~", 0);
    w.AddItem(2, 4, "Days", "Edit a ~day~ set", 0);
    w.Show();
    std::uint8_t choice = 1;
    for (;;) {
      w.Run(choice);
      if (choice == 0) break;
      w.Deactivate();
      MsgBaseDef& bad = Cfg->BadMailBase;
      std::uint8_t kind = bad.Kind;
      if (choice == 1) {
        EditMsgBase(kind, bad.EchoTag, bad.Path, bad.Board, false, false, true, 0);
        bad.Kind = static_cast<MsgBaseType>(kind);
      } else if (choice == 2) {
        aka = PickAka(aka, 0, 0);
      } else if (choice == 3) {
        EditDays(days, 0);
      }
      w.Activate();
    }
    w.Done();
    saved = WriteConfig();
  }
  CursorOn();
  Con().TextAttr = 7;
  Con().ClrScr();
  Con().Flush();
  StopScreen();
  std::printf("setupdemo: read=%s saved=%s\n", read ? "True" : "False", saved ? "True" : "False");
  if (!known) {
    std::fprintf(stderr, "setupdemo: unknown word %s\n", argv[2]);
    return 2;
  }
  if (read && argc > 2) {
    std::printf("setupdemo: %s\n", wordOut.c_str());
  } else if (read)
    std::printf("setupdemo: base=%d %s aka=%d days=%s\n", int{Cfg->BadMailBase.Kind}, Cfg->BadMailBase.Path.str().c_str(),
                int{aka}, DaysString(days).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return tvx::RunProgram(argc, argv, Body); }
