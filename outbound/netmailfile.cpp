#include "outbound/netmailfile.h"

#include <unordered_set>

#include "common/base/state.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/strings.h"
#include "config/nodecache.h"
#include "config/records/config.h"

namespace tvx {

namespace {

struct KnownInboundState {
  std::unordered_set<std::string> names;  // upper-cased
};
KnownInboundState g_known;
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { g_known = KnownInboundState{}; });

// The file of that name in the Inbound, else the second Inbound directory; empty when none.
std::string FindInInbound(const std::string& name) {
  for (const auto* dir : {&Cfg->InboundPath, &Cfg->SecondInboundPath}) {
    if (dir->empty()) continue;
    const std::string candidate = dir->str() + name;
    if (IsRegularFile(candidate)) return candidate;
  }
  return {};
}

}  // namespace

std::string ForeignAttachPath(const std::string& given) {
  std::string path = given;
  for (auto& c : path)
    if (c == '\\') c = '/';
  if (path.size() >= 2 && path[1] == ':' && IsAsciiLetter(path[0])) path.erase(0, 2);
  std::string dir, name, ext;
  SplitPath(path, dir, name, ext);
  name += ext;
  // Only a plain name, and only from the inbound directories.
  if (!IsPlainFileName(name) || given.find('\0') != std::string::npos) {
    Log(0, Main, '!', "Refused attached file name '" + ConsoleSafeText(given) + "' of a foreign message");
    return {};
  }
  path = FindInInbound(name);
  if (path.empty())
    Log(0, Main, '?', "Attached file " + ConsoleSafeText(name) + " of a foreign message is not in the inbound");
  return path;
}

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == ".." || name[0] == '-') return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?') return false;
  }
  return true;
}

bool HandleAttachedFile(const std::string& given, std::uint8_t action, bool local) {
  std::string path = given;
  for (auto& c : path)
    if (c == '\\') c = '/';
  if (path.size() >= 2 && path[1] == ':' && IsAsciiLetter(path[0])) path.erase(0, 2);
  std::string dir, name, ext;
  SplitPath(path, dir, name, ext);
  name += ext;
  if (!local) {
    path = ForeignAttachPath(given);
    if (path.empty()) return false;
  } else if (!dir.empty() && !DirExists(dir)) {
    const std::string found = FindInInbound(name);
    if (!found.empty()) path = found;
  }
  SplitPath(path, dir, name, ext);
  name += ext;
  const std::string hold = NodeCache.CurNode.HoldDir.str();
  if (action <= kAttachHold && hold.empty()) {
    Log(0, Main, '!', "No holding directory for " + path);
    return false;
  }
  switch (action) {
    case kAttachHoldTruncate:
      if (MoveFile(dir, hold, name, true)) break;
      return EmptyFile(path).ok();
    case kAttachHoldKill:
      if (MoveFile(dir, hold, name, false)) break;
      return true;
    case kAttachHold:
      if (MoveFile(dir, hold, name, true)) break;
      return true;
    case kAttachInternet:
      return true;
    case kAttachInternetTruncate:
      return EmptyFile(path).ok();
    case kAttachInternetKill:
      return EraseFile(path).ok();
    default:
      return false;
  }
  std::string why;
  MoveErrorText(why);
  Log(0, Main, '!', "Unable to move " + path + " to holding directory " + hold + ": " + why);
  return false;
}

void AddKnownInboundFile(const std::string& name) { g_known.names.insert(UpStr(name)); }

bool IsUnknownInboundFile(const std::string& name) { return !g_known.names.contains(UpStr(name)); }

void FreeKnownInboundFiles() { g_known.names.clear(); }

void MarkHeaderSent(NetMail& hdr) {
  hdr.Attribute = static_cast<std::uint16_t>(hdr.Attribute | kMsgAttrSent);
  if (Cfg && Cfg->MsgHeaderStyle == 1) SetDateArrived(hdr, DosPackedTime(ReadClock().seconds));
}

}  // namespace tvx
