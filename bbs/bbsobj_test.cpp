/*
 * Runs the description object against real files: a test writes a listing, often an area list
 * naming it, opens a FilesBBSobj, reads or changes entries, and compares the outcome with literal
 * values. Most checks on writing read the whole listing back, so padding, line ends and entry
 * order all count. Several tests also list the directory, which shows whether a temporary file or
 * an unwanted new file was left. Configuration, current area, console text and the rename step are
 * globals shared with the code under test, so a test sets them before the calls that depend on
 * them.
 */
#include "bbs/bbsobj.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bbs/bbsobj_testing.h"
#include "bbs/fdbcommon.h"
#include "bbs/fileentry.h"
#include "common/dates.h"
#include "common/longtext.h"
#include "common/testing/test_support.h"

namespace tvx {
namespace {

using testing::AreaSpec;
using testing::ReadText;
using testing::WriteAll;
using testing::g_bbsConsole;

// Adds two helpers to the shared fixture. OpenArea never asks for the database (its second Init
// argument is false), so tests that need that switch call Init themselves.
class BbsObjTest : public testing::BbsObjFixture {
 protected:
  // Opens FILES.BBS (or the area's listing) of `area`.
  std::unique_ptr<FilesBBSobj> OpenArea(const std::string& area, bool listing = true, bool create = false) {
    // The object cannot be copied or moved, so it is handed out through a pointer. The check is
    // EXPECT_TRUE because the ASSERT macros return without a value and would not compile in a
    // function that returns one.
    auto obj = std::make_unique<FilesBBSobj>();
    obj->Init(area, false, listing, create);
    EXPECT_TRUE(obj->Open());
    return obj;
  }
  // Names left in a directory besides `keep`.
  static std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they are compared
    // with a literal list. The order is by byte: FILES.BBS comes before FILES1.BBS because the dot
    // sorts before the digit.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// A packed date of 0 means no date and becomes an empty string, so the tables can write "" for an
// entry without one.
std::string DateText(std::int32_t date) { return date == 0 ? "" : FormatListDate(date, '-'); }

TEST_F(BbsObjTest, ReaderByType) {
  struct Case {
    std::uint8_t type;
    char contChar;
    // Blanks that must stand before the continuation character. With indent 2 and '+', "  +Second"
    // continues the entry but "+ not" does not; with indent 2 and a blank as the character, three
    // blanks lead in "   Second".
    std::uint8_t indent;
    const char* listing;
    const char* pattern;
    const char* name;  // "" when nothing is found
    std::int32_t size;
    const char* date;
    const char* desc;
  };
  // 600 characters take the description well past 255, the length at which a short string would
  // cut it off.
  const std::string longTail(600, 'x');
  const std::string longLine = "LONG.ZIP " + longTail + "\n";
  // Size and date count only together in type 0: "12345 01-02-03 Tool" gives size 12345, while
  // "12345 Tool" leaves size 0 and keeps the number in the text. For type 8, "12x4" and "1-2-3"
  // disqualify their lines, so *.* first finds GOOD.ZIP. Byte 1A ends the listing, which hides
  // B.ZIP behind it; that literal is split because the B would otherwise be read as part of the
  // hex escape. Continuation lines come back joined by a carriage return.
  const Case cases[] = {
      {0, '+', 0, "NOTES.TXT\n", "NOTES.TXT", "NOTES.TXT", 0, "", ""},
      {0, '+', 0, "readme.txt  Read me\n", "README.TXT", "readme.txt", 0, "", "Read me"},
      {0, '+', 0, "FILE.ZIP 12345 01-02-03 Tool\n", "FILE.ZIP", "FILE.ZIP", 12345, "01-02-03", "Tool"},
      {0, '+', 0, "FILE.ZIP 12345 Tool\n", "FILE.ZIP", "FILE.ZIP", 0, "", "12345 Tool"},
      {0, '+', 0, "A.ZIP First\n+Second\n+ Third\nB.ZIP x\n", "A.ZIP", "A.ZIP", 0, "", "First\rSecond\r Third"},
      {0, '+', 2, "A.ZIP First\n  +Second\n+ not\n", "A.ZIP", "A.ZIP", 0, "", "First\rSecond"},
      {0, ' ', 2, "A.ZIP First\n   Second\nB.ZIP x\n", "A.ZIP", "A.ZIP", 0, "", "First\rSecond"},
      {0, '+', 0, "A.ZIP one\rB.ZIP two\r", "B.ZIP", "B.ZIP", 0, "", "two"},
      {0, '+', 0, "A.ZIP one\r\n+cont\r\nB.ZIP two\r\n", "A.ZIP", "A.ZIP", 0, "", "one\rcont"},
      {0, '+', 0, "A.ZIP one\n\x1A" "B.ZIP two\n", "B.ZIP", "", 0, "", ""},
      {0, '+', 0, " A.ZIP indented\n", "A.ZIP", "", 0, "", ""},
      {8, '+', 0, "BAD.ZIP  12x4  01-02-03  no\nNODATE.ZIP 5 1-2-3 no\nGOOD.ZIP     5  01-02-03  Good\n+ more\n",
       "*.*", "GOOD.ZIP", 5, "01-02-03", "Good\rmore"},
      {8, '+', 0, "@X1F.ZIP 1 12-31-99 @X1FColour\n", "*.ZIP", "@X1F.ZIP", 1, "12-31-99", "Colour"},
      {9, '+', 0, "SPIT.ZIP   1,234,567  01-02-03  Fire\x02Water\n", "SPIT.ZIP", "SPIT.ZIP", 1234567, "01-02-03",
       "Fire\rWater"},
      {11, '+', 0, "TRI.ZIP       42  01-02-03  Tri\n", "TRI.ZIP", "TRI.ZIP", 42, "01-02-03", "Tri"},
      {17, '+', 0, "/files/TB.ZIP TB.ZIP  Tbbs file\n+>more\n", "TB.ZIP", "TB.ZIP", 0, "", "Tbbs file\rmore"},
      {20, '+', 0, "T10.ZIP         7 01-02-03 Ten\n", "T10.ZIP", "T10.ZIP", 7, "01-02-03", "Ten"},
      {30, '+', 0, "ONE.ZIP Line1@nLine2\n", "ONE.ZIP", "ONE.ZIP", 0, "", "Line1\rLine2"},
  };
  const std::string area = Dir("area");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("type ") + std::to_string(c.type) + ": " + c.listing);
    Cfg->ContinuationChar = c.contChar;
    Cfg->ContinuationIndent = c.indent;
    WriteAll(area + "LIST.TXT", std::string(c.listing));
    // The area list ties the directory to the row's type and listing file; OpenArea finds the type
    // through it, so it must be written before the object is opened.
    WriteFileArea(c.type, {{area, area + "LIST.TXT"}});
    auto obj = OpenArea(area);
    EXPECT_EQ(obj->StorageType, c.type);
    filerecord e{};
    obj->FindFirst(c.pattern, e);
    // A failed search also overwrites the caller's entry, so the row with an empty name expects an
    // empty record rather than old contents.
    EXPECT_EQ(e.Name.str(), c.name);
    EXPECT_EQ(obj->FindStatus, c.name[0] != 0 ? 0 : 255);
    EXPECT_EQ(std::int32_t{e.Size}, c.size);
    EXPECT_EQ(DateText(e.Date), c.date);
    EXPECT_EQ(TextView(e.Desc), c.desc);
    obj->Close();
  }

