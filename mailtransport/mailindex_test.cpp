/*
 * Checks the index writers and picture readers against files built byte by byte in a temporary
 * directory. The fixture pins what the results depend on: the clock, the time zone and the global
 * configuration, and puts them back after each test. Expected tables are put together from plain
 * offsets and not through the record structs, so a shifted field shows up as a difference. Many
 * cases also check that a file which should not be touched keeps its exact contents.
 */
#include "mailtransport/mailindex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/platform.h"
#include "common/testing/test_support.h"
#include "config/records/config.h"

namespace tvx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Seconds since 1970 that PinnedClock reports; a test may change it between calls.
std::int64_t g_now = 0;
ClockReading PinnedClock() { return {g_now, 0}; }

// Low byte first. The bytes must exist already, as nothing here grows the vector.
void PutLE(Bytes& b, std::size_t at, std::uint32_t v, int width = 4) {
  for (int i = 0; i < width; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
void PutText(Bytes& b, std::size_t at, const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) b[at + i] = static_cast<std::uint8_t>(s[i]);
}
Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A configuration, a mail-client directory, UTC as local time and a pinned clock.
class MailIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    // Copied before setenv, which may make the pointer from getenv invalid.
    if (hadTz_) oldTz_ = tz;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    cfg_ = std::make_unique<TORVEXcfg>();
    cfg_->MailTransport.InPath = dir_.dir();
    cfg_->TimeZone = 0;
    // The code under test reads this global; cfg_ owns the object, and TearDown clears the pointer
    // before cfg_ goes.
    Cfg = cfg_.get();
    oldClock_ = SetClockSource(&PinnedClock);
    g_now = 1110114309;  // Sunday 2005-03-06 13:05:09 UTC
    mail_.MailDir = dir_.dir();
  }
  void TearDown() override {
    SetClockSource(oldClock_);
    Cfg = nullptr;
    // An unset TZ is removed again and not set to an empty value, which is a different setting;
    // hadTz_ keeps the two apart.
    if (hadTz_) ::setenv("TZ", oldTz_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

  testing::TempDir dir_;
  std::unique_ptr<TORVEXcfg> cfg_;
  ClockSource oldClock_ = nullptr;
  bool hadTz_ = false;
  std::string oldTz_;
  SMTPobj mail_;
};

TEST_F(MailIndexTest, SoupListsNameTheMessageFiles) {
  // Starts filled, so the first check proves that the name is cleared even without a list.
  std::string name = "x";
  SoupEmailArea(name);
  EXPECT_EQ(name, "");  // no AREAS file
  // The News line does not match, the second matches but its word is refused, and the third
  // supplies the name. The tabs and the mixed-case "Email" test the line's conversion as well.
  testing::WriteAll(dir_.file("AREAS"), "0000001\tNews\tun\n../x\tEmail\tmn\n0000002\tEmail\tmn\n");
  SoupEmailArea(name);
  EXPECT_EQ(name, "0000002.MSG");  // the "../x" line is no hit
  // The lower-case file name shows that REPLIES is found case-blind.
  testing::WriteAll(dir_.file("replies"), " MAIL first\n0000003\tmail\tbn\n");
  SoupReplyFile(name);
  EXPECT_EQ(name, "0000003.MSG");  // " MAIL" at the very start does not count
}

// The header of a new OUT.TOC with `count` entries, written out by hand.
Bytes NewTocHeader(std::uint16_t count) {
  // Offsets here count from the start of the file, unlike the indexes into Rest.
  Bytes b(104, 0);
  b[0] = 0x30;
  b[2] = 0x08;
  PutText(b, 8, "Out");
  PutLE(b, 40, 1);
  b[46] = 0x41;
  b[48] = 0x46;
  b[50] = 0x26;
  b[51] = 0x02;
  b[52] = 0x95;
  b[53] = 0x01;
  b[70] = 0x02;
  b[72] = 0x02;
  b[84] = 0x8C;
  PutLE(b, 102, count, 2);
  return b;
}

TEST_F(MailIndexTest, EudoraOutTocIsCreatedAndExtended) {
  mail_.MailPos = 1234;
  mail_.WrittenLen = 567;
  mail_.FromAddr = "sysop@example.org";
  mail_.Subject = "Files for you";
  mail_.DateText = "Sun, 6 Mar 2005 14:05:09 +0100";
  EudoraAddOutToc(mail_);
  Bytes want = NewTocHeader(1);
  Bytes entry(220, 0);
  PutLE(entry, 0, 1234);
  PutLE(entry, 4, 567);
  PutLE(entry, 8, 1110114309);
  PutLE(entry, 12, 7, 2);
  PutLE(entry, 16, 1, 2);
  // The time is the pinned clock's 13:05, not the 14:05 of the Date header; just the zone comes
  // from there.
  PutText(entry, 18, "01:05 PM 06-03-05 +0100");
  PutText(entry, 50, "sysop@example.org");
  PutText(entry, 114, "Files for you");
  want.insert(want.end(), entry.begin(), entry.end());
  EXPECT_EQ(testing::ReadAll(dir_.file("OUT.TOC")), want);

  // The clock is a 12-hour one around midnight and noon.
  struct Case {
    std::int64_t now;
    const char* date;
  };
  // 13 hours and 1 hour before the first time, so 00:05 and 12:05, the two hours that both show as
  // 12.
  for (const Case c : {Case{1110067509, "12:05 AM 06-03-05 +0100"}, Case{1110110709, "12:05 PM 06-03-05 +0100"}}) {
    g_now = c.now;
    EudoraAddOutToc(mail_);
    const Bytes toc = testing::ReadAll(dir_.file("OUT.TOC"));
    // A header plus whole entries always leaves 104, however many entries were added.
    ASSERT_EQ(toc.size() % 220, 104u);
    // The date field starts at 18 in the last entry, and the expected text is 23 characters long.
    const std::string date(toc.end() - 220 + 18, toc.end() - 220 + 18 + 23);
    EXPECT_EQ(date, c.date);
  }
  // The low byte of the entry count after three additions.
  EXPECT_EQ(testing::ReadAll(dir_.file("OUT.TOC"))[102], 3);

  // Not a header and whole entries: left as it is.
  testing::TempDir other;
  // Shorter than a header, and under a lower-case name that must be found and not joined by a
  // second file.
  testing::WriteAll(other.file("out.toc"), std::string(50, 'z'));
  mail_.MailDir = other.dir();
  EudoraAddOutToc(mail_);
  EXPECT_EQ(testing::ReadText(other.file("out.toc")), std::string(50, 'z'));
}

TEST_F(MailIndexTest, EudoraInTocLosesOneEntry) {
  Bytes toc = NewTocHeader(3);
  // The first two messages are 100 and 150 bytes long, so a shift by the wrong length would show.
  const std::uint32_t pos[] = {0, 100, 250};
  for (int i = 0; i < 3; ++i) {
    Bytes e(220, 0);
    PutLE(e, 0, pos[i]);
    PutText(e, 114, "subject " + std::to_string(i));
    toc.insert(toc.end(), e.begin(), e.end());
  }
  testing::WriteAll(dir_.file("IN.TOC"), toc);
  EudoraRemoveInToc(dir_.dir(), 77);  // no such entry
  EXPECT_EQ(testing::ReadAll(dir_.file("IN.TOC")), toc);

  EudoraRemoveInToc(dir_.dir(), 100);
  // The header and first entry, then the third entry, which began 440 bytes behind the header.
  Bytes want(toc.begin(), toc.begin() + 104 + 220);
  want.insert(want.end(), toc.begin() + 104 + 440, toc.end());
  PutLE(want, 102, 2, 2);
  PutLE(want, 104 + 220, 100);  // the third message now follows the first
  EXPECT_EQ(testing::ReadAll(dir_.file("IN.TOC")), want);
  // The rename has used the temporary copy up.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("IN.TMP")));

  Bytes part = want;
  // Leaves 524 bytes: 420 behind the header, not a multiple of 220. Position 0 does exist in it,
  // so the layout test alone stops the removal.
  part.resize(part.size() - 20);  // ends in a part entry
  testing::WriteAll(dir_.file("IN.TOC"), part);
  EudoraRemoveInToc(dir_.dir(), 0);
  EXPECT_EQ(testing::ReadAll(dir_.file("IN.TOC")), part);
}

TEST_F(MailIndexTest, FolderBagLines) {
  // 3000 / 1024 rounds down to the "2K" expected below.
  testing::WriteAll(dir_.file("1.MSG"), std::string(3000, 'm'));
  mail_.MailFile = "1.MSG";
  // The literal is split because "\xDEb" would be read as one longer hex escape. The separator and
  // the carriage return must each come out as a blank.
  mail_.Subject = std::string("Re: a\xDE" "b\rc");
  mail_.ToAddr = "to@x";
  mail_.ToName = "To Name";
  mail_.FromAddr = "from@y";
  mail_.FromName = "From Name";
  PMMailAddFolderBag(mail_);
  EXPECT_EQ(testing::ReadText(dir_.file("FOLDER.BAG")),
            "1\xDE" "0\xDE" "05-03-06\xDE" "13:05:09\xDE" "Re: a b c\xDE" "to@x\xDE" "To Name\xDE" "from@y\xDE"
            "From Name\xDE" "2K\xDE" "1.MSG\xDE\r\n");

  // Three near misses in one file: keep1 has the name in its subject, drop differs in case alone,
  // and keep2 has a name that ends in "1.MSG" behind a field of 300 characters.
  const std::string keep1 = "1\xDE" "0\xDE" "05-03-06\xDE" "13:05:09\xDE" "about 1.MSG\xDE" "a\xDE" "b\xDE" "c\xDE" "d\xDE" "1K\xDE" "2.MSG\xDE\r\n";
  const std::string drop = "1\xDE" "0\xDE" "05-03-06\xDE" "13:05:09\xDE" "s\xDE" "a\xDE" "b\xDE" "c\xDE" "d\xDE" "1K\xDE" "1.msg\xDE\r\n";
  const std::string keep2 = "1\xDE" "1\xDE" "05-03-06\xDE" "13:05:09\xDE" + std::string(300, 'L') + "\xDE" "a\xDE" "b\xDE" "c\xDE" "d\xDE" "1K\xDE" "11.MSG\xDE\r\n";
  testing::WriteAll(dir_.file("FOLDER.BAG"), keep1 + drop + keep2);
  PMMailRemoveFolderBag(dir_.dir(), "3.MSG");
  EXPECT_EQ(testing::ReadText(dir_.file("FOLDER.BAG")), keep1 + drop + keep2);
  PMMailRemoveFolderBag(dir_.dir(), "1.MSG");
  EXPECT_EQ(testing::ReadText(dir_.file("FOLDER.BAG")), keep1 + keep2);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("FOLDER.TMP")));
}

