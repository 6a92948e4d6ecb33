// SPDX-License-Identifier: BSD-2-Clause
#include "request_log.h"

#include "../base/shared_fs.h"

#include "../base/hostpath.h"
#include "../base/text.h"
#include "../platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// Room for one log line: the fields escaped at 4 bytes a byte at most.
// A line written is never longer than one read back whole.
constexpr size_t LOG_LINE_SIZE = LOG_READ_LINE_SIZE;

// Appends text to line (n bytes so far, size bytes), each control byte, a
// backslash and each byte above 126 as \xNN, cut to fit. Returns the new
// length.
static size_t add_escaped(char *line, size_t n, size_t size, const char *text)
{
    return n + escape_text(line + n, size - n, text, strlen(text), true);
}

// Appends the USER field of caller c and a tab: his key escaped, or -
// when he has none (a key that is itself "-" is written escaped).
static size_t add_user(char *line, size_t n, size_t size, const Caller *c)
{
    if (c->user[0] == '\0')
        n = copy_literal(line + n, size - n, "-") + n;
    else if (strcmp(c->user, "-") == 0)
        n = copy_literal(line + n, size - n, "\\x2D") + n;
    else
        n = add_escaped(line, n, size, c->user);
    return copy_literal(line + n, size - n, "\t") + n;
}

// Appends a number, or - when it is unknown (negative), and a tab.
static size_t add_number(char *line, size_t n, size_t size, long v)
{
    char text[24];
    if (v < 0)
        copy_literal(text, sizeof text, "-");
    else
        snprintf(text, sizeof text, "%ld", v);
    n = copy_text(line + n, size - n, text, strlen(text)) + n;
    return copy_literal(line + n, size - n, "\t") + n;
}

static bool write_event(RequestLog *log, const char *event, const char *detail,
                        const char *line);

// Times the appender opens the log again at once when its path has moved
// on to another file (a rotation) while it waited for the lock, or a shared
// file system served a stale handle; after these it goes on trying, a
// pause apart, until its bound.
constexpr int LOG_REOPENS = 8;
constexpr long long LOG_RETRY_PAUSE_MS = 5;

bool log_event(RequestLog *log, const char *event, const char *detail, const char *line)
{
    if (write_event(log, event, detail, line))
        return true;
    if (log->failed_errno == 0)
        log->failed_errno = errno != 0 ? errno : EIO;
    return false;
}

int open_locked_log(const char *path, bool *readable, bool *created, OsFileInfo *info,
                    long long until_ms, const unsigned long long *fit_dev)
{
    for (int tries = 0;; tries++) {
        *created = false;
        int fd = os_open_append(path, false, readable);
        if (fd < 0 && errno == ENOENT) {
            fd = os_open_append(path, true, readable);
            *created = fd >= 0;
            if (fd < 0 && errno == EEXIST)
                fd = os_open_append(path, false, readable);  // another door made it
        }
        int why = errno;
        bool ok = fd >= 0 && os_lock(fd, until_ms) && os_fstat(fd, info) && info->regular;
        if (!ok && fd >= 0) {
            why = errno;
            if (os_fstat(fd, info) && !info->regular)
                why = ENODEV;
            (void)os_close(fd);  // nothing was written through it
        }
        if (ok && (fit_dev == nullptr || *fit_dev != info->dev) &&
            !fs_fit_for_shared_file(fd, path)) {
            (void)os_close(fd);  // nothing was written through it; an empty log is harmless
            errno = OS_ESTALE_FS;
            return -1;
        }
        if (ok) {
            OsFileInfo now;
            if (os_lstat(path, &now) && now.dev == info->dev && now.ino == info->ino)
                return fd;
            (void)os_close(fd);  // nothing was written through it; drops the lock
            why = EBUSY;  // the path moved to another file
        }
        // A moved path or a stale handle is tried again, up to the bound;
        // any other failure ends it.
        bool again = why == EBUSY || why == OS_ESTALE;
        if (!again || (tries >= LOG_REOPENS && os_now_ms() >= until_ms)) {
            errno = why;
            return -1;
        }
        if (tries >= LOG_REOPENS)
            os_sleep_ms(LOG_RETRY_PAUSE_MS);
    }
}

