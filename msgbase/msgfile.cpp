/*
 * Reads and writes message files that hold one message each, a fixed header followed by a text up
 * to a NUL, and looks after a directory of them named by number. TMsgFile converts between the
 * header on disk and TMsgMessage. TMsgDir finds the highest number once, then gives new messages
 * the numbers after it through moves that do not replace an existing file. Pack deletes old
 * messages, closes the gaps in the numbering and corrects the reply links. The date functions at
 * the end work on day counts and serve the age checks.
 */
#include "msgbase/msgfile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <unistd.h>

#include "common/base/state.h"
#include "common/filehelpers.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "common/base/runerror.h"
#include "common/strings.h"
#include "msgbase/basefiles.h"

namespace tvx {

namespace {

// Headers go to and from disk as the raw memory of NetMail, so a change to that struct's size or
// layout changes the file format.
constexpr std::size_t kHdrSize = sizeof(NetMail);
// TDateTime of 1970-01-01.
constexpr TDateTime kUnixEpochDays = 25569.0;

// Turns a failed result into a run-time error that carries the file name. Callers go on as if the
// operation had worked, so they rely on control not coming back after a failure.
void Check(std::uint8_t code, const std::string& name) {
  if (code != kIoOk) RunTimeError(code, name);
}

}  // namespace

// ---- TMsgFile ----

TMsgFile::TMsgFile(std::string name, bool readOnly) : stream_(std::move(name), 16384), readOnly_(readOnly) {}

// An exception that leaves a destructor ends the program, so a failed close is swallowed here.
TMsgFile::~TMsgFile() {
  try {
    Destroy();
  } catch (const RunError&) {
    // Whoever needs the result of the last write destroys the file first.
  }
}

void TMsgFile::Destroy() { stream_.Close(); }

// Loads the message right after opening. A file too short for a header is not an error: valid_
// becomes false and msg_ keeps its former value, so callers have to ask Valid().
void TMsgFile::OpenExisting(std::uint8_t mode) {
  Check(stream_.Open(mode), Name());
  TMsgMessage read;
  valid_ = ReadMessage(read);
  if (valid_) msg_ = std::move(read);
}

std::unique_ptr<TMsgFile> TMsgFile::OpenReadOnly(const std::string& name) {
  std::unique_ptr<TMsgFile> f(new TMsgFile(name, true));
  f->OpenExisting(kModeReadShared);
  return f;
}

std::unique_ptr<TMsgFile> TMsgFile::Open(const std::string& name) {
  std::unique_ptr<TMsgFile> f(new TMsgFile(name, false));
  f->OpenExisting(kOpenReadWrite | kShareDenyWrite);
  return f;
}

// The new file is empty, without even a header, until the caller writes a message into it.
std::unique_ptr<TMsgFile> TMsgFile::CreateNew(const std::string& name) {
  std::unique_ptr<TMsgFile> f(new TMsgFile(name, false));
  Check(f->stream_.Create(), name);
  return f;
}

// Reads from the current position, which is the header only at the start of the file. When fewer
// bytes arrive the result is false and hdr may be partly filled.
bool TMsgFile::ReadHdr(NetMail& hdr) {
  hdr = NetMail{};
  return stream_.Read(RecordBytes(hdr).data(), kHdrSize) == kHdrSize;
}

void TMsgFile::ReadText(std::string& text) { stream_.ReadToNul(text); }

bool TMsgFile::ReadLine(std::string& line) { return ReadStreamLine(stream_, line, NulRule::EndsText); }

void TMsgFile::SeekText() { stream_.Seek(static_cast<std::int64_t>(kHdrSize)); }

// The text must be read after HdrToMsg, which clears msg.Text, and after the header, which leaves
// the stream at the first byte of the text.
bool TMsgFile::ReadMessage(TMsgMessage& msg) {
  NetMail hdr;
  if (!ReadHdr(hdr)) return false;
  HdrToMsg(hdr, msg);
  ReadText(msg.Text);
  return true;
}

// Overwrites the header in place. The text behind it is not touched, and the position ends at its
// start.
void TMsgFile::WriteHdr(const NetMail& hdr) {
  stream_.Seek(0);
  stream_.Write(RecordBytes(hdr).data(), kHdrSize);
  stream_.Flush();
}

// Changes made to msg_.Text are not written here; they need Rewrite.
void TMsgFile::UpdateHdr() {
  NetMail hdr;
  MsgToHdr(msg_, hdr);
  WriteHdr(hdr);
}

void TMsgFile::Rewrite() {
  stream_.Seek(0);
  WriteMessage(msg_);
  // A shorter message leaves old bytes behind its NUL. If a text of 500 characters is replaced by
  // one of 100, this cuts off the 400 left over.
  stream_.Truncate();
}

void TMsgFile::WriteMessage(const TMsgMessage& msg) {
  NetMail hdr;
  MsgToHdr(msg, hdr);
  WriteRaw(hdr, msg.Text);
}

// Writes at the current position, so callers that replace a message seek to 0 first. The closing
// NUL is what ReadText stops at.
void TMsgFile::WriteRaw(const NetMail& hdr, std::string_view text) {
  stream_.Write(RecordBytes(hdr).data(), kHdrSize);
  stream_.Write(text);
  // The length is given because a bare "\0" would make an empty view and no byte would be written.
  stream_.Write(std::string_view("\0", 1));
  stream_.Flush();
}

// A field with no NUL is taken whole, so the search cannot run past its end.
std::string TMsgFile::CharsToStr(std::span<const std::uint8_t> field) {
  const auto nul = std::find(field.begin(), field.end(), std::uint8_t{0});
  return std::string(field.begin(), nul);
}

void TMsgFile::StrToChars(std::span<std::uint8_t> field, std::string_view s) {
  std::fill(field.begin(), field.end(), std::uint8_t{0});
  // The last byte always stays NUL: a reader that takes a field up to its NUL must not
  // run into the next one.
  if (field.empty()) return;
  // One byte less than the field is used: a field of 36 bytes takes 35 characters and drops the
  // rest.
  std::copy_n(s.begin(), std::min(s.size(), field.size() - 1), field.begin());
}

// Cuts the strings to 35, 35, 71 and 19 characters even if a foreign file filled its fields to the
// last byte. The text is cleared because the header does not hold it; ReadMessage fills it next.
void TMsgFile::HdrToMsg(const NetMail& h, TMsgMessage& m) {
  m.From = CharsToStr(h.FromUserName).substr(0, 35);
  m.To = CharsToStr(h.ToUserName).substr(0, 35);
  m.Subject = CharsToStr(h.Subject).substr(0, 71);
  m.Date = CharsToStr(h.DateTime).substr(0, 19);
  m.TimesRead = h.TimesRead;
  m.DestNode = h.DestNode;
  m.OrigNode = h.OrigNode;
  m.Cost = h.Cost;
  m.OrigNet = h.OrigNet;
  m.DestNet = h.DestNet;
  m.DestZone = h.DestZone;
  m.OrigZone = h.OrigZone;
  m.DestPoint = h.DestPoint;
  m.OrigPoint = h.OrigPoint;
  m.ReplyTo = h.ReplyTo;
  m.Attribute = h.Attribute;
  m.NextReply = h.NextReply;
  m.Text.clear();
}

// Longer strings are cut by StrToChars without notice. The text is left out and has to be written
// separately.
void TMsgFile::MsgToHdr(const TMsgMessage& m, NetMail& h) {
  StrToChars(h.FromUserName, m.From);
  StrToChars(h.ToUserName, m.To);
  StrToChars(h.Subject, m.Subject);
  StrToChars(h.DateTime, m.Date);
  h.TimesRead = m.TimesRead;
  h.DestNode = m.DestNode;
  h.OrigNode = m.OrigNode;
  h.Cost = m.Cost;
  h.OrigNet = m.OrigNet;
  h.DestNet = m.DestNet;
  h.DestZone = m.DestZone;
  h.OrigZone = m.OrigZone;
  h.DestPoint = m.DestPoint;
  h.OrigPoint = m.OrigPoint;
  h.ReplyTo = m.ReplyTo;
  h.Attribute = m.Attribute;
  h.NextReply = m.NextReply;
}

// ---- numbered names ----

bool MsgNumberOfName(std::string_view name, std::uint16_t& number) {
  // The number ends at the first dot; a name without a dot is taken whole.
  const std::size_t dot = name.find('.');
  std::string_view head = name.substr(0, dot);
  std::size_t i = 0;
  while (i < head.size() && head[i] == ' ') ++i;
  // An empty or blank head is no number, so ".MSG" is passed over instead of counting as 0.
  if (i == head.size()) return false;
  std::uint32_t n = 0;
  for (; i < head.size(); ++i) {
    if (head[i] < '0' || head[i] > '9') return false;
    // The number wraps at 16 bits: 65537.MSG gives 1. Two different names can therefore have the
    // same number.
    n = (n * 10 + static_cast<std::uint32_t>(head[i] - '0')) & 0xFFFF;
  }
  number = static_cast<std::uint16_t>(n);
  return true;
}

// Looks behind the last dot, ignoring case. MsgNumberOfName stops at the first dot, so
// "12.old.msg" passes both tests as number 12.
bool HasExtension(std::string_view name, std::string_view ext) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view e = name.substr(dot + 1);
  if (e.size() != ext.size()) return false;
  for (std::size_t i = 0; i < e.size(); ++i)
    if (UpCase(e[i]) != UpCase(ext[i])) return false;
  return true;
}

