// SPDX-License-Identifier: BSD-2-Clause
// voltriev-run's command line.
#ifndef VOLTRIEV_RUN_ARGS_H
#define VOLTRIEV_RUN_ARGS_H

#include "../batch/run_paths.h"
#include "outcome.h"

#include <cstddef>

// The usage line, and what --help says besides it.
extern const char USAGE[];
extern const char OPTIONS_HELP[];

// The bounds of --timeout, in seconds.
constexpr long TIMEOUT_MIN_S = 1;
constexpr long TIMEOUT_MAX_S = 86400;

struct RunArgs {
    const char *tape = DEFAULT_TAPE_FOLDER;  // the DOS folder of the tape utility
    bool plan = false;
    long timeout_s = 0;               // a request's time limit, 0 for none
    const char *notify = nullptr;     // the command that tells each caller
    const char *log = nullptr;
    const char *config = nullptr;
    const char *drive = nullptr;      // the host folder that stands for C:
    const char *reasons = nullptr;    // the file naming the tape utility's exit codes
    const ReasonTexts *texts = nullptr;  // read from it
    bool help = false;
    bool version = false;
};

// Reads the arguments; false, with why (size bytes) saying what is wrong,
// when they are not the tool's.
bool parse_run_args(int argc, char **argv, RunArgs *a, char *why, size_t size);

#endif
