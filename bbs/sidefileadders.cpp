/*
 * Adds areas for BBS packages where the record size is known only at run time or a second file
 * must change along with the area file. Concord keeps the bytes beyond its known fields and then
 * raises a count in CONFIG.DAT. TriBBS prepares a widened copy of the user file, appends the area
 * and then swaps the copy in. ShotGun appends the same record to the main file and to a group
 * file. In each, PathExists also loads the template that WriteArea builds on, so it has to run
 * first.
 */
#include "bbs/sidefileadders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "bbs/adderrules.h"
#include "common/crc32.h"
#include "common/filehelpers.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/signals.h"
#include "common/strings.h"
#include "config/filearea.h"

namespace tvx {

// ---- Concord ----

std::string ConcordFileBaseName(std::string_view tag) { return HexLong(~StrCRC32(UpStr(tag))); }

bool TAutoAdder_Concord::OpenConfig() {
  // InitRecord, PathExists and FileImage size their buffers by this value, so the file must be
  // opened before they run.
  recSize_ = FileAreaList.FileAreaHdr.BbsRecSize;
  if (recSize_ == 0) return false;  // no record size: the file cannot be read
  return OpenBbsRecordFile(config_, "FAREAS.DAT", recSize_);
}

void TAutoAdder_Concord::CloseConfig() { CloseBbsFile(config_); }

std::string TAutoAdder_Concord::ConfigFileNames() { return BbsConfigDir() + "FAREAS.DAT"; }

void TAutoAdder_Concord::InitRecord() {
  Record = ConcordFileArea{};
  // tail_ holds the part of a file record that lies beyond the struct. It is empty when the record
  // is no longer than the struct.
  tail_.assign(recSize_ > sizeof(Record) ? recSize_ - sizeof(Record) : 0, 0);
}

std::vector<std::uint8_t> TAutoAdder_Concord::FileImage() const {
  const auto bytes = RecordBytes(Record);
  std::vector<std::uint8_t> image(bytes.begin(), bytes.end());
  // The image gets exactly recSize_ bytes: a shorter record loses the end of the struct, a longer
  // one gains room for the tail. The copy below relies on tail_ being exactly recSize_ -
  // sizeof(Record) long, as InitRecord and FromFileImage both make it.
  image.resize(recSize_);
  if (recSize_ > sizeof(Record)) std::copy(tail_.begin(), tail_.end(), image.begin() + sizeof(Record));
  return image;
}

void TAutoAdder_Concord::FromFileImage(const std::vector<std::uint8_t>& image, ConcordFileArea& rec,
                                       std::vector<std::uint8_t>& tail) const {
  // At least a full struct is provided, so decoding a short record does not read past the buffer
  // and its missing fields become zero.
  std::vector<std::uint8_t> whole(std::max<std::size_t>(image.size(), sizeof(rec)), 0);
  std::copy(image.begin(), image.end(), whole.begin());
  DecodeRecord(whole.data(), rec);
  tail.assign(whole.begin() + sizeof(rec), whole.end());
}

bool TAutoAdder_Concord::PathExists() {
  CheckIo(config_.Seek(0), config_.Name());
  std::vector<std::uint8_t> image(recSize_);
  ConcordFileArea rec{};
  std::vector<std::uint8_t> tail;
  const std::uint16_t templ = Area.AreaWords[3];
  // Positions count from 1 to match the template number, so a template of 0 is never reached and
  // Record stays zeroed.
  for (std::uint32_t pos = 1;; ++pos) {
    std::uint32_t done = 0;
    CheckIo(config_.Read(image.data(), 1, done), config_.Name());
    if (done == 0) return false;
    FromFileImage(image, rec, tail);
    if (pos == templ) {
      Record = rec;
      tail_ = tail;
    }
    if (SameBbsPath(rec.DownloadPath.str(), Area.AreaPath.str())) return true;
  }
}

bool TAutoAdder_Concord::WriteArea() {
  const std::string path = Area.AreaPath.str();
  Record.Name = PlainText(Area.Tag.view());
  Record.DownloadPath = path;
  Record.FileBaseName = ConcordFileBaseName(Area.Tag.view());
  Record.ListingFile = path + "FILES.BBS";
  const std::vector<std::uint8_t> image = FileImage();
  std::int64_t count = 0;
  // The record size is not fixed in the type, so the append is done by hand. Size counts in
  // records, and seeking to that count lands at the end.
  CheckIo(config_.Size(count), config_.Name());
  CheckIo(config_.Seek(count), config_.Name());
  std::uint32_t done = 0;
  CheckIo(config_.Write(image.data(), 1, done), config_.Name());
  if (done != 1) RunTimeError(kErrDiskWrite, config_.Name());
  return true;
}

std::string TAutoAdder_Concord::AreaReference() {
  // WriteArea leaves AreaFlags alone, so this flag is inherited from the template.
  if (Record.AreaFlags & kConcordNoFileBase) return "";
  // The file base the BBS uses for the area: the name written into the record.
  return FileAreaList.FileAreaHdr.BbsPath2.str() + Record.FileBaseName.str();
}

void TAutoAdder_Concord::AfterWrite() {
  RecordFile f;
  // Opened in units of one byte, so the seek offset and the length 4 are bytes. If the file cannot
  // be opened, the count is simply left out.
  if (!OpenBbsRecordFile(f, "CONFIG.DAT", 1)) return;
  Word32 count{};
  std::uint32_t done = 0;
  CheckIo(f.Seek(kConcordAreaCountAt), f.Name());
  CheckIo(f.Read(&count, 4, done), f.Name());
  // A file too short to hold the count is not changed.
  if (done == 4) {
    count = count + 1;
    // The read has moved the position on by four bytes, so it must be set back before writing.
    CheckIo(f.Seek(kConcordAreaCountAt), f.Name());
    CheckIo(f.Write(&count, 4, done), f.Name());
    if (done != 4) RunTimeError(kErrDiskWrite, f.Name());
  }
  CloseBbsFile(f);
}

// ---- TriBBS ----

bool TAutoAdder_TriBBS::OpenConfig() { return OpenBbsRecordFile(config_, "FAREA.DAT", sizeof(TriBBSFileArea)); }

void TAutoAdder_TriBBS::CloseConfig() {
  CloseBbsFile(config_);
  // A copy not put in place (the area was not written) goes again.
  if (!widened_.empty()) IgnoreResult(EraseFile(widened_));
  widened_.clear();
}

std::string TAutoAdder_TriBBS::ConfigFileNames() { return BbsConfigDir() + "FAREA.DAT"; }

std::string TAutoAdder_TriBBS::AreaReference() { return Area.AreaPath.str() + "FILES.LST"; }

// PathExists and WriteArea dereference Record, so it has to be created before either runs.
void TAutoAdder_TriBBS::InitRecord() { Record = std::make_unique<TriBBSFileArea>(); }

bool TAutoAdder_TriBBS::PathExists() {
  return ScanForPath(config_, *Record, Area.AreaWords[3], Area.AreaPath.str(),
                     [](const TriBBSFileArea& rec) { return CharArrayText(rec.DownloadPath); });
}

void TAutoAdder_TriBBS::WarnUserFile(std::uint8_t code) {
  Log(4, Main, '?', "Warn Unable to rename " + BbsConfigDir() + "USERS.SPF file. IO error " + IntToStr(code));
  Log(4, Main, '!', "Warn USERS.SPF file not updated.");
}

// Writes a copy of USERS.SPF in which each user record has one more byte. It must run before the
// area is appended, since the current area count is the old record width. True with an empty
// widened_ means there is no user file; false means the area must not be added.
bool TAutoAdder_TriBBS::WidenUserFile() {
  widened_.clear();
  std::int64_t areas = 0;
  CheckIo(config_.Size(areas), config_.Name());
  const std::string users = BbsConfigFile("USERS.SPF");
  RecordFile in(users);
  const IoResult rc = in.Open(1, kModeReadShared);
  if (rc == kIoFileNotFound) {
    WarnUserFile(rc);  // no users to widen: the area is added all the same
    return true;
  }
  if (rc != kIoOk) {
    WarnUserFile(rc);
    return false;
  }
  const std::size_t width = static_cast<std::size_t>(areas);  // one byte per area before the new one
  std::int64_t size = 0;
  CheckIo(in.Size(size), users);
  // The file must consist of whole user records: with 3 areas, 9 bytes are three users and 10
  // bytes are refused. Without areas only an empty file passes, and the width test keeps the
  // remainder from dividing by zero.
  if ((width == 0 && size != 0) || (width != 0 && size % static_cast<std::int64_t>(width) != 0)) {
    IgnoreResult(in.Close());
    WarnUserFile(kIoGeneralFailure);
    return false;
  }
  std::string temp;
  // The copy is made in the directory of USERS.SPF so that it can later be renamed over it within
  // one file system.
  const int fd = CreateTempFile(users.substr(0, users.rfind('/') + 1) + "TVX", temp, {.mode = 0600});
  if (fd < 0) {
    IgnoreResult(in.Close());
    WarnUserFile(IoResultFromErrno(errno, users));
    return false;
  }
  // Whole user records in large blocks, each followed by its new zero byte.
  bool ok = CopyOwnerAndMode(in.Handle(), fd) == kIoOk;
  // About 1 MiB is read at a time, but at least one record. For a width of 3 that is 349525
  // records. A width of 0 comes only with an empty file, so the loop and its division are not
  // reached.
  const std::size_t perBlock = width == 0 ? 0 : std::max<std::size_t>(1, (1u << 20) / width);
  std::vector<std::uint8_t> block(perBlock * width), out(perBlock * (width + 1));
  std::int64_t left = size;
  while (ok && left > 0) {
    const std::size_t want = std::min<std::size_t>(block.size(), static_cast<std::size_t>(left));
    std::uint32_t got = 0;
    // A short read counts as a failure. The amount wanted is a multiple of the width, so no record
    // is split between blocks.
    ok = in.Read(block.data(), static_cast<std::uint32_t>(want), got) == kIoOk && got == want;
    const std::size_t records = got / width;
    for (std::size_t r = 0; ok && r < records; ++r) {
      // Each record moves up by one byte for every record before it. With a width of 3, record 2
      // goes from offset 6 to 8 and its new byte is at 11.
      std::memcpy(out.data() + r * (width + 1), block.data() + r * width, width);
      out[r * (width + 1) + width] = 0;
    }
    std::size_t written = 0;
    ok = ok && WriteAllBytes(fd, out.data(), records * (width + 1), written) == 0;
    left -= static_cast<std::int64_t>(want);
  }
  // The data is flushed before the copy can replace the only user file.
  ok = ok && ::fsync(fd) == 0;
  // close stands first in the expression so that the descriptor is released even after an earlier
  // failure.
  ok = (::close(fd) == 0) && ok;
  IgnoreResult(in.Close());
  if (!ok) {
    IgnoreResult(EraseFile(temp));
    WarnUserFile(kIoDiskWrite);
    return false;
  }
  // From here on CloseConfig erases the copy unless WriteArea has put it in place and cleared the
  // name.
  widened_ = temp;
  return true;
}

bool TAutoAdder_TriBBS::WriteArea() {
  TriBBSFileArea& rec = *Record;
  const std::string path = Area.AreaPath.str();
  SetCharArray(rec.Name, PlainText(Area.Description.view().substr(0, 40)));
  SetCharArray(rec.DownloadPath, path);
  SetCharArray(rec.ListingFile, path + "FILES.LST");
  // The widened user file is made first; the area follows only with it.
  if (!WidenUserFile()) return false;
  // Everything the rename needs is ready before the area is appended, so only the
  // rename itself stands between the two changes, and an end signal (Ctrl-C, a
  // shutdown's SIGTERM) is held back over both: the area and its user byte come
  // together. (Two files cannot change in one step; only a crash can part them.)
  const std::string users = BbsConfigFile("USERS.SPF");
  EndSignalHold hold;
  std::int64_t before = 0;
  // The old record count is where the file is cut again if the rename fails.
  CheckIo(config_.Size(before), config_.Name());
  AppendRecord(config_, rec);
  // There was no user file, so the area alone completes the change.
  if (widened_.empty()) return true;
  if (!RenameConfigOver(widened_, users)) {
    // Users without the new byte would be misaligned: take the area back.
    WarnUserFile(IoResultFromErrno(errno, users));
    CheckIo(config_.Seek(before), config_.Name());
    // Truncation cuts at the current position, which is why the seek comes first.
    CheckIo(config_.Truncate(), config_.Name());
    return false;
  }
  // The copy is now USERS.SPF itself, so CloseConfig has nothing left to erase.
  widened_.clear();
  return true;
}

// ---- ShotGun ----

std::string ShotGunGroupFileName(std::uint16_t number) {
  // Number 12 gives "FA000012.DAT", and 0 gives the main area file.
  return "FA" + PadLeft(IntToStr(number), 6, '0') + ".DAT";
}

void TAutoAdder_ShotGun::InitRecord() {
  TRecordFileAdder::InitRecord();
  highestNumber_ = 0;
  // extra2_ remains 0 when the record's group file cannot be opened.
  extra1_ = extra2_ = 0;
}

bool TAutoAdder_ShotGun::PathExists() {
  // The template is the area of that number; every record counts for the highest.
  const std::uint16_t wanted = TemplateArea();
  return ScanForPath<ShotGunFileArea>(
      Config, NewPath(), [this](const ShotGunFileArea& rec) { return StoredPath(rec); },
      [&](std::uint32_t, const ShotGunFileArea& rec) {
        if (rec.AreaNumber > highestNumber_) highestNumber_ = rec.AreaNumber;
        if (wanted != 0 && rec.AreaNumber == wanted) Record = rec;
      });
}

std::string TAutoAdder_ShotGun::StoredPath(const ShotGunFileArea& rec) const { return rec.DownloadPath.str(); }

bool TAutoAdder_ShotGun::FillRecord() {
  const std::string listing = NewPath() + RenegadeListingName(Area.Tag.view().substr(0, 12));
  // Both lengths are checked before Record is touched or anything is written.
  if (!PathFits(NewPath(), 40, "FA000000.DAT download path") ||
      !PathFits(listing, 50, "FA000000.DAT listing base"))
    return false;
  // The scan must have seen the records first: a highest number of 9 gives 10.
  Record.AreaNumber = static_cast<std::uint16_t>(highestNumber_ + 1);
  Record.Name = PlainText(Area.Description.view());
  Record.ListingBase = listing;
  Record.DownloadPath = NewPath();
  Record.Tag = PlainText(Area.Tag.view());
  Record.Zero165 = 0;
  Record.Zero167 = 0;
  return true;
}

bool TAutoAdder_ShotGun::WriteArea() {
  if (!FillRecord()) return false;
  // The count before the append is also the new record's position counted from zero.
  extra1_ = static_cast<std::int32_t>(AppendRecord(Config, Record));
  // The group comes from the template; without one the zeroed record leads here.
  if (Record.GroupFile == 0) {
    // FA000000.DAT is its own group file: the record stands there once.
    extra2_ = extra1_;
    return true;
  }
  RecordFile group(BbsConfigFile(ShotGunGroupFileName(Record.GroupFile)));
  // The group file is optional: if it does not open, the area still counts as added.
  if (ResetFile(group, sizeof(ShotGunFileArea), true) == kIoOk) {
    extra2_ = static_cast<std::int32_t>(AppendRecord(group, Record));
    CloseBbsFile(group);
  }
  return true;
}

std::string TAutoAdder_ShotGun::AreaReference() { return Record.ListingBase.str(); }
std::uint16_t TAutoAdder_ShotGun::AreaNumber() { return Record.AreaNumber; }
std::int32_t TAutoAdder_ShotGun::Extra1() { return extra1_; }
std::int32_t TAutoAdder_ShotGun::Extra2() { return extra2_; }

}  // namespace tvx
