#include "bbs/fdb_testing.h"

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tvx::testing {
namespace {

class TelegardTest : public FdbFixture {
 protected:
  void Use(std::uint8_t type) {
    area_ = Dir("files/one");
    bbs_ = Dir("bbs");
    WriteAreas(type, {{area_, bbs_ + "AREA1.DIR", 1, 1}}, bbs_);
  }
  std::string Blank(const std::string& d) {
    std::string s = d;
    std::replace(s.begin(), s.end(), '\r', ' ');
    return s;
  }
  // Empties the BBS directory for the next row of a table.
  void ClearBbs() {
    for (const std::string& n : DirNames(bbs_)) std::filesystem::remove(bbs_ + n);
  }
  // The area of BBS type `type`, opened, listing A.ZIP (300 bytes, "a").
  std::unique_ptr<FilesBBSobj> OpenWithA(std::uint8_t type) {
    Use(type);
    auto obj = OpenDb(area_);
    EXPECT_TRUE(obj->AddFile("", false, Entry("A.ZIP", "a", 300)));
    return obj;
  }
  static ino_t Inode(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::stat(name.c_str(), &st), 0) << name;
    return st.st_ino;
  }
  static std::size_t ErrorLines() {
    std::size_t n = 0;
    for (std::size_t at = g_bbsConsole.find("Error: "); at != std::string::npos;
         at = g_bbsConsole.find("Error: ", at + 1))
      ++n;
    return n;
  }
  // A new Renegade record with a short description, laid out by hand: now is
  // 2025-06-01, day 14761 since 1985-01-01; status 8, no extended block.
  static Bytes RenegadeRecord(const std::string& columns, const std::string& desc, std::uint16_t blocks) {
    return Layout(149)
        .Str(0, columns)
        .Str(13, desc)
        .Word(79, blocks)
        .Str(83, "Sys Op")
        .Str(120, "06/01/25")
        .Word(129, 14761)
        .Long(131, 0xFFFFFFFF)
        .Long(135, 8)
        .b;
  }
  std::string area_, bbs_;
};

TEST_F(TelegardTest, RenegadeFirstAddAndRemovalBytes) {
  Use(7);
  auto obj = OpenDb(area_);
  ASSERT_TRUE(obj->AddFile("", false, Entry("TEST.ZIP", "One\rTwo", 1000, PackedDay(2024, 3, 15))));
  const Bytes rec = RenegadeRecord("TEST    .ZIP", "One Two", 8);
  EXPECT_EQ(ReadAll(bbs_ + "AREA1.DIR"), Concat({Bytes(149, 0), rec}));
  filerecord e{};
  obj->FindFirst("*.*", e);
  EXPECT_EQ(e.Name.str(), "TEST.ZIP");
  EXPECT_EQ(e.Size, 8 * 128);
  EXPECT_EQ(e.Date, PackedDay(2025, 6, 1));
  EXPECT_EQ(TextView(e.Desc), "One Two");
  obj->Close();
  auto desc = std::make_unique<StringRecord>();
  ASSERT_TRUE(GetFileDescription(*desc, area_, "test.zip", true, true));
  EXPECT_EQ(ReadAll(bbs_ + "AREA1.DIR"), Bytes(149, 0));
  EXPECT_EQ(DirNames(bbs_), (std::vector<std::string>{"AREA1.DIR", "EXTENDED.DAT"}));
}

TEST_F(TelegardTest, LongDescriptionGoesToANewBlockAtABoundary) {
  struct Row {
    std::uint8_t type;
    std::size_t block;  // records of a block
  };
  for (const Row& row : {Row{7, 4}, Row{14, 9}}) {
    SCOPED_TRACE(row.type);
    Use(row.type);
    // Six records already: the new block starts at the next boundary after them.
    Bytes old;
    for (int i = 0; i < 6; ++i) {
      const Bytes line = Layout(51).Str(0, "old line").b;
      old.insert(old.end(), line.begin(), line.end());
    }
    WriteAll(bbs_ + "EXTENDED.DAT", old);
    std::string text;
    for (int i = 0; i < 24; ++i) text += "word ";  // 120 characters in one line
    auto obj = OpenDb(area_);
    ASSERT_TRUE(obj->AddFile("", false, Entry("LONG.TXT", text)));
    const std::string ten = "word word word word word word word word word word";
    const std::size_t start = (6 + row.block - 1) / row.block * row.block;
    const Bytes ext = ReadAll(bbs_ + "EXTENDED.DAT");
    ASSERT_EQ(ext.size(), (start + row.block) * 51);
    EXPECT_EQ(Slice(ext, 0, 6 * 51), old);
    EXPECT_EQ(Slice(ext, 6 * 51, (start - 6) * 51), Bytes((start - 6) * 51, 0));
    EXPECT_EQ(Slice(ext, start * 51, 51), Layout(51).Str(0, ten).b);
    EXPECT_EQ(Slice(ext, (start + 1) * 51, 51), Layout(51).Str(0, "word word word word ").b);
    EXPECT_EQ(Slice(ext, (start + 2) * 51, (row.block - 2) * 51), Bytes((row.block - 2) * 51, 0));
    const Bytes dir = ReadAll(bbs_ + "AREA1.DIR");
    ASSERT_EQ(dir.size(), 298u);
    EXPECT_EQ(Slice(dir, 149 + 13, 51), Layout(51).Str(0, ten).b);
    EXPECT_EQ(Slice(dir, 149 + 131, 4), Layout(4).Long(0, static_cast<std::uint32_t>(start / row.block)).b);
    filerecord e{};
    obj->FindFirst("LONG.TXT", e);
    EXPECT_EQ(std::string(TextView(e.Desc)).substr(0, 100), ten + " " + ten + "\r");
    obj->Close();
    std::filesystem::remove(bbs_ + "AREA1.DIR");
  }
}

TEST_F(TelegardTest, Telegard27CountsItsRecordsAndListsTheNewestFirst) {
  Use(10);
  auto obj = OpenDb(area_);
  ASSERT_TRUE(obj->AddFile("", false, Entry("A.ZIP", "a", 1000, PackedDay(2024, 3, 15))));
  ASSERT_TRUE(obj->AddFile("", false, Entry("B.ZIP", "b", 5, PackedDay(2024, 3, 15))));
  const Bytes a = Layout(149)
                      .Str(0, "A       .ZIP")
                      .Str(13, "a")
                      .Byte(78, 1000 % 128)
                      .Word(79, 8)
                      .Str(83, "Sys Op")
                      .Str(120, "03/15/24")
                      .Word(129, 14318)
                      .Long(131, 0xFFFFFFFF)
                      .b;
  Bytes dir = ReadAll(bbs_ + "AREA1.DIR");
  ASSERT_EQ(dir.size(), 3u * 149);
  EXPECT_EQ(Slice(dir, 0, 149), Layout(149).Word(79, 3).b);
  EXPECT_EQ(Slice(dir, 149, 13), Layout(13).Str(0, "B       .ZIP").b);
  EXPECT_EQ(Slice(dir, 298, 149), a);
  const auto listed = Listed(*obj);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].Size, 1000);
  EXPECT_EQ(listed[1].Date, PackedDay(2024, 3, 15));

  obj->Current = filerecord{};
  obj->AddRemoveName("b.zip");
  ASSERT_TRUE(obj->WriteEntry(false));
  EXPECT_EQ(ReadAll(bbs_ + "AREA1.DIR"), Concat({Layout(149).Word(79, 2).b, a}));

  // A temporary file that cannot be made: nothing changes, one "?" line.
  const Bytes before = ReadAll(bbs_ + "AREA1.DIR");
  Fdb.createTemp = [](std::string_view, std::string&) { return -1; };
  g_bbsConsole.clear();
  obj->AddRemoveName("a.zip");
  EXPECT_FALSE(obj->WriteEntry(false));
  EXPECT_EQ(ReadAll(bbs_ + "AREA1.DIR"), before);
  EXPECT_NE(g_bbsConsole.find("unable to create a temporary file"), std::string::npos);
}

