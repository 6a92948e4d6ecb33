// SPDX-License-Identifier: BSD-2-Clause
// The main flow of a run.
#ifndef VOLTRIEV_DOOR_H
#define VOLTRIEV_DOOR_H

// The whole run for one caller: sign-on, configuration, browse phase,
// request phase. Returns the exit status.
int run_door(int argc, char **argv);

#endif
