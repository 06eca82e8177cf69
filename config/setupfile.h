// "setup.tvx": the one configuration record TORVEXcfg as a plain image of exactly
// 17,884 bytes, with no header or trailer.
//
// TSetupFile is the only code that reads or writes the file. Load checks the size
// and the record version; Save never rewrites the file in place: the image goes to
// a temporary file in the same directory, which is synced and renamed over the
// name, so a failed save leaves the old file whole. Records of versions 1 to 17
// are brought to version 18 by a fixed chain of byte moves on the image; nothing
// else of the older layouts is interpreted.
#pragma once

#include <cstdint>
#include <string>

#include "common/base/runerror.h"
#include "config/records/config.h"

namespace tvx {

// The result of TSetupFile::Load.
enum TSetupLoadResult : std::uint8_t {
  slOK = 0,
  slFileNotFound = 1,
  slFileError = 2,       // the file exists but cannot be opened for reading
  slCorrupt = 3,         // not 17,884 bytes, or not all of them readable
  slVersionTooNew = 4,   // Version above 18
};

// The file name of the configuration in SetupDir.
inline constexpr const char* kSetupFileName = "setup.tvx";

// One load or save of "setup.tvx"; created for one use and destroyed after it.
class TSetupFile {
 public:
  // Create: a zeroed image, not loaded, no name.
  TSetupFile();
  // Destroy.
  ~TSetupFile() = default;

  // Reads the file `fileName` (resolved without regard to case) into Image with
  // deny-write sharing. Loaded only with slOK; a short, oversized or unreadable
  // file leaves a zeroed image, a newer version the image as read.
  [[nodiscard]] TSetupLoadResult Load(const std::string& fileName);
  // Writes Image to `fileName` (resolved as Load does, so an existing "SETUP.TVX"
  // is replaced, not joined by a second file), creating a missing directory path.
  // The old file keeps its permission bits; a new one is owner-only (0600), as it
  // holds the uplinks' passwords. False on any failure, with the old file whole.
  [[nodiscard]] bool Save(const std::string& fileName);
  // Save after an upgrade: the file's present bytes first get a backup name that
  // never replaces a file ("setup.bak", then "setup.ba1" .. "setup.ba9" in the case
  // style of the file found). False, and nothing written, when no name is free or
  // the backup failed.
  [[nodiscard]] bool SaveUpgraded(const std::string& fileName);
  // Fills Image with the configuration of a new installation; Loaded stays.
  void SetDefaults();
  // True when Loaded and the record version is below 18.
  [[nodiscard]] bool NeedsUpgrade() const;
  // When Loaded: converts an older record to version 18 and stamps the current
  // ProgVersion and FormatLevel (also on a version-18 record).
  void Upgrade();
  // The conversion steps of a record of version `oldVersion`; Version is not set.
  void UpgradeFrom(std::uint8_t oldVersion);

  bool Loaded = false;
  std::string FileName;
  // The result of the last Save or SaveUpgraded (0 after a success).
  IoResult LastResult = 0;
  TORVEXcfg Image;
};

// Fills `programs`.Arc 1..9 with the default archivers of ExtPrograms (alternative
// false: the Debian programs) or Arc 1..8 of AltExtPrograms (true: the old OS/2
// set); the other bytes of those entries are zero. A stored table is never changed
// by it: only new and rebuilt tables take these rows.
void SetDefaultArchivers(ExternalProgramRec& programs, bool alternative);

}  // namespace tvx
