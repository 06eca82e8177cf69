/*
 * Enters an installed file in its area's lists and removes the versions it supersedes.
 * UpdateFileLists builds a FileListUpdate whose Run derives the masks, gathers removal candidates,
 * writes the entry, erases the candidates and can add a DESCRIPT.ION line. The steps share
 * removals_: it is filled and trimmed first, handed to FilesBBSobj while writing and emptied by
 * the erasing step, so their order matters. File data comes from the InstFile globals, CurTic and
 * CurFArea. Listings are written through InstFileDir, while candidates are gathered and erased in
 * dest_.
 */
#include "fileecho/filelists.h"

#include <algorithm>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bbs/bbsobj.h"
#include "common/dosattr.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/longtext.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "config/areacache.h"
#include "config/filearea.h"
#include "config/records/config.h"
#include "config/records/datarecords.h"
#include "config/records/ticrec.h"
#include "fileecho/archive.h"
#include "fileecho/ticstate.h"

namespace tvx {

namespace {

constexpr std::size_t kMaxRemovals = 99;
constexpr const char* kListingNames[] = {"FILES.BBS", ")(.ID",     "FILES.TMP", "FILES.DAT", "FILES.IDX",
                                         "FILES.INX", "FILES.DMP", "FILES.BAK", "FILES.TVX", "DIR.BBS"};

// Names that pass this test never enter the removal list. The installed file has to be among them
// because its own name fits a mask made from it.
bool IsProtected(const std::string& name) {
  const std::string upper = UpStr(name);
  if (upper == UpStr(InstFileName)) return true;
  if (name == kDosAttrStateName || name == kDosAttrLockName) return true;  // the attribute stand-in's files
  return std::any_of(std::begin(kListingNames), std::end(kListingNames), [&](const char* n) { return upper == n; });
}

// A "?" of the old-version mask stands for a digit: the name matches place by place.
bool MatchesDigitMask(const std::string& mask, const std::string& name) {
  // There is no "*" here and the lengths must agree: "NODE?.ZIP" takes "node3.zip" but neither
  // "NODEX.ZIP" nor "NODE12.ZIP".
  if (mask.size() != name.size()) return false;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] == '?') {
      if (name[i] < '0' || name[i] > '9') return false;
    } else if (UpStr(std::string(1, mask[i])) != UpStr(std::string(1, name[i]))) {
      return false;
    }
  }
  return true;
}

std::string WithSlash(std::string d) {
  if (!d.empty() && d.back() != '/') d += '/';
  return d;
}

}  // namespace

void CleanListDescription(StringRecord& d) {
  if (!Cfg) return;
  // This comes before the character sets because modes 1 and 3 include ESC, which the pattern
  // needs to match.
  if (Cfg->StripAnsiDesc) TextDeletePattern(d, "\x1b*[mDHJK]");
  CharSet set{};
  switch (Cfg->DescCleanMode) {
    case 1:
    case 3:
      for (int c = 0; c < 32; ++c)
        if (c != '\r') set.include(static_cast<std::uint8_t>(c));
      for (int c = 128; c < 256; ++c) set.include(static_cast<std::uint8_t>(c));
      break;
    case 2:
      set.include('\n');
      set.include('\r');
      break;
    default:
      set.include('\n');
      break;
  }
  TextUnwrap(d, set);
  if (Cfg->DescJoinLines) {
    CharSet cr{};
    cr.include('\r');
    TextUnwrap(d, cr);
  }
  // Repeated until no pair is left, since replacing a pair in a longer run can leave another.
  if (Cfg->DescCollapseLines)
    while (TextPos(d, "\r\r") >= 0) TextReplacePattern(d, "\r\r", "\r", 2001);
  for (const PString<20>* p : {&Cfg->DescStrip1, &Cfg->DescStrip2, &Cfg->DescStrip3})
    if (!p->empty()) TextDeletePattern(d, p->view());
}

bool IsSafeReplacesMask(const std::string& mask) {
  std::size_t fixed = 0, questions = 0;
  for (char c : mask) {
    if (c == '?') ++questions;
    else if (c != '*') ++fixed;
  }
  // Only the first "*" matters, as later ones stand further right. "ABC*.ZIP" passes with 7 fixed
  // characters and its "*" at index 3; "AB*.ZIP" fails because its "*" is at index 2.
  const std::size_t star = mask.find('*');
  return fixed >= 4 && questions <= 4 && (star == std::string::npos || star + 1 >= 4);  // place 4 or later
}

