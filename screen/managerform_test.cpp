// The record-list manager's entry screen, find, browse list and global edit, driven
// by key scripts on the memory console over real files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "common/workfile.h"
#include "screen/console.h"
#include "screen/manager.h"
#include "screen/toolkit.h"
#include "screen/widget_test_support.h"
#include "screen/workfiles.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::WriteAll;

// name: Str of 10 at 0 (the key); value: Int at 11; flag: Bol at 12; address: Aka at
// 13; 24 bytes.
constexpr std::uint16_t kRec = 24;
constexpr std::uint16_t kEntry = 13;  // 11 key bytes and the record number

// Builds the expected bytes of one record: the length-prefixed name, the value byte, and zeros for
// the flag and the address. The name may have at most 10 characters, or it would run into the
// value.
std::vector<std::uint8_t> Rec(const std::string& name, std::uint8_t value) {
  std::vector<std::uint8_t> r(kRec, 0);
  r[0] = static_cast<std::uint8_t>(name.size());
  std::memcpy(r.data() + 1, name.data(), name.size());
  r[11] = value;
  return r;
}

// Builds one index entry: the 11 key bytes as they stand in the record, then the record number
// with its low byte first.
std::vector<std::uint8_t> Entry(const std::string& name, std::uint16_t recNo) {
  std::vector<std::uint8_t> e(kEntry, 0);
  e[0] = static_cast<std::uint8_t>(name.size());
  std::memcpy(e.data() + 1, name.data(), name.size());
  e[11] = static_cast<std::uint8_t>(recNo);
  e[12] = static_cast<std::uint8_t>(recNo >> 8);
  return e;
}

// Both files are plain sequences of fixed-size parts without a header, so joined parts can be
// compared with a whole file.
std::vector<std::uint8_t> Join(const std::vector<std::vector<std::uint8_t>>& parts) {
  std::vector<std::uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const std::string kF2 = ExtKey(60), kF5 = ExtKey(63), kF6 = ExtKey(64), kF7 = ExtKey(65), kF10 = ExtKey(68);
const std::string kIns = ExtKey(82), kDel = ExtKey(83), kDown = ExtKey(80), kLeft = ExtKey(75);
const std::string kRight = ExtKey(77), kEnd = ExtKey(79);

// Gives each test a fresh directory and an 80 by 25 console that records its screens and replays
// keys. A test puts files in place with Pair, describes the form with Make, runs a key script, and
// then checks the files, the screens or CurNumber.
class ManagerFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = std::make_unique<testing::RecordingConsole>(80, 25);
    // SetConsole takes over ownership, so this plain pointer is valid until TearDown replaces the
    // console.
    con = c.get();
    SetConsole(std::move(c));
    InitToolkit();
    // These extensions make "SMALL" open SMALL.TVX for the data and SMALL.IDX for the index, the
    // names returned by Data and Index.
    SetDataExtensions("TVX", "IDX");
    WorkDir = dir.dir();
  }
  void TearDown() override { SetConsole(nullptr); }
  void Make(ManagerOBJ& m) {
    // Init comes first because AddField adds the box's left and top to its positions. Run drops
    // the fields at its end, so a test that runs the same manager twice calls Make again.
    m.Init(dir.dir(), "SMALL", kRec, 5, 3, 75, 14, "Small");
    m.AddKeyField(Str, 0, 11, "name");
    // Each menu item is followed by its field, so that item number n opens Fields[n - 1].
    m.AddItem(2, 2, "Name", "", 0);
    m.AddField(Str, 14, 2, 0, 10, "");
    m.AddItem(2, 3, "Value", "", 0);
    m.AddField(Int, 14, 3, 11, 200, "");
    m.AddItem(2, 4, "Flag", "", 0);
    m.AddField(Bol, 14, 4, 12, 0, "");
    m.AddItem(2, 5, "Address", "", 0);
    m.AddField(Aka, 14, 5, 13, 0, "");
  }
  // A pair of the given records, indexed in the order given.
  void Pair(const std::vector<std::string>& names, const std::vector<std::uint8_t>& values) {
    // Records get the numbers 0, 1, 2 in the order given, and nothing is sorted here, so the names
    // must be passed in key order.
    std::vector<std::vector<std::uint8_t>> recs, entries;
    for (std::size_t i = 0; i < names.size(); ++i) {
      recs.push_back(Rec(names[i], values[i]));
      entries.push_back(Entry(names[i], static_cast<std::uint16_t>(i)));
    }
    WriteAll(Data(), Join(recs));
    WriteAll(Index(), Join(entries));
  }
  void RunWith(ManagerOBJ& m, const std::string& keys) {
    con->PushKeys(keys);
    // A work file that was never opened, so F5 and F2 do nothing in these runs.
    WorkFile none;
    m.Run(none);
    // Leftover keys would mean that the screens took a different path than the script intended.
    EXPECT_EQ(con->KeysLeft(), 0u);
  }
  std::string Data() const { return dir.file("SMALL.TVX"); }
  std::string Index() const { return dir.file("SMALL.IDX"); }
  testing::TempDir dir;
  testing::RecordingConsole* con = nullptr;
};

