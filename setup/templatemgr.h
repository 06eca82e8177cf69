// The template file manager: the ".APL" templates of the configured template
// directory listed with their sizes, created, edited, erased and viewed; in its
// choosing form it picks one template for a field, line 1 "(None)" standing for none.
//
// Templates are found with "*.APL" compared without regard to case and new ones are
// written as "NAME.APL". Every line keeps the real file name beside its text, so each
// action works on the file the line lists, whatever blanks or case its name has.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "screen/viewmgr.h"

namespace tvx {

inline constexpr std::uint16_t kMaxTemplateLines = 256;

class TemplateFileList : public ViewMgrOBJ {
 public:
  void HandleKey(std::uint16_t& line, std::uint16_t& top, std::uint8_t& key) override;
  // Remembers the count and always answers True: an empty list is shown, so that Ins
  // can create the first template.
  bool Prepare() override;
  // Keep the file names aligned with the lines.
  void InsertEntry(std::uint16_t& line, std::uint16_t& top, std::string_view text) override;
  void DeleteEntry(std::uint16_t& line, std::uint16_t& top) override;

  // Appends a line and the file it lists ("" for "(None)").
  void AddLine(std::string_view text, std::string_view fileName);
  // The file name of line n (1-based); empty when none.
  std::string FileOf(std::uint32_t n) const;
  // Path of the template file of line n.
  std::string PathOf(std::uint32_t n) const;
  // The first line whose text begins with name (compared without regard to case).
  bool NameListed(std::string_view name) const;

  bool Choose = false;
  std::vector<std::string> Files;  // parallel to Entries
};

// The list line of a template: its name, blanks and its size filling 20 columns.
std::string TemplateLine(std::string_view name, std::int64_t size);
// Runs the manager; chosen := the current name on Esc, "" for "(None)", else the
// chosen line's name. Without choose Enter edits, so the list ends only with Esc.
void TemplateSelect(std::string& chosen, const std::string& current, bool choose, std::uint8_t helpTopic);
// The list of TemplateSelect: its settings, "(None)" with choose, every template of
// the template directory (at most 256, names of at most 12 characters), sorted.
void FillTemplateList(TemplateFileList& list, bool choose, std::uint8_t helpTopic);
// The first line (after "(None)") that begins with current, compared without regard
// to case; 1 when none does.
std::uint16_t TemplateStartLine(const TemplateFileList& list, std::string_view current);
// Quicksort of lines first..last (1-based) by their texts as byte strings.
void SortTemplateLines(TemplateFileList& list, int first, int last);
// Erases the line's template (asking first unless noConfirm) and removes its line.
void DeleteTemplate(TemplateFileList& list, std::uint16_t& line, std::uint16_t& top, bool noConfirm);
// "Delete this file ?" with No and Yes: True only for Yes.
bool ConfirmTemplateDelete();
// Edits the focused template, or asks for the name of a new one and edits that.
void EditTemplateEntry(TemplateFileList& list, std::uint16_t& line, std::uint16_t& top, bool isNew, bool external);
// True when a line begins with name (a prefix test).
bool TemplateNameListed(const TemplateFileList& list, std::string_view name);
// Edits line n's template; afterwards the line takes its new size, or goes when the
// file is not there (a new file left unsaved). False when the line was removed.
bool EditTemplateFile(TemplateFileList& list, std::uint32_t n, bool external);
// The "Type" window; runs the template view of the focused line with the kind chosen.
void ChooseTemplateKind(TemplateFileList& list, std::uint32_t n);
// True when a new template name may be used: not empty, no "/", "\", ".", blank, and
// no leading "-".
bool ValidTemplateName(std::string_view name);

}  // namespace tvx
