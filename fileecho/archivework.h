// The contents of a received archive: private work directories, the virus scan,
// unwanted and extra files, the external archive converter and the conversion of
// archives nested inside an unpacked one.
//
// A work directory is made with mkdtemp (mode 0700) inside the configured
// temporary directory (SetupDir when none) and owned by a WorkDir object, which
// removes it with everything in it on every path out, exceptions included. The
// walks here never follow a link and stop 64 directory levels down; nested
// archives are followed 8 levels deep.
#pragma once

#include <cstdint>
#include <string>

namespace tvx {

// A fresh private work directory, removed with its contents when the object goes.
class WorkDir {
 public:
  WorkDir();
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  // False when the directory could not be made.
  bool ok() const { return !path_.empty(); }
  // The directory without a trailing "/"; empty when it could not be made.
  const std::string& path() const { return path_; }
  // Removes everything inside it, keeping the directory.
  void Empty();

 private:
  std::string path_;
};

// The configured temporary directory (SetupDir when none) with its trailing "/".
[[nodiscard]] std::string TemporaryDirectory();
// Makes a work directory and gives its name (no trailing "/"); empty when it could
// not be made. The caller removes it with ClearWorkDir.
[[nodiscard]] std::string MakeWorkDir();
// Removes everything inside the directory, any depth (a link is unlinked, never
// followed), and then the directory itself; True when the directory is gone.
bool ClearWorkDir(const std::string& directory);
// Scans the directory tree with the configured scanner: 0 clean, 1 possible virus,
// 254 the directory is missing, 255 not scanned (no scanner configured, or its
// program missing or not executable). With scan mode 0 only a tree holding a
// program file (*.EXE, *.COM, *.OVR, *.DLL, any case, any depth) is scanned.
[[nodiscard]] std::uint8_t RunVirusScan(const std::string& directory);
// Erases the files of the directory that match a mask of the unwanted-files list
// (case-blind); True when one was erased.
bool RemoveUnwantedFiles(const std::string& directory);
// Copies the files named by the lines of the extra-files list into the directory;
// the operator's files stay, and a file of the same name already there is kept.
// True when one was added.
bool AddExtraFiles(const std::string& directory);
// Runs the external archive converter on the file inside the work directory: its
// exit code's low byte, or 255 when it was not run.
[[nodiscard]] std::uint8_t ConvertArchive(const std::string& file, const std::string& workDir);
// Converts every archive in the directory tree to the target archiver (also those
// already in that format with `force`, AV-protected ones only with `convertAV`),
// innermost first.
void ConvertNestedArchives(const std::string& directory, std::uint8_t target, bool force, bool convertAV);

}  // namespace tvx
