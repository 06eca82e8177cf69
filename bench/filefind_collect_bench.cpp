// Collecting FileFind requests, in one run:
//  - CollectFileFindRequests over a JAM base of 25,000, 50,000 and 100,000 messages
//    holding 100 requests spread over it (the last near the end, so the whole index
//    is read), beside a plain read of the same index and headers;
//  - the same over a *.MSG folder of 2,500, 5,000 and 10,000 messages, beside a plain
//    read of every file.
// Printed: times, the ratio to the plain read (goal: within 2 times) and the growth
// exponent fitted between the smallest and the largest size (goal: about 1, linear).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/report.h"
#include "common/base/runerror.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/testing/test_support.h"
#include "config/datafiles.h"
#include "config/records/config.h"
#include "msgbase/jambase.h"
#include "msgbase/msgfile.h"
#include "robots/filefindcollect.h"

namespace tvx {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The target is removed first, so no file of the previous, smaller size survives in the work
// folder.
void CopyTree(const std::string& from, const std::string& to) {
  std::filesystem::remove_all(to);
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

// Writes an area list with a single area of the given kind and loads it, so the next collect run
// reads the base at `path`. It must be called again whenever the kind or the path changes.
void WriteAreas(const std::string& dir, std::uint8_t kind, const std::string& path) {
  AreaMGRRec a{};
  a.Name = "FIND";
  a.BaseType = kind;
  a.ReplyType = Null;
  a.BasePath = path;
  TAreasFile f;
  if (!f.CreateNew(dir) || !f.Add(a) || !f.Close()) throw RunError(101, "AREAS.TVX");
  LoadFileFindAreas();
}

// 100 requests among n messages: every (n / 100)th, the last at n - 1.
bool IsRequest(int i, int n) { return (i + 1) % (n / 100) == 0; }

// Needs n of at least 100: below that, n / 100 in IsRequest is 0 and the remainder is undefined.
void MakeJam(const std::string& dir, int n) {
  std::filesystem::create_directories(dir);
  // The four files of the base are created empty first, so Open is called on a base that already
  // exists.
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) std::ofstream(dir + "base" + ext);
  TJamBase b(dir + "base");
  if (!b.Open()) throw RunError(2, dir + "base");
  for (int i = 0; i < n; ++i) {
    TJamMessage m;
    m.From = "Sender " + std::to_string(i % 97);
    // With n = 25000 every 250th message is a request: i = 249, 499 and so on to 24999, exactly
    // the 100 that RunBench checks for.
    m.To = IsRequest(i, n) ? "TORVEX" : "All";
    m.Subject = IsRequest(i, n) ? "beta* /modem" : "Subject " + std::to_string(i);
    m.MsgId = "2:280/2 " + std::to_string(10000000 + i);
    m.OrigAddr = "2:280/2";
    m.Text = std::string(600, 'x') + "\r";
    if (!b.AddMessage(m)) throw RunError(101, dir + "base");
  }
}

void MakeMsgs(const std::string& dir, int n) {
  std::filesystem::create_directories(dir);
  TMsgDir d(dir);
  for (int i = 0; i < n; ++i) {
    TMsgMessage m;
    m.From = "Sender " + std::to_string(i % 97);
    m.To = IsRequest(i, n) ? "TORVEX" : "All";
    m.Subject = IsRequest(i, n) ? "beta* /modem" : "Subject " + std::to_string(i);
    m.Date = "31 Dec 25  10:00:00";
    // Here the message ID travels inside the text, as a control line opened by the byte 1 and
    // ended by a carriage return. The escape stops after 01 because M is not a hexadecimal digit.
    m.Text = "\x01MSGID: 2:280/2 " + std::to_string(10000000 + i) + "\r" + std::string(600, 'x') + "\r";
    if (d.AddMessage(m) == 0) throw RunError(101, dir);
  }
}

// Opening the base is part of the measured time. The message texts are not read, just the index
// records and the headers they point to.
double PlainJam(const std::string& base) {
  const auto t = Clock::now();
  TJamBase b(base);
  if (!b.OpenReadOnly()) throw RunError(2, base);
  std::size_t seen = 0;
  for (std::int32_t i = 0; i < b.Count(); ++i) {
    JamIdxRec x{};
    JamHdr h{};
    // A negative offset points to no header, so such an index record is passed over.
    if (b.ReadIdx(i, x) && x.HdrOffset >= 0 && b.ReadHdrAt(x.HdrOffset, h)) ++seen;
  }
  const double s = Seconds(t);
  // An empty result would make the ratio meaningless, so it is an error; the check comes after the
  // clock has been read.
  if (seen == 0) throw RunError(100, base);
  return s;
}

double PlainMsgs(const std::string& dir) {
  const auto t = Clock::now();
  std::size_t bytes = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    bytes += std::string(std::istreambuf_iterator<char>(in), {}).size();
  }
  const double s = Seconds(t);
  if (bytes == 0) throw RunError(100, dir);
  return s;
}

