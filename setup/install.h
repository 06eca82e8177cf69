// The installation screens: the BBS package in use and the path of its system files,
// compiled into "FILEAREA.TVX" by the file-area compiler "zcomp"; the installation's
// title screen; and the runner of external programs they use.
//
// No command interpreter is ever involved: a command is one program found along PATH
// and its parameters are split into words (blanks; double quotes group).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvx {

inline constexpr std::int8_t kOtherBbsType = 24;

// Asks the BBS type and path and runs "zcomp" from `directory` (ending in "/");
// always True.
bool InstallBBS(const std::string& directory);
// 0..24, or -1 on Esc.
std::int8_t ChooseBBSType();
// The path typed, empty when none.
std::string AskBBSPath();
// Runs directory + "zcomp" with the type and the path as two arguments; a failure
// shows the box naming the directory tried.
void RunFileAreaCompiler(const std::string& directory, std::int8_t type, const std::string& path);
// "Error executing " + directory + "zcomp" ...
void ShowCompilerError(const std::string& directory);
// The running program's directory with "/" (empty when it cannot be told).
std::string CompilerDirectory();
void ShowUnsupportedBBSNote();
// Runs the command with the parameters split into words; with empty parameters the
// command itself is split, its first word the program. The low byte of the exit
// code; a program that cannot be started or ends by a signal gives a code other
// than 0. The current directory is the same afterwards.
std::uint8_t RunCommand(const std::string& command, const std::string& parameters);
// The same with the arguments as they are.
std::uint8_t RunCommandArgs(const std::string& program, const std::vector<std::string>& args);
void ShowInstallTitle();

}  // namespace tvx
