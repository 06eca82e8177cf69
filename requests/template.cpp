/*
 * Loads text templates, cuts their lines into literal text and tokens, and hands out the expanded
 * text piece by piece to a driver that supplies the data records. TemplateOpen reads the file
 * through TemplateLoadFile and TemplateAddLine, where CompileLine prepares the steps, then resets
 * the run and checks that the block words balance. TemplateNextLine walks the steps and expands
 * tokens through TemplateCallToken; TemplateRunUntil repeats it until a block begins, restarts or
 * ends. The whole engine works on one global TemplateState, so one template runs at a time, and
 * opening another closes the first.
 */
#include "requests/template.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "common/address.h"
#include "common/base/record_fields.h"
#include "common/byteset.h"
#include "common/dates.h"
#include "common/filehelpers.h"
#include "common/longtext.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "common/textpos.h"
#include "common/strings.h"
#include "config/areacache.h"
#include "config/listcache.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "msgbase/posting.h"

namespace tvx {

TemplateStateRec TemplateState;

namespace {

TemplateStateRec& S() { return TemplateState; }

// Inside the engine a line ends in a lone CR. The LF is added just where TemplateNextLine writes
// to a template's own output file.
constexpr char kCR = '\r';
constexpr std::size_t kLineMax = 255;
constexpr std::size_t kArgMax = 80;
constexpr std::size_t kOverflowMax = 2000;

// Decides where a token's name ends, on plain ASCII. An underscore is not part of a name, so
// "@MY_VAR" is the token "@MY" followed by the text "_VAR".
bool IsLetterOrDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string Cut(std::string s, std::size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

// The mark in the first place means that no macro or variable had the name. An empty value is not
// unknown: it stands for a known name with nothing to show.
bool Unknown(const std::string& v) { return !v.empty() && v[0] == kTemplateUnknown; }

// The position of the first "@" not followed by another "@" ("@@" pairs skipped whole).
std::size_t FindLoneAt(const std::string& s, std::size_t from = 0) {
  // In "@@@X" the first two characters are a pair, so the result is 2; in "a@@b" there is no lone
  // "@" and the result is npos.
  for (std::size_t i = from; i < s.size(); ++i) {
    if (s[i] != '@') continue;
    if (i + 1 < s.size() && s[i + 1] == '@') {
      ++i;
      continue;
    }
    return i;
  }
  return std::string::npos;
}

// The innermost open test is false.
bool InFalseTest() { return S().testDepth > 0 && S().tests[S().testDepth].skip; }

// No separator is added here or by the callers, so TemplatePath has to end in one.
std::string TemplateDir() { return Cfg ? Cfg->TemplatePath.str() : std::string(); }

// Reads a whole decimal number (a sign allowed); false when it does not read.
bool ReadInt(const std::string& s, std::int64_t& n) {
  if (s.empty()) return false;
  const char* b = s.data();
  const char* e = b + s.size();
  // std::from_chars takes a leading "-" but not a "+", so the plus is stepped over by hand. The
  // test p == e below refuses trailing text such as "12kb".
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, n);
  return ec == std::errc() && p == e;
}

bool ReadByte(const std::string& s, std::uint8_t& n) {
  std::int64_t v = 0;
  // A value outside 0..255 is refused rather than wrapped, and n then keeps what it had.
  if (!ReadInt(s, v) || v < 0 || v > 255) return false;
  n = static_cast<std::uint8_t>(v);
  return true;
}

bool ReadReal(const std::string& s, double& x) {
  if (s.empty()) return false;
  const char* b = s.data();
  const char* e = b + s.size();
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, x);
  return ec == std::errc() && p == e;
}

std::string WithoutCommas(std::string s) {
  // Lets a number that was printed with separators be read back: "1,234" becomes "1234".
  s.erase(std::remove(s.begin(), s.end(), ','), s.end());
  return s;
}

// A path taken from a value (a macro or variable) is a plain relative name under
// the template directory: no "..", no "\", no control character, not absolute.
bool SafeValuePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return false;
  for (char c : path)
    if (static_cast<unsigned char>(c) < 32 || c == '\\' || c == 127) return false;
  // Compares whole path components: "a/../b" is split into "a", ".." and "b" and refused, while
  // "a..b" is one component and passes. When no slash is left, start becomes size + 1, which ends
  // the loop.
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (path.compare(start, slash - start, "..") == 0) return false;
    start = slash + 1;
  }
  return true;
}

// Loading: the files being loaded, outermost first.
std::vector<std::string> g_loading;

// The path of an include line: what lies between "@INCLUDEAPL(" and the first ")"
// after it, without one leading and one trailing quote; its case kept.
std::string IncludePath(const std::string& line) {
  // The caller has already found the word, so the search succeeds here; 12 is the length of
  // "@INCLUDEAPL(". The search runs on an upper-case copy while the path is cut from the original,
  // because file names may depend on case.
  const std::size_t at = UpStr(line).find("@INCLUDEAPL(");
  std::string path = line.substr(at + 12);
  const std::size_t close = path.find(')');
  if (close != std::string::npos) path.resize(close);
  if (!path.empty() && (path.front() == '"' || path.front() == '\'')) path.erase(0, 1);
  if (!path.empty() && (path.back() == '"' || path.back() == '\'')) path.pop_back();
  return path;
}

// Shared by TemplateOpen and TemplateRewind. It leaves the loaded lines, the current line, the
// header and the variables alone; the two callers deal with those themselves. Block mode is
// switched off here as well, so it has to be set after the template is opened or rewound.
void ResetRun() {
  auto& s = S();
  // pending points into the loaded lines at a half-finished line; left set, a new run would begin
  // with the rest of the old one.
  s.pending = nullptr;
  GetLocalDate(s.year, s.month, s.day, s.weekday);
  s.weekday = static_cast<std::uint16_t>(s.weekday - 1);  // 0 Sunday .. 6 Saturday
  std::uint16_t millis = 0;
  GetLocalTime(s.hour, s.minute, s.second, millis);
  s.blocksEnabled = s.areaValid = s.nodeValid = s.noMsgOutput = false;
  s.blockMode = false;
  s.nestCount = 0;
  s.overflowLimit = 255;
  s.overflowLines = 0;
  s.overflowPending = false;
  s.overflowLine = false;
  s.overflow = TemplateOverflowRec{};
  if (!s.work) s.work = std::make_unique<ToBeRepRec>();
  *s.work = ToBeRepRec{};
  s.workRec = s.work.get();
  s.echoStat = TemplateEchoStatRec{};
  s.blocks = {};
  s.restartTold = {};
  s.blockDepth = 0;
  s.tests = {};
  s.testDepth = 0;
  s.totalFiles = 0;
  TurboSet(s.totalBytes, 0);
  TurboSet(s.totalKb, 0);
  if (s.outputOpen) IgnoreResult(TextClose(s.output));
  s.outputOpen = false;
  if (s.includeActive) IgnoreResult(TextClose(s.include));
  s.includeActive = false;
  s.cookie.clear();
  s.cookieActive = false;
}

void SetHeader(std::uint8_t akaIndex, const netaddress& destination, const std::string& toName,
               const std::string& fromName, const std::string& subject) {
  // The cut lengths bound what MSGTO, MSGFROM and MSGSUBJECT can give. akaIndex is checked against
  // the table later, when AKATOUSE is expanded.
  auto& s = S();
  s.akaIndex = akaIndex;
  s.destination = destination;
  s.toName = Cut(toName, 35);
  s.fromName = Cut(fromName, 35);
  s.subject = Cut(subject, 72);
}

// ---- block words, tests, overflow ----

void BeginBlock(std::uint8_t kind) {
  auto& s = S();
  if (InFalseTest()) {
    // Its @END is consumed by a skipping level of its own.
    if (s.testDepth < kTemplateMaxTests) s.tests[++s.testDepth] = {true, true, true};
    return;
  }
  // In block mode a begin word opens nothing. It is just counted, so that EndMacro can pair its
  // @END with it and not with an enclosing block.
  if (s.blockMode) {
    ++s.nestCount;
    return;
  }
  if (!s.blocksEnabled || s.blockDepth >= kTemplateMaxBlocks) return;
  // TemplateNextLine has already moved current on, so the stored start is the line after the one
  // with the begin word. A restart therefore repeats the body without running the begin word
  // again.
  s.blocks[++s.blockDepth] = {true, false, s.current, kind};
  s.restartTold[s.blockDepth] = false;
  // These kinds carry totals of their own, which restart from zero with the block. blockCounting
  // is not cleared when the block ends, so BLOCKFILES, BLOCKKB and BLOCKBYTES still show the last
  // block's totals after it.
  if (kind == kBlockFile || kind == kBlockBill || kind == kBlockRequest) {
    TurboSet(s.blockBytes, 0);
    TurboSet(s.blockKb, 0);
    s.blockFiles = 0;
    s.blockCounting = true;
    s.countedRecord = false;
  }
  // Clearing billDebited lets BillTotal charge the node once for this block, however often the
  // total is printed in it.
  if (kind == kBlockBill) {
    s.billSubtotal = 0;
    s.billing = true;
    s.billDebited = false;
  }
  // A block opened inside a test must get the next @END. With the mark cleared, EndMacro passes
  // over that test and reaches the block.
  if (s.testDepth > 0) s.tests[s.testDepth].closedByEnd = false;
}

// Gives an @END to the first taker in a fixed order: the innermost test, then a begin word counted
// in block mode, then the innermost block. A block is not popped here but only marked for restart.
// That leaves the driver room, before the next piece, to load another record or to clear the
// active flag and so end the block. An @END with no taker does nothing.
void EndMacro() {
  auto& s = S();
  if (s.testDepth > 0 && s.tests[s.testDepth].open && s.tests[s.testDepth].closedByEnd) {
    s.tests[s.testDepth] = {};
    --s.testDepth;
    s.countedRecord = false;
  } else if (s.nestCount > 0) {
    --s.nestCount;
  } else if (s.blockDepth > 0) {
    s.blocks[s.blockDepth].restart = true;
    s.countedRecord = false;
  }
}

// Deletes `n` characters from the front of the overflow text, then a CR that leads it.
void DropOverflowFront(std::size_t n) {
  auto& t = S().overflow.text;
  t.erase(0, std::min(n, t.size()));
  // A CR left in front would make the first overflow line come out empty, because the shown text
  // ended exactly there.
  if (!t.empty() && t[0] == kCR) t.erase(0, 1);
}

