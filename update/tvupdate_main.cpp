// tvupdate: the update utility. "tvupdate /FORCE DIR/" converts all five data
// files of DIR/; "tvupdate" alone offers a menu over the files of $TORVEX; a
// first argument "-SFI" shows focused lines through plain text output.
#include <string>
#include <vector>

#include "common/program.h"
#include "screen/console.h"
#include "update/updater.h"

namespace {

int Body(int argc, char** argv) {
  tvx::StartScreen();
  tvx::RunUpdate(std::vector<std::string>(argv + 1, argv + argc));
  tvx::StopScreen();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return tvx::RunProgram(argc, argv, Body); }