  // A line longer than 255 characters gives its whole text.
  WriteAll(area + "LIST.TXT", longLine + "NEXT.ZIP n\n");
  // The last row left the area registered as type 30, which has its own line form, so it is
  // registered again as type 0.
  WriteFileArea(0, {{area, area + "LIST.TXT"}});
  auto obj = OpenArea(area);
  filerecord e{};
  obj->FindFirst("*.*", e);
  EXPECT_EQ(TextView(e.Desc), longTail);
  obj->FindNext(e);
  EXPECT_EQ(e.Name.str(), "NEXT.ZIP");
  // The third read passes the end: the status turns to 255 and the entry is emptied.
  obj->FindNext(e);
  EXPECT_EQ(obj->FindStatus, 255);
  EXPECT_TRUE(e.Name.empty());
}

// An entry added without a date shows one the reader takes back: the file's own, or
// today's when the file is missing; a line whose date no packed time holds stays an
// entry with date 0.
TEST_F(BbsObjTest, EntriesWithoutADateStayListed) {
  const std::string area = Dir("area");
  std::int32_t fileDay = 0;
  // The parsed date also serves as the seconds given to utimes below, so the file's own date must
  // come back as 03-15-24.
  ASSERT_TRUE(ParseListDate("03-15-24", fileDay));
  const std::string today = FormatListDate(PackedNow(), '-');
  for (const int t : {0, 8, 9, 11, 20, 28}) {
    const auto type = static_cast<std::uint8_t>(t);
    SCOPED_TRACE(int{type});
    WriteAll(area + "NEW.ZIP", std::string("x"));
    const timeval times[2] = {{fileDay, 0}, {fileDay, 0}};
    ASSERT_EQ(::utimes((area + "NEW.ZIP").c_str(), times), 0);
    // Types 8 and 28 start from an empty file so that opening with creation allowed writes their
    // header first. The other types start with the 1975 line already in place.
    WriteAll(area + "LIST.TXT", std::string(type == 28 || type == 8 ? "" : "OLD.ZIP 5 01-01-75 Seventies\n"));
    WriteFileArea(type, {{area, area + "LIST.TXT"}});
    {
      // The inner block ends the object, and so closes the listing, before the file is read and
      // extended by hand below.
      auto obj = OpenArea(area, true, true);
      ASSERT_TRUE(obj->AddFile("", true, Entry("NEW.ZIP", "New", 1, 0)));
      // No GONE.ZIP exists in the area, so there is no file date to take and today's is expected.
      ASSERT_TRUE(obj->AddFile("", true, Entry("GONE.ZIP", "Gone", 2, 0)));
    }
    if (type == 8 || type == 28) {
      // Their listings begin with a header: the seventies line goes after it.
      std::string text = ReadText(area + "LIST.TXT");
      WriteAll(area + "LIST.TXT", text + "OLD.ZIP          5  01-01-75  Seventies\n");
    }
    auto obj = OpenArea(area);
    // Type 0 lines are written without a date column, so even NEW.ZIP, whose file has a date,
    // reads back with none.
    const bool dated = type != 0;
    struct Want {
      const char* name;
      std::string date;
    };
    const Want wants[] = {{"OLD.ZIP", ""}, {"NEW.ZIP", dated ? "03-15-24" : ""}, {"GONE.ZIP", dated ? today : ""}};
    for (const Want& w : wants) {
      SCOPED_TRACE(w.name);
      filerecord e{};
      obj->FindFirst(w.name, e);
      ASSERT_EQ(e.Name.str(), w.name) << ReadText(area + "LIST.TXT");
      EXPECT_EQ(DateText(e.Date), w.date);
    }
    obj->Close();
    ::unlink((area + "LIST.TXT").c_str());
  }
}

// A rewrite's temporary file that a crash left in the area folder goes at the next
// open of the listing; one a live rewrite holds, and names of other shapes, stay.
TEST_F(BbsObjTest, OpeningRemovesTemporariesACrashLeft) {
  const std::string area = Dir("area");
  WriteAll(area + "FILES.BBS", std::string("A.ZIP a\n"));
  // Only FILES, digits and .TMP, in either case, make a removable name: FILES12345678.TMP and
  // files7.tmp go. FILESX.TMP has no digits, OTHER1.TMP another stem and FILES1.BBS another
  // extension. FILES99.TMP has the right shape but is locked below.
  for (const char* n : {"FILES12345678.TMP", "files7.tmp", "FILES99.TMP", "FILESX.TMP", "OTHER1.TMP", "FILES1.BBS"})
    WriteAll(area + n, std::string("left"));
  const int held = ::open((area + "FILES99.TMP").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  // The lock plays the part of a rewrite in progress. A flock lock belongs to the open file
  // description, so it also blocks an exclusive lock asked for through another open in the same
  // process. It must be held until the object is done.
  ASSERT_EQ(::flock(held, LOCK_SH), 0);
  {
    auto obj = OpenArea(area, false);
    ASSERT_TRUE(obj->AddFile("", true, Entry("B.ZIP", "b")));
  }
  ::close(held);
  EXPECT_EQ(Files(area), (std::vector<std::string>{"FILES.BBS", "FILES1.BBS", "FILES99.TMP", "FILESX.TMP", "OTHER1.TMP"}));
  EXPECT_EQ(ReadText(area + "FILES.BBS"), "A.ZIP a\nB.ZIP        b\n");
}

TEST_F(BbsObjTest, FindNextWithoutFindFirstReadsNothing) {
  const std::string area = Dir("area");
  WriteAll(area + "FILES.BBS", std::string("A.ZIP a\n"));
  auto obj = OpenArea(area);
  // The entry is filled beforehand to show that FindNext without a pattern leaves it alone, unlike
  // a search that runs to the end and empties it.
  filerecord e = Entry("KEEP", "");
  obj->FindNext(e);
  EXPECT_EQ(obj->FindStatus, 255);
  EXPECT_EQ(e.Name.str(), "KEEP");
}

// The writer against hand-written listings: placement and removal.
TEST_F(BbsObjTest, WriterPlacement) {
  struct Case {
    const char* what;
    const char* before;
    // Mask that places a new entry. An empty one gives no place by mask.
    const char* pattern;
    bool appendAtEnd;
    const char* name;  // "" only removes
    const char* remove;
    const char* after;
  };
  // With a mask, the new entry goes among the matching names in sorted order: FOO2.ZIP lands
  // before FOO9.ZIP but after FOO1.ZIP. While only smaller names have matched, the place stays
  // pending, and the next non-matching entry, comment or blank line settles it. A replaced entry
  // gives its place to the new one and loses its continuation lines. Without any place the entry
  // goes to the end. The identity row changes nothing but the line ends, which become single
  // newlines.
  const Case cases[] = {
      {"mask match", "A.ZIP a\nFOO1.ZIP old\nZ.ZIP z\n", "FOO?.ZIP", false, "FOO2.ZIP", "",
       "A.ZIP a\nFOO1.ZIP old\nFOO2.ZIP     new\nZ.ZIP z\n"},
      {"mask match sorting after", "A.ZIP a\nFOO9.ZIP x\n", "foo?.zip", false, "FOO2.ZIP", "",
       "A.ZIP a\nFOO2.ZIP     new\nFOO9.ZIP x\n"},
      {"replaced entry", "A.ZIP a\nB.ZIP old\n+cont\nC.ZIP c\n", "", false, "b.zip", "",
       "A.ZIP a\nb.zip        new\nC.ZIP c\n"},
      {"pending ended by a comment", "FOO1.ZIP x\nGames section\nA.ZIP a\n", "FOO?.ZIP", false, "FOO5.ZIP", "",
       "FOO1.ZIP x\nFOO5.ZIP     new\nGames section\nA.ZIP a\n"},
      {"pending ended by a blank line", "FOO1.ZIP x\n\nA.ZIP a\n", "FOO?.ZIP", false, "FOO5.ZIP", "",
       "FOO1.ZIP x\nFOO5.ZIP     new\n\nA.ZIP a\n"},
      {"pending passes continuation and smaller names", "FOO1.ZIP x\n+x2\nFOO3.ZIP y\nZ.ZIP z\n", "FOO?.ZIP", false,
       "FOO5.ZIP", "", "FOO1.ZIP x\n+x2\nFOO3.ZIP y\nFOO5.ZIP     new\nZ.ZIP z\n"},
      {"append at end", "B.ZIP b\nA.ZIP a\n", "*.*", true, "A1.ZIP", "", "B.ZIP b\nA.ZIP a\nA1.ZIP       new\n"},
      {"no place", "A.ZIP a\nB.ZIP b\n", "X*.*", false, "C.ZIP", "", "A.ZIP a\nB.ZIP b\nC.ZIP        new\n"},
      {"removed last entry", "A.ZIP a\nB.ZIP b\n+b2\n", "", false, "", "B.ZIP", "A.ZIP a\n"},
      {"next entry keeps its lines", "A.ZIP a\n+a2\nB.ZIP b\n+b2\n", "", false, "", "a.zip", "B.ZIP b\n+b2\n"},
      {"a name of no entry form", "README text\n+more\nA.ZIP a\n", "", false, "", "readme", "A.ZIP a\n"},
      {"identity", "Header\r\nA.ZIP a\r\n+c\r\n\r\nREADME x\r\n", "", false, "", "",
       "Header\nA.ZIP a\n+c\n\nREADME x\n"},
  };
  const std::string area = Dir("area");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(area + "FILES.BBS", std::string(c.before));
    auto obj = OpenArea(area);
    if (c.remove[0] != 0) obj->AddRemoveName(c.remove);
    if (c.name[0] != 0) {
      EXPECT_TRUE(obj->AddFile(c.pattern, c.appendAtEnd, Entry(c.name, "new")));
    } else {
      // A newly opened object has an empty Current, so this call only removes names, or in the
      // identity row just rewrites the listing.
      EXPECT_TRUE(obj->WriteEntry(false));
    }
    // The file is read before Close on purpose: outside a batch the change must be on disk when
    // the call returns.
    EXPECT_EQ(ReadText(area + "FILES.BBS"), c.after);
    obj->Close();
    EXPECT_EQ(Files(area), std::vector<std::string>{"FILES.BBS"});
  }
}

TEST_F(BbsObjTest, NewEntryLines) {
  // Eleven words of four letters make 54 characters. Nine words take 44 and fit a width of 45,
  // eight take 39 and fit 41, and four take 19 and fit 20.
  const std::string words = "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk";
  struct Case {
    const char* what;
    std::uint8_t type;
    std::uint8_t indent, blanks, width;
    bool oneLine;
    const char* prefix;
    std::vector<std::string> lines;
  };
  // A width of 0 selects the type's own width, 45 or, for type 11, 41. The prefix is not counted
  // when wrapping: with "[N] " the first line holds 48 characters of text and still keeps nine
  // words. Type 30 joins its lines with @n instead of starting new ones, and the one-line switch
  // overrides the width of 20.
  const Case cases[] = {
      {"wrap at 45", 0, 0, 0, 0, false, "",
       {"NEW.ZIP      aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii", "+jjjj kkkk"}},
      {"wrap at 41 for type 11", 11, 0, 0, 0, false, "",
       {"NEW.ZIP           1234  01-02-03  aaaa bbbb cccc dddd eeee ffff gggg hhhh", "+iiii jjjj kkkk"}},
      {"configured width, indent and blanks", 0, 2, 1, 20, false, "",
       {"NEW.ZIP      aaaa bbbb cccc dddd", "  + eeee ffff gggg hhhh", "  + iiii jjjj kkkk"}},
      {"one line", 0, 0, 0, 20, true, "", {"NEW.ZIP      aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk"}},
      {"type 30", 30, 0, 0, 20, false, "", {"NEW.ZIP aaaa bbbb cccc dddd@neeee ffff gggg hhhh@niiii jjjj kkkk"}},
      {"prefix", 0, 0, 0, 0, false, "[N]",
       {"NEW.ZIP      [N] aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii", "+jjjj kkkk"}},
      {"type 8", 8, 0, 0, 0, false, "",
       {"NEW.ZIP          1234  01-02-03  aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii", "+jjjj kkkk"}},
      {"type 9", 9, 0, 0, 60, false, "",
       {"NEW.ZIP     1,234,567  01-02-03  aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk"}},
      {"type 20", 20, 0, 0, 60, false, "",
       {"NEW.ZIP          1234 01-02-03 aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk"}},
      {"type 17", 17, 0, 1, 0, false, "",
       {"/files/NEW.ZIP NEW.ZIP      aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii", "+> jjjj kkkk"}},
  };
  std::int32_t date = 0;
  ASSERT_TRUE(ParseListDate("01-02-03", date));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListingSettings s;
    s.indent = c.indent;
    s.blanksAfter = c.blanks;
    s.width = c.width;
    s.oneLine = c.oneLine;
    s.prefix = c.prefix;
    // Type 9 gets a seven-digit size so that the thousands separators show.
    const filerecord e = Entry("NEW.ZIP", words, c.type == 9 ? 1234567 : 1234, date);
    EXPECT_EQ(WriteNewEntry(e, c.type, "/files/", s), c.lines);
  }
  ListingSettings s;
  // The name is padded to 12 columns and followed by one blank, so the 9 letters of EMPTY.ZIP get
  // four blanks even without a description. A 14-letter name is not cut and keeps just the one
  // blank.
  EXPECT_EQ(WriteNewEntry(Entry("EMPTY.ZIP", ""), 0, "", s), std::vector<std::string>{"EMPTY.ZIP    "});
  EXPECT_EQ(WriteNewEntry(Entry("LONGERNAME.ZIP", "x\rline two"), 0, "", s),
            (std::vector<std::string>{"LONGERNAME.ZIP x", "+line two"}));
}