std::string Pad(const std::string& v, std::uint8_t width, char fill, char side) {
  // A value that is already wide enough is returned uncut, so cutting is up to the caller. Side
  // 'R' puts the fill in front, which aligns the value to the right; other sides put it behind.
  if (v.size() >= width) return v;
  const std::string pad(width - v.size(), fill);
  return side == 'R' ? pad + v : v + pad;
}

std::string Centre(const std::string& v, std::uint8_t width, char fill, std::size_t extraAfter) {
  if (v.size() >= width) return v + std::string(extraAfter, fill);
  // An odd remainder goes behind the value: "abc" in a width of 8 gets 2 fill characters before it
  // and 3 after. extraAfter is added on top of the width.
  const std::size_t before = (width - v.size()) / 2;
  return std::string(before, fill) + v + std::string(width - before - v.size() + extraAfter, fill);
}

// JUST and CENTER: the value cut to the width, seeding the overflow text.
std::string FitValue(std::string value, std::uint8_t width, bool exact, std::uint8_t mode, char fill, char side) {
  auto& s = S();
  // A width of 0 cuts nothing and leaves the overflow as it is: seeding it would give
  // an @OVERFLOW line that never consumes anything.
  if (width == 0) return value;
  if (value.size() > width) {
    // Without exact the cut falls after the last blank that fits. "hello big world" in a width of
    // 10 is cut at 10: the value becomes "hello big " and "world" goes to the overflow text.
    const std::size_t cut = exact ? width : TemplateWrapPos(value, width);
    // On a line that holds @OVERFLOW (taken again for as long as overflow text is
    // left) a value neither seeds the overflow nor restarts its line count: the
    // line would feed itself for ever.
    if (!s.overflowLine) s.overflowLines = 0;
    // The layout is remembered so that OverflowMacro can set the continuation lines the same way
    // as this first one.
    s.overflow.mode = mode;
    s.overflow.fill = fill;
    s.overflow.width = width;
    if (mode == 0) s.overflow.just = side;
    if (s.overflow.text.empty()) {
      if (!s.overflowLine) s.overflow.text = Cut(value.substr(std::min(cut, value.size())), kOverflowMax);
    } else {
      // Overflow text that is already there, as FILEDESC leaves it, still begins with the part
      // shown now, so that part is taken off the front instead of seeding anew.
      s.overflow.text.erase(0, std::min(cut, s.overflow.text.size()));
    }
    value.resize(std::min(cut, value.size()));
    // The blank at the cut would count as part of the value and shift a right-aligned column by
    // one.
    if (mode == 0 && !value.empty() && value.back() == ' ') value.pop_back();
  } else if (s.overflowPending) {
    if (!s.overflowLine) s.overflowLines = 0;
    s.overflow.mode = mode;
    s.overflow.fill = fill;
    s.overflow.width = width;
    if (mode == 0) s.overflow.just = side;
    DropOverflowFront(value.size());
  }
  return value;
}

std::string OverflowMacro(bool& lineEnd) {
  auto& s = S();
  auto& o = s.overflow;
  // Reached when an earlier @OVERFLOW on the same line used up the text. Clearing lineEnd keeps
  // this token from adding an empty line.
  if (o.text.empty()) {
    lineEnd = false;
    return "";
  }
  ++s.overflowLines;
  // The line holding @OVERFLOW is taken again after this one.
  if (s.current) s.current = s.current->prev ? s.current->prev : s.current;
  else if (!s.lines.empty()) s.current = s.lines.back().get();
  // COPY showed a field that starts at copyStart, so a continuation skips the same number of
  // characters first; a start of 5 drops 4.
  if (o.mode == 2 && o.copyStart > 1) o.text.erase(0, std::min<std::size_t>(o.copyStart - 1, o.text.size()));
  // Measured after the skip above, so the progress test at the end judges just what this line
  // itself consumed.
  const std::size_t before = o.text.size();
  std::string value = Cut(o.text, kLineMax);
  const std::size_t cr = value.find(kCR);
  // A CR inside the width ends the line there and is consumed with it, so the description's own
  // line breaks survive.
  if (cr != std::string::npos && cr + 1 <= o.width) {
    value.resize(cr);
    o.text.erase(0, cr + 1);
  } else if (cr == std::string::npos && value.size() <= o.width && value.size() == o.text.size()) {
    o.text.clear();
  } else {
    // The position is that of the blank, counted from 1. With width 5, "ab cdefg" gives 3: "ab" is
    // shown, the blank is dropped and "cdefg" stays. "abcdefg" has no blank and gives 5: "abcd" is
    // shown and "efg" stays, so no character is lost.
    const std::size_t p = TemplateWrapPos(value, o.width);
    const bool blank = p >= 1 && p <= value.size() && value[p - 1] == ' ';
    o.text.erase(0, std::min(blank ? p : (p > 0 ? p - 1 : 0), o.text.size()));
    value.resize(p > 0 ? std::min(p - 1, value.size()) : 0);
  }
  // Mode 0 comes from JUST, 1 from CENTER and 2 from COPY. A COPY continuation is not padded.
  switch (o.mode) {
    case 0: value = Pad(value, o.width, o.fill, o.just); break;
    case 1: value = Centre(value, o.width, o.fill, 1); break;
    default:
      if (value.size() > o.width) value.resize(TemplateWrapPos(value, o.width) - 1u);
      break;
  }
  // An overflow line that consumed nothing would be taken again for ever: it ends
  // the overflow.
  if (s.overflowLines >= s.overflowLimit || o.text.empty() || o.text.size() >= before) {
    // Text still left at the limit is dropped. With the text empty, TemplateNextLine skips the
    // line with @OVERFLOW and the template goes on.
    s.overflowLines = 0;
    o.text.clear();
  }
  return value;
}

// ---- the work record's values ----

ToBeRepRec& Work() {
  // With no work record set, macros read this blank one and give empty or zero values. It is not
  // const because the filter macros edit the record in place.
  static ToBeRepRec none{};
  return S().workRec ? *S().workRec : none;
}

// The parts of the work record's DOS packed date.
struct DosParts {
  std::uint16_t year, month, day, hour, minute, second;
};
DosParts WorkDate() {
  // The year is kept in the top 7 bits counted from 1980, and the seconds in steps of two, so an
  // odd second cannot be represented. A zero date gives month 0 and day 0, which FILEAGE has to
  // catch.
  const std::uint32_t d = Work().FileDate;
  return {static_cast<std::uint16_t>((d >> 25) + 1980), static_cast<std::uint16_t>((d >> 21) & 15),
          static_cast<std::uint16_t>((d >> 16) & 31), static_cast<std::uint16_t>((d >> 11) & 31),
          static_cast<std::uint16_t>((d >> 5) & 63), static_cast<std::uint16_t>((d & 31) * 2)};
}

// FILENAME counts its record once (never while a TEST's arguments are read).
void CountRecord() {
  auto& s = S();
  // countedRecord is cleared when a counting block begins and at an @END that restarts a block, so
  // a second FILENAME straight after the first does not count the same file again.
  if (s.testEval || s.countedRecord) return;
  s.countedRecord = true;
  const std::int32_t size = Work().FileSize;
  ++s.totalFiles;
  TurboAddInt(s.totalBytes, size);
  // Kilobytes are rounded down per file before they are added: three files of 1,500 bytes add 3,
  // though their 4,500 bytes together make 4.
  TurboAddInt(s.totalKb, size / 1024);
  if (s.blockCounting) {
    ++s.blockFiles;
    TurboAddInt(s.blockBytes, size);
    TurboAddInt(s.blockKb, size / 1024);
  }
}

// FILEDESC: the first line of the long description; the rest pending for @OVERFLOW.
std::string FileDesc() {
  auto& s = S();
  s.overflowLines = 0;
  // strnlen bounds the read, since a description that fills the field need not end in a zero byte.
  const std::string desc = Cut(std::string(Work().LongDesc.chars, strnlen(Work().LongDesc.chars, 2000)), kOverflowMax);
  std::string value = Cut(desc, kLineMax);
  // The whole description goes in, its first line included, because FitValue and Copy take off the
  // part they show. overflowPending tells them that this is such a text.
  s.overflow.text = desc;
  const std::size_t cr = value.find(kCR);
  if (cr != std::string::npos) value.resize(cr);
  else if (value.size() == kLineMax) value.resize(TemplateWrapPos(value, 255) - 1u);
  if (value.size() < desc.size()) s.overflowPending = true;
  else s.overflow.text.clear();
  return value;
}

// ---- the current node and area ----

const NodeMGRrec& Node() { return NodeCache.CurNode; }
bool NodeOn() { return S().nodeValid; }
bool AreaOn() { return S().areaValid; }

// Without a valid node the macro gives empty text and not the unknown mark, so the token vanishes
// from the output instead of being copied as written.
std::string NodeText(const std::function<std::string(const NodeMGRrec&)>& f) { return NodeOn() ? f(Node()) : std::string(); }
std::string AreaText(const std::function<std::string(const FileMGRrec&)>& f) { return AreaOn() ? f(CurFArea) : std::string(); }

// "Yes" or "No " (three characters) for the node's option bytes.
std::string YesNo(bool on) { return on ? "Yes" : "No "; }

// The text of a code, empty outside the table.
template <std::size_t N>
std::string Named(const char* const (&names)[N], std::uint8_t code) {
  return code < N ? std::string(names[code]) : std::string();
}
constexpr const char* kMailStatusNames[] = {"None", "Hold", "Crash", "Direct", "Hold Direct", "Crash Direct"};
constexpr const char* kTicModeNames[] = {"None", "Normal TIC file", "Advanced TIC file"};
constexpr const char* kPackModeNames[] = {"No packing", "Pack TIC files", "Pack ALL files"};
constexpr const char* kBillingNames[] = {"No", "Yes", "Membership"};
constexpr const char* kCompressionNames[] = {"ZIP", "ARC", "ARJ", "LZH", "PAK", "ZIP", "SQZ"};

std::string CompressionText(std::uint8_t archiver) {
  // Codes 0 to 6 have built-in names. A code of 7 reads Arc[6], since the configured table is
  // numbered from 1; a code past its end gives empty text.
  if (archiver < std::size(kCompressionNames)) return kCompressionNames[archiver];
  // Beyond the built-in names: the extension of the configured archiver.
  if (!Cfg || archiver > Cfg->ExtPrograms.Arc.size()) return "";
  return Cfg->ExtPrograms.Arc[archiver - 1u].Extension.str();
}

