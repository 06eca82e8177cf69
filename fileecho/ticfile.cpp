/*
 * Reads a received TIC into the shared record CurTic, keeps its seen-by list, and writes the TIC
 * that goes out to a link. ReadTicFile feeds the lines one by one to TicReader, which splits off
 * the keyword, checks the value and stores it; the first failure is noted in the context while
 * reading goes on. AddSeenBy, CheckSeenBy and WriteTicFile work on the same record, so CurTic must
 * be filled before they are of use. The writer also takes the area, the node record and the
 * configuration from shared state that has to be set beforehand.
 */
#include "fileecho/ticfile.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/base/state.h"
#include "common/dates.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/longtext.h"
#include "common/strictparse.h"
#include "common/strings.h"
#include "common/textpos.h"
#include "config/areacache.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "msgbase/posting.h"
#include "requests/tichelpers.h"

namespace tvx {

TicDupeState TicDupes;

namespace {

[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { TicDupes.Reset(); });

constexpr std::int64_t kMaxLongint = 2147483647;

// Without a configuration the default is an all-zero address.
netaddress MainAddress() { return Cfg ? Cfg->Akas[0] : netaddress{}; }

// The part of a value after its last "/" or "\".
std::string_view NamePart(std::string_view v) {
  const auto p = v.find_last_of("/\\");
  return p == std::string_view::npos ? v : v.substr(p + 1);
}

// The value without its "@domain" part.
std::string_view WithoutDomain(std::string_view v) {
  const auto p = v.find('@');
  return p == std::string_view::npos ? v : v.substr(0, p);
}

// True only when the address was added; a duplicate or a full list leaves the record as it was.
bool AppendSeenBy(TICrec& tic, const netaddress& a) {
  const std::uint16_t n = tic.SeenByCount;
  for (std::uint16_t i = 0; i < n && i < kTicMaxSeenBy; ++i)
    if (SameAddress(tic.SeenBy[i], a)) return false;
  if (n >= kTicMaxSeenBy) return false;
  tic.SeenBy[n] = a;
  tic.SeenByCount = static_cast<std::uint16_t>(n + 1);
  return true;
}

// The reader of one TIC: each keyword's check and its effect on the record.
class TicReader {
 public:
  TicReader(TicRunContext& ctx, TICrec& tic) : ctx_(ctx), tic_(tic) {}

  void Line(std::string_view line) {
    std::string keyword, value;
    if (const auto blank = line.find(' '); blank == std::string_view::npos) {
      // A line without a blank is all keyword with an empty value, which is how a bare HATCH
      // arrives.
      keyword = UpStr(line);
    } else {
      keyword = UpStr(line.substr(0, blank));
      value = line.substr(blank + 1);
    }
    if (!keyword.empty() && keyword.back() == ':') keyword.pop_back();
    // LDESC is left untrimmed so that its indentation survives.
    if (keyword != "LDESC") TrimBlanks(value);
    if (!Apply(keyword, value)) Refuse(keyword);
  }

 private:
  void Refuse(const std::string& keyword) {
    if (ctx_.ReadRefusal.empty()) ctx_.ReadRefusal = "Invalid " + keyword + " value";
  }

  bool Address(std::string_view v, netaddress& out) { return ParseFidoAddress(v, MainAddress(), out); }

