// The files each BBS file database holds open for one area, named for what they
// hold. A kind's open fills its own and hands it to the description object
// (FilesBBSobj::DbFiles) only when every file opened; dropping it closes them.
// The kind's operations reach them through DbFilesOf.
#pragma once

#include "bbs/bbsobj.h"
#include "common/base/runerror.h"
#include "common/fileio.h"

namespace tvx {

// EzyCom (type 4) and EzyCom 1.10 (type 12).
struct EzyComFiles final : DbFilesState {
  RecordFile List;       // the area's entries: type 4 the area reference, type 12 its "FLH" file
  RecordFile FastIndex;  // every area's names: "FFIDX.EZY" (type 4), "FFIDX.BBS" (type 12)
  RecordFile SysInfo;    // type 4: "SYSINFO.BBS", whose record counts the files
  RecordFile Texts;      // type 12: the descriptions, the area's "FLT" file
};

// RemoteAccess 2 (type 6): "HDR\FDBn.HDR", "IDX\FDBn.IDX", "TXT\FDBn.TXT".
struct RemoteAccessFiles final : DbFilesState {
  RecordFile Headers;
  RecordFile Index;  // one record per header, of the same number
  RecordFile Texts;
};

// SynchroNet (type 21).
struct SynchroNetFiles final : DbFilesState {
  RecordFile Data;       // ".DAT": the text records
  RecordFile Index;      // ".IXB": the names, pointing into ".DAT"
  RecordFile Extended;   // ".EXB": the further lines, one record per data record
  RecordFile LastAdded;  // ".DAB": the time of the last addition
};

// Concord (type 23).
struct ConcordFiles final : DbFilesState {
  RecordFile Headers;  // ".HDR"
  RecordFile Texts;    // ".TXT"
};

// Renegade and Telegard 2.7 (types 7, 14, 10) and type 33.
struct AreaLinesFiles final : DbFilesState {
  RecordFile Records;  // the area reference: a header, then one record per entry
  RecordFile Lines;    // "EXTENDED.DAT" or "VERBOSE.DAT": every area's further lines
};

// TAG (type 13).
struct TagFiles final : DbFilesState {
  RecordFile Dir;  // ".DIR": a header counting the records, then the entries
};

// Telegard 3.0 (type 19) and type 32.
struct IndexedFiles final : DbFilesState {
  RecordFile Area;         // ".FB" / ".FA": the area's entries
  RecordFile Texts;        // ".FBE" / ".FAD": their further lines or texts
  RecordFile GlobalIndex;  // "FILES.IDX" / "QFILES.IDX": every area's names
};

// ShotGun (type 25).
struct ShotGunFiles final : DbFilesState {
  RecordFile AreaList;  // "FA000000.DAT": every area's record
  RecordFile OwnArea;   // the area's own "FA" file, with its record there
  RecordFile Entries;   // ".FIL"
  RecordFile Lines;     // ".TXT"
};

// The files of the open kind as `Files`; the input/output error "file not open"
// when the object holds none of that kind.
template <typename Files>
Files& DbFilesOf(FilesBBSobj& obj) {
  auto* files = dynamic_cast<Files*>(obj.DbFiles.get());
  if (files == nullptr) RunTimeError(kErrFileNotOpen, obj.AreaDir);
  return *files;
}

}  // namespace tvx