TEST_F(TelegardTest, WithoutCreateMissingAnEmptyFileGetsNoHeader) {
  Use(7);
  WriteAll(bbs_ + "AREA1.DIR", Bytes{});
  WriteAll(bbs_ + "EXTENDED.DAT", Bytes{});
  auto obj = OpenDb(area_, false);
  EXPECT_EQ(obj->StorageType, 7);
  obj->Close();
  EXPECT_TRUE(ReadAll(bbs_ + "AREA1.DIR").empty());
}

TEST_F(TelegardTest, Models) {
  for (int type : {7, 14}) {
    SCOPED_TRACE(type);
    Use(static_cast<std::uint8_t>(type));
    RunModel(area_, {false, false, [this](const std::string& d) { return Blank(d); }}, static_cast<unsigned>(type), 40,
             [this] { return OpenDb(area_); });
    std::filesystem::remove(bbs_ + "AREA1.DIR");
  }
  Use(10);
  RunModel(area_, {true, true, [this](const std::string& d) { return Blank(d); }, false, true}, 10, 40,
           [this] { return OpenDb(area_); });
}

class TelegardBatchTest : public TelegardTest, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(TelegardBatchTest, BatchedRunsGiveTheSameFiles) {
  const std::uint8_t type = GetParam();
  Use(type);
  {
    // The run starts from a list that already holds some of its names.
    auto obj = OpenDb(area_);
    for (int i = 0; i < 8; ++i)
      ASSERT_TRUE(obj->AddFile("", false, Entry("F" + std::to_string(i * 5) + ".ZIP", "stored", 300)));
  }
  if (type == 14) {
    // A partial record at the end: neither run may keep it.
    Bytes dir = ReadAll(bbs_ + "AREA1.DIR");
    dir.insert(dir.end(), 60, 0x41);
    WriteAll(bbs_ + "AREA1.DIR", dir);
  }
  ExpectBatchedRunMatches(type, 250, 40, [this] { return OpenDb(area_); });
}