// Calls fn in the order the directory gives, which need not be by number. If the search finds
// nothing or fails, fn is not called and no error is reported.
void ForEachNumberedMsg(const std::string& dir, const std::function<void(const MsgDirEntry&)>& fn) {
  SearchRec s;
  for (IoResult code = FindFirst(dir + "*.*", kAttrAnyFile, s); code == kIoOk; code = FindNext(s)) {
    std::uint16_t n = 0;
    if (HasExtension(s.Name, "MSG") && MsgNumberOfName(s.Name, n)) fn({s.Name, n, s.Size});
  }
  CloseSearch(s);
}

// On entry number is the last one used, on success the one the file got. Numbers already taken are
// passed over; other errors return at once, with number at the value that was tried.
IoResult PlaceNumberedFile(const std::string& temp, const std::string& dir, std::uint16_t& number,
                               std::string_view ext, bool skipZero) {
  IoResult code = kIoFileExists;
  // The counter is wider than 16 bits because a 16-bit one could never exceed 0xFFFF and the loop
  // would not end. The 65536 tries go once round the numbers.
  for (std::uint32_t tries = 0; tries <= 0xFFFF; ++tries) {
    ++number;
    // After 65535 the number wraps to 0, which callers use for "no message", so with skipZero it
    // goes on to 1.
    if (number == 0 && skipZero) ++number;
    code = RenameNoReplace(temp, dir + std::to_string(number) + std::string(ext), false);
    if (code != kIoFileExists && code != kIoShareViolation) return code;
  }
  return code;
}

