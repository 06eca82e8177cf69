// Positioning helpers for buffered text files open for input. They work on the
// file's handle and buffer directly, so byte positions, block transfers and line
// reads can be mixed on one open file without reopening it. The logical position
// (the offset of the next byte to read) is the handle position minus bufEnd plus
// bufPos. Inner failures (a block read, a seek of an open file, a size query)
// raise the fatal input/output error.
#pragma once

#include <cstdint>
#include <string>

#include "common/fileio.h"

namespace tvx {

// While true TextBackLines takes LF as the line end, otherwise CR (false at start).
extern bool LFLineEnds;

// A record-file view (record size 1) of the text file's open handle.
RecordFile TextAsFile(TextFile& f);
// Positions at byte `offset` and fills the buffer there; nothing changes when the
// positioning fails (a negative offset).
void TextSeek(TextFile& f, std::int32_t offset);
// Positions the handle at the end of the file with an empty buffer.
void TextSeekEnd(TextFile& f);
// Cuts the file at `offset` (through a copy renamed over it) and empties the buffer.
void TextTruncate(TextFile& f, std::int32_t offset);
// The logical position in bytes.
std::int32_t TextFilePos(TextFile& f);
// The size of the file in bytes.
std::int32_t TextFileSize(TextFile& f);
// True when nothing has been read yet.
bool TextAtStart(TextFile& f);
// True when the buffer is used up and the handle is at the end of the file.
bool TextEndOfFile(TextFile& f);
// Reads `count` bytes at the logical position into dest; `done` bytes were read.
void TextBlockRead(TextFile& f, void* dest, std::int32_t count, std::int32_t& done);
// Writes `count` bytes at the logical position; `done` bytes were written.
void TextBlockWrite(TextFile& f, const void* src, std::int32_t count, std::int32_t& done);
// Four bytes, the first the most significant; missing bytes at the end count as 0.
std::int32_t TextReadLongBE(TextFile& f);
// Reads one line: CR, LF, CR LF, LF CR or NUL end it; text past 255 characters is dropped.
void TextReadLine(TextFile& f, std::string& line);
// Reads up to the line end without consuming it, at most 255 characters.
void TextReadUntilEol(TextFile& f, std::string& text);
// The next byte, without an end-of-file test: Ctrl-Z (26) at the end.
void TextReadChar(TextFile& f, char& c);
// Moves back so that the next TextReadLine returns the line `count` lines before
// the current one; `moved` is the number of lines actually moved back.
void TextBackLines(TextFile& f, std::uint16_t count, std::int32_t& moved);
// Opens the file again for reading under FileMode with an empty buffer; on failure
// the file is left closed and the code returned.
IoResult TextReopenShared(TextFile& f);

}  // namespace tvx
