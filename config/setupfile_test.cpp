/*
 * Tests TSetupFile by building whole 17,884-byte images as byte vectors, running a load, default,
 * upgrade or save on them and comparing the resulting bytes. The expected images are written with
 * literal file offsets instead of the record's fields, so a shifted field or a wrong move shows up
 * as a difference. SetImage and ImageBytes carry images into and out of a TSetupFile;
 * ExpectedUpgrade repeats the upgrade chain on plain bytes and must change together with
 * UpgradeFrom. The save tests work in temporary directories and count the entries left there,
 * which exposes stray temporary files and unwanted backups.
 */
#include "config/setupfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/backupfile.h"
#include "common/testing/test_support.h"

namespace tvx {
namespace {

using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;
using Bytes = std::vector<std::uint8_t>;

// The exact size Load accepts; one byte less or more gives slCorrupt.
constexpr std::size_t kSize = 17884;

// A file image in which nearly every byte differs from its neighbours and is not 0.
Bytes Pattern(std::uint8_t version, std::size_t size = kSize) {
  Bytes b(size);
  // Successive values step by 31 modulo the prime 251, so they repeat only after 251 bytes and lie
  // in 1 to 251: offset 0 would give 8, offset 1 gives 39, offset 8 gives 5. A byte that was
  // cleared, or moved by a wrong distance, therefore stands out.
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 31 + 7) % 251 + 1);
  // The version is the first byte of the record. An empty image has no such byte, hence the guard.
  if (size) b[0] = version;
  return b;
}

Bytes ImageBytes(const TORVEXcfg& c) {
  const auto s = RecordBytes(c);
  return {s.begin(), s.end()};
}

// Reads a whole record, so b must hold kSize bytes. Loaded is not touched: a test that calls
// Upgrade has to set it by hand, while UpgradeFrom works without it.
void SetImage(TSetupFile& f, const Bytes& b) { DecodeRecord(b.data(), f.Image); }

// ---- raw byte edits, at the offsets of the file layout ----

void Put(Bytes& b, std::size_t at, std::initializer_list<std::uint8_t> v) {
  std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}
// Stores the low byte first, as the record does: 0x1234 becomes 34 12.
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// A length byte and the text; the rest of the field is left as it is.
void PutText(Bytes& b, std::size_t at, const std::string& s) {
  // The length has to fit one byte and the field's capacity; nothing is cut here, so callers
  // shorten the text first.
  b[at] = static_cast<std::uint8_t>(s.size());
  std::copy(s.begin(), s.end(), b.begin() + static_cast<std::ptrdiff_t>(at + 1));
}
void Zero(Bytes& b, std::size_t at, std::size_t n) {
  std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at), n, std::uint8_t{0});
}
// b and from may be the same vector only when the two ranges do not overlap. The overlapping moves
// of the version 7 step pass a separate copy as from.
void CopyBytes(Bytes& b, const Bytes& from, std::size_t src, std::size_t dst, std::size_t n) {
  std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(src), n, b.begin() + static_cast<std::ptrdiff_t>(dst));
}
// A text field of capacity dstCap at dst takes the text of capacity srcCap at src:
// length cut to both capacities, the rest of the new field zero.
void CopyField(Bytes& b, std::size_t dst, std::size_t dstCap, const Bytes& from, std::size_t src,
               std::size_t srcCap) {
  // The stored length byte is not relied on: 200 in a 12-character field going to a 60-character
  // one gives min(200, 12, 60) = 12.
  const std::size_t n = std::min({std::size_t{from[src]}, srcCap, dstCap});
  // The text is taken out before the destination is zeroed, because from may be b itself.
  Bytes text(from.begin() + static_cast<std::ptrdiff_t>(src + 1),
             from.begin() + static_cast<std::ptrdiff_t>(src + 1 + n));
  Zero(b, dst, dstCap + 1);
  b[dst] = static_cast<std::uint8_t>(n);
  std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(dst + 1));
}
// Follows the raw length byte without knowing the field's capacity, so a caller with an overlong
// length has to cut the result itself.
std::string TextAt(const Bytes& b, std::size_t at) {
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(at + 1),
                     b.begin() + static_cast<std::ptrdiff_t>(at + 1 + b[at]));
}

