// Local calendar time to system time, for file times given as the clock on the wall showed them.
#pragma once

#include <time.h>

namespace os::host {

// Seconds since the epoch of a local calendar time (month 1-12, day 1-31), or -1 when the system
// time cannot hold it. The result is mktime's with tm_isdst = -1, call for call: a time the clock
// shows twice, at the end of summer time, keeps the offset of the previous call's result when
// that offset fits it, and a time the clock skips comes out an hour off, as mktime's own search
// lands. Unlike mktime it does not look at the zone file again on every call (a system call per
// file extracted): the zone is read again only when TZ changes.
time_t LocalToSystemTime(int year, int month, int day, int hour, int minute, int second);

}  // namespace os::host
