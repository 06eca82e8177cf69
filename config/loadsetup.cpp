#include "config/loadsetup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <iostream>
#include <limits>
#include <string_view>

#include <unistd.h>

#include "common/base/state.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/program.h"
#include "common/strings.h"
#include "config/ftrans.h"
#include "config/setupfile.h"

namespace tvx {

LoadedSetupState SetupState;
RunSwitchesRec RunSwitches;
namespace {
const bool runSwitchesRegistered = RegisterStateReset([] { RunSwitches.Reset(); });
}  // namespace

namespace {

constexpr int kFatalExit = 254;

// Writes whole lines on the standard output, after what the program wrote there
// before, whether or not it is a terminal.
void ConsoleLines(std::initializer_list<std::string_view> lines) {
  std::cout.flush();
  std::fflush(stdout);
  std::string text;
  for (std::string_view line : lines) {
    text += line;
    text += '\n';
  }
  std::size_t done = 0;
  static_cast<void>(WriteAllBytes(STDOUT_FILENO, text.data(), text.size(), done));
}

[[noreturn]] void RefuseVersion() {
  ConsoleLines({"setup.tvx contains incorrect version identifier.",
                "Please run VSETUP to correct the problem."});
  Halt(kFatalExit);
}

// Ends the program when the load did not give a usable record.
void HaltUnlessLoaded(TSetupLoadResult result, const std::string& name) {
  switch (result) {
    case slOK:
      return;
    case slFileNotFound:
      ConsoleLines({"File not found : '" + name + "'"});
      break;
    case slFileError:
      ConsoleLines({"Unable to open : '" + name + "'"});
      break;
    case slCorrupt:
      ConsoleLines({"SETUP file is corrupt, or incorrect version"});
      break;
    case slVersionTooNew:
      RefuseVersion();
  }
  Halt(kFatalExit);
}

template <std::size_t N>
void TakeIfEmpty(PString<N>& field, const PString<N>& from) {
  if (field.empty()) field = from.view();
}

// The other form of the LHA extension for archiver 3's extension.
std::string OtherLhaExt(std::string_view extension) {
  const std::string ext = UpStr(extension);
  return ext == "LHA" ? "LZH" : "LHA";
}

// The values the other subsystems read from the loaded configuration.
void DeriveValues(TORVEXcfg& c) {
  SetDerivedValues(c);  // Cfg, Archivers, MaxExports 0 as 255, the record sizes
  if (!c.KeepSentNetmail) SetupState.DefaultFlavour.include(KillSent);
  TakeIfEmpty(c.NetmailOutPath, c.NetmailPath);
  if (c.DescWrapWidth != 0) SetupState.DescWrap = c.DescWrapWidth;
  for (std::size_t i = 1; i < SetupState.ArchiverExts.size(); ++i)
    SetupState.ArchiverExts[i] = c.ExtPrograms.Arc[i - 1].Extension.str();
  SetupState.AltLhaExt = OtherLhaExt(c.ExtPrograms.Arc[2].Extension.view());
  FillUnsetAkas(c);
  MailTransportRec& mt = c.MailTransport;
  if (mt.SpoolKeepDays < 5) mt.SpoolKeepDays = 14;
  switch (mt.ClientStyle) {
    case pop_nettamer:
    case pop_uucp:
    case pop_soup:
    case pop_eudora:
      mt.OutPath = mt.InPath.view();
      break;
    default:
      break;
  }
  TakeIfEmpty(mt.OutExt, mt.InExt);
  TakeIfEmpty(c.FileRequest.MailReportTemplate, c.FileRequest.ReportTemplate);
  if (mt.ResendDays == 0) mt.ResendDays = 2;
  if (mt.MaxResends == 0) mt.MaxResends = 3;
  if (c.UplinkListPath.empty()) c.UplinkListPath = SetupDir;
}

std::vector<std::uint8_t> BytesOf(const TORVEXcfg& c) {
  const auto bytes = RecordBytes(c);
  return {bytes.begin(), bytes.end()};
}

}  // namespace

std::int16_t TimeZoneFromEnvironment(std::int16_t stored) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int16_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int16_t>::max();
  const char* tzutc = std::getenv("TZUTC");
  if (tzutc && *tzutc) return static_cast<std::int16_t>(std::clamp(StrToLong(tzutc) / 100, kMin, kMax));
  const char* tz = std::getenv("TZ");
  if (tz && *tz) {
    // Whatever form TZ has (a POSIX rule or a zone name), the C library knows its
    // offset at a given moment, daylight saving included.
    ::tzset();
    const std::time_t now = static_cast<std::time_t>(ReadClock().seconds);
    std::tm local{};
    if (::localtime_r(&now, &local)) return static_cast<std::int16_t>(local.tm_gmtoff / 3600);
  }
  return stored;
}

void LoadSetup() {
  const std::string name = SetupDir + kSetupFileName;
  auto file = std::make_unique<TSetupFile>();
  HaltUnlessLoaded(file->Load(name), name);
  // The processing programs never convert a record: that is the setup program's job.
  if (file->Image.Version != kCfgVersion) RefuseVersion();
  SetupState.fileBytes = BytesOf(file->Image);
  SetupState.heap = std::make_unique<TORVEXcfg>(file->Image);
  file.reset();

  TORVEXcfg& c = *SetupState.heap;
  NormaliseLoadPaths(c);
  LoadFtransRules(SetupDir);
  DeriveValues(c);
  c.TimeZone = TimeZoneFromEnvironment(c.TimeZone);
  c.PointNetAddress = c.Akas[0];
  c.PointNetAddress.point = c.PointNet;
  SetupState.derivedImage = BytesOf(c);
}

void MarkDerivedField(const void* field, std::size_t size) {
  if (!Cfg || !SetupState.heap || Cfg != SetupState.heap.get() || SetupState.derivedImage.size() != kCfgSize) return;
  const auto now = RecordBytes(*Cfg);
  const auto* first = static_cast<const std::uint8_t*>(field);
  if (first < now.data() || first + size > now.data() + now.size()) return;
  const auto offset = static_cast<std::size_t>(first - now.data());
  std::copy(first, first + size, SetupState.derivedImage.begin() + static_cast<std::ptrdiff_t>(offset));
}

bool SaveSetup() {
  if (!Cfg) return false;
  const std::string name = SetupDir + kSetupFileName;
  auto file = std::make_unique<TSetupFile>();
  const bool ours = SetupState.heap && Cfg == SetupState.heap.get() &&
                    SetupState.derivedImage.size() == kCfgSize && SetupState.fileBytes.size() == kCfgSize;
  const auto now = RecordBytes(*Cfg);
  if (ours) {
    // The file as it stands now (as it was read at the load when it no longer
    // loads as the current version), with the bytes the program changed.
    if (file->Load(name) != slOK || file->Image.Version != kCfgVersion)
      DecodeRecord(SetupState.fileBytes.data(), file->Image);
    auto out = RecordBytes(file->Image);
    for (std::size_t i = 0; i < kCfgSize; ++i)
      if (now[i] != SetupState.derivedImage[i]) out[i] = now[i];
  } else {
    file->Image = *Cfg;
  }
  ClearDefaultAkas(file->Image);
  if (!file->Save(name)) {
    Log(0, Main, '?', "Unable to write " + name);
    return false;
  }
  // What is saved now is the base of the next save.
  if (ours) SetupState.derivedImage.assign(now.begin(), now.end());
  return true;
}

}  // namespace tvx
