// The auto-adders that do work beside their area file: Concord counts the new
// area in CONFIG.DAT, TriBBS widens every user record of USERS.SPF by one byte
// for it, ShotGun numbers the area itself and also writes it into the group file
// the template names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bbs/adderrecords.h"
#include "bbs/recordadders.h"

namespace tvx {

// Concord (BBS type 23): "FAREAS.DAT" with the record size of the FILEAREA.TVX
// header, and the area count of "CONFIG.DAT".
class TAutoAdder_Concord : public TBBSAutoAdderBase {
 protected:
  bool OpenConfig() override;
  bool PathExists() override;
  bool WriteArea() override;
  void CloseConfig() override;
  std::string ConfigFileNames() override;
  std::string AreaReference() override;
  void AfterWrite() override;
  void InitRecord() override;

 private:
  // The record as the file holds it: the 391 bytes of Record, cut to a smaller
  // record size, or followed by the bytes past 391 of a larger one.
  std::vector<std::uint8_t> FileImage() const;
  void FromFileImage(const std::vector<std::uint8_t>& image, ConcordFileArea& rec,
                     std::vector<std::uint8_t>& tail) const;

  RecordFile config_;
  std::uint16_t recSize_ = 0;
  ConcordFileArea Record{};
  std::vector<std::uint8_t> tail_;  // bytes past 391 of a larger record
};

// Concord's file-base name of a tag: eight upper-case hexadecimal digits of the
// complement of the CRC-32 of the upper-cased tag.
std::string ConcordFileBaseName(std::string_view tag);

// TriBBS (20): "FAREA.DAT" and the user file "USERS.SPF".
class TAutoAdder_TriBBS : public TBBSAutoAdderBase {
 public:
  // Destroy: releases the area block.
  ~TAutoAdder_TriBBS() override = default;

 protected:
  bool OpenConfig() override;
  bool PathExists() override;
  bool WriteArea() override;
  void CloseConfig() override;
  std::string ConfigFileNames() override;
  std::string AreaReference() override;
  void InitRecord() override;

  // Writes USERS.SPF with every user record widened by a zero byte for the new
  // area into a temporary file beside it; true when the copy is whole (or there
  // is no user file). The copy goes in place only after the area is written.
  bool WidenUserFile();

 private:
  void WarnUserFile(std::uint8_t code);

  RecordFile config_;
  std::unique_ptr<TriBBSFileArea> Record;
  std::string widened_;  // the finished copy, or empty
};

// ShotGun (25): "FA000000.DAT" and the group file "FAnnnnnn.DAT".
class TAutoAdder_ShotGun : public TRecordFileAdder<ShotGunFileArea> {
 public:
  TAutoAdder_ShotGun() : TRecordFileAdder("FA000000.DAT") {}

 protected:
  void InitRecord() override;
  bool PathExists() override;
  bool WriteArea() override;
  std::string AreaReference() override;
  std::uint16_t AreaNumber() override;
  std::int32_t Extra1() override;
  std::int32_t Extra2() override;
  std::string StoredPath(const ShotGunFileArea& rec) const override;
  bool FillRecord() override;

 private:
  std::uint16_t highestNumber_ = 0;
  std::int32_t extra1_ = 0;
  std::int32_t extra2_ = 0;
};

// ShotGun's group file of number n: "FA" + n in six digits + ".DAT".
std::string ShotGunGroupFileName(std::uint16_t number);

}  // namespace tvx
