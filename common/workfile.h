// Work files: private scratch files of the pick lists and the record-list manager.
//
// A work file holds 81-byte records, each a length byte and up to 80 characters
// (string[80]), zero-filled after the text. It is created exclusively under the next
// free temporary name (prefix + number + ".TMP"), mode 0600, never through a symbolic
// link, and erased when it is closed. Failures come back as result codes; the caller
// tells the operator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/base/record_fields.h"
#include "common/fileio.h"

namespace tvx {

// Length of a work file record: a length byte and up to 80 characters.
inline constexpr int kWorkRecSize = 81;

// One work file record as stored.
struct WorkRec {
  PString<80> Text;
};
TVX_RECORD_SIZE(WorkRec, kWorkRecSize);
TVX_FIELD_AT(WorkRec, Text, 0);

// An open (or closed) work file. A copy reads and writes the same open file; closing
// a copy only lets go of it (the file CreateWorkFile filled closes and erases it).
struct WorkFile {
  WorkFile() = default;
  WorkFile(const WorkFile& other)
      : File(RecordFile::View(other.File.Handle(), other.Name, kWorkRecSize)), Name(other.Name) {}
  WorkFile& operator=(const WorkFile& other) {
    if (this != &other) {
      File = RecordFile::View(other.File.Handle(), other.Name, kWorkRecSize);
      Name = other.Name;
      Owner = false;
    }
    return *this;
  }
  WorkFile(WorkFile&&) = default;
  WorkFile& operator=(WorkFile&&) = default;
  ~WorkFile() = default;

  RecordFile File;
  std::string Name;    // the name it was created under; empty before
  bool Owner = false;  // made by CreateWorkFile, not a copy
  bool IsOpen() const { return File.IsOpen(); }
};

// Creates a new work file in `dir` (a directory with its trailing "/", or empty for the
// current one). On failure `tried` names the last name tried.
IoResult CreateWorkFile(const std::string& dir, WorkFile& f, std::string& tried);
// Closes and erases an open work file; nothing when it is not open. An erase that
// fails is a run-time error (a scratch file would be left behind).
void CloseWorkFile(WorkFile& f);
// Stores text (cut to 80 characters) as record n (0 the first); false on a write failure.
[[nodiscard]] bool WriteWorkRecord(WorkFile& f, std::uint32_t n, std::string_view text);
// Record n (0 the first); empty when it cannot be read.
std::string ReadWorkRecord(WorkFile& f, std::uint32_t n);
// Whole records in an open work file (0 when it is not open).
std::uint32_t WorkRecordCount(const WorkFile& f);
// Cuts the work file after n records; false on failure.
[[nodiscard]] bool TruncateWorkFile(WorkFile& f, std::uint32_t n);

}  // namespace tvx