TEST_F(BbsObjTest, NewListingsGetTheirHeader) {
  const std::string area = Dir("area");
  // The list holds a backslash path, while the file is expected under sub/PCB.LST: the separator
  // is converted on opening.
  WriteFileArea(8, {{area, area + "sub\\PCB.LST"}});
  auto obj = std::make_unique<FilesBBSobj>();
  obj->Init(area, true, true, true);
  ASSERT_TRUE(obj->Open());
  EXPECT_TRUE(obj->AreaKnown);
  obj->Close();
  EXPECT_EQ(ReadText(area + "sub/PCB.LST"),
            "Filename       Size      Date    Description of File Contents\n"
            "============ ========  ========  ============================================\n");

  // An empty type-28 listing is made anew with its frame.
  WriteAll(area + "FRAME.LST", std::string());
  WriteFileArea(28, {{area, area + "FRAME.LST"}});
  obj->Init(area, true, true, true);
  ASSERT_TRUE(obj->Open());
  obj->Close();
  const std::string frame = ReadText(area + "FRAME.LST");
  // Five lines of 78 columns and a newline make 5 * 79 = 395 bytes, so the last three bytes begin
  // at offset 392.
  EXPECT_EQ(std::count(frame.begin(), frame.end(), '\n'), 5);
  EXPECT_EQ(frame.substr(0, 2), "\xD5\xCD");
  EXPECT_EQ(frame.substr(5 * 79 - 3, 3), "\xCD\xBE\n");
}

