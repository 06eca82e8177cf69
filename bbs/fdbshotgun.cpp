// The file database of ShotGun (type 25): per area ".FIL" (the entries, in the
// area's sort order) and ".TXT" (their lines), with the file count and total
// bytes in the area's record of "FA000000.DAT" and of its own "FA" file. A write
// appends the new lines to ".TXT", then appends to ".FIL" when only its end
// changes, else rewrites it through a temporary file, and then updates both area
// records. A batch holds the changes in memory and writes them once, at its end.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "bbs/adderrecords.h"
#include "bbs/fdbcommon.h"
#include "bbs/fdbrecords.h"
#include "common/dates.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/longtext.h"
#include "common/strings.h"
#include "config/filearea.h"

namespace tvx {

namespace {

constexpr int kTextWidth = 46, kTextLines = 18;

std::string Pad6(unsigned n) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%06u", n);
  return buf;
}

std::int64_t ListRecord() { return FileAreaList.FileAreaRec.Extra1; }
std::int64_t OwnRecord() { return FileAreaList.FileAreaRec.Extra2; }

bool ShotGunOpen(FilesBBSobj& obj) {
  const bool create = obj.CreateMissing;
  const std::string dir = BbsDirectory(1), ref = AreaReference();
  auto files = std::make_unique<ShotGunFiles>();
  if (!OpenDbFile(files->AreaList, DbFileName(dir, "FA000000.DAT"), sizeof(ShotGunFileArea), create))
    return false;
  // The area's own file: the BBS area number, else (areas the auto-adder made) the
  // group file its record names.
  unsigned own = FileAreaList.FileAreaRec.BbsNumber;
  ShotGunFileArea area{};
  if (own == 0 && ListRecord() >= 0 && ReadDbRecord(files->AreaList, ListRecord(), area))
    own = area.GroupFile;
  if (!OpenDbFile(files->OwnArea, DbFileName(dir, "FA" + Pad6(own) + ".DAT"), sizeof(ShotGunFileArea),
                  create) ||
      !OpenDbFile(files->Entries, DbFileName("", ref + ".FIL"), sizeof(ShotGunFilRecord), create) ||
      !OpenDbFile(files->Lines, DbFileName("", ref + ".TXT"), sizeof(ShotGunTxtRecord), create))
    return false;
  obj.DbFiles = std::move(files);
  return true;
}

void ShotGunClose(FilesBBSobj& obj) { CloseDbFiles(obj); }

ShotGunFiles& Files(FilesBBSobj& obj) { return DbFilesOf<ShotGunFiles>(obj); }

void ShotGunRewind(FilesBBSobj& obj) { SeekDbRecord(Files(obj).Entries, 0); }

void WriteBatchedLines(FilesBBSobj& obj);

bool ShotGunReadStored(FilesBBSobj& obj, StringRecord& desc, std::int32_t position, bool append,
                       std::uint16_t count) {
  WriteBatchedLines(obj);  // lines a batch holds are read as the file's
  if (!append) TextSet(desc, "");
  if (position <= 0) return true;
  std::string text(TextView(desc));
  ShotGunTxtRecord rec{};
  RecordFile& lines = Files(obj).Lines;
  for (std::int64_t i = 0; i < std::max<std::int64_t>(count, 1) && ReadDbRecord(lines, position - 1 + i, rec);
       ++i)
    text += (i == 0 ? "" : "\r") + rec.Line.str();
  while (!text.empty() && text.back() == '\r') text.pop_back();
  TextSet(desc, text.substr(0, desc.capacity - 1));
  return true;
}

void ShotGunRead(FilesBBSobj& obj, std::string_view pattern) {
  ShotGunFilRecord rec{};
  RecordFile& entries = Files(obj).Entries;
  while (ReadNextDbRecord(entries, rec)) {
    const std::string name = rec.Name.str();
    if (name.empty() || !MatchesPattern(pattern, name)) continue;
    obj.Found.Name = name;
    obj.Found.Size = rec.Size;
    obj.Found.Date = rec.Date;
    // An entry without lines has none to read (its first-line number is the next
    // entry's first line).
    if (rec.TextCount == 0) {
      TextSet(obj.Found.Desc, "");
    } else {
      (void)ShotGunReadStored(obj, obj.Found.Desc, rec.TextFirst, false, rec.TextCount);
    }
    return;
  }
}

// The entries of ".FIL" in their file order, held as a treap: each subtree knows
// its entry that sorts last, so the place of a new entry (before the first entry
// it sorts before, the BBS's rule even for a list out of order) is found without
// a walk from the start. A removed entry stays as a dead node until the list is
// written out. Node ids count the entries in the order they were added.
class FilSequence {
 public:
  explicit FilSequence(std::uint8_t order = 0) : order_(order) {}

