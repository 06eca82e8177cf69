/*
 * Turns a request's subject into search terms, keeps the hits in a temporary file and holds the
 * table of loaded areas. ParseFileFindTerms normalises the subject and builds the term chains.
 * AddHit writes records in arrival order and sorts only the index, through which ReadHit finds
 * them. The areas are shared state emptied by a registered reset, whereas the hit file belongs to
 * its request and is erased with it.
 */
#include "robots/filefind.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/address.h"
#include "common/base/state.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/strings.h"
#include "config/datafiles.h"
#include "config/records/config.h"
#include "robots/filefindstate.h"

namespace tvx {

FileFindStateRec FileFindState;
// An alias of the vector in FileFindState, so Reset empties the same list that the functions below
// use.
std::vector<std::unique_ptr<AreaMGRRec>>& FileFindAreas = FileFindState.Areas;

void FileFindStateRec::Reset() {
  Requests.clear();
  Areas.clear();
  Today = {};
  PacketScan = false;
}

namespace {

// The variable exists for its initialiser, which registers the reset during static initialisation.
const bool registered = RegisterStateReset([] { FileFindState.Reset(); });

// Replaces a blank inside quotes, so that splitting at blanks keeps a phrase together;
// RestoreBlanks turns it back.
constexpr char kHardBlank = '\xFF';

void LogFileFind(char marker, std::string_view text) { Log(512, Main, marker, text); }

}  // namespace

// ---- the request and its hit file ----

void FileFindRequest::Init() {
  // Must come before the name is cleared, because CloseHits needs it to erase the file.
  CloseHits();
  hitName_.clear();
  hitResult_ = 0;
  Origin = {};
  FromName.clear();
  Subject.clear();
  AreaIndex = 0;
  MsgId.clear();
  HitCount = 0;
  for (auto& t : Terms) t.reset();
  TermCount = 0;
  HitIndex = {};
  HitIndexCount = 0;
}

void FileFindRequest::Done() {
  for (auto& t : Terms) t.reset();
  TermCount = 0;
  CloseHits();
}

void FileFindRequest::AddHit(const FileFindHit& hit) {
  if (HitIndexCount >= kFileFindMaxHits) return;
  if (!hits_.IsOpen()) {
    if (!hitName_.empty()) return;  // made once; gone means closed for good
    std::string dir = !Cfg || Cfg->WorkPath.empty() ? SetupDir : Cfg->WorkPath.str();
    AddSlash(dir, '/');
    TempFileOptions options;
    options.mode = 0600;
    std::string name;
    const int fd = CreateTempFile(dir, name, options);
    if (fd < 0) {
      // The name stays empty on this path, so the next hit tries to make the file again.
      hitResult_ = static_cast<std::uint8_t>(errno == ENOENT ? 3 : 5);
      return;
    }
    hits_ = RecordFile::Adopt(fd, name, sizeof(FileFindHit));
    hitName_ = name;
  }
  std::uint32_t done = 0;
  // After a failed or short write neither counter moves, so the next hit is written to the same
  // record number.
  if (hits_.WriteAt(records_, RecordBytes(hit).data(), 1, done) != 0 || done != 1) return;
  // Entries of the same area are passed over, which keeps arrival order. With areas 2, 5, 5, 9 in
  // the index, a hit in area 5 gets position 3 and only the 9 moves up.
  std::uint16_t pos = 0;
  while (pos < HitIndexCount && HitIndex[pos].Area <= hit.Area) ++pos;
  for (std::uint16_t i = HitIndexCount; i > pos; --i) HitIndex[i] = HitIndex[i - 1];
  HitIndex[pos] = {records_, hit.Area};
  ++records_;
  ++HitIndexCount;
}

bool FileFindRequest::OpenHits() {
  if (hits_.IsOpen()) return true;
  hitResult_ = 2;  // file not found: no hit was ever stored, or it is gone
  return false;
}

bool FileFindRequest::ReadHit(FileFindHit& hit, std::uint16_t i) {
  hit = FileFindHit{};
  // The index counts from 1, and the hit has already been blanked, so a refused read leaves no old
  // data in it.
  if (i < 1 || i > HitIndexCount || !hits_.IsOpen()) return false;
  std::uint32_t done = 0;
  return hits_.ReadAt(HitIndex[i - 1].Record, RecordBytes(hit).data(), 1, done) == 0 && done == 1;
}

void FileFindRequest::CloseHits() {
  if (hits_.IsOpen()) IgnoreResult(hits_.Close());
  // The name is kept after the erase; a later AddHit sees it and stores nothing until Init clears
  // it.
  if (!hitName_.empty()) unlink(hitName_.c_str());
  records_ = 0;
}

// ---- the areas ----

void LoadFileFindAreas() {
  FileFindAreas.clear();
  TAreasFile file;
  if (!file.Open(SetupDir)) return;
  const std::uint16_t count = file.Count();
  bool full = false;
  for (std::uint16_t i = 0; i < count; ++i) {
    auto rec = std::make_unique<AreaMGRRec>();
    // Unreadable and disabled records leave no gap, so a position in the list can differ from the
    // record number in the file.
    if (!file.Read(i, *rec) || rec->Disabled) continue;
    // Tested only once another enabled area has been read, so exactly 255 of them give no warning.
    // The bound also lets FindFileFindArea return a position in one byte.
    if (FileFindAreas.size() >= kMaxFileFindAreas) {
      full = true;
      break;
    }
    if (rec->Limit == 0) rec->Limit = kFileFindDefaultLimit;
    FileFindAreas.push_back(std::move(rec));
  }
  file.Close();
  if (full)
    LogFileFind('?', "AREAS.TVX holds more than " + std::to_string(kMaxFileFindAreas) +
                         " FileFind areas; the rest are not loaded");
}

void FreeFileFindAreas() { FileFindAreas.clear(); }

AreaMGRRec* FileFindArea(std::uint16_t index) {
  if (index < 1 || index > FileFindAreas.size()) return nullptr;
  return FileFindAreas[index - 1].get();
}

bool HasFileFindAreaKind(std::uint8_t kind) {
  return std::any_of(FileFindAreas.begin(), FileFindAreas.end(),
                     [kind](const auto& a) { return a->BaseType == kind; });
}

std::uint8_t FindFileFindArea(std::string_view tag) {
  for (std::size_t i = 0; i < FileFindAreas.size(); ++i)
    if (FileFindAreas[i]->BaseType == Pkt && FileFindAreas[i]->EchoTag.view() == tag)
      return static_cast<std::uint8_t>(i + 1);
  return 0;
}

// A name without a blank must be one of the three fixed names. Otherwise the part after the blank
// must be the address of the area's own AKA: "TORVEX 2:280/9" matches only if that AKA prints as
// 2:280/9. AUTOFIND is accepted only without an address.
bool IsFileFindAddressee(std::string_view toName, std::uint16_t areaIndex) {
  const std::size_t blank = toName.find(' ');
  if (blank == std::string_view::npos)
    return toName == "TORVEX" || toName == "TORVEX+" || toName == "AUTOFIND";
  if (toName.find("TORVEX") == std::string_view::npos) return false;
  const std::string_view first = toName.substr(0, std::min<std::size_t>(blank, 7));
  if (first != "TORVEX" && first != "TORVEX+") return false;
  const AreaMGRRec* area = FileFindArea(areaIndex);
  if (!area || !Cfg || area->Aka >= Cfg->Akas.size()) return false;
  const std::string address = AddrToStr(Cfg->Akas[area->Aka]);
  return !address.empty() && TrimBlanksStr(toName.substr(blank + 1)) == address;
}

// ---- the term parser ----

std::string NormaliseFileFindText(std::string_view text) {
  std::string s = UpStr(text);
  bool quoted = false;
  for (char& c : s) {
    // Both quote characters become one, so either can open or close a phrase. Inside it,
    // separators and backslashes stay as they are.
    if (c == '\'') c = '"';
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted) {
      if (c == ' ') c = kHardBlank;
      continue;
    }
    if (c == '\\')
      c = '/';
    else if (c == ',' || c == ';' || c == ':')
      c = ' ';
  }
  TrimBlanks(s);
  return s;
}

