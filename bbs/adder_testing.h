// Test helpers of the auto-adder tests: a scratch setup directory with a
// FILEAREA.TVX whose BBS directory 2 is a scratch BBS directory, a main log read
// back, and byte edits at the offsets of the BBS files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bbs/autoadder.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/testing/test_support.h"
#include "config/filearea.h"
#include "config/ftrans.h"
#include "config/records/datarecords.h"

namespace tvx::testing {

using Bytes = std::vector<std::uint8_t>;

inline void PutBytes(Bytes& b, std::size_t at, const std::string& s) {
  if (b.size() < at + s.size()) b.resize(at + s.size());
  std::copy(s.begin(), s.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}
// A length byte and the text.
inline void PutPString(Bytes& b, std::size_t at, const std::string& s) {
  PutBytes(b, at, std::string(1, static_cast<char>(s.size())) + s);
}
inline void PutWord(Bytes& b, std::size_t at, std::uint16_t v) {
  PutBytes(b, at, std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)});
}
inline void PutLong(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) PutBytes(b, at + static_cast<std::size_t>(i), std::string(1, static_cast<char>((v >> (8 * i)) & 0xFF)));
}
inline Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
inline Bytes Slice(const Bytes& b, std::size_t at, std::size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// The new area's path of the tests.
inline const std::string kPath = "/srv/files/NEWECHO/";

// A record of `size` bytes in which every byte the adders keep is not zero.
inline Bytes Filled(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + seed) % 200 + 20);
  return b;
}

// SetupDir, FILEAREA.TVX with `areas` records and BBS directory 2, and a main log.
class AdderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedDir_ = SetupDir;
    SetupDir = setup.dir();
    Ftrans.Reset();
    FileAreaList.Reset();
    savedEcho_ = LogEcho;
    LogEcho = false;
    OpenLog(MainLog, MainLogOpen, setup.file("main.log"), "test", false);
    ASSERT_TRUE(MainLogOpen);
  }
  void TearDown() override {
    CloseLog(MainLog, MainLogOpen);
    MainLogOpen = false;
    LogEcho = savedEcho_;
    SetupDir = savedDir_;
    Ftrans.Reset();
    FileAreaList.Reset();
  }

  // Writes FILEAREA.TVX: BBS type, BBS directory 2 = the BBS folder, `areas`
  // records of 230 bytes, HighestArea `highest`; and reads its header.
  void WriteFileAreaList(std::uint8_t bbsType, std::uint16_t areas, std::uint16_t highest = 0) {
    Bytes header(512, 0);
    header[0] = bbsType;
    PutPString(header, 62, bbs.dir());
    PutWord(header, 251, highest);
    fileAreaList = header;
    fileAreaList.resize(512 + std::size_t{areas} * 230, 0x5A);
    WriteAll(setup.file("FILEAREA.TVX"), fileAreaList);
    ASSERT_TRUE(ReadFileAreaHeader());
  }
  Bytes FileAreaBytes() { return ReadAll(setup.file("FILEAREA.TVX")); }

  // The log lines written since the start, without their time stamps: the marker,
  // a blank and the text.
  std::vector<std::string> LogLines() {
    IgnoreResult(TextFlush(MainLog));
    std::vector<std::string> lines;
    std::string text = ReadText(setup.file("main.log"));
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Style 0: "M hh:mm:ss  text".
      if (line.size() > 12 && line[1] == ' ' && line[4] == ':') lines.push_back(line.substr(0, 1) + " " + line.substr(12));
      start = end + 1;
    }
    return lines;
  }

  // Runs the adder of `type` for `area`, with FILEAREA.TVX holding three areas.
  void Add(std::uint8_t type, const FileMGRrec& area) {
    WriteFileAreaList(type, 3);
    RegisterAutoAdders();
    std::unique_ptr<TBBSAutoAdder> adder = CreateAutoAdder(type);
    ASSERT_TRUE(adder);
    adder->AddArea(area);
  }
  // The new record of FILEAREA.TVX (after three areas); empty when none was added.
  Bytes Registered() {
    const Bytes list = FileAreaBytes();
    if (list.size() != 512 + 4 * 230) return {};
    return Slice(list, 512 + 3 * 230, 230);
  }
  std::string RegisteredReference() {
    const Bytes rec = Registered();
    if (rec.empty()) return "";
    return std::string(rec.begin() + 143, rec.begin() + 143 + rec[142]);
  }
  std::uint16_t RegisteredNumber() {
    const Bytes rec = Registered();
    return rec.empty() ? 0 : static_cast<std::uint16_t>(rec[213] | rec[214] << 8);
  }
  std::int32_t RegisteredLong(std::size_t at) {
    const Bytes rec = Registered();
    if (rec.empty()) return 0;
    return static_cast<std::int32_t>(std::uint32_t{rec[at]} | std::uint32_t{rec[at + 1]} << 8 |
                                     std::uint32_t{rec[at + 2]} << 16 | std::uint32_t{rec[at + 3]} << 24);
  }

  // A new file echo.
  static FileMGRrec NewArea(const std::string& path = "/srv/files/NEWECHO/", std::uint16_t templateArea = 0,
                            const std::string& tag = "NEWECHO", const std::string& description = "New echo") {
    FileMGRrec a{};
    a.Tag = tag;
    a.Description = description;
    a.AreaPath = path;
    a.AreaWords[3] = templateArea;
    return a;
  }

  TempDir setup;
  TempDir bbs;
  Bytes fileAreaList;

 private:
  std::string savedDir_;
  bool savedEcho_ = true;
};

}  // namespace tvx::testing
