// The platform file layer: every file the system opens goes through here.
//
// Result codes. Operations that can fail return the 8-bit input/output result
// code of DOS heritage: 0 success, 2 file not found, 3 path not found (a missing
// parent directory), 5 access denied, 162 share violation (a conflicting lock),
// and the other codes of the errno table in IoResultFromErrno.
//
// Open mode and share modes. One process-wide open mode (FileMode) decides how an
// existing record file is opened: bits 0-2 the access (0 read, 1 write, 2 both),
// bits 4-6 the sharing (0x40 deny none, 0x20 deny write, 0x10 deny all, 0x30 deny
// read, 0 compatibility). Share modes follow the DOS sharing table between all
// opens, in this process and others: an open succeeds only when every existing
// open's share mode allows its access and its own allows every existing open's
// access, compatibility counting as deny-all; otherwise it fails with 162. A
// created file is held read/write, deny-all; an appended text file write, deny-none.
//
// Permissions. A new file gets 0666 minus the umask, like any program's; a file that
// holds passwords (the setup file, the node pair) is made 0600 whatever the umask, and
// a TIC, which carries a link's password, 0640 minus the umask.
// A file rewritten in place of an existing one keeps that file's owner and mode.
//
// Record files count positions, sizes and transfers in records of 1..65,535 bytes.
// Text files are buffered line files whose buffer, buffer end and buffer position
// are public, so that the positioning helpers (common/textpos.h) can mix byte
// positions, block transfers and line reads on one open file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>

#include "common/base/runerror.h"

namespace tvx {

// Permission bits of new files, before the umask: every file, and the files that
// hold passwords.
inline constexpr unsigned kSharedFilePerms = 0666;
inline constexpr unsigned kPrivateFilePerms = 0600;
// A TIC carries the link's password: its owner and the owner's group (the mailer) only.
inline constexpr unsigned kTicFilePerms = 0640;
// The bits a new file made with `perms` gets under the process's umask.
unsigned NewFilePerms(unsigned perms);

// Result codes tested by the helpers (numbers of the one table in common/base/runerror.h).
inline constexpr IoResult kIoOk{0};
inline constexpr IoResult kIoInvalidFunction{kErrInvalidFunction};
inline constexpr IoResult kIoFileNotFound{kErrFileNotFound};
inline constexpr IoResult kIoPathNotFound{kErrPathNotFound};
inline constexpr IoResult kIoTooManyFiles{kErrTooManyFiles};
inline constexpr IoResult kIoAccessDenied{kErrAccessDenied};
inline constexpr IoResult kIoInvalidHandle{kErrInvalidHandle};
inline constexpr IoResult kIoNotEnoughMemory{kErrNotEnoughMemory};
inline constexpr IoResult kIoNotSameDevice{kErrNotSameDevice};
inline constexpr IoResult kIoNoMoreFiles{kErrNoMoreFiles};
inline constexpr IoResult kIoGeneralFailure{kErrGeneralFailure};
inline constexpr IoResult kIoFileExists{kErrFileExists};
inline constexpr IoResult kIoDiskRead{kErrDiskRead};
inline constexpr IoResult kIoDiskWrite{kErrDiskWrite};
inline constexpr IoResult kIoFileNotOpen{kErrFileNotOpen};
inline constexpr IoResult kIoNotOpenForInput{kErrFileNotOpenForInput};
inline constexpr IoResult kIoNotOpenForOutput{kErrFileNotOpenForOutput};
inline constexpr IoResult kIoShareViolation{kErrShareViolation};

// Maps an errno value to a result code. ENOENT is 2, or 3 when the parent
// directory of `path` is missing (POSIX reports both as ENOENT). Table:
// ENOTDIR, ENAMETOOLONG, ELOOP 3; EACCES, EPERM, EROFS, EISDIR, ENOTEMPTY,
// ETXTBSY 5; EMFILE, ENFILE 4; EBADF 6; ENOMEM 8; EXDEV 17; EEXIST 80; ENOSPC,
// EDQUOT, EFBIG 101; EWOULDBLOCK, EAGAIN, EBUSY 162; EINVAL, ESPIPE 1; other 31.
IoResult IoResultFromErrno(int err, const std::string& path = {});

// Access and sharing bits of an open mode.
constexpr std::uint8_t kOpenRead = 0x00, kOpenWrite = 0x01, kOpenReadWrite = 0x02;
constexpr std::uint8_t kShareCompat = 0x00, kShareDenyAll = 0x10, kShareDenyWrite = 0x20,
                       kShareDenyRead = 0x30, kShareDenyNone = 0x40;
// Read/write with deny-none sharing: the mode every program starts with.
constexpr std::uint8_t kModeReadWriteShared = kOpenReadWrite | kShareDenyNone;  // 66
// Read-only with deny-none sharing.
constexpr std::uint8_t kModeReadShared = kOpenRead | kShareDenyNone;  // 64

// The process-wide open mode for existing record files (kModeReadWriteShared at start).
std::uint8_t FileMode();
void SetFileMode(std::uint8_t mode);

// Takes the share mode of `mode` (access and sharing bits) on an open handle of the
// file `name`: 0, or 162 when an existing open of the file conflicts. Released with
// the handle's last close.
[[nodiscard]] IoResult TakeShareMode(int fd, std::uint8_t mode, const std::string& name);

// Raises the fatal input/output error `code` unless it is 0; `what` names the file.
void CheckIo(IoResult code, const std::string& what);

// A binary file of fixed-size records.
class RecordFile {
 public:
  RecordFile() = default;
  explicit RecordFile(std::string name) : name_(std::move(name)) {}
  // Closes an open file without reporting; close explicitly to see the result.
  ~RecordFile();
  RecordFile(RecordFile&& other) noexcept;
  RecordFile& operator=(RecordFile&& other) noexcept;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // A view of an already open handle (records of recSize bytes) that never opens or
  // closes it.
  static RecordFile View(int handle, const std::string& name, std::uint16_t recSize = 1);
  // Takes over an open read/write handle (made by CreateTempFile, say) as a file of
  // `recSize`-byte records; closing the file closes the handle. REQUIRES: recSize > 0.
  static RecordFile Adopt(int handle, const std::string& name, std::uint16_t recSize);

