// SPDX-License-Identifier: BSD-2-Clause
// The history of requests, as the request log tells it. Everything that
// reads the log for requests (the door's own-requests view, the queue
// listing, the restore run's notices, the rotation) reads it through here:
//   - who is the same caller: one caller key;
//   - which request a restore line names: one request key;
//   - one fold over the log: the events it reads (read_history_event), the
//     restore runs' starts (HistoryRuns), and what a filing and a result do
//     to one caller's part in one request (fold_filing, fold_result);
//   - fold_history, which walks the log and hands each event, with the
//     start of its run, to a reader's own keeping.
// A result answers only the filings its run took: those logged before the
// run's start, which the take logs under the batch file's lock before it
// moves the file aside, as a door logs its filing before it lets go of
// that lock. A
// result whose run's start the log does not name (a log older than that)
// answers every filing before it.
#ifndef VOLTRIEV_HISTORY_H
#define VOLTRIEV_HISTORY_H

#include "../base/caller.h"
#include "../base/config.h"
#include "../base/restore_line.h"
#include "request_log.h"

#include <cstddef>

// Room for a caller key: '#' and his user key, or '@' and his whole name
// in upper case; the zero byte included.
constexpr size_t CALLER_KEY_SIZE =
    (CALLER_USER_SIZE > CALLER_NAME_SIZE ? CALLER_USER_SIZE : CALLER_NAME_SIZE) + 1;

// Who a caller of the log is, the same for every line of his.
struct CallerKey {
    char text[CALLER_KEY_SIZE];  // empty: a caller the log cannot tell apart
};

// The key of caller c: his user key when he has one, compared whole, else
// his whole name; none (false, an empty key) for a caller with neither, or
// with a key or (without a key) a name that may have been cut to fit (one
// that fills its room).
bool caller_key(const Caller *c, CallerKey *k);

// True when a and b are the same person: their keys are equal, and not
// empty.
bool same_caller(const Caller *a, const Caller *b);

// Room for a request key and its zero byte: a log's LINE field is read
// back into 256 bytes.
constexpr size_t REQUEST_KEY_SIZE = 258;

// Which request a restore line asks for, the same for every spelling of
// it (the batch file and the run compare requests so).
struct RequestKey {
    char text[REQUEST_KEY_SIZE];
    size_t len;
};

// The key of the request for the file name_len bytes at name on the volume
// of vol_len digits at vol: the name in upper case, '/', the volume as
// written.
void request_key_of(const char *name, size_t name_len, const char *vol, size_t vol_len,
                    RequestKey *k);

// The key of the request restore line line (len bytes, no line end) asks
// for: as request_key_of for a line of cfg; for any other line, '=' and
// the line in upper case (DOS reads it so).
void request_key(const DoorConfig *cfg, const char *line, size_t len, RequestKey *k);

// Room for a restore run's name in the log, and its zero byte.
constexpr size_t RUN_NAME_SIZE = 24;

// The detail of the start event a restore run logs: "restore run", and
// "; run NAME" when the run is named.
constexpr char RUN_START_DETAIL[] = "restore run";

// What a line of the log is to the history.
enum HistoryKind {
    HISTORY_OTHER,   // nothing the history keeps
    HISTORY_CALL,    // a caller the log can tell apart started a call
    HISTORY_RUN,     // a restore run started
    HISTORY_FILED,   // a caller filed a request
    HISTORY_RESULT,  // a restore run said what became of a request
    HISTORY_WITHDRAWN,  // a caller took his request back from the batch file
    HISTORY_COUNTED,    // a filing of the last day that a rotation kept for the day's count
};

struct HistoryEvent {
    HistoryKind kind;
    long at;               // the line's number in the log, from 0
    const LogEntry *entry; // the line, read back
    CallerKey caller;      // CALL, FILED, WITHDRAWN, COUNTED: who (FILED: may be empty)
    RequestKey request;    // FILED, RESULT, WITHDRAWN and COUNTED
    char run[RUN_NAME_SIZE];  // RUN and RESULT: the run's name, empty when none
    // RUN: the run whose take, cut short, this start finishes (RUN_FINISHES);
    // empty for a take of its own.
    char finishes[RUN_NAME_SIZE];
    bool restored;         // RESULT: restored, else failed
};

