// SPDX-License-Identifier: BSD-2-Clause
// The history of requests as the sysop's tools keep it: every pending
// request with each caller's part in it, as the history's fold gives them,
// held in maps (a log of years is the sysop's, and so is the memory). Its
// memory is bounded by the requests still pending or owed a word, and the
// callers: a part that is done and told is let go while the log is read.
// The queue listing, the restore run's report and notices and the
// rotation read the log through here.
#ifndef VOLTRIEV_REQUEST_HISTORY_H
#define VOLTRIEV_REQUEST_HISTORY_H

#include "history.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// One caller's part in one request.
struct FilerPart {
    std::string key;  // his caller key; empty for the callers the log cannot tell apart
    Caller caller;    // as his latest filing names him
    CallerFilings f;
    long run_start;   // the start of the run of f's result, -1 when not known
    FilingPlace place;  // where his filings stand: in the batch file, in a run
};

// A pending filing, as the queue listing shows it.
struct Filing {
    long at;
    char time[sizeof(LogEntry{}.time)];
    Caller caller;
};

// The filings of a request pending at once that the listing names, at most.
constexpr size_t FILINGS_SHOWN = 3;

struct RequestPart {
    std::vector<FilerPart> filers;  // in the order they first filed
    std::vector<Filing> latest;     // the latest FILINGS_SHOWN pending, oldest first
    long pending = 0;               // filings pending, of all its callers
};

struct RequestHistory {
    std::unordered_map<std::string, RequestPart> requests;  // by request key
    std::unordered_map<std::string, long> calls;  // each caller's latest start, by caller key
    std::unordered_map<std::string, long> runs;   // each run's start, by its name
    // The start that bounds what each run took, by its name: its own, or
    // for a run that finished a cut-short take, that take's.
    std::unordered_map<std::string, long> took;
};

// Reads the log at path (or open as fd) into *h. False, with errno set,
// when it cannot be read (ENOENT when there is none).
bool read_history(const DoorConfig &cfg, const char *path, RequestHistory *h);

// read_history that hands every event, in the same walk, to also's each
// too (also reads the whole log: its filters are not asked).
bool read_history(const DoorConfig &cfg, const char *path, RequestHistory *h,
                  const HistoryReader &also);
bool read_history_fd(const DoorConfig &cfg, int fd, RequestHistory *h);

// The part of request key in h, or null.
const RequestPart *request_part(const RequestHistory &h, const RequestKey &key);

// Filings of part that wait in the batch file, of all its callers.
long queued_filings(const RequestPart &part);

// Where the filings of the requests of keys stand in the log at path, all
// callers' together, for each request the log names a filing of (a
// request it names none of is not in *places). Unlike read_history, this
// keeps a request whose every filing is done. False, with errno set, when
// the log cannot be read (ENOENT when there is none).
bool read_places(const DoorConfig &cfg, const char *path,
                 const std::unordered_set<std::string> &keys,
                 std::unordered_map<std::string, FilingPlace> *places);

// The callers with a key whose pending filings of part the run named run
// took (all pending filings, when the log does not name its start), each
// once, in the order they first filed.
std::vector<Caller> callers_taken(const RequestHistory &h, const RequestPart &part,
                                  const std::string &run);

// The lines of the log that callers are still owed, by number, in order:
// each caller's latest start; each caller's first and latest pending
// filing of each request; each result he has not been told since, with
// his filing it answered; the starts of the runs of those results, and of
// every run started after the earliest pending filing (it may have taken
// one and not yet answered it).
std::vector<long> owed_lines(const RequestHistory &h);

#endif