std::string RaidFlags(const FileMGRrec& a) {
  std::string flags;
  if (a.MgrMark == 0) flags += '!';
  else if (a.MgrMark == 1) flags += '.';
  if (a.MgrSend == 1) flags += '*';
  if (a.MgrNoReceive) flags += '&';
  return flags;
}

// SYSTEMS: the first line of the area's systems; the rest continues on @OVERFLOW.
std::string SystemsMacro() {
  auto& s = S();
  s.overflowLines = 0;
  const std::string list = TemplateAreaSystems();
  std::string value = Cut(list, kLineMax);
  // A list that fills the whole line is cut back to the last blank, so an address is not split
  // between two lines.
  if (value.size() == kLineMax) value.resize(TemplateWrapPos(value, 255) - 1u);
  s.overflow.text = value.size() < list.size() ? list : std::string();
  return value;
}

// BILLTOTAL: the subtotal with the node's surcharge; the surcharge is taken from the
// node's credit once per bill block.
std::string BillTotal() {
  auto& s = S();
  if (!NodeOn() || !s.billing) return "";
  const double percent = Node().AddPercent;
  // A TEST that merely compares the total must not charge the node. With a subtotal of 200 and 10
  // percent, the first printed use takes 20 from the credit of the cached node, and the value
  // shown is 220.
  if (!s.testEval && !s.billDebited) {
    s.billDebited = true;
    NodeCache.CurNode.Credit = Node().Credit - percent / 100 * s.billSubtotal;
  }
  return RealToStr(s.billSubtotal + s.billSubtotal * percent / 100);
}

// ---- the macro table ----

struct MacroEntry {
  const char* name;
  std::string (*value)(bool& lineEnd);  // null: handled at load time only
  bool flow;                            // acts inside a false test too
};

// Ends the macros that show nothing. When such a macro is the last thing on its template line,
// clearing lineEnd drops the CR too, so the line leaves no empty line in the output.
std::string Consume(bool& lineEnd) {
  lineEnd = false;
  return "";
}

// The macros, numbered 1..112 in this order.
const MacroEntry kMacros[] = {
    {"AKATOUSE", [](bool&) { return Cfg && S().akaIndex < Cfg->Akas.size() ? AddrToStr(Cfg->Akas[S().akaIndex]) : std::string(); }, false},
    {"SYSTEMNAME", [](bool&) { return Cfg ? Cfg->SystemName.str() : std::string(); }, false},
    {"SYSOPNAME", [](bool&) { return Cfg ? Cfg->SysopName.str() : std::string(); }, false},
    {"PHONELINE1", [](bool&) { return Cfg ? Cfg->Phone1.str() : std::string(); }, false},
    {"PHONELINE2", [](bool&) { return Cfg ? Cfg->Phone2.str() : std::string(); }, false},
    {"PHONELINE3", [](bool&) { return Cfg ? Cfg->Phone3.str() : std::string(); }, false},
    {"LOCATION", [](bool&) { return Cfg ? Cfg->Location.str() : std::string(); }, false},
    {"FLAGS", [](bool&) { return Cfg ? Cfg->NodelistFlags.str() : std::string(); }, false},
    {"BAUD", [](bool&) { return Cfg ? Cfg->Baud.str() : std::string(); }, false},
    {"PRGVERSION", [](bool&) { return VersionText(); }, false},
    {"DAYNR", [](bool&) { return IntToStr(S().day); }, false},
    {"DAY", [](bool&) { return Cfg && S().weekday < 7 ? Cfg->DayNames[S().weekday].str() : std::string(); }, false},
    {"MONTHNR", [](bool&) { return IntToStr(S().month); }, false},
    {"MONTH",
     [](bool&) {
       return Cfg && S().month >= 1 && S().month <= 12 ? Cfg->MonthNames[S().month - 1u].str() : std::string();
     },
     false},
    {"YEAR", [](bool&) { return IntToStr(S().year); }, false},
    {"COOKIE",
     [](bool& e) {
       // The cookie is not returned as the value. TemplateNextLine sees cookieActive and gives the
       // cookie's lines first, before the rest of the line that holds this macro.
       S().cookieActive = GetCookie();
       return Consume(e);
     },
     false},
    {"AREABEGIN", [](bool& e) { BeginBlock(kBlockArea); return Consume(e); }, true},
    {"FILEBEGIN", [](bool& e) { BeginBlock(kBlockFile); return Consume(e); }, true},
    {"END", [](bool& e) { EndMacro(); return Consume(e); }, true},
    {"OVERFLOW", [](bool& e) { return OverflowMacro(e); }, false},
    {"BLOCKBYTES", [](bool&) { return S().blockCounting ? TurboToStrComma(S().blockBytes) : std::string(); }, false},
    {"BLOCKKB", [](bool&) { return S().blockCounting ? TurboToStrComma(S().blockKb) : std::string(); }, false},
    {"BLOCKFILES", [](bool&) { return S().blockCounting ? IntToStrSep(S().blockFiles) : std::string(); }, false},
    {"TOTALBYTES", [](bool&) { return TurboToStrComma(S().totalBytes); }, false},
    {"TOTALKB", [](bool&) { return TurboToStrComma(S().totalKb); }, false},
    {"TOTALFILES", [](bool&) { return IntToStrSep(S().totalFiles); }, false},
    {"GROUPBEGIN", [](bool& e) { BeginBlock(kBlockGroup); return Consume(e); }, true},
    {"ELSE",
     [](bool& e) {
       auto& s = S();
       // With no open test the macro yields empty text and leaves the line end alone.
       if (s.testDepth == 0 || !s.tests[s.testDepth].open) return std::string();
       // Inside a false outer test the inner one stays false.
       const bool outerFalse = s.testDepth > 1 && s.tests[s.testDepth - 1].skip;
       if (!outerFalse) s.tests[s.testDepth].skip = !s.tests[s.testDepth].skip;
       return Consume(e);
     },
     true},
    {"BILLBEGIN", [](bool& e) { BeginBlock(kBlockBill); return Consume(e); }, true},
    {"FILECOST",
     [](bool&) {
       // Each expansion outside a TEST argument adds the cost, with no mark per record as FILENAME
       // has, so a bill template should print it once for a file.
       if (!S().testEval && S().billing) S().billSubtotal += Work().FileCost;
       return RealToStr(Work().FileCost);
     },
     false},
    {"FILENAME",
     [](bool&) {
       // FILENAME is the macro that drives the totals: a file block without it leaves TOTALFILES
       // and BLOCKFILES at zero. REQUESTNAME shows the same field without counting.
       CountRecord();
       return Work().FileName.str();
     },
     false},
    {"FILEDESC", [](bool&) { return FileDesc(); }, false},
    {"FILESIZE", [](bool&) { return IntToStrSep(Work().FileSize); }, false},
    {"FILEDATE",
     [](bool&) {
       const DosParts d = WorkDate();
       return DateTypeText(Cfg ? Cfg->DateFormat.raw() : 0, d.year, d.month, d.day);
     },
     false},
    {"FILETIME",
     [](bool&) {
       const DosParts d = WorkDate();
       return LeadingZero(d.hour) + ":" + LeadingZero(d.minute) + ":" + LeadingZero(d.second);
     },
     false},
    {"FILEORIGIN", [](bool&) { return AddrToStr(Work().OriginAddress); }, false},
    {"FILEFROM", [](bool&) { return AddrToStr(Work().FromAddress); }, false},
    {"FILECRC", [](bool&) { return HexLong(Work().FileCrc); }, false},
    {"FILEREPLACE", [](bool&) { return Work().Replaces.str(); }, false},
    {"FILEMAGIC", [](bool&) { return Work().MagicName.str(); }, false},
    {"FILEECHO", [](bool&) { return Work().AreaTag.str(); }, false},
    {"GROUP", [](bool&) { return IntToStr(Work().Group); }, false},
    {"GROUPNAME", [](bool&) { return GroupDescription(Work().Group); }, false},
    {"ECHODESC", [](bool&) { return Work().AreaDesc.str(); }, false},
    {"ECHOSTAT", [](bool&) { return S().echoStat.status ? std::string(1, S().echoStat.status) : std::string(); }, false},
    {"AVGFILES", [](bool&) { return S().echoStat.avgFiles; }, false},
    {"AVGKB", [](bool&) { return S().echoStat.avgKb; }, false},
    {"ECHOPASSWORD", [](bool&) { return NodeText([](const NodeMGRrec& n) { return n.FilePassword.str(); }); }, false},
    {"MGRPASSWORD", [](bool&) { return NodeText([](const NodeMGRrec& n) { return n.MgrPassword.str(); }); }, false},
    {"AVAILGROUPS", [](bool&) { return NodeText([](const NodeMGRrec& n) { return TemplateSetText(n.Groups); }); }, false},
    {"FILESTAT", [](bool&) { return NodeText([](const NodeMGRrec& n) { return Named(kMailStatusNames, n.FileStatus); }); }, false},
    {"MAILSTAT", [](bool&) { return NodeText([](const NodeMGRrec& n) { return Named(kMailStatusNames, n.MailStatus); }); }, false},
    {"TICMODE", [](bool&) { return NodeText([](const NodeMGRrec& n) { return Named(kTicModeNames, n.TicMode); }); }, false},
    {"PACKMODE", [](bool&) { return NodeText([](const NodeMGRrec& n) { return Named(kPackModeNames, n.PackMode); }); }, false},
    {"TEMPLATE", [](bool&) { return NodeText([](const NodeMGRrec& n) { return YesNo(n.IncludeTemplate); }); }, false},
    {"NOTIFY", [](bool&) { return NodeText([](const NodeMGRrec& n) { return YesNo(n.InNotifyList); }); }, false},
    {"FORWARD", [](bool&) { return NodeText([](const NodeMGRrec& n) { return YesNo(n.ForwardRequests); }); }, false},
    {"AUTOADD", [](bool&) { return NodeText([](const NodeMGRrec& n) { return YesNo(n.AutoAdd); }); }, false},
    {"REMOTE", [](bool&) { return NodeText([](const NodeMGRrec& n) { return YesNo(n.RemoteMaint); }); }, false},
    {"COMPRESSION", [](bool&) { return NodeText([](const NodeMGRrec& n) { return CompressionText(n.Archiver); }); }, false},
    {"FILESIZEKB", [](bool&) { return IntToStrSep(Work().FileSize / 1023 + 1); }, false},
    {"MSGTO", [](bool&) { return S().toName; }, false},
    {"MSGFROM", [](bool&) { return S().fromName; }, false},
    {"MSGSUBJECT", [](bool&) { return S().subject; }, false},
    {"FILTERDESC",
     [](bool& e) {
       // The set holds the control characters except CR, and the bytes from 128 up. The
       // description in the work record itself is changed, so this has to stand before @FILEDESC
       // in the template to have an effect on it.
       CharSet set{};
       for (int c = 0; c < 32; ++c)
         if (c != kCR) set.include(static_cast<std::uint8_t>(c));
       for (int c = 128; c < 256; ++c) set.include(static_cast<std::uint8_t>(c));
       TextUnwrap(Work().LongDesc, set);
       return Consume(e);
     },
     false},
    {"NOMSGOUTPUT",
     [](bool&) {
       TemplateNoMsgOutput = true;
       return std::string();
     },
     false},
    {"CLOSEOUTPUT",
     [](bool&) {
       // Clearing outputOpen also lets a later OPENOUTPUT run, as that refuses while a file is
       // open.
       if (S().outputOpen) IgnoreResult(TextClose(S().output));
       S().outputOpen = false;
       return std::string();
     },
     false},
    {"BILLING", [](bool&) { return NodeText([](const NodeMGRrec& n) { return Named(kBillingNames, n.Billing); }); }, false},
    {"BILLGROUPS", [](bool&) { return NodeText([](const NodeMGRrec& n) { return TemplateSetText(n.BillGroups); }); }, false},
    {"CREDIT", [](bool&) { return NodeText([](const NodeMGRrec& n) { return RealToStr(n.Credit); }); }, false},
    {"WARNLEVEL", [](bool&) { return NodeText([](const NodeMGRrec& n) { return RealToStr(n.WarnLevel); }); }, false},
    {"STOPLEVEL", [](bool&) { return NodeText([](const NodeMGRrec& n) { return RealToStr(n.StopLevel); }); }, false},
    {"ADDPERCENT", [](bool&) { return NodeText([](const NodeMGRrec& n) { return RealToStr(n.AddPercent); }); }, false},
    {"BILLADDPERC",
     [](bool&) {
       if (!NodeOn() || !S().billing) return std::string();
       return RealToStr(S().billSubtotal * Node().AddPercent / 100);
     },
     false},
    {"BILLSUBTOTAL", [](bool&) { return S().billing ? RealToStr(S().billSubtotal) : std::string(); }, false},
    {"BILLTOTAL", [](bool&) { return BillTotal(); }, false},
    {"UNITCOST", [](bool&) { return RealToStr(Work().UnitCost); }, false},
    {"UNITSIZE",
     [](bool&) { return std::string(Work().UnitSize == 0 ? "100kb" : Work().UnitSize == 1 ? "1024kb" : "file"); },
     false},
    {"INVOICENR", [](bool&) { return Cfg ? IntToStr(Cfg->InvoiceNumber) : std::string(); }, false},
    {"FILEYEAR", [](bool&) { return IntToStr(WorkDate().year); }, false},
    {"FILEMONTH", [](bool&) { return IntToStr(WorkDate().month); }, false},
    {"FILEDAY", [](bool&) { return IntToStr(WorkDate().day); }, false},
    {"FILEHOUR", [](bool&) { return IntToStr(WorkDate().hour); }, false},
    {"FILEMIN", [](bool&) { return IntToStr(WorkDate().minute); }, false},
    {"MSGTOAKA", [](bool&) { return AddrToStr(S().destination); }, false},
    {"DESTDIR", [](bool&) { return AreaText([](const FileMGRrec& a) { return a.AreaPath.str(); }); }, false},
    {"ALLOWBREAK",
     [](bool& e) {
       // The flow mark makes this run in a false test too, where it clears the flag.
       // TemplateCallToken clears the flag before it expands a token, so a true value lasts until
       // the next one.
       TemplateAllowBreak = !InFalseTest();
       return Consume(e);
     },
     true},
    {"FORCEBREAK",
     [](bool& e) {
       // Unlike the allow flag, this one is not cleared by TemplateCallToken and so outlasts the
       // token that set it.
       TemplateForceBreak = !InFalseTest();
       return Consume(e);
     },
     true},
    {"MEMBERSHIP", [](bool&) { return NodeText([](const NodeMGRrec& n) { return RealToStr(n.MembershipFee); }); }, false},
    {"FILTERCR",
     [](bool& e) {
       CharSet set{};
       set.include('\r');
       set.include('\n');
       TextUnwrap(Work().LongDesc, set);
       return Consume(e);
     },
     false},
    {"FILTERANSI",
     [](bool& e) {
       TextDeletePattern(Work().LongDesc, "\x1B*[mDHJK]");  // ANSI colour and cursor sequences
       return Consume(e);
     },
     false},
    {"REQUESTBEGIN", [](bool& e) { BeginBlock(kBlockRequest); return Consume(e); }, true},
    {"REQUESTNAME", [](bool&) { return Work().FileName.str(); }, false},
    {"REQUESTERR", [](bool&) { return Cut(std::string(Work().LongDesc.chars, strnlen(Work().LongDesc.chars, 2000)), kLineMax); }, false},
    {"PASSTHRU", [](bool&) { return std::string(Work().PassThrough ? "Yes" : "No"); }, false},
    {"PRGNAME", [](bool&) { return ProgName; }, false},
    {"SYSTEMSTATUS", [](bool&) { return NodeText([](const NodeMGRrec& n) { return std::string(n.Inactive ? "Inactive" : "Active"); }); }, false},
    {"SYSTEMS", [](bool&) { return AreaOn() ? SystemsMacro() : std::string(); }, false},
    {"CLEAROVERFLOW",
     [](bool&) {
       // Emptying the text makes TemplateNextLine pass over the following lines that hold
       // @OVERFLOW.
       S().overflowLines = 0;
       S().overflow.text.clear();
       return std::string();
     },
     false},
    {"DOWNTIME", [](bool&) { return RealToStr(Work().DownloadTime); }, false},
    {"RAIDLEVEL", [](bool&) { return AreaText([](const FileMGRrec& a) { return IntToStr(a.MgrLevel); }); }, false},
    {"RAIDFLAGS", [](bool&) { return AreaText(RaidFlags); }, false},
    {"HOUR", [](bool&) { return IntToStr(S().hour); }, false},
    {"MIN", [](bool&) { return IntToStr(S().minute); }, false},
    {"DAYOFYEAR", [](bool&) { return IntToStr(DayOfYear(PackedNow())); }, false},
    {"FILEAGE",
     [](bool&) {
       // The DOS date becomes a packed file time before the days are counted.
       const DosParts d = WorkDate();
       // A file without a date has month and day 0, which cannot be turned into a date; its age is
       // shown as 0.
       if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31) return std::string("0");
       std::int32_t packed = 0;
       PackFileTime(MakeDateTime(d.year, d.month, d.day, d.hour, d.minute, d.second), packed);
       return IntToStr(DaysBetweenPacked(PackedNow(), packed));
     },
     false},
    {"INCLUDEAPL", nullptr, false},  // an include line is taken when the template loads
    {"PENDINGBEGIN", [](bool& e) { BeginBlock(kBlockPending); return Consume(e); }, true},
    {"CONFBEGIN", [](bool& e) { BeginBlock(kBlockConf); return Consume(e); }, true},
    {"CONFERENCE", [](bool&) { return Work().AreaTag.str(); }, false},
    {"CONFDESC", [](bool&) { return Work().AreaDesc.str(); }, false},
    {"PKTPASSWORD", [](bool&) { return NodeText([](const NodeMGRrec& n) { return n.PktPassword.str(); }); }, false},
};
// A macro's number is its place in the table, and lookups and TemplateMacroName depend on it.
// INCLUDEAPL keeps its place although it has no handler, so the numbers after it stay put.
static_assert(std::size(kMacros) == kTemplateMacroCount);