  // Puts `rec` after every entry; gives its id.
  std::int32_t Append(const ShotGunFilRecord& rec) {
    const std::int32_t id = NewNode(rec);
    root_ = Merge(root_, id);
    nodes_[Index(root_)].parent = -1;
    return id;
  }
  // Puts `rec` before the first live entry it sorts before (at the end when there
  // is none, or when the order sorts nothing); gives its id. `atEnd` tells which.
  std::int32_t Insert(const ShotGunFilRecord& rec, bool& atEnd) {
    const std::int32_t id = NewNode(rec);
    std::int32_t before = -1, after = -1;
    Split(root_, nodes_[Index(id)], before, after);
    atEnd = after < 0;
    root_ = Merge(Merge(before, id), after);
    nodes_[Index(root_)].parent = -1;
    return id;
  }
  // Takes the entry out of the list.
  void Remove(std::int32_t id) {
    nodes_[Index(id)].alive = false;
    for (std::int32_t v = id; v >= 0; v = nodes_[Index(v)].parent) Pull(v);
  }
  const ShotGunFilRecord& Record(std::int32_t id) const { return nodes_[Index(id)].rec; }
  std::int32_t Count() const { return static_cast<std::int32_t>(nodes_.size()); }

  // The bytes of the live entries in list order.
  std::string Bytes() const {
    std::string bytes;
    bytes.reserve(nodes_.size() * sizeof(ShotGunFilRecord));
    std::vector<std::int32_t> path;
    for (std::int32_t v = root_; v >= 0 || !path.empty();) {
      for (; v >= 0; v = nodes_[Index(v)].left) path.push_back(v);
      v = path.back();
      path.pop_back();
      const Node& n = nodes_[Index(v)];
      if (n.alive) AppendRecordBytes(bytes, n.rec);
      v = n.right;
    }
    return bytes;
  }
  // The bytes of the entries with ids from `first` on, in id order.
  std::string BytesFrom(std::int32_t first) const {
    std::string bytes;
    for (std::size_t i = Index(first); i < nodes_.size(); ++i) AppendRecordBytes(bytes, nodes_[i].rec);
    return bytes;
  }

 private:
  struct Node {
    ShotGunFilRecord rec;
    std::string upper;  // the name upper-cased, for the name orders
    std::uint64_t priority = 0;
    std::int32_t left = -1, right = -1, parent = -1;
    std::int32_t last = -1;  // the live entry of the subtree that sorts last (-1: none)
    bool alive = true;
  };

  static std::size_t Index(std::int32_t id) { return static_cast<std::size_t>(id); }

  // True when `a` goes before `b` in the sort order (orders 2 to 7; others sort
  // nothing).
  bool SortsBefore(const Node& a, const Node& b) const {
    switch (order_) {
      case 2: return a.upper < b.upper;
      case 3: return a.upper > b.upper;
      case 4: return a.rec.Date < b.rec.Date;
      case 5: return a.rec.Date > b.rec.Date;
      case 6: return a.rec.Size < b.rec.Size;
      case 7: return a.rec.Size > b.rec.Size;
      default: return false;
    }
  }
  // True when subtree `v` holds a live entry that `q` sorts before.
  bool HoldsLater(std::int32_t v, const Node& q) const {
    return v >= 0 && nodes_[Index(v)].last >= 0 && SortsBefore(q, nodes_[Index(nodes_[Index(v)].last)]);
  }

