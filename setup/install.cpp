/*
 * Runs external programs without a shell and drives the installation dialogs on top of that
 * runner. InstallBBS picks a type, asks for a path and hands both to RunFileAreaCompiler, which
 * goes through RunCommandArgs; RunCommand ends there too once its text is split into words.
 * Failure travels upwards as a nonzero byte, which RunFileAreaCompiler turns into a message box,
 * so InstallBBS itself never sees it.
 */
#include "setup/install.h"

#include <array>

#include "common/execprog.h"
#include "common/filehelpers.h"
#include "common/platform.h"
#include "common/process.h"
#include "common/strings.h"
#include "screen/console.h"
#include "screen/fields.h"
#include "screen/msgbox.h"
#include "screen/screenutil.h"
#include "screen/toolkit.h"
#include "screen/viewmgr.h"
#include "screen/window.h"

namespace tvx {

namespace {

// The position in this table is the type number handed to the compiler, so "ProBoard" is 5.
// Entries must keep their places, and the last one must stay at kOtherBbsType (24).
const std::array<const char*, 25> kBbsTypes = {
    "RemoteAccess 1.11", "SuperBBS",     "QuickBBS",          "Maximus",
    "Ezycom",            "ProBoard",     "RemoteAccess 2.xx", "Renegade 4.16",
    "PCBoard 15.x",      "SpitFire",     "Telegard 2.7",      "TriBBS",
    "EzyCom 1.10",       "TAG",          "Renegade ?.??",     "RemoteAccess 2.5x",
    "SearchLight",       "TBBS",         "LoraBBS 2.40",      "Telegard 3.0",
    "TriBBS 10.x",       "SynchroNet BBS 2.x", "Maximus 3.0", "Concord 0.01 gamma 3",
    "Other BBS type"};

void OkBox(std::initializer_list<std::string> lines) {
  MSGboxOBJ box;
  box.Init(EnterEscKeys());
  for (const std::string& l : lines) box.AddLine(l);
  box.AddButton("Ok");
  (void)box.Run();
  box.Done();
}

}  // namespace

std::uint8_t RunCommandArgs(const std::string& program, const std::vector<std::string>& args) {
  const std::string dir = CurrentDir();
  int error = 0;
  // Looked up before anything runs, so the current directory at the call decides.
  const std::string found = FindProgram(program, error);
  // 255 stands for a program that was not found or did not start; only a started process replaces
  // it.
  std::uint8_t code = 255;
  if (!found.empty()) {
    ProcessSpec spec;
    spec.program = found;
    spec.args = args;
    // Resume and the full refresh follow whether or not the process started, so the screen comes
    // back on both paths.
    Con().Suspend();
    const ProcessResult r = RunProcess(spec);
    Con().Resume();
    Con().Refresh(true);
    if (r.started && r.signal == 0) {
      code = static_cast<std::uint8_t>(r.exitCode & 0xFF);
    } else if (r.started) {
      // An end by signal 15 gives 143. The added 128 keeps the result above 0, so a killed program
      // is not taken for a success.
      code = static_cast<std::uint8_t>(128 + (r.signal & 0x7F));
    }
  }
  // Left alone when the starting directory could not be told or is still the current one.
  if (!dir.empty() && CurrentDir() != dir) (void)ChangeDir(dir);
  return code;
}

std::uint8_t RunCommand(const std::string& command, const std::string& parameters) {
  // With parameters given, the command is not split, so blanks in the program's name survive.
  // Without them, zcomp 7 "a b" becomes the program zcomp with the arguments 7 and a b.
  std::vector<std::string> words = SplitCommandLine(parameters.empty() ? command : parameters);
  std::string program = command;
  if (parameters.empty()) {
    if (words.empty()) return 255;
    program = words.front();
    words.erase(words.begin());
  }
  return RunCommandArgs(program, words);
}

std::string CompilerDirectory() {
  std::string dir = ProgramDir();
  // An empty directory must stay empty: the caller then asks for plain "zcomp", whereas an added
  // slash would point to the root.
  if (!dir.empty()) AddSlash(dir, '/');
  return dir;
}

void ShowCompilerError(const std::string& directory) {
  OkBox({"Error executing " + directory + "zcomp", "", "Unable to create/update FILEAREA.TVX file."});
}

void ShowUnsupportedBBSNote() {
  OkBox({"Please consult section 12.3 in the user manual about",
         "how to use TORVEX with an unsupported BBS or without", "a BBS system"});
}

void RunFileAreaCompiler(const std::string& directory, std::int8_t type, const std::string& path) {
  StatusLine("Executing zcomp", StatusAttr, StatusHiAttr);
  PushScreen();
  // The path is an argument of its own, so one with blanks still arrives whole.
  const std::uint8_t code = RunCommandArgs(directory + "zcomp", {IntToStr(type), path});
  // The box is shown before PopScreen, so the saved screen returns only after it is closed.
  if (code != 0) ShowCompilerError(directory);
  PopScreen();
}

std::int8_t ChooseBBSType() {
  WorkFile none;
  ViewMgrOBJ list;
  list.Init(none, "", 0);
  list.Header = " BBS type";
  list.NoNumbers = true;
  list.EntryLimit = 255;
  // Makes Esc give choice 0, which the return below maps to -1. Real choices count from 1, so the
  // sixth line gives type 5.
  list.EscZero = true;
  for (const char* t : kBbsTypes) list.AddEntry(t);
  std::uint16_t choice = 1;
  list.Run(choice);
  list.Done();
  return choice == 0 ? std::int8_t{-1} : static_cast<std::int8_t>(choice - 1);
}

std::string AskBBSPath() {
  WindowBox w;
  w.Init(4, 10, 76, 14, "BBS path");
  w.AddItem(2, 2, "BBS path", "Path to the BBS system files", 0);
  w.Show();
  w.Highlight(1);
  POBJ field;
  field.Init("", static_cast<std::uint8_t>(4 + 11), static_cast<std::uint8_t>(10 + 2));
  field.Edit();
  w.Done();
  // The path field ends a directory in "/"; the BBS path goes without it.
  std::string path = field.Path;
  // "/bbs/" becomes "/bbs"; the size test keeps a lone "/" from turning into an empty path, which
  // would mean that none was typed.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool InstallBBS(const std::string& directory) {
  const std::int8_t t = ChooseBBSType();
  // -1 matches neither branch, so Esc ends without a box, and an empty path skips the compiler.
  if (t >= 0 && t < kOtherBbsType) {
    const std::string path = AskBBSPath();
    if (!path.empty()) RunFileAreaCompiler(directory, t, path);
  } else if (t == kOtherBbsType) {
    ShowUnsupportedBBSNote();
  }
  return true;
}

void ShowInstallTitle() {
  const bool rows = CentreRows, cols = CentreCols;
  // Centring is off while the title is drawn, so the coordinates below are absolute; the saved
  // settings are put back at the end.
  SetCentring(false, false);
  const int w = ScrCols;
  // The lower bound of 0 matters for w - 2 on a very narrow screen: a negative count cast to
  // size_t would ask for a huge string.
  const auto line = [](int n, int c) { return std::string(static_cast<std::size_t>(std::max(n, 0)), static_cast<char>(c)); };
  WriteAt(1, 1, TitleBarAttrs[0], line(1, 213) + line(w - 2, 205) + line(1, 184), 0);
  for (int y = 2; y <= 3; ++y) WriteAt(1, y, TitleBarAttrs[0], line(1, 179) + line(w - 2, ' ') + line(1, 179), 0);
  WriteAt(1, 4, TitleBarAttrs[0], line(1, 212) + line(w - 2, 205) + line(1, 190), 0);
  WriteAt(1, ScrRows - 1, TitleBarAttrs[2], line(w, 205), 0);
  WriteAt(1, ScrRows, StatusAttr, "", w - 2);
  WriteAt(3, 2, TitleBarAttrs[1], "TORVEX installation program", 70);
  SetCentring(rows, cols);
}

}  // namespace tvx