// The default archivers as the operator's documentation lists them.
struct ArcRow {
  // The members stand in the order of the rows below, which is not the order in the record: there
  // the extract program at 61 comes before the add switches at 122.
  const char* add;
  const char* extract;
  const char* addSw;
  const char* extractSw;
  const char* commentSw;
  const char* ext;
  const char* sig;
  std::uint16_t sigOffset;
};
// The Debian programs of a new installation; rows 1-8 keep the classic names,
// signatures and offsets.
const ArcRow kMain[9] = {
    {"", "unar", "", "-s -D -q", "", "ARC", "1A", 0},
    {"arj", "arj", "a -y", "e -n -y", "c @1 -z@2", "ARJ", "60 EA", 0},
    {"", "lha", "", "-xi", "", "LHA", "      2D 6C 68 35 2D", 0},
    {"", "unar", "", "-s -D -q", "", "PAK", "1A 0A", 0},
    {"zip", "unzip", "-q -nw", "-n -C -qq", "-z @1 <@2", "ZIP", "50 4B 03 04", 0},
    {"", "", "", "", "", "SQZ", "48 4C 53 51 5A", 0},
    {"", "unrar-free", "", "--extract-no-paths", "", "RAR", "52 61 72 21 1A 07 00", 0},
    {"", "", "", "", "", "J", "1A 4A 61 72 1B 00", 14},
    {"7z", "7z", "a -y -bd", "e -aos -y -bd -ssc-", "", "7Z", "37 7A BC AF 27 1C", 0},
};
// The old OS/2 set, as the operator's documentation lists it.
const ArcRow kAlt[8] = {
    {"ARC", "ARC", "a5", "xw", "", "ARC", "1A", 0},
    {"ARJ", "ARJ", "a", "e -c -y", "c @1 -z@2", "ARJ", "60 EA", 0},
    {"LH32", "LH32", "a /i", "x /o", "", "LHA", "      2D 6C 68 35 2D", 0},
    {"PAK", "PAK", "a /L /ST", "e /WA", "h @1 <@2", "PAK", "1A 0A", 0},
    {"ZIP", "UNZIP", "-9jk", "-ojC", "-z @1 <@2", "ZIP", "50 4B 03 04", 0},
    {"SQZ", "SQZ", "a", "e -o1", "", "SQZ", "48 4C 53 51 5A", 0},
    {"RAR", "RAR", "a -std -y -r", "x -std -y", "c @1 =@2", "RAR", "52 61 72 21 1A 07 00", 0},
    {"JAR16", "JAR16", "a", "x", "", "J", "1A 4A 61 72 1B 00", 14},
};
// Offsets of the two archiver tables and the size of one entry. Each table has ten entries, so the
// fields behind the first begin at 1524 + 10 * 240 = 3924, and those of the second at 4660 + 2400
// = 7060.
constexpr std::size_t kExtPrograms = 1524, kAltExtPrograms = 4660, kArcSize = 240;

// Writes the default rows at the table at `base`, zeroing each entry first.
template <std::size_t N>
void PutArchivers(Bytes& b, std::size_t base, const ArcRow (&rows)[N]) {
  // Only N entries are written. Entry 10 of the main table and entries 9 and 10 of the alternative
  // one keep what b held, which is zero in both uses because the whole area is cleared beforehand.
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t at = base + i * kArcSize;
    const ArcRow& r = rows[i];
    Zero(b, at, kArcSize);
    PutText(b, at + 0, r.add);
    PutText(b, at + 61, r.extract);
    PutText(b, at + 122, r.addSw);
    PutText(b, at + 143, r.extractSw);
    PutText(b, at + 164, r.commentSw);
    // Bytes 187 to 205, between this word and the extension, hold ExtractAllSwitches; no default
    // row sets them, so they stay zero.
    Put16(b, at + 185, r.sigOffset);
    PutText(b, at + 206, r.ext);
    PutText(b, at + 210, r.sig);
  }
}

// ---- Load ----

TEST(SetupFileLoad, SizeAndVersionDecideTheResult) {
  struct Case {
    std::size_t size;
    std::uint8_t version;
    TSetupLoadResult result;
    bool loaded;
    bool imageAsRead;  // else all zero
    bool needsUpgrade;
  };
  // The sizes one below and one above the right one fail before anything is read, so the image
  // stays zeroed. Version 0 loads, as there is no lower limit. Version 19 leaves the image as read
  // but Loaded false, and NeedsUpgrade needs Loaded.
  const Case cases[] = {
      {0, 0, slCorrupt, false, false, false},
      {17883, 18, slCorrupt, false, false, false},
      {17885, 18, slCorrupt, false, false, false},
      {kSize, 0, slOK, true, true, true},
      {kSize, 17, slOK, true, true, true},
      {kSize, 18, slOK, true, true, false},
      {kSize, 19, slVersionTooNew, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " bytes, version " << int{c.version});
    TempDir dir;
    const Bytes content = Pattern(c.version, c.size);
    WriteAll(dir.file("setup.tvx"), content);
    TSetupFile f;
    EXPECT_EQ(f.Load(dir.file("setup.tvx")), c.result);
    EXPECT_EQ(f.Loaded, c.loaded);
    EXPECT_EQ(f.NeedsUpgrade(), c.needsUpgrade);
    EXPECT_EQ(f.FileName, dir.file("setup.tvx"));
    EXPECT_EQ(ImageBytes(f.Image), c.imageAsRead ? content : Bytes(kSize, 0));
  }
}

