/*
 * Answers a prepared file request by finding the files, listing them in the response file and
 * reporting on the result. ProcessFileRequest opens the response file and a temporary list of sent
 * files, and AnswerRequest then tries the sources in a fixed order. The RequestContext carries the
 * entries, limits, totals and both open files through all of them. A file found for an entry goes
 * through SendRequestedFile, which updates the totals, and RecordSentFile, which writes the record
 * and the response line. The flags left on the entries decide what is logged and reported at the
 * end.
 */
#include "requests/freqprocess.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "common/exitproc.h"
#include "common/filehelpers.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "common/wildcard.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "msgbase/posting.h"
#include "bbs/bbsobj.h"
#include "requests/freqindex.h"
#include "requests/notify.h"
#include "requests/freqreport.h"
#include "requests/freqservice.h"
#include "requests/freqsources.h"

namespace tvx {

// Optional replacements for two steps; where a hook is empty, the built-in function runs instead.
RequestHooksRec RequestHooks;

namespace {

// Search time for a request that did not come by mail. TimeLeft compares with "<", so the search
// is over once 36 seconds have passed.
constexpr std::int64_t kRequestSeconds = 36;

void LogMain(char marker, std::string_view text) { Log(0, Main, marker, text); }

// A path as the request compares it: "\" as "/", one trailing "/", A..Z folded.
std::string FoldedPath(std::string_view path) {
  std::string p = UpStr(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  AddSlash(p, '/');
  return p;
}

// Step 15: with the number limit reached, every entry not answered otherwise was
// refused by it.
void MarkNumberLimit(RequestContext& c) {
  // A limit of 0 means none, so it can never count as reached. With a limit of 5, the fifth file
  // sent makes this true.
  const bool reached = c.numberLimit != 0 && c.sentCount == c.numberLimit;
  for (auto& e : *c.entries) {
    if (reached && !e.Answered && !e.PasswordError && !e.OverSize) {
      e.OverCount = true;
      LogMain('#', "  Number limit: " + ConsoleSafeText(e.Name.view()));
    } else {
      e.OverCount = false;
    }
  }
}

// Step 16: logs what was not found and writes the reports.
void ReportFailures(RequestContext& c) {
  // Set by a refused or unfound entry; it decides below whether the copy of the report is due.
  bool failed = false;
  for (auto& e : *c.entries) {
    const bool refused = e.PasswordError || e.OverSize || e.OverCount || e.OverTime;
    if (!refused && !e.Answered) {
      c.reportNeeded = true;
      LogMain('?', "  Not found: " + ConsoleSafeText(e.Name.view()));
      failed = true;
    } else if (!e.ServiceDone) {
      // An answered or refused entry needs a report line as well, unless a service already
      // answered it.
      c.reportNeeded = true;
      failed = failed || refused;
    }
  }
  // Counts the files sent, so a report is still written when files went out although no entry
  // asked for a report.
  std::int64_t records = 0;
  if (c.sentList.IsOpen()) IgnoreResult(c.sentList.Size(records));
  if (!c.reportNeeded && records == 0) return;
  WriteRequestReport(c, c.templateName, true, false);
  // 1 asks for a copy every time, 2 only when some entry failed; other values give none.
  const std::uint8_t copy = Cfg->FileRequest.ReportCopy;
  if (copy == 1 || (copy == 2 && failed)) WriteRequestReport(c, c.templateName, false, false);
  if (Cfg->MailerMode == MainDoorMode) {
    // The hook receives the full byte count, while the built-in function takes 32 bits and gets at
    // most 2147483647.
    if (RequestHooks.updateTodayMd)
      RequestHooks.updateTodayMd(c.sentBytes);
    else
      (void)UpdateTodayMd(static_cast<std::int32_t>(std::min<std::int64_t>(c.sentBytes, std::numeric_limits<std::int32_t>::max())));
  }
}

// The directories, groups and limits have to be in place before the first source is searched.
// Later sources are tried only while an entry is pending and time is left.
void AnswerRequest(RequestContext& c) {
  const auto& req = Cfg->FileRequest;
  // These lists also hold the passwords RequestDirPassword looks up, so they are needed even when
  // the index replaces the directory scan.
  LoadRequestDirs(c, req.DirList.str());
  if (c.info.Listed) LoadRequestDirs(c, req.ListedDirList.str());
  if (c.info.Listed && c.info.Secure) LoadRequestDirs(c, req.SecureDirList.str());

  // A mail request gets no packet. For the others the packet is the first line of the response
  // list, marked as temporary, in the outbound directory or, if none is set, the inbound one.
  if (!c.info.MailRequest) {
    const std::string dir = !Cfg->OutboundPath.empty() ? Cfg->OutboundPath.str() : Cfg->InboundPath.str();
    c.packetName = UniquePktName(dir);
    WriteResponseLine(c, ResponsePrefix(true) + ResponsePath(c.packetName));
  }

  const auto sets = RequestGroupSets(*Cfg, NodeCache.NodeFound, NodeCache.CurNode.Groups, c.info.Listed,
                                     c.info.Secure);
  for (std::size_t i = 0; i < sets.size() && i < c.groups.size(); ++i) c.groups[i] = sets[i];
  SetRequestLimits(c);

  ProcessMagicRequests(c);
  // Service requests need a known node, so an unknown requester's entries go on to the aliases and
  // files.
  if (NodeCache.NodeFound) ProcessServiceRequests(c);
  ScanRequestAliases(c, Cfg->AliasFile.str());
  if (c.info.Listed && AnyPending(c) && TimeLeft(c)) ScanRequestAliases(c, req.ListedAliasList.str());
  if (c.info.Listed && c.info.Secure && AnyPending(c) && TimeLeft(c))
    ScanRequestAliases(c, req.SecureAliasList.str());
  if (AnyPending(c) && TimeLeft(c)) {
    // The index replaces both scans. Testing it first avoids the log line SearchRequestIdx writes
    // for an index that does not open, and its own failure still falls back to the scans.
    const bool indexed = CanOpenFile(ResolvedFileName(SetupDir + "REQUEST.IDX")) && SearchRequestIdx(c);
    if (!indexed) {
      ScanAreasForRequest(c);
      if (TimeLeft(c)) ScanRequestDirs(c);
    }
  }
  SendMagicExtras(c);
  // Must run before the report: an entry the number limit cut off would otherwise be logged as not
  // found.
  MarkNumberLimit(c);
  ReportFailures(c);
  c.dirs.clear();
}

}  // namespace

// The limit itself is already too much, and 0 admits any value. With a limit of 3 files, a count
// of 2 lets one more through and a count of 3 stops.
bool WithinLimit(double value, double limit) { return limit == 0 || value < limit; }

void StartRequestClock(RequestContext& c) { c.clockStart = ReadClock().seconds; }

// A request by mail has no caller waiting on the line, so its search runs without a time limit.
bool TimeLeft(const RequestContext& c) {
  if (c.info.MailRequest) return true;
  return ReadClock().seconds - c.clockStart < kRequestSeconds;
}

bool HasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// A wildcard name stays pending after a hit, since more files may match it; a plain name is done
// once answered. Refused passwords and names emptied by a service or an alias no longer count.
bool AnyPending(const RequestContext& c) {
  if (!c.entries) return false;
  return std::any_of(c.entries->begin(), c.entries->end(), [](const RequestEntry& e) {
    return !e.Name.empty() && !e.PasswordError && !e.Satisfied && (!e.Answered || HasWildcard(e.Name.view()));
  });
}

// Reckons nine bits per byte: at 9600 the line carries about 1066.7 bytes a second, so 640000
// bytes take 600 seconds, or 10 minutes. An unknown speed gives 0, and the time limit then refuses
// nothing.
double DownloadMinutes(const RequestContext& c, std::int64_t size) {
  if (c.info.Baud <= 0) return 0;
  return static_cast<double>(size) / (static_cast<double>(c.info.Baud) / 9.0) / 60.0;
}

bool PathAlreadySeen(RequestContext& c, std::string_view path) { return c.seenPaths.FindStr(FoldedPath(path)); }

// Compares the bare name, so a file of the same name in another directory counts as sent already.
bool FileAlreadySent(RequestContext& c, std::string_view name) { return c.sentFiles.FindStr(UpStr(name)); }

// Both sides are folded, so slash style, case and a missing final slash do not matter. The first
// match wins, and an empty result means no password is asked.
std::string RequestDirPassword(const RequestContext& c, std::string_view path) {
  const std::string want = FoldedPath(path);
  for (const auto& d : c.dirs)
    if (FoldedPath(d.path) == want) return d.password;
  return {};
}

std::string ResponsePrefix(bool temporary) { return ResponseLine(Cfg->FileRequest.ResponseStyle, temporary, ""); }

std::string ResponsePath(std::string_view path) {
  std::string p(path);
  if (Cfg->FileRequest.ResponseStyle == 3) std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

void SetRequestLimits(RequestContext& c) {
  const RequestLimits l = RequestLimitsFor(Cfg->FileRequest, c.info.Listed, c.info.Secure, c.info.MailRequest);
  c.numberLimit = l.maxFiles;
  c.sizeLimit = l.maxSizeKb;
  c.timeLimit = l.maxMinutes;
}

// A place without a password admits everyone, even an entry that carries one. Case is ignored, so
// "Secret" opens "SECRET".
bool PasswordAdmits(std::string_view placePassword, const RequestEntry& e) {
  return placePassword.empty() || EqualNoCase(placePassword, e.Password.view());
}

bool SafeRequestName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char ch) {
    // The unsigned value matters: with a signed char, accented letters would be negative, fall
    // below 32 and be refused.
    const auto b = static_cast<unsigned char>(ch);
    return ch == '/' || ch == '\\' || b < 32 || b == 127;
  });
}

