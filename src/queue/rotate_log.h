// SPDX-License-Identifier: BSD-2-Clause
// voltriev-queue --log FILE --rotate-log OLDNAME CONFIG: the request log
// moved aside under its lock, the new one started with what callers are
// still owed.
#ifndef VOLTRIEV_ROTATE_LOG_H
#define VOLTRIEV_ROTATE_LOG_H

#include "../base/config.h"

// Moves the request log at log aside as old (which must not exist) and
// puts in its place a new log of the lines callers are still owed. Returns
// the exit status: 0 when the new log stands; 2 when the log was not moved,
// or when it was but a folder could not be synced after (the report says
// which).
// The wait for the log's lock ends at lock_until on os_now_ms's clock.
int rotate_request_log(const DoorConfig &cfg, const char *log, const char *old,
                       long long lock_until);

#endif
