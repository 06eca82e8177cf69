/*
 * Adds an area to Maximus by rebuilding its control file as text, and to PCBoard by appending to
 * the list files of one conference. In both classes PathExists does more than its name says: it
 * also collects what WriteArea needs, the insert position and template values for Maximus and the
 * conference record for PCBoard. WriteArea must therefore run after it, on the state that
 * InitRecord has cleared for the new area. Maximus holds the whole file in memory from the open
 * on, whereas PCBoard keeps CNAMES.@@@ open until CloseConfig.
 */
#include "bbs/textadders.h"

#include <algorithm>


#include "bbs/adderrules.h"
#include "common/filehelpers.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "config/ftrans.h"

namespace tvx {

namespace {

// The keyword of a trimmed line (its text before the first blank), upper-cased,
// and its value (the text after that blank, trimmed).
void SplitKeyword(const std::string& trimmed, std::string& keyword, std::string& value) {
  // Only a space splits, not a tab. "ACS Normal" gives "ACS" and "Normal"; a line without a space
  // is all keyword, as substr with npos takes the rest of the string.
  const std::size_t blank = trimmed.find(' ');
  keyword = UpStr(trimmed.substr(0, blank));
  value = blank == std::string::npos ? std::string() : TrimBlanksStr(trimmed.substr(blank + 1));
}

// A path of the configuration as a directory of ours: translated, with "/".
std::string AsDirectory(const std::string& path) {
  std::string dir = TranslatePath(path);
  AddSlash(dir, '/');
  return dir;
}

}  // namespace

// ---- Maximus ----

bool TAutoAdder_Maximus::OpenConfig() {
  ConfigClosed = false;
  fileName_ = BbsConfigFile("FILEAREA.CTL");
  RecordFile f(fileName_);
  if (ResetFile(f, 1, false) != kIoOk) return false;
  // The whole file is read at once: lines of any length, each with its line end.
  std::int64_t size = 0;
  CheckIo(f.Size(size), fileName_);
  std::string text(static_cast<std::size_t>(size), '\0');
  std::uint32_t done = 0;
  CheckIo(f.Read(text.data(), static_cast<std::uint32_t>(size), done), fileName_);
  CheckIo(f.Close(), fileName_);
  // Cut to what was really read, so a short read adds no zero bytes to the last line.
  text.resize(done);
  lines_.clear();
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find_first_of("\r\n", at);
    Line line;
    if (end == std::string::npos) {
      line.text = text.substr(at);
      at = text.size();
    } else {
      line.text = text.substr(at, end - at);
      // CR LF counts as one line end, a lone CR or LF as one of its own. "a\r\nb" gives "a" with
      // CR LF and "b" with an empty end, so joining text and end of all lines gives the file back
      // byte for byte.
      const std::size_t endLen = text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
      line.end = text.substr(end, endLen);
      at = end + endLen;
    }
    lines_.push_back(std::move(line));
  }
  return true;
}

void TAutoAdder_Maximus::CloseConfig() {
  // The file was read whole at the open; nothing stays open.
  ConfigClosed = true;
}

std::string TAutoAdder_Maximus::ConfigFileNames() { return BbsConfigDir() + "FILEAREA.CTL"; }

std::string TAutoAdder_Maximus::AreaReference() { return Area.AreaPath.str() + "FILES.BBS"; }

void TAutoAdder_Maximus::InitRecord() { TemplateRecord = TTemplateRecord{}; }