// Answered is not tested here, so a wildcard entry goes on collecting files after its first one.
bool Searchable(const RequestEntry& e) {
  return !e.Name.empty() && !e.PasswordError && !e.Satisfied && SafeRequestName(e.Name.view());
}

SentAreaInfo AreaInfoOf(const FileMGRrec& area) {
  SentAreaInfo a;
  a.fromArea = true;
  a.bbsDatabase = (area.AreaFlags & kAreaUseFileDatabase) != 0;
  a.group = area.Group;
  a.tag = area.Tag.str();
  a.desc = area.Description.str();
  a.unitCost = area.UnitCost;
  a.unitSize = area.UnitSize;
  return a;
}

bool RequestNameMatches(std::string_view pattern, std::string_view name) {
  return MatchWildcard(UpStr(pattern), UpStr(name));
}

// Clears the record first, so it must run before the area fields and the description are filled
// in. The file size is capped at the largest 32-bit value instead of wrapping to a negative one.
void FillSentRecord(const RequestContext& c, const FoundFile& f, ToBeRepRec& rec) {
  rec = ToBeRepRec{};
  rec.FileName = f.name;
  rec.FileSize = static_cast<std::int32_t>(std::min<std::int64_t>(f.size, std::numeric_limits<std::int32_t>::max()));
  rec.FileDate = f.date;
  rec.FromAddress = Cfg->Akas[0];
  rec.OriginAddress = Cfg->Akas[0];
  rec.DownloadTime = DownloadMinutes(c, f.size);
  rec.FileCost = 0.0;
}

