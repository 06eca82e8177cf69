// The statistics pair: STATFILE.TVX holds a StatisticRecord and its addresses per
// installed file, STATFILE.IDX one StatisticIndex per record, in the order appended.
// Entries are read by position; Pack drops the oldest to keep the data file under a
// size in kilobytes, rewriting both files through "STATFILE.TV$" and "STATFILE.ID$".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/fileio.h"
#include "config/records/statrecords.h"

namespace tvx {

struct TStatEntry {
  StatisticIndex Index;
  StatisticRecord Record;
  std::vector<netaddress> Addresses;
};

class TStatFile {
 public:
  TStatFile() = default;
  ~TStatFile();
  TStatFile(const TStatFile&) = delete;
  TStatFile& operator=(const TStatFile&) = delete;

  // Opens the existing pair in `dir` (names found in any case); false when either fails.
  [[nodiscard]] bool Open(std::string dir);
  // Creates an empty pair in `dir` under capital names, only when neither file
  // exists in any case; false otherwise, nothing touched.
  [[nodiscard]] bool CreateNew(std::string dir);
  void Close();
  std::uint32_t Count() const { return EntryCount; }
  bool IsOpen() const { return Opened; }
  // Entry i (0 the first); its addresses reach up to the next entry's record.
  [[nodiscard]] bool Read(std::uint32_t i, TStatEntry& entry);
  // Appends the record unchanged and addresses 0..high (none for -1); the index
  // entry is written last, so no entry ever points past the data.
  [[nodiscard]] bool Append(const StatisticRecord& record, const std::vector<netaddress>& addresses,
                            std::int32_t high);
  // Drops the oldest entries until the data file is at most maxKB kilobytes.
  [[nodiscard]] bool Pack(std::uint16_t maxKB);

 private:
  bool OpenNamed();

  std::string dataName_, indexName_;
  RecordFile data_, index_;
  bool Opened = false;
  std::uint32_t EntryCount = 0;
};

}  // namespace tvx
