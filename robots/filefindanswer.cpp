/*
 * Turns the collected requests into replies in one pass. AnswerFileFindRequests drops the requests
 * it cannot address, parses the subjects, has the file base scanned once for all of them and sends
 * a reply for each request with hits. The scan groups the requests by file area and hands each
 * file to MatchFileForRequest, which stores hits in the request itself. Parsing has to come before
 * the scan, because a request without terms is left out of it.
 */
#include "robots/filefindanswer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bbs/descclean.h"
#include "bbs/fdbhandler.h"
#include "common/address.h"
#include "common/base/state.h"
#include "common/exitproc.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/resolve.h"
#include "common/strictparse.h"
#include "common/strings.h"
#include "common/wildcard.h"
#include "config/filearea.h"
#include "config/records/config.h"
#include "msgbase/posting.h"
#include "robots/filefindcollect.h"

namespace tvx {

namespace {

void LogFileFind(char marker, std::string_view text) { Log(512, Main, marker, text); }

// The second closing blank is the cell that the spinner's backspace writes over.
constexpr const char* kScanning = "Scanning FILE BASE  ";

struct SpinnerState {
  std::size_t step = 0;
};
SpinnerState spinner;
const bool registered = RegisterStateReset([] { spinner = SpinnerState{}; });

// The hits a request may keep: its area's maximum, at most what the index holds.
std::uint16_t HitLimit(const AreaMGRRec& area) {
  // A limit of 0 takes the default, and a limit of 200 comes down to the 100 that the index holds.
  return std::min<std::uint16_t>(area.Limit == 0 ? kFileFindDefaultLimit : area.Limit, kFileFindMaxHits);
}

bool TermMatches(const FileFindTerm& t, const std::string& upperName, std::string_view upperDesc) {
  if (t.Kind == kFileFindMask) return MatchWildcard(t.Text, upperName);
  // An empty text must be refused here, because find would report it in every description. Both
  // inputs have to be upper-cased already, as the terms are.
  return !t.Text.empty() && upperDesc.find(t.Text) != std::string_view::npos;
}

// The text of a NUL-terminated field.
std::string FieldText(std::span<const char> text) {
  const auto nul = std::find(text.begin(), text.end(), '\0');
  return std::string(text.begin(), nul);
}

}  // namespace

std::string NextSpinnerChar() {
  static constexpr char kChars[] = "|/-\\|/-\\";
  const char c = kChars[spinner.step++ % 8];
  return std::string("\b") + c;
}

bool FileAreaWanted(std::uint16_t n) {
  return std::any_of(FileFindRequests.begin(), FileFindRequests.end(), [n](const auto& r) {
    const AreaMGRRec* a = FileFindArea(r->AreaIndex);
    return a && FileAreaInBitmap(n, a->Areas);
  });
}

void MatchFileForRequest(FileFindRequest& request, const filerecord& file, const FileFindFileArea& area,
                         std::string_view upperDesc) {
  const AreaMGRRec* a = FileFindArea(request.AreaIndex);
  if (!a || request.HitCount >= HitLimit(*a) || !FileAreaInBitmap(area.Number, a->Areas)) return;
  const std::string name = file.Name.str();
  const std::string upperName = UpStr(name);
  bool matched = false;
  // Slots are alternatives, the terms along a chain must all match. With EDIT.*&/DOS|UTIL.* a file
  // EDIT.EXE without DOS in its description fails the first slot and goes on to the second. An
  // empty slot matches nothing.
  for (std::uint8_t s = 0; s < request.TermCount && !matched; ++s) {
    matched = request.Terms[s] != nullptr;
    for (const FileFindTerm* t = request.Terms[s].get(); t && matched; t = t->Next.get())
      matched = TermMatches(*t, upperName, upperDesc);
  }
  if (!matched || name.empty()) return;

  FileFindHit hit{};
  hit.Name = name;
  hit.Size = file.Size;
  hit.Date = file.Date;
  // One missing value is enough to take both from the disk, along with the name as it is spelled
  // there. Since lstat does not follow links, a symbolic link is no regular file and gives no hit.
  if (file.Size == 0 || file.Date == 0) {
    // The listing gives no size or date: the file on disk tells, when it is there.
    if (!IsPlainFileName(name, false)) return;  // never a path elsewhere
    std::string found;
    ResolveFileName(found, area.Path + name);
    struct stat st {};
    if (lstat(found.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return;
    hit.Name = found.substr(found.find_last_of('/') + 1);
    hit.Size = static_cast<std::int32_t>(std::min<std::int64_t>(st.st_size, INT32_MAX));
    hit.Date = static_cast<std::int32_t>(st.st_mtime);
  }
  hit.Area = area.Number;
  hit.AreaName = std::string_view(area.Name).substr(0, 60);
  // A copy, because cleaning changes the text and the same entry is still to be tested against
  // other requests.
  StringRecord desc = file.Desc;
  CleanFDBDescription(desc);
  const std::string clean = FieldText(desc);
  // The hit starts zeroed and its last byte is never written, so the description stays
  // NUL-terminated even when it is cut.
  std::memcpy(hit.Description.data(), clean.data(), std::min(clean.size(), hit.Description.size() - 1));
  // AddHit reports no result, so the growth of the index tells whether the hit was stored;
  // HitCount must not count one that was not.
  const std::uint16_t before = request.HitIndexCount;
  request.AddHit(hit);
  if (request.HitIndexCount > before) ++request.HitCount;
}

void ScanFileBaseForRequests() {
  if (!FileAreaList.FileAreaLoaded) {
    const FileErrorType r = OpenFileAreaFile(false);
    if (r != FileErrorType::Ok && r != FileErrorType::Recompiled) {
      LogFileFind('?', std::string("Unable to open ") + kFileAreaFileName);
      return;
    }
  }
  const std::uint16_t highest = FileAreaList.FileAreaHdr.HighestArea;
  const std::uint8_t bbsType = FileAreaList.FileAreaHdr.BbsType;
  // The union of the wanted areas, and for each area the requests that want it.
  std::vector<std::vector<FileFindRequest*>> wanting(std::size_t{highest} + 1);
  for (const auto& r : FileFindRequests) {
    const AreaMGRRec* a = FileFindArea(r->AreaIndex);
    if (!a || r->TermCount == 0) continue;
    for (std::uint16_t n = 1; n <= highest && n != 0; ++n)
      if (FileAreaInBitmap(n, a->Areas)) wanting[n].push_back(r.get());
  }
  std::size_t files = 0;
  filerecord entry{};
  for (std::uint16_t n = 1; n <= highest && n != 0; ++n) {
    // A successful lookup leaves the area's record in FileAreaList.FileAreaRec, which the next
    // lines read.
    if (wanting[n].empty() || !FindFileAreaByNumber(n)) continue;
    FileFindFileArea area;
    area.Number = n;
    area.Path = FileAreaList.FileAreaRec.Path.str();
    AddSlash(area.Path, '/');
    area.Name = FileAreaList.FileAreaRec.Name.str();
    std::unique_ptr<TFDBHandler> handler = CreateFDBHandler(bbsType, area.Path, true, true, false);
    if (!handler || !handler->Open()) {
      // One unreadable area does not end the scan: the spinner is wiped, the error gets its own
      // line, and the progress text starts again for the next area.
      LogConsoleWrite("\b \n");
      LogFileFind('?', "Unable to open FDB : " + ConsoleSafeText(area.Name));
      LogConsoleWrite(kScanning);
      continue;
    }
    for (handler->FindFirst("*.*", entry); handler->FindStatus == 0; handler->FindNext(entry)) {
      if (++files % 20 == 0) LogConsoleWrite(NextSpinnerChar());
      // Upper-cased here once per file rather than once per request.
      const std::string upperDesc = UpStr(FieldText(entry.Desc));
      for (FileFindRequest* r : wanting[n]) MatchFileForRequest(*r, entry, area, upperDesc);
    }
    handler->Close();
  }
}

void AnswerFileFindRequests() {
  // The collection goes however the pass ends: each request's Done erases what is
  // left of its hit file, also when a run-time error passes through.
  struct FreeRequests {
    ~FreeRequests() { FileFindRequests.clear(); }
  } freeRequests;
  // A netmail reply needs an address, and zone 0 means that none was found. Requests whose area is
  // unknown stay in the list but get no hits, and so no reply.
  std::erase_if(FileFindRequests, [](const auto& r) {
    const AreaMGRRec* a = FileFindArea(r->AreaIndex);
    if (!a || a->ReplyType != _Netmail || r->Origin.zone != 0) return false;
    LogFileFind(
        '!', "Ignoring FileFind request from " + ConsoleSafeText(r->FromName) + "; unknown origin address");
    return true;
  });
  if (!FileFindRequests.empty()) {
    LogConsoleWrite(kScanning);
    for (const auto& r : FileFindRequests) ParseFileFindTerms(*r);
    ScanFileBaseForRequests();
    LogConsoleWrite("\b \n");
    const PostingSession session;  // the replies share one
    for (const auto& r : FileFindRequests)
      if (r->HitCount > 0) SendFileFindReply(*r);
  }
}

}  // namespace tvx