  // False when the value fails its keyword's check (nothing stored then).
  bool Apply(const std::string& k, const std::string& v) {
    // A keyword that matches no branch falls through to the final true, so unknown lines are
    // ignored rather than refused.
    std::int64_t number = 0;
    if (k == "AREA") {
      if (v.empty()) return true;
      if (!IsPlainTag(v, FileEchoTagStr::capacity)) return false;
      tic_.Area = UpStr(v);
    } else if (k == "AREADESC") {
      tic_.AreaDesc = v;
    } else if (k == "CREATED") {
      tic_.Created = v;
    } else if (k == "SIZE") {
      if (!ParseDecimalInRange(v, 0, kMaxLongint, number)) return false;
      tic_.Size = static_cast<std::int32_t>(number);
    } else if (k == "ORIGIN") {
      return Address(v, tic_.Origin);
    } else if (k == "FROM") {
      if (!Address(v, tic_.From)) return false;
      // Sender is copied only after the address has parsed, so a refused FROM does not change it.
      ctx_.Sender = tic_.From;
    } else if (k == "FILE") {
      const std::string_view name = NamePart(v);
      if (!IsPlainFileName(name, false)) return false;
      tic_.FileName = name;
    } else if (k == "LFILE") {
      // Not stored; it still has to be a plain name.
      return IsPlainFileName(NamePart(v), false);
    } else if (k == "DESC") {
      tic_.Desc = tic_.Desc.empty() ? v : tic_.Desc.str() + " " + v;
    } else if (k == "LDESC") {
      // The first text starts the field and each later line follows a carriage return, so the line
      // breaks survive in one field.
      if (TextLength(tic_.LDesc) == 0) (void)TextAppend(tic_.LDesc, v, StringRecord::capacity);
      else (void)TextAppend(tic_.LDesc, "\r" + v, StringRecord::capacity);
    } else if (k == "TO") {
      if (v.find(',') != std::string::npos) return true;  // a name and an address
      return Address(TrimBlanksStr(WithoutDomain(v)), tic_.ToAddr);
    } else if (k == "CRC") {
      std::uint32_t crc = 0;
      if (v.empty()) return true;
      if (!ParseHexDigits(v, 1, 8, crc)) return false;
      // The parsed number serves only as the check. The record keeps text of fixed width, so 1a2b
      // is stored as 00001A2B.
      tic_.Crc = PadLeft(UpStr(v), 8, '0');
    } else if (k == "PATH") {
      return Path(v);
    } else if (k == "SEENBY") {
      return SeenBys(v);
    } else if (k == "PW") {
      if (v.size() > tic_.Pw.capacity) return false;
      tic_.Pw = UpStr(v);
    } else if (k == "PTH") {
      // Set before the length check, so even a refused PTH marks the TIC as carrying a local hatch
      // keyword; HATCHSEC does the same.
      ctx_.LocalHatchKeyword = true;
      if (v.size() > tic_.Pth.capacity) return false;
      tic_.Pth = v;
    } else if (k == "HATCH") {
      ctx_.LocalHatchKeyword = true;
      tic_.Hatch = true;
    } else if (k == "COPYFILEONLY") {
      // Counts only when a HATCH line came earlier in the file; before it, the keyword has no
      // effect.
      if (tic_.Hatch) tic_.CopyFileOnly = true;
    } else if (k == "REPLACES") {
      const std::string_view name = NamePart(v);
      if (name.empty()) return true;
      if (!IsPlainFileName(name, true)) return false;
      tic_.Replaces = name;
    } else if (k == "MAGIC") {
      if (v.empty()) return true;
      if (!IsPlainTag(v, tic_.Magic.capacity)) return false;
      tic_.Magic = UpStr(v);
    } else if (k == "HATCHSEC") {
      ctx_.LocalHatchKeyword = true;
      std::uint32_t sec = 0;
      if (!ParseHexDigits(v, 8, 8, sec)) return false;
      tic_.HatchSec = sec;
    } else if (k == "RELEASE") {
      if (!ParseDecimalInRange(v, 0, kMaxLongint, number)) return false;
      tic_.Release = static_cast<std::int32_t>(number);
    } else if (k == "COST") {
      double cost = 0;
      if (!ParseStrictReal(v, false, 1e9, cost)) return false;
      // The line gives hundredths and the record holds whole units: 150 is stored as 1.5, and
      // CostText later turns it back into 150.00.
      tic_.Cost = cost / 100;
    }
    return true;
  }

  // A PATH line: stored while there is room; the address before its time stamp
  // joins the seen-bys even beyond the 35th line, so loops stay detected.
  bool Path(const std::string& v) {
    // The address is the word around the first slash. In "2:280/464 1700000000" no blank precedes
    // the slash, so the word starts at 0 and ends at the blank, giving 2:280/464. A line without a
    // slash is stored with no address taken from it.
    const auto slash = v.find('/');
    netaddress a{};
    if (slash != std::string::npos) {
      const auto blank = v.rfind(' ', slash);
      const std::size_t start = blank == std::string::npos ? 0 : blank + 1;
      const auto end = v.find(' ', slash);
      const std::string_view word =
          std::string_view(v).substr(start, end == std::string::npos ? std::string::npos : end - start);
      // Checked before anything is stored, so a bad address adds neither a path line nor a
      // seen-by.
      if (!Address(WithoutDomain(word), a)) return false;
    }
    if (tic_.PathCount < kTicMaxPathLines) tic_.PathLines[tic_.PathCount++] = v;
    if (slash != std::string::npos) (void)AppendSeenBy(tic_, a);
    return true;
  }

