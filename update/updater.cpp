#include "update/updater.h"

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

#include <sys/stat.h>
#include <unistd.h>

#include "common/base/runerror.h"
#include "common/base/state.h"
#include "common/platform.h"
#include "common/strings.h"
#include "screen/console.h"
#include "screen/editline.h"
#include "screen/msgbox.h"
#include "screen/screenutil.h"
#include "screen/toolkit.h"
#include "screen/window.h"
#include "update/dataconvert.h"

namespace tvx {

bool ForceMode = false;
bool Converted = false;
const std::string NewVersion = "6.01";
std::string HomeDir;

namespace {
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] {
  ForceMode = false;
  Converted = false;
  HomeDir.clear();
});

// The notice on row 3 of the title screen.
constexpr const char* kNotice =
    "Brings your data files to the new record layouts and keeps a backup of each";

// Files of the data file's name in another case that the current conversion left
// alone: its outcome box names them.
std::vector<std::string> g_leftAlone;

// The lines naming the files left alone, after the box's own lines.
void AddLeftAloneLines(MSGboxOBJ& box) {
  if (g_leftAlone.empty()) return;
  box.AddLine("");
  box.AddLine("Left alone, the same name in another case:");
  for (const auto& name : g_leftAlone) box.AddLine(name);
}

// A box of centred lines and one button, ending on Enter, Esc and the button's
// first letter; its answer is not needed.
void OutcomeBox(std::initializer_list<std::string> lines, const char* button) {
  MSGboxOBJ box;
  box.Init(EnterEscKeys());
  for (const auto& line : lines) box.AddLine(line);
  AddLeftAloneLines(box);
  box.AddButton(button);
  box.Run();
  box.Done();
}

// One conversion with its status line and outcome box. The status line names the
// file from the start, so a box is never shown under another file's line.
void RunConversion(const DataFileKind& kind) {
  StatusLine(std::string("Checking ") + kind.displayName, StatusAttr, StatusHiAttr);
  ConvertResult r = ConvertDataFile(kind, HomeDir, [&](ConvertStep step) {
    if (step == ConvertStep::Started) StatusLine(kind.statusText, StatusAttr, StatusHiAttr);
    if (step == ConvertStep::BackupMade) Converted = true;
  });
  g_leftAlone = r.leftAlone;
  struct Clear {
    ~Clear() { g_leftAlone.clear(); }
  } clear;
  switch (r.outcome) {
    case ConvertOutcome::NotFound: ShowNotFoundBox(kind.displayName); break;
    case ConvertOutcome::AlreadyUpdated: ShowAlreadyUpdatedBox(kind.displayName); break;
    case ConvertOutcome::Corrupt: ShowCorruptBox(kind.displayName); break;
    case ConvertOutcome::ShareViolation: ShowShareViolationBox(kind.displayName); break;
    case ConvertOutcome::TooManyBackups: ShowTooManyBackupsBox(kind.displayName); break;
    case ConvertOutcome::Completed: ShowCompletedBox(r.dataName, true); break;
  }
}

void SetColours() {
  if (ColourScreen) {
    SetInputColours(33, 3);
    SetWindowColours(11, 1, 30, 113, 7, 3, 7, 14, 14);
    SetMessageColours(112, 30, 16, 112);
  } else {
    SetWindowColours(15, 7, 15, 112, 7, 15, 7, 15, 15);
    SetMessageColours(112, 15, 7, 112);
  }
}

// A working folder that is missing or cannot be read ends the run before the
// question: a mistyped folder must not look like an empty one.
void CheckHomeDir() {
  const std::string folder = HomeDir.empty() ? std::string("./") : HomeDir;
  struct stat st {};
  const bool there = ::stat(folder.c_str(), &st) == 0;
  if ((!there && errno != EACCES) || (there && !S_ISDIR(st.st_mode)))
    RunTimeError(kErrPathNotFound, "the folder " + folder + " does not exist");
  if (!there || ::access(folder.c_str(), R_OK | X_OK) != 0)
    RunTimeError(kErrAccessDenied, "the folder " + folder + " cannot be read");
}

}  // namespace