TEST_F(ManagerFormTest, FirstEntriesAreAddedAndStoredInKeyOrder) {
  ManagerOBJ m;
  Make(m);
  // "Y" to the first-entry question, name and value, F10; Ins, a second name, F10; Esc.
  RunWith(m, "Y\rbravo\r" + kDown + "\r42\r" + kF10 + kIns + "\ralpha\r" + kF10 + "\x1b");
  EXPECT_TRUE(con->Showed("There are currently no entries"));
  EXPECT_TRUE(con->Showed("Would you like to add one?"));
  EXPECT_TRUE(con->Showed("Adding new entry 1/1"));
  // The data file keeps the order of entry, "bravo" as record 0 and "alpha" as record 1, while the
  // index puts "alpha" first.
  EXPECT_EQ(ReadAll(Data()), Join({Rec("bravo", 42), Rec("alpha", 0)}));
  EXPECT_EQ(ReadAll(Index()), Join({Entry("alpha", 1), Entry("bravo", 0)}));
}

TEST_F(ManagerFormTest, UnchangedCopyAndAChangeTakenBackStoreNothing) {
  Pair({"alpha"}, {1});
  const auto data = ReadAll(Data()), index = ReadAll(Index());
  ManagerOBJ m;
  Make(m);
  // F6 then F10 at once; Enter, a name typed and typed back, Esc; Esc.
  RunWith(m, kF6 + kF10 + "\r\rxyz\r\ralpha\r\x1b\x1b");
  // The first form closes at once because no field was opened. In the second, a field was opened
  // but the record equals the stored one again, so AskSave skips the question.
  EXPECT_FALSE(con->Showed("Save changes?"));
  EXPECT_EQ(ReadAll(Data()), data);
  EXPECT_EQ(ReadAll(Index()), index);
}

TEST_F(ManagerFormTest, ChangedEntryIsSavedOnYesAndMovesToItsPlace) {
  Pair({"alpha", "bravo"}, {1, 2});
  ManagerOBJ m;
  Make(m);
  // The first Enter opens the form and the second opens the name field. Esc then asks about
  // saving, Y stores, and the last Esc leaves the list.
  RunWith(m, "\r\rzulu\r\x1bY\x1b");
  EXPECT_TRUE(con->Showed("Save changes?"));
  EXPECT_TRUE(con->Showed("Editing entry 1/2"));
  EXPECT_EQ(m.CurNumber, 2);
  // The changed entry keeps record 0 in the data file. Just its index entry moves behind "bravo".
  EXPECT_EQ(ReadAll(Data()), Join({Rec("zulu", 1), Rec("bravo", 2)}));
  EXPECT_EQ(ReadAll(Index()), Join({Entry("bravo", 1), Entry("zulu", 0)}));
}

TEST_F(ManagerFormTest, DuplicateKeyKeepsTheFormOpenAndNothingIsWritten) {
  Pair({"alpha"}, {1});
  const auto data = ReadAll(Data());
  ManagerOBJ m;
  Make(m);
  // Ins, the existing name, F10: "Duplicate entry" (Enter); Esc, "N" to saving; Esc.
  RunWith(m, kIns + "\ralpha\r" + kF10 + "\r\x1bN\x1b");
  EXPECT_TRUE(con->Showed("Duplicate entry"));
  // After the refused store the form is still open with a changed record, so Esc has something to
  // ask about.
  EXPECT_TRUE(con->Showed("Save changes?"));
  EXPECT_EQ(ReadAll(Data()), data);
}

