// SPDX-License-Identifier: BSD-2-Clause
// A fault shim preloaded into the door by the tests: it fails or shortens
// the system calls made on one file's descriptors and leaves every other
// descriptor alone.
//
//   VOLTRIEV_FAULT_FILE    base name of the file whose calls are hit
//   VOLTRIEV_FAULT         comma-separated CALL:WHAT, hitting every call:
//                          WHAT is an errno name (EIO, ENOSPC, ENOLCK,
//                          EBADF, EPERM), "short" (writes: half the bytes),
//                          "delay" (sleeps 20 ms, then the real call) or
//                          "kill" (SIGKILL before the call)
//   VOLTRIEV_FAULT_RANDOM  SEED:PERMILLE: each call on the file fails or
//                          comes up short with that chance, once at most
//                          in a process (a single fault: no rollback can
//                          be made after a second one)
//
// CALL is one of write, writev, fsync, fdatasync, close, flock, pread,
// pwrite, ftruncate.
//
//   VOLTRIEV_FAULT_KILL_AT N: the program named VOLTRIEV_FAULT_EXE (its
//                          base name; the programs it starts are left
//                          alone) kills itself with SIGKILL at its Nth step
//                          on a file, before the step is made: a write,
//                          sync, truncate, rename, link or unlink, on any
//                          file but the standard descriptors
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <dlfcn.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