// ---- names resolved through sorted tables ----

struct NameNumber {
  std::string_view name;
  std::uint8_t number;  // the 1-based place in its table
};

template <typename Table, typename NameOf>
std::vector<NameNumber> SortedNames(const Table& table, NameOf nameOf) {
  // Views of the literal names are sorted while each keeps its original place plus one, so the
  // tables can stay in number order and still be searched by halving. A null name leaves its entry
  // out.
  std::vector<NameNumber> sorted;
  for (std::size_t i = 0; i < std::size(table); ++i)
    if (const char* name = nameOf(table[i])) sorted.push_back({name, static_cast<std::uint8_t>(i + 1)});
  std::sort(sorted.begin(), sorted.end(), [](const NameNumber& a, const NameNumber& b) { return a.name < b.name; });
  return sorted;
}

// The number of `name` (exact bytes) in a sorted table, 0 when it is not there.
std::uint8_t FindSorted(const std::vector<NameNumber>& sorted, std::string_view name) {
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), name,
                                   [](const NameNumber& e, std::string_view n) { return e.name < n; });
  // lower_bound gives the first name not below the wanted one, which may be a different name,
  // hence the comparison. Since 0 means not found, real numbers start at 1.
  return it != sorted.end() && it->name == name ? it->number : 0;
}

// The value of macro `id` (0: the variable `name`); the unknown mark for neither.
std::string ExpandNamed(std::uint8_t id, const std::string& name, bool& lineEnd) {
  if (id != 0) {
    // Looked up once, on the first macro expanded, and kept for the later calls.
    static const std::uint8_t fileDesc = TemplateFindMacro("FILEDESC");
    const MacroEntry& m = kMacros[id - 1u];
    // Inside a false test only the flow words act.
    if (!m.flow && InFalseTest()) return "";
    // The pending mark belongs to the value FILEDESC has just given. Another macro expanded
    // afterwards clears it, or JUST would take that macro's text off the front of the description.
    if (id != fileDesc) S().overflowPending = false;
    std::string v = m.value(lineEnd);
    // A mark that came in with the data would otherwise make a real value look unknown, and TEST,
    // ASSIGN and others would refuse it.
    std::replace(v.begin(), v.end(), kTemplateUnknown, ' ');
    return v;
  }
  if (InFalseTest()) return "";
  std::string v = TemplateGetVariable(name);
  // Variables set by the program come before those the template assigned; an empty one counts as
  // absent and lets the template's own through. A local variable may be empty and still be known.
  if (v.empty()) {
    const std::uint8_t i = TemplateFindLocal(name);
    if (i == 0) return std::string(1, kTemplateUnknown);
    v = S().locals[i - 1u].value;
  }
  return v;
}

