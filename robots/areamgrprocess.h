// The area-manager robot: one request netmail (or a request given on the command
// line) from the sender's identification to the replies and reports.
//
// Order of a message request: the header and kludges name the sender (INTL first,
// the MSGID address only while no INTL gave one, FMPT and TOPT the points); a
// request not addressed to one of our addresses is left untouched; the sender must
// be a known node (or be added, with the operator's switch and a password in the
// subject) and its AreaMgr password, compared without regard to case and never
// empty, must match before anything is changed. Then the command reply, the
// area-change reply and the reports follow in a fixed order, the commands carried
// out through the handler table. A handled request is erased, or kept marked
// Received when the setup asks or a reply could not be posted.
//
// Words of a request are checked where they are read: a tag that is not a plain
// tag of at most 40 characters and a number out of its range become an "Incorrect
// syntax" note, never a tag or a wrapped value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "robots/areamgrrequest.h"

namespace tvx {

// One queued request message.
struct AreaMgrQueueItem {
  std::string Path;        // the message file (255)
  std::uint8_t Robot = 0;  // 1 the file-echo robot, 0 the conference robot
};

// The command handlers the robot runs, in its fixed order (by default those of
// robots/areamgrcommands.h; a handler left empty is passed over).
struct AreaMgrHandlers {
  void (*DoPasswordCommand)(AreaMgrRequest&) = nullptr;
  void (*DoEchoPasswordCommand)(AreaMgrRequest&) = nullptr;
  void (*DoPktPasswordCommand)(AreaMgrRequest&) = nullptr;
  void (*DoMessageCommand)(AreaMgrRequest&) = nullptr;
  void (*DoNotifyCommand)(AreaMgrRequest&) = nullptr;
  void (*DoTickCommand)(AreaMgrRequest&) = nullptr;
  void (*DoPackCommand)(AreaMgrRequest&) = nullptr;
  void (*DoCompressionCommand)(AreaMgrRequest&) = nullptr;
  void (*ResendFiles)(AreaMgrRequest&) = nullptr;
  void (*DoPauseResume)(AreaMgrRequest&, bool resume) = nullptr;
  void (*ApplyAreaChanges)(AreaMgrRequest&) = nullptr;
};
// The table in use; the state reset puts the built-in handlers back.
extern AreaMgrHandlers AreaMgrCommandHandlers;
// The built-in handlers.
AreaMgrHandlers DefaultAreaMgrHandlers();

// Runs one request with a fresh record: a message request takes the robot from
// item.Robot; a fake request (fake) is the command line's, for the robot fileRobot.
void RunAreaMgrRequest(const AreaMgrQueueItem& item, bool fileRobot, bool fake);
// A fake request reads the address and the words from the command line (ParamStr
// 2, then 3 onwards joined by blanks).
void ProcessAreaMgrRequest(AreaMgrRequest& request, const std::string& path, bool fileRobot, bool fake);
// The fake request of `address` with the command words `words`.
void RunFakeAreaMgrRequest(bool fileRobot, const std::string& address, const std::string& words);

// Kludge lines (the ^A included) read into the request.
void ParseIntlKludge(AreaMgrRequest& request, std::string_view line);
void ParseMsgIdKludge(AreaMgrRequest& request, std::string_view line);
void ParseFmptKludge(AreaMgrRequest& request, std::string_view line);
void ParseToptKludge(AreaMgrRequest& request, std::string_view line);
// Parses one command line of the request.
void ParseAreaMgrLine(AreaMgrRequest& request, std::string_view line);

// Splits the subject into password and switches (-Q -H -L -U); true when the
// password matches the current node's non-empty AreaMgr password.
[[nodiscard]] bool CheckSubjectPassword(AreaMgrRequest& request);
// Adds the unknown sender to the node file with the defaults for new nodes.
void AutoAddRequestingNode(AreaMgrRequest& request);
void ReplyUnknownCommands(AreaMgrRequest& request);
void ReplyInvalidPassword(AreaMgrRequest& request);
void RefuseAreaMgrRequest(AreaMgrRequest& request);
// outcome: 0 allowed, 1 not allowed, 2 target unknown.
void DoFromCommand(AreaMgrRequest& request, std::uint8_t outcome);

}  // namespace tvx