// Appends the event's line to the log: log_event without the bookkeeping.
static bool write_event(RequestLog *log, const char *event, const char *detail,
                        const char *line)
{
    char text[LOG_LINE_SIZE];
    char stamp[OS_STAMP_SIZE];

    if (!os_utc_stamp(stamp))
        copy_literal(stamp, sizeof stamp, "-");
    size_t n = copy_text(text, sizeof text, stamp, strlen(stamp));
    n = copy_literal(text + n, sizeof text - n, "\t") + n;
    n = add_number(text, n, sizeof text, log->caller.node);
    n = add_user(text, n, sizeof text, &log->caller);
    const char *fields[] = {log->caller.name, event, detail};
    for (const char *f : fields) {
        n = add_escaped(text, n, sizeof text, f);
        n = copy_literal(text + n, sizeof text - n, "\t") + n;
    }
    n = add_escaped(text, n, sizeof text - 1, line);
    text[n++] = '\n';

    bool readable;
    bool created;
    OsFileInfo info;
    // A door may hold the batch file's lock meanwhile: the log's is waited
    // for a little only.
    // The file system of the log this door last wrote was judged then.
    const unsigned long long *fit_dev = log->fit_known ? &log->fit_dev : nullptr;
    int fd = open_locked_log(log->path, &readable, &created, &info,
                             os_now_ms() + LOG_LOCK_WAIT_MS, fit_dev);
    if (fd < 0)
        return false;
    // A last line left without its end (a writer cut off mid-line) is
    // ended first, so that it cannot swallow this event.
    char last = '\n';
    if (info.size > 0 && readable && os_pread(fd, &last, 1, info.size - 1) != 1)
        last = '\n';  // cannot be read: left as it is
    // One write of the whole line under the lock: the lines of several
    // doors never mix. A line cut short is taken back.
    size_t lead = last == '\n' ? 0 : 1;
    bool ok = append_whole(fd, "\n", lead, text, n) && os_sync(fd) &&
              (!created || os_sync_parent(log->path));
    int why = errno;
    if (!ok)
        (void)os_truncate(fd, info.size);  // when even this fails, nothing can
    log->fit_known = ok;
    log->fit_dev = info.dev;
    // The sync above settled the line's fate.
    (void)os_close(fd);
    errno = why;
    return ok;
}

bool sysop_note(RequestLog *log, const char *what, const char *path, const char *reason,
                bool in_log)
{
    char said[LOG_LINE_SIZE];  // what: path: reason
    copy_text(said, sizeof said, what, strlen(what));
    const char *parts[] = {": ", path, ": ", reason};
    for (const char *part : parts)
        append_text(said, sizeof said, part);
    int fd = log->caller_fd;
    if (!log->quiet && !os_is_char_device(2) && (fd < 0 || !os_same_file(2, fd))) {
        char text[4 * LOG_LINE_SIZE + 64];
        int n = log->caller.node >= 0
                    ? snprintf(text, sizeof text, "voltriev: node %ld: ", log->caller.node)
                    : snprintf(text, sizeof text, "voltriev: ");
        // Host paths and reasons may hold any byte: none reaches the
        // sysop's terminal as it is.
        size_t len = static_cast<size_t>(n);
        len += escape_text(text + len, sizeof text - len - 1, said, strlen(said));
        copy_literal(text + len, sizeof text - len, "\n");
        // Standard error may be gone: there is nobody else to tell then.
        (void)put_plain(2, text);
    }
    if (!in_log || log->path == nullptr)
        return true;
    return log_event(log, LOG_NOTE, said, "");
}

bool read_log_number(const char *text, size_t len, long *v)
{
    if (len == 1 && text[0] == '-') {
        *v = -1;
        return true;
    }
    long long n = decimal_number(text, len, 999999999);
    if (n < 0)
        return false;
    *v = static_cast<long>(n);
    return true;
}

// Undoes the log's escaping of the len bytes at text into dst (size bytes,
// zero-terminated, cut to fit).
static void unescape_field(char *dst, size_t size, const char *text, size_t len)
{
    size_t n = 0;
    for (size_t i = 0; i < len && n + 1 < size; i++) {
        int escaped = log_escape_at(text, len, i);
        dst[n++] = escaped >= 0 ? static_cast<char>(escaped) : text[i];
        if (escaped >= 0)
            i += 3;
    }
    dst[n] = '\0';
}

bool read_log_user(const char *text, size_t len, char *user, size_t size)
{
    if (len == 0)
        return false;
    if (len == 1 && text[0] == '-')
        len = 0;
    unescape_field(user, size, text, len);
    return true;
}

