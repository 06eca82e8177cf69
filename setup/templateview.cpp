#include "setup/templateview.h"

#include <unistd.h>

#include "bbs/bbsobj.h"
#include "common/fileio.h"
#include "common/filehelpers.h"
#include "common/longtext.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "config/areacache.h"
#include "config/filearea.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "config/ui/filearealist.h"
#include "requests/template.h"
#include "screen/helpview.h"
#include "screen/msgbox.h"
#include "screen/toolkit.h"

namespace tvx {

namespace {

constexpr int kMaxReportFiles = 25;

netaddress MainAddress() { return Cfg ? Cfg->Akas[0] : netaddress{}; }

std::uint8_t OpenTemplate(const std::string& name) {
  const std::string sysop = Cfg ? Cfg->SysopName.str() : std::string();
  return TemplateOpen(name, 0, MainAddress(), "Some sysop", sysop, "Template view");
}

// Opens the template; false (the box shown) when it did not open.
bool OpenForView(const std::string& name) {
  const std::uint8_t r = OpenTemplate(name);
  if (r == 0) return true;
  ShowTemplateOpenError(r);
  return false;
}

void Discard(const std::string&) {}

ToBeRepRec& Work() { return *TemplateWorkRec; }

// True when `name` in SetupDir exists (its case on disk whatever).
bool SetupFileExists(const std::string& name) { return IsPlainFile(ResolvedFileName(SetupDir + name)); }

// The size and DOS time of a file on disk; false when it is not there.
bool FileOnDisk(const std::string& path, std::int64_t& size, std::uint32_t& time) {
  SearchRec s;
  const bool found = FindFirst(path, kAttrArchive, s) == 0;
  if (found) {
    size = s.Size;
    time = s.Time;
  }
  CloseSearch(s);
  return found;
}

// The listing of a BBS file area, with the entry last found.
struct AreaListing {
  FilesBBSobj obj;
  filerecord entry{};
  std::string dir;
  bool open = false;