bool TAutoAdder_Maximus::PathExists() {
  const std::string path = Area.AreaPath.str();
  // Blocks are counted from 1 through the whole file, across divisions; 0 means no template.
  const std::uint16_t templ = Area.AreaWords[3];
  bool inDivision = false, inserted = false;
  std::size_t blocks = 0, lastDivisionEnd = 0;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const std::size_t count = i + 1;
    const std::string s = UpStr(TrimBlanksStr(lines_[i].text));
    std::string keyword, value;
    // Matches the start of the line, so "End FileArea" does not count as a block.
    if (s.starts_with("FILEAREA")) ++blocks;
    if (s.starts_with("FILEAREA") && templ != 0 && blocks == templ) {
      inDivision = true;
      // Moves the outer loop's index, so the template block is read once. The END line is passed
      // over by the outer step; without an END the block runs to the end of the file.
      for (++i; i < lines_.size(); ++i) {
        SplitKeyword(TrimBlanksStr(lines_[i].text), keyword, value);
        if (keyword == "END") break;
        if (keyword == "ACS") TemplateRecord.ACS = value;
        else if (keyword == "UPLOAD") TemplateRecord.Upload = value;
        else if (keyword == "DOWNLOAD") {
          // Stored in the form in which WriteArea compares the template's upload directory with
          // it.
          TemplateRecord.Download = UpStr(AsDirectory(value));
          if (SameBbsPath(value, path)) return true;
        }
      }
      continue;
    }
    if (s.find("DOWNLOAD") != std::string::npos) {
      SplitKeyword(TrimBlanksStr(lines_[i].text), keyword, value);
      if (SameBbsPath(value, path)) return true;
    } else if (inDivision && (s == "FILEDIVISIONEND" || s.find("FILEDIVISIONBEGIN") != std::string::npos)) {
      inDivision = false;
      // The template's division ends here, and the new block goes in front of this line. If the
      // line is the eighth, count is 8 and seven lines are copied first. The scan goes on, since a
      // later area may still have the same path.
      InsertLine = count - 1;
      inserted = true;
    }
    if (s == "FILEDIVISIONEND") lastDivisionEnd = count;
  }
  // Without such a place the block goes before the last FILEDIVISIONEND, or to the end of the file
  // if there is none. lastDivisionEnd counts from 1, which leaves 0 free for "none".
  if (!inserted) InsertLine = lastDivisionEnd == 0 ? lines_.size() : lastDivisionEnd - 1;
  return false;
}

bool TAutoAdder_Maximus::WriteArea() {
  const std::string path = Area.AreaPath.str();
  // A template that uploads into its own download directory means the same for the new area, so
  // Upload gets the new path; another upload directory is kept. Both sides are translated, closed
  // with a separator and upper-cased, so "c:\files\a" equals "C:\FILES\A\".
  const bool uploadFollows = TemplateRecord.Upload.empty() ||
                             UpStr(AsDirectory(TemplateRecord.Upload)) == TemplateRecord.Download;
  const std::string upload = uploadFollows ? path : TemplateRecord.Upload;
  // New lines end as the file's lines do (CR LF for a file without any).
  std::string lineEnd = "\r\n";
  for (const Line& l : lines_)
    if (!l.end.empty()) {
      lineEnd = l.end;
      break;
    }
  std::string out;
  auto put = [&](const std::string& text, const std::string& end) { out += text + end; };
  std::size_t i = 0;
  for (; i < lines_.size() && i < InsertLine; ++i) {
    // A last line without its end gets one before the new block follows it.
    put(lines_[i].text, lines_[i].end.empty() ? lineEnd : lines_[i].end);
  }
  // PlainText keeps line ends in a tag or description from starting keyword lines of their own.
  put("FileArea " + PlainText(Area.Tag.view()), lineEnd);
  put("Desc " + PlainText(Area.Description.view()), lineEnd);
  put("Download " + path, lineEnd);
  put("Upload " + PlainText(upload), lineEnd);
  put("FileList " + path + "FILES.BBS", lineEnd);
  put("ACS " + PlainText(TemplateRecord.ACS), lineEnd);
  put("End FileArea", lineEnd);
  put("", lineEnd);
  // The rest is copied unchanged, even a last line without an end.
  for (; i < lines_.size(); ++i) put(lines_[i].text, lines_[i].end);

  // The new text goes beside the file and over it in one step: a failure leaves
  // FILEAREA.CTL as it was.
  ConfigClosed = true;
  return WriteIntoPlace(fileName_, out.data(), out.size()) == kIoOk;
}

// ---- PCBoard ----

bool TAutoAdder_PCBoard::OpenConfig() { return OpenBbsRecordFile(config_, "CNAMES.@@@", 1); }

void TAutoAdder_PCBoard::CloseConfig() { CloseBbsFile(config_); }

