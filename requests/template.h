// The template engine: reports, notifications, bills and replies from ".apl" files.
//
// A template is a text file of lines (at most 255 characters) in the configured
// template directory: literal text, macros ("@" and a name), functions (a name and
// arguments in parentheses) and block words that repeat a stretch of lines once
// for each record a caller supplies. One template is open at a time; the engine
// is one global state (TemplateState) with a reset.
//
// Calling order: TemplateOpen; while it gave 0: set the context flags, the work
// record and variables, then take pieces with TemplateNextLine until it gives
// False, handing each to the message text; TemplateRewind for the next message of
// the same template; TemplateClose. A piece ending in CR ends an output line; a
// piece without CR is part of one line.
//
// Blocks: a block word pushes an entry on the block stack (1 the outermost); the
// caller waits for an entry to become active, fills the work record for a record,
// takes pieces until the entry's restart flag is set (its @END), and repeats; after
// its last record it clears the entry's active flag and the block ends.
// TemplateRunUntil is that wait, stopping also when the awaited event can no
// longer come, so that no template can keep a caller waiting.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/address_types.h"
#include "common/base/byteset_types.h"
#include "common/fileio.h"
#include "common/turboint.h"
#include "config/records/toberep_records.h"

namespace tvx {

// A token of a template ("@" and a name, or a function with its arguments),
// resolved once: the macro or function its name stands for, found by name in a
// sorted table whatever the case.
struct TemplateToken {
  std::string text;       // as written, with its "@"
  bool call = false;      // a function form: a name, "(", the arguments and ")"
  std::uint8_t id = 0;    // the macro (1..112) or function (1..15); 0 neither
  std::string name;       // a macro form's name in capitals, at most 15 characters
  std::vector<std::string> args;         // a known function's arguments as written
  std::vector<TemplateToken> argTokens;  // each of them resolved
};

// One piece a loaded line gives: literal text or a token, and the literal text after
// the line's last token, which comes out with that token.
struct TemplateStep {
  bool isToken = false;
  std::string text;       // the literal, CR-ended at the line's end
  TemplateToken token;
  bool lineEnd = false;   // the token ends the line
  std::string tail;       // CR-ended; empty when none
};

// One loaded template line, in a doubly linked list in file order, with the pieces
// it gives found when it was loaded.
struct TemplateList {
  std::string text;  // at most 255 characters
  std::vector<TemplateStep> steps;
  bool comment = false;        // starts with ";": never expanded
  bool holdsOverflow = false;  // holds "@OVERFLOW" (any case)
  TemplateList* prev = nullptr;
  TemplateList* next = nullptr;
};
using ptr2TemplateList = TemplateList*;

// The kinds of blocks.
enum TemplateBlockKind : std::uint8_t {
  kBlockArea = 1,
  kBlockFile = 2,
  kBlockGroup = 3,
  kBlockBill = 4,
  kBlockRequest = 5,
  kBlockPending = 6,
  kBlockConf = 7,
};

struct BlockRecord {
  bool active = false;
  bool restart = false;
  ptr2TemplateList start = nullptr;  // the line after the block-begin line
  std::uint8_t kind = 0;             // TemplateBlockKind
};

struct TemplateTestEntry {
  bool open = false;
  bool skip = false;        // the test is false: its lines produce nothing
  bool closedByEnd = false;  // the next @END closes the test (not a block)
};

// What the caller fills for the area being listed.
struct TemplateEchoStatRec {
  char status = 0;
  std::string avgKb;     // at most 10 characters
  std::string avgFiles;  // at most 10 characters
};

// A long value continued on @OVERFLOW lines.
struct TemplateOverflowRec {
  std::string text;  // at most 2,000 characters
  std::uint8_t width = 0;
  char just = 'L';
  char fill = ' ';
  std::uint8_t copyStart = 0;
  std::uint8_t mode = 0;  // 0 JUST, 1 CENTER, 2 COPY
};

struct TemplateVarCell {
  std::string name;   // at most 15 characters
  std::string value;  // at most 255 characters
};

inline constexpr std::size_t kTemplateMaxBlocks = 10;
inline constexpr std::size_t kTemplateMaxTests = 10;
inline constexpr std::size_t kTemplateMaxLocals = 20;
inline constexpr std::size_t kTemplateMaxGlobals = 99;
// Include lines nest at most this deep.
inline constexpr int kTemplateMaxIncludeDepth = 8;
// The unknown mark: the value of a name that is neither a macro nor a variable.
inline constexpr char kTemplateUnknown = '\xFF';
// The macros are numbered 1..112.
inline constexpr std::size_t kTemplateMacroCount = 112;
// The cookie buffer: one entry of "COOKIE.DAT" is read into at most this many bytes.
inline constexpr std::size_t kTemplateCookieMax = 4096;

// The engine's whole state.
struct TemplateStateRec {
  std::vector<std::unique_ptr<TemplateList>> lines;  // owns the list
  ptr2TemplateList head = nullptr;
  ptr2TemplateList current = nullptr;  // the next line to take; null at the end
  const TemplateList* pending = nullptr;  // the line whose steps are being given
  std::size_t pendingStep = 0;            // its next step

