// Speed of the exchange's sending side against plain file work.
//
// N netmails (a tenth with a 100 KB file, sent in exchange parts) posted through the
// exchange in the pop_normal layout: each mail written to the outgoing directory, its
// copy to the send-log directory and its record to "INTLOG.TVX"; then M = N / 2
// replies applied (one pass over the log) and one ProcessInternetLog (which drops
// the acknowledged records and their copies). Beside it the plain run: the same
// mail and copy files written with the same syncs, the records appended one at a
// time with a sync each, the log read once. send_s, plain_s, ratio = send / plain
// (goal 3 or less), per_mail_us (goal flat in N) and the fitted growth.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/fileio.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/testing/test_support.h"
#include "config/loadsetup.h"
#include "config/records/config.h"
#include "config/setupfile.h"
#include "mailtransport/exchange.h"
#include "mailtransport/sendlog.h"
#include "msgbase/posting.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Posting gives each message a packet name of its own second and waits for the
// next second when the name is taken; the benchmark's clock moves on at once.
std::int64_t clockNow = 0;
ClockReading BenchClock() { return {clockNow, 0}; }
void NextSecond() { ++clockNow; }

void MakeInstallation(const std::string& dir) {
  TSetupFile f;
  f.SetDefaults();
  TORVEXcfg& c = f.Image;
  c.Akas[0] = netaddress{2, 280, 1, 0};
  c.WorkPath = dir + "work/";
  c.SysopName = "Ann Sysop";
  MailTransportRec& mt = c.MailTransport;
  mt.EmailAddress = "ann@here.example";
  mt.OutPath = dir + "out/";
  mt.LogPath = dir + "log/";
  mt.OutExt = "OUT";
  mt.ClientStyle = pop_normal;
  mt.MaxResends = 3;
  mt.ResendDays = 2;
  for (const char* sub : {"out", "log", "work"}) fs::create_directories(dir + sub);
  if (!f.Save(dir + "setup.tvx")) std::abort();
  SetupDir = dir;
  LoadSetup();
  LogEcho = false;
  InstallMailTransport();
  clockNow = ReadClock().seconds;
  SetClockSource(&BenchClock);
  MessageState.PktNameWait = &NextSecond;
}

bool Post(const std::string& subject, const std::string& text, bool attach) {
  PacketRecord h;
  InitMessageHeader(h, Cfg->Akas[0], netaddress{2, 280, 2, 0}, subject, "Bob", "Ann");
  h.EmailAddress = "bob@there.example";
  h.ExchangeFormat = true;
  if (attach) h.Flavours.include(Attach);
  MessageText t;
  OpenMessageText(t);
  if (!text.empty()) AddMessageText(t, text);
  return PostMessage(h, t, false, _Internet, false, -2, true, 0);
}

void BM_Send(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double send = 0, plain = 0;
  std::size_t mails = 0;
  for (auto _ : state) {
    testing::TempDir a, b;
    MakeInstallation(a.dir());
    std::string file(100 * 1024, '\0');
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 37 + 11);
    testing::WriteAll(a.dir() + "big.bin", file);
    const std::string text = "Hello Bob,\rthis is a netmail sent by internet mail.\rRegards, Ann\r";
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      if (!Post("Mail " + std::to_string(i), text, false)) std::abort();
      if (i % 10 == 0 && !Post(a.dir() + "big.bin", "", true)) std::abort();
    }
    // Half of the mails acknowledged, then the log run.
    std::vector<LogReply> replies;
    {
      const auto bytes = testing::ReadAll(a.dir() + "INTLOG.TVX");
      for (std::size_t at = 0; at + 544 <= bytes.size(); at += 1088) {
        InternetLogRecord r{};
        std::memcpy(&r, bytes.data() + at, sizeof r);
        replies.push_back({r.Id1, r.Id2, "bob@there.example", irc_Acknowledged});
      }
    }
    SetLogResults(replies);
    ProcessInternetLog();
    const double s = Seconds(t0);

    // The plain run: the same files, the same syncs, the log read once.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    for (const char* sub : {"out/", "log/"})
      for (const auto& e : fs::directory_iterator(a.dir() + sub))
        files.emplace_back(e.path().filename().string(), testing::ReadAll(e.path().string()));
    mails = files.size() / 2;
    const std::size_t records = mails;
    t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < files.size(); ++i) {
      RecordFile f(b.dir() + std::to_string(i) + ".MSG");
      std::uint32_t done = 0;
      if (f.CreateNew(1) != kIoOk ||
          f.Write(files[i].second.data(), static_cast<std::uint32_t>(files[i].second.size()), done) != kIoOk ||
          f.Sync() != kIoOk || f.Close() != kIoOk)
        std::abort();
    }
    {
      RecordFile log(b.dir() + "LOG.TVX");
      if (log.Create(544) != kIoOk) std::abort();
      InternetLogRecord r{};
      std::memset(&r, 0, sizeof r);
      for (std::size_t i = 0; i < records; ++i) {
        std::uint32_t done = 0;
        if (log.Write(&r, 1, done) != kIoOk || log.Sync() != kIoOk) std::abort();
      }
      if (log.Close() != kIoOk) std::abort();
      const auto back = testing::ReadAll(b.dir() + "LOG.TVX");
      if (back.size() != records * 544) std::abort();
    }
    const double p = Seconds(t0);
    send += s;
    plain += p;
    state.SetIterationTime(s);
  }
  state.SetComplexityN(n);
  state.counters["send_s"] = send;
  state.counters["plain_s"] = plain;
  state.counters["ratio"] = send / plain;
  state.counters["mails"] = static_cast<double>(mails);
  state.counters["per_mail_us"] = send / static_cast<double>(mails) * 1e6;
}
BENCHMARK(BM_Send)->Arg(1250)->Arg(2500)->Arg(5000)->Arg(10000)->UseManualTime()->Iterations(1)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
