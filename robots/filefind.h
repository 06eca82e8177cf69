// The FileFind robot's shared parts: the FileFind areas of "AREAS.TVX", the request
// object with its file of hits, the test whether a message is addressed to the robot
// and the parser that turns a request's subject into search terms.
//
// A request holds at most twelve alternatives (term slots); each slot is a chain of
// terms that must all match. Its hits go to a temporary file made exclusively (mode
// 0600) at the first hit and erased by CloseHits or Done, whatever happened. The hit
// index keeps the hit file's records ordered by BBS area number, arrival order within
// one area, and holds at most 100 of them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/address_types.h"
#include "common/base/record_fields.h"
#include "common/fileio.h"
#include "config/records/datarecords.h"

namespace tvx {

inline constexpr std::size_t kMaxFileFindAreas = 255;
inline constexpr std::size_t kFileFindTermSlots = 12;
inline constexpr std::uint16_t kFileFindMaxHits = 100;
// Plain characters a mask needs; a text term needs one less.
inline constexpr std::size_t kFileFindMinTermLength = 4;
inline constexpr std::uint8_t kFileFindDefaultLimit = 15;

// One record of a request's hit file.
struct FileFindHit {
  PString<255> Name;
  Int32 Size;
  Int32 Date;   // the file database's date, or the file's packed time on disk
  Word16 Area;  // BBS file-area number
  PString<60> AreaName;
  ByteArray<2001> Description;  // NUL-terminated
};
TVX_RECORD_SIZE(FileFindHit, 2328);
TVX_FIELD_AT(FileFindHit, Name, 0);
TVX_FIELD_AT(FileFindHit, Size, 256);
TVX_FIELD_AT(FileFindHit, Date, 260);
TVX_FIELD_AT(FileFindHit, Area, 264);
TVX_FIELD_AT(FileFindHit, AreaName, 266);
TVX_FIELD_AT(FileFindHit, Description, 327);

enum FileFindTermKind : std::uint8_t { kFileFindText = 1, kFileFindMask = 2 };

// One search term; Next is the following term of the same AND chain.
struct FileFindTerm {
  std::string Text;  // at most 80 characters
  FileFindTermKind Kind = kFileFindText;
  std::unique_ptr<FileFindTerm> Next;
};

struct FileFindHitIndexEntry {
  std::uint16_t Record = 0;
  std::uint16_t Area = 0;
};

class FileFindRequest {
 public:
  FileFindRequest() { Init(); }
  ~FileFindRequest() { Done(); }
  FileFindRequest(const FileFindRequest&) = delete;
  FileFindRequest& operator=(const FileFindRequest&) = delete;

  netaddress Origin{};          // zone 0 when unknown
  std::string FromName;         // at most 36
  std::string Subject;          // at most 72
  std::uint16_t AreaIndex = 0;  // position in FileFindAreas, 0 none
  std::string MsgId;            // at most 50
  std::uint16_t HitCount = 0;
  std::array<std::unique_ptr<FileFindTerm>, kFileFindTermSlots> Terms;
  std::uint8_t TermCount = 0;
  std::array<FileFindHitIndexEntry, kFileFindMaxHits> HitIndex{};
  std::uint16_t HitIndexCount = 0;

  // Clears every field; an earlier hit file is erased.
  void Init();
  // Frees the terms and erases the hit file.
  void Done();
  // Stores a hit in its place by area number; nothing (silently) when 100 are held
  // or the hit file cannot be made or written.
  void AddHit(const FileFindHit& hit);
  // True when the hit file holds the hits and can be read.
  [[nodiscard]] bool OpenHits();
  // Hit i (1-based, by the hit index); false when it cannot be read.
  [[nodiscard]] bool ReadHit(FileFindHit& hit, std::uint16_t i);
  // Closes and erases the hit file.
  void CloseHits();
  // The hit file's name; empty before the first hit.
  const std::string& HitFileName() const { return hitName_; }
  // The result of the last failed open of the hit file (0 when none failed).
  std::uint8_t HitFileResult() const { return hitResult_; }

 private:
  RecordFile hits_;
  std::string hitName_;
  std::uint16_t records_ = 0;
  std::uint8_t hitResult_ = 0;
};

// The loaded FileFind areas: position 1 is element 0.
extern std::vector<std::unique_ptr<AreaMGRRec>>& FileFindAreas;

// Loads every area of AREAS.TVX in SetupDir that is not switched off (at most 255).
void LoadFileFindAreas();
void FreeFileFindAreas();
// The area at position index (1-based); nullptr outside the loaded areas.
AreaMGRRec* FileFindArea(std::uint16_t index);
[[nodiscard]] bool HasFileFindAreaKind(std::uint8_t kind);
// Position of the first packet-kind area whose input echo tag is tag (exact case); 0 none.
std::uint8_t FindFileFindArea(std::string_view tag);
// REQUIRES: toName upper-cased.
[[nodiscard]] bool IsFileFindAddressee(std::string_view toName, std::uint16_t areaIndex);

// True for a control character (below 32, or 127): never taken from received text
// into a name, a header or a path.
constexpr bool IsControlChar(char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }

// Upper-cases and prepares a request's text for splitting into words.
std::string NormaliseFileFindText(std::string_view text);
// True for a mask of at least four plain characters, at most four "?" and no "*"
// in its first three positions.
[[nodiscard]] bool ValidFileMask(std::string_view mask);
// Fills the term slots of the request from its subject.
void ParseFileFindTerms(FileFindRequest& request);

}  // namespace tvx
