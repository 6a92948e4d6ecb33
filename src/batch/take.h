// SPDX-License-Identifier: BSD-2-Clause
// The take of the batch file's pending requests for a restore run
// (voltriev-queue --take, and voltriev-run): the batch file moved aside as
// the original, under the door's own lock, and the run file written.
#ifndef VOLTRIEV_TAKE_H
#define VOLTRIEV_TAKE_H

#include "../base/config.h"
#include "../log/request_log.h"
#include "entries.h"

// What a take or a listing is asked to do.
struct QueueArgs {
    const char *tool = "voltriev-queue";  // the name its errors go under
    const char *runfile = nullptr;
    const char *results = nullptr;  // the DOS file the run records results in
    const char *token = "";         // the run's own mark on each result line
    const char *mark = nullptr;     // the DOS program that marks a request's start
    bool keep_order = false;
    bool keep_others = false;       // other lines go into the run file too
    const char *log = nullptr;
    const char *rotate = nullptr;   // the request log's second name, for a rotation
    const char *config = nullptr;
    // Where the take logs the run's start, under the batch file's lock
    // before the file is moved aside (null: nowhere), with this detail.
    RequestLog *start_log = nullptr;
    const char *start_detail = "";
    // When the wait for the batch file's lock ends, on os_now_ms's clock
    // (-1: as long as it takes).
    long long lock_until = -1;
};

// How long voltriev-queue waits for a lock at most.
constexpr long long QUEUE_LOCK_WAIT_MS = 60 * 1000;

// Takes the batch file of cfg into a.runfile (a DOS path; the original is
// kept beside it as .ORG), and prints what it did and the plan. The run
// file holds requests only: a line that is none stays in the original,
// and a restore line of an earlier configuration also goes back into the
// batch file. With a.results (a DOS path, or null), each request stands
// between the run file's start mark and result line (run_file.h), by its
// number in the run, with a.token and a.mark. Returns a QUEUE_ status;
// QUEUE_CLEAN with no run file written when nothing was pending.
int take_queue(const DoorConfig &cfg, const QueueArgs &a);

// take_queue as voltriev-run asks for it, under its name, the start
// logged to log (or nowhere, when null) with detail.
int take_for_run(const DoorConfig &cfg, const char *runfile, const char *results,
                 const char *token, const char *mark, RequestLog *log, const char *detail,
                 long long lock_until);

#endif
