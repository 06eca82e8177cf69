// The BBS file lists of an installed file: its entry with its description in the
// area's FILES.BBS or the BBS's file database, the removal of older versions and
// of the files the TIC says it replaces, and the DESCRIPT.ION line.
//
// Old versions are the regular files of the destination directory that match the
// installed name with its digits as "?" (any case), and only those whose every
// such place holds a digit: a received "20240101.ZIP" never takes "FILEGATE.ZIP".
// A REPLACES mask must be safe (at least 4 fixed characters, at most 4 "?", no "*"
// before the fifth place). At most 99 names are taken; the installed file and the
// listing files (FILES.BBS, FILES.TVX, ...) never, in any case; nothing is taken
// or erased through a link or outside the destination directory. Files are erased
// only after the listing took the new entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bbs/fileentry.h"

namespace tvx {

class FilesBBSobj;

// One file to be removed.
struct RemovalEntry {
  std::string name;
  std::uint32_t time = 0;  // DOS packed
};

// One call of UpdateFileLists and its removal list.
class FileListUpdate {
 public:
  FileListUpdate(std::string destination, std::int8_t keep, bool honourReplaces, bool filesBbs);

  // The whole update: masks, lists and files, DESCRIPT.ION.
  void Run();
  // The steps, in their order.
  void UpdateListsAndFiles(const std::string& replacesMask, const std::string& oldVersionMask);
  // Takes the matching files of the destination directory into the removal list;
  // with digitsOnly only names with a digit at every "?" of the mask.
  void CollectFiles(const std::string& mask, bool digitsOnly);
  // Oldest first (stable among equal times), entries first..last (0-based).
  void SortRemovalList(std::size_t first, std::size_t last);
  // Keeps the n - k + 1 oldest of n entries; all go when n < k.
  void TrimRemovalList();
  // Writes the entry into the database (useDatabase) or FILES.BBS; true when the
  // storage took it.
  bool WriteFileEntry(bool useDatabase);
  // Erases the files of the removal list (regular files only).
  void EraseRemovalList();

  const std::vector<RemovalEntry>& Removals() const { return removals_; }

 private:
  filerecord Entry(bool longDescription) const;
  bool WriteInto(FilesBBSobj& obj, bool longDescription);

  std::string dest_;  // with its trailing "/"
  std::int8_t keep_;
  bool honourReplaces_;
  bool filesBbs_;
  std::string oldMask_;
  std::vector<RemovalEntry> removals_;
};

// The file-list update of the installed file (InstFile*, CurTic, CurFArea).
void UpdateFileLists(const std::string& destination, std::int8_t keep, bool honourReplaces, bool filesBbs);
// True for a REPLACES mask that cannot take unrelated files.
[[nodiscard]] bool IsSafeReplacesMask(const std::string& mask);
// The name with each digit as "?".
[[nodiscard]] std::string OldVersionMask(const std::string& name);
// Cleans a long description for the file lists as the configuration asks: ANSI
// sequences, the line mode's characters, joined lines, empty lines, the three
// filter patterns.
void CleanListDescription(StringRecord& description);
// Appends the installed file's line to DESCRIPT.ION of its directory.
void AppendDescriptIon();

}  // namespace tvx
