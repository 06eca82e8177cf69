// A buffered binary file stream over the file layer: reads and writes go through one
// block buffer, so a field or a byte never costs a system call of its own. Reading
// after writing, and positioning, first write out what is pending. Every failure of
// the file raises RunError with its result code and the file's name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/fileio.h"

namespace tvx {

class BufferedStream {
 public:
  explicit BufferedStream(std::string name, std::size_t block = 65536);
  ~BufferedStream();  // closes without reporting; pending output is written first
  BufferedStream(const BufferedStream&) = delete;
  BufferedStream& operator=(const BufferedStream&) = delete;

  const std::string& Name() const { return name_; }
  bool IsOpen() const { return file_.IsOpen(); }
  // Opens the existing file under `mode` (access and share bits), or creates/empties it.
  [[nodiscard]] IoResult Open(std::uint8_t mode);
  [[nodiscard]] IoResult Create();
  // Writes pending output and closes; raises on a failed write.
  void Close();

  std::int64_t Pos() const { return pos_; }
  std::int64_t Size();
  void Seek(std::int64_t pos);
  // Reads up to n bytes at the position; the count read (fewer at the end of the file).
  std::size_t Read(void* dst, std::size_t n);
  // The next byte; false at the end of the file. PeekByte leaves it to be read.
  bool ReadByte(std::uint8_t& b);
  bool PeekByte(std::uint8_t& b);
  // Bytes up to a NUL (taken, not kept) or the end of the file; at most keep of them kept.
  std::string ReadToNul(std::size_t keep = std::string::npos);
  // The same into out (emptied first, its capacity kept).
  void ReadToNul(std::string& out, std::size_t keep = std::string::npos);
  void Write(std::string_view bytes);
  void Write(const void* src, std::size_t n) { Write({static_cast<const char*>(src), n}); }
  void Flush();
  // Cuts the file at the position.
  void Truncate();
  RecordFile& File() { return file_; }

 private:
  void Fill();
  void DropReadBuffer();

  std::string name_;
  RecordFile file_;
  std::vector<std::uint8_t> buf_;
  std::int64_t pos_ = 0;       // logical position
  std::int64_t bufStart_ = 0;  // file offset of buf_[0] while reading
  std::size_t bufEnd_ = 0;     // bytes read into buf_
  std::size_t pending_ = 0;    // bytes of buf_ waiting to be written at bufStart_
  bool writing_ = false;
};

// How a NUL byte counts when a text line is read.
enum class NulRule : std::uint8_t {
  Character,  // an ordinary character of the line
  EndsText,   // the end of a message text: it ends the line and the read gives False
};
// Reads one text line of at most 255 characters (the rest of a longer line is
// consumed). CR, LF or CR LF ends it; a CR before another byte leaves that byte
// unread. False when the stream was at its end before reading (and, with
// NulRule::EndsText, when a NUL ended the line).
bool ReadStreamLine(BufferedStream& stream, std::string& line, NulRule nul = NulRule::Character);

}  // namespace tvx
