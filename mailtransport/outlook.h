// Outlook Express 4 folders: a message file ".MBX" and its index ".IDX" of one
// name in one directory. All numbers are little-endian.
//
// ".MBX": an 84-byte header ("JMF6"), then one record a message: a 16-byte record
// header (00 7F 00 7F, message number, record length, message length), the
// message, and 0 to 3 zero bytes bringing the record to a multiple of 4.
// ".IDX": an 80-byte header ("JMF9"), then one entry a message, of variable length
// on disk: a 194-byte fixed part, an optional 184-byte block (present when the
// value at 190 is 2 or the byte at 34 is neither "(" nor a blank), 18 zero bytes,
// nine strings (a 4-byte length counting the terminating NUL, then the bytes) and
// 0 to 3 zero bytes of padding. Bit 0 of an entry's first field marks it handled.
//
// Every append and change runs under the folder file's mailbox lock; a failed
// append is cut back. A file that is not what its layout says (a short header, a
// wrong signature) is refused and never written over.
#pragma once

#include <cstdint>
#include <string>

#include "common/base/record_fields.h"
#include "common/fileio.h"
#include "mailtransport/smtpobj.h"

namespace tvx {

// Message file header at the start of the ".MBX".
struct ol_msgfileheader {
  ByteArray<4> Signature;  // "JMF6"
  ByteArray<4> Version;    // 03 00 01 00
  Int32 MessageCount;      // raised by 1 for each message appended
  Int32 LastMessageNo;     // raised likewise; the new value numbers the message
  Int32 FileSize;          // size of the file after the last append
  ByteArray<64> Zeros;
};
TVX_RECORD_SIZE(ol_msgfileheader, 84);
TVX_FIELD_AT(ol_msgfileheader, Version, 4);
TVX_FIELD_AT(ol_msgfileheader, MessageCount, 8);
TVX_FIELD_AT(ol_msgfileheader, LastMessageNo, 12);
TVX_FIELD_AT(ol_msgfileheader, FileSize, 16);
TVX_FIELD_AT(ol_msgfileheader, Zeros, 20);

// The header of one message record.
struct ol_msgrecheader {
  ByteArray<4> Marker;  // 00 7F 00 7F
  Int32 MessageNo;
  Int32 RecordLen;      // 16 + message length + padding
  Int32 MessageLen;
};
TVX_RECORD_SIZE(ol_msgrecheader, 16);
TVX_FIELD_AT(ol_msgrecheader, MessageNo, 4);
TVX_FIELD_AT(ol_msgrecheader, RecordLen, 8);
TVX_FIELD_AT(ol_msgrecheader, MessageLen, 12);

// Index header at the start of the ".IDX".
struct ol_indexheader {
  ByteArray<4> Signature;  // "JMF9"
  ByteArray<4> Version;    // 04 00 01 00
  Int32 EntryCount;
  Int32 FileSize;          // size of the index when the header was last written
  Int32 One;               // 1
  ByteArray<4> Field20;    // 10 00 01 00
  ByteArray<56> Zeros;
};
TVX_RECORD_SIZE(ol_indexheader, 80);
TVX_FIELD_AT(ol_indexheader, EntryCount, 8);
TVX_FIELD_AT(ol_indexheader, FileSize, 12);
TVX_FIELD_AT(ol_indexheader, One, 16);
TVX_FIELD_AT(ol_indexheader, Field20, 20);
TVX_FIELD_AT(ol_indexheader, Zeros, 24);

// One index entry in memory: the fixed part as on disk (offsets 0 to 193), the
// optional block, the 18 zero bytes, the nine strings at full capacity and the
// padding count. On disk the strings take their own length only.
struct ol_indexrecord {
  Int32 Flags;            // bit 0: handled, the reader skips the entry; written 14
  Int32 Field4;
  Int32 MessageNo;
  Int32 EntryPos;         // position of this entry in the index file
  Int32 EntryLen;         // length on disk, padding included
  Int32 MessagePos;       // position of the message record in the ".MBX"
  Int32 RecordLen;
  Int32 Field28;          // entry length - 31 - padding when written as 0
  Word16 Field32;         // 1
  std::uint8_t Field34;   // "(" (40)
  std::uint8_t Field35;   // 16
  Word16 Field36;
  Int32 Field38;
  Int32 Written42;        // bytes written for the message
  Int32 Field46;          // 136
  Word16 Field50;         // 1
  Int32 Field52;
  Word16 Field56;
  Int32 Written58;
  Int32 Field62;
  Word16 Field66;         // 1
  ByteArray<54> Zeros68;
  Int32 HeaderLen;        // bytes of the header block
  Int32 Written126;
  ByteArray<8> Zeros130;
  Word16 Field138;        // 1
  ByteArray<46> Zeros140;
  Int32 StringBytes;      // 22 + the sum over the nine strings of (4 + length with its NUL)
  Int32 BlockMark;        // 2: the optional block follows
  ByteArray<184> Optional;
  ByteArray<18> Tail;
  PString<255> Strings[9];  // 1 subject, 2 recipient, 3 sender's name, 7 the account text
  Int32 Padding;
};
TVX_RECORD_SIZE(ol_indexrecord, 2704);
TVX_FIELD_AT(ol_indexrecord, MessageNo, 8);
TVX_FIELD_AT(ol_indexrecord, EntryPos, 12);
TVX_FIELD_AT(ol_indexrecord, EntryLen, 16);
TVX_FIELD_AT(ol_indexrecord, MessagePos, 20);
TVX_FIELD_AT(ol_indexrecord, RecordLen, 24);
TVX_FIELD_AT(ol_indexrecord, Field28, 28);
TVX_FIELD_AT(ol_indexrecord, Field32, 32);
TVX_FIELD_AT(ol_indexrecord, Field34, 34);
TVX_FIELD_AT(ol_indexrecord, Field35, 35);
TVX_FIELD_AT(ol_indexrecord, Field36, 36);
TVX_FIELD_AT(ol_indexrecord, Field38, 38);
TVX_FIELD_AT(ol_indexrecord, Written42, 42);
TVX_FIELD_AT(ol_indexrecord, Field46, 46);
TVX_FIELD_AT(ol_indexrecord, Field50, 50);
TVX_FIELD_AT(ol_indexrecord, Field52, 52);
TVX_FIELD_AT(ol_indexrecord, Field56, 56);
TVX_FIELD_AT(ol_indexrecord, Written58, 58);
TVX_FIELD_AT(ol_indexrecord, Field62, 62);
TVX_FIELD_AT(ol_indexrecord, Field66, 66);
TVX_FIELD_AT(ol_indexrecord, Zeros68, 68);
TVX_FIELD_AT(ol_indexrecord, HeaderLen, 122);
TVX_FIELD_AT(ol_indexrecord, Written126, 126);
TVX_FIELD_AT(ol_indexrecord, Zeros130, 130);
TVX_FIELD_AT(ol_indexrecord, Field138, 138);
TVX_FIELD_AT(ol_indexrecord, Zeros140, 140);
TVX_FIELD_AT(ol_indexrecord, StringBytes, 186);
TVX_FIELD_AT(ol_indexrecord, BlockMark, 190);
TVX_FIELD_AT(ol_indexrecord, Optional, 194);
TVX_FIELD_AT(ol_indexrecord, Tail, 378);
TVX_FIELD_AT(ol_indexrecord, Strings, 396);
TVX_FIELD_AT(ol_indexrecord, Padding, 2700);

// The bytes of the fixed part, the optional block and the zeros of an entry on disk.
inline constexpr std::int32_t kOlFixedPart = 194, kOlOptional = 184, kOlTail = 18;
// Where the first message record and the first index entry lie.
inline constexpr std::int32_t kOlFirstMessage = 84, kOlFirstEntry = 80;

// True when the entry carries the optional block.
bool HasOptionalBlock(const ol_indexrecord& entry);

// Appends the index entry of the mail just written to its ".MBX" (MailDir,
// MailFile, MailPos, RecordLen, MessageNo, WrittenLen, HeaderLen, Subject, ToAddr,
// FromName) to the ".IDX" of that name, made with its header when missing or
// empty. False, with a log line, when the index cannot be written or is no index.
[[nodiscard]] bool OutlookAppendMessage(SMTPobj& mail);
// With `f` positioned at the start of a record whose 16 placeholder bytes and
// `length` message bytes were appended: pads the record, updates the file header
// and writes the record header; returns the message number (0 on failure, with
// `recordLen` 0). A length of -1 only writes a fresh record header (marker and
// zeros) at the position and returns 0.
std::int32_t WriteMbxRecordHeader(RecordFile& f, std::int32_t length, std::int32_t& recordLen);
// Writes an 84-byte message file header ("JMF6", 03 00 01 00, zeros) at the start.
[[nodiscard]] bool CreateMbxHeader(RecordFile& f);
// The 80 bytes at the start; false when fewer are there.
[[nodiscard]] bool ReadIndexHeader(RecordFile& f, ol_indexheader& header);
// Writes the header at the start with its constant fields and the current file size.
[[nodiscard]] bool WriteIndexHeader(RecordFile& f, ol_indexheader& header);
// Reads the entry at the current position. False when it is short, has a string
// length of 0 or more than the file holds, or its padding is not 0 to 3. A string
// longer than 256 bytes is passed over (left empty); the position stays aligned.
[[nodiscard]] bool ReadIndexEntry(RecordFile& f, ol_indexrecord& entry);
// Appends the entry at the end of the file (setting its lengths and padding) and
// raises the header's entry count.
[[nodiscard]] bool WriteIndexEntry(RecordFile& f, ol_indexrecord& entry);
// Drops the entry of `messageNo` from directory + mailbox's ".IDX" through a copy
// renamed over it; every other entry keeps its message position (the ".MBX" is
// not changed). False when the index cannot be read or rewritten.
bool OutlookRemoveIndexEntry(const std::string& directory, const std::string& mailbox, std::int32_t messageNo);
// The ".IDX" name of a ".MBX" name: up to and including its last "." + "IDX".
std::string OutlookIndexName(const std::string& mailbox);

}  // namespace tvx
