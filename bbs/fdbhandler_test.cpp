/*
 * Checks the handler base class through a fake whose entries live in memory, together with the
 * class registry and the static date, name and hash helpers. FindFirst and FindNext reach the fake
 * through Search, and AddFile reaches it through WriteEntry, so what the fake recorded shows what
 * the base class passed down. The registry outlives a single test: the one that fills it expects
 * it empty at the start and clears it at the end.
 */
#include "bbs/fdbhandler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <string>
#include <vector>

#include "common/dates.h"

namespace tvx {
namespace {

// A handler over a list of names in memory, recording its calls.
class FakeHandler : public TFDBHandler {
 public:
  using TFDBHandler::TFDBHandler;
  bool Open() override { return true; }
  void Close() override {}
  // Hands out the names in order without matching them against the pattern. The pattern is
  // recorded before the end test, so a search that finds nothing is counted too.
  bool Search(std::string_view pattern, std::string_view, filerecord& entry) override {
    searches.emplace_back(pattern);
    if (next >= names.size()) return false;
    entry.Name = names[next++];
    return true;
  }
  bool WriteEntry(bool) override {
    // Taken during the call, because AddFile puts the list back before the test can look at it.
    removeListsSeen.push_back(RemoveNames.Names());
    return true;
  }
  std::vector<std::string> names;
  std::size_t next = 0;
  std::vector<std::string> searches;
  std::vector<std::vector<std::string>> removeListsSeen;
};

std::unique_ptr<TFDBHandler> MakeFake(const std::string& areaDir, bool useDatabase, bool useAreaListing,
                                      bool createMissing) {
  return std::make_unique<FakeHandler>(areaDir, useDatabase, useAreaListing, createMissing);
}

TEST(FDBHandlerRegistry, NoTypeHasAHandlerUntilOneIsRegistered) {
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int type = 0; type <= 255; ++type)
    EXPECT_EQ(CreateFDBHandler(static_cast<std::uint8_t>(type), "/a/", true, false, false), nullptr) << type;
  RegisterFDBHandler(4, &MakeFake);
  const auto h = CreateFDBHandler(4, "/files/utils/", true, false, true);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->AreaDir, "/files/utils/");
  EXPECT_TRUE(h->UseDatabase);
  EXPECT_FALSE(h->UseAreaListing);
  EXPECT_TRUE(h->CreateMissing);
  EXPECT_EQ(h->FindStatus, 0);
  EXPECT_EQ(h->RemoveCount(), 0);
  EXPECT_EQ(h->Found.Name.view(), "");
  EXPECT_EQ(CreateFDBHandler(5, "/a/", true, false, false), nullptr);
  RegisterFDBHandler(4, nullptr);
  EXPECT_EQ(CreateFDBHandler(4, "/a/", true, false, false), nullptr);
}

TEST(FDBHandler, FindsWalkThePatternOfTheFirstFind) {
  FakeHandler h("/a/", true, false, false);
  filerecord entry{};
  h.FindNext(entry);  // no FindFirst yet: Search is not asked
  EXPECT_EQ(h.FindStatus, 255);
  EXPECT_TRUE(h.searches.empty());

  h.names = {"ONE.ZIP", "TWO.ZIP"};
  h.FindFirst("*.ZIP", entry);
  EXPECT_EQ(h.FindStatus, 0);
  EXPECT_EQ(entry.Name.view(), "ONE.ZIP");
  h.FindNext(entry);
  EXPECT_EQ(entry.Name.view(), "TWO.ZIP");
  h.FindNext(entry);
  EXPECT_EQ(h.FindStatus, 255);
  // One search from FindFirst and two from FindNext, the last of which found nothing.
  EXPECT_EQ(h.searches, (std::vector<std::string>{"*.ZIP", "*.ZIP", "*.ZIP"}));
}

