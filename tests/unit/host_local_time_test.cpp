// Local calendar time to system time against mktime (tm_isdst = -1) itself, around every change
// of offset from 1980 to the end of DOS dates in zones chosen for their odd rules, and at both
// readings of the times the clock shows twice.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

#include <limits>
#include <string>
#include <vector>

#include "os/host/local_time.h"

namespace os::host {
namespace {

struct Civil {
  int year, month, day, hour, minute, second;
};

Civil LocalCivil(time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

time_t ByMktime(const Civil& c) {
  struct tm tm = {};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

time_t ByOurs(const Civil& c) { return LocalToSystemTime(c.year, c.month, c.day, c.hour, c.minute, c.second); }

long OffsetAt(time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  return tm.tm_gmtoff;
}

// Every instant from 1980 to the last DOS year (or the end of a 32-bit time) where the zone's
// offset changes: a daily scan, then a bisection to the second.
std::vector<time_t> Transitions() {
  const int64_t first = 315532800;  // 1980-01-01
  const int64_t last =
      std::numeric_limits<time_t>::max() > INT32_MAX ? int64_t{4354819200} : int64_t{INT32_MAX} - 86400;
  std::vector<time_t> found;
  for (int64_t day = first; day + 86400 <= last; day += 86400) {
    time_t lo = static_cast<time_t>(day), hi = static_cast<time_t>(day + 86400);
    if (OffsetAt(lo) == OffsetAt(hi)) continue;
    while (hi - lo > 1) {
      const time_t mid = lo + (hi - lo) / 2;
      (OffsetAt(mid) == OffsetAt(lo) ? lo : hi) = mid;
    }
    found.push_back(hi);
  }
  return found;
}

class LocalTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    hadTz_ = tz != nullptr;
    if (tz) savedTz_ = tz;
  }
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", savedTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // Both conversions in the same order: mktime's first guess is the offset its previous call found.
  void ExpectSame(const Civil& c, const std::string& zone, const char* what) {
    const time_t got = ByOurs(c);  // first: a change of TZ must not need mktime's look
    const time_t want = ByMktime(c);
    EXPECT_EQ(got, want) << zone << " " << what << ": " << c.year << "-" << c.month << "-" << c.day << " " << c.hour
                         << ":" << c.minute << ":" << c.second;
  }
  bool hadTz_ = false;
  std::string savedTz_;
};

TEST_F(LocalTimeTest, AgreesWithMktimeAroundEveryOffsetChange) {
  const char* zones[] = {
      "UTC",
      "Europe/Berlin",
      "America/New_York",
      "Australia/Sydney",     // summer time across the new year
      "Australia/Lord_Howe",  // a half-hour change
      "Antarctica/Troll",     // a two-hour change
      "Europe/Dublin",        // negative summer time in the zone file
      "America/Sao_Paulo",    // changes at midnight: days without a 00:00
      "Africa/Casablanca",    // summer time suspended for Ramadan
      "Pacific/Apia",         // a whole day skipped (2011-12-30)
      "Pacific/Chatham",      // +12:45 / +13:45
      "Asia/Kolkata",
      "EST5EDT,M3.2.0,M11.1.0",  // a POSIX rule, no zone file
      "<+0330>-3:30",
  };
  for (const char* zone : zones) {
    setenv("TZ", zone, 1);
    tzset();
    const std::vector<time_t> changes = Transitions();
    const std::string name = zone;
    if (name != "UTC" && name != "Asia/Kolkata" && name != "<+0330>-3:30") {
      EXPECT_GT(changes.size(), 10u) << zone << ": the zone data is missing";
    }
    for (const time_t change : changes) {
      // Wall-clock times from three hours before the change to three after, every quarter hour,
      // and two seconds (the DOS step) either side of the change's own wall-clock times; each
      // after a call that leaves the previous offset on either side of the change.
      std::vector<Civil> probes;
      for (int minutes = -180; minutes <= 180; minutes += 15) probes.push_back(LocalCivil(change + minutes * 60));
      for (const time_t edge : {change - 1, change}) {
        for (int delta : {-2, 0, 2}) probes.push_back(LocalCivil(edge + delta));
      }
      const Civil before = LocalCivil(change - 12 * 3600);
      const Civil after = LocalCivil(change + 12 * 3600);
      for (const Civil& c : probes) {
        ExpectSame(before, zone, "earlier");
        ExpectSame(c, zone, "after an earlier time");
        ExpectSame(after, zone, "later");
        ExpectSame(c, zone, "after a later time");
      }
      if (HasFailure()) return;
    }
  }
}

TEST_F(LocalTimeTest, FollowsAChangeOfTzAndTheEndsOfTheDosRange) {
  const Civil times[] = {{1980, 1, 1, 0, 0, 0},     {2000, 2, 29, 12, 0, 0}, {2024, 7, 1, 23, 59, 58},
                         {2038, 1, 19, 3, 14, 6},   {2038, 1, 19, 3, 14, 8}, {2100, 2, 28, 12, 0, 0},
                         {2107, 12, 31, 23, 59, 58}};
  for (const char* zone : {"America/Los_Angeles", "Asia/Tokyo", "UTC", "Pacific/Kiritimati"}) {
    setenv("TZ", zone, 1);  // no tzset here: the conversion notices the change itself
    for (const Civil& c : times) ExpectSame(c, zone, "fixed time");
  }
  unsetenv("TZ");
  for (const Civil& c : times) ExpectSame(c, "(TZ unset)", "fixed time");
}

}  // namespace
}  // namespace os::host
