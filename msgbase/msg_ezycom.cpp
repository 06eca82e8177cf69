/*
 * Reads, extends and packs a message area held in two files: fixed-size headers, and texts that
 * the headers point to by offset and length. A message's number is its header's position plus 1,
 * so packing renumbers messages. Changes to the area run under an update lock on the header file,
 * with OpenMode handed over as the way to reopen the files. Three further files in the base
 * directory are shared by all areas and hold counts, export flags and name look-up entries;
 * UpdateShared changes them under their own lock and swallows failures. Adding a message does not
 * touch them, so callers update them separately, while Pack brings the counts and look-up entries
 * into line itself.
 */
#include "msgbase/msg_ezycom.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "common/base/runerror.h"
#include "common/crc32.h"
#include "common/filehelpers.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/strings.h"
#include "msgbase/basefiles.h"

namespace tvx {

using namespace basefiles;

namespace {

constexpr const char* kCountName = "MSGCOUNT.BBS";
constexpr const char* kExportName = "MSGEXPRT.BBS";
constexpr const char* kFastName = "MSGFAST.BBS";
// The shared files by their place in TEzyComBase::shared_.
constexpr const char* kSharedNames[] = {kCountName, kExportName, kFastName};
// Each index picks both a name in kSharedNames and a handle in shared_, so the order must stay the
// same in both.
constexpr std::size_t kCountFile = 0, kExportFile = 1, kFastFile = 2;

// The width is a minimum: 7 with width 3 gives "007", while a longer number is not cut.
std::string ZeroPadded(unsigned value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*u", width, value);
  return buf;
}

// The backup of an area file: its name with the extension ".BAK", in the case of
// the extension it had.
std::string BackupName(const std::string& name) {
  std::string dir, base, ext;
  SplitPath(name, dir, base, ext);
  // One small letter is enough: ".bbs" and ".Bbs" both give ".bak", while ".BBS" or no extension
  // gives ".BAK".
  const bool lower = !ext.empty() && ext != UpStr(ext);
  return dir + base + (lower ? ".bak" : ".BAK");
}

// Opens the shared file dir + name read/write (deny-write), creating it when it is
// missing (exclusively), with its update lock held on the file its name names now.
// False when it cannot be had.
bool OpenLockedShared(const std::string& dir, std::string_view name, RecordFile& f,
                      std::optional<UpdateLock>& lock, std::int64_t& size) {
  const BaseUpdateSettings& st = BaseUpdateState();
  // At least one attempt is made, even when the setting is zero or negative.
  int tries = std::max(st.lockTries, 1);
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (attempt > 0 && st.wait) st.wait(1);
    // A retry starts from nothing: the lock goes first, because it sits on the file that is closed
    // next.
    lock.reset();
    if (f.IsOpen()) IgnoreResult(f.Close());
    const std::string file = TEzyComBase::ResolveName(dir, name);
    f.Assign(file);
    const IoResult r = IsRegularFile(file) ? f.Open(1, kOpenReadWrite | kShareDenyWrite) : f.CreateNew(1, 0666);
    // Both results can pass: another program has the file open, or it created the file between the
    // look and CreateNew. The next attempt then opens what is there. Other errors end the search
    // at once.
    if (r == kIoShareViolation || r == kIoFileExists) continue;
    if (r != kIoOk) return false;
    lock.emplace(f);
    if (!lock->held()) return false;
    // Between the open and the lock another program may have put a new file under this name, as
    // Pack does with the look-up file. Writing to the old one would be lost, so the loop opens the
    // name again.
    if (StillCurrent({&f}, &size)) return true;
  }
  lock.reset();
  return false;
}

}  // namespace

TEzyComBase::TEzyComBase(std::string baseDir, std::uint16_t area, std::uint8_t format)
    : BaseDir(std::move(baseDir)), Area(area), Format(format) {
  if (BaseDir.size() > 255) BaseDir.resize(255);
  // An empty directory stays empty and so means the current one; adding a slash would turn it into
  // the root. The slash comes after the cut, so the path can reach 256 characters.
  if (!BaseDir.empty() && BaseDir.back() != '/') BaseDir += '/';
}

TEzyComBase::~TEzyComBase() { Close(); }

std::string TEzyComBase::ResolveName(const std::string& dir, std::string_view name) {
  return ResolveBaseName(dir, name, true);
}

