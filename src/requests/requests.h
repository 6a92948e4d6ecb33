// SPDX-License-Identifier: BSD-2-Clause
// The request phase: restore requests taken from the caller and filed in
// the batch file.
#ifndef VOLTRIEV_REQUESTS_H
#define VOLTRIEV_REQUESTS_H

#include "../base/access.h"
#include "../base/config.h"
#include "next_run.h"
#include "../base/phase.h"
#include "../batch/batch_file.h"
#include "../log/request_log.h"

// The request dialogue. A request whose restore line would be longer than
// DOS_LINE_MAX is refused like a name that is not plain. Once max_requests
// requests are filed (0: no limit), the caller is told so in place of the
// next file-name prompt and the phase ends. With a log (not null), each
// filed request is logged, and synced, before the caller is told, and so
// is each refusal and each request that could not be filed; a log that
// cannot be written stops nothing. A request that could not be filed is
// also a note to the sysop. Returns PHASE_END_RUN on a refusal or at the
// end of input, PHASE_DONE when the caller has finished.
// Which requests are taken, besides the plain ones: the door's options.
struct RequestRules {
    bool only_open;    // a volume that is not open (is_open_volume) is
                       // refused and asked for again
    bool hint;         // a name that the volume's listing lacks and others
                       // hold is hinted at, once, and the volume asked again
    bool only_listed;  // a name that the volume's listing lacks is refused
                       // and the volume asked for again
    // The sysop's access rules, or null: a volume closed to the caller's
    // level is refused and asked for again; at a limit of requests waiting
    // or filed in a day the caller is told so in place of the next
    // file-name prompt and the phase ends.
    const AccessRules *access;
    // The caller's waiting requests are numbered, and he may take them
    // back one by one before he files new ones.
    bool withdraw;
    // The sysop's times of the restore run (--run-times, none for those
    // the log keeps), or null: the caller is not told of the next run.
    const RunTimes *run_times;
};

// With only_open or only_listed an empty volume number files nothing.
PhaseResult take_requests(const DoorConfig *cfg, long max_requests = 0,
                          RequestLog *log = nullptr, RequestRules rules = {});

#endif