  // Run header.
  std::uint8_t akaIndex = 0;
  netaddress destination{};
  std::string toName, fromName, subject;
  std::uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, weekday = 0;

  std::unique_ptr<ToBeRepRec> work;  // TemplateWorkRec while open
  ToBeRepRec* workRec = nullptr;
  TemplateEchoStatRec echoStat;
  std::array<BlockRecord, kTemplateMaxBlocks + 1> blocks{};  // 1..10
  std::array<bool, kTemplateMaxBlocks + 1> restartTold{};  // TemplateRunUntil has told that restart
  std::uint8_t blockDepth = 0;
  bool blockMode = false;
  std::uint8_t nestCount = 0;
  std::array<TemplateTestEntry, kTemplateMaxTests + 1> tests{};  // 1..10
  std::uint8_t testDepth = 0;

  TurboInt totalBytes{}, totalKb{};
  std::int32_t totalFiles = 0;
  TurboInt blockBytes{}, blockKb{};
  std::int32_t blockFiles = 0;
  bool blockCounting = false;
  bool countedRecord = false;
  double billSubtotal = 0;
  bool billing = false;
  bool billDebited = false;  // BILLTOTAL has lowered the credit in this bill block

  std::vector<char> cookie;  // the entry read from "COOKIE.DAT"
  std::uint16_t cookiePos = 1;  // the next byte, from 1
  bool cookieActive = false;

  TemplateOverflowRec overflow;
  bool overflowPending = false;
  bool overflowLine = false;  // the line being expanded holds @OVERFLOW
  std::uint8_t overflowLines = 0;
  std::uint8_t overflowLimit = 255;

  std::vector<TemplateVarCell> locals;
  std::vector<TemplateVarCell> globals;

  TextFile include{std::string(), 512};
  bool includeActive = false;
  TextFile output{std::string(), 512};
  bool outputOpen = false;

