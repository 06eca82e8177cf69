// boxdemo: shows the toolkit's boxes on the terminal.
//   boxdemo          a message box; the key that closed it is printed afterwards
//   boxdemo menu     a window menu, a yes/no question and an input line
#include <cstdio>
#include <cstring>
#include <string>

#include "common/program.h"
#include "screen/console.h"
#include "screen/editline.h"
#include "screen/msgbox.h"
#include "screen/screenutil.h"
#include "screen/toolkit.h"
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

int Body(int argc, char** argv) {
  const bool menu = argc > 1 && std::strcmp(argv[1], "menu") == 0;
  StartScreen();
  InitToolkit();
  CursorOff();
  FillScreen(static_cast<char>(177), 7);
  const int key = menu ? ShowMenu() : ShowMessage();
  CursorOn();
  Con().TextAttr = 7;
  Con().ClrScr();
  Con().Flush();
  StopScreen();
  if (!menu) std::printf("boxdemo: key %d\n", key);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return tvx::RunProgram(argc, argv, Body); }
