// The file databases with a global index of every area's files: Telegard 3.0
// (type 19: ".FB", chained ".FBE" lines, "FILES.IDX") and type 32 (".FA", the
// texts of ".FAD", "QFILES.IDX").
//
// A write works on the area's file and its global index records held in memory
// (found by name) and then puts them out: new texts are appended, the global
// index is marked in place and appended, and the area's file is appended to
// when nothing of it went, else rewritten through a temporary file. After a
// compaction this area's "FILES.IDX" records follow their entries to the new
// places. In a batch the memory is kept from write to write and put out once at
// its end. When putting out fails, what was written is taken back: the global
// index goes first (its changes can be undone in place), the area's file last.
#include <algorithm>
#include <bit>
#include <optional>
#include <vector>

#include "bbs/descclean.h"
#include "bbs/fdbcommon.h"
#include "bbs/fdbrecords.h"
#include "common/dates.h"
#include "common/longtext.h"
#include "common/strings.h"
#include "config/filearea.h"

namespace tvx {

namespace {

constexpr int kLineWidth = 45;

template <std::size_t N>
std::string EntryName(const PString<N>& column) {
  return NameFromColumns(column.str(), true);
}

std::int32_t AreaNumber() { return FileAreaList.FileAreaRec.Number; }

// ---- what the two kinds share ----

// Where a file ended, so that what is appended after can be taken back. An
// append goes at the count of whole records, over a partial last record: its
// bytes are kept to be put back.
struct FileEnd {
  std::int64_t bytes = -1;  // -1: not marked
  std::string tail;

  static FileEnd Of(RecordFile& f) {
    RecordFile view = RecordFile::View(f.Handle(), f.Name(), 1);
    FileEnd end;
    CheckIo(view.Size(end.bytes), f.Name());
    const std::int64_t whole = end.bytes / f.RecSize() * f.RecSize();
    end.tail = ReadDbBytes(view, whole, static_cast<std::size_t>(end.bytes - whole));
    return end;
  }
  // Cuts the file back to where it ended. Runs after a failure already reported:
  // reports nothing itself.
  void Restore(RecordFile& f) const {
    if (bytes < 0 || !f.IsOpen()) return;
    RecordFile view = RecordFile::View(f.Handle(), f.Name(), 1);
    if (view.Seek(bytes) != kIoOk || view.Truncate() != kIoOk || tail.empty()) return;
    std::uint32_t done = 0;
    const auto n = static_cast<std::uint32_t>(tail.size());
    IgnoreResult(view.WriteAt(bytes - static_cast<std::int64_t>(n), tail.data(), n, done));
  }
};

// The texts a kind's writes add (".FBE" records, ".FAD" texts), held until the
// area's memory is put out and then appended after the file's whole records.
struct NewTexts {
  FileEnd end;        // the text file when read
  std::string bytes;  // added since

  void Load(RecordFile& f) { end = FileEnd::Of(f); }
  // Where the next text goes, in records of `f`.
  std::int64_t Next(const RecordFile& f) const {
    return end.bytes / f.RecSize() + static_cast<std::int64_t>(bytes.size() / f.RecSize());
  }
};

// The slots of a file held in memory, some dropped: the rank of a kept slot
// among the kept ones, and the kept slot of a rank, each in log time.
class KeptSlots {
 public:
  std::int64_t Count() const { return count_; }
  bool Kept(std::size_t slot) const { return kept_[slot]; }
  // Adds a kept slot at the end; gives its number.
  std::size_t Push() {
    const std::size_t i = tree_.size() + 1;
    tree_.push_back(Prefix(i - 1) - Prefix(i - Low(i)) + 1);
    kept_.push_back(true);
    ++count_;
    return i - 1;
  }
  void Drop(std::size_t slot) {
    if (!kept_[slot]) return;
    kept_[slot] = false;
    --count_;
    for (std::size_t i = slot + 1; i <= tree_.size(); i += Low(i)) --tree_[i - 1];
  }
  // The kept slots before `slot`.
  std::int64_t Rank(std::size_t slot) const { return Prefix(slot); }
  // The kept slot with `rank` kept ones before it. REQUIRES: 0 <= rank < Count().
  std::size_t Select(std::int64_t rank) const {
    std::size_t pos = 0;
    for (std::size_t step = std::bit_floor(tree_.size()); step != 0; step >>= 1)
      if (pos + step <= tree_.size() && tree_[pos + step - 1] <= rank) {
        pos += step;
        rank -= tree_[pos - 1];
      }
    return pos;
  }

