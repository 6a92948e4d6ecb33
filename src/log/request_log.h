// SPDX-License-Identifier: BSD-2-Clause
// The request log: one line per event of a door's run or a restore run,
// appended under the log's own lock and synced, shared by the door and the
// sysop's tools.
//
// A line is seven tab-separated fields ended by LF, TIME NODE USER NAME
// EVENT DETAIL LINE, its text fields escaped as escape_text does (with
// backslash): voltriev(1), THE REQUEST LOG, says each field and event.
#ifndef VOLTRIEV_REQUEST_LOG_H
#define VOLTRIEV_REQUEST_LOG_H

#include "../base/caller.h"
#include "../platform/platform.h"

#include <cstddef>

// The events of the log.
constexpr char LOG_START[] = "start";
constexpr char LOG_END[] = "end";
constexpr char LOG_FILED[] = "filed";
constexpr char LOG_REFUSED[] = "refused";
constexpr char LOG_NOT_FILED[] = "not-filed";
constexpr char LOG_RESTORED[] = "restored";
constexpr char LOG_RESTORE_FAILED[] = "restore-failed";
constexpr char LOG_NOTE[] = "note";  // a note to the sysop: what: path: reason
constexpr char LOG_FIND[] = "find";  // a search of the listings: the term, the lines found
constexpr char LOG_HINT[] = "hint";  // a name another volume's listing holds
constexpr char LOG_WITHDRAWN[] = "withdrawn";  // a caller took his request back
// A filing of the last 24 hours, done with, that a rotation of the log
// kept for the caller's count of a day's filings.
constexpr char LOG_COUNTED[] = "counted";

// Where a run logs, and for whom. A null path: the run keeps no log.
struct RequestLog {
    const char *path;  // a host path, as given
    Caller caller;
    int caller_fd;     // the caller's socket, -1 on standard I/O
    int failed_errno;  // why the first line that could not be written failed, else 0
    bool started;      // this run's start is in the log
    bool quiet;        // notes to the sysop go to the log only, never to stderr
    // The device of the log this door last wrote, whose file system was
    // judged fit for a shared log then.
    bool fit_known = false;
    unsigned long long fit_dev = 0;
};

// Appends one event to the log (detail and line may be empty), creating
// the file when absent. The log must be a regular file reached without a
// symbolic link. False, with errno set, when the line could not be made
// whole and durable (the first such errno is kept in failed_errno); a line
// is never left half written.
bool log_event(RequestLog *log, const char *event, const char *detail, const char *line);

// Tells the sysop what cannot be used, in one line,
// "voltriev: node N: what: path: reason" (without the node when it is not
// known): on standard error, unless that is a terminal or the caller's
// socket (boards that run the door on a pty show its standard error to the
// caller, and host paths are not for callers), and, with in_log, into the
// log as a note. False when the log could not take it (errno set).
bool sysop_note(RequestLog *log, const char *what, const char *path, const char *reason,
                bool in_log = true);

// One line of the log as read back, its text fields unescaped and cut to
// their room.
struct LogEntry {
    char time[24];
    Caller caller;
    char event[16];
    char detail[256];
    char line[256];  // the restore line, without its CR LF
};

// Room for the longest log line read back whole; a longer line is skipped.
constexpr size_t LOG_READ_LINE_SIZE = 4096;

// Bytes of the log read at a time.
constexpr size_t LOG_SCAN_BLOCK = 128 * 1024;

// Reads the log at path from its start and hands each whole line of fewer
// than LOG_READ_LINE_SIZE bytes (its len bytes at text, without the LF) to
// each, in order, with ctx; a line with no LF yet (another writer may be
// halfway through it) is left out. each returns false to stop. False, with
// errno set, when the log cannot be read (ENOENT when there is none).
bool scan_log_lines(const char *path, bool (*each)(const char *text, size_t len, void *ctx),
                    void *ctx);

// The same over the log open as fd, read from its start with pread (the
// file offset is never moved).
bool scan_log_fd(int fd, bool (*each)(const char *text, size_t len, void *ctx), void *ctx);

// scan_log_lines, with each line that is seven fields read into a LogEntry
// for each; other lines are left out.
bool scan_log(const char *path, bool (*each)(const LogEntry *e, void *ctx), void *ctx);

// Reads the len bytes at text, one log line without its LF, into e. False
// when it is not seven fields.
bool parse_log_line(const char *text, size_t len, LogEntry *e);

// Finds the first want tabs of the len bytes at text (one log line), their
// places into tab; returns how many there are, fewer only when the bytes
// end first.
size_t split_log_tabs(const char *text, size_t len, size_t *tab, size_t want);

// Reads a NODE field: a decimal number of at most 9 digits, or - for
// unknown (-1). False when it is neither.
bool read_log_number(const char *text, size_t len, long *v);

// Reads a USER field (len bytes at text, not empty) into user (size
// bytes, cut to fit): the key unescaped, or empty for -. False when the
// field is empty.
bool read_log_user(const char *text, size_t len, char *user, size_t size);

// The value of an escape's hex digit (upper case only, as the log writes
// them), or -1.
constexpr int log_hex_digit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The byte that the escape at text[i] (of a field of len bytes) stands
// for, as the log is read back, or -1 when no escape starts there: a
// backslash, x and two hex digits, all inside the field.
constexpr int log_escape_at(const char *text, size_t len, size_t i)
{
    if (text[i] != '\\' || i + 3 >= len || text[i + 1] != 'x')
        return -1;
    int hi = log_hex_digit(text[i + 2]);
    int lo = log_hex_digit(text[i + 3]);
    return hi >= 0 && lo >= 0 ? hi * 16 + lo : -1;
}

// Opens the log at path for appending (reading too where *readable says
// so), creating it when absent (*created), and takes its lock; once
// locked, the path must still name the file locked (a rotation may have
// put a new log in its place meanwhile), else it is opened again. Returns
// the descriptor, with *info of the file, or -1 with errno set. Closing it
// drops the lock. The wait for the lock ends at until_ms on os_now_ms's
// clock (-1: as long as it takes), with errno ETIMEDOUT. A file system that
// may show stale names and sizes (fs_fit_for_shared_file) fails it with
// OS_ESTALE_FS, unless the file is on the device fit_dev names, judged fit
// before (null: none).
int open_locked_log(const char *path, bool *readable, bool *created, OsFileInfo *info,
                    long long until_ms, const unsigned long long *fit_dev = nullptr);

// How long an event waits for the log's lock at most: a line that cannot
// have it goes unlogged, as when the log cannot be written.
constexpr long long LOG_LOCK_WAIT_MS = 5000;

#endif