const char* const kUpdateUsage =
    "Usage: tvupdate [-SFI]         the data files of the folder $TORVEX, converted from a menu\n"
    "       tvupdate /FORCE [DIR/]  all five data files of DIR (the current folder without DIR)\n";

std::string TerminalRefusal(int inFd, int outFd) {
  if (::isatty(inFd) != 1 || ::isatty(outFd) != 1)
    return "tvupdate: standard input and output must be a terminal; nothing was done";
  int cols = 0, rows = 0;
  if ((TerminalSizeOf(outFd, cols, rows) || TerminalSizeOf(inFd, cols, rows)) &&
      (cols < kMinScreenCols || rows < kMinScreenRows))
    return "tvupdate: the terminal must have at least " + std::to_string(kMinScreenCols) + " columns and " +
           std::to_string(kMinScreenRows) + " rows (this one has " + std::to_string(cols) + " x " +
           std::to_string(rows) + "); nothing was done";
  return {};
}

void RunUpdate(const std::vector<std::string>& args) {
  InitToolkit();
  FindSetupDir();
  Converted = false;
  const std::string first = args.empty() ? std::string() : args[0];
  ForceMode = first == "/FORCE";
  if (UpStr(first) == "-SFI") TtyOutput = true;
  editline::TtyOutput = TtyOutput;
  // Every box and the menu have an Esc answer: Ctrl-C gives it.
  CtrlCIsEsc = true;
  if (ForceMode) {
    // A folder named without its "/" still means the folder.
    HomeDir = args.size() > 1 ? args[1].substr(0, 255) : std::string();
    AddSlash(HomeDir, '/');
  } else {
    HomeDir = HomeDirFromEnv();
  }
  CheckHomeDir();
  if (!ForceMode) {
    CursorOff();
    Con().ClrScr();
    FillScreen(static_cast<char>(177), 7);
    DrawTitleScreen();
  }
  SetColours();
  try {
    AskAndConvert();
  } catch (...) {
    // A fatal error ends the run: the screen is left as on a normal end before
    // the exit lines appear.
    EndScreen();
    throw;
  }
  EndScreen();
}

void EndScreen() {
  if (ForceMode) {
    // The last conversion's status line does not outlive the run.
    SetCentring(false, false);
    WriteAt(1, ScrRows, 7, "", ScrCols);
    SetCentring(true, true);
    Con().Flush();
    return;
  }
  // The title rows stay; the rest is cleared for the shell that follows.
  CursorOn();
  Con().Window(1, 5, ScrCols, ScrRows);
  Con().TextAttr = 7;
  Con().ClrScr();
  Con().Flush();
}

std::string HomeDirFromEnv() {
  const char* env = std::getenv("TORVEX");
  std::string dir = env ? std::string(env).substr(0, 255) : std::string();
  AddSlash(dir, '/');
  return dir;
}

void DrawTitleScreen() {
  SetCentring(false, false);
  const int w = ScrCols;
  const auto inner = static_cast<std::size_t>(w > 2 ? w - 2 : 0);
  const std::uint8_t bar = ColourScreen ? 113 : 112;
  const std::uint8_t foot = ColourScreen ? 1 : 7;
  const char h = static_cast<char>(205), v = static_cast<char>(179);
  WriteAt(1, 1, bar, static_cast<char>(213) + std::string(inner, h) + static_cast<char>(184), w);
  WriteAt(1, 2, bar, v + std::string(inner, ' ') + v, w);
  WriteAt(1, 3, bar, v + std::string(inner, ' ') + v, w);
  WriteAt(1, 4, bar, static_cast<char>(212) + std::string(inner, h) + static_cast<char>(190), w);
  WriteAt(1, ScrRows - 1, foot, std::string(static_cast<std::size_t>(w), h), w);
  WriteAt(1, ScrRows, foot, "", w);
  WriteAt(3, 2, 112, " UPDATE TORVEX version 4.33 to version " + NewVersion, 0);
  WriteAt(3, 3, 112, std::string(" ") + kNotice, 0);
  SetCentring(true, true);
}