  std::int32_t NewNode(const ShotGunFilRecord& rec) {
    const auto id = static_cast<std::int32_t>(nodes_.size());
    Node& n = nodes_.emplace_back();
    n.rec = rec;
    n.upper = UpStr(rec.Name.str());
    // A fixed mix of the id (splitmix64): the same shape on every run.
    std::uint64_t z = static_cast<std::uint64_t>(id) + 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    n.priority = z ^ (z >> 31);
    n.last = id;
    return id;
  }

  // Makes v the parent of its children and finds its subtree's last entry.
  void Pull(std::int32_t v) {
    Node& n = nodes_[Index(v)];
    std::int32_t last = -1;
    const auto take = [&](std::int32_t c) {
      if (c >= 0 && (last < 0 || SortsBefore(nodes_[Index(last)], nodes_[Index(c)]))) last = c;
    };
    if (n.left >= 0) {
      nodes_[Index(n.left)].parent = v;
      take(nodes_[Index(n.left)].last);
    }
    if (n.alive) take(v);
    if (n.right >= 0) {
      nodes_[Index(n.right)].parent = v;
      take(nodes_[Index(n.right)].last);
    }
    n.last = last;
  }

  // Every entry of `a` before those of `b`.
  std::int32_t Merge(std::int32_t a, std::int32_t b) {
    if (a < 0) return b;
    if (b < 0) return a;
    if (nodes_[Index(a)].priority > nodes_[Index(b)].priority) {
      const std::int32_t right = Merge(nodes_[Index(a)].right, b);
      nodes_[Index(a)].right = right;
      Pull(a);
      return a;
    }
    const std::int32_t left = Merge(a, nodes_[Index(b)].left);
    nodes_[Index(b)].left = left;
    Pull(b);
    return b;
  }

  // Splits subtree v before its first live entry that `q` sorts before.
  void Split(std::int32_t v, const Node& q, std::int32_t& before, std::int32_t& after) {
    if (v < 0) {
      before = after = -1;
      return;
    }
    Node& n = nodes_[Index(v)];
    if (HoldsLater(n.left, q)) {
      std::int32_t rest = -1;
      Split(n.left, q, before, rest);
      n.left = rest;
      after = v;
    } else if (n.alive && SortsBefore(q, n)) {
      before = n.left;
      n.left = -1;
      after = v;
    } else {
      std::int32_t rest = -1;
      Split(n.right, q, rest, after);
      n.right = rest;
      before = v;
    }
    Pull(v);
    if (before >= 0) nodes_[Index(before)].parent = -1;
    if (after >= 0) nodes_[Index(after)].parent = -1;
  }

  std::uint8_t order_;
  std::vector<Node> nodes_;
  std::int32_t root_ = -1;
};

void Count(ShotGunFileArea& area, int files, std::int64_t bytes) {
  area.Zero165 = AdjustCount(area.Zero165, files > 0 ? files : 0, files < 0 ? -files : 0);
  const std::int64_t total = std::int64_t{area.Zero167} + bytes;
  area.Zero167 = static_cast<std::uint32_t>(std::clamp<std::int64_t>(total, 0, 0xFFFFFFFF));
}

}  // namespace

namespace {

// The ".FIL" record of the current entry uploaded at `now`, with its description
// as lines of ".TXT" (up to 18 of 46) appended to `lines`; they start at record
// `first`.
ShotGunFilRecord ShotGunEntry(FilesBBSobj& obj, std::int64_t first, std::int32_t now, std::string& lines) {
  const filerecord& cur = obj.Current;
  ShotGunFilRecord rec{};
  rec.Name = cur.Name.str();
  rec.Size = cur.Size;
  rec.Date = cur.Date;
  rec.Uploader = UploaderName();
  rec.UploadDate = now;
  rec.TextFirst = static_cast<std::int32_t>(first + 1);
  auto desc = std::make_unique<StringRecord>(cur.Desc);
  std::uint8_t count = 0;
  for (; count < kTextLines && TextLength(*desc) != 0; ++count) {
    ShotGunTxtRecord line{};
    line.Line = TextNextLine(*desc, kTextWidth);
    AppendRecordBytes(lines, line);
  }
  rec.TextCount = count;
  return rec;
}

}  // namespace

