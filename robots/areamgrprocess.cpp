/*
 * Carries out one robot request, taken either from a netmail message or from words on the command
 * line. For a message, the kludge lines and header first settle origin and destination, then the
 * node cache is asked for the sender and the subject is checked for the password. The body lines
 * are then parsed into fields of the AreaMgrRequest, and nothing is changed until RunCommands
 * walks those fields and calls the handler table. Replies and reports follow, and the message is
 * finally erased or marked Received. Much of this leans on the current record of NodeCache, so a
 * FindNode call changes what later steps see.
 */
#include "robots/areamgrprocess.h"

#include <algorithm>
#include <memory>

#include "common/address.h"
#include "common/base/runerror.h"
#include "common/base/state.h"
#include "common/exitproc.h"
#include "common/filehelpers.h"
#include "common/program.h"
#include "common/strictparse.h"
#include "common/strings.h"
#include "config/areacache.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "requests/notify.h"
#include "robots/areamgrcommands.h"
#include "robots/uplinkrequests.h"

namespace tvx {

// Command handlers are called through this replaceable table. RunCommands passes over an entry
// that is null.
AreaMgrHandlers AreaMgrCommandHandlers = DefaultAreaMgrHandlers();

namespace {

// The variable exists for its initializer, which registers the reset at program start. A replaced
// handler therefore lasts no longer than the next state reset.
[[maybe_unused]] const bool kRegistered =
    RegisterStateReset([] { AreaMgrCommandHandlers = DefaultAreaMgrHandlers(); });

netaddress MainAka() { return Cfg ? Cfg->Akas[0] : netaddress{}; }

std::string SysopName() { return Cfg ? Cfg->SysopName.str() : std::string(); }

// The text after `keyword` in a kludge line (the ^A included), trimmed.
std::string KludgeValue(std::string_view line, std::string_view keyword) {
  // The keyword is looked for anywhere in the line, and a missing one gives an empty result. For
  // example, a FMPT line ending in " 5" and a carriage return gives "5".
  const std::size_t at = line.find(keyword);
  if (at == std::string_view::npos) return {};
  std::string value(line.substr(at + keyword.size()));
  CutAtChar(value, '\r');
  TrimBlanks(value);
  return value;
}

// substr shortens the count at the end of s, so a text shorter than the prefix compares unequal.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Keeps at most 40 characters of the text. Once the list is full the note is dropped and the
// surplus is recorded instead.
void AddNote(AreaMgrRequest& request, std::string text, std::uint8_t kind) {
  if (request.Notes.size() >= kMaxRequestNotes) {
    NoteRequestSurplus(request, "notes");
    return;
  }
  request.Notes.push_back({text.substr(0, 40), kind});
}

// Has the same limits as AddNote: tags are cut to 40 characters and those over the maximum are
// dropped. A false connect asks for the area to be disconnected.
void AddTag(AreaMgrRequest& request, std::string_view tag, bool connect) {
  if (request.Tags.size() >= kMaxRequestTags) {
    NoteRequestSurplus(request, "tags");
    return;
  }
  request.Tags.push_back({std::string(tag.substr(0, 40)), connect});
}

// "%+n" / "%-n": one tag per area of group n of the robot's kind, in area order.
void AddGroupTags(AreaMgrRequest& request, std::uint8_t group, bool connect) {
  const bool files = request.FileRobot;
  // Without an open area file of the right kind the command adds no tags and reports no error.
  if (!(files ? FAreasOpen : MAreasOpen)) return;
  for (bool ok = files ? FindFArea(SearchType::First, group) : FindMArea(SearchType::First, group); ok;
       ok = files ? FindFArea(SearchType::Next, group) : FindMArea(SearchType::Next, group)) {
    // Stopping here records the surplus once. Leaving it to AddTag would record it again for each
    // remaining area of the group.
    if (request.Tags.size() >= kMaxRequestTags) {
      NoteRequestSurplus(request, "tags");
      return;
    }
    AddTag(request, files ? CurFArea.Tag.view() : CurMArea.Tag.view(), connect);
  }
}

// An ON/OFF style value: the index of arg in `values` plus 1, 0 when none matches.
std::uint8_t ValueIndex(std::string_view arg, std::initializer_list<std::string_view> values) {
  std::uint8_t i = 1;
  for (std::string_view v : values) {
    if (arg == v) return i;
    ++i;
  }
  return 0;
}

// One word of a command line and what it did.
struct WordResult {
  // Makes ParseAreaMgrLine add an incorrect syntax note.
  bool error = false;
  // Tells ParseAreaMgrLine to remove the argument from the line. Otherwise it is parsed as the
  // next word.
  bool argUsed = false;
  bool dropRest = false;  // a tag in a message request ends the line
};

// Expects a non-empty word in capitals; arg may be empty. The order of the tests matters: exact
// words such as %+ALL come before the group pattern that would also match them, and the plain tag
// comes near the end. Commands guarded by files fall through to the unknown command note when the
// conference robot gets them.
WordResult ParseWord(AreaMgrRequest& request, const std::string& word, const std::string& arg) {
  WordResult r;
  const bool files = request.FileRobot;
  // The two lists run in parallel and must have the same length. For "%PACK TIC" the index is 2,
  // and the second code of {2, 1, 3} stores 1.
  auto valued = [&](std::uint8_t& field, std::initializer_list<std::string_view> values,
                    std::initializer_list<std::uint8_t> codes) {
    const std::uint8_t i = ValueIndex(arg, values);
    r.argUsed = !arg.empty();
    if (i != 0) {
      // The field holds 0 until a value is recognised. An unknown word is an error only while it
      // is still 0, so after "%TICK NONE" a later unknown value leaves code 2 in place.
      field = codes.begin()[i - 1];
    } else if (field == 0) {
      r.error = true;
    }
  };
  // Stores at most 20 characters. An empty argument is an error and leaves the field as it was.
  auto password = [&](std::string& field) {
    if (arg.empty()) {
      r.error = true;
      return;
    }
    field = arg.substr(0, 20);
    r.argUsed = true;
  };
  if (word == "%QUERY" || word == "%Q") {
    request.Query = true;
  } else if (word == "%FROM") {
    // The argument counts as used even when it is no address, so it appears in the syntax note and
    // is not taken for a tag. The failure flag stops all further parsing and keeps HandleSender
    // from running commands on the sender's own node that were meant for another.
    netaddress target{};
    if (!arg.empty()) r.argUsed = true;
    if (!arg.empty() && ParseFidoAddress(arg, MainAka(), target) && target.zone != 0) {
      request.ActedFor = target;
      request.FromGiven = true;
    } else {
      r.error = true;
      request.FromWithoutAddress = true;
    }
  } else if (word == "%UNLINKED" || word == "%U") {
    request.Unlinked = true;
  } else if (word == "%LIST" || word == "%L") {
    request.List = true;
  } else if (word == "%HELP" || word == "%H") {
    request.Help = true;
  } else if (word == "%PASSWORD" || word == "%P") {
    password(request.NewMgrPassword);
  } else if (word == "%COMPRESSION" || word == "%C") {
    // Starts as an error, which is cleared when a named archiver matches.
    r.argUsed = !arg.empty();
    r.error = true;
    if (!arg.empty() && Archivers) {
      for (std::uint8_t i = 0; i < 10; ++i) {
        const std::string_view name = Archivers->Arc[i].Extension.view();
        if (!name.empty() && EqualNoCase(name, arg)) {
          // Stored one higher than the slot, because 0 means no command was given: a match in slot
          // 2 gives 3.
          request.Compression = static_cast<std::uint8_t>(i + 1);
          r.error = false;
          break;
        }
      }
    }
  } else if (word == "%+" || word == "%+ALL") {
    // 1 stands for connecting all areas, 2 for disconnecting them and 0 for neither. A later
    // command replaces an earlier one.
    request.AllAreas = 1;
  } else if (word == "%-" || word == "%-ALL") {
    request.AllAreas = 2;
  } else if ((StartsWith(word, "%+") || StartsWith(word, "%-")) && word.size() >= 3 && word.size() <= 5) {
    // The length test leaves room for one to three digits. "%+12" means group 12, "%+300" is out
    // of range and a syntax error, and "%+1234" is too long and ends up as an unknown command.
    std::int64_t group = 0;
    if (ParseDecimalInRange(std::string_view(word).substr(2), 0, 255, group))
      AddGroupTags(request, static_cast<std::uint8_t>(group), word[1] == '+');
    else
      r.error = true;
  } else if ((word[0] == '+' || word[0] == '-') && word.size() >= 2 && word != "---") {
    const std::string_view tag = std::string_view(word).substr(1);
    if (IsRequestTag(tag))
      AddTag(request, tag, word[0] == '+');
    else
      r.error = true;
    // In a message the rest of the line is dropped, so a description after the tag is not read as
    // more tags. A fake request arrives as one single line and has to allow several, as in "+CONF
    // +NEWS".
    r.dropRest = !request.Fake;
  } else if (word == "%PAUSE") {
    request.Pause = true;
  } else if (word == "%RESUME") {
    request.Resume = true;
  } else if (files && (word == "%ECHOPASSWORD" || word == "%E")) {
    password(request.NewEchoPassword);
  } else if (files && word == "%TICK") {
    valued(request.Tick, {"NORMAL", "NONE", "ADVANCED"}, {1, 2, 3});
  } else if (files && word == "%PACK") {
    // The codes do not follow the order of the words: TIC is 1, NONE is 2 and ALL is 3.
    valued(request.Pack, {"NONE", "TIC", "ALL"}, {2, 1, 3});
  } else if (files && word == "%MESSAGE") {
    valued(request.Message, {"ON", "OFF"}, {1, 2});
  } else if (files && word == "%RESEND") {
    // The entry is split at its first colon, each half limited to 255 characters. A missing
    // argument has no colon and so ends as a syntax error, unless the list is already full.
    r.argUsed = !arg.empty();
    const std::size_t colon = arg.find(':');
    if (request.Resends.size() >= kMaxResendEntries) {
      NoteRequestSurplus(request, "resend entries");
    } else if (colon == std::string::npos) {
      r.error = true;
    } else {
      request.Resends.push_back({arg.substr(0, std::min<std::size_t>(colon, 255)), arg.substr(colon + 1, 255)});
    }
  } else if (!files && word == "%RESCAN") {
    // Conferences are not rescanned: the word is taken and ignored.
  } else if (word == "%PKTPASSWORD") {
    password(request.NewPktPassword);
  } else if (word == "%NOTIFY") {
    valued(request.Notify, {"ON", "OFF"}, {1, 2});
  } else if (word == "%STATUS") {
    request.Status = true;
  } else if (word == "---") {
    // The tear line ends the request, so a signature or origin line below it is not parsed. The
    // signed tag test leaves out "---" to let it get here.
    request.EndSeen = true;
  } else if (word[0] != '%') {
    // A bare word is a request to connect, the same as with a leading plus sign.
    if (IsRequestTag(word))
      AddTag(request, word, true);
    else
      r.error = true;
    r.dropRest = !request.Fake;
  } else {
    // The note holds the command word alone, so a password that follows does not get into the
    // reply or the log.
    AddNote(request, word, kNoteUnknownCommand);
    // A password command meant for the other robot: its argument is a password,
    // never a tag.
    if (word == "%ECHOPASSWORD" || word == "%E") r.argUsed = true;
  }
  return r;
}

}  // namespace

AreaMgrHandlers DefaultAreaMgrHandlers() {
  AreaMgrHandlers h;
  h.DoPasswordCommand = &DoPasswordCommand;
  h.DoEchoPasswordCommand = &DoEchoPasswordCommand;
  h.DoPktPasswordCommand = &DoPktPasswordCommand;
  h.DoMessageCommand = &DoMessageCommand;
  h.DoNotifyCommand = &DoNotifyCommand;
  h.DoTickCommand = &DoTickCommand;
  h.DoPackCommand = &DoPackCommand;
  h.DoCompressionCommand = &DoCompressionCommand;
  h.ResendFiles = &ResendFiles;
  h.DoPauseResume = &DoPauseResume;
  h.ApplyAreaChanges = &ApplyAreaChanges;
  return h;
}

// Takes words off the front of the line until it is empty, a tear line is met or a %FROM fails. A
// failed %FROM also makes the calls for later lines return at once.
void ParseAreaMgrLine(AreaMgrRequest& request, std::string_view text) {
  if (request.FromWithoutAddress) return;
  std::string line = UpStr(text);
  while (!line.empty() && !request.EndSeen && !request.FromWithoutAddress) {
    TrimBlanks(line);
    // Commas separate like blanks. One at the start of the line leaves a leading blank, which
    // gives an empty word that the loop skips.
    std::replace(line.begin(), line.end(), ',', ' ');
    if (line.empty()) break;
    if (line[0] == '%' || line[0] == '+' || line[0] == '-') {
      // Joins a sign to its word: in "+  CONF" keep stops at 3, two blanks are erased and "+CONF"
      // remains.
      std::size_t keep = 1;
      while (keep < line.size() && line[keep] == ' ') ++keep;
      line.erase(1, keep - 1);
    }
    std::string word;
    std::size_t sep = line.find(' ');
    // An equals sign separates only when the line holds no blank, so "%PASSWORD=NEW" gives the
    // word %PASSWORD and the argument NEW.
    if (sep == std::string::npos) sep = line.find('=');
    if (sep == std::string::npos) {
      word = line;
      line.clear();
    } else {
      word = line.substr(0, sep);
      line.erase(0, sep + 1);
    }
    if (word.empty()) continue;
    const std::size_t argEnd = line.find(' ');
    // The argument is only looked at here and stays in the line until ParseWord reports it as
    // used.
    const std::string arg = line.substr(0, argEnd);
    const WordResult r = ParseWord(request, word, arg);
    // The argument is quoted only if it was used. A password command fails only when its argument
    // is empty, so its note cannot show a password.
    if (r.error) AddNote(request, r.argUsed ? word + " " + arg : word, kNoteIncorrectSyntax);
    if (r.argUsed) line.erase(0, argEnd == std::string::npos ? std::string::npos : argEnd + 1);
    if (r.dropRest) line.clear();
  }
}

// The value holds the destination first and the origin second, as in "2:280/1 2:280/5". A
// destination that does not parse makes the whole line ignored, while a bad origin still leaves
// the destination set.
void ParseIntlKludge(AreaMgrRequest& request, std::string_view line) {
  const std::string value = KludgeValue(line, "\x01INTL");
  const std::size_t blank = value.find(' ');
  const std::string destText = value.substr(0, std::min<std::size_t>(blank, 20));
  const std::string origText =
      blank == std::string::npos ? std::string() : TrimBlanksStr(value.substr(blank + 1)).substr(0, 20);
  netaddress dest{}, orig{};
  if (!ParseFidoAddress(destText, MainAka(), dest)) return;
  // The points are kept from the request because FMPT and TOPT supply them and may stand before
  // this line.
  dest.point = request.Destination.point;
  request.Destination = dest;
  if (request.OriginFromIntl || !ParseFidoAddress(origText, MainAka(), orig)) return;
  orig.point = request.Origin.point;
  request.Origin = orig;
  // Keeps a second INTL line or a later MSGID from replacing this origin.
  request.OriginFromIntl = true;
}

void ParseMsgIdKludge(AreaMgrRequest& request, std::string_view line) {
  request.MsgId = KludgeValue(line, "\x01MSGID:").substr(0, 50);
  std::string id = request.MsgId;
  const std::size_t at = id.find('@');
  // Cuts the id at the domain or, without one, at the first blank: "2:280/5@fidonet 1234abcd"
  // gives "2:280/5". Ids without a colon and a slash, or with angle brackets, are not tried as
  // addresses.
  id = id.substr(0, at != std::string::npos ? at : id.find(' ')).substr(0, 20);
  if (id.find(':') == std::string::npos || id.find('/') == std::string::npos ||
      id.find_first_of("<>") != std::string::npos)
    return;
  netaddress a{};
  // The id is only a fallback for the origin. An INTL line that comes later still replaces it,
  // since OriginFromIntl stays false here.
  if (request.Origin.zone == 0 && !request.OriginFromIntl && ParseFidoAddress(id, MainAka(), a)) {
    // Keeps a point already read from FMPT when the id names none.
    if (a.point == 0) a.point = request.Origin.point;
    request.Origin = a;
  }
}

namespace {

void ParsePointKludge(std::string_view line, std::string_view keyword, Word16& point) {
  std::int64_t n = 0;
  // A value that is no number from 0 to 65535 leaves the point as it was.
  if (ParseDecimalInRange(KludgeValue(line, keyword), 0, 65535, n)) point = static_cast<std::uint16_t>(n);
}

}  // namespace

void ParseFmptKludge(AreaMgrRequest& request, std::string_view line) {
  ParsePointKludge(line, "\x01" "FMPT", request.Origin.point);
}

void ParseToptKludge(AreaMgrRequest& request, std::string_view line) {
  ParsePointKludge(line, "\x01TOPT", request.Destination.point);
}

namespace {

// Sets the report flags of the switch text of a subject.
void SubjectSwitches(AreaMgrRequest& request, const std::string& switches) {
  // The flags are assigned, not added to, so this has to run before the body is parsed or it would
  // wipe out %QUERY and the like. The text must already be in capitals.
  request.Query = switches.find("-Q") != std::string::npos;
  request.Help = switches.find("-H") != std::string::npos;
  request.List = switches.find("-L") != std::string::npos;
  request.Unlinked = switches.find("-U") != std::string::npos;
}

// The password part of a subject: the text before its first blank.
std::string SubjectPassword(const std::string& subject) { return subject.substr(0, subject.find(' ')); }

// The password part of a subject; the switches set the request's flags.
std::string SplitSubject(AreaMgrRequest& request, const std::string& subject) {
  const std::size_t blank = subject.find(' ');
  // Without a blank the whole subject is the password and the flags stay untouched.
  if (blank == std::string::npos) return subject;
  SubjectSwitches(request, subject.substr(blank));
  return SubjectPassword(subject);
}

}  // namespace

// Also sets the report flags from the subject. It reads the current node record, so FindNode must
// have found the sender first.
bool CheckSubjectPassword(AreaMgrRequest& request) {
  const std::string password = SplitSubject(request, request.Subject);
  const std::string_view stored = NodeCache.CurNode.MgrPassword.view();
  // A node without a stored password is refused, even if the subject is empty too.
  return !stored.empty() && EqualNoCase(password, stored);
}

// Builds a node record from the message and the configured defaults. The first word of the
// subject, within its first 20 characters, becomes the password, which the caller has checked is
// not empty.
void AutoAddRequestingNode(AreaMgrRequest& request) {
  NodeMGRrec r{};
  r.Address = request.Origin;
  r.Sysop = TrimBlanksStr(TMsgFile::CharsToStr(request.Header.FromUserName).substr(0, 35));
  r.NodeLevel = 2;
  const std::string subject = UpStr(TrimBlanksStr(request.Subject.substr(0, 20)));
  r.MgrPassword = SplitSubject(request, subject);
  if (Cfg) {
    const NodeDefaultsRec& d = Cfg->NodeDefaults;
    r.FileStatus = d.AttachFlavour;
    r.MailStatus = d.MailFlavour;
    r.TicMode = d.TicMode;
    r.IncludeTemplate = d.IncludeTemplate;
    r.InNotifyList = d.InNotifyList;
    r.Archiver = d.Archiver;
    r.ForwardRequests = d.ForwardRequests;
    r.AutoAdd = d.AllowAutoAdd;
    r.Groups = d.Groups;
  }
  r.UseAka = -1;  // chosen by address
  AddNode(r);
  // On failure NodeFound stays false, and ProcessMessageRequest goes on to refuse the request.
  // Setting it below is what lets a new node through to HandleSender.
  if (!NodeCache.Held) {
    RobotLog("Unable to add node " + AddrToStr(request.Origin) + " to the node file", '!');
    return;
  }
  NodeCache.NodeFound = true;
  RobotLog("Auto-added node : " + AddrToStr(request.Origin));
}

// Writes the collected notes to the open reply and the log, then clears them. The caller must have
// opened a reply.
void ReplyUnknownCommands(AreaMgrRequest& request) {
  for (const AreaMgrNote& n : request.Notes) {
    const std::string line =
        (n.Kind == kNoteUnknownCommand ? "Unknown command  : " : "Incorrect syntax : ") + n.Text;
    AddReplyLine(request, line);
    RobotLog(line);
  }
  request.Notes.clear();
  AddReplyLine(request, "");
}

void ReplyInvalidPassword(AreaMgrRequest& request) {
  OpenAreaMgrReply(request, true);
  AddReplyLine(request, "Invalid or missing password for " + AddrToStr(request.Origin) + ". Please contact " +
                            SysopName() + ".");
  // The result is dropped here because FinishMessage looks at ReplyFailed before it erases the
  // request.
  IgnoreResult(PostAreaMgrReply(request));
}

// Used for a sender without a node record. FinishMessage then keeps the message, so the sysop can
// still read it.
void RefuseAreaMgrRequest(AreaMgrRequest& request) {
  const std::string origin = AddrToStr(request.Origin);
  RobotLog(origin + " not allowed to make AreaMgr requests");
  OpenAreaMgrReply(request, true);
  AddReplyLine(request, origin + " is not allowed to make AreaMgr requests.");
  AddReplyLine(request, "Please contact " + SysopName() + " about this problem.");
  IgnoreResult(PostAreaMgrReply(request));
}

// Outcome 0 means the maintenance is granted, 1 that the sender lacks the right and 2 that the
// target node is unknown. After 1 or 2 HandleSender stops and runs no command.
void DoFromCommand(AreaMgrRequest& request, std::uint8_t outcome) {
  OpenAreaMgrReply(request, outcome == 1);
  RobotLog("%FROM");
  const std::string target = AddrToStr(request.ActedFor);
  if (outcome == 0) {
    RobotLog("Remote maintenance for " + target);
    AddReplyLine(request, "Remote maintenance for " + target);
  } else if (outcome == 1) {
    RobotLog("System not allowed to use Remote maintenance");
    AddReplyLine(request, "You are not allowed to use the remote maintenance feature");
    AddReplyLine(request, "Please contact " + SysopName() + " about this problem.");
  } else {
    RobotLog("System for remote maintenance unknown : " + target);
  }
  IgnoreResult(PostAreaMgrReply(request));
}

namespace {

// Steps 9 to 11: the command reply, the area-change reply, the reports.
void RunCommands(AreaMgrRequest& request) {
  const AreaMgrHandlers& h = AreaMgrCommandHandlers;
  auto run = [&request](void (*handler)(AreaMgrRequest&), bool present) {
    if (present && handler) handler(request);
  };
  // Must name every field that has a handler call below. A field left out here would be ignored
  // when it is the only command, because no reply would be opened for it.
  const bool commands = !request.NewMgrPassword.empty() || !request.NewEchoPassword.empty() ||
                        !request.NewPktPassword.empty() || request.Message != 0 || request.Notify != 0 ||
                        request.Tick != 0 || request.Pack != 0 || request.Compression != 0 ||
                        !request.Resends.empty() || request.Pause || request.Resume || !request.Notes.empty();
  if (commands) {
    OpenAreaMgrReply(request, true);
    run(h.DoPasswordCommand, !request.NewMgrPassword.empty());
    run(h.DoEchoPasswordCommand, !request.NewEchoPassword.empty());
    run(h.DoPktPasswordCommand, !request.NewPktPassword.empty());
    run(h.DoMessageCommand, request.Message != 0);
    run(h.DoNotifyCommand, request.Notify != 0);
    run(h.DoTickCommand, request.Tick != 0);
    run(h.DoPackCommand, request.Pack != 0);
    run(h.DoCompressionCommand, request.Compression != 0);
    run(h.ResendFiles, !request.Resends.empty());
    // Pause wins when both are asked for, since the second argument is then false.
    if (h.DoPauseResume && (request.Pause || request.Resume)) h.DoPauseResume(request, !request.Pause);
    if (!request.Notes.empty()) ReplyUnknownCommands(request);
    IgnoreResult(PostAreaMgrReply(request));
  }
  // Area changes come after the commands and get a reply of their own.
  if (!request.Tags.empty() || request.AllAreas != 0) {
    OpenAreaMgrReply(request, true);
    run(h.ApplyAreaChanges, true);
    IgnoreResult(PostAreaMgrReply(request));
  }
  // The reports come last, after the commands and area changes have been carried out.
  if (request.Unlinked) SendAreaMgrReport(request, kNotifyUnlinked);
  if (request.Query) SendAreaMgrReport(request, kNotifyQuery);
  if (request.List) SendAreaMgrReport(request, kNotifyAreaList);
  if (request.Status) SendAreaMgrReport(request, kNotifyStatus);
}

void StartRequest(AreaMgrRequest& request, bool fileRobot, bool fake) {
  // Resets the data part of the request through its base class. The replies are not part of it and
  // are reset separately below.
  static_cast<AreaMgrRequestData&>(request) = AreaMgrRequestData{};
  request.First.Posted = true;
  request.Second.reset();
  request.FileRobot = fileRobot;
  request.Fake = fake;
  request.RobotName = fileRobot ? "TORVEX" : "AreaMgr";
  request.Tags.reserve(64);
}

// Needs no password, but the node must already exist: unlike a message, a fake request does not
// auto-add one. The failures are only logged.
void ProcessFakeRequest(AreaMgrRequest& request, const std::string& given, const std::string& words) {
  ++RunCounters.RunAreaMgrWork;
  request.Destination = MainAka();
  netaddress sender{};
  if (!ParseFidoAddress(given, MainAka(), sender) || sender.zone == 0) {
    RobotLog("Unable to process FakeReq, unknown node : " + given, '?');
    return;
  }
  request.Origin = request.ActedFor = sender;
  FindNode(sender);
  if (!NodeCache.NodeFound) {
    RobotLog("Unable to process FakeReq, unknown node : " + AddrToStr(sender), '?');
    return;
  }
  request.SenderNode = NodeCache.CurNode;
  request.SenderKnown = true;
  RobotLog("Process FakeReq for " + AddrToStr(sender));
  ParseAreaMgrLine(request, words);
  // Set by hand because there is no subject to check.
  request.PasswordAccepted = true;
  RunCommands(request);
  if (request.Help) SendAreaMgrReport(request, kNotifyFileMgr);
}

// Step 12: erase a handled request, or keep it marked Received.
void FinishMessage(AreaMgrRequest& request, std::unique_ptr<TMsgFile>& file, bool identified) {
  // Copied because the name is still needed after Destroy.
  const std::string name = file->Name();
  try {
    // Erasing needs a known sender, replies that did not fail and a setup that does not keep
    // requests. A wrong password from a known node counts as identified, so that request is erased
    // too.
    if (identified && !request.ReplyFailed && !(Cfg && Cfg->KeepAreaMgrRequests)) {
      file->Destroy();
      if (EraseFile(name) != kIoOk) RobotLog("Unable to erase " + name, '!');
      return;
    }
    // QueuedRequests skips messages with this mark, so a kept request is not answered again on the
    // next run.
    file->SetAttr(kMsgAttrReceived);
    file->UpdateHdr();
    file->Destroy();
  } catch (const RunError& e) {
    // The error is caught here so that one message that cannot be marked does not end the run for
    // the others.
    RobotLog("Unable to mark " + name + " received: " + RunErrorText(static_cast<std::uint16_t>(e.code())), '!');
  }
}

void HandleSender(AreaMgrRequest& request, TMsgFile& file) {
  // Comes first, while the sender is still the current node of the cache.
  request.PasswordAccepted = CheckSubjectPassword(request);
  const std::string origin = AddrToStr(request.Origin);
  RobotLog("Processing AreaMgr request from " + origin);
  // A copy of the sender's record is needed because the FindNode for a %FROM target below changes
  // the current record.
  request.SenderNode = NodeCache.CurNode;
  request.SenderKnown = true;
  if (!request.PasswordAccepted) {
    // The log names the node but not the password it gave. The body is not parsed in this case.
    RobotLog("Invalid password from " + origin);
    ReplyInvalidPassword(request);
    SendAreaMgrReport(request, request.FileRobot ? kNotifyFileMgr : kNotifyAreaMgr);
    return;
  }
  // The search for kludge lines has already read the text to its end, so it must start again from
  // the top.
  file.SeekText();
  std::string line;
  while (!request.EndSeen && file.ReadLine(line))
    if (line.find('\x01') == std::string::npos) ParseAreaMgrLine(request, line);
  if (request.FromGiven) {
    // The right to act for another node is read from the sender's record, not from the target's.
    if (!request.SenderNode.RemoteMaint) {
      DoFromCommand(request, 1);
      return;
    }
    // On success the target is the current node when RunCommands is called.
    FindNode(request.ActedFor);
    if (!NodeCache.NodeFound) {
      DoFromCommand(request, 2);
      return;
    }
    // Set up before DoFromCommand opens its reply, and only when the maintenance is granted.
    request.Second = std::make_unique<AreaMgrReply>();
    DoFromCommand(request, 0);
  } else {
    request.ActedFor = request.Origin;
  }
  // After a failed %FROM no command runs, but help asked for before it is still sent.
  if (!request.FromWithoutAddress) RunCommands(request);
  if (request.Help) SendAreaMgrReport(request, request.FileRobot ? kNotifyFileMgr : kNotifyAreaMgr);
}

void ProcessMessageRequest(AreaMgrRequest& request, const std::string& path) {
  std::unique_ptr<TMsgFile> file;
  try {
    file = TMsgFile::Open(path);
  } catch (const RunError&) {
    return;  // held or gone: the next scan tries again
  }
  // An invalid message is left as it is, without a reply or a mark.
  if (!file || !file->Valid()) return;
  TMsgFile::MsgToHdr(file->Message(), request.Header);
  // Put in capitals once here, which the search for switches such as "-Q" depends on.
  request.Subject = TrimBlanksStr(UpStr(file->Subject())).substr(0, 72);
  file->SeekText();
  std::string line;
  // This first pass reads only the address kludges, since both addresses must be known before the
  // request is accepted or its sender looked up.
  while (file->ReadLine(line)) {
    if (StartsWith(line, "\x01INTL"))
      ParseIntlKludge(request, line);
    else if (StartsWith(line, "\x01MSGID:"))
      ParseMsgIdKludge(request, line);
    else if (StartsWith(line, "\x01" "FMPT"))
      ParseFmptKludge(request, line);
    else if (StartsWith(line, "\x01TOPT"))
      ParseToptKludge(request, line);
  }
  const netaddress main = MainAka();
  // Without a usable INTL line the net and node come from the message header. The header is not
  // asked for a zone: it is taken from the origin or else from our main address. A point set by
  // TOPT stays.
  if (request.Destination.zone == 0) {
    request.Destination.zone = request.Origin.zone != 0 ? request.Origin.zone : main.zone;
    request.Destination.net = file->DestNet();
    request.Destination.node = file->DestNode();
  }
  if (request.Origin.zone == 0) {
    request.Origin.zone = main.zone;
    request.Origin.net = file->OrigNet();
    request.Origin.node = file->OrigNode();
  }
  // A message for a system that is not ours is left unchanged and gets no answer.
  if (!Cfg || !AddressInList(request.Destination, Cfg->Akas, static_cast<std::uint8_t>(kAkaCount))) return;

  ++RunCounters.RunAreaMgrWork;
  FindNode(request.Origin);
  // Auto-adding needs the operator's switch and a password in the subject.
  if (!NodeCache.NodeFound && Cfg->AutoAddNodes &&
      !SubjectPassword(UpStr(TrimBlanksStr(request.Subject.substr(0, 20)))).empty())
    AutoAddRequestingNode(request);
  // Stays false for a refused sender, which makes FinishMessage keep the message.
  bool identified = false;
  if (!NodeCache.NodeFound) {
    RefuseAreaMgrRequest(request);
  } else {
    identified = true;
    HandleSender(request, *file);
  }
  FinishMessage(request, file, identified);
}

}  // namespace

// Runs one request from start to clean-up. For a fake request the path is ignored, and the address
// and words come from the command line.
void ProcessAreaMgrRequest(AreaMgrRequest& request, const std::string& path, bool fileRobot, bool fake) {
  StartRequest(request, fileRobot, fake);
  if (fake) {
    std::string words;
    // The words start at the third parameter and are joined by single blanks, so "FAKEMGR 2:280/6
    // +A +B" gives "+A +B".
    for (int i = 3; i <= ParamCount(); ++i) words += (i > 3 ? " " : "") + ParamStr(i);
    ProcessFakeRequest(request, ParamStr(2), words);
  } else
    ProcessMessageRequest(request, path);
  FreeRequestTags(request);
  request.Second.reset();
}

// Does the same as a fake run of ProcessAreaMgrRequest, but takes address and words from its
// caller instead of the command line.
void RunFakeAreaMgrRequest(bool fileRobot, const std::string& address, const std::string& words) {
  AreaMgrRequest request;
  StartRequest(request, fileRobot, true);
  ProcessFakeRequest(request, address, words);
  FreeRequestTags(request);
}

void RunAreaMgrRequest(const AreaMgrQueueItem& item, bool fileRobot, bool fake) {
  AreaMgrRequest request;
  // For a real message the robot stored in the queue item decides, and fileRobot counts only for a
  // fake request. The request object is new for each call, so nothing passes from one message to
  // the next.
  ProcessAreaMgrRequest(request, item.Path, fake ? fileRobot : item.Robot == 1, fake);
}

}  // namespace tvx
