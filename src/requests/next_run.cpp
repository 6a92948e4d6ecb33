// SPDX-License-Identifier: BSD-2-Clause
// The next run. In this file: the sysop's times; the time learned from the
// latest starts; the next moment after now, in local time; what the batch
// file holds; the line the caller reads.
#include "next_run.h"

#include "../base/console.h"
#include "../base/hostpath.h"
#include "../base/restore_line.h"
#include "../base/text.h"
#include "../log/request_log.h"
#include "../platform/platform.h"

#include <cstdio>
#include <cstring>

constexpr int DAY_MINUTES = 24 * 60;

// Starts within this many minutes of one another keep one time of day.
constexpr int RUN_SPREAD_MINUTES = 30;

// Of the latest starts, this many must keep the time.
constexpr int RUN_STARTS_AGREEING = 3;

bool parse_run_times(const char *text, RunTimes *t)
{
    t->count = 0;
    const char *p = text;
    for (;;) {
        const char *colon = strchr(p, ':');
        const char *comma = strchr(p, ',');
        size_t len = comma != nullptr ? static_cast<size_t>(comma - p) : strlen(p);
        if (colon == nullptr || colon >= p + len || t->count == RUN_TIMES_MAX)
            return false;
        size_t hour_len = static_cast<size_t>(colon - p);
        long long hour = hour_len <= 2 ? decimal_number(p, hour_len, 23) : -1;
        long long minute = len - hour_len - 1 == 2 ? decimal_number(colon + 1, 2, 59) : -1;
        if (hour < 0 || minute < 0)
            return false;
        t->minute[t->count++] = static_cast<int>(hour * 60 + minute);
        if (comma == nullptr)
            return true;
        p = comma + 1;
    }
}

void note_run_start(RunStarts *s, long long utc_secs)
{
    if (s->count == RUN_STARTS_KEPT) {
        memmove(s->at, s->at + 1, sizeof s->at[0] * (RUN_STARTS_KEPT - 1));
        s->count--;
    }
    s->at[s->count++] = utc_secs;
}

// Minutes from a to b forward round the clock.
static int minutes_on(int a, int b)
{
    return ((b - a) % DAY_MINUTES + DAY_MINUTES) % DAY_MINUTES;
}

int learned_run_minute(const RunStarts *s)
{
    int minute[RUN_STARTS_KEPT];
    int n = 0;
    for (int i = 0; i < s->count; i++) {
        OsLocalTime t;
        if (os_local_time(s->at[i], &t))
            minute[n++] = t.hour * 60 + t.minute;
    }
    // Each start taken as the earliest of a group: those up to 30 minutes
    // after it, round midnight too.
    int best = -1, best_count = 0;
    for (int i = 0; i < n; i++) {
        int count = 0, spread = 0;
        for (int j = 0; j < n; j++) {
            int after = minutes_on(minute[i], minute[j]);
            if (after <= RUN_SPREAD_MINUTES) {
                count++;
                spread += after;
            }
        }
        if (count >= RUN_STARTS_AGREEING && count > best_count) {
            best_count = count;
            best = (minute[i] + spread / count) % DAY_MINUTES;
        }
    }
    return best;
}

// The first moment after now at the local minute of the day.
static long long next_at_minute(int minute, long long now)
{
    OsLocalTime t;
    if (!os_local_time(now, &t))
        return -1;
    t.hour = minute / 60;
    t.minute = minute % 60;
    long long at = os_local_seconds(&t);
    if (at >= 0 && at <= now) {
        t.day++;  // mktime carries it into the next month
        at = os_local_seconds(&t);
    }
    return at;
}

long long next_run_expected(const RunTimes *times, const RunStarts *s, long long now)
{
    if (times != nullptr && times->count > 0) {
        long long next = -1;
        for (int i = 0; i < times->count; i++) {
            long long at = next_at_minute(times->minute[i], now);
            if (at >= 0 && (next < 0 || at < next))
                next = at;
        }
        return next;
    }
    int minute = learned_run_minute(s);
    return minute < 0 ? -1 : next_at_minute(minute, now);
}

