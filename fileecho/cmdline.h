// The processor's command line: command words and switches into the run
// switches (config/loadsetup.h), the usage text, and the log line of what was
// recognised.
//
// Words are compared in capitals. A command line that breaks a rule (an unknown
// word, no command, a File-only switch without File, Mgr or Echo, "-FILE" without
// a Notify-type word, "RP" with nothing after it, a bad pattern or amount) shows
// the usage text and ends the program with exit code 0 before any work.
#pragma once

namespace tvx {

// Fills the run switches from ParamStr(1..ParamCount()), or shows the usage text.
void ParseCommandLine();
// Writes the usage text to standard output, a page at a time when standard input
// and output are a terminal (Esc ends there), and ends the program with exit code 0.
[[noreturn]] void ShowUsage();
// Logs "Command : " and what the command line asked for, without a screen echo.
void LogCommandLine();

}  // namespace tvx
