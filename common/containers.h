// Small run-time containers and timing: a paged list of 32-bit keys, a timer of
// elapsed seconds by the clock of the day, and a wait of whole seconds.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_set>

namespace tvx {

// One page of the key list: 1,024 keys (4,096 bytes).
using LargeListRec = std::array<std::uint32_t, 1024>;

// A list of 32-bit keys for one run (names are stored as their CRC-32). Keys keep
// the order in which they were added; key i (1-based) is slot (i - 1) mod 1,024 of
// page (i - 1) div 1,024. Pages are allocated as the list grows; at most 65,535
// keys are held, further keys are refused. A hash set beside the pages answers
// Find, so a run's list of every name it handled costs no linear search per name.
class LListObj {
 public:
  static constexpr std::uint16_t kMaxKeys = 65535;

  LListObj() = default;
  ~LListObj() { Done(); }
  LListObj(const LListObj&) = delete;
  LListObj& operator=(const LListObj&) = delete;

  // Starts an empty list; with autoAdd a key that Find misses is added.
  void Init(bool autoAdd);
  // Frees the pages in use; the list is empty afterwards.
  void Done();
  // True when the key is in the list. A missing key is added
  // when autoAdd is set, and the result is still false.
  bool Find(std::uint32_t key);
  // Appends the key (duplicates are not tested); false when the list is full.
  bool Add(std::uint32_t key);
  // Find of StrCRC32(text): the case of the text matters.
  bool FindStr(std::string_view text);
  // Add of StrCRC32(text).
  bool AddStr(std::string_view text);
  // Number of keys stored.
  std::uint16_t Count() const { return count_; }
  // Number of pages allocated.
  int PagesInUse() const;

 private:
  std::array<std::unique_ptr<LargeListRec>, 64> LargeList;
  std::unordered_set<std::uint32_t> index_;  // the keys of the pages
  std::uint16_t count_ = 0;
  bool autoAdd_ = false;
};

// Elapsed seconds by the local clock of the day.
class Timer_Obj {
 public:
  // Starts the timer.
  void Init() { Start(); }
  void Done() {}
  // Stores the current local hour, minute and second.
  void Start();
  // Seconds from the start to now, 0..86,399; a start later in the day than now
  // counts as the previous day.
  std::int32_t Elapsed() const;

 private:
  std::uint16_t startHour_ = 0, startMinute_ = 0, startSecond_ = 0;
};

// Waits until the count-th change of the clock's second (more than count - 1 and
// at most count seconds), sleeping meanwhile; a count of 0 or less returns at once.
void WaitSeconds(std::int16_t count);

// The wait of the timed retries on files other programs hold (a locked flow file, a
// lock file tried 30 times): WaitSeconds unless replaced, so tests need not wait.
void RetryWait(std::int16_t seconds);
using RetryWaitFn = void (*)(std::int16_t seconds);
// Replaces the retry wait (nullptr: WaitSeconds again); returns the one before. The
// common state reset puts WaitSeconds back.
RetryWaitFn SetRetryWait(RetryWaitFn wait);

}  // namespace tvx
