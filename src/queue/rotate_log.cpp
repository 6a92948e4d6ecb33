// SPDX-License-Identifier: BSD-2-Clause
#include "rotate_log.h"

#include "../base/hostpath.h"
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

// The second read of the log: the lines to keep copied out, in order.
struct Copy {
    const std::vector<long> *keep;
    size_t next;   // the index in keep of the next line to copy
    long at;       // the line's number, counted as the history counts them
    std::string fresh;
};

bool copy_owed(const char *text, size_t len, void *ctx)
{
    Copy *c = static_cast<Copy *>(ctx);
    long at = c->at++;
    if (c->next < c->keep->size() && (*c->keep)[c->next] == at) {
        c->fresh.append(text, len);
        c->fresh += '\n';
        c->next++;
    }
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
    Copy c = {&keep, 0, 0, std::string()};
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
           "that callers are still owed.\n",
           path.c_str(), old.c_str(), c.next, c.at);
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