// Areas are grouped by hundreds: 1 to 100 lie in "AREA1", 101 to 200 in "AREA2". Adding 65535
// modulo 65536 subtracts 1 in 16-bit arithmetic, which takes area 0 to 65535.
std::string TEzyComBase::AreaDirName(std::uint16_t area) {
  return "AREA" + std::to_string((static_cast<unsigned>(area) + 65535u) % 65536u / 100u + 1u);
}

// Gives the place within the hundred, from 1 to 100: area 100 gives 100 and area 101 gives 1
// again.
std::uint16_t TEzyComBase::FileNumber(std::uint16_t area) {
  return static_cast<std::uint16_t>((static_cast<unsigned>(area) + 65535u) % 65536u % 100u + 1u);
}

// Area 205 has file number 5, so format 4 gives "MSGH005.BBS" and other formats "MH00005.BBS".
// TextFileName must follow the same numbering, or headers and texts would part.
std::string TEzyComBase::HeaderFileName(std::uint8_t format, std::uint16_t area) {
  return format == 4 ? "MSGH" + ZeroPadded(FileNumber(area), 3) + ".BBS" : "MH" + ZeroPadded(FileNumber(area), 5) + ".BBS";
}

std::string TEzyComBase::TextFileName(std::uint8_t format, std::uint16_t area) {
  return format == 4 ? "MSGT" + ZeroPadded(FileNumber(area), 3) + ".BBS" : "MT" + ZeroPadded(FileNumber(area), 5) + ".BBS";
}

std::string TEzyComBase::AreaDir() const { return BaseDir + AreaDirName(Area) + "/"; }

bool TEzyComBase::OpenReadOnly() { return OpenMode(true); }

bool TEzyComBase::Open() { return OpenMode(false); }

bool TEzyComBase::OpenMode(bool readOnly) {
  if (IsOpen) Close();
  ReadOnly = readOnly;
  // Area 0 names no area: the numbering would wrap to "AREA656".
  if (Area == 0) return false;
  return AnswerAtEdge(
      '!', kOpenFailed,
      [&] {
        const std::string dir = AreaDir();
        // Only an open for writing creates the directory and files; a read-only open of a missing
        // area fails and leaves the disk as it was.
        if (!readOnly) {
          if (!DirExists(dir) && !ForceDirectoryPath(dir)) return false;
          for (const std::string& name : {HeaderFileName(), TextFileName()}) {
            if (IsRegularFile(ResolveName(dir, name))) continue;
            // Created exclusively: a file another program made meanwhile is kept.
            RecordFile f(dir + name);
            const IoResult r = f.CreateNew(1, 0666);
            if (r != kIoOk && r != kIoFileExists) return false;
            if (f.IsOpen() && f.Close() != kIoOk) return false;
          }
        }
        if (!OpenBaseFiles(
                {{&HdrFile, ResolveName(dir, HeaderFileName())}, {&TxtFile, ResolveName(dir, TextFileName())}},
                readOnly)) {
          // One of the two files may have been opened already, and a half-open base must not
          // remain.
          Close();
          return false;
        }
        IsOpen = true;
        return true;
      },
      [&] { Close(); });
}

// Each file is checked on its own, so this also serves after a partly failed open and may be
// called repeatedly.
void TEzyComBase::Close() {
  for (RecordFile* f : {&HdrFile, &TxtFile})
    if (f->IsOpen()) IgnoreResult(f->Close());
  CloseShared();
  IsOpen = false;
}

void TEzyComBase::CloseShared() {
  for (RecordFile& f : shared_)
    if (f.IsOpen()) IgnoreResult(f.Close());
}

// Counts under the update lock, so an add in progress is not seen halfway and replaced files can
// be reopened first. Count, by contrast, just looks at the size of the handle it has. Both ignore
// a partial record at the end, and this one leaves 0 when it fails.
bool TEzyComBase::CurrentCount(std::int32_t& count) {
  count = 0;
  if (!IsOpen || !HdrFile.IsOpen() || !TxtFile.IsOpen()) return false;
  std::optional<UpdateLock> lock;
  std::int64_t sizes[2] = {0, 0};
  if (!LockCurrentFiles(lock, HdrFile, {&HdrFile, &TxtFile}, [this] { return OpenMode(ReadOnly); }, sizes))
    return false;
  count = static_cast<std::int32_t>(std::min<std::int64_t>(sizes[0] / kHdrSize, INT32_MAX));
  return true;
}

