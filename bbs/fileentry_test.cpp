/*
 * The tests check the byte image of a file entry, the conversion between packed times and listing
 * dates, the fallbacks of ListableDate, and the limits of the remove-name list. The date tests run
 * in a fixture that sets the process's time zone to UTC before each one and puts the earlier zone
 * back afterwards, so the expected seconds are fixed numbers. Two of them build their input with
 * ParseListDate or compare against it, while the ListableDate test needs a real file whose time it
 * sets itself.
 */
#include "bbs/fileentry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/filehelpers.h"
#include "common/longtext.h"
#include "common/testing/test_support.h"

namespace tvx {
namespace {

// Packed times of the tests read in UTC, whatever the machine's zone.
class UtcDates : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // The text is copied at once, since the pointer from getenv may no longer hold after setenv.
    if (tz) saved_ = tz;
    setenv("TZ", "UTC0", 1);
    // The C library takes up the changed TZ here; without the call, local times could still follow
    // the earlier zone.
    tzset();
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // Empty when TZ was not set at all, so that TearDown removes the variable instead of setting it
  // to an empty text.
  std::optional<std::string> saved_;
};

TEST(FileRecordImage, FieldsAtTheirOffsets) {
  auto rec = std::make_unique<filerecord>();
  rec->Name = "A.ZIP";
  // The four bytes all differ, so a wrong byte order shows: 0x01020304 must come out as 04 03 02
  // 01.
  rec->Size = 0x01020304;
  rec->Date = 0x0A0B0C0D;
  rec->Crc = 0xDEADBEEFu;
  TextSet(rec->Desc, "x\ry");
  rec->ShortDesc = "s";
  std::vector<std::uint8_t> bytes(sizeof(filerecord));
  EncodeRecord(*rec, bytes.data());
  // The name is stored as a length byte, here 5, followed by its characters.
  const std::vector<std::uint8_t> name = {5, 'A', '.', 'Z', 'I', 'P'};
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 6), name);
  const std::vector<std::uint8_t> numbers = {0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C,
                                             0x0B, 0x0A, 0xEF, 0xBE, 0xAD, 0xDE};
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 256, bytes.begin() + 268), numbers);
  // The description has no length byte: its text starts at offset 268 and ends with a zero, the CR
  // kept as 13.
  const std::vector<std::uint8_t> desc = {'x', 13, 'y', 0};
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 268, bytes.begin() + 272), desc);
  EXPECT_EQ(bytes[2269], 1);
  EXPECT_EQ(bytes[2270], 's');
}

TEST_F(UtcDates, ListDatesBothWays) {
  std::int32_t date = 0;
  ASSERT_TRUE(ParseListDate("01-02-03", date));
  EXPECT_EQ(date, 1041465600);  // 2003-01-02 00:00:00 UTC
  EXPECT_EQ(FormatListDate(date, '-'), "01-02-03");
  EXPECT_EQ(FormatListDate(date, '/'), "01/02/03");

  struct Case {
    const char* text;
    bool ok;
    std::int32_t date;
  };
  // A two-digit year below 80 is taken as 20xx: 79 becomes 2079 and is refused, 37 becomes 2037
  // and is the last accepted, 80 becomes 1980.
  const Case cases[] = {
      {"12-31-79", false, 0},          // 2079: beyond any packed time
      {"12-31-37", true, 2145830400},  // 2037-12-31
      {"12-31-80", true, 347068800},   // 1980-12-31
      {"01-02-2003", true, 1041465600},
      {"01-02-03  ", true, 1041465600},  // blanks after the year
      {"01-02-03 x", false, 0},
      {"02-29-04", true, 1078012800},
      {"02-29-03", false, 0},  // no such day
      {"13-01-03", false, 0},
      {"00-10-03", false, 0},
      {"1a-01-03", false, 0},
      {"01-02-", false, 0},
      {"01-02-1850", false, 0},  // before any packed time
      {"", false, 0},
  };
  for (const Case& c : cases) {
    // 77 is a marker: a refused text must leave it in place.
    std::int32_t d = 77;
    EXPECT_EQ(ParseListDate(c.text, d), c.ok) << c.text;
    EXPECT_EQ(d, c.ok ? c.date : 77) << c.text;
  }
}

