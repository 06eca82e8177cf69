// Answering one file request: the groups, request directories, alias files and
// limits of the requester's class, the answering steps in their fixed order
// (service and magic requests, aliases, the index or the area and directory
// scans, the extras of magic names), the response list the mailer reads, the list
// of files sent for the report, and the report itself.
//
// Names keep their case and compare without regard to it: a file is sent and
// logged under its name on disk. A requested name holding "/", "\", NUL or a
// control character, or that is "." or "..", finds nothing in any source, so a
// request reaches only what the operator made requestable.
//
// Response lines end in LF; the style byte chooses the prefixes ("-"/"+", "^"/none,
// "-"/none, or "-"/"+" with "/" separators).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/byteset_types.h"
#include "common/base/longtext_types.h"
#include "common/containers.h"
#include "common/fileio.h"
#include "config/records/datarecords.h"
#include "config/records/toberep_records.h"
#include "requests/freqentry.h"

namespace tvx {

// One request directory: its path with "/" and its password.
struct RequestDir {
  std::string path;
  std::string password;  // at most 20 characters
};
inline constexpr std::size_t kMaxRequestDirs = 2048;

// The state of one answered request, shared by the answering steps.
struct RequestContext {
  RequestEntryList* entries = nullptr;
  std::uint8_t akaIndex = 0;
  std::string templateName;
  RequestInfo info{};
  std::array<GroupArray, 3> groups{};  // a group is allowed when it is in any of them
  std::uint16_t sentCount = 0;
  std::int64_t sentBytes = 0;
  double sentMinutes = 0;
  std::uint16_t numberLimit = 0;  // 0: none
  std::uint16_t sizeLimit = 0;    // kilobytes, 0: none
  double timeLimit = 0;           // minutes, 0: none
  std::int64_t clockStart = 0;    // seconds of the common clock at the start
  std::vector<RequestDir> dirs;
  LListObj seenPaths;  // directories searched, folded
  LListObj sentFiles;  // names sent, folded
  RecordFile sentList;  // ToBeRepRec records of the files sent
  TextFile response{std::string(), 1024};
  std::string packetName;  // the packet that carries the report (mailer requests)
  bool reportNeeded = false;

  std::uint16_t count() const { return static_cast<std::uint16_t>(entries ? entries->size() : 0); }
  RequestEntry& entry(std::size_t i) { return (*entries)[i]; }
};

// Calls the processor makes that a test may replace (null: the real one).
struct RequestHooksRec {
  // A service reply of notification kind 1..5 to the node at `address` (null: SendNotify).
  void (*sendNotify)(std::uint8_t kind, const netaddress& address) = nullptr;
  // The MainDoor mailer's TODAY.MD after a request that sent `bytes` (null: UpdateTodayMd).
  void (*updateTodayMd)(std::int64_t bytes) = nullptr;
  // The description of `name` in `dir` (null: GetFileDescription).
  void (*fileDescription)(const std::string& dir, const std::string& name, bool bbsDatabase,
                          StringRecord& desc) = nullptr;
};
extern RequestHooksRec RequestHooks;

// Answers the request (the steps in their order), everything logged. False when it
// could not be answered: the response list or the list of files sent could not be made.
bool ProcessFileRequest(RequestEntryList& entries, std::uint8_t akaIndex, const std::string& templateName,
                        const RequestInfo& info);

// ---- Operations of the answering steps ----

// True when limit is 0 or value < limit.
bool WithinLimit(double value, double limit);
// Starts the processing clock.
void StartRequestClock(RequestContext& c);
// Always true for a request by mail; else true while fewer than 36 seconds of the
// clock have passed since the start.
bool TimeLeft(const RequestContext& c);
// Some entry is still to be answered: a name, no password error, not satisfied,
// and not answered yet or a wildcard.
bool AnyPending(const RequestContext& c);
// size / (Baud / 9) / 60; 0 when Baud is unknown (0 or below).
double DownloadMinutes(const RequestContext& c, std::int64_t size);
// False the first time a path (a name) is asked for in this request, true after.
bool PathAlreadySeen(RequestContext& c, std::string_view path);
bool FileAlreadySent(RequestContext& c, std::string_view name);
// The password of the first request directory that is path (compared without
// regard to case, "\" as "/", a trailing "/" or not); empty when none.
std::string RequestDirPassword(const RequestContext& c, std::string_view path);
// The prefix of a response line for a file erased after sending (temporary) or kept.
std::string ResponsePrefix(bool temporary);
// The path of a response line.
std::string ResponsePath(std::string_view path);
// The number, size and time limits of the requester's class.
void SetRequestLimits(RequestContext& c);
// True when the password of a place admits the entry (an empty one admits all).
bool PasswordAdmits(std::string_view placePassword, const RequestEntry& e);
// True when a requested name may be searched for at all (see above).
bool SafeRequestName(std::string_view name);
// True when the entry is one a search still looks at.
bool Searchable(const RequestEntry& e);
// True when the name holds "*" or "?".
bool HasWildcard(std::string_view name);

// A file a source found: its directory, its name on disk, size and DOS date.
struct FoundFile {
  std::string dir;
  std::string name;
  std::int64_t size = 0;
  std::uint32_t date = 0;
};
// Extra fields of a file of a file-echo area.
struct SentAreaInfo {
  bool fromArea = false;
  bool bbsDatabase = false;
  std::uint8_t group = 0;
  std::string tag, desc;
  double unitCost = 0;
  std::uint8_t unitSize = 0;
};
// The area fields of a file sent from that file-echo area.
SentAreaInfo AreaInfoOf(const FileMGRrec& area);
// True when a requested name (a name or a pattern) matches a file name, without
// regard to case.
bool RequestNameMatches(std::string_view pattern, std::string_view name);
// The send step: marks the entry, counts the file with its download time and
// records it (RecordSentFile). The record is left in `rec` for a request TIC.
void SendRequestedFile(RequestContext& c, RequestEntry& e, const FoundFile& f, const SentAreaInfo& area,
                       ToBeRepRec& rec);
// The record of the file (with its description) appended to the sent list, the
// counter of files sent raised, its response line written and its "Send" line logged.
void RecordSentFile(RequestContext& c, const FoundFile& f, const SentAreaInfo& area, ToBeRepRec& rec);
// True when the group is in one of the request's allowed sets.
bool GroupAllowed(const RequestContext& c, std::int32_t group);
// The record of a file sent (name, size capped at 2,147,483,647, date, the main AKA
// as both addresses, download time), without area fields or description.
void FillSentRecord(const RequestContext& c, const FoundFile& f, ToBeRepRec& rec);
// Appends a record to the sent list (a failure is fatal, naming the file).
void AppendSentRecord(RequestContext& c, const ToBeRepRec& rec);
// Writes one response line (LF ended).
void WriteResponseLine(RequestContext& c, std::string_view line);

}  // namespace tvx