// A missing file and a missing directory give the same result. When a file with another spelling
// exists, FileName takes the spelling found on disk, so messages and later steps name the real
// file.
TEST(SetupFileLoad, NameFoundInAnyCaseAndMissingFile) {
  TempDir dir;
  TSetupFile f;
  EXPECT_EQ(f.Load(dir.file("setup.tvx")), slFileNotFound);
  EXPECT_EQ(f.Load(dir.file("missing/setup.tvx")), slFileNotFound);
  EXPECT_FALSE(f.Loaded);

  WriteAll(dir.file("SETUP.TVX"), Pattern(18));
  EXPECT_EQ(f.Load(dir.file("setup.tvx")), slOK);
  EXPECT_TRUE(f.Loaded);
  EXPECT_EQ(f.FileName, dir.file("SETUP.TVX"));
  EXPECT_EQ(ImageBytes(f.Image), Pattern(18));
}

TEST(SetupFileLoad, FileThatCannotBeOpenedIsAFileError) {
  TempDir dir;
  WriteAll(dir.file("setup.tvx"), Pattern(18));
  // Another program holds the file exclusively (a writer that denies reading).
  const int holder = ::open(dir.file("setup.tvx").c_str(), O_RDWR);
  ASSERT_GE(holder, 0);
  // A flock lock belongs to the open file description, so this one conflicts with Load's own open
  // even within the same process. Closing holder releases it, and the next Load succeeds.
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  TSetupFile f;
  EXPECT_EQ(f.Load(dir.file("setup.tvx")), slFileError);
  EXPECT_FALSE(f.Loaded);
  ::close(holder);
  EXPECT_EQ(f.Load(dir.file("setup.tvx")), slOK);

  std::filesystem::create_directory(dir.file("sub"));
  std::filesystem::create_directory(dir.file("sub/setup.tvx"));
  // A directory under the file's name exists, so it must not be reported as a missing file.
  EXPECT_EQ(f.Load(dir.file("sub/setup.tvx")), slFileError);
}

TEST(SetupFileLoad, LoadHoldsOffWritersOnlyWhileItReads) {
  // After the load the file is closed again: a writer may lock it at once.
  TempDir dir;
  WriteAll(dir.file("setup.tvx"), Pattern(18));
  TSetupFile f;
  ASSERT_EQ(f.Load(dir.file("setup.tvx")), slOK);
  const int writer = ::open(dir.file("setup.tvx").c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  // f is still alive here, so the lock can succeed only if Load itself closed the file. LOCK_NB
  // makes a leftover lock a test failure instead of a hang.
  EXPECT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
  ::close(writer);
}

// ---- SetDefaults ----

TEST(SetupFileDefaults, ImageOfANewInstallation) {
  // Starts from zeros and lists just the bytes that differ, so a field missing here is expected to
  // be zero. That includes the three mail bases, whose Hudson kind must be stored as 0.
  Bytes want(kSize, 0);
  want[0] = 18;
  // These three bytes and the version byte are the stamp that Upgrade also sets.
  Put(want, 9441, {0x06, 0x01});
  want[9443] = 7;
  want[15118] = 255;                      // MaxExports
  want[15119] = '+';                      // continuation character
  Put(want, 14973, {0xFF, 0x1F, 0, 0});   // LogLevelMask 8,191
  Put(want, 15079, {0x7F, 0x00});         // AreaMgrCommands 127
  want[15078] = 1;                        // KeepAreaMgrRequests
  want[15419] = 1;                        // ReportMissingAttaches
  Put(want, 15793, {100, 0});             // MinFreeKb
  const char* areaMgr[] = {"TORVEX", "AREAFIX", "FILEFIX", "TORVEX3", "FFIX"};
  // The names sit in slots of 21 bytes, a length byte and 20 characters: the second begins at
  // 15149. The file-find, day and month names use the same spacing.
  for (std::size_t i = 0; i < 5; ++i) PutText(want, 15128 + 21 * i, areaMgr[i]);
  PutText(want, 15585, "RAID");
  PutText(want, 15606, "FILEMGR");
  Put(want, 12964, {30, 3, 1, 7});        // UplinkOptions
  want[7796 + 318] = 14;                  // MailTransport.SpoolKeepDays
  const char* days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  for (std::size_t i = 0; i < 7; ++i) PutText(want, 10865 + 21 * i, days[i]);
  const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                          "July",    "August",   "September", "October", "November", "December"};
  for (std::size_t i = 0; i < 12; ++i) PutText(want, 11012 + 21 * i, months[i]);
  PutArchivers(want, kExtPrograms, kMain);
  PutArchivers(want, kAltExtPrograms, kAlt);
  PutText(want, 4114, "SCAN.EXE");
  PutText(want, 4175, "@1\\*.COM @1\\*.EXE /NOMEM /NOBREAK /NOPAUSE /NOEXPIRE .");
  PutText(want, 7250, "OS2SCAN.EXE");
  PutText(want, 7311, "@1\\*.* /ALL /SUB");

  TSetupFile f;
  SetImage(f, Pattern(3));  // whatever was there goes
  f.SetDefaults();
  EXPECT_FALSE(f.Loaded);
  const Bytes got = ImageBytes(f.Image);
  // Compared byte by byte and stopped at the first difference, so a failure names the offset
  // instead of printing two whole images.
  for (std::size_t i = 0; i < kSize; ++i)
    ASSERT_EQ(got[i], want[i]) << "offset " << i;

  // Spot checks of the rows that are easy to get wrong.
  EXPECT_EQ(TextAt(got, kExtPrograms + 2 * kArcSize + 210), "      2D 6C 68 35 2D");
  EXPECT_EQ(got[kExtPrograms + 7 * kArcSize + 185], 14);  // the J row's SigOffset
  EXPECT_EQ(TextAt(got, kExtPrograms + 7 * kArcSize + 206), "J");
  EXPECT_EQ(TextAt(got, kAltExtPrograms + 4 * kArcSize + 61), "UNZIP");
  EXPECT_EQ(TextAt(got, kAltExtPrograms + 4 * kArcSize + 164), "-z @1 <@2");
  EXPECT_EQ(TextAt(got, kAltExtPrograms + 0 * kArcSize + 164), "");
  EXPECT_EQ(TextAt(got, kExtPrograms + 8 * kArcSize + 210), "37 7A BC AF 27 1C");
  EXPECT_EQ(TextAt(got, kExtPrograms + 4 * kArcSize + 164), "-z @1 <@2");
}

