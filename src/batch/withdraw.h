// SPDX-License-Identifier: BSD-2-Clause
// A caller's request taken back out of the batch file before a run takes
// it: one line of it removed under the file's lock, the rest kept as it
// stands.
#ifndef VOLTRIEV_WITHDRAW_H
#define VOLTRIEV_WITHDRAW_H

#include "../base/config.h"
#include "../log/history.h"
#include "batch_file.h"

// What became of a withdrawal.
enum WithdrawResult {
    WITHDRAWN,        // one line of the request is gone from the file, durably
    WITHDRAW_GONE,    // the file holds no line of it: a run took it already
    WITHDRAW_FAILED,  // nothing changed (errno says why)
};

// Removes the first line of the BATCH file of cfg whose request key is
// key, holding the file's lock: the file is written anew beside it (its
// name and ".WDR"), synced, renamed over the batch file and the folder
// synced, so that a door appending meanwhile, which waits for the lock
// and then finds the path naming another file, appends to the new one.
// With hook, hook->filed runs once the new file stands, still under the
// lock (the door logs the withdrawal there). The wait for the lock ends at
// lock_until as for append_batch_line.
WithdrawResult withdraw_batch_line(const DoorConfig *cfg, const RequestKey *key,
                                   const FiledHook *hook = nullptr, long long lock_until = -1);

#endif
