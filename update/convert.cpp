/*
 * Maps records of the older layouts to the 6.01 layouts field by field, and puts each pair of
 * layouts behind plain function pointers so that a caller holding only bytes can use it.
 * ConvertRecords takes an image through DecodeRecord, the matching ConvertRecord overload and
 * EncodeRecord. RecordValid decodes in the same way but only tests the text lengths. Nothing is
 * kept between calls, and a caller reaches the typed code through one of the DataFileKind
 * constants at the end.
 */
#include "update/convert.h"

#include <cstring>

namespace tvx {
namespace {

// Carries a field over byte for byte (numbers, byte fields, address and group sets).
template <typename To, typename From>
void CopyRaw(To& to, const From& from) {
  // A narrower source would be read past its end and a wider one cut off, so a difference in width
  // stops the build. It also keeps 6-byte reals from being copied into 8-byte ones as raw bytes.
  static_assert(sizeof(To) == sizeof(From), "fields of different widths");
  std::memcpy(&to, &from, sizeof(To));
}

// Carries a text over by its length and characters; the target's tail stays as it
// was (zero in a fresh record). A too-long length byte reads as the capacity.
template <std::size_t To, std::size_t From>
void CopyText(PString<To>& to, const PString<From>& from) {
  // With at least the old capacity in the target, even the longest older text fits uncut.
  static_assert(To >= From, "a text never shrinks in the 6.01 layouts");
  to.set(from.view());
}

// The fields that file-area and group records share (everything before GroupDesc).
void ConvertAreaPart(const OldFileAreaRec& o, FileMGRrec& n) {
  // UnitCost and CostPercent are left out here because the two callers treat them differently:
  // file areas zero them, groups convert them. A field added here reaches both kinds of record.
  CopyText(n.Tag, o.Tag);
  CopyText(n.AnnounceTemplate, o.AnnounceTemplate);
  CopyText(n.Description, o.Description);
  CopyRaw(n.Group, o.Group);
  CopyRaw(n.AreaFlags, o.AreaFlags);
  CopyRaw(n.KeepFiles, o.KeepFiles);
  CopyRaw(n.ConvertTo, o.ConvertTo);
  CopyRaw(n.Uplink, o.Uplink);
  CopyText(n.AreaPath, o.AreaPath);
  CopyRaw(n.StatFiles, o.StatFiles);
  CopyRaw(n.StatKb, o.StatKb);
  CopyRaw(n.StatYear, o.StatYear);
  CopyRaw(n.StatMonth, o.StatMonth);
  CopyRaw(n.OldFdbFlag, o.OldFdbFlag);
  CopyRaw(n.AreaAka, o.AreaAka);
  CopyRaw(n.DescSource, o.DescSource);
  CopyText(n.Banner, o.Banner);
  CopyRaw(n.UnitSize, o.UnitSize);
  CopyRaw(n.CostSplit, o.CostSplit);
  CopyRaw(n.KeepTicCost, o.KeepTicCost);
  CopyRaw(n.AreaFlags2, o.AreaFlags2);
  CopyRaw(n.AreaWords, o.AreaWords);
  CopyRaw(n.MgrLevel, o.MgrLevel);
  CopyRaw(n.MgrMark, o.MgrMark);
  CopyRaw(n.MgrSend, o.MgrSend);
  CopyRaw(n.MgrNoReceive, o.MgrNoReceive);
  CopyRaw(n.Links, o.Links);
}

// All of a record's text lengths within capacity.
template <typename... Texts>
bool AllValid(const Texts&... texts) {
  // Stops at the first text whose length is out of range.
  return (texts.lengthValid() && ...);
}

// Record operations over raw images, for the data-file kinds below.
template <typename Old, typename New>
void ConvertRecords(const std::uint8_t* src, std::uint8_t* dst, std::size_t count) {
  // Both records are reused for the whole run. That works for n because each ConvertRecord
  // overload clears its target first, so nothing of record i shows up in record i + 1.
  Old o;
  New n;
  for (std::size_t i = 0; i < count; ++i) {
    // The struct sizes serve as the record lengths in the images, and the two sides advance at
    // different steps: record 2 is read at 2 * sizeof(Old) and written at 2 * sizeof(New). dst
    // must hold count * sizeof(New) bytes; with count 0 neither buffer is touched.
    DecodeRecord(src + i * sizeof(Old), o);
    ConvertRecord(o, n);
    EncodeRecord(n, dst + i * sizeof(New));
  }
}

// The same bytes can be read under either layout; R decides which reading is tested. rec must hold
// a full record of that layout.
template <typename R>
bool RecordValid(const std::uint8_t* rec) {
  R r;
  DecodeRecord(rec, r);
  return TextLengthsValid(r);
}

template <typename Old, typename New>
constexpr DataFileKind MakeKind(const char* file, const char* display, const char* backup,
                                const char* stem, const char* status) {
  // Sizes and functions come from the same two types, so a kind cannot pair the record size of one
  // layout with the conversion of another. The initializers go by position and must follow the
  // member order of DataFileKind.
  return DataFileKind{file,        display,     backup, stem, sizeof(Old), sizeof(New), status,
                      &ConvertRecords<Old, New>, &RecordValid<Old>, &RecordValid<New>};
}

}  // namespace

void ConvertRecord(const OldMagicFileRec& o, MagicFileMgrRec& n) {
  // Clearing comes first in each overload: CopyText leaves the bytes behind a text untouched, and
  // a 6.01 field without an older counterpart is not assigned at all. Both would otherwise keep
  // what the caller's record held before.
  n = MagicFileMgrRec{};
  CopyRaw(n.MagicKind, o.MagicKind);
  CopyText(n.FileMask, o.FileMask);
  CopyText(n.AreaTag, o.AreaTag);
  CopyText(n.TargetArea, o.TargetArea);
  CopyText(n.MagicPath, o.MagicPath);
  CopyText(n.MagicCommand, o.MagicCommand);
  CopyRaw(n.KeepCount, o.KeepCount);
  CopyRaw(n.MagicDays, o.MagicDays);
  CopyRaw(n.MagicSpare, o.MagicSpare);
  CopyRaw(n.MagicLinks, o.MagicLinks);
}

void ConvertRecord(const OldHatchRec& o, HatchMGRrec& n) {
  n = HatchMGRrec{};
  CopyText(n.HatchArea, o.HatchArea);
  CopyText(n.HatchFiles, o.HatchFiles);
  CopyText(n.HatchReplaces, o.HatchReplaces);
  CopyText(n.HatchMagic, o.HatchMagic);
  CopyText(n.HatchDesc, o.HatchDesc);
  CopyRaw(n.HatchDays, o.HatchDays);
  CopyRaw(n.HatchDupes, o.HatchDupes);
}

void ConvertRecord(const OldFileAreaRec& o, FileMGRrec& n) {
  n = FileMGRrec{};
  ConvertAreaPart(o, n);
  // Already zero from the reset; written out because the older record does have costs and they are
  // dropped here deliberately.
  n.UnitCost = 0.0;
  n.CostPercent = 0.0;
}

void ConvertRecord(const OldGroupRec& o, GrpFileMgrRec& n) {
  n = GrpFileMgrRec{};
  // The file-area overload would not do for the embedded record, as it sets the costs to zero; the
  // shared part is copied and the costs are then converted separately.
  ConvertAreaPart(o.Template, n.Template);
  n.Template.UnitCost = o.Template.UnitCost.get();
  n.Template.CostPercent = o.Template.CostPercent.get();
  CopyText(n.GroupDesc, o.GroupDesc);
}

void ConvertRecord(const OldNodeRec& o, NodeMGRrec& n) {
  n = NodeMGRrec{};
  CopyRaw(n.Address, o.Address);
  CopyText(n.Sysop, o.Sysop);
  CopyText(n.FilePassword, o.FilePassword);
  CopyRaw(n.Groups, o.Groups);
  CopyRaw(n.NodeLevel, o.NodeLevel);
  CopyRaw(n.Inactive, o.Inactive);
  CopyRaw(n.NotifyNewEchoes, o.NotifyNewEchoes);
  CopyRaw(n.CopyOtherFiles, o.CopyOtherFiles);
  CopyRaw(n.TicWithFreq, o.TicWithFreq);
  CopyRaw(n.FileStatus, o.FileStatus);
  CopyRaw(n.MailStatus, o.MailStatus);
  CopyRaw(n.TicMode, o.TicMode);
  CopyRaw(n.UseAka, o.UseAka);
  CopyRaw(n.IncludeTemplate, o.IncludeTemplate);
  CopyRaw(n.InNotifyList, o.InNotifyList);
  CopyRaw(n.Archiver, o.Archiver);
  CopyRaw(n.ForwardRequests, o.ForwardRequests);
  CopyRaw(n.AutoAdd, o.AutoAdd);
  CopyText(n.MgrPassword, o.MgrPassword);
  CopyRaw(n.RemoteMaint, o.RemoteMaint);
  CopyRaw(n.PackMode, o.PackMode);
  CopyRaw(n.RouteVia, o.RouteVia);
  CopyRaw(n.Billing, o.Billing);
  CopyRaw(n.BillGroups, o.BillGroups);
  // The amounts, the levels and the percentage change from 6 to 8 bytes, so they go through get();
  // CopyRaw would not compile for them.
  n.Credit = o.Credit.get();
  n.WarnLevel = o.WarnLevel.get();
  n.StopLevel = o.StopLevel.get();
  CopyRaw(n.BillPeriod, o.BillPeriod);
  CopyRaw(n.BillDay, o.BillDay);
  n.AddPercent = o.AddPercent.get();
  CopyRaw(n.LastBillDay, o.LastBillDay);
  CopyText(n.HoldDir, o.HoldDir);
  n.MembershipFee = o.MembershipFee.get();
  CopyText(n.PktPassword, o.PktPassword);
  CopyText(n.EmailAddress, o.EmailAddress);
  CopyRaw(n.InetSend, o.InetSend);
  CopyRaw(n.InetGateway, o.InetGateway);
  CopyRaw(n.EncodeFreqs, o.EncodeFreqs);
  CopyRaw(n.InetReroute, o.InetReroute);
  CopyRaw(n.CompressArcMail, o.CompressArcMail);
}

// Each of these overloads names the same texts that the matching ConvertRecord carries with
// CopyText. A text added to a layout belongs in both places, or a bad length in it goes unnoticed.
bool TextLengthsValid(const OldMagicFileRec& r) {
  return AllValid(r.FileMask, r.AreaTag, r.TargetArea, r.MagicPath, r.MagicCommand);
}
bool TextLengthsValid(const MagicFileMgrRec& r) {
  return AllValid(r.FileMask, r.AreaTag, r.TargetArea, r.MagicPath, r.MagicCommand);
}
bool TextLengthsValid(const OldHatchRec& r) {
  return AllValid(r.HatchArea, r.HatchFiles, r.HatchReplaces, r.HatchMagic, r.HatchDesc);
}
bool TextLengthsValid(const HatchMGRrec& r) {
  return AllValid(r.HatchArea, r.HatchFiles, r.HatchReplaces, r.HatchMagic, r.HatchDesc);
}
bool TextLengthsValid(const OldFileAreaRec& r) {
  return AllValid(r.Tag, r.AnnounceTemplate, r.Description, r.AreaPath, r.Banner);
}
bool TextLengthsValid(const FileMGRrec& r) {
  return AllValid(r.Tag, r.AnnounceTemplate, r.Description, r.AreaPath, r.Banner);
}
bool TextLengthsValid(const OldGroupRec& r) {
  // The embedded area record is tested by its own overload, so a text added there is covered for
  // groups too.
  return TextLengthsValid(r.Template) && r.GroupDesc.lengthValid();
}
bool TextLengthsValid(const GrpFileMgrRec& r) {
  return TextLengthsValid(r.Template) && r.GroupDesc.lengthValid();
}
bool TextLengthsValid(const OldNodeRec& r) {
  return AllValid(r.Sysop, r.FilePassword, r.MgrPassword, r.HoldDir, r.PktPassword, r.EmailAddress);
}
bool TextLengthsValid(const NodeMGRrec& r) {
  return AllValid(r.Sysop, r.FilePassword, r.MgrPassword, r.HoldDir, r.PktPassword, r.EmailAddress);
}

// constinit makes the compiler reject a kind that needs run-time setup, so other static objects
// can use these constants during their own initialization. The names differ in case between kinds,
// which matters on a case-sensitive file system.
constinit const DataFileKind kMagicFileKind = MakeKind<OldMagicFileRec, MagicFileMgrRec>(
    "MGICFILE.TVX", "MGICFILE.TVX", "MGICFILE.BAK", "MGICFILE.BA",
    "Converting MGICFILE.TVX, please wait");
// The stem lacks the last letter of the backup name, so a digit completes it: "hatch.ba" and "1"
// give "hatch.ba1".
constinit const DataFileKind kHatchFileKind = MakeKind<OldHatchRec, HatchMGRrec>(
    "hatch.tvx", "HATCH.TVX", "hatch.bak", "hatch.ba", "Converting HATCH.TVX, please wait");
constinit const DataFileKind kFileAreasKind = MakeKind<OldFileAreaRec, FileMGRrec>(
    "fareas.tvx", "fareas.tvx", "fareas.bak", "fareas.ba", "Converting fareas.tvx, please wait");
constinit const DataFileKind kGroupFileKind = MakeKind<OldGroupRec, GrpFileMgrRec>(
    "grpfile.tvx", "grpfile.tvx", "grpfile.bak", "grpfile.ba",
    "Converting grpfile.tvx, please wait");
constinit const DataFileKind kNodeFileKind = MakeKind<OldNodeRec, NodeMGRrec>(
    "nodefile.tvx", "nodefile.tvx", "nodefile.bak", "nodefile.ba",
    "Converting nodefile.tvx, please wait");

}  // namespace tvx
