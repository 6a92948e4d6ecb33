// SPDX-License-Identifier: BSD-2-Clause
#include "withdraw.h"

#include "../base/hostpath.h"
#include "../base/restore_line.h"
#include "../base/text.h"
#include "../platform/platform.h"

#include <cerrno>
#include <cstring>

// Bytes of the batch file read at a time.
constexpr size_t WITHDRAW_BLOCK = 16 * 1024;

// The copy of the batch file into its new file, a line at a time.
struct Copy {
    const DoorConfig *cfg;
    const RequestKey *key;
    int out;
    char line[RESTORE_LINE_SIZE];  // the line so far, when it may be a request
    size_t len;
    bool long_line;  // the line so far is longer than any request: it passes as it is
    bool removed;    // the request's line was left out
    bool ok;
};

static void put(Copy *c, const char *bytes, size_t n)
{
    c->ok = c->ok && (n == 0 || append_whole(c->out, "", 0, bytes, n));
}

// The line in c ended (with its LF, or at the file's end): copied, unless
// it is the first line of the request.
static void end_line(Copy *c)
{
    if (!c->long_line && !c->removed) {
        size_t text = c->len;
        while (text > 0 && (c->line[text - 1] == '\n' || c->line[text - 1] == '\r'))
            text--;
        RequestKey k;
        request_key(c->cfg, c->line, text, &k);
        if (text > 0 && k.len == c->key->len && memcmp(k.text, c->key->text, k.len) == 0) {
            c->removed = true;
            c->len = 0;
            return;
        }
    }
    if (!c->long_line)
        put(c, c->line, c->len);
    c->len = 0;
    c->long_line = false;
}

// Copies the n bytes at p, line by line.
static void copy_bytes(Copy *c, const char *p, size_t n)
{
    for (size_t at = 0; at < n;) {
        const char *lf = static_cast<const char *>(memchr(p + at, '\n', n - at));
        size_t end = lf != nullptr ? static_cast<size_t>(lf - p) + 1 : n;
        size_t piece = end - at;
        if (!c->long_line && c->len + piece > sizeof c->line) {
            put(c, c->line, c->len);  // no request is this long
            c->long_line = true;
        }
        if (c->long_line)
            put(c, p + at, piece);
        else {
            memcpy(c->line + c->len, p + at, piece);
            c->len += piece;
        }
        if (lf != nullptr)
            end_line(c);
        at = end;
    }
}

// Writes the batch file fd (size bytes) without the request's line into
// the new file out. False when it could not; *removed says whether the
// line was found.
static bool copy_without(const DoorConfig *cfg, const RequestKey *key, int fd, long long size,
                         int out, bool *removed)
{
    char block[WITHDRAW_BLOCK];
    Copy c = {cfg, key, out, {}, 0, false, false, true};
    for (long long at = 0; c.ok && at < size;) {
        size_t want = size - at < static_cast<long long>(sizeof block)
                          ? static_cast<size_t>(size - at)
                          : sizeof block;
        long got = os_pread(fd, block, want, at);
        if (got <= 0) {
            if (got == 0)
                errno = EIO;  // shorter than it was under the lock
            return false;
        }
        copy_bytes(&c, block, static_cast<size_t>(got));
        at += got;
    }
    if (c.len > 0 || c.long_line)
        end_line(&c);
    *removed = c.removed;
    return c.ok;
}

WithdrawResult withdraw_batch_line(const DoorConfig *cfg, const RequestKey *key,
                                   const FiledHook *hook, long long lock_until)
{
    char host[HOST_PATH_SIZE];
    LockedBatch held;
    int fd = open_locked_batch(cfg->BATCH, false, host, sizeof host, &held, lock_until);
    if (fd < 0)
        return errno == ENOENT ? WITHDRAW_GONE : WITHDRAW_FAILED;
    if (!held.locked) {
        int why = errno;
        (void)os_close(fd);  // only read from
        errno = why;
        return WITHDRAW_FAILED;
    }
    char fresh[HOST_PATH_SIZE];
    copy_text(fresh, sizeof fresh, host, strlen(host));
    bool room = strlen(host) + 4 < sizeof fresh;
    append_text(fresh, sizeof fresh, ".WDR");
    // One left by a door killed halfway: under the lock, nobody else's.
    if (room && os_exists(fresh))
        (void)os_remove(fresh);
    bool readable;
    int out = room ? os_open_append(fresh, true, &readable) : -1;
    if (out < 0) {
        int why = room ? errno : ENAMETOOLONG;
        (void)os_close(fd);  // only read from
        errno = why;
        return WITHDRAW_FAILED;
    }
    bool removed = false;
    bool ok = copy_without(cfg, key, fd, held.size, out, &removed) && os_sync(out);
    int why = errno;
    ok = os_close(out) && ok;
    if (ok && removed)
        ok = os_replace(fresh, host) && os_sync_parent(host);
    else
        why = ok ? why : errno;
    if (!ok || !removed)
        (void)os_remove(fresh);  // the batch file stands as it was
    if (ok && removed && hook != nullptr)
        hook->filed(hook->ctx);
    (void)os_close(fd);  // only read from; drops the lock
    if (!ok) {
        errno = why;
        return WITHDRAW_FAILED;
    }
    return removed ? WITHDRAWN : WITHDRAW_GONE;
}
