// SPDX-License-Identifier: BSD-2-Clause
#include "batch_file.h"

#include "../base/restore_line.h"
#include "../base/hostpath.h"
#include "../base/shared_fs.h"
#include "../base/text.h"
#include "../platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstring>

// Bytes of the batch file's end read before a line is added: a Ctrl-Z run
// and the whole of a restore line cut short fit.
constexpr size_t BATCH_TAIL_SIZE = 512;
static_assert(BATCH_TAIL_SIZE >= RESTORE_LINE_SIZE);

// A pause between tries of a path that was moved aside or served a stale
// handle, so that a wait costs no processor.
constexpr long long BATCH_RETRY_PAUSE_MS = 5;

size_t batch_data_end(const char *bytes, size_t len)
{
    while (len > 0 && static_cast<unsigned char>(bytes[len - 1]) == CTRL_Z)
        len--;
    return len;
}

size_t batch_tail_start(const char *bytes, size_t end)
{
    const char *lf = find_last(bytes, '\n', end);
    return lf == nullptr ? 0 : static_cast<size_t>(lf - bytes) + 1;
}

// Where the end of the batch file stands before a line is added.
struct BatchEnd {
    long long end;        // bytes kept: the file less a trailing Ctrl-Z run
    unsigned char last;   // the last byte kept (LF when end is 0)
    long long tail;       // where an unterminated last line starts
    bool torn;            // that line may be a restore line cut short
};

// Reads the end of the file fd of size bytes: its trailing Ctrl-Z run and
// its unterminated last line. False when the file cannot be read.
static bool find_batch_end(const DoorConfig *cfg, int fd, long long size, BatchEnd *found)
{
    char win[BATCH_TAIL_SIZE];
    size_t kept = 0;
    BatchEnd at = {size, '\n', size, false};

    while (at.end > 0) {
        size_t want = at.end < static_cast<long long>(sizeof win) ? static_cast<size_t>(at.end)
                                                                  : sizeof win;
        long long from = at.end - static_cast<long long>(want);
        if (os_pread(fd, win, want, from) != static_cast<long>(want))
            return false;
        kept = batch_data_end(win, want);
        at.end = from + static_cast<long long>(kept);
        if (kept > 0)
            break;
    }
    at.tail = at.end;
    if (at.end > 0) {
        at.last = static_cast<unsigned char>(win[kept - 1]);
        size_t start = batch_tail_start(win, kept);
        long long win_from = at.end - static_cast<long long>(kept);
        // A last line longer than the window is no restore line cut short.
        if (start > 0 || win_from == 0) {
            at.tail = win_from + static_cast<long long>(start);
            at.torn = is_torn_restore_line(cfg, win + start, kept - start);
        }
    }
    *found = at;
    return true;
}

// Turns the torn last line at offset tail of the file held (as locked,
// named host) into a DOS label, durably: one byte written in place and
// synced. False when that cannot be done.
static bool disarm_tail(const char *host, const LockedBatch *held, long long tail)
{
    OsFileInfo info;

    int fd = os_open_write(host);
    if (fd < 0)
        return false;
    bool ok = os_fstat(fd, &info) && info.dev == held->dev && info.ino == held->ino &&
              os_pwrite(fd, ":", 1, tail) == 1 && os_sync(fd);
    // The sync above settled the byte's fate.
    (void)os_close(fd);
    return ok;
}

// True when the path host still names the file held: the sysop may have
// moved the file aside before the lock was had. The name itself is looked
// at, so a link put in its place is not taken for the file.
static bool still_named(const LockedBatch *held, const char *host)
{
    OsFileInfo named;

    return os_lstat(host, &named) && held->dev == named.dev && held->ino == named.ino;
}

// Whether a failed open or lock (errno err) of the batch path is tried
// again: another node made the file first, or a shared file system served
// a handle that went stale.
static bool try_again(int err)
{
    return err == EEXIST || err == OS_ESTALE;
}

int open_locked_batch(const char *batch, bool for_append, char *host, size_t size,
                      LockedBatch *got, long long lock_until, const unsigned long long *fit_dev)
{
    // Tries end at the caller's bound, never after a count: each try that
    // fails is a take or a file system that came first. Without a bound
    // the lock is still waited for by looking again, never blocked on: a
    // blocking lock on a shared file system hands over only after a second.
    long long until = lock_until >= 0 ? lock_until : LLONG_MAX;
    int why = EAGAIN;
    for (bool first = true; first || os_now_ms() < until; first = false) {
        if (!first)
            os_sleep_ms(BATCH_RETRY_PAUSE_MS);
        got->created = false;
        got->readable = true;
        int fd = for_append ? open_dos_append(batch, host, size, &got->created, &got->readable)
                            : open_dos_read(batch, host, size, false);
        if (fd < 0 && try_again(errno)) {
            why = errno;
            continue;
        }
        if (fd < 0)
            return -1;
        got->locked = os_lock(fd, until);
        if (!got->locked && errno == ETIMEDOUT) {
            // Nothing was written through it; a file this door made is
            // left, as its lock's holder may be filing into it.
            (void)os_close(fd);
            errno = ETIMEDOUT;
            return -1;
        }
        OsFileInfo info;
        if ((!got->locked && errno == OS_ESTALE) || !os_fstat(fd, &info)) {
            why = errno;
            (void)os_close(fd);  // nothing was written through it
            if (try_again(why))
                continue;
            errno = why;
            return -1;
        }
        if (!info.regular) {
            (void)os_close(fd);  // nothing was written through it
            errno = info.directory ? EISDIR : ENODEV;
            return -1;
        }
        if ((fit_dev == nullptr || *fit_dev != info.dev) && !fs_fit_for_shared_file(fd, host)) {
            // Nothing was written through it; a file this call made stays
            // empty, as another door may have opened it meanwhile.
            (void)os_close(fd);
            errno = OS_ESTALE_FS;
            return -1;
        }
        got->size = info.size;
        got->dev = info.dev;
        got->ino = info.ino;
        got->links = info.links;
        if (!got->locked || still_named(got, host))
            return fd;
        why = EAGAIN;
        (void)os_close(fd);  // nothing was written through it
    }
    errno = why;
    return -1;
}

