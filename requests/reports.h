// New-file reports: the Announce turns the list of files to be reported into the
// messages of every report definition of "REPORTS.TVX".
//
// A definition's files (those of its groups, each area tag and file name once) are
// read once and cut into batches of 1,000, one message each, sorted by area tag and
// file name; every batch goes to the definition's main output and as netmail to
// each of its further destinations. The Announce takes the entries the list held at
// its start; files queued while it runs stay for the next one. Those entries leave
// the list only when every message was posted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/records/cfgrecords.h"
#include "config/records/toberep_records.h"
#include "msgbase/posting.h"

namespace tvx {

// Files of one report message at most.
inline constexpr std::size_t kReportBatchMax = 1000;

// One file of the current definition: its area tag and name, and where its record
// is kept in ReportStateRec::records, short: the record's bytes before its long
// description, then the description's characters before the NUL stored with it.
struct ReportFile {
  std::string areaTag, fileName;
  std::size_t at = 0;
  std::uint16_t descChars = 0;
};

// The files of the current definition and the batch being written.
struct ReportStateRec {
  std::vector<ReportFile> files;      // the definition's files, in list order
  std::vector<std::uint8_t> records;  // their records
  std::size_t batchFrom = 0, batchTo = 0;  // the batch: files[batchFrom, batchTo)
};
extern ReportStateRec ReportState;

// Writes every report and takes the reported files off the list.
void CreateNewFileReports();
// Writes the current definition's batches to its main output (main) or to further
// destination `destination` (1..255); True when every message was posted or the
// template is missing.
bool WriteNewFileReport(bool main, std::uint8_t destination, std::uint16_t report);
// Fills the header of the main output or of further destination `destination`.
void MakeReportHeader(PacketRecord& header, bool main, std::uint8_t destination);
// Reads the current definition's files from the list into ReportState.files.
void LoadReportFiles();
// The batch from file `from` (0-based): at most 1,000 files; next is the first after.
void LoadReportBatch(std::size_t from, std::size_t& next);
// Sorts the batch by area tag, then file name, as bytes.
void SortReportBatch();
// Produces the open template into text, running its blocks over the entries from..to-1:
// an AREABEGIN block once for each run of entries of one group (with a FILEBEGIN block
// inside it once for each entry of the run), a FILEBEGIN block once for each entry.
// load(i) fills the work record with entry i; group(i) names its group. A template
// without blocks, with an empty block or an unbalanced one ends without a hang.
void RenderTemplateBlocks(MessageText& text, std::size_t from, std::size_t to,
                          const std::function<void(std::size_t)>& load,
                          const std::function<std::string(std::size_t)>& group);
// Renders the batch into text: Null for no message output, else the output kind.
MsgBaseType RenderReport(MessageText& text, bool main);
// Copies a file's record, as the list holds it, into the template's work record (all
// but the download time).
void CopyEntryToWork(const ReportFile& file);

}  // namespace tvx