std::int32_t TEzyComBase::Count() const {
  if (!HdrFile.IsOpen()) return 0;
  return static_cast<std::int32_t>(std::min<std::int64_t>(FileSize(HdrFile) / kHdrSize, INT32_MAX));
}

bool TEzyComBase::ReadHdr(std::int32_t i, EzyMsgHdrRecord& hdr) {
  return ReadRecordAt(HdrFile, std::int64_t{i} * kHdrSize, hdr);
}

// Overwrites an existing header and never lengthens the file: an index whose record does not lie
// wholly inside is silently ignored. The index counts from 0, as in ReadHdr.
void TEzyComBase::WriteHdr(std::int32_t i, const EzyMsgHdrRecord& hdr) {
  if (!HdrFile.IsOpen() || ReadOnly || i < 0) return;
  const std::int64_t at = std::int64_t{i} * kHdrSize;
  if (FileSize(HdrFile) < at + kHdrSize) return;
  WriteAt(HdrFile, at, &hdr, sizeof hdr);
}

std::string TEzyComBase::ReadText(std::int32_t start, std::int32_t length) {
  std::string text;
  if (!TxtFile.IsOpen() || length <= 0 || start < 0) return text;
  const std::int64_t size = FileSize(TxtFile);
  // The length comes from a header that may be damaged, so it is held to the file's end: start 90
  // and length 20 in a file of 100 bytes read 10.
  const std::int64_t n = std::min<std::int64_t>(length, size - start);
  if (n < 1) return text;
  text.resize(static_cast<std::size_t>(n));
  std::size_t got = 0;
  ReadAt(TxtFile, start, text.data(), text.size(), got);
  text.resize(got);
  // Drops the zero byte that AddMessage stores after the text and counts in TextLength. A text cut
  // short may lack it, hence the test.
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// The result is cleared first, so a failed read leaves no fields of an earlier message. A text
// that is short or missing does not make the read fail; only the header can.
bool TEzyComBase::ReadMessage(std::int32_t i, TEzyComMessage& msg) {
  msg = TEzyComMessage{};
  EzyMsgHdrRecord h{};
  if (!ReadHdr(i, h)) return false;
  msg.Number = static_cast<std::uint16_t>(i + 1);
  msg.Area = Area;
  msg.From = h.FromName.str();
  msg.To = h.ToName.str();
  msg.Subject = h.Subject.str();
  msg.PostDate = h.PostDate;
  msg.Date2 = h.Date2;
  msg.MsgAttr = h.MsgAttr;
  msg.Attr2 = h.Attr2;
  msg.Attr3 = h.Attr3;
  msg.Cost = h.Cost;
  msg.Word1 = h.Word1;
  msg.Word2 = h.Word2;
  msg.OrigZone = h.OrigAddr.Zone;
  msg.OrigNet = h.OrigAddr.Net;
  msg.OrigNode = h.OrigAddr.Node;
  msg.OrigPoint = h.OrigAddr.Point;
  msg.DestZone = h.DestAddr.Zone;
  msg.DestNet = h.DestAddr.Net;
  msg.DestNode = h.DestAddr.Node;
  msg.DestPoint = h.DestAddr.Point;
  msg.Text = ReadText(h.TextStart, h.TextLength);
  return true;
}

bool TEzyComBase::AddMessage(TEzyComMessage& msg, EzyMsgHdrRecord* written) {
  if (!IsOpen || ReadOnly || !HdrFile.IsOpen() || !TxtFile.IsOpen()) return false;
  // The stored length is one more than the text and must still fit 32 signed bits.
  if (msg.Text.size() >= static_cast<std::size_t>(INT32_MAX)) return false;
  std::optional<UpdateLock> lock;
  // Sizes as they are under the lock: another program may have added.
  std::int64_t sizes[2] = {0, 0};
  if (!LockCurrentFiles(lock, HdrFile, {&HdrFile, &TxtFile}, [this] { return OpenMode(false); }, sizes))
    return false;
  const std::int64_t hdrSize = sizes[0], txtSize = sizes[1];
  // TextStart is a signed 32-bit offset, so the text file must end within INT32_MAX with the new
  // text and its zero byte included.
  if (txtSize > INT32_MAX - static_cast<std::int64_t>(msg.Text.size()) - 1) return false;
  // The new header goes where Count puts it; a partial record there (damage) is kept
  // to be put back should the add fail.
  const std::int64_t at = hdrSize / kHdrSize * kHdrSize;
  if (at / kHdrSize >= 65535) return false;  // the number would not fit
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(hdrSize - at));
  std::size_t got = 0;
  if (!tail.empty()) ReadAt(HdrFile, at, tail.data(), tail.size(), got);

  EzyMsgHdrRecord h{};
  h.Word1 = msg.Word1;
  h.Word2 = msg.Word2;
  h.TextStart = static_cast<std::int32_t>(txtSize);
  // The closing zero byte counts: "Hello" is stored with length 6.
  h.TextLength = static_cast<std::int32_t>(msg.Text.size() + 1);
  h.DestAddr.Zone = msg.DestZone;
  h.DestAddr.Net = msg.DestNet;
  h.DestAddr.Node = msg.DestNode;
  h.DestAddr.Point = msg.DestPoint;
  h.OrigAddr.Zone = msg.OrigZone;
  h.OrigAddr.Net = msg.OrigNet;
  h.OrigAddr.Node = msg.OrigNode;
  h.OrigAddr.Point = msg.OrigPoint;
  h.Cost = msg.Cost;
  h.MsgAttr = msg.MsgAttr;
  h.Attr2 = msg.Attr2;
  h.Attr3 = msg.Attr3;
  h.PostDate = msg.PostDate;
  h.Date2 = msg.Date2;
  h.ToName = msg.To;
  h.FromName = msg.From;
  h.Subject = msg.Subject;
  try {
    std::string stored = msg.Text;
    stored.push_back('\0');
    // The text goes first, so that no header is ever written for a text that is not there yet.
    WriteAt(TxtFile, txtSize, stored.data(), stored.size());
    WriteAt(HdrFile, at, &h, sizeof h);
  } catch (const RunError&) {
    // Leave no debris: both files back to what they were.
    try {
      CutTo(TxtFile, txtSize);
      CutTo(HdrFile, at);
      // The new header may have overwritten the partial record, so its old bytes come back from
      // the copy taken before.
      if (!tail.empty()) WriteAt(HdrFile, at, tail.data(), got);
      CutTo(HdrFile, hdrSize);
    } catch (const RunError&) {
      // The first failure is the one to report.
    }
    throw;
  }
  msg.Number = static_cast<std::uint16_t>(at / kHdrSize + 1);
  msg.Area = Area;
  // AddFastEntries recognises a message by such a header, even after a pack has moved it.
  if (written) *written = h;
  return true;
}

