#include "common/textpos.h"

#include "common/runerror.h"

namespace tvx {

bool LFLineEnds = false;

// Not yet built: every helper ends the run with "file not open".
RecordFile TextAsFile(TextFile& f) { return RecordFile::View(f.handle, f.name); }
void TextSeek(TextFile& f, std::int32_t) { RunTimeError(kIoFileNotOpen, f.name); }
void TextSeekEnd(TextFile& f) { RunTimeError(kIoFileNotOpen, f.name); }
void TextTruncate(TextFile& f, std::int32_t) { RunTimeError(kIoFileNotOpen, f.name); }
std::int32_t TextFilePos(TextFile& f) { RunTimeError(kIoFileNotOpen, f.name); }
std::int32_t TextFileSize(TextFile& f) { RunTimeError(kIoFileNotOpen, f.name); }
bool TextAtStart(TextFile& f) { RunTimeError(kIoFileNotOpen, f.name); }
bool TextEndOfFile(TextFile& f) { RunTimeError(kIoFileNotOpen, f.name); }
void TextBlockRead(TextFile& f, void*, std::int32_t, std::int32_t&) { RunTimeError(kIoFileNotOpen, f.name); }
void TextBlockWrite(TextFile& f, const void*, std::int32_t, std::int32_t&) { RunTimeError(kIoFileNotOpen, f.name); }
std::int32_t TextReadLongBE(TextFile& f) { RunTimeError(kIoFileNotOpen, f.name); }
void TextReadLine(TextFile& f, std::string&) { RunTimeError(kIoFileNotOpen, f.name); }
void TextReadUntilEol(TextFile& f, std::string&) { RunTimeError(kIoFileNotOpen, f.name); }
void TextReadChar(TextFile& f, char&) { RunTimeError(kIoFileNotOpen, f.name); }
void TextBackLines(TextFile& f, std::uint16_t, std::int32_t&) { RunTimeError(kIoFileNotOpen, f.name); }
std::uint8_t TextReopenShared(TextFile&) { return kIoFileNotOpen; }

}  // namespace tvx
