// SPDX-License-Identifier: BSD-2-Clause
// voltriev-queue: the listing of the pending requests, the take of them
// for a restore run, and the rotation of the request log.
#ifndef VOLTRIEV_QUEUE_H
#define VOLTRIEV_QUEUE_H

// Runs voltriev-queue with its command line; returns its exit status.
int run_queue(int argc, char **argv);

#endif
