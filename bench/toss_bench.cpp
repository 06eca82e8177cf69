// Speed of the mail path, beside crashmail doing the same work in the same run.
//
// BM_TossExportPack: zip bundles of N echomails from one uplink, tossed into a JAM
// area, exported to L links and packed (ProcessInboundMail, the exports,
// PackOutboundMail), beside crashmail tossing the same bundles with the same area,
// links and zip packer. Counters: msgs_per_s (ours), crashmail_per_s, ratio (goal
// 0.5 or more), and growth: the exponent of time over N x L between L = 1 and
// L = 5 (goal about 1: no re-read of a growing packet per message and link). Our
// time leaves out the packer's waits for a free packet name, reported apart as
// name_wait_s (see RunOursBundles). N comes from TVX_TOSS_N (default 10,000).
//
// BM_TossPackedMessage: N echomails (10,000 to 200,000) in packets of 1,000 from the
// uplink, spread over 10 JAM areas with 5 links each (the uplink a sixth), duplicate
// check on: every message read and stored by TossPackedMessage (posted into its
// area) and handed to ExportEchomail (the copies written into the links' queue
// packets), in one posting session as the packet tosser holds one, beside
// crashmail tossing the same packets into the same areas with the same links (its
// duplicate check on, its exports left as packets). Counters as
// above; the growth of our time in N is fitted (goal N log N or better).
// TVX_TOSS_MAX (default 200,000) caps N for a quick run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/plainwrite.h"
#include "bench/report.h"
#include "common/address.h"
#include "common/containers.h"
#include "common/execprog.h"
#include "common/logger.h"
#include "common/testing/test_support.h"
#include "config/areacache.h"
#include "config/datafiles_testing.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "msgbase/crashmail_testing.h"
#include "msgbase/jam_test_support.h"
#include "msgbase/posting.h"
#include "robots/packer.h"
#include "robots/robots_testing.h"
#include "robots/tosser.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using bench::Seconds;

int EnvNumber(const char* name, int fallback, int least) {
  const char* n = std::getenv(name);
  return n ? std::max(least, std::atoi(n)) : fallback;
}

const netaddress kUs{2, 280, 1, 0};
const netaddress kUplink{2, 280, 2, 0};

netaddress Link(int i) { return netaddress{2, 281, static_cast<std::uint16_t>(10 + i), 0}; }

std::string AreaTag(int area, int areas) { return areas == 1 ? "BENCH" : "BENCH." + std::to_string(area); }

// Packets of 1,000 messages each from the uplink into dir ("%08d.pkt"); message i
// goes to area i mod areas. Returns the packet names.
std::vector<std::string> MakePackets(const std::string& dir, int n, int areas) {
  fs::create_directories(dir);
  std::vector<std::string> names;
  for (int first = 0, b = 0; first < n; first += 1000, ++b) {
    std::string bytes = testing::Header2Plus(kUplink, kUs);
    for (int i = first; i < std::min(n, first + 1000); ++i) {
      std::string text =
          "AREA:" + AreaTag(i % areas, areas) + "\r\x01MSGID: 2:280/2 " + std::to_string(0x10000 + i) + "\r";
      while (text.size() < 1500)
        text += "A line of benchmark text, about as long as a line of a real message.\r";
      text += "--- \r * Origin: Bench (2:280/2)\rSEEN-BY: 280/2\r\x01PATH: 280/2\r";
      bytes += testing::PackedMessage(kUplink, kUs, text, "Message " + std::to_string(i));
    }
    bytes += testing::kEndMarker;
    names.push_back(std::to_string(10000000 + b) + ".pkt");
    testing::WriteAll(dir + names.back(), bytes);
  }
  return names;
}

// Zip bundles of those packets into dir.
void MakeBundles(const testing::TempDir& tmp, const std::string& dir, int n) {
  const std::string mk = tmp.file("mk/");
  int b = 0;
  for (const std::string& pkt : MakePackets(mk, n, 1)) {
    const std::string bundle = dir + "0000" + std::to_string(1000 + b++) + ".SU0";
    IgnoreResult(ExecProgramArgs("/usr/bin/zip", {"-q", "-j", bundle, mk + pkt}, 0, true, false, false));
    fs::remove(mk + pkt);
  }
}