namespace {

bool g_unnamedMsgFiles = true;
// Registers a reset that puts the switch back to true, so a change made through SetUnnamedMsgFiles
// does not outlast a state reset.
[[maybe_unused]] const bool kUnnamedRegistered = RegisterStateReset([] { g_unnamedMsgFiles = true; });

}  // namespace

void SetUnnamedMsgFiles(bool allowed) { g_unnamedMsgFiles = allowed; }

// Prefers a file without a name, which leaves nothing behind in the directory if the program stops
// early. Where that fails or is switched off, a named temporary file is used. If both fail, the
// reason is kept for Place and the handle stays negative.
NewMsgFile::NewMsgFile(const std::string& dir) : dir_(dir) {
  if (g_unnamedMsgFiles) fd_ = CreateUnnamedFile(dir_, 0644);
  if (fd_ >= 0) return;
  fd_ = CreateTempFile(dir_, temp_, {.mode = 0644});
  if (fd_ < 0) {
    failure_ = IoResultFromErrno(errno, dir_ + "x");
    temp_.clear();
  }
}

NewMsgFile::~NewMsgFile() {
  if (fd_ >= 0) ::close(fd_);
  // A name still in temp_ means the file was not placed, since Place clears it on success.
  if (!temp_.empty()) IgnoreResult(EraseFile(temp_));
}

