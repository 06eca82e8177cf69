// External programs: archivers, the virus scanner, the programs of magic entries,
// the mailer-side packer and the file-area compiler, run through ExecProgram.
//
// Every call is logged ("Call " and the command, level 4, marker 254) and so is
// its errorlevel ("Msg  Errorlevel n from program", marker "!"), a second time
// when report error is set and n is not 0. The status is the program's exit
// code, 128 + the signal that ended it, or 255 when it could not be started or
// its command was refused (a "!" line says why): the low byte of a failure is
// never 0.
//
// No command interpreter is ever involved. The program text is one word. The
// parameters, or a command template, are split into words at blanks (double
// quotes group and are removed); in a template the values of "@1", "@2", ...
// are then put inside their words, once, so that a value (a received file name)
// is always one argument whatever it holds. Only the words written in the
// parameters or the template may redirect: "<" or ">" or ">>" followed by a file
// word, or joined to it ("<FILE", ">FILE", ">>FILE"). A word that begins with
// "|", "&" or ";", or another redirection form ("<<", "<>", ">&", "2>" ...), is
// refused and nothing runs. A word with a double quote in it is always plain
// text.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvx {

// The words of a command line: split at blanks and tabs; double quotes group
// blanks into a word and are removed ("" is an empty word).
std::vector<std::string> SplitCommandLine(std::string_view text);

// A command ready to run: its arguments and its redirections.
struct CommandLine {
  std::vector<std::string> words;
  std::string input;    // the file of "<", empty for none
  std::string output;   // the file of ">" or ">>", empty for none
  bool append = false;  // the output by ">>"
  std::string refused;  // a refused word: the command must not run
  std::string workDir;  // where the child runs ("" here); this program stays where it is
  std::function<bool()> stopWhen;  // asked while it runs: true ends the child (see common/process.h)
};

// The command of a template with the values of "@1", "@2", ... (an "@n" without a
// value stays as it is). A word that substitution leaves empty and that was not
// quoted is dropped.
[[nodiscard]] CommandLine ExpandCommandTemplate(std::string_view tmpl, std::span<const std::string> values);

// Runs program with the parameters (configuration text, split as a template
// without values) and returns its status. The option byte and the second flag
// have no effect; with capture the program's input is at end of file and its
// output and error are read and dropped.
std::uint16_t ExecProgram(std::string_view program, std::string_view parameters, std::uint8_t option,
                          bool capture, bool secondFlag, bool reportError);
// The same with a command made by ExpandCommandTemplate.
std::uint16_t ExecProgramArgs(std::string_view program, const CommandLine& command, std::uint8_t option,
                              bool capture, bool secondFlag, bool reportError);
// The same with the arguments as they are: no redirection, nothing refused.
std::uint16_t ExecProgramArgs(std::string_view program, const std::vector<std::string>& words,
                              std::uint8_t option, bool capture, bool secondFlag, bool reportError);

// Rewrites a call for the command interpreter named by COMSPEC when the program
// ends in ".BAT" or ".BTM" or the parameters hold ">", "<" or "|": parameters
// become " /C " + program + " " + parameters, program the value of COMSPEC (both
// cut to 255). ExecProgram never calls it.
void ComspecCommand(std::string& program, std::string& parameters);
// Writes ESC "[" attribute div 8 ";" 30 + attribute mod 8 ";40m" to the standard output.
void SetAnsiColor(std::uint8_t attribute);
// Always 1.
std::uint16_t AlwaysOne();

}  // namespace tvx
