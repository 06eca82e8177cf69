// A seeded random run of additions, removals and re-adds through the description
// object, checked after every step against a plain line-by-line model of the
// placement rule, and run once more in one batch for the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bbs/bbsobj.h"
#include "bbs/bbsobj_testing.h"
#include "bbs/listing.h"
#include "bbs/placement.h"
#include "common/strings.h"
#include "common/wildcard.h"

namespace tvx {
namespace {

using testing::ReadText;
using testing::WriteAll;

// The rewrite as one pass over the lines: a removed entry sets the new entry
// pending, which is written before the next blank line, line of no entry or entry
// sorting after it; a pattern match sets it pending too, or takes it in front of
// itself when it sorts after it.
std::vector<std::string> ModelRewrite(const std::vector<std::string>& lines, const std::vector<std::string>& remove,
                                      const std::string& newName, const std::string& pattern, bool appendAtEnd,
                                      const std::vector<std::string>& newLines, std::uint8_t type) {
  const std::string x = UpStr(newName), p = UpStr(pattern);
  std::vector<std::string> out;
  bool dropping = false, pending = false, written = x.empty();
  const auto writeNew = [&] {
    out.insert(out.end(), newLines.begin(), newLines.end());
    pending = false;
    written = true;
  };
  const auto removed = [&](const std::string& n) {
    for (const std::string& r : remove)
      if (UpStr(r) == n) return true;
    return false;
  };
  for (const std::string& line : lines) {
    const std::string piece = line.substr(0, kListingPiece);
    if (piece.empty()) {
      if (pending) writeNew();
      dropping = false;
      out.push_back(line);
      continue;
    }
    if (IsContinuationLine(piece)) {
      if (!dropping) out.push_back(line);
      continue;
    }
    const std::string n = UpStr(ListingNameWord(piece, type));
    if (!n.empty() && removed(n)) {
      dropping = true;
      pending = !(written || appendAtEnd);
      continue;
    }
    dropping = false;
    if (!IsEntryName(n)) {
      if (pending) writeNew();
    } else if (!appendAtEnd && !written) {
      if (FileNameGreater(n, x) && (pending || MatchWildcard(p, n)))
        writeNew();
      else if (MatchWildcard(p, n))
        pending = true;
    }
    out.push_back(line);
  }
  if (!written) writeNew();
  return out;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

struct Step {
  bool removal;
  std::string name;
  std::string pattern;
  bool appendAtEnd;
  std::string desc;
};

std::vector<Step> RandomSteps(std::uint32_t seed, int count) {
  std::mt19937 rng(seed);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
  std::vector<Step> steps;
  for (int i = 0; i < count; ++i) {
    Step s;
    std::string name = std::string(1, static_cast<char>('A' + pick(4))) + std::to_string(pick(12)) + ".ZIP";
    if (pick(5) == 0) name = LowStr(name);
    if (pick(12) == 0) name = "README";  // a name of no entry form
    s.name = name;
    s.removal = pick(5) == 0;
    switch (pick(5)) {
      case 0: s.pattern = ""; break;
      case 1: s.pattern = "*.*"; break;
      case 2: s.pattern = name.substr(0, 1) + "?.ZIP"; break;
      case 3: s.pattern = name.substr(0, 1) + "*.*"; break;
      default: s.pattern = name; break;
    }
    s.appendAtEnd = pick(6) == 0;
    s.desc = "Step " + std::to_string(i);
    if (pick(4) == 0) s.desc += " with a description long enough to wrap onto a continuation line or two";
    if (pick(8) == 0) s.desc += "\rsecond line";
    steps.push_back(s);
  }
  return steps;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

class PlacementModelTest : public testing::BbsObjFixture {
 protected:
  // The steps of each seed on `listing` (FILES.BBS when type is 0, else the area's
  // listing of that type), checked against the model, then batched.
  void RunModel(std::uint8_t type, const std::string& start, std::initializer_list<std::uint32_t> seeds) {
    const std::string area = Dir("area");
    const std::string listing = area + (type == 0 ? "FILES.BBS" : "AREA.LST");
    if (type != 0) WriteFileArea(type, {{area, listing}});
    const auto open = [&](FilesBBSobj& obj) {
      obj.Init(area, false, type != 0, false);
      ASSERT_TRUE(obj.Open());
      ASSERT_EQ(obj.StorageType, type);
    };
    for (std::uint32_t seed : seeds) {
      SCOPED_TRACE(seed);
      const std::vector<Step> steps = RandomSteps(seed, 120);
      WriteAll(listing, start);
      std::vector<std::string> model = SplitLines(start);
      {
        FilesBBSobj obj;
        open(obj);
        int n = 0;
        for (const Step& s : steps) {
          SCOPED_TRACE(n++);
          if (s.removal) {
            obj.Current = filerecord{};
            obj.AddRemoveName(s.name);
            ASSERT_TRUE(obj.WriteEntry(false));
            obj.ClearRemoveNames();
            model = ModelRewrite(model, {s.name}, "", "", false, {}, type);
          } else {
            const filerecord e = Entry(s.name, s.desc);
            ASSERT_TRUE(obj.AddFile(s.pattern, s.appendAtEnd, e));
            const auto lines = WriteNewEntry(e, type, area, ConfiguredListingSettings());
            model = ModelRewrite(model, {s.name}, s.name, s.pattern, s.appendAtEnd, lines, type);
          }
          ASSERT_EQ(ReadText(listing), Join(model));
        }
      }
      const std::string unbatched = ReadText(listing);

      WriteAll(listing, start);
      FilesBBSobj obj;
      open(obj);
      {
        FilesBBSbatch batch(obj);
        for (const Step& s : steps) {
          if (s.removal) {
            obj.Current = filerecord{};
            obj.AddRemoveName(s.name);
            ASSERT_TRUE(obj.WriteEntry(false));
            obj.ClearRemoveNames();
          } else {
            ASSERT_TRUE(obj.AddFile(s.pattern, s.appendAtEnd, Entry(s.name, s.desc)));
          }
        }
        EXPECT_EQ(ReadText(listing), start);  // nothing written inside the batch
      }
      EXPECT_EQ(ReadText(listing), unbatched);
    }
  }
};

TEST_F(PlacementModelTest, RandomRunMatchesTheModelBatchedOrNot) {
  RunModel(0, "Archive of the area\n\nB3.ZIP old\n+more\nREADME first\n+note\nC1.ZIP c\n\nGames section\nA5.ZIP a\n", {1, 2, 3});
}

TEST_F(PlacementModelTest, PathWordsOfTbbsListings) {
  RunModel(17,
           "Archive of the area\n\n/d/B3.ZIP B3.ZIP old\n+>more\n/d/README README first\n/d/C1.ZIP C1.ZIP c\n\n"
           "Games section\n/d/A5.ZIP A5.ZIP a\n", {4});
}

TEST_F(PlacementModelTest, SortedListingsBatchedOrNot) {
  RunModel(0, "Archive of the area\n\nA1.ZIP a\n+more\nB3.ZIP old\nC1.ZIP c\n", {5, 6});
  RunModel(0, "A1.ZIP a\nB3.ZIP old\n+more\nD7.ZIP d\n\nEnd of the list\n", {7});
  RunModel(17, "Archive of the area\n/d/A5.ZIP A5.ZIP a\n/d/B3.ZIP B3.ZIP old\n+>more\n/d/C1.ZIP C1.ZIP c\n", {8});
}

// A listing in memory driven by the steps, checked against the model after each.
class ListingTextModel : public PlacementModelTest {
 protected:
  void Start(const std::string& start) {
    text_ = std::make_unique<ListingText>(0);
    text_->Assign(SplitLines(start));
    model_ = SplitLines(start);
  }
  void Add(const std::string& name, const std::string& pattern, bool appendAtEnd, const std::string& desc) {
    const auto lines = WriteNewEntry(Entry(name, desc), 0, "", ConfiguredListingSettings());
    text_->Apply({name}, name, pattern, appendAtEnd, lines);
    model_ = ModelRewrite(model_, {name}, name, pattern, appendAtEnd, lines, 0);
    ASSERT_EQ(Join(text_->Lines()), Join(model_)) << "adding " << name << " by " << pattern;
    ASSERT_EQ(text_->Count(), model_.size());
  }
  void Remove(const std::string& name) {
    text_->Apply({name}, "", "", false, {});
    model_ = ModelRewrite(model_, {name}, "", "", false, {}, 0);
    ASSERT_EQ(Join(text_->Lines()), Join(model_)) << "removing " << name;
  }
  std::unique_ptr<ListingText> text_;
  std::vector<std::string> model_;
};

TEST_F(ListingTextModel, SortedListingKeptBesideItsChangesUntilARewriteUnsortsIt) {
  const char* starts[] = {
      "",
      "A1.ZIP a\n+more\nB3.ZIP b\nC1.ZIP c\n",
      "Archive of the area\n\nA1.ZIP a\nB3.ZIP b\n+more\nD5.ZIP d\n",
      "Archive\nA1.ZIP a\nC1.ZIP c\n\nEnd of the list\n+with a note\n",
  };
  for (const char* start : starts) {
    SCOPED_TRACE(start);
    for (std::uint32_t seed : {11u, 12u}) {
      SCOPED_TRACE(seed);
      Start(start);
      ASSERT_TRUE(text_->KeptSorted());
      // "*.*" finds the first entry, so every new entry lands at its sorted place.
      std::mt19937 rng(seed);
      for (int i = 0; i < 60; ++i) {
        std::string name = std::string(1, static_cast<char>('A' + rng() % 5)) + std::to_string(rng() % 9) + ".ZIP";
        if (rng() % 4 == 0) name = LowStr(name);
        if (rng() % 5 == 0)
          Remove(name);
        else
          Add(name, "*.*", false, "Step " + std::to_string(i) + (rng() % 3 == 0 ? "\rsecond line" : ""));
        ASSERT_TRUE(text_->KeptSorted()) << i;
      }
      // An entry put at the end before smaller ones: the tree from here on.
      Add("A0.ZIP", "", true, "at the end");
      EXPECT_FALSE(text_->KeptSorted());
      for (const Step& st : RandomSteps(seed, 40)) {
        if (st.removal)
          Remove(st.name);
        else
          Add(st.name, st.pattern, st.appendAtEnd, st.desc);
      }
    }
  }
}

TEST_F(ListingTextModel, AddsAndRemovalsOfOneNameInOneBatch) {
  struct Op {
    bool add;
    const char* name;
    const char* pattern;
    const char* desc;
  };
  struct Case {
    const char* what;
    std::vector<Op> ops;
    const char* bytes;
    bool sorted;
  };
  const Case cases[] = {
      {"add then remove", {{true, "B2.ZIP", "*.*", "new"}, {false, "b2.zip", "", ""}}, "A1.ZIP a\nC1.ZIP c\n", true},
      {"remove then add",
       {{false, "C1.ZIP", "", ""}, {true, "C1.ZIP", "", "again"}},
       "A1.ZIP a\nC1.ZIP       again\n",
       true},
      {"the same add twice",
       {{true, "B2.ZIP", "*.*", "first"}, {true, "b2.zip", "*.*", "second"}},
       "A1.ZIP a\nb2.zip       second\nC1.ZIP c\n",
       true},
      {"a read entry replaced twice",
       {{true, "C1.ZIP", "C?.ZIP", "one"}, {true, "C1.ZIP", "C?.ZIP", "two"}},
       "A1.ZIP a\nC1.ZIP       two\n",
       true},
      {"removed, then added at the end behind a greater one",
       {{true, "B2.ZIP", "*.*", "first"}, {false, "A1.ZIP", "", ""}, {true, "A1.ZIP", "", "again"}},
       "B2.ZIP       first\nC1.ZIP c\nA1.ZIP       again\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start("A1.ZIP a\nC1.ZIP c\n");
    for (const Op& op : c.ops) {
      if (op.add)
        Add(op.name, op.pattern, false, op.desc);
      else
        Remove(op.name);
    }
    EXPECT_EQ(text_->Bytes(), c.bytes);
    EXPECT_EQ(text_->KeptSorted(), c.sorted);
  }
}

TEST_F(ListingTextModel, RunsOfRemovedEntriesArePassedOver) {
  std::string start;
  const auto name = [](int i) { return "F" + std::to_string(100 + i) + ".ZIP"; };
  for (int i = 0; i < 40; ++i) start += name(i) + " entry " + std::to_string(i) + "\n";
  Start(start);
  for (int i : {20, 19, 21, 5, 6, 18, 22, 34, 33, 7, 8, 9, 10, 30, 31, 32, 11, 12}) Remove(name(i));
  // New names into the gaps, before and behind them, by the first entry and by
  // their neighbours' pattern.
  for (const char* n : {"F120.ZIP", "F106.ZIP", "F1335.ZIP", "F099.ZIP", "F140.ZIP", "F107X.ZIP"}) {
    Add(n, "*.*", false, "gap");
    Add(n, "F1??.ZIP", false, "again");
  }
  Remove("F120.ZIP");
  Add("F1205.ZIP", "F12*.*", false, "between");
  for (int i : {25, 26, 27}) Remove(name(i));
  Add("F1265.ZIP", "*.*", false, "in the last gap");
  Remove("F1265.ZIP");
  EXPECT_TRUE(text_->KeptSorted());
  // In front of the entry behind that gap, which its pattern names: the entry
  // before the gap sorts after it, so the listing is no longer sorted.
  Add("F1215.ZIP", "F128.ZIP", false, "out of order");
  EXPECT_FALSE(text_->KeptSorted());
}

// With many matches the first is looked for from the top, as far as looking up
// the place of each would cost; past that, or before a removed entry, the places
// decide.
TEST_F(ListingTextModel, ManyMatchesInAnUnsortedListing) {
  std::string start = "Files of the area\nZZ.ZIP out of order\n";
  const auto numbered = [](const char* head, int i) {
    std::string n = std::to_string(i);
    return head + std::string(4 - n.size(), '0') + n + ".ZIP";
  };
  for (int i = 0; i < 700; ++i) start += numbered("A", i) + " a\n";
  for (int i : {7, 3, 15, 0, 19, 11, 4, 16, 8, 1, 12, 18, 2, 9, 14, 5, 17, 10, 6, 13})
    start += "F1" + std::to_string(10 + i) + ".ZIP f\n";
  start += "B0001.ZIP b\n";
  Start(start);
  ASSERT_FALSE(text_->KeptSorted());
  Add("F1105.ZIP", "F1??.ZIP", false, "twenty matches far down");
  Add("F1185.ZIP", "F1*.ZIP", false, "again, past the first");
  Add("C0001.ZIP", "*.*", false, "every entry matches");
  Add("A0003.ZIP", "F1??.ZIP", false, "a removed entry before the matches");
  Add("A0004.ZIP", "A05??.ZIP", false, "a removed entry before a hundred matches");
  Add("F1299.ZIP", "F1??.ZIP", false, "sorting after every match");
  Remove("F1113.ZIP");
  Add("F1113.ZIP", "F1??.ZIP", true, "at the end");
  Add("A0500.ZIP", "A0???.ZIP", false, "hundreds of matches from the top");
}

TEST_F(ListingTextModel, UnsortedListingsGoToTheTree) {
  std::string manyComments;
  for (int i = 0; i < 70; ++i) manyComments += "Note" + std::to_string(i) + " about the area\n";
  struct Case {
    std::string start;
    bool sorted;
  };
  const Case cases[] = {
      {"A1.ZIP a\nB1.ZIP b\n", true},
      {"B1.ZIP b\nA1.ZIP a\n", false},             // out of order
      {"A1.ZIP a\na1.zip again\n", false},         // one name twice
      {"A1.ZIP a\n\nB1.ZIP b\n", false},           // a blank line between entries
      {"A1.ZIP a\nREADME first\nB1.ZIP b\n", false},  // a line of no entry between them
      {"A.ZIP a\nA. b\n", false},                  // "A." sorts before "A.ZIP"
      {manyComments + "A1.ZIP a\n", false},        // too many named lines around them
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start.substr(0, 40));
    Start(c.start);
    EXPECT_EQ(text_->KeptSorted(), c.sorted);
    Add("A5.ZIP", "A?.ZIP", false, "five");
    Add("B0.ZIP", "", false, "zero");
    Remove("B1.ZIP");
  }
}

// The pattern look-up visits only the names of the lengths a pattern can match;
// names of the same literal start but other lengths or another "." must still be
// found where they match (a pattern's "?" also matches the blanks that pad a
// short part).
TEST_F(ListingTextModel, PatternLookUpAcrossNameShapes) {
  const std::string names[] = {"FILE12.ZIP", "FILE.ZIP", "FILE1.Z", "FILE1234.ZIP", "FILE12.TXT", "FILEAB.ZI",
                               "FILE+",      "FILE1.",   "FILE.A.B", "FILE1234.Z12"};
  const char* patterns[] = {"FILE????.ZIP", "FILE??.Z??", "FILE#.ZIP", "FILE?",        "FILE??.*", "FILE*.ZIP",
                            "FILE.?",       "FILE1.",     "FILE+",     "FILE@@.ZI?",   "FILE????.Z##", "FILE?.?",
                            "FILE??.?",     "FILE.?.?",   "FILE??",    "FILE????.Z??", "F???12.ZIP", "?ILE1.Z",
                            "F*.Z*"};
  for (bool sortedStart : {false, true}) {
    std::string start = sortedStart ? "" : "ZZ.ZIP first, out of order\n";
    std::vector<std::string> sortedNames(std::begin(names), std::end(names));
    std::sort(sortedNames.begin(), sortedNames.end(),
              [](const std::string& a, const std::string& b) { return FileNameGreater(b, a); });
    for (const std::string& n : sortedStart ? sortedNames : std::vector<std::string>(std::begin(names), std::end(names)))
      start += n + " " + n + "\n";
    if (!sortedStart) start += "ZETA.ZIP z\nALPHA.ZIP a\n";
    for (const char* pattern : patterns) {
      for (const char* newName : {"FILE5.ZIP", "FILE0.ZIP", "FILE99.Z"}) {
        SCOPED_TRACE(std::string(pattern) + " " + newName + (sortedStart ? " sorted" : ""));
        Start(start);
        EXPECT_EQ(text_->KeptSorted(), sortedStart);
        Add(newName, pattern, false, "new");
      }
    }
  }
}

TEST_F(PlacementModelTest, BatchEndsBeforeReadingAndOnClose) {
  const std::string area = Dir("area");
  WriteAll(area + "FILES.BBS", std::string("A.ZIP a\n"));
  FilesBBSobj obj;
  obj.Init(area, false, false, false);
  ASSERT_TRUE(obj.Open());
  obj.BeginBatch();
  ASSERT_TRUE(obj.AddFile("", false, Entry("B.ZIP", "b")));
  filerecord e{};
  obj.FindFirst("B.ZIP", e);  // ends the batch first
  EXPECT_FALSE(obj.InBatch());
  EXPECT_EQ(TextView(e.Desc), "b");
  obj.BeginBatch();
  ASSERT_TRUE(obj.AddFile("", false, Entry("C.ZIP", "c")));
  obj.Close();
  EXPECT_EQ(ReadText(area + "FILES.BBS"), "A.ZIP a\nB.ZIP        b\nC.ZIP        c\n");

  // An error unwinding through the guard writes what the batch holds.
  ASSERT_TRUE(obj.Open());
  try {
    FilesBBSbatch batch(obj);
    ASSERT_TRUE(obj.AddFile("", false, Entry("D.ZIP", "d")));
    throw RunError(101, "injected");
  } catch (const RunError&) {
  }
  EXPECT_EQ(ReadText(area + "FILES.BBS"), "A.ZIP a\nB.ZIP        b\nC.ZIP        c\nD.ZIP        d\n");
}

}  // namespace
}  // namespace tvx