TEST(FDBHandler, AddFileRemovesTheEntrysNameForThatWriteOnly) {
  FakeHandler h("/a/", true, false, false);
  h.AddRemoveName("OLD.ZIP");
  filerecord entry{};
  entry.Name = "NEW.ZIP";
  EXPECT_TRUE(h.AddFile("NEW*.ZIP", false, entry));
  EXPECT_EQ(h.PlacePattern, "NEW*.ZIP");
  EXPECT_EQ(h.Current.Name.view(), "NEW.ZIP");
  ASSERT_EQ(h.removeListsSeen.size(), 1u);
  EXPECT_EQ(h.removeListsSeen[0], (std::vector<std::string>{"OLD.ZIP", "NEW.ZIP"}));
  EXPECT_EQ(h.RemoveNames.Names(), (std::vector<std::string>{"OLD.ZIP"}));

  // A full list stays as it is, before and after.
  for (int i = 1; i < 100; ++i) h.AddRemoveName("F" + std::to_string(i));
  // OLD.ZIP and F1 to F99 make 100 names, the most the list takes.
  ASSERT_EQ(h.RemoveCount(), 100);
  const std::vector<std::string> full = h.RemoveNames.Names();
  EXPECT_TRUE(h.AddFile("", true, entry));
  EXPECT_EQ(h.removeListsSeen.back(), full);
  EXPECT_EQ(h.RemoveNames.Names(), full);
  h.AddRemoveName("ONE.MORE");
  EXPECT_EQ(h.RemoveCount(), 100);
  // The full list left no room for NEW.ZIP, so that name is still kept, while old.zip matches
  // OLD.ZIP whatever its case.
  EXPECT_FALSE(h.KeepName("old.zip"));
  EXPECT_TRUE(h.KeepName("NEW.ZIP"));
}

TEST(FDBHandler, EntryNamesCountLowerCaseLetters) {
  struct Row {
    const char* name;
    bool entry;
  } rows[] = {{"FILE.ZIP", true}, {"file", true}, {"FILE", false}, {"TOOLONGNAME", false},
              {"ABC.DEFG", false}, {"FILE?", true}, {"", false}, {"abcdefghi", false}};
  for (const Row& r : rows) EXPECT_EQ(TFDBHandler::IsEntryName(r.name), r.entry) << r.name;
}

TEST(FDBHandler, ListDatesGiveTheDateItself) {
  auto packed = [](int y, int m, int d) {
    std::int32_t p = 0;
    PackFileTime(MakeDateTime(static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(m),
                              static_cast<std::uint16_t>(d), 0, 0, 0),
                 p);
    return p;
  };
  EXPECT_EQ(TFDBHandler::ParseListDate("02-29-96"), packed(1996, 2, 29));
  EXPECT_EQ(TFDBHandler::ParseListDate("01-05-07"), packed(2007, 1, 5));
  EXPECT_EQ(TFDBHandler::ParseListDate("01-05-2003"), packed(2003, 1, 5));
  // 1996 is a leap year, but February still ends at the 29th.
  EXPECT_EQ(TFDBHandler::ParseListDate("02-30-96"), 0);
  EXPECT_EQ(TFDBHandler::ParseListDate("xx-05-07"), 0);
}

TEST(FDBHandler, NameHashFoldsLettersAndWraps) {
  // 97 * 16 + 98 = 1650, from the codes of a and b; unfolded capitals would give 65 * 16 + 66 =
  // 1106.
  EXPECT_EQ(NameHash("ab"), 1650u);
  EXPECT_EQ(NameHash("AB"), 1650u);
  // The explicit length keeps the bytes after the NUL in the string; without it the string would
  // already end at ab.
  EXPECT_EQ(NameHash(std::string("ab\0cd", 5)), 1650u);  // ends at the NUL
  // Past eight characters the top bits fold back in; the result keeps 31 bits.
  EXPECT_EQ(NameHash("AVERYLONGFILENAME.ZIP"), 1358488016u);
}

// The seconds are read as a date and time at offset 0, which is then stamped as the
// platform's local time: 1971-01-01 00:00 is 31,536,000 seconds in UTC, an hour
// earlier as a stamp where local time is UTC+1, five hours later where it is UTC-5.
TEST(FDBHandler, UnixToPackedStampsTheTimeAtOffsetZeroAsLocalTime) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the text getenv points to; afterwards the pointer serves
  // just to tell a set variable from an unset one.
  const std::string saved = old ? old : "";
  // POSIX zone offsets count westwards, so CET-1 is an hour ahead of UTC and EST5 five hours
  // behind.
  struct Case {
    const char* tz;
    std::int32_t stamp;
  } cases[] = {{"UTC0", 31536000}, {"CET-1", 31536000 - 3600}, {"EST5", 31536000 + 5 * 3600}};
  for (const auto& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    // EXPECT rather than ASSERT: an early return would leave the changed time zone to later tests.
    EXPECT_EQ(UnixToPacked(31536000), c.stamp) << c.tz;
  }
  if (old) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace tvx
