// Test helpers of the archive modules: a configuration with the default archiver
// table, a main log read back as lines, and byte-exact archive images made here
// (stored members), so hostile names and links need no outside tool.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/crc32.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/testing/test_support.h"
#include "config/loadsetup.h"
#include "config/records/config.h"
#include "config/setupfile.h"

namespace tvx::testing {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}
inline void PutText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
inline std::uint32_t Crc(const std::string& data) { return BlockCRC32(data.data(), data.size()); }
inline std::uint32_t Crc(const Bytes& data) { return BlockCRC32(data.data(), data.size()); }

// One stored member of a made archive.
struct Member {
  Member(std::string n, std::string d, std::uint32_t m = 0100644, Bytes e = {})
      : name(std::move(n)), data(std::move(d)), mode(m), extra(std::move(e)) {}
  std::string name;
  std::string data;
  std::uint32_t mode;  // unix mode: 0120777 for a symbolic link (data = target)
  Bytes extra;         // ZIP extra field of the local and central header
};

// A ZIP of stored members with unix modes in the central directory.
inline Bytes MakeZip(const std::vector<Member>& members) {
  Bytes out, central;
  for (const Member& m : members) {
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = Crc(m.data);
    Put32(out, 0x04034B50);
    Put16(out, 10);  // version needed
    Put16(out, 0);   // flags
    Put16(out, 0);   // stored
    Put16(out, 0);   // time
    Put16(out, 0x21);  // date 1980-01-01
    Put32(out, crc);
    Put32(out, static_cast<std::uint32_t>(m.data.size()));
    Put32(out, static_cast<std::uint32_t>(m.data.size()));
    Put16(out, static_cast<std::uint16_t>(m.name.size()));
    Put16(out, static_cast<std::uint16_t>(m.extra.size()));
    PutText(out, m.name);
    out.insert(out.end(), m.extra.begin(), m.extra.end());
    PutText(out, m.data);
    Put32(central, 0x02014B50);
    Put16(central, 0x031E);  // made by unix
    Put16(central, 10);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0x21);
    Put32(central, crc);
    Put32(central, static_cast<std::uint32_t>(m.data.size()));
    Put32(central, static_cast<std::uint32_t>(m.data.size()));
    Put16(central, static_cast<std::uint16_t>(m.name.size()));
    Put16(central, static_cast<std::uint16_t>(m.extra.size()));
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, m.mode << 16);
    Put32(central, offset);
    PutText(central, m.name);
    central.insert(central.end(), m.extra.begin(), m.extra.end());
  }
  const std::uint32_t at = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  Put32(out, 0x06054B50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<std::uint16_t>(members.size()));
  Put16(out, static_cast<std::uint16_t>(members.size()));
  Put32(out, static_cast<std::uint32_t>(central.size()));
  Put32(out, at);
  Put16(out, 0);
  return out;
}