// Runs one change on a shared file under its update lock, passing the file and its size. The
// handle is either the one kept in shared_ or a local one closed after the change. Area 0 is
// refused because offsets are counted from area - 1.
template <typename Update>
void TEzyComBase::UpdateShared(std::size_t which, Update update) {
  if (Area == 0) return;
  try {
    RecordFile own;
    RecordFile& f = KeepSharedOpen ? shared_[which] : own;
    std::optional<UpdateLock> lock;
    // A file kept open serves while its name still names it; else it is opened anew.
    // Its size as it is under the lock comes with the look.
    std::int64_t size = 0;
    bool ready = false;
    if (f.IsOpen()) {
      lock.emplace(f);
      if (!lock->held()) return;
      // A kept handle may point to a file that has since been replaced; if so, ready stays false
      // and OpenLockedShared starts again from the name.
      ready = StillCurrent({&f}, &size);
    }
    if (!ready && !OpenLockedShared(BaseDir, kSharedNames[which], f, lock, size)) return;
    update(f, size);
    lock.reset();
    if (!KeepSharedOpen) IgnoreResult(f.Close());
  } catch (const std::exception&) {
    // A shared file that cannot be updated is left as it is.
  }
}

namespace {

// Zero bytes appended in pairs until the file holds `need` bytes.
void FillPairs(RecordFile& f, std::int64_t size, std::int64_t need) {
  if (size >= need) return;
  // The gap is rounded up to an even number: size 5 and need 8 leave a gap of 3, so 4 bytes are
  // added and the file ends at 9.
  const std::vector<std::uint8_t> zeros(static_cast<std::size_t>((need - size + 1) / 2 * 2), 0);
  WriteAt(f, size, zeros.data(), zeros.size());
}

// The area's word of "MSGCOUNT.BBS".
void WriteCount(RecordFile& f, std::int64_t size, std::uint16_t area, std::uint16_t count) {
  // Two bytes per area, counted from area 1: area 3 lies at offset 4 and needs a file of at least
  // 6 bytes.
  const std::int64_t at = (std::int64_t{area} - 1) * 2;
  FillPairs(f, size, at + 2);
  const Word16 w = count;
  WriteAt(f, at, &w, sizeof w);
}

}  // namespace

