// Fixture of the installation, forwarding and packing tests: the file-echo
// fixture with the default archiver table, a Binkley-style mailer outbound, the
// netmail folder, an area "AREA" with its directory and a TIC for FILE.ZIP.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/process.h"
#include "config/areacache.h"
#include "config/datafiles_testing.h"
#include "config/loadsetup.h"
#include "config/records/ticrec.h"
#include "config/setupfile.h"
#include "msgbase/posting.h"
#include "fileecho/fileecho_testing.h"
#include "fileecho/ticside.h"
#include "fileecho/ticstate.h"

namespace tvx::testing {

inline netaddress Node(std::uint16_t node) { return netaddress{2, 280, node, 0}; }

class InstFixture : public TicFixture {
 public:
  void SetUp() override {
    TicFixture::SetUp();
    TSetupFile setup;
    setup.SetDefaults();
    Cfg->ExtPrograms = setup.Image.ExtPrograms;
    savedArchivers_ = Archivers;
    Archivers = &Cfg->ExtPrograms;
    for (std::size_t i = 1; i < SetupState.ArchiverExts.size(); ++i)
      SetupState.ArchiverExts[i] = Cfg->ExtPrograms.Arc[i - 1].Extension.str();
    Cfg->ExecHidden = true;
    for (const char* sub : {"tmp", "out", "areas/AREA"}) std::filesystem::create_directories(dir.file(sub));
    Cfg->WorkPath = dir.dir() + "tmp/";
    Cfg->MailerOutboundPath = dir.dir() + "out";
    Cfg->MailerMode = BinkleyMode;
    NetmailAndUplink();
    area = dir.dir() + "areas/AREA/";
    CurTic = std::make_unique<TICrec>();
    CurTic->Area = "AREA";
    CurTic->FileName = "FILE.ZIP";
    CurTic->From = Node(1);
    CurTic->Origin = Node(1);
    CurTic->Desc = "A file";
    CurFArea = FAreaRec("AREA");
    CurFArea.AreaPath = area;
  }
  // A file of the given bytes in the area directory as the located file.
  void Located(const std::string& dirPath, const std::string& name, const std::string& bytes) {
    WriteAll(dirPath + name, bytes);
    TicFileDir = dirPath;
    TicFileName = name;
    TicFileSize = static_cast<std::uint32_t>(bytes.size());
    CurTic->Size = static_cast<std::int32_t>(bytes.size());
    CurTic->FileName = name;
  }
  // Links of the given addresses and status bytes.
  void Links(std::initializer_list<std::pair<std::uint16_t, std::uint8_t>> entries) {
    *ctx.Links = ForwardLinkArray{};
    std::size_t i = 0;
    for (const auto& [n, flags] : entries) ctx.Links->Links[i++] = ForwardLink{Node(n), flags, false, false};
    ctx.LinkCount = static_cast<std::uint16_t>(i);
  }
  // The flow file of 2:280/n with the given extension, as its text.
  std::string Flow(std::uint16_t n, const std::string& ext) const {
    char name[16];
    std::snprintf(name, sizeof name, "0118%04x.%s", n, ext.c_str());
    return ReadText(dir.file(std::string("out/") + name));
  }
  static bool Have(const std::string& program) {
    for (const char* d : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
      if (::access((std::string(d) + program).c_str(), X_OK) == 0) return true;
    return false;
  }
  // Names in the directory, sorted, blank-separated.
  std::string Names(const std::string& sub) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.file(sub))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : " ") + n;
    return s;
  }

  // The standard output of a program run with the words.
  static std::string Capture(const std::string& program, std::vector<std::string> args) {
    ProcessSpec spec;
    spec.program = program;
    spec.args = std::move(args);
    std::string out;
    spec.out.kind = StreamKind::Pipe;
    spec.outText = &out;
    (void)RunProcess(spec);
    return out;
  }

  void TearDown() override {
    Archivers = savedArchivers_;
    TicFixture::TearDown();
  }

  TicRunContext ctx;
  std::string area;

 private:
  ExternalProgramRec* savedArchivers_ = nullptr;
};

}  // namespace tvx::testing
