/*
 * Keeps the pointers and record sizes of the loaded configuration, and holds the record edits made
 * around loading and saving. The public names are references into one state object, so a reset
 * assigns new values in place and the references stay bound. SetDerivedValues publishes a record
 * there; the other functions work only on their arguments. FillUnsetAkas and ClearDefaultAkas are
 * a pair, one for use in memory and one for the file.
 */
#include "config/records/config.h"

#include "common/base/state.h"

namespace tvx {

namespace {

// The loaded configuration's pointers and sizes, at their start values.
struct ConfigState {
  TORVEXcfg* cfg = nullptr;
  ExternalProgramRec* archivers = nullptr;
  std::uint16_t fAreaRecSize = FAreaRecSizeFor(255);
  std::uint16_t mAreaRecSize = MAreaRecSizeFor(255);
};
ConfigState g;
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { g = {}; });

}  // namespace

TORVEXcfg*& Cfg = g.cfg;
ExternalProgramRec*& Archivers = g.archivers;
std::uint16_t& FAreaRecSize = g.fAreaRecSize;
std::uint16_t& MAreaRecSize = g.mAreaRecSize;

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

void ClearDefaultAkas(TORVEXcfg& cfg) {
  // Only the addresses are compared, so an AKA that already equalled the main address before
  // FillUnsetAkas is zeroed too.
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

std::vector<GroupArray> RequestGroupSets(const TORVEXcfg& cfg, bool inNodeFile,
                                         const GroupArray& nodeGroups, bool listed,
                                         bool passworded) {
  // For a node of the node file, listed and passworded have no effect.
  if (inNodeFile) return {nodeGroups, cfg.PublicGroups};
  std::vector<GroupArray> sets{cfg.FileRequest.UnknownGroups};
  if (listed) {
    sets.push_back(cfg.FileRequest.ListedGroups);
    if (passworded) sets.push_back(cfg.FileRequest.SecureGroups);
  }
  return sets;
}

}  // namespace tvx
