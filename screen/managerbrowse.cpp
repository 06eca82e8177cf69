// The record-list manager's find prompt, browse list and global edit.
#include <algorithm>
#include <cstring>

#include "common/address.h"
#include "common/base/record_fields.h"
#include "common/base/runerror.h"
#include "common/strings.h"
#include "config/indexedfile.h"
#include "screen/editline.h"
#include "screen/fields.h"
#include "screen/keys.h"
#include "screen/manager.h"
#include "screen/msgbox.h"
#include "screen/screenutil.h"
#include "screen/toolkit.h"

namespace tvx {

namespace {

constexpr std::size_t kMaxLine = 80;
constexpr std::size_t kMaxHeader = 20;
constexpr std::uint8_t kWorkingHighlight = 142;

// A column's text brought to its width: > 0 cut or padded on the right, < 0
// right-aligned (cut when longer), 0 as it is.
std::string FitColumn(const std::string& text, int width) {
  if (width > 0) return PadRight(text, width, ' ');
  if (width < 0) return PadLeft(text, -width, ' ');
  return text;
}

// Numbers count from 1: n = 10 is bit 1 of byte 1. Zero and numbers past the array are ignored,
// which Browse relies on when a line stands for no entry.
void SetBit(EntriesArrayType& bits, std::uint32_t n) {
  if (n >= 1 && (n - 1) / 8 < bits.size()) bits[(n - 1) / 8] = static_cast<std::uint8_t>(bits[(n - 1) / 8] | (1u << ((n - 1) % 8)));
}

// Column and row centring off for the life of the object.
class CentringOff {
 public:
  // The prompt in Find computes its own column and row, and centring would move it. The old
  // settings come back in the destructor, on whatever path the scope is left.
  CentringOff() : rows_(CentreRows), cols_(CentreCols) { CentreRows = CentreCols = false; }
  ~CentringOff() {
    CentreRows = rows_;
    CentreCols = cols_;
  }
  // A copy would restore the settings a second time, possibly after someone else had changed them.
  CentringOff(const CentringOff&) = delete;
  CentringOff& operator=(const CentringOff&) = delete;

