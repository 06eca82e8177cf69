/*
 * Compares the directory of each BBS file area with its database of known names and queues the
 * unknown files for the reports. ScanFileAreas puts the area into FileAreaList.FileAreaRec,
 * ScanArea collects the unknown names in NewFileScanList.list, and QueueAreaNewFiles pairs them
 * with descriptions and marks which ones became known. ScanArea then writes the marked names to
 * the database. The area record and the list are shared state, so the record must be set before
 * either step runs and the list is emptied between areas.
 */
#include "requests/newfiles.h"

#include <cstdio>
#include <memory>

#include "bbs/bbsobj.h"
#include "bbs/descclean.h"
#include "common/base/state.h"
#include "common/btree.h"
#include "common/crc32.h"
#include "common/execprog.h"
#include "common/exitproc.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "config/datafiles.h"
#include "config/filearea.h"
#include "requests/toberep.h"

namespace tvx {

NewFileScanState NewFileScanList;

namespace {

const bool registered = RegisterStateReset([] { NewFileScanList.Reset(); });

constexpr const char* kScanning = "Scanning file areas ";
constexpr std::size_t kProgressColumn = 22;

// The progress line: the text at column 22, what stood there before cleared.
struct Progress {
  std::size_t shown = 0;
  void Show(const std::string& text, bool endLine = false) {
    std::string prefix = kScanning;
    prefix.resize(kProgressColumn - 1, ' ');
    std::string line = "\r" + prefix + text;
    // After "(UPLOADS)" an empty text writes nine blanks over it, then the prefix again so that
    // the cursor ends right behind the new text.
    if (shown > text.size()) line += std::string(shown - text.size(), ' ') + "\r" + prefix + text;
    shown = text.size();
    LogConsoleWrite(endLine ? line + "\n" : line);
  }
};

// Looking up and recording must use the same key, so both go through this function.
std::int32_t NameKey(const std::string& name) { return static_cast<std::int32_t>(StrCRC32(name)); }

// The list's own files are never new files.
bool OwnFile(const std::string& name) {
  const std::string up = UpStr(name);
  return up == "FILES.TVX" || up == "FILES.$$0";
}

// A zeroed record of a new file of the current area.
ToBeRepRec NewFileRecord(const NewFileMgrRec& areaList, const NewFileEntry& e) {
  ToBeRepRec r{};
  r.FileName = e.name;
  r.FileSize = e.size;
  r.FileDate = e.date;
  r.Group = areaList.Group;
  // The tag is the name of the area itself, but the description is the name of the area list it
  // was reached through.
  r.AreaTag = FileAreaList.FileAreaRec.Name.view().substr(0, 80);
  r.AreaDesc = areaList.Name.view().substr(0, 50);
  return r;
}

// Queues one file: it becomes known when queued or refused by an exclusion mask.
void Queue(ToBeRepRec& r, NewFileEntry& e) {
  // A failed add can mean an exclusion or a queue that took nothing. Only the exclusion may mark
  // the file known, because a known file is not looked at again.
  if (AddToBeReported(r)) {
    e.known = true;
    ++RunCounters.RunNewFiles;
  } else if (!IsReportableFile(r)) {
    e.known = true;
  }
}

void ScanArea(const NewFileMgrRec& areaList, Progress& progress) {
  std::string dir = FileAreaList.FileAreaRec.Path.str();
  if (dir.empty()) return;
  if (dir.back() != '/') dir += '/';
  const std::string dbName = dir + "FILES.TVX";
  // The database is looked for again after the utility ran, since exit code 0 alone does not prove
  // that it was written.
  if (!IsRegularFile(ResolvedFileName(dbName)) && (!RunBuildDataBase(dir) || !IsRegularFile(ResolvedFileName(dbName))))
    return;
  tvDataBase known;
  known.Init();
  if (!known.Open(dbName)) return;
  progress.Show("(" + FileAreaList.FileAreaRec.Name.str() + ")");
  FreeNewFileList();
  SearchRec s;
  for (IoResult rc = FindFirst(dir + "*.*", kAttrArchive, s);
       rc == kIoOk && NewFileScanList.list.size() < kMaxNewFilesPerArea; rc = FindNext(s)) {
    if (OwnFile(s.Name) || !IsRegularFile(dir + s.Name) || known.Find(NameKey(s.Name))) continue;
    NewFileScanList.list.push_back({s.Name, static_cast<std::int32_t>(s.Size), s.Time, false, false});
  }
  CloseSearch(s);
  if (!NewFileScanList.list.empty()) QueueAreaNewFiles(areaList);
  // Recorded only after queueing. A crash before this point repeats a report rather than losing
  // one, and entries left unmarked are found again.
  for (const NewFileEntry& e : NewFileScanList.list)
    if (e.known) known.Add(NameKey(e.name));
  FreeNewFileList();
  known.Close();
}

}  // namespace

void FreeNewFileList() { NewFileScanList.list.clear(); }

bool RunBuildDataBase(const std::string& areaPath) {
  const std::string dir = NewFileScanList.utilityDir.empty() ? ProgramDir() : NewFileScanList.utilityDir;
  const std::string program = ResolvedFileName(dir + "TVXUTIL.exe");
  return ExecProgramArgs(program, {"/SILENT", "BuildDataBase", areaPath}, 0, true, false, false) == 0;
}

void QueueAreaNewFiles(const NewFileMgrRec& areaList) {
  std::string dir = FileAreaList.FileAreaRec.Path.str();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  auto obj = std::make_unique<FilesBBSobj>();
  const bool database = FileAreaList.FileAreaHdr.UseFileDatabase;
  obj->Init(dir, database, database, false);
  if (!obj->Open()) {
    // Not recorded as known: the files are found again next run.
    Log(4096, Main, '?', "Unable to open FDB : " + FileAreaList.FileAreaRec.Name.str());
    return;
  }
  auto& list = NewFileScanList.list;
  // The listing the descriptions live in is no new file.
  const std::string listing = obj->ListingName();
  // Without a "/" the search gives npos, and npos + 1 is 0, so the whole name is kept.
  const std::string listingName = UpStr(listing.substr(listing.find_last_of('/') + 1));
  // Marked without passing through Queue, so the listing is recorded but neither reported nor
  // counted.
  for (NewFileEntry& e : list)
    if (!listingName.empty() && UpStr(e.name) == listingName) e.done = e.known = true;
  auto entry = std::make_unique<filerecord>();
  std::size_t matched = 0;
  // The walk stops early once every entry is matched. The listing does not add to matched, so with
  // it in the list the walk runs to the end.
  for (obj->FindFirst("*.*", *entry); obj->FindStatus == kFindFound && matched < list.size(); obj->FindNext(*entry)) {
    const std::string name = UpStr(entry->Name.str());
    for (NewFileEntry& e : list) {
      // Entries already done are passed over, so the first description of a name wins.
      if (e.done || UpStr(e.name) != name) continue;
      ToBeRepRec r = NewFileRecord(areaList, e);
      CleanDescription(entry->Desc);
      r.LongDesc = entry->Desc;
      e.done = true;
      ++matched;
      Queue(r, e);
      break;
    }
  }
  obj->Close();
  for (NewFileEntry& e : list) {
    if (e.done) continue;
    ToBeRepRec r = NewFileRecord(areaList, e);
    std::snprintf(r.LongDesc.chars, sizeof r.LongDesc.chars, "%s", "Description not available");
    e.done = true;
    Queue(r, e);
  }
}

void ScanFileAreas() {
  TBBSAreasFile lists;
  if (!lists.Open(SetupDir)) return;
  const std::uint16_t count = lists.Count();
  Progress progress;
  if (count > 0) LogConsoleWrite(kScanning);
  std::vector<FileAreaRecord> areas;
  const bool haveAreas = ReadFileAreaHeader() && ReadFileAreaRecords(areas);
  // Without readable area records this is 0, which skips the scan but still lets the progress line
  // be ended.
  const std::uint16_t highest = haveAreas ? FileAreaList.FileAreaHdr.HighestArea.get() : 0;
  auto listRec = std::make_unique<NewFileMgrRec>();
  for (std::uint16_t i = 0; i < count && highest > 0; ++i) {
    if (!lists.Read(i, *listRec)) continue;
    // The counter is 32 bits wide: with a highest area of 65,535 a 16-bit one would wrap to 0 and
    // never leave the loop.
    for (std::uint32_t n = 1; n <= highest; ++n) {
      const auto number = static_cast<std::uint16_t>(n);
      if (!FileAreaInBitmap(number, listRec->Areas)) continue;
      const FileAreaRecord* area = nullptr;
      for (const auto& a : areas)
        if (a.Number == number) {
          area = &a;
          break;
        }
      if (!area) continue;
      // ScanArea and QueueAreaNewFiles take the area from here, not from a parameter.
      FileAreaList.FileAreaRec = *area;
      ScanArea(*listRec, progress);
    }
  }
  (void)lists.Close();
  if (count > 0) progress.Show("", true);
}

}  // namespace tvx