// Works once per object, because both ways close the handle; a later call finds fd_ negative and
// returns an error.
IoResult NewMsgFile::Place(std::uint16_t& number, std::string_view ext, bool skipZero) {
  if (fd_ < 0) return failure_ != kIoOk ? failure_ : kIoFileNotOpen;
  if (!temp_.empty()) {
    const int fd = fd_;
    fd_ = -1;
    // A named file is closed before it is moved, so a write error that shows up at the close keeps
    // it from getting a number.
    if (::close(fd) != 0) return IoResultFromErrno(errno, temp_);
    const IoResult code = PlaceNumberedFile(temp_, dir_, number, ext, skipZero);
    if (code == kIoOk) temp_.clear();
    return code;
  }
  IoResult code = kIoFileExists;
  for (std::uint32_t tries = 0; tries <= 0xFFFF; ++tries) {
    ++number;
    if (number == 0 && skipZero) ++number;
    // An unnamed file must be linked while its handle is open, as it disappears with the last
    // close. That is why this way closes after the loop and the other one before.
    code = LinkUnnamedFile(fd_, dir_ + std::to_string(number) + std::string(ext));
    if (code != kIoFileExists && code != kIoShareViolation) break;
  }
  const int fd = fd_;
  fd_ = -1;
  // A close error is reported only when the link succeeded, so it does not hide an earlier code.
  if (::close(fd) != 0 && code == kIoOk) code = IoResultFromErrno(errno, dir_);
  return code;
}

// ---- TMsgDir ----

TMsgDir::TMsgDir(std::string_view path) : path_(path) {
  // File names are appended to path_ directly, so it has to end in a separator; either slash is
  // accepted.
  if (path_.empty() || (path_.back() != '/' && path_.back() != '\\')) path_ += '/';
}

void TMsgDir::FindHighest() {
  highest_ = 0;
  lowerCase_ = false;
  bool any = false;
  ForEachNumberedMsg(path_, [&](const MsgDirEntry& e) {
    // The flag `any` lets a message numbered 0 count as the first find, which the comparison with
    // the initial 0 alone would miss.
    if (!any || e.Number > highest_) {
      any = true;
      highest_ = e.Number;
      // HasExtension ignores case, so the last three characters are compared exactly. The spelling
      // of the highest message decides how new names are written.
      lowerCase_ = HasExtension(e.Name, "msg") && e.Name.substr(e.Name.size() - 3) == "msg";
    }
  });
  scanned_ = true;
}

std::string TMsgDir::MsgFileName(std::uint16_t n) const {
  return path_ + std::to_string(n) + (lowerCase_ ? ".msg" : ".MSG");
}