// ---- UpgradeFrom ----

// The upgrade chain written out by offsets, as the record history describes it.
Bytes ExpectedUpgrade(Bytes b, std::uint8_t v) {
  // The steps accumulate: a record enters at its own version and passes through each later step,
  // so a step may rely on what an earlier one moved. Their order has to match UpgradeFrom.
  if (v < 2) {
    Zero(b, 1, 61);
    Zero(b, 15421, 30);
  }
  if (v < 3) {
    Zero(b, 16088, 4);
    Put16(b, 15793, 100);
  }
  if (v < 7) {
    b[15118] = 255;
    b[15419] = 1;
    // Taken before the block moves, because they overlap: bytes 12714 to 14629 go to 12968 to
    // 14883, and copying within one buffer would read bytes already replaced.
    const Bytes old = b;
    Zero(b, 17104, 328);
    CopyBytes(b, old, 9477, 17104, 168);
    Zero(b, 9477, 165);
    CopyBytes(b, old, 12714, 12968, 1916);
    // These 534 bytes are the six old archivers of 89 bytes each. The version 8 step reads them at
    // 12434, so for an older record this move has to come first.
    CopyBytes(b, old, 11824, 12434, 534);
    Zero(b, 11824, 610);
  }
  if (v < 8) {
    const Bytes old = b;
    // Clears 1469 to 9468, both program tables included, and ends just before the point address at
    // 9469 that the version 16 step still needs.
    Zero(b, 1469, 8000);
    PutArchivers(b, kExtPrograms, kMain);
    PutArchivers(b, kAltExtPrograms, kAlt);
    for (std::size_t i = 0; i < 10; ++i) {
      // The old archivers lie in two blocks, six at 12434 and four at 16218: i = 5 reads 12879 and
      // i = 6 reads 16218.
      const std::size_t src = i < 6 ? 12434 + 89 * i : 16218 + 89 * (i - 6);
      // A zero length of the add program marks an unused entry, which keeps its default row; for i
      // = 9 there is no default row and the entry stays zero.
      if (old[src] == 0) continue;
      const std::size_t dst = kExtPrograms + kArcSize * i;
      CopyField(b, dst + 0, 60, old, src + 0, 12);
      CopyField(b, dst + 122, 20, old, src + 13, 20);
      CopyField(b, dst + 61, 60, old, src + 34, 12);
      CopyField(b, dst + 143, 20, old, src + 47, 20);
      CopyField(b, dst + 164, 20, old, src + 68, 20);
      if (i >= 6) {
        // Extensions lie 4 bytes apart and signatures 30, a length byte included, so old archiver
        // 8 has them at 16698 and 16604. The first six entries have none stored and keep the
        // defaults.
        CopyField(b, dst + 206, 3, old, 16694 + 4 * (i - 6), 3);
        CopyField(b, dst + 210, 29, old, 16574 + 30 * (i - 6), 29);
      }
    }
    CopyField(b, 3924, 60, old, 16960, 12);   // Unpacker
    CopyField(b, 3985, 128, old, 16973, 128);
    CopyField(b, 4114, 60, old, 15233, 12);   // VirusScanner
    CopyField(b, 4175, 128, old, 15246, 50);
    CopyField(b, 4304, 60, old, 15585, 12);   // Converter
    CopyField(b, 4365, 128, old, 15702, 128);
    CopyField(b, 4494, 60, old, 15897, 60);   // EditorCommand
    // The alternative table shares the unpacker and the converter, each a program and its
    // parameters in 61 + 129 = 190 bytes. The virus scanner is not copied, so there it stays zero.
    CopyBytes(b, b, 3924, 7060, 190);
    CopyBytes(b, b, 4304, 7440, 190);
  }
  if (v < 9)
    for (std::size_t base : {kExtPrograms, kAltExtPrograms})
      for (std::size_t i = 0; i < 10; ++i) Put16(b, base + kArcSize * i + 185, 0);
  if (v < 10) {
    // These four bytes are also the last four of the sixth old archiver, which ends at 12967. The
    // version 8 step must have read that entry before they are overwritten.
    Put(b, 12964, {30, 3, 1, 7});
    b[8114] = 14;
  }
  // The mail report template takes over the report template's name. The zeroed destination, 17496
  // to 17504, ends right before the source at 17505.
  if (v < 12) CopyField(b, 17432 + 64, 8, b, 17432 + 73, 8);
  if (v < 13)
    for (std::size_t base : {kExtPrograms, kAltExtPrograms})
      for (std::size_t i = 0; i < 10; ++i) Zero(b, base + kArcSize * i + 187, 19);
  if (v < 14) {
    // The pattern puts 73 at offset 245, more than the 60 characters of the field. TextAt returns
    // all 73, so the cut to 60 must come before the search for the last backslash, or one outside
    // the field could be found.
    std::string log = TextAt(b, 245).substr(0, std::min<std::size_t>(b[245], 60));
    const std::size_t slash = log.rfind('\\');
    std::string util = (slash == std::string::npos ? "" : log.substr(0, slash + 1)) + "TVXUTIL.LOG";
    Zero(b, 733, 61);
    PutText(b, 733, util.substr(0, 60));
  }
  if (v < 15) {
    // Mailer modes 2 and 5 take the outbound path from different old fields, and any other mode
    // keeps the path it has. The field at 15297 lies inside the mail base that the version 17 step
    // clears, so it has to be read first.
    if (b[15115] == 2 && b[15297] != 0) CopyField(b, 916, 60, b, 15297, 40);
    else if (b[15115] == 5 && b[15836] != 0) CopyField(b, 916, 60, b, 15836, 60);
    Zero(b, 15836, 61);
  }
  // The zone is tested as two bytes because either may be the nonzero one. Without a zone there is
  // no point address, and the old value at 9641 stays.
  if (v < 16 && (b[9469] | b[9470]) != 0) CopyBytes(b, b, 9475, 9641, 2);
  if (v < 17) {
    Zero(b, 15233, 105);
    Zero(b, 9231, 105);
  }
  if (v < 18) Zero(b, 306, 61);
  b[0] = 18;
  Put(b, 9441, {0x06, 0x01});
  b[9443] = 7;
  return b;
}

