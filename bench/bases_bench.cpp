// Squish, GoldBase, Hudson, EzyCom and PCBoard base speed, in one run. For each base:
//  - AddMessage of 100,000 messages of 1 to 3 KB into one open base (Hudson: 60,000
//    of at most 255 characters, inside its 16 MB; EzyCom: 60,000 into one area,
//    inside its 16-bit message numbers) beside a plain sequential write of the same
//    bytes into the same files, one write a record and no reads: messages/s of both
//    and the ratio (goal: at least 1/3).
//  - ReIndex and Pack to half the messages with MaxMsgs (Hudson, GoldBase and
//    PCBoard also renumbering; EzyCom has no index to rebuild) at a quarter and at
//    the full size: time per message at the full size against the quarter (goal:
//    within 1.5 times).
// Before every timed step the writes of the steps before it are flushed (sync), so
// that no step pays for another's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/report.h"
#include "common/base/runerror.h"
#include "common/fileio.h"
#include "common/testing/test_support.h"
#include "msgbase/goldbase.h"
#include "msgbase/hudson.h"
#include "msgbase/msg_ezycom.h"
#include "msgbase/msg_pcboard.h"
#include "msgbase/squish.h"

namespace tvx {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Before every timed step: the writes of the steps before it go to the disk first,
// so that no step pays for another's and the results do not depend on run order.
Clock::time_point Start() {
  ::sync();
  return Clock::now();
}

std::string Body(int n, std::size_t lo, std::size_t hi) {
  std::uint32_t s = static_cast<std::uint32_t>(n) * 2654435761u;
  const std::size_t size = lo + (s >> 8) % (hi - lo + 1);
  std::string text;
  while (text.size() < size) text += "Line of message " + std::to_string(n) + " with some words.\r";
  text.resize(size);
  return text;
}

// Writes `records` (sizes) one write each, in turn, into the files; seconds taken.
double PlainWrite(const testing::TempDir& dir, int messages, const std::vector<std::size_t>& perMessage,
                  const std::function<std::size_t(int)>& textSize) {
  std::vector<RecordFile> files(perMessage.size() + 1);
  for (std::size_t i = 0; i < files.size(); ++i) {
    files[i].Assign(dir.file("plain" + std::to_string(i)));
    CheckIo(files[i].Create(1), files[i].Name());
  }
  std::vector<std::uint8_t> bytes(1 << 16, 'x');
  const auto t0 = Start();
  for (int n = 0; n < messages; ++n) {
    std::uint32_t done = 0;
    const std::size_t text = textSize(n);
    CheckIo(files[0].Write(bytes.data(), static_cast<std::uint32_t>(text), done), files[0].Name());
    for (std::size_t i = 0; i < perMessage.size(); ++i)
      CheckIo(files[i + 1].Write(bytes.data(), static_cast<std::uint32_t>(perMessage[i]), done), files[i + 1].Name());
  }
  const double t = Seconds(t0);
  for (RecordFile& f : files) CheckIo(f.Close(), f.Name());
  return t;
}

void Report(const char* name, int count, double ours, double plain) {
  std::printf("%-8s AddMessage: %d messages in %.3f s, %.0f/s; plain writes %.3f s, %.0f/s; ratio %.2f (goal >= 0.33)\n",
              name, count, ours, count / ours, plain, count / plain, plain / ours);
  bench::Result(std::string(name) + ".AddMessage", plain / ours, bench::Goal::AtLeast, 0.33);
}

// `label` names the measures in the results (the base, and ".renumbered" for the
// second run of a base that renumbers).
void Scaling(const char* name, const std::string& label,
             const std::function<void(int, double&, double&)>& run, int full) {
  double reQ = 0, packQ = 0, reF = 0, packF = 0;
  run(full / 4, reQ, packQ);
  run(full, reF, packF);
  const auto per = [](double t, int n) { return t * 1e9 / n; };
  if (reF < 0) {
    std::printf("%-8s Pack %.0f ns/msg at %d, %.0f at %d (x%.2f; goal <= 1.5)\n", name, per(packQ, full / 4),
                full / 4, per(packF, full), full, per(packF, full) / per(packQ, full / 4));
    bench::Result(label + ".Pack.scaling", per(packF, full) / per(packQ, full / 4), bench::Goal::AtMost, 1.5);
    return;
  }
  std::printf("%-8s ReIndex %.0f ns/msg at %d, %.0f at %d (x%.2f); Pack %.0f ns/msg at %d, %.0f at %d (x%.2f; goal <= 1.5)\n",
              name, per(reQ, full / 4), full / 4, per(reF, full), full, per(reF, full) / per(reQ, full / 4),
              per(packQ, full / 4), full / 4, per(packF, full), full, per(packF, full) / per(packQ, full / 4));
  bench::Result(label + ".ReIndex.scaling", per(reF, full) / per(reQ, full / 4), bench::Goal::AtMost, 1.5);
  bench::Result(label + ".Pack.scaling", per(packF, full) / per(packQ, full / 4), bench::Goal::AtMost, 1.5);
}

template <typename B, typename M>
double FillHudsonLike(const std::string& dir, const char* const names[5], int count, std::size_t lo, std::size_t hi) {
  for (int i = 0; i < 5; ++i) testing::WriteAll(dir + names[i], std::string());
  B base(dir);
  if (!base.Open()) RunTimeError(kErrFileNotFound, dir);
  const auto t0 = Start();
  for (int n = 0; n < count; ++n) {
    M m;
    m.Board = 1;
    m.From = "Sender";
    m.To = "All";
    m.Subject = "Subject " + std::to_string(n);
    m.Date = "11-14-23";
    m.Time = "22:13";
    m.Text = Body(n, lo, hi);
    if (!base.AddMessage(m)) RunTimeError(kErrDiskWrite, dir);
  }
  return Seconds(t0);
}

double FillSquish(const std::string& base, int count) {
  testing::WriteAll(base + ".sqd", std::string());
  testing::WriteAll(base + ".sqi", std::string());
  TSquishBase sq(base);
  if (!sq.Open()) RunTimeError(kErrFileNotFound, base);
  const auto t0 = Start();
  for (int n = 0; n < count; ++n) {
    TSquishMessage m;
    m.From = "Sender";
    m.To = "All";
    m.Subject = "Subject " + std::to_string(n);
    m.DateText = "14 Nov 23  22:13:20";
    m.Control = "\x01MSGID: 2:280/2 " + std::to_string(n);
    m.Text = Body(n, 1024, 3072);
    if (!sq.AddMessage(m)) RunTimeError(kErrDiskWrite, base);
  }
  return Seconds(t0);
}

double FillEzyCom(const std::string& dir, int count) {
  TEzyComBase base(dir, 1, 4);
  if (!base.Open()) RunTimeError(kErrFileNotFound, dir);
  const auto t0 = Start();
  for (int n = 0; n < count; ++n) {
    TEzyComMessage m;
    m.From = "Sender";
    m.To = "All";
    m.Subject = "Subject " + std::to_string(n);
    m.PostDate = 0x57AEB1A8;  // 2023-11-14 22:13:16
    m.MsgAttr = 0x60;
    m.Text = Body(n, 1024, 3072);
    if (!base.AddMessage(m)) RunTimeError(kErrDiskWrite, dir);
  }
  return Seconds(t0);
}

double FillPCBoard(const std::string& name, int count) {
  testing::WriteAll(name, std::string());
  testing::WriteAll(name + ".IDX", std::string());
  TPCBoardBase base(name);
  if (!base.Open()) RunTimeError(kErrFileNotFound, name);
  const auto t0 = Start();
  for (int n = 0; n < count; ++n) {
    TPCBoardMessage m;
    m.From = "Sender";
    m.To = "All";
    m.Subject = "Subject " + std::to_string(n);
    m.DateTime = 45244.5;
    m.Text = Body(n, 1024, 3072);
    if (!base.AddMessage(m)) RunTimeError(kErrDiskWrite, name);
  }
  return Seconds(t0);
}

template <typename B, typename M>
struct Tag {
  using Base = B;
  using Message = M;
};

const char* const kHudsonNames[] = {"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS"};
const char* const kGoldNames[] = {"MSGINFO.DAT", "MSGIDX.DAT", "MSGHDR.DAT", "MSGTXT.DAT", "MSGTOIDX.DAT"};

int Main(const std::vector<std::string>& only) {
  // The bases named on the command line, or all.
  auto wanted = [&](const char* name) {
    return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
  };
  if (wanted("Squish")) {
    testing::TempDir dir;
    const int n = 100000;
    const double ours = FillSquish(dir.file("area"), n);
    const double plain = PlainWrite(dir, n, {sizeof(SqIdxRec), sizeof(SqBaseHdr)},
                                    [](int i) { return Body(i, 1024, 3072).size() + 28 + 238 + 20 + 1; });
    Report("Squish", n, ours, plain);
    Scaling(
        "Squish", "Squish",
        [](int count, double& re, double& pack) {
          testing::TempDir d;
          FillSquish(d.file("area"), count);
          TSquishBase sq(d.file("area"));
          if (!sq.Open()) RunTimeError(kErrFileNotFound, d.dir());
          auto t0 = Start();
          (void)sq.ReIndex();
          re = Seconds(t0);
          TSquishPackStats s;
          t0 = Start();
          sq.Pack(s, 1700000000, 0, static_cast<std::uint16_t>(std::min(count / 2, 65535)), false);
          pack = Seconds(t0);
        },
        n);
  }
  auto hudsonLike = [](const char* name, auto tag, const char* const* names, int n, std::size_t lo,
                       std::size_t hi, std::size_t hdr, std::size_t idx, std::size_t info) {
    using B = typename decltype(tag)::Base;
    using M = typename decltype(tag)::Message;
    testing::TempDir dir;
    const double ours = FillHudsonLike<B, M>(dir.dir(), names, n, lo, hi);
    const double plain = PlainWrite(dir, n, {hdr, idx, 36, info}, [lo, hi](int i) {
      return (Body(i, lo, hi).size() + 254) / 255 * 256;
    });
    Report(name, n, ours, plain);
    for (bool renumber : {false, true}) {
      Scaling(
          renumber ? "  renum." : name, renumber ? std::string(name) + ".renumbered" : std::string(name),
          [&](int count, double& re, double& pack) {
            testing::TempDir d;
            FillHudsonLike<B, M>(d.dir(), names, count, lo, hi);
            B base(d.dir());
            if (!base.Open()) RunTimeError(kErrFileNotFound, d.dir());
            auto t0 = Start();
            (void)base.ReIndex(renumber);
            re = Seconds(t0);
            THudsonPackStats s;
            t0 = Start();
            base.Pack(s, 0, static_cast<std::uint16_t>(std::min(count / 2, 65535)), renumber, false, 45000.0);
            pack = Seconds(t0);
          },
          n);
    }
  };
  if (wanted("GoldBase"))
    hudsonLike("GoldBase", Tag<TGoldBase, TGoldBaseMessage>{}, kGoldNames, 100000, 1024, 3072,
               sizeof(GoldBaseHdrRec), sizeof(GoldBaseIdxRec), sizeof(GoldBaseInfoRec));
  if (wanted("Hudson"))
    hudsonLike("Hudson", Tag<THudsonBase, THudsonMessage>{}, kHudsonNames, 60000, 1, 255,
               sizeof(HudsonHdrRec), sizeof(HudsonIdxRec), sizeof(HudsonInfoRec));
  if (wanted("EzyCom")) {
    testing::TempDir dir;
    const int n = 60000;
    const double ours = FillEzyCom(dir.dir(), n);
    const double plain = PlainWrite(dir, n, {sizeof(EzyMsgHdrRecord)}, [](int i) { return Body(i, 1024, 3072).size() + 1; });
    Report("EzyCom", n, ours, plain);
    Scaling(
        "EzyCom", "EzyCom",
        [](int count, double& re, double& pack) {
          testing::TempDir d;
          FillEzyCom(d.dir(), count);
          TEzyComBase base(d.dir(), 1, 4);
          if (!base.Open()) RunTimeError(kErrFileNotFound, d.dir());
          re = -1;
          TEzyComPackStats s;
          const auto t0 = Start();
          base.Pack(s, 0, static_cast<std::uint16_t>(count / 2), false, 45300.0);
          pack = Seconds(t0);
        },
        n);
  }
  if (wanted("PCBoard")) {
    testing::TempDir dir;
    const int n = 100000;
    const double ours = FillPCBoard(dir.file("MAIN"), n);
    // Block 0, the base's counts, is written again by every add.
    const double plain = PlainWrite(dir, n, {sizeof(PCBIdxRec), sizeof(PCBBaseRec)},
                                    [](int i) { return (Body(i, 1024, 3072).size() + 127) / 128 * 128 + 128; });
    Report("PCBoard", n, ours, plain);
    for (std::int32_t from : {0, 1}) {
      Scaling(
          from ? "  renum." : "PCBoard", from ? "PCBoard.renumbered" : "PCBoard",
          [from](int count, double& re, double& pack) {
            testing::TempDir d;
            FillPCBoard(d.file("MAIN"), count);
            TPCBoardBase base(d.file("MAIN"));
            if (!base.Open()) RunTimeError(kErrFileNotFound, d.dir());
            auto t0 = Start();
            (void)base.ReIndex();
            re = Seconds(t0);
            t0 = Start();
            (void)base.Pack(0, static_cast<std::uint16_t>(std::min(count / 2, 65535)), false, from);
            pack = Seconds(t0);
          },
          n);
    }
  }
  return 0;
}

}  // namespace
}  // namespace tvx

// Arguments: the bases to run (Squish, GoldBase, Hudson, EzyCom, PCBoard); none for all.
int main(int argc, char** argv) {
  return tvx::bench::RunPlain([&] { return tvx::Main(std::vector<std::string>(argv + 1, argv + argc)); });
}