// Returns the number given, or 0 on failure. The text goes into the file before it gets its
// numbered name, so other programs scanning the directory do not meet a half-written message.
std::uint16_t TMsgDir::AddMessage(const TMsgMessage& msg) {
  // The directory is scanned once. Afterwards highest_ is carried forward in memory, and numbers
  // taken by others in the meantime are passed over in Place.
  if (!scanned_) FindHighest();
  NewMsgFile file(path_);
  if (file.Handle() < 0) {
    ++highest_;  // the number is used up whatever follows
    return 0;
  }
  return AnswerAtEdge(
      '!', "Unable to write a message into " + path_,
      [&]() -> std::uint16_t {
        // The whole file in one write through the handle that made it.
        NetMail hdr;
        TMsgFile::MsgToHdr(msg, hdr);
        const auto head = RecordBytes(hdr);
        std::string bytes(reinterpret_cast<const char*>(head.data()), head.size());
        bytes += msg.Text;
        bytes += '\0';
        std::size_t done = 0;
        const int err = WriteAllBytes(file.Handle(), bytes.data(), bytes.size(), done);
        if (err != 0) RunTimeError(IoResultFromErrno(err, file.Name()), file.Name());
        const std::uint16_t first = highest_;
        if (file.Place(highest_, lowerCase_ ? ".msg" : ".MSG", true) != kIoOk) {
          // Place steps highest_ with each number it tries. If it failed before trying one, the
          // step is made here, so that a failed message uses up a number either way.
          if (highest_ == first) ++highest_;
          return 0;
        }
        return highest_;
      },
      [&] { ++highest_; });
}

// Reserves a number with an empty file and then opens that file for writing. Unlike AddMessage it
// reports failure by a run-time error, and the caller has to write the message itself.
std::unique_ptr<TMsgFile> TMsgDir::NewMessage() {
  if (!scanned_) FindHighest();
  std::string temp;
  const int fd = CreateTempFile(path_, temp, {.mode = 0644});
  if (fd < 0) {
    ++highest_;
    RunTimeError(IoResultFromErrno(errno, path_), path_);
  }
  ::close(fd);
  // The empty file takes its number by a move that never replaces anything.
  const IoResult code = PlaceNumberedFile(temp, path_, highest_, lowerCase_ ? ".msg" : ".MSG", true);
  if (code != kIoOk) {
    // The temporary file did not get its number, so it is removed before the error is raised.
    IgnoreResult(EraseFile(temp));
    RunTimeError(code, path_);
  }
  return TMsgFile::CreateNew(MsgFileName(highest_));
}

// Gives nullptr when the file has no attributes to report, which is how a missing message shows
// here. A file that exists but cannot be opened raises an error instead.
std::unique_ptr<TMsgFile> TMsgDir::OpenMessage(std::uint16_t n, bool readOnly) {
  const std::string name = ResolvedFileName(path_ + std::to_string(n) + ".MSG");
  if (GetFileAttrByName(name) == 0) return nullptr;
  return readOnly ? TMsgFile::OpenReadOnly(name) : TMsgFile::Open(name);
}

