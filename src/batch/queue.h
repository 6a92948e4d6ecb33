// SPDX-License-Identifier: BSD-2-Clause
// The queue of pending requests in the batch file, as the sysop's tools
// see it: read, listed with duplicates and stray lines marked, and taken
// for a restore run (voltriev-queue and voltriev-run share it).
#ifndef VOLTRIEV_QUEUE_H
#define VOLTRIEV_QUEUE_H

#include "../base/caller.h"
#include "../base/config.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

// Exit statuses of the queue tool.
constexpr int QUEUE_CLEAN = 0;       // nothing needs attention
constexpr int QUEUE_ATTENTION = 1;   // other lines, or a Ctrl-Z inside
constexpr int QUEUE_FAILED = 2;      // nothing could be read, or taken

// What a take or a listing is asked to do.
struct QueueArgs {
    const char *tool = "voltriev-queue";  // the name its errors go under
    const char *runfile = nullptr;
    const char *results = nullptr;  // the DOS file the run records results in
    const char *token = "";         // the run's own mark on each result line
    const char *mark = nullptr;     // the DOS program that marks a request's start
    bool keep_order = false;
    bool keep_others = false;       // other lines go into the run file too
    const char *log = nullptr;
    const char *config = nullptr;
};

// Takes the batch file of cfg into a.runfile as voltriev-queue --take does
// (see take_for_run), and prints what it did and the plan. Returns a
// QUEUE_ status.
int take_queue(const DoorConfig &cfg, const QueueArgs &a);

// Lists the pending requests of cfg; with log (or null), who filed each;
// errors go under the name tool. Returns a QUEUE_ status.
int show_queue(const DoorConfig &cfg, const char *log, const char *tool);

// The word a result line starts with, the level's digit right after it.
constexpr char RESULT_TAG[] = "LEVEL";

// Takes the batch file of cfg into the run file runfile (a DOS path; the
// original is kept beside it as .ORG), as --take does, and prints what it
// did and the plan. The run file holds requests only: a line that is none
// stays in the original, and a restore line of an earlier configuration
// also goes back into the batch file. With results (a DOS path, or null),
// the run file records in that file, by its number K in the run, before
// each request "MARK K TOKEN" CR LF, the errorlevel then set to 1 (by the
// DOS program mark, called as "MARK K TOKEN", or where mark is null by
// ECHO and VERIFY OTHER), and after it "LEVEL0 K TOKEN" CR LF where its
// errorlevel is 0; TOKEN is the run's own. Returns a QUEUE_ status;
// QUEUE_CLEAN with no run file written when nothing was pending.
int take_for_run(const DoorConfig &cfg, const char *runfile, const char *results,
                 const char *token, const char *mark);

// A line of a taken batch file that the run file does not hold.
struct LeftOutLine {
    long number;          // its line number in the batch file
    bool earlier_config;  // a restore line of other settings: queued again
    std::string text;     // without its line end and Ctrl-Z bytes
};

// The "!" line that names l to the sysop, its text escaped.
std::string left_out_note(const LeftOutLine &l);

// Reads the lines of the taken batch file at host (a host path) that a
// take leaves out of the run file. False, with errno set, when it cannot
// be read.
bool read_left_out(const DoorConfig &cfg, const char *host, std::vector<LeftOutLine> *left);

// The key of a request, the same for every spelling of it: its file name
// in upper case and its volume as written.
std::string request_key_of(const char *name, size_t name_len, const char *vol, size_t vol_len);

// Reads from the request log at log who filed each request since it was
// last restored: names, by request key, as "Jo, Al and 2 more". False,
// with errno set, when the log cannot be read.
bool read_filer_names(const DoorConfig &cfg, const char *log,
                      std::unordered_map<std::string, std::string> *names);

// The batch file's host path, absolute, for the sysop to read.
std::string batch_host_shown(const DoorConfig &cfg);

// True when the batch file's folder exists; otherwise says so on stderr
// under the name tool ("the batch file's folder ... does not exist").
bool batch_folder_found(const DoorConfig &cfg, const char *tool);

// Who a caller of the log is, the same key for every line of his: his user
// number, else his whole name in upper case; empty for a caller the log
// cannot tell apart (no number, and no name or one that may have been cut).
std::string caller_key(const Caller &c);

// Reads from the request log at log, for each request (by request key),
// the callers who filed it since it was last restored, each once, in the
// order they first filed it; callers without a key are left out. False,
// with errno set, when the log cannot be read.
bool read_request_callers(const DoorConfig &cfg, const char *log,
                          std::unordered_map<std::string, std::vector<Caller>> *callers);

// Lists the pending requests as the queue tool does; with log (or null),
// who filed each. Returns a QUEUE_ status.
int show_pending(const DoorConfig &cfg, const char *log);

#endif
