#include "fileecho/ticrun.h"

#include <cstring>
#include <memory>
#include <string>

#include "common/crc32.h"
#include "common/longtext.h"
#include "common/strings.h"
#include "common/wildcard.h"
#include "config/areacache.h"
#include "config/records/config.h"
#include "config/records/ticrec.h"

namespace tvx {

namespace {

constexpr const char* kTicArchiveMasks[] = {"*.C##", "*.##C", "*.PTF", "ALLTICS.*", "*.ZIC",
                                            "*.JIC", "*.RIC", "*.AIC", "*.SIC",     "*.LIC"};

bool Matches(std::string_view mask, const std::string& name) { return MatchWildcard(UpStr(mask), UpStr(name)); }

}  // namespace

bool MatchesTicArchiveMasks(const std::string& name) {
  if (!Cfg) return false;
  const std::string list = Cfg->TicArchiveMasks.str();
  const char separator = list.find(',') != std::string::npos ? ',' : ';';
  std::size_t from = 0;
  while (from <= list.size()) {
    std::size_t end = list.find(separator, from);
    if (end == std::string::npos) end = list.size();
    std::string mask = list.substr(from, end - from);
    while (!mask.empty() && mask.front() == ' ') mask.erase(0, 1);
    while (!mask.empty() && mask.back() == ' ') mask.pop_back();
    if (!mask.empty() && Matches(mask, name)) return true;
    from = end + 1;
  }
  return false;
}

bool IsTicArchiveName(const TicRunContext&, const std::string& name) {
  for (const char* mask : kTicArchiveMasks)
    if (Matches(mask, name)) return true;
  return MatchesTicArchiveMasks(name);
}

void MakeHatchTic(const std::string& areaTag, const StringRecord& description, const std::string& replaces,
                  const std::string& magic, bool computeCrc) {
  if (!CurTic) CurTic = std::make_unique<TICrec>();
  const std::string crc = computeCrc ? HexLong(FileCRC32(TicFileDir + TicFileName)) : CurTic->Crc.str();
  std::memset(static_cast<void*>(CurTic.get()), 0, sizeof(TICrec));
  TICrec& t = *CurTic;
  t.Area = UpStr(areaTag);
  t.Hatch = true;
  t.Pth = TicFileDir.substr(0, 55);
  if (Cfg) t.Origin = Cfg->Akas[0];
  t.From = t.Origin;
  t.FileName = TicFileName.substr(0, 255);
  const std::string text(TextView(description));
  const std::string first = text.substr(0, text.find('\r'));
  t.Desc = first.substr(0, 255);
  if (text.size() > t.Desc.str().size()) TextSet(t.LDesc, text);
  t.Crc = crc;
  t.PathCount = 0;
  t.FileTime = TicFileTime;
  t.Size = static_cast<std::int32_t>(TicFileSize);
  t.Replaces = replaces.substr(0, 255);
  t.Magic = magic.substr(0, 20);
}

}  // namespace tvx