namespace {

enum Hit { HIT_NONE, HIT_ERROR, HIT_SHORT, HIT_DELAY };

struct Fault {
    Hit hit;
    int err;
};

bool on_target(int fd)
{
    const char *name = getenv("VOLTRIEV_FAULT_FILE");
    char link[64];
    char path[4096];

    if (name == nullptr || fd < 0)
        return false;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    const char *base = strrchr(path, '/');
    base = base == nullptr ? path : base + 1;
    return strcmp(base, name) == 0;
}

int errno_named(const char *name, size_t len)
{
    static const struct {
        const char *name;
        int err;
    } names[] = {{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"ENOLCK", ENOLCK},
                 {"EBADF", EBADF}, {"EPERM", EPERM}, {"EFBIG", EFBIG}};
    for (const auto &n : names) {
        if (strlen(n.name) == len && strncmp(n.name, name, len) == 0)
            return n.err;
    }
    return EIO;
}

// A random number from the seed given, advanced once per call.
unsigned next_random()
{
    static unsigned long long state;
    static bool seeded;
    if (!seeded) {
        const char *r = getenv("VOLTRIEV_FAULT_RANDOM");
        state = r != nullptr ? strtoull(r, nullptr, 10) * 2654435761ULL + 1 : 1;
        seeded = true;
    }
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(state >> 33);
}

Fault fault_for(const char *call, int fd, bool can_be_short)
{
    if (!on_target(fd))
        return {HIT_NONE, 0};
    const char *calls = getenv("VOLTRIEV_FAULT");
    size_t call_len = strlen(call);
    for (const char *p = calls; p != nullptr && *p != '\0';) {
        const char *end = strchr(p, ',');
        size_t len = end == nullptr ? strlen(p) : static_cast<size_t>(end - p);
        if (len > call_len && strncmp(p, call, call_len) == 0 && p[call_len] == ':') {
            const char *what = p + call_len + 1;
            size_t what_len = len - call_len - 1;
            if (what_len == 5 && strncmp(what, "short", 5) == 0)
                return {HIT_SHORT, 0};
            if (what_len == 5 && strncmp(what, "delay", 5) == 0)
                return {HIT_DELAY, 0};
            if (what_len == 4 && strncmp(what, "kill", 4) == 0)
                raise(SIGKILL);
            return {HIT_ERROR, errno_named(what, what_len)};
        }
        p = end == nullptr ? nullptr : end + 1;
    }
    static bool injected;
    const char *r = getenv("VOLTRIEV_FAULT_RANDOM");
    const char *colon = r != nullptr ? strchr(r, ':') : nullptr;
    if (!injected && colon != nullptr &&
        next_random() % 1000 < strtoul(colon + 1, nullptr, 10)) {
        injected = true;
        if (can_be_short && next_random() % 2 == 0)
            return {HIT_SHORT, 0};
        static const int errs[] = {EIO, ENOSPC, EFBIG};
        return {HIT_ERROR, errs[next_random() % 3]};
    }
    return {HIT_NONE, 0};
}

template <typename F> F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// One step on a file of the program VOLTRIEV_FAULT_EXE names: counted,
// and the one VOLTRIEV_FAULT_KILL_AT names is its last.
void step(int fd)
{
    static long count;
    static int active = -1;  // unknown yet
    if (active < 0) {
        const char *at = getenv("VOLTRIEV_FAULT_KILL_AT");
        const char *exe = getenv("VOLTRIEV_FAULT_EXE");
        char path[4096];
        ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        active = 0;
        if (at != nullptr && exe != nullptr && n > 0) {
            path[n] = '\0';
            const char *base = strrchr(path, '/');
            active = strcmp(base == nullptr ? path : base + 1, exe) == 0;
        }
    }
    if (active == 0 || (fd >= 0 && fd <= 2))
        return;
    if (++count == strtol(getenv("VOLTRIEV_FAULT_KILL_AT"), nullptr, 10))
        raise(SIGKILL);
}

void delay()
{
    struct timespec t = {0, 20 * 1000 * 1000};
    nanosleep(&t, nullptr);
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void *buf, size_t n)
{
    static auto next = real<ssize_t (*)(int, const void *, size_t)>("write");
    step(fd);
    Fault f = fault_for("write", fd, true);
    if (f.hit == HIT_ERROR) {
        errno = f.err;
        return -1;
    }
    if (f.hit == HIT_SHORT && n > 1)
        n /= 2;
    return next(fd, buf, n);
}

ssize_t writev(int fd, const struct iovec *iov, int count)
{
    static auto next = real<ssize_t (*)(int, const struct iovec *, int)>("writev");
    step(fd);
    Fault f = fault_for("writev", fd, true);
    if (f.hit == HIT_ERROR) {
        errno = f.err;
        return -1;
    }
    if (f.hit == HIT_SHORT && count > 0) {
        // Half of the first piece only: the rest never reaches the file.
        struct iovec half = iov[0];
        if (half.iov_len > 1)
            half.iov_len /= 2;
        return next(fd, &half, 1);
    }
    return next(fd, iov, count);
}

#define SIMPLE_FAULT(call, ...)                                   \
    if (strcmp(#call, "pread") != 0 && strcmp(#call, "flock") != 0) \
        step(fd);                                                 \
    Fault f = fault_for(#call, fd, false);                        \
    if (f.hit == HIT_DELAY)                                       \
        delay();                                                  \
    if (f.hit == HIT_ERROR || f.hit == HIT_SHORT) {               \
        errno = f.err != 0 ? f.err : EIO;                         \
        return -1;                                                \
    }

int fsync(int fd)
{
    static auto next = real<int (*)(int)>("fsync");
    SIMPLE_FAULT(fsync)
    return next(fd);
}

int fdatasync(int fd)
{
    static auto next = real<int (*)(int)>("fdatasync");
    SIMPLE_FAULT(fdatasync)
    return next(fd);
}

int flock(int fd, int op)
{
    static auto next = real<int (*)(int, int)>("flock");
    SIMPLE_FAULT(flock)
    return next(fd, op);
}

ssize_t pread(int fd, void *buf, size_t n, off_t off)
{
    static auto next = real<ssize_t (*)(int, void *, size_t, off_t)>("pread");
    SIMPLE_FAULT(pread)
    return next(fd, buf, n, off);
}

ssize_t pread64(int fd, void *buf, size_t n, off_t off)
{
    static auto next = real<ssize_t (*)(int, void *, size_t, off_t)>("pread64");
    SIMPLE_FAULT(pread)
    return next(fd, buf, n, off);
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t off)
{
    static auto next = real<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    SIMPLE_FAULT(pwrite)
    return next(fd, buf, n, off);
}

ssize_t pwrite64(int fd, const void *buf, size_t n, off_t off)
{
    static auto next = real<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite64");
    SIMPLE_FAULT(pwrite)
    return next(fd, buf, n, off);
}

int ftruncate(int fd, off_t len)
{
    static auto next = real<int (*)(int, off_t)>("ftruncate");
    SIMPLE_FAULT(ftruncate)
    return next(fd, len);
}

int ftruncate64(int fd, off_t len)
{
    static auto next = real<int (*)(int, off_t)>("ftruncate64");
    SIMPLE_FAULT(ftruncate)
    return next(fd, len);
}

int close(int fd)
{
    static auto next = real<int (*)(int)>("close");
    Fault f = fault_for("close", fd, false);
    int r = next(fd);
    // Linux closes the descriptor even when close reports an error.
    if (f.hit == HIT_ERROR) {
        errno = f.err;
        return -1;
    }
    return r;
}

ssize_t pwritev2(int fd, const struct iovec *iov, int count, off_t off, int flags)
{
    static auto next = real<ssize_t (*)(int, const struct iovec *, int, off_t, int)>("pwritev2");
    step(fd);
    return next(fd, iov, count, off, flags);
}

int rename(const char *from, const char *to)
{
    static auto next = real<int (*)(const char *, const char *)>("rename");
    step(-1);
    return next(from, to);
}

int renameat2(int a, const char *from, int b, const char *to, unsigned flags)
{
    static auto next = real<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
    step(-1);
    return next(a, from, b, to, flags);
}

int link(const char *from, const char *to)
{
    static auto next = real<int (*)(const char *, const char *)>("link");
    step(-1);
    return next(from, to);
}

int unlink(const char *path)
{
    static auto next = real<int (*)(const char *)>("unlink");
    step(-1);
    return next(path);
}

}  // extern "C"
