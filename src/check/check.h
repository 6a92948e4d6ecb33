// SPDX-License-Identifier: BSD-2-Clause
// voltriev-check: reads a door configuration the way the door does and
// reports everything in it that needs the sysop's attention.
#ifndef VOLTRIEV_CHECK_H
#define VOLTRIEV_CHECK_H

// Exit statuses of the check.
constexpr int CHECK_CLEAN = 0;       // nothing needs attention
constexpr int CHECK_ATTENTION = 1;   // something does; each is named
constexpr int CHECK_UNREADABLE = 2;  // no configuration could be read

// Runs the check on the configuration named by argv[1] and returns its
// exit status. Reads, and creates or changes nothing.
int run_check(int argc, char **argv);

#endif