 private:
  static std::size_t Low(std::size_t i) { return i & (~i + 1); }
  std::int64_t Prefix(std::size_t n) const {
    std::int64_t sum = 0;
    for (std::size_t i = n; i > 0; i -= Low(i)) sum += tree_[i - 1];
    return sum;
  }
  std::vector<std::int64_t> tree_;  // kept counts over the slot ranges of a Fenwick tree
  std::vector<bool> kept_;
  std::int64_t count_ = 0;
};

// The area's own file in memory: its records in their order, dropped ones kept
// as gaps so that slot numbers stay, the kept ones found by name.
template <FileRecord R>
struct AreaRecords {
  std::vector<R> recs;  // every slot
  KeptSlots kept;
  DbNameIndex names;       // kept slots by name
  std::size_t loaded = 0;  // slots read from the file
  bool droppedLoaded = false;
  bool changed = false;

  void Load(RecordFile& f) {
    recs = ReadAllDbRecords<R>(f);
    loaded = recs.size();
    names.Reserve(loaded);
    for (std::size_t i = 0; i < loaded; ++i) names.Add(EntryName(recs[i].Name), static_cast<std::int64_t>(kept.Push()));
  }
  // Drops slots taken out of `names`.
  void Drop(const std::vector<std::int64_t>& slots) {
    for (const std::int64_t s : slots) {
      kept.Drop(static_cast<std::size_t>(s));
      if (static_cast<std::size_t>(s) < loaded) droppedLoaded = true;
    }
    changed = true;
  }
  std::size_t Add(const R& rec) {
    recs.push_back(rec);
    const std::size_t slot = kept.Push();
    names.Add(EntryName(rec.Name), static_cast<std::int64_t>(slot));
    changed = true;
    return slot;
  }
  // Puts the kept records out: appended when every record read is kept and the
  // file ends on a whole record (`end`), else the file rewritten. False with one
  // "?" line when the rewrite fails.
  bool Write(RecordFile& f, const FileEnd& end) const {
    const bool append = !droppedLoaded && end.tail.empty();
    std::string bytes;
    for (std::size_t i = append ? loaded : 0; i < recs.size(); ++i)
      if (kept.Kept(i)) AppendRecordBytes(bytes, recs[i]);
    if (!append) return RewriteDbFile(f, bytes);
    WriteDbRecords(f, static_cast<std::int64_t>(loaded), bytes);
    return true;
  }
};

// This area's records of a global index: each with the bytes it has on disk,
// those a removal can still mark found by name, new ones appended at the end.
template <FileRecord R>
struct AreaIndexRecords {
  struct Entry {
    std::int64_t at;  // its record number, -1: new
    R rec;            // as it is to be
    R stored;         // as it is on disk
  };
  std::vector<Entry> entries;
  DbNameIndex names;

