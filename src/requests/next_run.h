// SPDX-License-Identifier: BSD-2-Clause
// When the next restore run is expected, and what it holds: the line a
// caller with requests waiting reads under his list.
#ifndef VOLTRIEV_NEXT_RUN_H
#define VOLTRIEV_NEXT_RUN_H

#include "../base/config.h"

// The sysop's times of day for the restore run (--run-times), at most this
// many.
constexpr int RUN_TIMES_MAX = 12;

struct RunTimes {
    int minute[RUN_TIMES_MAX];  // of the local day, 0 to 1439
    int count;
};

// The times of text, "HH:MM[,HH:MM...]" (hours 0 to 23, minutes 00 to
// 59), into *t. False when text is not such a list.
bool parse_run_times(const char *text, RunTimes *t);

// The starts of the latest restore runs that the log names, oldest first.
constexpr int RUN_STARTS_KEPT = 5;

struct RunStarts {
    long long at[RUN_STARTS_KEPT];  // seconds since 1970, UTC
    int count;
};

// Notes a run's start at utc_secs, the latest so far.
void note_run_start(RunStarts *s, long long utc_secs);

// The local minute of the day around which at least 3 of the runs of s
// started within 30 minutes of one another (the middle of the most such
// starts), or -1 when they keep no such time.
int learned_run_minute(const RunStarts *s);

// The next moment after now (seconds since 1970, UTC) at which a run is
// expected: the next of the sysop's times where given (times not null,
// with any), else the next of the learned time; -1 when neither tells.
long long next_run_expected(const RunTimes *times, const RunStarts *s, long long now);

// Writes the line about the next run for a caller with his_queued of his
// requests waiting in the batch file: when it is expected and what the
// batch file holds besides his (requests and volumes), or when the last
// run ran, or that none has. Nothing when his_queued is 0 or the batch
// file cannot be read.
void say_next_run(const DoorConfig *cfg, const RunTimes *times, const RunStarts *s,
                  long his_queued);

#endif