INSTANTIATE_TEST_SUITE_P(Kinds, TelegardBatchTest,
                         ::testing::Values(std::uint8_t{7}, std::uint8_t{14}, std::uint8_t{10}, std::uint8_t{33}),
                         [](const ::testing::TestParamInfo<std::uint8_t>& kind) {
                           return "Type" + std::to_string(kind.param);
                         });

TEST_F(TelegardTest, AnAddThatRemovesNothingAppends) {
  auto obj = OpenWithA(7);
  const ino_t inode = Inode(bbs_ + "AREA1.DIR");
  ASSERT_TRUE(obj->AddFile("", false, Entry("B.ZIP", "b", 100)));
  // The records a BBS may have open stay where they are: the same file grew.
  EXPECT_EQ(Inode(bbs_ + "AREA1.DIR"), inode);
  const Bytes a = RenegadeRecord("A       .ZIP", "a", 3), b = RenegadeRecord("B       .ZIP", "b", 1);
  EXPECT_EQ(ReadAll(bbs_ + "AREA1.DIR"), Concat({Bytes(149, 0), a, b}));
  ASSERT_TRUE(obj->AddFile("", false, Entry("a.zip", "again", 300)));
  EXPECT_EQ(ReadAll(bbs_ + "AREA1.DIR"),
            Concat({Bytes(149, 0), b, RenegadeRecord("a       .zip", "again", 3)}));
  obj->Close();

  // After a partial last record the new one goes at the count of whole records; a
  // batch that adds an entry and removes it again leaves whole records only, as the
  // two writes alone do.
  for (const bool batched : {false, true}) {
    SCOPED_TRACE(batched);
    WriteAll(bbs_ + "AREA1.DIR", Concat({Bytes(149, 0), a, Bytes(60, 0x41)}));
    obj = OpenDb(area_);
    if (batched) obj->BeginBatch();
    ASSERT_TRUE(obj->AddFile("", false, Entry("B.ZIP", "b", 100)));
    if (batched) {
      obj->AddRemoveName("b.zip");
      obj->Current = filerecord{};
      ASSERT_TRUE(obj->WriteEntry(false));
      ASSERT_TRUE(obj->EndBatch());
    }
    EXPECT_EQ(ReadAll(bbs_ + "AREA1.DIR"), batched ? Concat({Bytes(149, 0), a}) : Concat({Bytes(149, 0), a, b}));
    obj->Close();
  }
}

TEST_F(TelegardTest, ABatchWritesAtItsEndOrLeavesTheListAsItWas) {
  struct Row {
    std::uint8_t type;
    bool readd;  // the batch removes a stored record: the end rewrites
  };
  for (const Row& row : {Row{7, true}, Row{10, false}, Row{33, true}}) {
    SCOPED_TRACE(row.type);
    auto obj = OpenWithA(row.type);
    const Bytes before = ReadAll(bbs_ + "AREA1.DIR");
    obj->BeginBatch();
    ASSERT_TRUE(obj->AddFile("", false, Entry(row.readd ? "a.zip" : "B.ZIP", "new", 100)));
    ASSERT_TRUE(obj->AddFile("", false, Entry("C.ZIP", "c", 100)));
    EXPECT_EQ(ReadAll(bbs_ + "AREA1.DIR"), before) << "written before the batch's end";
    Fdb.createTemp = [](std::string_view, std::string&) { return -1; };
    g_bbsConsole.clear();
    EXPECT_FALSE(obj->EndBatch());
    EXPECT_EQ(ReadAll(bbs_ + "AREA1.DIR"), before);
    EXPECT_EQ(ErrorLines(), 1u) << g_bbsConsole;
    EXPECT_FALSE(obj->InBatch());
    Fdb.Reset();
    obj->Close();
    ClearBbs();
  }
}

