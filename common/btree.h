// tvDataBase: a set of 32-bit keys kept in a file as a B-tree (the duplicate
// databases "FILEDUPE.TVX" and "msgdupe.tvx", each file area's "FILES.TVX").
//
// File format (little-endian, signed 32-bit integers): pages of 2,048 bytes,
// page n at byte 2,048 x n. Page 0 is the header: bytes 0-3 the root page's
// number, the rest zero. Every other page holds 256 entries of (child, key);
// a page of n keys (at most 254) has them in entries 1..n in ascending signed
// order, entry n + 1 has key 0 and the rightmost child, the child of entry i
// holds the keys between keys i - 1 and i, child 0 means none, and the entries
// after n + 1 are zero. A new file is the header (root 1) and an empty page 1.
// Key 0 cannot be stored: it ends a page's key list.
//
// Safety: the file is held under an exclusive lock from Open to Close (Open
// waits up to 30 seconds for another program to let it go). While it is held the
// pages read and written are kept in memory (up to 8,192 of them), so that the
// upper levels are not read again for every call; every write still goes to the
// file at once, in the order below. A split appends its
// new pages, syncs, writes the one page (or the header) that links them in,
// syncs again, and only then writes the split pages' left halves: a crash never
// loses a stored key. A damaged header is kept under a backup name and the file rebuilt empty;
// a damaged page or a loop of children is never followed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/base/record_fields.h"
#include "common/fileio.h"

namespace tvx {

// One (child, key) entry of a page.
struct BtreeEntry {
  Int32 child;
  Int32 key;
};
TVX_RECORD_SIZE(BtreeEntry, 8);
TVX_FIELD_AT(BtreeEntry, child, 0);
TVX_FIELD_AT(BtreeEntry, key, 4);

// A page of the file; entry i of the format is entries[i - 1]. In the header
// page the root number is entries[0].child (bytes 0-3).
struct BtreePage {
  BtreeEntry entries[256];
};
TVX_RECORD_SIZE(BtreePage, 2048);

// The answer of InsertKey for one page.
enum AddType : std::uint8_t { SuccessFull = 0, AlreadyInDataBase = 1, NextPage = 2 };

// What Add did with a key.
enum class AddResult : std::uint8_t {
  Stored,         // the key is stored now
  AlreadyStored,  // it was stored before; nothing was written
  Refused,        // key 0, a file not open, or a damaged path: nothing stored
};

// The wait between two tries to open a locked file (one second each time, 30
// tries); a null wait restores WaitSeconds. Returns the wait before.
using DataBaseWait = void (*)(std::int16_t seconds);
DataBaseWait SetDataBaseWait(DataBaseWait wait);

class tvDataBase {
 public:
  tvDataBase() = default;
  virtual ~tvDataBase();
  tvDataBase(const tvDataBase&) = delete;
  tvDataBase& operator=(const tvDataBase&) = delete;

  // Makes the object closed and empty.
  void Init();
  // Opens or creates the file (found with ResolveFileName; a missing file is
  // created under the name given) and holds it locked. False when it can be
  // neither opened nor created, or stays locked by another program.
  [[nodiscard]] virtual bool Open(const std::string& name);
  // Reads one page at the file's position: count 1, or 0 at the end of the file.
  virtual void ReadPage(BtreePage& page, std::int32_t& count);
  // Writes one page at the file's position; count 1 when written.
  virtual void WritePage(const BtreePage& page, std::int32_t& count);
  // True when the key is stored (never for key 0 or through a damaged page).
  [[nodiscard]] bool Find(std::int32_t key);
  // Stores the key; a key already stored is left alone.
  AddResult Add(std::int32_t key);
  // Closes the file (its result is ignored: every page was written at once).
  void Close();

  bool IsOpen() const { return file_.IsOpen(); }
  // The page count of the open file.
  std::int64_t PageCount() const;

 protected:
  // Puts the key into the page of the current node, descending (NextPage with
  // `child` set) while not fromBelow and the page has a child there; fromBelow:
  // the key comes up from a split with `child` its right page.
  AddType InsertKey(BtreePage& page, std::int32_t key, std::int32_t& child, bool fromBelow);
  // Splits the full page of the current node around the key with right child r.
  void SplitPage(BtreePage& page, std::int32_t key, std::int32_t r);
  // Appends a node for the page and its number to the descent path.
  void PushPage(const BtreePage& page, std::int32_t number);
  // Empties the descent path.
  void FreePath();
  // Fills a page with zeros.
  static void ClearPage(BtreePage& page);
  // Makes every page written so far durable (a split's barrier).
  virtual void SyncPages();

 private:
  struct Node {
    BtreePage page;
    std::int32_t number;
  };
  // Writes waiting for the link of a split: pages appended at the end, then the
  // split pages' left halves, rewritten in place after the link.
  struct PendingSplit {
    std::vector<Node> appended;
    std::vector<Node> lefts;  // bottom-up
  };

  bool Rebuild(bool keepBackup);
  bool SeekPage(std::int64_t number);
  // Page `number` (1 or more) from memory, else read from the file (ReadPage) and
  // kept; null when it cannot be read whole. The page lives until the next call.
  const BtreePage* PageAt(std::int32_t number, BtreePage& scratch);
  void Remember(std::int32_t number, const BtreePage& page);
  void Forget(std::int32_t number);
  void ForgetAll();
  bool ValidChild(std::int32_t n) const { return n >= 1 && n < pages_; }
  void WriteAt(std::int32_t number, const BtreePage& page);
  // Writes the pending pages, syncs, writes the linking page, syncs, then the
  // left halves.
  void WriteLinked(std::int32_t number, const BtreePage& page);

  RecordFile file_;
  BtreePage header_{};  // as read at Open; only its root number changes
  std::int32_t root_ = -1;
  std::int64_t pages_ = 0;
  std::vector<Node> path_;
  std::size_t current_ = 0;
  PendingSplit pending_;
  // The pages kept in memory, by number, and how many there are.
  std::vector<std::unique_ptr<BtreePage>> cache_;
  std::size_t cached_ = 0;
};

}  // namespace tvx