// ---- the functions ----

enum Function : std::uint8_t {
  kNoFunction = 0, kJust, kCenter, kCopy, kTest, kAssign, kInclude, kAdd, kSub, kPos, kLen,
  kOpenOutput, kSetOfLimit, kUpperCase, kLowerCase, kCapitalize,
};

// Splits the argument text into at most five arguments (each cut to 80).
std::vector<std::string> SplitArguments(std::string text) {
  std::vector<std::string> args;
  // At four arguments the splitting stops, and what is left, commas included, becomes the fifth.
  while (text.find(',') != std::string::npos && args.size() < 4) {
    std::string arg;
    const std::size_t comma = text.find(',');
    const std::size_t paren = text.find('(');
    // A nested call is taken whole up to its matching ")". In "@COPY(@FILENAME,1,8),L,10" the
    // first argument is the full COPY call, and the erase of i + 2 characters also removes the
    // comma after it.
    if (!text.empty() && text[0] == '@' && paren != std::string::npos && paren < comma) {
      int depth = 0;
      std::size_t i = paren;
      for (; i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) break;
      }
      arg = text.substr(0, std::min(i + 1, text.size()));
      text.erase(0, std::min(i + 2, text.size()));
    } else if (!text.empty() && text[0] == '"') {
      // Commas between the quotes do not split. The quotes stay on the argument and are taken off
      // later by Plain.
      const std::size_t close = text.find('"', 1);
      const std::size_t end = close == std::string::npos ? text.size() : close + 1;
      arg = text.substr(0, end);
      text.erase(0, std::min(end + 1, text.size()));
    } else {
      arg = text.substr(0, comma);
      text.erase(0, comma + 1);
    }
    args.push_back(Cut(arg, kArgMax));
  }
  // An empty last argument is not added, so "A," counts as one argument, while an empty one in the
  // middle keeps its place.
  if (!text.empty()) args.push_back(Cut(text, kArgMax));
  return args;
}

// One function call: its number and its arguments as written and resolved.
struct FunctionCall {
  std::uint8_t fn;
  // References into the token being run; args and tokens share the same index, since
  // TemplateResolveToken makes one token for each argument.
  const std::vector<std::string>& args;
  const std::vector<TemplateToken>& tokens;

  std::size_t size() const { return args.size(); }
  // The argument's value as a token (anything not starting with "@" as written).
  std::string Expanded(std::size_t i) const { return TemplateCallToken(tokens[i], false); }
  // Plain form: quotes removed, an "@" expanded, anything else as written.
  std::string Plain(std::size_t i, bool singleQuotes = false) const {
    const std::string& arg = args[i];
    if (arg.size() >= 2 && ((arg.front() == '"' && arg.back() == '"') ||
                            (singleQuotes && arg.front() == '\'' && arg.back() == '\'')))
      return arg.substr(1, arg.size() - 2);
    if (!arg.empty() && arg[0] == '@') return Expanded(i);
    return arg;
  }
  bool Byte(std::size_t i, std::uint8_t& n) const {
    const std::string& a = args[i];
    return ReadByte(!a.empty() && a[0] == '@' ? Expanded(i) : a, n);
  }
};

// A function: false when its arguments do not apply (the token is then copied as
// written). `value` is its result, `lineEnd` cleared when it consumes the line end.
using FunctionHandler = bool (*)(const FunctionCall& c, std::string& value, bool& lineEnd);

bool JustOrCenter(const FunctionCall& c, std::string& value, bool&) {
  const std::size_t n = c.size();
  const bool just = c.fn == kJust;
  // The side shifts JUST's arguments by one. JUST takes value, side, width, then optional fill and
  // "R", so 3 to 5 arguments; CENTER takes 2 to 4.
  const std::size_t first = just ? 2 : 1;  // the width's argument
  if (n < first + 1 || n > first + 3) return false;
  std::string v = c.Expanded(0);
  char side = 'L';
  if (just) {
    const std::string sd = UpStr(c.args[1]);
    if (sd != "L" && sd != "R") return false;
    side = sd[0];
  }
  std::uint8_t width = 0;
  if (!c.Byte(first, width)) return false;
  const char fill = n > first + 1 && !c.args[first + 1].empty() ? c.args[first + 1][0] : ' ';
  // The last optional argument, "R", asks for a cut exactly at the width instead of at a blank.
  const bool exact = n > first + 2;
  if (exact && UpStr(c.args[first + 2]) != "R") return false;
  v = FitValue(v, width, exact, just ? 0 : 1, fill, side);
  // FitValue has cut the value, so what remains here is to fill it up to the width.
  value = just ? Pad(v, width, fill, side) : Centre(v, width, fill, 0);
  return true;
}

bool Copy(const FunctionCall& c, std::string& value, bool&) {
  auto& s = S();
  const std::size_t n = c.size();
  if (n < 2 || n > 4) return false;
  std::string v = c.Expanded(0);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  std::uint8_t start = 0, count = 0;
  if (!c.Byte(1, start)) return false;
  if (n >= 3) {
    if (!c.Byte(2, count)) return false;
  } else {
    // Without a count the field runs to the end of the value, limited to what a byte can hold.
    count = static_cast<std::uint8_t>(std::min<std::size_t>(v.size(), 255));
  }
  const bool r = n == 4;
  if (r && UpStr(c.args[3]) != "R") return false;
  // Positions count from 1. A start of 0 or past the end gives an empty field, and the call still
  // counts as handled.
  if (v.size() < start || start == 0) {
    value.clear();
    return true;
  }
  const std::size_t end = std::size_t{start} + count;  // 1-based position after the field
  if (end - 1 >= v.size()) {
    value = v.substr(start - 1u);
  } else {
    // With "alpha beta gamma", start 1 and count 8, end is 9 and the last blank at or before it is
    // at 6. The field becomes "alpha", and the overflow text starts after that blank with "beta
    // gamma".
    std::size_t cut = TemplateWrapPos(v, static_cast<std::uint8_t>(std::min<std::size_t>(end, 255)));
    if (r || cut < start) cut = end + 1;
    value = v.substr(start - 1u, std::min(cut, v.size() + 1) - start);
    // When FILEDESC is pending, the overflow text already holds the whole description, and the
    // block below removes the shown part instead.
    if (!s.overflowPending) {
      // As for JUST: a line that holds @OVERFLOW never seeds its own overflow.
      if (!s.overflowLine) s.overflowLines = 0;
      s.overflow.mode = 2;
      s.overflow.width = count;
      s.overflow.copyStart = start;
      if (s.overflow.text.empty()) {
        if (!s.overflowLine) s.overflow.text = Cut(v.substr(std::min(cut, v.size())), kOverflowMax);
      } else {
        s.overflow.text.erase(0, std::min(cut, s.overflow.text.size()));
      }
    }
  }
  if (s.overflowPending) {
    // after is the index just behind the field. A blank found there separated two words at the cut
    // and goes too, so the continuation does not begin with it.
    const std::size_t after = start - 1u + value.size();
    DropOverflowFront(value.size() + (after < v.size() && v[after] == ' ' ? 1 : 0));
  }
  return true;
}

bool Test(const FunctionCall& c, std::string& value, bool& lineEnd) {
  auto& s = S();
  if (c.size() != 3) return false;
  // The operator is compared as written: no quotes and no macro are accepted in its place.
  const std::string& op = c.args[1];
  if (op != "=" && op != "<>" && op != "<" && op != ">") return false;
  if (s.testDepth >= kTemplateMaxTests) return false;
  const bool outerFalse = InFalseTest();
  bool holds = false;
  if (!outerFalse) {
    // Inside a false test nothing is evaluated: the level only skips.
    s.testEval = true;
    const std::string a = c.Plain(0), b = c.Plain(2);
    s.testEval = false;
    // No level has been opened at this point, and the token is copied as written.
    if (Unknown(a) || Unknown(b)) return false;
    // Both sides are compared as upper-case text, numbers too, so "10" < "9" holds.
    const std::string ua = UpStr(a), ub = UpStr(b);
    holds = op == "=" ? ua == ub : op == "<>" ? ua != ub : op == "<" ? ua < ub : ua > ub;
  }
  // The level is opened in a false outer test as well, with skip set, so that its @END closes this
  // level and not the outer one.
  s.tests[++s.testDepth] = {true, outerFalse || !holds, true};
  value.clear();
  lineEnd = false;
  return true;
}

bool Assign(const FunctionCall& c, std::string& value, bool& lineEnd) {
  if (c.size() != 2 || S().locals.size() >= kTemplateMaxLocals) return false;
  const std::string v = c.Plain(1, true);
  if (Unknown(v)) return false;
  // The name is stored in upper case because TemplateResolveToken turns the names of tokens into
  // upper case before they are looked up.
  TemplateSetLocal(UpStr(c.args[0]), v);
  value.clear();
  lineEnd = false;
  return true;
}

bool Include(const FunctionCall& c, std::string& value, bool& lineEnd) {
  if (c.size() != 1) return false;
  // A path written out in the template is used as it stands. One that comes from a macro or
  // variable depends on data, so it has to pass SafeValuePath and is placed under the template
  // directory.
  const bool fromValue = !c.args[0].empty() && c.args[0][0] == '@';
  std::string path = c.Expanded(0);
  if (fromValue) {
    if (!SafeValuePath(path)) {
      Log(0, Main, '?', "Template INCLUDE refused: " + path);
      path.clear();
    } else {
      path = TemplateDir() + path;
    }
  }
  // This just opens the file. TemplateNextLine then gives its lines before the rest of the line
  // with this call. A refused path still consumes the call, so nothing of it shows in the output.
  if (!path.empty()) TemplateIncludeOpen(path);
  value.clear();
  lineEnd = false;
  return true;
}