// An old record with the cases the steps must tell apart.
Bytes OldRecord(std::uint8_t version, std::uint8_t mailerMode) {
  Bytes b = Pattern(version);
  b[15115] = mailerMode;
  // This edit and the one at 12434 reach the archiver step only from version 7. In an older record
  // the version 7 step lays the block from 11824 over them. The edits at 16396 and 16604 are not
  // moved and count for all versions below 8.
  b[12434 + 89 * 1] = 0;    // old archiver 2 unused
  b[16218 + 89 * 2] = 0;    // old archiver 9 unused
  b[12434] = 200;           // old archiver 1: length byte above its 12 characters
  b[16574 + 30] = 250;      // signature of old archiver 8 too long as well
  Put(b, 9469, {2, 0});     // PointNetAddress zone 2 ...
  Put(b, 9475, {0x34, 0x12});  // ... point 0x1234
  return b;
}

TEST(SetupFileUpgrade, EveryOldVersionGoesThroughItsSteps) {
  // Version 1 runs the whole chain and the others join it at later steps; 7, for instance, skips
  // the block moves but still rebuilds the archivers. Each version is tried with both mailer modes
  // that move a path and with one that moves none.
  for (int v : {1, 2, 7, 8, 10, 13, 14, 16, 17}) {
    const auto version = static_cast<std::uint8_t>(v);
    for (std::uint8_t mailer : {std::uint8_t{2}, std::uint8_t{5}, std::uint8_t{1}}) {
      SCOPED_TRACE(::testing::Message() << "version " << int{version} << ", mailer mode " << int{mailer});
      const Bytes old = OldRecord(version, mailer);
      TSetupFile f;
      SetImage(f, old);
      f.Loaded = true;
      ASSERT_TRUE(f.NeedsUpgrade());
      f.Upgrade();
      const Bytes got = ImageBytes(f.Image);
      const Bytes want = ExpectedUpgrade(old, version);
      // kSize stands for no difference, so a failure reports one offset only.
      std::size_t firstDiff = kSize;
      for (std::size_t i = 0; i < kSize && firstDiff == kSize; ++i)
        if (got[i] != want[i]) firstDiff = i;
      EXPECT_EQ(firstDiff, kSize) << "first difference at offset " << firstDiff;
      EXPECT_FALSE(f.NeedsUpgrade());
    }
  }
}

