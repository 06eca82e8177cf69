// The file database of RemoteAccess 2 (type 6): per area a header file, an index
// of the same record numbers and a text file of descriptions (CR LF lines, NUL
// after each), below BBS directory 3. An entry goes by a mark in its header; an
// entry of a name already listed is updated in that header, with a new text.
#include <algorithm>

#include "bbs/fdbcommon.h"
#include "bbs/fdbrecords.h"
#include "common/dates.h"
#include "common/longtext.h"
#include "common/strings.h"
#include "config/filearea.h"

namespace tvx {

namespace {

bool RaOpen(FilesBBSobj& obj) {
  const bool create = obj.CreateMissing;
  const std::string dir = BbsDirectory(3);
  const std::string n = std::to_string(FileAreaList.FileAreaRec.Number);
  auto files = std::make_unique<RemoteAccessFiles>();
  if (!OpenDbFile(files->Headers, DbFileName(dir, "HDR/FDB" + n + ".HDR"), sizeof(RAFILESHDRrecord),
                  create) ||
      !OpenDbFile(files->Index, DbFileName(dir, "IDX/FDB" + n + ".IDX"), sizeof(RAFILESIDXrecord), create) ||
      !OpenDbFile(files->Texts, DbFileName(dir, "TXT/FDB" + n + ".TXT"), 1, create))
    return false;
  obj.DbFiles = std::move(files);
  return true;
}

void RaClose(FilesBBSobj& obj) { CloseDbFiles(obj); }

RemoteAccessFiles& Files(FilesBBSobj& obj) { return DbFilesOf<RemoteAccessFiles>(obj); }

void RaRewind(FilesBBSobj& obj) { SeekDbRecord(Files(obj).Headers, 0); }

// The files' changes and the live headers (named, not marked) by name. A batch
// keeps them between writes and writes the changes at its end; outside one a
// write walks the headers to build the index and writes its changes at once.
struct RaBatch : DbBatchState {
  explicit RaBatch(FilesBBSobj& obj)
      : hdr(Files(obj).Headers), idx(Files(obj).Index), txt(Files(obj).Texts) {}
  void Flush() { FlushDbImages(txt, {&hdr, &idx}); }
  DbFileImage hdr, idx, txt;
  DbNameIndex live;
  bool built = false;  // false: (re)built by a walk before the next write
};

// A stored text as read back: up to its NUL, without the LFs.
std::string RaReadText(const std::string& bytes) {
  std::string text(bytes.c_str());
  std::erase(text, '\n');
  return text;
}

bool RaReadStored(FilesBBSobj& obj, StringRecord& desc, std::int32_t position, bool append, std::uint16_t) {
  if (!append) TextSet(desc, "");
  if (position < 0) return true;
  // Inside a batch the texts it added are read where they wait.
  const auto* batch = dynamic_cast<const RaBatch*>(obj.DbBatch.get());
  const std::string bytes =
      batch != nullptr ? batch->txt.Read(position, 2000) : ReadDbBytes(Files(obj).Texts, position, 2000);
  (void)TextAppend(desc, RaReadText(bytes), desc.capacity);
  return true;
}

void RaRead(FilesBBSobj& obj, std::string_view pattern) {
  RAFILESHDRrecord rec{};
  RecordFile& headers = Files(obj).Headers;
  while (ReadNextDbRecord(headers, rec)) {
    const std::string name = rec.Name.str();
    if (name.empty() || (rec.Attr & kRaHidden) != 0 || !MatchesPattern(pattern, name)) continue;
    obj.Found.Name = name;
    obj.Found.Size = rec.Size;
    obj.Found.Date = rec.FileDate;
    (void)RaReadStored(obj, obj.Found.Desc, rec.TextPos, false, 0);
    return;
  }
}

// The description as stored: every CR followed by an LF, then a NUL.
std::string RaText(std::string_view desc) {
  std::string text;
  for (std::size_t i = 0; i < desc.size(); ++i) {
    text += desc[i];
    if (desc[i] == '\r' && (i + 1 == desc.size() || desc[i + 1] != '\n')) text += '\n';
  }
  text += '\0';
  return text;
}

void RaIndex(RaBatch& state) {
  state.live.Clear();
  const std::vector<RAFILESHDRrecord> all = state.hdr.ReadAll<RAFILESHDRrecord>();
  state.live.Reserve(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string stored = all[i].Name.str();
    if (!stored.empty() && (all[i].Attr & kRaRemoved) == 0)
      state.live.Add(stored, static_cast<std::int64_t>(i));
  }
  state.built = true;
}

// Points header and index record `i` at a new text of the current entry.
void RaStore(FilesBBSobj& obj, RaBatch& state, std::int64_t i, RAFILESHDRrecord& hdr) {
  const filerecord& cur = obj.Current;
  hdr.Name = cur.Name.str();
  hdr.Size = cur.Size;
  hdr.Crc = cur.Crc;
  hdr.FileDate = cur.Date;
  hdr.FileDate2 = cur.Date;
  hdr.UploadDate = PackedNow();
  hdr.TextPos = static_cast<std::int32_t>(state.txt.Append(RaText(TextView(cur.Desc))));
  state.hdr.WriteRecord(i, hdr);
  RAFILESIDXrecord idx{};
  (void)state.idx.ReadRecord(i, idx);
  idx.Name = hdr.Name.str();
  idx.UploadDate = hdr.UploadDate;
  idx.TextPos = hdr.TextPos;
  state.idx.WriteRecord(i, idx);
}

// The first live header of the current entry's name is updated; every other live
// header of a remove name is marked.
bool RaApply(FilesBBSobj& obj, RaBatch& state) {
  const std::string name = obj.Current.Name.str();
  if (name.size() > 12) return RefuseName(obj, name);
  if (!state.built) RaIndex(state);
  state.built = false;  // an error below leaves the index unsure
  std::int64_t update = -1;
  if (!name.empty() && !state.live.Find(name).empty()) update = state.live.Find(name).front();
  RAFILESHDRrecord hdr{};
  for (const std::int64_t i : state.live.Take(obj.RemoveNames)) {
    if (i == update || !state.hdr.ReadRecord(i, hdr)) continue;
    obj.Found.Name = hdr.Name.str();
    obj.Found.Size = hdr.Size;
    obj.Found.Date = hdr.FileDate;
    (void)RaReadStored(obj, obj.Found.Desc, hdr.TextPos, false, 0);
    hdr.Attr = static_cast<std::uint8_t>(hdr.Attr | kRaRemoved);
    state.hdr.WriteRecord(i, hdr);
  }
  if (update >= 0) {
    // Taken with the remove names or not, it stays the first of its name.
    if (state.live.Find(name).empty()) state.live.Add(name, update);
    if (state.hdr.ReadRecord(update, hdr)) RaStore(obj, state, update, hdr);
  } else if (!name.empty()) {
    RAFILESHDRrecord rec{};
    rec.Uploader = UploaderName();
    const std::int64_t at = state.hdr.Records();
    RaStore(obj, state, at, rec);
    state.live.Add(name, at);
  }
  state.built = true;
  return true;
}

bool RaWrite(FilesBBSobj& obj, bool) {
  return ApplyDbWrite<RaBatch>(obj, [&obj](RaBatch& state) { return RaApply(obj, state); });
}

}  // namespace

const BbsDatabaseOps kRemoteAccessDatabase = {
    &RaOpen,  &RaClose, &RaRead, &RaWrite, &RaReadStored, &BeginDbBatch<RaBatch>, &EndDbBatch<RaBatch>,
    &RaRewind};

}  // namespace tvx