  template <typename Mine>
  void Load(RecordFile& f, Mine mine) {
    const std::vector<R> all = ReadAllDbRecords<R>(f);
    for (std::size_t i = 0; i < all.size(); ++i)
      if (mine(all[i])) Add(static_cast<std::int64_t>(i), all[i]);
  }
  std::size_t Add(std::int64_t at, const R& rec) {
    entries.push_back({at, rec, rec});
    names.Add(EntryName(rec.Name), static_cast<std::int64_t>(entries.size() - 1));
    return entries.size() - 1;
  }
  // Writes the changed records in place (`back`: their stored bytes again, to
  // undo) in runs of neighbours.
  void WriteChanged(RecordFile& f, bool back) const {
    std::string run;
    std::int64_t runAt = -1, next = -1;
    for (const Entry& e : entries) {
      if (e.at < 0 || std::ranges::equal(RecordBytes(e.rec), RecordBytes(e.stored))) continue;
      if (e.at != next) {
        WriteDbRecords(f, runAt, run);
        run.clear();
        runAt = e.at;
      }
      AppendRecordBytes(run, back ? e.stored : e.rec);
      next = e.at + 1;
    }
    WriteDbRecords(f, runAt, run);
  }
  // Appends the new records at the end of the file as it is now.
  void AppendNew(RecordFile& f) const {
    std::string bytes;
    for (const Entry& e : entries)
      if (e.at < 0) AppendRecordBytes(bytes, e.rec);
    WriteDbRecords(f, DbRecordCount(f), bytes);
  }
};

IndexedFiles& Files(FilesBBSobj& obj) { return DbFilesOf<IndexedFiles>(obj); }

// Puts a kind's memory out: the new texts first, the global index next, the
// area's file last. On a failure the global index is written back and every
// file's appends are taken back.
template <typename Fb, typename Idx>
bool PutOutArea(FilesBBSobj& obj, const AreaRecords<Fb>& area, const AreaIndexRecords<Idx>& index,
                const NewTexts& texts) {
  if (!area.changed) return true;
  IndexedFiles& files = Files(obj);
  const FileEnd indexEnd = FileEnd::Of(files.GlobalIndex);
  const FileEnd areaEnd = FileEnd::Of(files.Area);
  const auto undo = [&] {
    try {
      index.WriteChanged(files.GlobalIndex, true);
    } catch (const RunError&) {
      // Reported already by the failure that led here.
    }
    indexEnd.Restore(files.GlobalIndex);
    areaEnd.Restore(files.Area);
    texts.end.Restore(files.Texts);
  };
  bool ok = false;
  try {
    WriteDbRecords(files.Texts, texts.end.bytes / files.Texts.RecSize(), texts.bytes);
    index.WriteChanged(files.GlobalIndex, false);
    index.AppendNew(files.GlobalIndex);
    ok = area.Write(files.Area, areaEnd);
  } catch (const RunError&) {
    undo();
    throw;
  }
  if (!ok) undo();
  return ok;
}

// The memory of a kind's write: the batch's when batched (read at its first
// write), else a new one for this write alone.
template <typename State>
State& WriteState(FilesBBSobj& obj, std::unique_ptr<State>& own) {
  if (obj.InBatch()) {
    if (auto* held = dynamic_cast<State*>(obj.DbBatch.get())) return *held;
  }
  auto fresh = std::make_unique<State>();
  fresh->Load(obj);
  State& state = *fresh;
  if (obj.InBatch())
    obj.DbBatch = std::move(fresh);
  else
    own = std::move(fresh);
  return state;
}

template <typename State>
bool WriteThrough(FilesBBSobj& obj, bool) {
  return GuardedWrite(obj.AreaDir, [&obj] {
    const std::string name = obj.Current.Name.str();
    if (!name.empty() && !FitsColumns(name)) return RefuseName(obj, name);
    if (!FindAreaOfDir(obj.AreaDir)) return false;  // this area's record current again
    std::unique_ptr<State> own;
    State& state = WriteState(obj, own);
    state.Apply(obj);
    return own == nullptr || own->PutOut(obj);
  });
}

void BeginIndexedBatch(FilesBBSobj& obj) { obj.DbBatch.reset(); }

template <typename State>
bool EndIndexedBatch(FilesBBSobj& obj) {
  auto* held = dynamic_cast<State*>(obj.DbBatch.get());
  if (held == nullptr) return true;
  return GuardedWrite(obj.AreaDir, [&obj, held] { return held->PutOut(obj); });
}

// Opens the area's file (records of Area) and its texts (textSize-byte records),
// the area reference with the extensions `area` and `texts`, and the global index
// `index` (records of Index) in BBS directory 1.
template <FileRecord Area, std::uint16_t textSize, FileRecord Index>
bool OpenIndexed(FilesBBSobj& obj, const char* area, const char* texts, const char* index) {
  const bool create = obj.CreateMissing;
  const std::string ref = AreaReference();
  auto files = std::make_unique<IndexedFiles>();
  if (!OpenDbFile(files->Area, DbFileName("", ref + area), sizeof(Area), create) ||
      !OpenDbFile(files->Texts, DbFileName("", ref + texts), textSize, create) ||
      !OpenDbFile(files->GlobalIndex, DbFileName(BbsDirectory(1), index), sizeof(Index), create))
    return false;
  obj.DbFiles = std::move(files);
  return true;
}

void IndexedClose(FilesBBSobj& obj) { CloseDbFiles(obj); }

void IndexedRewind(FilesBBSobj& obj) { SeekDbRecord(Files(obj).Area, 0); }

// ---- type 19 ----

bool Tg3Open(FilesBBSobj& obj) {
  return OpenIndexed<Tg3FbRecord, sizeof(Tg3FbeRecord), Tg3IdxRecord>(obj, ".FB", ".FBE", "FILES.IDX");
}

bool Tg3ReadStored(FilesBBSobj& obj, StringRecord& desc, std::int32_t position, bool append, std::uint16_t) {
  if (!append) TextSet(desc, "");
  std::string text(TextView(desc));
  Tg3FbeRecord rec{};
  RecordFile& chain = Files(obj).Texts;
  // A chain never runs longer than the file (a damaged one would loop).
  const std::int64_t most = DbRecordCount(chain);
  for (std::int64_t n = 0; position >= 0 && n < most && ReadDbRecord(chain, position, rec); ++n) {
    for (const auto& line : rec.Lines) text += '\r' + line.str();
    position = rec.Next;
  }
  while (!text.empty() && text.back() == '\r') text.pop_back();
  TextSet(desc, text.substr(0, desc.capacity - 1));
  return true;
}

void Tg3Read(FilesBBSobj& obj, std::string_view pattern) {
  Tg3FbRecord rec{};
  RecordFile& entries = Files(obj).Area;
  while (ReadNextDbRecord(entries, rec)) {
    const std::string name = EntryName(rec.Name);
    if (name.empty() || !MatchesPattern(pattern, name)) continue;
    obj.Found.Name = name;
    obj.Found.Size = rec.Size;
    obj.Found.Date = UnixToPacked(rec.FileDate, 0);
    TextSet(obj.Found.Desc, rec.Line.str());
    (void)Tg3ReadStored(obj, obj.Found.Desc, rec.ExtFirst, true, 0);
    CleanDescription(obj.Found.Desc);
    return;
  }
}

// The current entry's ".FB" record; its further lines go to the new ".FBE" records.
Tg3FbRecord Tg3NewRecord(FilesBBSobj& obj, NewTexts& texts) {
  const filerecord& cur = obj.Current;
  Tg3FbRecord rec{};
  rec.Name = NameToColumns(cur.Name.str(), 1);
  rec.Size = cur.Size;
  rec.FileDate = PackedToUnix(cur.Date, 0);
  rec.UploadDate = PackedToUnix(PackedNow(), 0);
  rec.Value79 = 44;
  rec.Uploader = UploaderName();
  auto desc = std::make_unique<StringRecord>(cur.Desc);
  rec.Line = TextNextLine(*desc, kLineWidth);
  rec.ExtFirst = -1;
  if (TextLength(*desc) == 0) return rec;
  std::int64_t at = texts.Next(Files(obj).Texts);
  rec.ExtFirst = static_cast<std::int32_t>(at);
  while (TextLength(*desc) != 0) {
    Tg3FbeRecord ext{};
    ext.Name = rec.Name.str();
    for (auto& line : ext.Lines)
      if (TextLength(*desc) != 0) line = TextNextLine(*desc, kLineWidth);
    ext.Next = TextLength(*desc) != 0 ? static_cast<std::int32_t>(++at) : -1;
    AppendRecordBytes(texts.bytes, ext);
  }
  return rec;
}

// Type 19 in memory. A "FILES.IDX" record of this area follows the ".FB" slot its
// Record names, so that it takes the slot's place among the kept ones when the
// file is put out. One whose number names no kept record keeps the number, and
// follows the record it names at a later write, as a walk over the file would.
struct Tg3State : DbBatchState {
  std::int32_t area = 0;
  AreaRecords<Tg3FbRecord> fb;
  AreaIndexRecords<Tg3IdxRecord> idx;
  std::vector<std::int64_t> follows;               // per index record: its slot, -1: a number of its own
  std::vector<std::vector<std::size_t>> followers;  // per slot: the index records following it
  std::vector<std::size_t> unbound;                 // index records with a number of their own
  NewTexts texts;                                   // ".FBE"

