#include "config/setupfile.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>
#include <vector>


#include "common/backupfile.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/resolve.h"

namespace tvx {

namespace {

constexpr std::uint8_t kMinFreeKbDefault = 100;

// One row of a default archiver table.
struct DefaultArchiver {
  const char* addProgram;
  const char* extractProgram;
  const char* addSwitches;
  const char* extractSwitches;
  const char* commentSwitches;
  const char* extension;
  const char* signature;  // hex places one every three characters; blanks match any byte
  std::uint16_t sigOffset;
};

// The archivers of a new installation: the classic names, signatures and offsets
// with the Debian programs. Every program gets its arguments as a list (never a
// shell); the extract switches never overwrite a file, and directory parts of
// members are kept only by unzip, which drops ".." and leading "/" itself; the
// others extract without them. Matching masks is case-blind: unzip -C and 7z
// -ssc- take the masks, the others extract whole and the files that do not match
// are removed afterwards. A row without a Debian packer has no pack program.
constexpr std::array<DefaultArchiver, 9> kArchivers = {{
    {"", "unar", "", "-s -D -q", "", "ARC", "1A", 0},
    {"arj", "arj", "a -y", "e -n -y", "c @1 -z@2", "ARJ", "60 EA", 0},
    {"", "lha", "", "-xi", "", "LHA", "      2D 6C 68 35 2D", 0},
    {"", "unar", "", "-s -D -q", "", "PAK", "1A 0A", 0},
    {"zip", "unzip", "-q -nw", "-n -C -qq", "-z @1 <@2", "ZIP", "50 4B 03 04", 0},
    {"", "", "", "", "", "SQZ", "48 4C 53 51 5A", 0},
    {"", "unrar-free", "", "--extract-no-paths", "", "RAR", "52 61 72 21 1A 07 00", 0},
    {"", "", "", "", "", "J", "1A 4A 61 72 1B 00", 14},
    {"7z", "7z", "a -y -bd", "e -aos -y -bd -ssc-", "", "7Z", "37 7A BC AF 27 1C", 0},
}};

// The OS/2 set of the old layouts, kept as it was (never read by this system).
constexpr std::array<DefaultArchiver, 8> kAltArchivers = {{
    {"ARC", "ARC", "a5", "xw", "", "ARC", "1A", 0},
    {"ARJ", "ARJ", "a", "e -c -y", "c @1 -z@2", "ARJ", "60 EA", 0},
    {"LH32", "LH32", "a /i", "x /o", "", "LHA", "      2D 6C 68 35 2D", 0},
    {"PAK", "PAK", "a /L /ST", "e /WA", "h @1 <@2", "PAK", "1A 0A", 0},
    {"ZIP", "UNZIP", "-9jk", "-ojC", "-z @1 <@2", "ZIP", "50 4B 03 04", 0},
    {"SQZ", "SQZ", "a", "e -o1", "", "SQZ", "48 4C 53 51 5A", 0},
    {"RAR", "RAR", "a -std -y -r", "x -std -y", "c @1 =@2", "RAR", "52 61 72 21 1A 07 00", 0},
    {"JAR16", "JAR16", "a", "x", "", "J", "1A 4A 61 72 1B 00", 14},
}};

constexpr std::array<const char*, 5> kAreaMgrNames = {"TORVEX", "AREAFIX", "FILEFIX", "TORVEX3", "FFIX"};
constexpr std::array<const char*, 2> kFileFindNames = {"RAID", "FILEMGR"};
constexpr std::array<const char*, 7> kFullDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 12> kFullMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// An archiver entry of the layouts before version 8 (89 bytes).
struct OldArcRecord {
  PString<12> AddProgram;
  PString<20> AddSwitches;
  PString<12> ExtractProgram;
  PString<20> ExtractSwitches;
  PString<20> CommentSwitches;
};
TVX_RECORD_SIZE(OldArcRecord, 89);
TVX_FIELD_AT(OldArcRecord, AddSwitches, 13);
TVX_FIELD_AT(OldArcRecord, ExtractProgram, 34);
TVX_FIELD_AT(OldArcRecord, ExtractSwitches, 47);
TVX_FIELD_AT(OldArcRecord, CommentSwitches, 68);

// Where the blocks of the layouts before version 8 lie in the image.
constexpr std::size_t kOldArcsAt = 12434;        // six archivers
constexpr std::size_t kOldMoreArcsAt = 16218;    // four more
constexpr std::size_t kOldSignaturesAt = 16574;  // their signatures, text[29] each
constexpr std::size_t kOldExtensionsAt = 16694;  // their extensions, text[3] each
constexpr std::size_t kOldScannerAt = 15233, kOldScannerParamsAt = 15246;
constexpr std::size_t kOldUnpackerAt = 16960, kOldUnpackerParamsAt = 16973;
constexpr std::size_t kOldEditorAt = 15897;
constexpr std::size_t kOldConverterAt = 15585, kOldConverterParamsAt = 15702;

// The old program blocks, kept aside before the archiver area is cleared.
struct OldPrograms {
  std::array<OldArcRecord, 6> arcs;
  std::array<OldArcRecord, 4> moreArcs;
  std::array<PString<29>, 4> signatures;
  std::array<PString<3>, 4> extensions;
  PString<12> scanner;
  PString<50> scannerParams;
  PString<12> unpacker;
  PString<128> unpackerParams;
  PString<60> editor;
  PString<12> converter;
  PString<128> converterParams;
};

template <typename R>
void ReadAt(std::span<const std::uint8_t, kCfgSize> bytes, std::size_t offset, R& rec) {
  DecodeRecord(bytes.data() + offset, rec);
}

void Clear(std::span<std::uint8_t, kCfgSize> bytes, std::size_t from, std::size_t count) {
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), count, std::uint8_t{0});
}