TEST_F(BbsObjTest, NothingIsCreatedWithoutCreateMissing) {
  const std::string area = Dir("area");
  const std::string bbs = Dir("bbs");
  WriteFileArea(8, {{area, area + "PCB.LST"}});
  FilesBBSobj obj;
  obj.Init(area, true, true, false);
  // The missing listing makes Open turn to FILES.BBS, and as that is missing too and may not be
  // created, the open fails.
  EXPECT_FALSE(obj.Open());  // no listing, no FILES.BBS

  WriteAll(area + "EMPTY.LST", std::string());
  WriteFileArea(8, {{area, area + "EMPTY.LST"}});
  // The same object is opened again without a new Init, since its settings outlast a failed open.
  // An empty listing is accepted as it is, and no header may be written into it.
  ASSERT_TRUE(obj.Open());
  EXPECT_EQ(obj.ListingName(), area + "EMPTY.LST");
  obj.Close();
  EXPECT_EQ(ReadText(area + "EMPTY.LST"), "");

  WriteAll(area + "FILES.BBS", std::string("A.ZIP a\n"));
  // Type 5 keeps its descriptions in FILES.BBS with an index in the BBS directory. That index is
  // missing here, and the listing must open without it.
  WriteFileArea(5, {{area, ""}}, bbs);
  obj.Init(area, true, true, false);
  ASSERT_TRUE(obj.Open());
  EXPECT_FALSE(obj.ProIndexOpen);
  obj.Close();
  StringRecord desc{};
  // Asking for removal of a name that is not there must neither create a file nor touch one; the
  // directory checks below prove it.
  EXPECT_FALSE(GetFileDescription(desc, area, "B.ZIP", true, true));
  EXPECT_EQ(TextView(desc), "Description not found");
  EXPECT_TRUE(std::filesystem::is_empty(bbs));
  EXPECT_EQ(Files(area), (std::vector<std::string>{"EMPTY.LST", "FILES.BBS"}));
}

