/*
 * Checks the parts of FileFind that come before a reply: subjects parsed into term slots,
 * addressees tested against an area's AKA, AREAS.TVX loaded into the area list, and hits kept in a
 * request's temporary file. Slots turns the parsed chains into one string, so a whole subject can
 * be compared with a table entry. The hit tests follow the life of a request: AddHit stores,
 * ReadHit reads by index, CloseHits or Done erases the file, and after CloseHits nothing more is
 * stored until Init.
 */
#include "robots/filefind.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "robots/filefind_testing.h"

namespace tvx {
namespace {

using testing::Addr;
using testing::FileFindAreaRec;
using testing::FileFindTest;

// The slots as text: alternatives joined by "|", a chain's terms by "&", text terms
// with a leading "/".
std::string Slots(const FileFindRequest& r) {
  std::string s;
  for (std::uint8_t i = 0; i < r.TermCount; ++i) {
    if (i) s += "|";
    for (const FileFindTerm* t = r.Terms[i].get(); t; t = t->Next.get()) {
      if (t != r.Terms[i].get()) s += "&";
      s += (t->Kind == kFileFindText ? "/" : "") + t->Text;
    }
  }
  return s;
}

// The result also depends on cfg_->FileFindAnyExt, so a caller that cares sets it first.
std::string Parse(const std::string& subject) {
  FileFindRequest r;
  r.FromName = "Joe User";
  r.Subject = subject;
  ParseFileFindTerms(r);
  return Slots(r);
}

// A blank starts a new alternative and AND extends the current one: "EDIT.* AND /DOS UTIL.*" gives
// EDIT.*&/DOS and then UTIL.*. A term that is too short is dropped together with its AND, so in
// "EDIT.* AND AB UTIL.*" the mask UTIL.* remains an alternative.
TEST_F(FileFindTest, SubjectsGiveTheirTermSlots) {
  struct Case {
    const char* subject;
    bool anyExt;
    const char* slots;
  } cases[] = {
      {"*.ZIP", false, ""},
      {"BETA*", false, "BETA*.*"},
      {"ABC", false, "ABC.*"},
      {"AB", false, ""},
      {"FOO.ZIP", false, "FOO.ZIP"},
      {"FOO.ZIP", true, "FOO.*"},
      {"foo.zip", false, "FOO.ZIP"},
      {"/modem", false, "/MODEM"},
      {"/ab", false, ""},
      {"\"fast modem\"", false, "/FAST MODEM"},
      {"'fast modem' beta*", false, "/FAST MODEM|BETA*.*"},
      {"\"fast modem", false, "/FAST MODEM"},
      {"AND TOOLS.ZIP", false, "TOOLS.ZIP"},
      {"EDIT.* AND /DOS UTIL.*", false, "EDIT.*&/DOS|UTIL.*"},
      {"EDIT.* %AND /DOS OR UTIL.*", false, "EDIT.*&/DOS|UTIL.*"},
      {"EDIT.* AND AB UTIL.*", false, "EDIT.*&UTIL.*"},
      {"\\modem", false, "/MODEM"},
      {"ABCD,EFGH;IJKL:MNOP", false, "ABCD.*|EFGH.*|IJKL.*|MNOP.*"},
      {"/'dos'", false, "/DOS"},
      {"A?????.ZIP", false, ""},
      {"AB*.ZIP", false, ""},
      {"ABC*.ZIP", false, "ABC*.ZIP"},
      {"   ", false, ""},
  };
  for (const Case& c : cases) {
    cfg_->FileFindAnyExt = c.anyExt;
    EXPECT_EQ(Parse(c.subject), c.slots) << c.subject;
  }
}

TEST_F(FileFindTest, AlternativesBeyondTheTwelfthAreDroppedWithTheirAndTerms) {
  std::string subject;
  for (int i = 1; i <= 14; ++i) {
    subject += "FILE" + std::string(1, static_cast<char>('A' + i - 1)) + ".ZIP ";
    // The AND term hangs on the 13th name, which is dropped. If it outlived that name it would
    // join FILEL.ZIP, the twelfth, and narrow a valid alternative.
    if (i == 13) subject += "AND /EXTRA ";
  }
  const std::string slots = Parse(subject);
  EXPECT_EQ(slots,
            "FILEA.ZIP|FILEB.ZIP|FILEC.ZIP|FILED.ZIP|FILEE.ZIP|FILEF.ZIP|FILEG.ZIP|FILEH.ZIP|"
            "FILEI.ZIP|FILEJ.ZIP|FILEK.ZIP|FILEL.ZIP");
  // Two alternatives are too many, yet the log must hold one line for the subject, not one for
  // each.
  int lines = 0;
  for (const auto& l : testing::CapturedLog())
    if (l.find("more than 12 alternatives") != std::string::npos) ++lines;
  EXPECT_EQ(lines, 1);
}

TEST_F(FileFindTest, NormalisedTextKeepsQuotedBlanksApart) {
  // Outside quotes the comma becomes a blank; inside them it stays, and a blank turns into 0xFF so
  // that it no longer separates terms. The expected literal is split after \xFF because the
  // compiler would read the following D as another hex digit.
  EXPECT_EQ(NormaliseFileFindText("  a\\b, 'c d' \"e,f\"  "),
            "A/B  \"C\xFF"
            "D\" \"E,F\"");
}

TEST_F(FileFindTest, AddresseeTestTakesTheAreasAka) {
  // Sorted by name, "A MAIN" is area 1 with 2:5020/1042 and "B SECOND" area 2 with 2:5020/1043.
  // Area 3 does not exist, so nobody is addressed there.
  LoadAreas({FileFindAreaRec("A MAIN", Msg, "", 0), FileFindAreaRec("B SECOND", Msg, "", 1)});
  ASSERT_EQ(FileFindAreas.size(), 2u);
  struct Case {
    const char* to;
    std::uint16_t area;
    bool addressed;
  } cases[] = {
      {"TORVEX", 1, true},
      {"TORVEX+", 1, true},
      {"AUTOFIND", 2, true},
      {"TORVEXX", 1, false},
      {"TORVEX+2", 1, false},
      {"TORVEX 2:5020/1042", 1, true},
      {"TORVEX 2:5020/1042", 2, false},
      {"TORVEX 2:5020/1043", 2, true},
      {"TORVEX+ 2:5020/1042 ", 1, true},
      {"TORVEXX 2:5020/1042", 1, false},
      {"AUTOFIND 2:5020/1042", 1, false},
      {"TORVEX 2:5020/1042", 3, false},
      {"SYSOP", 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsFileFindAddressee(c.to, c.area), c.addressed) << c.to;
}

TEST_F(FileFindTest, AreasLoadInIndexOrderWithoutSwitchedOffOnes) {
  AreaMGRRec off = FileFindAreaRec("C OFF", Jam);
  off.Disabled = true;
  AreaMGRRec limited = FileFindAreaRec("A PKT", Pkt);
  limited.EchoTag = "FILEFIND_REQ";
  limited.Limit = 7;
  // Given out of order on purpose: "A PKT" must come first, and "B MSG", whose limit is 0, must
  // load with 15. The only JAM area is switched off, so that kind must count as absent.
  LoadAreas({FileFindAreaRec("B MSG", Msg), off, limited});
  ASSERT_EQ(FileFindAreas.size(), 2u);
  EXPECT_EQ(FileFindAreas[0]->Name.str(), "A PKT");
  EXPECT_EQ(FileFindAreas[0]->Limit, 7);
  EXPECT_EQ(FileFindAreas[1]->Limit, 15);
  EXPECT_TRUE(HasFileFindAreaKind(Msg));
  EXPECT_FALSE(HasFileFindAreaKind(Jam));
  EXPECT_EQ(FindFileFindArea("FILEFIND_REQ"), 1);
  EXPECT_EQ(FindFileFindArea("filefind_req"), 0);
  EXPECT_EQ(FindFileFindArea(""), 0);
  FreeFileFindAreas();
  EXPECT_TRUE(FileFindAreas.empty());
}

TEST_F(FileFindTest, RecordsBeyondThe255thAreNotLoaded) {
  std::vector<AreaMGRRec> areas;
  for (int i = 0; i < 257; ++i) {
    char name[16];
    // Three digits make name order equal to number order, so the 255 kept records are 000 to 254.
    std::snprintf(name, sizeof name, "AREA %03d", i);
    areas.push_back(FileFindAreaRec(name, Msg));
  }
  LoadAreas(areas);
  EXPECT_EQ(FileFindAreas.size(), 255u);
  EXPECT_EQ(FileFindAreas.back()->Name.str(), "AREA 254");
  EXPECT_TRUE(Logged("more than 255 FileFind areas"));
}

TEST_F(FileFindTest, NoAreasFileLeavesTheListEmpty) {
  LoadFileFindAreas();
  EXPECT_TRUE(FileFindAreas.empty());
}

FileFindHit Hit(std::uint16_t area, const std::string& name) {
  FileFindHit h{};
  h.Name = name;
  h.Area = area;
  h.Size = 1000;
  return h;
}

TEST_F(FileFindTest, HitsReadBackByAreaNumberInArrivalOrderWithin) {
  FileFindRequest r;
  // The index sorts by area and keeps arrival order among equals, so the two hits of area 12 must
  // read back as A, then C. Positions run from 1 to 4; 0 and 5 are refused.
  r.AddHit(Hit(12, "A"));
  r.AddHit(Hit(3, "B"));
  r.AddHit(Hit(12, "C"));
  r.AddHit(Hit(7, "D"));
  ASSERT_TRUE(r.OpenHits());
  std::string order;
  FileFindHit h{};
  for (std::uint16_t i = 1; i <= r.HitIndexCount; ++i) {
    ASSERT_TRUE(r.ReadHit(h, i));
    order += std::to_string(h.Area) + h.Name.str() + " ";
  }
  EXPECT_EQ(order, "3B 7D 12A 12C ");
  EXPECT_FALSE(r.ReadHit(h, 0));
  EXPECT_FALSE(r.ReadHit(h, 5));

  struct stat st {};
  ASSERT_EQ(stat(r.HitFileName().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(r.HitFileName().rfind(dir_.dir(), 0), 0u) << "made in the temporary directory";
  r.CloseHits();
  EXPECT_NE(access(r.HitFileName().c_str(), F_OK), 0);
  EXPECT_FALSE(r.OpenHits());
  r.AddHit(Hit(1, "LATE"));  // after the reply: nothing more is stored
  EXPECT_FALSE(r.OpenHits());

  // Init makes the request new: a later hit gets a file again.
  r.Init();
  EXPECT_EQ(r.HitIndexCount, 0);
  r.AddHit(Hit(1, "AGAIN"));
  EXPECT_TRUE(r.OpenHits());
  EXPECT_EQ(r.HitIndexCount, 1);
}

TEST_F(FileFindTest, TheHundredAndFirstHitIsDroppedAndDoneErasesTheFile) {
  std::string name;
  {
    FileFindRequest r;
    // Areas run downwards from 101 to 1, so each new hit sorts in front of the earlier ones and
    // the last, area 1, finds the index full.
    for (int i = 0; i < 101; ++i) r.AddHit(Hit(static_cast<std::uint16_t>(101 - i), "F"));
    EXPECT_EQ(r.HitIndexCount, 100);
    name = r.HitFileName();
    ASSERT_FALSE(name.empty());
    FileFindHit h{};
    ASSERT_TRUE(r.ReadHit(h, 1));
    EXPECT_EQ(h.Area, 2);  // the hit of area 1 came 101st
    r.Done();
    EXPECT_NE(access(name.c_str(), F_OK), 0);
  }
}

TEST_F(FileFindTest, HitRecordIsItsFileImage) {
  FileFindHit h{};
  h.Name = "A.ZIP";
  h.Size = 0x01020304;
  h.Date = -2;
  h.Area = 0x0A0B;
  h.AreaName = "Utils";
  std::memcpy(h.Description.data(), "Desc", 5);
  const auto b = RecordBytes(h);
  const std::uint8_t name[] = {5, 'A', '.', 'Z', 'I', 'P'};
  EXPECT_EQ(std::memcmp(b.data(), name, sizeof name), 0);
  const std::uint8_t nums[] = {4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 0x0B, 0x0A, 5, 'U', 't', 'i', 'l', 's'};
  // The name field takes 256 bytes, a length byte and 255 characters. Size, date and area follow
  // low byte first, so -2 is FE FF FF FF. The description starts at 256 + 4 + 4 + 2 + 61 = 327.
  EXPECT_EQ(std::memcmp(b.data() + 256, nums, sizeof nums), 0);
  EXPECT_EQ(std::memcmp(b.data() + 327, "Desc\0", 5), 0);
}

TEST_F(FileFindTest, WithoutATemporaryDirectoryHitsAreDroppedSilently) {
  // The hit file cannot be made there; the index count must stay 0, since MatchFileForRequest
  // takes its growth as the sign of a stored hit.
  cfg_->WorkPath = dir_.file("missing/");
  FileFindRequest r;
  r.AddHit(Hit(1, "A"));
  EXPECT_EQ(r.HitIndexCount, 0);
  EXPECT_FALSE(r.OpenHits());
}

}  // namespace
}  // namespace tvx
