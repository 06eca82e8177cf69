// The FrontDoor file queue "FILQUEUE.FD" in the mailer outbound directory.
//
// The file is a 1,024-byte header and entries appended one after the other, each a
// length word (the bytes that follow it), the queue time, the flags, a zero word and
// two length-prefixed strings: the destination address text and the full path of
// the file. Integers are little-endian; times are seconds since 1970. Entries are
// never removed: a sent one is marked done (bit 31).
//
// Writers take the lock file "FILQUEUE.LCK" beside it, created exclusively and
// erased only by the call that made it. A lock still there after 30 one-second
// tries whose file is older than 30 seconds is stale and is taken over once, with a
// "?" log line; a younger one (a program that renews it) makes the writer give up.
// A new queue file is written whole under a temporary name and put in place without
// replacing one that another program made meanwhile; a failed append is cut back,
// so the queue stays readable.
#pragma once

#include <cstdint>
#include <string>

#include "common/base/address_types.h"
#include "common/base/record_fields.h"
#include "common/base/flavour_types.h"

namespace tvx {

inline constexpr char kFileQueueName[] = "FILQUEUE.FD";
inline constexpr char kFileQueueLockName[] = "FILQUEUE.LCK";
inline constexpr std::uint16_t kFileQueueVersion = 256;

// Flag bits of an entry.
inline constexpr std::uint32_t kStqKill = 0x00000002;       // erase the file after sending
inline constexpr std::uint32_t kStqHold = 0x00100000;       // Hold
inline constexpr std::uint32_t kStqCrash = 0x00200000;      // Crash
inline constexpr std::uint32_t kStqImmediate = 0x00400000;  // Immediate
inline constexpr std::uint32_t kStqOurs = 0x04000000;       // always set by this writer
inline constexpr std::uint32_t kStqDone = 0x80000000;       // sent; skipped by the reader

// The header, the first 1,024 bytes of the file.
struct stq_header {
  ByteArray<22> signature;  // "FrontDoor File Queue", Ctrl-Z, NUL
  Word16 version;           // 256
  Int32 created;            // seconds since 1970 when the file was made
  Int32 zero1;
  Int32 zero2;
  Int32 zero3;
  ByteArray<984> reserved;
};
TVX_RECORD_SIZE(stq_header, 1024);
TVX_FIELD_AT(stq_header, version, 22);
TVX_FIELD_AT(stq_header, created, 24);
TVX_FIELD_AT(stq_header, reserved, 40);

// The fixed start of an entry.
struct stq_record_hdr {
  Word16 length;  // bytes after this word: 12 + (1 + address length) + (1 + path length)
  Int32 time;     // seconds since 1970 when the entry was queued
  Word32 flags;   // kStq... bits
  Word32 zero;
};
TVX_RECORD_SIZE(stq_record_hdr, 14);
TVX_FIELD_AT(stq_record_hdr, time, 2);
TVX_FIELD_AT(stq_record_hdr, flags, 6);

// One entry in memory: the file's bytes, then its position in the file (not stored).
struct stq_record {
  stq_record_hdr hdr;
  ByteArray<513> data;  // the address string, then the path string
  Int32 pos;            // offset of the entry's length word, set by the reader
};
TVX_RECORD_SIZE(stq_record, 531);
TVX_FIELD_AT(stq_record, data, 14);
TVX_FIELD_AT(stq_record, pos, 527);

// The address text and path of an entry as read.
std::string StqAddress(const stq_record& entry);
std::string StqPath(const stq_record& entry);

// Opens dir + "FILQUEUE.FD" for reading and writing, made with a fresh header when
// missing, positioned after the header. One queue is open at a time.
[[nodiscard]] bool OpenFileQueue(const std::string& dir, std::int8_t tzHours);
// Takes dir + "FILQUEUE.LCK" (above); True when this call holds it.
[[nodiscard]] bool LockFileQueue(const std::string& dir);
// Erases the lock when this program made it; True when erased.
bool UnlockFileQueue(const std::string& dir);
// Closes the queue file; always True.
bool CloseFileQueue();
// Appends the entry for `path` (at most 255 characters) under the lock; True when
// the whole entry was written.
[[nodiscard]] bool AddToFileQueue(const netaddress& address, const FlavourTypeSet& flavours, const std::string& dir,
                                  const std::string& path, bool kill, std::int8_t tzHours);
// The next entry that is not done, from the current position, with its position;
// False at the end, at a length word above 529, and where the string lengths do
// not agree with the length word (the walk ends there).
[[nodiscard]] bool ReadFileQueueEntry(stq_record& entry);
// Marks the entry done under the lock, only when the file still holds the bytes
// read at its position; True when it was written.
[[nodiscard]] bool MarkFileQueueEntryDone(stq_record entry);

}  // namespace tvx