TEST_F(BbsObjTest, GetFileDescription) {
  const std::string area = Dir("area");
  // X.ZIP stands in both files with different texts, so the result tells which one was read. The
  // reader drops the leading "/TB" here and the "[3] " in front of the Y.ZIP text.
  WriteAll(area + "PCB.LST", std::string("X.ZIP 1 01-02-03 /TBFrom the listing\n"));
  WriteAll(area + "FILES.BBS", std::string("X.ZIP From FILES.BBS\nY.ZIP [3] Only here\nZ.ZIP z\n"));
  WriteFileArea(11, {{area, area + "PCB.LST"}});
  StringRecord desc{};
  EXPECT_TRUE(GetFileDescription(desc, area, "x.zip", false, true));
  EXPECT_EQ(TextView(desc), "From the listing");
  EXPECT_TRUE(GetFileDescription(desc, area, "Y.ZIP", false, true));
  EXPECT_EQ(TextView(desc), "Only here");
  EXPECT_FALSE(GetFileDescription(desc, area, "NONE.ZIP", false, true));
  EXPECT_EQ(TextView(desc), "Description not found");

  // Removing: the entry goes after it was read.
  EXPECT_TRUE(GetFileDescription(desc, area, "Y.ZIP", true, true));
  // Y.ZIP was found only in FILES.BBS, so the removal must change that file and leave the BBS
  // listing as it was.
  EXPECT_EQ(ReadText(area + "FILES.BBS"), "X.ZIP From FILES.BBS\nZ.ZIP z\n");
  EXPECT_EQ(ReadText(area + "PCB.LST"), "X.ZIP 1 01-02-03 /TBFrom the listing\n");

  // The flag bit of value 2: FILES.BBS even with the database asked for.
  WriteFileArea(8, {{area, area + "PCB.LST", 1, kAreaNoBbsStorage}});
  FilesBBSobj obj;
  obj.Init(area, true, true, false);
  ASSERT_TRUE(obj.Open());
  EXPECT_FALSE(obj.AreaKnown);
  EXPECT_EQ(obj.ListingName(), area + "FILES.BBS");
  // The flag changes which file is opened but not the reported type: StorageType stays 8 although
  // the open file is FILES.BBS.
  EXPECT_EQ(obj.StorageType, 8);
}

