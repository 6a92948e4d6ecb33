// SPDX-License-Identifier: BSD-2-Clause
// The Windows build's table of calls under Wine: each file call of an
// append fails in turn, and the batch file then holds the line exactly when
// the append says it was filed (a failed look at the path may be tried
// again). Exits 0 when all held, naming the first that did not otherwise.
#include "base/config.h"
#include "base/text.h"
#include "batch/batch_file.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>
#include <windows.h>

// Runs one append over and over against a table of calls whose write, commit and CreateFile
// entries are replaced by fakes. The fakes share one counter: the call whose number equals target
// fails, the others go on to the real function. Each round resets the counter and the batch file,
// appends, then compares the result with the bytes on disk. The first round to end before its
// target is reached had no fault, and closes the run.
static int target;  // the call that fails, from 1
static int calls;

static bool hit()
{
    // Equality, not >=, so a round has one failure: with target 2, call 1 passes, call 2 fails,
    // and a retry as call 3 passes.
    return ++calls == target;
}

static OsSyscallPtr real_write, real_commit, real_create;

static int fake_write(int fd, const void *buf, unsigned size)
{
    if (hit())
        return -1;
    return reinterpret_cast<int (*)(int, const void *, unsigned)>(real_write)(fd, buf, size);
}

static int fake_commit(int fd)
{
    if (hit())
        return -1;
    return reinterpret_cast<int (*)(int)>(real_commit)(fd);
}

static HANDLE WINAPI fake_create(const char *path, DWORD access, DWORD disposition, DWORD flags)
{
    if (hit()) {
        // Win32 callers learn the reason from GetLastError, so a failed open must set it.
        SetLastError(ERROR_DISK_FULL);
        return INVALID_HANDLE_VALUE;
    }
    return reinterpret_cast<HANDLE(WINAPI *)(const char *, DWORD, DWORD, DWORD)>(real_create)(
        path, access, disposition, flags);
}

static const char BEFORE[] = "REM kept\r\n";
static const char LINE[] = "tape restore \\BBS\\FILES\\GAME.ZIP C:\\RESTORE\\ /P/V=1 > NUL\r\n";

static bool put(const char *bytes)
{
    FILE *f = fopen("RESTORE.BAT", "wb");
    return f != nullptr && fwrite(bytes, 1, strlen(bytes), f) == strlen(bytes) && fclose(f) == 0;
}

static bool holds(const char *bytes)
{
    char got[512];
    FILE *f = fopen("RESTORE.BAT", "rb");
    if (f == nullptr)
        return false;
    // A file longer than the buffer gives n = 512, which still differs from the short texts
    // compared here.
    size_t n = fread(got, 1, sizeof got, f);
    fclose(f);
    return n == strlen(bytes) && memcmp(got, bytes, n) == 0;
}

int main()
{
    DoorConfig cfg;
    init_config(&cfg);
    copy_text(cfg.INPATH, sizeof cfg.INPATH, "BBS\\FILES", 9);
    copy_text(cfg.BATCH, sizeof cfg.BATCH, "RESTORE.BAT", 11);
    // Fetched before the fakes go in; afterwards the table would hand back the fakes, which would
    // then call themselves.
    real_write = os_get_syscall("write");
    real_commit = os_get_syscall("commit");
    real_create = os_get_syscall("CreateFile");
    if (!os_set_syscall("write", reinterpret_cast<OsSyscallPtr>(fake_write)) ||
        !os_set_syscall("commit", reinterpret_cast<OsSyscallPtr>(fake_commit)) ||
        !os_set_syscall("CreateFile", reinterpret_cast<OsSyscallPtr>(fake_create))) {
        printf("the table lacks a call\n");
        return 1;
    }
    for (target = 1;; target++) {
        calls = 0;
        if (!put(BEFORE)) {
            printf("cannot write the batch file\n");
            return 1;
        }
        AppendResult r = append_batch_line(&cfg, LINE, sizeof LINE - 1, nullptr, nullptr, os_now_ms() + 10000);
        bool reached = calls >= target;
        char after[600];
        copy_text(after, sizeof after, BEFORE, strlen(BEFORE));
        append_text(after, sizeof after, LINE);
        // A failed call may still end in APPEND_FILED, provided the line is there; a result other
        // than these two fails the run.
        if (reached && !(r == APPEND_FAILED ? holds(BEFORE) : r == APPEND_FILED && holds(after))) {
            printf("call %d failed: result %d, and the file does not say so\n", target, r);
            return 1;
        }
        if (!reached) {
            if (r != APPEND_FILED || !holds(after)) {
                printf("no fault: result %d\n", r);
                return 1;
            }
            // If an append makes 5 calls, rounds 1 to 5 each fail one and round 6 gets here,
            // printing 5.
            printf("%d calls, each failed in turn\n", target - 1);
            return 0;
        }
    }
}
