// EzyCom message bases. A base is a directory tree: area n keeps a header file and a
// text file in "AREA" + ((n - 1) div 100 + 1), named by (n - 1) mod 100 + 1 in three
// digits ("MSGH001.BBS", "MSGT001.BBS", BBS type 4) or five ("MH00001.BBS",
// "MT00001.BBS"). The header file is a row of 186-byte headers (message i at
// i * 186, no file header); each text is its body and one NUL, found only through
// its header. The base directory holds the files every area shares: "MSGCOUNT.BBS"
// (a word per area), "MSGEXPRT.BBS" (a byte per area) and "MSGFAST.BBS" (8-byte
// recipient look-up entries).
//
// Updates hold the update lock, a write record lock on byte 0 of the area's header
// file (byte 0 of the shared file for a shared-file update), and read the sizes
// again under it. A failed add cuts both files back. Pack builds new files beside
// the old ones and switches them into place with backups named after the area's
// files ("MSGH001.BAK"); message numbers are positions, so a pack that drops
// messages renumbers the area and its look-up entries follow. The BBS's lastread
// pointers, in its user files, are not touched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/record_fields.h"
#include "common/fileio.h"
#include "msgbase/msgfile.h"

namespace tvx {

struct EzyNetAddress {
  Word16 Zone, Net, Node, Point;
};
TVX_RECORD_SIZE(EzyNetAddress, 8);

struct EzyMsgHdrRecord {
  Word16 Word1;
  Word16 Word2;
  Int32 TextStart;   // offset of the text in the text file
  Int32 TextLength;  // stored bytes, the closing NUL included
  EzyNetAddress DestAddr;
  EzyNetAddress OrigAddr;
  Word16 Cost;
  std::uint8_t MsgAttr;  // bit 0 deleted, 4 received, 6 local
  std::uint8_t Attr2;
  std::uint8_t Attr3;
  Int32 PostDate;  // DOS packed date-time
  Int32 Date2;     // DOS packed date-time
  PString<35> ToName;
  PString<35> FromName;
  PString<72> Subject;
};
TVX_RECORD_SIZE(EzyMsgHdrRecord, 186);
TVX_FIELD_AT(EzyMsgHdrRecord, TextStart, 4);
TVX_FIELD_AT(EzyMsgHdrRecord, TextLength, 8);
TVX_FIELD_AT(EzyMsgHdrRecord, DestAddr, 12);
TVX_FIELD_AT(EzyMsgHdrRecord, OrigAddr, 20);
TVX_FIELD_AT(EzyMsgHdrRecord, Cost, 28);
TVX_FIELD_AT(EzyMsgHdrRecord, MsgAttr, 30);
TVX_FIELD_AT(EzyMsgHdrRecord, PostDate, 33);
TVX_FIELD_AT(EzyMsgHdrRecord, Date2, 37);
TVX_FIELD_AT(EzyMsgHdrRecord, ToName, 41);
TVX_FIELD_AT(EzyMsgHdrRecord, FromName, 77);
TVX_FIELD_AT(EzyMsgHdrRecord, Subject, 113);

// One entry of "MSGFAST.BBS".
struct EzyMsgFastRecord {
  Int32 NameCrc;
  Word16 Area;
  Word16 MsgNum;  // position in the area + 1
};
TVX_RECORD_SIZE(EzyMsgFastRecord, 8);
TVX_FIELD_AT(EzyMsgFastRecord, Area, 4);
TVX_FIELD_AT(EzyMsgFastRecord, MsgNum, 6);

// A message as ReadMessage fills it and AddMessage takes it.
struct TEzyComMessage {
  std::uint16_t Number = 0;  // position in the header file + 1
  std::uint16_t Area = 0;
  std::string From, To, Subject;  // at most 35, 35 and 72 characters are stored
  std::int32_t PostDate = 0, Date2 = 0;
  std::uint8_t MsgAttr = 0, Attr2 = 0, Attr3 = 0;
  std::uint16_t Cost = 0, Word1 = 0, Word2 = 0;
  std::uint16_t OrigZone = 0, OrigNet = 0, OrigNode = 0, OrigPoint = 0;
  std::uint16_t DestZone = 0, DestNet = 0, DestNode = 0, DestPoint = 0;
  std::string Text;
};

// A MSGFAST.BBS entry owed for a message this object added: the entry, and the
// header the add wrote, to find the message by when the entry is written.
struct EzyOwedFastEntry {
  EzyMsgFastRecord entry;
  EzyMsgHdrRecord header;
};

struct TEzyComPackStats {
  std::int32_t Total = 0, Kept = 0, Purged = 0, Deleted = 0;
  std::int64_t BytesBefore = 0, BytesAfter = 0;
};

class TEzyComBase {
 public:
  static constexpr std::int64_t kHdrSize = sizeof(EzyMsgHdrRecord);

  // Keeps the directory ("/" appended unless empty or ending in one), area and BBS
  // type; touches no file. The base starts closed and read-only.
  TEzyComBase(std::string baseDir, std::uint16_t area, std::uint8_t format);
  ~TEzyComBase();
  TEzyComBase(const TEzyComBase&) = delete;
  TEzyComBase& operator=(const TEzyComBase&) = delete;
  void Destroy() { Close(); }

  std::string BaseDir;
  std::uint16_t Area;
  std::uint8_t Format;
  RecordFile HdrFile, TxtFile;
  bool ReadOnly = true;
  bool IsOpen = false;

