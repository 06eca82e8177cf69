/*
 * Builds the control lines, origin lines and date strings that go into message texts, and converts
 * flavours to attribute bits and back. MakeKludges joins the control lines into one block, with
 * MSGID first and PID last, taking addresses and flavours from its caller and domains and flags
 * from Cfg. The MSGID serial lives in MessageState and in a counter file, so each new line depends
 * on the one before. MessageState also holds a small table of numbers looked up by the CRC of a
 * name.
 */
#include "msgbase/kludges.h"

#include <cstdio>

#include "common/address.h"
#include "common/crc32.h"
#include "common/dates.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/serialfile.h"
#include "config/records/config.h"
#include "msgbase/posting.h"

namespace tvx {

namespace {

constexpr char kCR = '\r';
// This is a string and not a char, so that kA + "PID: " joins text; a char plus a literal would be
// pointer arithmetic.
const std::string kA(1, '\x01');

// Flavours with an attribute bit, and the bit.
struct FlavourBit {
  FlavourType flavour;
  std::uint16_t attr;
};
// Both conversions walk this table, so they stay each other's inverse as long as every bit is used
// once. Direct and Truncate have no bit; MakeKludges writes them as words in the FLAGS line.
constexpr FlavourBit kFlavourBits[] = {
    {Pvt, 1}, {Crash, 2}, {Attach, 16}, {KillSent, 128}, {Lcl, 256}, {Hold, 512},
};

}  // namespace

std::string ProgramId() {
  // At most 15 characters of the variant are used. The CR is already included, so callers must not
  // add another.
  return "TORVEX" + MessageState.ProgramVariant.substr(0, 15) + " " + VersionText() + kCR;
}

std::string MakePidKludge() { return kA + "PID: " + ProgramId(); }
std::string MakeTidKludge() { return kA + "TID: " + ProgramId(); }

std::uint32_t MsgIdSeed() {
  // The flag makes later MSGID lines count on from the stored serial and not read the clock again.
  MessageState.MsgIdSeedTaken = true;
  return DosPackedTime(ReadClock().seconds);
}

std::string ZoneDomainSuffix(std::uint16_t zone) {
  if (!Cfg) return {};
  // The first entry for the zone decides, even when its domain is empty; later entries for that
  // zone are not looked at.
  for (const auto& entry : Cfg->ZoneDomains)
    if (entry.Zone == zone) return entry.Domain.empty() ? std::string() : "@" + entry.Domain.str();
  return {};
}

std::string MakeMsgIdKludge(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point) {
  auto& st = MessageState;
  // After a serial of 0x5A000000 the next candidate is 0x5A0003E8. The sum is unsigned and wraps
  // past the 32-bit limit.
  const std::uint32_t candidate = st.MsgIdSeedTaken ? st.MsgIdSerial + 1000u : MsgIdSeed();
  std::uint32_t serial = candidate;
  const std::string counter = SetupDir + "msgid.tvx";
  // A failed update does not stop the message: the line is still built, and the warning is logged
  // once per run.
  if (TakeSavedSerial(counter, candidate, serial) != kIoOk && !st.MsgIdFileWarned) {
    st.MsgIdFileWarned = true;
    Log(0, Main, '?', "Unable to update " + counter + "; MSGID serials go on from memory");
  }
  // The serial actually used is stored, not the candidate, so the next step of 1,000 starts from
  // any higher value taken from the file.
  st.MsgIdSerial = serial;
  // Eight digits and the closing zero byte fill the buffer exactly.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", serial);
  std::string line = kA + "MSGID: " + std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node);
  if (point != 0) line += "." + std::to_string(point);
  return line + ZoneDomainSuffix(zone) + " " + hex + kCR;
}

