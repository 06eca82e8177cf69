// Packets built byte by byte for the packer and tosser tests, and the fixture: the
// file-echo fixture's setup with an outbound-mail directory "out/", a second
// inbound "in2/" and the netmail folder "net/".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/strings.h"
#include "config/nodecache.h"
#include "fileecho/fileecho_testing.h"
#include "robots/packer.h"
#include "robots/tosser.h"

namespace tvx::testing {

inline void PutWord(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

// A 58-byte type 2+ header from orig to dest (zone:net/node.point each), 2026-01-05
// 10:20:30, product code 0xFE, revision 1.2.
inline std::string Header2Plus(netaddress o, netaddress d, const std::string& password = "") {
  std::string h(58, '\0');
  PutWord(h, 0, o.node);
  PutWord(h, 2, d.node);
  PutWord(h, 4, 2026);
  PutWord(h, 6, 0);
  PutWord(h, 8, 5);
  PutWord(h, 10, 10);
  PutWord(h, 12, 20);
  PutWord(h, 14, 30);
  PutWord(h, 18, 2);
  PutWord(h, 20, o.net);
  PutWord(h, 22, d.net);
  h[24] = '\xFE';
  h[25] = 1;
  for (std::size_t i = 0; i < password.size() && i < 8; ++i) h[26 + i] = password[i];
  PutWord(h, 34, o.zone);
  PutWord(h, 36, d.zone);
  h[40] = 0;  // capability word 0x0001, byte-swapped copy
  h[41] = 1;
  h[43] = 2;
  PutWord(h, 44, 1);
  PutWord(h, 46, o.zone);
  PutWord(h, 48, d.zone);
  PutWord(h, 50, o.point);
  PutWord(h, 52, d.point);
  return h;
}

// A packed message: type 2, the nets and nodes, attribute 0, cost 0, the date, the
// three strings and the text, each ended by NUL.
inline std::string PackedMessage(netaddress o, netaddress d, const std::string& text,
                                 const std::string& subject = "Subj") {
  std::string m(14, '\0');
  PutWord(m, 0, 2);
  PutWord(m, 2, o.node);
  PutWord(m, 4, d.node);
  PutWord(m, 6, o.net);
  PutWord(m, 8, d.net);
  std::string date = "05 Jan 26  10:20:30";
  date.resize(20, '\0');
  m += date;
  m += std::string("To Name") + '\0' + "From Name" + '\0' + subject + '\0' + text + '\0';
  return m;
}

inline const std::string kEndMarker(2, '\0');

// Archiver 1 unpacks zip archives with unzip, archiver 5 (the mail default) packs
// with zip.
inline void UseZipArchivers(TORVEXcfg& cfg) {
  cfg.ExtPrograms.Arc[0].Extension = "ZIP";
  cfg.ExtPrograms.Arc[0].Signature = "50 4B 03 04";
  cfg.ExtPrograms.Arc[0].ExtractProgram = "/usr/bin/unzip";
  cfg.ExtPrograms.Arc[0].ExtractSwitches = "-qq -j -o";
  cfg.ExtPrograms.Arc[4].AddProgram = "/usr/bin/zip";
  cfg.ExtPrograms.Arc[4].AddSwitches = "-q -j";
}

class RobotFixture : public TicFixture {
 public:
  void SetUp() override {
    TicFixture::SetUp();
    for (const char* sub : {"out", "in2", "work", "net"}) std::filesystem::create_directory(dir.file(sub));
    // Netmail (a bundle's file attach among it) goes into the test's folder.
    Cfg->NetmailPath = dir.dir() + "net/";
    Cfg->NetmailOutPath = dir.dir() + "net/";
    Cfg->OutboundPath = dir.dir() + "out/";
    Cfg->SecondInboundPath = dir.dir() + "in2/";
    Cfg->WorkPath = dir.dir() + "work/";
    Archivers = &Cfg->ExtPrograms;
  }
  void TearDown() override {
    Archivers = nullptr;
    TicFixture::TearDown();
  }
  // Replaces the node file by `nodes`.
  void RewriteNodes(std::initializer_list<NodeMGRrec> nodes) {
    CloseNodeFile();
    NodeCache.Reset();
    NodeCache.Wait = [] {};
    for (const auto& e : std::filesystem::directory_iterator(dir.dir()))
      if (UpStr(e.path().filename().string()).starts_with("NODEFILE")) std::filesystem::remove(e.path());
    WriteNodes(nodes);
  }
};

}  // namespace tvx::testing