TEST_F(TelegardTest, AFailedAppendIsCutBack) {
  struct Row {
    bool batched;      // three short entries in a batch: the list's records go at its end
    std::size_t room;  // the size no file may pass: as a full disk
  };
  // Alone, a long description's block of further lines is the append that fails.
  for (const Row& row : {Row{true, 298 + 149 + 75}, Row{false, 100}}) {
    SCOPED_TRACE(row.batched);
    (void)OpenWithA(7);
    const Bytes dir = ReadAll(bbs_ + "AREA1.DIR"), ext = ReadAll(bbs_ + "EXTENDED.DAT");
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const auto limit = static_cast<rlim_t>(row.room);
      struct rlimit lim {limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &lim);
      auto obj = OpenDb(area_);
      g_bbsConsole.clear();
      bool failed = false;
      if (row.batched) {
        obj->BeginBatch();
        for (const char* name : {"B.ZIP", "C.ZIP", "D.ZIP"})
          if (!obj->AddFile("", false, Entry(name, "short", 10))) ::_exit(2);
        failed = !obj->EndBatch();
      } else {
        failed = !obj->AddFile("", false, Entry("LONG.TXT", std::string(200, 'x')));
      }
      ::_exit(!failed ? 3 : ErrorLines() != 1 ? 4 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: an add in the batch failed, 3: the write gave true, 4: not one \"?\" line";
    EXPECT_EQ(ReadAll(bbs_ + "AREA1.DIR"), dir);
    EXPECT_EQ(ReadAll(bbs_ + "EXTENDED.DAT"), ext);
    ClearBbs();
  }
}

}  // namespace
}  // namespace tvx::testing

