// Speed of the mail path: zip bundles of N echomails from one uplink, tossed into a
// JAM area, exported to L links and packed (ProcessInboundMail, the exports,
// PackOutboundMail), beside crashmail tossing the same bundles with the same area,
// links and zip packer in the same run.
//
// Counters: msgs_per_s (ours), crashmail_per_s, ratio (goal 0.5 or more), and
// growth: the exponent of time over N x L between the two sizes run (goal about 1:
// no re-read of a growing packet per message and link). N comes from TVX_TOSS_N
// (default 10,000); L is 1 and 5.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "common/address.h"
#include "common/logger.h"
#include "common/testing/test_support.h"
#include "config/areacache.h"
#include "config/datafiles_testing.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "msgbase/crashmail_testing.h"
#include "msgbase/jam_test_support.h"
#include "robots/packer.h"
#include "robots/robots_testing.h"
#include "robots/tosser.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int Messages() {
  const char* n = std::getenv("TVX_TOSS_N");
  return n ? std::max(1000, std::atoi(n)) : 10000;
}

const netaddress kUs{2, 280, 1, 0};
const netaddress kUplink{2, 280, 2, 0};

// Zip bundles of 1,000 messages each from the uplink into dir.
void MakeBundles(const testing::TempDir& tmp, const std::string& dir, int n) {
  fs::create_directories(tmp.file("mk"));
  for (int first = 0, b = 0; first < n; first += 1000, ++b) {
    std::string bytes = testing::Header2Plus(kUplink, kUs);
    for (int i = first; i < std::min(n, first + 1000); ++i) {
      std::string text = "AREA:BENCH\r\x01MSGID: 2:280/2 " + std::to_string(0x10000 + i) + "\r";
      while (text.size() < 1500) text += "A line of benchmark text, about as long as a line of a real message.\r";
      text += "--- \r * Origin: Bench (2:280/2)\rSEEN-BY: 280/2\r\x01PATH: 280/2\r";
      bytes += testing::PackedMessage(kUplink, kUs, text, "Message " + std::to_string(i));
    }
    bytes += testing::kEndMarker;
    const std::string pkt = tmp.file("mk/" + std::to_string(10000000 + b) + ".pkt");
    testing::WriteAll(pkt, bytes);
    const std::string bundle = dir + "0000" + std::to_string(1000 + b) + ".SU0";
    testing::RunQuiet("/usr/bin/zip -q -j " + bundle + " " + pkt);
    fs::remove(pkt);
  }
}

// One run of ours over n messages and l links: seconds.
double RunOurs(int n, int l) {
  testing::TempDir tmp;
  auto cfg = std::make_unique<TORVEXcfg>();
  std::memset(static_cast<void*>(cfg.get()), 0, sizeof(TORVEXcfg));
  TORVEXcfg* savedCfg = Cfg;
  const std::string savedDir = SetupDir;
  Cfg = cfg.get();
  SetupDir = tmp.dir();
  Archivers = &Cfg->ExtPrograms;
  for (auto& a : Cfg->Akas) a = kUs;
  Cfg->MaxExports = 255;
  Cfg->MailerMode = BinkleyMode;
  for (const char* d : {"in", "out", "bso", "work", "jam"}) fs::create_directories(tmp.file(d));
  Cfg->InboundPath = tmp.dir() + "in/";
  Cfg->OutboundPath = tmp.dir() + "out/";
  Cfg->MailerOutboundPath = tmp.dir() + "bso/";
  Cfg->WorkPath = tmp.dir() + "work/";
  testing::UseZipArchivers(*Cfg);
  LogEcho = false;
  NodeCache.Wait = [] {};
  MAreaCache.Wait = [] {};
  EchoMGRrec area = testing::MAreaRec("BENCH");
  area.EchoBaseType = Jam;
  area.EchoPath = testing::MakeEmptyJamBase(tmp, "jam/bench");
  area.Links.Entries[0] = {kUplink, kExportSend | kExportReceive};
  for (int i = 0; i < l; ++i) {
    const netaddress link{2, 281, static_cast<std::uint16_t>(10 + i), 0};
    area.Links.Entries[i + 1] = {link, kExportSend | kExportReceive};
  }
  IgnoreResult(testing::WriteDataFile<TMAreasFile>(tmp.dir(), {area}));
  {
    TNodeFile f;
    IgnoreResult(f.CreateNew(tmp.dir()));
    IgnoreResult(f.Add(testing::NodeRec(2, 280, 2)));
    for (int i = 0; i < l; ++i) IgnoreResult(f.Add(testing::NodeRec(2, 281, static_cast<std::uint16_t>(10 + i))));
  }
  OpenNodeFile();
  OpenMAreasFile();
  MakeBundles(tmp, Cfg->InboundPath.str(), n);
  const auto t0 = std::chrono::steady_clock::now();
  ProcessInboundMail();
  PackOutboundMail();
  const double t = Seconds(t0);
  CloseNodeFile();
  NodeCache.Reset();
  MAreaCache.Reset();
  PackerState.Reset();
  Archivers = nullptr;
  Cfg = savedCfg;
  SetupDir = savedDir;
  return t;
}

// crashmail over the same bundles, area and links: seconds.
double RunCrashmail(int n, int l) {
  testing::TempDir tmp;
  const std::string root = tmp.dir() + "cm/";
  std::string extra = "AKA 2:280/1.0\nPACKER \"ZIP\" \"/usr/bin/zip -j %a %f\" \"/usr/bin/unzip -j %a\" \"PK\"\n"
                      "NODE 2:280/2.0 \"ZIP\" \"\"\n";
  std::string exports = "EXPORT 2:280/2.0";
  for (int i = 0; i < l; ++i) {
    extra += "NODE 2:281/" + std::to_string(10 + i) + ".0 \"ZIP\" \"\"\n";
    exports += " 2:281/" + std::to_string(10 + i) + ".0";
  }
  extra += "NETMAIL \"NETMAIL\" 2:280/1.0 MSG \"" + root + "netmail\"\nAREA \"BAD\" 2:280/1.0 MSG \"" + root +
           "bad\"\nAREA \"BENCH\" 2:280/1.0 JAM \"" + root + "jam/bench\"\n" + exports + "\n";
  testing::WriteCrashmailSettings(root + "prefs", root, extra);
  MakeBundles(tmp, root + "in/", n);
  const auto t0 = std::chrono::steady_clock::now();
  testing::RunQuiet("crashmail SETTINGS " + root + "prefs TOSS");
  return Seconds(t0);
}

void BM_TossExportPack(benchmark::State& state) {
  if (!testing::Installed("crashmail") || !testing::Installed("zip")) {
    state.SkipWithError("crashmail or zip is not installed");
    return;
  }
  const int n = Messages();
  double ours1 = 0, ours2 = 0, theirs = 0;
  for (auto _ : state) {
    ours1 = RunOurs(n, 1);
    ours2 = RunOurs(n, 5);
    theirs = RunCrashmail(n, 5);
    state.SetIterationTime(ours2);
  }
  state.counters["msgs_per_s"] = n / ours2;
  state.counters["crashmail_per_s"] = n / theirs;
  state.counters["ratio"] = theirs / ours2;
  // The toss part is fixed; the export and pack part grows with N x L: the exponent of
  // the whole between L = 1 and L = 5 (1 would be strictly linear in N x L).
  state.counters["growth"] = std::log(ours2 / ours1) / std::log(5.0);
}
BENCHMARK(BM_TossExportPack)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
