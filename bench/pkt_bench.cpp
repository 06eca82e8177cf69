// Speed of packet writing, appending and reading against plain file loops.
//
// 100,000 realistic messages (kludges, texts of 1 to 3 KB, SEEN-BY and PATH):
//  - write: one TPktFile, Create, every WriteMessage, WriteEnd, beside a plain buffered
//    sequential write of the same bytes; write_MBps, plain_MBps, ratio (goal 0.5 or more);
//  - post: PostToPacket of every message, one call each (open, append, close), into one
//    packet; msgs_per_s, and growth = time per message of the last 10,000 / of the
//    first 10,000 (goal 1.5 or less: no cost grows with the packet);
//  - read: ReadMessage of the whole packet beside a plain sequential read of the file;
//    read_MBps, plain_MBps, ratio (goal 0.5 or more).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/report.h"
#include "common/fileio.h"
#include "common/platform.h"
#include "common/testing/test_support.h"
#include "config/records/config.h"
#include "msgbase/kludges.h"
#include "msgbase/msg_pkt.h"
#include "msgbase/posting.h"

namespace tvx {
namespace {

// Shared by all three benchmarks. The posting one times its first and last 10,000 messages, so a
// count below 10,000 would leave its first window at 0 and the growth figure without a divisor.
constexpr int kMessages = 100000;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The messages: a fixed seed, so every run writes the same packet.
std::vector<TPktMessage> Messages() {
  // The standard fixes the numbers mt19937 yields but not how the distribution maps them, so the
  // text lengths repeat only with the same standard library.
  std::mt19937 random(20260101);
  std::uniform_int_distribution<int> length(1024, 3072);
  std::vector<TPktMessage> all(kMessages);
  for (int i = 0; i < kMessages; ++i) {
    TPktMessage& m = all[static_cast<std::size_t>(i)];
    m.OrigNode = 100;
    m.DestNode = 200;
    m.OrigNet = m.DestNet = 280;
    // A literal turned into a std::string loses its terminating NUL, so it is added by hand: 19
    // characters and the NUL make the 20 bytes of a packed message's date field.
    m.DateTime = std::string("01 Jan 26  14:05:08") + '\0';
    m.ToName = "All";
    m.FromName = "Sysop " + std::to_string(i % 50);
    m.Subject = "Benchmark message " + std::to_string(i);
    // The serial grows with i, so no two messages share a MSGID; even the last sum, 1545795395,
    // fits an int.
    std::string text = "AREA:BENCH.ECHO\r\x01MSGID: 2:280/100 " + std::to_string(0x5c2170a4 + i) + "\r\x01PID: TORVEX 6.1.7\r";
    // Whole lines of 69 bytes are added until the length is reached, so a wanted 1024 ends between
    // 1024 and 1092, before the origin, SEEN-BY and PATH lines go on.
    const int want = length(random);
    while (static_cast<int>(text.size()) < want) text += "A line of benchmark text, about as long as a line of a real message.\r";
    text += "--- \r * Origin: Benchmark (2:280/100)\rSEEN-BY: 280/100 200 300\r\x01PATH: 280/100\r";
    m.Text = std::move(text);
  }
  return all;
}

// Built on the first call and kept until the program ends. Each benchmark makes its first call
// outside its timed part, so generating the texts is never measured.
const std::vector<TPktMessage>& TheMessages() {
  static const std::vector<TPktMessage> all = Messages();
  return all;
}

// The addresses agree with the messages: 2:280/100 to 2:280/200, both without a point.
TPktHeaderInfo Info() {
  TPktHeaderInfo info;
  TPktFile::MakeHeader2Plus(info, 2, 280, 100, 0, 2, 280, 200, 0, "");
  return info;
}

// Only the packet side is handed to the library as iteration time; the plain side is summed
// separately and shows up in the counters alone.
void BM_WritePacket(benchmark::State& state) {
  const auto& msgs = TheMessages();
  double writeTime = 0, plainTime = 0, mb = 0;
  for (auto _ : state) {
    testing::TempDir dir;
    auto t0 = std::chrono::steady_clock::now();
    {
      auto f = TPktFile::Create(dir.file("bench.pkt"), Info());
      for (const auto& m : msgs) f->WriteMessage(m);
      f->WriteEnd();
      f->Destroy();
    }
    const double t = Seconds(t0);
    writeTime += t;
    state.SetIterationTime(t);
    // Read back between the two timed parts, so that the plain write puts out exactly the bytes of
    // the packet without paying for loading them.
    const auto bytes = testing::ReadAll(dir.file("bench.pkt"));
    mb = static_cast<double>(bytes.size()) / 1e6;
    t0 = std::chrono::steady_clock::now();
    RecordFile out(dir.file("plain"));
    CheckIo(out.Create(1), "plain");
    constexpr std::size_t kBlock = 65536;
    for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
      std::uint32_t done = 0;
      // The last block may be short: 150,000 bytes go out as 65536, 65536 and 18928.
      const auto n = static_cast<std::uint32_t>(std::min(kBlock, bytes.size() - at));
      CheckIo(out.Write(bytes.data() + at, n, done), "plain");
    }
    CheckIo(out.Close(), "plain");
    plainTime += Seconds(t0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["write_MBps"] = mb * n / writeTime;
  state.counters["plain_MBps"] = mb * n / plainTime;
  // Both sides handle the same bytes, so the inverse ratio of the times is the ratio of the
  // speeds: 2 s for the packet against 1 s plain gives 0.5, just at the goal.
  state.counters["ratio"] = plainTime / writeTime;
}
BENCHMARK(BM_WritePacket)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_PostToPacket(benchmark::State& state) {
  const auto& msgs = TheMessages();
  double first = 0, last = 0, total = 0;
  for (auto _ : state) {
    testing::TempDir dir;
    auto cfg = std::make_unique<TORVEXcfg>();
    cfg->WorkPath = dir.dir();
    cfg->OutboundPath = dir.dir();
    // The global only borrows the object, which dies with this iteration, hence the reset to null
    // at the end of the loop body.
    Cfg = cfg.get();
    SetupDir = dir.dir();
    MessageState = MessageStateRec{};
    const std::string tid = MakeTidKludge();
    netaddress from{}, to{};
    from.zone = to.zone = 2;
    from.net = to.net = 280;
    from.node = 100;
    to.node = 200;
    PacketRecord h;
    // Done once before the clock starts, because it also takes a packet name, one a second; the
    // same header then serves every post.
    InitMessageHeader(h, from, to, "Benchmark", "All", "Sysop");
    h.AreaTag = "BENCH.ECHO";
    h.NoSeenBy = true;  // the texts carry their own
    h.TargetPath = dir.file("post.pkt");
    const auto t0 = std::chrono::steady_clock::now();
    auto mark = t0;
    for (int i = 0; i < kMessages; ++i) {
      MessageText t;
      OpenMessageText(t);
      AddMessageText(t, msgs[static_cast<std::size_t>(i)].Text);
      if (!PostToPacket(h, t, tid)) std::abort();
      CloseMessageText(t);
      // Here mark still equals the start time. It moves only after message 90,000, so the first
      // window covers messages 1 to 10,000 and the last one 90,001 to 100,000.
      if (i + 1 == 10000) first += Seconds(mark);
      if (i + 1 == kMessages - 10000) mark = std::chrono::steady_clock::now();
    }
    last += Seconds(mark);
    const double t = Seconds(t0);
    total += t;
    state.SetIterationTime(t);
    Cfg = nullptr;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["msgs_per_s"] = kMessages * n / total;
  // Both windows hold 10,000 messages, so the sums compare directly: 2 s first and 3 s last give
  // 1.5, the limit.
  state.counters["growth"] = last / first;
}
BENCHMARK(BM_PostToPacket)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The packet is written once, ahead of the loop, and every iteration reads that same file with
// both methods.
void BM_ReadPacket(benchmark::State& state) {
  testing::TempDir dir;
  {
    auto f = TPktFile::Create(dir.file("bench.pkt"), Info());
    for (const auto& m : TheMessages()) f->WriteMessage(m);
    f->WriteEnd();
  }
  double readTime = 0, plainTime = 0, mb = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto f = TPktFile::OpenReadOnly(dir.file("bench.pkt"));
    TPktMessage m;
    int count = 0;
    while (f->ReadMessage(m)) ++count;
    f->Destroy();
    const double t = Seconds(t0);
    // A reader that stopped early would look fast, so a wrong count ends the program instead of
    // giving a figure.
    if (count != kMessages) std::abort();
    readTime += t;
    state.SetIterationTime(t);
    t0 = std::chrono::steady_clock::now();
    RecordFile in(dir.file("bench.pkt"));
    CheckIo(in.Open(1, kModeReadShared), "bench.pkt");
    std::vector<std::uint8_t> buf(65536);
    std::int64_t total = 0;
    for (;;) {
      std::uint32_t got = 0;
      CheckIo(in.Read(buf.data(), static_cast<std::uint32_t>(buf.size()), got), "bench.pkt");
      // A successful read of zero bytes marks the end of the file; failures have already gone to
      // CheckIo.
      if (got == 0) break;
      total += got;
    }
    CheckIo(in.Close(), "bench.pkt");
    plainTime += Seconds(t0);
    mb = static_cast<double>(total) / 1e6;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["read_MBps"] = mb * n / readTime;
  state.counters["plain_MBps"] = mb * n / plainTime;
  state.counters["ratio"] = plainTime / readTime;
}
BENCHMARK(BM_ReadPacket)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

int main(int argc, char** argv) {
  using tvx::bench::Goal;
  // Ratio is plain time over packet time here, so higher is better and the goal is a lower bound;
  // growth is set by the posting benchmark alone and has an upper one.
  return tvx::bench::RunBenchmarks(argc, argv,
                                   {{"ratio", Goal::AtLeast, 0.5}, {"growth", Goal::AtMost, 1.5}});
}
