// Pieces shared by the JAM base's reading, adding and rebuilding: positioned reads
// and writes of its files, the update lock, and buffered walks and copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/fileio.h"
#include "msgbase/jambase.h"

namespace tvx::jam {

constexpr std::int64_t kHdrInfoSize = 1024;
constexpr std::int64_t kHdrSize = 76;
constexpr std::int64_t kSubHeadSize = 8;
constexpr std::int64_t kIdxSize = 8;
// JAM offsets are signed 32-bit: no file of a base grows past this.
constexpr std::int64_t kMaxFileSize = 0x7FFFFFFF;

// Size of an open file in bytes; RunError when it cannot be told.
std::int64_t FileSize(const RecordFile& f);
// Reads up to n bytes at pos; `got` is the count read (fewer at the end). RunError on
// a failing read.
void ReadAt(RecordFile& f, std::int64_t pos, void* buf, std::size_t n, std::size_t& got);
// Writes n bytes at pos; RunError unless all were written.
void WriteAt(RecordFile& f, std::int64_t pos, const void* buf, std::size_t n);
// Cuts the file to `size` bytes; RunError on failure.
void CutTo(RecordFile& f, std::int64_t size);
// Forces the file to the disk; RunError on failure.
void SyncFile(RecordFile& f);

// The JAM update lock on byte 0 of an open header file, tried once and then once a
// second (JamState) until held; let go at scope end.
class UpdateLock {
 public:
  explicit UpdateLock(const RecordFile& hdr);
  ~UpdateLock();
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;
  bool held() const { return held_; }
  // Lets go now. REQUIRES: before the header file is closed.
  void Release();

 private:
  int fd_;
  bool held_ = false;
};

// Reads a file front to back through a buffer, up to a limit.
class Reader {
 public:
  Reader(RecordFile& f, std::int64_t start, std::int64_t limit);
  std::int64_t pos() const { return pos_; }
  std::int64_t left() const { return limit_ - pos_; }
  // Up to n bytes; the count read.
  std::size_t Read(void* buf, std::size_t n);
  // Moves on by n bytes (not past the limit).
  void Skip(std::int64_t n);

 private:
  RecordFile& f_;
  std::vector<std::uint8_t> buf_;
  std::int64_t bufStart_ = 0;  // file offset of buf_[0]
  std::size_t bufLen_ = 0;
  std::int64_t pos_;
  std::int64_t limit_;
};

// Writes a new file front to back through a buffer.
class Writer {
 public:
  explicit Writer(RecordFile& f) : f_(f) { buf_.reserve(kCapacity); }
  void Write(const void* data, std::size_t n);
  // Bytes written so far, buffered ones included.
  std::int64_t size() const { return flushed_ + static_cast<std::int64_t>(buf_.size()); }
  void Flush();

 private:
  static constexpr std::size_t kCapacity = 1 << 16;
  RecordFile& f_;
  std::vector<std::uint8_t> buf_;
  std::int64_t flushed_ = 0;
};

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