  // Names the file. An open file keeps its handle: the name is the one it took when
  // it was renamed while open.
  void Assign(std::string name) { name_ = std::move(name); }
  const std::string& Name() const { return name_; }
  bool IsOpen() const { return fd_ >= 0; }
  std::uint16_t RecSize() const { return recSize_; }
  int Handle() const { return fd_; }

  // Opens the existing file with `recSize`-byte records under `mode`.
  IoResult Open(std::uint16_t recSize, std::uint8_t mode);
  // Opens under the process-wide FileMode.
  IoResult Open(std::uint16_t recSize) { return Open(recSize, FileMode()); }
  // Creates or empties the file for reading and writing, holding an exclusive lock;
  // a new file gets `perms` (before the umask), an emptied one keeps its own.
  IoResult Create(std::uint16_t recSize, unsigned perms = kSharedFilePerms);
  // Creates the file, which must not exist yet (80), never through a symbolic link,
  // with the permission bits `perms` (before the umask; its owner's only unless
  // given), holding an exclusive lock.
  IoResult CreateNew(std::uint16_t recSize, unsigned perms = 0600);
  // Closes the file (a view only lets go of the handle).
  IoResult Close();

  // Moves to record `record` (0 the first).
  IoResult Seek(std::int64_t record);
  // The current position, in records.
  IoResult Pos(std::int64_t& record) const;
  // The size in whole records.
  IoResult Size(std::int64_t& records) const;
  // Reads up to `count` records into buf; `done` records were read (fewer at the end).
  IoResult Read(void* buf, std::uint32_t count, std::uint32_t& done);
  // Writes `count` records; a short write (disk full) gives 101 with `done` records written.
  IoResult Write(const void* buf, std::uint32_t count, std::uint32_t& done);
  // Read and Write at record `record` in one transfer, leaving the position as it was.
  IoResult ReadAt(std::int64_t record, void* buf, std::uint32_t count, std::uint32_t& done);
  IoResult WriteAt(std::int64_t record, const void* buf, std::uint32_t count, std::uint32_t& done);
  // Cuts the file at the current position.
  IoResult Truncate();
  // Forces the written data to the disk.
  IoResult Sync();

 private:
  std::string name_;
  int fd_ = -1;
  std::uint16_t recSize_ = 128;
  bool owns_ = true;
  bool writeOnly_ = false;  // opened for writing only: reads fail as on DOS
};

// Open state of a text file.
enum class TextMode : std::uint8_t { Closed, Input, Output };

// A buffered text file. For a file open for input the handle stands at the file
// offset of buffer[0] plus bufEnd, and the next byte to read is buffer[bufPos].
// For a file open for output buffer[0..bufPos) holds bytes not yet written.
struct TextFile {
  explicit TextFile(std::size_t capacity = 256) : buffer(capacity ? capacity : 1) {}
  explicit TextFile(std::string fileName, std::size_t capacity = 256)
      : name(std::move(fileName)), buffer(capacity ? capacity : 1) {}
  // Closes an open file without reporting (pending output is written).
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  std::size_t capacity() const { return buffer.size(); }

