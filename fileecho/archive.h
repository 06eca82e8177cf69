// Archives: which archiver made a file, its authenticity-verification (AV)
// protection, and the archivers' extract and add commands.
//
// The archive type is the currency every caller speaks: 0 not a known archive,
// 1..10 an archiver of the configured table, 255 the fallback unpacker, 256 + n
// archiver n with AV protection. A reader treats every value of 256 or more as
// protected and its low byte as the archiver.
//
// A received archive is outside input that external programs unpack. Programs
// get argument lists (never a shell), are found along PATH as absolute paths
// before anything runs, and run with the target directory as their working
// directory (this program never changes directory). An unpack is watched: the
// archiver is ended by its pid when the target's file system falls below the
// configured minimum free space or the unpacked bytes pass the bound below. After
// the archiver a sweep removes every entry that is not a regular file or a
// directory and every name a received file may not have.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvx {

// The archive-type values.
inline constexpr std::uint16_t kArcUnknown = 0;     // not a known archive
inline constexpr std::uint16_t kArcFirst = 1;       // archivers 1..10 of the table
inline constexpr std::uint16_t kArcLast = 10;
inline constexpr std::uint16_t kArcFallback = 255;  // the fallback unpacker
inline constexpr std::uint16_t kArcProtected = 256; // added for AV protection

// True for an AV-protected archive type (256 and more).
constexpr bool IsProtectedArchive(std::uint16_t type) { return type >= kArcProtected; }
// The archiver of an archive type: its low byte.
constexpr std::uint8_t ArchiverOf(std::uint16_t type) { return static_cast<std::uint8_t>(type & 0xFF); }

// How much an unpack may write: `factor` times the archive's size, at least
// `minimumBytes`. A state with a reset (tests narrow it).
struct UnpackBoundRec {
  std::uint64_t factor = 1000;
  std::uint64_t minimumBytes = 64ULL << 20;
  int watchMillis = 50;  // how often the running archiver is looked at
};
extern UnpackBoundRec UnpackBound;

// The archiver of a file and its AV protection; 0 for a file that cannot be opened.
[[nodiscard]] std::uint16_t GetArchiveType(const std::string& path);
// The signature match of GetArchiveType over the first bytes of the file: the first
// archiver 1..10 whose signature matches, else 255 when the fallback unpacker is
// configured and the path holds neither ".JPG" nor ".GIF" (any case), else 0.
[[nodiscard]] std::uint8_t DetectArchiveSignature(std::span<const std::uint8_t> head, std::size_t count,
                                                  const std::string& path);

// Extracts the files the blank-separated masks name ("*.*" all; compared without
// regard to case) from the archive into the target directory with archiver n
// (its low byte: 1..10, or 255 the fallback unpacker). True when the program was
// found, ended with 0 within the bound, and the sweep kept the bound. A stopped or
// failed unpack leaves none of its files behind. `logTwice` is given to the
// fallback unpacker's errorlevel line; `altSwitches` takes the alternative extract
// switches when the archiver has them.
[[nodiscard]] bool UnpackArchive(std::uint16_t archiver, const std::string& archive, std::string_view masks,
                                 const std::string& target, bool logTwice, bool altSwitches);
// Packs every regular file under the directory (relative names) into the archive
// with archiver n. The archive is built beside the target under a temporary name
// (from a copy of the old one when `keep` is set) and renamed over it only after
// the pack program ended with 0; the old archive is never erased first.
[[nodiscard]] bool PackArchive(const std::string& archive, const std::string& directory, std::uint16_t archiver,
                               bool keep);
// Runs `step` on a staged file beside the archive (a copy of it with `copyFirst`)
// and renames the staged file over the archive only when the step gave True; the
// archive is never touched otherwise. True when it was replaced.
bool ReplaceThroughCopy(const std::string& archive, bool copyFirst,
                        const std::function<bool(const std::string& staged)>& step);
// The name an archive takes when it is converted from one archiver to another.
[[nodiscard]] std::string ConvertedArchiveName(const std::string& name, std::uint8_t from, std::uint8_t to);
// Sets the file's modification time to a DOS packed date and time; True when set.
bool RestoreFileTime(const std::string& path, std::uint32_t dosTime);

// ---- Helpers the other archive modules share ----

// The absolute path of a configured program along PATH; "" when it is missing or a
// batch file (".BAT", ".CMD", ".BTM"), which this system never runs.
[[nodiscard]] std::string ResolveProgram(std::string_view name);
// True when a name from an archive may be kept: not empty, not "." or "..", no
// "/", "\", ":", NUL, control byte, "*" or "?", no leading "-", at most 255 bytes.
[[nodiscard]] bool IsAcceptableMemberName(std::string_view name);
// Removes every entry under the directory that is not a regular file or a
// directory, or whose name IsAcceptableMemberName refuses (each logged), and
// directories deeper than 64 levels; never follows a link. Gives the bytes of the
// regular files that stay.
std::uint64_t SweepUnpackedTree(const std::string& directory);
// Removes everything inside the directory (any depth, links unlinked, never
// followed); with `self` the directory too. True when all went.
bool RemoveTree(const std::string& directory, bool self);
// The regular files under the directory as relative names, sorted; links are not
// followed and the walk stops 64 directory levels down.
[[nodiscard]] std::vector<std::string> RegularFilesUnder(const std::string& directory);
// One entry of a directory as it is, a link not followed.
struct DirEntry {
  std::string name;
  bool file = false;  // a regular file
  bool dir = false;   // a directory (not a link to one)
};
// The entries of the directory without "." and "..", sorted by name.
[[nodiscard]] std::vector<DirEntry> ListDirectory(const std::string& directory);
// A name from outside as a log line shows it: at most 120 characters, control
// bytes as "?".
[[nodiscard]] std::string ShownName(std::string_view name);
// The directory without its trailing "/" ("/" stays).
[[nodiscard]] std::string WithoutSlash(std::string directory);
// The directory as an absolute path without a trailing "/".
[[nodiscard]] std::string AbsoluteDir(const std::string& directory);

}  // namespace tvx