TEST_F(ManagerFormTest, DeletingTheLastEntryAsksToAddAndNoErasesTheFiles) {
  Pair({"alpha"}, {1});
  ManagerOBJ m;
  Make(m);
  // Y confirms the delete and N declines to add a first entry, which ends the run without a
  // further Esc.
  RunWith(m, kDel + "YN");
  EXPECT_TRUE(con->Showed("Delete this entry?"));
  EXPECT_TRUE(con->Showed("There are currently no entries"));
  // Closing the manager with no entries left removes both files.
  EXPECT_FALSE(fs::exists(Data()));
  EXPECT_FALSE(fs::exists(Index()));
}

TEST_F(ManagerFormTest, DeleteAnsweredNoKeepsTheEntry) {
  Pair({"alpha", "bravo"}, {1, 2});
  const auto data = ReadAll(Data());
  ManagerOBJ m;
  Make(m);
  RunWith(m, kDel + "N" + kDel + "\r\x1b");  // "No " is focused: Enter keeps it too
  EXPECT_EQ(ReadAll(Data()), data);
}

TEST_F(ManagerFormTest, DisabledFieldShowsNaAndTheEndsDoNotMove) {
  Pair({"alpha", "bravo"}, {1, 2});
  ManagerOBJ m;
  Make(m);
  // Fields[3] is the address, the fourth field added by Make.
  m.Fields[3]->Disabled = true;
  RunWith(m, kLeft + "\x1b");
  // Shown before the first key: entry 1 of 2, "n/a" in the 20 columns of an address.
  EXPECT_NE(con->Screens.at(0).find(" 1/2 "), std::string::npos);
  // The box starts at column 5 and row 3 and the field at 14 and 5, so it is drawn at column 19,
  // row 8. Counted from 0 that is position 18, followed by 20 columns of field and one blank
  // beyond it.
  EXPECT_EQ(con->RowAt(0, 8).substr(18, 21), "n/a" + std::string(17, ' ') + " ");
  EXPECT_EQ(m.CurNumber, 1);
  con->Screens.clear();
  Make(m);
  // End goes to entry 2 and Right finds no higher number, so the entry stays.
  RunWith(m, kEnd + kRight + "\x1b");
  EXPECT_EQ(m.CurNumber, 2);
  EXPECT_NE(con->Screens.back().find(" 2/2 "), std::string::npos);
}

TEST_F(ManagerFormTest, StartModes) {
  Pair({"alpha"}, {1});
  ManagerOBJ m;
  Make(m);
  m.StartMode = 1;
  m.EntryLimit = 1;
  // The one existing entry already fills the limit, so StartMode 1 shows the message instead of
  // the form. Enter closes it and the run ends without a key loop.
  RunWith(m, "\r");
  EXPECT_TRUE(con->Showed("You can not enter more than 1 entries"));
  EXPECT_FALSE(con->Showed("Adding new entry"));

  // StartMode 2 edits the entry of DefaultRecord's key, and returns.
  con->Screens.clear();
  Make(m);
  m.StartMode = 2;
  // The temporary vector lives until the end of this statement, which is enough because
  // SetDefaultRecord copies the bytes.
  m.SetDefaultRecord(Rec("alpha", 0).data());
  // A single Esc suffices: no field was opened, so the form closes without a question, and
  // StartMode 2 does not go on to the key loop.
  RunWith(m, "\x1b");
  EXPECT_TRUE(con->Showed("Editing entry 1/1"));

  fs::remove(Data());
  fs::remove(Index());
  con->Screens.clear();
  Make(m);
  m.StartMode = 2;
  RunWith(m, "\r");
  EXPECT_TRUE(con->Showed("Unable to find entry"));
}

TEST_F(ManagerFormTest, CheckFieldsSendsTheFocusBack) {
  ManagerOBJ m;
  Make(m);
  int calls = 0;
  m.SetCheckFieldsProc([&](std::uint8_t* rec, std::uint8_t& cur) {
    ++calls;
    // Answering 2 sends the user to the Value item, and 0 accepts the record.
    cur = rec[11] == 0 ? 2 : 0;  // a value is needed
  });
  // After the first F10 the focus is already on Value, so Enter opens it without a cursor key. The
  // two F10 presses account for the two calls expected below.
  RunWith(m, "Y\rcarol\r" + kF10 + "\r5\r" + kF10 + "\x1b");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(ReadAll(Data()), Rec("carol", 5));
}

