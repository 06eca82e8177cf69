/*
 * Loads, upgrades, creates and saves the configuration record, and sets the screen colours from
 * it. ReadConfig fills one shared block that Cfg points to, asking or reporting through the box
 * functions, and then derives the values that depend on the record; WriteConfig saves whatever Cfg
 * holds. LoadColours turns the colour string into the toolkit's attributes and redraws the desktop
 * and title bar. It works before a configuration is loaded too, because the boxes for a missing or
 * damaged file call it in the middle of ReadConfig.
 */
#include "config/ui/setupaccess.h"

#include <memory>
#include <string_view>

#include "common/base/state.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/strings.h"
#include "config/ftrans.h"
#include "screen/editline.h"
#include "screen/editor.h"
#include "screen/helpview.h"
#include "screen/msgbox.h"
#include "screen/screenutil.h"
#include "screen/toolkit.h"

namespace tvx {

namespace {

struct SetupAccessState {
  // The one configuration block of the screen programs: Cfg points here once
  // ReadConfig has run, and every later ReadConfig refills it.
  std::unique_ptr<TORVEXcfg> block;
  std::array<std::uint8_t, 5> exportListAttrs{15, 12, 14, 3, 11};
};
SetupAccessState g;
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { g = {}; });

std::string SetupFileName() { return SetupDir + kSetupFileName; }

// A box line of at most 70 characters that keeps the end of a long path in view.
std::string BoxLine(const std::string& text) {
  if (text.size() <= static_cast<std::size_t>(MSGboxOBJ::kMaxLineLen)) return text;
  // Three dots and the last 67 characters make exactly 70: a text of 100 characters loses its
  // first 33.
  return "..." + text.substr(text.size() - 67);
}

// The error box of a save that failed.
void ShowSaveFailed(IoResult code) {
  MessageBoxLines({"ERROR!", "", BoxLine(SetupFileName()),
             "could not be saved: error " + IntToStr(code) + " (" + RunErrorText(code) + ")"});
}

// Today at 00:00:00 as a DOS packed date-time.
std::int32_t TodayPacked() {
  const std::uint32_t now = DosPackedTime(ReadClock().seconds);
  // The high word of the packed value is the date and the low word the time, so the mask turns
  // 14:05:58 into midnight of the same day.
  return static_cast<std::int32_t>(now & 0xFFFF0000u);
}

// Byte `position` (1-based) of the colour string in use.
std::uint8_t ColourAt(std::string_view colours, std::size_t position) {
  if (position <= colours.size()) return static_cast<std::uint8_t>(colours[position - 1]);
  // With a string of 10 bytes, position 15 gives kDefaultColours[14], which is 112. Positions must
  // stay within 1..38, the size of the default table; LoadColours asks for 38 at most.
  return kDefaultColours[position - 1];
}

}  // namespace

// Bound to the member inside g. A state reset assigns to g in place, so the reference stays valid
// and sees the reset values.
std::array<std::uint8_t, 5>& ExportListAttrs = g.exportListAttrs;

bool ReadConfig(bool createIfMissing, bool showUpgradeNote) {
  // The block is allocated once and refilled in place, so a pointer to it survives a later
  // ReadConfig, though the values behind it change.
  if (!g.block) g.block = std::make_unique<TORVEXcfg>();
  *g.block = TORVEXcfg{};
  Cfg = g.block.get();
  TORVEXcfg& cfg = *g.block;
  bool result = false;
  // Tells a damaged or too new file from a missing one: both can end in False, but only a refused
  // file skips the derived values below.
  bool refused = false;
  {
    TSetupFile file;
    switch (file.Load(SetupFileName())) {
      case slOK:
        cfg = file.Image;
        result = true;
        if (file.NeedsUpgrade()) {
          file.Upgrade();
          cfg = file.Image;
          if (showUpgradeNote) MessageBoxLines({"setup.tvx file updated to new version level"});
          // The old bytes keep a backup name before the upgraded record is written.
          if (!file.SaveUpgraded(SetupFileName())) ShowSaveFailed(file.LastResult);
        } else if (cfg.ProgVersion != kCfgProgVersion || cfg.FormatLevel != kCfgFormatLevel) {
          // The record's layout is current and only its stamps differ, so it is saved without a
          // backup. The next load finds equal stamps and writes nothing.
          cfg.ProgVersion = kCfgProgVersion;
          cfg.FormatLevel = kCfgFormatLevel;
          WriteConfig();  // a failure has shown its box
        }
        // Set after the saves above and only in memory; the date reaches the file with the next
        // WriteConfig.
        if (cfg.InstallDate == 0) cfg.InstallDate = TodayPacked();
        break;
      case slFileNotFound:
        if (createIfMissing && AskCreateSetup()) {
          file.SetDefaults();
          cfg = file.Image;
          // The length is given explicitly because the default string contains NUL bytes, at which
          // a C string would end.
          cfg.Colours = std::string_view(reinterpret_cast<const char*>(kDefaultColours.data()),
                                         kDefaultColours.size());
          cfg.NodeDefaults.TicMode = 1;
          cfg.NodeDefaults.IncludeTemplate = true;
          cfg.NodeDefaults.InNotifyList = true;
          cfg.InstallDate = TodayPacked();
          // WriteConfig saves through Cfg, which is this same block, so every field must be set
          // before the call. The result is True even if the save fails, as the configuration in
          // memory is usable.
          WriteConfig();  // a failure has shown its box
          result = true;
        }
        break;
      case slFileError:
      case slCorrupt:
        ShowSetupCorruptBox();
        refused = true;
        break;
      case slVersionTooNew:
        ShowVersionTooNewBox();
        refused = true;
        break;
    }
  }
  if (refused) return false;
  LoadFtransRules(SetupDir);
  SetDerivedValues(cfg);
  ExternalEditor = cfg.ExtPrograms.EditorCommand.str();
  return result;
}

