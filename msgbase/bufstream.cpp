/*
 * One block buffer serves both directions, and writing_ tells which one it holds. While reading,
 * it covers the file from bufStart_ for bufEnd_ bytes; while writing, it holds pending_ bytes due
 * at bufStart_, and pos_ stands just behind them. Flush is the way from writing back to an empty
 * read window, so Fill, Seek, Size, Truncate and Close call it before they touch the file. The
 * read methods call Fill when pos_ leaves the window, and ReadStreamLine builds text lines from
 * single bytes on top of them.
 */
#include "msgbase/bufstream.h"

#include <algorithm>
#include <cstring>

#include "common/base/runerror.h"

namespace tvx {

namespace {

void Check(IoResult code, const std::string& name) {
  if (!code.ok()) RunTimeError(code, name);
}

}  // namespace

// A block of 0 becomes 1: with an empty buffer Fill would always look like the end of the file and
// Write would never get on.
BufferedStream::BufferedStream(std::string name, std::size_t block)
    : name_(std::move(name)), file_(name_), buf_(block ? block : 1) {}

BufferedStream::~BufferedStream() {
  if (!file_.IsOpen()) return;
  try {
    Flush();
  } catch (const RunError&) {
    // A destructor reports nothing; whoever needs the result closes first.
  }
  IgnoreResult(file_.Close());
}

IoResult BufferedStream::Open(std::uint8_t mode) {
  pos_ = bufStart_ = 0;
  bufEnd_ = pending_ = 0;
  writing_ = false;
  return file_.Open(1, mode);
}

IoResult BufferedStream::Create() {
  pos_ = bufStart_ = 0;
  bufEnd_ = pending_ = 0;
  writing_ = false;
  return file_.Create(1);
}

// If Flush raises, the file stays open but nothing is pending any more, so the destructor then
// just closes it.
void BufferedStream::Close() {
  if (!file_.IsOpen()) return;
  Flush();
  Check(file_.Close(), name_);
}

void BufferedStream::DropReadBuffer() {
  if (!writing_) {
    bufStart_ = pos_;
    bufEnd_ = 0;
  }
}

void BufferedStream::Flush() {
  if (!writing_) return;
  // The state is cleared before the file is touched, so a failed write raises once and a later
  // Flush, such as the destructor's, does not repeat it.
  writing_ = false;
  const std::size_t n = pending_;
  pending_ = 0;
  bufEnd_ = 0;
  if (n == 0) return;
  Check(file_.Seek(bufStart_), name_);
  std::uint32_t done = 0;
  Check(file_.Write(buf_.data(), static_cast<std::uint32_t>(n), done), name_);
  // After 10 bytes written at 100, both pos_ and bufStart_ are 110 and the read window is empty.
  bufStart_ = pos_;
}

std::int64_t BufferedStream::Size() {
  Flush();
  std::int64_t size = 0;
  Check(file_.Size(size), name_);
  return size;
}

void BufferedStream::Seek(std::int64_t pos) {
  Flush();
  pos_ = pos;
  // A position inside the bytes read keeps them.
  if (pos_ < bufStart_ || pos_ > bufStart_ + static_cast<std::int64_t>(bufEnd_)) DropReadBuffer();
}

void BufferedStream::Fill() {
  Flush();
  // The window is emptied before the read, so a failure leaves no stale bytes behind; bufEnd_
  // still 0 afterwards means the end of the file.
  bufStart_ = pos_;
  bufEnd_ = 0;
  Check(file_.Seek(bufStart_), name_);
  std::uint32_t done = 0;
  Check(file_.Read(buf_.data(), static_cast<std::uint32_t>(buf_.size()), done), name_);
  bufEnd_ = done;
}

std::size_t BufferedStream::Read(void* dst, std::size_t n) {
  auto* out = static_cast<std::uint8_t*>(dst);
  std::size_t got = 0;
  while (got < n) {
    if (writing_ || pos_ < bufStart_ || pos_ >= bufStart_ + static_cast<std::int64_t>(bufEnd_)) {
      Fill();
      if (bufEnd_ == 0) break;
    }
    const auto at = static_cast<std::size_t>(pos_ - bufStart_);
    const std::size_t take = std::min(n - got, bufEnd_ - at);
    std::memcpy(out + got, buf_.data() + at, take);
    got += take;
    pos_ += static_cast<std::int64_t>(take);
  }
  return got;
}

bool BufferedStream::ReadByte(std::uint8_t& b) { return Read(&b, 1) == 1; }

bool BufferedStream::PeekByte(std::uint8_t& b) {
  if (writing_ || pos_ < bufStart_ || pos_ >= bufStart_ + static_cast<std::int64_t>(bufEnd_)) {
    Fill();
    if (bufEnd_ == 0) return false;
  }
  b = buf_[static_cast<std::size_t>(pos_ - bufStart_)];
  return true;
}

std::string BufferedStream::ReadToNul(std::size_t keep) {
  std::string s;
  ReadToNul(s, keep);
  return s;
}

// Text longer than the buffer is gathered piece by piece. With keep 5, "abcdefgh" and its NUL give
// "abcde", yet the position moves on by all 9 bytes.
void BufferedStream::ReadToNul(std::string& s, std::size_t keep) {
  s.clear();
  for (;;) {
    if (writing_ || pos_ < bufStart_ || pos_ >= bufStart_ + static_cast<std::int64_t>(bufEnd_)) {
      Fill();
      if (bufEnd_ == 0) return;
    }
    const auto at = static_cast<std::size_t>(pos_ - bufStart_);
    const auto* start = buf_.data() + at;
    const auto* end = buf_.data() + bufEnd_;
    const auto* found = static_cast<const std::uint8_t*>(std::memchr(start, 0, static_cast<std::size_t>(end - start)));
    const auto* nul = found ? found : end;
    const auto len = static_cast<std::size_t>(nul - start);
    if (s.size() < keep) s.append(reinterpret_cast<const char*>(start), std::min(len, keep - s.size()));
    pos_ += static_cast<std::int64_t>(len);
    if (nul != end) {
      ++pos_;
      return;
    }
  }
}

void BufferedStream::Write(std::string_view bytes) {
  if (!writing_) {
    writing_ = true;
    bufStart_ = pos_;
    bufEnd_ = 0;
    pending_ = 0;
  }
  while (!bytes.empty()) {
    if (pending_ == buf_.size()) {
      // Flush clears writing_, so it is set again or the rest would never be written. With a block
      // of 16, 20 bytes are written as 16 and leave 4 pending.
      Flush();
      writing_ = true;
      bufStart_ = pos_;
    }
    const std::size_t take = std::min(bytes.size(), buf_.size() - pending_);
    std::memcpy(buf_.data() + pending_, bytes.data(), take);
    pending_ += take;
    pos_ += static_cast<std::int64_t>(take);
    bytes.remove_prefix(take);
  }
}

void BufferedStream::Truncate() {
  Flush();
  Check(file_.Seek(pos_), name_);
  Check(file_.Truncate(), name_);
  // Bytes read earlier may lie beyond the cut and must not be served again.
  DropReadBuffer();
}

bool ReadStreamLine(BufferedStream& stream, std::string& line, NulRule nul) {
  line.clear();
  std::uint8_t b = 0;
  if (!stream.ReadByte(b)) return false;
  for (;;) {
    if (b == 0 && nul == NulRule::EndsText) return false;
    if (b == '\r') {
      // PeekByte leaves a byte other than LF for the next line; at the end of the stream the CR
      // alone ends the line.
      if (stream.PeekByte(b) && b == '\n') stream.ReadByte(b);
      return true;
    }
    if (b == '\n') return true;
    // Characters past 255 are still read, so the next call starts at the next line.
    if (line.size() < 255) line += static_cast<char>(b);
    if (!stream.ReadByte(b)) return true;
  }
}

}  // namespace tvx