namespace {

// Whether a message is too old to keep. A message that cannot be opened is kept (it
// may be in use); one whose header is short counts as expired.
bool Expired(const std::string& name, TDateTime today, std::uint16_t maxAge, std::uint16_t maxRcvdAge,
             bool arrivalStamps) {
  std::unique_ptr<TMsgFile> f;
  const bool opened = AnswerAtEdge(
      '?', "Unable to read " + name + ", the message is kept",
      [&] {
        f = TMsgFile::OpenReadOnly(name);
        return true;
      },
      [] {});
  if (!opened) return false;
  if (!f->Valid()) return true;
  const TDateTime written = ParseMsgDate(f->Date());
  // An unreadable date parses to 0 and must not pass for a very old one, hence the first test.
  // Whole days are compared: with maxAge 30, an age of 30.6 days becomes 30 and the message stays,
  // while 31 days is too old.
  if (written > 0 && maxAge > 0 && std::trunc(today - written) > maxAge) return true;
  if (maxRcvdAge > 0 && arrivalStamps && f->HasAttr(kMsgAttrReceived)) {
    // A received message can carry its arrival time in the two point fields, the date half in
    // DestPoint and the time half in OrigPoint. Without arrivalStamps the fields are not read this
    // way.
    const auto stamp = static_cast<std::int32_t>((static_cast<std::uint32_t>(f->DestPoint()) << 16) |
                                                 f->OrigPoint());
    if (stamp > 0) {
      const TDateTime arrived = DosDateToDateTime(stamp);
      if (arrived > 0 && std::trunc(today - arrived) > maxRcvdAge) return true;
    }
  }
  return false;
}

// Gives a message's ReplyTo and NextReply the numbers `lookup` makes of them. The
// file is rewritten whole beside itself and renamed over. A file that cannot be
// read or rewritten keeps its old links, with one "?" line naming it, and false;
// the pack goes on with the next message. A file too short for a header has no
// links to change.
template <typename Lookup>
bool RelinkMessage(const std::string& dir, const std::string& name, const Lookup& lookup) {
  const std::string file = dir + name;
  std::string temp;
  return AnswerAtEdge(
      '?', "Unable to relink " + file + ", it keeps its old links",
      [&] {
        RecordFile in;
        in.Assign(file);
        Check(in.Open(1, kModeReadShared), file);
        const std::int64_t size = basefiles::FileSize(in);
        if (size < static_cast<std::int64_t>(kHdrSize)) return true;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        std::size_t got = 0;
        basefiles::ReadAt(in, 0, bytes.data(), bytes.size(), got);
        IgnoreResult(in.Close());
        // The file is written back whole from this buffer, so a short read has to stop here or the
        // end of the text would be lost.
        if (got != bytes.size()) RunTimeError(kErrDiskRead, file);
        NetMail hdr;
        std::memcpy(&hdr, bytes.data(), kHdrSize);
        const std::uint16_t replyTo = lookup(hdr.ReplyTo), nextReply = lookup(hdr.NextReply);
        // With both links unchanged the file is left alone, which spares a rewrite.
        if (replyTo == hdr.ReplyTo && nextReply == hdr.NextReply) return true;
        hdr.ReplyTo = replyTo;
        hdr.NextReply = nextReply;
        std::memcpy(bytes.data(), &hdr, kHdrSize);
        // The temporary file is made in the same directory, so the rename below stays within one
        // file system.
        const int fd = CreateTempFile(dir, temp, {.mode = 0644});
        if (fd < 0) RunTimeError(IoResultFromErrno(errno, dir), dir);
        RecordFile out = RecordFile::Adopt(fd, temp, 1);
        basefiles::WriteAt(out, 0, bytes.data(), bytes.size());
        // The data is synced before the rename. After a crash the name then leads to the old file
        // or to the complete new one, not to one with missing contents.
        basefiles::SyncFile(out);
        Check(out.Close(), temp);
        Check(RenameReplacing(temp, file), file);
        return true;
      },
      [&] {
        // The name is empty if the failure came before the temporary file was made.
        if (!temp.empty()) IgnoreResult(EraseFile(temp));
      });
}

}  // namespace

