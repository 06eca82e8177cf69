/*
 * Keys are looked up and added by walking down from root_, with each page coming from cache_ or
 * the file through PageAt. Add copies every page it passes into path_, and InsertKey changes only
 * those copies. A full page goes to SplitPage, which queues the new halves in pending_ and hands
 * the middle key to the parent through InsertKey again, so the two call each other upwards until a
 * page has room or the header gets a new root. WriteLinked then writes the queue in crash-proof
 * order. Open must succeed first, since root_ and pages_ decide which page numbers may be
 * followed.
 */
#include "common/btree.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/backupfile.h"
#include "common/base/state.h"
#include "common/containers.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "common/strings.h"

namespace tvx {

namespace {

constexpr std::uint16_t kPageSize = sizeof(BtreePage);
// Entry 255 is kept for the rightmost child and its zero key. A full page plus one new key makes
// 255 keys, which split evenly into 127, a middle key and 127.
constexpr int kMaxKeys = 254;
constexpr int kMaxDepth = 16;  // three levels hold 16 million keys; deeper is a loop
constexpr int kLockTries = 30;
constexpr std::size_t kCachedPages = 8192;  // 16 MB
constexpr std::uint8_t kLockedMode = kOpenReadWrite | kShareDenyAll;

DataBaseWait g_wait = WaitSeconds;
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { g_wait = WaitSeconds; });

// Entry i (1..256) of a page.
BtreeEntry& E(BtreePage& p, int i) { return p.entries[i - 1]; }
std::int32_t Key(const BtreePage& p, int i) { return p.entries[i - 1].key; }
std::int32_t Child(const BtreePage& p, int i) { return p.entries[i - 1].child; }

}  // namespace

DataBaseWait SetDataBaseWait(DataBaseWait wait) {
  DataBaseWait old = g_wait;
  g_wait = wait ? wait : WaitSeconds;
  return old;
}

tvDataBase::~tvDataBase() { Close(); }

void tvDataBase::Init() {
  Close();
  FreePath();
}

std::int64_t tvDataBase::PageCount() const { return pages_; }

bool tvDataBase::SeekPage(std::int64_t number) { return file_.Seek(number) == kIoOk; }

bool tvDataBase::Open(const std::string& name) {
  Close();
  FreePath();
  std::string found;
  ResolveFileName(found, name);
  file_.Assign(found);
  IoResult rc = file_.Open(kPageSize, kLockedMode);
  if (rc == kIoFileNotFound) {
    // Created new, never emptied: another program may have made it meanwhile.
    int fd = ::open(found.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) ::close(fd);
    else if (errno != EEXIST) return false;
    // Opened again through file_ so that the lock is taken, whether the file was made here or by
    // another program.
    rc = file_.Open(kPageSize, kLockedMode);
  }
  for (int i = 0; rc == kIoShareViolation && i < kLockTries; ++i) {
    g_wait(1);
    rc = file_.Open(kPageSize, kLockedMode);
  }
  if (rc != kIoOk) return false;

  struct stat st {};
  std::int64_t pages = 0;
  // Both sizes are needed: a file of 100 bytes and an empty one each count 0 whole pages, but only
  // the first has content worth a backup.
  if (::fstat(file_.Handle(), &st) != 0 || file_.Size(pages) != kIoOk) {
    Close();
    return false;
  }
  pages_ = pages;  // a part page at the end (a crash while appending) is not counted
  std::int32_t got = 0;
  ClearPage(header_);
  if (pages_ >= 1 && SeekPage(0)) ReadPage(header_, got);
  // With no header read, root_ becomes -1, which ValidChild refuses. pages_ must be set by now, as
  // ValidChild compares against it.
  root_ = got ? header_.entries[0].child.get() : -1;
  if (got == 0 || !ValidChild(root_)) {
    if (!Rebuild(st.st_size > 0)) {
      Close();
      return false;
    }
  }
  return true;
}

