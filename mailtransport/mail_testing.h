// Shared fixture of the mail-client tests: a configuration, a mail-client
// directory, UTC as local time, a pinned clock and lock waits that do not wait.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/platform.h"
#include "common/testing/test_support.h"
#include "config/records/config.h"
#include "mailtransport/mailboxlock.h"
#include "mailtransport/smtpobj.h"

namespace tvx::mailtest {

using Bytes = std::vector<std::uint8_t>;

// The clock function keeps no state of its own, so a test moves time by assigning g_now.
inline std::int64_t g_now = 0;
inline ClockReading PinnedClock() { return {g_now, 0}; }
inline int g_waits = 0;
inline void CountWait(std::int16_t) { ++g_waits; }

// Overwrites bytes in place, lowest first: v = 0x1234 with width 2 stores 0x34, then 0x12. The
// buffer must already reach at + width, and width must not exceed 4, the bytes in v.
inline void PutLE(Bytes& b, std::size_t at, std::uint32_t v, int width = 4) {
  for (int i = 0; i < width; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The three line ends a mailbox may hold.
inline std::string WithEnds(const std::string& crlfText, const std::string& end) {
  std::string out;
  for (std::size_t i = 0; i < crlfText.size(); ++i) {
    // At the last character compare sees one byte only, so a lone CR or LF there is copied
    // unchanged.
    if (crlfText.compare(i, 2, "\r\n") == 0) {
      out += end;
      ++i;
    } else {
      out += crlfText[i];
    }
  }
  return out;
}

class MailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    // Copied now because setenv may invalidate the pointer getenv returned.
    if (hadTz_) oldTz_ = tz;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    cfg_ = std::make_unique<TORVEXcfg>();
    cfg_->MailTransport.InPath = dir_.dir();
    cfg_->MailTransport.ClientAccount = "Account";
    cfg_->TimeZone = 0;
    Cfg = cfg_.get();
    g_now = 1110114309;  // Sunday 2005-03-06 13:05:09 UTC
    oldClock_ = SetClockSource(&PinnedClock);
    g_waits = 0;
    // A lock that stays busy runs through its 30 tries without sleeping and leaves g_waits at 29,
    // since the first try does not wait.
    oldWait_ = SetMailboxLockWait(&CountWait);
  }
  void TearDown() override {
    SetMailboxLockWait(oldWait_);
    SetClockSource(oldClock_);
    // Cfg only borrows the object cfg_ owns, so it is cleared before the fixture destroys that
    // object.
    Cfg = nullptr;
    if (hadTz_) ::setenv("TZ", oldTz_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

  // A mail object on the test directory.
  void Open(SMTPobj& m, pop_style style, const std::string& file, const std::string& index = {},
            const std::string& ext = {}) {
    m.Init(dir_.dir(), file, index, ext);
    m.SetStyle(style);
  }

  testing::TempDir dir_;
  std::unique_ptr<TORVEXcfg> cfg_;
  ClockSource oldClock_ = nullptr;
  LockRetryWait oldWait_ = nullptr;
  bool hadTz_ = false;
  std::string oldTz_;
};

// True when python3 runs here.
inline bool HavePython() { return std::system("python3 -c 'import mailbox, email' >/dev/null 2>&1") == 0; }

}  // namespace tvx::mailtest