size_t split_log_tabs(const char *text, size_t len, size_t *tab, size_t want)
{
    size_t found = 0;
    for (size_t at = 0; found < want && at < len; found++) {
        const char *t = static_cast<const char *>(memchr(text + at, '\t', len - at));
        if (t == nullptr)
            break;
        tab[found] = static_cast<size_t>(t - text);
        at = tab[found] + 1;
    }
    return found;
}

// The seven fields of one log line, as they stand in the file (escaped).
struct LogFields {
    const char *at[7];
    size_t len[7];
};

// Finds the fields of the len bytes at text, one log line without its LF.
// False when it is not seven fields.
static bool split_log_line(const char *text, size_t len, LogFields *f)
{
    size_t tab[6];
    if (split_log_tabs(text, len, tab, 6) != 6 || memchr(text + tab[5] + 1, '\t', len - tab[5] - 1) != nullptr)
        return false;
    size_t at = 0;
    for (int k = 0; k < 7; k++) {
        size_t end = k < 6 ? tab[k] : len;
        f->at[k] = text + at;
        f->len[k] = end - at;
        at = end + 1;
    }
    return true;
}

bool parse_log_line(const char *text, size_t len, LogEntry *e)
{
    LogFields f;
    if (!split_log_line(text, len, &f) || !read_log_number(f.at[1], f.len[1], &e->caller.node) ||
        !read_log_user(f.at[2], f.len[2], e->caller.user, sizeof e->caller.user) ||
        f.len[4] == 0 ||
        f.len[4] >= sizeof e->event)
        return false;
    copy_text(e->time, sizeof e->time, f.at[0], f.len[0]);
    unescape_field(e->caller.name, sizeof e->caller.name, f.at[3], f.len[3]);
    // A name or key that fills its room is taken as cut.
    e->caller.name_cut = e->caller.user_cut = false;
    e->caller.level = 0;
    copy_text(e->event, sizeof e->event, f.at[4], f.len[4]);
    unescape_field(e->detail, sizeof e->detail, f.at[5], f.len[5]);
    unescape_field(e->line, sizeof e->line, f.at[6], f.len[6]);
    return true;
}

bool scan_log_lines(const char *path, bool (*each)(const char *text, size_t len, void *ctx),
                    void *ctx)
{
    int fd = os_open_read(path, false);
    if (fd < 0)
        return false;
    bool ok = scan_log_fd(fd, each, ctx);
    int why = errno;
    (void)os_close(fd);  // only read from
    errno = why;
    return ok;
}

bool scan_log_fd(int fd, bool (*each)(const char *text, size_t len, void *ctx), void *ctx)
{
    static_assert(LOG_SCAN_BLOCK > LOG_READ_LINE_SIZE, "a whole line fits a block");
    char buf[LOG_SCAN_BLOCK];
    size_t have = 0;
    long long offset = 0;
    bool skipping = false;  // inside a line too long to read back

    for (;;) {
        long got = os_pread(fd, buf + have, sizeof buf - have, offset);
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        offset += got;
        have += static_cast<size_t>(got);
        size_t start = 0;
        for (;;) {
            const char *lf = static_cast<const char *>(memchr(buf + start, '\n', have - start));
            if (lf == nullptr)
                break;
            size_t end = static_cast<size_t>(lf - buf);
            if (!skipping && end - start < LOG_READ_LINE_SIZE && !each(buf + start, end - start, ctx))
                return true;
            skipping = false;
            start = end + 1;
        }
        if (have - start >= LOG_READ_LINE_SIZE) {
            skipping = true;  // no LF in room for a whole line: the line is left out
            have = 0;
            continue;
        }
        memmove(buf, buf + start, have - start);
        have -= start;
    }
}

// What scan_log hands each line to.
struct EntryScan {
    bool (*each)(const LogEntry *e, void *ctx);
    void *ctx;
};

static bool each_entry(const char *text, size_t len, void *ctx)
{
    EntryScan *s = static_cast<EntryScan *>(ctx);
    LogEntry e;
    return !parse_log_line(text, len, &e) || s->each(&e, s->ctx);
}

bool scan_log(const char *path, bool (*each)(const LogEntry *e, void *ctx), void *ctx)
{
    EntryScan s = {each, ctx};
    return scan_log_lines(path, each_entry, &s);
}