std::string MakeKludges(const netaddress& o, const netaddress& d, bool echo, const FlavourTypeSet& flavours,
                        std::string_view replyId) {
  std::string block = MakeMsgIdKludge(o.zone, o.net, o.node, o.point);
  if (!replyId.empty()) {
    // Outside text never adds a line of its own: the id ends at a control character.
    std::size_t n = 0;
    while (n < replyId.size() && static_cast<unsigned char>(replyId[n]) >= 32) ++n;
    block += kA + "REPLY: " + std::string(replyId.substr(0, n)) + kCR;
  }
  if (!echo) {
    auto zoneNetNode = [](const netaddress& a) {
      return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
    };
    // The destination comes before the origin, both without points; points other than 0 follow in
    // TOPT and FMPT lines of their own.
    block += kA + "INTL " + zoneNetNode(d) + " " + zoneNetNode(o) + kCR;
    if (d.point != 0) block += kA + "TOPT " + std::to_string(d.point) + kCR;
    if (o.point != 0) block += kA + "FMPT " + std::to_string(o.point) + kCR;
    const bool npd = Cfg && Cfg->FlagNpd;
    const bool pgm = Cfg && Cfg->FlagPgm;
    if (!flavours.empty() || npd || pgm) {
      block += kA + "FLAGS";
      if (flavours.has(Direct)) block += " DIR";
      if (flavours.has(Truncate)) block += " TFS";
      if (npd) block += " NPD";
      if (pgm) block += " PGM";
      block += kCR;
    }
  }
  block += kA + "CHRS: IBMPC 2" + kCR;
  return block + MakePidKludge();
}

std::string MakeOriginLine(bool tearLine, std::int8_t originChoice, const netaddress& origin) {
  std::string lines;
  if (tearLine) lines += std::string("---") + kCR;
  if (originChoice != -1)
    lines += " * Origin: " + OriginText(static_cast<std::uint8_t>(originChoice)) + " (" + AddrToStr(origin) + ")" + kCR;
  return lines;
}

std::string FtsDateStr(std::int32_t packed) {
  return ExpandPackedDate("%dd% %Mmm% %yy%", packed) + "  " + ExpandPackedTime("%hh%:%mm%:%ss%", packed);
}

std::uint16_t FlavoursToAttr(const FlavourTypeSet& flavours) {
  std::uint16_t attr = 0;
  // Pvt and Crash together give 1 | 2 = 3; flavours not in the table add nothing.
  for (const auto& fb : kFlavourBits)
    if (flavours.has(fb.flavour)) attr = static_cast<std::uint16_t>(attr | fb.attr);
  return attr;
}

FlavourTypeSet AttrToFlavours(std::uint16_t attr) {
  FlavourTypeSet set{};
  set.bits = 0;
  // Bits not in the table are dropped: 1 | 4 gives just Pvt.
  for (const auto& fb : kFlavourBits)
    if (attr & fb.attr) set.include(fb.flavour);
  return set;
}

void AddNameNumber(std::string_view name, std::uint16_t number) {
  auto& st = MessageState;
  // When the table is full, the new name is dropped without a sign to the caller.
  if (st.NameNumberCount >= kNameNumberMax) return;
  // Duplicates are not checked for. A second entry for a name takes up a slot but is never
  // reached, since lookups and updates stop at the first match.
  st.NameNumberTable[st.NameNumberCount++] = {StrCRC32(name), number};
}

std::uint16_t FindNameNumber(std::string_view name) {
  const std::uint32_t crc = StrCRC32(name);
  for (std::uint16_t i = 0; i < MessageState.NameNumberCount; ++i)
    if (MessageState.NameNumberTable[i].Crc == crc) return MessageState.NameNumberTable[i].Number;
  return 0xFFFF;
}

void SetNameNumber(std::string_view name, std::uint16_t number) {
  // Changes the first entry with this CRC. A name that is not in the table is not added, so
  // AddNameNumber has to come first.
  const std::uint32_t crc = StrCRC32(name);
  for (std::uint16_t i = 0; i < MessageState.NameNumberCount; ++i)
    if (MessageState.NameNumberTable[i].Crc == crc) {
      MessageState.NameNumberTable[i].Number = number;
      return;
    }
}

}  // namespace tvx
