// SPDX-License-Identifier: BSD-2-Clause
// The door's operating-system services on Linux and other POSIX hosts. In
// this file, in order:
//   - the table of system calls that a test may stand its own in for;
//   - the process: stop signals and their hold, the environment, the
//     clock, random bytes;
//   - the caller's line: a socket from a drop file, the terminal's modes
//     and size, waiting for input, reads and writes that a signal cuts;
//   - files by path: stat, access, the current folder, the file system
//     a folder is on (statfs and the mount table);
//   - opening, the owner and mode, removal, folders, the advisory lock;
//   - a program run in a process group of its own, its output kept and
//     its group ended (the restore run's runner, a notice);
//   - reads and writes at an offset, truncation, syncs of a file and its
//     folder, renames that never replace, and close.
#include "platform.h"

#include "bounded.h"
#include "syscall_table.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#ifdef __linux__
#include <sys/prctl.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#endif
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// The system calls this file makes on files and lines, by name, so that a
// test can stand a function of its own in for one (os_set_syscall). Each
// is called through the macro below its entry.
static int real_open(const char *path, int flags, mode_t mode)
{
    return open(path, flags, mode);
}

static int real_renameat2(const char *from, const char *to)
{
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

static int real_ppoll(struct pollfd *p, nfds_t n, const struct timespec *limit,
                      const sigset_t *mask)
{
    return ppoll(p, n, limit, mask);
}

static int real_winsize(int fd, struct winsize *size)
{
    return ioctl(fd, TIOCGWINSZ, size);
}

// Each call: the name of its index, its name in the table, and the
// function behind it.
#define HOST_SYSCALLS(X) \
    X(OPEN, "open", real_open) \
    X(CLOSE, "close", close) \
    X(READ, "read", read) \
    X(WRITE, "write", write) \
    X(WRITEV, "writev", writev) \
    X(PREAD, "pread", pread) \
    X(PWRITE, "pwrite", pwrite) \
    X(FSTAT, "fstat", fstat) \
    X(STAT, "stat", stat) \
    X(LSTAT, "lstat", lstat) \
    X(FLOCK, "flock", flock) \
    X(FTRUNCATE, "ftruncate", ftruncate) \
    X(FDATASYNC, "fdatasync", fdatasync) \
    X(FSYNC, "fsync", fsync) \
    X(UNLINK, "unlink", unlink) \
    X(LINK, "link", link) \
    X(RENAMEAT2, "renameat2", real_renameat2) \
    X(RENAME, "rename", rename) \
    X(SEND, "send", send) \
    X(PPOLL, "ppoll", real_ppoll) \
    X(WINSIZE, "winsize", real_winsize) \
    X(MKDIR, "mkdir", mkdir) \
    X(SETITIMER, "setitimer", setitimer) \
    X(PWRITEV2, "pwritev2", pwritev2) \
    X(FCHMOD, "fchmod", fchmod) \
    X(FCHOWN, "fchown", fchown)

// Kept out of the table, as no test needs to fail them: the signal set-up
// and mask, the clock, the process's own id and random bytes, a terminal's
// settings, access, getcwd, the folder scans, the file system's kind and
// the mount table (read to tell the sysop, never to change a file), and the
// user and group names for notes, the fork, exec and wait of a run's
// program and the private folder it runs in (their faults are tried with
// real programs that fail).
OS_DEFINE_SYSCALLS(HOST_SYSCALLS)

#define sys_open OS_CALL(OPEN, int (*)(const char *, int, mode_t))
#define sys_close OS_CALL(CLOSE, int (*)(int))
#define sys_read OS_CALL(READ, ssize_t (*)(int, void *, size_t))
#define sys_write OS_CALL(WRITE, ssize_t (*)(int, const void *, size_t))
#define sys_writev OS_CALL(WRITEV, ssize_t (*)(int, const struct iovec *, int))
#define sys_pread OS_CALL(PREAD, ssize_t (*)(int, void *, size_t, off_t))
#define sys_pwrite OS_CALL(PWRITE, ssize_t (*)(int, const void *, size_t, off_t))
#define sys_fstat OS_CALL(FSTAT, int (*)(int, struct stat *))
#define sys_stat OS_CALL(STAT, int (*)(const char *, struct stat *))
#define sys_lstat OS_CALL(LSTAT, int (*)(const char *, struct stat *))
#define sys_flock OS_CALL(FLOCK, int (*)(int, int))
#define sys_ftruncate OS_CALL(FTRUNCATE, int (*)(int, off_t))
#define sys_fdatasync OS_CALL(FDATASYNC, int (*)(int))
#define sys_fsync OS_CALL(FSYNC, int (*)(int))
#define sys_unlink OS_CALL(UNLINK, int (*)(const char *))
#define sys_link OS_CALL(LINK, int (*)(const char *, const char *))
#define sys_renameat2 OS_CALL(RENAMEAT2, int (*)(const char *, const char *))
#define sys_rename OS_CALL(RENAME, int (*)(const char *, const char *))
#define sys_send OS_CALL(SEND, ssize_t (*)(int, const void *, size_t, int))
#define sys_ppoll                                                                       \
    OS_CALL(PPOLL, int (*)(struct pollfd *, nfds_t, const struct timespec *, const sigset_t *))
#define sys_winsize OS_CALL(WINSIZE, int (*)(int, struct winsize *))
#define sys_mkdir OS_CALL(MKDIR, int (*)(const char *, mode_t))
#define sys_pwritev2 OS_CALL(PWRITEV2, ssize_t (*)(int, const struct iovec *, int, off_t, int))
#define sys_fchmod OS_CALL(FCHMOD, int (*)(int, mode_t))
#define sys_fchown OS_CALL(FCHOWN, int (*)(int, uid_t, gid_t))
#define sys_setitimer OS_CALL(SETITIMER, int (*)(int, const struct itimerval *, struct itimerval *))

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
    // A board may start the door with these held back; they must get through,
    // and so must the write timer's.
    sigset_t stops;
    stop_set(&stops);
    sigaddset(&stops, SIGALRM);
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

void os_clear_stop()
{
    stop_flag = 0;
}

void os_hold_stops(bool)
{
    // The handler only sets the flag, and SA_RESTART is off only for calls
    // that are retried or that report the stop: nothing to hold back.
}

int os_socket_line(long long handle)
{
    struct stat st;

    if (handle < 0 || handle > 65535)
        return -1;
    int fd = static_cast<int>(handle);
    if (sys_fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
        return -1;
    return fd;
}

bool os_terminal_raw_output(int fd, bool also_input, OsTerminalSave *save)
{
    struct termios t;

    static_assert(sizeof t <= sizeof save->bytes);
    save->saved = false;
    if (tcgetattr(fd, &t) != 0 || (t.c_oflag & OPOST) == 0)
        return false;  // no terminal, or one that passes output on as it is
    memcpy(save->bytes, &t, sizeof t);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    bool door_echoes = also_input && (t.c_lflag & ECHO) != 0;
    if (door_echoes) {
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | IEXTEN);
        t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
    }
    save->saved = tcsetattr(fd, TCSADRAIN, &t) == 0;
    return save->saved && door_echoes;
}

void os_terminal_restore(int fd, OsTerminalSave *save)
{
    struct termios t;

    if (!save->saved)
        return;
    memcpy(&t, save->bytes, sizeof t);
    // The line may be gone already: then nothing is left to put back.
    (void)tcsetattr(fd, TCSADRAIN, &t);
    save->saved = false;
}

bool os_window_size(int fd, int *rows, int *cols)
{
    struct winsize size;

    if (sys_winsize(fd, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
        return false;
    *rows = size.ws_row;
    *cols = size.ws_col;
    return true;
}

bool os_utc_stamp(char *buf)
{
    time_t now = time(nullptr);
    struct tm utc;

    if (now == static_cast<time_t>(-1) || gmtime_r(&now, &utc) == nullptr)
        return false;
    return strftime(buf, OS_STAMP_SIZE, "%Y-%m-%dT%H:%M:%SZ", &utc) == OS_STAMP_SIZE - 1;
}

const char *os_getenv(const char *name)
{
    return getenv(name);
}

long os_process_id()
{
    return static_cast<long>(getpid());
}

bool os_process_alive(long pid)
{
    return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

bool os_random_bytes(void *buf, size_t size)
{
    unsigned char *p = static_cast<unsigned char *>(buf);
    while (size > 0) {
        ssize_t got = getrandom(p, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

long long os_now_ms()
{
    struct timespec now;

    // Cannot fail with a valid clock and pointer.
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool os_same_file(int a, int b)
{
    struct stat x, y;

    return sys_fstat(a, &x) == 0 && sys_fstat(b, &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}

bool os_is_char_device(int fd)
{
    struct stat st;

    return sys_fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

OsOutputKind os_output_kind(int fd)
{
    struct stat st;

    if (sys_fstat(fd, &st) != 0)
        return OS_OUT_LINE;
    if (S_ISFIFO(st.st_mode))
        return OS_OUT_PIPE;
    if (S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && !isatty(fd)))
        return OS_OUT_FILE;
    return OS_OUT_LINE;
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
        int got = sys_ppoll(&p, 1, timeout_ms < 0 ? nullptr : &limit, &before);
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

bool os_ready_now(int fd, bool for_output)
{
    struct pollfd p = {fd, static_cast<short>(for_output ? POLLOUT : POLLIN), 0};
    struct timespec now = {0, 0};

    // No wait, so no stop signal can be missed: the mask stays as it is.
    return sys_ppoll(&p, 1, &now, nullptr) > 0 && (p.revents & (POLLERR | POLLNVAL)) == 0;
}

// What a read, write or send that returned got comes to.
static long line_result(ssize_t got)
{
    if (got >= 0)
        return static_cast<long>(got);
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
        return OS_AGAIN;
    return -1;
}

// The write timer's signal: its only work is to cut a blocked write short.
static void on_tick(int) {}

bool os_write_ticks(long interval_ms)
{
    struct itimerval t = {};

    if (interval_ms > 0) {
        struct sigaction tick = {};
        tick.sa_handler = on_tick;
        sigemptyset(&tick.sa_mask);
        // No SA_RESTART: the write must return.
        if (sigaction(SIGALRM, &tick, nullptr) != 0)
            return false;
        t.it_interval.tv_sec = interval_ms / 1000;
        t.it_interval.tv_usec = (interval_ms % 1000) * 1000;
        t.it_value = t.it_interval;
    }
    return sys_setitimer(ITIMER_REAL, &t, nullptr) == 0;
}

long os_read(int fd, void *buf, size_t size)
{
    return line_result(sys_read(fd, buf, size));
}

long os_write(int fd, const void *buf, size_t size)
{
    return line_result(sys_write(fd, buf, size));
}

long os_write_now(int fd, const void *buf, size_t size)
{
#ifdef RWF_NOWAIT
    struct iovec v = {const_cast<void *>(buf), size};
    ssize_t put = sys_pwritev2(fd, &v, 1, -1, RWF_NOWAIT);
    // Kernels before pipes took the flag, and other lines, refuse it.
    if (put < 0 && (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS))
        return OS_NO_NOWAIT;
    return line_result(put);
#else
    (void)fd;
    (void)buf;
    (void)size;
    return OS_NO_NOWAIT;
#endif
}

long os_send(int fd, const void *buf, size_t size)
{
    return line_result(sys_send(fd, buf, size, MSG_DONTWAIT | MSG_NOSIGNAL));
}

// Makes call again while a signal cuts it short; returns what it returned
// otherwise (-1 with errno set on an error).
template <typename Call> static auto retry_interrupted(Call call)
{
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

long os_read_file(int fd, void *buf, size_t size)
{
    return static_cast<long>(retry_interrupted([&] { return sys_read(fd, buf, size); }));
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
    info->links = static_cast<unsigned long>(st->st_nlink);
    info->symlink = S_ISLNK(st->st_mode);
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

    if (sys_stat(host, &st) != 0)
        return false;
    take_info(&st, info);
    return true;
}

bool os_lstat(const char *host, OsFileInfo *info)
{
    struct stat st;

    if (sys_lstat(host, &st) != 0)
        return false;
    take_info(&st, info);
    return true;
}

bool os_fstat(int fd, OsFileInfo *info)
{
    struct stat st;

    if (sys_fstat(fd, &st) != 0)
        return false;
    take_info(&st, info);
    return true;
}

bool os_exists(const char *host)
{
    struct stat st;

    return sys_lstat(host, &st) == 0;
}

// The file system kinds by statfs's f_type (linux/magic.h).
constexpr unsigned long FS_MAGIC_NFS = 0x6969;
constexpr unsigned long FS_MAGIC_SMB = 0x517b;
constexpr unsigned long FS_MAGIC_CIFS = 0xff534d42;
constexpr unsigned long FS_MAGIC_SMB2 = 0xfe534d42;
constexpr unsigned long FS_MAGIC_FUSE = 0x65735546;

// Copies the next field of a mount table line (fields end at a blank;
// \040 and the like are the octal escapes of a blank, a tab, a line end
// and a backslash) from *at into buf of size bytes. False when it does
// not fit.
static bool mount_field(const char **at, char *buf, size_t size)
{
    const char *p = *at;
    size_t n = 0;
    while (*p == ' ')
        p++;
    for (; *p != '\0' && *p != ' ' && *p != '\n'; p++) {
        char c = *p;
        if (c == '\\' && p[1] >= '0' && p[1] <= '3' && p[2] >= '0' && p[2] <= '7' &&
            p[3] >= '0' && p[3] <= '7') {
            c = static_cast<char>((p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0'));
            p += 3;
        }
        if (n + 1 >= size)
            return false;
        buf[n++] = c;
    }
    buf[n] = '\0';
    *at = p;
    return true;
}

// Whether mount folder dir holds the path real: the same, or a folder
// above it.
static bool mount_holds(const char *dir, const char *real)
{
    size_t n = strlen(dir);
    if (n == 1 && dir[0] == '/')
        return true;
    return strncmp(dir, real, n) == 0 && (real[n] == '\0' || real[n] == '/');
}

// Reads one line of the mount table: the mount of device dev that holds
// real, longer than the one info names so far, fills info's type, folder
// and options.
static void take_mount_line(const char *line, unsigned long long dev, const char *real,
                            OsFsInfo *info)
{
    char field[OS_MOUNT_DIR_SIZE];
    char dir[OS_MOUNT_DIR_SIZE];
    char mount_opts[OS_MOUNT_OPTIONS_SIZE];
    const char *at = line;
    unsigned major_no = 0, minor_no = 0;
    // ID, parent ID, major:minor, root, mount folder, its options.
    if (!mount_field(&at, field, sizeof field) || !mount_field(&at, field, sizeof field) ||
        !mount_field(&at, field, sizeof field) ||
        sscanf(field, "%u:%u", &major_no, &minor_no) != 2 ||
        makedev(major_no, minor_no) != dev || !mount_field(&at, field, sizeof field) ||
        !mount_field(&at, dir, sizeof dir) || !mount_holds(dir, real) ||
        strlen(dir) <= strlen(info->dir) ||
        !mount_field(&at, mount_opts, sizeof mount_opts))
        return;
    // The optional fields, up to a lone "-".
    do {
        if (!mount_field(&at, field, sizeof field) || field[0] == '\0')
            return;
    } while (strcmp(field, "-") != 0);
    char type[OS_MOUNT_TYPE_SIZE];
    char super_opts[OS_MOUNT_OPTIONS_SIZE];
    if (!mount_field(&at, type, sizeof type) || !mount_field(&at, field, sizeof field) ||
        !mount_field(&at, super_opts, sizeof super_opts))
        return;
    int n = snprintf(info->options, sizeof info->options, "%s,%s", mount_opts, super_opts);
    if (n < 0 || static_cast<size_t>(n) >= sizeof info->options) {
        info->options[0] = '\0';
        return;
    }
    copy_text(info->type, sizeof info->type, type, strlen(type));
    copy_text(info->dir, sizeof info->dir, dir, strlen(dir));
}

// Finds in /proc/self/mountinfo the mount of device dev that holds the
// path real, the longest such. Leaves info's fields empty where none is
// found or the table cannot be read.
static void find_mount(const char *real, unsigned long long dev, OsFsInfo *info)
{
    int fd = sys_open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return;  // the kind alone is known
    char buf[8192];
    size_t have = 0;
    for (;;) {
        long got = os_read_file(fd, buf + have, sizeof buf - 1 - have);
        if (got <= 0)
            break;
        have += static_cast<size_t>(got);
        buf[have] = '\0';
        char *start = buf;
        for (char *lf; (lf = strchr(start, '\n')) != nullptr; start = lf + 1) {
            *lf = '\0';
            take_mount_line(start, dev, real, info);
        }
        have = static_cast<size_t>(buf + have - start);
        if (have == sizeof buf - 1)
            have = 0;  // a line too long for the room: no mount of ours
        memmove(buf, start, have);
    }
    (void)sys_close(fd);  // read only
}

#ifdef __linux__
// The kind of file system of statfs's f_type.
static OsFsKind kind_of_magic(unsigned long f_type)
{
    unsigned long magic = f_type & 0xffffffffUL;
    return magic == FS_MAGIC_NFS ? OS_FS_NFS
           : magic == FS_MAGIC_SMB || magic == FS_MAGIC_CIFS || magic == FS_MAGIC_SMB2
               ? OS_FS_SMB
           : magic == FS_MAGIC_FUSE ? OS_FS_FUSE
                                    : OS_FS_LOCAL;
}
#endif

OsFsKind os_fs_kind(int fd)
{
#ifdef __linux__
    struct statfs fs;
    return fstatfs(fd, &fs) == 0 ? kind_of_magic(static_cast<unsigned long>(fs.f_type))
                                 : OS_FS_UNKNOWN;
#else
    (void)fd;
    return OS_FS_UNKNOWN;
#endif
}

bool os_fs_info(const char *dir, OsFsInfo *info)
{
    *info = OsFsInfo{OS_FS_UNKNOWN, "", "", "", 0, 0};
    struct utsname un;
    if (uname(&un) == 0)
        (void)sscanf(un.release, "%ld.%ld", &info->kernel_major, &info->kernel_minor);
#ifdef __linux__
    struct statfs fs;
    struct stat st;
    char real[PATH_MAX];
    if (statfs(dir, &fs) != 0 || sys_stat(dir, &st) != 0 || realpath(dir, real) == nullptr)
        return false;
    info->kind = kind_of_magic(static_cast<unsigned long>(fs.f_type));
    find_mount(real, st.st_dev, info);
    return true;
#else
    struct stat st;
    return sys_stat(dir, &st) == 0;
#endif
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
    if (sys_fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        return fd;
    int why = errno;
    if (sys_fstat(fd, &st) == 0)
        why = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    // Nothing was read or written through it.
    (void)sys_close(fd);
    errno = why;
    return -1;
}

int os_open_read(const char *host, bool follow)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    return regular_only(sys_open(host, flags, 0));
}

int os_open_append(const char *host, bool create, bool *readable)
{
    int flags = O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT | O_EXCL : 0);

    *readable = true;
    int fd = sys_open(host, O_RDWR | flags, 0666);
    if (fd < 0 && errno == EACCES) {
        *readable = false;
        fd = sys_open(host, O_WRONLY | flags, 0666);
    }
    // The caller learns from os_fstat, which it calls anyway once the file
    // is locked, whether this is a regular file: no second fstat here.
    return fd;
}

int os_open_write(const char *host)
{
    return regular_only(sys_open(host, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0));
}

long os_pwrite(int fd, const void *buf, size_t size, long long off)
{
    return static_cast<long>(
        retry_interrupted([&] { return sys_pwrite(fd, buf, size, static_cast<off_t>(off)); }));
}

bool os_copy_owner(int fd, const OsFileInfo *like)
{
    struct stat st;
    if (sys_fstat(fd, &st) != 0)
        return false;
    if ((st.st_uid != like->owner || st.st_gid != like->group) &&
        sys_fchown(fd, static_cast<uid_t>(like->owner), static_cast<gid_t>(like->group)) != 0)
        return false;
    // After the owner: a change of owner may clear the set-id bits.
    return sys_fchmod(fd, static_cast<mode_t>(like->mode & 07777)) == 0;
}

bool os_remove(const char *host)
{
    return sys_unlink(host) == 0;
}

// The pause between looks at a lock another holds: a handover costs at
// most this, where a blocking lock on a shared file system may hand over
// only after a second.
constexpr long long LOCK_POLL_MS = 20;

void os_sleep_ms(long long ms)
{
    struct timespec pause = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    (void)nanosleep(&pause, nullptr);  // cut short by a signal: only sooner
}

bool os_lock(int fd, long long until_ms)
{
    for (;;) {
        int how = until_ms < 0 ? LOCK_EX : LOCK_EX | LOCK_NB;
        if (sys_flock(fd, how) == 0)
            return true;
        // A stop signal ends the wait: the work it was for is not begun.
        if ((errno != EINTR && errno != EWOULDBLOCK) || stop_flag) {
            if (stop_flag)
                errno = EINTR;
            return false;
        }
        if (errno == EWOULDBLOCK) {
            if (os_now_ms() >= until_ms) {
                errno = ETIMEDOUT;
                return false;
            }
            os_sleep_ms(LOCK_POLL_MS);
        }
    }
}

bool os_user_name(unsigned long id, char *buf, size_t size)
{
    struct passwd pw, *found = nullptr;
    char room[4096];
    if (getpwuid_r(static_cast<uid_t>(id), &pw, room, sizeof room, &found) != 0 ||
        found == nullptr)
        return false;
    copy_text(buf, size, pw.pw_name, strlen(pw.pw_name));
    return true;
}

bool os_group_name(unsigned long id, char *buf, size_t size)
{
    struct group gr, *found = nullptr;
    char room[4096];
    if (getgrgid_r(static_cast<gid_t>(id), &gr, room, sizeof room, &found) != 0 ||
        found == nullptr)
        return false;
    copy_text(buf, size, gr.gr_name, strlen(gr.gr_name));
    return true;
}

bool os_make_dir(const char *host)
{
    struct stat st;
    if (sys_mkdir(host, 0755) == 0)
        return true;
    return errno == EEXIST && sys_stat(host, &st) == 0 && S_ISDIR(st.st_mode);
}

bool os_make_private_dir(char *path, size_t size)
{
    const char *tmp = getenv("TMPDIR");
    if (tmp == nullptr || tmp[0] != '/')
        tmp = "/tmp";
    int n = snprintf(path, size, "%s/voltriev-run-XXXXXX", tmp);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    return mkdtemp(path) != nullptr;  // mode 0700, never one that stood
}

bool os_remove_dir(const char *host)
{
    return rmdir(host) == 0;
}

bool os_try_lock(int fd)
{
    int got = static_cast<int>(retry_interrupted([&] { return sys_flock(fd, LOCK_EX | LOCK_NB); }));
    if (got != 0 && errno == EAGAIN)
        errno = EWOULDBLOCK;
    return got == 0;
}

// In the child of os_run_program: the descriptors and signals it starts
// with, then the program. Never returns.
[[noreturn]] static void start_program(const char *const *argv, const char *dir,
                                       const char *const *env, const char *in, const char *out,
                                       int keep, int out_pipe, pid_t parent)
{
    // A group of its own, which is ended whole: what it starts in the
    // background goes with it.
    if (setpgid(0, 0) != 0)
        _exit(127);
#ifdef __linux__
    // Ended with its parent, even one killed outright, so that it never
    // outlives the run and holds a lock kept for it (a parent gone
    // already is seen at once).
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
        _exit(127);
#else
    (void)parent;  // elsewhere the next run finds the lock's holder gone
#endif
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // What the parent ignores or catches is the program's own again.
    (void)sigaction(SIGPIPE, &dfl, nullptr);
    (void)sigaction(SIGXFSZ, &dfl, nullptr);
    int null = open(in != nullptr ? in : "/dev/null", O_RDONLY | O_CLOEXEC);
    int log = out_pipe >= 0 ? out_pipe
                            : open(out, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (null < 0 || log < 0 || dup2(null, 0) < 0 || dup2(log, 1) < 0 || dup2(log, 2) < 0 ||
        chdir(dir) != 0)
        _exit(127);
    if (keep >= 0) {
        int flags = fcntl(keep, F_GETFD);
        if (flags < 0 || fcntl(keep, F_SETFD, flags & ~FD_CLOEXEC) != 0)
            _exit(127);
    }
    for (size_t i = 0; env[i] != nullptr; i++) {
        if (putenv(const_cast<char *>(env[i])) != 0)
            _exit(127);
    }
    execvp(argv[0], const_cast<char *const *>(argv));
    _exit(127);
}

// Ends what is left of the process group pgid once its leader has ended:
// asked, then forced after OS_RUN_GRACE_MS. A group already gone (ESRCH)
// costs one call.
static void end_group(pid_t pgid)
{
    if (kill(-pgid, SIGTERM) != 0)
        return;  // nobody left
    long long asked = os_now_ms();
    while (kill(-pgid, 0) == 0 && os_now_ms() - asked < OS_RUN_GRACE_MS) {
        struct timespec tick = {0, 50 * 1000 * 1000};
        (void)nanosleep(&tick, nullptr);  // cut short by a signal: only sooner
    }
    (void)kill(-pgid, SIGKILL);  // ESRCH when all went when asked
}

// The output of a program kept up to a limit: what comes on the pipe is
// written to the file while room is left, and the rest only counted.
struct KeptOutput {
    int pipe = -1;          // the read end, -1 when the output goes to the file itself
    int file = -1;
    long long room = 0;     // bytes the file may still gain
    long long thrown = 0;   // bytes read past the limit
};

// Takes what the pipe holds, waiting at most ms for the first of it.
// False at its end (every writer gone) or on an error.
static bool take_output(KeptOutput *k, long ms)
{
    struct pollfd p = {k->pipe, POLLIN, 0};
    struct timespec limit = {ms / 1000, (ms % 1000) * 1000 * 1000};
    if (sys_ppoll(&p, 1, &limit, nullptr) <= 0)
        return true;  // nothing yet, or a signal: looked at again
    char buf[65536];
    ssize_t got = sys_read(k->pipe, buf, sizeof buf);
    if (got < 0)
        return errno == EINTR || errno == EAGAIN;
    if (got == 0)
        return false;
    long long keep = got < k->room ? got : k->room;
    // A log that cannot take it loses it: the program's end still counts.
    if (keep > 0 && sys_write(k->file, buf, static_cast<size_t>(keep)) == keep)
        k->room -= keep;
    k->thrown += got - keep;
    return true;
}

// Waits about ms for the program's end, taking its output meanwhile.
static void pause_for(KeptOutput *k, long ms)
{
    if (k->pipe >= 0 && take_output(k, ms))
        return;
    if (k->pipe >= 0) {
        (void)sys_close(k->pipe);  // its end: nothing more comes
        k->pipe = -1;
    }
    struct timespec tick = {0, ms * 1000 * 1000};
    (void)nanosleep(&tick, nullptr);  // cut short by a signal: only sooner
}

// Reads what is left on the pipe once every writer has gone, and says
// how much was thrown away.
static void finish_output(KeptOutput *k)
{
    while (k->pipe >= 0 && take_output(k, OS_RUN_WATCH_MS)) {
    }
    if (k->pipe >= 0)
        (void)sys_close(k->pipe);
    if (k->file < 0)
        return;
    if (k->thrown > 0) {
        char line[80];
        int n = snprintf(line, sizeof line, "(%lld more bytes of output thrown away)\n", k->thrown);
        if (n > 0)
            (void)sys_write(k->file, line, static_cast<size_t>(n));  // the log's last word; lost with it
    }
    (void)sys_close(k->file);  // only appended to, as it came
}

bool os_end_group(long pgid)
{
    if (pgid <= 1)
        return errno = EINVAL, false;
    return kill(static_cast<pid_t>(-pgid), SIGKILL) == 0 || errno == ESRCH;
}

bool os_run_program(const char *const *argv, const char *dir, const char *const *env,
                    const char *in, const char *out, int keep, OsRunResult *result,
                    OsRunWatch watch, void *ctx, long long out_limit)
{
    result->status = -1;
    result->pid = -1;
    result->stopped = result->watched = false;
    KeptOutput kept;
    int ends[2] = {-1, -1};
    if (out_limit >= 0) {
        kept.file = sys_open(out, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (kept.file < 0 || pipe2(ends, O_CLOEXEC) != 0) {
            int why = errno;
            if (kept.file >= 0)
                (void)sys_close(kept.file);  // nothing written
            errno = why;
            return false;
        }
        kept.pipe = ends[0];
        kept.room = out_limit;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        int why = errno;
        const int unused[] = {ends[0], ends[1], kept.file};
        for (int fd : unused) {
            if (fd >= 0)
                (void)sys_close(fd);  // never used
        }
        errno = why;
        return false;
    }
    if (pid == 0)
        start_program(argv, dir, env, in, out, keep, ends[1], parent);
    result->pid = pid;
    if (ends[1] >= 0)
        (void)sys_close(ends[1]);  // the child's end alone writes
    // Set here too, so that the group stands before any kill of it; the
    // child may have set it first, or already run its program (EACCES).
    if (setpgid(pid, pid) != 0 && errno != EACCES && errno != ESRCH)
        (void)kill(pid, SIGKILL);  // a group it cannot have: it is not run
    long long asked = -1;  // when the program was asked to end
    int status;
    for (;;) {
        bool blocking = asked < 0 && watch == nullptr && kept.pipe < 0;
        pid_t got = waitpid(pid, &status, blocking ? 0 : WNOHANG);
        if (got == pid)
            break;
        if (got < 0 && errno != EINTR) {
            finish_output(&kept);
            return false;
        }
        bool end_asked = false;
        if (asked < 0 && got == 0 && watch != nullptr && !watch(ctx)) {
            result->watched = true;
            end_asked = true;
        }
        if (stop_flag && asked < 0 && !end_asked)
            result->stopped = end_asked = true;
        if (end_asked) {
            asked = os_now_ms();
            // It may have ended between the wait and the kill: waitpid tells.
            (void)kill(-pid, SIGTERM);
        } else if (asked >= 0 && os_now_ms() - asked > OS_RUN_GRACE_MS) {
            (void)kill(-pid, SIGKILL);
        } else if (asked >= 0 || watch != nullptr || kept.pipe >= 0) {
            pause_for(&kept, asked >= 0 ? 50 : OS_RUN_WATCH_MS);
        }
    }
    result->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    end_group(pid);
    finish_output(&kept);
    return true;
}

long os_pread(int fd, void *buf, size_t size, long long off)
{
    return static_cast<long>(
        retry_interrupted([&] { return sys_pread(fd, buf, size, static_cast<off_t>(off)); }));
}

long os_append2(int fd, const void *a, size_t alen, const void *b, size_t blen)
{
    struct iovec iov[2] = {{const_cast<void *>(a), alen}, {const_cast<void *>(b), blen}};

    return static_cast<long>(
        retry_interrupted([&] { return sys_writev(fd, alen > 0 ? iov : iov + 1, alen > 0 ? 2 : 1); }));
}

bool os_truncate(int fd, long long size)
{
    return retry_interrupted([&] { return sys_ftruncate(fd, static_cast<off_t>(size)); }) == 0;
}

bool os_sync(int fd)
{
    return sys_fdatasync(fd) == 0;
}

bool os_sync_parent(const char *host)
{
    char dir[PATH_MAX];
    const char *slash = strrchr(host, '/');
    size_t len = slash == nullptr ? 0 : static_cast<size_t>(slash - host);

    if (slash == host)
        len = 1;
    if (len >= sizeof dir) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (len == 0)
        copy_literal(dir, sizeof dir, ".");
    else
        copy_text(dir, sizeof dir, host, len);
    int fd = sys_open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = sys_fsync(fd) == 0;
    // Only the sync matters: nothing was written through this descriptor.
    (void)sys_close(fd);
    return ok;
}

bool os_rename_new(const char *from, const char *to)
{
    if (sys_renameat2(from, to) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system that cannot refuse to replace in the rename itself: a
    // second link and then the old one gone, which never replaces to.
    if (sys_link(from, to) == 0) {
        if (sys_unlink(from) == 0)
            return true;
        int why = errno;
        // Back to one name, the old one; if even that fails both stay.
        (void)sys_unlink(to);
        errno = why;
        return false;
    }
    if (errno == EEXIST)
        return false;
    // Nor hard links: rename, after making sure.
    struct stat st;
    if (sys_lstat(to, &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return sys_rename(from, to) == 0;
}

bool os_link_new(const char *from, const char *to)
{
    return sys_link(from, to) == 0;
}

bool os_replace(const char *from, const char *to)
{
    return sys_rename(from, to) == 0;
}

bool os_close(int fd)
{
    // Linux closes fd even when close reports EINTR: never retry.
    return sys_close(fd) == 0;
}
