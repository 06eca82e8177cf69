// Packets built byte by byte for the packer and tosser tests, and the fixture: the
// file-echo fixture's setup with an outbound-mail directory "out/", a second
// inbound "in2/" and the netmail folder "net/".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/strings.h"
#include "config/nodecache.h"
#include "fileecho/fileecho_testing.h"
#include "msgbase/jamnntpd_testing.h"
#include "robots/msgtoss.h"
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

// Runs crashwrite with `args` into the folder (emptied first; its chatter goes to
// "peers.out" beside it) and returns the one packet it wrote; empty when it failed.
inline std::string CrashwritePacket(const std::string& folder, const std::vector<std::string>& args) {
  namespace fs = std::filesystem;
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::vector<std::string> argv{"/usr/bin/crashwrite", "DIR", folder};
  argv.insert(argv.end(), args.begin(), args.end());
  if (Run(argv, fs::path(folder).parent_path().string()) != 0) return "";
  std::vector<std::string> packets;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".pkt") packets.push_back(e.path().string());
  return packets.size() == 1 ? packets[0] : "";
}

// Sets the attribute word of a packet's first message (bytes 68 and 69).
inline void PatchFirstAttribute(const std::string& packet, std::uint16_t attr) {
  std::string bytes = ReadText(packet);
  if (bytes.size() < 70) return;
  PutWord(bytes, 58 + 10, attr);
  WriteAll(packet, bytes);
}

// Adds `lines` at the end of the last message's text: a packet ends with that
// text's NUL and the two-byte end marker.
inline void AppendToLastText(const std::string& packet, const std::string& lines) {
  std::string bytes = ReadText(packet);
  if (bytes.size() < 61) return;
  bytes.insert(bytes.size() - 3, lines);
  WriteAll(packet, bytes);
}

// Tosses every message of the packet with TossPackedMessage as a packet from
// `origin` (the packet loop's part); the results in order, the end not among them.
// The texts made for the links go into `exports` when it is given.
inline std::vector<int> TossPacketFile(const std::string& packet, const netaddress& origin,
                                       std::vector<std::string>* exports = nullptr) {
  std::vector<int> results;
  auto pkt = TPktFile::OpenReadOnly(packet);
  if (!pkt) return results;
  pkt->Stream().Seek(58);
  for (;;) {
    std::string tag;
    PacketRecord header{};
    MessageText local, exported;
    SeenBySet seen;
    const int r = TossPackedMessage(*pkt, origin, tag, header, local, exported, seen, false);
    if (r == kTossEnd) break;
    results.push_back(r);
    if (!exported.File.name.empty()) {
      if (exports) {
        IgnoreResult(TextClose(exported.File));
        exports->push_back(ReadText(exported.File.name));
      }
      CloseMessageText(exported);
    }
    if (r == kTossReadError) break;
  }
  return results;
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
