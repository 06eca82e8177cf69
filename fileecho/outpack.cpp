/*
 * Builds the TIC packages collected during a run and posts netmails about files. Package records
 * are read from the database into the shared TicArchiveSlots list, and packing walks that list:
 * each slot's list file is read, its files are staged in a work directory and archived, and then
 * the hand-off to the mailer and the clean-up follow. A slot's database record is deleted only
 * when its packing reports that it is finished. The netmail half works on the current node, file
 * area and TIC held in shared state, so these must be set before it is called.
 */
#include "fileecho/outpack.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "common/address.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/longtext.h"
#include "common/strings.h"
#include "common/textpos.h"
#include "config/areacache.h"
#include "config/dbase.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "config/records/ticrec.h"
#include "config/records/toberep_records.h"
#include "fileecho/archive.h"
#include "fileecho/archivework.h"
#include "fileecho/ticside.h"
#include "msgbase/netmail.h"
#include "outbound/filequeue.h"
#include "requests/template.h"

namespace tvx {

namespace {

// An empty directory stays empty, so an unset path does not turn into the root directory.
std::string WithSlash(std::string d) {
  if (!d.empty() && d.back() != '/') d += '/';
  return d;
}
std::string TicDir() { return WithSlash(Cfg ? Cfg->TicPath.str() : std::string()); }

// Meant for 0 to 99: 7 gives "07" and 42 gives "42". A larger number would give a first character
// beyond '9'.
std::string TwoDigits(int n) {
  return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
}

// lstat does not follow links, so a symbolic link counts as not regular, even when it points to a
// regular file.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The lines of the list file; False when it cannot be opened.
bool ReadList(const std::string& path, std::vector<std::string>& lines) {
  TextFile f(path);
  if (!IsRegularFile(path) || TextOpenRead(f) != kIoOk) return false;
  std::string line;
  while (!TextEof(f)) {
    TextReadLine(f, line);
    if (!line.empty()) lines.push_back(line);
  }
  IgnoreResult(TextClose(f));
  return true;
}

// Links (or copies) each listed file into the work directory under its own name;
// False when one could not be put there.
bool StageMembers(const std::vector<std::string>& lines, const std::string& work) {
  // Holds names in capitals, so "a.tic" and "A.TIC" from two directories become one member, and
  // the first one listed wins.
  std::set<std::string> taken;
  for (const std::string& path : lines) {
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A missing file or an unfit name is logged and left out; it does not stop the package.
    // Otherwise one vanished file would hold back the rest in every later run.
    if (!IsAcceptableMemberName(name) || !IsRegularFile(path)) {
      Log(2, Main, '?', "Msg  Listed file not found: " + ShownName(path));
      continue;
    }
    if (!taken.insert(UpStr(name)).second) continue;  // one member a name
    int err = 0;
    if (LinkFileAs(path, work + "/" + name, err) == kIoOk) continue;
    // Reached when linking fails. The source has to stay in place, because a package that fails
    // later is built again from the same list. For a path without a slash, npos + 1 is 0 and the
    // directory part becomes empty.
    if (MoveFile(path.substr(0, slash + 1), work + "/", name, true)) return false;
  }
  return true;
}

// Marks the TORVEX.DAT record of the slot (its downlink, key and number) deleted.
void DeleteSlotRecord(const TicArchiveSlot& slot) {
  std::array<std::uint8_t, sizeof(TicArchiveSlot)> data{};
  std::uint16_t length = 0;
  for (bool found = FindFirstDbaseRec(__TicArchive, data, length); found; found = FindNextDbaseRec(data, length)) {
    TicArchiveSlot rec{};
    std::memcpy(&rec, data.data(), sizeof rec);
    // The buffer is reused between records, so after a shorter one it may still hold bytes of its
    // predecessor. The length test keeps such a mix from matching.
    if (length == sizeof rec && rec.NameKey.get() == slot.NameKey.get() && rec.Number == slot.Number &&
        SameAddress(rec.Downlink, slot.Downlink)) {
      IgnoreResult(DeleteDbaseRec() ? kIoOk : kIoOk);
      return;
    }
  }
}

// Packs one slot; True when it is finished (packed, or its list is gone).
bool PackSlot(const TicArchiveSlot& slot) {
  // Key 1A2B3C4D with number 3 gives the list "1A2B3C4D._03" and the package "1A2B3C4D.C03".
  // Whatever writes the list or announces the package must form the same names.
  const std::string tics = TicDir();
  const std::string nn = TwoDigits(slot.Number);
  const std::string key = HexLong(slot.NameKey.get());
  const std::string listPath = tics + key + "._" + nn;
  const std::string archiveName = key + ".C" + nn;
  const std::string address = AddrToStr(slot.Downlink);
  std::vector<std::string> lines;
  // Without a list there is nothing left to pack, so the slot counts as finished and the caller
  // drops its record.
  if (!ReadList(listPath, lines)) return true;
  Log(1, Main, '#', "Msg  Packing files for " + address + " (" + nn + ")");
  WorkDir work;
  // The order matters: files are staged only in a work directory that exists, and archived only
  // when staging succeeded. A slot with mode 0 is packed with archiver 5.
  bool packed = work.ok() && StageMembers(lines, work.path()) &&
                PackArchive(tics + archiveName, work.path(), slot.Mode == 0 ? 5 : slot.Mode, true);
  if (!packed) {
    Log(2, Main, '#', "Msg  Error packing files for " + address);
    return false;
  }
  // A value outside 0 to 65535 means that no netmail waits. The test must precede the cast, which
  // would turn 65536 into message 0.
  if (slot.HeldNetmail.get() >= 0 && slot.HeldNetmail.get() <= 65535) {
    ReleaseHeldMsg(static_cast<std::uint16_t>(slot.HeldNetmail.get()));
    Log(2, Main, '#', "Msg  Creating new file attach for " + address + " (" + LastMsgName + ")");
  } else if (Cfg && static_cast<MailerModeType>(Cfg->MailerMode) == FrontDoorSTQ && slot.NewArchive) {
    // Only a package marked new is queued, and only when no held netmail does the hand-off.
    if (AddToFileQueue(slot.Downlink, slot.Flavours, WithSlash(Cfg->MailerOutboundPath.str()), tics + archiveName,
                       true, static_cast<std::int8_t>(Cfg->TimeZone.get())))
      Log(2, Main, '$', "Msg  Updating STQ for " + address + " (" + archiveName + ")");
  }
  // Only the TICs this system wrote go: ".TIC" names of the TIC directory.
  for (const std::string& path : lines) {
    const auto slash = path.rfind('/');
    // The list may also name the files themselves, which lie in other directories. They were only
    // linked or copied into the package and must survive.
    if (slash == std::string::npos || path.substr(0, slash + 1) != tics) continue;
    const std::string name = path.substr(slash + 1);
    // The length test keeps substr within the name and spares a file called just ".TIC".
    if (name.size() > 4 && EqualNoCase(name.substr(name.size() - 4), ".TIC")) IgnoreResult(EraseFile(path));
  }
  IgnoreResult(EraseFile(listPath));
  return true;
}

}  // namespace

void LoadTicArchiveSlots() {
  std::array<std::uint8_t, sizeof(TicArchiveSlot)> data{};
  std::uint16_t length = 0;
  TicArchiveSlotList& list = TicArchiveSlots;
  for (bool found = FindFirstDbaseRec(__TicArchive, data, length); found; found = FindNextDbaseRec(data, length)) {
    // Only a record of exactly the slot's size may be copied over a slot; others are passed over
    // and stay in the database.
    if (length != sizeof(TicArchiveSlot)) continue;
    // Checked before the copy, since the slot array has a fixed size.
    if (list.Count >= kMaxTicArchiveSlots) {
      Log(1, Main, '?', "Msg  Too many open TIC packages, the rest wait for the next run");
      break;
    }
    std::memcpy(&list.Slots[list.Count++], data.data(), sizeof(TicArchiveSlot));
  }
}

void PackOutboundFiles() {
  TicArchiveSlotList& list = TicArchiveSlots;
  if (list.Count > 0) LogConsoleWrite("\r\nPacking outbound files\r\n");
  for (std::uint16_t i = 0; i < list.Count; ++i) {
    const TicArchiveSlot slot = list.Slots[i];
    // A failed slot keeps its record, which is how LoadTicArchiveSlots finds it again in the next
    // run.
    if (PackSlot(slot)) DeleteSlotRecord(slot);
  }
  list.Count = 0;
}

void WriteAnnouncementBody(MessageText& text, const PacketRecord& header, const std::string& templateName,
                           std::uint8_t akaIndex) {
  const netaddress main = Cfg ? Cfg->Akas[0] : netaddress{};
  const std::uint8_t rc =
      TemplateOpen(templateName, akaIndex, main, header.ToName.str(), header.FromName.str(), header.Subject.str());
  // Returns before anything is added to the text and without TemplateClose, as no template was
  // opened.
  if (rc != 0) {
    Log(1, Main, '!', TemplateErrorText(rc) + ":" + templateName);
    return;
  }
  if (TemplateWorkRec && CurTic) {
    ToBeRepRec& r = *TemplateWorkRec;
    // Clears what an earlier announcement left, so fields not set below are zero. The cast to void
    // tells the compiler that overwriting a class object bytewise is intended.
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    const TICrec& t = *CurTic;
    const FileMGRrec& area = CurFArea;
    r.FileName = t.FileName.str();
    r.FileSize = t.Size.get();
    r.FileDate = t.FileTime.get();
    r.FromAddress = t.From;
    r.OriginAddress = t.Origin;
    r.Group = area.Group;
    r.AreaTag = area.Tag.str().substr(0, 80);
    r.AreaDesc = area.Description.str().substr(0, 50);
    r.Replaces = t.Replaces.str();
    r.MagicName = t.Magic.str().substr(0, 20);
    r.FileCrc = HexToLong(t.Crc.view());
    r.FileCost = t.Cost.get();
    r.UnitCost = area.UnitCost.get();
    r.UnitSize = area.UnitSize;
    r.PassThrough = (area.AreaFlags.get() & kAreaPassThrough) != 0;
    // The long description is used only when the area asks for it and the TIC has one; otherwise
    // the short one fills the field.
    const bool useLong = area.DescSource != 0 && TextLength(t.LDesc) > 0;
    TextSet(r.LongDesc, useLong ? std::string(TextView(t.LDesc)) : t.Desc.str());
  }
  TemplateSetBlockMode(true);
  std::string piece;
  while (TemplateNextLine(piece)) AddMessageLine(text, piece);
  TemplateClose();
}

bool SendFileNetmail(const std::string& names, const std::string& templateName, std::uint8_t akaIndex, bool hold,
                     bool byMail, const FlavourTypeSet& flavours) {
  if (!Cfg) return false;
  const NodeMGRrec& node = NodeCache.CurNode;
  std::string subject = names;
  // Drops one blank only, so " /a/X.ZIP /a/X.TIC" starts with the first path and the blanks
  // between the names stay.
  if (!subject.empty() && subject.front() == ' ') subject.erase(0, 1);
  if (subject.empty() && !names.empty()) subject.clear();
  const bool attach = !subject.empty();
  // The subject carries the paths of the attached files, so cutting it would name a different
  // file; the netmail is refused instead.
  if (subject.size() > 71) {
    Log(2, Main, '!', "Msg  File attach to " + AddrToStr(node.Address) + " not sent, the path is too long: " +
                          ShownName(subject));
    return false;
  }
  if (!attach) subject = "New file";
  PacketRecord header{};
  // An index beyond the address table falls back to the main address.
  const netaddress own = Cfg->Akas[akaIndex < Cfg->Akas.size() ? akaIndex : 0];
  InitMessageHeader(header, own, node.Address, subject, node.Sysop.view(), "TORVEX" + ProgramVariant);
  header.HoldMsg = hold;
  if (byMail) header.EmailAddress = node.EmailAddress.view();
  if (node.InetGateway == 1 || node.InetGateway == 3) header.ExchangeFormat = true;
  FlavourTypeSet f = flavours;
  f.include(Lcl);
  f.include(KillSent);
  if (attach) f.include(Attach);
  header.Flavours = f;
  MessageText text;
  OpenMessageText(text);
  // Comes after the header is filled, because the template is opened with the header's names and
  // subject.
  if (!templateName.empty()) WriteAnnouncementBody(text, header, templateName, akaIndex);
  // A node without an e-mail address gets ordinary netmail even when byMail is set.
  const MsgBaseType kind = byMail && !node.EmailAddress.empty() ? _Internet : _Netmail;
  return PostMessage(header, text, false, kind, false, -1, true, Cfg->PostOption ? 1 : 0);
}

}  // namespace tvx
