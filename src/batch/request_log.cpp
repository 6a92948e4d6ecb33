// SPDX-License-Identifier: BSD-2-Clause
#include "request_log.h"

#include "../base/text.h"
#include "../platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// Room for one log line: the fields escaped at 4 bytes a byte at most.
constexpr size_t LOG_LINE_SIZE = 4096;

// Appends text to line (n bytes so far, size bytes), each control byte, a
// backslash and each byte above 126 as \xNN, cut to fit. Returns the new
// length.
static size_t add_escaped(char *line, size_t n, size_t size, const char *text)
{
    return n + escape_text(line + n, size - n, text, strlen(text), true);
}

// Appends a number, or - when it is unknown (negative), and a tab.
static size_t add_number(char *line, size_t n, size_t size, long v)
{
    char text[24];
    if (v < 0)
        copy_text(text, sizeof text, "-", 1);
    else
        snprintf(text, sizeof text, "%ld", v);
    n = copy_text(line + n, size - n, text, strlen(text)) + n;
    return copy_text(line + n, size - n, "\t", 1) + n;
}

static bool write_event(const RequestLog *log, const char *event, const char *detail,
                        const char *line);

bool log_event(RequestLog *log, const char *event, const char *detail, const char *line)
{
    if (write_event(log, event, detail, line))
        return true;
    if (log->failed_errno == 0)
        log->failed_errno = errno != 0 ? errno : EIO;
    return false;
}

// Appends the event's line to the log: log_event without the bookkeeping.
static bool write_event(const RequestLog *log, const char *event, const char *detail,
                        const char *line)
{
    char text[LOG_LINE_SIZE];
    char stamp[OS_STAMP_SIZE];

    if (!os_utc_stamp(stamp))
        copy_text(stamp, sizeof stamp, "-", 1);
    size_t n = copy_text(text, sizeof text, stamp, strlen(stamp));
    n = copy_text(text + n, sizeof text - n, "\t", 1) + n;
    n = add_number(text, n, sizeof text, log->caller.node);
    n = add_number(text, n, sizeof text, log->caller.user);
    const char *fields[] = {log->caller.name, event, detail};
    for (const char *f : fields) {
        n = add_escaped(text, n, sizeof text, f);
        n = copy_text(text + n, sizeof text - n, "\t", 1) + n;
    }
    n = add_escaped(text, n, sizeof text - 1, line);
    text[n++] = '\n';

    bool readable;
    int fd = os_open_append(log->path, false, &readable);
    bool created = false;
    if (fd < 0 && errno == ENOENT) {
        fd = os_open_append(log->path, true, &readable);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST)
            fd = os_open_append(log->path, false, &readable);  // another door made it
    }
    if (fd < 0)
        return false;
    OsFileInfo info;
    if (!os_lock(fd) || !os_fstat(fd, &info) || !info.regular) {
        int why = errno;
        if (os_fstat(fd, &info) && !info.regular)
            why = ENODEV;
        (void)os_close(fd);  // nothing was written through it
        errno = why;
        return false;
    }
    // One write of the whole line under the lock: the lines of several
    // doors never mix. A line cut short is taken back.
    bool ok = os_append2(fd, "", 0, text, n) == static_cast<long>(n) && os_sync(fd) &&
              (!created || os_sync_parent(log->path));
    int why = errno;
    if (!ok)
        (void)os_truncate(fd, info.size);  // when even this fails, nothing can
    // The sync above settled the line's fate.
    (void)os_close(fd);
    errno = why;
    return ok;
}

bool sysop_note(RequestLog *log, const char *what, const char *path, const char *reason,
                bool in_log)
{
    char text[LOG_LINE_SIZE];
    char node[32];
    int fd = log->caller_fd;
    if (!os_is_char_device(2) && (fd < 0 || !os_same_file(2, fd))) {
        copy_text(text, sizeof text, "voltriev: ", 10);
        if (log->caller.node >= 0) {
            snprintf(node, sizeof node, "node %ld: ", log->caller.node);
            append_text(text, sizeof text, node);
        }
        // Host paths and reasons may hold any byte: none reaches the
        // sysop's terminal as it is.
        const char *parts[] = {what, ": ", path, ": ", reason};
        for (const char *part : parts) {
            size_t n = strlen(text);
            escape_text(text + n, sizeof text - n, part, strlen(part));
        }
        append_text(text, sizeof text, "\n");
        // Standard error may be gone: there is nobody else to tell then.
        (void)put_plain(2, text);
    }
    if (!in_log || log->path == nullptr)
        return true;
    copy_text(text, sizeof text, what, strlen(what));
    const char *parts[] = {": ", path, ": ", reason};
    for (const char *part : parts)
        append_text(text, sizeof text, part);
    return log_event(log, LOG_NOTE, text, "");
}