TEST_F(ManagerFormTest, HotKeyThatChangesTheKeyMovesTheEntry) {
  Pair({"alpha", "bravo"}, {1, 2});
  ManagerOBJ m;
  Make(m);
  // Code 65 is the one kF7 sends, and the final 1 is the handler number that RunHotKey looks for.
  // The procedure overwrites all 11 key bytes, so no part of "alpha" is left behind the new name.
  m.AddKey(0, 65, 0, 0, 0, [](void* rec, std::uint8_t, std::uint8_t, std::uint8_t) {
    auto* r = static_cast<std::uint8_t*>(rec);
    std::memset(r, 0, 11);
    r[0] = 4;
    std::memcpy(r + 1, "zulu", 4);
  }, 1);
  RunWith(m, kF7 + "\x1b");
  EXPECT_EQ(m.CurNumber, 2);
  // The new key sorts last, so the entry moves to place 2 and the selection follows it. The record
  // itself stays at number 0.
  EXPECT_EQ(ReadAll(Index()), Join({Entry("bravo", 1), Entry("zulu", 0)}));
  EXPECT_EQ(ReadAll(Data()), Join({Rec("zulu", 1), Rec("bravo", 2)}));
}

// ---- Find, browse, global edit ----

TEST_F(ManagerFormTest, TypedDigitOpensTheFindPromptPrefilled) {
  // The values rise along with the names, so the entries are in order for both key parts.
  Pair({"alpha", "bravo", "carol"}, {3, 7, 9});
  ManagerOBJ m;
  Make(m);
  m.AddKeyField(Int, 11, 1, "value");
  // Key parts count from 1 here: part 1 is the name and part 2 the value added above.
  m.SearchPart = 2;
  RunWith(m, "7\r\x1b");
  bool prompt = false;
  // The prompt is gone when the run ends, so all recorded screens are searched for the one with
  // the typed 7 already in it.
  for (const std::string& s : con->Screens)
    if (s.find("Enter value to search for: 7") != std::string::npos) prompt = true;
  EXPECT_TRUE(prompt);
  EXPECT_EQ(m.CurNumber, 2);
}

TEST_F(ManagerFormTest, TypedLetterFindsTheBestMatchingName) {
  Pair({"alpha", "bravo", "carol"}, {3, 7, 9});
  ManagerOBJ m;
  Make(m);
  // "rav" occurs inside "bravo" but at the start of no name, so the search is not limited to the
  // beginning of the key.
  RunWith(m, "rav\r\x1b");
  EXPECT_TRUE(con->Showed("Enter name to search for: "));
  EXPECT_EQ(m.CurNumber, 2);
}

// Adds an open work file that holds the lines of the browse list, so the tests can check the lines
// as well as the data files.
class ManagerBrowseTest : public ManagerFormTest {
 protected:
  void Open(ManagerOBJ& m) {
    Make(m);
    m.AddColumn(Str, 0, 11, 10, "Name");
    // Opens the files without Run, so a test can call the list methods one by one. Such a test
    // must call CloseFiles itself.
    ASSERT_EQ(m.OpenFiles(), OpenOutcome::Opened);
    ASSERT_TRUE(OpenWorkFile(work));
    // Run would normally set this. The manager just borrows the fixture's work file.
    m.BrowseFile = &work;
  }
  void TearDown() override {
    CloseWorkFile(work);
    ManagerFormTest::TearDown();
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (std::uint32_t n = 0; n < WorkRecordCount(work); ++n) out.push_back(ReadWorkRecord(work, n));
    return out;
  }
  WorkFile work;
};

TEST_F(ManagerBrowseTest, KeyColumnsAreListedWithoutReadingTheDataFile) {
  Pair({"alpha", "bravo"}, {1, 2});
  ManagerOBJ m;
  Open(m);
  // The index holds the full name, so a list made of key columns can be built from it alone. With
  // the data file emptied, any attempt to read a record would show up.
  fs::resize_file(Data(), 0);  // a record read would now fail
  ManagerViewMgrObj list;
  list.Init(work, "View", 0);
  m.BuildBrowseList(list, true);
  // A line is two leading blanks and the 10-column name, which gives the width of 12 checked next.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"  alpha     ", "  bravo     "}));
  EXPECT_EQ(m.BrowseWidth, 12);
  m.CloseFiles();
}