  void Load(FilesBBSobj& obj) {
    IndexedFiles& files = Files(obj);
    area = AreaNumber();
    fb.Load(files.Area);
    followers.resize(fb.recs.size());
    idx.Load(files.GlobalIndex, [this](const Tg3IdxRecord& r) { return r.Area == area; });
    follows.assign(idx.entries.size(), -1);
    for (std::size_t e = 0; e < idx.entries.size(); ++e) {
      const std::int32_t r = idx.entries[e].rec.Record;
      if (r >= 0 && static_cast<std::size_t>(r) < fb.loaded)
        Follow(e, r);
      else
        unbound.push_back(e);
    }
    texts.Load(files.Texts);
  }

  void Follow(std::size_t e, std::int64_t slot) {
    follows[e] = slot;
    followers[static_cast<std::size_t>(slot)].push_back(e);
  }
  bool Gone(std::size_t e) const { return idx.entries[e].rec.Area != area; }
  // The Record an index record has now.
  std::int32_t RecordOf(std::size_t e) const {
    return follows[e] < 0 ? static_cast<std::int32_t>(idx.entries[e].rec.Record)
                          : static_cast<std::int32_t>(fb.kept.Rank(static_cast<std::size_t>(follows[e])));
  }

  void Apply(FilesBBSobj& obj) {
    std::optional<Tg3FbRecord> added;
    if (!obj.Current.Name.empty()) added = Tg3NewRecord(obj, texts);
    const std::vector<std::int64_t> drops = fb.names.Take(obj.RemoveNames);
    if (drops.empty() && !added) return;  // nothing changes
    // Index records of a removed name leave the area with the number they have.
    for (const std::int64_t e : idx.names.Take(obj.RemoveNames)) {
      const auto i = static_cast<std::size_t>(e);
      idx.entries[i].rec.Record = RecordOf(i);
      idx.entries[i].rec.Area = -1;
      follows[i] = -1;
    }
    // A number of its own that names a record kept now follows that record.
    std::vector<std::size_t> still;
    for (const std::size_t e : unbound) {
      if (Gone(e)) continue;
      const std::int32_t r = idx.entries[e].rec.Record;
      if (r >= 0 && r < fb.kept.Count()) {
        const auto slot = static_cast<std::int64_t>(fb.kept.Select(r));
        if (!std::binary_search(drops.begin(), drops.end(), slot)) {
          Follow(e, slot);
          continue;
        }
      }
      still.push_back(e);
    }
    unbound = std::move(still);
    // Those following a dropped record keep the number it had.
    for (const std::int64_t s : drops) {
      auto& list = followers[static_cast<std::size_t>(s)];
      const auto r = static_cast<std::int32_t>(fb.kept.Rank(static_cast<std::size_t>(s)));
      for (const std::size_t e : list) {
        if (follows[e] != s || Gone(e)) continue;
        idx.entries[e].rec.Record = r;
        follows[e] = -1;
        unbound.push_back(e);
      }
      list.clear();
    }
    fb.Drop(drops);
    if (!added) return;
    const auto slot = static_cast<std::int64_t>(fb.Add(*added));
    followers.emplace_back();
    Tg3IdxRecord rec{};
    rec.Name = NameToColumns(obj.Current.Name.str(), 1);
    rec.Area = area;
    follows.push_back(-1);
    Follow(idx.Add(-1, rec), slot);
  }