struct Row {
  int n;
  double ours, plain;
};

// Expects the rows in rising order of size and at least two different sizes, since the growth is
// taken between the first and the last and equal sizes would divide by log 1 = 0.
void Report(const char* what, const std::vector<Row>& rows) {
  for (const Row& r : rows)
    std::printf("%-5s %7d messages: collect %8.3f s, plain read %8.3f s, ratio %5.2f\n", what, r.n, r.ours,
                r.plain, r.ours / r.plain);
  const Row& a = rows.front();
  const Row& b = rows.back();
  // From 25,000 to 100,000 messages the size grows 4 times; a time going from 2 s to 8 s then
  // gives log 4 / log 4 = 1.
  const double growth = std::log(b.ours / a.ours) / std::log(1.0 * b.n / a.n);
  std::printf("%-5s growth exponent %.2f (plain %.2f)\n", what, growth,
              std::log(b.plain / a.plain) / std::log(1.0 * b.n / a.n));
  // The result name leaves out the "*." of the folder kind, giving Collect.JAM and Collect.MSG.
  bench::Result(std::string("Collect.") + (what[0] == '*' ? "MSG" : what), b.ours / b.plain,
                bench::Goal::AtMost, 2, bench::Exponent(growth), growth <= bench::kAboutLinear);
}

int RunBench() {
  testing::TempDir dir;
  TORVEXcfg cfg{};
  cfg.WorkPath = dir.dir();
  cfg.Akas[0] = {2, 280, 1, 0};
  Cfg = &cfg;
  SetupDir = dir.dir();
  SetLogConsole({[](std::string_view) {}, [] { return true; }, [](std::uint8_t) {}, [] {}});

  std::vector<Row> jam, msgs;
  for (int n : {25000, 50000, 100000}) {
    const std::string master = dir.file("jam" + std::to_string(n)) + "/";
    MakeJam(master, n);
    const double plain = PlainJam(master + "base");
    const std::string work = dir.file("jamwork") + "/";
    // The collect run gets its own copy, so whatever it changes does not touch the master; copying
    // and loading the area list happen before the clock starts.
    CopyTree(master, work);
    WriteAreas(dir.dir(), Jam, work + "base");
    const auto t = Clock::now();
    CollectFileFindRequests();
    const double ours = Seconds(t);
    // The list is global, so this also shows that the requests of the previous size are gone: if
    // they had stayed, the second round would find 200.
    if (FileFindRequests.size() != 100) throw RunError(100, "JAM requests");
    jam.push_back({n, ours, plain});
  }
  for (int n : {2500, 5000, 10000}) {
    const std::string master = dir.file("msg" + std::to_string(n)) + "/";
    MakeMsgs(master, n);
    const double plain = PlainMsgs(master);
    const std::string work = dir.file("msgwork") + "/";
    CopyTree(master, work);
    // For this kind the area path is the folder itself, while the JAM area above names the files'
    // common stem, `base`, without an extension.
    WriteAreas(dir.dir(), Msg, work);
    const auto t = Clock::now();
    CollectFileFindRequests();
    const double ours = Seconds(t);
    if (FileFindRequests.size() != 100) throw RunError(100, "*.MSG requests");
    msgs.push_back({n, ours, plain});
  }
  Report("JAM", jam);
  Report("*.MSG", msgs);
  FileFindState.Reset();
  ResetLogConsole();
  Cfg = nullptr;
  return 0;
}

}  // namespace
}  // namespace tvx

int main() { return tvx::bench::RunPlain(tvx::RunBench); }
