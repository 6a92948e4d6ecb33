// SPDX-License-Identifier: BSD-2-Clause
// The host's local time, as its C library reads the time zone.
#include "platform.h"

#include <ctime>

#ifdef _WIN32
#define READ_ZONE _tzset
#else
#define READ_ZONE tzset
#endif

bool os_local_time(long long utc_secs, OsLocalTime *t)
{
    time_t at = static_cast<time_t>(utc_secs);
    struct tm local;
    READ_ZONE();  // TZ as it stands now
#ifdef _WIN32
    if (localtime_s(&local, &at) != 0)
        return false;
#else
    if (localtime_r(&at, &local) == nullptr)
        return false;
#endif
    t->year = local.tm_year + 1900;
    t->month = local.tm_mon + 1;
    t->day = local.tm_mday;
    t->hour = local.tm_hour;
    t->minute = local.tm_min;
    return true;
}

long long os_local_seconds(const OsLocalTime *t)
{
    struct tm local = {};
    local.tm_year = t->year - 1900;
    local.tm_mon = t->month - 1;
    local.tm_mday = t->day;
    local.tm_hour = t->hour;
    local.tm_min = t->minute;
    local.tm_isdst = -1;  // as the zone has it on that day
    READ_ZONE();
    time_t at = mktime(&local);
    return at == static_cast<time_t>(-1) ? -1 : static_cast<long long>(at);
}