  bool PutOut(FilesBBSobj& obj) {
    for (std::size_t e = 0; e < idx.entries.size(); ++e)
      if (follows[e] >= 0) idx.entries[e].rec.Record = RecordOf(e);
    return PutOutArea(obj, fb, idx, texts);
  }
};

// ---- type 32 ----

bool T32Open(FilesBBSobj& obj) {
  return OpenIndexed<Type32FaRecord, 1, Type32IdxRecord>(obj, ".FA", ".FAD", "QFILES.IDX");
}

// The name as ".FAD" keeps it before a text: blank-padded to 12, as string[12].
std::string FadName(std::string_view name) {
  std::string padded(name.substr(0, 12));
  padded.resize(12, ' ');
  return std::string(1, '\x0c') + padded;
}

void T32Read(FilesBBSobj& obj, std::string_view pattern) {
  Type32FaRecord rec{};
  IndexedFiles& files = Files(obj);
  while (ReadNextDbRecord(files.Area, rec)) {
    const std::string name = EntryName(rec.Name);
    if (name.empty() || !MatchesPattern(pattern, name)) continue;
    obj.Found.Name = name;
    obj.Found.Size = rec.Size;
    obj.Found.Date = UnixToPacked(rec.FileDate, 0);
    TextSet(obj.Found.Desc, "");
    const std::string text = ReadDbBytes(files.Texts, rec.TextPos, 13u + rec.TextLen);
    // The text is taken only when it names this entry.
    if (text.size() >= 13 && UpStr(text.substr(0, 13)) == UpStr(FadName(name)))
      TextSet(obj.Found.Desc, std::string_view(text).substr(13, obj.Found.Desc.capacity - 1));
    CleanDescription(obj.Found.Desc);
    return;
  }
}

// The current entry's ".FA" record; its text goes to the new ".FAD" texts.
Type32FaRecord T32NewRecord(FilesBBSobj& obj, NewTexts& texts) {
  const filerecord& cur = obj.Current;
  const std::string name = cur.Name.str();
  const std::string_view desc = TextView(cur.Desc);
  Type32FaRecord added{};
  added.Name = NameToColumns(name, 1);
  added.Size = cur.Size;
  added.FileDate = PackedToUnix(cur.Date, 0);
  added.UploadDate = PackedToUnix(PackedNow(), 0);
  added.Value35 = 44;
  added.Uploader = UploaderName();
  added.TextLen = static_cast<std::uint16_t>(desc.size());
  added.TextPos = static_cast<std::int32_t>(texts.Next(Files(obj).Texts));
  texts.bytes += FadName(name);
  texts.bytes += desc;
  return added;
}

// Type 32 in memory: "QFILES.IDX" records name no place, a removal only marks them.
struct T32State : DbBatchState {
  std::int32_t area = 0;
  AreaRecords<Type32FaRecord> fa;
  AreaIndexRecords<Type32IdxRecord> idx;  // this area's records not marked yet
  NewTexts texts;                         // ".FAD"

