// The Hudson design, shared by the Hudson and the GoldBase message bases: five files
// of fixed names in one directory (base record, index, headers, 256-byte text blocks,
// recipient index), entry i of the index, header and recipient files belonging to
// one message. A trait gives each format its records, names, number widths and
// board count (hudson.h, goldbase.h).
//
// Updates hold the update lock (byte 0 of the base record file) and read the base
// record again under it; a failed add cuts every file back and restores the base
// record; rebuilds make new files beside the base and put them in place when whole,
// keeping the old header and text files as backups while they switch. Renumbering
// translates the reply links.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/fileio.h"
#include "msgbase/basefiles.h"

namespace tvx {

// Result of ReIndex.
struct THudsonReIndexStats {
  std::int32_t Total = 0;    // headers found
  std::int32_t Active = 0;   // headers kept as active
  std::int32_t Deleted = 0;  // deleted headers
  bool RenumberFlag = false;
};

// Result of Pack.
struct THudsonPackStats {
  std::int32_t Total = 0;  // headers before
  std::int32_t Kept = 0;
  std::int32_t Purged = 0;   // for age or count
  std::int32_t Deleted = 0;  // deleted ones
  std::int64_t BytesBefore = 0, BytesAfter = 0;
};

template <typename T>
class HudsonFamily {
 public:
  using InfoRec = typename T::InfoRec;
  using IdxRec = typename T::IdxRec;
  using HdrRec = typename T::HdrRec;
  using Message = typename T::Message;
  using Attr = typename T::Attr;

  // Keeps the directory, "/" appended unless it is empty or ends in one.
  explicit HudsonFamily(std::string directory);
  virtual ~HudsonFamily();
  HudsonFamily(const HudsonFamily&) = delete;
  HudsonFamily& operator=(const HudsonFamily&) = delete;
  void Destroy() { Close(); }

  std::string BasePath;
  RecordFile InfoFile, IdxFile, HdrFile, TxtFile, ToIdxFile;
  InfoRec Info{};
  bool InfoValid = false;
  bool ReadOnly = true;
  bool IsOpen = false;

  // BasePath + name in capitals, in lower case, in any case, or as given: the first
  // that exists.
  std::string ResolveName(std::string_view name) const;
  [[nodiscard]] bool OpenReadOnly();
  [[nodiscard]] bool Open();
  void Close();
  void ReadInfo();
  void WriteInfo();
  // Index entries: size of the index file / its record size.
  std::int32_t Count() const;
  [[nodiscard]] bool ReadHdr(std::int32_t i, HdrRec& hdr);
  // Writes header i when the file holds it whole; nothing on a read-only base.
  void WriteHdr(std::int32_t i, const HdrRec& hdr);
  // The text of `count` blocks from `start`, in one read, cut at the file's end.
  void ReadText(std::string& text, std::int64_t start, std::uint16_t count);
  [[nodiscard]] bool ReadMessage(std::int32_t i, Message& msg);
  // Appends the message under the update lock and sets its number; False, nothing
  // written, when the base is closed or read-only, without the lock, or at the
  // format's limits.
  [[nodiscard]] bool AddMessage(Message& msg);
  // Rebuilds both indexes and the base record from the headers; with `Renumber`
  // the active messages are numbered 1, 2, ... and reply links follow.
  THudsonReIndexStats ReIndex(bool Renumber);
  // Rewrites the base without deleted messages, messages older than MaxAge days and
  // all but the last MaxMsgs active ones (0: no limit).
  void Pack(THudsonPackStats& stats, std::uint16_t MaxAge, std::uint16_t MaxMsgs, bool Renumber,
            bool KeepBackup, double Now);

  // "MM-DD-YY" as a TDateTime at midnight (years below 50 in 20xx); 0 when unreadable.
  static double ParseDate(std::string_view text);
  static std::string FormatDate(double date);  // MM-DD-YY
  static std::string FormatTime(double date);  // HH:MM
  static bool IsDeleted(Attr a) { return (a & 1) != 0; }
  static bool IsReceived(Attr a) { return (a & 16) != 0; }
  static bool HasAttrBit5(Attr a) { return (a & 32) != 0; }
  static bool IsLocal(Attr a) { return (a & 64) != 0; }

 protected:
  [[nodiscard]] bool ReadIdxRec(std::int32_t i, IdxRec& rec);

 private:
  bool OpenMode(bool readOnly);
  // The base's directory when the files' names were last found naming the open files.
  basefiles::NamesStamp namesStamp_;
};

}  // namespace tvx
