// Speed of netmail posting and of *.MSG packing against plain file loops.
//
// Posting: 20,000 one-part netmails (header, a message text of one line, kludges
// with a MSGID serial from the shared counter file, a numbered file written under a
// temporary name and put in place without replacing anything) into an empty folder,
// in one posting session as a program posting many messages makes them, beside a
// plain loop writing the same bytes into 20,000 new files. Reported:
// post_msgs_per_s, plain_files_per_s and ratio = post / plain; the goal is 0.5 or more.
// Packing: TMsgDir.Pack of 20,000 messages to 10,000 with renumbering, beside a plain
// loop erasing and renaming the same files; the goal is a ratio (pack time / plain
// time) of 3 or less.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bench/report.h"
#include "common/platform.h"
#include "common/testing/test_support.h"
#include "config/records/config.h"
#include "msgbase/msgfile.h"
#include "msgbase/netmail.h"
#include "msgbase/posting.h"

namespace tvx {
namespace {

constexpr int kMessages = 20000;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

netaddress Addr(std::uint16_t net, std::uint16_t node) {
  netaddress a{};
  a.zone = 2;
  a.net = net;
  a.node = node;
  return a;
}

// A configuration whose netmail folder and work directory lie in dir.
std::unique_ptr<TORVEXcfg> BenchConfig(const testing::TempDir& dir) {
  auto cfg = std::make_unique<TORVEXcfg>();
  std::filesystem::create_directory(dir.file("netmail"));
  std::filesystem::create_directory(dir.file("work"));
  cfg->NetmailOutPath = dir.dir() + "netmail/";
  cfg->WorkPath = dir.dir() + "work/";
  cfg->OutboundPath = dir.dir() + "work/";
  Cfg = cfg.get();
  SetupDir = dir.dir();
  return cfg;
}

void WritePlain(const std::string& name, const std::vector<char>& bytes) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  ::close(fd);
}

void BM_PostNetmail(benchmark::State& state) {
  double postTime = 0, plainTime = 0;
  for (auto _ : state) {
    testing::TempDir dir;
    auto cfg = BenchConfig(dir);
    MessageState = MessageStateRec{};
    PacketRecord h;
    InitMessageHeader(h, Addr(280, 100), Addr(280, 200), "Benchmark", "Someone", "Sysop");
    auto t0 = std::chrono::steady_clock::now();
    BeginPostingSession();
    for (int i = 0; i < kMessages; ++i) {
      MessageText t;
      OpenMessageText(t);
      AddMessageText(t, "One line of the benchmark's netmail text.\r");
      if (!PostMessage(h, t, false, Msg, true, -1, true, 0)) std::abort();
    }
    EndPostingSession();
    const double t = Seconds(t0);
    postTime += t;
    state.SetIterationTime(t);

    // The same bytes as plain new files.
    const auto sample = testing::ReadAll(dir.file("netmail/1.MSG"));
    const std::vector<char> bytes(sample.begin(), sample.end());
    std::filesystem::create_directory(dir.file("plain"));
    t0 = std::chrono::steady_clock::now();
    for (int i = 1; i <= kMessages; ++i) WritePlain(dir.file("plain/" + std::to_string(i) + ".MSG"), bytes);
    plainTime += Seconds(t0);
    Cfg = nullptr;
  }
  const double n = static_cast<double>(state.iterations()) * kMessages;
  state.counters["post_msgs_per_s"] = postTime > 0 ? n / postTime : 0;
  state.counters["plain_files_per_s"] = plainTime > 0 ? n / plainTime : 0;
  state.counters["ratio"] = postTime > 0 ? plainTime / postTime : 0;
}
BENCHMARK(BM_PostNetmail)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// 20,000 messages with every other number missing: 1, 3, 5, ... 39,999 kept; the
// lowest 10,000 are purged by count and the rest numbered from 1.
void FillFolder(const std::string& dir, const std::vector<char>& bytes) {
  for (int i = 1; i <= kMessages; ++i) WritePlain(dir + std::to_string(2 * i - 1) + ".MSG", bytes);
}

void BM_PackRenumber(benchmark::State& state) {
  std::vector<char> bytes(190, 0);
  const std::string text = "A message of the packing benchmark.\r";
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(0);
  double packTime = 0, plainTime = 0;
  for (auto _ : state) {
    testing::TempDir dir;
    FillFolder(dir.dir(), bytes);
    auto t0 = std::chrono::steady_clock::now();
    TMsgPackStats stats;
    TMsgDir(dir.dir()).Pack(stats, 0, 0, 0, kMessages / 2, true, false);
    const double t = Seconds(t0);
    if (stats.Kept != kMessages / 2) std::abort();
    packTime += t;
    state.SetIterationTime(t);

    testing::TempDir plain;
    FillFolder(plain.dir(), bytes);
    t0 = std::chrono::steady_clock::now();
    for (int i = 1; i <= kMessages; ++i) {
      const std::string name = plain.dir() + std::to_string(2 * i - 1) + ".MSG";
      if (i <= kMessages / 2) ::unlink(name.c_str());
      else ::rename(name.c_str(), (plain.dir() + std::to_string(i - kMessages / 2) + ".MSG").c_str());
    }
    plainTime += Seconds(t0);
  }
  state.counters["pack_s"] = packTime / static_cast<double>(state.iterations());
  state.counters["plain_s"] = plainTime / static_cast<double>(state.iterations());
  state.counters["ratio"] = plainTime > 0 ? packTime / plainTime : 0;
}
BENCHMARK(BM_PackRenumber)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

int main(int argc, char** argv) {
  using tvx::bench::Goal;
  return tvx::bench::RunBenchmarks(argc, argv,
                                   {{"ratio", Goal::AtLeast, 0.5, benchmark::oNone, "BM_PostNetmail"},
                                    {"ratio", Goal::AtMost, 3, benchmark::oNone, "BM_PackRenumber"}});
}
