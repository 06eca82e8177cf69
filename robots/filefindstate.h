// The FileFind robot's run state: the loaded areas, the request collection, the day
// every age test measures against and whether the netmail scan looks for packets.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "config/records/datarecords.h"
#include "robots/filefind.h"

namespace tvx {

struct FileFindDate {
  std::uint16_t Year = 0, Month = 0, Day = 0;
};

struct FileFindStateRec {
  std::vector<std::unique_ptr<AreaMGRRec>> Areas;
  std::vector<std::unique_ptr<FileFindRequest>> Requests;
  FileFindDate Today;
  bool PacketScan = false;
  void Reset();
};

extern FileFindStateRec FileFindState;

}  // namespace tvx