// Volumes told apart by their number (VOL_SIZE - 1 digits at most).
constexpr long long VOLUME_NUMBERS = 10000;

// What the batch file holds: its requests, and the volumes they are of.
struct BatchHolds {
    const DoorConfig *cfg;
    long requests;
    long volumes;
    unsigned char seen[VOLUME_NUMBERS / 8];
};

static bool count_line(const char *text, size_t len, void *ctx)
{
    BatchHolds *h = static_cast<BatchHolds *>(ctx);
    if (len > 0 && text[len - 1] == '\r')
        len--;
    RestoreRequest r;
    if (len == 0 || !parse_restore_line(h->cfg, text, len, &r))
        return true;  // the batch file's own lines, or one the sysop wrote
    h->requests++;
    long long v = decimal_number(text + r.vol, r.vol_len, VOLUME_NUMBERS - 1);
    if (v < 0)
        v = 0;  // no volume: the sysop's default, one volume
    unsigned char bit = static_cast<unsigned char>(1u << (v % 8));
    if ((h->seen[v / 8] & bit) == 0) {
        h->seen[v / 8] = static_cast<unsigned char>(h->seen[v / 8] | bit);
        h->volumes++;
    }
    return true;
}

// "1 thing" or "N things".
static void count_words(char *buf, size_t size, long n, const char *one, const char *many)
{
    snprintf(buf, size, "%ld %s", n, n == 1 ? one : many);
}

// "in N minutes" or "in N hours" from now to at.
static void time_to_go(char *buf, size_t size, long long now, long long at)
{
    long long minutes = (at - now + 59) / 60;
    if (minutes < 60) {
        snprintf(buf, size, "in %lld minute%s", minutes, minutes == 1 ? "" : "s");
        return;
    }
    long long hours = (minutes + 30) / 60;
    snprintf(buf, size, "in %lld hour%s", hours, hours == 1 ? "" : "s");
}

void say_next_run(const DoorConfig *cfg, const RunTimes *times, const RunStarts *s,
                  long his_queued)
{
    char stamp[OS_STAMP_SIZE];
    if (his_queued <= 0 || !os_utc_stamp(stamp))
        return;
    long long now = utc_stamp_seconds(stamp, strlen(stamp));
    long long next = now < 0 ? -1 : next_run_expected(times, s, now);
    char text[192];
    OsLocalTime t;
    if (next < 0) {
        OsLocalTime last;
        if (s->count == 0)
            write_text("\nNo restore run has been made yet.\n");
        else if (os_local_time(s->at[s->count - 1], &last)) {
            snprintf(text, sizeof text,
                     "\nThe next restore run has no set time; the last one ran on "
                     "%04d-%02d-%02d at %02d:%02d.\n",
                     last.year, last.month, last.day, last.hour, last.minute);
            write_text(text);
        }
        return;
    }
    char host[HOST_PATH_SIZE];
    BatchHolds h = {cfg, 0, 0, {}};
    if (!os_local_time(next, &t) || !resolve_dos_path(cfg->BATCH, host, sizeof host) ||
        !scan_log_lines(host, count_line, &h))
        return;
    long others = h.requests > his_queued ? h.requests - his_queued : 0;
    char when[32], other_words[32], volume_words[32];
    time_to_go(when, sizeof when, now, next);
    count_words(other_words, sizeof other_words, others, "other", "others");
    count_words(volume_words, sizeof volume_words, h.volumes > 0 ? h.volumes : 1, "volume",
                "volumes");
    snprintf(text, sizeof text,
             "\nThe next restore run is expected around %02d:%02d (%s); it holds your %s and "
             "%s, from %s.\n",
             t.hour, t.minute, when, his_queued == 1 ? "request" : "requests", other_words,
             volume_words);
    write_text(text);
}