// The dot counts as a plain character: "ABC.*" has four and passes, "AB.*" has three and fails.
// "AB*CDE" fails because its star is at index 2.
bool ValidFileMask(std::string_view mask) {
  std::size_t plain = 0, questions = 0;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] == '*') {
      if (i < 3) return false;
    } else if (mask[i] == '?') {
      ++questions;
    } else {
      ++plain;
    }
  }
  return plain >= kFileFindMinTermLength && questions <= 4;
}

namespace {

void RestoreBlanks(std::string& s) { std::replace(s.begin(), s.end(), kHardBlank, ' '); }

// The mask of a plain word: ".*" for a missing extension, or for any extension with
// the ignore-extension switch.
std::string MaskOfWord(std::string word) {
  const std::size_t dot = word.find('.');
  if (dot == std::string::npos) return word + ".*";
  if (Cfg && Cfg->FileFindAnyExt) {
    // Removes the dot and up to three characters after it, so "FILE.ZIP" becomes "FILE.*".
    word.erase(dot, 4);
    return word + ".*";
  }
  return word;
}

}  // namespace

// Each accepted term opens a new slot unless an AND precedes it, which is why OR needs no action.
// "ABCD AND EFGH IJKL" fills two slots: ABCD.* chained to EFGH.*, then IJKL.* alone.
void ParseFileFindTerms(FileFindRequest& request) {
  for (auto& t : request.Terms) t.reset();
  request.TermCount = 0;
  std::string text = NormaliseFileFindText(request.Subject);
  bool andFlag = false;
  bool lastDropped = false;  // the alternative an AND would join was dropped
  bool droppedAny = false;
  while (!text.empty()) {
    std::string term;
    FileFindTermKind kind = kFileFindText;
    bool taken = false;
    if (text[0] == '"') {
      // Without a closing quote the phrase takes the rest of the text.
      const std::size_t close = text.find('"', 1);
      term = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      text.erase(0, close == std::string::npos ? text.size() : close + 1);
      RestoreBlanks(term);
      taken = term.size() >= kFileFindMinTermLength - 1;
    } else {
      const std::size_t blank = text.find(' ');
      std::string word = text.substr(0, blank);
      text.erase(0, blank == std::string::npos ? text.size() : blank);
      RestoreBlanks(word);
      if (word == "AND" || word == "%AND") {
        // An AND with no alternative before it has nothing to join and is ignored.
        if (request.TermCount > 0 || lastDropped) andFlag = true;
      } else if (word == "OR" || word == "%OR") {
      } else if (word[0] == '/') {
        term = word.substr(1);
        std::erase_if(term, [](char c) { return c == '"' || c == '\''; });
        taken = term.size() >= kFileFindMinTermLength - 1;
      } else {
        term = MaskOfWord(word);
        kind = kFileFindMask;
        taken = ValidFileMask(term);
      }
    }
    // The cut leaves the separating blank in front; if it stayed, the next word would be empty and
    // the loop would not advance.
    TrimBlanks(text);
    // A refused term leaves andFlag set, so in "ABCD AND X EFGH" the AND joins EFGH to ABCD.
    if (!taken) continue;
    auto node = std::make_unique<FileFindTerm>();
    node->Text = term.substr(0, 80);
    node->Kind = kind;
    if (andFlag) {
      andFlag = false;
      // The term belongs to a dropped alternative and goes with it; joining it to the last stored
      // slot would narrow an unrelated search.
      if (lastDropped) {
        droppedAny = true;
        continue;
      }
      // TermCount is at least 1 here, because andFlag is set only after a stored or dropped
      // alternative.
      FileFindTerm* last = request.Terms[request.TermCount - 1].get();
      while (last->Next) last = last->Next.get();
      last->Next = std::move(node);
      continue;
    }
    if (request.TermCount >= kFileFindTermSlots) {
      lastDropped = droppedAny = true;
      continue;
    }
    lastDropped = false;
    request.Terms[request.TermCount++] = std::move(node);
  }
  if (droppedAny)
    LogFileFind('?', "FileFind request from " + ConsoleSafeText(request.FromName) + ": more than " +
                         std::to_string(kFileFindTermSlots) + " alternatives, the rest ignored");
}

}  // namespace tvx
