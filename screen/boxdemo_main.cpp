// boxdemo: shows the toolkit's boxes on the terminal.
//   boxdemo          a message box; the key that closed it is printed afterwards
//   boxdemo menu     a window menu, a yes/no question and an input line
//   boxdemo list     a pick list of 300 entries in a work file; the choice is printed
//   boxdemo help INDEX TEXT   a window whose F1 shows help topic 1 of that help pair
//   boxdemo edit FILE [COMMAND]   the text editor on FILE, with COMMAND as external editor
//   boxdemo form     one field of each kind edited in turn; the values are printed
//   boxdemo input    two input boxes; what each returned is printed
//   boxdemo manager  the record-list manager on the pair DEMO.DAT / DEMO.IDX here
#include <cstdio>
#include <cstring>
#include <string>

#include "common/address.h"
#include "common/program.h"
#include "common/strings.h"
#include "screen/console.h"
#include "screen/editline.h"
#include "screen/editor.h"
#include "screen/helpview.h"
#include "screen/fields.h"
#include "screen/inputbox.h"
#include "screen/manager.h"
#include "screen/msgbox.h"
#include "screen/screenutil.h"
#include "screen/toolkit.h"
#include "screen/workfiles.h"
#include "screen/viewmgr.h"
#include "screen/window.h"