  void Load(FilesBBSobj& obj) {
    IndexedFiles& files = Files(obj);
    area = AreaNumber();
    fa.Load(files.Area);
    idx.Load(files.GlobalIndex,
             [this](const Type32IdxRecord& r) { return r.Area == area && r.Removed != 1; });
    texts.Load(files.Texts);
  }

  void Apply(FilesBBSobj& obj) {
    std::optional<Type32FaRecord> added;
    if (!obj.Current.Name.empty()) added = T32NewRecord(obj, texts);
    const std::vector<std::int64_t> drops = fa.names.Take(obj.RemoveNames);
    if (drops.empty() && !added) return;  // nothing changes
    for (const std::int64_t e : idx.names.Take(obj.RemoveNames)) idx.entries[static_cast<std::size_t>(e)].rec.Removed = 1;
    fa.Drop(drops);
    if (!added) return;
    (void)fa.Add(*added);
    Type32IdxRecord rec{};
    rec.Name = added->Name;
    rec.Area = area;
    (void)idx.Add(-1, rec);
  }

  bool PutOut(FilesBBSobj& obj) const { return PutOutArea(obj, fa, idx, texts); }
};

}  // namespace

const BbsDatabaseOps kTelegard3Database = {&Tg3Open,
                                           &IndexedClose,
                                           &Tg3Read,
                                           &WriteThrough<Tg3State>,
                                           &Tg3ReadStored,
                                           &BeginIndexedBatch,
                                           &EndIndexedBatch<Tg3State>,
                                           &IndexedRewind};
const BbsDatabaseOps kType32Database = {&T32Open,
                                        &IndexedClose,
                                        &T32Read,
                                        &WriteThrough<T32State>,
                                        &NoStoredDescription,
                                        &BeginIndexedBatch,
                                        &EndIndexedBatch<T32State>,
                                        &IndexedRewind};

}  // namespace tvx