// Stores the count it is given rather than adding to the old one, so the caller supplies the
// area's full total.
void TEzyComBase::SetMsgCount(std::uint16_t count) {
  UpdateShared(kCountFile, [&](RecordFile& f, std::int64_t size) { WriteCount(f, size, Area, count); });
}

void TEzyComBase::SetExportFlag(bool flag) {
  UpdateShared(kExportFile, [&](RecordFile& f, std::int64_t size) {
    const std::int64_t at = std::int64_t{Area} - 1;
    // One byte per area. With 3 bytes on file, area 10 lies at offset 9, so 7 zeros are added and
    // the areas between read as not flagged.
    if (size < at + 1) {
      const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(at + 1 - size), 0);
      WriteAt(f, size, zeros.data(), zeros.size());
    }
    const std::uint8_t b = flag ? 1 : 0;
    WriteAt(f, at, &b, 1);
  });
}

EzyMsgFastRecord TEzyComBase::FastEntry(std::string_view name, std::uint16_t msgNum) const {
  EzyMsgFastRecord e{};
  e.NameCrc = NameCrc(name);
  e.Area = Area;
  e.MsgNum = msgNum;
  return e;
}

void TEzyComBase::AddFastEntry(std::string_view name, std::uint16_t msgNum) {
  const EzyMsgFastRecord e = FastEntry(name, msgNum);
  // The size was taken under the lock, so writing there appends after whatever other programs have
  // added.
  UpdateShared(kFastFile, [&](RecordFile& f, std::int64_t size) { WriteAt(f, size, &e, sizeof e); });
}

namespace {

// Whether a header is of the message another was written for: what a pack keeps of
// a message, where its text lies aside, and what marking it read or received
// leaves alone.
bool SameMessage(const EzyMsgHdrRecord& a, const EzyMsgHdrRecord& b) {
  return a.TextLength.get() == b.TextLength.get() && a.PostDate.get() == b.PostDate.get() &&
         a.ToName.view() == b.ToName.view() && a.FromName.view() == b.FromName.view() &&
         a.Subject.view() == b.Subject.view() &&
         std::memcmp(&a.DestAddr, &b.DestAddr, sizeof a.DestAddr) == 0 &&
         std::memcmp(&a.OrigAddr, &b.OrigAddr, sizeof a.OrigAddr) == 0;
}

}  // namespace