// A limit of 0 switches that limit off. Deleting comes first, then renumbering, then the links,
// because each step works on the table the one before it left.
void TMsgDir::Pack(TMsgPackStats& stats, std::int32_t now, std::uint16_t maxAge, std::uint16_t maxRcvdAge,
                   std::uint16_t maxMsgs, bool renumber, bool arrivalStamps) {
  stats = TMsgPackStats{};
  const bool purging = maxAge > 0 || maxRcvdAge > 0 || maxMsgs > 0;
  const TDateTime today = UnixSecsToDateTime(now);
  std::vector<TMsgEntry> table;
  table.reserve(64);
  ForEachNumberedMsg(path_, [&](const MsgDirEntry& e) { table.push_back({e.Number, e.Size, e.Name}); });
  if (table.empty()) return;
  // Purging takes the lowest numbers first and renumbering depends on ascending order. Equal
  // numbers keep the order in which the directory gave them.
  std::stable_sort(table.begin(), table.end(),
                   [](const TMsgEntry& a, const TMsgEntry& b) { return a.Number < b.Number; });
  stats.Total = static_cast<std::uint16_t>(table.size());
  for (const auto& e : table) stats.BytesBefore += e.Size;

  if (purging) {
    std::size_t remaining = table.size();
    std::vector<TMsgEntry> kept;
    kept.reserve(table.size());
    for (auto& e : table) {
      bool purge = false;
      // The surplus goes from the low end without a look at the dates. With 10 messages and
      // maxMsgs 4 the first six are deleted, and the age limits are then applied to the other
      // four.
      if (maxMsgs > 0 && remaining > maxMsgs) {
        purge = true;
      } else if (maxAge > 0 || maxRcvdAge > 0) {
        purge = Expired(path_ + e.Name, today, maxAge, maxRcvdAge, arrivalStamps);
      }
      if (purge) {
        IgnoreResult(EraseFile(path_ + e.Name));
        ++stats.Deleted;
        --remaining;
      } else {
        kept.push_back(std::move(e));
      }
    }
    table = std::move(kept);
  }
  stats.Kept = static_cast<std::uint16_t>(table.size());
  for (const auto& e : table) stats.BytesAfter += e.Size;

  if (renumber) {
    // Going upwards frees names before they are needed: 3, 5, 9 become 1, 2, 3, and 9 can take 3
    // because that message has already moved to 1.
    std::uint16_t next = 1;
    bool moved = false;
    // Old number to the number each kept message has now (its old one when the
    // rename failed), by old number.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> numbers;
    for (auto& e : table) {
      std::uint16_t placed = e.Number;
      if (e.Number != next) {
        // The extension is carried over as it is, so upper and lower case names keep their
        // spelling.
        const std::string ext = e.Name.substr(e.Name.rfind('.'));
        const std::string name = std::to_string(next) + ext;
        if (RenameNoReplace(path_ + e.Name, path_ + name, false) == kIoOk) {
          moved = true;
          placed = next;
          e.Name = name;
        }
      }
      numbers.emplace_back(e.Number, placed);
      // Steps on even when the rename failed, so a later message is not sent to the name that has
      // just been refused.
      ++next;
    }
    // The new names survive a crash once the directory is synced, once for all of them.
    if (moved) IgnoreResult(SyncDirectoryOf(path_ + "."));
    // Replies name messages by number: the links follow the messages they name, and a
    // link to a message that is gone becomes 0.
    if (moved) {
      const auto lookup = [&numbers](std::uint16_t old) -> std::uint16_t {
        if (old == 0) return 0;
        // The pairs are in order of the old number, as a binary search requires. In the example of
        // 3, 5, 9 a link to 5 becomes 2 and a link to 4 becomes 0.
        auto it = std::lower_bound(numbers.begin(), numbers.end(), std::make_pair(old, std::uint16_t{0}));
        return it != numbers.end() && it->first == old ? it->second : 0;
      };
      // A message that fails keeps its links; its line is in the log.
      for (const auto& e : table) (void)RelinkMessage(path_, e.Name, lookup);
    }
  }
  // Deleting and renumbering may have lowered the highest number, so it is read anew before the
  // next message is added.
  FindHighest();
}

// ---- dates ----

std::uint8_t MsgMonthNumber(std::string_view text) {
  static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  // Three letters decide, in either case; shorter or unknown text gives 0, which ParseMsgDate
  // takes as no date.
  if (text.size() < 3) return 0;
  std::string m;
  for (std::size_t i = 0; i < 3; ++i) m += UpCase(text[i]);
  for (std::uint8_t i = 0; i < 12; ++i)
    if (m == kMonths[i]) return static_cast<std::uint8_t>(i + 1);
  return 0;
}

