// setupdemo DIR: the setup program's start on DIR: "setup.tvx" loaded (or created on
// the operator's word), the colours and title bar drawn, then a menu of three setup
// editors: the bad-mail base, an AKA and a day set. Esc saves the configuration and
// the results are printed after the screen is given back.
#include <cstdio>
#include <string>

#include "common/address.h"
#include "common/platform.h"
#include "common/program.h"
#include "common/strings.h"
#include "config/records/config.h"
#include "config/ui/setupaccess.h"
#include "config/ui/setupfields.h"
#include "screen/console.h"
#include "screen/toolkit.h"
#include "screen/window.h"

namespace {

using namespace tvx;

int Body(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: setupdemo DIR\n", stderr);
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
  if (read) {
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
  if (read)
    std::printf("setupdemo: base=%d %s aka=%d days=%s\n", int{Cfg->BadMailBase.Kind}, Cfg->BadMailBase.Path.str().c_str(),
                int{aka}, DaysString(days).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return tvx::RunProgram(argc, argv, Body); }
