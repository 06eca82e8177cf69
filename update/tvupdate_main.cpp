// tvupdate: the update utility. "tvupdate /FORCE DIR/" converts all five data
// files of DIR/; "tvupdate" alone offers a menu over the files of $TORVEX; a
// first argument "-SFI" shows focused lines through plain text output. Without a
// terminal of at least 80 x 24 on standard input and output it says so on standard
// error and ends with 254 before anything is drawn.
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/exitproc.h"
#include "common/program.h"
#include "screen/console.h"
#include "update/updater.h"

namespace {

int Body(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "-?")) {
    std::fputs(tvx::kUpdateUsage, stdout);
    return 0;
  }
  if (const std::string refusal = tvx::TerminalRefusal(STDIN_FILENO, STDOUT_FILENO); !refusal.empty()) {
    std::fprintf(stderr, "%s\n", refusal.c_str());
    return tvx::kFatalExitCode;
  }
  tvx::StartScreen();
  tvx::RunUpdate(args);
  tvx::StopScreen();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return tvx::RunProgram(argc, argv, Body); }
