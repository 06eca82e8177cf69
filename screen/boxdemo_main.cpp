// boxdemo: shows the toolkit's boxes on the terminal.
//   boxdemo          a message box; the key that closed it is printed afterwards
//   boxdemo menu     a window menu, a yes/no question and an input line
//   boxdemo list     a pick list of 300 entries in a work file; the choice is printed
//   boxdemo help INDEX TEXT   a window whose F1 shows help topic 1 of that help pair
//   boxdemo edit FILE [COMMAND]   the text editor on FILE, with COMMAND as external editor
#include <cstdio>
#include <cstring>
#include <string>

#include "common/program.h"
#include "screen/console.h"
#include "screen/editline.h"
#include "screen/editor.h"
#include "screen/helpview.h"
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
  } else if (mode != "menu") {
    std::printf("boxdemo: key %d\n", key);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return tvx::RunProgram(argc, argv, Body); }