bool tvDataBase::Rebuild(bool keepBackup) {
  const std::string& name = file_.Name();
  if (keepBackup) {
    struct stat st {};
    if (::fstat(file_.Handle(), &st) != 0) return false;
    std::string dir, base, ext;
    SplitPath(name, dir, base, ext);
    const std::vector<std::string> names =
        NumberedBackupNames(dir, base + ext, LowStr(base) + ".bak", LowStr(base) + ".ba");
    std::string taken;
    // A name already in use moves on to the next candidate; any other error ends the search. With
    // no copy made the damaged file is left as it is and Open fails.
    for (const std::string& candidate : names) {
      IoResult rc = CopyIntoPlace(file_.Handle(), st.st_size, candidate, /*replace=*/false, /*keepTime=*/true);
      if (rc == kIoOk) {
        taken = candidate;
        break;
      }
      if (rc != kIoFileExists) break;
    }
    if (taken.empty()) {
      Log(0, Main, '?', "Err  " + name + " is damaged and no backup of it could be made; not used");
      return false;
    }
    Log(0, Main, '?', "Warn " + name + " was damaged: kept as " + taken + ", started anew");
  }
  // A new file: the header naming page 1, and page 1 an empty leaf.
  ForgetAll();
  ClearPage(header_);
  header_.entries[0].child = 1;
  BtreePage empty{};
  ClearPage(empty);
  std::uint32_t done = 0;
  if (!SeekPage(0) || file_.Truncate() != kIoOk || file_.Write(&header_, 1, done) != kIoOk ||
      file_.Write(&empty, 1, done) != kIoOk || file_.Sync() != kIoOk)
    return false;
  // Set only after both pages are written and synced; on a failure above, Open closes the file
  // instead.
  root_ = 1;
  pages_ = 2;
  return true;
}

void tvDataBase::ReadPage(BtreePage& page, std::int32_t& count) {
  std::uint32_t done = 0;
  CheckIo(file_.Read(&page, 1, done), file_.Name());
  count = static_cast<std::int32_t>(done);
}

void tvDataBase::WritePage(const BtreePage& page, std::int32_t& count) {
  std::uint32_t done = 0;
  CheckIo(file_.Write(&page, 1, done), file_.Name());
  count = static_cast<std::int32_t>(done);
}

bool tvDataBase::Find(std::int32_t key) {
  if (key == 0 || !IsOpen() || !ValidChild(root_)) return false;
  std::int32_t n = root_;
  BtreePage scratch;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    const BtreePage* page = PageAt(n, scratch);
    if (!page) return false;
    const BtreePage& p = *page;
    // Stops at the first key not below the wanted one, or at the zero key ending the list. With
    // keys 10 and 20, a search for 15 stops at entry 2 and one for 25 at entry 3, whose child is
    // the rightmost.
    int i = 1;
    while (i < 255 && Key(p, i) < key && Key(p, i) != 0) ++i;
    if (Key(p, i) == key) return true;
    const std::int32_t c = Child(p, i);
    if (!((Key(p, i) == 0 || key < Key(p, i)) && c > 0)) return false;
    if (!ValidChild(c)) return false;  // damage: never followed
    n = c;
  }
  return false;
}

AddResult tvDataBase::Add(std::int32_t key) {
  if (key == 0 || !IsOpen() || !ValidChild(root_)) return AddResult::Refused;
  // The path and the pending split live only during this call, however it ends.
  struct PathScope {
    tvDataBase& db;
    ~PathScope() { db.FreePath(); }
  } scope{*this};
  FreePath();
  std::int32_t n = root_;
  for (int depth = 0; depth < kMaxDepth && ValidChild(n); ++depth) {
    for (const Node& node : path_)
      if (node.number == n) return AddResult::Refused;  // a loop of children
    BtreePage scratch;
    const BtreePage* p = PageAt(n, scratch);
    if (!p) return AddResult::Refused;
    // The path needs its own copy: p may point into the cache, which must keep matching the file
    // if a write fails, and a split returns to the parents later.
    PushPage(*p, n);
    std::int32_t child = 0;
    switch (InsertKey(path_[current_].page, key, child, false)) {
      case AlreadyInDataBase: return AddResult::AlreadyStored;
      case SuccessFull: return AddResult::Stored;
      case NextPage: n = child; break;
    }
  }
  // Reached when a child number lies outside the file or the path is deeper than kMaxDepth.
  return AddResult::Refused;
}

