// The file database of Concord (type 23): the area reference with ".HDR" (one
// 30-byte header per entry, marked when it goes) and ".TXT" (each description
// with its NUL, then the program name and a NUL).
#include "bbs/descclean.h"
#include "bbs/fdbcommon.h"
#include "bbs/fdbrecords.h"
#include "bbs/adderrules.h"
#include "common/dates.h"
#include "common/longtext.h"

namespace tvx {

namespace {

constexpr std::size_t kConcordText = 1024;  // a description's bytes with its NUL
constexpr std::uint16_t kConcordRemoved = 1;

bool ConcordOpen(FilesBBSobj& obj) {
  const bool create = obj.CreateMissing;
  const std::string ref = AreaReference();
  auto files = std::make_unique<ConcordFiles>();
  if (!OpenDbFile(files->Headers, DbFileName("", ref + ".HDR"), sizeof(ConcordHDRrecord), create) ||
      !OpenDbFile(files->Texts, DbFileName("", ref + ".TXT"), 1, create))
    return false;
  obj.DbFiles = std::move(files);
  return true;
}

void ConcordClose(FilesBBSobj& obj) { CloseDbFiles(obj); }

ConcordFiles& Files(FilesBBSobj& obj) { return DbFilesOf<ConcordFiles>(obj); }

void ConcordRewind(FilesBBSobj& obj) { SeekDbRecord(Files(obj).Headers, 0); }

std::string StoredName(const ConcordHDRrecord& rec) {
  return NameFromColumns(std::string(rec.Name.begin(), rec.Name.end()), true);
}

bool Listed(const ConcordHDRrecord& rec) {
  return rec.Name[0] != ' ' && rec.Name[0] != 0 && (rec.Flags & kConcordRemoved) == 0; }

// The files' changes and the listed headers by stored name. A batch keeps them
// between writes and writes the changes at its end; outside one a write that
// removes walks the headers to build the index and writes its changes at once.
struct ConcordBatch : DbBatchState {
  explicit ConcordBatch(FilesBBSobj& obj) : hdr(Files(obj).Headers), txt(Files(obj).Texts) {}
  void Flush() { FlushDbImages(txt, {&hdr}); }
  DbFileImage hdr, txt;
  DbNameIndex listed;
  bool built = false;  // false: (re)built by a walk before the next removal
};

bool ConcordReadStored(FilesBBSobj& obj, StringRecord& desc, std::int32_t position, bool append, std::uint16_t) {
  if (!append) TextSet(desc, "");
  if (position < 0) return true;
  // A text without its NUL ends where the read ended; inside a batch the texts
  // it added are read where they wait.
  const auto* batch = dynamic_cast<const ConcordBatch*>(obj.DbBatch.get());
  const std::string bytes = batch != nullptr ? batch->txt.Read(position, kConcordText)
                                             : ReadDbBytes(Files(obj).Texts, position, kConcordText);
  (void)TextAppend(desc, std::string_view(bytes).substr(0, bytes.find('\0')), desc.capacity);
  return true;
}

void ConcordRead(FilesBBSobj& obj, std::string_view pattern) {
  ConcordHDRrecord rec{};
  RecordFile& headers = Files(obj).Headers;
  while (ReadNextDbRecord(headers, rec)) {
    if (!Listed(rec)) continue;
    const std::string name = StoredName(rec);
    if (name.empty() || !MatchesPattern(pattern, name)) continue;
    obj.Found.Name = name;
    (void)ConcordReadStored(obj, obj.Found.Desc, rec.TextPos, false, 0);
    return;
  }
}

void ConcordIndex(ConcordBatch& state) {
  state.listed.Clear();
  const std::vector<ConcordHDRrecord> all = state.hdr.ReadAll<ConcordHDRrecord>();
  state.listed.Reserve(all.size());
  for (std::size_t i = 0; i < all.size(); ++i)
    if (Listed(all[i])) state.listed.Add(StoredName(all[i]), static_cast<std::int64_t>(i));
  state.built = true;
}

// Marks the listed headers of the remove names, then appends the current entry.
bool ConcordApply(FilesBBSobj& obj, ConcordBatch& state) {
  const std::string name = obj.Current.Name.str();
  if (!name.empty() && !FitsColumns(name)) return RefuseName(obj, name);
  // Only a removal needs the index: an append alone reads nothing (an index not
  // built may gather appends, the walk starts it afresh).
  const bool removes = obj.RemoveNames.RemoveCount() != 0;
  if (removes && !state.built) ConcordIndex(state);
  const bool built = state.built;
  state.built = false;  // an error below leaves the index unsure
  ConcordHDRrecord rec{};
  if (removes) {
    for (const std::int64_t i : state.listed.Take(obj.RemoveNames)) {
      if (!state.hdr.ReadRecord(i, rec)) continue;
      rec.Flags = static_cast<std::uint16_t>(rec.Flags | kConcordRemoved);
      state.hdr.WriteRecord(i, rec);
    }
  }
  if (!name.empty()) {
    const std::string_view desc = TextView(obj.Current.Desc).substr(0, kConcordText - 1);
    rec = ConcordHDRrecord{};
    SetCharArray(rec.Name, NameToColumns(name, 2));
    rec.Size = obj.Current.Size;
    rec.UploadDate = PackedNow();
    rec.TextLen = static_cast<std::uint16_t>(desc.size() + 1);
    rec.Marker = 7;
    std::string text(desc);
    text += '\0';
    text += "TORVEX";
    text += '\0';
    rec.TextPos = static_cast<std::int32_t>(state.txt.Append(text));
    const std::int64_t at = state.hdr.Records();
    state.hdr.WriteRecord(at, rec);
    if (Listed(rec)) state.listed.Add(StoredName(rec), at);
  }
  state.built = built;
  return true;
}

bool ConcordWrite(FilesBBSobj& obj, bool) {
  return ApplyDbWrite<ConcordBatch>(obj, [&obj](ConcordBatch& state) { return ConcordApply(obj, state); });
}

}  // namespace

const BbsDatabaseOps kConcordDatabase = {&ConcordOpen,
                                         &ConcordClose,
                                         &ConcordRead,
                                         &ConcordWrite,
                                         &ConcordReadStored,
                                         &BeginDbBatch<ConcordBatch>,
                                         &EndDbBatch<ConcordBatch>,
                                         &ConcordRewind};

}  // namespace tvx
