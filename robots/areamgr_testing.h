// The area-manager tests' setting: a setup, node, area and TORVEX.DAT files in a
// scratch directory, a pinned clock in UTC, the netmail writer replaced by one that
// records every message posted, and the log lines captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/base/state.h"
#include "common/exitproc.h"
#include "common/lockfile.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/testing/test_support.h"
#include "config/areacache.h"
#include "config/datafiles_testing.h"
#include "config/dbase.h"
#include "config/loadsetup.h"
#include "config/nodecache.h"
#include "msgbase/msgfile.h"
#include "msgbase/posting.h"
#include "requests/template_testing.h"

namespace tvx::testing {

inline netaddress Addr(std::uint16_t z, std::uint16_t n, std::uint16_t f, std::uint16_t p = 0) {
  return {z, n, f, p};
}

// One message the writer was given.
struct PostedMsg {
  // The order of these fields matters: RecordingWriter fills the struct by position.
  std::string subject, toName, fromName, replyId, body;
  netaddress dest{}, orig{};
  FlavourTypeSet flavours{};
  bool killSentDefault = false;  // DefaultFlavour held KillSent while it was written
};
// With `fail` set the writer refuses messages, so a case can see how the robot takes a failed
// post.
struct PostedLog {
  std::vector<PostedMsg> msgs;
  bool fail = false;
};
// A static inside an inline function is one object for the whole program, so each source that
// includes this header sees the same log.
inline PostedLog& Posted() {
  static PostedLog p;
  return p;
}
inline std::vector<std::string>& LogLines() {
  static std::vector<std::string> lines;
  return lines;
}
// The clock source reads this value on each call, so a case moves time on by assigning to it.
inline std::int64_t& ClockSeconds() {
  static std::int64_t s = 0;
  return s;
}
// Takes the place of the netmail writer. The text is read to its end even when the post is then
// refused, and each line is stored with "\n" after it.
inline bool RecordingWriter(PacketRecord& h, MessageText& text, const MessagePart&) {
  std::string body, line;
  while (ReadPartLine(text, line)) body += line + "\n";
  if (Posted().fail) return false;
  Posted().msgs.push_back({h.Subject.str(), h.ToName.str(), h.FromName.str(), h.ReplyId.str(), body,
                           DestAddress(h), OrigAddress(h), h.Flavours, DefaultFlavour.has(KillSent)});
  return true;
}

// 2026-03-10 12:00:00 UTC.
inline constexpr std::int64_t kRobotTestNow = 1773144000;

class AreaMgrFixture : public TemplateFixture {
 protected:
  void SetUp() override {
    // State left by earlier cases goes first; the hooks and settings below are made afterwards so
    // that the reset cannot undo them.
    ResetAllState();
    TemplateFixture::SetUp();
    setenv("TZ", "UTC0", 1);
    // The C library takes up the changed TZ only when tzset runs.
    tzset();
    ClockSeconds() = kRobotTestNow;
    savedClock_ = SetClockSource([] { return ClockReading{ClockSeconds(), 0}; });
    MessageState = MessageStateRec{};
    // The clock is pinned, so waiting for a new second would never end by itself; the hook moves
    // the clock on by one second instead. It is set after MessageState is renewed, which would
    // otherwise drop it.
    MessageState.PktNameWait = [] { ++ClockSeconds(); };
    SetMessageWriter(wsNetmail, &RecordingWriter);
    Posted() = PostedLog{};
    LogLines().clear();
    // Each piece of log text becomes one entry of LogLines; empty pieces and bare line ends are
    // left out.
    SetLogConsole({[](std::string_view t) {
                     if (t != "\n" && !t.empty()) LogLines().emplace_back(t);
                   },
                   [] { return true; }, [](std::uint8_t) {}, [] {}});
    savedEcho_ = LogEcho;
    LogEcho = true;
    RunCounters = RunCountersRec{};
    RunSwitches.Reset();
    // The file and lock waits return at once, so a busy file does not slow a case down.
    NodeCache.Wait = FAreaCache.Wait = MAreaCache.Wait = [] {};
    DbaseSearch.Wait = [] {};
    SetLockFileWait([](std::int16_t) {});
    // AKA 0 and the others are 2:280/1; only AKA 1 differs, so a case can tell which of them was
    // used.
    for (auto& a : cfg().Akas) a = Addr(2, 280, 1);
    cfg().Akas[1] = Addr(2, 280, 9);
    cfg().SysopName = "Sys Op";
    cfg().OutboundPath = dir.dir();
    cfg().NetmailPath = dir.dir();
    // -1 sets all bits of the log mask, and 0xFFFF below allows all commands; a case clears a bit
    // to test a disabled command.
    cfg().LogLevelMask = -1;
    cfg().AreaMgrCommands = 0xFFFF;
    // Points into the case's own configuration; while it is null, DoCompressionCommand does
    // nothing.
    Archivers = &cfg().ExtPrograms;
    // Each template has its own short text, by which a case recognizes the one that was sent.
    Write({"FILEMGR.apl", "file-echo help\n"});
    Write({"AREAMGR.apl", "conference help\n"});
    Write({"QUERY.apl", "query of @MSGTOAKA\n"});
    Write({"PAUSE.apl", "paused\n"});
    Write({"RESUME.apl", "resumed\n"});
  }
  // The hooks are process-wide and would otherwise stay in force for whatever test runs next.
  void TearDown() override {
    SetLockFileWait(nullptr);
    LogEcho = savedEcho_;
    ResetLogConsole();
    MessageState = MessageStateRec{};
    SetClockSource(savedClock_);
    MAreaCache.Reset();
    TemplateFixture::TearDown();
    ResetAllState();
  }
  static NodeMGRrec Node(netaddress a, const char* sysop, const char* password = "SECRET") {
    NodeMGRrec r = NodeRec(a.zone, a.net, a.node, a.point, sysop);
    r.NodeLevel = 2;
    r.MgrPassword = password;
    r.UseAka = -1;
    return r;
  }
  // The inner block closes the new file before OpenNodeFile opens it for the caches. A failed
  // ASSERT leaves only this helper, not the calling case; FAreas and MAreas work the same way.
  void Nodes(std::initializer_list<NodeMGRrec> nodes) {
    {
      TNodeFile f;
      ASSERT_TRUE(f.CreateNew(dir.dir()));
      for (const auto& n : nodes) ASSERT_TRUE(f.Add(n));
    }
    OpenNodeFile();
  }
  void FAreas(std::initializer_list<FileMGRrec> areas) {
    {
      TFAreasFile f;
      ASSERT_TRUE(f.CreateNew(dir.dir()));
      for (const auto& a : areas) ASSERT_TRUE(f.Add(a));
    }
    OpenFAreasFile();
  }
  void MAreas(std::initializer_list<EchoMGRrec> areas) {
    {
      TMAreasFile f;
      ASSERT_TRUE(f.CreateNew(dir.dir()));
      for (const auto& a : areas) ASSERT_TRUE(f.Add(a));
    }
    OpenMAreasFile();
  }
  // A request *.MSG from `from` to `to` with the header addresses of both and `text`
  // (lines end with CR); returns its path.
  std::string Request(const std::string& name, netaddress from, netaddress to, const std::string& subject,
                      const std::string& text, const std::string& toName = "TORVEX") const {
    TMsgMessage m;
    m.From = "Remote Sysop";
    m.To = toName;
    m.Subject = subject;
    m.Date = "10 Mar 26  12:00:00";
    // The header fields take net and node only; the zones travel in the INTL line and the sender's
    // point in FMPT.
    m.OrigNet = from.net;
    m.OrigNode = from.node;
    m.DestNet = to.net;
    m.DestNode = to.node;
    m.Attribute = kMsgAttrPrivate;
    // INTL names the destination first and the origin second, both without their point.
    std::string kludges = "\x01INTL " + AddrToStr({to.zone, to.net, to.node, 0}) + " " +
                          AddrToStr({from.zone, from.net, from.node, 0}) + "\r";
    // The literal is split because a hex escape takes in all hex digits that follow: in "\x01FMPT"
    // the F would become part of the character code.
    if (from.point) kludges += "\x01" "FMPT " + std::to_string(from.point.get()) + "\r";
    kludges += "\x01MSGID: " + AddrToStr(from) + " 1234abcd\r";
    m.Text = kludges + text;
    const std::string path = dir.file(name);
    auto f = TMsgFile::CreateNew(path);
    f->WriteMessage(m);
    f->Destroy();
    return path;
  }
  // Finds the text anywhere within a line, so a case need not know what stands around it.
  bool Logged(const std::string& text) const {
    for (const auto& l : LogLines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::string AllLog() const {
    std::string all;
    for (const auto& l : LogLines()) all += l + "\n";
    return all;
  }
  std::string AllReplies() const {
    std::string all;
    for (const auto& m : Posted().msgs) all += m.subject + "\n" + m.body;
    return all;
  }

 private:
  ClockSource savedClock_ = nullptr;
  bool savedEcho_ = false;
};

}  // namespace tvx::testing