TEST_F(BbsObjTest, DatabaseTypesOpenAsFailedUntilGiven) {
  const std::string area = Dir("area");
  WriteAll(area + "FILES.BBS", std::string("A.ZIP a\n"));
  WriteFileArea(4, {{area, "EZY"}});
  FilesBBSobj obj;
  obj.Init(area, true, true, false);
  // Type 4 is a database type without operations here, so its open counts as failed and FILES.BBS
  // takes over. AreaKnown stays true and StorageType drops to 0.
  ASSERT_TRUE(obj.Open());
  EXPECT_TRUE(obj.AreaKnown);
  EXPECT_EQ(obj.StorageType, 0);
  EXPECT_EQ(BbsStorageOf(4).kind, StorageKind::Database);
  EXPECT_EQ(BbsStorageOf(30).kind, StorageKind::Listing);
  EXPECT_EQ(BbsStorageOf(5).kind, StorageKind::FilesBbs);
}

// The object calls these of a database kind without asking (a kind without its
// rewind would leave FindFirst reading on from where the last read stopped).
TEST_F(BbsObjTest, EveryBuiltDatabaseKindGivesTheOperationsTheObjectCalls) {
  // Registering fills the global storage table, and the clearing at the end empties it again,
  // because the test above expects type 4 to have no operations.
  RegisterFileDatabases();
  int given = 0;
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would never
  // end.
  for (int t = 0; t < 256; ++t) {
    const BbsStorageEntry& storage = BbsStorageOf(static_cast<std::uint8_t>(t));
    if (storage.database == nullptr) continue;
    ++given;
    const BbsDatabaseOps& ops = *storage.database;
    EXPECT_EQ(storage.kind, StorageKind::Database) << t;
    EXPECT_TRUE(ops.open && ops.close && ops.read && ops.write && ops.readStored && ops.rewind) << t;
    // A kind may do without batching, but only entirely: with a start and no end, changes kept in
    // memory would have no way to the storage.
    EXPECT_EQ(ops.beginBatch == nullptr, ops.endBatch == nullptr) << t;
  }
  EXPECT_EQ(given, 13) << "types 4, 6, 7, 10, 12, 13, 14, 19, 21, 23, 25, 32 and 33";
  ClearFileDatabases();
}

TEST_F(BbsObjTest, LowerCaseFilesBbsIsFoundAndReplacedInPlace) {
  const std::string area = Dir("area");
  WriteAll(area + "files.bbs", std::string("readme.txt  Read me\nzz.txt z\n"));
  auto obj = OpenArea(area);
  filerecord e{};
  obj->FindFirst("README.TXT", e);
  EXPECT_EQ(e.Name.str(), "readme.txt");
  EXPECT_TRUE(obj->AddFile("", false, Entry("readme.txt", "New text")));
  obj->Close();
  // The existing lower-case name must be kept. On a file system that tells case apart, writing to
  // FILES.BBS would leave two listings.
  EXPECT_EQ(Files(area), std::vector<std::string>{"files.bbs"});
  EXPECT_EQ(ReadText(area + "files.bbs"), "readme.txt   New text\nzz.txt z\n");
}

TEST_F(BbsObjTest, RemoveNameLimit) {
  const std::string area = Dir("area");
  WriteAll(area + "FILES.BBS", std::string("OLD.ZIP old\nN100.ZIP x\n"));
  auto obj = OpenArea(area);
  // N1.ZIP to N100.ZIP fill the list exactly. The hundredth still counts, as N100.ZIP disappears
  // from the listing.
  for (int i = 1; i <= 100; ++i) obj->AddRemoveName("N" + std::to_string(i) + ".ZIP");
  obj->AddRemoveName("OLD.ZIP");  // the 101st: ignored
  EXPECT_EQ(obj->RemoveCount(), 100);
  EXPECT_TRUE(obj->AddFile("", false, Entry("OLD.ZIP", "new")));
  // Writing does not empty the list; Close does, as checked below.
  EXPECT_EQ(obj->RemoveCount(), 100);
  // OLD.ZIP could not be named for removal: the old entry stays beside the new one.
  EXPECT_EQ(ReadText(area + "FILES.BBS"), "OLD.ZIP old\nOLD.ZIP      new\n");
  obj->Close();
  EXPECT_EQ(obj->RemoveCount(), 0);
}