// Adds line (len bytes) to the batch file fd, opened as host and locked by
// this door (or not lockable at all). Returns true when the line is whole
// and durable in the file; otherwise the file is as it was, less a Ctrl-Z
// run or the arming of a torn last line, and removed if this door made it.
static bool add_line_locked(const DoorConfig *cfg, int fd, const LockedBatch *got,
                            const char *host, const char *line, size_t len, BatchMark *mark,
                            const FiledHook *hook)
{
    BatchEnd at = {got->size, 0, got->size, false};

    bool as_left = mark != nullptr && mark->set && got->locked && mark->dev == got->dev &&
                   mark->ino == got->ino && mark->size == got->size;
    if (as_left)
        at.last = mark->last;
    // A write-only file's end cannot be seen: a line end goes first.
    bool known = as_left || !got->readable || find_batch_end(cfg, fd, got->size, &at);
    // A Ctrl-Z left standing would hide the line from DOS.
    bool ready = known && (at.end == got->size || os_truncate(fd, at.end));
    ready = ready && (!at.torn || disarm_tail(host, got, at.tail));
    // A blank line is harmless to DOS; a line glued to the last one is not.
    bool sep = at.end > 0 && (!got->readable || at.last != '\n');
    size_t want = (sep ? 2 : 0) + len;
    // Under the lock a write that comes up short is tried on, which tells
    // the real reason when it fails; without one another door's line could
    // come between, and a short write is a failure.
    bool put = ready && (got->locked ? append_whole(fd, "\r\n", sep ? 2 : 0, line, len)
                                     : os_append2(fd, "\r\n", sep ? 2 : 0, line, len) ==
                                           static_cast<long>(want));
    bool ok = put && os_sync(fd) && (!got->created || os_sync_parent(host));
    if (!ok && ready)
        (void)os_truncate(fd, at.end);  // when even this fails, the next door disarms it
    if (mark != nullptr) {
        // Only a locked file's end stays as this door left it.
        *mark = BatchMark{ok && got->locked && got->readable && len > 0, got->dev, got->ino,
                          at.end + static_cast<long long>(want),
                          static_cast<unsigned char>(len > 0 ? line[len - 1] : '\n')};
    }
    // A file this door made stays only with a line in it. Another door may
    // have filed into it before this one had the lock: then it is kept.
    if (!ok && got->created && at.end == 0 && got->locked)
        (void)os_remove(host);
    if (ok && hook != nullptr)
        hook->filed(hook->ctx);
    // A successful sync has reported what the file system could not store
    // (NFS included); the close only drops the lock.
    (void)os_close(fd);
    return ok;
}

// Lets go of the batch file fd (named host, as got) with nothing written
// through it; a file this call made, and no other door filed into, goes.
static void leave_unwritten(int fd, const LockedBatch *got, const char *host)
{
    if (got->created && got->locked && got->size == 0)
        (void)os_remove(host);  // when even this fails, an empty batch file is harmless
    (void)os_close(fd);         // nothing was written through it
}

AppendResult append_batch_line(const DoorConfig *cfg, const char *line, size_t len,
                               BatchMark *mark, const FiledHook *hook, long long lock_until,
                               const BatchCheck *check)
{
    char host[HOST_PATH_SIZE];
    LockedBatch got;

    if (os_stop_requested())
        return APPEND_STOPPED;
    os_hold_stops(true);
    // Without a lock (ENOLCK) the mends and the rollback still hold for
    // this door alone.
    // The file system of the file this door last filed into was judged then.
    const unsigned long long *fit_dev = mark != nullptr && mark->set ? &mark->dev : nullptr;
    int fd = open_locked_batch(cfg->BATCH, true, host, sizeof host, &got, lock_until, fit_dev);
    AppendResult result = APPEND_FAILED;
    if (fd >= 0 && !got.locked && os_stop_requested()) {
        // Unlocked, a file this door made may already hold another's line:
        // it is left as it is.
        (void)os_close(fd);  // nothing was written through it
        result = APPEND_STOPPED;
    } else if (fd >= 0 && check != nullptr && !check->ready(check->ctx, fd, got.size, got.readable && got.locked, &line, &len)) {
        leave_unwritten(fd, &got, host);
        result = APPEND_REFUSED;
    } else if (fd >= 0 && len == 0) {
        leave_unwritten(fd, &got, host);
        result = APPEND_FILED;
    } else if (fd >= 0) {
        result = add_line_locked(cfg, fd, &got, host, line, len, mark, hook) ? APPEND_FILED
                                                                        : APPEND_FAILED;
    }
    os_hold_stops(false);
    return result;
}
