// A seeded random run of additions, removals and re-adds through the description
// object, checked after every step against a plain line-by-line model of the
// placement rule, and run once more in one batch for the same bytes.
#include <gtest/gtest.h>

#include <initializer_list>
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
