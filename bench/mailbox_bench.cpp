// Speed of the mail-client mailboxes against plain file work.
//
// Walk: a mailbox of N mails in the Eudora (with "IN.TOC"), NetTamer, SOUP,
// Outlook Express and one-file layouts; one walk reads every mail and removes
// every other one (the mailbox rewritten once, at the walk's end). Beside it the
// plain run: the same bytes read once and copied once into a synced file (for the
// one-file layout: every file read and every other one erased). walk_s, plain_s,
// ratio = walk / plain (goal 3 or less), and the fitted growth in N (goal linear).
//
// Write: N mails written in each layout, beside a plain write of the same bytes
// with as many syncs (a file each, or appends to one file). write_s, plain_s, ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/report.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/longtext.h"
#include "common/platform.h"
#include "common/testing/test_support.h"
#include "config/records/config.h"
#include "mailtransport/mailboxlock.h"
#include "mailtransport/mailindex.h"
#include "mailtransport/outlook.h"
#include "mailtransport/smtpobj.h"

namespace tvx {
namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Setup {
  std::unique_ptr<TORVEXcfg> cfg = std::make_unique<TORVEXcfg>();
  Setup() {
    Cfg = cfg.get();
    LogEcho = false;
  }
};
Setup& Once() {
  static Setup s;
  return s;
}

std::string MailText(int i, const char* end) {
  std::string m = "From: sender" + std::to_string(i) + "@example.org" + end + "To: us@example.net" + end +
                  "Subject: mail " + std::to_string(i) + end + "Date: Sun, 06 Mar 2005 13:05:09 +0000" + end + end;
  for (int l = 0; l < 20; ++l) m += "body line " + std::to_string(l) + " of mail " + std::to_string(i) + end;
  return m;
}

void Fill(SMTPobj& m, pop_style style, const std::string& dir, int i) {
  m.Init(dir, style == pop_outlook ? "Outbox.mbx" : "", "", "MSG");
  m.SetStyle(style);
  m.ToAddr = "us@example.net";
  m.FromAddr = "sender" + std::to_string(i) + "@example.org";
  m.FromName = "Sender";
  m.Subject = "mail " + std::to_string(i);
  m.DateText = "Sun, 06 Mar 2005 13:05:09 +0000";
  m.Body = std::make_unique<lStringRecord>();
  std::string body;
  for (int l = 0; l < 20; ++l) body += "body line " + std::to_string(l) + " of mail " + std::to_string(i) + "\r";
  TextSet(*m.Body, body);
}

// Makes the mailbox of `style` with n mails in dir; returns its name.
std::string MakeMailbox(pop_style style, const std::string& dir, int n) {
  std::string bytes;
  switch (style) {
    case pop_eudora: {
      std::vector<std::uint8_t> toc(104, 0);
      for (int i = 0; i < n; ++i) {
        std::vector<std::uint8_t> e(220, 0);
        const auto at = static_cast<std::uint32_t>(bytes.size());
        for (int b = 0; b < 4; ++b) e[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(at >> (8 * b));
        toc.insert(toc.end(), e.begin(), e.end());
        bytes += "From ???@??? Sun Mar 06 13:05:09 2005\r\n" + MailText(i, "\r\n") + "\r\n";
      }
      testing::WriteAll(dir + "IN.TOC", toc);
      testing::WriteAll(dir + "IN.MBX", bytes);
      return "IN.MBX";
    }
    case pop_nettamer:
      for (int i = 0; i < n; ++i) bytes += "MAIL " + std::to_string(i) + "\r\n+OK follows\r\n" + MailText(i, "\r\n");
      testing::WriteAll(dir + "MAIL.DLU", bytes + "\x7f\r\n");
      return "MAIL.DLU";
    case pop_soup:
      for (int i = 0; i < n; ++i) {
        const std::string m = MailText(i, "\n");
        for (int b = 3; b >= 0; --b) bytes.push_back(static_cast<char>((m.size() >> (8 * b)) & 0xFF));
        bytes += m;
      }
      testing::WriteAll(dir + "0000001.MSG", bytes);
      return "0000001.MSG";
    case pop_outlook:
      for (int i = 0; i < n; ++i) {
        SMTPobj m;
        Fill(m, pop_outlook, dir, i);
        if (!m.WriteMail() || !OutlookAppendMessage(m)) std::abort();
        m.Done();
      }
      return "Outbox.mbx";
    default:
      for (int i = 0; i < n; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%08d.MSG", i);
        testing::WriteAll(dir + name, MailText(i, "\r\n"));
      }
      return "";
  }
}

// The walk: every mail read, every other one removed, one rewrite at the end.
double Walk(pop_style style, const std::string& dir, const std::string& box) {
  const auto t0 = std::chrono::steady_clock::now();
  BeginMailboxWalk();
  int count = 0;
  if (box.empty()) {
    std::vector<std::string> names;
    SearchRec s;
    for (IoResult r = FindFirst(dir + "*.MSG", kAttrArchive, s, true); r == kIoOk; r = FindNext(s)) names.push_back(s.Name);
    CloseSearch(s);
    for (const std::string& name : names) {
      SMTPobj m;
      m.Init(dir, name, "", "");
      m.SetStyle(style);
      if (m.ReadMail() && count++ % 2 == 0) m.RemoveMail();
      m.Done();
    }
  } else {
    std::int32_t pos = style == pop_outlook ? 84 : 0, ipos = 80;
    while (pos != -1) {
      SMTPobj m;
      m.Init(dir, box, style == pop_outlook ? "Outbox.IDX" : "", "");
      m.SetStyle(style);
      m.SetMailPos(pos);
      m.SetIndexPos(ipos);
      if (!m.ReadMail()) break;
      if (count++ % 2 == 0) m.RemoveMail();
      pos = m.GetNextMailPos();
      ipos = m.GetNextIndexPos();
      m.Done();
    }
  }
  if (!EndMailboxWalk()) std::abort();
  return Seconds(t0);
}

// The plain run: the bytes read once and copied once into a synced file; the
// one-file layout reads every file and erases every other one.
double PlainWalk(const std::string& dir, const std::string& box) {
  const auto t0 = std::chrono::steady_clock::now();
  if (box.empty()) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().string());
    int count = 0;
    for (const std::string& name : names) {
      const std::string text = testing::ReadText(name);
      if (text.empty()) std::abort();
      if (count++ % 2 == 0) std::filesystem::remove(name);
    }
  } else {
    const auto bytes = testing::ReadAll(dir + box);
    if (WriteIntoPlace(dir + "PLAIN.MBX", bytes.data(), bytes.size()) != kIoOk) std::abort();
  }
  return Seconds(t0);
}