TEST_F(BbsObjTest, AreaTagModes) {
  const std::string area = Dir("area");
  CurFArea.Tag = "UTILS";
  // Mode 0 adds no tag, 1 and 2 put it before or after the text on the same line, and 3 and 4 give
  // it a line of its own before or after.
  const std::pair<std::uint8_t, const char*> cases[] = {
      {0, "T.ZIP        Tool\n"},
      {1, "T.ZIP        (AREA:UTILS) Tool\n"},
      {2, "T.ZIP        Tool (AREA:UTILS)\n"},
      {3, "T.ZIP        (AREA:UTILS)\n+Tool\n"},
      {4, "T.ZIP        Tool\n+(AREA:UTILS)\n"},
  };
  for (const auto& [mode, after] : cases) {
    Cfg->AreaTagMode = mode;
    WriteAll(area + "FILES.BBS", std::string());
    auto obj = OpenArea(area);
    EXPECT_TRUE(obj->AddFile("", false, Entry("T.ZIP", "Tool")));
    // The mode is widened to int for the failure message, since an 8-bit value would print as a
    // character.
    EXPECT_EQ(ReadText(area + "FILES.BBS"), after) << int{mode};
    // Read back, the tag is gone.
    filerecord e{};
    obj->FindFirst("T.ZIP", e);
    EXPECT_EQ(TextView(e.Desc).find("AREA"), std::string_view::npos);
  }
}

TEST_F(BbsObjTest, UploaderName) {
  Cfg->SysopName = "Joe Sysop";
  CurFArea.Tag = "UTILS";
  // Style 9 stands for a value outside the named ones and gives the same result as 2, the tag of
  // the current area.
  const std::pair<std::uint8_t, const char*> cases[] = {{0, "TORVEX"}, {1, "Joe Sysop"}, {2, "UTILS"}, {9, "UTILS"}};
  for (const auto& [style, name] : cases) {
    Cfg->FromNameStyle = style;
    EXPECT_EQ(UploaderName(), name) << int{style};
  }
}

TEST_F(BbsObjTest, ReceivedTextsCannotForgeEntries) {
  const std::string area = Dir("area");
  WriteAll(area + "FILES.BBS", std::string("A.ZIP a\n"));
  Cfg->AreaTagMode = 2;
  // A line break in the tag or description would start a new listing line that reads as an entry.
  // Each control character becomes one blank instead, so the carriage return and newline in the
  // tag leave two blanks before EVIL.ZIP.
  CurFArea.Tag = "TAG\r\nEVIL.ZIP";
  auto obj = OpenArea(area);
  EXPECT_TRUE(obj->AddFile("", false, Entry("B.ZIP", "Line\nFAKE.ZIP forged\x1B[2J")));
  EXPECT_EQ(ReadText(area + "FILES.BBS"), "A.ZIP a\nB.ZIP        Line FAKE.ZIP forged [2J (AREA:TAG  EVIL.ZIP)\n");

  const std::string before = ReadText(area + "FILES.BBS");
  // A name is refused rather than cleaned: the first blank ends the name on a listing line, and a
  // separator would point outside the area's directory.
  for (const char* bad : {"TWO WORDS.ZIP", "../UP.ZIP", "SUB\\X.ZIP", "TAB\tX.ZIP", "NL\nX.ZIP"}) {
    // Emptied for each name, so that the message found belongs to this refusal and not to an
    // earlier one.
    g_bbsConsole.clear();
    EXPECT_FALSE(obj->AddFile("", false, Entry(bad, "x"))) << bad;
    EXPECT_NE(g_bbsConsole.find("Error: refused file name"), std::string::npos);
  }
  EXPECT_EQ(ReadText(area + "FILES.BBS"), before);
}

TEST_F(BbsObjTest, FailedRenameLeavesTheListing) {
  const std::string area = Dir("area");
  // Mixed line ends and a missing last newline would not survive a rewrite, so equality afterwards
  // shows that the file was never replaced.
  const std::string before = "A.ZIP a\n+a2\r\nB.ZIP b";
  WriteAll(area + "FILES.BBS", before);
  // The rename step is a plain function pointer, and only a lambda without captures converts to
  // one, so the counter is static. It is set to 0 explicitly because a static keeps its value when
  // the test runs again in one process.
  static int renames = 0;
  renames = 0;
  BbsObj.rename = [](const std::string&, const std::string&) -> IoResult {
    ++renames;
    return kIoAccessDenied;
  };
  auto obj = OpenArea(area);
  EXPECT_FALSE(obj->AddFile("", false, Entry("C.ZIP", "c")));
  EXPECT_EQ(renames, kRenameTries);
  // The pause falls between tries, so nine tries give eight waits and none after the last.
  EXPECT_EQ(testing::g_bbsWaits, kRenameTries - 1);
  EXPECT_NE(g_bbsConsole.find("Warning unable to rename " + area + "FILES"), std::string::npos);
  EXPECT_NE(g_bbsConsole.find(", waiting 5 seconds; try : 7"), std::string::npos);
  EXPECT_NE(g_bbsConsole.find(" to " + area + "FILES.BBS IO=5"), std::string::npos);
  EXPECT_EQ(ReadText(area + "FILES.BBS"), before);
  EXPECT_EQ(Files(area), std::vector<std::string>{"FILES.BBS"});
  // The object still reads the listing as it stands.
  filerecord e{};
  // The search works only if the listing is open again after the failed replacement.
  obj->FindFirst("B.ZIP", e);
  EXPECT_EQ(TextView(e.Desc), "b");
}

