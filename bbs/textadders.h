// The auto-adders of the BBS packages whose areas are text or list files: Maximus
// keeps blocks of keyword lines in FILEAREA.CTL, PCBoard lists each conference's
// directories in a DIR list and a download-path list named by CNAMES.@@@.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bbs/adderrecords.h"
#include "bbs/autoadder.h"
#include "common/fileio.h"

namespace tvx {

// Maximus (BBS type 22): "FILEAREA.CTL".
class TAutoAdder_Maximus : public TBBSAutoAdderBase {
 public:
  // What the new block takes from the template area's block.
  struct TTemplateRecord {
    std::string ACS;
    std::string Upload;
    std::string Download;  // upper-cased, with its separator
  };

 protected:
  bool OpenConfig() override;
  bool PathExists() override;
  bool WriteArea() override;
  void CloseConfig() override;
  std::string ConfigFileNames() override;
  std::string AreaReference() override;
  void InitRecord() override;

 private:
  // One line of the file as read, with its line end.
  struct Line {
    std::string text;
    std::string end;
  };

  TTemplateRecord TemplateRecord;
  // Lines copied before the new block; all of them when none closes a division.
  std::size_t InsertLine = 0;
  bool ConfigClosed = false;
  std::string fileName_;
  std::vector<Line> lines_;
};

// PCBoard (8): "CNAMES.@@@" and the template conference's list files.
class TAutoAdder_PCBoard : public TBBSAutoAdderBase {
 protected:
  bool OpenConfig() override;
  bool PathExists() override;
  bool WriteArea() override;
  void CloseConfig() override;
  std::string ConfigFileNames() override;
  std::string AreaReference() override;
  void InitRecord() override;

 private:
  // The text of a NUL-padded list-file name of the conference, blanks trimmed.
  std::string ListName(std::size_t at) const;

  RecordFile config_;
  std::vector<std::uint8_t> conference_;
};

}  // namespace tvx