TEST_F(ManagerBrowseTest, StoredEntriesMoveTheirLinesBothWays) {
  Pair({"bravo", "delta", "golf"}, {1, 2, 3});
  ManagerOBJ m;
  Open(m);
  // This column is not part of the key, so building its text needs the data record. Its values
  // stand right-justified at the end of the line.
  m.AddColumn(Int, 11, 1, -3, "Val");
  ManagerViewMgrObj list;
  list.Init(work, "View", 0);
  m.BuildBrowseList(list, true);
  // Goes through the steps of StoreCurrent by hand for entry number: load it, give it a new name,
  // write the record, then the index, then the browse line. With add set, the loaded entry serves
  // as the source of a copy.
  auto store = [&](std::uint16_t number, const std::string& name, bool add) {
    IndexRecord rec;
    ASSERT_TRUE(m.ReadIndexEntry(static_cast<std::uint16_t>(number - 1), rec));
    m.CurIndex = rec;
    m.ReadRecord(rec);
    m.CurNumber = number;
    // Clears the old name first, so that no leftover characters become part of the new key.
    std::memset(m.CurRecord.data(), 0, 11);
    m.CurRecord[0] = static_cast<std::uint8_t>(name.size());
    std::memcpy(m.CurRecord.data() + 1, name.data(), name.size());
    IndexRecord fresh;
    fresh.Key = m.AssembleKey(m.CurRecord.data());
    // A new record goes to the end of the data file, while a renamed one keeps its number.
    fresh.RecNo = add ? static_cast<std::uint16_t>(m.RecordCount()) : rec.RecNo;
    m.WriteRecord(fresh, false);
    if (!add) m.DeleteIndexEntry();
    m.InsertIndexEntry(fresh);
    m.UpdateBrowseLine(static_cast<std::uint16_t>(m.IndexPos + 1), number, add, fresh);
  };
  store(1, "charlie", true);  // a copy of entry 1 inserted at 2
  EXPECT_EQ(Lines(), (std::vector<std::string>{"  bravo         1", "  charlie       1", "  delta         2", "  golf          3"}));
  store(1, "echo", false);  // entry 1 moves down to 3
  // "echo" still shows 1, the value of the renamed "bravo", so the line was moved together with
  // its data.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"  charlie       1", "  delta         2", "  echo          1", "  golf          3"}));
  store(4, "able", false);  // entry 4 moves up to 1
  // The former "golf" takes its value 3 to the top and the other lines shift down by one.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"  able          3", "  charlie       1", "  delta         2", "  echo          1"}));
  m.CloseFiles();
}

TEST_F(ManagerBrowseTest, F5ChoosesAnEntryAndDeletingRemovesItsLine) {
  Pair({"alpha", "bravo", "carol"}, {1, 2, 3});
  ManagerOBJ m;
  Make(m);
  m.AddColumn(Str, 0, 11, 10, "Name");
  ASSERT_TRUE(OpenWorkFile(work));
  // F5 opens the list, two cursor moves reach "carol" and Enter makes it the current entry. Del
  // and Y then delete it, and Esc leaves.
  con->PushKeys(kF5 + kDown + kDown + "\r" + kDel + "Y" + "\x1b");
  m.Run(work);
  EXPECT_EQ(con->KeysLeft(), 0u);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"  alpha     ", "  bravo     "}));
}