// Reads e, the log's line number at, as the history does into *h.
void read_history_event(const DoorConfig *cfg, const LogEntry *e, long at, HistoryEvent *h);

// How a detail names its run, as every writer of one and every reader
// has it: RUN_NAMED and the name, alone or after the rest of the detail
// and RUN_NAMED_AFTER: "run 1a2b3c4d5e6f", "errorlevel 2; run 1a2b3c4d5e6f".
constexpr char RUN_NAMED[] = "run ";
constexpr char RUN_NAMED_AFTER[] = "; ";

// A run that finishes the take of an earlier run, cut short after that
// run's start was logged and the batch file moved aside, takes nothing the
// doors filed since: its start says so, "restore run; finishes NAME; run
// NEW", and its results answer the filings that the earlier run's start
// bounds. Such a start moves no filing.
constexpr char RUN_FINISHES[] = "finishes ";

// The name of the latest run whose start the log at path names, into name
// (RUN_NAME_SIZE bytes; empty for none). False, with errno set, when the
// log cannot be read.
bool latest_run(const DoorConfig *cfg, const char *path, char *name);

// Writes into buf (size bytes, cut to fit) the detail what (empty for
// none) naming the run name (its RUN_NAMED included, as run_label gives
// it). Returns the length.
size_t detail_naming_run(char *buf, size_t size, const char *what, const char *name);

// The name of a run in a detail: what follows RUN_NAMED at its start or
// after its last RUN_NAMED_AFTER, into name (RUN_NAME_SIZE bytes); empty
// when there is none.
void run_name_of(const char *detail, char *name);

// A failure's exit code in a restore-failed event's detail, as the run
// writes it: REASON_CODE and the code, then REASON_WORDS and the words the
// sysop gave the code (voltriev-run --reasons), then "; run NAME".
constexpr char REASON_CODE[] = "errorlevel ";
constexpr char REASON_WORDS[] = ": ";

// The words for the exit code in a restore-failed event's detail, control
// bytes left out, into words (size bytes, cut to fit); empty when it has
// none.
void failure_words(const char *detail, char *words, size_t size);

// The starts of the latest restore runs, by name. A result comes soon
// after its run's start (at the latest in the next run, which settles a
// run cut short first), so a few are enough.
constexpr int HISTORY_RUNS = 16;

struct HistoryRuns {
    char name[HISTORY_RUNS][RUN_NAME_SIZE];
    long at[HISTORY_RUNS];
    int next;  // the slot the next start takes
};

// Where the start of the run named run stands in the log, or -1 when the
// log does not name it.
long run_start(const HistoryRuns *runs, const char *run);

// One caller's part in one request.
struct CallerFilings {
    long first_line;     // the line of his earliest filing still pending, -1 for none
    long latest_line;    // of his latest filing still pending, -1 for none
    long count;          // his filings still pending
    long answered_line;  // a filing of his that the latest result answering him answered, -1
    long result_line;    // the line of that result, -1 for none
    bool restored;  // what it said
};

// Whether the run whose start is logged at line start (-1: the log names
// no start of it) took the filing logged at line filed_at: the take before
// the start takes every filing made before it, and a run of unknown start
// is taken to have answered every filing. The one rule of which filings a
// run took, for both ways of reading a request's filings.
bool run_took(long filed_at, long start);

// A part with nothing in it.
CallerFilings no_filings();

// A filing of his at line at.
void fold_filing(CallerFilings *f, long at);

// His withdrawal of the request: none of his filings of it is pending.
void fold_withdrawal(CallerFilings *f);

// A result of the request (h, whose run started at line start, or -1 when
// the log does not say): it answers those of his pending filings made
// before start, all of them when start is -1; a restore ends what it
// answered. True when it answered any.
bool fold_result(CallerFilings *f, const HistoryEvent *h, long start);

// True when his part still matters to a reader: a filing pending, or a
// result he has not been told (his latest call, at line call or -1 for
// none, began before it).
bool filings_owed(const CallerFilings *f, long call);

