// A seeded random run of additions, removals and re-adds through the description
// object, checked after every step against a plain line-by-line model of the
// placement rule, and run once more in one batch for the same bytes.
#include <gtest/gtest.h>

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
                                      const std::vector<std::string>& newLines) {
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
    const std::string n = UpStr(ListingNameWord(piece, 0));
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

class PlacementModelTest : public testing::BbsObjFixture {};

TEST_F(PlacementModelTest, RandomRunMatchesTheModelBatchedOrNot) {
  const std::string area = Dir("area");
  const std::string start =
      "Archive of the area\n\nB3.ZIP old\n+more\nREADME first\n+note\nC1.ZIP c\n\nGames section\nA5.ZIP a\n";
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const std::vector<Step> steps = RandomSteps(seed, 150);
    WriteAll(area + "FILES.BBS", start);
    std::vector<std::string> model = {
        "Archive of the area", "", "B3.ZIP old", "+more", "README first", "+note", "C1.ZIP c", "", "Games section",
        "A5.ZIP a"};
    {
      FilesBBSobj obj;
      obj.Init(area, false, false, false);
      ASSERT_TRUE(obj.Open());
      int n = 0;
      for (const Step& s : steps) {
        SCOPED_TRACE(n++);
        if (s.removal) {
          obj.Current = filerecord{};
          obj.AddRemoveName(s.name);
          ASSERT_TRUE(obj.WriteEntry(false));
          obj.ClearRemoveNames();
          model = ModelRewrite(model, {s.name}, "", "", false, {});
        } else {
          const filerecord e = Entry(s.name, s.desc);
          ASSERT_TRUE(obj.AddFile(s.pattern, s.appendAtEnd, e));
          const auto lines = WriteNewEntry(e, 0, "", ConfiguredListingSettings());
          model = ModelRewrite(model, {s.name}, s.name, s.pattern, s.appendAtEnd, lines);
        }
        ASSERT_EQ(ReadText(area + "FILES.BBS"), Join(model));
      }
    }
    const std::string unbatched = ReadText(area + "FILES.BBS");

    WriteAll(area + "FILES.BBS", start);
    FilesBBSobj obj;
    obj.Init(area, false, false, false);
    ASSERT_TRUE(obj.Open());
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
      EXPECT_EQ(ReadText(area + "FILES.BBS"), start);  // nothing written inside the batch
    }
    EXPECT_EQ(ReadText(area + "FILES.BBS"), unbatched);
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