void AskAndConvert() {
  CharSet keys = EnterEscKeys();
  keys.include('N');
  keys.include('Y');
  MSGboxOBJ box;
  box.Init(keys);
  if (!ForceMode) {
    box.AddLine("Welcome to the TORVEX update utility");
    box.AddLine("");
  }
  box.AddLine("Do you want to update the TORVEX version 4.33/5.x/6.x");
  box.AddLine("configuration files to version " + NewVersion + " format ?");
  box.AddButton("Yes");
  box.AddButton("No");
  const std::uint8_t answer = box.Run();
  box.Done();
  if (answer != 'Y') return;
  if (ForceMode) {
    ConvertHatchFile();
    ConvertMagicFile();
    ConvertFileAreas();
    ConvertGroupFile();
    ConvertNodeFile();
  } else {
    ConversionMenu();
  }
  if (Converted) ShowFinishBox();
}

void ConversionMenu() {
  struct Entry {
    const char* text;
    std::string help;
    void (*run)();
  };
  const Entry entries[] = {
      {"Convert Magicfile names", "Convert the Magic filename configuration to " + NewVersion + " format",
       &ConvertMagicFile},
      {"Convert Hatch entries", "Convert the Hatch configuration to " + NewVersion + " format",
       &ConvertHatchFile},
      {"Convert File Manager entries",
       "Convert the File Manager configuration to " + NewVersion + " format", &ConvertFileAreas},
      {"Convert Group entries", "Convert the Groups configuration to " + NewVersion + " format",
       &ConvertGroupFile},
      {"Convert Node entries", "Convert the Node Manager configuration to " + NewVersion + " format",
       &ConvertNodeFile},
  };
  WindowBox menu;
  menu.Init(31, 11, 53, 19, "Convert -> " + NewVersion);
  std::uint8_t row = 2;
  for (const auto& e : entries) menu.AddItem(2, row++, e.text, e.help, 0);
  menu.FitToItems();
  menu.Show();
  std::uint8_t choice = 1;
  for (;;) {
    menu.Run(choice);
    if (choice < 1 || choice > 5) break;  // 0 is Esc; 254 and 255 cannot come (F9, F10 off)
    menu.Deactivate();
    entries[choice - 1].run();
    menu.Activate();
  }
  menu.Done();
}

void ShowFinishBox() {
  MSGboxOBJ box;
  box.Init(EnterEscKeys());
  box.Justification = LeftJustify;
  box.AddLine("Please finish the updating procedure with the following steps");
  box.AddLine("");
  box.AddLine("  Run ZCOMP");
  box.AddLine("  Run VSETUP Index");
  box.AddButton("Ok");
  box.Run();
  box.Done();
}

void ShowNotFoundBox(const std::string& file) { OutcomeBox({HomeDir + file, "not found"}, "Continue"); }

void ShowAlreadyUpdatedBox(const std::string& file) {
  OutcomeBox({HomeDir + file, "", "has already been updated or does not need to be updated."},
             "Continue");
}

void ShowCorruptBox(const std::string& file) { OutcomeBox({HomeDir + file, "is corrupt"}, "Abort"); }

void ShowShareViolationBox(const std::string& file) {
  OutcomeBox({HomeDir + file, "share violation"}, "Abort");
}

void ShowTooManyBackupsBox(const std::string& file) {
  OutcomeBox({"Too many backup files for", HomeDir + file}, "Abort");
}

void ShowCompletedBox(const std::string& text, bool hint) {
  MSGboxOBJ box;
  box.Init(EnterEscKeys());
  box.AddLine("Update procedure completed");
  if (!text.empty()) {
    box.AddLine("");
    box.AddLine(text);
  }
  if (hint) {
    box.AddLine("");
    box.AddLine("Please run VSETUP Index to complete");
    box.AddLine("update procedure");
  }
  AddLeftAloneLines(box);
  box.AddButton("Ok");
  box.Run();
  box.Done();
}

void ConvertMagicFile() { RunConversion(kMagicFileKind); }
void ConvertHatchFile() { RunConversion(kHatchFileKind); }
void ConvertFileAreas() { RunConversion(kFileAreasKind); }
void ConvertGroupFile() { RunConversion(kGroupFileKind); }
void ConvertNodeFile() { RunConversion(kNodeFileKind); }

}  // namespace tvx
