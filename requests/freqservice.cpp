/*
 * Answers requested names that stand for a service and adds extras to files already sent.
 * ProcessMagicRequests finds entries that name a service and hands them to RunService, which
 * builds the argument list, runs the program and queues its results; ProcessServiceRequests sends
 * the notification for the five fixed names; SendMagicExtras reads the sent list, so it has to
 * come last. Answered entries get a blank name, which keeps them from being matched a second time.
 */
#include "requests/freqservice.h"

#include <algorithm>
#include <array>

#include "common/address.h"
#include "common/exitproc.h"
#include "common/execprog.h"
#include "common/logger.h"
#include "common/longtext.h"
#include "common/platform.h"
#include "common/strings.h"
#include "common/wildcard.h"
#include "config/listcache.h"
#include "config/records/config.h"
#include "config/loadsetup.h"
#include "requests/freqreport.h"
#include "requests/notify.h"

namespace tvx {

namespace {

constexpr std::uint8_t kServiceMagic = 15;
constexpr std::uint8_t kExtrasMagic = 16;

struct ServiceName {
  std::string_view name;
  std::uint8_t kind;  // the notification sent
};
constexpr std::array<ServiceName, 5> kServiceNames{{
    {"%QUERY", 1}, {"%UNLINKED", 2}, {"%LIST", 3}, {"%STATUS", 4}, {"%HELP", 5}}};

// A text from the request that may become a program's parameter: never one that
// reads as an option, never one with a control character.
bool SafeParameter(std::string_view value) {
  if (!value.empty() && value.front() == '-') return false;
  return std::none_of(value.begin(), value.end(), [](char ch) {
    // Without the cast, bytes from 128 up could be negative and fail the test for values below 32.
    const auto b = static_cast<unsigned char>(ch);
    return b < 32 || b == 127;
  });
}

std::string SysopText(const RequestContext& c) {
  std::string s = c.info.Sysop.str();
  std::replace(s.begin(), s.end(), ' ', '_');
  return s;
}

// Sends the files of a service's result directory, each erased after sending.
void SendServiceResults(RequestContext& c, const std::string& dir) {
  SearchRec s;
  for (IoResult r = FindFirst(dir + "*.*", kAttrArchive, s); r == kIoOk; r = FindNext(s)) {
    if (FileAlreadySent(c, s.Name)) {
      Log(0, Main, '!', "  Warn: " + dir + s.Name + " already sent");
      continue;
    }
    ToBeRepRec rec;
    FillSentRecord(c, FoundFile{dir, s.Name, s.Size, s.Time}, rec);
    TextSet(rec.LongDesc, "Service request");
    AppendSentRecord(c, rec);
    WriteResponseLine(c, ResponsePrefix(true) + ResponsePath(dir) + s.Name);
    Log(0, Main, '#', "  Send: " + dir + s.Name);
  }
  CloseSearch(s);
}

// Runs the service of `magic` for entry j; returns the number of the entries
// after j taken as its parameters.
std::size_t RunService(RequestContext& c, const MagicFileMgrRec& magic, std::size_t j) {
  std::vector<std::string> names;
  for (std::size_t k = j + 1; k < c.count(); ++k) names.push_back(c.entry(k).Name.str());
  const std::string sysop = SysopText(c);
  const std::string address = AddrToStr(c.info.Address);
  std::size_t used = 0;
  const auto words = ServiceCommandWords(magic.MagicCommand.str(), names, sysop, address, used);
  // What the request put in must not become an option or carry control codes.
  bool safe = SafeParameter(sysop);
  // Only the names really taken are tested, so an option-like name further on does not block the
  // service.
  for (std::size_t k = 0; k < used; ++k) safe = safe && SafeParameter(names[k]);
  if (!safe || words.empty()) {
    Log(0, Main, '!', "Service request " + magic.AreaTag.str() + " refused: a parameter is not allowed");
    // The count is returned here too, so the caller steps over the parameters of a refused
    // service; those entries stay unanswered.
    return used;
  }
  ++RunCounters.RunServiceReqs;
  // Covers the service name and its parameters: j = 0 with used = 2 blanks entries 0, 1 and 2. It
  // happens before the program runs, so they count as answered whatever the program returns.
  for (std::size_t k = j; k <= j + used; ++k) {
    c.entry(k).Name = "";
    c.entry(k).Answered = true;
  }
  const std::vector<std::string> args(words.begin() + 1, words.end());
  (void)ExecProgramArgs(words.front(), args, Cfg->ExecMode, Cfg->ExecHidden, true, true);
  if (!magic.MagicPath.empty()) SendServiceResults(c, magic.MagicPath.str());
  return used;
}

// True when some record of the sent list has a name the mask matches.
bool AnySentMatches(RequestContext& c, const std::string& mask) {
  std::int64_t records = 0;
  // A list that is not open, or a read that comes up short, counts as no match.
  if (!c.sentList.IsOpen() || c.sentList.Size(records) != kIoOk) return false;
  auto rec = std::make_unique<ToBeRepRec>();
  for (std::int64_t i = 0; i < records; ++i) {
    std::uint32_t done = 0;
    if (c.sentList.ReadAt(i, rec.get(), 1, done) != kIoOk || done != 1) return false;
    if (RequestNameMatches(mask, rec->FileName.view())) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> ServiceCommandWords(const std::string& commandLine, const std::vector<std::string>& names,
                                             const std::string& sysop, const std::string& address, std::size_t& used) {
  used = 0;
  // Splitting comes before filling in, so a value with blanks stays inside one word. Text put in
  // goes to out and is not scanned again: a requested name "%S" remains as typed.
  std::vector<std::string> words = SplitCommandLine(commandLine);
  for (auto& word : words) {
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
      const char ch = word[i];
      // Once the names run out, an "@" falls through to the last branch and is kept as a
      // character.
      if (ch == '@' && used < names.size()) {
        out += names[used++];
      } else if (ch == '%' && i + 1 < word.size() && UpCase(word[i + 1]) == 'S') {
        out += sysop;
        ++i;
      } else if (ch == '%' && i + 1 < word.size() && UpCase(word[i + 1]) == 'A') {
        out += address;
        ++i;
      } else {
        out += ch;
      }
    }
    word = std::move(out);
  }
  return words;
}

void ProcessMagicRequests(RequestContext& c) {
  OpenMagicFile();
  const std::uint16_t n = MagicCount;
  for (std::uint16_t i = 1; i <= n; ++i) {
    ReadMagic(i);
    if (CurMagic.MagicKind != kServiceMagic) continue;
    // CurMagic is shared and refilled by ReadMagic; the copy keeps the entry steady while its
    // services run.
    const MagicFileMgrRec magic = CurMagic;
    for (std::size_t j = 0; j < c.count() && TimeLeft(c); ++j) {
      const RequestEntry& e = c.entry(j);
      // For this kind AreaTag holds the service name and FileMask its password. Both must match,
      // apart from case, so a password given for a service without one is no match either.
      if (e.Name.empty() || !EqualNoCase(e.Name.view(), magic.AreaTag.view()) ||
          !EqualNoCase(e.Password.view(), magic.FileMask.view()))
        continue;
      // Together with ++j this goes on behind the parameters: from j = 0 with two taken, the next
      // index is 3.
      j += RunService(c, magic, j);
    }
  }
  CloseMagicFile();
}

void ProcessServiceRequests(RequestContext& c) {
  for (std::size_t j = 0; j < c.count() && TimeLeft(c); ++j) {
    RequestEntry& e = c.entry(j);
    for (const auto& s : kServiceNames) {
      if (!EqualNoCase(e.Name.view(), s.name)) continue;
      ++RunCounters.RunServiceReqs;
      if (RequestHooks.sendNotify) {
        RequestHooks.sendNotify(s.kind, c.info.Address);
      } else {
        const netaddress& a = c.info.Address;
        NotifyNodePattern = netaddressspec{static_cast<std::int16_t>(a.zone), static_cast<std::int16_t>(a.net),
                                           static_cast<std::int16_t>(a.node), static_cast<std::int16_t>(a.point)};
        SendNotify(s.kind, a, "", false, Pkt);
      }
      e.Name = "";
      e.Answered = true;
      e.ServiceDone = true;
      break;
    }
  }
}

void SendMagicExtras(RequestContext& c) {
  OpenMagicFile();
  ByteSet kinds{};
  kinds.include(kExtrasMagic);
  // how is 0 for the first search and 1 for the following ones; another kind in return ends the
  // loop.
  for (std::uint8_t how = 0; FindMagicOfKind(kinds, how) == kExtrasMagic; how = 1) {
    const MagicFileMgrRec magic = CurMagic;
    // One match is enough, and the extras go once however many files matched.
    if (!AnySentMatches(c, magic.FileMask.str())) continue;
    if (!magic.AreaTag.empty()) WriteRequestReport(c, magic.AreaTag.str(), true, true);
    if (magic.MagicCommand.empty()) continue;
    std::string dir, name, ext;
    SplitPath(magic.MagicCommand.view(), dir, name, ext);
    SearchRec s;
    for (IoResult r = FindFirst(magic.MagicCommand.str(), kAttrArchive, s, true); r == kIoOk; r = FindNext(s)) {
      Log(0, Main, '$', "  [Magic] Sending extra file: " + dir + s.Name);
      // No sent record is appended for an extra file, so it cannot bring in the extras of a later
      // entry.
      WriteResponseLine(c, ResponsePrefix(false) + ResponsePath(dir) + s.Name);
    }
  }
  CloseMagicFile();
}

}  // namespace tvx
