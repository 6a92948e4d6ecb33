#include "platform.h"

#include "../door/text.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

// Set by the handler of the stop signals; read everywhere else.
static volatile sig_atomic_t stop_flag;

static const int STOP_SIGNALS[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};

static void on_stop(int)
{
    stop_flag = 1;
}

static void stop_set(sigset_t *set)
{
    sigemptyset(set);
    for (int sig : STOP_SIGNALS)
        sigaddset(set, sig);
}

bool os_start_process()
{
    struct sigaction ignore = {};
    struct sigaction stop = {};

    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // No SA_RESTART: a stop signal must cut a blocked read short.
    stop.sa_handler = on_stop;
    stop_set(&stop.sa_mask);
    if (sigaction(SIGPIPE, &ignore, nullptr) != 0 ||
        sigaction(SIGXFSZ, &ignore, nullptr) != 0)
        return false;
    for (int sig : STOP_SIGNALS) {
        if (sigaction(sig, &stop, nullptr) != 0)
            return false;
    }
    // A board may start the door with these held back; they must get through.
    sigset_t stops;
    stop_set(&stops);
    if (sigprocmask(SIG_UNBLOCK, &stops, nullptr) != 0)
        return false;
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0)
            continue;
        if (open("/dev/null", O_RDWR) != fd)
            return false;
    }
    return true;
}

bool os_stop_requested()
{
    return stop_flag != 0;
}

void os_hold_stops(bool hold)
{
    sigset_t stops;

    stop_set(&stops);
    // Cannot fail with a valid how and set.
    (void)sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &stops, nullptr);
}

int os_socket_line(long long handle)
{
    struct stat st;

    if (handle < 0 || handle > 65535)
        return -1;
    int fd = static_cast<int>(handle);
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
        return -1;
    return fd;
}

bool os_is_char_device(int fd)
{
    struct stat st;

    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

OsWait os_wait(int fd, bool for_output, long timeout_ms)
{
    sigset_t stops, before;
    struct pollfd p = {fd, static_cast<short>(for_output ? POLLOUT : POLLIN), 0};
    struct timespec limit = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};

    // The stop signals are let through only inside ppoll, so one that comes
    // after the flag was looked at still ends the wait.
    stop_set(&stops);
    if (sigprocmask(SIG_BLOCK, &stops, &before) != 0)
        return OS_FAILED;
    OsWait result = OS_STOPPED;
    if (!stop_flag) {
        int got = ppoll(&p, 1, timeout_ms < 0 ? nullptr : &limit, &before);
        if (got > 0)
            result = OS_READY;
        else if (got == 0)
            result = OS_TIMEOUT;
        else if (errno == EINTR)
            result = stop_flag ? OS_STOPPED : OS_READY;
        else
            result = OS_FAILED;
    }
    // Puts back the mask read above; cannot fail.
    (void)sigprocmask(SIG_SETMASK, &before, nullptr);
    return result;
}

long os_read(int fd, void *buf, size_t size)
{
    ssize_t got = read(fd, buf, size);
    if (got >= 0)
        return static_cast<long>(got);
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
        return OS_AGAIN;
    return -1;
}

long os_write(int fd, const void *buf, size_t size)
{
    ssize_t put = write(fd, buf, size);
    if (put >= 0)
        return static_cast<long>(put);
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
        return OS_AGAIN;
    return -1;
}

long os_read_file(int fd, void *buf, size_t size)
{
    for (;;) {
        ssize_t got = read(fd, buf, size);
        if (got >= 0)
            return static_cast<long>(got);
        if (errno != EINTR)
            return -1;
    }
}

static void take_info(const struct stat *st, OsFileInfo *info)
{
    info->dev = static_cast<unsigned long long>(st->st_dev);
    info->ino = static_cast<unsigned long long>(st->st_ino);
    info->size = static_cast<long long>(st->st_size);
    info->regular = S_ISREG(st->st_mode);
    info->directory = S_ISDIR(st->st_mode);
    info->mode = static_cast<unsigned>(st->st_mode & 07777);
    info->owner = static_cast<unsigned long>(st->st_uid);
    info->group = static_cast<unsigned long>(st->st_gid);
}

