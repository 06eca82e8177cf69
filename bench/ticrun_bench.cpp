// The TIC run beside a plain copy of the same files.
//
// N TICs (N = 1,000, 4,000 and 16,000; TVX_TIC_N caps N for a quick run) of small
// files (1 to 8 KB) from one uplink, all in one inbound, 200 files an area, each
// area with one downlink (TIC mode 1, Binkley flow files): one ProcessTics takes
// them all. The reference, in the same run: a plain copy of the same files into
// area directories and one write of a forwarded TIC's size per file, with as many
// file and directory syncs as the run made (fsync is counted below). Reported:
// TICs per second, ratio = run / plain (goal 4 or less) and the growth exponent of
// the run's time fitted over N (goal about N log N or better: no rescan of the
// inbound or of a growing list per TIC).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "bench/plainwrite.h"
#include "bench/report.h"
#include "common/base/runerror.h"
#include "common/base/state.h"
#include "common/crc32.h"
#include "common/exitproc.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/strings.h"
#include "common/testing/test_support.h"
#include "config/areacache.h"
#include "config/datafiles.h"
#include "config/datafiles_testing.h"
#include "config/exports.h"
#include "config/listcache.h"
#include "config/loadsetup.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "config/records/ticrec.h"
#include "config/setupfile.h"
#include "fileecho/ticrun.h"

namespace {

// The syncs made while counting, by what was synced.
bool g_counting = false;
long g_fileSyncs = 0, g_dirSyncs = 0;

}  // namespace