AddType tvDataBase::InsertKey(BtreePage& page, std::int32_t key, std::int32_t& child, bool fromBelow) {
  int i = 1;
  while (i <= kMaxKeys && Key(page, i) < key && Key(page, i) != 0) ++i;
  if (Key(page, i) == key) return AlreadyInDataBase;
  // A child here means the key belongs further down, so a key from above enters only where there
  // is none. A key from below skips this, because its child has just been split.
  if (Child(page, i) != 0 && !fromBelow) {
    child = Child(page, i);
    return NextPage;
  }
  if (Key(page, kMaxKeys) != 0) {
    SplitPage(page, key, fromBelow ? child : 0);
    return SuccessFull;
  }
  // Moves entries i..254 up by one, into i + 1..255. Entry 254 is known to have no key here, so
  // none is pushed off the page.
  if (Key(page, i) != 0)
    std::memmove(&E(page, i + 1), &E(page, i), sizeof(BtreeEntry) * static_cast<std::size_t>(kMaxKeys - i + 1));
  // Entry i still holds its old child, which is now the left half; the right half goes to entry i
  // + 1. If page 1 splits around 30 into 1 and 7, the entry (1, 50) becomes (1, 30), (7, 50).
  E(page, i).key = key;
  if (!fromBelow) E(page, i).child = 0;
  else E(page, i + 1).child = child;
  E(page, 255).key = 0;
  WriteLinked(path_[current_].number, page);
  return SuccessFull;
}

void tvDataBase::SplitPage(BtreePage& page, std::int32_t key, std::int32_t r) {
  // The 255 (child, key) pairs in order, the new key among them.
  std::array<std::pair<std::int32_t, std::int32_t>, kMaxKeys + 1> pairs{};
  std::size_t n = 0;
  std::int32_t rightmost = Child(page, kMaxKeys + 1);
  bool placed = false;
  for (int e = 1; e <= kMaxKeys; ++e) {
    // The new key takes over the old child as its left side, and r becomes the child before the
    // next larger key.
    if (!placed && Key(page, e) > key) {
      pairs[n++] = {Child(page, e), key};
      pairs[n++] = {r, Key(page, e)};
      placed = true;
    } else {
      pairs[n++] = {Child(page, e), Key(page, e)};
    }
  }
  // The new key is the largest: the old rightmost child lies to its left and r becomes the
  // rightmost.
  if (!placed) {
    pairs[n++] = {rightmost, key};
    rightmost = r;
  }
  BtreePage left{}, right{};
  ClearPage(left);
  ClearPage(right);
  // Pairs 0..126 go left and 128..254 right; pair 127 moves up. Adding 255 to a leaf of 1..254
  // leaves 1..127 on the left, 129..255 on the right and 128 as the middle key.
  for (int e = 1; e <= 127; ++e) {
    E(left, e).child = pairs[static_cast<std::size_t>(e - 1)].first;
    E(left, e).key = pairs[static_cast<std::size_t>(e - 1)].second;
    E(right, e).child = pairs[static_cast<std::size_t>(e + 127)].first;
    E(right, e).key = pairs[static_cast<std::size_t>(e + 127)].second;
  }
  // The middle key's own child holds the keys just below it, so it ends the left half.
  E(left, 128).child = pairs[127].first;
  E(right, 128).child = rightmost;
  const std::int32_t middle = pairs[127].second;

  const std::int32_t leftNumber = path_[current_].number;
  // pages_ does not grow until WriteLinked, so pages already queued are counted too. With 300
  // pages, a leaf split takes 300, a root split above it 301, and the new root 302.
  const auto rightNumber = static_cast<std::int32_t>(pages_ + static_cast<std::int64_t>(pending_.appended.size()));
  pending_.appended.push_back(Node{right, rightNumber});
  pending_.lefts.push_back(Node{left, leftNumber});
  if (current_ == 0) {
    // The root split: a new root after the right page, then the header names it.
    BtreePage top{};
    ClearPage(top);
    E(top, 1).child = leftNumber;
    E(top, 1).key = middle;
    E(top, 2).child = rightNumber;
    const std::int32_t topNumber = rightNumber + 1;
    pending_.appended.push_back(Node{top, topNumber});
    // A copy, so header_ and root_ keep the old root until the new header is written.
    BtreePage header = header_;
    header.entries[0].child = topNumber;
    WriteLinked(0, header);
    return;
  }
  // The parent is the node before this one in path_. If it is full as well, InsertKey comes back
  // to SplitPage for it.
  --current_;
  std::int32_t rightChild = rightNumber;
  (void)InsertKey(path_[current_].page, middle, rightChild, true);
}

