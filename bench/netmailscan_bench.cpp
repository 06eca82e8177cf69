// Speed of the netmail pass: ScanNetmail over N stored netmail messages (*.MSG, up to
// 10,000) in transit through this system, which it reads and leaves (no route, no
// copy, no robot), beside a plain walk of the same folder: the names read, then
// each file opened, its 190 header bytes read and closed.
//
// Beside it, for the reading of the figures, the same walk through the message
// base's own listing and open (library_per_s): what no pass can do without.
// Counters: msgs_per_s (ours), plain_per_s, ratio (our time over the plain walk's,
// goal within 2 times), and the growth of our time in N fitted (goal N log N or
// better).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/plainwrite.h"
#include "bench/report.h"
#include "common/address.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/testing/test_support.h"
#include "config/datafiles_testing.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "msgbase/msgfile.h"
#include "robots/netmailscan.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using bench::Seconds;

// n messages 1.MSG .. n.MSG from 2:280/5 to 2:280/7 (neither ours), each about a
// kilobyte with INTL and MSGID.
void MakeMessages(const std::string& dir, int n) {
  fs::create_directories(dir);
  std::string body;
  while (body.size() < 900) body += "A line of a netmail message passing through, of some length.\r";
  for (int i = 1; i <= n; ++i) {
    TMsgMessage m;
    m.From = "Remote Sysop";
    m.To = "Some One";
    m.Subject = "Message " + std::to_string(i);
    m.Date = "10 Mar 26  12:00:00";
    m.OrigZone = m.DestZone = 2;
    m.OrigNet = m.DestNet = 280;
    m.OrigNode = 5;
    m.DestNode = 7;
    m.Text = "\x01INTL 2:280/7 2:280/5\r\x01MSGID: 2:280/5 " + std::to_string(0x10000 + i) + "\r" + body;
    auto f = TMsgFile::CreateNew(dir + std::to_string(i) + ".MSG");
    f->WriteMessage(m);
    f->Destroy();
  }
}

// The plain walk: seconds; `read` counts the headers read whole.
double PlainWalk(const std::string& dir, int& read) {
  read = 0;
  const auto t0 = std::chrono::steady_clock::now();
  DIR* d = opendir(dir.c_str());
  if (!d) return -1;
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() > 4 && name.ends_with(".MSG")) names.push_back(name);
  }
  closedir(d);
  char header[190];
  for (const std::string& name : names) {
    const int fd = open((dir + name).c_str(), O_RDONLY);
    if (fd < 0) continue;
    if (::read(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header)) ++read;
    close(fd);
  }
  return Seconds(t0);
}

// The same folder walked with the message base's own calls, the least the pass
// must do: the numbered names listed and each message opened as the pass opens it
// (read/write, others kept from writing) and read. Seconds.
double LibraryWalk(const std::string& dir) {
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<MsgDirEntry> entries;
  ForEachNumberedMsg(dir, [&](const MsgDirEntry& e) { entries.push_back(e); });
  for (const MsgDirEntry& e : entries) {
    auto f = TMsgFile::Open(dir + e.Name);
    f->Destroy();
  }
  return Seconds(t0);
}

const netaddress kUs{2, 280, 1, 0};

void BM_ScanNetmail(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double ours = 0, plain = 0, library = 0;
  int read = 0, left = 0;
  for (auto _ : state) {
    testing::TempDir tmp;
    auto cfg = std::make_unique<TORVEXcfg>();
    std::memset(static_cast<void*>(cfg.get()), 0, sizeof(TORVEXcfg));
    TORVEXcfg* savedCfg = Cfg;
    const std::string savedDir = SetupDir;
    Cfg = cfg.get();
    SetupDir = tmp.dir();
    for (auto& a : Cfg->Akas) a = kUs;
    for (const char* d : {"in", "out", "bso", "work"}) fs::create_directories(tmp.file(d));
    Cfg->InboundPath = tmp.dir() + "in/";
    Cfg->OutboundPath = tmp.dir() + "out/";
    Cfg->MailerOutboundPath = tmp.dir() + "bso/";
    Cfg->WorkPath = tmp.dir() + "work/";
    Cfg->NetmailOutPath = tmp.dir() + "net/";
    Cfg->NetmailPath = tmp.dir() + "net/";
    Cfg->MailerMode = BinkleyMode;
    LogEcho = false;
    NodeCache.Wait = [] {};
    {
      TNodeFile f;
      IgnoreResult(f.CreateNew(tmp.dir()));
      IgnoreResult(f.Add(testing::NodeRec(2, 280, 2)));
    }
    OpenNodeFile();
    MakeMessages(tmp.file("net/"), n);
    MakeMessages(tmp.file("plain/"), n);
    MakeMessages(tmp.file("library/"), n);

    plain = PlainWalk(tmp.file("plain/"), read);
    library = LibraryWalk(tmp.file("library/"));
    std::fflush(stdout);
    const auto t0 = std::chrono::steady_clock::now();
    ScanNetmail();
    ours = Seconds(t0);
    left = 0;
    for (const auto& e : fs::directory_iterator(tmp.file("net/")))
      if (e.path().extension() == ".MSG") ++left;

    CloseNodeFile();
    NodeCache.Reset();
    Cfg = savedCfg;
    SetupDir = savedDir;
    state.SetIterationTime(ours);
  }
  if (read != n || left != n || plain <= 0) {
    state.SkipWithError(("the walk read " + std::to_string(read) + " headers, the scan left " +
                         std::to_string(left) + " messages")
                            .c_str());
    return;
  }
  state.SetComplexityN(n);
  state.counters["msgs_per_s"] = n / ours;
  state.counters["plain_per_s"] = n / plain;
  state.counters["library_per_s"] = n / library;
  state.counters["ratio"] = ours / plain;
}
BENCHMARK(BM_ScanNetmail)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(1)
    ->Complexity(benchmark::oAuto)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

int main(int argc, char** argv) {
  using tvx::bench::Goal;
  return tvx::bench::RunBenchmarks(argc, argv, {{"ratio", Goal::AtMost, 2, benchmark::oNLogN}});
}