TEST(SetupFileUpgrade, OwnAddressesAndBlocksMoveFromTheOldPlaces) {
  // Version 6 is the last one that takes the block moves. UpgradeFrom is called directly, so
  // Loaded does not matter and no stamp is written.
  Bytes old = OldRecord(6, 1);
  Put(old, 9469, {0, 0});  // no point address: PointNet stays as step 3 left it
  TSetupFile f;
  SetImage(f, old);
  f.UpgradeFrom(6);
  const Bytes got = ImageBytes(f.Image);
  // The 21 old addresses now open Akas; the rest of Akas is zero.
  EXPECT_TRUE(std::equal(got.begin() + 17104, got.begin() + 17104 + 168, old.begin() + 9477));
  EXPECT_TRUE(std::all_of(got.begin() + 17104 + 168, got.begin() + 17432, [](std::uint8_t x) { return x == 0; }));
  // 165 bytes cleared at the old place: three bytes of the 21st address remain.
  EXPECT_TRUE(std::all_of(got.begin() + 9477, got.begin() + 9642, [](std::uint8_t x) { return x == 0; }));
  EXPECT_EQ(got[9642], old[9642]);
  EXPECT_EQ(got[9644], old[9644]);
  // The moves read the old bytes, not bytes an earlier move wrote.
  EXPECT_EQ(got[12968], old[12714]);
  // The last byte of the moved block: 12714 + 1915 = 14629 goes to 12968 + 1915 = 14883.
  EXPECT_EQ(got[14883], old[14629]);
  EXPECT_EQ(got[15000], old[15000]);  // beyond the rearranged block
  EXPECT_TRUE(std::all_of(got.begin() + 11824, got.begin() + 12434, [](std::uint8_t x) { return x == 0; }));
}

TEST(SetupFileUpgrade, ArchiverTableRebuiltFromTheOldEntries) {
  // Version 7 skips the block moves, so the texts can be put straight where the archiver step
  // reads them.
  Bytes old = OldRecord(7, 1);
  PutText(old, 12434 + 89 * 4, "PKZIP");  // old archiver 5 add program
  PutText(old, 12434 + 89 * 4 + 34, "PKUNZIP");
  PutText(old, 16218, "UC2");             // old archiver 7
  PutText(old, 16694, "UC2");
  PutText(old, 16574, "55 43 32 1A");
  TSetupFile f;
  SetImage(f, old);
  f.Loaded = true;
  f.Upgrade();
  const ExternalProgramRec& p = f.Image.ExtPrograms;
  // An old length byte of 200 reads as its 12 characters; nothing of the new
  // field after them is left over from the defaults.
  EXPECT_EQ(p.Arc[0].AddProgram.rawLength(), 12);
  EXPECT_EQ(p.Arc[0].AddProgram.str(), std::string(old.begin() + 12435, old.begin() + 12447));
  EXPECT_TRUE(std::all_of(p.Arc[0].AddProgram.text() + 12, p.Arc[0].AddProgram.text() + 60,
                          [](std::uint8_t x) { return x == 0; }));
  EXPECT_EQ(p.Arc[0].Extension.str(), "ARC");  // entries 1..6 keep the default signature
  EXPECT_EQ(p.Arc[1].AddProgram.str(), "arj");  // an unused old entry keeps the default
  EXPECT_EQ(p.Arc[4].AddProgram.str(), "PKZIP");
  EXPECT_EQ(p.Arc[4].ExtractProgram.str(), "PKUNZIP");
  EXPECT_EQ(p.Arc[4].Signature.str(), "50 4B 03 04");
  EXPECT_EQ(p.Arc[6].AddProgram.str(), "UC2");
  EXPECT_EQ(p.Arc[6].Extension.str(), "UC2");
  EXPECT_EQ(p.Arc[6].Signature.str(), "55 43 32 1A");
  EXPECT_EQ(p.Arc[7].Signature.size(), 29u);  // old length 250 cut to 29
  EXPECT_EQ(p.Arc[8].AddProgram.str(), "7z");  // old archiver 9 unused: the default row
  EXPECT_EQ(p.Arc[7].SigOffset, 0);           // cleared again below version 9
  // Old entries go into the main table only; the alternative one gets the default rows, although
  // old archiver 5 had PKUNZIP here.
  EXPECT_EQ(f.Image.AltExtPrograms.Arc[4].ExtractProgram.str(), "UNZIP");
  // The unpacker's length byte must be the same in both tables.
  EXPECT_EQ(ImageBytes(f.Image)[7060], ImageBytes(f.Image)[3924]);
}

