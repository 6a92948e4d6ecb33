// SPDX-License-Identifier: BSD-2-Clause
#include "rotate_log.h"

#include "../base/hostpath.h"
#include "../base/text.h"
#include "../log/request_history.h"
#include "../log/request_log.h"
#include "../platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Exit statuses, as the queue tool's.
constexpr int ROTATED = 0;
constexpr int NOT_ROTATED = 2;

int fail(const char *what, const std::string &path)
{
    fprintf(stderr, "voltriev-queue: %s %s: %s\n", what, path.c_str(), lock_error_text(errno));
    return NOT_ROTATED;
}

// The second read of the log: the lines to keep copied out, in order,
// and each filing of the last day that is not among them kept as a
// counted event, so that a caller's day of filings counts the same after
// the rotation.
struct OwedCopy {
    const std::vector<long> *keep;
    size_t next;       // the index in keep of the next line to copy
    long at;           // the line's number, counted as the history counts them
    long long since;   // the start of the day counted, in seconds since 1970
    long counted;      // filings kept for the day's count
    std::string fresh;
};

// The len bytes at text as a counted event when they are a filing (or a
// counted event) of a caller the log tells apart, made after c->since.
bool count_of_day(OwedCopy *c, const char *text, size_t len)
{
    LogEntry e;
    CallerKey key;
    if (c->since < 0 || !parse_log_line(text, len, &e) || !caller_key(&e.caller, &key) ||
        (strcmp(e.event, LOG_FILED) != 0 && strcmp(e.event, LOG_COUNTED) != 0) ||
        utc_stamp_seconds(e.time, strlen(e.time)) <= c->since)
        return false;
    size_t tab[6];
    if (split_log_tabs(text, len, tab, 6) != 6)
        return false;
    // TIME, NODE, USER and NAME as they stand; the event counted, no
    // detail, and the line.
    c->fresh.append(text, tab[3] + 1);
    c->fresh += LOG_COUNTED;
    c->fresh += "\t\t";
    c->fresh.append(text + tab[5] + 1, len - tab[5] - 1);
    c->fresh += '\n';
    c->counted++;
    return true;
}

bool copy_owed(const char *text, size_t len, void *ctx)
{
    OwedCopy *c = static_cast<OwedCopy *>(ctx);
    long at = c->at++;
    if (c->next < c->keep->size() && (*c->keep)[c->next] == at) {
        c->fresh.append(text, len);
        c->fresh += '\n';
        c->next++;
        return true;
    }
    (void)count_of_day(c, text, len);
    return true;
}

// The rotation under the lock held on fd (the log at path).
int rotate(const DoorConfig &cfg, int fd, const std::string &path, const std::string &old)
{
    RequestHistory h;
    if (!read_history_fd(cfg, fd, &h))
        return fail("cannot read", path);
    std::vector<long> keep = owed_lines(h);
    h = RequestHistory{};  // its memory is not needed for the copy
    char now[OS_STAMP_SIZE];
    long long since = os_utc_stamp(now) ? utc_stamp_seconds(now, strlen(now)) : -1;
    OwedCopy c = {&keep, 0, 0, since >= 0 ? since - 24 * 60 * 60 : -1, 0, std::string()};
    if (!scan_log_fd(fd, copy_owed, &c))
        return fail("cannot read", path);
    // Written before anything moves: a full disk leaves the log as it was.
    std::string next = path + ".new";
    if (os_exists(next.c_str()) && !os_remove(next.c_str()))
        return fail("cannot remove", next);
    if (!write_new_file(next.c_str(), c.fresh.data(), c.fresh.size()))
        return fail("cannot write", next);
    // The old log keeps its name until the new one stands in its place,
    // so that a door always finds a log at the path; a door waiting for
    // the lock meanwhile sees the path name another file, and opens that.
    if (!os_link_new(path.c_str(), old.c_str())) {
        int why = errno;
        (void)os_remove(next.c_str());  // never in place
        errno = why;
        return fail(("cannot give " + path + " the name").c_str(), old);
    }
    if (!os_replace(next.c_str(), path.c_str()) || !os_sync_parent(path.c_str())) {
        int why = errno;
        (void)os_remove(old.c_str());   // back to one name: the log as it was
        (void)os_remove(next.c_str());
        errno = why;
        return fail("cannot put the new log in place at", path);
    }
    if (!os_sync_parent(old.c_str()))
        return fail("cannot sync the folder of", old);
    printf("Moved the request log %s to %s; the new log starts with the %zu of its %ld lines "
           "that callers are still owed",
           path.c_str(), old.c_str(), c.next, c.at);
    if (c.counted > 0)
        printf(", and %ld %s of the last 24 hours kept for the callers' counts", c.counted,
               c.counted == 1 ? "filing" : "filings");
    printf(".\n");
    return ROTATED;
}

}  // namespace

int rotate_request_log(const DoorConfig &cfg, const char *log, const char *old,
                       long long lock_until)
{
    if (os_exists(old)) {
        fprintf(stderr, "voltriev-queue: %s exists already; the log was not moved\n", old);
        return NOT_ROTATED;
    }
    bool readable, created;
    OsFileInfo info;
    int fd = open_locked_log(log, &readable, &created, &info, lock_until);
    if (fd < 0)
        return fail("cannot open the request log", log);
    if (!readable) {
        (void)os_close(fd);  // nothing written
        errno = EACCES;
        return fail("cannot read", log);
    }
    int status = rotate(cfg, fd, log, old);
    (void)os_close(fd);  // only read from; this drops the lock
    return status;
}
