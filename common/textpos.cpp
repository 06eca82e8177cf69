#include "common/textpos.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/base/runerror.h"
#include "common/base/state.h"

namespace tvx {

bool LFLineEnds = false;

namespace {

[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { LFLineEnds = false; });

constexpr std::uint8_t kCR = 13, kLF = 10, kCtrlZ = 26;
constexpr std::size_t kMaxLine = 255;

void RequireOpen(const TextFile& f) {
  if (f.mode == TextMode::Closed) RunTimeError(kIoFileNotOpen, f.name);
}

std::int64_t HandlePos(TextFile& f) {
  off_t p = ::lseek(f.handle, 0, SEEK_CUR);
  if (p < 0) RunTimeError(kIoDiskRead, f.name);
  return p;
}

std::int64_t HandleSize(TextFile& f) {
  struct stat st {};
  if (::fstat(f.handle, &st) != 0) RunTimeError(kIoDiskRead, f.name);
  return st.st_size;
}

void HandleSeek(TextFile& f, std::int64_t offset) {
  if (offset < 0 || ::lseek(f.handle, static_cast<off_t>(offset), SEEK_SET) < 0) RunTimeError(kIoDiskRead, f.name);
}

// Pending output goes to the handle before the handle is moved.
void FlushOutput(TextFile& f) {
  if (f.mode == TextMode::Output) CheckIo(TextFlush(f), f.name);
}

std::int64_t LogicalPos(TextFile& f) {
  RequireOpen(f);
  std::int64_t h = HandlePos(f);
  if (f.mode == TextMode::Output) return h + static_cast<std::int64_t>(f.bufPos);
  return h - static_cast<std::int64_t>(f.bufEnd) + static_cast<std::int64_t>(f.bufPos);
}

std::int32_t To32(std::int64_t v, const TextFile& f) {
  if (v > INT32_MAX) RunTimeError(kIoDiskRead, f.name);  // beyond what a 32-bit offset can address
  return static_cast<std::int32_t>(v);
}

// True when the buffer holds the next byte (refilled when it was used up).
bool NextByteReady(TextFile& f) { return !TextEof(f); }

// An explicit position ends the append mode of a file opened for appending.
void StopAppending(TextFile& f) {
  int flags = ::fcntl(f.handle, F_GETFL);
  if (flags >= 0 && (flags & O_APPEND)) ::fcntl(f.handle, F_SETFL, flags & ~O_APPEND);
}

}  // namespace

RecordFile TextAsFile(TextFile& f) { return RecordFile::View(f.handle, f.name); }

void TextSeek(TextFile& f, std::int32_t offset) {
  RequireOpen(f);
  FlushOutput(f);
  if (offset < 0 || ::lseek(f.handle, offset, SEEK_SET) < 0) return;
  if (f.mode == TextMode::Output) StopAppending(f);
  if (f.mode == TextMode::Input) {
    TextFillBuffer(f);
  } else {
    f.bufEnd = f.bufPos = 0;
  }
}

void TextSeekEnd(TextFile& f) {
  RequireOpen(f);
  FlushOutput(f);
  if (::lseek(f.handle, 0, SEEK_END) < 0) RunTimeError(kIoDiskRead, f.name);
  f.bufEnd = f.bufPos = 0;
}

void TextTruncate(TextFile& f, std::int32_t offset) {
  RequireOpen(f);
  FlushOutput(f);
  if (offset < 0) RunTimeError(kIoInvalidFunction, f.name);
  std::int64_t size = HandleSize(f);
  if (offset >= size) {
    // Nothing to cut off: the file only grows (with zero bytes) when asked to.
    if (offset > size && ::ftruncate(f.handle, offset) != 0) RunTimeError(kIoDiskWrite, f.name);
  } else {
    // The shortened file is written beside the old one and renamed over it, so a
    // failure half way leaves the whole old file in place.
    CheckIo(CopyIntoPlace(f.handle, offset, f.name, true, false), f.name);
    int flags = ::fcntl(f.handle, F_GETFL);
    int fresh = ::open(f.name.c_str(), (flags < 0 ? O_RDONLY : flags & O_ACCMODE) | O_CLOEXEC);
    if (fresh < 0) RunTimeError(kIoDiskRead, f.name);
    IgnoreResult(TakeShareMode(fresh, f.shareMode, f.name));
    ::close(f.handle);
    f.handle = fresh;
  }
  HandleSeek(f, offset);
  f.bufEnd = f.bufPos = 0;
}

std::int32_t TextFilePos(TextFile& f) { return To32(LogicalPos(f), f); }

std::int32_t TextFileSize(TextFile& f) {
  RequireOpen(f);
  FlushOutput(f);
  return To32(HandleSize(f), f);
}

bool TextAtStart(TextFile& f) {
  RequireOpen(f);
  return f.bufPos == 0 && HandlePos(f) == 0;
}

bool TextEndOfFile(TextFile& f) {
  RequireOpen(f);
  return f.bufPos >= f.bufEnd && HandlePos(f) >= HandleSize(f);
}

void TextBlockRead(TextFile& f, void* dest, std::int32_t count, std::int32_t& done) {
  done = 0;
  std::int64_t pos = LogicalPos(f);
  FlushOutput(f);
  HandleSeek(f, pos);
  f.bufEnd = f.bufPos = 0;
  std::size_t got = 0;
  const int err = ReadAllBytes(f.handle, dest, static_cast<std::size_t>(count), got);
  done = static_cast<std::int32_t>(got);
  if (err != 0) RunTimeError(kIoDiskRead, f.name);
}

void TextBlockWrite(TextFile& f, const void* src, std::int32_t count, std::int32_t& done) {
  done = 0;
  std::int64_t pos = LogicalPos(f);
  FlushOutput(f);
  HandleSeek(f, pos);
  f.bufEnd = f.bufPos = 0;
  std::size_t put = 0;
  const int err = WriteAllBytes(f.handle, src, static_cast<std::size_t>(count), put);
  done = static_cast<std::int32_t>(put);
  if (err != 0) RunTimeError(err == EBADF ? kIoNotOpenForOutput : kIoDiskWrite, f.name);
}

std::int32_t TextReadLongBE(TextFile& f) {
  std::uint8_t b[4] = {0, 0, 0, 0};
  std::int32_t done = 0;
  TextBlockRead(f, b, 4, done);
  std::uint32_t v = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  return static_cast<std::int32_t>(v);
}

void TextReadLine(TextFile& f, std::string& line) {
  line.clear();
  while (NextByteReady(f)) {
    std::uint8_t c = f.buffer[f.bufPos++];
    if (c != kCR && c != kLF && c != 0) {
      if (line.size() < kMaxLine) line.push_back(static_cast<char>(c));
      continue;
    }
    // CR LF and LF CR are one line end, also when the pair is split across two fills.
    if (c != 0 && NextByteReady(f)) {
      std::uint8_t n = f.buffer[f.bufPos];
      if ((c == kCR && n == kLF) || (c == kLF && n == kCR)) ++f.bufPos;
    }
    return;
  }
}

void TextReadUntilEol(TextFile& f, std::string& text) {
  text.clear();
  while (text.size() < kMaxLine && NextByteReady(f)) {
    std::uint8_t c = f.buffer[f.bufPos];
    if (c == kCR || c == kLF || c == 0) return;
    text.push_back(static_cast<char>(c));
    ++f.bufPos;
  }
}

void TextReadChar(TextFile& f, char& c) {
  RequireOpen(f);
  if (f.bufPos >= f.bufEnd) TextSeek(f, TextFilePos(f));
  // At the end of the file the DOS end-of-text character stands for the missing byte.
  c = f.bufPos < f.bufEnd ? static_cast<char>(f.buffer[f.bufPos++]) : static_cast<char>(kCtrlZ);
}

void TextBackLines(TextFile& f, std::uint16_t count, std::int32_t& moved) {
  RequireOpen(f);
  if (f.mode != TextMode::Input) RunTimeError(kIoNotOpenForInput, f.name);
  const std::uint8_t lineEnd = LFLineEnds ? kLF : kCR;
  const std::uint8_t partner = LFLineEnds ? kCR : kLF;
  const std::int64_t cap = static_cast<std::int64_t>(f.capacity());
  // Nothing lies before the first byte (this also covers an empty file).
  if (LogicalPos(f) == 0) {
    moved = 0;
    return;
  }
  moved = count;
  std::int64_t left = count;
  std::int64_t h = HandlePos(f);
  auto& buf = f.buffer;

  // One more line end lies between the position and the line to return, except
  // at the end of a file whose last line has no line end. The last byte is taken
  // from the file when the buffer is empty, so that the position reached by a
  // block read or TextSeekEnd counts like any other.
  if (!TextEndOfFile(f)) {
    ++left;
  } else {
    std::uint8_t last = 0;
    if (f.bufEnd > 0) {
      last = buf[f.bufEnd - 1];
    } else if (::pread(f.handle, &last, 1, static_cast<off_t>(h - 1)) != 1) {
      RunTimeError(kIoDiskRead, f.name);
    }
    if (last == kCtrlZ || last == kCR || last == kLF) ++left;
  }

  bool reachedStart = false;
  while (left > 0) {
    if (f.bufPos > 0) {
      --f.bufPos;
    } else if (h >= cap + static_cast<std::int64_t>(f.bufEnd)) {
      h -= static_cast<std::int64_t>(f.bufEnd);
      TextSeek(f, To32(h - cap, f));  // the preceding full buffer; the handle is back at h
      if (f.bufEnd == 0) RunTimeError(kIoDiskRead, f.name);  // the file shrank under us
      f.bufPos = f.bufEnd - 1;
    } else if (h - static_cast<std::int64_t>(f.bufEnd) > 0) {
      h -= static_cast<std::int64_t>(f.bufEnd);
      TextSeek(f, 0);
      if (static_cast<std::int64_t>(f.bufEnd) < h) RunTimeError(kIoDiskRead, f.name);
      f.bufEnd = static_cast<std::size_t>(h);
      f.bufPos = f.bufEnd - 1;
      HandleSeek(f, h);
    } else {
      reachedStart = true;
      break;
    }
    if (buf[f.bufPos] == lineEnd) --left;
  }

  auto stepForward = [&] {
    if (f.bufPos + 1 < f.bufEnd) {
      ++f.bufPos;
    } else {
      TextSeek(f, To32(h, f));  // the next buffer starts at h; the handle is behind it
      h += static_cast<std::int64_t>(f.bufEnd);
    }
  };
  if (!reachedStart) {
    // Past the line end found, and past the other half of a CR LF (LF CR) pair.
    if (f.bufPos < f.bufEnd && buf[f.bufPos] == lineEnd) stepForward();
    if (f.bufPos < f.bufEnd && buf[f.bufPos] == partner) stepForward();
  } else if (left > 0) {
    --left;
  }
  moved -= static_cast<std::int32_t>(left);
}

IoResult TextReopenShared(TextFile& f) {
  int probe = ::open(f.name.c_str(), O_RDONLY | O_CLOEXEC);
  if (probe < 0) return IoResultFromErrno(errno, f.name);
  ::close(probe);
  if (f.mode != TextMode::Closed) {
    if (IoResult code = TextClose(f)) return code;
  }
  return TextOpenRead(f);
}

}  // namespace tvx
