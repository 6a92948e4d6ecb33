// SPDX-License-Identifier: BSD-2-Clause
#include "hostpath.h"

#include "../platform/platform.h"
#include "text.h"

#include <cerrno>
#include <cstring>

bool same_dos_name(const char *a, const char *b, size_t blen)
{
    size_t i = 0;

    for (; i < blen; i++) {
        unsigned char x = ascii_upper(static_cast<unsigned char>(a[i]));
        unsigned char y = ascii_upper(static_cast<unsigned char>(b[i]));
        if (x != y || x == '\0')
            return false;
    }
    return a[i] == '\0';
}

// A component looked for under another case: len bytes at name, and where
// to write the spelling found (room bytes).
struct CaseSearch {
    const char *name;
    size_t len;
    char *spelling;
    size_t room;
};

static bool take_same_name(const char *entry, void *ctx)
{
    CaseSearch *search = static_cast<CaseSearch *>(ctx);

    if (!same_dos_name(entry, search->name, search->len))
        return false;
    copy_text(search->spelling, search->room, entry, search->len);
    return true;
}

// Appends the component comp (len bytes) to host, which holds n bytes of
// the path resolved so far, spelt as it stands in the directory when it
// exists only under another case. Returns the new length, or 0 when the
// result does not fit.
static size_t add_component(char *host, size_t n, size_t size,
                            const char *comp, size_t len)
{
    if (n + len + 1 > size)
        return 0;
    copy_text(host + n, size - n, comp, len);
    bool dots = (len == 1 && comp[0] == '.') ||
                (len == 2 && comp[0] == '.' && comp[1] == '.');
    if (dots || os_exists(host))
        return n + len;

    // Look for the name under another case in the directory so far.
    host[n] = '\0';
    char dir_copy[HOST_PATH_SIZE];
    copy_text(dir_copy, sizeof dir_copy, n == 0 ? "." : host, n == 0 ? 1 : n);
    copy_text(host + n, size - n, comp, len);
    CaseSearch search = {comp, len, host + n, size - n};
    // A directory that cannot be read leaves the name as written.
    (void)os_scan_dir(dir_copy, take_same_name, &search);
    return n + len;
}

bool resolve_dos_path(const char *dos, char *host, size_t size)
{
    size_t n = 0;
    const char *p = dos;

    if (size == 0)
        return false;
    if (OS_DOS_PATHS)
        return copy_text(host, size, dos, strlen(dos)) == strlen(dos);
    host[0] = '\0';
    while (*p != '\0') {
        if (*p == '\\' || *p == '/') {
            if (n + 2 > size)
                return false;
            host[n++] = '/';
            host[n] = '\0';
            p++;
            continue;
        }
        size_t len = strcspn(p, "\\/");
        n = add_component(host, n, size, p, len);
        if (n == 0)
            return false;
        p += len;
    }
    return true;
}

// Writes dos into host (size bytes) with each backslash a slash. False, with
// errno ENAMETOOLONG, when it does not fit.
static bool plain_host_path(const char *dos, char *host, size_t size)
{
    size_t i = 0;

    for (; dos[i] != '\0' && i < size - 1; i++)
        host[i] = dos[i] == '\\' && !OS_DOS_PATHS ? '/' : dos[i];
    host[i] = '\0';
    if (dos[i] != '\0') {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

// Puts the case-blind spelling of dos into host, after an open of the
// spelling as written failed with errno. False when that cannot help.
static bool try_other_case(const char *dos, char *host, size_t size)
{
    if (OS_DOS_PATHS || (errno != ENOENT && errno != ENOTDIR))
        return false;
    if (!resolve_dos_path(dos, host, size)) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

const char *open_error_text(int err)
{
    return err == ENODEV ? "not a regular file" : strerror(err);
}

int open_dos_read(const char *dos, char *host, size_t size, bool follow)
{
    if (!plain_host_path(dos, host, size))
        return -1;
    int fd = os_open_read(host, follow);
    if (fd >= 0 || !try_other_case(dos, host, size))
        return fd;
    return os_open_read(host, follow);
}

int open_dos_read(const char *dos)
{
    char host[HOST_PATH_SIZE];

    return open_dos_read(dos, host, sizeof host);
}

int open_dos_append(const char *dos, char *host, size_t size, bool *created,
                    bool *readable)
{
    *created = false;
    if (!plain_host_path(dos, host, size))
        return -1;
    int fd = os_open_append(host, false, readable);
    if (fd < 0 && try_other_case(dos, host, size))
        fd = os_open_append(host, false, readable);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    // Another node may create it first: then EEXIST, and the caller tries
    // again.
    fd = os_open_append(host, true, readable);
    *created = fd >= 0;
    return fd;
}

bool write_new_file(const char *host, const char *text, size_t len)
{
    bool readable;
    int fd = os_open_append(host, true, &readable);
    if (fd < 0)
        return false;
    bool ok = true;
    for (size_t done = 0; ok && done < len;) {
        long put = os_append2(fd, "", 0, text + done, len - done);
        if (put == 0)
            errno = ENOSPC;  // a write that takes nothing: no room
        ok = put > 0;
        done += ok ? static_cast<size_t>(put) : 0;
    }
    ok = ok && os_sync(fd);
    int why = errno;
    ok = os_close(fd) && ok;
    if (!ok) {
        (void)os_remove(host);  // never left half written; the error is why's
        errno = why;
        return false;
    }
    return os_sync_parent(host);
}

// Writes the alen bytes at a and the blen at b at the end of fd. False when
// they did not go in whole, with errno the real reason: a write that comes
// up short is tried on, and the file system then tells why.
bool append_whole(int fd, const char *a, size_t alen, const char *b, size_t blen)
{
    long put = os_append2(fd, a, alen, b, blen);
    if (put < 0)
        return false;
    size_t done = static_cast<size_t>(put);
    while (done < alen + blen) {
        long more = done < alen ? os_append2(fd, a + done, alen - done, b, blen)
                                : os_append2(fd, "", 0, b + (done - alen), blen - (done - alen));
        if (more < 0)
            return false;
        if (more == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(more);
    }
    return true;
}

const char *lock_error_text(int err)
{
    if (err == OS_ESTALE_FS)
        return "its file system may show this machine stale names and sizes (voltriev-check "
               "says what to set)";
    return err == ETIMEDOUT ? "its lock was held by another too long" : strerror(err);
}