// Our setup in a scratch directory: `areas` JAM areas, each with the uplink and
// `links` links, the nodes known; restored on destruction.
class OurSystem {
 public:
  OurSystem(int areas, int links, bool dupeCheck) : cfg_(std::make_unique<TORVEXcfg>()) {
    std::memset(static_cast<void*>(cfg_.get()), 0, sizeof(TORVEXcfg));
    savedCfg_ = Cfg;
    savedDir_ = SetupDir;
    Cfg = cfg_.get();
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
    {
      TMAreasFile areaFile;
      IgnoreResult(areaFile.CreateNew(tmp.dir()));
      for (int a = 0; a < areas; ++a) {
        EchoMGRrec area = testing::MAreaRec(AreaTag(a, areas));
        area.EchoBaseType = Jam;
        area.EchoPath = testing::MakeEmptyJamBase(tmp, "jam/area" + std::to_string(a));
        if (dupeCheck) area.EchoFlags = kEchoDupeCheck;
        area.Links.Entries[0] = {kUplink, kExportSend | kExportReceive};
        for (int i = 0; i < links; ++i) area.Links.Entries[i + 1] = {Link(i), kExportSend | kExportReceive};
        IgnoreResult(areaFile.Add(area));
      }
    }
    {
      TNodeFile f;
      IgnoreResult(f.CreateNew(tmp.dir()));
      IgnoreResult(f.Add(testing::NodeRec(2, 280, 2)));
      for (int i = 0; i < links; ++i)
        IgnoreResult(f.Add(testing::NodeRec(Link(i).zone, Link(i).net, Link(i).node)));
    }
    OpenNodeFile();
    OpenMAreasFile();
  }
  ~OurSystem() {
    CloseMessageDupes();
    CloseNodeFile();
    NodeCache.Reset();
    MAreaCache.Reset();
    PackerState.Reset();
    Archivers = nullptr;
    Cfg = savedCfg_;
    SetupDir = savedDir_;
  }
  OurSystem(const OurSystem&) = delete;
  OurSystem& operator=(const OurSystem&) = delete;

  testing::TempDir tmp;

 private:
  std::unique_ptr<TORVEXcfg> cfg_;
  TORVEXcfg* savedCfg_ = nullptr;
  std::string savedDir_;
};

// crashmail's settings for the same system rooted at root: the areas, each exported
// to the uplink and the links, packer `packer` for every node ("" leaves packets).
void CrashmailSystem(const std::string& root, int areas, int links, const std::string& packer) {
  std::string extra = "AKA 2:280/1.0\n";
  if (!packer.empty()) extra += "PACKER \"ZIP\" \"/usr/bin/zip -j %a %f\" \"/usr/bin/unzip -j %a\" \"PK\"\n";
  extra += "NODE 2:280/2.0 \"" + packer + "\" \"\"\n";
  std::string exports = "EXPORT 2:280/2.0";
  for (int i = 0; i < links; ++i) {
    extra += "NODE " + AddrToStr(Link(i)) + " \"" + packer + "\" \"\"\n";
    exports += " " + AddrToStr(Link(i));
  }
  extra += "NETMAIL \"NETMAIL\" 2:280/1.0 MSG \"" + root + "netmail\"\nAREA \"BAD\" 2:280/1.0 MSG \"" + root +
           "bad\"\n";
  for (int a = 0; a < areas; ++a)
    extra += "AREA \"" + AreaTag(a, areas) + "\" 2:280/1.0 JAM \"" + root + "jam/area" + std::to_string(a) +
             "\"\n" + exports + "\n";
  testing::WriteCrashmailSettings(root + "prefs", root, extra);
}

// crashmail's toss of what lies in root + "in/": seconds, or -1 when it failed.
double RunCrashmail(const std::string& root) {
  const auto t0 = std::chrono::steady_clock::now();
  const std::uint16_t rc =
      ExecProgramArgs("/usr/bin/crashmail", {"SETTINGS", root + "prefs", "TOSS"}, 0, true, false, false);
  const double t = Seconds(t0);
  return rc == 0 ? t : -1;
}

// ---- toss, export and pack of zip bundles ----

// The packer names each link's packet after the clock, which changes every two
// seconds, and waits for the next second while a name is taken: packing five links
// waits one to two seconds whatever the work. crashmail numbers its packets. The
// waits are real (the seam below waits as the default does) but timed apart and
// left out of our time; they are reported as name_wait_s.
double g_nameWait = 0;
void TimedPktNameWait() {
  const auto t0 = std::chrono::steady_clock::now();
  WaitSeconds(1);
  g_nameWait += Seconds(t0);
}

double RunOursBundles(int n, int l) {
  OurSystem us(1, l, false);
  MakeBundles(us.tmp, Cfg->InboundPath.str(), n);
  g_nameWait = 0;
  MessageState.PktNameWait = &TimedPktNameWait;
  const auto t0 = std::chrono::steady_clock::now();
  ProcessInboundMail();
  PackOutboundMail();
  const double t = Seconds(t0) - g_nameWait;
  MessageState.PktNameWait = nullptr;
  return t;
}

double RunCrashmailBundles(int n, int l) {
  testing::TempDir tmp;
  const std::string root = tmp.dir() + "cm/";
  CrashmailSystem(root, 1, l, "ZIP");
  MakeBundles(tmp, root + "in/", n);
  return RunCrashmail(root);
}