const pop_style kWalkStyles[] = {pop_eudora, pop_nettamer, pop_soup, pop_outlook, pop_normal};

void BM_Walk(benchmark::State& state) {
  Once();
  const auto style = kWalkStyles[state.range(0)];
  const int n = static_cast<int>(state.range(1));
  double walk = 0, plain = 0;
  for (auto _ : state) {
    testing::TempDir a, b;
    const std::string box = MakeMailbox(style, a.dir(), n);
    MakeMailbox(style, b.dir(), n);
    const double w = Walk(style, a.dir(), box);
    plain += PlainWalk(b.dir(), box);
    walk += w;
    state.SetIterationTime(w);
  }
  state.SetComplexityN(n);
  state.counters["walk_s"] = walk / static_cast<double>(state.iterations());
  state.counters["plain_s"] = plain / static_cast<double>(state.iterations());
  state.counters["ratio"] = walk / plain;
}


const pop_style kWriteStyles[] = {pop_eudora, pop_nettamer, pop_soup, pop_outlook, pop_normal};

void BM_Write(benchmark::State& state) {
  Once();
  const auto style = kWriteStyles[state.range(0)];
  const int n = static_cast<int>(state.range(1));
  double write = 0, plain = 0;
  for (auto _ : state) {
    testing::TempDir a, b;
    Cfg->MailTransport.InPath = a.dir();
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> written;
    for (int i = 0; i < n; ++i) {
      SMTPobj m;
      Fill(m, style, a.dir(), i);
      if (!m.WriteMail()) std::abort();
      if (style == pop_outlook && !OutlookAppendMessage(m)) std::abort();
      m.Done();
    }
    const double w = Seconds(t0);
    // The same bytes written plainly, one sync a mail.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    for (const auto& e : std::filesystem::directory_iterator(a.path()))
      files.emplace_back(e.path().filename().string(), testing::ReadAll(e.path().string()));
    const bool oneFile = style == pop_nettamer || style == pop_normal;
    t0 = std::chrono::steady_clock::now();
    if (oneFile) {
      for (const auto& [name, bytes] : files) {
        RecordFile f(b.dir() + name);
        std::uint32_t done = 0;
        if (f.CreateNew(1) != kIoOk || f.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), done) != kIoOk ||
            f.Sync() != kIoOk || f.Close() != kIoOk)
          std::abort();
      }
    } else {
      RecordFile f(b.dir() + "PLAIN.MBX");
      if (f.Create(1) != kIoOk) std::abort();
      std::size_t total = 0;
      for (const auto& file : files) total += file.second.size();
      std::vector<std::uint8_t> all;
      for (const auto& file : files) all.insert(all.end(), file.second.begin(), file.second.end());
      const std::size_t piece = total / static_cast<std::size_t>(n);
      for (int i = 0; i < n; ++i) {
        const std::size_t from = piece * static_cast<std::size_t>(i), len = i + 1 == n ? total - from : piece;
        std::uint32_t done = 0;
        if (f.Write(all.data() + from, static_cast<std::uint32_t>(len), done) != kIoOk || f.Sync() != kIoOk) std::abort();
      }
      if (f.Close() != kIoOk) std::abort();
    }
    const double p = Seconds(t0);
    write += w;
    plain += p;
    state.SetIterationTime(w);
  }
  state.SetComplexityN(n);
  state.counters["write_s"] = write / static_cast<double>(state.iterations());
  state.counters["plain_s"] = plain / static_cast<double>(state.iterations());
  state.counters["ratio"] = write / plain;
}
// One family a layout, so that the growth in N is fitted per layout.
const bool registered = [] {
  const char* names[] = {"eudora", "nettamer", "soup", "outlook", "onefile"};
  for (int s = 0; s < 5; ++s) {
    for (auto [kind, fn] : {std::pair{"BM_Walk/", &BM_Walk}, std::pair{"BM_Write/", &BM_Write}}) {
      auto* b = benchmark::RegisterBenchmark((std::string(kind) + names[s]).c_str(), fn);
      for (int n : {1250, 2500, 5000, 10000}) b->Args({s, n});
      b->UseManualTime()->Iterations(1)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
}  // namespace tvx

int main(int argc, char** argv) {
  using tvx::bench::Goal;
  return tvx::bench::RunBenchmarks(argc, argv, {{"ratio", Goal::AtMost, 3, benchmark::oN, "BM_Walk/"}});
}
