// SPDX-License-Identifier: BSD-2-Clause
// A request taken back. In this file:
//   - the walk over the batch file's lines, which counts the request's
//     lines or copies the file without some of them;
//   - the new form's file, given the batch file's mode, owner and group;
//   - withdraw_request: the decision from the history, and the order of
//     its steps.
#include "withdraw.h"

#include "../base/restore_line.h"
#include "../base/text.h"
#include "../platform/platform.h"
#include "batch_file.h"

#include <cerrno>
#include <cstring>

// Bytes of the batch file read at a time.
constexpr size_t WITHDRAW_BLOCK = 16 * 1024;

// The walk over the batch file, a line at a time: each line of the
// request is counted and, while drop is above 0, left out of the copy (out
// -1: nothing is copied).
struct LineWalk {
    const DoorConfig *cfg;
    const RequestKey *key;
    int out;
    char line[RESTORE_LINE_SIZE];  // the line so far, when it may be a request
    size_t len;
    bool long_line;  // the line so far is longer than any request: it passes as it is
    long found;      // the request's lines seen
    long drop;       // of those, how many more to leave out
    bool ok;
};

static void copy_out(LineWalk *w, const char *bytes, size_t n)
{
    w->ok = w->ok && (w->out < 0 || n == 0 || append_whole(w->out, "", 0, bytes, n));
}

// The line in w ended (with its LF, or at the file's end).
static void end_line(LineWalk *w)
{
    if (!w->long_line) {
        size_t text = w->len;
        while (text > 0 && (w->line[text - 1] == '\n' || w->line[text - 1] == '\r'))
            text--;
        RequestKey k;
        request_key(w->cfg, w->line, text, &k);
        bool ours = text > 0 && k.len == w->key->len && memcmp(k.text, w->key->text, k.len) == 0;
        w->found += ours ? 1 : 0;
        if (ours && w->drop > 0)
            w->drop--;
        else
            copy_out(w, w->line, w->len);
    }
    w->len = 0;
    w->long_line = false;
}

static void walk_bytes(LineWalk *w, const char *p, size_t n)
{
    for (size_t at = 0; at < n;) {
        const char *lf = static_cast<const char *>(memchr(p + at, '\n', n - at));
        size_t end = lf != nullptr ? static_cast<size_t>(lf - p) + 1 : n;
        size_t piece = end - at;
        if (!w->long_line && w->len + piece > sizeof w->line) {
            copy_out(w, w->line, w->len);  // no request is this long
            w->long_line = true;
        }
        if (w->long_line)
            copy_out(w, p + at, piece);
        else {
            memcpy(w->line + w->len, p + at, piece);
            w->len += piece;
        }
        if (lf != nullptr)
            end_line(w);
        at = end;
    }
}

// Walks the batch file fd (size bytes): counts the request's lines into
// *found and, with out not -1, copies the file into out less drop of
// them. False when it could not.
static bool walk_batch(const DoorConfig *cfg, const RequestKey *key, int fd, long long size,
                       int out, long drop, long *found)
{
    char block[WITHDRAW_BLOCK];
    LineWalk w = {cfg, key, out, {}, 0, false, 0, drop, true};
    for (long long at = 0; w.ok && at < size;) {
        size_t want = size - at < static_cast<long long>(sizeof block)
                          ? static_cast<size_t>(size - at)
                          : sizeof block;
        long got = os_pread(fd, block, want, at);
        if (got <= 0) {
            if (got == 0)
                errno = EIO;  // shorter than it was under the lock
            return false;
        }
        walk_bytes(&w, block, static_cast<size_t>(got));
        at += got;
    }
    if (w.len > 0 || w.long_line)
        end_line(&w);
    *found = w.found;
    return w.ok;
}

bool withdrawal_file(const char *host, char *fresh)
{
    size_t len = strlen(host);
    if (len + sizeof ".WDR" > HOST_PATH_SIZE)
        return false;
    copy_text(fresh, HOST_PATH_SIZE, host, len);
    append_text(fresh, HOST_PATH_SIZE, ".WDR");
    return true;
}

const char *withdrawal_leftover(const char *host, char *fresh)
{
    OsFileInfo st;
    if (!withdrawal_file(host, fresh) || !os_lstat(fresh, &st))
        return nullptr;
    if (st.regular && !st.symlink)
        return "is left by a withdrawal cut short: the batch file stands as it was, and the "
               "next withdrawal removes it";
    return "is not a plain file: every withdrawal is refused until it is removed";
}