std::string OldVersionMask(const std::string& name) {
  std::string mask = name;
  for (char& c : mask)
    if (c >= '0' && c <= '9') c = '?';
  return mask;
}

FileListUpdate::FileListUpdate(std::string destination, std::int8_t keep, bool honourReplaces, bool filesBbs)
    : dest_(WithSlash(std::move(destination))), keep_(keep), honourReplaces_(honourReplaces), filesBbs_(filesBbs) {}

void FileListUpdate::Run() {
  std::string replacesMask;
  if (honourReplaces_ && CurTic && !CurTic->Replaces.empty() && IsSafeReplacesMask(CurTic->Replaces.str()))
    replacesMask = CurTic->Replaces.str().substr(0, 12);
  // With a positive keep the mask finds old versions on disk; with 0 it only goes to AddFile, and
  // with a negative keep it stays empty.
  if (keep_ > 0) oldMask_ = OldVersionMask(InstFileName).substr(0, 12);
  else if (keep_ == 0) oldMask_ = "????????.???";
  UpdateListsAndFiles(replacesMask, oldMask_);
  if (Cfg && Cfg->WriteDescriptIon) AppendDescriptIon();
}

void FileListUpdate::UpdateListsAndFiles(const std::string& replacesMask, const std::string& oldVersionMask) {
  removals_.clear();
  // Run passes oldMask_ itself, which makes this a self-assignment; for a direct caller it sets
  // the mask that WriteInto uses later.
  oldMask_ = oldVersionMask;
  if (keep_ > 0) {
    CollectFiles(oldVersionMask, true);
    if (!removals_.empty()) {
      SortRemovalList(0, removals_.size() - 1);
      TrimRemovalList();
    }
  }
  // Added after the trim, so the number of versions to keep does not spare files the TIC replaces.
  if (!replacesMask.empty()) CollectFiles(replacesMask, false);
  bool listed = true;
  const FileMGRrec& area = CurFArea;
  if (FileAreaList.FileAreaHdr.UseFileDatabase) {
    // WriteFileEntry stands left of "&& listed", so the FILES.BBS entry is still tried after the
    // database one failed. With neither flag set, listed stays true.
    if (area.AreaFlags.get() & kAreaUseFileDatabase) listed = WriteFileEntry(true) && listed;
    if (area.AreaFlags2.get() & kArea2FilesBbsToo) listed = WriteFileEntry(false) && listed;
  } else if (filesBbs_) {
    listed = WriteFileEntry(false);
  }
  // Old versions go only once the listing no longer needs them.
  if ((keep_ > 0 || !replacesMask.empty()) && listed) EraseRemovalList();
}

void FileListUpdate::CollectFiles(const std::string& mask, bool digitsOnly) {
  const std::string upperMask = UpStr(mask);
  for (const DirEntry& e : ListDirectory(dest_)) {
    // The limit covers both passes together, as they fill the same list.
    if (removals_.size() >= kMaxRemovals) break;
    if (!e.file || IsProtected(e.name)) continue;
    if (digitsOnly ? !MatchesDigitMask(mask, e.name) : !MatchDosMask(upperMask, UpStr(e.name))) continue;
    if (std::any_of(removals_.begin(), removals_.end(), [&](const RemovalEntry& r) { return r.name == e.name; }))
      continue;
    struct stat st {};
    if (::lstat((dest_ + e.name).c_str(), &st) != 0) continue;
    removals_.push_back({e.name, DosPackedTime(st.st_mtime)});
  }
}

void FileListUpdate::SortRemovalList(std::size_t first, std::size_t last) {
  if (first >= removals_.size() || last < first) return;
  last = std::min(last, removals_.size() - 1);
  std::stable_sort(removals_.begin() + static_cast<std::ptrdiff_t>(first),
                   removals_.begin() + static_cast<std::ptrdiff_t>(last) + 1,
                   [](const RemovalEntry& a, const RemovalEntry& b) {
                     return static_cast<std::int32_t>(a.time) < static_cast<std::int32_t>(b.time);
                   });
}

