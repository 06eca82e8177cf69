/*
 * These tests run the view routines over small data files, listings and templates written to a
 * test directory, and compare the output down to each line end. The fixture pins the random source
 * so that invented figures can be predicted. Two routes lead into the code: Render opens the
 * caches itself and collects what a view hands to its sink, while the last two tests call
 * TemplateView with keys queued beforehand and then search the captured screens.
 */
#include "setup/templateview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/filehelpers.h"
#include "common/platform.h"
#include "config/areacache.h"
#include "config/datafiles_testing.h"
#include "config/filearea.h"
#include "config/nodecache.h"
#include "config/records/filearea_records.h"
#include "config/ui/filearealist.h"
#include "requests/template.h"
#include "setup/setup_testing.h"

namespace tvx {
namespace {

using testing::kEnterKey;

// Picks the top of the range at each draw: a range of 100 gives 99. Range 0 is caught first
// because 0 - 1 would wrap round to 4294967295.
std::uint32_t Highest(std::uint32_t range) { return range == 0 ? 0 : range - 1; }

class TemplateViewTest : public testing::SetupScreenTest {
 protected:
  void SetUp() override {
    SetupScreenTest::SetUp();
    // The replaced source is kept so that TearDown can put it back for later tests.
    oldRandom_ = SetRandomSource(&Highest);
    ResetTemplateState();
  }
  // The template state, caches and area list live outside the fixture object, so they would carry
  // over into the next test. The base class is torn down last, the reverse of SetUp.
  void TearDown() override {
    ResetTemplateState();
    CloseFAreasFile();
    CloseNodeFile();
    CloseFileAreaList();
    FileAreaList.Reset();
    SetRandomSource(oldRandom_);
    SetupScreenTest::TearDown();
  }
  void Fixtures() {
    FileMGRrec a = testing::FAreaRec("AFILES", 1);
    a.Description = "A files";
    FileMGRrec p = testing::FAreaRec("PFILES", 1);
    p.Description = "P files";
    FileMGRrec z = testing::FAreaRec("ZFILES", 3);
    z.Description = "Z files";
    // The records are stored Z, A, P on purpose: output in the order A, P, Z then shows that a
    // view follows the index and not the file. Groups 1 and 3 are used, which leaves group 2
    // without an echo.
    WriteData<TFAreasFile>({z, a, p});
    WriteData<TNodeFile>({testing::NodeRec(2, 280, 9, 0, "Node Sysop")});
  }
  void Template(const std::string& name, const std::string& text) { testing::WriteAll(dir.file(name + ".apl"), text); }
  // Runs a view routine on the open caches and gives its output as written.
  template <typename Fn>
  std::string Render(Fn view) {
    OpenFAreasFile();
    OpenNodeFile();
    // The view routines expect open caches; this makes the first node the current one before the
    // view runs.
    ReadNode(1);
    std::string out;
    view([&](const std::string& piece) {
      out += piece;
      // A piece that does not end in CR gets no line feed, so the next piece continues the same
      // line.
      if (!piece.empty() && piece.back() == '\r') out += '\n';
    });
    CloseNodeFile();
    CloseFAreasFile();
    return out;
  }

