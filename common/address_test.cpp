/*
 * Fixes the rules for printing, reading, matching and keying addresses, mostly through tables of
 * an input beside its expected result. The first tests need no shared state: they build values
 * with two short helpers and compare results as plain integers. The later ones look up own
 * addresses and distance keys, which depend on the global Cfg, so a fixture points it at a blank
 * configuration for each test and puts the former pointer back afterwards. Within a table the
 * checks mostly use EXPECT, so one wrong case is reported and the remaining cases still run.
 */
#include "common/address.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/base/runerror.h"
#include "config/records/config.h"

namespace tvx {
namespace {

netaddress A(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point = 0) {
  return {zone, net, node, point};
}
// Takes plain ints so that the tables can hold negative pattern codes. The casts are needed
// because a braced list refuses to narrow a non-constant int to a 16-bit field.
netaddressspec S(int zone, int net, int node, int point) {
  return {static_cast<std::int16_t>(zone), static_cast<std::int16_t>(net), static_cast<std::int16_t>(node),
          static_cast<std::int16_t>(point)};
}
// Widening to int keeps the sign rules of both types visible: a pattern field of -1 stays -1,
// while an address field of 65535 stays 65535. It also gives the test library a type it can
// compare and print.
std::vector<int> F(const netaddressspec& s) { return {s.zone, s.net, s.node, s.point}; }
std::vector<int> F(const netaddress& a) { return {a.zone, a.net, a.node, a.point}; }

TEST(Address, StoredLayoutIsLittleEndianZoneFirst) {
  netaddress a = A(2, 280, 0x1234, 0xFFFF);
  // The low byte comes first in each field: 280 is 0x0118 and is stored as 18 01.
  const std::uint8_t expected[8] = {0x02, 0x00, 0x18, 0x01, 0x34, 0x12, 0xFF, 0xFF};
  auto bytes = RecordBytes(a);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected));
  netaddressspec s = S(-1, -28, 5, -2);
  // Negative codes are stored in two's complement: -28 is 0xFFE4, giving E4 FF, and -2 is 0xFFFE,
  // giving FE FF.
  const std::uint8_t expectedSpec[8] = {0xFF, 0xFF, 0xE4, 0xFF, 0x05, 0x00, 0xFE, 0xFF};
  auto specBytes = RecordBytes(s);
  EXPECT_TRUE(std::equal(specBytes.begin(), specBytes.end(), expectedSpec));
}

TEST(Address, AddrToStr) {
  EXPECT_EQ(AddrToStr(A(2, 280, 100, 0)), "2:280/100");
  EXPECT_EQ(AddrToStr(A(2, 280, 100, 7)), "2:280/100.7");
  EXPECT_EQ(AddrToStr(A(0, 280, 100, 7)), "");
  // Fields print as unsigned numbers, so the largest zone must not come out as -1.
  EXPECT_EQ(AddrToStr(A(65535, 1, 2)), "65535:1/2");
  EXPECT_EQ(AddrToStr(A(1, 65535, 65535, 65535)), "1:65535/65535.65535");
}

TEST(Address, SameAddressAndList) {
  EXPECT_TRUE(SameAddress(A(2, 280, 100, 1), A(2, 280, 100, 1)));
  EXPECT_FALSE(SameAddress(A(2, 280, 100, 1), A(2, 280, 100, 0)));
  EXPECT_FALSE(SameAddress(A(2, 280, 100), A(1, 280, 100)));
  const netaddress list[3] = {A(1, 1, 1), A(2, 280, 100), A(3, 3, 3)};
  EXPECT_TRUE(AddressInList(A(2, 280, 100), list, 2));
  EXPECT_FALSE(AddressInList(A(3, 3, 3), list, 2));  // beyond count
  EXPECT_TRUE(AddressInList(A(3, 3, 3), list, 3));
  EXPECT_FALSE(AddressInList(A(1, 1, 1), list, 0));
  // A count larger than the list never reads past its end.
  EXPECT_FALSE(AddressInList(A(9, 9, 9), list, 255));
}