bool AddOrSub(const FunctionCall& c, std::string& value, bool& lineEnd) {
  if (c.size() != 2) return false;
  // The variable has to exist already; otherwise the call is copied as written.
  const std::uint8_t i = TemplateFindLocal(UpStr(c.args[0]));
  if (i == 0) return false;
  const std::string v = c.Plain(1);
  if (Unknown(v)) return false;
  const bool add = c.fn == kAdd;
  // Taken after the second argument is expanded: a nested ASSIGN there can grow the vector and
  // would leave an earlier reference dangling.
  std::string& var = S().locals[i - 1u].value;
  // Real arithmetic needs a decimal point on both sides; otherwise both must read as whole
  // numbers.
  const bool reals = v.find('.') != std::string::npos && var.find('.') != std::string::npos;
  bool read = false;
  if (reals) {
    double a = 0, b = 0;
    read = (ReadReal(WithoutCommas(var), a) || ReadReal(var, a)) && (ReadReal(WithoutCommas(v), b) || ReadReal(v, b));
    if (read) var = RealToStr(add ? a + b : a - b);
  } else {
    std::int64_t a = 0, b = 0;
    read = (ReadInt(WithoutCommas(var), a) || ReadInt(var, a)) && (ReadInt(WithoutCommas(v), b) || ReadInt(v, b));
    // The sum is made in 64 bits and stored as a 32-bit number without separators: "1,200" plus
    // "50" becomes "1250".
    if (read) var = std::to_string(static_cast<std::int32_t>(add ? a + b : a - b));
  }
  // When the two do not read as numbers ADD joins them as text, "abc" and "def" to "abcdef", while
  // SUB leaves the variable unchanged.
  if (!read && add) var = Cut(var + v, kLineMax);
  value.clear();
  lineEnd = false;
  return true;
}

bool Pos(const FunctionCall& c, std::string& value, bool& lineEnd) {
  if (c.size() != 2) return false;
  const std::string text = c.Expanded(0);
  if (text.empty() || Unknown(text)) return false;
  const std::size_t at = UpStr(text).find(UpStr(c.Plain(1)));
  // The position counts from 0, unlike the start in COPY: "." in "README.TXT" gives 6. Case is
  // ignored, and "NIL" stands for not found.
  value = at == std::string::npos ? "NIL" : std::to_string(at);
  lineEnd = false;
  return true;
}

bool Len(const FunctionCall& c, std::string& value, bool& lineEnd) {
  if (c.size() != 1) return false;
  const std::string v = c.Plain(0);
  if (Unknown(v)) return false;
  value = std::to_string(v.size());
  lineEnd = false;
  return true;
}

bool OpenOutput(const FunctionCall& c, std::string& value, bool& lineEnd) {
  auto& s = S();
  // One output file at a time; while it is open another call is copied as written until
  // CLOSEOUTPUT has run.
  if (c.size() != 2 || s.outputOpen) return false;
  const bool fromValue = !c.args[0].empty() && c.args[0][0] == '@';
  std::string file = c.Expanded(0);
  const std::string mode = UpStr(c.args[1]);
  if (file.empty() || (mode != "REWRITE" && mode != "APPEND")) return false;
  value.clear();
  lineEnd = false;
  if (fromValue && !SafeValuePath(file)) {
    Log(0, Main, '?', "Template OPENOUTPUT refused: " + file);
    // The refusal counts as handled, and its message becomes part of the generated text besides
    // going to the log.
    value = "Error opening " + file + " for output";
    return true;
  }
  AssignText(s.output, fromValue ? TemplateDir() + file : file, 512);
  IoResult rc = mode == "REWRITE" ? TextOpenWrite(s.output) : TextOpenAppend(s.output, true);
  // Appending to a file that cannot be opened for that, such as one not there yet, falls back to
  // creating it.
  if (rc != kIoOk && mode == "APPEND") rc = TextOpenWrite(s.output);
  s.outputOpen = rc == kIoOk;
  if (!s.outputOpen) value = "Error opening " + file + " for output";
  return true;
}

bool SetOfLimit(const FunctionCall& c, std::string& value, bool& lineEnd) {
  if (c.size() != 1) return false;
  const std::string v = c.Plain(0);
  std::int64_t limit = 0;
  if (Unknown(v) || !ReadInt(v, limit)) return false;
  // Only the low byte is kept, so 256 becomes 0. OverflowMacro tests the limit after it has made a
  // line, so 0 still lets one overflow line through.
  S().overflowLimit = static_cast<std::uint8_t>(limit & 0xFF);
  value.clear();
  lineEnd = false;
  return true;
}

bool ChangeCase(const FunctionCall& c, std::string& value, bool&) {
  if (c.size() != 1) return false;
  const std::string v = c.Plain(0);
  if (Unknown(v)) return false;
  value = c.fn == kUpperCase ? UpStr(v) : LowStr(v);
  // LowStr has run before this, so CAPITALIZE turns "README.TXT" into "Readme.txt".
  if (c.fn == kCapitalize && !value.empty()) value[0] = UpCase(value[0]);
  return true;
}

struct FunctionEntry {
  const char* name;
  FunctionHandler run;
};

// The functions, numbered 1..15 in this order (Function).
const FunctionEntry kFunctions[] = {
    {"JUST", JustOrCenter},   {"CENTER", JustOrCenter}, {"COPY", Copy},       {"TEST", Test},
    {"ASSIGN", Assign},       {"INCLUDE", Include},     {"ADD", AddOrSub},    {"SUB", AddOrSub},
    {"POS", Pos},             {"LEN", Len},             {"OPENOUTPUT", OpenOutput},
    {"SETOFLIMIT", SetOfLimit}, {"UPPERCASE", ChangeCase}, {"LOWERCASE", ChangeCase},
    {"CAPITALIZE", ChangeCase},
};
// TemplateCallToken indexes the table with the enum value less one, and shared handlers tell their
// names apart by it, so the order of both lists must change together. This assertion checks the
// length, not the order.
static_assert(std::size(kFunctions) == kCapitalize);

// ---- lines cut into their pieces when they are loaded ----

// Takes the piece at the front of `rem`, which starts with a lone "@": a token up to
// the end of its name, or past the ")" that closes its arguments; or "@" alone.
TemplateStep TokenStep(std::string& rem) {
  // The scan starts behind the "@". Outside parentheses the name ends at the first character that
  // is not a letter or digit; inside them it runs to the matching ")".
  std::size_t i = 1;
  int depth = 0;
  bool sawParen = false;
  std::size_t paren = std::string::npos;
  for (; i < rem.size(); ++i) {
    const char c = rem[i];
    if (depth == 0) {
      if (c == '(') {
        ++depth;
        if (!sawParen) paren = i;
        sawParen = true;
        continue;
      }
      if (c == ')' || !IsLetterOrDigit(c)) break;
      continue;
    }
    // Parentheses between quotes do not count for the depth. If the closing quote is missing, the
    // token takes the rest of the line.
    if (c == '"' || c == '\'') {
      const std::size_t q = rem.find(c, i + 1);
      if (q == std::string::npos) {
        i = rem.size();
        break;
      }
      i = q;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) {
      ++i;  // the scan stops after the ")" that closes depth 0
      break;
    }
  }
  const std::size_t end = std::min(i, rem.size());  // the token is rem[0, end)
  TemplateStep step;
  const bool call = paren != std::string::npos && paren < 16 && end > paren;
  // Neither a call nor a name follows, as in "me@ home": the "@" becomes plain text and one
  // character is removed, so CompileLine still moves forward.
  if (!call && (rem.size() < 2 || !IsLetterOrDigit(rem[1]))) {
    step.text = "@";
    rem.erase(0, 1);
    return step;
  }
  step.isToken = true;
  // Set when the token is the last thing on the line. The line's CR then belongs to the token, and
  // a handler can drop it.
  step.lineEnd = end == rem.size();
  step.token = TemplateResolveToken(rem.substr(0, end));
  rem.erase(0, end);
  return step;
}

// The pieces a line gives, in order: the text before each lone "@", each token,
// and the text after the last token with that token.
void CompileLine(TemplateList& line) {
  line.comment = !line.text.empty() && line.text[0] == ';';
  // Kept with the line because TemplateNextLine asks for it each time it comes past, and skips
  // such a line while no overflow text is left.
  line.holdsOverflow = UpStr(line.text).find("@OVERFLOW") != std::string::npos;
  line.steps.clear();
  if (line.comment) return;
  std::string rem = line.text;
  // The mark is taken out of the template's text as well, so an argument written in the template
  // cannot look like an unknown value.
  std::replace(rem.begin(), rem.end(), kTemplateUnknown, ' ');
  // The loop body runs at least once, so an empty line still gets one step holding just the CR.
  // TemplateNextLine relies on a line that is not a comment having a step.
  do {
    const std::size_t at = FindLoneAt(rem);
    if (at == 0) {
      line.steps.push_back(TokenStep(rem));
    } else {
      TemplateStep literal;
      if (at == std::string::npos) {
        literal.text = rem + kCR;
        rem.clear();
      } else {
        literal.text = rem.substr(0, at);
        rem.erase(0, at);
      }
      line.steps.push_back(std::move(literal));
    }
    if (!rem.empty() && FindLoneAt(rem) == std::string::npos) {
      // "Hi @FILENAME!" gives two steps: the text "Hi ", then the token with "!" and the CR as its
      // tail. With text behind it the token no longer owns the line end, so a macro that consumes
      // the line end cannot drop this CR.
      line.steps.back().tail = rem + kCR;
      rem.clear();
    }
  } while (!rem.empty());
}

const std::vector<NameNumber>& MacroNames() {
  // Macros without a handler are left out, so TemplateFindMacro cannot return a number whose null
  // handler would be called.
  static const std::vector<NameNumber> sorted =
      SortedNames(kMacros, [](const MacroEntry& m) { return m.value ? m.name : nullptr; });
  return sorted;
}

const std::vector<NameNumber>& FunctionNames() {
  static const std::vector<NameNumber> sorted = SortedNames(kFunctions, [](const FunctionEntry& f) { return f.name; });
  return sorted;
}

}  // namespace

// Goes further than TemplateClose: it also clears the flags and counters that outlive a closed
// template, and the list of files being loaded.
void ResetTemplateState() {
  TemplateClose();
  auto& s = S();
  s.blocksEnabled = s.areaValid = s.nodeValid = s.noMsgOutput = s.testEval = false;
  s.blockCounting = s.countedRecord = s.billing = s.billDebited = false;
  s.billSubtotal = 0;
  s.blockFiles = 0;
  g_loading.clear();
}