// Appends by writing at the index equal to the current count: with three records present, the new
// one goes to index 3.
void AppendSentRecord(RequestContext& c, const ToBeRepRec& rec) {
  std::int64_t records = 0;
  CheckIo(c.sentList.Size(records), c.sentList.Name());
  std::uint32_t done = 0;
  CheckIo(c.sentList.WriteAt(records, &rec, 1, done), c.sentList.Name());
  ++RunCounters.RunRequestsSent;
}

void WriteResponseLine(RequestContext& c, std::string_view line) {
  std::string text(line);
  text += '\n';
  CheckIo(TextWrite(c.response, text), c.response.name);
}

bool GroupAllowed(const RequestContext& c, std::int32_t group) {
  // Checked before the value is narrowed to a byte, or group 256 would turn into 0 and pass as
  // that group.
  if (group < 0 || group > 255) return false;
  const auto g = static_cast<std::uint8_t>(group);
  return std::any_of(c.groups.begin(), c.groups.end(), [g](const GroupArray& set) { return set.has(g); });
}

// Call it only after the limits and the password have been checked, since nothing is refused here.
// The totals it raises are what the next checks compare with the limits.
void SendRequestedFile(RequestContext& c, RequestEntry& e, const FoundFile& f, const SentAreaInfo& area,
                       ToBeRepRec& rec) {
  e.Answered = true;
  if (!HasWildcard(e.Name.view())) e.Satisfied = true;
  ++c.sentCount;
  c.sentBytes += f.size;
  c.sentMinutes += DownloadMinutes(c, f.size);
  RecordSentFile(c, f, area, rec);
}

