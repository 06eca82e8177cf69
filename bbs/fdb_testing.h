// What the tests of the BBS file databases share: hand-laid record bytes, the
// databases registered for the test only, and a seeded model run of additions,
// re-additions and removals checked against an in-memory list.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bbs/bbsobj_testing.h"
#include "bbs/fdbcommon.h"
#include "common/dates.h"
#include "common/platform.h"
#include "common/strings.h"

namespace tvx::testing {

using Bytes = std::vector<std::uint8_t>;

// Record bytes laid out by hand.
struct Layout {
  Bytes b;
  explicit Layout(std::size_t n, std::uint8_t fill = 0) : b(n, fill) {}
  Layout& Raw(std::size_t at, std::string_view s) {
    std::memcpy(b.data() + at, s.data(), s.size());
    return *this;
  }
  Layout& Str(std::size_t at, std::string_view s) {  // length byte, then the text
    b[at] = static_cast<std::uint8_t>(s.size());
    return Raw(at + 1, s);
  }
  Layout& Byte(std::size_t at, std::uint8_t v) {
    b[at] = v;
    return *this;
  }
  Layout& Word(std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    return *this;
  }
  Layout& Long(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    return *this;
  }
};

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline Bytes Slice(const Bytes& b, std::size_t at, std::size_t n) {
  if (at > b.size()) return {};
  n = std::min(n, b.size() - at);
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// Local midnight of a date, packed.
inline std::int32_t PackedDay(std::uint16_t y, std::uint16_t m, std::uint16_t d) {
  std::int32_t p = 0;
  PackFileTime(MakeDateTime(y, m, d), p);
  return p;
}

// DOS date word of a date, minus 33: the BBS date word, laid out by hand.
constexpr std::uint16_t DateWord(unsigned y, unsigned m, unsigned d) {
  return static_cast<std::uint16_t>((((y - 1980) << 9) | (m << 5) | d) - 33);
}

// What a kind keeps of an entry, for the model.
struct KindModel {
  bool keepsSize = true;
  bool keepsDate = true;
  std::function<std::string(const std::string&)> storedDesc;  // the description as read back
  bool updatesInPlace = false;  // a re-added entry keeps its place
  bool newFirst = false;        // a new entry goes before the others
};

class FdbFixture : public BbsObjFixture {
 protected:
  void SetUp() override {
    BbsObjFixture::SetUp();
    RegisterFileDatabases();
    // Local time is UTC: seconds since 1970 of local times are the clock's own.
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) oldTz_ = tz;
    setenv("TZ", "UTC0", 1);
    tzset();
    oldClock_ = SetClockSource([] { return ClockReading{kNow, 0}; });
    Cfg->FromNameStyle = 1;
    Cfg->SysopName = "Sys Op";
  }
  void TearDown() override {
    SetClockSource(oldClock_);
    if (hadTz_)
      setenv("TZ", oldTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    ClearFileDatabases();
    BbsObjFixture::TearDown();
  }

  static constexpr std::int64_t kNow = 1748779200;  // 2025-06-01 12:00 UTC: every "now"
  ClockSource oldClock_ = nullptr;
  std::string oldTz_;
  bool hadTz_ = false;

  struct DbArea {
    std::string path, reference;
    std::uint16_t number = 1, bbsNumber = 1;
    std::int32_t extra1 = 0, extra2 = 0;
  };
  // FILEAREA.TVX of BBS type `type` with BBS directories 1 .. 3 and the areas.
  void WriteAreas(std::uint8_t type, const std::vector<DbArea>& areas, const std::string& dir1,
                  const std::string& dir2 = "", const std::string& dir3 = "") {
    FileAreaHeader hdr{};
    hdr.BbsType = type;
    hdr.CompilePath = dir1;
    hdr.BbsPath = dir2;
    hdr.BbsPath2 = dir3;
    Bytes bytes(RecordBytes(hdr).begin(), RecordBytes(hdr).end());
    for (const DbArea& a : areas) {
      FileAreaRecord rec{};
      rec.Path = a.path;
      rec.Name = "Area";
      rec.AreaRef = a.reference;
      rec.Number = a.number;
      rec.BbsNumber = a.bbsNumber;
      rec.Extra1 = a.extra1;
      rec.Extra2 = a.extra2;
      rec.PathCrc = static_cast<std::int32_t>(StrCRC32(a.path));
      const auto r = RecordBytes(rec);
      bytes.insert(bytes.end(), r.begin(), r.end());
    }
    WriteAll(dir_.file(kFileAreaFileName), bytes);
    FileAreaList.Reset();
    ASSERT_EQ(OpenFileAreaFile(false), FileErrorType::Ok);
  }

  std::unique_ptr<FilesBBSobj> OpenDb(const std::string& area, bool create = true) {
    auto obj = std::make_unique<FilesBBSobj>();
    obj->Init(area, true, false, create);
    EXPECT_TRUE(obj->Open());
    return obj;
  }

  // Every entry FindFirst("*.*") / FindNext give.
  static std::vector<filerecord> Listed(FilesBBSobj& obj) {
    std::vector<filerecord> all;
    auto e = std::make_unique<filerecord>();
    for (obj.FindFirst("*.*", *e); obj.FindStatus == 0; obj.FindNext(*e)) all.push_back(*e);
    return all;
  }

  // The names in a directory, sorted.
  static std::vector<std::string> DirNames(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The BBS date word of today, laid out by hand.
  static std::uint16_t TodayWord() {
    datetime now{};
    GetNow(now);
    return DateWord(now.Year, now.Month, now.Day);
  }

  // A seeded run of additions, re-additions (in another case) and removals through
  // GetFileDescription; after each step the database lists the model's entries.
  void RunModel(const std::string& area, const KindModel& kind, unsigned seed, int steps,
                       const std::function<std::unique_ptr<FilesBBSobj>()>& open) {
    struct Live {
      std::string name, desc;
      std::int32_t size, date;
    };
    std::vector<Live> model;
    std::mt19937 rng(seed);
    const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int step = 0; step < steps; ++step) {
      const int what = pick(3);
      std::string name = "F" + std::to_string(pick(10)) + ".ZIP";
      if (pick(2) == 0) name = LowStr(name);
      if (what < 2) {
        const std::string desc = "Line " + std::to_string(step) + "\rsecond " + std::to_string(pick(1000)) + "\rthird";
        const std::int32_t size = pick(100000);
        const std::int32_t date = PackedDay(static_cast<std::uint16_t>(1990 + pick(30)), static_cast<std::uint16_t>(1 + pick(12)),
                                            static_cast<std::uint16_t>(1 + pick(28)));
        auto obj = open();
        ASSERT_TRUE(obj->AddFile("", false, Entry(name, desc, size, date)));
        const auto same = std::find_if(model.begin(), model.end(), [&](const Live& l) { return UpStr(l.name) == UpStr(name); });
        if (kind.updatesInPlace && same != model.end()) {
          *same = {name, desc, size, date};
        } else {
          if (same != model.end()) model.erase(same);
          if (kind.newFirst)
            model.insert(model.begin(), {name, desc, size, date});
          else
            model.push_back({name, desc, size, date});
        }
      } else {
        auto desc = std::make_unique<StringRecord>();
        const bool had = std::any_of(model.begin(), model.end(), [&](const Live& l) { return UpStr(l.name) == UpStr(name); });
        EXPECT_EQ(GetFileDescription(*desc, area, name, true, true), had) << name;
        std::erase_if(model, [&](const Live& l) { return UpStr(l.name) == UpStr(name); });
      }
      auto obj = open();
      const std::vector<filerecord> listed = Listed(*obj);
      ASSERT_EQ(listed.size(), model.size()) << "step " << step;
      for (std::size_t i = 0; i < model.size(); ++i) {
        EXPECT_EQ(listed[i].Name.str(), model[i].name) << "step " << step;
        if (kind.keepsSize) {
          EXPECT_EQ(listed[i].Size, model[i].size);
        }
        if (kind.keepsDate) {
          EXPECT_EQ(listed[i].Date, model[i].date);
        }
        EXPECT_EQ(std::string(TextView(listed[i].Desc)), kind.storedDesc(model[i].desc)) << "step " << step;
      }
    }
  }

  // Adds F0.ZIP .. F<n-1>.ZIP, the names a batched run uses, through `obj`.
  static void AddNumbered(FilesBBSobj& obj, int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(obj.AddFile("", false, Entry("F" + std::to_string(i) + ".ZIP", "before")));
  }
  // Removes the entry of `name` through `obj` alone, as a batched run does.
  static bool RemoveThrough(FilesBBSobj& obj, const std::string& name) {
    obj.AddRemoveName(name);
    obj.Current = filerecord{};
    const bool ok = obj.WriteEntry(false);
    obj.ClearRemoveNames();
    return ok;
  }
  // From now on the temporary files the databases make are counted here.
  static int& CountTemporaryFiles() {
    static int made = 0;
    made = 0;
    Fdb.createTemp = [](std::string_view prefix, std::string& name) {
      ++made;
      return CreateTempFile(prefix, name);
    };
    return made;
  }

  // Every file below the test directory, by its path there, with its bytes.
  std::map<std::string, Bytes> TreeBytes() const {
    std::map<std::string, Bytes> tree;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path()))
      if (e.is_regular_file()) tree[std::filesystem::relative(e.path(), dir_.path()).string()] = ReadAll(e.path());
    return tree;
  }
  // Makes the files below the test directory those of `tree` again.
  void RestoreTree(const std::map<std::string, Bytes>& tree) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path()))
      if (e.is_regular_file()) files.push_back(e.path());
    for (const auto& f : files) std::filesystem::remove(f);
    for (const auto& [name, bytes] : tree) WriteAll(dir_.file(name), bytes);
  }

  // A seeded run of additions, re-additions (in another case) and removals among
  // `names` names, first with an object a step, then from the same files again in
  // one batch of one object: both leave the same bytes in every file.
  void ExpectBatchedRunMatches(unsigned seed, int steps, int names,
                               const std::function<std::unique_ptr<FilesBBSobj>()>& open) {
    const std::map<std::string, Bytes> start = TreeBytes();
    const auto run = [&](FilesBBSobj* batched) {
      std::mt19937 rng(seed);
      const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
      for (int step = 0; step < steps; ++step) {
        const bool add = pick(3) < 2;
        std::string name = "F" + std::to_string(pick(names)) + ".ZIP";
        if (pick(2) == 0) name = LowStr(name);
        std::unique_ptr<FilesBBSobj> own;
        FilesBBSobj* obj = batched;
        if (obj == nullptr) {
          own = open();
          obj = own.get();
        }
        if (add) {
          const std::string desc = "Line " + std::to_string(step) + "\rsecond " + std::to_string(pick(1000)) +
                                   "\rthird " + std::string(static_cast<std::size_t>(pick(120)), 'x');
          const std::int32_t date = PackedDay(static_cast<std::uint16_t>(1990 + pick(30)),
                                              static_cast<std::uint16_t>(1 + pick(12)),
                                              static_cast<std::uint16_t>(1 + pick(28)));
          ASSERT_TRUE(obj->AddFile("", false, Entry(name, desc, pick(100000), date))) << "step " << step;
        } else {
          ASSERT_TRUE(RemoveThrough(*obj, name)) << "step " << step;
        }
      }
    };
    run(nullptr);
    if (HasFatalFailure()) return;
    const std::map<std::string, Bytes> single = TreeBytes();
    RestoreTree(start);
    {
      auto obj = open();
      obj->BeginBatch();
      ASSERT_TRUE(obj->InBatch());
      run(obj.get());
      if (HasFatalFailure()) return;
      ASSERT_TRUE(obj->EndBatch());
    }
    const std::map<std::string, Bytes> batched = TreeBytes();
    ASSERT_EQ(batched.size(), single.size());
    for (const auto& [name, bytes] : single) {
      const auto it = batched.find(name);
      ASSERT_NE(it, batched.end()) << name;
      EXPECT_EQ(it->second, bytes) << name << " differs after the batched run";
    }
  }
};

}  // namespace tvx::testing
