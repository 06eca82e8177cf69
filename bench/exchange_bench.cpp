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
//
// Receive: N exchange mails from a bound node in a pop_normal incoming directory
// (nine in ten one-part messages, every tenth item a file of three parts arriving
// 2, 3, 1, and a tenth of the mails duplicates), then ScanIncomingMail (checks,
// spool, acknowledgements), ScanInternetSpool and PurgeInternetSpool. Beside it the
// plain run: the same mail files read, the decoded bytes and records appended with
// a sync each, a reply file written with a sync each, the assembled files written
// and synced. recv_s, plain_s, ratio (goal 3 or less) and the fitted growth.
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
#include "common/crc32.h"
#include "common/strings.h"
#include "common/uucode.h"
#include "config/datafiles.h"
#include "config/nodecache.h"
#include "mailtransport/exchange.h"
#include "mailtransport/receive.h"
#include "mailtransport/spool.h"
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
  c.NetmailOutPath = dir + "netmail/";
  c.SysopName = "Ann Sysop";
  MailTransportRec& mt = c.MailTransport;
  mt.EmailAddress = "ann@here.example";
  mt.OutPath = dir + "out/";
  mt.LogPath = dir + "log/";
  mt.OutExt = "OUT";
  mt.ClientStyle = pop_normal;
  mt.MaxResends = 3;
  mt.ResendDays = 2;
  for (const char* sub : {"out", "log", "work", "netmail"}) fs::create_directories(dir + sub);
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

std::string Uu(const std::string& bytes) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += 60)
    out += UUEncodeLine(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at,
                        static_cast<int>(std::min<std::size_t>(60, bytes.size() - at))) + "\r\n";
  return out;
}

// One received mail file of one part.
std::string MailFile(std::uint32_t id1, std::uint32_t id2, const std::string& part, int n, int m, const std::string& file,
                     std::size_t fileSize) {
  const std::string kw = file.empty() ? "MSG" : "FILE";
  std::string b = "From: b@b.example\r\nTo: ann@here.example\r\nSubject: x\r\n\r\nTORVEX_MSG_ID: " + FormatExchangeId(id1, id2) +
                  "\r\nTORVEX_MSG_ORIG_ADDRS: 2:280/5.0\r\nTORVEX_MSG_DEST_ADDRS: 2:280/1.0\r\nTORVEX_MSG_FROM: Bob\r\n"
                  "TORVEX_MSG_TO: Ann\r\nTORVEX_MSG_SUBJ: Hi\r\n";
  if (!file.empty())
    b += "TORVEX_FILE_NAME: " + file + "\r\nTORVEX_FILE_SIZE: " + std::to_string(fileSize) + "\r\nTORVEX_FILE_TIME: 0\r\n";
  b += "TORVEX_" + kw + "_PART_CRC: " + HexLong(BlockCRC32(part.data(), part.size())) + "\r\n";
  b += "TORVEX_" + kw + "_PART_BEGIN: " + std::to_string(n) + "/" + std::to_string(m) + "\r\n" + Uu(part) + "TORVEX_" + kw +
       "_PART_END\r\n";
  return b;
}