// An LHA archive of stored (-lh0-) members with level-0 headers.
inline Bytes MakeLha(const std::vector<Member>& members) {
  Bytes out;
  for (const Member& m : members) {
    Bytes h;
    PutText(h, "-lh0-");
    Put32(h, static_cast<std::uint32_t>(m.data.size()));
    Put32(h, static_cast<std::uint32_t>(m.data.size()));
    Put32(h, 0x00210000);  // DOS time: 1980-01-01
    h.push_back(0x20);     // attribute
    h.push_back(0);        // level 0
    h.push_back(static_cast<std::uint8_t>(m.name.size()));
    PutText(h, m.name);
    // CRC-16 (ARC polynomial) of the data.
    std::uint16_t crc = 0;
    for (char ch : m.data) {
      const auto c = static_cast<unsigned char>(ch);
      crc ^= c;
      for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    Put16(h, crc);
    std::uint8_t sum = 0;
    for (std::uint8_t c : h) sum = static_cast<std::uint8_t>(sum + c);
    out.push_back(static_cast<std::uint8_t>(h.size()));
    out.push_back(sum);
    out.insert(out.end(), h.begin(), h.end());
    PutText(out, m.data);
  }
  out.push_back(0);
  return out;
}

// A RAR (1.5 format) of stored members; `mode` is not kept.
inline Bytes MakeRar(const std::vector<Member>& members) {
  Bytes out = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
  auto block = [&out](Bytes body) {  // body from HEAD_TYPE on, HEAD_SIZE filled here
    body[3] = static_cast<std::uint8_t>((body.size() + 2) & 0xFF);
    body[4] = static_cast<std::uint8_t>((body.size() + 2) >> 8);
    Put16(out, static_cast<std::uint16_t>(Crc(body) & 0xFFFF));
    out.insert(out.end(), body.begin(), body.end());
  };
  block({0x73, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0});
  for (const Member& m : members) {
    Bytes h = {0x74, 0x00, 0x80, 0, 0};  // long block: data follows
    Put32(h, static_cast<std::uint32_t>(m.data.size()));
    Put32(h, static_cast<std::uint32_t>(m.data.size()));
    h.push_back(3);  // unix
    Put32(h, Crc(m.data));
    Put32(h, 0x00210000);
    h.push_back(20);    // version 2.0
    h.push_back(0x30);  // stored
    Put16(h, static_cast<std::uint16_t>(m.name.size()));
    Put32(h, 0100644);
    PutText(h, m.name);
    block(h);
    PutText(out, m.data);
  }
  return out;
}

// An ARJ archive of stored members (method 0, unix host).
inline Bytes MakeArj(const std::vector<Member>& members) {
  Bytes out;
  auto header = [&out](const std::string& name, std::uint8_t type, const std::string& data) {
    Bytes basic = {30, 11, 1, 2, 0, 0, type, 0};
    Put32(basic, 0x5A210000);
    Put32(basic, static_cast<std::uint32_t>(data.size()));
    Put32(basic, static_cast<std::uint32_t>(data.size()));
    Put32(basic, type == 2 ? 0 : Crc(data));
    Put16(basic, 0);
    Put16(basic, type == 2 ? 0 : 0644);
    basic.push_back(0);
    basic.push_back(0);
    PutText(basic, name);
    basic.push_back(0);
    basic.push_back(0);  // no comment
    out.push_back(0x60);
    out.push_back(0xEA);
    Put16(out, static_cast<std::uint16_t>(basic.size()));
    out.insert(out.end(), basic.begin(), basic.end());
    Put32(out, Crc(basic));
    Put16(out, 0);  // no extended header
    PutText(out, data);
  };
  header("test.arj", 2, "");
  for (const Member& m : members) header(m.name, 0, m.data);
  out.insert(out.end(), {0x60, 0xEA, 0, 0});
  return out;
}

// A configuration with the default archiver table, a temporary directory of its
// own and the main log in the scratch directory; PATH holds the system's programs.
class ArchiveFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TSetupFile setup;
    setup.SetDefaults();
    cfg_ = std::make_unique<TORVEXcfg>(setup.Image);
    saved_ = Cfg;
    SetDerivedValues(*cfg_);
    for (std::size_t i = 1; i < SetupState.ArchiverExts.size(); ++i)
      SetupState.ArchiverExts[i] = cfg_->ExtPrograms.Arc[i - 1].Extension.str();
    SetupState.AltLhaExt = "LZH";
    ::mkdir(dir_.file("tmp").c_str(), 0755);
    cfg_->WorkPath = dir_.dir() + "tmp/";
    cfg_->ExecHidden = true;
    OpenLog(MainLog, MainLogOpen, dir_.file("main.log"), "Test", false);
    LogScreenEcho = false;
  }
  void TearDown() override {
    if (MainLog.mode != TextMode::Closed) IgnoreResult(TextClose(MainLog));
    MainLogOpen = false;
    LogScreenEcho = true;
    Cfg = saved_;
  }

  // The log's lines as marker + "|" + text.
  std::vector<std::string> Lines() {
    const std::string text = ReadText(dir_.file("main.log"));
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < text.size();) {
      std::size_t end = text.find("\r\n", from);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(from, end - from);
      from = end + 2;
      if (line.size() > 12 && line.compare(1, 1, " ") == 0 && line[4] == ':')
        lines.push_back(line.substr(0, 1) + "|" + line.substr(12));
    }
    return lines;
  }
  // True when a log line holds the text.
  bool Logged(const std::string& part) {
    for (const std::string& l : Lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  // True when the program is on this system's PATH.
  static bool Have(const std::string& program) {
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
      if (::access((std::string(dir) + program).c_str(), X_OK) == 0) return true;
    return false;
  }
  ArcRecord& Arc(std::size_t n) { return cfg_->ExtPrograms.Arc[n - 1]; }
  std::string Make(const std::string& name) {
    const std::string p = dir_.file(name);
    std::filesystem::create_directories(p);
    return p;
  }

  TempDir dir_;
  PathScope path_{"/usr/local/bin:/usr/bin:/bin"};
  std::unique_ptr<TORVEXcfg> cfg_;
  TORVEXcfg* saved_ = nullptr;
};

}  // namespace tvx::testing