 private:
  RandomSource oldRandom_ = nullptr;
};

// The nested area block must list just the echoes of its own group: AFILES and PFILES under G1,
// ZFILES under G3, and no heading for group 2. The closing "Bye" has no line end in the template
// but gets one in the output.
TEST_F(TemplateViewTest, NotifyGroupBlocksSkipGroupsWithoutEchoes) {
  Fixtures();
  Template("NOTE", "Hi @MSGTO\n@GROUPBEGIN\nG@GROUP\n@AREABEGIN\n @FILEECHO[@ECHOSTAT] @AVGFILES @AVGKB\n@END\n@END\nBye");
  EXPECT_EQ(Render([](const TemplateViewSink& s) { return ViewNotifyTemplate("NOTE", s); }),
            "Hi Some sysop\r\nG1\r\n AFILES[ ] 99 9,998\r\n PFILES[&] 99 9,998\r\nG3\r\n ZFILES[*] 99 9,998\r\nBye\r\n");
  // A group block without an area block: once per group that has echoes.
  Template("GRP", "@GROUPBEGIN\n@GROUP:@FILEECHO\n@END\n");
  // Group 1 shows AFILES and not PFILES, so outside an area block the group's first echo supplies
  // the macros.
  EXPECT_EQ(Render([](const TemplateViewSink& s) { return ViewNotifyTemplate("GRP", s); }), "1:AFILES\r\n3:ZFILES\r\n");
  // Area blocks run over every echo in index order; a line without CR joins the next.
  Template("AREAS", "@AREABEGIN\n@FILEECHO @ECHODESC\n@END\nLast @FILEECHO seen");
  // After the block the last echo stays current, which is why the final line names ZFILES.
  EXPECT_EQ(Render([](const TemplateViewSink& s) { return ViewNotifyTemplate("AREAS", s); }),
            "AFILES A files\r\nPFILES P files\r\nZFILES Z files\r\nLast ZFILES seen\r\n");
}

TEST_F(TemplateViewTest, ReportAreaBlockShowsOneAreaOfAtMost25Files) {
  Fixtures();
  const std::string empty = dir.dir() + "empty/", full = dir.dir() + "full/";
  ASSERT_TRUE(ForceDirectoryPath(empty));
  ASSERT_TRUE(ForceDirectoryPath(full));
  // Area 1 has a listing without entries, so the view has to pass over it and take area 2.
  testing::WriteAll(empty + "FILES.BBS", "");
  std::string listing;
  for (int i = 1; i <= 30; ++i) {
    if (i == 2) listing += "GONE.ZIP  Not on disk\r\n";  // skipped, not counted
    const std::string name = "F" + std::to_string(100 + i) + ".ZIP";
    listing += name + "  File " + std::to_string(i) + "\r\n";
    // File number i is i bytes long, so the size in each output line also proves which file was
    // read.
    testing::WriteAll(full + name, std::string(static_cast<std::size_t>(i), 'x'));
  }
  testing::WriteAll(full + "FILES.BBS", listing);
  FileAreas({{1, empty, "Empty"}, {2, full, "Full"}});
  Template("REP", "@AREABEGIN\nArea\n@FILEBEGIN\n@FILENAME @FILESIZE\n@END\n@END\nEnd");
  const std::string out = Render([](const TemplateViewSink& s) { return ViewReportTemplate("REP", s); });
  std::string want = "Area\r\n";
  // GONE.ZIP stands between F101 and F102. Were it counted, the 25 files would end at F124 instead
  // of F125.
  for (int i = 1; i <= 25; ++i) want += "F" + std::to_string(100 + i) + ".ZIP " + std::to_string(i) + "\r\n";
  EXPECT_EQ(out, want + "End\r\n");
  // A file block, and the request block's four samples.
  Template("FIL", "@FILEBEGIN\n@FILENAME\n@END\n@REQUESTBEGIN\n@REQUESTNAME: @REQUESTERR\n@END\n");
  const std::string files = Render([](const TemplateViewSink& s) { return ViewReportTemplate("FIL", s); });
  // 18 characters are two names of 8 with a CR LF between them.
  EXPECT_EQ(files.substr(0, 18), "F101.ZIP\r\nF102.ZIP");
  // Searching from F125.ZIP straight into FILE1 shows that the limit of 25 also holds for a file
  // block outside an area block.
  EXPECT_NE(files.find("F125.ZIP\r\nFILE1: File exceeds size limit\r\nFILE2: Password error\r\n"
                       "FILE3: File exceeds number of files limit\r\nFILE4: File not found\r\n"),
            std::string::npos)
      << files;
}

// The steps build on each other: each adds the file whose absence the step before reported. Keys
// are queued ahead of each call because the box waits for one.
TEST_F(TemplateViewTest, ErrorBoxes) {
  // No FAREAS, then no node file, then a node file without a node.
  Template("T", "x");
  Keys(kEnterKey);
  TemplateView("T", 1);
  EXPECT_TRUE(Showed("you must define at least one fileecho"));
  WriteData<TFAreasFile>({testing::FAreaRec("AFILES", 1)});
  Keys(kEnterKey);
  TemplateView("T", 1);
  EXPECT_TRUE(Showed("you must define at least one node"));
  // The next step expects the same text as the last one, so the old screens must go or the check
  // would pass on them.
  con->Screens.clear();
  WriteData<TNodeFile>({});
  Keys(kEnterKey);
  TemplateView("T", 1);
  EXPECT_TRUE(Showed("you must define at least one node"));
  // A missing template and a syntax error.
  WriteData<TNodeFile>({testing::NodeRec(2, 280, 9)});
  // The area block is opened but has no @END, which gives the syntax error.
  Template("BAD", "@AREABEGIN\nx\n");
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"NONE", "Unable to open template file"}, {"BAD", "The number of @end macros is incorrect"}}) {
    Keys(kEnterKey);
    TemplateView(name, 0);
    EXPECT_TRUE(Showed(text)) << name;
  }
  // A report template without BBS file areas.
  Template("REP", "x");
  Keys(kEnterKey + kEnterKey);
  TemplateView("REP", 2);
  EXPECT_TRUE(Showed("There are no file areas defined"));
  // No key may be left over: a box that failed to appear would leave its Enter in the queue.
  EXPECT_EQ(con->KeysLeft(), 0u);
}

TEST_F(TemplateViewTest, AnnouncementShownAndItsWorkFileErased) {
  Fixtures();
  Template("ANN", "@FILENAME from @MSGFROM\n@FILEDESC\n");
  // Escape is queued first, as it is what closes the viewer and lets TemplateView return.
  Keys("\x1b");
  TemplateView("ANN", 1);
  std::string dir_, base, ext;
  // The sample file is the running program, here the test binary, so the expected name is taken
  // from its own path.
  SplitPath(ProgramPath(), dir_, base, ext);
  EXPECT_TRUE(Showed(base + ext + " from Test Sysop")) << con->Screens.back();
  EXPECT_TRUE(Showed("This is a test description"));
  EXPECT_TRUE(Showed("View template"));
  SearchRec s;
  // A nonzero result means that no file matched, so the work file is gone once the viewer has
  // closed.
  EXPECT_NE(FindFirst(dir.dir() + "TV*", kAttrArchive, s), 0);
  CloseSearch(s);
}

}  // namespace
}  // namespace tvx