// Where one caller's filings of one request stand: waiting in the batch
// file, or in a run that took them and has not yet said what became of
// them. A run's start takes every filing waiting (the take logs it under
// the batch file's lock); a failure puts what its run took back to wait,
// a restore ends it; a withdrawal ends what waits in the batch file, and a
// filing in a run stays there until the run's result. Every restore line
// of one request is the same command, so where a request's lines stand
// follows from these counts alone, whatever their order in the log.
struct FilingPlace {
    long queued;  // filings waiting in the batch file
    long in_run;  // filings a run took and has not answered
};

FilingPlace no_place();

// Event h (a result of the run that started at line start, -1 when not
// known) as it moves the filings of p; his says whether a FILED or
// WITHDRAWN event is of p's caller. A result whose run's start the log
// does not name answers every filing, as fold_result has it.
void place_event(FilingPlace *p, const HistoryEvent *h, long start, bool his);

// Where the filings of one request stand at the end of a log, for one
// caller and for everyone else.
struct RequestStanding {
    bool known;           // the log names a filing of it
    FilingPlace mine;     // the caller's
    long others_queued;   // of the others (callers the log cannot tell apart
                          // included), waiting in the batch file
    long others_in_run;   // of the others, in a run
};

// Callers of one request told apart by request_standing; those past it
// are counted as others, waiting wherever any of them was last seen.
constexpr int STANDING_CALLERS = 64;

// Reads the log at path for the request of restore line line (len bytes,
// no line end) and where its filings stand for caller who and the rest.
// False, with errno set, when the log cannot be read (ENOENT when there
// is none: *s then names nothing).
bool request_standing(const DoorConfig *cfg, const char *path, const Caller *who,
                      const char *line, size_t len, RequestStanding *s);

// What the fold hands each event to, and the reader's own keeping.
struct HistoryReader {
    // For each event but OTHER, with the start of a result's run (-1 when
    // not known; a RUN's own line). Returns false to stop.
    bool (*each)(const HistoryEvent *h, long start, void *ctx);
    void *ctx;
    const Caller *only;  // when set, the calls and filings of this caller only
    // When set, a filed or result line (filed tells which) is read back
    // only when this is true of the result_hash of its LINE field.
    bool (*may_be_wanted)(bool filed, unsigned hash, void *ctx);
    // When set, a result line whose LINE field line_mark can mark is read
    // back only when this is true of its mark: a look at a few of its
    // bytes before the hash of all of them.
    bool (*may_be_marked)(unsigned mark, void *ctx);
    // When set, made true at the first result line of any request.
    bool *any_result;
};

// A first look at a result's LINE field (len bytes at field, as the log
// holds it): when the field is spelled as the log's writer escapes a line
// (escape_text), true with *mark, a mark of its length and the eight bytes
// at its middle, case folded; false for any other spelling, which only
// the hash of what it reads back can tell (a backslash as it is, a letter
// escaped, a zero byte). For a line that reads back as restore line line,
// up to case, *mark is restore_line_mark of it; two requests whose file
// names differ seldom share one. Its bytes are looked at a word at a time.
bool line_mark(const char *field, size_t len, unsigned *mark);

// The mark of the restore line line (len bytes, at most DOS_LINE_MAX) as
// line_mark gives it for the log's writing of it.
unsigned restore_line_mark(const char *line, size_t len);

// A hash of a restore line that every spelling of one request shares (for
// the lines of a configuration, the request key decides the rest of the
// line):
// its bytes in upper case, as far as the line reads back from the log.
// With escaped, the len bytes at text are a LINE field as the log writes
// it, its escapes read as the log reads them back. Equal requests give
// equal hashes; others may too.
unsigned result_hash(const char *text, size_t len, bool escaped);

// Walks the log at path from its start through reader. False, with errno
// set, when it cannot be read (ENOENT when there is none).
bool fold_history(const DoorConfig *cfg, const char *path, HistoryReader *reader);

// The same, over the log open as fd (read from its start, never moved).
bool fold_history_fd(const DoorConfig *cfg, int fd, HistoryReader *reader);

#endif