// Copies `count` bytes of `old` at `from` to `to` of `bytes`.
void Move(std::span<std::uint8_t, kCfgSize> bytes, std::span<const std::uint8_t, kCfgSize> old,
          std::size_t from, std::size_t to, std::size_t count) {
  std::copy_n(old.begin() + static_cast<std::ptrdiff_t>(from), count,
              bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// A text of an old field into a new one: the length is cut to the old field's
// capacity (src reads so) and to the new one's, and the new field's bytes after
// the text are zero.
template <std::size_t M, std::size_t N>
void CopyText(PString<M>& dst, const PString<N>& src) {
  dst = PString<M>{};
  dst.set(src.view());
}

void SetText(PString<60>& dst, std::string_view text) {
  dst = PString<60>{};
  dst.set(text);
}

void ClearSigOffsets(ExternalProgramRec& programs) {
  for (ArcRecord& arc : programs.Arc) arc.SigOffset = 0;
}

// Below 8: the archiver table gets its current form (see UpgradeFrom).
void RebuildArchivers(TORVEXcfg& image) {
  auto bytes = RecordBytes(image);
  OldPrograms kept{};
  ReadAt(bytes, kOldArcsAt, kept.arcs);
  ReadAt(bytes, kOldMoreArcsAt, kept.moreArcs);
  ReadAt(bytes, kOldSignaturesAt, kept.signatures);
  ReadAt(bytes, kOldExtensionsAt, kept.extensions);
  ReadAt(bytes, kOldScannerAt, kept.scanner);
  ReadAt(bytes, kOldScannerParamsAt, kept.scannerParams);
  ReadAt(bytes, kOldUnpackerAt, kept.unpacker);
  ReadAt(bytes, kOldUnpackerParamsAt, kept.unpackerParams);
  ReadAt(bytes, kOldEditorAt, kept.editor);
  ReadAt(bytes, kOldConverterAt, kept.converter);
  ReadAt(bytes, kOldConverterParamsAt, kept.converterParams);

  Clear(bytes, 1469, 8000);
  SetDefaultArchivers(image.ExtPrograms, false);
  SetDefaultArchivers(image.AltExtPrograms, true);

  for (std::size_t i = 0; i < 10; ++i) {
    const OldArcRecord& old = i < 6 ? kept.arcs[i] : kept.moreArcs[i - 6];
    if (old.AddProgram.empty()) continue;
    ArcRecord& arc = image.ExtPrograms.Arc[i];
    CopyText(arc.AddProgram, old.AddProgram);
    CopyText(arc.AddSwitches, old.AddSwitches);
    CopyText(arc.ExtractProgram, old.ExtractProgram);
    CopyText(arc.ExtractSwitches, old.ExtractSwitches);
    CopyText(arc.CommentSwitches, old.CommentSwitches);
    // Entries 1..6 keep the default signature; 7..10 had theirs kept apart.
    if (i >= 6) {
      CopyText(arc.Extension, kept.extensions[i - 6]);
      CopyText(arc.Signature, kept.signatures[i - 6]);
    }
  }
  ExternalProgramRec& programs = image.ExtPrograms;
  CopyText(programs.Unpacker.Program, kept.unpacker);
  CopyText(programs.Unpacker.Parameters, kept.unpackerParams);
  CopyText(programs.VirusScanner.Program, kept.scanner);
  CopyText(programs.VirusScanner.Parameters, kept.scannerParams);
  CopyText(programs.Converter.Program, kept.converter);
  CopyText(programs.Converter.Parameters, kept.converterParams);
  CopyText(programs.EditorCommand, kept.editor);
  image.AltExtPrograms.Unpacker = programs.Unpacker;
  image.AltExtPrograms.Converter = programs.Converter;
}

// The directory part of a DOS path: up to and including its last "\".
std::string_view DosDirectoryPart(std::string_view path) {
  const std::size_t slash = path.rfind('\\');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
}

// The directory of `path` with its "/", or "" for none.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string{} : path.substr(0, slash + 1);
}

}  // namespace