void tvDataBase::WriteAt(std::int32_t number, const BtreePage& page) {
  // Kept again only once the file holds it: a failed write may leave part of it.
  Forget(number);
  if (!SeekPage(number)) CheckIo(kIoGeneralFailure, file_.Name());
  std::int32_t count = 0;
  WritePage(page, count);
  if (count != 1) CheckIo(kIoDiskWrite, file_.Name());
  Remember(number, page);
}

const BtreePage* tvDataBase::PageAt(std::int32_t number, BtreePage& scratch) {
  const auto at = static_cast<std::size_t>(number);
  if (number >= 1 && at < cache_.size() && cache_[at]) return cache_[at].get();
  std::int32_t got = 0;
  if (!SeekPage(number)) return nullptr;
  ReadPage(scratch, got);
  if (got == 0) return nullptr;
  Remember(number, scratch);
  return &scratch;
}

void tvDataBase::Remember(std::int32_t number, const BtreePage& page) {
  if (number < 1) return;  // the header is kept as header_
  const auto at = static_cast<std::size_t>(number);
  if (at >= cache_.size()) cache_.resize(at + 1);
  if (!cache_[at]) {
    // A full cache is emptied as a whole, which also shrinks cache_, hence the second resize.
    // `page` must therefore not refer to a cached page.
    if (cached_ >= kCachedPages) ForgetAll();
    if (at >= cache_.size()) cache_.resize(at + 1);
    cache_[at] = std::make_unique<BtreePage>(page);
    ++cached_;
    return;
  }
  *cache_[at] = page;
}

void tvDataBase::Forget(std::int32_t number) {
  const auto at = static_cast<std::size_t>(number);
  if (number >= 1 && at < cache_.size() && cache_[at]) {
    cache_[at].reset();
    --cached_;
  }
}

void tvDataBase::ForgetAll() {
  cache_.clear();
  cached_ = 0;
}

void tvDataBase::WriteLinked(std::int32_t number, const BtreePage& page) {
  for (const Node& a : pending_.appended) {
    WriteAt(a.number, a.page);
    // Raised after each write, so the count covers just the pages the file has received. The queue
    // is in ascending order and leaves no gap.
    if (a.number >= pages_) pages_ = a.number + 1;
  }
  const bool split = !pending_.appended.empty();
  if (split) SyncPages();
  WriteAt(number, page);
  // The file names the new root from here on, even when a left half fails below.
  if (number == 0) {
    header_ = page;
    root_ = page.entries[0].child;
  }
  // The link is on the disk before any left half loses its upper keys: until
  // then the old page, holding every key, is what the parent names.
  if (split) SyncPages();
  // Upper pages first: an old upper page does not yet name the new right page below it, so cutting
  // the lower page before it would hide the keys that moved there.
  for (auto it = pending_.lefts.rbegin(); it != pending_.lefts.rend(); ++it) WriteAt(it->number, it->page);
  pending_ = PendingSplit{};
}

void tvDataBase::SyncPages() { CheckIo(file_.Sync(), file_.Name()); }

void tvDataBase::PushPage(const BtreePage& page, std::int32_t number) {
  path_.push_back(Node{page, number});
  current_ = path_.size() - 1;
}

void tvDataBase::FreePath() {
  path_.clear();
  current_ = 0;
  // Drops a split broken off by an error, so that the next Add does not write its pages.
  pending_ = PendingSplit{};
}

void tvDataBase::ClearPage(BtreePage& page) { std::memset(&page, 0, sizeof page); }

void tvDataBase::Close() {
  FreePath();
  ForgetAll();
  if (file_.IsOpen()) IgnoreResult(file_.Close());
  // With these values ValidChild refuses every number.
  root_ = -1;
  pages_ = 0;
}

}  // namespace tvx
