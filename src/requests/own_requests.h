// SPDX-License-Identifier: BSD-2-Clause
// A caller's own requests, as the request log tells them: those still
// pending, and what the restore run made of them since his last call.
#ifndef VOLTRIEV_OWN_REQUESTS_H
#define VOLTRIEV_OWN_REQUESTS_H

#include "../base/config.h"
#include "../base/restore_line.h"
#include "../log/request_log.h"
#include "next_run.h"

// Requests of one caller followed in one walk through the log at most;
// a caller with more is followed in more walks, each for a share of them.
constexpr int OWN_REQUESTS_MAX = 512;

// Lines of each list shown at most before "and N more".
constexpr int OWN_LIST_LINES = 10;

// Shows the caller of log, when known, his requests still pending and,
// once, those restored or failed since his last call (the start event
// before this run's), as the history folds the log: a result tells of the
// filings its run took, and a request is one by its request key. Nothing is shown when
// there is no log, no known caller, or nothing to tell; a log that cannot
// be read is a note to the sysop. Returns how many of his requests are
// pending, or -1 when that cannot be told (no log, a caller the log cannot
// tell apart, a log that cannot be read).
long show_own_requests(const DoorConfig *cfg, RequestLog *log);

// The waiting requests as shown numbered, 1 to lines: their restore lines
// (a request a run holds, and none of his waits in the batch file, is
// shown without a number).
struct OwnWaiting {
    char line[OWN_LIST_LINES][DOS_LINE_MAX + 1];
    int lines;
};

// show_own_requests with the waiting list numbered, its lines kept in
// waiting; with waiting_only, that list alone. Otherwise, under the list
// of those waiting in the batch file, the line about the next run
// (say_next_run) where times is not null: the sysop's times, or none to
// go by the log's.
long show_own_requests(const DoorConfig *cfg, RequestLog *log, OwnWaiting *waiting,
                       bool waiting_only, const RunTimes *times = nullptr);

// Writes the restore line line as the caller reads it: "NAME from Volume
// #V", the line itself when it is not one the settings make.
void write_request(const DoorConfig *cfg, const char *line);

// How many of the caller's requests are pending, as show_own_requests
// counts them, with nothing shown; -1 when that cannot be told.
long pending_requests(const DoorConfig *cfg, RequestLog *log);

// How many requests the caller of log filed in the 24 hours before now
// (a time as os_utc_stamp writes it), as the log tells (the counted
// events a rotation kept included); -1 when that
// cannot be told (as show_own_requests).
long filed_in_a_day(const DoorConfig *cfg, RequestLog *log, const char *now);

// When the caller of log, at his limit of most filings a day, may file
// again: 24 hours after the filing whose passing leaves him under it,
// into again (UTC_STAMP_SIZE bytes). False when the log cannot tell.
bool filing_allowed_again(const DoorConfig *cfg, RequestLog *log, const char *now, long most,
                          char *again);

#endif