  std::string name;
  TextMode mode = TextMode::Closed;
  int handle = -1;
  std::vector<std::uint8_t> buffer;
  std::size_t bufEnd = 0;
  std::size_t bufPos = 0;
  std::uint8_t shareMode = 0;  // set by the open operations: the access and share mode the handle holds
};

// Names a text file and sets its buffer capacity. REQUIRES: the file is closed.
void AssignText(TextFile& f, std::string name, std::size_t capacity = 256);
// Opens an existing text file for reading (read-only, sharing from FileMode).
IoResult TextOpenRead(TextFile& f);
// Creates or empties a text file for writing, holding an exclusive lock.
IoResult TextOpenWrite(TextFile& f);
// Opens an existing text file for writing behind its last byte (shared lock); each
// write goes to the end of the file until TextSeek or TextTruncate positions it.
// With `create` a missing file is created; an existing one is never emptied.
IoResult TextOpenAppend(TextFile& f, bool create = false);
// Writes pending output and closes; 0 when both succeeded. A closed file gives 103.
IoResult TextClose(TextFile& f);
// Appends s to the output; the buffer is written when it is full.
IoResult TextWrite(TextFile& f, std::string_view s);
// TextWrite of s and a line end (CR LF).
IoResult TextWriteLn(TextFile& f, std::string_view s);
// Writes pending output to the handle.
IoResult TextFlush(TextFile& f);
// Reads the next block at the handle into the buffer (bufPos 0); fatal on read errors.
void TextFillBuffer(TextFile& f);
// End of file for reading: fills the buffer first when it is used up.
bool TextEof(TextFile& f);

// Syncs the directory holding `path`, so that renames and new names in it survive a
// crash; a file system that cannot sync a directory counts as success.
IoResult SyncDirectoryOf(const std::string& path);
// Writes all n bytes at the handle, retrying interrupted and short writes and waiting
// while a non-blocking handle is full; `done` is the count written. Returns 0 or the
// errno value (ENOSPC when nothing more goes). Safe inside a signal handler.
int WriteAllBytes(int fd, const void* data, std::size_t n, std::size_t& done);
// Reads up to n bytes, retrying interrupted and short reads until the end of the file;
// `done` is the count read. Returns 0 or the errno value.
int ReadAllBytes(int fd, void* data, std::size_t n, std::size_t& done);
// WriteAllBytes and ReadAllBytes at byte `offset` of the handle (pwrite, pread), the
// handle's own position left as it was; a write that puts nothing gives ENOSPC.
int WriteAllBytesAt(int fd, const void* data, std::size_t n, std::int64_t offset, std::size_t& done);
int ReadAllBytesAt(int fd, void* data, std::size_t n, std::int64_t offset, std::size_t& done);
// True when a failed link() with this errno means the file system keeps no hard links there.
bool LinksUnsupported(int err);
// Appends the bytes to the existing file `name` in one write at its end, for a
// file that programs share without share modes (a list several programs only
// append to); a missing file gives 2 and is not created.
[[nodiscard]] IoResult AppendToFile(const std::string& name, std::string_view bytes);
// Creates a file without a name in the directory `dir` ("" the current one), open for
// reading and writing, with `perms` (before the umask): no other program sees it
// until LinkUnnamedFile names it, and it goes when closed unnamed. -1 with errno set
// where the file system makes no such files (or, without /proc, none could be named).
int CreateUnnamedFile(const std::string& dir, unsigned perms);
// Names the unnamed file open as `fd` `newName`, never replacing a file: 80 when the
// name exists. The directory is left unsynced.
[[nodiscard]] IoResult LinkUnnamedFile(int fd, const std::string& newName);
// Renames without ever replacing an existing file: 80 when `newName` exists.
IoResult RenameNoReplace(const std::string& oldName, const std::string& newName);
// The same; with syncDirectory false the directory is left unsynced, for a caller
// that moves many names and syncs the directory once afterwards.
IoResult RenameNoReplace(const std::string& oldName, const std::string& newName, bool syncDirectory);
// True when `name` exists and is not a directory; the file is not opened (opening and
// closing a file would drop this process's record locks on it).
bool IsPlainFile(const std::string& name);
// True when `name` is a regular file (a symbolic link counts by what it points to).
bool IsRegularFile(const std::string& name);
// True when the open handle is the file `name` names now (not one renamed away or
// replaced meanwhile).
bool HandleIsNamedFile(int fd, const std::string& name);
// The same, also giving the open file's size in bytes.
bool HandleIsNamedFile(int fd, const std::string& name, std::int64_t& size);
// Creates the empty file `name`, which must not exist yet (80), never through a
// symbolic link, and closes it at once: a flag whose existence is all that counts,
// made exclusively as other programs make theirs (no share mode is taken).
IoResult CreateFlagFile(const std::string& name, unsigned perms = 0644);
// The size in bytes of the open file. Its times are not asked for: a write after a
// look at them gets a fine-grained time stamp (and an inode update) of its own.
IoResult HandleSize(int fd, std::int64_t& bytes);
// The modification time of the open file, in seconds since 1970 and nanoseconds.
IoResult HandleModTime(int fd, std::int64_t& seconds, std::int32_t& nanos);
// Sets the modification time of the open file (its access time stays).
IoResult SetHandleModTime(int fd, std::int64_t seconds, std::int32_t nanos);
// Renames `oldName` to `newName` in one step, replacing a file of that name.
IoResult RenameReplacing(const std::string& oldName, const std::string& newName);
// Gives the existing file `name` the second name `linkName` (a hard link): 80 when
// `linkName` exists; LinksUnsupported tells the errno of a file system without links.
IoResult LinkFileAs(const std::string& name, const std::string& linkName, int& err);
// Record locks (fcntl), the locks FidoNet tools take on parts of a shared file. They
// belong to the process and go when ANY descriptor of the file is closed by it.
// Takes a write lock on `length` bytes from `start` without waiting: 0, or 162 when
// another process holds a lock there.
IoResult LockRecordRange(int fd, std::int64_t start, std::int64_t length);
// Lets go of that lock.
IoResult UnlockRecordRange(int fd, std::int64_t start, std::int64_t length);
// Puts n bytes in place of `target`: written to a temporary file beside it, synced,
// given the owner and permissions of an existing `target` (a new one gets `perms`
// minus the umask) and renamed over it. On any failure the temporary file is
// removed and `target` is untouched.
[[nodiscard]] IoResult WriteIntoPlace(const std::string& target, const void* data, std::size_t n,
                                      unsigned perms = kSharedFilePerms);
// Gives the file open as `toFd` the owner and group of the file open as `fromFd`
// (where this process may give them: root rewriting a sysop's file) and its
// permission bits.
IoResult CopyOwnerAndMode(int fromFd, int toFd);
// Writes the first `length` bytes of the open `source` handle to a temporary file
// beside `target`, syncs it and puts it in place of `target`: renamed over it with
// `replace`, else only when no file of that name exists (80 otherwise). The copy
// keeps the permissions of `source`, its owner where that may be given, and its
// modification time with `keepTime`. The temporary file gets a fresh hidden name,
// or `tempName` when given (created new, never through a link, and held under an
// exclusive lock while it is written).
// On any failure the temporary file is removed and `target` is untouched.
IoResult CopyIntoPlace(int source, std::int64_t length, const std::string& target, bool replace,
                       bool keepTime, const std::string& tempName = {});

// Directory entry attributes.
constexpr std::uint8_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSysFile = 0x04,
                       kAttrVolumeId = 0x08, kAttrDirectory = 0x10, kAttrArchive = 0x20,
                       kAttrAnyFile = 0x3F;

// One directory search and its current entry.
struct SearchRec {
  SearchRec() = default;
  ~SearchRec();
  SearchRec(const SearchRec&) = delete;
  SearchRec& operator=(const SearchRec&) = delete;
  SearchRec(SearchRec&& other) noexcept;

