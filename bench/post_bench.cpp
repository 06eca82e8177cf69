// Posting echomail into message-base areas, one PostMessage call a message (a
// message text, kludges with a MSGID serial, the add), all in one posting session as
// a tosser posts them (the area's base kept open between posts, its end timed too):
//  - JAM: 100,000 tossed-like messages (kludges, 1 to 3 KB, SEEN-BY and PATH) beside
//    crashmail tossing a packet of the same messages into a JAM area of its own;
//  - *.MSG: 20,000 of them beside crashmail tossing into a *.msg area;
//    for both messages/s and the ratio (goal: a third of crashmail or more);
//  - Hudson (60,000 short ones), GoldBase, Squish, EzyCom, PCBoard: messages/s beside the
//    class's own AddMessage of the same messages into a base held open (goal: half of
//    it or more). The two sides do not do the same work: PostMessage writes the
//    message text, builds the kludges, opens the area once (resolving its file names,
//    reading the setup's FILEAREA.TVX header for the BBS type), adds under the update
//    lock, and keeps MSGCOUNT/MSGEXPRT/MSGFAST up to date (for EzyCom);
//    the reference opens the base once, adds the same header texts and message text,
//    and writes no temporary text and no counter files. The setup has a FILEAREA.TVX,
//    as every installation does, so the measured path is the common one.
// JAM and *.MSG: the goal is raised to half of crashmail's rate or more.
// For every kind the time a message of the last tenth against the first (goal:
// within 1.5 times). POST_BENCH_SCALE (default 1) divides the counts.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/plainwrite.h"
#include "bench/report.h"
#include "common/base/runerror.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/testing/test_support.h"
#include "config/filearea.h"
#include "config/records/config.h"
#include "msgbase/goldbase.h"
#include "msgbase/hudson.h"
#include "msgbase/jambase.h"
#include "msgbase/msg_ezycom.h"
#include "msgbase/msg_pcboard.h"
#include "msgbase/msg_pkt.h"
#include "msgbase/post_bases.h"
#include "msgbase/posting.h"
#include "msgbase/squish.h"

