// Answering FileFind requests, in one run: FILES.BBS areas of 500 entries each
// (descriptions of 1 to 10 lines), 50 / 100 / 200 areas (25,000 to 100,000 entries)
// with 10 requests, and 200 areas with 1, 10 and 100 requests of 1 to 12
// alternatives, reply kind Null (rendered, not stored): AnswerFileFindRequests beside
// a plain grep-like scan of the same files (read each FILES.BBS, split its entries,
// upper-case, the same text terms by memmem and the same masks).
// Printed: times, the ratio (goal: within 3 times) and the growth exponents in entries
// and in requests x terms (goal: about 1, linear).
#include <string.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bbs/fdbcommon.h"
#include "bbs/filesbbshandler.h"
#include "bench/report.h"
#include "common/base/runerror.h"
#include "common/crc32.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/strings.h"
#include "common/testing/test_support.h"
#include "common/wildcard.h"
#include "config/datafiles.h"
#include "config/filearea.h"
#include "config/records/config.h"
#include "robots/filefindanswer.h"
#include "robots/filefindcollect.h"

namespace tvx {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The seed is fixed and each user makes its own generator, so every call replays the same numbers
// and the runs stay comparable. The 32-bit unsigned product wraps by definition, which serves as
// the modulus.
struct Lcg {
  std::uint32_t s = 4711;
  std::uint32_t Next() { return s = s * 1103515245u + 12345u; }
};

// The number of words, 14, is repeated as `% 14` in MakeAreas and Subjects; change all three
// together, or an index runs past the array.
const char* const kWords[] = {"UTILITY", "MODEM",   "EDITOR",   "GAME", "DOS",     "WINDOWS", "ARCHIVE",
                              "VIRUS",   "SCANNER", "TERMINAL", "FONT", "PICTURE", "SOUND",   "DRIVER"};

std::string AreaDir(const std::string& root, int n) { return root + "area" + std::to_string(n) + "/"; }

// Writes areas 1 to `areas` and the area list, then reopens the list. The generator starts afresh
// on each call, so the first 50 areas have the same text in the runs of 50, 100 and 200 areas and
// only the added ones differ.
void MakeAreas(const std::string& root, int areas) {
  Lcg rng;
  FileAreaHeader hdr{};
  hdr.HighestArea = static_cast<std::uint16_t>(areas);
  std::vector<std::uint8_t> bytes(RecordBytes(hdr).begin(), RecordBytes(hdr).end());
  for (int a = 1; a <= areas; ++a) {
    const std::string dir = AreaDir(root, a);
    std::filesystem::create_directories(dir);
    std::string list;
    for (int e = 0; e < 500; ++e) {
      char name[32];
      // Three digits of area and four of entry make an 8.3 name: area 7, entry 42 gives
      // F0070042.ZIP. The masks built in Subjects depend on this layout.
      std::snprintf(name, sizeof name, "F%03d%04d.ZIP", a, e);
      list += std::string(name) + " " + std::to_string(1000 + rng.Next() % 100000) + " 01-02-03 ";
      const int lines = 1 + static_cast<int>(rng.Next() % 10);
      for (int l = 0; l < lines; ++l) {
        // Lines after the first start with '+', the ContinuationChar set in RunBench; Plain relies
        // on the same mark to keep a description with its entry.
        if (l) list += "+";
        for (int w = 0; w < 6; ++w) list += std::string(kWords[rng.Next() % 14]) + (w < 5 ? " " : "");
        list += "\n";
      }
    }
    // The temporary stream is closed at the end of the statement, so the listing is complete on
    // disk before anything reads it.
    std::ofstream(dir + "FILES.BBS") << list;
    FileAreaRecord rec{};
    rec.Path = dir;
    rec.Name = "Area " + std::to_string(a);
    rec.Number = static_cast<std::uint16_t>(a);
    rec.PathCrc = static_cast<std::int32_t>(StrCRC32(dir));
    bytes.insert(bytes.end(), RecordBytes(rec).begin(), RecordBytes(rec).end());
  }
  std::ofstream(root + kFileAreaFileName, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The list is global and MakeAreas runs once for each size, so the old one is dropped before the
  // newly written file is opened.
  FileAreaList.Reset();
  if (OpenFileAreaFile(false) != FileErrorType::Ok) throw RunError(2, kFileAreaFileName);
}

// The subjects: alternatives of rare text pairs and masks that match few files.
std::vector<std::string> Subjects(int requests) {
  Lcg rng;
  std::vector<std::string> out;
  for (int r = 0; r < requests; ++r) {
    // The number of alternatives cycles from 1 to 12: request 0 has 1, request 11 has 12 and
    // request 12 has 1 again. Ten requests thus hold 55 alternatives, a hundred hold 634.
    const int alternatives = 1 + r % 12;
    std::string s;
    for (int k = 0; k < alternatives; ++k) {
      if (k % 2) {
        // In the listings a word is followed by a space or a line end, so a word with X added,
        // such as MODEMX, occurs in none of them and a search for it has to go through the whole
        // entry.
        s += "/" + std::string(kWords[rng.Next() % 14]) + "X ";
      } else {
        char mask[32];
        // The last two digits are the first two of the entry number: F00704*.ZIP covers entries
        // 400 to 499 of area 7. Entries stop at 499, so values from 05 up match nothing, nor do
        // area numbers above the number of areas made.
        std::snprintf(mask, sizeof mask, "F%03u%02u*.ZIP ", 1 + rng.Next() % 200, rng.Next() % 100);
        s += mask;
      }
    }
    out.push_back(s);
  }
  return out;
}

// Queues one request for each subject in the global list and times the answering alone; building
// the requests stays outside the clock.
double Answer(const std::vector<std::string>& subjects) {
  for (const std::string& s : subjects) {
    auto r = std::make_unique<FileFindRequest>();
    r->FromName = "Joe User";
    r->Subject = s;
    r->AreaIndex = 1;
    r->Origin = {2, 280, 2, 0};
    FileFindRequests.push_back(std::move(r));
  }
  const auto t = Clock::now();
  AnswerFileFindRequests();
  return Seconds(t);
}

// The grep-like scan: the same terms, the same files, no handler.
double Plain(const std::string& root, int areas, const std::vector<std::string>& subjects) {
  // The terms are parsed before the clock starts, so the plain time holds just the reading,
  // splitting and matching.
  std::vector<FileFindRequest> parsed(subjects.size());
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    parsed[i].Subject = subjects[i];
    ParseFileFindTerms(parsed[i]);
  }
  const auto t = Clock::now();
  std::size_t hits = 0;
  for (int a = 1; a <= areas; ++a) {
    std::ifstream in(AreaDir(root, a) + "FILES.BBS", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find("\n", pos);
      // A line end followed by '+' lies inside an entry, so the search moves on to the next one.
      // An entry of three lines is therefore cut at its third line end, and the text terms see the
      // whole description.
      while (end != std::string::npos && end + 1 < text.size() && text[end + 1] == '+')
        end = text.find("\n", end + 1);
      if (end == std::string::npos) end = text.size();
      const std::string entry = UpStr(std::string_view(text).substr(pos, end - pos));
      const std::string name = entry.substr(0, entry.find(' '));
      for (const FileFindRequest& r : parsed)
        for (std::uint8_t s = 0; s < r.TermCount; ++s) {
          // The terms chained in one slot must all match, while the slots are alternatives of
          // which one is enough. The break leaves the loop over the slots, so an entry counts at
          // most once for each request.
          bool all = true;
          for (const FileFindTerm* term = r.Terms[s].get(); term && all; term = term->Next.get())
            all = term->Kind == kFileFindMask
                      ? MatchWildcard(term->Text, name)
                      : memmem(entry.data(), entry.size(), term->Text.data(), term->Text.size()) != nullptr;
          if (all) {
            ++hits;
            break;
          }
        }
      pos = end + 1;
    }
  }
  const double s = Seconds(t);
  // Printing the count also keeps the result of the scan in use, so the matching cannot be
  // optimized away.
  std::printf("  (plain scan: %zu matches)\n", hits);
  return s;
}

void Row(const char* what, int entries, int requests, int terms, double ours, double plain) {
  std::printf("%-9s %6d entries %3d requests %4d terms: answer %7.3f s, plain %7.3f s, ratio %5.2f\n", what,
              entries, requests, terms, ours, plain, ours / plain);
}

// Counts the slots the parser filled, not the alternatives written into the subjects, so the
// growth is fitted to what is really searched for.
int Terms(const std::vector<std::string>& subjects) {
  int n = 0;
  for (const auto& s : subjects) {
    FileFindRequest r;
    r.Subject = s;
    ParseFileFindTerms(r);
    n += r.TermCount;
  }
  return n;
}

int RunBench() {
  testing::TempDir dir;
  TORVEXcfg cfg{};
  cfg.WorkPath = dir.dir();
  cfg.TemplatePath = dir.dir();
  cfg.ContinuationChar = '+';
  cfg.Akas[0] = {2, 280, 1, 0};
  // Cfg points to a local here, so it is cleared at the end of the function, before cfg is
  // destroyed.
  Cfg = &cfg;
  SetupDir = dir.dir();
  SetLogConsole({[](std::string_view) {}, [] { return true; }, [](std::uint8_t) {}, [] {}});
  RegisterFileDatabases();
  RegisterFDBHandlers();
  std::ofstream(dir.file("FILEFIND.apl")) << "@FILEBEGIN\n@FILENAME @FILESIZE\n@END\n";
  AreaMGRRec a{};
  a.Name = "FIND";
  a.BaseType = Msg;
  a.ReplyType = Null;
  a.Limit = 15;
  // All 200 area numbers are included from the start, so the same record serves the runs with 50
  // and 100 areas too.
  for (std::uint16_t n = 1; n <= 200; ++n) a.Areas.include(n);
  {
    // The file is closed before LoadFileFindAreas is called, and a failure in any of the three
    // steps ends the run.
    TAreasFile f;
    if (!f.CreateNew(dir.dir()) || !f.Add(a) || !f.Close()) throw RunError(101, "AREAS.TVX");
  }
  LoadFileFindAreas();

  // The variable just has to exist; even an empty value selects this path.
  if (std::getenv("FILEFIND_BENCH_ONE")) {  // one request over 200 areas, for a profiler
    MakeAreas(dir.dir(), 200);
    std::printf("one request: %.3f s\n", Answer(Subjects(1)));
    return 0;
  }
  double first = 0, last = 0, lastRatio = 0;
  const std::vector<std::string> ten = Subjects(10);
  for (int areas : {50, 100, 200}) {
    MakeAreas(dir.dir(), areas);
    const double plain = Plain(dir.dir(), areas, ten);
    const double ours = Answer(ten);
    Row("entries", areas * 500, 10, Terms(ten), ours, plain);
    if (areas == 50) first = ours;
    last = ours;
    lastRatio = ours / plain;
  }
  // The 4.0 is the step in size, 200 / 50 areas, and must follow the sizes in the loop above. A
  // time going from 1 s to 4 s gives 1.00, from 1 s to 8 s gives 1.50.
  const double entryGrowth = std::log(last / first) / std::log(4.0);
  std::printf("growth exponent in entries: %.2f\n", entryGrowth);
  bench::Result("Answer.entries", lastRatio, bench::Goal::AtMost, 3, bench::Exponent(entryGrowth),
                entryGrowth <= bench::kAboutLinear);
  double t1 = 0, tn = 0;
  int terms1 = 0, termsN = 0;
  // These runs use the 200 areas the last round of the loop above left on disk, hence the fixed
  // 100000 entries; the two loops cannot swap places.
  for (int requests : {1, 10, 100}) {
    const std::vector<std::string> subjects = Subjects(requests);
    const double plain = Plain(dir.dir(), 200, subjects);
    const double ours = Answer(subjects);
    const int terms = Terms(subjects);
    Row("requests", 100000, requests, terms, ours, plain);
    if (requests == 1) {
      t1 = ours;
      terms1 = terms;
    }
    tn = ours;
    termsN = terms;
    lastRatio = ours / plain;
  }
  // The factor 1.0 forces a floating-point division. With 1 term growing to 600 and the time
  // growing 60-fold, the exponent is ln 60 / ln 600, about 0.64.
  const double termGrowth = std::log(tn / t1) / std::log(1.0 * termsN / terms1);
  std::printf("growth exponent in requests x terms: %.2f (the fixed cost of reading the base included)\n",
              termGrowth);
  bench::Result("Answer.requests", lastRatio, bench::Goal::AtMost, 3, bench::Exponent(termGrowth),
                termGrowth <= bench::kAboutLinear);
  ResetLogConsole();
  Cfg = nullptr;
  return 0;
}

}  // namespace
}  // namespace tvx

int main() { return tvx::bench::RunPlain(tvx::RunBench); }
