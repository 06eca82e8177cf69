/*
 * Drives the digit, queue-file, filebox and bundle-name functions with fixed addresses and
 * compares what they return or leave on disk. The queue and box tests take their directories and
 * log text from the OutboundTest fixture; the digit and bundle-name tests need none. Within a test
 * the order of calls matters: queue lines pile up in one file, and later box calls meet the names
 * that earlier ones took.
 */
#include "outbound/queuefile.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outbound/outbound_test_support.h"

namespace tvx {
namespace {

using namespace testing;
namespace fs = std::filesystem;

using QueueFileTest = OutboundTest;

// Worked values: 1042 = 28 * 36 + 34, digits S and Y, so "0SY"; in base 32 it is 1 * 1024 + 0 * 32
// + 18, so "10I". 32768 has its low 15 bits clear and gives "000".
TEST(DigitsTest, Base36AndBase32) {
  const struct {
    std::uint16_t n;
    const char* b36;
    const char* b32;
  } cases[] = {
      {0, "000", "000"}, {2, "002", "002"}, {1042, "0SY", "10I"}, {5020, "3VG", "4SS"},
      {46655, "ZZZ", "DHV"}, {32767, "PA7", "VVV"}, {32768, "PA8", "000"}, {65535, "", "VVV"},
  };
  for (const auto& c : cases) {
    // 46655 is 36 * 36 * 36 - 1, the last number three digits hold, so the empty b36 of the 65535
    // row is never compared.
    if (c.n <= 46655) {
      EXPECT_EQ(Base36Digits(c.n), c.b36) << c.n;
    }
    EXPECT_EQ(Base32Digits(c.n), c.b32) << c.n;
  }
}

TEST_F(QueueFileTest, LinesInTheNamedQueueFiles) {
  // Crash and Hold together: the line gets "C T", so Crash must win over Hold.
  ASSERT_TRUE(AddToQueueFile(Addr(2, 5020, 1042), "/in/files/new.zip", Flavours({Crash, Hold}), true));
  ASSERT_TRUE(AddToQueueFile(Addr(2, 5020, 1042), "/in/files/Two.Zip", Flavours({Hold}), false));
  ASSERT_TRUE(AddToQueueFile(Addr(2, 5020, 1042), "/in/3", Flavours({Normal}), false));
  EXPECT_EQ(ReadText(out() + "/Q-0023VG.0SY"),
            "C T /in/files/new.zip new.zip K\r\nH T /in/files/Two.Zip Two.Zip\r\nN T /in/3 3\r\n");

  // Point 7 of the main address and point 7 of another boss: two files.
  ASSERT_TRUE(AddToQueueFile(Addr(2, 5020, 1, 7), "/a.zip", Flavours({Normal}), false));
  ASSERT_TRUE(AddToQueueFile(Addr(2, 5020, 1042, 7), "/b.zip", Flavours({Normal}), false));
  // Both addresses are point 7; without the boss in the second name their mail would end up in one
  // file.
  EXPECT_EQ(ReadText(out() + "/Q-POINT.007"), "N T /a.zip a.zip\r\n");
  EXPECT_EQ(ReadText(out() + "/Q-0023VG.0SY.007"), "N T /b.zip b.zip\r\n");
}

TEST_F(QueueFileTest, RefusedPathsAndNumbers) {
  for (const std::string& bad : {std::string("/in/a b.zip"), std::string("/in/a\r"), std::string("/in/a\nb"),
                                 std::string()})
    EXPECT_FALSE(AddToQueueFile(Addr(2, 5020, 1042), bad, Flavours({Crash}), false));
  // 50000 fits the 16-bit field but not three base-36 digits; the point 46656 is the first number
  // over the limit.
  EXPECT_FALSE(AddToQueueFile(Addr(50000, 1, 1), "/a", Flavours({Crash}), false));
  EXPECT_FALSE(AddToQueueFile(Addr(2, 1, 1, 46656), "/a", Flavours({Crash}), false));
  // A refusal must come before the queue file is created, or an empty file would be left here.
  EXPECT_TRUE(fs::is_empty(out()));
  EXPECT_NE(log().find("cannot hold"), std::string::npos);
}

// The short name spends two digits on the zone, three each on net and node and two on the point,
// hence the limits 1023 (VV) and 32767 (VVV). Cut to 15 bits, net 32768 would become "000" and
// share a box with net 0.
TEST_F(QueueFileTest, FileboxNames) {
  const struct {
    netaddress a;
    bool hold;
    const char* name;
  } cases[] = {
      {Addr(2, 5020, 1042), false, "024SS10I.00"},
      {Addr(2, 5020, 1042), true, "024SS10I.00H"},
      {Addr(2, 5020, 1042, 7), false, "024SS10I.07"},
      {Addr(1023, 32767, 32767, 1023), false, "VVVVVVVV.VV"},
      {Addr(1024, 5020, 1042), false, "1024.5020.1042.0"},
      {Addr(2, 5020, 1042, 1024), true, "2.5020.1042.1024.H"},
      {Addr(2, 32768, 1042), false, "2.32768.1042.0"},
      {Addr(2, 5020, 40000), true, "2.5020.40000.0.H"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileboxName(c.a, c.hold), c.name);
}

TEST_F(QueueFileTest, FileboxMoveCopyAndTakenNames) {
  const std::string base = dir.dir() + "boxes/";
  fs::create_directories(dir.file("boxes"));
  fs::create_directories(dir.file("area"));
  WriteAll(dir.file("area/new.zip"), std::string("file"));
  WriteAll(dir.file("area/0000ABCD.SU0"), std::string("bundle"));

  // A copy put in: the area's file stays where it is.
  ASSERT_TRUE(AddToFilebox(Addr(2, 5020, 1042), false, base, dir.file("area/new.zip"), false));
  EXPECT_EQ(ReadText(base + "024SS10I.00/new.zip"), "file");
  EXPECT_EQ(ReadText(dir.file("area/new.zip")), "file");
  // The same name again (a new file in the area, put in place by rename): refused,
  // nothing replaced.
  WriteAll(dir.file("area/new.tmp"), std::string("other"));
  // The box may hold a hard link to the old file. Renaming a new file over the area's name leaves
  // the linked contents alone, where writing in place could change both.
  fs::rename(dir.file("area/new.tmp"), dir.file("area/new.zip"));
  EXPECT_FALSE(AddToFilebox(Addr(2, 5020, 1042), false, base, dir.file("area/new.zip"), false));
  EXPECT_EQ(ReadText(base + "024SS10I.00/new.zip"), "file");
  EXPECT_EQ(ReadText(dir.file("area/new.zip")), "other");

  // Bundles move in; a taken bundle name takes the next free last character.
  ASSERT_TRUE(AddToFilebox(Addr(2, 5020, 1042), true, base, dir.file("area/0000ABCD.SU0"), true));
  EXPECT_FALSE(fs::exists(dir.file("area/0000ABCD.SU0")));
  EXPECT_EQ(ReadText(base + "024SS10I.00H/0000ABCD.SU0"), "bundle");
  WriteAll(dir.file("area/0000ABCD.SU0"), std::string("second"));
  // With SU0 and SU1 both taken, the search has to go on to SU2.
  WriteAll(base + "024SS10I.00H/0000ABCD.SU1", std::string("taken too"));
  ASSERT_TRUE(AddToFilebox(Addr(2, 5020, 1042), true, base, dir.file("area/0000ABCD.SU0"), true));
  EXPECT_EQ(ReadText(base + "024SS10I.00H/0000ABCD.SU0"), "bundle");
  EXPECT_EQ(ReadText(base + "024SS10I.00H/0000ABCD.SU1"), "taken too");
  EXPECT_EQ(ReadText(base + "024SS10I.00H/0000ABCD.SU2"), "second");

  // A plain file in place of the box: it counts as there, and the file cannot go in.
  WriteAll(base + "024SS10I.07", std::string("x"));
  EXPECT_FALSE(AddToFilebox(Addr(2, 5020, 1042, 7), false, base, dir.file("area/new.zip"), false));
}

TEST(BundleNameTest, OnlyThePackersForm) {
  for (const char* yes : {"0000ABCD.SU0", "0000abcd.mo9", "12345678.SAZ", "FFFFFFFF.th1"})
    EXPECT_TRUE(IsArcMailBundleName(yes)) << yes;
  // Each name breaks the form somewhere: a stem that is not eight hex digits, an unknown day, no
  // last character, the non-hex G, an underscore, one character too many.
  for (const char* no : {"README.MOD", "0000ABCD.XX0", "0000ABCD.SU", "0000ABCG.SU0", "0000ABCD.SU_", "0000ABCD.SU00"})
    EXPECT_FALSE(IsArcMailBundleName(no)) << no;
}

}  // namespace
}  // namespace tvx
