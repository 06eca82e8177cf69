/*
 * Applies rules to values read from the configuration record, such as picking an archiver by a
 * file's first bytes or the limits of a file request. An archiver search runs from FindArchiver
 * through ArcMatches to ParseSignature, which reads the signature text again for each entry tried.
 * No state is kept between calls, and the records passed in are not changed.
 */
#include "config/records/cfgrecords.h"

#include <algorithm>

namespace tvx {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::vector<SigPlace>> ParseSignature(std::string_view text) {
  std::size_t end = text.find_last_not_of(' ');
  // Only the end is trimmed. Leading blanks stay, because a place is found by its position and
  // blanks there mean any byte.
  text = end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
  std::vector<SigPlace> places;
  for (std::size_t at = 0; at < text.size(); at += 3) {
    // substr stops at the end of the text, so a last place of one character is read as a single
    // digit.
    std::string_view place = text.substr(at, 2);
    int value = 0, digits = 0;
    for (char c : place) {
      if (c == ' ') continue;
      int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      value = value * 16 + d;
      ++digits;
    }
    // At most two digits were read, so the cast loses nothing: "4B" gives 4 * 16 + 11 = 75.
    places.push_back(digits == 0 ? SigPlace{true, 0}
                                 : SigPlace{false, static_cast<std::uint8_t>(value)});
  }
  return places;
}

std::string SignatureText(const std::vector<SigPlace>& places) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const SigPlace& p : places) {
    if (!text.empty()) text += ' ';
    if (p.any) {
      text += "  ";
    } else {
      text += kHex[p.value >> 4];
      text += kHex[p.value & 15];
    }
  }
  return text;
}

bool SignatureBlank(const ArcRecord& arc) {
  return arc.Signature.view().find_first_not_of(' ') == std::string_view::npos;
}

bool ArcMatches(const ArcRecord& arc, std::span<const std::uint8_t> head) {
  // A blank signature parses to no places, and the loop below would then accept every file.
  if (SignatureBlank(arc)) return false;
  auto places = ParseSignature(arc.Signature.view());
  if (!places) return false;
  const std::size_t stored = arc.SigOffset;
  const std::size_t offset = stored > kArcHeadBytes ? 0 : stored;
  const std::size_t usable = std::min(head.size(), kArcHeadBytes);
  // Keeps head[offset + i] in range. Offset 2,047 with two places needs 2,049 bytes and fails even
  // for a longer file.
  if (offset + places->size() > usable) return false;
  for (std::size_t i = 0; i < places->size(); ++i) {
    const SigPlace& p = (*places)[i];
    if (!p.any && head[offset + i] != p.value) return false;
  }
  return true;
}

std::uint8_t FindArchiver(const ExternalProgramRec& programs, std::span<const std::uint8_t> head) {
  for (std::size_t i = 0; i < programs.Arc.size(); ++i)
    if (ArcMatches(programs.Arc[i], head)) return static_cast<std::uint8_t>(i + 1);
  return 0;
}

bool ArcSelectable(const ArcRecord& arc) { return !arc.AddProgram.empty(); }

bool MsgBaseUsable(const MsgBaseDef& base) {
  switch (static_cast<MsgBaseType>(base.Kind)) {
    case Hudson:
    case EzyCom:
    case GoldBase:
      return base.Board != 0;
    case Pkt:
      return !base.EchoTag.empty();
    case Msg:
    case Squish:
    case Jam:
    case PCBoard:
    case _Internet:
      return !base.Path.empty();
    case WildCat:
    case Null:
      return true;
    case _Netmail:
      break;
  }
  return false;
}

std::uint32_t MailPartBytes(std::uint8_t maxMailKb) {
  if (maxMailKb == 0) return kDefaultMailPartBytes;
  // Uuencoding turns 3 data bytes into 4; two kilobytes are left for the headers.
  const std::uint32_t kb = maxMailKb < 3 ? 3 : maxMailKb;
  return (kb - 2) * 1024 * 3 / 4;
}

std::string ResponseLine(std::uint8_t style, bool eraseAfterSending, std::string_view path) {
  std::string line;
  switch (style) {
    case 1:
      if (eraseAfterSending) line = "^";
      break;
    case 2:
      if (eraseAfterSending) line = "-";
      break;
    default:
      line = eraseAfterSending ? "-" : "+";
      break;
  }
  std::size_t start = line.size();
  line += path;
  // Style 3 has taken its prefix from the default case above; only the path part is rewritten.
  if (style == 3) std::replace(line.begin() + static_cast<std::ptrdiff_t>(start), line.end(), '\\', '/');
  return line;
}

RequestLimits RequestLimitsFor(const FileRequestRec& req, bool listed, bool passworded,
                               bool byMail) {
  // The order matters: mail overrides the other two flags, and passworded counts only once the
  // system is known to be listed.
  if (byMail) return {req.MailMaxFiles, req.MailMaxSize, 0};
  if (!listed) return {req.UnlistedMaxFiles, req.UnlistedMaxSize, req.UnlistedMaxTime};
  if (passworded) return {req.SecureMaxFiles, req.SecureMaxSize, req.SecureMaxTime};
  return {req.ListedMaxFiles, req.ListedMaxSize, req.ListedMaxTime};
}

}  // namespace tvx
