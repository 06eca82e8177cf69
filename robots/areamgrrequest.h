// The area-manager request record and its replies.
//
// One AreaMgrRequest is filled per request netmail (or command-line request): who
// sent it, for whom it acts, the parsed commands, and two reply objects. A reply
// cycles closed -> open (InitAreaMgrReply) -> posted (PostAreaMgrReply); a new one
// starts posted. The first reply goes to the node acted for; the second exists
// only under remote maintenance and carries a copy to the sender.
//
// Every line the robot logs goes to the AreaMgr log set with level 16; no password
// (of the subject, a new one or an uplink's) is ever written to a log or a reply.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/address_types.h"
#include "config/records/datarecords.h"
#include "msgbase/msgfile.h"
#include "msgbase/posting.h"

namespace tvx {

// Limits of one request; a surplus is dropped with one log line per request.
inline constexpr std::size_t kMaxRequestTags = 2048;
inline constexpr std::size_t kMaxRequestNotes = 255;
inline constexpr std::size_t kMaxResendEntries = 100;

struct AreaMgrTag {
  std::string Tag;  // at most 40 characters, checked when read
  bool Connect = true;
};

enum AreaMgrNoteKind : std::uint8_t { kNoteUnknownCommand = 0, kNoteIncorrectSyntax = 1 };
struct AreaMgrNote {
  std::string Text;  // at most 40 characters
  std::uint8_t Kind = kNoteUnknownCommand;
};

struct ResendEntry {
  std::string AreaTag;   // at most 255 characters
  std::string FileName;  // at most 255 characters
};

struct AreaMgrReply {
  PacketRecord Header{};
  MessageText Text;
  bool Posted = true;  // closed
};

// Everything of a request but its replies.
struct AreaMgrRequestData {
  bool FileRobot = true;  // the file-echo robot; false: the conference robot
  bool Fake = false;      // given on the command line: no password check
  std::string RobotName;  // "TORVEX" or "AreaMgr"

  netaddress Origin{};       // the sender
  netaddress Destination{};
  netaddress ActedFor{};     // the %FROM target, otherwise the sender
  NodeMGRrec SenderNode{};   // copy of the sender's record
  bool SenderKnown = false;  // the copy was taken
  NetMail Header{};          // the request's header as read
  std::string Subject;       // upper-cased, cut at the first NUL, trimmed (72)
  std::string MsgId;         // MSGID text carried into every reply (50)
  bool OriginFromIntl = false;  // an INTL kludge named the origin

  // Parsed commands.
  bool Query = false, Unlinked = false, List = false, Help = false, Status = false;
  bool FromGiven = false, FromWithoutAddress = false, EndSeen = false;
  bool Pause = false, Resume = false;
  std::uint8_t AllAreas = 0;     // 0 none, 1 %+ALL, 2 %-ALL
  std::uint8_t Tick = 0;         // 0 none, 1 NORMAL, 2 NONE, 3 ADVANCED
  std::uint8_t Pack = 0;         // 0 none, 1 TIC, 2 NONE, 3 ALL
  std::uint8_t Message = 0;      // 0 none, 1 ON, 2 OFF
  std::uint8_t Notify = 0;       // 0 none, 1 ON, 2 OFF
  std::uint8_t Compression = 0;  // 0 none, 1..10 the archiver
  std::string NewMgrPassword, NewEchoPassword, NewPktPassword;  // 20 each; empty: no change

  std::vector<AreaMgrTag> Tags;
  std::vector<AreaMgrNote> Notes;
  std::vector<ResendEntry> Resends;
  bool SurplusLogged = false;  // the one line about dropped entries was written

  bool PasswordAccepted = false;
  bool ReplyFailed = false;  // a reply could not be posted: the request is kept
};

struct AreaMgrRequest : AreaMgrRequestData {
  AreaMgrReply First;
  std::unique_ptr<AreaMgrReply> Second;  // remote maintenance only
};

// Logs a line of the robot (AreaMgr set, level 16).
void RobotLog(std::string_view text, char marker = '#');
// Logs the surplus of a limit once for the request.
void NoteRequestSurplus(AreaMgrRequest& request, std::string_view what);

// Opens the first reply (withFirst) to the current node and the second, when it
// exists, to the sender.
void OpenAreaMgrReply(AreaMgrRequest& request, bool withFirst);
// Only while the reply is closed: header for `node`, flavours by its other-mail
// status, reply id, and a new message text.
void InitAreaMgrReply(AreaMgrReply& reply, const NodeMGRrec& node, std::string_view subject,
                      std::string_view msgId);
// text + CR into every open reply.
void AddReplyLine(AreaMgrRequest& request, std::string_view text);
// Posts every open reply; false (and ReplyFailed set) when one of them failed,
// logged with "!".
bool PostAreaMgrReply(AreaMgrRequest& request);
void ReplyCommandDisabled(AreaMgrRequest& request, std::string_view command);
// Sends report `kind` (a NotifyKind) to the current node and, when the sender differs, to it.
void SendAreaMgrReport(AreaMgrRequest& request, std::uint8_t kind);
void FreeRequestTags(AreaMgrRequest& request);

}  // namespace tvx