void FileListUpdate::TrimRemovalList() {
  const std::size_t n = removals_.size();
  const auto k = static_cast<std::size_t>(keep_ > 0 ? keep_ : 0);
  // Clearing the list spares every file: together with the new one there are at most k versions.
  if (n < k) {
    removals_.clear();
    return;
  }
  // With 5 old versions and keep 3, the 3 oldest stay in the list to be erased; the 2 spared and
  // the new file make 3. UpdateListsAndFiles calls this only with keep_ above 0, so the list never
  // grows here.
  removals_.resize(n - k + 1);
}

filerecord FileListUpdate::Entry(bool longDescription) const {
  filerecord e{};
  e.Name = InstFileName.substr(0, 255);
  e.Size = static_cast<std::int32_t>(InstFileSize);
  e.Date = static_cast<std::int32_t>(InstFileTime);
  if (CurTic) {
    e.Crc = HexToLong(CurTic->Crc.view());
    e.ShortDesc = CurTic->Desc.str();
    if (longDescription && CurFArea.DescSource != 0 && TextLength(CurTic->LDesc) > 0) {
      e.Desc = CurTic->LDesc;
      CleanListDescription(e.Desc);
    } else {
      TextSet(e.Desc, CurTic->Desc.str());
    }
  }
  return e;
}

bool FileListUpdate::WriteInto(FilesBBSobj& obj, bool longDescription) {
  // The names go to the object before AddFile, whose result later decides whether files may be
  // erased.
  for (const RemovalEntry& r : removals_) obj.AddRemoveName(r.name);
  return obj.AddFile(oldMask_, keep_ == -1, Entry(longDescription));
}

bool FileListUpdate::WriteFileEntry(bool useDatabase) {
  const std::string tag = CurTic ? CurTic->Area.str() : std::string();
  auto obj = std::make_unique<FilesBBSobj>();
  obj->Init(InstFileDir, useDatabase, false, true);
  if (obj->Open()) {
    const bool ok = WriteInto(*obj, true);
    obj->Close();
    return ok;
  }
  Log(1, Main, '?', "Warn Unable to update file database for echo " + tag);
  Log(1, Main, '?', "     BBS file area path: " + InstFileDir);
  obj->Close();
  // The second try uses FILES.BBS and the short description. If it takes the entry the result is
  // true, so old files may still be erased.
  obj->Init(InstFileDir, false, false, true);
  if (!obj->Open()) return false;
  const bool ok = WriteInto(*obj, false);
  Log(1, Main, '#', "Created FILES.BBS for " + tag + " in " + InstFileDir);
  obj->Close();
  return ok;
}

// The type is checked again just before erasing, as a file may have changed since it was gathered.
// A failed erase is ignored and the list is emptied either way.
void FileListUpdate::EraseRemovalList() {
  for (const RemovalEntry& r : removals_) {
    struct stat st {};
    const std::string path = dest_ + r.name;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) IgnoreResult(EraseFile(path));
  }
  removals_.clear();
}

void UpdateFileLists(const std::string& destination, std::int8_t keep, bool honourReplaces, bool filesBbs) {
  FileListUpdate(destination, keep, honourReplaces, filesBbs).Run();
}

void AppendDescriptIon() {
  const std::string dir = WithSlash(InstFileDir);
  const std::string name = ResolvedFileName(dir + "DESCRIPT.ION");
  std::string desc = CurTic ? CurTic->Desc.str() : std::string();
  // A CR or LF in the description would split the entry over several lines.
  for (char& c : desc)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
  std::string file = LowStr(InstFileName);
  if (file.find(' ') != std::string::npos) file = "\"" + file + "\"";  // a name with blanks is quoted
  const std::string line = file + " " + desc + "\r\n";
  // O_NOFOLLOW makes the open fail when the name is a link, and then no line is written.
  const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  struct stat st {};
  // The old size lets a partly written line be cut off again; when fstat fails, -1 prevents the
  // cut.
  const off_t before = ::fstat(fd, &st) == 0 ? st.st_size : -1;
  std::size_t done = 0;
  if (WriteAllBytes(fd, line.data(), line.size(), done) != 0 && before >= 0) (void)::ftruncate(fd, before);
  ::close(fd);
  (void)SetFileAttr(name, kAttrHidden | kAttrArchive);  // kept beside the file
}

}  // namespace tvx