  std::string Name;         // entry name, without its directory
  std::uint8_t Attr = 0;    // kAttr* bits: directories 0x10, files 0x20, 0x01 when not writable
  std::uint32_t Time = 0;   // modification time, DOS packed date (high word) and time
  std::int64_t Size = 0;    // size in bytes

  // Search state.
  DIR* dir = nullptr;
  std::string directory;  // with its trailing "/", or empty for the current directory
  std::string mask;
  std::uint8_t searchAttr = 0;
  bool caseBlind = false;  // the mask is compared without regard to case
};

// Starts a search of `pathMask` (a directory part and a DOS mask with "*" and "?",
// compared exactly as written, or with `caseBlind` without regard to the case of
// A..Z). Files are found always; directories only when `attr` holds kAttrDirectory.
// 0 found, 18 no more entries, 3 no such directory.
IoResult FindFirst(const std::string& pathMask, std::uint8_t attr, SearchRec& s, bool caseBlind = false);
// The next entry of the search: 0 found, 18 no more entries.
IoResult FindNext(SearchRec& s);
// Ends a search and releases what it holds; a second call does nothing.
void CloseSearch(SearchRec& s);
// True when `name` matches the DOS `mask` ("*.*" all, "*." names without a dot).
bool MatchDosMask(const std::string& mask, const std::string& name);
// DOS packed date-time (years from 1980, seconds / 2) of a time stamp in local time.
std::uint32_t DosPackedTime(std::int64_t unixSeconds);
// The time stamp (seconds since 1970) of a DOS packed date-time read as local time;
// fields out of range (month 0, day 0, hour 24, ...) are carried as the C library
// carries them.
std::int64_t DosPackedToUnix(std::uint32_t packed);

}  // namespace tvx
