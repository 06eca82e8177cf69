#include "screen/helpview.h"

#include <algorithm>
#include <vector>

#include "common/base/dosshims.h"
#include "common/base/state.h"
#include "common/platform.h"
#include "common/process.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "common/textpos.h"
#include "screen/console.h"
#include "screen/editline.h"
#include "screen/help.h"
#include "screen/keys.h"
#include "screen/msgbox.h"
#include "screen/screenutil.h"
#include "screen/toolkit.h"
#include "screen/window.h"

namespace tvx {

namespace {

struct HelpState {
  bool helpOpen = false;
  HelpIndexHeader header{};
  TextFile text{4096};
  std::uint8_t frameAttr = 30, titleAttr = 30, textAttr = 31, foundAttr = 113;
};
HelpState g;

void ResetHelp() {
  if (g.text.mode != TextMode::Closed) IgnoreResult(TextClose(g.text));
  g.helpOpen = false;
  g.header = {};
  g.frameAttr = g.titleAttr = 30;
  g.textAttr = 31;
  g.foundAttr = 113;
}
[[maybe_unused]] const bool kRegistered = RegisterStateReset(ResetHelp);

constexpr int kShownColumns = 78;
constexpr std::uint8_t kFormFeed = 12, kHelpBlock = 178;

// The viewer's form of a line read from the file.
void MakeShown(std::string& line, bool helpMode) {
  if (line.find(static_cast<char>(kFormFeed)) != std::string::npos) {
    line.assign(kShownColumns, '=');
  } else if (helpMode && line.compare(0, 4, "    ") == 0 &&
             line.find(static_cast<char>(kHelpBlock)) == std::string::npos) {
    line.erase(0, 4);
  }
}

// a..z upper-cased into out, which keeps its storage from line to line.
void UpperInto(const std::string& s, std::string& out) {
  out.resize(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = UpCase(s[i]);
}

// True when the first line end at or after `offset` is anything but a lone CR, so
// that lines are counted backwards by their LF.
bool LineEndsInLF(TextFile& f, std::int32_t offset) {
  RecordFile file = RecordFile::View(f.handle, f.name);
  std::vector<std::uint8_t> buf(4096);
  std::int64_t pos = offset;
  for (int chunk = 0; chunk < 256; ++chunk) {
    std::uint32_t done = 0;
    if (file.ReadAt(pos, buf.data(), static_cast<std::uint32_t>(buf.size()), done) != kIoOk || done == 0) {
      return true;
    }
    for (std::uint32_t i = 0; i < done; ++i) {
      if (buf[i] == 10) return true;
      if (buf[i] != 13) continue;
      if (i + 1 < done) return buf[i + 1] == 10;
      std::uint8_t next = 0;
      std::uint32_t got = 0;
      return file.ReadAt(pos + i + 1, &next, 1, got) == kIoOk && got == 1 && next == 10;
    }
    pos += done;
  }
  return true;
}

// What the viewer changes in the toolkit and gives back however it ends.
class ViewerScope {
 public:
  explicit ViewerScope(bool lfLineEnds)
      : rows_(CentreRows), lf_(LFLineEnds), depth_(ScreenDepth()) {
    CentreRows = false;
    LFLineEnds = lfLineEnds;
  }
  ~ViewerScope() {
    while (ScreenDepth() > depth_) PopScreen();
    CentreRows = rows_;
    LFLineEnds = lf_;
  }
  ViewerScope(const ViewerScope&) = delete;
  ViewerScope& operator=(const ViewerScope&) = delete;

 private:
  bool rows_, lf_;
  int depth_;
};

// Gives a text file open for input a buffer of `capacity` bytes, the logical position kept.
void SetTextCapacity(TextFile& f, std::size_t capacity) {
  if (f.capacity() == capacity || f.mode != TextMode::Input) return;
  const std::int32_t pos = TextFilePos(f);
  f.buffer.assign(capacity, 0);
  TextSeek(f, pos);
}

// The viewer reads through a buffer of 4096 bytes; the caller's buffer size comes
// back with the file where the viewer left it.
class BufferScope {
 public:
  explicit BufferScope(TextFile& f) : f_(f), old_(f.capacity()) { SetTextCapacity(f_, 4096); }
  ~BufferScope() {
    try {
      SetTextCapacity(f_, old_);
    } catch (...) {
      // A file that can no longer be positioned keeps the larger buffer.
    }
  }
  BufferScope(const BufferScope&) = delete;
  BufferScope& operator=(const BufferScope&) = delete;

 private:
  TextFile& f_;
  std::size_t old_;
};

class Viewer {
 public:
  Viewer(TextFile& f, bool helpMode) : f_(f), help_(helpMode) {}
  void Run(std::int32_t offset, std::string_view title);

 private:
  // Lines of the block are numbered from 1.
  int Count() const { return static_cast<int>(starts_.size()); }
  void ReadBlock();
  void Seek(std::int32_t offset) { TextSeek(f_, offset); }
  std::int32_t BackLines(int n);
  void Adjust();
  bool OnPage(std::int32_t lineStart) const;
  void WriteRow(int row, int line);
  void Draw();
  void ShowStatus();
  void Search(bool fresh);
  void Print();
  // True for Esc among the keys typed meanwhile (all of them are read).
  bool EscWaiting();

  TextFile& f_;
  bool help_;
  int rows_ = 25;
  int y1_ = 1, y2_ = 24, page_ = 22, blockLines_ = 110;
  std::int32_t blockOffset_ = 0;
  bool atEnd_ = true;
  std::vector<std::string> lines_;
  std::vector<std::int32_t> starts_;  // file offset of each block line
  int top_ = 1;
  // Lines are known by their file offset, so they stay themselves across block reads.
  std::int32_t shownTop_ = -1;  // the line in the first row as last drawn; -1 forces a full draw
  std::int32_t found_ = -1, prevFound_ = -1;
  std::string search_;
  std::string upper_;
};

void Viewer::ReadBlock() {
  blockOffset_ = TextFilePos(f_);
  std::size_t n = 0;
  while (static_cast<int>(n) < blockLines_ && !TextEof(f_)) {
    if (n == lines_.size()) lines_.emplace_back();
    if (n == starts_.size()) starts_.push_back(0);
    starts_[n] = TextFilePos(f_);
    TextReadLine(f_, lines_[n]);
    MakeShown(lines_[n], help_);
    ++n;
  }
  starts_.resize(n);
  lines_.resize(n);
  atEnd_ = TextEof(f_);
}

std::int32_t Viewer::BackLines(int n) {
  std::int32_t moved = 0;
  TextBackLines(f_, static_cast<std::uint16_t>(std::clamp(n, 0, 65535)), moved);
  return moved;
}

bool Viewer::OnPage(std::int32_t lineStart) const {
  for (int i = top_; i <= std::min(Count(), top_ + page_ - 1); ++i)
    if (starts_[static_cast<std::size_t>(i - 1)] == lineStart) return true;
  return false;
}

// Brings the block and top together again after a move: lines above the block are
// fetched by counting back from its start, lines below it by reading on from a line
// already held, and neither end of the file is passed.
void Viewer::Adjust() {
  if (top_ < 1) {
    if (blockOffset_ == 0) {
      top_ = 1;
    } else {
      Seek(blockOffset_);
      const std::int32_t m = BackLines(std::max(1 - top_, 2 * page_));
      ReadBlock();
      top_ = std::max(1, top_ + m);
    }
  }
  if (top_ + page_ - 1 > Count()) {
    if (!atEnd_ && Count() > 0) {
      // Read on from a page above top, so that Up still finds its line in the block.
      const int from = std::clamp(top_ - page_, 1, Count());
      Seek(starts_[static_cast<std::size_t>(from - 1)]);
      ReadBlock();
      top_ -= from - 1;
    }
    if (atEnd_ && Count() < page_ && blockOffset_ > 0) {
      // The block's lines do not fill a page: the last block of the file again.
      TextSeekEnd(f_);
      BackLines(blockLines_);
      ReadBlock();
      top_ = Count();
    }
    if (top_ + page_ - 1 > Count()) top_ = std::max(1, Count() - page_ + 1);
  }
  if (found_ >= 0 && !OnPage(found_)) found_ = -1;
}

void Viewer::WriteRow(int row, int line) {
  const int y = y1_ + row;
  if (line < 1 || line > Count()) {
    WriteAt(2, y, g.textAttr, "", kShownColumns);
    return;
  }
  const auto at = static_cast<std::size_t>(line - 1);
  std::string shown = lines_[at].substr(0, kShownColumns);
  // Byte 1 would start an attribute escape of the writer.
  std::replace(shown.begin(), shown.end(), kAttrEscape, ' ');
  WriteAt(2, y, starts_[at] == found_ ? g.foundAttr : g.textAttr, shown, kShownColumns);
}

void Viewer::Draw() {
  const std::int32_t topStart = starts_[static_cast<std::size_t>(top_ - 1)];
  // The box stands at columns 1..80 of the layout, shifted on wide screens.
  const int shift = CentreCols ? ColOffset : 0;
  if (shownTop_ >= 0 && page_ > 1 && top_ >= 2 && starts_[static_cast<std::size_t>(top_ - 2)] == shownTop_) {
    ScrollArea(2 + shift, y1_ + 1, 79 + shift, y2_ - 1, shifttype::Up);
    WriteRow(page_, top_ + page_ - 1);
  } else if (shownTop_ >= 0 && page_ > 1 && top_ < Count() && starts_[static_cast<std::size_t>(top_)] == shownTop_) {
    ScrollArea(2 + shift, y1_ + 1, 79 + shift, y2_ - 1, shifttype::Down);
    WriteRow(1, top_);
  } else {
    for (int row = 1; row <= page_; ++row) WriteRow(row, top_ + row - 1);
  }
  shownTop_ = topStart;
  for (int line = top_; line <= std::min(Count(), top_ + page_ - 1); ++line) {
    const std::int32_t start = starts_[static_cast<std::size_t>(line - 1)];
    if ((start == prevFound_ && prevFound_ != found_) || (start == found_ && found_ >= 0)) {
      WriteRow(line - top_ + 1, line);
    }
  }
  prevFound_ = found_;
}

void Viewer::ShowStatus() {
  StatusLine("~F~-find ~F3~-again ~P~-print document ~Esc~-exit", StatusAttr, StatusHiAttr);
}

bool Viewer::EscWaiting() {
  bool esc = false;
  while (Con().KeyPressed()) {
    const char c = Con().ReadKey();
    if (c == 0) {
      if (Con().KeyPressed()) Con().ReadKey();
    } else if (static_cast<std::uint8_t>(c) == key::kEsc) {
      esc = true;
    }
  }
  return esc;
}

void Viewer::Search(bool fresh) {
  if (fresh) {
    StatusLine("Search for: ", StatusAttr, StatusHiAttr);
    std::string text = search_;
    std::uint8_t exitKey = 0;
    // The field stands beside its prompt on the real bottom row, also on wide screens.
    const bool helpOff = HelpKeyOff, cols = CentreCols;
    HelpKeyOff = true;
    CentreCols = false;
    EditLine(text, 30, 30, 13, static_cast<std::uint8_t>(std::min(rows_, 255)), EnterEscKeys(), exitKey, "");
    HelpKeyOff = helpOff;
    CentreCols = cols;
    if (exitKey == key::kEsc) {
      ShowStatus();
      return;
    }
    search_ = UpStr(text);
  }
  if (search_.empty()) {
    ShowStatus();
    return;
  }
  StatusLine("Searching...", StatusAttr, StatusHiAttr);
  const std::int32_t noted = blockOffset_;
  int from = top_;
  if (found_ >= 0) {
    for (int i = 1; i <= Count(); ++i)
      if (starts_[static_cast<std::size_t>(i - 1)] == found_) from = i + 1;
  }
  int polled = 0;
  bool stopped = false;
  auto pollDue = [&] { return ++polled % 10 == 0 && EscWaiting(); };
  // First the lines of the block.
  for (int i = from; i <= Count() && !stopped; ++i) {
    UpperInto(lines_[static_cast<std::size_t>(i - 1)], upper_);
    if (upper_.find(search_) != std::string::npos) {
      found_ = starts_[static_cast<std::size_t>(i - 1)];
      if (i < top_ || i > top_ + page_ - 2) top_ = i - page_ / 2;
      Adjust();
      ShowStatus();
      return;
    }
    stopped = pollDue();
  }
  // Then the rest of the file, line by line, without keeping the lines; the reading
  // stands at the end of the block.
  std::string line;
  while (!stopped && !atEnd_ && !TextEof(f_)) {
    TextReadLine(f_, line);
    MakeShown(line, help_);
    UpperInto(line, upper_);
    if (upper_.find(search_) != std::string::npos) {
      // Back over the hit and half a page before it; the hit is the m-th line read.
      const std::int32_t m = BackLines(1 + page_ / 2);
      ReadBlock();
      found_ = starts_[static_cast<std::size_t>(std::clamp(m, 1, Count()) - 1)];
      top_ = 1;
      Adjust();
      ShowStatus();
      return;
    }
    stopped = pollDue();
  }
  found_ = -1;
  Seek(noted);
  ReadBlock();
  Adjust();
  if (!stopped) ContinueBox("Text not found");
  ShowStatus();
}

void Viewer::Print() {
  if (!PrinterError('1').empty()) return;
  std::string program;
  for (const char* name : {"lpr", "lp"}) {
    int err = 0;
    program = FindProgram(name, err);
    if (!program.empty()) {
      program = name;
      break;
    }
  }
  if (program.empty()) {
    MessageBox("Unable to print//No print command (lpr or lp) found");
    return;
  }
  // The whole file goes to the print command's input as it stands on disk; the
  // command is started directly, so nothing in the file's name reaches a shell.
  ProcessSpec spec;
  spec.program = program;
  spec.in = {StreamKind::File, f_.name, false};
  spec.out.kind = StreamKind::Pipe;
  spec.err.kind = StreamKind::Pipe;
  const ProcessResult result = RunProcess(spec);
  if (!result.started) {
    MessageBox("Unable to print//" + program + ": " + result.reason);
  } else if (result.status() != 0) {
    MessageBox("Unable to print//" + program + " ended with status " + IntToStr(result.status()));
  }
  Seek(blockOffset_);
  ReadBlock();
  Adjust();
}

void Viewer::Run(std::int32_t offset, std::string_view title) {
  ViewerScope scope(LineEndsInLF(f_, std::max(offset, 0)));
  // Geometry in whole ints; a box row is a byte, so a taller screen uses its first 255 rows.
  rows_ = std::min(ScrRows, 255);
  y1_ = 1;
  y2_ = rows_ - 1;
  page_ = std::max(1, rows_ - 3);
  blockLines_ = 5 * page_;
  Seek(offset);
  ReadBlock();
  if (Count() == 0) {
    MSGboxOBJ box;
    box.Init(EnterEscKeys());
    box.AddLine("There is nothing to display");
    box.AddButton("Ok");
    box.Run();
    box.Done();
    return;
  }
  if (Count() < page_) {
    y1_ = std::max(1, ((rows_ - 1) - Count() - 2) / 2);
    y2_ = y1_ + Count() + 1;
    page_ = Count();
    blockLines_ = 5 * page_;
    Seek(offset);
    ReadBlock();
  }
  PushScreen();
  WindowBox box;
  box.Init(1, static_cast<std::uint8_t>(y1_), 80, static_cast<std::uint8_t>(y2_), title);
  box.SetColours(g.frameAttr, g.frameAttr, g.titleAttr, 63, 0, 23, 7, 14);
  box.ClearArea();
  box.Draw(true);
  ShowStatus();
  top_ = 1;
  Draw();
  for (;;) {
    const ToolkitKey k = ReadToolkitKey();
    bool ignored = false;
    if (!k.extended) {
      switch (k.code) {
        case key::kEsc:
          return;
        case key::kEnter:
        case key::kSpace:
          top_ += page_;
          break;
        case 'F':
        case 'f':
          Search(true);
          break;
        case 'P':
        case 'p':
          Print();
          break;
        default:
          ignored = true;
      }
    } else {
      switch (k.code) {
        case key::kPgDn:
          found_ = -1;
          shownTop_ = -1;
          top_ += page_;
          break;
        case key::kF3:
          Search(false);
          break;
        case key::kUp:
          --top_;
          break;
        case key::kDown:
          ++top_;
          break;
        case key::kHome:
          found_ = -1;
          shownTop_ = -1;
          Seek(0);
          ReadBlock();
          top_ = 1;
          break;
        case key::kEnd:
          found_ = -1;
          shownTop_ = -1;
          TextSeekEnd(f_);
          BackLines(blockLines_);
          ReadBlock();
          top_ = std::max(1, Count() - page_ + 1);
          break;
        case key::kPgUp:
          found_ = -1;
          shownTop_ = -1;
          top_ -= page_;
          break;
        case key::kAltZ:
          if (AllowShell) {
            ShellOut();
          } else {
            ignored = true;
          }
          break;
        default:
          ignored = true;  // F1 among them: no help inside help
      }
    }
    Adjust();
    if (!ignored && Count() > 0) Draw();
  }
}

void ShowHelpTopic(std::uint8_t topic) {
  if (!g.helpOpen) return;
  std::int32_t offset = 0;
  if (topic >= 1 && topic <= 200) offset = g.header.Offsets[static_cast<std::size_t>(topic - 1)];
  ViewText(g.text, std::max(offset, 0), "Help", true);
}

}  // namespace

bool& HelpOpen = g.helpOpen;

void ContinueBox(std::string_view text) {
  MSGboxOBJ box;
  box.Init(EnterEscKeys());
  box.AddLine(text);
  box.AddButton("Continue");
  box.Run();
  box.Done();
}

void OpenHelpFile(const std::string& indexName, const std::string& textName) {
  CloseHelpFile();
  std::string dir, name, ext;
  SplitPath(indexName, dir, name, ext);
  const std::string shown = name + ext;
  RecordFile index;
  auto open = [&](const std::string& path) {
    index.Assign(ResolvedFileName(path));
    return index.Open(1, kModeReadShared) == kIoOk;
  };
  std::string foundDir = dir;
  if (!open(indexName)) {
    foundDir = ProgramDir();
    if (foundDir.empty() || !open(foundDir + name + ext)) {
      ContinueBox(shown + " file not found");
      return;
    }
  }
  HelpIndexHeader head{};
  std::uint32_t done = 0;
  const IoResult read = index.Read(RecordBytes(head).data(), sizeof head, done);
  IgnoreResult(index.Close());
  if (read != kIoOk || done < sizeof head) {
    ContinueBox(shown + " is corrupt");
    return;
  }
  if (head.Version != kHelpIndexVersion) {
    ContinueBox(shown + " has incorrect version number");
    return;
  }
  AssignText(g.text, ResolvedFileName(foundDir + textName), 4096);
  if (TextOpenRead(g.text) != kIoOk) return;
  g.header = head;
  g.helpOpen = true;
  SetHelpViewer(ShowHelpTopic);
}

void CloseHelpFile() {
  if (g.helpOpen) {
    IgnoreResult(TextClose(g.text));
    SetHelpViewer(nullptr);
  }
  g.helpOpen = false;
}

void ViewText(TextFile& f, std::int32_t offset, std::string_view title, bool helpMode) {
  BufferScope buffer(f);
  Viewer viewer(f, helpMode);
  viewer.Run(offset, title);
}

void SetViewerColours(std::uint8_t frame, std::uint8_t title, std::uint8_t text, std::uint8_t found) {
  g.frameAttr = frame;
  g.titleAttr = title;
  g.textAttr = text;
  g.foundAttr = found;
}

}  // namespace tvx