void SetDefaultArchivers(ExternalProgramRec& programs, bool alternative) {
  const std::span<const DefaultArchiver> table =
      alternative ? std::span<const DefaultArchiver>(kAltArchivers) : std::span<const DefaultArchiver>(kArchivers);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const DefaultArchiver& d = table[i];
    ArcRecord& arc = programs.Arc[i];
    arc = ArcRecord{};
    arc.AddProgram = d.addProgram;
    arc.ExtractProgram = d.extractProgram;
    arc.AddSwitches = d.addSwitches;
    arc.ExtractSwitches = d.extractSwitches;
    arc.CommentSwitches = d.commentSwitches;
    arc.SigOffset = d.sigOffset;
    arc.Extension = d.extension;
    arc.Signature = d.signature;
  }
}

TSetupFile::TSetupFile() : Image{} {}

TSetupLoadResult TSetupFile::Load(const std::string& fileName) {
  Loaded = false;
  ResolveFileName(FileName, fileName);
  Image = TORVEXcfg{};

  RecordFile f(FileName);
  const IoResult rc = f.Open(1, kOpenRead | kShareDenyWrite);
  if (rc == kIoFileNotFound || rc == kIoPathNotFound) return slFileNotFound;
  if (rc != kIoOk) return slFileError;
  TSetupLoadResult result = slCorrupt;
  std::int64_t size = 0;
  if (f.Size(size) == kIoOk && size == static_cast<std::int64_t>(kCfgSize)) {
    std::uint32_t done = 0;
    auto bytes = RecordBytes(Image);
    if (f.Read(bytes.data(), kCfgSize, done) != kIoOk || done != kCfgSize) {
      Image = TORVEXcfg{};
    } else if (Image.Version > kCfgVersion) {
      result = slVersionTooNew;
    } else {
      Loaded = true;
      result = slOK;
    }
  }
  // A failed close of a file only read loses nothing.
  IgnoreResult(f.Close());
  return result;
}

