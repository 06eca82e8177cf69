/*
 * Appends one new area record to a BBS's file of fixed-size records. The shared template class
 * opens the file, clears Record, scans the stored paths for the new one and picks up the template
 * record on the way, then lets the subclass overwrite the fields that differ before appending. The
 * scan must therefore come before the write, because Record carries the template's other bytes
 * from one to the other. RemoteAccess adds a second file to this, which maps area numbers to
 * record positions.
 */
#include "bbs/recordadders.h"

#include <string_view>

#include "bbs/adderrules.h"
#include "common/strings.h"

namespace tvx {

// ---- the shared record-file adder ----

template <typename R>
bool TRecordFileAdder<R>::OpenConfig() {
  // Reads, writes and seeks count in units of sizeof(R), so R must keep exactly the size of the
  // record on disk.
  return OpenBbsRecordFile(Config, fileName_, sizeof(R));
}

template <typename R>
void TRecordFileAdder<R>::CloseConfig() {
  CloseBbsFile(Config);
}

template <typename R>
std::string TRecordFileAdder<R>::ConfigFileNames() {
  return BbsConfigDir() + fileName_;
}

template <typename R>
void TRecordFileAdder<R>::InitRecord() {
  // If no template is found, the fields that FillRecord leaves alone are written as zero, not as
  // remains of an earlier area.
  Record = R{};
}

template <typename R>
bool TRecordFileAdder<R>::PathExists() {
  // The scan also loads Record with the record at the template's position, so this is more than a
  // test.
  return ScanForPath(Config, Record, TemplateArea(), NewPath(),
                     [this](const R& rec) { return StoredPath(rec); });
}

template <typename R>
bool TRecordFileAdder<R>::WriteArea() {
  // Filling comes before the append, so a path that does not fit leaves the file unchanged.
  if (!FillRecord()) return false;
  AppendRecord(Config, Record);
  return true;
}

namespace {

// A length-prefixed text up to a NUL it may hold.
template <std::size_t N>
std::string TextBeforeNul(const PString<N>& s) {
  const std::string_view v = s.view();
  // Without a NUL, find gives npos and substr keeps the whole text.
  return std::string(v.substr(0, v.find('\0')));
}

// The template's upload path is to follow the new download path: empty (when
// `emptyFollows`), or the same as its download path.
bool UploadFollows(std::string_view upload, std::string_view download, bool emptyFollows) {
  if (emptyFollows && upload.empty()) return true;
  // Letter case is ignored, so "c:\t" follows "C:\T". Two empty paths also match here, even when
  // emptyFollows is false.
  return UpStr(upload) == UpStr(download);
}

template <std::size_t N>
void SetName(PString<N>& field, const PString<55>& description) {
  field = PlainText(description.view());
}

}  // namespace

std::string RenegadeListingName(std::string_view tag) {
  // The cut comes before the replacement: "MY.ECHO+X" is shortened to "MY.ECHO+" and then becomes
  // "MY_ECHO_".
  std::string name = PlainText(tag.substr(0, 8));
  for (char& c : name)
    if (std::string_view("&*+,./:;<=>?[\\]|").find(c) != std::string_view::npos) c = '_';
  return name;
}

// ---- RemoteAccess ----

bool TAutoAdder_RA::OpenConfig() {
  // Only the area file is required. Whether index_ is open decides later how the template is found
  // and how the new number is chosen.
  if (!TRecordFileAdder::OpenConfig()) return false;
  // Without its index the area file is used alone.
  if (!OpenBbsRecordFile(index_, "FILES.RDX", 2)) index_ = RecordFile();
  return true;
}

void TAutoAdder_RA::CloseConfig() {
  CloseBbsFile(index_);
  TRecordFileAdder::CloseConfig();
}

std::string TAutoAdder_RA::ConfigFileNames() { return BbsConfigDir() + "FILES.RA,FILES.RDX"; }

void TAutoAdder_RA::InitRecord() {
  TRecordFileAdder::InitRecord();
  // The scan only ever raises this value, so it has to start from zero for each area.
  highestNumber_ = 0;
}

bool TAutoAdder_RA::PathExists() {
  // With the index the template is the area of that number, else the record at
  // that position.
  const std::uint16_t wanted = TemplateArea();
  const bool byNumber = index_.IsOpen();
  return ScanForPath<RAFileArea>(
      Config, NewPath(), [this](const RAFileArea& rec) { return StoredPath(rec); },
      [&](std::uint32_t pos, const RAFileArea& rec) {
        if (rec.AreaNumber > highestNumber_) highestNumber_ = rec.AreaNumber;
        // A wanted number of 0 means no template. With the index, 7 selects the record numbered 7
        // even if it stands second; without it, 3 selects the third record whatever its number.
        if (wanted != 0 && (byNumber ? rec.AreaNumber == wanted : pos == wanted)) Record = rec;
      });
}

bool TAutoAdder_RA::WriteArea() {
  // Without the index the number follows the highest one scanned: 4, 9 and 2 give 10.
  std::uint16_t number = static_cast<std::uint16_t>(highestNumber_ + 1);
  if (index_.IsOpen()) {
    // The first unused area number, or one past the last.
    CheckIo(index_.Seek(0), index_.Name());
    number = 0;
    // Word n of the index belongs to area number n, and zero marks it unused. Words 3, 0, 5 give
    // number 2; words 1, 2 run out at the third read, which gives 3.
    for (std::uint16_t pos = 1; number == 0; ++pos) {
      Word16 word{};
      std::uint32_t done = 0;
      CheckIo(index_.Read(&word, 1, done), index_.Name());
      if (done == 0 || word == 0) number = pos;
    }
  }
  // FillRecord does not touch the number, and AreaNumber() later reports it from Record.
  Record.AreaNumber = number;
  if (!FillRecord()) return false;
  const std::int64_t before = AppendRecord(Config, Record);
  if (index_.IsOpen()) {
    // AppendRecord returns the record count before the append, while the index stores positions
    // from 1. With five old records the new one is entered as 6.
    const Word16 recordNumber = static_cast<std::uint16_t>(before + 1);
    // Seeking counts from zero. For a number one past the last word this is the end of the index,
    // and the write extends it.
    CheckIo(index_.Seek(number - 1), index_.Name());
    std::uint32_t done = 0;
    CheckIo(index_.Write(&recordNumber, 1, done), index_.Name());
    if (done != 1) RunTimeError(kErrDiskWrite, index_.Name());
  }
  return true;
}

std::uint16_t TAutoAdder_RA::AreaNumber() { return Record.AreaNumber; }

std::string TAutoAdder_RA::StoredPath(const RAFileArea& rec) const { return rec.DownloadPath.str(); }

bool TAutoAdder_RA::FillRecord() {
  // Tested before any field is changed; a false result makes WriteArea stop before the append.
  if (!PathFits(NewPath(), 40, "FILES.RA download path")) return false;
  SetName(Record.Name, Area.Description);
  Record.DownloadPath = NewPath();
  return true;
}

// ---- Renegade ----

std::string TAutoAdder_Renegade::AreaReference() {
  return BbsConfigDir() + RenegadeListingName(Area.Tag.view()) + ".DIR";
}

std::string TAutoAdder_Renegade::StoredPath(const RenegadeFileArea& rec) const {
  return rec.DownloadPath.str();
}

bool TAutoAdder_Renegade::FillRecord() {
  if (!PathFits(NewPath(), 40, "FBASES.DAT download path")) return false;
  // Must be decided while Record still holds the template's download path. An empty upload path
  // stays empty here unless the download path is empty too.
  const bool upload = UploadFollows(Record.UploadPath.view(), Record.DownloadPath.view(), false);
  SetName(Record.Name, Area.Description);
  Record.ListingFile = RenegadeListingName(Area.Tag.view());
  Record.DownloadPath = NewPath();
  if (upload) Record.UploadPath = NewPath();
  return true;
}

// ---- ProBoard ----

std::string TAutoAdder_ProBoard::AreaReference() { return NewPath() + "FILES.BBS"; }

std::string TAutoAdder_ProBoard::StoredPath(const ProBoardFileArea& rec) const {
  return CharArrayText(rec.DownloadPath);
}

bool TAutoAdder_ProBoard::FillRecord() {
  const std::string listing = NewPath() + "FILES.BBS";
  // The listing is the path plus nine characters, so this one check covers the shorter download
  // path as well.
  if (!PathFits(listing, 80, "FILECFG.PRO listing file")) return false;
  SetCharArray(Record.Name, PlainText(Area.Description.view()));
  SetCharArray(Record.ListingFile, listing);
  SetCharArray(Record.DownloadPath, NewPath());
  return true;
}

// ---- SpitFire ----

std::string TAutoAdder_SpitFire::AreaReference() { return NewPath() + "SFFILES.BBS"; }

std::string TAutoAdder_SpitFire::StoredPath(const SpitFireFileArea& rec) const {
  return TextBeforeNul(rec.DownloadPath);
}

bool TAutoAdder_SpitFire::FillRecord() {
  // Compared before DownloadPath is overwritten. Unlike Renegade, an empty upload path also takes
  // the new path.
  const bool upload = UploadFollows(Record.UploadPath.view(), Record.DownloadPath.view(), true);
  SetName(Record.Name, Area.Description);
  Record.DownloadPath = NewPath();
  if (upload) Record.UploadPath = NewPath();
  return true;
}

// ---- TAG ----

std::string TAutoAdder_TAG::AreaReference() { return NewPath() + "FILES"; }

std::string TAutoAdder_TAG::StoredPath(const TAGFileArea& rec) const { return rec.DownloadPath.str(); }

bool TAutoAdder_TAG::FillRecord() {
  if (!PathFits(NewPath(), 30, "FBOARDS.DAT download path")) return false;
  const bool upload = UploadFollows(Record.UploadPath.view(), Record.DownloadPath.view(), true);
  SetName(Record.Name, Area.Description);
  // The same name that AreaReference() appends to the area's path.
  Record.ListingBase = "FILES";
  Record.DownloadPath = NewPath();
  if (upload) Record.UploadPath = NewPath();
  return true;
}

// ---- QuickBBS ----

std::string TAutoAdder_QuickBBS::AreaReference() { return NewPath() + "FILES.BBS"; }

std::string TAutoAdder_QuickBBS::StoredPath(const QuickBBSFileArea& rec) const {
  return rec.DownloadPath.str();
}

bool TAutoAdder_QuickBBS::FillRecord() {
  SetName(Record.Name, Area.Description);
  Record.DownloadPath = NewPath();
  return true;
}

// The member definitions of the template are in this source file, so each record type needs an
// instantiation here or its adder will not link. That includes ShotGunFileArea, whose adder is
// implemented elsewhere.
template class TRecordFileAdder<RAFileArea>;
template class TRecordFileAdder<RenegadeFileArea>;
template class TRecordFileAdder<ProBoardFileArea>;
template class TRecordFileAdder<SpitFireFileArea>;
template class TRecordFileAdder<TAGFileArea>;
template class TRecordFileAdder<QuickBBSFileArea>;
template class TRecordFileAdder<ShotGunFileArea>;

}  // namespace tvx
