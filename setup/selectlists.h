// The selection lists of the setup screens: BBS file areas of FILEAREA.TVX and the
// groups of GRPFILE.TVX, one of them or a set. In multiple choice Space marks and
// unmarks the focused line and F2 marks or clears everything; the marks are copied
// back however the list ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/base/byteset_types.h"
#include "config/records/datarecords.h"
#include "screen/viewmgr.h"

namespace tvx {

class FileAreaSelectList : public ViewMgrOBJ {
 public:
  void ShowLine(std::uint16_t line, std::uint16_t top, bool focused, std::uint8_t& key) override;
  void HandleKey(std::uint16_t& line, std::uint16_t& top, std::uint8_t& key) override;

  FileAreasArray Selected{};
  bool Multiple = false;
  std::uint8_t MarkWidth = 0;
  // Single choice: the line Space chose (0 none).
  std::uint16_t Chosen = 0;
};

class GroupSelectList : public ViewMgrOBJ {
 public:
  void ShowLine(std::uint16_t line, std::uint16_t top, bool focused, std::uint8_t& key) override;
  void HandleKey(std::uint16_t& line, std::uint16_t& top, std::uint8_t& key) override;

  GroupArray Selected{};
  std::uint8_t CurrentGroup = 0;
  bool Multiple = false;
  bool AnyGroup = false;
  std::uint8_t MarkWidth = 0;
  // Single choice: the line chosen (0 none); Groups[n - 1] is line n's group byte.
  std::uint16_t Chosen = 0;
  std::string Groups;
  std::string Described;  // "1" for a line whose group has a description
};

// Multiple: bitmap in and out (path and key unused). Single: starts on the area of
// path (or of key when path is empty); a chosen existing area gives its path and key.
void FileAreaSelect(std::string& path, std::int32_t& key, FileAreasArray& bitmap, bool multiple, std::uint8_t helpTopic);
// Multiple choice over the open group table: the set in and out; always False (the
// list ends with Esc), False at once for an empty table.
bool GroupSelect(GroupArray& groups, bool anyGroup, std::uint8_t helpTopic, std::string_view statusPrefix);
// Single choice: True and the chosen group byte; on Esc False and the start line's byte.
bool GroupSelect(std::uint8_t& group, bool anyGroup, std::uint8_t helpTopic, std::string_view statusPrefix);
// The list line of a group.
std::string GroupLine(std::uint8_t group, std::string_view description);
// "There are no groups defined".
void ShowNoGroupsMessage();

}  // namespace tvx