std::uint8_t TemplateOpen(const std::string& name, std::uint8_t akaIndex, const netaddress& destination,
                          const std::string& toName, const std::string& fromName, const std::string& subject) {
  TemplateClose();
  std::string n = name;
  // A given ".apl" is removed, in this exact case, since the ending is added again below; "R" and
  // "R.apl" open the same file.
  if (n.size() >= 4 && n.compare(n.size() - 4, 4, ".apl") == 0) n.resize(n.size() - 4);
  // A template name never leaves the template directory: "\" and "/" alike end
  // a directory part, which is left out.
  const std::size_t sep = n.find_last_of("\\/");
  if (sep != std::string::npos) n.erase(0, sep + 1);
  if (!n.empty()) TemplateLoadFile(ResolvedFileName(TemplateDir() + n + ".apl"));
  // Covers both a file that did not open and one without lines. TemplateErrorText turns the codes
  // 1 and 2 into messages.
  if (S().lines.empty()) return 1;
  S().current = S().head;
  ResetRun();
  SetHeader(akaIndex, destination, toName, fromName, subject);
  S().locals.clear();
  // Program variables are cleared here, so a caller has to set them after opening. TemplateRewind
  // leaves them alone.
  S().globals.clear();
  S().billDebited = false;
  if (!TemplateCheckBlocks()) {
    TemplateClose();
    return 2;
  }
  return 0;
}

std::string TemplateErrorText(std::uint8_t code) {
  switch (code) {
    case 1: return "Unable to open template";
    case 2: return "Syntax error: invalid number of @end macros in template";
    default: return "";
  }
}

void TemplateLoadFile(const std::string& path) {
  // An include of a file already being loaded, or nested too deep, is left out.
  if (std::find(g_loading.begin(), g_loading.end(), path) != g_loading.end() ||
      static_cast<int>(g_loading.size()) > kTemplateMaxIncludeDepth) {
    Log(0, Main, '?', "Template include left out: " + path);
    return;
  }
  TextFile f(path, 4096);
  // A file that does not open adds no lines and is not logged. For the outermost file,
  // TemplateOpen then finds no lines and returns 1.
  if (TextOpenRead(f) != kIoOk) return;
  // The path stays on the list while its lines are read, so a file that includes itself, directly
  // or through another, is found there. It has to come off again below, since the same file may be
  // included twice one after the other.
  g_loading.push_back(path);
  std::string line;
  while (!TextEof(f)) {
    TextReadLine(f, line);
    line = Cut(line, kLineMax);
    // The included file's lines take the place of the whole line; other text on the line is not
    // kept.
    if (UpStr(line).find("@INCLUDEAPL(") != std::string::npos)
      TemplateLoadFile(ResolvedFileName(IncludePath(line)));
    else
      TemplateAddLine(line);
  }
  g_loading.pop_back();
  IgnoreResult(TextClose(f));  // read only: nothing to lose
}

void TemplateAddLine(const std::string& text) {
  auto& s = S();
  auto node = std::make_unique<TemplateList>();
  node->text = Cut(text, kLineMax);
  // Names and arguments are parsed once here, so a block that repeats for many records does not
  // parse its lines again.
  CompileLine(*node);
  node->prev = s.lines.empty() ? nullptr : s.lines.back().get();
  if (node->prev) node->prev->next = node.get();
  if (!s.head) s.head = node.get();
  // The vector owns the nodes through unique_ptr, so the plain prev, next, head and current
  // pointers stay valid when it grows.
  s.lines.push_back(std::move(node));
}

bool TemplateCheckBlocks() {
  static const char* const kBegins[] = {"AREABEGIN", "GROUPBEGIN", "FILEBEGIN", "REQUESTBEGIN",
                                        "BILLBEGIN", "PENDINGBEGIN", "CONFBEGIN", "TEST"};
  int sum = 0;
  for (const auto& line : S().lines) {
    if (!line->text.empty() && line->text[0] == ';') continue;
    const std::string up = UpStr(line->text);
    bool begins = false;
    // A line counts as one begin, however many begin words it holds, and as one @END. A TEST with
    // its @END on the same line therefore adds nothing to the sum.
    for (const char* word : kBegins) begins = begins || up.find(std::string("@") + word) != std::string::npos;
    if (begins) ++sum;
    if (up.find("@END") != std::string::npos) --sum;
  }
  // Just the sum is compared; the order of begins and ends is not checked.
  return sum == 0;
}

bool TemplateRewind(std::uint8_t akaIndex, const netaddress& destination, const std::string& toName,
                    const std::string& fromName, const std::string& subject) {
  auto& s = S();
  // False means that no template is loaded. Otherwise the same lines run again from the top with a
  // new header, without reading the file a second time.
  if (s.lines.empty()) return false;
  s.locals.clear();
  ResetRun();
  SetHeader(akaIndex, destination, toName, fromName, subject);
  s.current = s.head;
  return true;
}

void TemplateClose() {
  auto& s = S();
  s.lines.clear();
  // These pointers lead into the lines just freed and must be cleared with them, as must the block
  // records below, whose start points there too.
  s.head = s.current = nullptr;
  s.pending = nullptr;
  if (s.outputOpen) IgnoreResult(TextClose(s.output));  // what was written stays
  s.outputOpen = false;
  if (s.includeActive) IgnoreResult(TextClose(s.include));
  s.includeActive = false;
  s.cookie.clear();
  s.cookieActive = false;
  s.work.reset();
  // ResetRun aims workRec at the record freed on the line before; cleared, it makes Work() fall
  // back to its blank record.
  s.workRec = nullptr;
  s.overflow = TemplateOverflowRec{};
  s.overflowPending = false;
  s.overflowLine = false;
  s.locals.clear();
  s.globals.clear();
  s.blocks = {};
  s.blockDepth = 0;
  s.tests = {};
  s.testDepth = 0;
}

void TemplateSetBlockMode(bool on) { S().blockMode = on; }

void TemplateSetVariable(const std::string& name, const std::string& value) {
  auto& g = S().globals;
  // The name is cut but its case is kept, and TemplateGetVariable compares exactly. Tokens look
  // names up in upper case, so the program has to pass them that way.
  const std::string n = Cut(name, 15);
  for (auto& cell : g)
    if (cell.name == n) {
      cell.value = Cut(value, kLineMax);
      return;
    }
  // With the table full, a new name is dropped without a message; names already there can still be
  // changed.
  if (g.size() < kTemplateMaxGlobals) g.push_back({n, Cut(value, kLineMax)});
}

std::string TemplateGetVariable(const std::string& name) {
  for (const auto& cell : S().globals)
    if (cell.name == name) return cell.value;
  // Empty text serves as not found, which makes ExpandNamed go on to the template's own variables.
  return "";
}

bool TemplateSetLocal(const std::string& name, const std::string& value) {
  std::string n = name;
  // The "@" is optional, so ASSIGN accepts both X and @X for the same variable. TemplateFindLocal
  // trims and cuts the name in the same way, or long names would not be found again.
  if (!n.empty() && n[0] == '@') n.erase(0, 1);
  n = Cut(n, 15);
  auto& l = S().locals;
  for (auto& cell : l)
    if (cell.name == n) {
      cell.value = Cut(value, kLineMax);
      return true;
    }
  if (l.size() < kTemplateMaxLocals) l.push_back({n, Cut(value, kLineMax)});
  return true;
}

std::uint8_t TemplateFindLocal(const std::string& name) {
  std::string n = name;
  if (!n.empty() && n[0] == '@') n.erase(0, 1);
  n = Cut(n, 15);
  const auto& l = S().locals;
  for (std::size_t i = 0; i < l.size(); ++i)
    if (l[i].name == n) return static_cast<std::uint8_t>(i + 1);
  return 0;
}

std::uint8_t TemplateFindFunction(const std::string& name) { return FindSorted(FunctionNames(), UpStr(name)); }

// Unlike TemplateFindFunction this does not change the case, so the name has to arrive in upper
// case.
std::uint8_t TemplateFindMacro(std::string_view name) { return FindSorted(MacroNames(), name); }

std::uint8_t TemplateWrapPos(const std::string& text, std::uint8_t column) {
  // The result is the place of the last blank at or before column, counted from 1, or column
  // itself when there is none: "alpha beta" with column 8 gives 6, "abcdefghij" with 5 gives 5.
  // Callers that want the text before the blank subtract one.
  for (std::size_t p = std::min<std::size_t>(column, text.size()); p >= 1; --p)
    if (text[p - 1] == ' ') return static_cast<std::uint8_t>(p);
  return column;
}

std::string TemplateExpandMacro(const std::string& name, bool& lineEnd) {
  std::string n = name;
  if (!n.empty() && n[0] == '@') n.erase(0, 1);
  n = Cut(UpStr(n), 15);
  return ExpandNamed(TemplateFindMacro(n), n, lineEnd);
}

TemplateToken TemplateResolveToken(const std::string& token) {
  TemplateToken t;
  t.text = token;
  if (token.empty() || token[0] != '@') return t;
  const std::string rest = token.substr(1);
  const std::size_t paren = rest.find('(');
  // A name with an opening parenthesis but no ")" at the end is not a call. It is looked up whole
  // as a macro name, which normally leaves it unknown, so it comes out as written.
  if (paren == std::string::npos || rest.back() != ')') {
    std::string n = rest;
    if (!n.empty() && n[0] == '@') n.erase(0, 1);
    t.name = Cut(UpStr(n), 15);
    t.id = TemplateFindMacro(t.name);
    return t;
  }
  t.call = true;
  t.id = TemplateFindFunction(Cut(rest.substr(0, paren), 15));
  // Number 0 is kept in the token, and TemplateCallToken then copies the text as written.
  if (t.id == kNoFunction) return t;
  t.args = SplitArguments(rest.substr(paren + 1, rest.size() - paren - 2));
  t.argTokens.reserve(t.args.size());
  // Arguments are resolved recursively, so nested calls are ready to run as well. One that does
  // not start with "@" becomes a token that gives its own text.
  for (const auto& arg : t.args) t.argTokens.push_back(TemplateResolveToken(arg));
  return t;
}

std::string TemplateCallToken(const TemplateToken& t, bool lineEnd) {
  TemplateAllowBreak = false;
  if (t.text.empty() || t.text[0] != '@') return t.text;
  // An unknown name or a call that does not apply shows up as the template has it, so "user@host"
  // passes through unchanged. The line end is kept in that case.
  const auto asWritten = [&] { return lineEnd ? t.text + kCR : t.text; };
  bool end = lineEnd;
  std::string value;
  if (!t.call) {
    value = ExpandNamed(t.id, t.name, end);
    if (Unknown(value) && value.size() == 1) return asWritten();
  } else {
    if (t.id == kNoFunction) return asWritten();
    // Inside a false test only TEST acts.
    if (t.id != kTest && InFalseTest()) return "";
    if (!kFunctions[t.id - 1u].run({t.id, t.args, t.argTokens}, value, end)) return asWritten();
  }
  // Cut before the CR is added, or a value of full length would lose its line end.
  if (value.size() > kLineMax) value.resize(kLineMax);
  if (end) value += kCR;
  return value;
}

