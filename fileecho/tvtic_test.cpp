// tvtic end to end: a prepared setup directory, a TIC in the inbound.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/process.h"
#include "common/testing/test_support.h"
#include "config/datafiles_testing.h"
#include "config/exports.h"
#include "config/records/config.h"
#include "config/setupfile.h"

namespace tvx {
namespace {

using namespace testing;
namespace fs = std::filesystem;

TEST(Tvtic, FileCommandInstallsAndForwards) {
  TempDir t;
  const std::string d = t.dir();
  for (const char* sub : {"in", "tic", "bad", "queue", "out", "mailer", "net", "areas/AREA", "work"})
    fs::create_directories(d + sub);
  TSetupFile f;
  f.SetDefaults();
  TORVEXcfg& c = f.Image;
  c.Akas[0] = netaddress{2, 280, 1, 0};
  c.LogFile = d + "tvtic.log";
  c.InboundPath = d + "in/";
  c.TicPath = d + "tic/";
  c.BadTicPath = d + "bad/";
  c.QueuePath = d + "queue/";
  c.OutboundPath = d + "out/";
  c.MailerOutboundPath = d + "mailer/";
  c.NetmailPath = d + "net/";
  c.WorkPath = d + "work/";
  c.MailerMode = BinkleyMode;
  ASSERT_TRUE(f.Save(d + "setup.tvx"));
  NodeMGRrec from = NodeRec(2, 280, 5), down = NodeRec(2, 280, 12);
  from.FilePassword = "Secret";
  down.TicMode = 1;
  ASSERT_TRUE(WriteDataFile<TNodeFile>(d, {from, down}));
  FileMGRrec a = FAreaRec("AREA");
  a.AreaPath = d + "areas/AREA/";
  (void)ExportAdd(a.Links, netaddress{2, 280, 5, 0}, kExportReceive | kExportSend);
  (void)ExportAdd(a.Links, netaddress{2, 280, 12, 0}, kExportReceive | kExportSend);
  ASSERT_TRUE(WriteDataFile<TFAreasFile>(d, {a}));
  WriteAll(d + "in/FOO.ZIP", "hello");
  WriteAll(d + "in/A.TIC", "Area AREA\r\nOrigin 2:280/5\r\nFrom 2:280/5\r\nFile FOO.ZIP\r\nSize 5\r\n"
                           "Crc 3610A686\r\nPw secret\r\n");
  const char* old = std::getenv("TORVEX");
  const std::string saved = old ? old : "";
  ::setenv("TORVEX", d.c_str(), 1);
  const auto run = [&] {
    ProcessSpec spec;
    spec.program = TVX_TVTIC_PATH;
    spec.args = {"FILE"};
    spec.out.kind = StreamKind::Pipe;
    const ProcessResult r = RunProcess(spec);
    EXPECT_TRUE(r.started) << r.reason;
    return r.status();
  };
  EXPECT_EQ(run(), 8) << ReadText(d + "tvtic.log");
  EXPECT_EQ(ReadText(d + "areas/AREA/FOO.ZIP"), "hello");
  EXPECT_FALSE(fs::exists(d + "in/A.TIC"));
  EXPECT_TRUE(fs::exists(d + "FILEDUPE.TVX"));
  const std::string flow = ReadText(d + "mailer/0118000c.flo");
  EXPECT_EQ(flow.rfind(d + "areas/AREA/FOO.ZIP\n^" + d + "tic/", 0), 0u) << flow;
  run();
  if (old) ::setenv("TORVEX", saved.c_str(), 1);
  else ::unsetenv("TORVEX");
  EXPECT_NE(ReadText(d + "tvtic.log").find("Nothing to do ("), std::string::npos) << ReadText(d + "tvtic.log");
}

}  // namespace
}  // namespace tvx