// Every fsync of the program passes here while the run is counted.
extern "C" int fsync(int fd) {
  if (g_counting) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) ++g_dirSyncs;
    else ++g_fileSyncs;
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace tvx {
namespace {

namespace fs = std::filesystem;
using bench::Seconds;

constexpr std::size_t kPerArea = 200;
constexpr std::uint16_t kUplink = 5;

std::string FileName(std::size_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "F%07zu.DAT", i);
  return name;
}
std::string AreaTag(std::size_t a) { return "BENCH" + std::to_string(a); }

struct Timing {
  double run = 0, plain = 0;
  long fileSyncs = 0, dirSyncs = 0;
  std::size_t imported = 0;
};

// Writes n files and their TICs into base/in, the setup with one area of 200 a
// downlink each, and the data files.
void Prepare(const testing::TempDir& base, std::size_t n, std::vector<std::string>& contents) {
  const std::string d = base.dir();
  for (const char* sub : {"in", "tic", "bad", "queue", "out", "net", "tmp", "areas", "plain", "plaintic"})
    fs::create_directories(d + sub);
  const std::size_t areas = (n + kPerArea - 1) / kPerArea;
  TSetupFile setup;
  setup.SetDefaults();
  TORVEXcfg& c = setup.Image;
  c.Akas[0] = netaddress{2, 280, 1, 0};
  c.InboundPath = d + "in/";
  c.TicPath = d + "tic/";
  c.BadTicPath = d + "bad/";
  c.QueuePath = d + "queue/";
  c.MailerOutboundPath = d + "out/";
  c.NetmailPath = d + "net/";
  c.WorkPath = d + "tmp/";
  c.MailerMode = BinkleyMode;
  if (!setup.Save(d + "setup.tvx")) throw RunError(kErrDiskWrite, "setup.tvx");
  {
    TNodeFile nodes;
    if (!nodes.CreateNew(d)) throw RunError(kErrDiskWrite, "NODEFILE");
    NodeMGRrec up = testing::NodeRec(2, 280, kUplink);
    up.FilePassword = "Secret";
    if (!nodes.Add(up)) throw RunError(kErrDiskWrite, "NODEFILE");
    for (std::size_t a = 0; a < areas; ++a) {
      NodeMGRrec down = testing::NodeRec(2, 280, static_cast<std::uint16_t>(100 + a));
      down.TicMode = 1;
      if (!nodes.Add(down)) throw RunError(kErrDiskWrite, "NODEFILE");
    }
  }
  {
    TFAreasFile file;
    if (!file.CreateNew(d)) throw RunError(kErrDiskWrite, "FAREAS");
    for (std::size_t a = 0; a < areas; ++a) {
      FileMGRrec area = testing::FAreaRec(AreaTag(a));
      area.AreaPath = d + "areas/" + AreaTag(a) + "/";
      fs::create_directories(area.AreaPath.str());
      fs::create_directories(d + "plain/" + AreaTag(a));
      (void)ExportAdd(area.Links, netaddress{2, 280, kUplink, 0}, kExportReceive | kExportSend);
      (void)ExportAdd(area.Links, netaddress{2, 280, static_cast<std::uint16_t>(100 + a), 0},
                      kExportReceive | kExportSend);
      if (!file.Add(area)) throw RunError(kErrDiskWrite, "FAREAS");
    }
  }
  std::mt19937 rng(42);
  contents.clear();
  for (std::size_t i = 0; i < n; ++i) {
    std::string bytes(1024 + rng() % (7 * 1024 + 1), '\0');
    for (char& ch : bytes) ch = static_cast<char>('a' + rng() % 26);
    testing::WriteAll(d + "in/" + FileName(i), bytes);
    const std::string tic = "Area " + AreaTag(i / kPerArea) + "\r\nOrigin 2:280/5\r\nFrom 2:280/5\r\nFile " +
                            FileName(i) + "\r\nDesc A benchmark file, number " + std::to_string(i) +
                            "\r\nSize " + std::to_string(bytes.size()) + "\r\nCrc " +
                            HexLong(BlockCRC32(bytes.data(), bytes.size())) +
                            "\r\nPath 2:280/5 1798372800 Sun Dec 27 12:00:00 2026 UTC\r\nSeenby 2:280/5\r\n"
                            "Pw secret\r\n";
    char ticName[32];
    std::snprintf(ticName, sizeof ticName, "T%07zu.TIC", i);
    testing::WriteAll(d + "in/" + ticName, tic);
    contents.push_back(std::move(bytes));
  }
}

// Opens what the processor opens before its File command.
void OpenRun(const testing::TempDir& base) {
  ResetAllState();
  SetupDir = base.dir();
  LoadSetup();
  LogEcho = false;
  // The run's screen lines would only come between the figures.
  SetLogConsole({[](std::string_view) {}, [] { return true; }, [](std::uint8_t) {}, [] {}});
  OpenLog(MainLog, MainLogOpen, base.file("main.log"), "BENCH", false);
  AllocDataBuffers();
  if (!CurTic) CurTic = std::make_unique<TICrec>();
  OpenNodeFile();
  OpenFAreasFile();
}

void CloseRun() {
  if (FAreasOpen) CloseFAreasFile();
  if (NodeCache.NodesOpen) CloseNodeFile();
  CloseLogs();
  MainLogOpen = false;
  ResetLogConsole();
  ResetAllState();
}

std::size_t FilesIn(const std::string& dir) {
  std::size_t count = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) ++count;
  return count;
}

void WriteOrThrow(int fd, const void* data, std::size_t size, const std::string& name) {
  std::size_t done = 0;
  if (fd < 0 || WriteAllBytes(fd, data, size, done) != 0) throw RunError(kErrDiskWrite, name);
}

// The plain copy: each file read from the inbound and written into its area
// directory, and one write of a forwarded TIC's size, with the run's file syncs
// spread over those writes and its directory syncs over the area directories.
double PlainCopy(const testing::TempDir& base, std::size_t n, std::size_t ticSize, long fileSyncs, long dirSyncs) {
  const std::string d = base.dir();
  const std::string tic(ticSize, 'T');
  std::vector<char> buffer(64 * 1024);
  long filesDone = 0, dirsDone = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string area = d + "plain/" + AreaTag(i / kPerArea) + "/";
    const std::string from = d + "in/" + FileName(i), to = area + FileName(i);
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) throw RunError(kErrDiskWrite, to);
    for (ssize_t got; (got = ::read(in, buffer.data(), buffer.size())) > 0;)
      WriteOrThrow(out, buffer.data(), static_cast<std::size_t>(got), to);
    ::close(in);
    const std::string ticName = d + "plaintic/" + std::to_string(i) + ".TIC";
    const int t = ::open(ticName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    WriteOrThrow(t, tic.data(), tic.size(), ticName);
    // This file's share of the syncs: the copy, then the TIC, then the copy again.
    const long fileQuota = static_cast<long>((i + 1) * static_cast<std::size_t>(fileSyncs) / n);
    for (int k = 0; filesDone < fileQuota; ++filesDone, ++k) ::syscall(SYS_fsync, k % 2 == 0 ? out : t);
    ::close(out);
    ::close(t);
    const long dirQuota = static_cast<long>((i + 1) * static_cast<std::size_t>(dirSyncs) / n);
    if (dirsDone < dirQuota) {
      const int dir = ::open(area.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      for (; dirsDone < dirQuota; ++dirsDone) ::syscall(SYS_fsync, dir);
      ::close(dir);
    }
  }
  return Seconds(t0);
}