bool os_may(const char *host, int what)
{
    int how = ((what & OS_MAY_READ) ? R_OK : 0) | ((what & OS_MAY_WRITE) ? W_OK : 0) |
              ((what & OS_MAY_ENTER) ? X_OK : 0);
    return access(host, how) == 0;
}

bool os_current_dir(char *buf, size_t size)
{
    return getcwd(buf, size) != nullptr;
}

bool os_stat(const char *host, OsFileInfo *info)
{
    struct stat st;

    if (stat(host, &st) != 0)
        return false;
    take_info(&st, info);
    return true;
}

bool os_fstat(int fd, OsFileInfo *info)
{
    struct stat st;

    if (fstat(fd, &st) != 0)
        return false;
    take_info(&st, info);
    return true;
}

bool os_exists(const char *host)
{
    struct stat st;

    return lstat(host, &st) == 0;
}

bool os_scan_dir(const char *dir, bool (*take)(const char *name, void *ctx),
                 void *ctx)
{
    DIR *d = opendir(dir);
    if (d == nullptr)
        return false;
    struct dirent *entry;
    while ((entry = readdir(d)) != nullptr) {
        if (take(entry->d_name, ctx))
            break;
    }
    // Only read from: nothing of the directory can be lost in the close.
    (void)closedir(d);
    return true;
}

// Keeps fd when it is a regular file; otherwise closes it and returns -1
// with errno saying why.
static int regular_only(int fd)
{
    struct stat st;

    if (fd < 0)
        return -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        return fd;
    int why = errno;
    if (fstat(fd, &st) == 0)
        why = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    // Nothing was read or written through it.
    (void)close(fd);
    errno = why;
    return -1;
}

int os_open_read(const char *host)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    return regular_only(open(host, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

int os_open_append(const char *host, bool create, bool *readable)
{
    int flags = O_APPEND | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);

    *readable = true;
    int fd = open(host, O_RDWR | flags, 0666);
    if (fd < 0 && errno == EACCES) {
        *readable = false;
        fd = open(host, O_WRONLY | flags, 0666);
    }
    return regular_only(fd);
}

bool os_lock(int fd)
{
    for (;;) {
        if (flock(fd, LOCK_EX) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

long os_pread(int fd, void *buf, size_t size, long long off)
{
    for (;;) {
        ssize_t got = pread(fd, buf, size, static_cast<off_t>(off));
        if (got >= 0)
            return static_cast<long>(got);
        if (errno != EINTR)
            return -1;
    }
}

long os_append2(int fd, const void *a, size_t alen, const void *b, size_t blen)
{
    struct iovec iov[2] = {{const_cast<void *>(a), alen}, {const_cast<void *>(b), blen}};

    for (;;) {
        ssize_t put = writev(fd, alen > 0 ? iov : iov + 1, alen > 0 ? 2 : 1);
        if (put >= 0)
            return static_cast<long>(put);
        if (errno != EINTR)
            return -1;
    }
}

bool os_truncate(int fd, long long size)
{
    for (;;) {
        if (ftruncate(fd, static_cast<off_t>(size)) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool os_sync(int fd)
{
    return fdatasync(fd) == 0;
}

bool os_sync_parent(const char *host)
{
    char dir[4096];
    const char *slash = strrchr(host, '/');
    size_t len = slash == nullptr ? 0 : static_cast<size_t>(slash - host);

    if (slash == host)
        len = 1;
    if (len >= sizeof dir) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (len == 0)
        copy_text(dir, sizeof dir, ".", 1);
    else
        copy_text(dir, sizeof dir, host, len);
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    // Only the sync matters: nothing was written through this descriptor.
    (void)close(fd);
    return ok;
}

bool os_rename_new(const char *from, const char *to)
{
    // A second link and then the old one gone: never replaces to.
    if (link(from, to) == 0) {
        if (unlink(from) == 0)
            return true;
        int why = errno;
        // Back to one name, the old one; if even that fails both stay.
        (void)unlink(to);
        errno = why;
        return false;
    }
    if (errno == EEXIST)
        return false;
    // A file system without hard links: rename, after making sure.
    if (os_exists(to)) {
        errno = EEXIST;
        return false;
    }
    return rename(from, to) == 0;
}

int os_dup(int fd)
{
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

bool os_close(int fd)
{
    // Linux closes fd even when close reports EINTR: never retry.
    return close(fd) == 0;
}
