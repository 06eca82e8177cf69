// FileFind packets held in the own outbound: the flow files of the own addresses.
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/base/runerror.h"
#include "common/filehelpers.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/strings.h"
#include "config/records/config.h"
#include "outbound/flowfile.h"
#include "robots/filefindcollect.h"

namespace tvx {

namespace {

constexpr const char* kFlowExtensions[] = {"clo", "hlo", "dlo", "flo", "ilo"};

// A directory without its trailing "/" or "\".
std::string WithoutSlash(std::string dir) {
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  return dir;
}

bool SameDir(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  return EqualNoCase(WithoutSlash(a), WithoutSlash(b)) || SameDirectory(a, b);
}

// Writes `text` as the new contents of `path`: a temporary file beside it, synced,
// renamed over it. False (the old file untouched) on any failure.
bool RewriteBeside(const std::string& path, const std::string& text) {
  const std::string dir = path.substr(0, path.find_last_of('/') + 1);
  std::string temp;
  const int fd = CreateTempFile(dir, temp);
  if (fd < 0) return false;
  RecordFile f = RecordFile::Adopt(fd, temp, 1);
  std::uint32_t done = 0;
  const bool written = f.Write(text.data(), static_cast<std::uint32_t>(text.size()), done) == 0 &&
                       done == text.size() && f.Sync() == 0;
  if (f.Close() != 0 || !written || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

// Scans the packets one flow file lists; the lines handled go, the others stay.
void ReadFlowFile(const std::string& dir, const std::string& name) {
  const std::string path = dir + name;
  LogConsoleWrite("Reading .?LO file: " + ConsoleSafeText(path) + "\n");
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string outbound = Cfg ? Cfg->OutboundPath.str() : std::string();
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string raw = text.substr(start, end - start);
    start = end;
    std::string line = raw;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // "~" marks a line the mailer has done with: it is not ours to take.
    if (!line.empty() && (line[0] == '#' || line[0] == '^')) line.erase(0, 1);
    bool handled = false;
    if (!line.empty() && line[0] != '~' && line.find('\0') == std::string::npos) {
      const std::size_t slash = line.find_last_of("/\\");
      if (slash == std::string::npos) {
        ScanPacketsForFileFind(dir + line);
        handled = true;
      } else {
        const std::string lineDir = line.substr(0, slash + 1);
        if (SameDir(lineDir, outbound) || SameDir(lineDir, dir)) {
          ScanPacketsForFileFind(line);
          handled = true;
        }
      }
    }
    if (!handled) kept += raw;
  }
  if (kept == text) return;
  if (TrimBlanksStr(kept).find_first_not_of("\r\n") == std::string::npos) {
    if (EraseFile(path) != 0) Log(512, Main, '?', "FileFind: unable to erase " + ConsoleSafeText(path));
  } else if (!RewriteBeside(path, kept)) {
    Log(512, Main, '?', "FileFind: unable to rewrite " + ConsoleSafeText(path));
  }
}

}  // namespace

void ReadOwnFlowFiles() {
  if (!Cfg) return;
  for (std::size_t i = 0; i < 40; ++i) {
    netaddress address = Cfg->Akas[i];
    if (address.zone == 0) continue;
    // The FileFind point's packets lie in the point folder of the address.
    address.point = Cfg->PointNet;
    NodeOutbound where;
    if (!LocateNodeOutbound(address, where)) return;
    if (NodeBusy(where.dir, where.base)) continue;
    std::vector<std::string> found;
    for (const char* ext : kFlowExtensions) {
      const std::string name = SpellingOnDisk(where.dir, where.base + "." + ext);
      if (access((where.dir + name).c_str(), F_OK) == 0) found.push_back(name);
    }
    if (found.empty()) continue;
    BusyFlag flag;
    if (flag.Take(where.dir, where.base) != BusyFlag::Result::Taken) continue;
    for (const std::string& name : found) ReadFlowFile(where.dir, name);
  }
}

}  // namespace tvx
