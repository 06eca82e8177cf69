// FileFind requests in packets and ArcMail bundles.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "common/base/runerror.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/strictparse.h"
#include "common/strings.h"
#include "config/records/config.h"
#include "fileecho/archive.h"
#include "msgbase/msg_pkt.h"
#include "robots/filefindcollect.h"

namespace tvx {

namespace {

// A received bundle is unpacked only by an archiver of the configured table (1 to 10):
// the fallback unpacker and archives with authenticity protection are refused.
bool UnpackBundleWithArchiver(const std::string& bundle, const std::string& workDir) {
  const std::uint16_t type = GetArchiveType(bundle);
  return type >= 1 && type <= 10 && UnpackArchive(type, bundle, "*.pkt", workDir, false, false);
}

// The unpacker in use, which FileFindBundleUnpacker exposes for replacement. While it is null,
// ScanBundle leaves bundles untouched.
FileFindUnpacker unpacker = &UnpackBundleWithArchiver;

void LogFileFind(char marker, std::string_view text) { Log(512, Main, marker, text); }

// Only the last three characters count, in any case and with no dot asked for: "a.pkt", "B.PKT"
// and "xpkt" all pass.
bool EndsInPkt(std::string_view name) {
  return name.size() >= 3 && EqualNoCase(name.substr(name.size() - 3), "pkt");
}

// True for a regular file (a link is not followed).
bool RegularFile(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Packet words are stored low byte first: the bytes 9C 13 give 0x139C, which is 5020. The caller
// must keep at + 1 below 58.
std::uint16_t WordAt(const std::array<std::uint8_t, 58>& raw, std::size_t at) {
  return static_cast<std::uint16_t>(raw[at] | (raw[at + 1] << 8));
}

// An address of the header: zone:net/node[.point] for type 2+, net/node otherwise.
std::string HeaderAddress(const std::array<std::uint8_t, 58>& raw, bool plus, std::size_t zone,
                          std::size_t net, std::size_t node, std::size_t point) {
  std::string s = std::to_string(WordAt(raw, net)) + "/" + std::to_string(WordAt(raw, node));
  if (!plus) return s;
  s = std::to_string(WordAt(raw, zone)) + ":" + s;
  // Point 0 is the node itself and is not shown: 2:5020/99, but 2:5020/99.7 for point 7.
  if (const std::uint16_t p = WordAt(raw, point); p != 0) s += "." + std::to_string(p);
  return s;
}

void EraseQuietly(const std::string& path) { unlink(path.c_str()); }

// Reads one packet for requests; true when it was read (or is too short to hold
// any) and may be erased.
bool ScanOnePacket(const std::string& path) {
  std::unique_ptr<TPktFile> pkt;
  try {
    // A packet that cannot be opened gives false, so the caller keeps the file for another run.
    pkt = TPktFile::OpenReadOnly(path);
  } catch (const FileStreamError& e) {
    LogFileFind('?', std::string("FileFind: ") + e.what());
    return false;
  }
  std::array<std::uint8_t, 58> raw{};
  BufferedStream& in = pkt->Stream();
  in.Seek(0);
  // The header takes 58 bytes. A file of 57 cannot hold any message and counts as read, so it is
  // erased without a log line.
  if (in.Read(raw.data(), raw.size()) != raw.size()) return true;
  const bool plus = TPktFile::DetectType(raw) == ptType2Plus;
  std::string name = path.substr(path.find_last_of('/') + 1);
  LogFileFind('#', "Unpacking " + ConsoleSafeText(name) + " from (" +
                       HeaderAddress(raw, plus, 46, 20, 0, 50) + ") to (" +
                       HeaderAddress(raw, plus, 48, 22, 2, 52) + ")");
  std::uint32_t messages = 0, requests = 0;
  TPktMessage m;
  while (pkt->ReadMessage(m)) {
    ++messages;
    std::string_view text = m.Text;
    const std::size_t eol = text.find_first_of("\r\n");
    // Without a line end eol is npos, and the minimum then limits the first line to 144
    // characters.
    std::string_view first = text.substr(0, std::min<std::size_t>(eol, 144));
    std::string tag;
    // The tag stays empty unless the very first line begins with "AREA:". An empty tag stands for
    // netmail in the log and in the area search.
    if (first.substr(0, 5) == "AREA:") tag = TrimBlanksStr(first.substr(5));
    LogConsoleWrite(" " + std::to_string(messages) +
                    (tag.empty() ? std::string(" Netmail") : " " + ConsoleSafeText(tag)));
    const std::string to = UpStr(m.ToName);
    // The cheap tests come first. A message dropped here is still counted in the total, and
    // reading goes on to the end of the packet even when the collection is full.
    if (FileFindRequests.size() >= kFileFindMaxRequests || to.find("TORVEX") == std::string::npos ||
        ParseMessageDate(FileFindToday.Year, FileFindToday.Month, FileFindToday.Day, m.DateTime,
                         Cfg ? Cfg->FileFindMaxAge : 0))
      continue;
    // Area numbers start at 1, and 0 means that no area matches the tag. A sender with TORVEX in
    // the name is refused because FileFind replies carry such a name, so a reply never becomes a
    // request.
    const std::uint8_t area = FindFileFindArea(tag);
    if (area == 0 || !IsFileFindAddressee(to, area) ||
        UpStr(m.FromName).find("TORVEX") != std::string::npos) {
      LogConsoleWrite(":Unknown area");
      continue;
    }
    // The packed message holds only net and node, so the zone stays 0 here. The MSGID value handed
    // over below can supply the full address.
    netaddress origin{};
    origin.net = m.OrigNet;
    origin.node = m.OrigNode;
    AddFileFindRequest(origin, area, m.FromName, UpStr(m.Subject),
                       ReadPackedMessageRest(eol == std::string_view::npos ? "" : text.substr(eol)));
    ++requests;
  }
  LogConsoleWrite("\n");
  LogFileFind('#', "(" + std::to_string(messages) + ") message(s) whereof (" + std::to_string(requests) +
                       ") FileFind request(s)");
  pkt->Destroy();
  return true;
}

// A fresh directory for one bundle's packets; empty when none could be made.
std::string MakeBundleDir() {
  // Without a configuration or a work path, the setup directory holds the work directory.
  std::string dir = !Cfg || Cfg->WorkPath.empty() ? SetupDir : Cfg->WorkPath.str();
  AddSlash(dir, '/');
  // mkdtemp replaces the six X's in place and creates the directory, so each bundle gets a name of
  // its own and the buffer must be writable.
  std::string tmpl = dir + "ffind.XXXXXX";
  if (!mkdtemp(tmpl.data())) return {};
  return tmpl + "/";
}

// Unpacks into a fresh directory, reads the packets there in name order and erases the bundle only
// if the unpacking, the listing and every packet succeeded.
void ScanBundle(const std::string& path) {
  if (!unpacker) {
    LogFileFind('?', "FileFind: no unpacker for the bundle " + ConsoleSafeText(path) + "; left alone");
    return;
  }
  const std::string work = MakeBundleDir();
  if (work.empty()) {
    LogFileFind('?', "FileFind: unable to make a work directory for " + ConsoleSafeText(path));
    return;
  }
  // The work directory goes with all in it on every way out, a run-time error too.
  struct RemoveWork {
    // A reference is enough, since the guard is declared after the directory name and so is
    // destroyed before it.
    const std::string& dir;
    ~RemoveWork() {
      // With an error code remove_all reports a failed removal instead of throwing, which matters
      // in a destructor that may run during an exception.
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } removeWork{work};
  bool allRead = false;
  if (unpacker(path, work)) {
    // Only plain regular files named "*.pkt" directly in the work directory are read.
    std::vector<std::string> packets;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(work, ec)) {
      const std::string name = e.path().filename().string();
      if (EndsInPkt(name) && IsPlainFileName(name, false) && RegularFile(work + name))
        packets.push_back(name);
    }
    // Directory order is unspecified; sorting fixes the order of log lines and requests. Capitals
    // sort first, so "TWO.PKT" is read before "one.pkt".
    std::sort(packets.begin(), packets.end());
    // A directory that could not be listed looks empty to the loop, so the error code must keep
    // the bundle from being taken as read.
    allRead = !ec;
    // One unreadable packet does not stop the others, but it keeps the bundle on disk.
    for (const std::string& name : packets)
      if (!ScanOnePacket(work + name)) allRead = false;
  }
  if (allRead) EraseQuietly(path);
}

}  // namespace

FileFindUnpacker& FileFindBundleUnpacker = unpacker;

// Walks the lines after the first one and returns the value of the first MSGID line that has one,
// cut to 50 characters, or an empty string.
std::string ReadPackedMessageRest(std::string_view rest) {
  constexpr std::string_view kKludge = "\x01MSGID:";
  std::string value;
  while (!rest.empty()) {
    const std::size_t eol = rest.find_first_of("\r\n");
    const std::string_view line = rest.substr(0, eol);
    if (value.empty() && line.substr(0, kKludge.size()) == kKludge)
      value = TrimBlanksStr(line.substr(kKludge.size())).substr(0, 50);
    if (eol == std::string_view::npos) break;
    // Steps over one line end character. CR LF therefore yields an extra empty line, which matches
    // nothing.
    rest.remove_prefix(eol + 1);
  }
  return value;
}

// A missing file, a directory or a link is ignored. A name not ending in "pkt" is handled as a
// bundle.
void ScanPacketsForFileFind(const std::string& path) {
  if (!RegularFile(path)) return;
  const std::string name = path.substr(path.find_last_of('/') + 1);
  if (!EndsInPkt(name)) {
    ScanBundle(path);
    return;
  }
  if (ScanOnePacket(path)) EraseQuietly(path);
}

}  // namespace tvx