TEST(SetupFileUpgrade, UtilityLogBesideTheMainLog) {
  struct Case {
    std::string logFile;
    std::string want;
  };
  // With the 11 characters of TVXUTIL.LOG the path would have 65 characters, so the 60-character
  // field keeps the directory and just "TVXUTI". The directory survives even though the log name
  // itself is too long for its field.
  const std::string longDir = "C:\\" + std::string(50, 'D') + "\\";  // 54 characters
  const Case cases[] = {
      {"C:\\SUITE\\MAIN.LOG", "C:\\SUITE\\TVXUTIL.LOG"},
      {"MAIN.LOG", "TVXUTIL.LOG"},
      {"", "TVXUTIL.LOG"},
      {longDir + "MAIN.LOG", (longDir + "TVXUTIL.LOG").substr(0, 60)},
  };
  for (const Case& c : cases) {
    TSetupFile f;
    SetImage(f, Pattern(13));
    f.Image.LogFile = c.logFile;
    f.Loaded = true;
    f.Upgrade();
    EXPECT_EQ(f.Image.UtilLogFile.str(), c.want) << c.logFile;
    EXPECT_EQ(f.Image.UtilLogFile.rawLength(), c.want.size());
  }
}

TEST(SetupFileUpgrade, OutboundTakenBeforeTheMailBasesAreCleared) {
  TSetupFile f;
  // Version 14 runs both the step that takes the outbound path and the later one that clears the
  // mail bases, so a swapped order would lose the path.
  SetImage(f, Pattern(14));
  f.Image.MailerMode = DBridgeMode;
  f.Image.BadMailBase.EchoTag = "D:\\DB\\OUT\\";
  f.Loaded = true;
  f.Upgrade();
  EXPECT_EQ(f.Image.MailerOutboundPath.str(), "D:\\DB\\OUT\\");
  // The text has 10 characters, at 917 to 926, so 927 is the first byte after it and must have
  // been zeroed.
  EXPECT_EQ(ImageBytes(f.Image)[916 + 11], 0);
  EXPECT_TRUE(f.Image.BadMailBase.EchoTag.empty());
  EXPECT_TRUE(f.Image.OldFileboxPath.empty());
}

TEST(SetupFileUpgrade, CurrentVersionOnlyGetsTheProgramStamp) {
  Bytes old = Pattern(18);
  // A stamp that differs from the current one, so that writing it can be seen.
  Put(old, 9441, {0x05, 0x01});
  old[9443] = 6;
  TSetupFile f;
  SetImage(f, old);
  f.Upgrade();  // not loaded: nothing happens
  EXPECT_EQ(ImageBytes(f.Image), old);
  f.Loaded = true;
  f.Upgrade();
  Bytes want = old;
  Put(want, 9441, {0x06, 0x01});
  want[9443] = 7;
  EXPECT_EQ(ImageBytes(f.Image), want);
}

// ---- Save ----

