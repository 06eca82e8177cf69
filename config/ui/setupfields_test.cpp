#include "config/ui/setupfields.h"

#include <gtest/gtest.h>

#include <string>

#include "common/platform.h"
#include "common/strings.h"
#include "common/testing/test_support.h"
#include "config/records/config.h"
#include "screen/console.h"
#include "screen/keys.h"
#include "screen/widget_test_support.h"

namespace tvx {
namespace {

const std::string kUp = ExtKey(key::kUp), kDown = ExtKey(key::kDown), kEsc = "\x1b";

class SetupFieldsTest : public testing::ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    SetupDir = dir.dir();  // no FILEAREA.TVX: not BBS type 12
    SetDerivedValues(cfg);
    cfg.Akas[0] = netaddress{2, 280, 100, 0};
    cfg.Akas[3] = netaddress{2, 280, 100, 3};
  }
  struct Base {
    std::uint8_t kind = 0;
    PString<40> tag;
    PString<60> path;
    Word16 board;
  };
  Base Edit(Base b, const std::string& keys, bool allowNetmail, bool allowNone, bool noEchoTagLine) {
    con->PushKeys(keys);
    EditMsgBase(b.kind, b.tag, b.path, b.board, allowNetmail, allowNone, noEchoTagLine, 0);
    return b;
  }
  // Characters of row y from column x, as the screen holds them now.
  std::string Now(int x, int y, int n) const {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(CellChar(con->At(x + i, y))));
    return s;
  }
  TORVEXcfg cfg{};
  testing::TempDir dir;
};

TEST_F(SetupFieldsTest, MessageBaseKindsAndTheirValues) {
  Base squish;
  squish.kind = Squish;
  squish.tag = "FIDO.TAG";
  squish.path = "/bbs/msg/fido";
  // Esc keeps the values; the Squish echo tag stays without its line.
  Base b = Edit(squish, kEsc, false, false, true);
  EXPECT_EQ(b.kind, Squish);
  EXPECT_EQ(b.tag.view(), "FIDO.TAG");
  EXPECT_EQ(b.path.view(), "/bbs/msg/fido");

  // Nine kinds and "None", the last choice.
  b = Edit(squish, "\r" + ExtKey(key::kEnd) + "\r" + kEsc, false, true, false);
  EXPECT_EQ(b.kind, Hudson);
  EXPECT_EQ(b.tag.view(), "");
  EXPECT_EQ(b.path.view(), "");
  EXPECT_EQ(b.board, 0);

  // Kinds without a choice of their own are kept, with their values, after Esc.
  for (const std::uint8_t kept : {std::uint8_t{WildCat}, std::uint8_t{Null}, std::uint8_t{_Netmail}}) {
    SCOPED_TRACE(int{kept});
    Base k;
    k.kind = kept;
    k.path = "kept";
    k.board = 7;
    k = Edit(k, "\r" + kEsc + kEsc, false, true, false);  // the pop-up left with Esc
    EXPECT_EQ(k.kind, kept);
    EXPECT_EQ(k.path.view(), "kept");
    EXPECT_EQ(k.board, 7);
  }
}

TEST_F(SetupFieldsTest, AJamBaseKeepsTheCaseOfItsPath) {
  std::string keys = "\r";
  for (int i = 0; i < 5; ++i) keys += kDown;  // Hudson to JAM
  keys += "\r" + kDown + "\r/bbs/Jam/fido\r" + kEsc;
  const Base b = Edit(Base{}, keys, true, true, false);
  EXPECT_EQ(b.kind, Jam);
  EXPECT_EQ(b.path.view(), "/bbs/Jam/fido");
}

TEST_F(SetupFieldsTest, AMsgAreaCannotBeTheNetmailFolder) {
  cfg.NetmailPath = dir.dir() + "netmail/";
  Base b;
  b.kind = Msg;
  b.path = dir.dir() + "netmail";  // the same folder without its "/"
  // Esc: the box, Enter; Esc again: the box again; then the kind becomes Hudson.
  b = Edit(b, kEsc + "\r" + kEsc + "\r" + kUp + "\r" + ExtKey(key::kHome) + "\r" + kEsc, false, false, false);
  EXPECT_EQ(b.kind, Hudson);
}

TEST_F(SetupFieldsTest, PickingAnAka) {
  struct Row {
    std::int8_t current;
    std::uint8_t mode;
    std::string keys;
    std::int8_t result;
  } rows[] = {
      {5, 0, "\r", 0},                      // AKA 5 unset: starts on "Main"
      {3, 0, "\r", 3},                      // starts on the current set AKA
      {3, 1, ExtKey(key::kHome) + "\r", -1},  // "Match"
      {3, 2, ExtKey(key::kHome) + "\r", -1},  // "Setup"
      {0, 0, kDown + "\r" + kEsc, 0},       // Aka 1 is unset: refused, Esc gives current
      {3, 0, kEsc, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.keys);
    con->PushKeys(r.keys);
    EXPECT_EQ(PickAka(r.current, r.mode, 0), r.result);
  }
}

