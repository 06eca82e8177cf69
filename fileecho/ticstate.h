// The state the steps of a TIC run share: the run context handed to every step,
// the located and the installed file, and the systems a file goes to.
//
// The located file (TicFile*) is set when a TIC's file is found in its directory;
// the installed file (InstFile*) starts as a copy of it, follows conversion and
// repacking, and ends in the destination directory. Both keep their values until
// the next TIC. Directories carry their trailing "/"; times are DOS bit-packed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/base/address_types.h"
#include "common/base/record_fields.h"
#include "common/base/longtext_types.h"
#include "common/containers.h"
#include "config/records/exportarray.h"

namespace tvx {

// Link status bits (the status byte of an area's export entry) as the forwarding
// reads them.
inline constexpr std::uint8_t kLinkSendFiles = kExportSend;         // 1: files go to it
inline constexpr std::uint8_t kLinkPreRelease = kExportPreRelease;  // 4: gets files before release
inline constexpr std::uint8_t kLinkPassive = kExportPaused;         // 8: no files for now
inline constexpr std::uint8_t kLinkFlavourNormal = kExportStatusNone;  // 16
inline constexpr std::uint8_t kLinkFlavourHold = kExportStatusHold;    // 32
inline constexpr std::uint8_t kLinkFlavourCrash = kExportStatusCrash;  // 64

// One receiving system (11 bytes).
struct ForwardLink {
  netaddress Address;    // 0, zone 0: unused
  std::uint8_t Flags;    // 8, the export entry's status byte, unchanged
  Bool8 Seen;            // 9, already in the seen-by list, or the TIC's From or Origin
  Bool8 Inactive;        // 10, the node is inactive or the link passive
};
TVX_RECORD_SIZE(ForwardLink, 11);
TVX_FIELD_AT(ForwardLink, Flags, 8);
TVX_FIELD_AT(ForwardLink, Seen, 9);
TVX_FIELD_AT(ForwardLink, Inactive, 10);

inline constexpr std::uint16_t kMaxForwardLinks = 255;

// Links 1..255 (element n - 1); the count is kept beside it, entries past the
// count are all zero.
struct ForwardLinkArray {
  ForwardLink Links[kMaxForwardLinks];
};
TVX_RECORD_SIZE(ForwardLinkArray, 2805);

// The working state of one TIC run.
struct TicRunContext {
  // StrCRC32 keys of names never to be taken as a TIC's file, and of names
  // already handled in this run; it enters every name it is asked about.
  std::unique_ptr<LListObj> SkipList;
  std::unique_ptr<ForwardLinkArray> Links;  // the systems the current file goes to
  std::uint16_t LinkCount = 0;              // used entries of Links
  netaddress Sender{};                      // From of the TIC; the main address for hatches
  bool Duplicate = false;                   // the file is in the duplicate database
  std::string InfoText;                     // at most 80: validation notes joined by "|"
  std::string ErrorText;                    // at most 80: why the TIC was refused
  StringRecord Description{};               // the description of a file being hatched
  std::string Directory;                    // at most 255: the directory being processed
  // The reader's refusal of the TIC last read ("Invalid SIZE value"); empty when
  // every value passed. Validation refuses a TIC with a refusal before anything else.
  std::string ReadRefusal;
  // Whether the TIC last read carried HATCH, HATCHSEC or PTH.
  bool LocalHatchKeyword = false;

  // A context with its skip list (holding the names every directory of file
  // lists has) and a zeroed link array.
  TicRunContext();
};

// The names the skip list starts with.
inline constexpr const char* kSkipListNames[] = {"FILES.BBS", ")(.ID",     "FILES.TMP", "FILES.DAT",
                                                 "FILES.IDX", "FILES.INX", "FILES.DMP", "FILES.BAK",
                                                 "FILES.TVX", "DIR.BBS"};

// The located and the installed file of the run.
struct TicFileState {
  std::string TicFileDir;    // with a trailing "/"; after installation the copy forwarded
  std::string TicFileName;   // the name on disk
  std::uint32_t TicFileTime = 0;
  std::uint32_t TicFileSize = 0;
  std::uint8_t TicFileAttr = 0;
  std::string InstFileDir;
  std::string InstFileName;
  std::uint32_t InstFileTime = 0;
  std::uint32_t InstFileSize = 0;
  void Reset() { *this = TicFileState{}; }
};
extern TicFileState TicFiles;
inline std::string& TicFileDir = TicFiles.TicFileDir;
inline std::string& TicFileName = TicFiles.TicFileName;
inline std::uint32_t& TicFileTime = TicFiles.TicFileTime;
inline std::uint32_t& TicFileSize = TicFiles.TicFileSize;
inline std::uint8_t& TicFileAttr = TicFiles.TicFileAttr;
inline std::string& InstFileDir = TicFiles.InstFileDir;
inline std::string& InstFileName = TicFiles.InstFileName;
inline std::uint32_t& InstFileTime = TicFiles.InstFileTime;
inline std::uint32_t& InstFileSize = TicFiles.InstFileSize;

}  // namespace tvx