TEST_F(MailIndexTest, Mr2iceOutboxLines) {
  // Right-aligns base and extension to 39 columns, so the first word has a varying number of
  // blanks in front.
  auto line = [](const std::string& base, const std::string& ext) {
    std::string first = base + " " + ext;
    return std::string(39 - first.size(), ' ') + first + "        1234o 05/03/06 13:05                from@y\x01Subj\x01\x01to@x\r\n";
  };
  // Both "11" and "A1" contain the base name "1"; the whole word must match for a line to go.
  const std::string a = line("1", "MSG"), b = line("11", "MSG"), c = line("A1", "MSG");
  testing::WriteAll(dir_.file("mr2i.out"), a + b + c);
  MR2ICERemoveOut(dir_.dir(), "1.msg");
  EXPECT_EQ(testing::ReadText(dir_.file("mr2i.out")), b + c);
}

TEST_F(MailIndexTest, GifSizes) {
  Bytes gif = AsBytes("GIF87a");
  gif.resize(11 + 20, 0);
  PutLE(gif, 6, 640, 2);
  PutLE(gif, 8, 480, 2);
  // The low three bits are 7, hence the 256 colours expected.
  gif[10] = 0xF7;
  testing::WriteAll(dir_.file("a.gif"), gif);
  Bytes gif89 = gif;
  gif89[4] = '9';
  testing::WriteAll(dir_.file("b.gif"), gif89);
  // The signature alone, 5 bytes short of a full header.
  testing::WriteAll(dir_.file("c.gif"), AsBytes("GIF87a"));
  struct Case {
    const char* file;
    const char* description;
    const char* result;
  };
  for (const Case& c : {Case{"a.gif", "Sunset", "(640x480x256) Sunset"}, Case{"a.gif", "Sunset 480 lines", "Sunset 480 lines"},
                        Case{"b.gif", "Sunset", "Sunset"}, Case{"c.gif", "Sunset", "Sunset"}, Case{"none.gif", "Sunset", "Sunset"}}) {
    std::string result;
    AddGifSize(result, dir_.file(c.file), c.description);
    EXPECT_EQ(result, c.result) << c.file << " / " << c.description;
  }
}

