// SPDX-License-Identifier: BSD-2-Clause
// voltriev-run: takes the pending requests, runs them where the tape
// utility runs, and reports what each came to.
#ifndef VOLTRIEV_RESTORE_RUN_H
#define VOLTRIEV_RESTORE_RUN_H

// Exit statuses of a restore run.
constexpr int RUN_ALL_RESTORED = 0;  // every request restored, or none pending
constexpr int RUN_SOME_FAILED = 1;   // the run finished; failures went back into the queue
constexpr int RUN_NOT_MADE = 2;      // the run could not be made at all

// Runs voltriev-run on its arguments
// ([--tape DOSDIR] [--plan] [--log FILE] CONFIG DRIVE_C) and returns its
// exit status.
int run_restore(int argc, char **argv);

#endif
