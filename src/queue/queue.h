// SPDX-License-Identifier: BSD-2-Clause
// voltriev-queue: the sysop's view of the batch file's pending requests,
// and the taking of them for a restore run.
#ifndef VOLTRIEV_QUEUE_H
#define VOLTRIEV_QUEUE_H

// Exit statuses of the queue tool.
constexpr int QUEUE_CLEAN = 0;       // nothing needs attention
constexpr int QUEUE_ATTENTION = 1;   // other lines, or a Ctrl-Z inside
constexpr int QUEUE_FAILED = 2;      // nothing could be read, or taken

// Runs the queue tool on its arguments ([--take RUNFILE] [--keep-order]
// CONFIG) and returns its exit status. Listing changes no file; taking
// moves the batch file aside and writes RUNFILE.
int run_queue(int argc, char **argv);

#endif