bool TSetupFile::Save(const std::string& fileName) {
  ResolveFileName(FileName, fileName);
  // A symbolic link keeps its link: the file it points to is replaced.
  std::string target = FileName;
  if (char* real = ::realpath(FileName.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }
  const std::string dir = DirectoryOf(target);
  if (!dir.empty() && !DirExists(dir) && !ForceDirectoryPath(dir)) {
    LastResult = kErrPathNotFound;
    return false;
  }
  // A new file is owner-only (it holds passwords); a replaced one keeps its owner
  // and permission bits.
  const auto bytes = RecordBytes(Image);
  LastResult = WriteIntoPlace(target, bytes.data(), bytes.size(), kPrivateFilePerms);
  return LastResult.ok();
}

bool TSetupFile::SaveUpgraded(const std::string& fileName) {
  std::string found;
  ResolveFileName(found, fileName);
  RecordFile old(found);
  const IoResult rc = old.Open(1, kModeReadShared);
  if (rc == kIoFileNotFound || rc == kIoPathNotFound) return Save(fileName);  // nothing to keep
  if (rc != kIoOk) {
    LastResult = rc;
    return false;
  }
  const std::string prefix = DirectoryOf(found);
  const std::vector<std::string> names =
      NumberedBackupNames(prefix, found.substr(prefix.size()), "setup.bak", "setup.ba");
  std::string taken;
  const IoResult backup = BackUpUnderFreeName(found, old.Handle(), names, taken);
  // Only read: a failed close loses nothing.
  IgnoreResult(old.Close());
  if (!backup.ok()) {
    LastResult = backup;
    return false;
  }
  return Save(fileName);
}

void TSetupFile::SetDefaults() {
  Image = TORVEXcfg{};
  TORVEXcfg& c = Image;
  StampCurrentLayout(c);
  c.MaxExports = 255;
  c.ContinuationChar = '+';
  c.LogLevelMask = kDefaultLogLevelMask;
  c.AreaMgrCommands = kDefaultAreaMgrCommands;
  c.KeepAreaMgrRequests = true;
  c.ReportMissingAttaches = true;
  c.MinFreeKb = kMinFreeKbDefault;
  for (std::size_t i = 0; i < kAreaMgrNames.size(); ++i) c.AreaMgrNames[i] = kAreaMgrNames[i];
  for (std::size_t i = 0; i < kFileFindNames.size(); ++i) c.FileFindNames[i] = kFileFindNames[i];
  c.BadMailBase.Kind = Hudson;
  c.SentMailBase.Kind = Hudson;
  c.RcvdMailBase.Kind = Hudson;
  c.UplinkOptions = UplinkOptionsRec{30, 3, true, 7};
  c.MailTransport.SpoolKeepDays = 14;
  for (std::size_t i = 0; i < kFullDayNames.size(); ++i) c.DayNames[i] = kFullDayNames[i];
  for (std::size_t i = 0; i < kFullMonthNames.size(); ++i) c.MonthNames[i] = kFullMonthNames[i];
  SetDefaultArchivers(c.ExtPrograms, false);
  SetDefaultArchivers(c.AltExtPrograms, true);
  c.ExtPrograms.VirusScanner.Program = "SCAN.EXE";
  c.ExtPrograms.VirusScanner.Parameters = "@1\\*.COM @1\\*.EXE /NOMEM /NOBREAK /NOPAUSE /NOEXPIRE .";
  c.AltExtPrograms.VirusScanner.Program = "OS2SCAN.EXE";
  c.AltExtPrograms.VirusScanner.Parameters = "@1\\*.* /ALL /SUB";
}

bool TSetupFile::NeedsUpgrade() const { return Loaded && Image.Version < kCfgVersion; }

void TSetupFile::Upgrade() {
  if (!Loaded) return;
  if (Image.Version < kCfgVersion) UpgradeFrom(Image.Version);
  StampCurrentLayout(Image);
}

void TSetupFile::UpgradeFrom(std::uint8_t oldVersion) {
  TORVEXcfg& c = Image;
  auto bytes = RecordBytes(c);
  if (oldVersion < 2) {
    c.ExtraPath1 = PString<60>{};
    Clear(bytes, 15421, 30);  // Extra98 and Extra99
  }
  if (oldVersion < 3) {
    Clear(bytes, 16088, 4);  // DescCollapseLines, PackLocalNetmail, PostOption, Extra132
    c.MinFreeKb = kMinFreeKbDefault;
  }
  if (oldVersion < 7) {
    c.MaxExports = 255;
    c.ReportMissingAttaches = true;
    // The moves overlap, so every one reads the image as it stood before the step.
    const TORVEXcfg before = c;
    const auto old = RecordBytes(before);
    // The 21 own addresses of the old layout (the main address and 20 AKAs) move to
    // Akas. Only 165 of their 168 bytes are cleared at the old place, so the last
    // three bytes of the 21st address stay in the high byte of PointNet, in FlagNpd
    // and in FlagPgm, as the releases that made version 7 left them.
    Clear(bytes, 17104, 328);
    Move(bytes, old, 9477, 17104, 168);
    Clear(bytes, 9477, 165);
    Move(bytes, old, 12714, 12968, 1916);
    Move(bytes, old, 11824, 12434, 534);
    Clear(bytes, 11824, 610);  // the old bytes 12358..12713 are dropped
  }
  if (oldVersion < 8) RebuildArchivers(c);
  if (oldVersion < 9) {
    ClearSigOffsets(c.ExtPrograms);
    ClearSigOffsets(c.AltExtPrograms);
  }
  if (oldVersion < 10) {
    c.UplinkOptions = UplinkOptionsRec{30, 3, true, 7};
    c.MailTransport.SpoolKeepDays = 14;
  }
  if (oldVersion < 12) CopyText(c.FileRequest.MailReportTemplate, c.FileRequest.ReportTemplate);
  if (oldVersion < 13) {
    for (ExternalProgramRec* programs : {&c.ExtPrograms, &c.AltExtPrograms})
      for (ArcRecord& arc : programs->Arc) arc.ExtractAllSwitches = PString<18>{};
  }
  if (oldVersion < 14) {
    std::string util(DosDirectoryPart(c.LogFile.view()));
    util += "TVXUTIL.LOG";
    SetText(c.UtilLogFile, util);  // cut to its 60 characters
  }
  if (oldVersion < 15) {
    // Offset 15297 held the D'Bridge outbound before it became BadMailBase.EchoTag.
    if (c.MailerMode == DBridgeMode && !c.BadMailBase.EchoTag.empty())
      CopyText(c.MailerOutboundPath, c.BadMailBase.EchoTag);
    else if (c.MailerMode == TMailMode && !c.OldFileboxPath.empty())
      CopyText(c.MailerOutboundPath, c.OldFileboxPath);
    c.OldFileboxPath = PString<60>{};
  }
  if (oldVersion < 16 && c.PointNetAddress.zone != 0) c.PointNet = c.PointNetAddress.point;
  if (oldVersion < 17) {
    c.BadMailBase = MsgBaseDef{};
    c.SentMailBase = MsgBaseDef{};
  }
  if (oldVersion < 18) c.ExtraPath6 = PString<60>{};
}

}  // namespace tvx
