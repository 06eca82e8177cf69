/*
 * Picks the numbered TIC archive a file goes into for a downlink, tests day sets, expands hatch
 * macros and records installed files. The functions take most of their input from shared state:
 * AllocTicArchiveSlot reads CurTic and Cfg and updates the slot list, ExpandHatchMacros reads
 * TicFileTime and TicFileName, and RecordNewFile reads CurTic, CurFArea and the InstFile values.
 * Callers must therefore set these for the current TIC first.
 */
#include "fileecho/ticside.h"

#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/address.h"
#include "common/base/state.h"
#include "common/dates.h"
#include "common/fileio.h"
#include "common/lockfile.h"
#include "common/longtext.h"
#include "common/strings.h"
#include "config/areacache.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "config/records/datarecords.h"
#include "config/records/ticrec.h"
#include "config/records/toberep_records.h"
#include "fileecho/ticstate.h"
#include "requests/notify.h"
#include "requests/toberep.h"

namespace tvx {

namespace {

struct SlotState {
  std::unique_ptr<TicArchiveSlotList> list = std::make_unique<TicArchiveSlotList>();
  // Overwrites the list in place: TicArchiveSlots is a reference to this very object and would
  // dangle if the pointer were replaced.
  void Reset() { *list = TicArchiveSlotList{}; }
};
SlotState g_slots;
const bool kRegistered = RegisterStateReset([] { g_slots.Reset(); });

// Valid for 0..99 only; 7 gives "07".
std::string TwoDigits(int n) { return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10); }

std::string TicDir() {
  std::string d = Cfg ? Cfg->TicPath.str() : std::string();
  // An empty path stays empty, so it does not turn into the root directory.
  if (!d.empty() && d.back() != '/') d += '/';
  return d;
}

// Size of the file in bytes; -1 when there is none.
std::int64_t FileBytes(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so even a link that leads nowhere counts as an existing name.
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

std::string WorkFileName(std::uint32_t key, int n) { return TicDir() + HexLong(key) + "._" + TwoDigits(n); }
std::string ArchiveName(std::uint32_t key, int n) { return TicDir() + HexLong(key) + ".C" + TwoDigits(n); }

}  // namespace

TicArchiveSlotList& TicArchiveSlots = *g_slots.list;

int AllocTicArchiveSlot(const netaddress& a, std::uint32_t key, std::uint8_t mode, bool add,
                        const FlavourTypeSet& flavours, bool& newArchive, TicArchiveSlot*& slot) {
  newArchive = false;
  slot = nullptr;
  if (!CurTic || !Cfg) return -1;
  // Whole kilobytes, rounded down: a file of 1,023 bytes counts as 0.
  const std::int32_t fileKb = CurTic->Size.get() / 1024;
  const std::int32_t maxArchive = Cfg->MaxPackageKb.get();
  const std::int32_t maxFile = Cfg->MaxPackFileKb.get();
  // A maximum of 0 switches that limit off; a file of exactly the maximum still passes.
  if ((maxArchive != 0 && fileKb > maxArchive) || (maxFile != 0 && fileKb > maxFile)) return -1;
  TicArchiveSlotList& list = TicArchiveSlots;
  int highest = -1;
  for (std::uint16_t i = 0; i < list.Count; ++i) {
    TicArchiveSlot& s = list.Slots[i];
    if (!SameAddress(s.Downlink, a)) continue;
    const std::int32_t kb = s.Kilobytes.get();
    // With a maximum of 100, a slot at 60 and a file of 60, add gives 120 and does not fit;
    // without add only the 60 is compared.
    const bool fits = maxArchive == 0 || (add ? kb + fileKb <= maxArchive : kb <= maxArchive);
    const std::int64_t work = FileBytes(WorkFileName(s.NameKey.get(), s.Number));
    // A missing work file gives -1 and so passes as well.
    if (fits && work <= 1024) {
      s.Kilobytes = kb + fileKb;
      slot = &s;
      return s.Number;
    }
    if (s.Number > highest) highest = s.Number;
  }
  // Numbering goes on after the highest slot of this address that was passed over, or starts at 0
  // when it has none.
  int n = highest + 1;
  for (; n <= 99; ++n) {
    // A slot can hold a number before its files are on disk, so the list is searched as well as
    // the directory.
    bool held = false;
    for (std::uint16_t i = 0; i < list.Count && !held; ++i)
      held = list.Slots[i].NameKey.get() == key && list.Slots[i].Number == n;
    if (!held && FileBytes(ArchiveName(key, n)) < 0 && FileBytes(WorkFileName(key, n)) < 0) break;
  }
  // The list is still untouched here, so a refusal leaves no half-made slot behind.
  if (n > 99 || list.Count >= kMaxTicArchiveSlots) return -1;
  newArchive = true;
  TicArchiveSlot& s = list.Slots[list.Count++];
  s = TicArchiveSlot{};
  s.Downlink = a;
  s.NameKey = key;
  s.Mode = mode;
  s.Number = static_cast<std::uint8_t>(n);
  s.Kilobytes = fileKb;
  s.HeldNetmail = -1;
  s.Flavours = flavours;
  s.NewArchive = true;
  slot = &s;
  return n;
}

bool IsTodayInDaySet(std::uint8_t days) {
  if (days & 0x80) return true;
  // For 0x41 (Sunday and Saturday) on a Wednesday, the shift by 3 gives 8, whose low bit is 0.
  return (days >> TodayDayOfWeek0To6()) & 1;
}

void ExpandHatchMacros(std::span<char> description) {
  // Works from a copy and appends values straight to the output, so a "%" that comes from a value
  // is never expanded.
  const std::string text(TextView(description));
  const std::string day = IntToStr(DayOfYear(static_cast<std::int32_t>(DosPackedToUnix(TicFileTime))));
  // The limit counts the closing NUL: 2,001 bytes hold 2,000 characters.
  const std::size_t limit = description.size() < 2001 ? description.size() : 2001;
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    std::string value;
    std::size_t used = 0;  // characters after "%" the macro takes
    if (text[i + 1] == 'D' || text[i + 1] == 'd') {
      value = day;
      used = 1;
    } else {
      // Takes the whole run of digits, so "%12" means character 12. The bound on n stops a long
      // run before it can overflow.
      std::size_t j = i + 1, n = 0;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9' && n <= 100000) n = n * 10 + static_cast<std::size_t>(text[j++] - '0');
      if (j > i + 1 && n >= 1 && n <= TicFileName.size()) {
        value = std::string(1, TicFileName[n - 1]);
        used = j - i - 1;
      }
    }
    if (used == 0) {
      out.push_back('%');  // no macro: left as it is
      continue;
    }
    // The unread text after the macro, counted unexpanded; its room is reserved, so a value gives
    // way to the text that follows it.
    const std::size_t rest = text.size() - (i + 1 + used);
    if (out.size() + value.size() + rest < limit) out += value;  // a value that does not fit is left out
    // Skips the macro's characters; the loop's own step skips the "%".
    i += used;
  }
  TextSet(description, out.substr(0, limit - 1));
}

