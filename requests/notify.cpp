/*
 * Fills message templates with data about a node and its areas and posts the result to that node,
 * with extra steps for bills. SendNotify opens the template and picks the nodes, SendToNode
 * decides whether the current one gets a message, and WriteNotifyMessage has RenderNotify run the
 * template and then posts the text. Only a posted bill moves the invoice number, takes the fee or
 * erases bill files. The steps share the current node in NodeCache, the template state and the
 * notify pattern, so these are saved and put back wherever another node or message comes in
 * between.
 */
#include "requests/notify.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "common/address.h"
#include "common/base/record_fields.h"
#include "common/dates.h"
#include "common/exitproc.h"
#include "common/filehelpers.h"
#include "common/lockfile.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "config/areacache.h"
#include "config/dbase.h"
#include "config/loadsetup.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "msgbase/posting.h"
#include "requests/template.h"

namespace tvx {

namespace {

// Indexed by message kind, so the order is bound to the numbers of the kinds: index 3 gives
// "LIST".
constexpr const char* kTemplateNames[] = {"NOTIFY", "QUERY",   "UNLINKED", "LIST",  "STATUS", "FILEMGR",
                                          "WARNING", "STOP",   "BILL",     "PAUSE", "RESUME", "AREAMGR"};
// Invoice numbers run from 0 to 99,999,999 and then start again at 0, which keeps them within
// eight digits.
constexpr std::int32_t kInvoiceWrap = 100000000;
constexpr std::uint16_t kOptionListed = 64;  // an area option: listed for every node

// The current node as the cache holds it, to be put back whole.
struct SavedNode {
  NodeMGRrec record;
  std::uint16_t position;
  bool found, held;
};
SavedNode SaveCurrentNode() {
  return {NodeCache.CurNode, NodeCache.CurNodePos, NodeCache.NodeFound, NodeCache.Held};
}
// Puts back the cache only and writes nothing to disk. Changes made to the current node since the
// save, and not stored, are dropped.
void RestoreCurrentNode(const SavedNode& s) {
  NodeCache.CurNode = s.record;
  NodeCache.CurNodePos = s.position;
  NodeCache.NodeFound = s.found;
  NodeCache.Held = s.held;
}

netaddress MainAddress() { return Cfg ? Cfg->Akas[0] : netaddress{}; }

// Falls back to the setup directory and ends a path in "/", so callers can append a file name
// directly.
std::string BillDir() {
  std::string dir = Cfg ? Cfg->BillPath.str() : std::string();
  if (dir.empty()) dir = SetupDir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

bool SameAddr(const netaddress& a, const netaddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

// The run's date: two-digit year and month for the averages, the parts for billing.
struct Today {
  std::uint16_t year, month, day, weekday;  // weekday 0 Sunday .. 6 Saturday
  std::uint16_t dayOfYear;
};
Today Now() {
  Today t{};
  GetLocalDate(t.year, t.month, t.day, t.weekday);
  // GetLocalDate counts Sunday as 1, and the due test needs it as 0.
  t.weekday = static_cast<std::uint16_t>(t.weekday - 1);
  t.dayOfYear = DayOfYear(PackedNow());
  return t;
}

// The log texts of one node's message, by kind.
void LogSent(std::uint8_t kind, const std::string& name, const std::string& suffix) {
  const std::string addr = AddrToStr(NodeCache.CurNode.Address);
  switch (kind) {
    case kNotifyList: Log(32, Main, '#', "Sending notify list (" + name + ") to " + addr + suffix); break;
    case kNotifyQuery: Log(16, AreaMgr, '#', "%QUERY" + suffix); break;
    case kNotifyUnlinked: Log(16, AreaMgr, '#', "%UNLINKED" + suffix); break;
    case kNotifyAreaList: Log(16, AreaMgr, '#', "%LIST" + suffix); break;
    case kNotifyStatus: Log(16, AreaMgr, '#', "%STATUS" + suffix); break;
    case kNotifyFileMgr:
    case kNotifyAreaMgr: Log(16, AreaMgr, '#', "%HELP" + suffix); break;
    case kNotifyPause: Log(16, AreaMgr, '#', "%PAUSE" + suffix); break;
    case kNotifyResume: Log(16, AreaMgr, '#', "%RESUME" + suffix); break;
    case kNotifyWarning: Log(16, AreaMgr, '#', "Sending credit low warning to " + addr + suffix); break;
    case kNotifyStop: Log(16, AreaMgr, '#', "Sending stop announcement to " + addr + suffix); break;
    case kNotifyBill: Log(16, AreaMgr, '#', "Sending bill to " + addr + suffix); break;
    default: break;
  }
}

// The level and log of a kind's lines.
void LogFailure(std::uint8_t kind, const std::string& text) {
  if (kind == kNotifyList) Log(32, Main, '?', text);
  else Log(16, AreaMgr, '?', text);
}

// Older bill names that more than one node maps to, told once a run.
std::vector<std::string> g_sharedOldBills;

void SendToNode(NotifyMessage& m);

// A credit notice from inside a bill run: the bill template is closed and opened again.
void SendCreditNotice(std::uint8_t kind, NotifyMessage& m) {
  // SendNotify works on the global pattern and template name. Both must be as before when this
  // returns, because the outer SendNotify still reads the pattern after its loop over the nodes.
  const netaddressspec savedPattern = NotifyNodePattern;
  const std::string savedTemplate = NotifyTemplate;
  const netaddress& a = NodeCache.CurNode.Address;
  NotifyNodePattern = {static_cast<std::int16_t>(a.zone), static_cast<std::int16_t>(a.net),
                       static_cast<std::int16_t>(a.node), static_cast<std::int16_t>(a.point)};
  TemplateClose();
  // Passing false for allNodes selects exactly this node, even if a part of its address became
  // negative in the pattern above.
  SendNotify(kind, a, m.replyId, false, m.baseType);
  NotifyNodePattern = savedPattern;
  NotifyTemplate = savedTemplate;
  // The bill run goes on with its next node after this, so its own template has to be open again.
  const std::uint8_t rc = TemplateOpen(m.templateName, 0, MainAddress(), "", "", "");
  if (rc != 0) Log(32, Main, '!', TemplateErrorText(rc) + ": " + m.templateName);
}

// After a posted bill: the last-billed word, the membership fee and its notices,
// the node saved and its bill files erased.
void BillBookkeeping(NotifyMessage& m, const std::string& billFile, const std::string& olderFile) {
  NodeMGRrec& n = NodeCache.CurNode;
  const Today t = Now();
  // A yearly bill stores a running month: March 2024 gives 2024 * 12 + 2 = 24290. The other
  // periods store the day of the year.
  n.LastBillDay = n.BillPeriod == 3 ? static_cast<std::uint16_t>(t.year * 12 + t.month - 1) : t.dayOfYear;
  // The fee is taken only while the credit is above the stop level, so a node already stopped is
  // not charged or told again. With a credit of 100, a fee of 60, a warning level of 50 and a stop
  // level of 0, the credit falls to 40 and a warning goes out.
  if (n.Billing == 2 && n.Credit > n.StopLevel) {
    n.Credit = n.Credit - n.MembershipFee;
    // Saved before a notice is sent, because SendNotify looks the node up again by its address.
    if (!SaveNode()) Log(16, AreaMgr, '?', "Unable to save node " + AddrToStr(n.Address));
    if (n.Credit <= n.StopLevel) SendCreditNotice(kNotifyStop, m);
    else if (n.Credit <= n.WarnLevel) SendCreditNotice(kNotifyWarning, m);
    return;
  }
  if (!SaveNode()) Log(16, AreaMgr, '?', "Unable to save node " + AddrToStr(n.Address));
  // Erased after the attempt to save the billing day. For Billing 1 an erased file also means that
  // no bill is due until new entries arrive.
  if (!billFile.empty()) IgnoreResult(EraseFile(billFile));
  if (!olderFile.empty()) IgnoreResult(EraseFile(olderFile));
}

// Sends the open template to the current node if it qualifies. A match above 0 sends in any case,
// 0 only to an active node on the notify list, and below 0 not at all. A bill asks instead for a
// match of at least 0, a billing mode and a due date.
void SendToNode(NotifyMessage& m) {
  // One node asked for by address: a part above 32,767 is a negative pattern field,
  // which as a pattern would read as a leading-digits wildcard.
  const std::int8_t match = m.exact ? std::int8_t{2} : MatchAddrSpec(NotifyNodePattern, NodeCache.CurNode.Address);
  // This refers to the cache itself, so after RestoreCurrentNode it shows the restored values.
  const NodeMGRrec& n = NodeCache.CurNode;
  // Declared at function level so that the lock spans the due test, the rendering and the erasing
  // of the bill files. Entries must not be added between reading and erasing them.
  HeldLock billLock;
  if (m.kind == kNotifyBill) {
    if (match < 0 || n.Billing == 0) return;
    if (!AcquireLockFile(BillDir() + "bill.lck", kBillLockSeconds, billLock)) {
      Log(16, AreaMgr, '?', "Bill of " + AddrToStr(n.Address) + " skipped: " + BillDir() + "bill.lck is held");
      return;
    }
    // Asked only with the lock held, since the answer can depend on the bill files. It may also
    // adjust BillDay, which is why the node is saved for restoring only afterwards.
    if (!BillIsDue()) return;
  } else if (!(match > 0 || (match == 0 && n.InNotifyList && !n.Inactive))) {
    return;
  }
  const SavedNode before = SaveCurrentNode();
  const std::int32_t invoice = Cfg ? Cfg->InvoiceNumber.get() : 0;
  const std::uint8_t ownAka = AkaForAddress(n.Address, static_cast<std::uint8_t>(n.UseAka));
  bool posted = false;
  const MsgBaseType result = WriteNotifyMessage(ownAka, m, posted);
  const std::string suffix = std::string(NodeCache.NodeFound ? "" : " (unlisted system)") + " (" +
                             MessageState.LastMsgName + ")";
  // A template can ask for no message at all. That counts as posted but must not lead to billing,
  // so it is told apart here by the Null result.
  if (result == Null && posted) {
    RestoreCurrentNode(before);  // nothing was sent: nothing is billed
    Log(32, Main, '#', "Sending notify list (" + m.templateName + ") to <No message output>");
    return;
  }
  if (!posted) {
    RestoreCurrentNode(before);
    if (Cfg) Cfg->InvoiceNumber = invoice;
    LogFailure(m.kind, "Unable to post " + m.templateName + " to " + AddrToStr(n.Address) + suffix);
    return;
  }
  ++RunCounters.RunNotify;
  LogSent(m.kind, m.templateName, suffix);
  if (m.kind == kNotifyBill) {
    std::string older;
    // Gives the same two names that RenderNotify read from, so exactly the files just billed are
    // erased.
    const std::string file = BillFileName(n.Address, &older);
    BillBookkeeping(m, file, older);
  }
}

// Creates the bill's text copy "<invoice>.TXT"; never over an existing file.
bool CreateBillCopy(RecordFile& copy) {
  if (!Cfg || Cfg->BillTextPath.empty()) return false;
  std::string dir = Cfg->BillTextPath.str();
  if (dir.back() != '/') dir += '/';
  copy.Assign(dir + IntToStr(Cfg->InvoiceNumber.get()) + ".TXT");
  // With a record size of 1 the counts passed to Write are bytes.
  if (copy.CreateNew(1, kSharedFilePerms) == kIoOk) return true;
  Log(16, AreaMgr, '?', "Unable to create bill copy " + copy.Name());
  return false;
}

// ---- the body ----

// Emits a piece to the message and to the bill's text copy.
struct Emitter {
  MessageText& text;
  RecordFile* copy;
  void operator()(const std::string& piece) const {
    AddMessageText(text, piece);
    // The copy is missing for other kinds and when it could not be created. The message is built
    // all the same.
    if (copy && copy->IsOpen()) {
      const std::string line = BillTextLine(piece);
      std::uint32_t done = 0;
      IgnoreResult(copy->Write(line.data(), static_cast<std::uint32_t>(line.size()), done));
    }
  }
};

void Discard(const std::string&) {}

// Runs block `entry`'s body once for each record `next` supplies (a block without
// records is read through without output), then ends the block.
template <typename Next>
void RunBody(std::uint8_t entry, const Emitter& emit, Next next) {
  // The supplier next must put its record where the template reads it before it returns true,
  // because the body runs right after.
  TemplateSetBlockMode(true);
  bool any = false;
  while (next()) {
    any = true;
    if (TemplateRunUntil(entry, BlockAwait::Restart, emit) != BlockEvent::Restarted) break;
  }
  // The template is read from front to back, so a body without records still has to be passed over
  // before the text behind it can run.
  if (!any) TemplateRunUntil(entry, BlockAwait::Restart, Discard);
  TemplateBlockStack[entry].active = false;
  TemplateSetBlockMode(false);
}

// A walk over the areas of one kind listed for the node (of one group, or of any
// group in NotifyGroups).
struct AreaWalk {
  bool mail;
  int group;  // -1: any group in NotifyGroups
  // Kept between calls: each call goes on behind the area delivered last and returns false when
  // none is left.
  std::uint16_t next = 0;
  bool operator()() {
    const std::uint16_t count = mail ? MAreaCount : FAreaCount;
    while (next < count) {
      const std::uint16_t i = next++;
      if (!(mail ? SelectMArea(i) : SelectFArea(i))) continue;
      const std::uint8_t g = mail ? CurMArea.Group : CurFArea.Group;
      // Group numbers cover 0 to 255, so -1 is free to mean that NotifyGroups decides.
      if (group >= 0 ? g != group : !NotifyGroups.has(g)) continue;
      std::uint8_t status = 0;
      bool available = false;
      const bool listed = mail ? AreaListed(CurMArea.Links, g, CurMArea.EchoFlags, status, available)
                               : AreaListed(CurFArea.Links, g, CurFArea.AreaFlags, status, available);
      if (!listed) continue;
      // Copies the area into the work record, from which the template lines take their values.
      if (mail) MailAreaToWork();
      else FileAreaToWork();
      return true;
    }
    return false;
  }
};

// Tries a fresh walk of each kind and stops at the first hit. As a side effect the work record
// then holds that area.
bool GroupHasListedArea(std::uint8_t group) {
  AreaWalk files{false, group};
  if (files()) return true;
  AreaWalk mails{true, group};
  return mails();
}

void ClearWork() {
  std::memset(static_cast<void*>(TemplateWorkRec), 0, sizeof(ToBeRepRec));
}

}  // namespace

// A kind beyond the table gives an empty name instead of reading past its end.
std::string NotifyTemplateName(std::uint8_t kind) {
  return kind < std::size(kTemplateNames) ? kTemplateNames[kind] : "";
}

void SendNotify(std::uint8_t kind, const netaddress& about, const std::string& replyId, bool allNodes,
                MsgBaseType baseType) {
  const netaddress main = MainAddress();
  // A part of -2 stands for the same part of the main address and is replaced in the global
  // pattern itself. A part of -1 means any value.
  if (NotifyNodePattern.zone == -2) NotifyNodePattern.zone = static_cast<std::int16_t>(main.zone);
  if (NotifyNodePattern.net == -2) NotifyNodePattern.net = static_cast<std::int16_t>(main.net);
  if (NotifyNodePattern.node == -2) NotifyNodePattern.node = static_cast<std::int16_t>(main.node);
  if (CmdBill && kind == kNotifyList) kind = kNotifyBill;
  // Takes a copy of about before any other node is looked up, since the reference may point into
  // the current node, as it does from SendCreditNotice.
  NotifyMessage m{kind, about, replyId.substr(0, 50), baseType, {}, nullptr, false};
  SavedNode saved{};
  const std::string givenTemplate = NotifyTemplate;
  // A notify list uses the template it was given, or "NOTIFY" when there is none. The other kinds
  // always use the template of their kind.
  if (NotifyTemplate.empty() && kind == kNotifyList) {
    NotifyTemplate = "NOTIFY";
    m.about = netaddress{};
  } else {
    saved = SaveCurrentNode();
    if (kind != kNotifyList) NotifyTemplate = NotifyTemplateName(kind);
  }
  // Anything from the first dot on is dropped, so "LIST.XYZ" opens as "LIST".
  const std::size_t dot = NotifyTemplate.find('.');
  if (dot != std::string::npos) NotifyTemplate.resize(dot);
  m.templateName = NotifyTemplate;
  const std::uint8_t rc = TemplateOpen(m.templateName, 0, main, "", "", "");
  if (rc != 0) {
    Log(32, Main, '!', TemplateErrorText(rc) + ": " + m.templateName);
  } else {
    const netaddressspec& p = NotifyNodePattern;
    const bool anyPart = p.zone == -1 || p.net == -1 || p.node == -1 || p.point == -1;
    if (!allNodes || !anyPart) {
      // An exact request skips pattern matching, so the node gets its message even when it is not
      // on the notify list.
      m.exact = !allNodes;
      // The cast brings back parts above 32,767: a node number of 40000 sits in the pattern as
      // -25536 and turns into 40000 again.
      FindNode({static_cast<std::uint16_t>(p.zone.get()), static_cast<std::uint16_t>(p.net.get()),
                static_cast<std::uint16_t>(p.node.get()), static_cast<std::uint16_t>(p.point.get())});
      SendToNode(m);
    } else {
      const PostingSession session;  // the messages to every node share one
      for (std::uint16_t i = 1; i <= NodeCache.NodeCount; ++i) {
        // Set for each node because SendToNode adds "(unlisted system)" to its log text when the
        // flag is off.
        NodeCache.NodeFound = true;
        ReadNode(i);
        SendToNode(m);
      }
    }
    TemplateClose();
    const bool allWild = p.zone == -1 && p.net == -1 && p.node == -1 && p.point == -1;
    // No message is expected for bills, as it is normal that none is due, nor for a pattern that
    // fits every node.
    if (RunCounters.RunNotify == 0 && kind != kNotifyBill && !allWild) Log(32, Main, '?', "No matching nodes found");
  }
  if (kind != kNotifyList) {
    RestoreCurrentNode(saved);
    NotifyTemplate = givenTemplate;
  }
}

// Billing 1 needs entries in a bill file, and with them a bill run by command is due at once.
// Otherwise the period decides: 0 is monthly on a day, 1 weekly, 2 each time, 3 yearly in a month.
bool BillIsDue() {
  NodeMGRrec& n = NodeCache.CurNode;
  if (n.Billing == 0) return false;
  if (n.Billing == 1) {
    const std::string file = BillFileName(n.Address);
    std::string older;
    BillFileName(n.Address, &older);
    const bool hasEntries = GetFileSize(file) >= 1 || (!older.empty() && GetFileSize(older) >= 1);
    if (!hasEntries) return false;
    if (CmdBill) return true;
  }
  const Today t = Now();
  const std::uint16_t last = n.LastBillDay;
  // Both periods store the day of the year, so a second run on the same day sends no second bill.
  if ((n.BillPeriod == 0 || n.BillPeriod == 1) && last == t.dayOfYear) return false;
  // Dividing by 12 works for the whole year because the month is stored less one: December 2024 is
  // 24299 and still gives 2024, while January 2025 is 24300 and gives 2025.
  if (n.BillPeriod == 3) {
    // Stored after a yearly bill: year * 12 + month - 1; an older 1..12 is the month.
    const bool billed = last > 12 ? last / 12 == t.year : last == t.month;
    if (billed) return false;
  }
  // Changes the current node, so a corrected day is stored with the next SaveNode. A 0 becomes 1,
  // and the upper limits follow from seven weekdays and twelve months.
  if (n.BillDay == 0) n.BillDay = 1;
  if (n.BillPeriod == 1 && n.BillDay > 7) n.BillDay = 7;
  if (n.BillPeriod == 3 && n.BillDay > 12) n.BillDay = 12;
  switch (n.BillPeriod) {
    case 0: return n.BillDay == t.day;
    // BillDay 1 is Sunday, which Today counts as 0.
    case 1: return n.BillDay - 1 == t.weekday;
    case 2: return true;
    // Due on any day of that month. The check of the last bill above keeps it to one a year.
    case 3: return n.BillDay == t.month;
    default: return false;
  }
}

// Returns the bill file under its present name. If asked, it also gives the older name, built from
// the address distance, when that file exists and belongs to one node only.
std::string BillFileName(const netaddress& node, std::string* older) {
  const std::string dir = BillDir();
  if (older) {
    older->clear();
    const std::string name = ResolvedFileName(dir + HexLong(AddressDistance(node)) + ".BIL");
    if (IsRegularFile(name)) {
      const std::uint32_t key = AddressDistance(node);
      int owners = 0;
      // Different addresses can have the same distance, so the owners are counted over the whole
      // node table. Handing out a shared file would bill one node for the entries of another.
      for (std::size_t i = 0; i < NodeCache.NodeTable.size(); ++i)
        if (AddressDistance(NodeCache.NodeTable.at(i).Address) == key) ++owners;
      if (owners == 1) {
        *older = name;
      } else if (std::find(g_sharedOldBills.begin(), g_sharedOldBills.end(), name) == g_sharedOldBills.end()) {
        // Remembered because the name is asked for several times for each bill, and the log line
        // should appear once.
        g_sharedOldBills.push_back(name);
        Log(16, AreaMgr, '?', "Bill file " + name + " belongs to more than one node; left as it is");
      }
    }
  }
  return ResolvedFileName(dir + NodeFileStem(node) + ".BIL");
}

// Adds bytes to the little-endian counter in the last four of the 18 bytes of TODAY.MD. It returns
// false when the MD variable is unset or empty, or the file does not open.
bool UpdateTodayMd(std::int32_t bytes) {
  const char* md = std::getenv("MD");
  if (!md || !*md) return false;
  std::string dir = md;
  if (dir.back() != '/') dir += '/';
  RecordFile f(ResolvedFileName(dir + "TODAY.MD"));
  if (f.Open(18, kModeReadWriteShared) != kIoOk) return false;
  std::array<std::uint8_t, 18> rec{};
  std::uint32_t done = 0;
  bool ok = f.ReadAt(0, rec.data(), 1, done) == kIoOk && done == 1;
  if (ok) {
    LEInt<std::int32_t> count{};
    // Copied byte by byte because the buffer gives no guarantee of alignment at offset 14. The
    // first 14 bytes are written back as they were read.
    std::memcpy(&count, rec.data() + 14, 4);
    count = count.get() + bytes;
    std::memcpy(rec.data() + 14, &count, 4);
    ok = f.WriteAt(0, rec.data(), 1, done) == kIoOk && done == 1;
  }
  // Close stands first so that it runs even after a failed read or write.
  return f.Close() == kIoOk && ok;
}

void MakeNotifyHeader(PacketRecord& header, std::uint8_t ownAka, const NotifyMessage& m) {
  const NodeMGRrec& n = NodeCache.CurNode;
  // An address index outside the table falls back to the main address.
  const netaddress own = Cfg ? Cfg->Akas[ownAka < Cfg->Akas.size() ? ownAka : 0] : netaddress{};
  InitMessageHeader(header, own, n.Address, "", n.Sysop.view(), "");
  if (n.InetSend == 1 || n.InetSend == 3 || n.InetSend == 4) header.EmailAddress = n.EmailAddress.view();
  if (n.InetGateway == 1 || n.InetGateway == 3) header.ExchangeFormat = true;
  header.Flavours = FlavourTypeSet{};
  header.Flavours.include(Pvt);
  header.Flavours.include(Lcl);
  // Status 1 gives Hold, 2 Crash and 3 Direct, while 4 is Hold with Direct and 5 is Crash with
  // Direct.
  if (n.MailStatus == 1 || n.MailStatus == 4) header.Flavours.include(Hold);
  if (n.MailStatus == 2 || n.MailStatus == 5) header.Flavours.include(Crash);
  if (n.MailStatus > 2) header.Flavours.include(Direct);
  header.ReplyId = m.replyId;
  header.ToName = n.Sysop.view();
  const std::string sysop = Cfg ? Cfg->SysopName.str() : std::string();
  if (m.kind == kNotifyList) {
    header.FromName = sysop;
    header.Subject = "Notify list";
  } else if (m.kind == kNotifyBill) {
    header.FromName = sysop;
    header.Subject = "Fileecho Bill";
  } else {
    std::string subject = "AreaMgr receipt";
    // The remark appears only when the message is about another node than the one receiving it.
    // Zone 0 marks a message about no particular node.
    if (m.about.zone != 0 && !SameAddr(m.about, n.Address))
      subject += " (Remote Maintenance for " + AddrToStr(m.about) + ")";
    header.Subject = subject;
    header.FromName = "TORVEX" + ProgramVariant;
  }
}

// Renders and posts one message. It sets posted for a Null result as well, so the caller has to
// look at both values to know whether something was sent.
MsgBaseType WriteNotifyMessage(std::uint8_t ownAka, const NotifyMessage& m, bool& posted) {
  // Works on its own copy of the message, because billCopy points to a file object that ends with
  // this call.
  NotifyMessage msg = m;
  RecordFile copy;
  if (m.kind == kNotifyBill && CreateBillCopy(copy)) msg.billCopy = &copy;
  PacketRecord header{};
  MakeNotifyHeader(header, ownAka, msg);
  MessageText text;
  const MsgBaseType result = RenderNotify(header, text, ownAka, msg);
  if (result == Null) {
    // No posting follows on this path, so the text has to be closed here.
    CloseMessageText(text);
    posted = true;
  } else {
    posted = PostMessage(header, text, false, result, false, -1, true, Cfg && Cfg->PostOption ? 1 : 0);
  }
  if (copy.IsOpen()) {
    const bool keep = posted && result != Null;
    // A copy that stays is synced to disk before it is closed. Any other is erased, because the
    // invoice number is used again and CreateBillCopy would fail on an existing file.
    IgnoreResult(keep ? copy.Sync() : kIoOk);
    IgnoreResult(copy.Close());
    if (!keep) IgnoreResult(EraseFile(copy.Name()));
  }
  if (m.kind == kNotifyBill && posted && result != Null && Cfg) {
    // The number moves on only after a posted bill, so a failed one leaves no gap in the sequence.
    std::int32_t next = Cfg->InvoiceNumber.get() + 1;
    if (next >= kInvoiceWrap || next < 0) next = 0;
    Cfg->InvoiceNumber = next;
    if (!SaveSetup()) Log(16, AreaMgr, '?', "Unable to save the invoice number");
  }
  return result;
}

MsgBaseType RenderNotify(PacketRecord& header, MessageText& text, std::uint8_t ownAka, const NotifyMessage& m) {
  const netaddress receiver = NodeCache.CurNode.Address;
  OpenMessageText(text);
  // One open template serves all nodes, so each message starts it again from the top with its own
  // addresses and names.
  IgnoreResult(TemplateRewind(ownAka, receiver, header.ToName.str(), header.FromName.str(), header.Subject.str()));
  const bool aboutOther = m.about.zone != 0 && !SameAddr(m.about, receiver);
  const SavedNode receiving = SaveCurrentNode();
  // The header already names the receiver. From here to the restore below, the template lines and
  // area lists describe the other node.
  if (aboutOther) FindNode(m.about);
  const Emitter emit{text, m.billCopy};
  // Each round emits the text up to the next outer block and then runs that block with its own
  // source of records. The loop ends when no further block begins.
  for (;;) {
    TemplateSetVariable("PFILEECHO", "null");
    TemplateBlocksEnabled = TemplateNodeValid = TemplateAreaValid = true;
    if (TemplateRunUntil(1, BlockAwait::Begin, emit) != BlockEvent::Began) break;
    switch (TemplateBlockStack[1].kind) {
      case kBlockArea: RunBody(1, emit, AreaWalk{false, -1}); break;
      case kBlockConf: RunBody(1, emit, AreaWalk{true, -1}); break;
      case kBlockGroup:
        // Counted as int, since an 8-bit counter would never reach 256.
        for (int g = 0; g < 256; ++g) {
          const auto group = static_cast<std::uint8_t>(g);
          if (!NotifyGroups.has(group) || !GroupHasListedArea(group)) continue;
          // GroupHasListedArea left one of the group's areas in the work record, which must not
          // show in the group's heading.
          ClearWork();
          TemplateWorkRec->Group = group;  // the lines before the inner block show this group
          // The inner block is the second on the stack, and its kind selects the walk: file areas
          // for an area block, mail areas for anything else.
          if (TemplateRunUntil(2, BlockAwait::Begin, emit) == BlockEvent::Began)
            RunBody(2, emit, AreaWalk{TemplateBlockStack[2].kind != kBlockArea, g});
          if (TemplateRunUntil(1, BlockAwait::Restart, emit) != BlockEvent::Restarted) break;
        }
        // Reads the body once more without output so that the template gets past the group block.
        // This also covers the case that no group has a listed area.
        TemplateRunUntil(1, BlockAwait::Restart, Discard);
        TemplateBlockStack[1].active = false;
        break;
      case kBlockBill: {
        std::string older;
        const std::string file = BillFileName(NodeCache.CurNode.Address, &older);
        std::vector<std::unique_ptr<RecordFile>> files;
        // Entries under the older name belong on the same bill, so both files are read one after
        // the other. A file that does not open is left out.
        for (const std::string& name : {file, older}) {
          if (name.empty()) continue;
          auto f = std::make_unique<RecordFile>(name);
          if (f->Open(static_cast<std::uint16_t>(sizeof(ToBeRepRec)), kModeReadShared) == kIoOk) files.push_back(std::move(f));
        }
        std::size_t at = 0;
        RunBody(1, emit, [&] {
          while (at < files.size()) {
            if (ReadBillRecord(*files[at])) return true;
            ++at;
          }
          return false;
        });
        for (auto& f : files) IgnoreResult(f->Close());
        break;
      }
      case kBlockPending: {
        bool first = true;
        // The first call starts the database search and the later ones continue it, so nothing
        // else may search that database while the body runs.
        RunBody(1, emit, [&] {
          const bool found = SetPendingVariables(first);
          first = false;
          return found;
        });
        break;
      }
      default:  // a file or request block has no records here
        RunBody(1, emit, [] { return false; });
        break;
    }
  }
  if (aboutOther) RestoreCurrentNode(receiving);
  return TemplateNoMsgOutput ? Null : m.baseType;
}

// The links end at the first entry with zone 0. Only the two lowest bits of the status count, and
// 0 also stands for a node that is not linked.
std::uint8_t NodeStatusInArea(const ExportArray& links, const netaddress& address) {
  for (const ExportEntry& e : links.Entries) {
    if (e.Address.zone == 0) break;
    if (SameAddr(e.Address, address)) return e.Status & 3;
  }
  return 0;
}

// An area is listed when the node is linked to it or the area is marked for every node. The
// available flag does not affect that and only selects the mark shown for an unlinked area.
bool AreaListed(const ExportArray& links, std::uint8_t group, std::uint16_t options, std::uint8_t& status,
                bool& available) {
  status = NodeStatusInArea(links, NodeCache.CurNode.Address);
  available = NodeCache.CurNode.Groups.has(group) || (Cfg && Cfg->PublicGroups.has(group));
  return status != 0 || (options & kOptionListed) != 0;
}

namespace {

void SetEchoStatus(std::uint8_t status, bool available) {
  static constexpr char kMarks[] = {' ', '+', '*', '&'};
  // An unlinked area shows a blank when the node could link it and "-" when not. Status 1 shows
  // "+", 2 "*" and 3 "&".
  TemplateEchoStat.status = status == 0 ? (available ? ' ' : '-') : kMarks[status & 3];
}

std::uint16_t Average(std::uint16_t total) {
  const FileMGRrec& a = CurFArea;
  // Without a start date there is no span to divide by, so the total itself is returned.
  if (a.StatYear == 0 || a.StatMonth == 0) return total;
  const Today t = Now();
  const std::uint16_t months = StatisticsMonths(a.StatYear, a.StatMonth, static_cast<std::uint8_t>(t.year % 100),
                                                static_cast<std::uint8_t>(t.month));
  // Rounded up: 7 files in 3 months give 2 with a remainder, so 3 are shown.
  return static_cast<std::uint16_t>(total / months + (total % months != 0 ? 1 : 0));
}

}  // namespace

void FileAreaToWork() {
  ToBeRepRec& w = *TemplateWorkRec;
  const FileMGRrec& a = CurFArea;
  w.Group = a.Group;
  w.AreaTag = a.Tag.view().substr(0, 80);
  w.AreaDesc = a.Description.view().substr(0, 50);
  w.UnitSize = a.UnitSize;
  w.UnitCost = a.UnitCost.get();
  w.PassThrough = (a.AreaFlags & kAreaPassThrough) != 0;
  std::uint8_t status = 0;
  bool available = false;
  // The result is not needed here, as the walk has tested it already. The call supplies the values
  // for the status mark.
  AreaListed(a.Links, a.Group, a.AreaFlags, status, available);
  SetEchoStatus(status, available);
  TemplateEchoStat.avgFiles = IntToStrSep(AreaAverageFiles()).substr(0, 10);
  TemplateEchoStat.avgKb = IntToStrSep(AreaAverageKB()).substr(0, 10);
}

void MailAreaToWork() {
  ToBeRepRec& w = *TemplateWorkRec;
  const EchoMGRrec& a = CurMArea;
  w.Group = a.Group;
  w.AreaTag = a.Tag.view().substr(0, 80);
  w.AreaDesc = a.Description.view().substr(0, 50);
  w.PassThrough = (a.EchoFlags & 8) != 0;
  std::uint8_t status = 0;
  bool available = false;
  AreaListed(a.Links, a.Group, a.EchoFlags, status, available);
  SetEchoStatus(status, available);
}

// Counts both the first and the last month: from 11/99 to 2/01 it is (101 - 99) * 12 + (2 - 11) +
// 1 = 16. The result is at least 1, so Average never divides by zero.
std::uint16_t StatisticsMonths(std::uint8_t startYear, std::uint8_t startMonth, std::uint8_t year, std::uint8_t month) {
  const int y = year < startYear ? year + 100 : year;
  const int months = (y - startYear) * 12 + (month - startMonth) + 1;
  return static_cast<std::uint16_t>(months < 1 ? 1 : months);
}

std::uint16_t AreaAverageFiles() { return Average(CurFArea.StatFiles); }
std::uint16_t AreaAverageKB() { return Average(CurFArea.StatKb); }

// Moves on to the next pending request of the current node and sets the template variables from
// it. Records of other nodes are passed over, and false means that none is left.
bool SetPendingVariables(bool first) {
  UplinkDbaseRec rec{};
  const std::span<std::uint8_t> data = RecordBytes(rec);
  std::uint16_t length = 0;
  for (bool found = first ? FindFirstDbaseRec(__Uplink, data, length) : FindNextDbaseRec(data, length); found;
       found = FindNextDbaseRec(data, length)) {
    if (!SameAddr(rec.RequestedBy, NodeCache.CurNode.Address)) continue;
    TemplateSetVariable("PFILEECHO", rec.AreaTag.str());
    TemplateSetVariable("PDESC", rec.Text.empty() ? std::string("<Not yet known>") : rec.Text.str());
    TemplateSetVariable("PDATE", PackedDateText(Cfg ? Cfg->DateFormat.raw() : 0, rec.RequestDate.get()));
    return true;
  }
  return false;
}

bool ReadBillRecord(RecordFile& bill) {
  std::uint32_t done = 0;
  // A record cut short at the end of the file counts as the end, so half an entry is never billed.
  if (bill.Read(TemplateWorkRec, 1, done) != kIoOk || done != 1) return false;
  // The bytes come from a file and may lack the closing zero that readers of the text rely on.
  TemplateWorkRec->LongDesc.chars[sizeof(TemplateWorkRec->LongDesc.chars) - 1] = '\0';
  return true;
}

// Message lines end in a carriage return alone, while the text copy needs a line feed as well:
// "A\rB\r" becomes "A\r\nB\r\n".
std::string BillTextLine(const std::string& piece) {
  std::string out;
  out.reserve(piece.size() + 2);
  for (char c : piece) {
    out += c;
    if (c == '\r') out += '\n';
  }
  return out;
}

}  // namespace tvx