namespace tvx {
namespace {

using bench::Seconds;
using Clock = std::chrono::steady_clock;

struct Lcg {
  std::uint32_t s = 12345;
  std::uint32_t Next() { return s = s * 1103515245u + 12345u; }
};

// One tossed echomail: its header texts and its text with kludges, SEEN-BY and PATH.
struct Sample {
  std::string from, subject, text;
};

std::vector<Sample> MakeSamples(int count, bool shortText) {
  std::vector<Sample> out;
  out.reserve(static_cast<std::size_t>(count));
  Lcg rng;
  for (int n = 1; n <= count; ++n) {
    Sample s;
    s.from = "Sender " + std::to_string(n % 97);
    s.subject = "Subject of message " + std::to_string(n);
    char id[48];
    std::snprintf(id, sizeof id, "\x01MSGID: 2:280/2 %08x\r", static_cast<unsigned>(n));
    s.text = id;
    const std::size_t size = shortText ? 80 : 1024 + rng.Next() % 2048;
    while (s.text.size() < size)
      s.text += "Line " + std::to_string(rng.Next() % 100000) + " of a message text that carries some words.\r";
    s.text += "--- bench\r * Origin: bench (2:280/2)\rSEEN-BY: 280/1 2 3 4 5 6 7 8\r\x01PATH: 280/2\r";
    out.push_back(std::move(s));
  }
  return out;
}

// Seconds of the whole run and of its first and last tenth.
struct Timing {
  double total = 0, first = 0, last = 0;
  int count = 0;
};

Timing Timed(int count, const std::function<void(int)>& one) {
  Timing t;
  t.count = count;
  const int tenth = std::max(1, count / 10);
  const auto t0 = Clock::now();
  auto mark = t0;
  for (int i = 0; i < count; ++i) {
    if (i == count - tenth) mark = Clock::now();
    one(i);
    if (i == tenth - 1) t.first = Seconds(t0);
  }
  t.last = Seconds(mark);
  t.total = Seconds(t0);
  return t;
}

// Timed with the posts in one posting session, as a tosser makes them; its end (the
// shared files brought up to date, the base closed) counts in the whole and the last tenth.
Timing TimedSession(int count, const std::function<void(int)>& one) {
  BeginPostingSession();
  Timing t = Timed(count, one);
  const auto t0 = Clock::now();
  EndPostingSession();
  const double end = Seconds(t0);
  t.total += end;
  t.last += end;
  return t;
}

void PostOne(const Sample& s, MsgBaseType kind, const std::string& target, std::uint16_t board) {
  // The header as a tosser fills it (InitMessageHeader would also take a packet name,
  // one a second).
  PacketRecord h{};
  h.OrigZone = h.DestZone = 2;
  h.OrigNet = h.DestNet = 280;
  h.OrigNode = 2;
  h.DestNode = 1;
  h.Subject = s.subject;
  h.ToName = "All";
  h.FromName = s.from;
  h.TargetPath = target;
  h.AreaTag = "TVX.BENCH";
  h.Board = board;
  h.SpareFlag = true;
  h.MsgDate = 1767276358;
  MessageText t;
  OpenMessageText(t);
  AddMessageText(t, s.text);
  if (!PostMessage(h, t, true, kind, false, -2, true, 0)) RunTimeError(kErrDiskWrite, target);
}

void Report(const char* what, const Timing& ours, const char* besideWhat, double beside) {
  const double perFirst = ours.first / std::max(1, ours.count / 10);
  const double perLast = ours.last / std::max(1, ours.count / 10);
  std::printf("%-9s PostMessage: %6d messages in %7.3f s, %7.0f messages/s; last tenth %.2f x first (goal <= 1.5)\n",
              what, ours.count, ours.total, ours.count / ours.total, perLast / perFirst);
  const std::string name = std::string(what).starts_with("*.") ? std::string(what + 2) : std::string(what);
  bench::Result(name + ".PostMessage.tail", perLast / perFirst, bench::Goal::AtMost, 1.5);
  // Without the reference the measure is recorded as not met (ratio 0).
  bench::Result(name + ".PostMessage", beside > 0 ? beside / ours.total : 0,
                bench::Goal::AtLeast, 0.5);
  if (beside > 0)
    std::printf("%-9s %s: %.3f s, %.0f messages/s; ratio ours/theirs %.2f\n", what, besideWhat, beside,
                ours.count / beside, beside / ours.total);
  else
    std::printf("%-9s %s: not run (missing or failed)\n", what, besideWhat);
}

// The samples as one type 2+ packet from 2:280/2 to 2:280/1.
void WritePacket(const std::string& name, const std::vector<Sample>& samples, int count) {
  TPktHeaderInfo info;
  TPktFile::MakeHeader2Plus(info, 2, 280, 2, 0, 2, 280, 1, 0, "");
  auto pkt = TPktFile::Create(name, info);
  for (int i = 0; i < count; ++i) {
    const Sample& s = samples[static_cast<std::size_t>(i)];
    TPktMessage m;
    m.OrigNode = 2;
    m.DestNode = 1;
    m.OrigNet = 280;
    m.DestNet = 280;
    m.DateTime = std::string("01 Jan 26  14:05:58") + '\0';
    m.ToName = "All";
    m.FromName = s.from;
    m.Subject = s.subject;
    m.Text = "AREA:TVX.BENCH\r" + s.text;
    pkt->WriteMessage(m);
  }
  pkt->WriteEnd();
  pkt->Destroy();
}

// crashmail tossing `count` samples into an area of `kind` ("JAM" or "MSG") at
// `path`; seconds taken, -1 when it is missing or failed.
double CrashmailToss(const std::string& root, const char* kind, const std::string& path,
                     const std::vector<Sample>& samples, int count) {
  if (access("/usr/bin/crashmail", X_OK) != 0) return -1;
  for (const char* sub : {"", "in", "out", "tmp", "bad", "netmail"}) mkdir((root + sub).c_str(), 0755);
  testing::WriteAll(root + "prefs",
                    "SYSOP \"Sysop\"\nLOGFILE \"" + root + "crashmail.log\"\nLOGLEVEL 1\nDEFAULTZONE 2\n"
                    "INBOUND \"" + root + "in\"\nOUTBOUND \"" + root + "out\"\nTEMPDIR \"" + root + "tmp\"\n"
                    "CREATEPKTDIR \"" + root + "tmp\"\nPACKETDIR \"" + root + "out\"\n"
                    "STATSFILE \"" + root + "stats\"\nIMPORTSEENBY\nAKA 2:280/1.0\nNODE 2:280/2.0 \"\" \"\"\n"
                    "NETMAIL \"NETMAIL\" 2:280/1.0 MSG \"" + root + "netmail\"\n"
                    "AREA \"BAD\" 2:280/1.0 MSG \"" + root + "bad\"\n"
                    "AREA \"TVX.BENCH\" 2:280/1.0 " + kind + " \"" + path + "\"\n");
  WritePacket(root + "in/00000001.pkt", samples, count);
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl("/usr/bin/crashmail", "crashmail", "SETTINGS", (root + "prefs").c_str(), "TOSS",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("crashmail failed; its log:\n%s\n", testing::ReadText(root + "crashmail.log").substr(0, 2000).c_str());
    return -1;
  }
  return Seconds(t0);
}

void EmptyFiles(const std::string& prefix, std::initializer_list<const char*> names) {
  for (const char* n : names) testing::WriteAll(prefix + n, std::string());
}

int RunBench() {
  const char* scaleText = std::getenv("POST_BENCH_SCALE");
  const int scale = std::max(1, scaleText ? std::atoi(scaleText) : 1);
  testing::TempDir dir;
  auto cfg = std::make_unique<TORVEXcfg>();
  cfg->WorkPath = dir.dir();
  cfg->OutboundPath = dir.dir();
  cfg->MsgPath = dir.file("hmb/");
  Cfg = cfg.get();
  SetupDir = dir.dir();
  LogEcho = false;
  // The setup's file area list: its header alone (BBS type 0, as the reference's
  // EzyCom base below).
  {
    const FileAreaHeader hdr{};
    const auto image = RecordBytes(hdr);
    testing::WriteAll(dir.file(kFileAreaFileName), std::vector<std::uint8_t>(image.begin(), image.end()));
    FileAreaList.Reset();
  }

  // JAM beside crashmail.
  {
    const int n = 100000 / scale;
    const auto samples = MakeSamples(n, false);
    const std::string base = dir.file("jam");
    EmptyFiles(base, {".jhr", ".jdt", ".jdx", ".jlr"});
    const Timing ours = TimedSession(n, [&](int i) { PostOne(samples[static_cast<std::size_t>(i)], Jam, base, 0); });
    Report("JAM", ours, "crashmail TOSS (goal ratio >= 0.5)",
           CrashmailToss(dir.file("cmjam/"), "JAM", dir.file("cmjam/area"), samples, n));
  }
  // *.MSG beside crashmail.
  {
    const int n = 20000 / scale;
    const auto samples = MakeSamples(n, false);
    const std::string area = dir.file("msgarea/");
    std::filesystem::create_directory(area);
    const Timing ours = TimedSession(n, [&](int i) { PostOne(samples[static_cast<std::size_t>(i)], Msg, area, 0); });
    std::filesystem::create_directories(dir.file("cmmsg/area"));
    Report("*.MSG", ours, "crashmail TOSS (goal ratio >= 0.5)",
           CrashmailToss(dir.file("cmmsg/"), "MSG", dir.file("cmmsg/area"), samples, n));
  }
  // The bases of the Hudson design, Squish and EzyCom beside their classes' AddMessage.
  struct Kind {
    const char* name;
    MsgBaseType kind;
    int count;
    bool shortText;
  };
  const Kind kinds[] = {{"Hudson", Hudson, 60000, true},
                        {"GoldBase", GoldBase, 20000, false},
                        {"Squish", Squish, 20000, false},
                        {"EzyCom", EzyCom, 20000, false},
                        {"PCBoard", PCBoard, 20000, false}};
  for (const Kind& k : kinds) {
    const int n = k.count / scale;
    const auto samples = MakeSamples(n, k.shortText);
    std::filesystem::remove_all(dir.file("hmb"));
    std::filesystem::create_directory(dir.file("hmb"));
    const std::string hmb = dir.file("hmb/"), sq = dir.file("sq");
    EmptyFiles(hmb, {"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS", "MSGINFO.DAT",
                     "MSGIDX.DAT", "MSGHDR.DAT", "MSGTXT.DAT", "MSGTOIDX.DAT"});
    EmptyFiles(sq, {".SQD", ".SQI", "pcb", "pcb.IDX"});
    const std::string target = k.kind == PCBoard ? sq + "pcb" : sq;
    const Timing ours =
        TimedSession(n, [&](int i) { PostOne(samples[static_cast<std::size_t>(i)], k.kind, target, 1); });
    // The class alone, into a fresh base held open.
    std::filesystem::remove_all(dir.file("hmb2"));
    std::filesystem::create_directory(dir.file("hmb2"));
    const std::string hmb2 = dir.file("hmb2/"), sq2 = dir.file("sq2");
    EmptyFiles(hmb2, {"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS", "MSGINFO.DAT",
                      "MSGIDX.DAT", "MSGHDR.DAT", "MSGTXT.DAT", "MSGTOIDX.DAT"});
    EmptyFiles(sq2, {".SQD", ".SQI", "pcb", "pcb.IDX"});
    double classTime = 0;
    auto t0 = Clock::now();
    if (k.kind == Hudson || k.kind == GoldBase) {
      THudsonBase hudson(hmb2);
      TGoldBase gold(hmb2);
      if (!(k.kind == Hudson ? hudson.Open() : gold.Open())) RunTimeError(kErrFileNotFound, hmb2);
      t0 = Clock::now();
      for (int i = 0; i < n; ++i) {
        const Sample& s = samples[static_cast<std::size_t>(i)];
        bool ok = false;
        if (k.kind == Hudson) {
          THudsonMessage m;
          m.Board = 1;
          m.From = s.from;
          m.Subject = s.subject;
          m.Text = s.text;
          ok = hudson.AddMessage(m);
        } else {
          TGoldBaseMessage m;
          m.Board = 1;
          m.From = s.from;
          m.Subject = s.subject;
          m.Text = s.text;
          ok = gold.AddMessage(m);
        }
        if (!ok) RunTimeError(kErrDiskWrite, hmb2);
      }
      classTime = Seconds(t0);
    } else if (k.kind == Squish) {
      TSquishBase base(sq2);
      if (!base.Open()) RunTimeError(kErrFileNotFound, sq2);
      t0 = Clock::now();
      for (int i = 0; i < n; ++i) {
        const Sample& s = samples[static_cast<std::size_t>(i)];
        TSquishMessage m;
        m.From = s.from;
        m.Subject = s.subject;
        m.Text = s.text;
        if (!base.AddMessage(m)) RunTimeError(kErrDiskWrite, sq2);
      }
      classTime = Seconds(t0);
    } else if (k.kind == PCBoard) {
      TPCBoardBase base(sq2 + "pcb");
      if (!base.Open()) RunTimeError(kErrFileNotFound, sq2);
      t0 = Clock::now();
      for (int i = 0; i < n; ++i) {
        const Sample& s = samples[static_cast<std::size_t>(i)];
        TPCBoardMessage m;
        m.From = s.from;
        m.Subject = s.subject;
        m.ActiveFlag = 225;
        m.Text = s.text;
        if (!base.AddMessage(m)) RunTimeError(kErrDiskWrite, sq2);
      }
      classTime = Seconds(t0);
    } else {
      TEzyComBase base(hmb2, 1, 0);
      if (!base.Open()) RunTimeError(kErrFileNotFound, hmb2);
      t0 = Clock::now();
      for (int i = 0; i < n; ++i) {
        const Sample& s = samples[static_cast<std::size_t>(i)];
        TEzyComMessage m;
        m.From = s.from;
        m.Subject = s.subject;
        m.Text = s.text;
        if (!base.AddMessage(m)) RunTimeError(kErrDiskWrite, hmb2);
      }
      classTime = Seconds(t0);
    }
    Report(k.name, ours, "AddMessage into an open base (goal ratio >= 0.5)", classTime);
  }
  Cfg = nullptr;
  return 0;
}

}  // namespace
}  // namespace tvx

int main() { return tvx::bench::RunPlain(tvx::RunBench); }
