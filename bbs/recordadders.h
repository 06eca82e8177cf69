// The auto-adders of the BBS packages that keep their file areas in one file of
// fixed-size records (RemoteAccess, Renegade, ProBoard, SpitFire, TAG, QuickBBS):
// each appends one record built from the template area and the new file echo.
#pragma once

#include <cstdint>
#include <string>

#include "bbs/adderrecords.h"
#include "bbs/autoadder.h"
#include "common/fileio.h"

namespace tvx {

// What the record-file adders share: one configuration file of R records and the
// adder's area record.
template <typename R>
class TRecordFileAdder : public TBBSAutoAdderBase {
 protected:
  explicit TRecordFileAdder(const char* fileName) : fileName_(fileName) {}

  bool OpenConfig() override;
  void CloseConfig() override;
  std::string ConfigFileNames() override;
  void InitRecord() override;
  bool PathExists() override;
  bool WriteArea() override;

  // The download path the record holds, for the path test.
  virtual std::string StoredPath(const R& rec) const = 0;
  // Sets the fields of the new area in Record; false (logged) when they do not fit.
  virtual bool FillRecord() = 0;

  // The new area's path and its template area number.
  std::string NewPath() const { return Area.AreaPath.str(); }
  std::uint16_t TemplateArea() const { return Area.AreaWords[3]; }

  const char* fileName_;
  RecordFile Config;
  R Record{};
};

// RemoteAccess (BBS types 6, 15, 34): "FILES.RA" and its index "FILES.RDX".
class TAutoAdder_RA : public TRecordFileAdder<RAFileArea> {
 public:
  TAutoAdder_RA() : TRecordFileAdder("FILES.RA") {}

 protected:
  bool OpenConfig() override;
  void CloseConfig() override;
  std::string ConfigFileNames() override;
  void InitRecord() override;
  bool PathExists() override;
  bool WriteArea() override;
  std::uint16_t AreaNumber() override;
  std::string StoredPath(const RAFileArea& rec) const override;
  bool FillRecord() override;

 private:
  RecordFile index_;
  std::uint16_t highestNumber_ = 0;
};

// Renegade (7, 14): "FBASES.DAT".
class TAutoAdder_Renegade : public TRecordFileAdder<RenegadeFileArea> {
 public:
  TAutoAdder_Renegade() : TRecordFileAdder("FBASES.DAT") {}

 protected:
  std::string AreaReference() override;
  std::string StoredPath(const RenegadeFileArea& rec) const override;
  bool FillRecord() override;
};

// ProBoard (5): "FILECFG.PRO".
class TAutoAdder_ProBoard : public TRecordFileAdder<ProBoardFileArea> {
 public:
  TAutoAdder_ProBoard() : TRecordFileAdder("FILECFG.PRO") {}

 protected:
  std::string AreaReference() override;
  std::string StoredPath(const ProBoardFileArea& rec) const override;
  bool FillRecord() override;
};

// SpitFire (9): "SFFAREA.DAT".
class TAutoAdder_SpitFire : public TRecordFileAdder<SpitFireFileArea> {
 public:
  TAutoAdder_SpitFire() : TRecordFileAdder("SFFAREA.DAT") {}

 protected:
  std::string AreaReference() override;
  std::string StoredPath(const SpitFireFileArea& rec) const override;
  bool FillRecord() override;
};

// TAG (13): "FBOARDS.DAT".
class TAutoAdder_TAG : public TRecordFileAdder<TAGFileArea> {
 public:
  TAutoAdder_TAG() : TRecordFileAdder("FBOARDS.DAT") {}

 protected:
  std::string AreaReference() override;
  std::string StoredPath(const TAGFileArea& rec) const override;
  bool FillRecord() override;
};

// QuickBBS (24): "FILECFG.DAT".
class TAutoAdder_QuickBBS : public TRecordFileAdder<QuickBBSFileArea> {
 public:
  TAutoAdder_QuickBBS() : TRecordFileAdder("FILECFG.DAT") {}

 protected:
  std::string AreaReference() override;
  std::string StoredPath(const QuickBBSFileArea& rec) const override;
  bool FillRecord() override;
};

// Renegade's listing file name for a tag: its first 8 characters, each of
// & * + , . / : ; < = > ? [ \ ] | as "_".
std::string RenegadeListingName(std::string_view tag);

}  // namespace tvx