// Leaves the totals and entries alone, so a file recorded directly does not count toward the
// limits. The completed rec goes back to the caller; SearchRequestIdx needs it for the tic file.
void RecordSentFile(RequestContext& c, const FoundFile& f, const SentAreaInfo& area, ToBeRepRec& rec) {
  FillSentRecord(c, f, rec);
  if (area.fromArea) {
    rec.Group = area.group;
    rec.AreaTag = area.tag;
    rec.AreaDesc = area.desc;
    rec.UnitCost = area.unitCost;
    rec.UnitSize = area.unitSize;
  }
  if (RequestHooks.fileDescription)
    RequestHooks.fileDescription(f.dir, f.name, area.bbsDatabase, rec.LongDesc);
  else
    (void)GetFileDescription(rec.LongDesc, f.dir, f.name, false, area.bbsDatabase);
  AppendSentRecord(c, rec);
  WriteResponseLine(c, ResponsePrefix(false) + ResponsePath(f.dir) + f.name);
  LogMain('#', "  Send: " + f.dir + f.name);
}

// Works on the caller's entries through a pointer, so their flags and emptied names remain visible
// after the call, while info is copied. Returns false when either output file could not be
// created; entries without a file do not make it fail.
bool ProcessFileRequest(RequestEntryList& entries, std::uint8_t akaIndex, const std::string& templateName,
                        const RequestInfo& info) {
  RequestContext c;
  c.entries = &entries;
  c.akaIndex = akaIndex;
  c.templateName = templateName;
  c.info = info;
  StartRequestClock(c);
  c.seenPaths.Init(true);
  c.sentFiles.Init(true);

  // The list of files sent is private to this run, so that requests answered at
  // the same time never share it.
  std::string sentName;
  IoResult sentCode = kIoOk;
  const int fd = CreateTempFile(SetupDir + "RP", sentName);
  // errno is read right after the failed call, before another call can change it.
  if (fd < 0)
    sentCode = IoResultFromErrno(errno, SetupDir);
  else
    c.sentList = RecordFile::Adopt(fd, sentName, static_cast<std::uint16_t>(sizeof(ToBeRepRec)));
  AssignText(c.response, info.ResponseList.str(), 1024);
  const IoResult responseCode = RewriteText(c.response);

  // Both files are needed: without the sent list there is nothing to report from, and without the
  // response file nothing reaches the requester.
  if (sentCode == kIoOk && responseCode == kIoOk) AnswerRequest(c);

  if (sentCode != kIoOk) {
    LogMain('?', "Unable to create temporary file list, IO error " + IntToStr(sentCode));
  } else {
    // The list has served its purpose once the reports are written, so it is erased even when the
    // response file failed, and errors are ignored.
    IgnoreResult(c.sentList.Close());
    IgnoreResult(EraseFile(sentName));
  }
  if (responseCode != kIoOk) {
    LogMain('?', "Unable to create response file: " + info.ResponseList.str() + ", IO error " +
                     IntToStr(responseCode));
  } else {
    // This close is checked, unlike the one above, because buffered response lines may reach the
    // disk only now.
    CheckIo(TextClose(c.response), c.response.name);
  }
  c.seenPaths.Done();
  c.sentFiles.Done();
  return sentCode == kIoOk && responseCode == kIoOk;
}

}  // namespace tvx