TEST_F(BbsObjTest, WritingWithoutAnOpenListingFails) {
  const std::string area = Dir("area");
  FilesBBSobj obj;
  obj.Init(area, false, false, false);
  // Init stores the settings but opens nothing, so the write must fail and must not create a
  // listing.
  EXPECT_FALSE(obj.AddFile("", false, Entry("A.ZIP", "a")));
  EXPECT_NE(g_bbsConsole.find("Error: unable to update " + area + "FILES.BBS, it is not open"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(area));
}

TEST_F(BbsObjTest, UnwritableDirectoryLeavesTheListing) {
  const std::string area = Dir("area");
  WriteAll(area + "FILES.BBS", std::string("A.ZIP a\n"));
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(area.c_str(), 0555);
  ::chmod((area + "FILES.BBS").c_str(), 0666);
  std::string why;
  // Permission bits do not stop the superuser, so the body runs as an ordinary user. The listing
  // itself is writable and only its directory is not: writing in place would succeed, and the test
  // shows it is not tried. The returned number tells which step went wrong, and -1 means the user
  // could not be switched to.
  const int rc = testing::RunAsOrdinaryUser(
      [&] {
        FilesBBSobj obj;
        obj.Init(area, false, false, false);
        if (!obj.Open()) return 1;
        if (obj.AddFile("", false, Entry("B.ZIP", "b"))) return 2;
        if (g_bbsConsole.find("Error: unable to create a temporary file beside " + area + "FILES.BBS") ==
            std::string::npos)
          return 3;
        return 0;
      },
      why);
  ::chmod(area.c_str(), 0755);
  // The directory's mode is restored before this line because ASSERT_NE leaves the test at once.
  ASSERT_NE(rc, -1) << why;
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadText(area + "FILES.BBS"), "A.ZIP a\n");
  EXPECT_EQ(Files(area), std::vector<std::string>{"FILES.BBS"});
}

TEST_F(BbsObjTest, ListingKeepsItsMode) {
  const std::string area = Dir("area");
  WriteAll(area + "FILES.BBS", std::string("A.ZIP a\n"));
  ::chmod((area + "FILES.BBS").c_str(), 0640);
  auto obj = OpenArea(area);
  EXPECT_TRUE(obj->AddFile("", false, Entry("B.ZIP", "b")));
  struct stat st {};
  // The listing is a new file after the rename, so the mode 0640 has to have been carried over to
  // it.
  ASSERT_EQ(::stat((area + "FILES.BBS").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(BbsObjTest, ProBoardIndex) {
  const std::string area = Dir("area");
  const std::string bbs = Dir("bbs");
  WriteAll(area + "FILES.BBS", std::string());
  // Another area's record of the same name stays.
  WriteAll(bbs + "FILESIDX.PB", std::vector<std::uint8_t>{'O', 'L', 'D', '.', 'Z', 'I', 'P', 0, 0, 0, 0, 0, 0, 9, 0});
  // The 7 is this area's number, which marks its records in the index; the record written above
  // carries 9.
  WriteFileArea(5, {{area, "", 7}}, bbs);
  FilesBBSobj obj;
  obj.Init(area, false, false, true);
  ASSERT_TRUE(obj.Open());
  ASSERT_TRUE(obj.ProIndexOpen);
  EXPECT_TRUE(obj.AddFile("", false, Entry("README.TXT", "one")));
  EXPECT_TRUE(obj.AddFile("", false, Entry("readme.txt", "again")));  // no second record
  EXPECT_TRUE(obj.AddFile("", false, Entry("OLD.ZIP", "old")));
  // A record takes 15 bytes: 13 for the name, filled with zeros, and two for the area number, low
  // byte first. New records go to the end, and readme.txt adds none because README.TXT already
  // stands there for area 7.
  const std::vector<std::uint8_t> expected = {
      'O', 'L', 'D', '.', 'Z', 'I', 'P', 0,   0,   0,   0,   0,   0,   9, 0,  // area 9
      'R', 'E', 'A', 'D', 'M', 'E', '.', 'T', 'X', 'T', 0,   0,   0,   7, 0,  // area 7
      'O', 'L', 'D', '.', 'Z', 'I', 'P', 0,   0,   0,   0,   0,   0,   7, 0,
  };
  EXPECT_EQ(testing::ReadAll(bbs + "FILESIDX.PB"), expected);
  // Removal drops this area's record only.
  obj.Current = filerecord{};
  // With Current emptied, WriteEntry only removes. A name left in it would be added to the listing
  // and the index again.
  obj.AddRemoveName("OLD.ZIP");
  EXPECT_TRUE(obj.WriteEntry(false));
  // Two records of 15 bytes remain: OLD.ZIP of area 9 and README.TXT of area 7.
  EXPECT_EQ(testing::ReadAll(bbs + "FILESIDX.PB").size(), 30u);
}

}  // namespace
}  // namespace tvx
