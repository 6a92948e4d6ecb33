// SPDX-License-Identifier: BSD-2-Clause
// A caller's request taken back out of the batch file before a run takes
// it, under the file's lock and from the history as it stands then: his
// filing ends in the log, and a line of the request leaves the file only
// where no other caller still needs one.
#ifndef VOLTRIEV_WITHDRAW_H
#define VOLTRIEV_WITHDRAW_H

#include "../base/caller.h"
#include "../base/config.h"
#include "../base/hostpath.h"
#include "../log/history.h"

// What became of a withdrawal.
enum WithdrawResult {
    WITHDRAWN,             // his filing is ended in the log; the file holds what others need
    WITHDRAW_IN_RUN,       // his filings of it are in a restore run already: nothing changed
    WITHDRAW_NOT_WAITING,  // the log names no filing of his still waiting: nothing changed
    WITHDRAW_FAILED,       // nothing changed (errno says why, failed_path of what)
};

// What runs under the lock once the file's new form is written and
// before it takes the batch file's place: the door logs the withdrawal
// there. False when it could not (nothing then changes).
struct WithdrawHook {
    bool (*log)(void *ctx);
    void *ctx;
};

// The request of restore line line (len bytes, no line end) taken back
// for caller who from the BATCH file of cfg, by the request log at log,
// holding the batch file's lock (its wait ends at lock_until, as for
// append_batch_line):
//   - the log read anew for where his filings of it and the others'
//     stand; with none of his waiting, nothing changes;
//   - with others waiting, one line goes only while another stays; with
//     none, every line of the request goes (each is the same command);
//   - hook logs the withdrawal before anything is renamed, so that a
//     kill leaves at worst a line for a caller who took it back, never a
//     request gone that the log says waits;
//   - a new form of the file is written beside it (its name and ".WDR",
//     given the file's mode, owner and group), synced, renamed over it
//     and the folder synced. A file with more than one name, or whose
//     owner this process may not give the new one, is left alone
//     (WITHDRAW_FAILED, EMLINK or EPERM).
// On WITHDRAW_FAILED, failed_path (HOST_PATH_SIZE bytes) names the file
// that failed: the batch file or its ".WDR".
WithdrawResult withdraw_request(const DoorConfig *cfg, const char *log, const Caller *who,
                                const char *line, size_t len, const WithdrawHook *hook,
                                long long lock_until, char *failed_path);

// The ".WDR" beside the batch file at host path host, into fresh
// (HOST_PATH_SIZE bytes). False when the name does not fit.
bool withdrawal_file(const char *host, char *fresh);

// What stands at the ".WDR" beside the batch file at host path host:
// nothing (null), what a withdrawal cut short left (the batch file
// stands as it was, and the next withdrawal removes it), or something that
// is no plain file, which refuses every withdrawal. The words are the
// sysop's; the path is left in fresh (HOST_PATH_SIZE bytes).
const char *withdrawal_leftover(const char *host, char *fresh);

#endif