std::string TemplateCallFunction(const std::string& token, bool lineEnd) {
  return TemplateCallToken(TemplateResolveToken(token), lineEnd);
}

bool TemplateIncludeOpen(const std::string& path) {
  auto& s = S();
  // One included file at a time: a new one replaces it. Included lines are not expanded, so an
  // include cannot be started from inside one.
  if (s.includeActive) IgnoreResult(TextClose(s.include));
  AssignText(s.include, ResolvedFileName(path), 4096);
  s.includeActive = TextOpenRead(s.include) == kIoOk;
  return s.includeActive;
}

std::string TemplateSetText(const GroupArray& set) { return ByteSetToStr(set); }

std::string TemplateMacroName(std::uint8_t n) {
  return n >= 1 && n <= std::size(kMacros) ? std::string(kMacros[n - 1u].name) : std::string();
}

std::string TemplateAreaSystems() {
  std::string list;
  const std::size_t count = Cfg ? EffectiveMaxExports(Cfg->MaxExports) : kMaxExportEntries;
  for (std::size_t i = 0; i < count && i < kMaxExportEntries; ++i) {
    const netaddress& a = CurFArea.Links.Entries[i].Address;
    // A zone of 0 marks the end of the list, so entries behind the first empty one are not shown.
    if (a.zone == 0) break;
    const std::string add = (list.empty() ? "" : " ") + Cut(AddrToStr(a), 25);
    // The list stops before an address that would pass the overflow size, so the last one shown is
    // complete.
    if (list.size() + add.size() > kOverflowMax) break;
    list += add;
  }
  return list;
}

bool GetCookie() {
  auto& s = S();
  s.cookie.clear();
  RecordFile f(ResolvedFileName(SetupDir + "COOKIE.DAT"));
  if (f.Open(1, kModeReadShared) != kIoOk) return false;
  std::int64_t size = 0;
  std::uint32_t done = 0;
  LEInt<std::uint32_t> field{};
  // The file starts with a table of 4-byte offsets, and its first field is the number of fields,
  // itself included.
  bool ok = f.Size(size) == kIoOk && f.ReadAt(0, &field, 4, done) == kIoOk && done == 4;
  const std::uint32_t count = ok ? field.get() : 0;
  // Fewer than two entries, or an offset outside the file, count as no file.
  ok = ok && count >= 2 && std::int64_t{4} * count <= size;
  if (ok) {
    // With a count of 5 and Random(4) giving 0 to 3, k runs from 4 down to 1. Field 0 holds the
    // count and must not be taken as an offset.
    const std::uint32_t k = count - 1 - Random(count - 1);
    ok = f.ReadAt(std::int64_t{4} * k, &field, 4, done) == kIoOk && done == 4 && field.get() < size;
  }
  if (ok) {
    s.cookie.resize(kTemplateCookieMax);
    ok = f.ReadAt(field.get(), s.cookie.data(), static_cast<std::uint32_t>(s.cookie.size()), done) == kIoOk;
    // A cookie near the end of the file reads short; the text then has just the bytes that were
    // read.
    s.cookie.resize(ok ? done : 0);
  }
  IgnoreResult(f.Close());  // read only: nothing to lose
  // The position counts from 1, and TemplateGetCookieLine subtracts one.
  s.cookiePos = 1;
  return ok && !s.cookie.empty();
}

std::string TemplateGetCookieLine() {
  auto& s = S();
  const auto& c = s.cookie;
  std::size_t i = s.cookiePos - 1u;
  if (i >= c.size()) {
    s.cookie.clear();
    s.cookieActive = false;
    return "";
  }
  std::string line;
  while (i < c.size() && c[i] != kCR && c[i] != kTemplateUnknown) {
    // Characters past the limit are dropped, but the scan goes on to the stop byte, so the next
    // line still starts in the right place.
    if (line.size() < kLineMax) line += c[i];
    ++i;
  }
  const bool entryEnd = i >= c.size() || c[i] == kTemplateUnknown;
  ++i;  // past the stop byte
  s.cookiePos = static_cast<std::uint16_t>(std::min<std::size_t>(i + 1, 0xFFFF));
  // The entry ends at its 255 or at the end of the data read.
  if (entryEnd || i >= c.size() || c[i] == kTemplateUnknown) {
    // The cookie ends together with its last line, so TemplateNextLine does not have to give an
    // empty piece first to find that out.
    s.cookie.clear();
    s.cookieActive = false;
  }
  return line + kCR;
}

std::string TemplateIncludeLine() {
  auto& s = S();
  if (!s.includeActive) return "";
  // At the end the file is closed and an empty piece is returned; the template's own lines follow
  // with the next call.
  if (TextEof(s.include)) {
    IgnoreResult(TextClose(s.include));
    s.includeActive = false;
    return "";
  }
  std::string line;
  TextReadLine(s.include, line);
  return Cut(line, kLineMax) + kCR;
}

bool TemplateNextLine(std::string& piece) {
  auto& s = S();
  // An empty piece with a true result is normal, for example from a macro that shows nothing.
  // False alone means that the lines have run out.
  piece.clear();
  if (s.lines.empty()) return false;
  // 1. Blocks: a restarting entry goes back to its start; an ended one is popped.
  if (s.blockDepth > 0) {
    // The mark set by @END is acted on here, one piece later, so the driver can change the record
    // or the block in between. One entry is popped in a call.
    BlockRecord& top = s.blocks[s.blockDepth];
    if (top.active && top.restart) {
      s.current = top.start;
      // The rest of the line that held the @END is dropped when the block goes back to its start.
      s.pending = nullptr;
      top.restart = false;
      s.restartTold[s.blockDepth] = false;
    } else if (!top.active) {
      top = {};
      s.restartTold[s.blockDepth] = false;
      --s.blockDepth;
    }
  }
  // 2. Cookie and included lines are neither expanded nor suppressed.
  if (s.cookieActive) {
    piece = TemplateGetCookieLine();
  } else if (s.includeActive) {
    piece = TemplateIncludeLine();
  } else {
    if (!s.pending) {
      // 3. The next line to expand.
      while (s.current && (s.current->comment || (s.overflow.text.empty() && s.current->holdsOverflow)))
        s.current = s.current->next;
      if (!s.current) return false;
      s.overflowLine = s.current->holdsOverflow;
      s.pending = s.current;
      s.pendingStep = 0;
      // Moved on before anything is expanded. BeginBlock stores current as the block's start, and
      // OverflowMacro steps it back to have this line taken again.
      s.current = s.current->next;
    }
    // 4. The line's next piece: its text up to the next macro, or a macro's value; the
    // text after the line's last macro comes out with that macro.
    const TemplateStep& step = s.pending->steps[s.pendingStep];
    // The step stays valid after pending is cleared, since it belongs to the loaded line.
    if (++s.pendingStep >= s.pending->steps.size()) s.pending = nullptr;
    piece = step.isToken ? TemplateCallToken(step.token, step.lineEnd) : step.text;
    // Added before the false-test check, so text behind a @TEST on the same line already follows
    // that test's outcome.
    piece += step.tail;
    // 6. A false test shows nothing.
    if (InFalseTest()) piece.clear();
  }
  // 7. "@@" is one "@".
  for (std::size_t p = piece.find("@@"); p != std::string::npos; p = piece.find("@@", p + 1)) piece.erase(p, 1);
  // 8. The output file gets every piece too, lines ending in CR LF.
  if (s.outputOpen && !piece.empty()) {
    IoResult rc = TextWrite(s.output, piece);
    if (rc == kIoOk && piece.back() == kCR) rc = TextWrite(s.output, "\n");
    // Flushed with each piece, so a failing write is noticed here and not when the file is closed.
    if (rc == kIoOk) rc = TextFlush(s.output);
    if (rc != kIoOk) {
      Log(0, Main, '?', "Template output to " + s.output.name + " failed");
      // The file is given up after the first failure, which is thus logged once, while the pieces
      // still go to the caller.
      IgnoreResult(TextClose(s.output));
      s.outputOpen = false;
    }
  }
  return true;
}

BlockEvent TemplateRunUntil(std::uint8_t entry, BlockAwait what, const std::function<void(const std::string&)>& sink) {
  auto& s = S();
  if (entry < 1 || entry > kTemplateMaxBlocks) return BlockEvent::Gone;
  // A restart flag is told once: set again when the wait starts, it belongs to the
  // record before, and the next piece goes back to the block's start.
  for (;;) {
    // A block inside the awaited one that nobody drives ends at its @END, so that
    // it cannot repeat without end.
    if (s.blockDepth > entry && s.blocks[s.blockDepth].restart) s.blocks[s.blockDepth].active = false;
    // Entries are numbered from 1 outwards in, and a wait concerns one of them, which may have
    // others open inside it.
    const bool open = s.blockDepth >= entry && s.blocks[entry].active;
    if (what == BlockAwait::Begin) {
      if (open) return BlockEvent::Began;
      // The enclosing entry reached its @END (or is gone) without this one beginning.
      const std::uint8_t outer = static_cast<std::uint8_t>(entry - 1);
      if (entry > 1 && (s.blockDepth < outer || !s.blocks[outer].active ||
                        (s.blocks[outer].restart && !s.restartTold[outer])))
        return BlockEvent::Gone;
    } else {
      if (!open) return BlockEvent::Gone;
      if (s.blocks[entry].restart && !s.restartTold[entry]) {
        s.restartTold[entry] = true;
        // The caller now loads the next record and waits again, which repeats the block, or clears
        // the entry's active flag to end it. Nothing here ends the awaited entry, so a caller that
        // does neither repeats the block with the same record.
        return BlockEvent::Restarted;
      }
    }
    std::string piece;
    // The template's last line has been given; an entry may still be open at this point.
    if (!TemplateNextLine(piece)) return BlockEvent::Ended;
    // Without a sink the pieces are thrown away, yet their macros have run with all their effects.
    if (sink) sink(piece);
  }
}

}  // namespace tvx