TEST_F(UtcDates, DaysSince1985) {
  struct Case {
    const char* date;
    std::uint16_t days;
  };
  // 5478 is 15 years of 365 days plus the leap days of 1988, 1992 and 1996. The day before the
  // base gives 0, not a wrapped 65535.
  for (const Case& c :
       {Case{"01-01-85", 0}, Case{"01-02-85", 1}, Case{"12-31-84", 0}, Case{"01-01-2000", 5478}}) {
    std::int32_t d = 0;
    ASSERT_TRUE(ParseListDate(c.date, d)) << c.date;
    EXPECT_EQ(DaysSince1985(d), c.days) << c.date;
  }
}

TEST_F(UtcDates, ListableDateKeepsWhatReadsBackElseTheFileOrNow) {
  testing::TempDir dir;
  const std::string file = dir.dir() + "File.Zip";
  testing::WriteAll(file, std::string("x"));
  // One hour past the midnight used among the cases, so a fallback to the file's time cannot pass
  // for a kept date.
  constexpr std::int32_t kFileTime = 1041469200;  // 2003-01-02 01:00:00
  // Set after the write, which would itself stamp the file with the current time.
  ASSERT_TRUE(SetFileTimeByName(file, kFileTime));
  const std::string named = dir.dir() + "FILE.ZIP";  // found in its own case

  struct Case {
    std::int32_t date;
    bool kept;
  };
  const Case cases[] = {
      {315532800, true},    // 1980-01-01 00:00:00
      {315532799, false},   // 1979-12-31 23:59:59: read as 2079
      {347068800, true},    // 1980-12-31
      {1041465600, true},   // 2003-01-02
      {2145916799, true},   // 2037-12-31 23:59:59
      {2145916800, false},  // 2038-01-01: read back beyond any packed time
      {0, false},           // 1970-01-01
      {-86400, false},      // 1969-12-31
  };
  for (const Case& c : cases) EXPECT_EQ(ListableDate(c.date, named), c.kept ? c.date : kFileTime) << c.date;

  // No file, or one whose own date does not read back either: now.
  ASSERT_TRUE(SetFileTimeByName(file, 86400));
  for (const std::string& name : {named, dir.dir() + "MISSING.ZIP"}) {
    // The clock is read before and after the call, so the result is held between two bounds and a
    // passing second does no harm.
    const auto before = static_cast<std::int32_t>(std::time(nullptr));
    const std::int32_t shown = ListableDate(0, name);
    EXPECT_GE(shown, before) << name;
    EXPECT_LE(shown, static_cast<std::int32_t>(std::time(nullptr))) << name;
  }
}

TEST(RemoveNames, HundredNamesCaseBlind) {
  RemoveNameList list;
  EXPECT_TRUE(list.KeepName("README.TXT"));
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(list.AddRemoveName("F" + std::to_string(i) + ".ZIP"));
  EXPECT_FALSE(list.AddRemoveName("README.TXT"));  // the 101st changes nothing
  EXPECT_EQ(list.RemoveCount(), 100u);
  EXPECT_TRUE(list.KeepName("README.TXT"));
  EXPECT_FALSE(list.KeepName("f7.zip"));
  // The list holds F0 to F99, so only F99 goes and F98 must still be found.
  list.DropLast();
  EXPECT_TRUE(list.KeepName("F99.ZIP"));
  EXPECT_FALSE(list.KeepName("F98.ZIP"));
  list.ClearRemoveNames();
  EXPECT_EQ(list.RemoveCount(), 0u);
  EXPECT_TRUE(list.KeepName("F0.ZIP"));

  const std::string longName(300, 'a');
  EXPECT_TRUE(list.AddRemoveName(longName));
  EXPECT_EQ(list.Names()[0].size(), 255u);
  // The lookup cuts the name to 255 characters just as adding does, so the 300-character name
  // still matches.
  EXPECT_FALSE(list.KeepName(longName));
}

}  // namespace
}  // namespace tvx
