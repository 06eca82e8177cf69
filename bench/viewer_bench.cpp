// Speed of the text viewer's search against a plain line-by-line read.
//
// A 50 MB text file of 60-byte lines is made whose last line alone holds the text
// searched for. The viewer runs on the memory console: "F", the text, Enter, Esc, so
// the search reads the whole file. Beside it the same file is read line by line
// through a text file with the viewer's 4096-byte buffer. Reported: search_s,
// plain_s, ratio (search time / plain time; the goal is 2 or less) and end_s, the
// time End takes on the same file (it reads only the last block).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "bench/report.h"
#include "common/fileio.h"
#include "common/testing/test_support.h"
#include "common/textpos.h"
#include "screen/console.h"
#include "screen/helpview.h"
#include "screen/keys.h"
#include "screen/screenutil.h"
#include "screen/toolkit.h"

namespace tvx {
namespace {

constexpr std::int64_t kFileBytes = 50LL * 1024 * 1024;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A memory console that never reports a waiting key, so the search runs to its end.
class ScriptConsole : public MemoryConsole {
 public:
  using MemoryConsole::MemoryConsole;
  bool KeyPressed() override { return false; }
  char ReadKey() override { return next_ < keys_.size() ? keys_[next_++] : '\x1b'; }
  void Script(std::string keys) {
    keys_ = std::move(keys);
    next_ = 0;
  }

 private:
  std::string keys_;
  std::size_t next_ = 0;
};

std::string MakeFile(const testing::TempDir& dir) {
  const std::string name = dir.file("big.txt");
  TextFile out(name, 65536);
  CheckIo(TextOpenWrite(out), name);
  std::string line;
  std::int64_t written = 0;
  for (std::int64_t n = 1; written < kFileBytes; ++n) {
    line = "Line " + std::to_string(n) + " of the generated text file, nothing to find";
    line.resize(58, '.');
    CheckIo(TextWriteLn(out, line), name);
    written += 60;
  }
  CheckIo(TextWriteLn(out, "The very last line holds the NeEdLe"), name);
  CheckIo(TextClose(out), name);
  return name;
}

void BM_ViewerSearch(benchmark::State& state) {
  for (auto _ : state) {
    testing::TempDir dir;
    const std::string name = MakeFile(dir);
    auto console = std::make_unique<ScriptConsole>(80, 25);
    ScriptConsole& con = *console;
    SetConsole(std::move(console));
    InitToolkit();

    TextFile plain(name, 4096);
    CheckIo(TextOpenRead(plain), name);
    std::string line;
    std::int64_t lines = 0;
    auto start = std::chrono::steady_clock::now();
    while (!TextEof(plain)) {
      TextReadLine(plain, line);
      ++lines;
    }
    const double plainTime = Seconds(start);
    CheckIo(TextClose(plain), name);
    benchmark::DoNotOptimize(lines);

    TextFile f(name, 4096);
    CheckIo(TextOpenRead(f), name);
    con.Script("fneedle\r\x1b");
    start = std::chrono::steady_clock::now();
    ViewText(f, 0, "Bench", false);
    const double searchTime = Seconds(start);

    con.Script(ExtKey(key::kEnd) + "\x1b");
    start = std::chrono::steady_clock::now();
    ViewText(f, 0, "Bench", false);
    const double endTime = Seconds(start);
    CheckIo(TextClose(f), name);
    SetConsole(nullptr);

    state.SetIterationTime(searchTime);
    state.counters["search_s"] = searchTime;
    state.counters["plain_s"] = plainTime;
    state.counters["ratio"] = plainTime > 0 ? searchTime / plainTime : 0;
    state.counters["end_s"] = endTime;
  }
}
BENCHMARK(BM_ViewerSearch)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tvx

int main(int argc, char** argv) {
  using tvx::bench::Goal;
  return tvx::bench::RunBenchmarks(argc, argv, {{"ratio", Goal::AtMost, 2}});
}