// Cfg is dereferenced unchecked, so ReadConfig must have run first.
bool WriteConfig() {
  TSetupFile file;
  file.Image = *Cfg;
  if (file.Save(SetupFileName())) return true;
  ShowSaveFailed(file.LastResult);
  return false;
}

void LoadColours() {
  if (ColourScreen) {
    // While ReadConfig asks about a missing file, Cfg already points to an empty record, so the
    // default colours are used.
    std::string_view colours = Cfg != nullptr ? Cfg->Colours.view() : std::string_view();
    if (colours.empty())
      colours = std::string_view(reinterpret_cast<const char*>(kDefaultColours.data()), kDefaultColours.size());
    auto at = [&](std::size_t position) { return ColourAt(colours, position); };
    SetPalette(colours);
    SetWindowColours(at(1), at(2), at(3), at(4), at(5), at(6), at(8), at(9), at(10));
    SetMessageColours(at(15), at(16), at(17), at(18));
    SetInputColours(at(20), at(6));
    SetDesktopColours(static_cast<char>(at(21)), at(22), at(23), at(24), at(25));
    SetViewerColours(at(26), at(27), at(28), at(29));
    SetEditorColours(at(30), at(31), at(32), at(33));
    for (std::size_t i = 0; i < g.exportListAttrs.size(); ++i) g.exportListAttrs[i] = at(34 + i);
  } else {
    // The monochrome set leaves the desktop character, the desktop attribute and the title bar
    // attributes as they were.
    SetInputColours(15, 15);
    SetWindowColours(15, 7, 15, 112, 7, 15, 7, 15, 15);
    SetMessageColours(112, 15, 7, 112);
    SetViewerColours(15, 15, 7, 15);
    SetEditorColours(15, 15, 7, 15);
    g.exportListAttrs = {15, 12, 14, 3, 11};
  }
  // Must follow the colour settings, since the fill and the title bar use the attributes just set.
  // The fill comes first because it would cover the title.
  FillScreen(DesktopChar, DesktopAttr);
  DrawSetupTitle();
}

void DrawSetupTitle() {
  const bool rows = CentreRows, cols = CentreCols;
  // The coordinates below are absolute screen positions, so centring is switched off while drawing
  // and the caller's setting is put back at the end.
  SetCentring(false, false);
  DrawFrame(1, 1, ScrCols, 4, TitleBarAttrs[0]);
  for (int y = 2; y <= 3; ++y) WriteAt(2, y, TitleBarAttrs[0], "", ScrCols - 2);
  WriteAt(1, ScrRows - 1, TitleBarAttrs[2], std::string(static_cast<std::size_t>(ScrCols), static_cast<char>(205)),
          0);
  WriteAt(1, ScrRows, StatusAttr, "", ScrCols);
  WriteAt(3, 2, TitleBarAttrs[1], " " + ProgName + " " + VersionText() + " for " + ProgPlatform + " setup program",
          0);
  WriteAt(3, 3, TitleBarAttrs[1], " " + ProgNotice, 0);
  SetCentring(rows, cols);
}

std::uint16_t GetFAreaRecSize(int, std::uint16_t& size) { return size = FAreaRecSize; }
std::uint16_t GetMAreaRecSize(int, std::uint16_t& size) { return size = MAreaRecSize; }

bool AskCreateSetup() {
  // The question can come up before the program has set its colours, so the screen is prepared
  // here.
  LoadColours();
  MSGboxOBJ box;
  box.Init(EnterEscKeys());
  box.AddLine(BoxLine(SetupFileName()));
  box.AddLine("");
  box.AddLine("File not found, create a new one?");
  box.AddButton("Yes");
  box.AddButton("No ");
  const std::uint8_t answer = box.Run();
  box.Done();
  return answer == 'Y';
}

void ShowSetupCorruptBox() {
  LoadColours();
  MessageBoxLines({BoxLine(SetupFileName()), "file corrupt or incorrect format.", "",
             "Please use the accompanying UPDATE utility", "when upgrading to a newer version"});
}

void ShowVersionTooNewBox() {
  MessageBoxLines({"These configuration files were made with a newer version of TORVEX",
             "which is not compatible with this version of TORVEX.", "",
             "Please update your copy of TORVEX."});
}

}  // namespace tvx
