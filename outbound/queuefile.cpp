/*
 * Hands files to a mailer in two ways: by a line in a per-node queue file, or by putting the file
 * into a per-node filebox directory. Both names are derived from the address, in base 36 for queue
 * files and base 32 for fileboxes. A failure is logged with the address or path concerned and
 * returned as false. Bundle names get special treatment in a filebox, because a bundle may take
 * another last character while other files may not.
 */
#include "outbound/queuefile.h"

#include <array>
#include <cerrno>

#include "common/address.h"
#include "common/filehelpers.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/strings.h"
#include "config/records/config.h"
#include "outbound/flowfile.h"
#include "outbound/handofffiles.h"

namespace tvx {

namespace {

constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// The largest number that three base 36 digits can hold: 36 * 36 * 36 - 1.
constexpr std::uint16_t kMaxBase36 = 46655;

bool FitsBase36(const netaddress& a) {
  return a.zone <= kMaxBase36 && a.net <= kMaxBase36 && a.node <= kMaxBase36 && a.point <= kMaxBase36;
}

std::string NodeQueueName(std::uint16_t zone, std::uint16_t net, std::uint16_t node) {
  return "Q-" + Base36Digits(zone) + Base36Digits(net) + "." + Base36Digits(node);
}

// The character after c in "0".."9", "A".."Z" (either case); 0 after "Z".
char NextBundleChar(char c) {
  const char u = UpCase(c);
  if (u >= '0' && u < '9') return static_cast<char>(u + 1);
  if (u == '9') return 'A';
  if (u >= 'A' && u < 'Z') return static_cast<char>(u + 1);
  return 0;
}

}  // namespace

// Gives three digits: 5020 is 3, 31 and 16, so "3VG". A number above 46655 would wrap round, which
// is why QueueFileName checks the range first.
std::string Base36Digits(std::uint16_t n) {
  return {kDigits[(n / 1296) % 36], kDigits[(n % 1296) / 36], kDigits[n % 36]};
}

// Covers 15 bits and uses only the digits 0 to V: 5020 gives 4, 28 and 28, so "4SS".
std::string Base32Digits(std::uint16_t n) {
  return {kDigits[(n >> 10) & 31], kDigits[(n >> 5) & 31], kDigits[n & 31]};
}

std::string QueueFileName(const netaddress& a) {
  if (!FitsBase36(a)) return {};
  if (a.point == 0) return NodeQueueName(a.zone, a.net, a.node);
  // Points of the first own address share the short form, so point 7 there is "Q-POINT.007". A
  // point of another node is added to that node's name, as in "Q-0023VG.0SY.007".
  const netaddress& main = Cfg->Akas[0];
  if (a.zone == main.zone && a.net == main.net && a.node == main.node) return "Q-POINT." + Base36Digits(a.point);
  return NodeQueueName(a.zone, a.net, a.node) + "." + Base36Digits(a.point);
}

bool AddToQueueFile(const netaddress& address, const std::string& path, const FlavourTypeSet& flavours,
                    bool kill) {
  const std::string addr = AddrToStr(address);
  // Spaces separate the fields of a line and a line break ends it, so a path with either could not
  // be read back as one name.
  if (path.empty() || HoldsLineBreak(path) || path.find(' ') != std::string::npos) {
    Log(0, Main, '!', "Queue file line cannot hold the file name '" + path + "' for " + addr);
    return false;
  }
  const std::string name = QueueFileName(address);
  if (name.empty()) {
    Log(0, Main, '!', "No queue file name for " + addr + " (a number above 46655)");
    return false;
  }
  const std::string dir = Cfg->MailerOutboundPath.str();
  if (dir.empty()) {
    Log(0, Main, '!', "No mailer outbound directory set: " + path + " not queued for " + addr);
    return false;
  }
  std::string d, n, e;
  SplitPath(path, d, n, e);
  // One flavour per line, with Crash taking precedence over Hold. A crash file to be erased after
  // sending gives "C T /a/b.zip b.zip K".
  std::string line = flavours.has(Crash) ? "C T " : flavours.has(Hold) ? "H T " : "N T ";
  line += path + " " + n + e + (kill ? " K" : "") + "\r\n";
  const std::string file = dir + SpellingOnDisk(dir, name);
  const IoResult r = AppendCreating(file, line);
  if (!r.ok()) Log(0, Main, '!', "Unable to write queue file " + file + ": " + RunErrorText(r));
  return r.ok();
}

std::string FileboxName(const netaddress& a, bool hold) {
  // Beyond these limits the digits would not fit, so the address is written in decimal: 2:40000/1
  // gives "2.40000.1.0".
  if (a.zone > 1023 || a.point > 1023 || a.net > 32767 || a.node > 32767)
    return IntToStr(a.zone) + "." + IntToStr(a.net) + "." + IntToStr(a.node) + "." + IntToStr(a.point) +
           (hold ? ".H" : "");
  // The limit of 1023 makes the first digit of zone and point 0, so dropping it loses nothing.
  // 2:5020/1042 becomes "024SS10I.00", or "024SS10I.00H" for hold.
  return Base32Digits(a.zone).substr(1) + Base32Digits(a.net) + Base32Digits(a.node) + "." +
         Base32Digits(a.point).substr(1) + (hold ? "H" : "");
}

// Accepts eight hex digits, a dot, a two-letter day and one digit or letter, so "0000ABCD.MO0"
// passes. The length test comes first, as it makes the fixed positions below valid.
bool IsArcMailBundleName(const std::string& name) {
  if (name.size() != 12 || name[8] != '.' || !IsHexStr(name.substr(0, 8))) return false;
  const std::string day = UpStr(name.substr(9, 2));
  static constexpr std::array<const char*, 7> kDays = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  bool isDay = false;
  for (const char* d : kDays) isDay = isDay || day == d;
  const char last = UpCase(name[11]);
  return isDay && ((last >= '0' && last <= '9') || (last >= 'A' && last <= 'Z'));
}

bool AddToFilebox(const netaddress& address, bool hold, const std::string& baseDir, const std::string& path,
                  bool moveIn) {
  const std::string addr = AddrToStr(address);
  const std::string boxName = FileboxName(address, hold);
  std::string box = baseDir + SpellingOnDisk(baseDir, boxName);
  if (!EntryExists(box) && !ForceDirectoryPath(box)) {
    Log(0, Main, '!', "Unable to create filebox " + box + " for " + addr);
    return false;
  }
  box += "/";
  std::string dir, name, ext;
  SplitPath(path, dir, name, ext);
  const std::string original = name + ext;
  std::string target = original;
  if (EntryExists(box + target)) {
    if (!IsArcMailBundleName(target)) {
      Log(0, Main, '!', "Filebox " + box + " holds a file " + target + " already: not replaced");
      return false;
    }
    do {
      // Counts on from the name's own last character: after .MO9 comes .MOA, and after .MOZ the
      // search ends without starting again at 0.
      const char next = NextBundleChar(target.back());
      if (next == 0) {
        Log(0, Main, '!', "Filebox " + box + " has no free bundle name for " + original);
        return false;
      }
      target.back() = next;
    } while (EntryExists(box + target));
  }
  bool failed;
  if (target != original) {
    // A bundle that takes the next free name.
    int err = 0;
    // Neither way replaces a file that took the name after the check above.
    failed = moveIn ? !RenameNoReplace(path, box + target).ok() : !LinkFileAs(path, box + target, err).ok();
  } else if (moveIn) {
    failed = MoveFile(dir, box, original, false);
  } else {
    int err = 0;
    const IoResult linked = LinkFileAs(path, box + target, err);
    failed = !linked.ok();
    // A failed link, for instance across file systems, falls back to MoveFile. EEXIST means the
    // name has been taken in the meantime, so no second attempt is made.
    if (failed && err != EEXIST) failed = MoveFile(dir, box, original, true);
  }
  if (failed) {
    Log(0, Main, '!', "Unable to put " + path + " into filebox " + box);
    return false;
  }
  return true;
}

}  // namespace tvx