void BM_Receive(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double recv = 0, plain = 0;
  for (auto _ : state) {
    testing::TempDir a, b;
    MakeInstallation(a.dir());
    Cfg->MailTransport.InPath = a.dir() + "in/";
    Cfg->MailTransport.InExt = "IN";
    fs::create_directories(a.dir() + "in");
    fs::create_directories(a.dir() + "target");
    {
      NodeMGRrec node{};
      std::memset(&node, 0, sizeof node);
      node.Address = netaddress{2, 280, 5, 0};
      node.EmailAddress = "b@b.example";
      node.NodeLevel = 2;
      TNodeFile f;
      if (!f.CreateNew(a.dir()) || !f.Add(node)) std::abort();
    }
    OpenNodeFile();
    // The mails: items of one part, every tenth a file of three parts, 2, 3, 1.
    std::vector<std::string> names;
    std::string text(2000, 't');
    std::uint32_t id2 = 1;
    int item = 0;
    for (int i = 0; i < n; ++item) {
      const std::uint32_t id1 = 0x1000 + static_cast<std::uint32_t>(item);
      if (item % 10 == 9) {
        const std::string part(10752, static_cast<char>('a' + item % 26));
        for (int p : {2, 3, 1}) {
          const std::string name = a.dir() + "in/" + std::to_string(i++) + ".IN";
          testing::WriteAll(name, MailFile(id1, id2++, part, p, 3, "f" + std::to_string(item) + ".bin", 3 * part.size()));
          names.push_back(name);
        }
      } else {
        const std::string name = a.dir() + "in/" + std::to_string(i++) + ".IN";
        testing::WriteAll(name, MailFile(id1, id2++, text, 1, 1, "", 0));
        names.push_back(name);
      }
    }
    for (int i = 0; i < n / 10; ++i)  // duplicates
      fs::copy_file(names[static_cast<std::size_t>(i * 10)], a.dir() + "in/dup" + std::to_string(i) + ".IN");
    std::vector<std::vector<std::uint8_t>> inputs;
    for (const auto& e : fs::directory_iterator(a.dir() + "in")) inputs.push_back(testing::ReadAll(e.path().string()));

    auto t0 = std::chrono::steady_clock::now();
    ScanIncomingMail();
    ScanInternetSpool(SetupDir, a.dir() + "target/");
    PurgeInternetSpool(SetupDir);
    const double r = Seconds(t0);
    CloseNodeFile();

    // The plain run: the same reads and writes with the same syncs.
    t0 = std::chrono::steady_clock::now();
    RecordFile data(b.dir() + "DATA"), idx(b.dir() + "IDX");
    if (data.Create(1) != kIoOk || idx.Create(1) != kIoOk) std::abort();
    InternetFileRecord rec{};
    std::memset(&rec, 0, sizeof rec);
    std::size_t i = 0;
    for (const auto& bytes : inputs) {
      std::uint32_t done = 0;
      const std::string decoded(bytes.size() * 3 / 4, 'd');
      if (data.Write(decoded.data(), static_cast<std::uint32_t>(decoded.size()), done) != kIoOk || data.Sync() != kIoOk ||
          idx.Write(&rec, sizeof rec, done) != kIoOk || idx.Sync() != kIoOk)
        std::abort();
      RecordFile reply(b.dir() + std::to_string(i++) + ".ACK");
      const std::string ack(400, 'a');
      if (reply.CreateNew(1) != kIoOk || reply.Write(ack.data(), static_cast<std::uint32_t>(ack.size()), done) != kIoOk ||
          reply.Sync() != kIoOk || reply.Close() != kIoOk)
        std::abort();
    }
    if (data.Close() != kIoOk || idx.Close() != kIoOk) std::abort();
    for (const auto& e : fs::directory_iterator(a.dir() + "target")) {
      const auto bytes = testing::ReadAll(e.path().string());
      RecordFile f(b.dir() + e.path().filename().string());
      std::uint32_t done = 0;
      if (f.CreateNew(1) != kIoOk || f.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), done) != kIoOk ||
          f.Sync() != kIoOk || f.Close() != kIoOk)
        std::abort();
    }
    const double p = Seconds(t0);
    recv += r;
    plain += p;
    state.SetIterationTime(r);
  }
  state.SetComplexityN(n);
  state.counters["recv_s"] = recv;
  state.counters["plain_s"] = plain;
  state.counters["ratio"] = recv / plain;
}
BENCHMARK(BM_Receive)->Arg(1250)->Arg(2500)->Arg(5000)->Arg(10000)->UseManualTime()->Iterations(1)->Complexity(benchmark::oNLogN)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
