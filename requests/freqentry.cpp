/*
 * Turns an incoming file request, either from a command line or from a mail work file, into a
 * RequestInfo and a list of entries, and hands both to ProcessFileRequest. ProcessSrifRequest
 * fills the info through ReadSrifFile or ReadClassicArguments, checks it, and then reads the names
 * through ReadRequestList. ProcessMailRequest takes the sender and the names from one file through
 * ReadTvrqFile. Both routes split name lines with ParseRequestList. The names must be read before
 * the answer starts, because the answer may be written over the file that held them. NodeCache is
 * shared state: its current node decides the address, and ProcessFileRequest uses it again.
 */
#include "requests/freqentry.h"

#include <array>

#include "common/address.h"
#include "common/filehelpers.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/program.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "common/textpos.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "requests/freqprocess.h"

namespace tvx {

namespace {

void LogMain(char marker, std::string_view text) { Log(0, Main, marker, text); }

// Supplies the parts an address leaves out, such as the zone in "280/9". Without a configuration
// the defaults are all zero, so such an address keeps zone 0 and counts as not given.
netaddress MainAka() { return Cfg ? Cfg->Akas[0] : netaddress{}; }

// The next blank-separated word of s (leading blanks skipped), removed from s.
std::string NextWord(std::string& s) {
  TrimBlanks(s);
  return TakeToken(s, ' ');
}

void LogEntries(const RequestEntryList& entries) {
  for (const auto& e : entries) LogMain('#', "  FREQ: " + ConsoleSafeText(e.Name.view()));
}

// The keywords of an SRIF file, in the order they are tested.
enum class SrifKey { Sysop, Aka, RequestList, ResponseList, Site, Location, Password, SystemStatus,
                     RemoteStatus, Baud, Mailer, SerialNumber, Version };
struct SrifKeyword {
  std::string_view word;
  SrifKey key;
};
// Words are compared with the start of the line, so "SYSOPNAME Al" still sets Sysop. "MAILER "
// includes its blank, which keeps "MAILERX foo" from setting the mailer. A new word that begins
// with another one must stand before it, since the first match ends the search.
constexpr std::array<SrifKeyword, 13> kSrifKeywords{{
    {"SYSOP", SrifKey::Sysop},
    {"AKA", SrifKey::Aka},
    {"REQUESTLIST", SrifKey::RequestList},
    {"RESPONSELIST", SrifKey::ResponseList},
    {"SITE", SrifKey::Site},
    {"LOCATION", SrifKey::Location},
    {"PASSWORD", SrifKey::Password},
    {"SYSTEMSTATUS", SrifKey::SystemStatus},
    {"REMOTESTATUS", SrifKey::RemoteStatus},
    {"BAUD", SrifKey::Baud},
    {"MAILER ", SrifKey::Mailer},
    {"SERIALNUMBER", SrifKey::SerialNumber},
    {"VERSION", SrifKey::Version},
}};

// Applies the first keyword that matches and returns; a line that matches none changes nothing.
// Except for the address, a repeated keyword overwrites the earlier value.
void ApplySrifLine(const std::string& line, RequestInfo& info) {
  const std::string upper = UpStr(line);
  for (const auto& k : kSrifKeywords) {
    // compare() stops at the end of a shorter line, which then counts as different, so no length
    // test is needed.
    if (upper.compare(0, k.word.size(), k.word) != 0) continue;
    std::string value = SrifValue(line);
    switch (k.key) {
      case SrifKey::Sysop: info.Sysop = value; break;
      case SrifKey::Aka:
        // The first AKA line that yields a zone wins, and later ones are ignored. A line such as
        // "AKA @fidonet" is empty once cut at the "@", so the next AKA line still gets its turn.
        if (info.Address.zone == 0) {
          CutAtChar(value, '@');
          TrimBlanks(value);
          if (!value.empty()) ParseAddress(info.Address, value, MainAka());
        }
        break;
      case SrifKey::RequestList: info.RequestList = value; break;
      case SrifKey::ResponseList: info.ResponseList = value; break;
      case SrifKey::Site: info.Site = value; break;
      case SrifKey::Location: info.Location = value; break;
      case SrifKey::Password: info.Secure = !value.empty(); break;
      // Keywords match in any case, but this value and PROTECTED below must be in capitals:
      // "SystemStatus listed" leaves the system unlisted.
      case SrifKey::SystemStatus: info.Listed = value == "LISTED"; break;
      // Writes the same flag as the Password line, so whichever of the two comes last decides:
      // "Password x" followed by "RemoteStatus NONE" ends as not secure.
      case SrifKey::RemoteStatus: info.Secure = value == "PROTECTED"; break;
      case SrifKey::Baud:
        // The text is made from the parsed number, not from the value, so both fields agree:
        // "fast" gives 0 and "0".
        info.Baud = StrToLong(value);
        info.ConnectSpeed = IntToStr(info.Baud);
        break;
      case SrifKey::Mailer: info.Mailer = value; break;
      case SrifKey::SerialNumber: info.SerialNumber = value; break;
      case SrifKey::Version: info.Version = value; break;
    }
    return;
  }
}

std::string DefaultWorkFile() { return SetupDir + "TVRQ.$$$"; }

}  // namespace

RequestInfo BlankRequestInfo() {
  RequestInfo info{};
  info.Mailer = "<unavailable>";
  info.SerialNumber = "<unavailable>";
  info.Version = "<unavailable>";
  return info;
}

std::string SrifValue(std::string_view line) {
  std::string value(line);
  const auto blank = value.find(' ');
  if (blank != std::string::npos) value.erase(0, blank + 1);
  TrimBlanks(value);
  return value;
}

void ParseRequestList(std::string_view line, RequestEntryList& entries) {
  std::string rest(line);
  // Tabs become blanks first, because the words are split at a blank only.
  for (char& ch : rest)
    if (ch == '\t') ch = ' ';
  TrimBlanks(rest);
  while (!rest.empty()) {
    std::string name = TakeToken(rest, ' ');
    TrimBlanks(rest);
    std::string password;
    if (!rest.empty() && rest.front() == '!') {
      // The word holds at least its "!", so substr(1) is in range, and a lone "!" gives an empty
      // password. In "FILE.ZIP !Pw OTHER.ZIP" the first pass takes FILE.ZIP with Pw, the second
      // OTHER.ZIP without a password.
      password = TakeToken(rest, ' ').substr(1);
      TrimBlanks(rest);
    }
    // A "!" word with no name before it is a password alone: never a name, so it
    // is neither searched, logged nor reported.
    if (name.empty() || name.front() == '!') continue;
    // The rest of the line is still consumed word by word, so the loop ends although nothing more
    // is stored.
    if (entries.size() >= kMaxRequestEntries) continue;
    RequestEntry e{};
    // The fixed-length fields cut what is too long: a name keeps 40 characters, a password 20.
    e.Name = name;
    e.Password = password;
    entries.push_back(e);
  }
}

// Everything after the first blank is the file name, inner blanks included. A missing name or a
// file that does not open leaves info as it was; ProcessSrifRequest notices this by the absent
// address and lists.
void ReadSrifFile(std::string_view arguments, RequestInfo& info) {
  std::string name(arguments);
  const auto blank = name.find(' ');
  name = blank == std::string::npos ? std::string() : name.substr(blank + 1);
  TrimBlanks(name);
  if (name.empty()) return;
  TextFile f(name, 1024);
  if (ResetText(f, false) != kIoOk) return;
  std::string line;
  while (!TextEof(f)) {
    TextReadLine(f, line);
    TrimBlanks(line);
    ApplySrifLine(line, info);
  }
  IgnoreResult(TextClose(f));
}

// Takes the words strictly by position, so a word left out shifts all that follow it.
void ReadClassicArguments(std::string_view arguments, RequestInfo& info) {
  std::string rest(arguments);
  std::string word = NextWord(rest);
  TrimBlanks(rest);
  // The first word counts as an address only when more words follow; a lone address leaves zone 0,
  // and the request is refused as invalid.
  if (!rest.empty()) ParseAddress(info.Address, word, MainAka());
  word = NextWord(rest);
  for (char& ch : word)
    if (ch == '_') ch = ' ';
  info.Sysop = word;
  info.Baud = StrToLong(NextWord(rest));
  info.Secure = UpStr(NextWord(rest)) == "SECURE";
  info.ResponseList = NextWord(rest);
  info.RequestList = NextWord(rest);
  // The classic list has no word for this status, so such a caller is treated as listed and its
  // session type is SECURE or UNSECURE.
  info.Listed = true;
  info.ConnectSpeed = IntToStr(info.Baud);
  // With five words one file serves as both lists. This works because ReadRequestList reads and
  // erases it before ProcessFileRequest creates the response list under the same name.
  if (info.RequestList.empty()) info.RequestList = info.ResponseList.view();
}

bool ReadRequestList(const RequestInfo& info, RequestEntryList& entries) {
  TextFile f(ResolvedFileName(info.RequestList.str()), 1024);
  if (ResetText(f, false) != kIoOk) {
    LogMain('?', "Unable to read request file: " + info.RequestList.str());
    return false;
  }
  std::string line;
  while (!TextEof(f)) {
    TextReadLine(f, line);
    ParseRequestList(line, entries);
  }
  // The list is closed before it is erased, and a failed erase does not fail the request, as the
  // names are already in memory.
  IgnoreResult(TextClose(f));
  IgnoreResult(EraseText(f));
  return true;
}

void ReadTvrqFile(const std::string& workFile, RequestInfo& info, RequestEntryList& entries) {
  TextFile f(workFile, 1024);
  if (ResetText(f, false) != kIoOk) return;
  std::string line;
  bool first = true;
  while (!TextEof(f)) {
    TextReadLine(f, line);
    if (first) {
      TrimBlanks(line);
      info.EMail = line;
      first = false;
    } else {
      ParseRequestList(line, entries);
    }
  }
  IgnoreResult(TextClose(f));
}

// The program's second parameter, not the arguments, selects the form. Each refusal comes before
// ProcessFileRequest, so no response list is created for it.
RequestOutcome ProcessSrifRequest(std::string_view arguments) {
  RequestInfo info = BlankRequestInfo();
  RequestEntryList entries;
  const std::string args(arguments);
  if (UpStr(ParamStr(2)) == "-SRIF") {
    ReadSrifFile(arguments, info);
    if (info.Address.zone == 0 || info.ResponseList.empty() || info.RequestList.empty()) {
      LogMain('!', "Invalid SRIF file: " + args);
      return RequestOutcome::InvalidRequest;
    }
  } else {
    ReadClassicArguments(arguments, info);
    if (info.Address.zone == 0 || info.ResponseList.empty() || info.RequestList.empty()) {
      LogMain('!', "Invalid command line options: " + args);
      return RequestOutcome::InvalidRequest;
    }
  }
  LogMain('#', "Processing file request from " + AddrToStr(info.Address));
  LogMain('#', "  Sysop: " + info.Sysop.str());
  LogMain('#', "  Response file: " + info.ResponseList.str());
  LogMain('#', "  Request file : " + info.RequestList.str());
  if (!ReadRequestList(info, entries)) return RequestOutcome::RequestUnreadable;
  info.SessionType = info.Secure ? "SECURE" : info.Listed ? "UNSECURE" : "UNLISTED";
  LogEntries(entries);
  // Makes the requesting node current before its UseAka is read; the group sets and service
  // requests of ProcessFileRequest depend on the same lookup.
  FindNode(info.Address);
  // 255 stands for no preference; a negative UseAka keeps it.
  std::uint8_t preferred = 255;
  if (NodeCache.NodeFound && NodeCache.CurNode.UseAka >= 0)
    preferred = static_cast<std::uint8_t>(NodeCache.CurNode.UseAka);
  const std::uint8_t aka = AkaForAddress(info.Address, preferred);
  return ProcessFileRequest(entries, aka, Cfg->FileRequest.ReportTemplate.str(), info) ? RequestOutcome::Answered
                                                                                        : RequestOutcome::AnswerFailed;
}

void ProcessMailRequest(const std::string& workFile) {
  RequestInfo info = BlankRequestInfo();
  RequestEntryList entries;
  const std::string file = workFile.empty() ? DefaultWorkFile() : workFile;
  ReadTvrqFile(file, info, entries);
  // A sender without names stops here and the work file stays as it is. An empty or absent file
  // passes, and its answer is an empty file.
  if (!info.EMail.empty() && entries.empty()) {
    LogMain('!', "TVRQ file is invalid");
    return;
  }
  // A known sender is answered at the addresses of its node record: the report
  // and files by its e-mail address, service replies at its FidoNet address.
  if (NodeCache.NodeFound) {
    info.Address = NodeCache.CurNode.Address;
    if (!NodeCache.CurNode.EmailAddress.empty()) info.EMail = NodeCache.CurNode.EmailAddress.view();
  }
  LogMain('#', "Processing file request from " + info.EMail.str());
  info.SessionType = "UNLISTED";
  // The answer replaces the request in the same file, so ReadTvrqFile has to be done with it by
  // now.
  info.ResponseList = file;
  info.Sysop = info.EMail.view();
  info.MailRequest = true;
  LogEntries(entries);
  // Listed and Secure are still false here, so a mail request gets neither the listed nor the
  // secure directories and aliases, even from a known node. The result is dropped, since
  // ProcessFileRequest logs its own failures.
  ProcessFileRequest(entries, 0, Cfg->FileRequest.MailReportTemplate.str(), info);
}

}  // namespace tvx
