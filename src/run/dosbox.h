// SPDX-License-Identifier: BSD-2-Clause
// The runner of RUN.BAT (DOSBox without a screen on this host, cmd on
// Windows), what it needs on the drive, and the watch over it.
#ifndef VOLTRIEV_DOSBOX_H
#define VOLTRIEV_DOSBOX_H

#include "../platform/platform.h"
#include "drive.h"
#include "outcome.h"

#include <string>
#include <vector>

// The runner's program name.
const char *runner_name();

// True when a program of this name can be started from PATH.
bool on_path(const char *name);

// The tape utility in the DOS folder tape on the drive: its host path, or
// empty when there is none. False when tape is not a folder on C:.
bool find_tape_utility(const RunPaths &p, const char *tape, std::string *found);

// A TAPE.COM, TAPE.EXE or TAPE.BAT in C:\ itself, which DOS finds before
// the tape folder on PATH: its host path, or empty.
std::string shadowing_tape(const RunPaths &p);

// Puts RUNMARK.COM into the drive folder afresh, so that what RUN.BAT
// calls is the run's own. False, with errno set, when it cannot.
bool put_runmark(const RunPaths &p);

// What the run watches while the runner runs: the result file as it grows,
// for a progress line per request, and the time limit of each.
struct RunWatch {
    const RunPaths *p;
    std::vector<Outcome> reqs;  // of RUN.BAT, as results come in
    std::string token;
    std::string text;           // the result file read so far
    size_t at = 0;              // what of text is taken
    long ignored = 0;
    bool ended = false;         // the mark after the last request came
    std::vector<long long> marked_ms;  // when each request's start mark was seen
    size_t shown = 0;           // requests whose progress line is printed
    long long timeout_ms = 0;   // 0: no limit
    size_t timed_out = 0;       // the request (from 1) that ran too long, or 0
    long long start_ms = 0;
    bool status_line = false;   // rewritten in place on a terminal
    bool status_shown = false;
    const ReasonTexts *texts = nullptr;  // the tape utility's exit codes named
    // The run lock, whose note gains the runner's process group once it
    // has started, so that a run after a killed one can end what it left.
    int lock = -1;
    std::string note;           // the note as the run wrote it, "PID TIME"
    const OsRunResult *ran = nullptr;
    bool group_noted = false;
};

// Writes note, and " GROUP" when group is not -1, into the run lock fd
// as its only line. False, with errno set, when it cannot.
bool write_run_note(int fd, const std::string &note, long group);

// Reads what the result file gained, prints the progress of each request
// whose result is known (restored, or followed by the next one's start or
// the run's end mark), and on a terminal the status line. With final, the
// runner has ended: every request left is shown. False when the running
// request has passed its time limit.
bool follow_run(RunWatch *w, bool final);

// Runs RUN.BAT on the drive, the tape folder on the DOS PATH, the lock
// held by the runner too (and its group noted in it), watched by w. False when the runner could not be
// started.
bool run_batch(const RunPaths &p, const char *tape, const std::string &tape_host, int lock,
               RunWatch *w, OsRunResult *result);

#endif