// Makes the new form's file fresh, given the mode, owner and group of the
// batch file (like). A stale one, left by a door killed halfway, is
// removed first: under the lock it is nobody else's. Returns its
// descriptor, or -1 with errno set.
static int make_new_form(const char *fresh, const OsFileInfo *like)
{
    OsFileInfo stale;
    if (os_lstat(fresh, &stale)) {
        if (!stale.regular || stale.symlink) {
            errno = stale.directory ? EISDIR : EEXIST;  // not ours to remove
            return -1;
        }
        if (!os_remove(fresh))
            return -1;
    }
    bool readable;
    int out = os_open_append(fresh, true, &readable);
    if (out < 0)
        return -1;
    if (!os_copy_owner(out, like)) {
        int why = errno;
        (void)os_close(out);   // nothing written
        (void)os_remove(fresh);
        errno = why;
        return -1;
    }
    return out;
}

// Writes the batch file fd (named host, as held) anew less drop of the
// request's lines, and puts it in its place once hook has logged the
// withdrawal. False, with errno and failed_path set, when it could not.
static bool rewrite_without(const DoorConfig *cfg, const RequestKey *key, int fd,
                            const char *host, const LockedBatch *held, long drop,
                            const char *log, const WithdrawHook *hook, char *failed_path)
{
    char fresh[HOST_PATH_SIZE];
    OsFileInfo like;
    copy_text(failed_path, HOST_PATH_SIZE, host, strlen(host));
    if (!os_fstat(fd, &like))
        return false;
    if (held->links > 1) {
        errno = EMLINK;  // the file's other names would keep the line
        return false;
    }
    if (!withdrawal_file(host, fresh)) {
        errno = ENAMETOOLONG;
        return false;
    }
    int out = make_new_form(fresh, &like);
    if (out < 0) {
        copy_text(failed_path, HOST_PATH_SIZE, fresh, strlen(fresh));
        return false;
    }
    long found;
    bool ok = walk_batch(cfg, key, fd, held->size, out, drop, &found) && os_sync(out);
    int why = errno;
    ok = os_close(out) && ok;
    why = ok ? why : errno;
    if (!ok)
        copy_text(failed_path, HOST_PATH_SIZE, fresh, strlen(fresh));
    // Logged before the rename: a kill between leaves a line that runs
    // for a caller who took it back, never a request gone that the log
    // says waits.
    bool logged = ok && hook->log(hook->ctx);
    if (ok && !logged) {
        why = errno;
        copy_text(failed_path, HOST_PATH_SIZE, log, strlen(log));
    }
    ok = logged && os_replace(fresh, host);
    if (logged && !ok)
        why = errno;
    // Renamed, the new form stands: a folder that cannot be synced may
    // bring the old one back after a crash, which only runs the line for
    // a caller who took it back.
    if (ok)
        (void)os_sync_parent(host);
    if (!ok) {
        (void)os_remove(fresh);  // the batch file stands as it was
        errno = why;
    }
    return ok;
}

WithdrawResult withdraw_request(const DoorConfig *cfg, const char *log, const Caller *who,
                                const char *line, size_t len, const WithdrawHook *hook,
                                long long lock_until, char *failed_path)
{
    char host[HOST_PATH_SIZE];
    LockedBatch held;
    RequestKey key;
    request_key(cfg, line, len, &key);
    int fd = open_locked_batch(cfg->BATCH, false, host, sizeof host, &held, lock_until);
    copy_text(failed_path, HOST_PATH_SIZE, host, strlen(host));
    if (fd < 0 && errno != ENOENT)
        return WITHDRAW_FAILED;
    if (fd >= 0 && !held.locked) {
        int why = errno;
        (void)os_close(fd);  // only read from
        errno = why;
        return WITHDRAW_FAILED;
    }
    RequestStanding s;
    WithdrawResult result = WITHDRAW_FAILED;
    long found = 0;
    bool history = request_standing(cfg, log, who, line, len, &s) || errno == ENOENT;
    if (!history)
        copy_text(failed_path, HOST_PATH_SIZE, log, strlen(log));
    bool read = history && (fd < 0 || walk_batch(cfg, &key, fd, held.size, -1, 0, &found));
    if (!read) {
        // failed_path names what could not be read
    } else if (s.mine.queued == 0) {
        result = s.mine.in_run > 0 ? WITHDRAW_IN_RUN : WITHDRAW_NOT_WAITING;
    } else if (found == 0) {
        // The log says it waits and the file holds none: a take that
        // logged no run (voltriev-queue --take) has it.
        result = WITHDRAW_IN_RUN;
    } else {
        // One line serves every caller who asked: another's stays.
        long drop = s.others_queued > 0 ? found - 1 : found;
        bool ok = drop == 0 ? hook->log(hook->ctx)
                            : rewrite_without(cfg, &key, fd, host, &held, drop, log, hook,
                                              failed_path);
        if (!ok && drop == 0)
            copy_text(failed_path, HOST_PATH_SIZE, log, strlen(log));
        result = ok ? WITHDRAWN : WITHDRAW_FAILED;
    }
    int why = errno;
    if (fd >= 0)
        (void)os_close(fd);  // only read from; drops the lock
    errno = why;
    return result;
}