void RecordNewFile(bool forReports) {
  if (!CurTic) return;
  const TICrec& t = *CurTic;
  // Written as a negation so that a cost that is not a number is refused too.
  if (!forReports && !(t.Cost.get() > 0)) return;
  auto rec = std::make_unique<ToBeRepRec>();
  const FileMGRrec& area = CurFArea;
  rec->FileName = InstFileName.substr(0, 255);
  rec->FileSize = static_cast<std::int32_t>(InstFileSize);
  rec->FileDate = InstFileTime;
  rec->FromAddress = t.From;
  rec->OriginAddress = t.Origin;
  rec->Group = area.Group;
  rec->AreaTag = area.Tag.str();
  rec->AreaDesc = area.Description.str().substr(0, 50);
  rec->Replaces = t.Replaces.str();
  if (area.AreaFlags.get() & kAreaHonourMagic) rec->MagicName = t.Magic.str();
  rec->FileCrc = HexToLong(t.Crc.view());
  rec->FileCost = t.Cost.get();
  rec->UnitCost = area.UnitCost.get();
  rec->UnitSize = area.UnitSize;
  rec->DescLength = (area.AreaFlags.get() & kAreaPassThrough) ? 1 : 0;  // the pass-through marker
  // The long description needs both the area's setting and some text; otherwise the short one is
  // used.
  const bool useLong = area.DescSource != 0 && TextLength(t.LDesc) > 0;
  TextSet(rec->LongDesc, useLong ? std::string(TextView(t.LDesc)) : t.Desc.str());
  if (forReports) {
    (void)AddToBeReported(*rec);
    return;
  }
  // A bill entry of the current node: one whole record appended under the lock.
  const std::string bill = BillFileName(NodeCache.CurNode.Address);
  const std::string dir = bill.substr(0, bill.rfind('/') + 1);
  HeldLock lock;
  if (!AcquireLockFile(dir + "bill.lck", kBillLockSeconds, lock)) return;
  const int fd = ::open(bill.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  struct stat st {};
  // The lock must already be held: this size is where a failed write is cut back to. When it can't
  // be read, -1 switches the cutting off.
  const off_t before = ::fstat(fd, &st) == 0 ? st.st_size : -1;
  const auto bytes = RecordBytes(*rec);
  std::size_t done = 0;
  if (WriteAllBytes(fd, bytes.data(), bytes.size(), done) != 0 && before >= 0)
    (void)::ftruncate(fd, before);  // a full disk leaves no part of a record behind
  ::fsync(fd);
  ::close(fd);
}

}  // namespace tvx