// Checks the day against the length of the month, so 29 February passes in leap years only. On
// false the result is left unchanged.
bool EncodeMsgDate(int year, int month, int day, TDateTime& result) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int monthDays = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > monthDays) return false;
  // Days from the civil date (proleptic Gregorian), counted from 1970-01-01.
  const int y = month <= 2 ? year - 1 : year;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  // Months count from March, which puts the leap day at the end of the counting year; January and
  // February belong to the year before. For 1 January 2026: y 2025, era 5, yoe 25, mp 10, doy 306,
  // doe 9437, days 20454, result 46023.
  const int mp = (month + 9) % 12;
  const int doy = (153 * mp + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long days = static_cast<long>(era) * 146097 + doe - 719468;
  result = static_cast<TDateTime>(days) + kUnixEpochDays;
  return true;
}

// The reverse of EncodeMsgDate, with the time of day dropped by floor. 46023 gives era 5, doe
// 9437, yoe 25, doy 306 and mp 10, which is 1 January 2026.
void DecodeMsgDate(TDateTime date, int& year, int& month, int& day) {
  // The civil date of a day count from 1970-01-01 (proleptic Gregorian).
  const long z = static_cast<long>(std::floor(date - kUnixEpochDays)) + 719468;
  // Division in C++ rounds towards zero; the offset makes it round down for days before the first
  // era.
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

void DecodeMsgTime(TDateTime date, int& hour, int& minute, int& second) {
  const double frac = date - std::floor(date);
  // Rounds to the nearest second, as a fraction of a day is seldom exact. The cap keeps a time
  // just before midnight at 23:59:59 instead of 24:00:00.
  const long secs = std::min(86399L, static_cast<long>(std::floor(frac * 86400.0 + 0.5)));
  hour = static_cast<int>(secs / 3600);
  minute = static_cast<int>(secs / 60 % 60);
  second = static_cast<int>(secs % 60);
}

// Two characters read as an unsigned number with leading blanks allowed.
bool ReadDateNumber(std::string_view s, int& value) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  // Blanks alone are no number. Only leading blanks are passed over: " 1" gives 1, but "1 " fails
  // at the blank.
  if (i == s.size()) return false;
  value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

TDateTime ParseMsgDate(std::string_view text) {
  // Expects day, month and year at 0, 3 and 7, as in "01 Jan 26". The time behind them is ignored,
  // and 0 stands for a date that cannot be used.
  if (text.size() < 9) return 0;
  int day = 0, year = 0;
  if (!ReadDateNumber(text.substr(0, 2), day)) return 0;
  const int month = MsgMonthNumber(text.substr(3, 3));
  if (month == 0) return 0;
  if (!ReadDateNumber(text.substr(7, 2), year)) return 0;
  // Two digits cover 1980 to 2079: 79 becomes 2079 and 80 becomes 1980.
  year += year < 80 ? 2000 : 1900;
  TDateTime d = 0;
  return EncodeMsgDate(year, month, day, d) ? d : 0;
}

TDateTime DosDateToDateTime(std::int32_t stamp) {
  // The upper half holds the date: 5 bits of day, 4 of month and 7 of years since 1980. 0x5C21
  // gives day 1, month 1 and 46 years, so 1 January 2026. The time in the lower half is dropped.
  const std::uint32_t date = static_cast<std::uint32_t>(stamp) >> 16;
  const int day = static_cast<int>(date & 31);
  const int month = static_cast<int>((date >> 5) & 15);
  const int year = static_cast<int>(date >> 9) + 1980;
  if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
  TDateTime d = 0;
  return EncodeMsgDate(year, month, day, d) ? d : 0;
}

// The whole part counts days and the fraction is the time of day: 86400 seconds give 25570.0.
TDateTime UnixSecsToDateTime(std::int64_t seconds) {
  return static_cast<TDateTime>(seconds) / 86400.0 + kUnixEpochDays;
}

}  // namespace tvx