namespace tvx::testing {
namespace {

// A long description of three lines: the first goes into the record, the two others
// into the lines file.
std::string LongDesc(const std::string& who) {
  return who + " first line of the entry\r" + who + " second line, a little longer\r" + who + " third line";
}

TEST_F(TelegardTest, ABatchAppendsItsLinesAtTheEndAnotherAreaLeft) {
  struct Row {
    std::uint8_t type;
    const char* linesFile;
    std::size_t block;    // records a long description takes in the lines file
    std::size_t recSize;  // of the area's list
    std::size_t pointerAt;
  };
  for (const Row& row : {Row{7, "EXTENDED.DAT", 4, 149, 131}, Row{14, "EXTENDED.DAT", 9, 149, 131},
                         Row{10, "VERBOSE.DAT", 4, 149, 131}, Row{33, "EXTENDED.DAT", 2, 127, 117}}) {
    SCOPED_TRACE(row.type);
    const bool blocks = row.type != 33, newestFirst = row.type == 10;
    bbs_ = Dir("bbs");
    const std::string one = Dir("files/one"), two = Dir("files/two");
    WriteAreas(row.type, {{one, bbs_ + "AREA1.DIR", 1, 1}, {two, bbs_ + "AREA2.DIR", 2, 2}}, bbs_);
    // One line already: blocks start at the next boundary after it.
    const Bytes old = Layout(51).Str(0, "old line").b;
    WriteAll(bbs_ + row.linesFile, old);

    auto a = OpenDb(one);
    a->BeginBatch();
    ASSERT_TRUE(a->AddFile("", false, Entry("A1.ZIP", LongDesc("A1"))));
    {
      auto b = OpenDb(two);  // another area's writer appends meanwhile
      ASSERT_TRUE(b->AddFile("", false, Entry("B1.ZIP", LongDesc("B1"))));
    }
    ASSERT_TRUE(a->AddFile("", false, Entry("A2.ZIP", LongDesc("A2"))));
    ASSERT_TRUE(a->EndBatch());

    // B1's lines where B1's write found the end, then the batch's, each at the next
    // start after the one before.
    const auto firstLine = [&row, blocks](std::size_t k) { return blocks ? (k + 1) * row.block : 1 + 2 * k; };
    Bytes lines = old;
    lines.resize(((blocks ? 4 : 3) * row.block + (blocks ? 0 : 1)) * 51, 0);
    for (std::size_t k = 0; k < 3; ++k) {
      const std::string who = k == 0 ? "B1" : k == 1 ? "A1" : "A2";
      const Bytes second = Layout(51).Str(0, who + " second line, a little longer").b;
      const Bytes third = Layout(51).Str(0, who + " third line").b;
      std::copy(second.begin(), second.end(), lines.begin() + static_cast<std::ptrdiff_t>(firstLine(k) * 51));
      std::copy(third.begin(), third.end(), lines.begin() + static_cast<std::ptrdiff_t>((firstLine(k) + 1) * 51));
    }
    EXPECT_EQ(ReadAll(bbs_ + row.linesFile), lines);

    // Each record points at its own lines: the block number, or the first line and
    // the count.
    const auto pointer = [blocks](std::size_t k) {
      return blocks ? Layout(4).Long(0, static_cast<std::uint32_t>(k + 1)).b
                    : Layout(6).Long(0, static_cast<std::uint32_t>(1 + 2 * k)).Word(4, 2).b;
    };
    const std::size_t width = blocks ? 4 : 6;
    const Bytes dir1 = ReadAll(bbs_ + "AREA1.DIR"), dir2 = ReadAll(bbs_ + "AREA2.DIR");
    ASSERT_EQ(dir1.size(), 3 * row.recSize);
    ASSERT_EQ(dir2.size(), 2 * row.recSize);
    EXPECT_EQ(Slice(dir2, row.recSize + row.pointerAt, width), pointer(0));
    EXPECT_EQ(Slice(dir1, (newestFirst ? 2 : 1) * row.recSize + row.pointerAt, width), pointer(1));
    EXPECT_EQ(Slice(dir1, (newestFirst ? 1 : 2) * row.recSize + row.pointerAt, width), pointer(2));

    // And they read back as they were given.
    for (const auto& [dir, who] : {std::pair{one, "A1"}, std::pair{one, "A2"}, std::pair{two, "B1"}}) {
      auto obj = OpenDb(dir);
      filerecord e{};
      obj->FindFirst(std::string(who) + ".ZIP", e);
      ASSERT_EQ(obj->FindStatus, 0) << who;
      const std::string w(who);
      EXPECT_EQ(std::string(TextView(e.Desc)),
                w + " first line of the entry " + w + " second line, a little longer\r" + w + " third line");
    }
    a.reset();
    ClearBbs();
  }
}

TEST_F(TelegardTest, AFailedListCutsItsLinesBack) {
  struct Row {
    std::uint8_t type;
    bool batched;
    bool readd;        // A.ZIP comes again: the list is rewritten
    std::size_t room;  // the size no file may pass (0: none): the list's append fails
  };
  // The temporary file of a rewrite cannot be made, or the list's append fails after
  // the lines went to their file: the lines go again, one "?" line, false.
  for (const Row& row : {Row{7, true, true, 0}, Row{33, true, true, 0}, Row{10, false, false, 0},
                         Row{14, true, false, 600}}) {
    SCOPED_TRACE(row.type);
    (void)OpenWithA(row.type);
    const std::string linesFile = bbs_ + (row.type == 10 ? "VERBOSE.DAT" : "EXTENDED.DAT");
    const Bytes dir = ReadAll(bbs_ + "AREA1.DIR"), lines = ReadAll(linesFile);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (row.room > 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const auto limit = static_cast<rlim_t>(row.room);
        struct rlimit lim {limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &lim);
      } else {
        Fdb.createTemp = [](std::string_view, std::string&) { return -1; };
      }
      auto obj = OpenDb(area_);
      g_bbsConsole.clear();
      if (row.batched) obj->BeginBatch();
      bool failed = !obj->AddFile("", false, Entry("LONG.TXT", LongDesc("L")));
      if (row.batched) {
        if (failed) ::_exit(2);
        for (const char* name : row.readd ? std::vector<const char*>{"a.zip"} : std::vector{"B.ZIP", "C.ZIP"})
          if (!obj->AddFile("", false, Entry(name, "short", 10))) ::_exit(2);
        failed = !obj->EndBatch();
      }
      ::_exit(!failed ? 3 : ErrorLines() != 1 ? 4 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: an add in the batch failed, 3: the write gave true, 4: not one \"?\" line";
    EXPECT_EQ(ReadAll(bbs_ + "AREA1.DIR"), dir);
    EXPECT_EQ(ReadAll(linesFile), lines);
    ClearBbs();
  }
}

}  // namespace
}  // namespace tvx::testing
