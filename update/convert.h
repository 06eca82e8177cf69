// Record conversions from the older layouts to the 6.01 layouts, and the five
// data-file kinds that the update utility converts.
//
// A converted record starts as zero bytes; each field of the older record that
// has a 6.01 counterpart is carried over: numbers and byte fields byte for byte,
// texts by their length and characters (a length byte above the older field's
// capacity reads as that capacity, so nothing comes from the neighbouring field),
// 6-byte reals exactly as 8-byte reals. Bytes not carried over stay zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "update/records.h"

namespace tvx {

// The 6.01 form of an older record. The target is overwritten whole.
void ConvertRecord(const OldMagicFileRec& from, MagicFileMgrRec& to);
void ConvertRecord(const OldHatchRec& from, HatchMGRrec& to);
// File areas drop their costs: UnitCost and CostPercent become 0.0.
void ConvertRecord(const OldFileAreaRec& from, FileMGRrec& to);
// Groups keep their costs, converted to 8-byte reals.
void ConvertRecord(const OldGroupRec& from, GrpFileMgrRec& to);
void ConvertRecord(const OldNodeRec& from, NodeMGRrec& to);

// True when every text length byte of the record is within its field's capacity.
bool TextLengthsValid(const OldMagicFileRec& r);
bool TextLengthsValid(const MagicFileMgrRec& r);
bool TextLengthsValid(const OldHatchRec& r);
bool TextLengthsValid(const HatchMGRrec& r);
bool TextLengthsValid(const OldFileAreaRec& r);
bool TextLengthsValid(const FileMGRrec& r);
bool TextLengthsValid(const OldGroupRec& r);
bool TextLengthsValid(const GrpFileMgrRec& r);
bool TextLengthsValid(const OldNodeRec& r);
bool TextLengthsValid(const NodeMGRrec& r);

// One kind of data file: its names, record sizes and record operations over raw
// record images. File names are used as written, after the home directory.
struct DataFileKind {
  const char* fileName;      // the data file, e.g. "hatch.tvx"
  const char* displayName;   // the name shown in the outcome boxes
  const char* backupName;    // first backup name
  const char* backupStem;    // numbered backups: stem + "1" .. stem + "9"
  std::size_t oldSize;       // bytes of an older record
  std::size_t newSize;       // bytes of a 6.01 record
  const char* statusText;    // shown on the status line while converting
  // Converts count older records at src into count 6.01 records at dst.
  void (*convertRecords)(const std::uint8_t* src, std::uint8_t* dst, std::size_t count);
  // True when the older (oldRecordValid) or 6.01 (newRecordValid) reading of the
  // record image is plausible: every text length within its capacity.
  bool (*oldRecordValid)(const std::uint8_t* rec);
  bool (*newRecordValid)(const std::uint8_t* rec);
};

extern const DataFileKind kMagicFileKind;
extern const DataFileKind kHatchFileKind;
extern const DataFileKind kFileAreasKind;
extern const DataFileKind kGroupFileKind;
extern const DataFileKind kNodeFileKind;

}  // namespace tvx
