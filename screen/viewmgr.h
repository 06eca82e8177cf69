// Pick lists: a framed box centred on the screen that shows lines of at most 80
// characters, moves a focus bar over them, jumps to an entry by typing and returns
// the entry chosen with Enter.
//
// Entries live in memory (at most 256, EntryLimit <= 256) or in the caller's work
// file of 81-byte records (EntryLimit above 256), of which a page is loaded as the
// view moves. ViewMgrOBJ is a base: a descendant fills the list in Prepare, draws its
// own lines in ShowLine and reacts to the keys of KeySet in HandleKey. The focused
// ShowLine reads the next key: an extended key arrives as 0 and its code follows.
// ManagerViewMgrObj adds a selection mark per entry (Space toggles, F2 all or none).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/byteset_types.h"
#include "common/workfile.h"
#include "screen/toolkit.h"
#include "screen/window.h"

namespace tvx {

// The entries of a list, one text of at most 80 characters a slot.
using Str80Array = std::vector<std::string>;

// Lists with more entries than this keep them in their work file.
inline constexpr std::int32_t kMemoryListLimit = 256;

class ViewMgrOBJ : public BoxOBJ {
 public:
  // Box at 1,1,1,1 with the title; no entries, widest := width, the list file a copy
  // of file, KeySet {Space}, EntryLimit 64000, Margin 5, TypeAhead on.
  void Init(const WorkFile& file, std::string_view title, std::uint8_t width);
  // Appends an entry (memory mode) or a record of the work file (file mode); nothing
  // once EntryLimit entries are held.
  void AddEntry(std::string_view text);
  // Shows the list and runs it; choice in: the entry to focus first; out: the chosen
  // entry, or on Esc its value on entry (0 with EscZero).
  void Run(std::uint16_t& choice);

  // Frees items and entries.
  virtual void Done();
  // Draws list line `line` (1-based on the page) showing entry top + line - 1; when
  // focused, waits for one key and returns it in key (an extended key as 0).
  virtual void ShowLine(std::uint16_t line, std::uint16_t top, bool focused, std::uint8_t& key);
  // A descendant's reaction to a key (an extended key as its code); the base turns
  // every key but Enter into 255 (ignored).
  virtual void HandleKey(std::uint16_t& line, std::uint16_t& top, std::uint8_t& key);
  // Slot n of the loaded entries (n counted from the page start), upper-cased and
  // trimmed: begins with text (exact) or holds it.
  virtual bool MatchEntry(std::uint16_t n, const std::string& text, bool exact);
  // Inserts text after the focused entry and focuses it.
  virtual void InsertEntry(std::uint16_t& line, std::uint16_t& top, std::string_view text);
  // Removes the focused entry.
  virtual void DeleteEntry(std::uint16_t& line, std::uint16_t& top);
  // File mode: loads the page from record ListPos on.
  virtual void ReadPage();
  // Fills the list before it is drawn; the base sets ShownCount and is true when the
  // list is not empty.
  virtual bool Prepare();
  // Shown instead of an empty list.
  virtual void ShowEmpty();

  // The text of entry n (1-based) from the page or the work file.
  std::string EntryText(std::uint32_t n);
  bool FileMode() const { return EntryLimit > kMemoryListLimit; }

  CharSet KeySet{};
  std::int32_t EntryLimit = 64000;
  std::int32_t LineOffset = 2;
  bool Moved = false;
  bool ScrollOnly = false;
  bool Quit = false;
  bool NoNumbers = false;
  bool EscZero = false;
  std::string StatusText;
  Str80Array Entries;
  std::uint16_t ShownCount = 0;
  std::uint16_t ListCount = 0;
  std::int32_t PageFirst = 0;
  std::int32_t PageLoaded = 0;
  std::uint16_t TopEntry = 1;
  std::uint16_t PageSize = 0;
  std::string Header;
  WorkFile ListFile;
  std::uint8_t Margin = 5;
  bool TypeAhead = true;
  // File mode: the record ReadPage starts at.
  std::uint32_t ListPos = 0;

 protected:
  // The line text of entry n without the focus and mark handling: blanks, number, text.
  std::string LineText(std::uint32_t n, std::string_view lead, std::string_view blankNumber);
  // Writes a line's text where line `line` goes; true when it is drawn focused.
  bool WriteLine(std::uint16_t line, bool focused, const std::string& text);
  // Waits for one key byte.
  static std::uint8_t ReadKeyByte();
  std::uint8_t LineAttr(bool focused) const;
  int LineColumns() const;

 private:
  struct Loop;
  void SizeBox();
  void DrawBox();
  void DrawPage(std::uint16_t t);
  void LoadPage(std::uint32_t first);
  void EnsurePage(std::uint16_t top, bool upwards);
  void ShowStatus();
  void TypeAheadSearch(Loop& s, std::uint8_t typed);
  void AfterHandle(Loop& s, std::uint16_t oldCount);
  // The steps of Run: the box's columns and frame, the first page at the choice, one
  // plain key, one extended key (true when it ends the turn without a move), and the
  // focused line kept inside the list and on the page after a move.
  void PlaceBox();
  void StartAt(Loop& s, std::uint16_t choice);
  void PlainKey(Loop& s, std::uint16_t oldCount);
  bool ExtendedKey(Loop& s, std::uint16_t oldCount);
  void KeepInView(Loop& s, std::uint16_t oldLine);
  std::uint32_t PageCapacity() const;
  std::uint8_t x1_ = 1, x2_ = 1, y1_ = 1, y2_ = 1;
};
using ViewMgrPtr = ViewMgrOBJ*;

// Marks of a list, one bit an entry: bit (n-1) mod 8 of byte (n-1) div 8 is entry n;
// room for every entry a list can hold.
using EntriesArrayType = std::vector<std::uint8_t>;
inline constexpr std::size_t kSelectionBytes = 8192;

class ManagerViewMgrObj : public ViewMgrOBJ {
 public:
  // ViewMgrOBJ::Init with width + 1; nothing selected, MultiSelect off.
  void Init(const WorkFile& file, std::string_view title, std::uint8_t width);
  // As the base, with two leading blanks and, with MultiSelect, the mark at x1 + 2.
  void ShowLine(std::uint16_t line, std::uint16_t top, bool focused, std::uint8_t& key) override;
  // With MultiSelect: Space toggles the focused entry, code 60 (F2, "<") selects all
  // or, when all are selected, clears all. The key comes back unchanged.
  void HandleKey(std::uint16_t& line, std::uint16_t& top, std::uint8_t& key) override;
  static bool IsSelected(const EntriesArrayType& bitmap, std::uint32_t n);
  // True when n is now selected.
  bool ToggleSelected(std::uint32_t n);

  bool MultiSelect = false;
  EntriesArrayType Selected = EntriesArrayType(kSelectionBytes, 0);
};
using ManagerViewMgrPtr = ManagerViewMgrObj*;

}  // namespace tvx