namespace {

using namespace tvx;

int ShowMessage() {
  MSGboxOBJ box;
  box.Init(EnterEscKeys());
  box.AddLine("TORVEX box demo");
  box.AddLine("");
  box.AddLine("Press Enter or Esc");
  box.AddButton("Ok");
  const int key = box.Run();
  box.Done();
  return key;
}

int ShowMenu() {
  WindowBox w;
  w.Init(31, 11, 53, 19, "Demo");
  w.AddItem(2, 2, "Message box", "Shows a ~message~ box", 0);
  w.AddItem(2, 3, "Question", "Asks a ~yes/no~ question", 0);
  w.AddItem(2, 4, "Input line", "Edits a time in the picture ~NN:NN~", 0);
  w.FitToItems();
  w.Show();
  std::uint8_t choice = 1;
  for (;;) {
    w.Run(choice);
    if (choice == 0) break;
    w.Deactivate();
    if (choice == 1) {
      ShowMessage();
    } else if (choice == 2) {
      MessageBox(AskYesNo("Do you like boxes ?") ? "Yes it is." : "No it is.");
    } else {
      std::string time = "12:00";
      std::uint8_t key = 0;
      CharSet keys{};
      keys.include(13);
      keys.include(27);
      WriteAt(30, 22, 15, "Time: ", 0);
      EditLine(time, 5, 5, 36, 22, keys, key, "NN:NN");
      MessageBox("/Time entered: " + time);
    }
    w.Activate();
  }
  w.Done();
  return 0;
}

// Entry n of the demo list: a name that a typed letter can find.
std::string ListEntry(int n) {
  static const char* const kNames[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot"};
  return std::string(kNames[n % 6]) + " node " + std::to_string(n);
}

int ShowList() {
  WorkFile work;
  if (!OpenWorkFile(work)) return -1;
  ViewMgrOBJ list;
  list.Init(work, "Nodes", 0);
  for (int n = 1; n <= 300; ++n) list.AddEntry(ListEntry(n));
  std::uint16_t choice = 1;
  list.Run(choice);
  list.Done();
  CloseWorkFile(work);
  return choice;
}

int ShowHelpWindow(const std::string& index, const std::string& text) {
  OpenHelpFile(index, text);
  WindowBox w;
  w.Init(31, 11, 53, 15, "Help demo");
  w.AddItem(2, 2, "Press F1 for help", "~F1~ shows the help, ~Esc~ ends", 1);
  w.FitToItems();
  w.Show();
  std::uint8_t choice = 1;
  w.Run(choice);
  w.Done();
  CloseHelpFile();
  return 0;
}

// The values of the form, printed after the screen is given back.
std::string Output;

void ShowForm() {
  WindowBox w;
  w.Init(2, 3, 78, 14, "Fields");
  w.Show();
  const char* const labels[] = {"Text", "Path", "Integer", "Real", "Choice", "Yes/No", "Address", "Zone:net"};
  for (int i = 0; i < 8; ++i) WriteAt(5, 5 + i, 30, labels[i], 0);
  StrOBJ text;
  text.Init("", 16, 5, 20, "");
  POBJ path;
  path.Init("", 16, 6);
  ItOBJ number;
  number.Init(0, 16, 7, 0, 100);
  RelOBJ real;
  real.Init(0, 16, 8, 0, 1000);
  IcOBJ choice;
  choice.Init(1, 16, 9);
  for (const char* c : {"Normal", "Crash", "Hold"}) choice.Add(c);
  BolOBJ flag;
  flag.Init(false, 16, 10);
  AOBJ address;
  address.Init(netaddress{}, 16, 11);
  AmOBJ zoneNet;
  zoneNet.Init(zonenet{}, 16, 12);
  text.Display();
  path.Display();
  number.Display();
  real.Display();
  choice.Display();
  flag.Display();
  address.Display();
  zoneNet.Display();
  text.Edit();
  path.Edit();
  number.Edit();
  real.Edit();
  choice.Edit();
  flag.Edit();
  address.Edit();
  zoneNet.Edit();
  Output = "text=" + text.Value + "\npath=" + path.Path + "\ninteger=" + std::to_string(number.Value()) +
           "\nreal=" + RealToStr(real.Value()) + "\nchoice=" + std::to_string(choice.Value()) +
           "\nflag=" + (flag.Value() ? "Yes" : "No") + "\naddress=" + AddrToStr(address.Val) +
           "\nzonenet=" + ZoneNetText(zoneNet.Val) + "\n";
  choice.Done();
  w.Done();
}

void ShowInputBoxes() {
  for (int i = 1; i <= 2; ++i) {
    std::string text = "old";
    const bool taken = InputBox("Name", text, 30, "");
    Output += "input" + std::to_string(i) + "=" + (taken ? "True" : "False") + " [" + text + "]\n";
  }
}

// The demo record: name (the key), address, count, active, path.
constexpr std::uint16_t kDemoRec = 62;

void ShowManager() {
  ManagerOBJ m;
  m.Init("", "DEMO", kDemoRec, 10, 4, 70, 13, "Demo entries");
  m.AddKeyField(Str, 0, 21, "name");
  m.AddItem(2, 2, "Name", "The ~name~ of the entry", 0);
  m.AddField(Str, 12, 2, 0, 20, "");
  m.AddItem(2, 3, "Address", "A FidoNet ~address~", 0);
  m.AddField(Aka, 12, 3, 21, 0, "");
  m.AddItem(2, 4, "Count", "A ~number~ 0..200", 0);
  m.AddField(Int, 12, 4, 29, 200, "");
  m.AddItem(2, 5, "Active", "~Yes~ or ~No~", 0);
  m.AddField(Bol, 12, 5, 30, 0, "");
  m.AddItem(2, 6, "Path", "A ~directory~", 0);
  m.AddField(Path, 12, 6, 31, 30, "");
  m.AddColumn(Str, 0, 21, 20, "Name");
  m.AddColumn(Aka, 21, 8, 15, "Address");
  m.GlobalOnce = true;
  m.SetGlobalProcs([](std::uint8_t* rec) {
    rec[29] = 9;
    return true;
  }, [] { return true; }, nullptr);
  WorkFile browse;
  if (!OpenWorkFile(browse)) return;
  m.Run(browse);
  CloseWorkFile(browse);
  Output = "manager: done\n";
}

int Body(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  StartScreen();
  InitToolkit();
  CursorOff();
  FillScreen(static_cast<char>(177), 7);
  int key = 0;
  if (mode == "menu") {
    key = ShowMenu();
  } else if (mode == "list") {
    key = ShowList();
  } else if (mode == "help" && argc > 3) {
    key = ShowHelpWindow(argv[2], argv[3]);
  } else if (mode == "edit" && argc > 2) {
    if (argc > 3) ExternalEditor = argv[3];
    EditTextFile(argv[2]);
  } else if (mode == "form") {
    ShowForm();
  } else if (mode == "input") {
    ShowInputBoxes();
  } else if (mode == "manager") {
    ShowManager();
  } else {
    key = ShowMessage();
  }
  CursorOn();
  Con().TextAttr = 7;
  Con().ClrScr();
  Con().Flush();
  StopScreen();
  if (mode == "list") {
    std::printf("boxdemo: choice %d\n", key);
  } else if (mode == "help" || mode == "edit") {
    std::printf("boxdemo: %s done\n", mode.c_str());
  } else if (mode == "form" || mode == "input" || mode == "manager") {
    std::fputs(Output.c_str(), stdout);
  } else if (mode != "menu") {
    std::printf("boxdemo: key %d\n", key);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return tvx::RunProgram(argc, argv, Body); }