TEST(Address, MatchAddrField) {
  struct Case {
    unsigned value;
    int field;
    bool pass;
  };
  // A negative field compares digits, not size: -28 accepts 28, 280 and 2801, but not 2, which has
  // too few digits, nor 381. The edge is -32768, whose positive value does not fit 16 signed bits:
  // it must still accept 32768 and refuse the shorter 3276.
  const Case cases[] = {
      {28, -28, true},   {280, -28, true},  {2801, -28, true}, {2, -28, false},
      {381, -28, false}, {0, 0, true},      {5, 5, true},      {5, 6, false},
      {65535, -655, true}, {65535, 32767, false}, {32768, -32768, true}, {3276, -32768, false},
      {40000, -4, true}, {0, -3, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchAddrField(static_cast<std::uint16_t>(c.value), static_cast<std::int16_t>(c.field)), c.pass)
        << c.value << " vs " << c.field;
}

TEST(Address, MatchAddrSpecRanks) {
  struct Case {
    netaddressspec spec;
    netaddress address;
    int rank;
  };
  // The rank looks only at -1 fields once all fields match. So 2:280/100 with any point ranks 1
  // for point 9, yet gives -1 for node 101, where one failing field outweighs the matching ones.
  // The all-"*" pattern accepts even the all-zero address.
  const Case cases[] = {
      {S(-1, -1, -1, -1), A(2, 280, 100, 3), 0},
      {S(-1, -1, -1, -1), A(0, 0, 0, 0), 0},
      {S(2, -1, -1, -1), A(2, 280, 100), 1},
      {S(2, -1, -1, -1), A(1, 280, 100), -1},
      {S(2, 280, 100, 0), A(2, 280, 100, 0), 2},
      {S(2, 280, 100, 0), A(2, 280, 100, 1), -1},
      {S(2, -28, -1, -1), A(2, 280, 1), 1},
      {S(2, -28, -1, -1), A(2, 2801, 1), 1},
      {S(2, -28, -1, -1), A(2, 38, 1), -1},
      {S(2, -28, 1, 0), A(2, 280, 1), 2},  // a prefix is not a wildcard for the rank
      {S(2, 280, 100, -1), A(2, 280, 100, 9), 1},
      {S(2, 280, 100, -1), A(2, 280, 101, 9), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchAddrSpec(c.spec, c.address), c.rank) << AddrToStr(c.address);
}

TEST(Address, StrToAddrSpec) {
  struct Case {
    const char* text;
    int result;
    std::vector<int> spec;
  };
  // A lone number is the node, also after a zone: "100" leaves zone and net at -2, and "2:280"
  // gives node 280 with the net left out. A missing point becomes 0, or -1 when the part before it
  // ends in "*", as in "2:28*". The cut to five characters can drop the star itself:
  // "2:280/12345*" gives the exact node 12345, but the point still becomes -1.
  const Case cases[] = {
      {"2:280/100", 1, {2, 280, 100, 0}},
      {"280/100", 1, {-2, 280, 100, 0}},
      {"100", 1, {-2, -2, 100, 0}},
      {"2:280", 1, {2, -2, 280, 0}},
      {".5", 1, {-2, -2, -2, 5}},
      {"*", 1, {-1, -1, -1, -1}},
      {"2:*", 1, {2, -1, -1, -1}},
      {"2:280/*", 1, {2, 280, -1, -1}},
      {"2:28*", 1, {2, -28, -1, -1}},
      {"2:280/100.*", 1, {2, 280, 100, -1}},
      {"28*", 1, {-28, -28, -1, -1}},
      {"2:280/", 1, {2, 280, -1, -1}},
      {"2:280/100.5", 1, {2, 280, 100, 5}},
      {"*:280/100", 1, {-1, 280, 100, 0}},
      {"2:*/100", 1, {2, -1, 100, 0}},
      {"2:280/*.5", 1, {2, 280, -1, 5}},
      {"2:280/10*", 1, {2, 280, -10, -1}},
      // A "*" followed by an empty part makes the rest "*".
      {"2:280/*.", 1, {2, 280, -1, -1}},
      {"2:*/*.", 1, {2, -1, -1, -1}},
      {"*:/5", 2, {-1, -1, 5, -1}},  // the empty net after it is still read, and refused
      // Parts are cut to five characters before they are read.
      {"2:280/123456", 1, {2, 280, 12345, 0}},
      {"123456:1/2", 1, {12345, 1, 2, 0}},
      {"2:280/100.1234567", 1, {2, 280, 100, 12345}},
      {"2:280/12345*", 1, {2, 280, 12345, -1}},
      // Not numbers.
      {"2:280/100.5.6", 2, {2, 280, 100, 0}},
      {"2:280/1x", 2, {2, 280, 0, 0}},
      {"2:/100", 2, {2, 0, 100, 0}},
      {"2:280/100.", 2, {2, 280, 100, 0}},
      {"280/*", 2, {0, 280, -1, -1}},  // without a zone, a "*" after the start is read as the zone
      // Numbers that do not fit a signed 16-bit field are refused.
      {"2:40000/1", 2, {2, 0, 1, 0}},
      {"2:280/100.32768", 2, {2, 280, 100, 0}},
      {"2:280/100.32767", 1, {2, 280, 100, 32767}},
  };
  for (const Case& c : cases) {
    // No expected row holds a 7, so a field the reader failed to write would show. This covers
    // result 2 as well, where the pattern is still filled in.
    netaddressspec spec = S(7, 7, 7, 7);
    EXPECT_EQ(StrToAddrSpec(c.text, spec), c.result) << c.text;
    EXPECT_EQ(F(spec), c.spec) << c.text;
  }
}

TEST(Address, StrToAddrSpecRefusesNonPatternsUntouched) {
  for (const char* text : {"", ":2", "/5", "a", " 2:280/1", "-1", "FIDONET"}) {
    // Here the 7s must survive: result 0 promises the caller that its earlier pattern is intact.
    netaddressspec spec = S(7, 7, 7, 7);
    EXPECT_EQ(StrToAddrSpec(text, spec), 0) << text;
    EXPECT_EQ(F(spec), (std::vector<int>{7, 7, 7, 7})) << text;
  }
}

TEST(Address, AddrSpecToStr) {
  const netaddress def = A(1, 1, 1);
  struct Case {
    netaddressspec spec;
    const char* text;
  };
  const Case cases[] = {
      {S(2, -1, -1, -1), "2:*"},
      {S(2, 280, -1, -1), "2:280/*"},
      {S(-2, 280, 100, 0), "1:280/100"},
      {S(-1, -1, -1, -1), ""},
      {S(0, 280, 100, 0), ""},
      {S(2, 280, 100, 5), "2:280/100.5"},
      {S(-2, -2, -2, 5), "1:1/1.5"},
      {S(-2, -2, -2, -2), "1:1/1"},
      {S(-1, 280, 100, 0), "*:280/100"},
      {S(2, -1, 100, 0), "2:*/100"},
      // Prefixes and "*" points are written so that they read back unchanged.
      {S(2, -28, -1, -1), "2:28*/*"},
      {S(2, 280, 100, -1), "2:280/100.*"},
      {S(2, 280, -10, -1), "2:280/10*.*"},
      {S(2, 280, 100, -25), "2:280/100.25*"},
      {S(2, 280, -1, 0), "2:280/*.0"},
      {S(2, 280, -1, 5), "2:280/*.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(AddrSpecToStr(c.spec, def), c.text) << c.text;
}

TEST(Address, PatternTextReadsBackToThePattern) {
  // What the pattern editor shows must read back to what was stored.
  const netaddress def = A(1, 1, 1);
  // No pattern here has a left-out field, since its text carries the default's value and would not
  // read back as -2. The all-"*" pattern is absent too: it prints as empty text, which the reader
  // answers with 0.
  const netaddressspec specs[] = {
      S(2, 280, 100, 0), S(2, -1, -1, -1),  S(2, 280, -1, -1), S(2, -28, -1, -1), S(2, 280, 100, -1),
      S(2, 280, -10, -1), S(2, 280, 100, 7), S(-1, 280, 100, 0), S(2, -1, 100, 0), S(2, 280, -1, 0),
      S(2, 280, -1, 5),  S(2, 280, 100, -25), S(-28, 5, 5, 0),   S(2, -1, -1, 0),
  };
  for (const netaddressspec& spec : specs) {
    std::string text = AddrSpecToStr(spec, def);
    netaddressspec back = S(7, 7, 7, 7);
    // A refused text ends the whole test here, as the fields compared next would have no meaning.
    ASSERT_EQ(StrToAddrSpec(text, back), 1) << text;
    EXPECT_EQ(F(back), F(spec)) << text;
  }
}

TEST(Address, AddrToShortStr) {
  struct Case {
    netaddress address;
    netaddress previous;
    const char* text;
  };
  // The first field that differs decides where the text starts: a new net gives "281/5", a new
  // node "101", and a changed point alone ".3". A repeated address gives empty text, and so does
  // zone 0, whatever its other fields hold.
  const Case cases[] = {
      {A(2, 280, 101), A(2, 280, 100), "101"},
      {A(2, 281, 5), A(2, 280, 100), "281/5"},
      {A(2, 280, 100, 3), A(2, 280, 100), ".3"},
      {A(2, 280, 100), A(2, 280, 100), ""},
      {A(2, 280, 100), A(1, 280, 100), "2:280/100"},
      {A(2, 280, 100), A(0, 0, 0), "2:280/100"},
      {A(2, 281, 5, 9), A(2, 280, 100), "281/5.9"},
      {A(0, 281, 5, 9), A(2, 280, 100), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(AddrToShortStr(c.address, c.previous), c.text) << c.text;
}

TEST(Address, AddrSpecToShortStr) {
  struct Case {
    netaddressspec spec;
    netaddressspec previous;
    const char* text;
  };
  const netaddressspec none = S(0, 0, 0, 0);
  const Case cases[] = {
      {S(2, 280, 100, 0), none, "2:280/100"},
      {S(2, 280, -1, -1), none, "2:280/*"},
      {S(2, -1, -1, -1), none, "2:*"},
      {S(2, 280, 101, 0), S(2, 280, 100, 0), "101"},
      {S(2, 281, 5, 0), S(2, 280, 100, 0), "281/5"},
      {S(2, 280, 100, -1), S(2, 280, 5, 0), "100.*"},
      {S(2, 280, 100, 3), S(2, 280, 100, 0), ".3"},
      {S(2, 280, 100, 0), S(2, 280, 100, 0), ""},
      {S(0, 280, 100, 0), none, ""},
      // Wildcards and prefixes in their pattern notation.
      {S(2, 280, -1, -1), S(2, 280, 5, 0), "*"},
      {S(-1, 280, 5, -1), none, "*:280/5"},
      {S(2, -28, -1, -1), none, "2:28*/*"},
      {S(2, 280, -10, -1), S(2, 280, 5, 0), "10*.*"},
  };
  for (const Case& c : cases) EXPECT_EQ(AddrSpecToShortStr(c.spec, c.previous), c.text) << c.text;
}

TEST(Address, ParseAddress) {
  // The default's point of 9 separates two cases: text without a point yields 0, while a point
  // that cannot be read, such as "w", yields 9.
  const netaddress def = A(2, 280, 100, 9);
  struct Case {
    const char* text;
    std::vector<int> address;
  };
  // One bad character spoils only its own part. In "3:5/7@fidonet" the node text is "7@fidonet",
  // so the node falls back to 100 while zone 3 and net 5 stay. In "1:2/3.4.5" the point text is
  // "4.5", so the point falls back to 9.
  const Case cases[] = {
      {"1:234/567.8", {1, 234, 567, 8}},
      {"1:234/567", {1, 234, 567, 0}},
      {"100", {2, 280, 100, 0}},
      {"5/7", {2, 5, 7, 0}},
      {".3", {2, 280, 100, 3}},
      {"", {2, 280, 100, 0}},
      {"2:280/100@fidonet", {2, 280, 100, 0}},  // the node text is not a number
      {"3:5/7@fidonet", {3, 5, 100, 0}},
      {"3:5/7.1@fidonet", {3, 5, 7, 9}},
      {"x:y/z.w", {2, 280, 100, 9}},
      {"3:70000/1", {3, 280, 1, 0}},  // beyond 16 bits: not a number
      {"65535:65535/65535.65535", {65535, 65535, 65535, 65535}},
      {"3:", {3, 280, 100, 0}},
      {"1:2/3.4.5", {1, 2, 3, 9}},
  };
  for (const Case& c : cases) {
    netaddress a = A(7, 7, 7, 7);
    ParseAddress(a, c.text, def);
    EXPECT_EQ(F(a), c.address) << c.text;
  }
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

// Makes a blank configuration the loaded one for the length of a test.
class LoadedConfig : public ::testing::Test {
 protected:
  // The former pointer must be saved before Cfg is overwritten, or TearDown would have nothing to
  // restore.
  void SetUp() override {
    cfg_ = std::make_unique<TORVEXcfg>();
    saved_ = Cfg;
    Cfg = cfg_.get();
  }
  // Runs before the fixture and its configuration are destroyed, so Cfg does not keep pointing at
  // freed memory. It also restores the pointer after a test that set Cfg to null itself.
  void TearDown() override { Cfg = saved_; }
  TORVEXcfg& cfg() { return *cfg_; }
  // Entries are numbered from 1 here but stored from 0, so entry must be at least 1: a 0 would
  // turn into a huge index.
  void SetMatch(int entry, std::uint16_t zone, std::uint16_t net, std::uint8_t aka) {
    cfg().AkaMatch[static_cast<std::size_t>(entry - 1)].ZoneNet = zonenet{zone, net};
    cfg().AkaMatch[static_cast<std::size_t>(entry - 1)].Aka = aka;
  }

 private:
  // Owned by the fixture and alive for the whole test; saved_ below is only a borrowed pointer.
  std::unique_ptr<TORVEXcfg> cfg_;
  TORVEXcfg* saved_ = nullptr;
};

using AkaForAddressTest = LoadedConfig;
using AddressDistanceTest = LoadedConfig;

TEST_F(AkaForAddressTest, ChoosesInOrderPreferredMatchZoneThenMain) {
  cfg().Akas[0] = A(1, 1, 1);
  // Puts AKA 3 alone in zone 2, and AKAs 1, 2 and 4 in zone 4.
  for (std::size_t i = 1; i <= 4; ++i)
    cfg().Akas[i] = A(static_cast<std::uint16_t>(i == 3 ? 2 : 4), 1, static_cast<std::uint16_t>(i));
  cfg().Akas[5] = A(3, 3, 3);
  cfg().Akas[6] = A(3, 4, 4);
  SetMatch(1, 2, 280, 3);
  // Net 0 makes the entry stand for a whole zone. It is placed before the 5:77 entry on purpose,
  // to show that table order does not let it win over an exact net.
  SetMatch(2, 5, 0, 6);
  SetMatch(3, 5, 77, 4);

  EXPECT_EQ(AkaForAddress(A(2, 280, 55), 255), 3);    // table entry for 2:280
  EXPECT_EQ(AkaForAddress(A(3, 10, 1), 255), 5);      // first AKA in zone 3
  EXPECT_EQ(AkaForAddress(A(2, 281, 1), 255), 3);     // first AKA in zone 2
  EXPECT_EQ(AkaForAddress(A(5, 1, 1), 255), 6);       // table entry for all of zone 5
  EXPECT_EQ(AkaForAddress(A(5, 77, 1), 255), 4);      // exact net beats the zone entry before it
  EXPECT_EQ(AkaForAddress(A(9, 1, 1), 255), 0);       // nothing fits: the main address
  EXPECT_EQ(AkaForAddress(A(9, 1, 1), 6), 6);         // a set preferred AKA wins
  EXPECT_EQ(AkaForAddress(A(2, 280, 55), 0), 0);
  EXPECT_EQ(AkaForAddress(A(2, 280, 55), 7), 3);      // AKA 7 is unset: ignored
  EXPECT_EQ(AkaForAddress(A(2, 280, 55), 200), 3);    // a damaged preference is ignored
}

TEST_F(AkaForAddressTest, NeverAnswersBeyondTheAkaTable) {
  cfg().Akas[0] = A(2, 280, 100);
  // Number 99 is above the highest AKA, 40, so the entry is passed over and the zone rule finds
  // AKA 0.
  SetMatch(1, 2, 280, 99);  // damaged entry
  // An address in zone 0 must not hit this blank entry: 0:0/5 gives 0, not 7.
  SetMatch(2, 0, 0, 7);     // unused entry
  EXPECT_EQ(AkaForAddress(A(2, 280, 5), 255), 0);
  EXPECT_EQ(AkaForAddress(A(0, 0, 5), 255), 0);
}

TEST_F(AkaForAddressTest, WithoutConfigurationIsAFatalError) {
  Cfg = nullptr;
  EXPECT_THROW(AkaForAddress(A(2, 280, 5), 255), RunError);
  EXPECT_THROW(AddressDistance(A(2, 280, 5)), RunError);
}

TEST_F(AddressDistanceTest, KeysRelativeToTheMainAddress) {
  cfg().Akas[0] = A(2, 280, 100);
  struct Case {
    netaddress address;
    std::uint32_t key;
  };
  // The key holds one absolute difference in its upper 16 bits and another in its lower. For
  // 2:200/5 against 2:280/100 these are 280-200=80 and 100-5=95. With the same net, the main zone
  // is set against the net instead, 280-2=278, and the main net against the node, 280-5=275. The
  // unsigned suffix matters, as 65435 * 65536 would overflow a signed int.
  const Case cases[] = {
      {A(2, 280, 5), 278u * 65536 + 275},      // same net: zone paired with net
      {A(2, 200, 5), 80u * 65536 + 95},        // other net and node
      {A(1, 17, 100), 15u * 65536 + 180},      // same node: zone with net, net with node
      {A(2, 280, 100), 278u * 65536 + 180},
      {A(2, 280, 100, 7), 0u * 65536 + 273},   // a point: node, then point with net
      {A(2, 5, 65535, 65535), 65435u * 65536 + 65255},
      {A(2, 65535, 65535), 65255u * 65536 + 65435},
  };
  for (const Case& c : cases) EXPECT_EQ(AddressDistance(c.address), c.key) << AddrToStr(c.address);
}

// The file stem keeps nodes apart whose distance keys collide.
TEST_F(AddressDistanceTest, FileStemsNeverCollide) {
  cfg().Akas[0] = A(2, 280, 100);
  // Absolute differences lose the direction: both nodes lie one net and one node away from
  // 2:280/100, so both keys are 1 * 65536 + 1.
  EXPECT_EQ(AddressDistance(A(2, 279, 99)), AddressDistance(A(2, 281, 101)));
  // Net 279 is 0x0117 and node 99 is 0x0063. The two adjacent literals join into one string; the
  // split only sets the point apart.
  EXPECT_EQ(NodeFileStem(A(2, 279, 99)), "000201170063" "0000");
  EXPECT_EQ(NodeFileStem(A(2, 281, 101)), "000201190065" "0000");
  EXPECT_EQ(NodeFileStem(A(65535, 1, 0, 10)), "FFFF00010000" "000A");
}

}  // namespace
}  // namespace tvx
