// Records for the data-file tests.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/testing/test_support.h"
#include "config/datafiles.h"

namespace tvx::testing {

inline NodeMGRrec NodeRec(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point = 0,
                          std::string_view sysop = "SysOp") {
  // Value-initialising the record gives the fields not set below a fixed start, so two calls with
  // the same arguments build equal records.
  NodeMGRrec r{};
  r.Address = netaddress{zone, net, node, point};
  r.Sysop = sysop;
  return r;
}

inline FileMGRrec FAreaRec(std::string_view tag, std::uint8_t group = 'A') {
  FileMGRrec r{};
  r.Tag = tag;
  r.Group = group;
  return r;
}

inline EchoMGRrec MAreaRec(std::string_view tag, std::uint8_t group = 'A') {
  EchoMGRrec r{};
  r.Tag = tag;
  r.Group = group;
  return r;
}

// The group, masks and uplink go into the nested Template, while the description belongs to the
// outer record. The masks take the place of a tag.
inline GrpFileMgrRec GroupRec(std::uint8_t group, std::string_view masks, std::uint8_t uplink = 0,
                              std::string_view desc = "") {
  GrpFileMgrRec r{};
  r.Template.Group = group;
  r.Template.Tag = masks;
  r.Template.Uplink = uplink;
  r.GroupDesc = desc;
  return r;
}

inline MagicFileMgrRec MagicRec(std::string_view mask, std::uint8_t kind) {
  MagicFileMgrRec r{};
  r.FileMask = mask;
  r.MagicKind = kind;
  return r;
}

// Reaches just the first and the last byte of the 32-byte group set, which is enough to test both
// ends of it; bytes 1 to 30 keep their initial value. The level is fixed at 1.
inline GroupMgrRec ReportRec(std::uint8_t byte0, bool inactive, std::uint8_t byte31 = 0) {
  GroupMgrRec r{};
  r.ReportGroups.bits[0] = byte0;
  r.ReportGroups.bits[31] = byte31;
  r.ReportLevel = 1;
  r.ReportInactive = inactive;
  return r;
}

inline NewFileMgrRec BbsAreaRec(std::string_view name, std::uint8_t group) {
  NewFileMgrRec r{};
  r.Name = name;
  r.Group = group;
  return r;
}

inline AreaMGRRec FindAreaRec(std::string_view name) {
  AreaMGRRec r{};
  r.Name = name;
  return r;
}

// Creates the data pair of File in dir (with its trailing "/") holding records, in
// order; false when it could not be made.
template <typename File, typename Rec>
[[nodiscard]] bool WriteDataFile(const std::string& dir, std::initializer_list<Rec> records) {
  File f;
  if (!f.CreateNew(dir)) return false;
  // Stops at the first record that cannot be added. Those added before it are not taken back, so a
  // false result can leave a shorter file behind.
  for (const Rec& r : records)
    if (!f.Add(r)) return false;
  return true;
}

inline HatchMGRrec HatchRec(std::string_view tag) {
  HatchMGRrec r{};
  r.HatchArea = tag;
  return r;
}

}  // namespace tvx::testing