  // dir + name in capitals, in lower case, in any case, or as given: the first that exists.
  static std::string ResolveName(const std::string& dir, std::string_view name);
  // "AREA" + the area's directory number.
  static std::string AreaDirName(std::uint16_t area);
  // The area's number within its directory, 1 to 100.
  static std::uint16_t FileNumber(std::uint16_t area);
  static std::string HeaderFileName(std::uint8_t format, std::uint16_t area);
  static std::string TextFileName(std::uint8_t format, std::uint16_t area);
  std::string HeaderFileName() const { return HeaderFileName(Format, Area); }
  std::string TextFileName() const { return TextFileName(Format, Area); }
  std::string AreaDir() const;

  // Both files read-only, deny-none; false (nothing created) when one is missing or
  // the area is 0.
  [[nodiscard]] bool OpenReadOnly();
  // Both files read/write, deny-write; a missing directory or file is created
  // (exclusively: a file made meanwhile is kept). False for area 0.
  [[nodiscard]] bool Open();
  void Close();
  // Whole headers in the header file; 0 while closed.
  std::int32_t Count() const;
  [[nodiscard]] bool ReadHdr(std::int32_t i, EzyMsgHdrRecord& hdr);
  // The text bytes at start, cut at the file's end, one closing NUL removed.
  std::string ReadText(std::int32_t start, std::int32_t length);
  [[nodiscard]] bool ReadMessage(std::int32_t i, TEzyComMessage& msg);
  // Rewrites header i when the file holds it whole; nothing on a read-only base.
  void WriteHdr(std::int32_t i, const EzyMsgHdrRecord& hdr);
  // Appends the message under the update lock and sets its Number and Area. False,
  // nothing written, on a closed or read-only base or without the lock; a failing
  // write cuts both files back and is raised. `written`, when given, receives the
  // header as it went to the file.
  [[nodiscard]] bool AddMessage(TEzyComMessage& msg, EzyMsgHdrRecord* written = nullptr);

  // The shared-file updates: the area's word of "MSGCOUNT.BBS", its byte of
  // "MSGEXPRT.BBS", one entry appended to "MSGFAST.BBS". Each takes the file's
  // update lock; every failure leaves the file as it is, silently.
  void SetMsgCount(std::uint16_t count);
  void SetExportFlag(bool flag);
  void AddFastEntry(std::string_view name, std::uint16_t msgNum);
  // The entry AddFastEntry appends.
  EzyMsgFastRecord FastEntry(std::string_view name, std::uint16_t msgNum) const;
  // Appends entries owed for earlier adds, in one write under the file's lock, each
  // with the number its message has in the area's header file now: another program
  // may have packed the area since. A message no longer there gets no entry. While
  // another program holds the area, the entries go as the adds numbered them.
  // Failures are swallowed as AddFastEntry's are.
  void AddFastEntries(const std::vector<EzyOwedFastEntry>& owed);
  // With KeepSharedOpen the shared files stay open from one update to the next until
  // Close (each update still takes the lock and first makes sure the name still
  // names the open file); without it each update opens and closes its file.
  bool KeepSharedOpen = false;
  // The whole headers of the area as its current header file holds them, counted
  // under the update lock (the base opened again should another program have
  // replaced its files); false on a closed base or without the lock.
  [[nodiscard]] bool CurrentCount(std::int32_t& count);

  // Rewrites the area without deleted messages, those more than MaxAge whole days
  // older than Now and all but the last MaxMsgs undeleted ones (0: no limit); keeps
  // "MSGCOUNT.BBS" and "MSGFAST.BBS" true. Ends with the base open on the new files;
  // nothing changes without the lock; a failure raised leaves the files as they
  // were and the base closed.
  void Pack(TEzyComPackStats& stats, std::uint16_t MaxAge, std::uint16_t MaxMsgs, bool KeepBackup,
            TDateTime Now);

  static bool IsDeleted(std::uint8_t a) { return (a & 0x01) != 0; }
  static bool HasAttrBit1(std::uint8_t a) { return (a & 0x02) != 0; }
  static bool HasAttrBit3(std::uint8_t a) { return (a & 0x08) != 0; }
  static bool IsReceived(std::uint8_t a) { return (a & 0x10) != 0; }
  static bool HasAttrBit5(std::uint8_t a) { return (a & 0x20) != 0; }
  static bool IsLocal(std::uint8_t a) { return (a & 0x40) != 0; }
  static bool HasAttrBit7(std::uint8_t a) { return (a & 0x80) != 0; }
  // CRC-32 of the name with a-z in capitals.
  static std::int32_t NameCrc(std::string_view name);
  // The moment of a DOS packed date-time; 0 when it names no real date or time.
  static TDateTime DosToDateTime(std::int32_t dos);
  // The DOS packed date-time of a moment (years before 1980 as 1980, odd seconds down).
  static std::int32_t DateTimeToDos(TDateTime t);
  // "YYYY-MM-DD HH:MM:SS" of the bit fields, unchecked.
  static std::string DosToText(std::int32_t dos);

 private:
  bool OpenMode(bool readOnly);
  // Opens (or creates) shared file `which` of the base directory (or takes the one
  // kept open) with its update lock held, and applies the update.
  template <typename Update>
  void UpdateShared(std::size_t which, Update update);
  void CloseShared();
  RecordFile shared_[3];  // MSGCOUNT, MSGEXPRT and MSGFAST while KeepSharedOpen
};

}  // namespace tvx