TEST_F(ManagerBrowseTest, GlobalPassesMarkProcessAndAskAgain) {
  Pair({"alpha", "bravo", "carol"}, {1, 2, 3});
  ManagerOBJ m;
  Make(m);
  m.AddColumn(Str, 0, 11, 10, "Name");
  int asked = 0, done = 0;
  m.SetGlobalProcs(
      [](std::uint8_t* rec) {
        // Changes just the value, not the key, so the index order stays as it is. Returning true
        // reports the record as changed.
        rec[11] = 99;
        return true;
      },
      [&] { return ++asked < 3; }, [&] { ++done; });
  ASSERT_TRUE(OpenWorkFile(work));
  // Pass 1: F2 marks all, Enter, "Y". Pass 2: Space marks carol? no: Esc keeps no marks.
  con->PushKeys(kF2 + kF2 + "\rY" + "\x1b" + "\x1b");
  m.Run(work);
  EXPECT_EQ(con->KeysLeft(), 0u);
  EXPECT_TRUE(con->Showed("Process changes ?"));
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(done, 1);
  // Marking all entries made the first pass reach all three records, and the pass left with Esc
  // changed nothing further.
  EXPECT_EQ(ReadAll(Data()), Join({Rec("alpha", 99), Rec("bravo", 99), Rec("carol", 99)}));
}

TEST_F(ManagerBrowseTest, GlobalOnceRunsOnePassAndNoChangesNothing) {
  Pair({"alpha", "bravo"}, {1, 2});
  const auto data = ReadAll(Data());
  ManagerOBJ m;
  Make(m);
  m.AddColumn(Str, 0, 11, 10, "Name");
  // The second procedure below answers true each time, so this setting is what ends the passes
  // after the first.
  m.GlobalOnce = true;
  int asked = 0;
  m.SetGlobalProcs(
      [](std::uint8_t* rec) {
        rec[11] = 99;
        return true;
      },
      [&] { return ++asked > 0; }, nullptr);
  ASSERT_TRUE(OpenWorkFile(work));
  // Space marks entry 1, Enter, "N" to processing; the pass ends global edit.
  con->PushKeys(kF2 + " \rN" + "\x1b");
  m.Run(work);
  EXPECT_EQ(con->KeysLeft(), 0u);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(ReadAll(Data()), data);
  // Declining the processing keeps the marks. Entries are counted from 1 here, so this is "alpha".
  EXPECT_TRUE(ManagerViewMgrObj::IsSelected(m.Selection, 1));
  EXPECT_FALSE(ManagerViewMgrObj::IsSelected(m.Selection, 2));
}

TEST_F(ManagerBrowseTest, GlobalEditThatMovesAKeySortsOnceAndRewritesTheList) {
  Pair({"alpha", "bravo", "carol"}, {1, 2, 3});
  ManagerOBJ m;
  Make(m);
  m.AddColumn(Str, 0, 11, 10, "Name");
  int asked = 0;
  m.SetGlobalProcs(
      [](std::uint8_t* rec) {
        // All three entries are marked, but just "alpha" has an "a" as its first character. The
        // other two return false and stay unchanged.
        if (rec[1] != 'a') return false;
        std::memset(rec, 0, 11);
        rec[0] = 4;
        std::memcpy(rec + 1, "zulu", 4);
        return true;
      },
      [&] { return ++asked == 1; }, nullptr);
  ASSERT_TRUE(OpenWorkFile(work));
  con->PushKeys(kF2 + kF2 + "\rY" + "\x1b");
  m.Run(work);
  EXPECT_EQ(con->KeysLeft(), 0u);
  // "zulu" keeps record number 0 but moves behind the two untouched entries, and the browse lines
  // below follow the same order.
  EXPECT_EQ(ReadAll(Index()), Join({Entry("bravo", 1), Entry("carol", 2), Entry("zulu", 0)}));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"  bravo     ", "  carol     ", "  zulu      "}));
  EXPECT_EQ(m.CurNumber, 3);  // the entry shown before, at its new place
}

TEST_F(ManagerBrowseTest, FilteredBrowseListMapsTheChosenLineToItsEntry) {
  Pair({"alpha", "bravo", "carol"}, {1, 2, 3});
  ManagerOBJ m;
  Make(m);
  m.AddColumn(Str, 0, 11, 10, "Name");
  m.BrowseFilter = [](std::uint8_t* rec) { return rec[11] >= 2; };
  ASSERT_TRUE(OpenWorkFile(work));
  con->PushKeys(kF5 + kDown + "\r" + "\x1b");
  m.Run(work);
  EXPECT_EQ(con->KeysLeft(), 0u);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"  bravo     ", "  carol     "}));
  // The chosen line is the second one in the list. A plain line number would give 2, but the
  // selected entry is "carol", number 3 in the index.
  EXPECT_EQ(m.CurNumber, 3);
}

}  // namespace
}  // namespace tvx