void BM_TossExportPack(benchmark::State& state) {
  if (!testing::Installed("crashmail") || !testing::Installed("zip")) {
    state.SkipWithError("crashmail or zip is not installed");
    return;
  }
  const int n = EnvNumber("TVX_TOSS_N", 10000, 1000);
  double ours1 = 0, ours2 = 0, theirs = 0;
  for (auto _ : state) {
    ours1 = RunOursBundles(n, 1);
    ours2 = RunOursBundles(n, 5);
    state.counters["name_wait_s"] = g_nameWait;
    theirs = RunCrashmailBundles(n, 5);
    state.SetIterationTime(ours2);
  }
  if (theirs <= 0) {
    state.SkipWithError("crashmail failed");
    return;
  }
  state.counters["msgs_per_s"] = n / ours2;
  state.counters["crashmail_per_s"] = n / theirs;
  state.counters["ratio"] = theirs / ours2;
  // The toss part is fixed; the export and pack part grows with N x L: the exponent of
  // the whole between L = 1 and L = 5 (1 would be strictly linear in N x L).
  state.counters["growth"] = std::log(ours2 / ours1) / std::log(5.0);
}
BENCHMARK(BM_TossExportPack)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- TossPackedMessage with posting and exports ----

int FilesEndingIn(const std::string& dir, const std::string& tail) {
  int count = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().ends_with(tail)) ++count;
  return count;
}

constexpr int kAreas = 10;
constexpr int kLinks = 5;

// Our toss of the packets: seconds; stored counts the messages stored.
double TossOurs(const std::string& dir, const std::vector<std::string>& packets, int& stored) {
  stored = 0;
  const auto t0 = std::chrono::steady_clock::now();
  // As the packet tosser: one posting session for the run (its end timed too).
  std::optional<PostingSession> session(std::in_place);
  for (const std::string& name : packets) {
    auto pkt = TPktFile::OpenReadOnly(dir + name);
    pkt->Stream().Seek(58);
    FindNode(kUplink);
    // As the packet tosser: the links' queue packets held open for the packet, one
    // text of each kind for it.
    HoldExportPackets();
    MessageText local, exportText;
    OpenMessageText(local);
    for (;;) {
      std::string tag;
      PacketRecord header{};
      SeenBySet seenBy;
      const int r = TossPackedMessage(*pkt, kUplink, tag, header, local, exportText, seenBy, false);
      if (r == kTossEnd || r == kTossReadError) break;
      if (r == kTossStored) {
        ++stored;
        IgnoreResult(ExportEchomail(header, exportText, seenBy, kUplink));
      }
    }
    CloseMessageText(local);
    CloseMessageText(exportText);
    CloseExportPackets();
  }
  session.reset();
  CloseMessageDupes();
  return Seconds(t0);
}

void BM_TossPackedMessage(benchmark::State& state) {
  if (!testing::Installed("crashmail")) {
    state.SkipWithError("crashmail is not installed");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  double ours = 0, theirs = 0;
  int stored = 0, exported = 0, theirExports = 0;
  for (auto _ : state) {
    {
      OurSystem us(kAreas, kLinks, true);
      const std::string dir = us.tmp.file("pkts/");
      const auto packets = MakePackets(dir, n, kAreas);
      ours = TossOurs(dir, packets, stored);
      exported = FilesEndingIn(Cfg->OutboundPath.str(), ".QQQ");
    }
    {
      testing::TempDir tmp;
      const std::string root = tmp.dir() + "cm/";
      CrashmailSystem(root, kAreas, kLinks, "");
      // Its duplicate check on, as ours, with room for every message's key.
      testing::WriteAll(root + "prefs", testing::ReadText(root + "prefs") + "DUPEMODE KILL\nDUPEFILE \"" +
                                            root + "dupes\" " + std::to_string(n) + "\nLOGLEVEL 2\n");
      MakePackets(root + "in/", n, kAreas);
      theirs = RunCrashmail(root);
      theirExports = FilesEndingIn(root + "out/", ".pkt");
    }
    state.SetIterationTime(ours);
  }
  if (stored != n) {
    state.SkipWithError(("ours stored " + std::to_string(stored) + " of the messages").c_str());
    return;
  }
  if (theirs <= 0 || exported != kLinks || theirExports < kLinks) {
    state.SkipWithError(("crashmail failed, or a side wrote no export for some link: ours " +
                         std::to_string(exported) + ", crashmail's " + std::to_string(theirExports))
                            .c_str());
    return;
  }
  state.SetComplexityN(n);
  state.counters["msgs_per_s"] = n / ours;
  state.counters["crashmail_per_s"] = n / theirs;
  state.counters["ratio"] = theirs / ours;
}

const bool kTossRegistered = [] {
  const int cap = EnvNumber("TVX_TOSS_MAX", 200000, 1000);
  auto* b = benchmark::RegisterBenchmark("BM_TossPackedMessage", &BM_TossPackedMessage);
  int sizes = 0;
  for (int n : {10000, 20000, 50000, 100000, 200000})
    if (n <= cap) {
      b->Arg(n);
      ++sizes;
    }
  // A cap below the smallest size: two sizes under it, for the fit.
  if (sizes == 0) b->Arg(cap / 2)->Arg(cap);
  b->UseManualTime()->Iterations(1)->Complexity(benchmark::oAuto)->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
}  // namespace tvx

int main(int argc, char** argv) {
  using tvx::bench::Goal;
  return tvx::bench::RunBenchmarks(
      argc, argv,
      {{"ratio", Goal::AtLeast, 0.5, benchmark::oNone, "BM_TossExportPack"},
       {"ratio", Goal::AtLeast, 0.5, benchmark::oNLogN, "BM_TossPackedMessage"}});
}
