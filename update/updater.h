// The update utility: after a new release is installed, it asks the operator
// whether to bring the data files of releases 4.33, 5.x and 6.x to the 6.01
// layouts and then converts them, from a menu or all five at once ("/FORCE"),
// keeping a backup of each file. It talks to the operator only through the
// screen toolkit: the title screen, message boxes, one window and the status line.
#pragma once

#include <string>
#include <vector>

#include "update/convert.h"

namespace tvx {

// The first argument is exactly "/FORCE".
extern bool ForceMode;
// At least one conversion gave its data file a backup name.
extern bool Converted;
// The version the data files are brought to ("6.01").
extern const std::string NewVersion;
// Put before each data-file name as it is: the folder with its "/" (empty: the
// current folder).
extern std::string HomeDir;

// The smallest terminal the screens fit: 80 columns, 24 rows.
inline constexpr int kMinScreenCols = 80;
inline constexpr int kMinScreenRows = 24;
// The usage line of the program (for --help, -h and -?).
extern const char* const kUpdateUsage;

// Why the program cannot run on the terminal it was given, before anything is drawn:
// standard input or output is not a terminal, or the terminal is smaller than the
// screens; empty when it can run. One line for standard error.
std::string TerminalRefusal(int inFd, int outFd);

// The program between the screen's start and stop: toolkit, options, HomeDir (with
// "/FORCE" the second argument, given its "/" when it lacks one), a missing or
// unreadable HomeDir ending the run as a fatal error before anything is drawn, the
// title screen, colours, the question and the conversions, and the final clearing,
// which a fatal error also gets before it ends the run. Ctrl-C answers as Esc.
// args are the command-line arguments without the program name.
// REQUIRES: a console is current.
void RunUpdate(const std::vector<std::string>& args);
// The end of the screen: in force mode the status line is cleared; otherwise the
// title rows stay and the rest is cleared, the cursor at row 5.
void EndScreen();

// The environment variable TORVEX as it is (its case kept: the file system is
// case-sensitive), cut to 255 characters, with "/" appended unless it is empty or
// ends in "/" or "\".
std::string HomeDirFromEnv();
// Title rows 1 to 4 and the two bottom rows, drawn with the centring off.
void DrawTitleScreen();
// The question; on yes the menu, or in force mode all five conversions; then the
// finish box when a file was converted.
void AskAndConvert();
// The window of the five conversions, until Esc.
void ConversionMenu();
// The closing instructions: run ZCOMP and VSETUP Index.
void ShowFinishBox();

// Outcome boxes; each shows HomeDir + the displayed file name (and, after a
// conversion, the files of that name in another case that it left alone).
void ShowNotFoundBox(const std::string& file);
void ShowAlreadyUpdatedBox(const std::string& file);
void ShowCorruptBox(const std::string& file);
void ShowShareViolationBox(const std::string& file);
void ShowTooManyBackupsBox(const std::string& file);
// "Update procedure completed", then text (when not empty), then the VSETUP hint;
// the conversions pass the path of the file they converted, as it is named on disk.
void ShowCompletedBox(const std::string& text, bool hint);

// The five conversions of HomeDir's data files, each reporting in its boxes.
void ConvertMagicFile();
void ConvertHatchFile();
void ConvertFileAreas();
void ConvertGroupFile();
void ConvertNodeFile();

}  // namespace tvx