// Writes the look-up entries of several earlier adds in one go. Since a pack may have renumbered
// the area in the meantime, each message is first searched for by its header, and its entry gets
// the number it has now.
void TEzyComBase::AddFastEntries(const std::vector<EzyOwedFastEntry>& owed) {
  if (owed.empty() || Area == 0 || !IsOpen || !HdrFile.IsOpen() || !TxtFile.IsOpen()) return;
  try {
    std::vector<EzyMsgFastRecord> entries;
    std::optional<UpdateLock> lock;
    std::int64_t sizes[2] = {0, 0};
    if (!LockCurrentFiles(
            lock, HdrFile, {&HdrFile, &TxtFile}, [this] { return OpenMode(ReadOnly); }, sizes)) {
      // While another program holds the area, the entries as the adds numbered
      // them, as single posts write them.
      for (const EzyOwedFastEntry& o : owed) entries.push_back(o.entry);
    } else {
      const std::int64_t headers = sizes[0] / kHdrSize;
      // The headers from the first owed message's place to the last one's, where
      // the adds put them; all of them once one is not found there.
      std::int64_t from = headers;
      for (const EzyOwedFastEntry& o : owed) from = std::min<std::int64_t>(from, o.entry.MsgNum.get() - 1);
      // A message number of 0 would give place -1, so the start is held at 0.
      from = std::max<std::int64_t>(from, 0);
      std::vector<EzyMsgHdrRecord> held;
      auto readFrom = [&](std::int64_t first) {
        held.assign(static_cast<std::size_t>(headers - first), EzyMsgHdrRecord{});
        std::size_t got = 0;
        if (!held.empty()) ReadAt(HdrFile, first * kHdrSize, held.data(), held.size() * kHdrSize, got);
        // Only whole records that were really read stay, so last() never points at an empty
        // filler.
        held.resize(got / kHdrSize);
        from = first;
      };
      readFrom(from);
      // A pack keeps the order of what it keeps and moves messages only to lower
      // numbers: each message is looked for from its own place down to the one
      // after the message found before it.
      auto at = [&](std::int64_t i) -> const EzyMsgHdrRecord& {
        return held[static_cast<std::size_t>(i - from)];
      };
      auto last = [&] { return from + static_cast<std::int64_t>(held.size()) - 1; };
      std::int64_t next = 0;
      for (const EzyOwedFastEntry& o : owed) {
        const std::int64_t place = o.entry.MsgNum.get() - 1;
        std::int64_t found = -1;
        // at() checks no range, so the place is tested first. It cannot lie below from, which is
        // the lowest owed place or 0. The equal TextStart tells an unmoved message from a twin
        // with the same names, subject and date.
        if (place >= next && place <= last() && SameMessage(at(place), o.header) &&
            at(place).TextStart.get() == o.header.TextStart.get())
          found = place;
        if (found < 0) {
          if (from > 0) readFrom(0);
          // Say messages 8 and 9 are owed and a pack removed three before them. The search for 8
          // goes down from there and finds it as 5; the one for 9 then stops short of 5 and finds
          // 6. Starting no lower than next keeps two owed entries from sharing one header.
          for (std::int64_t i = std::min(place, last()); i >= next; --i)
            if (SameMessage(at(i), o.header)) {
              found = i;
              break;
            }
        }
        // A message that is gone gets no entry, nor does one whose number would not fit 16 bits.
        if (found < 0 || found >= 65535) continue;
        EzyMsgFastRecord e = o.entry;
        e.MsgNum = static_cast<std::uint16_t>(found + 1);
        entries.push_back(e);
        next = found + 1;
      }
      // The area is let go before the shared file is locked, as in Pack, so neither method waits
      // for one lock while holding the other.
      lock.reset();
    }
    if (entries.empty()) return;
    UpdateShared(kFastFile, [&](RecordFile& f, std::int64_t size) {
      WriteAt(f, size, entries.data(), entries.size() * sizeof(EzyMsgFastRecord));
    });
  } catch (const std::exception&) {
    // Like every shared-file update: left as it is when it cannot be updated.
  }
}