  // A SEENBY line: each address completed from the one before it.
  bool SeenBys(const std::string& v) {
    // A line that starts with a short form continues from the last address in the list, or from
    // the main address when the list is empty. Within "2:280/464 465" the second word takes 2:280
    // from the first.
    netaddress def = tic_.SeenByCount > 0 ? tic_.SeenBy[tic_.SeenByCount - 1] : MainAddress();
    std::string rest = v;
    std::vector<netaddress> parsed;
    while (!rest.empty()) {
      const std::string word = TakeToken(rest, ' ');
      if (word.empty()) continue;
      netaddress a{};
      if (!ParseFidoAddress(WithoutDomain(word), def, a)) return false;
      parsed.push_back(a);
      def = a;
    }
    // Appending waits until the whole line has parsed, so one bad address leaves the list
    // untouched. Duplicates and addresses beyond the limit are dropped without refusing the line.
    for (const netaddress& a : parsed) (void)AppendSeenBy(tic_, a);
    return true;
  }

  TicRunContext& ctx_;
  TICrec& tic_;
};

// Cost in hundredths with two decimals, half-way cases to the even neighbour.
std::string CostText(double cost) {
  // The product is in hundredths of the printed unit: 1.5 gives 15000, split into 150 and 00. A
  // tiny negative cost rounds to zero and prints without a minus sign, because the sign is taken
  // after rounding.
  const double cents = std::nearbyint(cost * 100 * 100);
  const auto c = static_cast<long long>(std::fabs(cents));
  std::string s = std::to_string(c / 100) + "." + PadLeft(std::to_string(c % 100), 2, '0');
  return cents < 0 ? "-" + s : s;
}

}  // namespace

bool ReadTicFile(TicRunContext& ctx, const std::string& path) {
  if (!CurTic) CurTic = std::make_unique<TICrec>();
  // Zeroed before the file is opened, so a failed open cannot leave the previous TIC's values in
  // the record.
  std::memset(static_cast<void*>(CurTic.get()), 0, sizeof(TICrec));
  ctx.ReadRefusal.clear();
  ctx.LocalHatchKeyword = false;
  TextFile f(path, 4096);
  if (TextOpenRead(f) != kIoOk) return false;
  TicReader reader(ctx, *CurTic);
  std::string line;
  while (!TextEof(f)) {
    TextReadLine(f, line);
    if (!line.empty()) reader.Line(line);
  }
  (void)TextClose(f);
  TicDupeName = CurTic->FileName.str();
  TicDupeArea = CurTic->Area.str();
  TicDupeCrc = CurTic->Crc.str();
  // True says only that the file was read; refused values show in ReadRefusal, which the caller
  // has to look at.
  return true;
}

bool AddSeenBy(const std::string& text, const netaddress& def) {
  if (!CurTic) return false;
  netaddress a{};
  if (!ParseFidoAddress(WithoutDomain(text), def, a)) return false;
  return AppendSeenBy(*CurTic, a);
}

bool CheckSeenBy(const netaddress& a, bool append, bool alsoFromOrigin) {
  if (!CurTic) return false;
  TICrec& tic = *CurTic;
  for (std::uint16_t i = 0; i < tic.SeenByCount && i < kTicMaxSeenBy; ++i)
    if (SameAddress(tic.SeenBy[i], a)) return true;
  // When the address is appended, this call still returns false unless it is From or Origin; a
  // second call for the same address finds it and returns true.
  if (!append) return false;
  (void)AppendSeenBy(tic, a);
  return alsoFromOrigin && (SameAddress(a, tic.From) || SameAddress(a, tic.Origin));
}

std::string WriteTicFile(const ForwardLinkArray& links, std::uint16_t linkIndex, std::uint8_t akaIndex,
                         bool seenByFromLinks) {
  // These cases return "" without a log line, and the range check protects the 1-based index into
  // Links below.
  if (!CurTic || !Cfg || linkIndex < 1 || linkIndex > kMaxForwardLinks) return {};
  const TICrec& tic = *CurTic;
  std::string dir = Cfg->TicPath.str();
  AddSlash(dir, '/');
  std::string path;
  IoResult rc = CreateTicFile(dir, path);
  TextFile f(path, 4096);
  if (rc == kIoOk) rc = TextOpenWrite(f);
  if (rc != kIoOk) {
    Log(4, Main, '!', "Msg  Unable to create TIC file. IO error " + IntToStr(rc));
    return {};
  }
  const NodeMGRrec& node = NodeCache.CurNode;
  const bool known = NodeCache.NodeFound;
  const bool advanced = node.TicMode == 2;
  const bool normal = node.TicMode == 1;
  const netaddress nodeAddr = links.Links[linkIndex - 1].Address;
  // An index outside the table falls back to the first own address.
  const netaddress own = Cfg->Akas[akaIndex < kAkaCount ? akaIndex : 0];
  IoResult wrc = kIoOk;
  auto line = [&](const std::string& s) {
    // The first write error is kept and turns the later calls into no-ops, so one check at the end
    // is enough.
    if (wrc == kIoOk) wrc = TextWriteLn(f, s);
  };
  line("Area " + CurFArea.Tag.str());
  if (advanced) line("Areadesc " + (tic.AreaDesc.empty() ? CurFArea.Description.str() : tic.AreaDesc.str()));
  if (tic.Release != 0) line("Release " + IntToStr(tic.Release));
  line("Origin " + AddrToStr(tic.Origin));
  line("From " + AddrToStr(own));
  if (known && advanced && node.RouteVia.zone != 0) line("To " + AddrToStr(nodeAddr));
  if (known && advanced) line("Destination " + AddrToStr(nodeAddr) + ", " + node.Sysop.str());
  if (!tic.Replaces.empty()) line("Replaces " + tic.Replaces.str());
  if (!tic.Magic.empty()) line("Magic " + tic.Magic.str());
  line("File " + tic.FileName.str());
  line("Size " + IntToStr(tic.Size));
  if (known && advanced && tic.Cost.get() != 0) line("Cost " + CostText(tic.Cost));
  // The long description takes the place of Desc for unknown nodes and for TicMode 1. Other known
  // nodes get the short Desc, and TicMode 2 gets the long text in addition to it.
  if (TextLength(tic.LDesc) == 0 || (known && !normal)) line("Desc " + tic.Desc.str());
  else if (wrc == kIoOk) WriteTicDesc(f, tic.LDesc, false);
  if (known && advanced && wrc == kIoOk) WriteTicDesc(f, tic.LDesc, true);
  line("Crc " + tic.Crc.str());
  for (std::uint8_t i = 0; i < tic.ExtraCount && i < kTicMaxExtraLines; ++i) line(tic.ExtraLines[i].str());
  line("Created by " + ProgName + ProgramVariant + ", " + VersionText());
  for (std::uint8_t i = 0; i < tic.PathCount && i < kTicMaxPathLines; ++i) line("Path " + tic.PathLines[i].str());
  const std::string domain = DomainName(own.zone);
  // The own address goes after the received path lines, so the path stays in the order of travel.
  line("Path " + AddrToStr(own) + (domain.empty() ? "" : "@" + domain) + " " +
       UnixDateText(static_cast<std::int8_t>(Cfg->TimeZone.get())));
  // When the received list is written below, the own address and the sender are added only if that
  // list lacks them, which avoids double lines. CheckSeenBy is called without append, so the
  // record stays unchanged for the next link.
  if (seenByFromLinks || !CheckSeenBy(own, false, false)) line("Seenby " + AddrToStr(own));
  if ((seenByFromLinks || !CheckSeenBy(tic.From, false, false)) && !SameAddress(tic.From, own))
    line("Seenby " + AddrToStr(tic.From));
  if (seenByFromLinks) {
    // A MaxExports of 0 means the full link table; a larger value than the table is stopped by the
    // loop's second bound.
    const std::uint16_t n = Cfg->MaxExports == 0 ? kMaxForwardLinks : Cfg->MaxExports;
    for (std::uint16_t i = 0; i < n && i < kMaxForwardLinks; ++i) {
      const ForwardLink& l = links.Links[i];
      // Empty slots have zone 0 and are skipped, as are inactive links and those already marked as
      // seen.
      if (l.Address.zone != 0 && !l.Inactive && !l.Seen) line("Seenby " + AddrToStr(l.Address));
    }
  } else {
    for (std::uint16_t i = 0; i < tic.SeenByCount && i < kTicMaxSeenBy; ++i) line("Seenby " + AddrToStr(tic.SeenBy[i]));
  }
  line("Pw " + (known ? node.FilePassword.str() : std::string()));
  // A failed close counts as a failed write, but an earlier error keeps precedence in the log.
  const IoResult crc = TextClose(f);
  if (wrc == kIoOk) wrc = crc;
  if (wrc != kIoOk) {
    Log(4, Main, '!', "Msg  Unable to create TIC file. IO error " + IntToStr(wrc));
    // The partial file is removed so that an incomplete TIC does not stay in the directory.
    IgnoreResult(EraseFile(path));
    return {};
  }
  return path;
}

}  // namespace tvx
