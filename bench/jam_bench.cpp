// JAM base speed, in one run:
//  - AddMessage of 100,000 echomail messages (MSGID, SEEN-BY and PATH subfields,
//    texts of 1 to 3 KB) into one open base, beside crashmail tossing a packet of the
//    same messages (a packet written by TPktFile) into a JAM area of its own (no dupe file, lowest log level);
//    messages/s of both and the ratio (goal: 1 or more), and a plain sequential
//    write of the same bytes as a floor.
//  - ReIndex of that base and Pack to 50,000 messages with MaxMsgs, beside a plain
//    synced copy of the three files (goal: within 3 times the copy), at a quarter
//    of the size as well, so that a step whose cost grows faster than the base shows.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/report.h"
#include "common/base/runerror.h"
#include "common/fileio.h"
#include "common/testing/test_support.h"
#include "msgbase/jambase.h"
#include "msgbase/msg_pkt.h"

namespace tvx {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// A small deterministic generator for the texts.
struct Lcg {
  std::uint32_t s = 12345;
  std::uint32_t Next() { return s = s * 1103515245u + 12345u; }
};

struct Sample {
  std::string from, subject, msgid, seenby, path, body;
};

std::vector<Sample> MakeSamples(int count) {
  std::vector<Sample> out;
  out.reserve(static_cast<std::size_t>(count));
  Lcg rng;
  for (int n = 1; n <= count; ++n) {
    Sample s;
    s.from = "Sender " + std::to_string(n % 97);
    s.subject = "Subject of message " + std::to_string(n);
    char id[32];
    std::snprintf(id, sizeof id, "2:280/2 %08x", static_cast<unsigned>(n));
    s.msgid = id;
    s.seenby = "280/1 2 3 4 5 6 7 8";
    s.path = "280/2";
    const std::size_t size = 1024 + rng.Next() % 2048;
    while (s.body.size() < size) {
      std::string line = "Line " + std::to_string(rng.Next() % 100000) +
                         " of a message text that carries some words.";
      s.body += line + "\r";
    }
    out.push_back(std::move(s));
  }
  return out;
}

TJamMessage ToJam(const Sample& s) {
  TJamMessage m;
  m.From = s.from;
  m.To = "All";
  m.Subject = s.subject;
  m.OrigAddr = "2:280/2.0";
  m.MsgId = s.msgid;
  m.MSGIDcrc = TJamBase::JamCrcRaw(s.msgid);
  m.REPLYcrc = 0xFFFFFFFFu;
  m.PasswordCRC = kJamNoPassword;
  m.Attribute = 0x01000000;
  m.DateWritten = 1700000000;
  m.SubFields = {{kJamSeenBy2D, s.seenby}, {kJamPath2D, s.path}};
  m.Text = s.body;
  return m;
}

// The messages as one type 2+ packet from 2:280/2 to 2:280/1.
void WritePacket(const std::string& name, const std::vector<Sample>& samples) {
  TPktHeaderInfo info;
  TPktFile::MakeHeader2Plus(info, 2, 280, 2, 0, 2, 280, 1, 0, "");
  auto pkt = TPktFile::Create(name, info);
  for (const Sample& s : samples) {
    TPktMessage m;
    m.OrigNode = 2;
    m.DestNode = 1;
    m.OrigNet = 280;
    m.DestNet = 280;
    m.DateTime = std::string("14 Nov 23  22:13:20") + '\0';  // the whole 20-byte field
    m.ToName = "All";
    m.FromName = s.from;
    m.Subject = s.subject;
    m.Text = "AREA:TVX.BENCH\r\x01MSGID: " + s.msgid + "\r" + s.body + " * Origin: bench (2:280/2)\r" +
             "SEEN-BY: " + s.seenby + "\r\x01PATH: " + s.path + "\r";
    pkt->WriteMessage(m);
  }
  pkt->WriteEnd();
  pkt->Destroy();
}

// Runs crashmail TOSS on the directory's settings; seconds taken, -1 on failure.
double RunCrashmail(const testing::TempDir& dir) {
  const auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    setenv("TZ", "UTC", 1);
    execl("/usr/bin/crashmail", "crashmail", "SETTINGS", dir.file("crashmail.prefs").c_str(), "TOSS",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return Seconds(t0);
}

std::int64_t SizeOf(const std::string& name) {
  return static_cast<std::int64_t>(testing::ReadAll(name).size());
}

std::int64_t BaseBytes(const std::string& base) {
  return SizeOf(base + ".jhr") + SizeOf(base + ".jdt") + SizeOf(base + ".jdx");
}

// A synced copy of the three files of a base, as the reference for the rebuilds.
double CopyBase(const std::string& base, const std::string& to) {
  const auto t0 = Clock::now();
  for (const char* ext : {".jhr", ".jdt", ".jdx"}) {
    RecordFile in(base + ext);
    CheckIo(in.Open(1, kModeReadShared), in.Name());
    std::int64_t size = 0;
    CheckIo(in.Size(size), in.Name());
    CheckIo(CopyIntoPlace(in.Handle(), size, to + ext, true, false), to + ext);
    CheckIo(in.Close(), in.Name());
  }
  return Seconds(t0);
}

// Adds the messages into a new base; seconds taken.
double FillBase(const std::string& base, const std::vector<Sample>& samples, int count) {
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) testing::WriteAll(base + ext, std::string());
  TJamBase jam(base);
  if (!jam.Open()) RunTimeError(kErrFileNotFound, base);
  const auto t0 = Clock::now();
  for (int i = 0; i < count; ++i) {
    TJamMessage m = ToJam(samples[static_cast<std::size_t>(i)]);
    if (!jam.AddMessage(m)) RunTimeError(kErrDiskWrite, base);
  }
  return Seconds(t0);
}

// ReIndex and Pack (to half the messages) beside a copy; prints one line.
void Rebuilds(const testing::TempDir& dir, const std::string& base, int count) {
  const double copy = CopyBase(base, dir.file("copy"));
  TJamBase jam(base);
  if (!jam.Open()) RunTimeError(kErrFileNotFound, base);
  auto t0 = Clock::now();
  const TJamReIndexStats rs = jam.ReIndex(false);
  const double reindex = Seconds(t0);
  TJamPackStats ps;
  t0 = Clock::now();
  jam.Pack(ps, 1700000000, 0, 0, static_cast<std::uint16_t>(count / 2 > 65535 ? 65535 : count / 2),
           false, false);
  const double pack = Seconds(t0);
  std::printf("%7d messages: copy %.3f s, ReIndex %.3f s (%d indexed, %.2f x copy, %.0f ns/msg), "
              "Pack %.3f s (%d kept, %.2f x copy, %.0f ns/msg)\n",
              count, copy, reindex, rs.indexed, reindex / copy, reindex * 1e9 / count, pack, ps.kept,
              pack / copy, pack * 1e9 / count);
  const std::string size =
      count >= 1000 && count % 1000 == 0 ? std::to_string(count / 1000) + "k" : std::to_string(count);
  bench::Result("JAM.ReIndex." + size, reindex / copy, bench::Goal::AtMost, 3);
  bench::Result("JAM.Pack." + size, pack / copy, bench::Goal::AtMost, 3);
}

int Main() {
  const int kCount = std::getenv("JAM_BENCH_COUNT") ? std::atoi(std::getenv("JAM_BENCH_COUNT")) : 100000;
  const std::vector<Sample> samples = MakeSamples(kCount);
  testing::TempDir dir;

  const std::string base = dir.file("ours");
  const double ours = FillBase(base, samples, kCount);
  const std::int64_t bytes = BaseBytes(base);

  // The floor: the same number of bytes written front to back in 64 KB blocks.
  double floor = 0;
  {
    RecordFile out(dir.file("floor"));
    CheckIo(out.Create(1), out.Name());
    std::vector<std::uint8_t> block(1 << 16, 'x');
    const auto t0 = Clock::now();
    for (std::int64_t left = bytes; left > 0;) {
      std::uint32_t n = static_cast<std::uint32_t>(std::min<std::int64_t>(left, 1 << 16)), done = 0;
      CheckIo(out.Write(block.data(), n, done), out.Name());
      left -= n;
    }
    floor = Seconds(t0);
    CheckIo(out.Close(), out.Name());
  }

  double theirs = -1;
  if (access("/usr/bin/crashmail", X_OK) == 0) {
    const std::string d = dir.dir();
    for (const char* sub : {"in", "out", "tmp"}) mkdir((d + sub).c_str(), 0755);
    testing::WriteAll(dir.file("crashmail.prefs"),
                      "SYSOP \"Sysop\"\nLOGFILE \"" + d + "crashmail.log\"\nLOGLEVEL 1\nDEFAULTZONE 2\n"
                      "INBOUND \"" + d + "in\"\nOUTBOUND \"" + d + "out\"\nTEMPDIR \"" + d + "tmp\"\n"
                      "CREATEPKTDIR \"" + d + "tmp\"\nPACKETDIR \"" + d + "out\"\n"
                      "STATSFILE \"" + d + "crashmail.stats\"\nIMPORTSEENBY\n"
                      "AKA 2:280/1.0\nDOMAIN \"FidoNet\"\nNODE 2:280/2.0 \"\" \"\"\n"
                      "NETMAIL \"NETMAIL\" 2:280/1.0 JAM \"" + d + "netmail\"\n"
                      "AREA \"BAD\" 2:280/1.0 JAM \"" + d + "bad\"\n"
                      "AREA \"TVX.BENCH\" 2:280/1.0 JAM \"" + d + "theirs\"\nEXPORT 2:280/2.0\n");
    WritePacket(dir.file("in/00000001.pkt"), samples);
    theirs = RunCrashmail(dir);
    TJamBase check(dir.file("theirs"));
    if (!check.OpenReadOnly() || check.Count() != kCount) {
      std::printf("crashmail tossed %d of %d messages; its log:\n%s\n", check.Count(), kCount,
                  testing::ReadText(dir.file("crashmail.log")).substr(0, 2000).c_str());
      theirs = -1;
    }
  }

  std::printf("AddMessage: %d messages in %.3f s, %.0f messages/s (%.1f MB)\n", kCount, ours,
              kCount / ours, static_cast<double>(bytes) / 1e6);
  std::printf("floor: plain write of the same bytes %.3f s (AddMessage %.1f x the floor)\n", floor,
              ours / floor);
  // Without crashmail the measure is recorded as not met (ratio 0).
  bench::Result("JAM.AddMessage", theirs > 0 ? theirs / ours : 0, bench::Goal::AtLeast, 1);
  if (theirs > 0)
    std::printf("crashmail TOSS: %.3f s, %.0f messages/s; ratio ours/crashmail %.2f (goal >= 1)\n",
                theirs, kCount / theirs, (kCount / ours) / (kCount / theirs));
  else
    std::printf("crashmail: not run (missing or failed)\n");

  Rebuilds(dir, base, kCount);
  const std::string quarter = dir.file("quarter");
  FillBase(quarter, samples, kCount / 4);
  Rebuilds(dir, quarter, kCount / 4);
  return 0;
}

}  // namespace
}  // namespace tvx

int main() { return tvx::bench::RunPlain(tvx::Main); }