  bool blocksEnabled = false;
  bool areaValid = false;
  bool nodeValid = false;
  bool noMsgOutput = false;
  bool testEval = false;
};
extern TemplateStateRec TemplateState;
// Closes an open template and clears every value (for tests).
void ResetTemplateState();

// The state under the names the callers use.
inline ToBeRepRec*& TemplateWorkRec = TemplateState.workRec;
inline TemplateEchoStatRec& TemplateEchoStat = TemplateState.echoStat;
inline std::array<BlockRecord, kTemplateMaxBlocks + 1>& TemplateBlockStack = TemplateState.blocks;
inline std::array<TemplateTestEntry, kTemplateMaxTests + 1>& TemplateTestStack = TemplateState.tests;
inline TemplateOverflowRec& TemplateOverflow = TemplateState.overflow;
inline bool& TemplateBlocksEnabled = TemplateState.blocksEnabled;
inline bool& TemplateAreaValid = TemplateState.areaValid;
inline bool& TemplateNodeValid = TemplateState.nodeValid;
inline bool& TemplateNoMsgOutput = TemplateState.noMsgOutput;
inline bool& TemplateTestEval = TemplateState.testEval;

// 0 opened; 1 the file is missing, unreadable or empty (or the name is empty);
// 2 the block words and @END lines do not balance (closed again). The name is
// looked for in the template directory whatever its case, with ".apl" added; a
// directory part ("\" or "/") is left out.
[[nodiscard]] std::uint8_t TemplateOpen(const std::string& name, std::uint8_t akaIndex, const netaddress& destination,
                                        const std::string& toName, const std::string& fromName,
                                        const std::string& subject);
// 1 "Unable to open template", 2 "Syntax error: invalid number of @end macros in
// template", else "".
std::string TemplateErrorText(std::uint8_t code);
// The next output piece; False with an empty piece when the template is exhausted.
[[nodiscard]] bool TemplateNextLine(std::string& piece);
// Restarts the open template for another message; False when none is open.
bool TemplateRewind(std::uint8_t akaIndex, const netaddress& destination, const std::string& toName,
                    const std::string& fromName, const std::string& subject);
// Ends the run and frees everything.
void TemplateClose();
void TemplateSetBlockMode(bool on);
// Global variables (names compared exactly: callers use capitals).
void TemplateSetVariable(const std::string& name, const std::string& value);
std::string TemplateGetVariable(const std::string& name);

// What TemplateRunUntil waited for, and how the wait ended.
enum class BlockAwait : std::uint8_t { Begin, Restart };
enum class BlockEvent : std::uint8_t {
  Began,      // the entry became active
  Restarted,  // the entry's restart flag is set (its @END was reached)
  Ended,      // the template is exhausted
  Gone,       // the event can no longer come: the enclosing entry restarted or
              // ended, or the awaited entry is not open
};
// Hands pieces to `sink` until entry `entry` (1..10) is active (Begin) or its
// restart flag is set (Restart); see BlockEvent.
BlockEvent TemplateRunUntil(std::uint8_t entry, BlockAwait what, const std::function<void(const std::string&)>& sink);

// Internal steps, open for their tests.
void TemplateLoadFile(const std::string& path);
void TemplateAddLine(const std::string& text);
[[nodiscard]] bool TemplateCheckBlocks();
bool TemplateSetLocal(const std::string& name, const std::string& value);
std::uint8_t TemplateFindLocal(const std::string& name);
// The value of one "@" token (a macro, or a function with its arguments); the token
// as written when it is neither; CR appended while lineEnd holds and the token does
// not consume the line end.
std::string TemplateCallFunction(const std::string& token, bool lineEnd);
// The token resolved (TemplateToken); the same value as TemplateCallFunction.
[[nodiscard]] TemplateToken TemplateResolveToken(const std::string& token);
std::string TemplateCallToken(const TemplateToken& token, bool lineEnd);
// 1..15 for JUST .. CAPITALIZE (any case), else 0.
std::uint8_t TemplateFindFunction(const std::string& name);
// The 1-based position of the last blank at or before `column`, or `column` when
// that stretch holds none.
std::uint8_t TemplateWrapPos(const std::string& text, std::uint8_t column);
// The name of macro n (1..112); empty outside.
std::string TemplateMacroName(std::uint8_t n);
// The number of the macro named `name` (in capitals), 1..112; 0 for none (and for
// INCLUDEAPL, taken when the template loads).
std::uint8_t TemplateFindMacro(std::string_view name);
// The value of a macro (name in capitals); the unknown mark for an unknown name.
// `lineEnd` is cleared by the macros that consume the line end.
std::string TemplateExpandMacro(const std::string& name, bool& lineEnd);
// The members of a set in ascending order, "," apart, runs of three or more as
// first ".." last (AVAILGROUPS, BILLGROUPS).
std::string TemplateSetText(const GroupArray& set);
// The systems of the current file area's export list, one blank apart (at most 2,000
// characters; each address cut to 25).
std::string TemplateAreaSystems();
// Reads one entry, chosen through the random source, of "COOKIE.DAT" in SetupDir;
// False when the file is missing, has fewer than two entries or points outside.
bool GetCookie();
// The next line of the cookie entry with a CR; the entry's end ends cookie mode.
std::string TemplateGetCookieLine();
// Include mode: the named text file's lines come out as they are.
bool TemplateIncludeOpen(const std::string& path);
std::string TemplateIncludeLine();

}  // namespace tvx