// JPEG files put together byte by byte: start of image and a JFIF APP0 with a
// thumbnail, a quantisation table, then the frame header.
Bytes Jpeg(std::uint8_t frameCode, bool progressiveFirst) {
  // Twenty bytes, the last two being the thumbnail's width and height.
  Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 2, 1};
  b.insert(b.end(), 6, 0x55);  // a 2 x 1 thumbnail of 3 bytes a pixel
  if (progressiveFirst) {
    // A frame of 32 x 16, so a reader that stopped here would report a size other than 640x480.
    const Bytes sof2 = {0xFF, 0xC2, 0x00, 0x11, 8, 0x00, 0x10, 0x00, 0x20, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
    b.insert(b.end(), sof2.begin(), sof2.end());
  }
  // Length 0x43 is 67: its own two bytes and the 65 that follow.
  b.insert(b.end(), {0xFF, 0xDB, 0x00, 0x43});
  b.insert(b.end(), 65, 1);
  // The height, 0x01E0 = 480, comes before the width, 0x0280 = 640.
  const Bytes sof = {0xFF, frameCode, 0x00, 0x11, 8, 0x01, 0xE0, 0x02, 0x80, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
  b.insert(b.end(), sof.begin(), sof.end());
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

TEST_F(MailIndexTest, JpegSizes) {
  const Bytes baseline = Jpeg(0xC0, false);
  // The table's header at 26 can still be read; its length leads to 95, past the end of the 40
  // bytes.
  Bytes cutInWalk(baseline.begin(), baseline.begin() + 40);  // inside the quantisation table
  // The first 5 bytes of the 19-byte frame, set behind all that precedes it; the reader needs 10
  // to accept a frame.
  Bytes shortFrame(baseline.end() - 2 - 19, baseline.end() - 2 - 19 + 5);
  shortFrame.insert(shortFrame.begin(), baseline.begin(), baseline.end() - 2 - 19);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* result;
  };
  const Case cases[] = {{"baseline", baseline, "(640x480x256) Photo"},
                        {"progressive", Jpeg(0xC2, false), "Photo"},
                        {"progressive first", Jpeg(0xC0, true), "(640x480x256) Photo"},
                        {"cut in the walk", cutInWalk, "Photo"},
                        {"frame read short", shortFrame, "Photo"},
                        {"too short", Bytes(12, 0xFF), "Photo"}};
  for (const Case& c : cases) {
    testing::WriteAll(dir_.file("p.jpg"), c.bytes);
    std::string result;
    AddJpegSize(result, dir_.file("p.jpg"), "Photo");
    EXPECT_EQ(result, c.result) << c.name;
  }
  std::string result;
  // The picture is valid again, so the 640 in the description alone keeps the size out.
  testing::WriteAll(dir_.file("p.jpg"), baseline);
  AddJpegSize(result, dir_.file("p.jpg"), "Photo 640 wide");
  EXPECT_EQ(result, "Photo 640 wide");
}

// Real files from cjpeg, where it is installed: a baseline file gets its size, a
// progressive one is left alone.
TEST_F(MailIndexTest, JpegSizesOfFilesFromCjpeg) {
  if (std::system("command -v cjpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) is not installed";
  std::string ppm = "P6\n37 23\n255\n";
  // One byte of grey for each of the three colours of 37 x 23 pixels. The sides differ, so swapped
  // width and height would be noticed.
  ppm.append(37 * 23 * 3, '\x7F');
  testing::WriteAll(dir_.file("in.ppm"), ppm);
  struct Case {
    const char* options;
    const char* result;
  };
  for (const Case& c : {Case{"", "(37x23x256) Photo"}, Case{"-progressive", "Photo"}}) {
    const std::string out = dir_.file("cj.jpg");
    const std::string cmd = std::string("cjpeg ") + c.options + " -outfile '" + out + "' '" + dir_.file("in.ppm") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::string result;
    AddJpegSize(result, out, "Photo");
    EXPECT_EQ(result, c.result) << c.options;
  }
}

}  // namespace
}  // namespace tvx