TEST_F(SetupFieldsTest, AkaSetsToggleOnlySetAkas) {
  AkaSet set{};
  set[0] = 0x08;  // AKA 3
  con->PushKeys("\r" + kDown + "\r" + kDown + kDown + "\r" + kEsc);  // Main, Aka 1 (unset), Aka 3
  EditAkaSet(set, 0);
  EXPECT_EQ(set[0], 0x01);
}

TEST_F(SetupFieldsTest, PickingAnArchiver) {
  cfg.ExtPrograms.Arc[0].Extension = "ZIP";
  cfg.ExtPrograms.Arc[0].AddProgram = "zip";
  cfg.ExtPrograms.Arc[1].Extension = "ARJ";  // no add program: cannot be chosen
  con->PushKeys("\r" + kEsc);             // starts on "EAC"; no converter: refused, so
  EXPECT_EQ(PickArchiver(11, 2, 0), 11);  // only Esc ends it
  cfg.ExtPrograms.Converter.Program = "eac";
  con->PushKeys("\r");
  EXPECT_EQ(PickArchiver(11, 2, 0), 11);
  con->PushKeys(kDown + kDown + "\r" + kEsc);  // ARJ refused
  EXPECT_EQ(PickArchiver(0, 1, 0), 0);
  con->PushKeys(kDown + "\r");
  EXPECT_EQ(PickArchiver(0, 1, 0), 1);
  con->PushKeys("\r");
  EXPECT_EQ(PickArchiver(1, 0, 0), 1);
}

TEST_F(SetupFieldsTest, UplinksAndOriginLines) {
  cfg.Uplinks[1].Address = netaddress{2, 280, 1, 0};
  con->PushKeys(kDown + "\r" + kDown + "\r");  // uplink 1 unset, uplink 2 taken
  EXPECT_EQ(PickUplinks(0), 2);
  con->PushKeys("\r");
  EXPECT_EQ(PickUplinks(0), 0);
  cfg.OriginLines[0] = "A fine BBS";
  con->PushKeys(kDown + kDown + "\r" + kEsc);  // line 2 empty
  EXPECT_EQ(PickOriginLine(7, 0), 7);
  con->PushKeys("\r");
  EXPECT_EQ(PickOriginLine(1, 0), 1);
}

TEST_F(SetupFieldsTest, DaysToggleAndAll) {
  std::uint8_t days = 0x80;
  con->PushKeys("\r" + kDown + "\r" + kEsc);  // Sunday clears "All", Monday
  EditDays(days, 0);
  EXPECT_EQ(days, 0x03);
  con->PushKeys(ExtKey(key::kEnd) + "\r" + kEsc);
  EditDays(days, 0);
  EXPECT_EQ(days, 0x80);
  con->PushKeys(ExtKey(key::kEnd) + "\r" + ExtKey(68));  // "All" again, F10 ends
  EditDays(days, 0);
  EXPECT_EQ(days, 0);
  EXPECT_EQ(DaysString(0), "-------");
  EXPECT_EQ(DaysString(128), "SMTWTFS");
  EXPECT_EQ(DaysString(3), "SM-----");
}

TEST_F(SetupFieldsTest, ColumnTexts) {
  PString<40> tag;
  PString<60> path;
  tag = "FIDO";
  path = "/var/spool/fido/area";
  struct Row {
    std::uint8_t kind;
    std::uint16_t board;
    const char* text;
  } rows[] = {{Hudson, 12, "Hudson, 12"}, {Hudson, 0, ""}, {Pkt, 0, "EchoTag, FIDO"},
              {Squish, 0, "Squish, /var/spool/"}, {Jam, 0, "JAM, /var/spool/"},
              {EzyCom, 3, "EzyCom, 3"}, {_Netmail, 0, "Netmail folder"}, {99, 0, "Invalid message base"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    WriteAt(1, 5, 7, std::string(30, '#'), 0);
    MsgBaseText(r.kind, tag, path, r.board, 1, 5, 7, 20);
    EXPECT_EQ(Now(1, 5, 20), PadRight(std::string(r.text).substr(0, 20), 20, ' '));
  }
  WriteAt(1, 5, 7, std::string(30, '#'), 0);
  MsgBaseText(WildCat, tag, path, 0, 1, 5, 7, 20);
  EXPECT_EQ(Now(1, 5, 3), "###");
  cfg.ExtPrograms.Arc[0].Extension = "ZIP";
  ArchiverText(1, 6, 7, 1);
  EXPECT_EQ(Now(1, 6, 4), "ZIP ");
}

}  // namespace
}  // namespace tvx