std::string TAutoAdder_PCBoard::ConfigFileNames() { return BbsConfigDir() + "CNAMES.@@@"; }

std::string TAutoAdder_PCBoard::AreaReference() { return Area.AreaPath.str() + "DIR"; }

void TAutoAdder_PCBoard::InitRecord() { conference_.assign(kPcbConferenceSize, 0); }

bool TAutoAdder_PCBoard::PathExists() {
  // The template conference; what the file does not hold counts as empty. Existing
  // areas are not looked at.
  Word16 size{};
  std::uint32_t done = 0;
  CheckIo(config_.Seek(0), config_.Name());
  CheckIo(config_.Read(&size, 2, done), config_.Name());
  // A file too short for its leading size word counts as size 0, which leaves the list names empty
  // and makes WriteArea refuse.
  const std::size_t l = done == 2 ? size.get() : 0;
  // Never smaller than the full conference size, so ListName can read its fields whatever size the
  // file states.
  conference_.assign(std::max(l, kPcbConferenceSize), 0);
  if (l != 0) {
    // Conferences are counted from 0 after the two-byte size: template 1 at size 554 starts at 2 +
    // 554 = 556. The product is taken in 64 bits, as two 16-bit values can exceed a signed 32-bit
    // one.
    CheckIo(config_.Seek(2 + std::int64_t{Area.AreaWords[3]} * static_cast<std::int64_t>(l)), config_.Name());
    CheckIo(config_.Read(conference_.data(), static_cast<std::uint32_t>(l), done), config_.Name());
    // A record shorter than the two name fields leaves them empty.
    std::fill(conference_.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(done, l)),
              conference_.end(), std::uint8_t{0});
  }
  if (l < kPcbConferenceMin) std::fill(conference_.begin(), conference_.end(), std::uint8_t{0});
  return false;
}

std::string TAutoAdder_PCBoard::ListName(std::size_t at) const {
  // Stops at the field's width too, since a name that fills it has no NUL.
  std::size_t n = 0;
  while (n < kPcbListNameSize && conference_[at + n] != 0) ++n;
  const std::string name(conference_.begin() + static_cast<std::ptrdiff_t>(at),
                         conference_.begin() + static_cast<std::ptrdiff_t>(at + n));
  return TrimBlanksStr(name);
}

bool TAutoAdder_PCBoard::WriteArea() {
  const std::string path = Area.AreaPath.str();
  const std::string listing = path + "DIR";
  // Checked before a list is opened, so a refusal changes neither. The listing name is three
  // characters longer than the path, so the path may have at most 27.
  if (!PathFits(listing, 30, "DIR list listing file") || !PathFits(path, 30, "DIR list download path"))
    return false;
  const std::string dirList = ListName(kPcbDirListNameAt);
  if (dirList.empty()) return false;
  RecordFile list(ResolvedFileName(TranslatePath(dirList)));
  if (ResetFile(list, sizeof(DIRListRecord), false) != kIoOk) return false;
  DIRListRecord rec{};
  auto blankField = [](auto& field, std::string_view text) {
    field.fill(' ');
    std::copy_n(text.begin(), std::min(text.size(), field.size()), field.begin());
  };
  // Overlong text is cut to the field, which is acceptable for a description; the two paths were
  // measured above.
  blankField(rec.ListingFile, listing);
  blankField(rec.DownloadPath, path);
  blankField(rec.Description, PlainText(Area.Description.view()));
  rec.Blanks.fill(' ');
  rec.Flag = Area.KeepFiles == -1 ? 0 : 1;
  AppendRecord(list, rec);
  CloseBbsFile(list);

  const std::string pathList = ListName(kPcbPathListNameAt);
  // The path list is optional: with no name, or when it cannot be opened, the area still counts as
  // added, because the DIR record is already written.
  if (!pathList.empty()) {
    TextFile paths;
    AssignText(paths, ResolvedFileName(TranslatePath(pathList)));
    if (AppendText(paths) == kIoOk) {
      CheckIo(TextWriteLn(paths, path), paths.name);
      CheckIo(TextClose(paths), paths.name);
    }
  }
  return true;
}

}  // namespace tvx
