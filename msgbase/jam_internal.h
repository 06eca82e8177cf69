// Pieces shared by the JAM base's reading, adding and rebuilding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/fileio.h"
#include "msgbase/basefiles.h"
#include "msgbase/jambase.h"

namespace tvx::jam {

constexpr std::int64_t kHdrInfoSize = 1024;
constexpr std::int64_t kHdrSize = 76;
constexpr std::int64_t kSubHeadSize = 8;
constexpr std::int64_t kIdxSize = 8;
// JAM offsets are signed 32-bit: no file of a base grows past this.
constexpr std::int64_t kMaxFileSize = 0x7FFFFFFF;

using namespace basefiles;

// Walks the message headers of a header file from offset 1,024: each call gives the
// next header read whole and its position; false at the end.
bool NextHeader(Reader& r, JamHdr& hdr, std::int64_t& at);

// Reads the subfields of a kept header by the rebuild rule: heads and data as long as
// they fit into SubfieldLen, the recipient (id 3, the last one) noted; each piece read
// goes to `out` when given. `consumed` is the count of bytes read.
void ReadKeptSubfields(Reader& r, std::int32_t subfieldLen, std::string& recipient,
                       std::int64_t& consumed, Writer* out);

// Places index entries by message number: entry i is message base + i. A number
// past the next one gets deleted entries for the numbers between (when the gap is
// plausible); one at or below the entries already written goes to the next entry.
class IndexPlacer {
 public:
  IndexPlacer(Writer& out, std::int32_t base) : out_(out), base_(base) {}
  void Place(std::int32_t number, const JamIdxRec& rec);
  void Append(const JamIdxRec& rec);
  // Makes `base` the number of entry 0. REQUIRES: no entry written yet.
  void SetBase(std::int32_t base) { base_ = base; }
  std::int64_t entries() const { return entries_; }

 private:
  Writer& out_;
  std::int32_t base_;
  std::int64_t entries_ = 0;
};

// The entry of a deleted or missing number.
JamIdxRec DeletedEntry();

}  // namespace tvx::jam
