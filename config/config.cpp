/*
 * Publishes a loaded configuration through Cfg and Archivers and answers lookups in it: which
 * address to present to a destination, a zone's domain and the file groups open to a requester.
 * SetDerivedValues has to run before the area files are opened, because FAreaRecSize and
 * MAreaRecSize give their record length on disk. The lookups take the configuration as an argument
 * and do not read the globals.
 */
#include "config/config.h"

namespace tvx {

TORVEXcfg* Cfg = nullptr;
ExternalProgramRec* Archivers = nullptr;
std::uint16_t FAreaRecSize = FAreaRecSizeFor(255);
std::uint16_t MAreaRecSize = MAreaRecSizeFor(255);

namespace {

bool SameAddress(const netaddress& a, const netaddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

}  // namespace

// MaxExports is replaced first because both sizes are computed from it: a stored 0 becomes 255,
// giving 2539 and 2767 bytes. Cfg and Archivers point into the caller's object, which must outlive
// their use.
void SetDerivedValues(TORVEXcfg& cfg) {
  cfg.MaxExports = EffectiveMaxExports(cfg.MaxExports);
  Cfg = &cfg;
  Archivers = &cfg.ExtPrograms;
  FAreaRecSize = FAreaRecSizeFor(cfg.MaxExports);
  MAreaRecSize = MAreaRecSizeFor(cfg.MaxExports);
}

void StampCurrentLayout(TORVEXcfg& cfg) {
  cfg.Version = kCfgVersion;
  cfg.ProgVersion = kCfgProgVersion;
  cfg.FormatLevel = kCfgFormatLevel;
}

void FillUnsetAkas(TORVEXcfg& cfg) {
  for (std::size_t i = 1; i < kAkaCount; ++i)
    if (cfg.Akas[i].zone == 0) cfg.Akas[i] = cfg.Akas[0];
}

// Reverses FillUnsetAkas, but an entry that was entered by hand as a copy of the first address is
// emptied too.
void ClearDefaultAkas(TORVEXcfg& cfg) {
  for (std::size_t i = 1; i < kAkaCount; ++i)
    if (SameAddress(cfg.Akas[i], cfg.Akas[0])) cfg.Akas[i] = netaddress{0, 0, 0, 0};
}

void NormaliseLoadPaths(TORVEXcfg& cfg) {
  ForEachLoadPath(cfg, [](auto& path) {
    std::uint8_t* text = path.text();
    for (std::size_t i = 0; i < path.size(); ++i)
      if (text[i] == '\\') text[i] = '/';
  });
}

// Without a usable preferred index, entries 2:0 for index 1 and 2:280 for index 3 send destination
// 2:280 to 3 and 2:5020 to 1. If no entry fits, the first address in the destination's zone is
// taken, then index 0.
std::uint8_t ChooseAkaIndex(const TORVEXcfg& cfg, const netaddress& dest, int preferred) {
  if (preferred >= 0 && preferred < static_cast<int>(kAkaCount) &&
      cfg.Akas[static_cast<std::size_t>(preferred)].zone != 0)
    return static_cast<std::uint8_t>(preferred);
  const std::uint16_t zone = dest.zone, net = dest.net;
  // Exact zone:net entries win over whole-zone entries wherever they stand.
  for (std::uint16_t wantNet : {net, std::uint16_t{0}}) {
    for (const AkaMatchRec& m : cfg.AkaMatch) {
      if (m.ZoneNet.zone == 0 || m.Aka >= kAkaCount) continue;
      if (m.ZoneNet.zone == zone && m.ZoneNet.net == wantNet) return m.Aka;
    }
  }
  for (std::size_t i = 0; i < kAkaCount; ++i)
    if (cfg.Akas[i].zone != 0 && cfg.Akas[i].zone == zone) return static_cast<std::uint8_t>(i);
  return 0;
}

netaddress ChooseAka(const TORVEXcfg& cfg, const netaddress& dest, int preferred) {
  return cfg.Akas[ChooseAkaIndex(cfg, dest, preferred)];
}

std::string ZoneDomain(const TORVEXcfg& cfg, std::uint16_t zone) {
  if (zone == 0) return {};
  for (const ZoneDomainRec& z : cfg.ZoneDomains)
    if (z.Zone == zone) return z.Domain.str();
  return {};
}

std::vector<GroupArray> RequestGroupSets(const TORVEXcfg& cfg, bool inNodeFile,
                                         const GroupArray& nodeGroups, bool listed,
                                         bool passworded) {
  if (inNodeFile) return {nodeGroups, cfg.PublicGroups};
  // A password adds SecureGroups only for a listed requester; an unlisted one gets UnknownGroups
  // alone.
  std::vector<GroupArray> sets{cfg.FileRequest.UnknownGroups};
  if (listed) {
    sets.push_back(cfg.FileRequest.ListedGroups);
    if (passworded) sets.push_back(cfg.FileRequest.SecureGroups);
  }
  return sets;
}

}  // namespace tvx
