/*
 * Walks the client's incoming mailbox one mail at a time and turns exchange parts into spool
 * records, replies into log results and FREQ mails into requests. ScanIncomingMail runs the loop:
 * NextIncomingMail makes the mail object, Receive reads it and HandleMail judges it, after which
 * the positions taken from the object tell the walk where to go on. The mailbox is handled between
 * BeginMailboxWalk and EndMailboxWalk, and the results collected meanwhile reach the log in one
 * call afterwards. Node lookups go through the shared NodeCache, so BoundSender copies the address
 * out of it before anything else can look up another node.
 */
#include "mailtransport/receive.h"

#include <cstdio>

#include "common/address.h"
#include "common/btree.h"
#include "common/crc32.h"
#include "common/exitproc.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "mailtransport/mailboxlock.h"
#include "mailtransport/mailfiles.h"
#include "mailtransport/mailindex.h"
#include "mailtransport/mailtext.h"
#include "mailtransport/sendlog.h"
#include "mailtransport/spool.h"

namespace tvx {

namespace {

// These styles hold many mails in one file, so the walk goes by position; the other styles take
// one file a mail and go by name.
bool MailboxFileStyle(pop_style s) { return s == pop_nettamer || s == pop_eudora || s == pop_soup || s == pop_outlook; }

// Every file of `dir` matching `mask` (case-blind), collected before any is handled,
// so that erasing handled mails never disturbs the search.
std::vector<std::string> Collect(const std::string& dir, const std::string& mask) {
  std::vector<std::string> names;
  SearchRec s;
  for (IoResult r = FindFirst(dir + mask, kAttrArchive, s, true); r == kIoOk; r = FindNext(s)) names.push_back(s.Name);
  CloseSearch(s);
  return names;
}

bool IsIdKeyword(const std::string& k) { return k == "TORVEX_MSG_ID:" || k == "TORVEX_ACK:" || k == "TORVEX_ERR:"; }

// The configured address to answer a bound sender at; empty (with the reason) when
// the mail's sender is not bound to a known node.
std::string BoundSender(const tvSMTPobj& m, std::string& why) {
  // A reply is looked up by its From address alone and needs no origin address; the node found
  // must still have an address configured.
  if (m.MailKind == imt_Ack || m.MailKind == imt_Err) {
    FindNodeByEmail(m.FromAddr.str());
    if (NodeCache.NodeFound && !NodeCache.CurNode.EmailAddress.empty()) return NodeCache.CurNode.EmailAddress.str();
    why = "no known node has this address";
    return {};
  }
  // Zone 0 counts as no origin at all, so no lookup is tried.
  if (m.OrigAddr.zone == 0) {
    why = "no origin address";
    return {};
  }
  FindNode(m.OrigAddr);
  if (!NodeCache.NodeFound) {
    why = "the origin " + AddrToStr(m.OrigAddr) + " is no known node";
    return {};
  }
  // The configured address becomes the recipient of the answer, so it must pass PlainMailAddress
  // as well as match; failing either gives the same reason.
  if (!EqualNoCase(NodeCache.CurNode.EmailAddress.view(), m.FromAddr.view()) ||
      !PlainMailAddress(NodeCache.CurNode.EmailAddress.view())) {
    why = "it is not the address of " + AddrToStr(m.OrigAddr);
    return {};
  }
  return NodeCache.CurNode.EmailAddress.str();
}

// Answers, and takes the mail out of the mailbox only when the answer was written.
void AnswerAndRemove(tvSMTPobj& m, InternetMessageType kind, const std::string& to) {
  if (SendInternetReply(m, kind, to)) m.RemoveMail();
  else Log(0, Main, '!', "  The reply could not be written; the mail stays for the next run");
}

// Judges a mail in a fixed order: id, sender, completeness, then kind. The sender is settled
// before any exchange counter or reply, so an unbound mail changes neither.
void HandleMail(tvSMTPobj& m, std::vector<LogReply>& replies) {
  if (!m.HasExchangeId) {
    if (m.Refused && IsIdKeyword(m.RefusedKeyword)) {
      Log(0, Main, '?', "Mail from " + MailFieldText(m.FromAddr.view()) + " with a malformed " + m.RefusedKeyword +
                            " line left in the mailbox");
      return;
    }
    // The whole subject must be the word: "freq" is a request, "FREQ please" is ordinary mail. The
    // mail is removed whatever came of the request.
    if (UpStr(m.Subject.view()) == "FREQ") {
      ++RunCounters.RunMailRequests;
      MailRequest(m);
      m.RemoveMail();
    }
    return;  // ordinary mail stays in the mailbox
  }
  std::string why;
  const std::string to = BoundSender(m, why);
  if (to.empty()) {
    Log(0, Main, '?', "Exchange mail from " + MailFieldText(m.FromAddr.view()) + " not taken: " + why);
    return;
  }
  LogIncomingMail(m);
  ++RunCounters.RunMailReceived;
  const bool part = m.MailKind == imt_File || m.MailKind == imt_Normal;
  // The test for missing data must come before the CRC check, because PartCrcOk gives an absent
  // part the CRC 0 and would accept it when 0 is announced. Part numbers start at 1, so "0/1" is
  // refused.
  if (m.Refused || (part && (!m.PartData || m.PartNo == 0))) {
    ++RunCounters.RunCorruptParts;
    Log(0, Main, '!', "  Err : refused " + (m.Refused ? m.RefusedKeyword : std::string("(no part)")));
    // A refused acknowledgement or error is removed without an answer; answering it would mean
    // replying to a reply.
    if (part) AnswerAndRemove(m, imt_Err, to);
    else m.RemoveMail();
    return;
  }
  switch (m.MailKind) {
    case imt_File:
    case imt_Normal:
      // The CRC comes before the duplicate check, so a corrupt part stores no key and its
      // corrected resend is still taken. A duplicate is acknowledged again, as the first answer
      // may not have arrived.
      if (!PartCrcOk(m)) {
        ++RunCounters.RunCorruptParts;
        Log(0, Main, '!', m.MailKind == imt_File ? "  Err : File part corrupt" : "  Err : message part corrupt");
        AnswerAndRemove(m, imt_Err, to);
      } else if (ExchangeDupeCheck(m, false)) {
        ++RunCounters.RunDupeMails;
        Log(0, Main, '!', "  Err : Duplicate message");
        AnswerAndRemove(m, imt_Ack, to);
      } else if (!AddToInternetSpool(m, m.MailKind, SetupDir)) {
        Log(0, Main, '!', "  Err : not spooled; the mail stays for the next run");
      } else {
        // Storing the key before the spool has the part would make a later resend a duplicate and
        // lose it. If the answer below fails, the next run finds the key and just acknowledges.
        static_cast<void>(ExchangeDupeCheck(m, true));  // the key stored now; a refused key is logged
        AnswerAndRemove(m, imt_Ack, to);
      }
      break;
    case imt_Ack:
      ++RunCounters.RunAcksReceived;
      replies.push_back({m.Id1, m.Id2, m.FromAddr.str(), irc_Acknowledged});
      m.RemoveMail();
      break;
    case imt_Err:
      ++RunCounters.RunErrorsReceived;
      replies.push_back({m.Id1, m.Id2, m.FromAddr.str(), irc_Error});
      m.RemoveMail();
      break;
    default:
      break;
  }
}

}  // namespace

bool IsRmailJob(const std::string& path) {
  RecordFile f(path);
  if (f.Open(1, kModeReadShared) != kIoOk) return false;
  std::int64_t size = 0;
  std::string bytes;
  // A file of 1 MiB (1 << 20 bytes) or more is not read; like a failed read, it leaves no bytes
  // and counts as no rmail job.
  if (f.Size(size) == kIoOk && size < (1 << 20)) {
    bytes.resize(static_cast<std::size_t>(size));
    std::uint32_t done = 0;
    if (f.Read(bytes.data(), static_cast<std::uint32_t>(size), done) != kIoOk) done = 0;
    bytes.resize(done);
  }
  IgnoreResult(f.Close());  // read only
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    // A last line without a line feed is examined too; the step to end + 1 then passes the size
    // and ends the loop.
    if (end == std::string::npos) end = bytes.size();
    const std::string line = bytes.substr(at, end - at);
    if (!line.empty() && line[0] == 'C' && UpStr(line).find("RMAIL") != std::string::npos) return true;
    at = end + 1;
  }
  return false;
}

