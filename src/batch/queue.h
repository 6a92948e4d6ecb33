// SPDX-License-Identifier: BSD-2-Clause
// voltriev-queue: the sysop's view of the batch file's pending requests,
// and the taking of them for a restore run.
#ifndef VOLTRIEV_QUEUE_H
#define VOLTRIEV_QUEUE_H

#include "../base/config.h"

#include <cstddef>
#include <string>
#include <unordered_map>

// Exit statuses of the queue tool.
constexpr int QUEUE_CLEAN = 0;       // nothing needs attention
constexpr int QUEUE_ATTENTION = 1;   // other lines, or a Ctrl-Z inside
constexpr int QUEUE_FAILED = 2;      // nothing could be read, or taken

// Runs the queue tool on its arguments ([--take RUNFILE] [--keep-order]
// CONFIG) and returns its exit status. Listing changes no file; taking
// moves the batch file aside and writes RUNFILE.
int run_queue(int argc, char **argv);

// The highest errorlevel a run file records exactly; a higher one is
// recorded as this.
constexpr int RESULT_LEVEL_MAX = 3;

// Takes the batch file of cfg into the run file runfile (a DOS path; the
// original is kept beside it as .ORG), as --take does, and prints what it
// did and the plan. With results (a DOS path, or null), the run file
// records after each request, by its number in the run, a line "N L" in
// that file: L the errorlevel, 0 for success, RESULT_LEVEL_MAX for that
// and above. Returns a QUEUE_ status; QUEUE_CLEAN with no run file written
// when nothing was pending.
int take_for_run(const DoorConfig &cfg, const char *runfile, const char *results);

// The key of a request, the same for every spelling of it: its file name
// in upper case and its volume as written.
std::string request_key_of(const char *name, size_t name_len, const char *vol, size_t vol_len);

// Reads from the request log at log who filed each request since it was
// last restored: names, by request key, as "Jo, Al and 2 more". False,
// with errno set, when the log cannot be read.
bool read_filer_names(const DoorConfig &cfg, const char *log,
                      std::unordered_map<std::string, std::string> *names);

// Lists the pending requests as the queue tool does; with log (or null),
// who filed each. Returns a QUEUE_ status.
int show_pending(const DoorConfig &cfg, const char *log);

#endif
