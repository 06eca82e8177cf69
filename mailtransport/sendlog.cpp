/*
 * Sends exchange mails through the configured mail client and records them, so that lost or
 * damaged ones can go out again from a plain copy. A logged mail is written twice and then
 * appended as a record; replies change the result in that record, and the log run drops, resends
 * or keeps records by it. The lock file is taken before the log is opened and held until the work
 * on it ends. Changes to existing records load the whole log and replace the file by a rename,
 * while an append writes straight to it. Sending reads Cfg untested, so it must be loaded first.
 */
#include "mailtransport/sendlog.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "common/backupfile.h"
#include "common/base/state.h"
#include "common/dates.h"
#include "common/exitproc.h"
#include "common/filehelpers.h"
#include "common/lockfile.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "config/records/config.h"
#include "mailtransport/mailindex.h"
#include "mailtransport/mailtext.h"
#include "mailtransport/outlook.h"
#include "msgbase/posting.h"

namespace tvx {

namespace {

constexpr int kLockSeconds = 30;

struct SendLogState {
  SendLogWriteFault fault = nullptr;
  void Reset() { *this = SendLogState{}; }
};
SendLogState sl;
const bool registered = RegisterStateReset([] { sl.Reset(); });

std::string LogName() { return SetupDir + "INTLOG.TVX"; }

// The lock lives in the caller's HeldLock, so the caller's scope decides how long the log stays
// guarded; a failure is logged here and callers just give up their log work.
bool TakeLogLock(HeldLock& lock) {
  if (AcquireLockFile(SetupDir + "INTLOG.LCK", kLockSeconds, lock)) return true;
  Log(0, Main, '!', "The send log " + LogName() + " stays locked by another run");
  return false;
}

std::string CopyPath(const InternetLogRecord& r) {
  return ResolvedFileName((Cfg ? Cfg->MailTransport.LogPath.str() : std::string()) + r.FileName.str());
}

// The folder index of the client for the mail just written.
void AddFolderIndex(tvSMTPobj& mail) {
  // Call this only after Send has succeeded, since the entry describes a mail that exists. Styles
  // without an index fall through to default, and a failed Outlook entry is logged but does not
  // undo the mail.
  switch (mail.Style) {
    case pop_pmmail:
      PMMailAddFolderBag(mail);
      break;
    case pop_eudora:
      EudoraAddOutToc(mail);
      break;
    case pop_outlook:
      if (!OutlookAppendMessage(mail)) Log(0, Main, '?', "The mail to " + mail.ToAddr.str() + " has no folder index entry");
      break;
    default:
      break;
  }
}

// Every record of the log; false on a short or failed read.
bool ReadAllRecords(RecordFile& f, std::vector<InternetLogRecord>& records) {
  std::int64_t count = 0;
  if (f.Size(count) != kIoOk || f.Seek(0) != kIoOk) return false;
  records.resize(static_cast<std::size_t>(count));
  std::uint32_t done = 0;
  if (count > 0 && (f.Read(records.data(), static_cast<std::uint32_t>(count), done) != kIoOk || done != count)) return false;
  return true;
}

// The recipient of a logged mail, from its copy; empty when the copy cannot be read.
std::string CopyRecipient(const InternetLogRecord& r) {
  tvSMTPobj copy;
  copy.Init(Cfg ? Cfg->MailTransport.LogPath.str() : std::string(), r.FileName.str(), "", "");
  copy.SetStyle(pop_normal);
  std::string to;
  if (copy.ReadMail()) to = copy.ToAddr.str();
  copy.Done();
  return to;
}

// Writes `records` to "INTLOG.TV2", synced, and renames it over the log; on any
// failure the log stays as it was.
bool WriteWholeLog(const std::string& name, const std::vector<InternetLogRecord>& records) {
  const std::string temp = SetupDir + "INTLOG.TV2";
  RecordFile t(temp);
  std::uint32_t done = 0;
  // The chain stops at the first failure. The sync comes before the rename, so the log's name does
  // not come to stand for data that is not yet on disk. Callers hold the log lock, which also
  // keeps two runs from sharing the one temp name.
  bool ok = t.Create(sizeof(InternetLogRecord)) == kIoOk &&
            t.Write(records.data(), static_cast<std::uint32_t>(records.size()), done) == kIoOk && done == records.size() &&
            t.Sync() == kIoOk;
  if (t.Close() != kIoOk) ok = false;
  if (ok && sl.fault && sl.fault()) ok = false;
  if (!ok || RenameReplacing(temp, name) != kIoOk) {
    IgnoreResult(RemoveName(temp));
    Log(0, Main, '!', "Cannot write the send log " + temp + "; " + name + " is left as it was");
    return false;
  }
  IgnoreResult(SyncDirectoryOf(name));  // the rename is made
  return true;
}

}  // namespace

SendLogWriteFault SetSendLogWriteFault(SendLogWriteFault fault) {
  const SendLogWriteFault old = sl.fault;
  sl.fault = fault;
  return old;
}

std::string InternetMsgTypeName(InternetMessageType kind) {
  switch (kind) {
    case imt_File: return "File attach";
    case imt_Normal: return "Normal msg";
    case imt_Ack: return "Acknowledgement";
    case imt_Err: return "Error";
    default: return "None";
  }
}

void LogIncomingMail(const tvSMTPobj& mail) {
  Log(0, Main, '#', "");
  Log(0, Main, '#', std::string(mail.Style == pop_uucp ? "Processing incoming UUCP message " : "Processing incoming SMTP message ") +
                        MailFieldText(mail.MailFile.view()));
  Log(0, Main, '#', "  From: " + MailFieldText(mail.FromAddr.view()));  // as read: no control character reaches the log
  Log(0, Main, '#', "  Type: " + InternetMsgTypeName(mail.MailKind));
}

void LogOutgoingMail(const tvSMTPobj& mail) {
  Log(0, Main, '#', "");
  Log(0, Main, '#', std::string(mail.Style == pop_uucp ? "Sending UUCP message " : "Sending SMTP message ") + mail.MailFile.str());
  Log(0, Main, '#', "  To:   " + mail.ToAddr.str());
  Log(0, Main, '#', "  Type: " + InternetMsgTypeName(mail.MailKind));
}

bool OpenInternetLog(RecordFile& file) {
  file.Assign(ResolvedFileName(LogName()));
  return ResetFile(file, sizeof(InternetLogRecord), true) == kIoOk;
}

// Scans record by record, so of several records with the same ids the first is found; a match in
// the third gives position 2. The end of the file and a read error both return false and leave
// position untouched.
bool FindLogRecord(RecordFile& file, InternetLogRecord& record, std::int64_t& position, std::uint32_t id1,
                   std::uint32_t id2) {
  if (file.Seek(0) != kIoOk) return false;
  for (std::int64_t at = 0;; ++at) {
    std::uint32_t done = 0;
    if (file.Read(&record, 1, done) != kIoOk || done != 1) return false;
    if (record.Id1 == id1 && record.Id2 == id2) {
      position = at;
      return true;
    }
  }
}

// The fields set here say where and how the mail is written, not what it contains, which lets
// ResendLoggedMail turn a received copy into an outgoing mail by calling this between Receive and
// Send.
void MakeOutgoingMail(tvSMTPobj& mail) {
  const MailTransportRec& mt = Cfg->MailTransport;
  std::string dir = mt.OutPath.str(), mailbox, index;
  if (mt.ClientStyle == pop_outlook) SplitOutlookFolder(mt.OutPath.str(), dir, mailbox, index);
  mail.MailDir = dir;
  mail.MailFile = mailbox;
  mail.IndexFile = index;
  mail.Extension = mt.ClientStyle == pop_outlook ? std::string() : mt.OutExt.str();
  mail.SetStyle(mt.ClientStyle);
  if (mt.ClientStyle == pop_uucp) {
    mail.UucpName1 = mt.ClientName1.str();
    mail.UucpName2 = mt.ClientName2.str();
  }
}

// The return value speaks for the travelling mail alone: once the first Send succeeds, a missing
// copy or record is only logged, because false would tell the caller that nothing left. With log
// set, the mail object comes back changed, pointing at the plain copy in the log directory.
bool SendAndLogMail(tvSMTPobj& mail, bool log) {
  ++RunCounters.RunMailSent;
  const MailTransportRec& mt = Cfg->MailTransport;
  mail.SetStyle(mt.ClientStyle);
  if (mt.ClientStyle == pop_uucp) {
    mail.UucpName1 = mt.ClientName1.str();
    mail.UucpName2 = mt.ClientName2.str();
  }
  if (!mail.Send()) {
    Log(0, Main, '!', "Cannot send the mail to " + mail.ToAddr.str() + " (" + FormatExchangeId(mail.Id1, mail.Id2) + ")");
    return false;
  }
  AddFolderIndex(mail);
  if (!log) return true;

  // The plain copy, for resends.
  mail.SetStyle(pop_normal);
  // The name of the client's file must not carry over to the copy; the record below takes the name
  // that MailFile holds after this second Send.
  mail.MailFile = "";
  mail.MailDir = mt.LogPath.str();
  mail.Extension = mt.OutExt.str();
  if (!mail.Send()) {
    Log(0, Main, '?', "No copy of the mail " + FormatExchangeId(mail.Id1, mail.Id2) + " in " + mt.LogPath.str() +
                          "; it cannot be resent");
    return true;
  }
  InternetLogRecord r{};
  std::memset(&r, 0, sizeof r);
  r.FileName = mail.MailFile.view();
  r.SendDate = PackedNow();
  r.StatusDate = r.SendDate;
  r.Id1 = mail.Id1;
  r.Id2 = mail.Id2;
  r.Result = irc_None;
  HeldLock lock;
  RecordFile f;
  bool ok = TakeLogLock(lock) && OpenInternetLog(f);
  std::int64_t size = 0;
  std::uint32_t done = 0;
  if (ok) {
    ok = f.Size(size) == kIoOk && f.Seek(size) == kIoOk && f.Write(&r, 1, done) == kIoOk && done == 1 && f.Sync() == kIoOk;
    if (!ok && f.Seek(size) == kIoOk) IgnoreResult(f.Truncate());  // cut back a part record
    if (f.Close() != kIoOk) ok = false;
  }
  if (!ok) Log(0, Main, '?', "No send-log record of the mail " + FormatExchangeId(mail.Id1, mail.Id2));
  return true;
}

bool SetLogResult(const tvSMTPobj& reply, InternetResultCode result) {
  return SetLogResults({LogReply{reply.Id1, reply.Id2, reply.FromAddr.str(), result}}) == 1;
}

// Works in three steps under one lock: load all records, change them in memory, write the log
// once. The lock must span all three, or an append by another run between load and rename would be
// lost.
std::size_t SetLogResults(const std::vector<LogReply>& replies) {
  if (replies.empty()) return 0;
  HeldLock lock;
  if (!TakeLogLock(lock)) return 0;
  const std::string name = ResolvedFileName(LogName());
  std::vector<InternetLogRecord> records;
  {
    RecordFile f(name);
    if (f.Open(sizeof(InternetLogRecord), kModeReadShared) != kIoOk) return 0;
    const bool read = ReadAllRecords(f, records);
    IgnoreResult(f.Close());  // read only
    if (!read) {
      Log(0, Main, '!', "Cannot read the send log " + name + "; the replies are not applied");
      return 0;
    }
  }
  // The key packs both ids into 64 bits: Id1 2 and Id2 5 give 0x0000000200000005. emplace keeps
  // the first entry for a repeated key, so the record found is the one FindLogRecord would give.
  std::unordered_map<std::uint64_t, std::size_t> byId;
  for (std::size_t i = 0; i < records.size(); ++i)
    byId.emplace(std::uint64_t{records[i].Id1} << 32 | records[i].Id2, i);
  const std::int32_t now = PackedNow();
  std::size_t changed = 0;
  for (const LogReply& reply : replies) {
    const auto it = byId.find(std::uint64_t{reply.Id1} << 32 | reply.Id2);
    if (it == byId.end()) continue;  // a reply for no record changes nothing
    InternetLogRecord& r = records[it->second];
    if (!EqualNoCase(CopyRecipient(r), reply.From)) {
      Log(0, Main, '?', "Reply for " + FormatExchangeId(reply.Id1, reply.Id2) + " from " + reply.From +
                            ", who is not its recipient: ignored");
      continue;
    }
    r.Result = reply.Result;
    r.StatusDate = now;
    ++changed;
  }
  if (changed == 0) return 0;
  // A failed write returns 0 although records were changed in memory, since the file on disk still
  // holds the old results.
  return WriteWholeLog(name, records) ? changed : 0;
}

bool ResendLoggedMail(const InternetLogRecord& record) {
  tvSMTPobj m;
  m.Init(Cfg->MailTransport.LogPath.str(), record.FileName.str(), "", Cfg->MailTransport.OutExt.str());
  m.SetStyle(pop_normal);
  bool ok = m.Receive();
  if (ok) {
    MakeOutgoingMail(m);
    ok = m.Send();
    if (ok) AddFolderIndex(m);
  }
  if (!ok)
    Log(0, Main, '!', "Cannot resend " + FormatExchangeId(record.Id1, record.Id2) + " from " + CopyPath(record));
  m.Done();
  return ok;
}

bool ResendById(std::uint32_t id1, std::uint32_t id2) {
  InternetLogRecord r{};
  {
    // The inner scope frees the lock before sending; the record is already copied into r, so a
    // slow send does not block other runs.
    HeldLock lock;
    RecordFile f;
    if (!TakeLogLock(lock) || !OpenInternetLog(f)) return false;
    std::int64_t at = 0;
    const bool found = FindLogRecord(f, r, at, id1, id2);
    IgnoreResult(f.Close());  // read only
    if (!found) return false;
  }
  return ResendLoggedMail(r);
}

// The reply goes out through the client but gets no log record, so the log run does not resend it.
// The address comes from the caller and not from the received mail's From field.
bool SendInternetReply(const tvSMTPobj& received, InternetMessageType kind, const std::string& toAddress) {
  tvSMTPobj reply;
  reply.Init("", "", "", "");
  MakeOutgoingMail(reply);
  const MailTransportRec& mt = Cfg->MailTransport;
  reply.Id1 = ExchangeIdStamp();
  reply.Id2 = NextExchangeSeq();
  reply.ToAddr = toAddress;
  reply.FromAddr = mt.EmailAddress.str();
  reply.DateText = Rfc822DateStr(Cfg->TimeZone, mt.ClientStyle);
  reply.Organization = Cfg->SystemName.str();
  reply.MessageId = MakeMailMessageId(mt.EmailAddress.str(), reply.Id2);
  reply.MailKind = kind;
  const bool ack = kind == imt_Ack;
  reply.Subject = ack ? "Acknowledgement" : "Error";
  // The body is one line carrying the ids of the received mail, not the reply's own new ids, so
  // the other side can find its record by them.
  static_cast<void>(reply.AddLine(std::string(ack ? "TORVEX_ACK: " : "TORVEX_ERR: ") +
                                  FormatExchangeId(received.Id1, received.Id2) + "\r"));  // an empty body always takes it
  Log(0, Main, '#', "  Send: " + reply.Subject.str() + " reply");
  const bool ok = reply.Send();
  if (ok) AddFolderIndex(reply);
  reply.Done();
  return ok;
}

void ProcessInternetLog() {
  std::fputs("Processing internet log file\n", stdout);
  std::fflush(stdout);
  HeldLock lock;
  if (!TakeLogLock(lock)) return;
  const std::string name = ResolvedFileName(LogName());
  if (!IsPlainFile(name)) return;  // nothing sent yet
  RecordFile f(name);
  std::vector<InternetLogRecord> records;
  if (f.Open(sizeof(InternetLogRecord), kModeReadShared) != kIoOk || !ReadAllRecords(f, records)) {
    Log(0, Main, '!', "Cannot read the send log " + name + "; left as it is");
    IgnoreResult(f.Close());
    return;
  }
  IgnoreResult(f.Close());  // read only

  const MailTransportRec& mt = Cfg->MailTransport;
  const std::int32_t now = PackedNow();
  std::vector<InternetLogRecord> kept;
  std::vector<std::string> erase;
  for (InternetLogRecord r : records) {
    // With MaxResends 3, records with 0, 1 or 2 tries may go out again and one with 3 is given up.
    const bool below = r.Tries < mt.MaxResends;
    // With ResendDays 7 a status 7 days old still waits and one of 8 days is timed out; 0 turns
    // time-outs off. Error records are left out because the tests below handle them without
    // waiting. The copy must open, as a resend is read from it.
    const bool timedOut = mt.ResendDays != 0 && DaysBetweenPacked(now, r.StatusDate) > mt.ResendDays && r.Result != irc_Error &&
                          CanOpenFile(CopyPath(r));
    if (r.Result == irc_Acknowledged) {
      erase.push_back(CopyPath(r));
      continue;
    }
    if ((r.Result == irc_Error || timedOut) && !below) {
      Log(0, Main, '!', "Giving up " + FormatExchangeId(r.Id1, r.Id2) + " to " + CopyRecipient(r) + " after " +
                            IntToStr(r.Tries) + " resends; its copy " + CopyPath(r) + " is kept");
      continue;
    }
    if (r.Result == irc_Error || timedOut) {
      ++RunCounters.RunMailResent;
      Log(0, Main, '#', r.Result == irc_Error ? "Resending incorrectly received message" : "Resending un-acknowledged message");
      // A failed resend leaves the record unchanged, so the next run tries again without using up
      // a try. A good one restarts the waiting time through StatusDate.
      if (ResendLoggedMail(r)) {
        r.Result = r.Result == irc_Error ? irc_Resent : irc_TimeOut;
        r.StatusDate = now;
        r.Tries = static_cast<std::uint16_t>(r.Tries + 1);
      }
    }
    kept.push_back(r);
  }

  // The new log, whole, in place of the old one.
  if (kept.empty()) {
    if (EraseFile(name) != kIoOk) Log(0, Main, '!', "Cannot erase the send log " + name);
  } else if (!WriteWholeLog(name, kept)) {
    // The old log still lists the acknowledged mails, so their copies must stay as well.
    return;
  }
  for (const std::string& copy : erase) IgnoreResult(EraseFile(copy));  // an acknowledged mail's copy; a missing one is fine
  SaveExchangeSeq(true);
}

}  // namespace tvx
