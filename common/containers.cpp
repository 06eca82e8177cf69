/*
 * Keeps keys in pages with a hash set beside them, measures seconds within a day and sleeps by the
 * system clock. Add feeds both pages and set, while Find asks the set alone. RetryWait goes
 * through a replaceable function pointer.
 */
#include "common/containers.h"

#include <cerrno>
#include <ctime>

#include "common/base/state.h"
#include "common/crc32.h"
#include "common/platform.h"

namespace tvx {

void LListObj::Init(bool autoAdd) {
  Done();
  autoAdd_ = autoAdd;
}

void LListObj::Done() {
  for (auto& page : LargeList) page.reset();
  index_.clear();
  count_ = 0;
}

bool LListObj::Find(std::uint32_t key) {
  if (index_.contains(key)) return true;
  if (autoAdd_) Add(key);
  return false;
}

bool LListObj::Add(std::uint32_t key) {
  // The test comes before the 16-bit count is raised, so it cannot wrap; the highest slot, 65,534,
  // lies in page 63, the last of the 64.
  if (count_ >= kMaxKeys) return false;
  std::uint32_t slot = count_;
  auto& page = LargeList[slot / 1024];
  if (!page) page = std::make_unique<LargeListRec>();
  (*page)[slot % 1024] = key;
  // A duplicate key takes another slot and raises the count, while the set holds it once.
  index_.insert(key);
  ++count_;
  return true;
}

bool LListObj::FindStr(std::string_view text) { return Find(StrCRC32(text)); }

bool LListObj::AddStr(std::string_view text) { return Add(StrCRC32(text)); }

int LListObj::PagesInUse() const {
  int n = 0;
  for (const auto& page : LargeList) n += page ? 1 : 0;
  return n;
}

void Timer_Obj::Start() {
  std::uint16_t millis = 0;
  GetLocalTime(startHour_, startMinute_, startSecond_, millis);
}

std::int32_t Timer_Obj::Elapsed() const {
  std::uint16_t h = 0, m = 0, s = 0, millis = 0;
  GetLocalTime(h, m, s, millis);
  std::int32_t now = h * 3600 + m * 60 + s;
  std::int32_t start = startHour_ * 3600 + startMinute_ * 60 + startSecond_;
  std::int32_t d = now - start;
  // From 23:59:50 to 00:00:20 the difference is 20 - 86,390 = -86,370; adding a day gives 30.
  return d < 0 ? d + 86400 : d;
}

void WaitSeconds(std::int16_t count) {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::time_t last = now.tv_sec;
  while (count > 0) {
    // Sleep to just past the next change of the second, then look again.
    timespec nap {0, 1000000000L - now.tv_nsec + 1000000L};
    if (nap.tv_nsec >= 1000000000L) {
      nap.tv_sec = 1;
      nap.tv_nsec -= 1000000000L;
    }
    // An interrupted nanosleep writes the time left into nap, so the next call sleeps only the
    // remainder.
    while (::nanosleep(&nap, &nap) != 0 && errno == EINTR) {
    }
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != last) {
      last = now.tv_sec;
      --count;
    }
  }
}

namespace {
RetryWaitFn g_retryWait = nullptr;
[[maybe_unused]] const bool kRetryWaitReset = RegisterStateReset([] { g_retryWait = nullptr; });
}  // namespace

void RetryWait(std::int16_t seconds) {
  if (g_retryWait) {
    g_retryWait(seconds);
  } else {
    WaitSeconds(seconds);
  }
}

RetryWaitFn SetRetryWait(RetryWaitFn wait) {
  const RetryWaitFn before = g_retryWait;
  g_retryWait = wait;
  return before;
}

}  // namespace tvx