  // Opens area a's listing and finds its first entry; true when there is one.
  bool First(std::uint16_t a) {
    Close();
    if (!ReadFileArea(a)) return false;
    dir = FileAreaList.FileAreaRec.Path.str();
    if (!dir.empty()) AddSlash(dir, '/');
    obj.Init(dir, FileAreaList.FileAreaHdr.UseFileDatabase, false, false);
    open = obj.Open();
    if (!open) return false;
    obj.FindFirst("*.*", entry);
    return obj.FindStatus == 0;
  }
  bool Next() {
    if (!open) return false;
    obj.FindNext(entry);
    return obj.FindStatus == 0;
  }
  bool Exists() const {
    std::int64_t size = 0;
    std::uint32_t time = 0;
    return FileOnDisk(dir + entry.Name.str(), size, time);
  }
  void Close() {
    if (open) obj.Close();
    open = false;
  }
  ~AreaListing() { Close(); }
};

// Finds the first entry from area a on, moving to later areas while one has none;
// a stays at the area found (or the last area).
bool FirstFromArea(AreaListing& l, std::uint16_t& a) {
  for (;;) {
    if (l.First(a)) return true;
    if (a >= FileAreaList.FileAreaCount) return false;
    ++a;
  }
}

// The sample fields the announcement and the report views share: the file and its
// size and time, the main address, group 1 and the test echo, the CRC and unit cost.
void FillCommonSample(const std::string& fileName, std::int64_t size, std::uint32_t time, std::string_view replaces,
                      std::string_view magic) {
  ToBeRepRec& w = Work();
  w.FileName.set(fileName);
  w.FileSize = static_cast<std::int32_t>(size);
  w.FileDate = time;
  w.FromAddress = w.OriginAddress = MainAddress();
  w.Group = 1;
  w.AreaTag.set("TESTECHO");
  w.AreaDesc.set("Test file echo for view template");
  w.Replaces.set(replaces);
  w.MagicName.set(magic);
  w.FileCrc = 0x12345678u;
  w.UnitCost = 0.1;
  w.UnitSize = 2;
}

}  // namespace

void ShowTemplateOpenError(std::uint8_t result) {
  if (result == 1) ErrorBox("Unable to open template file");
  if (result == 2) ErrorBox("Template contains a syntax error//The number of @end macros is incorrect");
}

void ShowTemplateViewNeeds(std::string_view what, std::string_view manager) {
  ErrorBox("Before the template viewing option can/be used, you must define at least one " + std::string(what) +
           "/in the " + std::string(manager));
}

void FillNotifySample() {
  ToBeRepRec& w = Work();
  w.Group = CurFArea.Group;
  w.AreaTag.set(CurFArea.Tag.view());
  w.AreaDesc.set(CurFArea.Description.view());
  w.UnitCost = CurFArea.UnitCost.get();
  w.UnitSize = CurFArea.UnitSize;
  const std::string tag = CurFArea.Tag.str();
  const char c = tag.empty() ? ' ' : UpCase(tag.front());
  char stat = '*';
  if (c < 'F') stat = ' ';
  else if (c <= 'J') stat = '+';
  else if (c <= 'O') stat = '-';
  else if (c <= 'T') stat = '&';
  TemplateEchoStat.status = stat;
  TemplateEchoStat.avgFiles = IntToStrSep(static_cast<std::int32_t>(Random(100)));
  TemplateEchoStat.avgKb = IntToStrSep(static_cast<std::int32_t>(Random(9999)));
}

void FillReportSample(const std::string& dir, const std::string& fileName, int n) {
  std::int64_t size = 0;
  std::uint32_t time = 0;
  if (!FileOnDisk(dir + fileName, size, time)) size = time = 0;
  FillCommonSample(fileName, size, time, "TMP*.*", "SAMPLE-MAGIC");
  ToBeRepRec& w = Work();
  w.FileCost = 0.1;
  TextSet(w.LongDesc, "This is the description for file number " + IntToStr(n) + ". " +
                          "It has been lengthened so that it will not fit on one " +
                          "line. This will cause an overflow, which can be usefull " +
                          "for testing the @overflow macro.");
}

bool ViewAnnounceTemplate(const std::string& name, bool nodeMacros, const TemplateViewSink& sink) {
  if (!OpenForView(name)) return false;
  TemplateNodeValid = nodeMacros;
  TemplateSetBlockMode(true);
  const std::string self = ProgramPath();
  std::int64_t size = 0;
  std::uint32_t time = 0;
  std::string fileName = "TEST.ZIP";
  if (!self.empty() && FileOnDisk(self, size, time)) {
    std::string dir, base, ext;
    SplitPath(self, dir, base, ext);
    fileName = base + ext;
  } else {
    size = 12345;
    time = 0;
  }
  FillCommonSample(fileName, size, time, "AST*.ZIP", "AWESOME");
  TextSet(Work().LongDesc, "This is a test description");
  std::string piece;
  while (TemplateNextLine(piece)) sink(piece);
  TemplateClose();
  return true;
}

bool ViewNotifyTemplate(const std::string& name, const TemplateViewSink& sink) {
  if (!OpenForView(name)) return false;
  for (;;) {
    TemplateBlocksEnabled = TemplateNodeValid = TemplateAreaValid = true;
    if (TemplateRunUntil(1, BlockAwait::Begin, sink) != BlockEvent::Began) break;
    const std::uint8_t kind = TemplateBlockStack[1].kind;
    bool ended = false;
    if (kind == kBlockArea) {
      TemplateSetBlockMode(true);
      bool any = false;
      for (bool more = FindFArea(SearchType::First, -1); more && !ended; more = FindFArea(SearchType::Next, -1)) {
        any = true;
        FillNotifySample();
        if (!ended) ended = TemplateRunUntil(1, BlockAwait::Restart, sink) != BlockEvent::Restarted;
      }
      if (!any) ended = TemplateRunUntil(1, BlockAwait::Restart, Discard) == BlockEvent::Ended;
      TemplateBlockStack[1].active = false;
      TemplateSetBlockMode(false);
    } else if (kind == kBlockGroup) {
      bool any = false;
      for (int g = 0; g < 256 && !ended; ++g) {
        if (!FindFArea(SearchType::First, g)) continue;
        any = true;
        FillNotifySample();
        Work().Group = static_cast<std::uint8_t>(g);
        if (TemplateRunUntil(2, BlockAwait::Begin, sink) == BlockEvent::Began) {
          TemplateSetBlockMode(true);
          bool more = true;
          while (more) {
            FillNotifySample();
            const BlockEvent e = TemplateRunUntil(2, BlockAwait::Restart, sink);
            if (e != BlockEvent::Restarted) {
              ended = e == BlockEvent::Ended;
              break;
            }
            more = FindFArea(SearchType::Next, g);
          }
          TemplateSetBlockMode(false);
          TemplateBlockStack[2].active = false;
        }
        if (!ended) ended = TemplateRunUntil(1, BlockAwait::Restart, sink) != BlockEvent::Restarted;
      }
      if (!any) ended = TemplateRunUntil(1, BlockAwait::Restart, Discard) == BlockEvent::Ended;
      TemplateBlockStack[1].active = false;
    } else {
      break;
    }
    if (ended) break;
  }
  TemplateClose();
  return true;
}

bool ViewReportTemplate(const std::string& name, const TemplateViewSink& sink) {
  if (!OpenForView(name)) return false;
  if ((!FileAreaList.FileAreaLoaded && !CheckFileAreaFile(true, true)) || !ReadFileArea(1)) {
    TemplateClose();
    ErrorBox("There are no file areas defined//In order to view this template, you must/run ZCOMP to compile your "
             "BBS file areas");
    return false;
  }
  std::uint16_t a = 1;
  AreaListing l;
  for (;;) {
    TemplateBlocksEnabled = true;
    int n = 0;
    if (l.First(a)) {
      FillReportSample(l.dir, l.entry.Name.str(), n);
    } else {
      FillReportSample(l.dir, "", n);
    }
    l.Close();
    if (TemplateRunUntil(1, BlockAwait::Begin, sink) != BlockEvent::Began) break;
    const std::uint8_t kind = TemplateBlockStack[1].kind;
    bool ended = false;
    if (kind == kBlockArea) {
      bool more = FirstFromArea(l, a);
      if (more && l.Exists()) {
        n = 1;
        FillReportSample(l.dir, l.entry.Name.str(), n);
        if (TemplateRunUntil(2, BlockAwait::Begin, sink) == BlockEvent::Began) {
          TemplateSetBlockMode(true);
          bool firstFile = true;
          while (more && n < kMaxReportFiles) {
            if (l.Exists()) {
              if (!firstFile) ++n;
              firstFile = false;
              FillReportSample(l.dir, l.entry.Name.str(), n);
              const BlockEvent e = TemplateRunUntil(2, BlockAwait::Restart, sink);
              if (e != BlockEvent::Restarted) {
                ended = e == BlockEvent::Ended;
                break;
              }
            }
            more = l.Next();
          }
          TemplateSetBlockMode(false);
          TemplateBlockStack[2].active = false;
        }
        if (!ended) ended = TemplateRunUntil(1, BlockAwait::Restart, sink) == BlockEvent::Ended;
      } else {
        ended = TemplateRunUntil(1, BlockAwait::Restart, Discard) == BlockEvent::Ended;
      }
      TemplateBlockStack[1].active = false;
      l.Close();
    } else if (kind == kBlockFile || kind == kBlockBill) {
      TemplateSetBlockMode(true);
      bool more = FirstFromArea(l, a);
      bool any = false;
      while (more && n < kMaxReportFiles && !ended) {
        if (l.Exists()) {
          ++n;
          any = true;
          FillReportSample(l.dir, l.entry.Name.str(), n);
          ended = TemplateRunUntil(1, BlockAwait::Restart, sink) != BlockEvent::Restarted;
        }
        if (!ended) more = l.Next();
      }
      if (!any && !ended) ended = TemplateRunUntil(1, BlockAwait::Restart, Discard) == BlockEvent::Ended;
      l.Close();
      TemplateBlockStack[1].active = false;
      TemplateSetBlockMode(false);
    } else if (kind == kBlockRequest) {
      static const char* const kReasons[] = {"File exceeds size limit", "Password error",
                                             "File exceeds number of files limit", "File not found"};
      TemplateSetBlockMode(true);
      Work() = ToBeRepRec{};
      for (int k = 1; k <= 4 && !ended; ++k) {
        Work().FileName.set("FILE" + IntToStr(k));
        TextSet(Work().LongDesc, kReasons[k - 1]);
        ended = TemplateRunUntil(1, BlockAwait::Restart, sink) != BlockEvent::Restarted;
      }
      if (!ended) ended = TemplateRunUntil(1, BlockAwait::Restart, Discard) == BlockEvent::Ended;
      TemplateBlockStack[1].active = false;
      TemplateSetBlockMode(false);
    } else {
      break;
    }
    if (ended) break;
  }
  l.Close();
  TemplateClose();
  return true;
}

void TemplateView(const std::string& name, std::uint8_t kind) {
  if (!SetupFileExists("FAREAS.IDX") || !SetupFileExists("FAREAS.TVX")) {
    ShowTemplateViewNeeds("fileecho", "Fileecho manager");
    return;
  }
  if (!SetupFileExists("NODEFILE.IDX") || !SetupFileExists("NODEFILE.TVX")) {
    ShowTemplateViewNeeds("node", "Node manager");
    return;
  }
  OpenFAreasFile();
  OpenNodeFile();
  if (NodeCache.NodeCount == 0) {
    CloseNodeFile();
    CloseFAreasFile();
    ShowTemplateViewNeeds("node", "Node manager");
    return;
  }
  ReadNode(1);
  std::string outName;
  std::string prefix = WorkDir;
  if (!prefix.empty()) AddSlash(prefix, '/');
  const int fd = CreateTempFile(prefix + "TV", outName);
  if (fd < 0) {
    CloseNodeFile();
    CloseFAreasFile();
    ErrorBox("Unable to create a work file in " + (prefix.empty() ? std::string("the current directory") : prefix));
    return;
  }
  bool writeFailed = false;
  const TemplateViewSink sink = [&](const std::string& piece) {
    std::string bytes = piece;
    if (!bytes.empty() && bytes.back() == '\r') bytes += '\n';
    std::size_t done = 0;
    if (!writeFailed && WriteAllBytes(fd, bytes.data(), bytes.size(), done) != 0) writeFailed = true;
  };
  bool shown = false;
  switch (kind) {
    case 0: shown = ViewNotifyTemplate(name, sink); break;
    case 1: shown = ViewAnnounceTemplate(name, true, sink); break;
    case 2: shown = ViewReportTemplate(name, sink); break;
    case 3: shown = ViewAnnounceTemplate(name, false, sink); break;
    default: break;
  }
  ::close(fd);
  CloseNodeFile();
  CloseFAreasFile();
  if (writeFailed) {
    ErrorBox("Unable to write the work file " + outName);
  } else if (shown) {
    TextFile f(outName, 4096);
    if (TextOpenRead(f) == 0) {
      ViewText(f, 0, "View template", false);
      (void)TextClose(f);
    }
  }
  (void)EraseFile(outName);
}

}  // namespace tvx