ShotGunFilRecord WriteShotGunText(FilesBBSobj& obj) {
  RecordFile& file = Files(obj).Lines;
  const std::int64_t first = DbRecordCount(file);
  std::string lines;
  const ShotGunFilRecord rec = ShotGunEntry(obj, first, PackedNow(), lines);
  WriteDbRecords(file, first, lines);
  return rec;
}

namespace {

// An area's database in memory: its ".FIL" entries by place and by name, the new
// ".TXT" lines, and its two area records with their counts. A single write loads
// it, changes it and writes it out; a batch keeps it until the batch ends.
struct ShotGunBatch : DbBatchState {
  bool loaded = false;
  std::int64_t listAt = -1, ownAt = -1;  // the area's records in FA000000.DAT and its own file
  ShotGunFileArea list{}, own{};
  bool haveList = false, haveOwn = false;
  FilSequence fil;
  DbNameIndex names;              // ids of the live entries by name
  std::int32_t filWhole = 0;      // whole ".FIL" records when loaded (ids below are theirs)
  std::int64_t txtWhole = 0;      // whole ".TXT" records when loaded
  std::string lines;              // ".TXT" lines added since
  std::size_t linesWritten = 0;   // bytes of them already appended
  bool changed = false;           // something to write
  bool rewrite = false;           // an entry went, or one went before the end
};

bool LoadShotGun(FilesBBSobj& obj, ShotGunBatch& b) {
  if (!FindAreaOfDir(obj.AreaDir)) return false;  // this area's record current again
  ShotGunFiles& files = Files(obj);
  b = ShotGunBatch{};
  b.listAt = ListRecord();
  b.ownAt = OwnRecord();
  b.haveList = b.listAt >= 0 && ReadDbRecord(files.AreaList, b.listAt, b.list);
  b.haveOwn = b.ownAt >= 0 && ReadDbRecord(files.OwnArea, b.ownAt, b.own);
  // One record of one file changes once; the own record must be this area's.
  const bool sameRecord = files.AreaList.Name() == files.OwnArea.Name() && b.listAt == b.ownAt;
  if (sameRecord) {
    b.haveOwn = false;
  } else if (b.haveOwn && b.haveList &&
             (UpStr(b.own.Tag.str()) != UpStr(b.list.Tag.str()) || b.own.AreaNumber != b.list.AreaNumber)) {
    Log(0, Main, '?',
        "Error: " + files.OwnArea.Name() + " record " + std::to_string(b.ownAt) + " is not the area of " +
            obj.AreaDir + ", left as it was");
    b.haveOwn = false;
  }
  b.fil = FilSequence(b.list.Kept94[kShotGunSortAt - 94]);
  const std::int64_t whole = DbRecordCount(files.Entries);
  if (whole > std::numeric_limits<std::int32_t>::max() / std::int64_t{sizeof(ShotGunFilRecord)})
    RunTimeError(kErrDiskRead, files.Entries.Name());
  std::string bytes(static_cast<std::size_t>(whole) * sizeof(ShotGunFilRecord), '\0');
  std::uint32_t done = 0;
  CheckIo(files.Entries.ReadAt(0, bytes.data(), static_cast<std::uint32_t>(whole), done),
          files.Entries.Name());
  ShotGunFilRecord rec{};
  b.names.Reserve(done);
  for (std::uint32_t i = 0; i < done; ++i) {
    DecodeRecord(bytes.data() + std::size_t{i} * sizeof rec, rec);
    b.names.Add(rec.Name.str(), b.fil.Append(rec));
  }
  b.filWhole = b.fil.Count();
  b.txtWhole = DbRecordCount(files.Lines);
  b.loaded = true;
  return true;
}

// Applies the current write to the area in memory: the remove names go, the
// current entry (if any) takes its place, and both counts follow.
bool ApplyShotGunWrite(FilesBBSobj& obj, ShotGunBatch& b) {
  const std::string name = obj.Current.Name.str();
  if (name.size() > 12) return RefuseName(obj, name);
  if (!b.loaded && !LoadShotGun(obj, b)) return false;
  const std::vector<std::int64_t> gone = b.names.Take(obj.RemoveNames);
  if (gone.empty() && name.empty()) return true;
  int files = 0;
  std::int64_t total = 0;
  for (const std::int64_t id : gone) {
    const auto node = static_cast<std::int32_t>(id);
    --files;
    total -= b.fil.Record(node).Size;
    b.fil.Remove(node);
  }
  if (!gone.empty()) b.rewrite = true;
  if (!name.empty()) {
    const std::int64_t first = b.txtWhole + static_cast<std::int64_t>(b.lines.size() / sizeof(ShotGunTxtRecord));
    const ShotGunFilRecord rec = ShotGunEntry(obj, first, PackedNow(), b.lines);
    bool atEnd = true;
    b.names.Add(name, b.fil.Insert(rec, atEnd));
    if (!atEnd) b.rewrite = true;
    ++files;
    total += obj.Current.Size;
  }
  if (b.haveList) Count(b.list, files, total);
  if (b.haveOwn) Count(b.own, files, total);
  b.changed = true;
  return true;
}

// Appends the lines not yet on disk to ".TXT".
void WriteShotGunLines(FilesBBSobj& obj, ShotGunBatch& b) {
  const std::string_view rest = std::string_view(b.lines).substr(b.linesWritten);
  WriteDbRecords(Files(obj).Lines,
                 b.txtWhole + static_cast<std::int64_t>(b.linesWritten / sizeof(ShotGunTxtRecord)), rest);
  b.linesWritten = b.lines.size();
}

// Cuts ".TXT" back to its whole records before the changes.
void CutShotGunLines(FilesBBSobj& obj, const ShotGunBatch& b) {
  if (b.lines.empty()) return;
  RecordFile& lines = Files(obj).Lines;
  SeekDbRecord(lines, b.txtWhole);
  CheckIo(lines.Truncate(), lines.Name());
}

// Writes the area out: the new lines first (an entry never names a line that is
// not there), then ".FIL" (appended when only entries at its end are new,
// rewritten otherwise), then the counts. When ".FIL" cannot be written, the new
// lines are cut off again and nothing else changes.
bool WriteShotGun(FilesBBSobj& obj, ShotGunBatch& b) {
  if (!b.changed) return true;
  ShotGunFiles& files = Files(obj);
  bool ok = false;
  try {
    WriteShotGunLines(obj, b);
    if (b.rewrite) {
      ok = RewriteDbFile(files.Entries, b.fil.Bytes());
    } else {
      WriteDbRecords(files.Entries, b.filWhole, b.fil.BytesFrom(b.filWhole));
      ok = true;
    }
  } catch (const RunError&) {
    try {
      CutShotGunLines(obj, b);
    } catch (const RunError&) {
    }
    throw;
  }
  if (!ok) {
    CutShotGunLines(obj, b);
    return false;
  }
  if (b.haveList) WriteDbRecord(files.AreaList, b.listAt, b.list);
  if (b.haveOwn) WriteDbRecord(files.OwnArea, b.ownAt, b.own);
  b.changed = false;
  return true;
}

ShotGunBatch* BatchOf(FilesBBSobj& obj) { return dynamic_cast<ShotGunBatch*>(obj.DbBatch.get()); }

void WriteBatchedLines(FilesBBSobj& obj) {
  if (ShotGunBatch* b = BatchOf(obj)) WriteShotGunLines(obj, *b);
}

bool ShotGunWrite(FilesBBSobj& obj, bool) {
  return GuardedWrite(obj.AreaDir, [&obj] {
    if (ShotGunBatch* b = BatchOf(obj)) return ApplyShotGunWrite(obj, *b);
    ShotGunBatch one;
    return ApplyShotGunWrite(obj, one) && WriteShotGun(obj, one);
  });
}

}  // namespace

const BbsDatabaseOps kShotGunDatabase = {&ShotGunOpen,
                                         &ShotGunClose,
                                         &ShotGunRead,
                                         &ShotGunWrite,
                                         &ShotGunReadStored,
                                         &BeginEmptyDbBatch<ShotGunBatch>,
                                         &EndDbBatchWith<ShotGunBatch, &WriteShotGun>,
                                         &ShotGunRewind};

}  // namespace tvx
