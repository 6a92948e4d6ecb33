// SPDX-License-Identifier: BSD-2-Clause
// voltriev-queue --log FILE --rotate-log OLDNAME CONFIG: the request log
// moved aside under its lock, the new one started with what callers are
// still owed.
#ifndef VOLTRIEV_ROTATE_LOG_H
#define VOLTRIEV_ROTATE_LOG_H

// True when the arguments ask for a rotation (--rotate-log among them).
bool asks_for_rotation(int argc, char **argv);

// Runs the rotation on its arguments and returns the exit status: 0 done,
// 2 when nothing was moved.
int run_rotate_log(int argc, char **argv);

#endif