bool PartCrcOk(const tvSMTPobj& m) {
  const std::uint32_t crc = m.PartLen == 0 || !m.PartData ? 0 : BlockCRC32(m.PartData->data(), m.PartLen);
  return crc == m.PartCrc;
}

std::int32_t ExchangeDupeKey(const tvSMTPobj& m) {
  // With the sender in the key, equal ids from two nodes do not collide, and lower-casing gives
  // one sender the same key however the address is written.
  const auto key = static_cast<std::int32_t>(StrCRC32(LowStr(m.FromAddr.view()) + FormatExchangeId(m.Id1, m.Id2)));
  return key == 0 ? 1 : key;
}

bool ExchangeDupeCheck(const tvSMTPobj& m, bool add) {
  tvDataBase db;
  db.Init();
  if (!db.Open(SetupDir + "FILEDUPE.TVX")) return false;
  const std::int32_t key = ExchangeDupeKey(m);
  const bool found = db.Find(key);
  // The result tells whether the key was there before this call, so a first add returns false.
  if (add && !found && db.Add(key) == AddResult::Refused) Log(0, Main, '!', "Cannot store a key in " + SetupDir + "FILEDUPE.TVX");
  db.Close();
  return found;
}

bool NextIncomingMail(IncomingWalk& w, bool first) {
  const MailTransportRec& mt = Cfg->MailTransport;
  const pop_style style = mt.ClientStyle;
  std::string dir = mt.InPath.str(), box, index;
  w.Mail.reset();
  if (MailboxFileStyle(style)) {
    switch (style) {
      case pop_nettamer: box = "MAIL.DLU"; break;
      case pop_eudora: box = "IN.MBX"; break;
      case pop_soup:
        SoupEmailArea(box);
        if (box.empty()) return false;
        break;
      default:
        SplitOutlookFolder(mt.InPath.str(), dir, box, index);
        break;
    }
    // -1 ends the walk. It is tested just on later calls, because a new IncomingWalk starts with
    // that value.
    if (!first && w.NextPos == -1) return false;
    w.Mail = std::make_unique<tvSMTPobj>();
    // Cutting off dir.size() characters relies on ResolvedFileName returning the path with the
    // directory in front at unchanged length.
    w.Mail->Init(dir, ResolvedFileName(dir + box).substr(dir.size()), index.empty() ? "" : ResolvedFileName(dir + index).substr(dir.size()), "");
    w.Mail->SetStyle(style);
    // An Outlook folder's first message lies behind the 84-byte file header and its first index
    // entry behind the 80-byte index header; the other styles start at 0.
    w.Mail->SetMailPos(first ? (style == pop_outlook ? 84 : 0) : w.NextPos);
    w.Mail->SetIndexPos(first ? 80 : w.NextIndexPos);
    return true;
  }
  if (first) {
    w.Names = Collect(dir, style == pop_uucp ? "*.X" : "*." + mt.InExt.str());
    w.At = 0;
  }
  while (w.At < w.Names.size()) {
    std::string file = w.Names[w.At++];
    if (style == pop_uucp) {
      if (!IsRmailJob(dir + file)) continue;
      // Job "J0.X" leads to "J0.D", which holds the mail itself; a job whose data file cannot be
      // opened is passed over.
      const std::string data = ResolvedFileName(dir + BaseWithDot(file) + "D");
      if (!CanOpenFile(data)) continue;
      file = data.substr(dir.size());
    }
    w.Mail = std::make_unique<tvSMTPobj>();
    w.Mail->Init(dir, file, "", "");
    w.Mail->SetStyle(style);
    return true;
  }
  return false;
}

void ScanIncomingMail() {
  IncomingWalk w;
  if (!NextIncomingMail(w, true)) return;
  std::fputs("Scanning incoming emails\n", stdout);
  std::fflush(stdout);
  BeginMailboxWalk();
  std::vector<LogReply> replies;
  for (bool more = true; more; more = NextIncomingMail(w, false)) {
    tvSMTPobj& m = *w.Mail;
    if (m.Receive()) HandleMail(m, replies);
    // Read before the next call drops the object, and also when Receive failed, so that an
    // unreadable mail does not stop the walk at its position.
    w.NextPos = m.GetNextMailPos();
    w.NextIndexPos = m.GetNextIndexPos();
    m.Done();
  }
  static_cast<void>(EndMailboxWalk());  // a mailbox not rewritten keeps its mails: logged
  SetLogResults(replies);
  SaveExchangeSeq(true);
}

}  // namespace tvx