Timing Measure(std::size_t n) {
  testing::TempDir base;
  std::vector<std::string> contents;
  Prepare(base, n, contents);
  OpenRun(base);
  Timing t;
  g_fileSyncs = g_dirSyncs = 0;
  g_counting = true;
  const auto t0 = std::chrono::steady_clock::now();
  ProcessTics();
  t.run = Seconds(t0);
  g_counting = false;
  t.fileSyncs = g_fileSyncs;
  t.dirSyncs = g_dirSyncs;
  t.imported = RunCounters.RunImported;
  CloseRun();
  std::size_t ticSize = 0, tics = 0;
  for (const auto& e : fs::directory_iterator(base.file("tic")))
    if (e.is_regular_file()) {
      ticSize += static_cast<std::size_t>(e.file_size());
      ++tics;
    }
  if (t.imported != n || tics == 0 || FilesIn(base.file("areas")) < n)
    throw RunError(kErrDiskWrite, "the run imported " + std::to_string(t.imported) + " of " + std::to_string(n) +
                                      " (see " + base.file("main.log") + ")");
  // The plain copy reads the same inbound files: put them back first.
  for (std::size_t i = 0; i < n; ++i) testing::WriteAll(base.file("in/" + FileName(i)), contents[i]);
  t.plain = PlainCopy(base, n, ticSize / tics, t.fileSyncs, t.dirSyncs);
  return t;
}

std::size_t Cap() {
  const char* cap = std::getenv("TVX_TIC_N");
  return cap && *cap ? static_cast<std::size_t>(std::max(100L, std::atol(cap))) : 16000;
}

int RunBench() {
  std::vector<double> logN, logT;
  double lastRatio = 0;
  std::vector<std::size_t> sizes;
  for (std::size_t n : {1000u, 4000u, 16000u})
    if (n <= Cap()) sizes.push_back(n);
  if (sizes.empty()) sizes.push_back(Cap());  // a cap below the first size: that size alone
  for (std::size_t n : sizes) {
    const Timing t = Measure(n);
    const double ratio = t.run / t.plain;
    std::printf("N %6zu  run %7.3f s  %8.0f TICs/s  plain %7.3f s  syncs %ld files %ld directories  ratio %.2f\n",
                n, t.run, static_cast<double>(n) / t.run, t.plain, t.fileSyncs, t.dirSyncs, ratio);
    std::fflush(stdout);
    bench::Result("TicRun.N" + std::to_string(n), ratio, bench::Goal::AtMost, 4);
    logN.push_back(std::log(static_cast<double>(n)));
    logT.push_back(std::log(t.run));
    lastRatio = ratio;
  }
  if (logN.size() >= 2) {
    // Least squares over the sizes run.
    const double k = static_cast<double>(logN.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < logN.size(); ++i) {
      sx += logN[i];
      sy += logT[i];
      sxx += logN[i] * logN[i];
      sxy += logN[i] * logT[i];
    }
    const double exponent = (k * sxy - sx * sy) / (k * sxx - sx * sx);
    std::printf("growth exponent over N: %.2f\n", exponent);
    bench::Result("TicRun", lastRatio, bench::Goal::AtMost, 4, bench::Exponent(exponent),
                  exponent <= bench::kAboutLinear);
  }
  return 0;
}

}  // namespace
}  // namespace tvx

int main() { return tvx::bench::RunPlain(tvx::RunBench); }