 private:
  bool rows_, cols_;
};

}  // namespace

void ManagerOBJ::AddColumn(SortType kind, std::uint16_t offset, std::uint8_t length, std::int8_t width,
                           std::string_view header) {
  // Columns beyond the limit are dropped without an error.
  if (ColumnCount >= kMaxColumns) return;
  ColumnRec& c = Columns[ColumnCount++];
  // Clears what the slot held before, including a PicFunc, so a picture function has to be set
  // after this call.
  c = ColumnRec{};
  c.Kind = kind;
  c.Offset = offset;
  c.Length = length;
  c.Width = width;
  c.Header = std::string(header.substr(0, kMaxHeader));
}

// ---- Find ----

void ManagerOBJ::Find(char first) {
  // Prompts for a value of the searched key part, lays it out at that part's offset as in an index
  // key, and hands it to FindBestMatch. A non-zero first is the character that started the search
  // and becomes the beginning of the input.
  const KeyPartRec* p = SearchKeyPart();
  if (p == nullptr || !FilesOpen()) return;
  const bool stacking = KeyStacking;
  // Key stacking is off just for the prompt and put back before the search starts.
  KeyStacking = false;
  DataArray search{};
  bool go = false;
  {
    CentringOff centring;
    const std::string prompt = "Enter " + p->Name + " to search for: ";
    StatusLine(prompt, BoxOBJ::StatusAttr, BoxOBJ::StatusHiAttr);
    const auto x = static_cast<std::uint8_t>(std::min<std::size_t>(prompt.size() + 1, 255));
    const auto y = static_cast<std::uint8_t>(std::min(ScrRows, 255));
    CharSet keys{};
    keys.include(key::kEnter);
    std::uint8_t exitKey = 0;
    const auto u = static_cast<std::uint8_t>(first);
    const bool digit = u >= '1' && u <= '9';
    const bool anyDigit = u >= '0' && u <= '9';
    switch (p->Kind) {
      case Str: {
        std::string text = first != 0 ? std::string(1, first) : std::string();
        if (first != 0) keys.include(0);
        const int room = 79 - static_cast<int>(prompt.size());
        // Length counts the length byte of the string, so one character fewer can be typed.
        const int maxLen = std::max(1, p->Length - 1);
        // The field is narrowed if prompt and field together pass 79 columns. The prompt for
        // "name" is 26 long: a 10-byte part is shown in full, a 60-byte part in 53 columns.
        const int shown = std::max(1, p->Length + static_cast<int>(prompt.size()) > 79 ? room : p->Length);
        EditLine(text, static_cast<std::uint8_t>(maxLen), static_cast<std::uint8_t>(std::min(shown, 255)), x, y,
                 keys, exitKey, "");
        // Upper case, because the search matches names without regard to case.
        text = UpStr(text);
        if (exitKey != key::kEsc && !text.empty()) {
          // The same layout as a stored string key: length byte at the part's offset, text after
          // it. The rest of the array is already zero.
          search[p->KeyOffset] = static_cast<std::uint8_t>(std::min(text.size(), static_cast<std::size_t>(maxLen)));
          std::memcpy(search.data() + p->KeyOffset + 1, text.data(), search[p->KeyOffset]);
          go = true;
        }
        break;
      }
      case Int:
      case Wrd:
      case Long: {
        // The limits follow the stored width, one byte or two, except for Long, which stops at
        // 2^28 - 1 although four bytes are written.
        const std::int32_t max = p->Kind == Int ? 255 : p->Kind == Wrd ? 65535 : 268435455;
        std::int32_t value = anyDigit ? u - '0' : 0;
        if (digit) keys.include(0);
        EditInt(value, 0, max, x, y, keys, exitKey);
        if (exitKey != key::kEsc) {
          // Stored low byte first to compare with the key bytes in the index: 263 in a Wrd part
          // becomes 7, 1.
          const std::size_t bytes = p->Kind == Int ? 1 : p->Kind == Wrd ? 2 : 4;
          const auto v = static_cast<std::uint32_t>(value);
          for (std::size_t i = 0; i < bytes && p->KeyOffset + i < search.size(); ++i)
            search[p->KeyOffset + i] = static_cast<std::uint8_t>(v >> (8 * i));
          go = true;
        }
        break;
      }
      case Aka: {
        AOBJ field;
        netaddress a{};
        a.zone = static_cast<std::uint16_t>(anyDigit ? u - '0' : 0);
        field.Init(a, x, y);
        field.ExitKeys = keys;
        field.Edit();
        // An address with zone 0 counts as no input, and the whole address has to fit in the
        // search array from the part's offset on.
        if (field.ExitKey != key::kEsc && field.Val.zone != 0 && p->KeyOffset + sizeof(netaddress) <= search.size()) {
          EncodeRecord(field.Val, search.data() + p->KeyOffset);
          go = true;
        }
        break;
      }
      default:
        break;  // no prompt for other kinds
    }
  }
  KeyStacking = stacking;
  // The result can be dropped: FindBestMatch sets the current entry itself, and without a match
  // there is nothing more to do.
  if (go) (void)FindBestMatch(search);
}

// ---- Browse list ----

std::string ManagerOBJ::BrowseLineText() {
  // Builds the text from the current entry. BuildBrowseList skips reading the record when the
  // columns are all key parts, so the Get calls must then be answered from the key in CurIndex; a
  // PicFunc is handed CurRecord and needs the record read.
  std::string line;
  for (int i = 0; i < ColumnCount; ++i) {
    ColumnRec& c = Columns[static_cast<std::size_t>(i)];
    // With line numbers shown the first column is set off from the number as well; without them
    // the line starts at the left edge.
    if (!line.empty() || NumberBrowse) line += "  ";
    std::string text;
    if (c.PicFunc) {
      text = c.PicFunc(CurRecord.data());
    } else {
      switch (c.Kind) {
        case Str: text = GetStr(c.Offset, c.Length); break;
        case Int: text = IntToStr(GetInt(c.Offset)); break;
        case Chrs: text = CharToStr(GetChrs(c.Offset)); break;
        case Aka: text = AddrToStr(GetAka(c.Offset)); break;
        // The blank after "No" makes it as wide as "Yes", so columns of width 0 stay aligned.
        case Bol: text = GetInt(c.Offset) != 0 ? "Yes" : "No "; break;
        case Wrd: text = IntToStr(GetWord(c.Offset)); break;
        case Long: text = IntToStr(GetLong(c.Offset)); break;
        default: break;
      }
    }
    line += FitColumn(text, c.Width);
  }
  if (line.size() > kMaxLine) line.resize(kMaxLine);
  return line;
}

// Line n counts from 1 and is stored as work record n - 1. CurIndex is replaced by rec before the
// text is made, since the column getters work from it, and it stays replaced on return.
void ManagerOBJ::WriteBrowseLine(IndexRecord& rec, std::uint16_t n) {
  if (!BrowseOpen() || n == 0) return;
  CurIndex = rec;
  // Progress while the list is written: the compare part of the entry.
  for (int i = 0; i < KeyPartCount; ++i) {
    const KeyPartRec& p = KeyParts[static_cast<std::size_t>(i)];
    if (p.Number == ComparePart) {
      StatusLine(FieldToText(rec.Key.data() + p.KeyOffset, p.Length, p.Kind, 0), BoxOBJ::StatusAttr,
                 BoxOBJ::StatusHiAttr);
    }
  }
  const std::string line = BrowseLineText();
  // The width only grows here; BuildBrowseList sets it back to 0. A line has at most 80
  // characters, so the cast loses nothing.
  BrowseWidth = std::max(BrowseWidth, static_cast<std::uint8_t>(line.size()));
  if (!WriteWorkRecord(*BrowseFile, n - 1u, line)) RunTimeError(kErrDiskWrite, BrowseFile->Name);
}

// Rewrites the whole work file from the index. Despite its name, all decides only about marks:
// false marks the lines written, true leaves them unmarked. Which entries get a line depends on
// BrowseFilter alone.
void ManagerOBJ::BuildBrowseList(ManagerViewMgrObj& list, bool all) {
  if (!BrowseOpen()) return;
  std::fill(list.Selected.begin(), list.Selected.end(), std::uint8_t{0});
  BrowseWidth = 0;
  if (!TruncateWorkFile(*BrowseFile, 0)) RunTimeError(kErrDiskWrite, BrowseFile->Name);
  bool keysOnly = true;
  for (int i = 0; i < ColumnCount; ++i) {
    const ColumnRec& c = Columns[static_cast<std::size_t>(i)];
    std::uint8_t keyOffset = 0;
    // One column that is no key part, or that has a picture function, is enough to make reading
    // every record necessary.
    if (c.PicFunc || !KeyPartOffset(c.Offset, c.Kind, keyOffset)) keysOnly = false;
  }
  browseFiltered_ = static_cast<bool>(BrowseFilter);
  browseLines_.clear();
  // The loop's ReadIndexEntry calls move the position, so the current one is kept and read again
  // at the end.
  const std::uint16_t savedPos = IndexPos;
  std::uint16_t line = 0;
  for (std::uint16_t n = 0; n < IndexCount; ++n) {
    IndexRecord rec;
    if (!ReadIndexEntry(n, rec)) break;
    CurIndex = rec;
    if (!keysOnly || browseFiltered_) ReadRecord(rec);
    if (browseFiltered_ && !BrowseFilter(CurRecord.data())) continue;
    ++line;
    browseLines_.push_back(static_cast<std::uint16_t>(n + 1));
    WriteBrowseLine(rec, line);
    if (!all) SetBit(list.Selected, line);
  }
  // Makes the earlier entry current again, or the first one if the saved position is outside the
  // index.
  if (IndexCount != 0) {
    (void)ReadIndexEntry(savedPos < IndexCount ? savedPos : 0, CurIndex);
    if (!keysOnly || browseFiltered_) ReadRecord(CurIndex);
  }
}

// Keeps the list in step after an entry was stored: m is its line now, o its line before, both
// from 1. When inserted is true, o is not used and IndexCount must already include the new entry.
void ManagerOBJ::UpdateBrowseLine(std::uint16_t m, std::uint16_t o, bool inserted, IndexRecord& rec) {
  if (!BrowseOpen()) return;
  const std::uint32_t count = WorkRecordCount(*BrowseFile);
  // An empty work file is built in full when Browse next opens it, so there is nothing to keep in
  // step.
  if (count == 0) return;
  if (browseFiltered_) {
    // Lines and entries differ: the list is written anew when it is next shown.
    if (!TruncateWorkFile(*BrowseFile, 0)) RunTimeError(kErrDiskWrite, BrowseFile->Name);
    return;
  }
  auto move = [&](std::uint32_t from, std::uint32_t to) {
    if (!WriteWorkRecord(*BrowseFile, to - 1, ReadWorkRecord(*BrowseFile, from - 1)))
      RunTimeError(kErrDiskWrite, BrowseFile->Name);
  };
  if (inserted) {
    if (m < IndexCount) {
      // Opens a gap from the bottom up so that no line is overwritten before it is copied. With
      // IndexCount 5 and m = 2: 4 to 5, 3 to 4, 2 to 3.
      for (std::uint32_t k = IndexCount - 1u; k >= m; --k) move(k, k + 1);
    }
  } else if (o < m) {
    for (std::uint32_t k = o + 1u; k <= m; ++k) move(k, k - 1);
  } else if (o > m) {
    for (std::uint32_t k = o - 1u; k >= m; --k) move(k, k + 1);
  }
  WriteBrowseLine(rec, m);
}

void ManagerOBJ::RemoveBrowseLine(std::uint16_t n) {
  if (!BrowseOpen()) return;
  const std::uint32_t count = WorkRecordCount(*BrowseFile);
  if (count == 0) return;
  if (browseFiltered_) {
    if (!TruncateWorkFile(*BrowseFile, 0)) RunTimeError(kErrDiskWrite, BrowseFile->Name);
    return;
  }
  // Lines after n move up one, k being the line copied, then the doubled last line is cut off.
  // With 4 lines and n = 2: 3 to 2, 4 to 3, and 3 lines remain.
  for (std::uint32_t k = n + 1u; k <= count; ++k) {
    if (!WriteWorkRecord(*BrowseFile, k - 2, ReadWorkRecord(*BrowseFile, k - 1)))
      RunTimeError(kErrDiskWrite, BrowseFile->Name);
  }
  if (!TruncateWorkFile(*BrowseFile, count - 1)) RunTimeError(kErrDiskWrite, BrowseFile->Name);
}

// Shows the list and carries the outcome back: with multiSelect the marks go into Selection,
// otherwise the chosen line becomes the current entry. The work file outlives the call and is
// built again only when found empty.
void ManagerOBJ::Browse(bool multiSelect) {
  if (!BrowseOpen()) return;
  PushScreen();
  ManagerViewMgrObj list;
  list.Init(*BrowseFile, "View", BrowseWidth);
  list.StatusText = std::string(multiSelect ? "~Space~-select ~F2~-(de)select all " : "") + "~Esc~/~Enter~-done";
  list.MultiSelect = multiSelect;
  list.HelpTopic = ListHelpTopic;
  list.KeySet.include(key::kF2);
  if (WorkRecordCount(*BrowseFile) == 0) {
    BuildBrowseList(list, multiSelect);
    // Init was given the width known before the list was built, so it is corrected here.
    list.WidestItem = static_cast<std::uint8_t>(std::min<int>(BrowseWidth + 1, 80));
  }
  // Line n of the list stands for entry lineEntry(n).
  auto lineEntry = [&](std::uint32_t n) -> std::uint32_t {
    if (!browseFiltered_) return n;
    // Zero for a line that stands for no entry; entries count from 1, so it cannot be mistaken for
    // one.
    return n >= 1 && n <= browseLines_.size() ? browseLines_[n - 1] : 0;
  };
  const auto lines = WorkRecordCount(*BrowseFile);
  if (multiSelect) {
    std::fill(list.Selected.begin(), list.Selected.end(), std::uint8_t{0});
    // Selection is kept by entry and the list's marks by line, so they are translated here and
    // back after Run.
    for (std::uint32_t n = 1; n <= lines; ++n)
      if (ManagerViewMgrObj::IsSelected(Selection, lineEntry(n))) SetBit(list.Selected, n);
  }
  list.NoNumbers = !NumberBrowse;
  list.Header = NumberBrowse ? "      #" : " ";
  for (int i = 0; i < ColumnCount; ++i) {
    const ColumnRec& c = Columns[static_cast<std::size_t>(i)];
    list.Header += "  " + FitColumn(c.Header, c.Width);
  }
  if (list.Header.size() > kMaxLine) list.Header.resize(kMaxLine);
  std::uint16_t choice = CurNumber;
  if (browseFiltered_) {
    const auto at = std::find(browseLines_.begin(), browseLines_.end(), CurNumber);
    // If the filter hides the current entry, the list opens on its first line.
    choice = at == browseLines_.end() ? 1 : static_cast<std::uint16_t>(at - browseLines_.begin() + 1);
  }
  // Run changes choice and may leave it 0; the line the list opened on then stands in for it.
  const std::uint16_t start = choice;
  list.Run(choice);
  if (multiSelect) {
    // Cleared as a whole before the marks are taken over, so entries the filter hides lose theirs.
    std::fill(Selection.begin(), Selection.end(), std::uint8_t{0});
    for (std::uint32_t n = 1; n <= lines; ++n)
      if (ManagerViewMgrObj::IsSelected(list.Selected, n)) SetBit(Selection, lineEntry(n));
  }
  // The old screen has to be back before ShowEntry draws the form, or the restored picture would
  // cover it.
  PopScreen();
  if (!multiSelect) {
    const std::uint32_t entry = lineEntry(choice != 0 ? choice : start);
    if (entry >= 1 && entry <= IndexCount) {
      CurNumber = static_cast<std::uint16_t>(entry);
      ShowEntry(CurIndex, CurNumber);
    }
  }
  list.Done();
}

// ---- Global edit ----

bool ManagerOBJ::ProcessChangesBox() {
  CharSet keys = EnterEscKeys();
  keys.include('N');
  keys.include('Y');
  MSGboxOBJ box;
  box.Init(keys);
  box.AddLine("Process changes ?");
  box.AddButton("Yes");
  box.AddButton("No");
  const std::uint8_t answer = box.Run();
  box.Done();
  // Anything but 'Y', including leaving the box with Esc, counts as no.
  return answer == 'Y';
}

// Returns true when at least one entry is marked and the user confirms. Preselection gives just
// the starting marks, which Browse shows and then replaces with the user's choice.
bool ManagerOBJ::SelectForGlobal() {
  std::fill(Selection.begin(), Selection.end(), std::uint8_t{0});
  if (PreselectOk && PreselectOk() && PreselectTest && FilesOpen()) {
    for (std::uint16_t n = 0; n < IndexCount; ++n) {
      const std::uint8_t* e = file_->EntryBytes(n);
      if (e == nullptr) break;
      // The test is given a zero-filled copy of the key, so nothing it writes there reaches the
      // index.
      DataArray key{};
      std::memcpy(key.data(), e, KeyLength);
      if (PreselectTest(key.data())) SetBit(Selection, n + 1u);
    }
  }
  Browse(true);
  // Without a mark the question is not asked at all.
  const bool any = std::any_of(Selection.begin(), Selection.end(), [](std::uint8_t b) { return b != 0; });
  return any && ProcessChangesBox();
}

void ManagerOBJ::GlobalEditRun() {
  if (!GlobalEdit || !FilesOpen()) return;
  const std::uint16_t savedNumber = CurNumber;
  const std::uint16_t savedRecNo = CurIndex.RecNo;
  // One round is made in any case, then more until GlobalOk declines, unless GlobalOnce is set.
  // The continue below also passes through this condition, so a cancelled selection ends a
  // GlobalOnce run.
  for (bool first = true; first || !GlobalOnce; first = false) {
    if (!GlobalOk || !GlobalOk()) break;
    if (!SelectForGlobal()) continue;
    StatusLine("~Working...~", BoxOBJ::StatusAttr, kWorkingHighlight);
    // The marked entries by record number, taken before anything moves.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> marked;  // position, record number
    for (std::uint16_t n = 0; n < IndexCount; ++n) {
      if (ManagerViewMgrObj::IsSelected(Selection, n + 1u)) marked.emplace_back(n, file_->GetRecNo(n));
    }
    bool keyMoved = false;
    {
      // Groups the index changes of the round; the sort and End must both happen while this object
      // exists.
      IndexBatch batch(*file_);
      for (const auto& [pos, recNo] : marked) {
        IndexRecord rec;
        if (!ReadIndexEntry(pos, rec)) continue;
        ReadRecord(rec);
        // False means the entry is to stay as it was: the record is not written.
        if (!GlobalEdit(CurRecord.data())) continue;
        IndexRecord updated = rec;
        updated.Key = AssembleKey(CurRecord.data());
        // Stays set for the rest of the round. Single browse lines are then no longer updated,
        // since the list is written anew after the sort.
        if (updated.Key != rec.Key) keyMoved = true;
        IndexPos = pos;
        CurIndex = updated;
        WriteRecord(updated, true);
        // Redraws the form when the record on screen is the one just changed; pos counts from 0
        // and savedNumber from 1.
        if (pos + 1u == savedNumber) ShowForm(CurRecord.data());
        if (!keyMoved) UpdateBrowseLine(static_cast<std::uint16_t>(pos + 1), static_cast<std::uint16_t>(pos + 1),
                                        false, updated);
      }
      // Sorted once after the loop and not per record: the saved positions in marked hold only
      // while no entry moves.
      if (keyMoved) file_->SortIndex();
      if (!batch.End()) RunTimeError(kErrDiskWrite, IndexName());
    }
    if (keyMoved && BrowseOpen()) {
      // Entries moved: the list is written anew in the new order.
      ManagerViewMgrObj list;
      list.Init(*BrowseFile, "View", BrowseWidth);
      // The list object is there just to satisfy the call; what lasts is the work file,
      // browseLines_ and BrowseWidth.
      BuildBrowseList(list, true);
    }
    if (GlobalDone) GlobalDone();
  }
  // The entry shown before, wherever it stands now.
  CurNumber = savedNumber;
  for (std::uint16_t n = 0; n < IndexCount; ++n) {
    // Sorting changes positions but not record numbers, so the record number finds the entry
    // again.
    if (file_->GetRecNo(n) == savedRecNo) {
      CurNumber = static_cast<std::uint16_t>(n + 1);
      break;
    }
  }
  // Applies if the record was not found and the old number lies past the end; with an empty index
  // it gives 0 and nothing is shown.
  if (CurNumber > IndexCount) CurNumber = IndexCount;
  if (IndexCount != 0) ShowEntry(CurIndex, CurNumber);
  StatusLine(StatusText, BoxOBJ::StatusAttr, BoxOBJ::StatusHiAttr);
}

}  // namespace tvx