// Runs body in a child process; true when it returned true.
template <typename Body>
bool InChild(Body body) {
  const pid_t pid = ::fork();
  // Leaves through _exit, so the child never returns into the test runner. Limits and signal
  // settings changed in body end with the child.
  if (pid == 0) ::_exit(body() ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal counts as false, as does one whose body returned false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Counts files and subdirectories alike, without descending into them.
std::size_t EntryCount(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(SetupFileSave, WritesTheImageIntoAMissingDirectory) {
  TempDir dir;
  TSetupFile f;
  SetImage(f, Pattern(18));
  const std::string name = dir.file("a/b/setup.tvx");
  ASSERT_TRUE(f.Save(name));
  EXPECT_EQ(f.FileName, name);
  EXPECT_EQ(ReadAll(name), Pattern(18));
  struct stat st {};
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new file holds passwords: owner only";
  EXPECT_EQ(EntryCount(dir.file("a/b")), 1u);
}

// The requested spelling differs from the one on disk. Save has to replace the file found, so one
// entry remains, and its mode 0640 must survive although the replacement is a newly written file.
TEST(SetupFileSave, ReplacesTheFileFoundKeepingItsPermissions) {
  TempDir dir;
  WriteAll(dir.file("SETUP.TVX"), Pattern(17));
  ASSERT_EQ(::chmod(dir.file("SETUP.TVX").c_str(), 0640), 0);
  TSetupFile f;
  SetImage(f, Pattern(18));
  ASSERT_TRUE(f.Save(dir.file("setup.tvx")));
  EXPECT_EQ(f.FileName, dir.file("SETUP.TVX"));
  EXPECT_EQ(ReadAll(dir.file("SETUP.TVX")), Pattern(18));
  EXPECT_FALSE(std::filesystem::exists(dir.file("setup.tvx")));
  EXPECT_EQ(EntryCount(dir.path()), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("SETUP.TVX").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(SetupFileSave, FailedWriteLeavesTheOldFileWhole) {
  TempDir dir;
  const std::string name = dir.file("setup.tvx");
  WriteAll(name, Pattern(17));
  // The file system fills up after 10,000 bytes of the new file.
  EXPECT_TRUE(InChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit is below the 17,884 bytes of the image, so the write breaks off partway. With
    // SIGXFSZ ignored it fails with an error that Save can report, instead of the signal ending
    // the child.
    struct rlimit lim {10000, 10000};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    TSetupFile f;
    SetImage(f, Pattern(18));
    return !f.Save(name);
  }));
  EXPECT_EQ(ReadAll(name), Pattern(17));
  EXPECT_EQ(EntryCount(dir.path()), 1u) << "the temporary file is removed";

  // A directory in place of the file cannot be replaced.
  std::filesystem::create_directory(dir.file("sub"));
  std::filesystem::create_directory(dir.file("sub/setup.tvx"));
  TSetupFile f;
  SetImage(f, Pattern(18));
  EXPECT_FALSE(f.Save(dir.file("sub/setup.tvx")));
  // The one entry is the directory itself, so no temporary file stayed behind.
  EXPECT_EQ(EntryCount(dir.file("sub")), 1u);
}

TEST(SetupFileSave, KilledSaveLeavesOneWholeFile) {
  TempDir dir;
  const std::string name = dir.file("setup.tvx");
  WriteAll(name, Pattern(17));
  for (int delay : {0, 100, 500, 2000, 5000}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      TSetupFile f;
      // Saves versions 17 and 18 in turn until the parent kills the child, so the signal may hit
      // any stage of a save. With a short delay the first save may not even be finished.
      for (std::uint8_t v = 0;; v = static_cast<std::uint8_t>((v + 1) % 2)) {
        SetImage(f, Pattern(static_cast<std::uint8_t>(17 + v)));
        if (!f.Save(name)) ::_exit(1);
      }
    }
    ::usleep(static_cast<useconds_t>(delay));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Just the named file is checked, not the number of entries: a child killed before the rename
    // cannot remove its temporary file.
    const Bytes now = ReadAll(name);
    EXPECT_TRUE(now == Pattern(17) || now == Pattern(18)) << "after " << delay << " us: " << now.size() << " bytes";
  }
}

// ---- SaveUpgraded ----

TEST(SetupFileSaveUpgraded, OldBytesKeptUnderTheFirstFreeBackupName) {
  TempDir dir;
  WriteAll(dir.file("setup.tvx"), Pattern(17));
  // Both taken names hold other content, so the checks below would notice if a backup replaced one
  // of them. The first free name is then setup.ba2.
  WriteAll(dir.file("setup.bak"), std::string("older backup"));
  WriteAll(dir.file("setup.ba1"), std::string("another"));
  TSetupFile f;
  SetImage(f, Pattern(18));
  ASSERT_TRUE(f.SaveUpgraded(dir.file("setup.tvx")));
  EXPECT_EQ(ReadAll(dir.file("setup.ba2")), Pattern(17));
  EXPECT_EQ(ReadAll(dir.file("setup.tvx")), Pattern(18));
  EXPECT_EQ(testing::ReadText(dir.file("setup.bak")), "older backup");
  EXPECT_EQ(EntryCount(dir.path()), 4u);
}

TEST(SetupFileSaveUpgraded, BackupNamesFollowTheCaseOfTheFileFound) {
  TempDir dir;
  WriteAll(dir.file("SETUP.TVX"), Pattern(17));
  TSetupFile f;
  SetImage(f, Pattern(18));
  ASSERT_TRUE(f.SaveUpgraded(dir.file("setup.tvx")));
  EXPECT_EQ(ReadAll(dir.file("SETUP.BAK")), Pattern(17));
  EXPECT_EQ(ReadAll(dir.file("SETUP.TVX")), Pattern(18));
  EXPECT_EQ(EntryCount(dir.path()), 2u);
}

// Covers the two ways to fail before the save, no free name and a failed backup. In both,
// SaveUpgraded must return before Save, leaving version 17 in place.
TEST(SetupFileSaveUpgraded, NothingWrittenWithoutABackup) {
  TempDir dir;
  WriteAll(dir.file("setup.tvx"), Pattern(17));
  const std::vector<std::string> names = {"setup.bak", "setup.ba1", "setup.ba2", "setup.ba3", "setup.ba4",
                                          "setup.ba5", "setup.ba6", "setup.ba7", "setup.ba8", "setup.ba9"};
  for (const std::string& n : names) WriteAll(dir.file(n), std::string("taken"));
  TSetupFile f;
  SetImage(f, Pattern(18));
  EXPECT_FALSE(f.SaveUpgraded(dir.file("setup.tvx")));
  EXPECT_EQ(ReadAll(dir.file("setup.tvx")), Pattern(17));
  // The ten taken names and setup.tvx itself.
  EXPECT_EQ(EntryCount(dir.path()), 11u);

  // A backup that fails (the disk is full) writes nothing either.
  std::filesystem::remove(dir.file("setup.ba9"));
  // With setup.ba9 free again a name is found, so this time the failure comes from the link call,
  // which this replacement makes fail with a full disk.
  SetBackupLinkCall([](const char*, const char*) {
    errno = ENOSPC;
    return -1;
  });
  EXPECT_FALSE(f.SaveUpgraded(dir.file("setup.tvx")));
  SetBackupLinkCall(nullptr);
  EXPECT_EQ(ReadAll(dir.file("setup.tvx")), Pattern(17));
  EXPECT_FALSE(std::filesystem::exists(dir.file("setup.ba9")));
  EXPECT_EQ(EntryCount(dir.path()), 10u);
}

}  // namespace
}  // namespace tvx
