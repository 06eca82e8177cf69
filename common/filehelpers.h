// File helpers that never fail by themselves: each returns the result code of
// common/fileio.h (0 success) or a Boolean, and several repair the usual cause of
// a failure first (a missing directory path, a missing file). Nothing here writes
// a file that holds data in place: a rewrite goes to a temporary file in the same
// directory, which is synced and renamed over the old name; a rename or move never
// replaces an existing file.
#pragma once

#include <cstdint>
#include <string>

#include "common/fileio.h"

namespace tvx {

// The result of the latest MoveFile.
enum MoveErrorType : std::uint8_t {
  SuccesMove = 0,
  UnknownError = 1,
  FileNotFound = 2,
  ShareViolation = 3,
  FileAccessDenied = 4,
  PathNotFound = 5,
  InsufficientSpace = 6,
};

// The result of the latest MoveFile (SuccesMove at start).
extern MoveErrorType LastMoveError;

// Opens an existing record file under FileMode; with create set a missing path
// and a missing file are made first.
IoResult ResetFile(RecordFile& f, std::uint16_t recSize, bool create);
// Opens a text file for reading; with create set as ResetFile.
IoResult ResetText(TextFile& f, bool create);
// Creates or empties a record file; a missing path is made.
IoResult RewriteFile(RecordFile& f, std::uint16_t recSize);
// Creates or empties a text file for writing; a missing path is made.
IoResult RewriteText(TextFile& f);
// Opens a text file for writing at its end; a missing file or path is created
// (never emptying a file that appears meanwhile).
IoResult AppendText(TextFile& f);

// Erases a file; on access denied its attributes are cleared and it is tried again.
IoResult EraseFile(const std::string& name);
// Erases the file named by a text-file record. REQUIRES: the file is closed.
IoResult EraseText(TextFile& f);
// Cuts an existing file to length 0 (an empty file renamed over it); a missing
// file is not created. The result is that of opening it.
IoResult EmptyFile(const std::string& name);
// Renames one file; an existing file of the new name is never replaced (5).
IoResult RenameFileTo(const std::string& oldName, const std::string& newName);
// Clears the kept DOS attributes (archive, hidden) of directory + name; read-only
// has no meaning on this platform.
void ClearFileAttr(const std::string& directory, const std::string& name);
// True when both names lead to one existing directory (".", links or another spelling).
bool SameDirectory(const std::string& a, const std::string& b);
// Both files open: the second file's contents take the first file's name in one
// rename and are opened again as the first file. True when all steps succeeded.
bool ReplaceFile(RecordFile& first, RecordFile& second);
// Exchanges the names of two files through "EXC$$$.TMP" in the first one's directory.
bool SwapFileNames(const std::string& first, const std::string& second);
// Moves (or with `copy` copies) from + name to to + name ("" is the current
// directory; two names of one directory do nothing); True when it failed, with the
// reason in LastMoveError. `reference` is not used. An existing target is never
// replaced; a name holding "/" or ".." is refused; across file systems the file is
// copied, synced and then removed.
bool MoveFile(const std::string& from, const std::string& to, const std::string& name,
              std::int32_t& reference, bool copy);
// The same without a reference variable.
bool MoveFile(const std::string& from, const std::string& to, const std::string& name,
              bool copy = false);
// Sets text to the text of LastMoveError; left as it was for SuccesMove.
void MoveErrorText(std::string& text);

// Creates the directory and every missing parent; False for "" or on failure.
bool ForceDirectoryPath(const std::string& directory);
// True when the directory can be entered ("" counts as existing).
bool DirExists(const std::string& directory);
// Makes the directory current ("\" read as "/"); True on success.
bool ChangeDir(const std::string& directory);
// Free bytes of the file system holding the directory; -1 when it cannot be entered.
std::int64_t DirDiskFree(const std::string& directory);

// Size (low 32 bits) of the first ordinary file a search for `name` finds; 0 when none.
std::int32_t GetFileSize(const std::string& name);
// Attributes of the first entry of any kind a search for `name` finds; 0 when none.
std::uint16_t GetFileAttrByName(const std::string& name);
// Modification time of the file (seconds since 1970 UTC); 0 when it cannot be opened.
std::int32_t FileTimeByName(const std::string& name);
// Sets the modification time of the file; True when it could be opened and its time set.
bool SetFileTimeByName(const std::string& name, std::int32_t packedTime);
// Full name of a program: a name with "/" as given when it exists (made absolute);
// else its name part found along PATH, absolute entries only, never in the current
// directory (as it is when executable, then with ".EXE", ".COM", ".BAT", ".BTM",
// ".CMD"); "" when not found.
std::string FindInPath(const std::string& name);
// Replaces the first delimiter+NAME+delimiter of s by DosGetEnv(NAME in capitals).
void ExpandEnvVars(std::string& s, char delimiter);
// An 8.3-style name for the file in that directory, never the name of an existing
// file there; "" when every numbered form is taken.
std::string UniqueShortName(const std::string& directory, const std::string& name);
// Erases the entries matching mask in directory that are at least `days` days old
// (every file when days is 0); other subdirectories are cleaned the same way and
// removed when empty, never through a symbolic link. The result of the last
// descent, True when there was none.
bool ForOldFiles(const std::string& directory, const std::string& mask, std::int32_t days);
// Free memory for list limits: always 2,147,483,647 on this platform.
std::int32_t MemAvail();
std::int32_t MaxAvail();

}  // namespace tvx
