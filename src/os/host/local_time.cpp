// Local calendar time to system time by probing localtime_r, the way mktime searches.
#include "os/host/local_time.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <limits>
#include <string>

namespace os::host {
namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  if (month <= 2) --year;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The calendar parts read as if they were UTC, in seconds since the epoch.
int64_t FieldSeconds(int64_t year, int month, int day, int hour, int minute, int second) {
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

bool FitsTime(int64_t t) {
  return t >= static_cast<int64_t>(std::numeric_limits<time_t>::min()) &&
         t <= static_cast<int64_t>(std::numeric_limits<time_t>::max());
}

// The zone in force: read (tzset) at the first call and again whenever TZ has changed since.
// localtime_r itself reads it only once per process.
void FollowZone() {
  static bool known = false;
  static bool tzSet = false;
  static std::string tz;
  const char* now = getenv("TZ");
  if (known && (now != nullptr) == tzSet && (!now || tz == now)) return;
  tzset();
  known = true;
  tzSet = now != nullptr;
  tz = now ? now : "";
}

// The offset of local time from UTC that the previous call found: the first guess of the next
// (mktime keeps the same guess between its calls, which decides between the two readings of a
// time the clock shows twice).
int64_t g_lastOffset = 0;

}  // namespace

time_t LocalToSystemTime(int year, int month, int day, int hour, int minute, int second) {
  FollowZone();
  const int64_t fields = FieldSeconds(year, month, day, hour, minute, second);
  const int64_t t0 = fields - g_lastOffset;
  if (!FitsTime(t0)) return static_cast<time_t>(-1);
  // Each probe moves by the difference between the wanted parts and the ones the probe shows.
  // Oscillating between two times means the wanted time falls in a gap the clock skips: the
  // search stops at the probe whose predecessor was in summer time, as mktime's does.
  time_t t = static_cast<time_t>(t0), t1 = t, t2 = t;
  bool dst2 = false;
  struct tm local;
  for (int remaining = 6;;) {
    if (!localtime_r(&t, &local)) return static_cast<time_t>(-1);
    const int64_t shown = FieldSeconds(int64_t{local.tm_year} + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                       local.tm_min, local.tm_sec);
    const int64_t dt = fields - shown;
    if (dt == 0) break;
    if (t == t1 && t != t2 && (local.tm_isdst < 0 || dst2)) break;
    if (--remaining == 0) return static_cast<time_t>(-1);
    const int64_t next = static_cast<int64_t>(t) + dt;
    if (!FitsTime(next)) return static_cast<time_t>(-1);
    t1 = t2;
    t2 = t;
    t = static_cast<time_t>(next);
    dst2 = local.tm_isdst != 0;
  }
  g_lastOffset = fields - static_cast<int64_t>(t);
  return t;
}

}  // namespace os::host