// Rewrites the area without deleted messages, those older than MaxAge days and the earliest ones
// beyond MaxMsgs; a limit of 0 is off. New files are built beside the old ones and switched in
// only when complete. On failure the work files are dropped, the base is closed and the error is
// passed on.
void TEzyComBase::Pack(TEzyComPackStats& stats, std::uint16_t MaxAge, std::uint16_t MaxMsgs, bool KeepBackup,
                       TDateTime Now) {
  stats = TEzyComPackStats{};
  if (!IsOpen || ReadOnly) return;
  std::optional<UpdateLock> lock;
  if (!LockCurrentFiles(lock, HdrFile, {&HdrFile, &TxtFile}, [this] { return OpenMode(false); })) return;
  const std::int64_t hdrSize = FileSize(HdrFile), txtSize = FileSize(TxtFile);
  const std::int64_t headers = hdrSize / kHdrSize;
  stats.BytesBefore = hdrSize + txtSize;
  stats.Total = static_cast<std::int32_t>(std::min<std::int64_t>(headers, INT32_MAX));

  // The messages not marked deleted are counted beforehand, because the second pass must know at
  // each one how many are still to come.
  std::int64_t remaining = 0;
  {
    Reader r(HdrFile, 0, headers * kHdrSize);
    EzyMsgHdrRecord h{};
    while (r.Read(&h, sizeof h) == sizeof h)
      if (!IsDeleted(h.MsgAttr)) ++remaining;
  }

  // The names are copied because they are still needed after Close, to remove the backups.
  const std::string hdrName = HdrFile.Name(), txtName = TxtFile.Name();
  RecordFile work[2];
  // New number of each old position (0: not kept), for the look-up entries.
  std::vector<std::uint32_t> newNumber;
  newNumber.reserve(static_cast<std::size_t>(headers));
  try {
    CheckIo(CreateWork(work[0], hdrName), work[0].Name());
    CheckIo(CreateWork(work[1], txtName), work[1].Name());
    Writer hdrOut(work[0]), txtOut(work[1]);
    Reader r(HdrFile, 0, headers * kHdrSize);
    Reader text(TxtFile, 0, txtSize);
    std::vector<std::uint8_t> piece(2048);
    EzyMsgHdrRecord h{};
    while (r.Read(&h, sizeof h) == sizeof h) {
      if (IsDeleted(h.MsgAttr)) {
        ++stats.Deleted;
        newNumber.push_back(0);
        continue;
      }
      bool drop = false;
      if (MaxAge > 0) {
        const TDateTime d = DosToDateTime(h.PostDate);
        // An unreadable date decodes to 0 and never ages a message out. Only whole days count:
        // with MaxAge 30, a message 30.9 days old stays and one of 31 days goes.
        drop = d > 0 && std::trunc(Now - d) > MaxAge;
      }
      // Here remaining includes this message and those after it. With 5 left and MaxMsgs 3, the
      // messages at 5 and 4 go and the last three stay. Messages dropped by age lower the number
      // too.
      if (!drop && MaxMsgs > 0 && remaining > MaxMsgs) drop = true;
      --remaining;
      if (drop) {
        ++stats.Purged;
        newNumber.push_back(0);
        continue;
      }
      ++stats.Kept;
      // With the second and third of five messages dropped, the table reads 1, 0, 0, 2, 3.
      newNumber.push_back(static_cast<std::uint32_t>(stats.Kept));
      const std::int64_t newStart = txtOut.size();
      std::int64_t left = h.TextLength;
      if (h.TextStart >= 0) {
        text.Seek(h.TextStart);
        if (text.pos() != h.TextStart) left = 0;
      } else {
        left = 0;
      }
      while (left > 0) {
        const std::size_t n = text.Read(piece.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, 2048)));
        if (n == 0) break;
        txtOut.Write(piece.data(), n);
        left -= static_cast<std::int64_t>(n);
      }
      h.TextStart = static_cast<std::int32_t>(newStart);
      hdrOut.Write(&h, sizeof h);
    }
    // What the writers still buffer must reach the files before they are synced and measured, and
    // all of it must be on disk before the new files take over the names.
    hdrOut.Flush();
    txtOut.Flush();
    for (RecordFile& w : work) {
      SyncFile(w);
      stats.BytesAfter += FileSize(w);
    }
    for (RecordFile& w : work) CheckIo(w.Close(), w.Name());
    SwitchFiles({{hdrName, work[0].Name(), BackupName(hdrName)}, {txtName, work[1].Name(), BackupName(txtName)}});
  } catch (const RunError&) {
    for (RecordFile& w : work) DropWork(w);
    lock->Release();
    Close();
    throw;
  }
  // The lock sits on HdrFile, so it is released before that file is closed. The open handles
  // belong to the files just replaced, so the base must be closed and reopened.
  lock->Release();
  Close();
  if (!KeepBackup) {
    IgnoreResult(EraseFile(BackupName(hdrName)));
    IgnoreResult(EraseFile(BackupName(txtName)));
  }

  // The shared files follow the area's new numbering.
  SetMsgCount(static_cast<std::uint16_t>(std::min<std::int32_t>(stats.Kept, 65535)));
  try {
    RecordFile f;
    std::optional<UpdateLock> fastLock;
    std::int64_t size = 0;
    // The file is looked for first because OpenLockedShared would create a missing one, and
    // without entries there is nothing to renumber.
    if (Area != 0 && IsRegularFile(ResolveName(BaseDir, kFastName)) &&
        OpenLockedShared(BaseDir, kFastName, f, fastLock, size)) {
      RecordFile out;
      try {
        CheckIo(CreateWork(out, f.Name()), out.Name());
        Writer w(out);
        Reader r(f, 0, size);
        EzyMsgFastRecord e{};
        while (r.Read(&e, sizeof e) == sizeof e) {
          if (e.Area == Area) {
            const std::size_t old = e.MsgNum;
            // Numbers of 0 or beyond the old header count are in no table slot and get 0, like
            // messages not kept; their entries are left out. Entries of other areas are copied
            // unchanged.
            const std::uint32_t now = old >= 1 && old <= newNumber.size() ? newNumber[old - 1] : 0;
            if (now == 0 || now > 65535) continue;
            e.MsgNum = static_cast<std::uint16_t>(now);
          }
          w.Write(&e, sizeof e);
        }
        std::vector<std::uint8_t> rest(static_cast<std::size_t>(r.left()));
        const std::size_t n = r.Read(rest.data(), rest.size());
        if (n > 0) w.Write(rest.data(), n);
        w.Flush();
        SyncFile(out);
        CheckIo(out.Close(), out.Name());
        // The rename happens while the old file is still locked. A program waiting for that lock
        // then finds through StillCurrent that the name has moved on, and opens the new file.
        CheckIo(RenameReplacing(out.Name(), f.Name()), f.Name());
        IgnoreResult(SyncDirectoryOf(f.Name()));
      } catch (const RunError&) {
        DropWork(out);
        throw;
      }
    }
  } catch (const std::exception&) {
    // Like every shared-file update: left as it is when it cannot be rewritten.
  }
  // Opens the new files for writing. If that fails the base stays closed, but the pack is done and
  // its figures stand.
  if (!Open()) return;
}

// The name is put in upper case first, so spellings that differ only in case share one look-up
// value.
std::int32_t TEzyComBase::NameCrc(std::string_view name) {
  const std::string up = UpStr(name);
  return static_cast<std::int32_t>(BlockCRC32(up.data(), up.size()));
}

// Unpacks, from the top bit down, 7 bits of years since 1980, 4 of month, 5 of day, 5 of hour, 6
// of minute and 5 of half seconds. The work is done unsigned, since the value is negative from
// 2044 on. A field out of range gives 0, which Pack takes as no date; half-second values 30 and 31
// would mean 60 and 62 and are refused.
TDateTime TEzyComBase::DosToDateTime(std::int32_t dos) {
  const auto u = static_cast<std::uint32_t>(dos);
  const int sec = static_cast<int>(u & 31) * 2, min = static_cast<int>((u >> 5) & 63),
            hour = static_cast<int>((u >> 11) & 31);
  const int day = static_cast<int>((u >> 16) & 31), month = static_cast<int>((u >> 21) & 15),
            year = static_cast<int>(u >> 25) + 1980;
  if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
  if (hour > 23 || min > 59 || sec > 59) return 0;
  TDateTime d = 0;
  if (!EncodeMsgDate(year, month, day, d)) return 0;
  return d + (hour * 3600 + min * 60 + sec) / 86400.0;
}

// Packs the same layout. Seconds lose their odd one, so 9 is stored as 4 and reads back as 8.
// Years before 1980 are raised to 1980 with month and day unchanged, and seven bits reach up to
// 2107.
std::int32_t TEzyComBase::DateTimeToDos(TDateTime t) {
  int year = 0, month = 0, day = 0;
  DecodeMsgDate(t, year, month, day);
  int hour = 0, minute = 0, second = 0;
  DecodeMsgTime(t, hour, minute, second);
  if (year < 1980) year = 1980;
  const auto y = static_cast<std::uint32_t>(year - 1980) & 127u;
  const std::uint32_t packed = (y << 25) | (static_cast<std::uint32_t>(month) << 21) |
                               (static_cast<std::uint32_t>(day) << 16) | (static_cast<std::uint32_t>(hour) << 11) |
                               (static_cast<std::uint32_t>(minute) << 5) | static_cast<std::uint32_t>(second / 2);
  return static_cast<std::int32_t>(packed);
}

// Prints the raw fields without checking them, so a value of 0 shows as "1980-00-00 00:00:00"
// where DosToDateTime would give no date.
std::string TEzyComBase::DosToText(std::int32_t dos) {
  const auto u = static_cast<std::uint32_t>(dos);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", (u >> 25) + 1980, (u >> 21) & 15, (u >> 16) & 31,
                (u >> 11) & 31, (u >> 5) & 63, (u & 31) * 2);
  return buf;
}

}  // namespace tvx
