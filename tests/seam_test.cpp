// SPDX-License-Identifier: BSD-2-Clause
// Faults at every system call of an append and of a take, through the
// platform's table of calls: each call in turn fails, comes up short, or
// is where the process dies. A child process makes each try, so that a
// death leaves no descriptor or lock in the test.
#include "base/config.h"
#include "base/text.h"
#include "batch/batch_file.h"
#include "base/restore_line.h"
#include "case_name.h"
#include "e2e_util.h"
#include "platform/platform.h"
#include "batch/queue_list.h"
#include "batch/take.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// What the call numbered target does instead of its work.
enum Fault {
    FAIL_EIO,     // fails with EIO
    FAIL_ENOSPC,  // fails with ENOSPC
    FAIL_EINTR,   // fails with EINTR, once
    SHORT,        // a write writes half its bytes
    DIE,          // the process dies before the call
    DIE_MIDWAY,   // a write writes half its bytes, then the process dies
};

const char *fault_name(Fault f)
{
    static const char *names[] = {"EIO", "ENOSPC", "EINTR", "short", "death", "death midway"};
    return names[f];
}

// Exit statuses of a try's child.
constexpr int DIED = 40;         // died at the fault
constexpr int NOT_REACHED = 50;  // added when no call had the target's number
constexpr int NEVER = 1 << 30;   // a call number no try reaches

int target;         // the number of the call hit, from 1
int calls;          // calls so far
Fault fault;
bool no_rename2;    // renameat2 always fails with EINVAL (no such flag here)

bool hit()
{
    return ++calls == target;
}

// The error a failing call returns; dies first for DIE.
long fail_call()
{
    if (fault == DIE || fault == DIE_MIDWAY)
        _exit(DIED);
    errno = fault == FAIL_ENOSPC ? ENOSPC : fault == FAIL_EINTR ? EINTR : EIO;
    return -1;
}

bool cuts_writes()
{
    return fault == SHORT || fault == DIE_MIDWAY;
}

// A write cut to half (at least one byte), dying after it for DIE_MIDWAY.
template <typename Write> ssize_t half_write(size_t n, Write write_some)
{
    ssize_t put = write_some(n > 1 ? n / 2 : n);
    if (fault == DIE_MIDWAY)
        _exit(DIED);
    return put;
}

#define REAL(name, type) reinterpret_cast<type>(real_calls[#name])

std::map<std::string, OsSyscallPtr> real_calls;

int fake_open(const char *p, int f, mode_t m)
{
    return hit() ? static_cast<int>(fail_call()) : REAL(open, int (*)(const char *, int, mode_t))(p, f, m);
}
int fake_close(int fd)
{
    if (hit()) {
        // A failed close still closes, as Linux's does.
        REAL(close, int (*)(int))(fd);
        return static_cast<int>(fail_call());
    }
    return REAL(close, int (*)(int))(fd);
}
ssize_t fake_read(int fd, void *b, size_t n)
{
    return hit() ? fail_call() : REAL(read, ssize_t (*)(int, void *, size_t))(fd, b, n);
}
ssize_t fake_write(int fd, const void *b, size_t n)
{
    auto real = REAL(write, ssize_t (*)(int, const void *, size_t));
    if (!hit())
        return real(fd, b, n);
    if (cuts_writes())
        return half_write(n, [&](size_t k) { return real(fd, b, k); });
    return fail_call();
}
ssize_t fake_writev(int fd, const struct iovec *iov, int count)
{
    auto real = REAL(writev, ssize_t (*)(int, const struct iovec *, int));
    if (!hit())
        return real(fd, iov, count);
    if (!cuts_writes())
        return fail_call();
    std::string joined;
    for (int i = 0; i < count; i++)
        joined.append(static_cast<const char *>(iov[i].iov_base), iov[i].iov_len);
    auto w = REAL(write, ssize_t (*)(int, const void *, size_t));
    return half_write(joined.size(), [&](size_t k) { return w(fd, joined.data(), k); });
}
ssize_t fake_pread(int fd, void *b, size_t n, off_t off)
{
    return hit() ? fail_call() : REAL(pread, ssize_t (*)(int, void *, size_t, off_t))(fd, b, n, off);
}
ssize_t fake_pwrite(int fd, const void *b, size_t n, off_t off)
{
    auto real = REAL(pwrite, ssize_t (*)(int, const void *, size_t, off_t));
    if (!hit())
        return real(fd, b, n, off);
    if (cuts_writes() && n > 1)
        return half_write(n, [&](size_t k) { return real(fd, b, k, off); });
    return fail_call();
}
int fake_fstat(int fd, struct stat *st)
{
    return hit() ? static_cast<int>(fail_call()) : REAL(fstat, int (*)(int, struct stat *))(fd, st);
}
int fake_stat(const char *p, struct stat *st)
{
    return hit() ? static_cast<int>(fail_call()) : REAL(stat, int (*)(const char *, struct stat *))(p, st);
}
int fake_lstat(const char *p, struct stat *st)
{
    return hit() ? static_cast<int>(fail_call()) : REAL(lstat, int (*)(const char *, struct stat *))(p, st);
}
int fake_flock(int fd, int op)
{
    return hit() ? static_cast<int>(fail_call()) : REAL(flock, int (*)(int, int))(fd, op);
}
int fake_ftruncate(int fd, off_t len)
{
    return hit() ? static_cast<int>(fail_call()) : REAL(ftruncate, int (*)(int, off_t))(fd, len);
}
int fake_fdatasync(int fd)
{
    return hit() ? static_cast<int>(fail_call()) : REAL(fdatasync, int (*)(int))(fd);
}
int fake_fsync(int fd)
{
    return hit() ? static_cast<int>(fail_call()) : REAL(fsync, int (*)(int))(fd);
}
int fake_unlink(const char *p)
{
    return hit() ? static_cast<int>(fail_call()) : REAL(unlink, int (*)(const char *))(p);
}
int fake_link(const char *a, const char *b)
{
    return hit() ? static_cast<int>(fail_call()) : REAL(link, int (*)(const char *, const char *))(a, b);
}
int fake_renameat2(const char *a, const char *b)
{
    if (hit())
        return static_cast<int>(fail_call());
    if (no_rename2) {
        errno = EINVAL;
        return -1;
    }
    return REAL(renameat2, int (*)(const char *, const char *))(a, b);
}
int fake_rename(const char *a, const char *b)
{
    return hit() ? static_cast<int>(fail_call()) : REAL(rename, int (*)(const char *, const char *))(a, b);
}

// Puts the fakes in place of every call of the table that has one.
void install_fakes()
{
    static const std::map<std::string, OsSyscallPtr> fakes = {
#define FAKE(name) {#name, reinterpret_cast<OsSyscallPtr>(fake_##name)}
        FAKE(open),  FAKE(close),  FAKE(read),  FAKE(write),     FAKE(writev),
        FAKE(pread), FAKE(pwrite), FAKE(fstat), FAKE(stat),      FAKE(lstat),
        FAKE(flock), FAKE(ftruncate), FAKE(fdatasync), FAKE(fsync), FAKE(unlink),
        FAKE(link),  FAKE(renameat2), FAKE(rename),
#undef FAKE
    };
    for (const char *name = os_next_syscall(nullptr); name != nullptr;
         name = os_next_syscall(name)) {
        real_calls[name] = os_get_syscall(name);
        auto fake = fakes.find(name);
        if (fake != fakes.end()) {
            ASSERT_TRUE(os_set_syscall(name, fake->second));
        }
    }
}

// Runs work in a child in dir with the call numbered n hit by f; returns
// the child's exit status (NOT_REACHED added when no call was hit).
template <typename Work> int try_with_fault(const ScratchDir &dir, int n, Fault f, Work work)
{
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_WRONLY);
        if (chdir(dir.path.c_str()) != 0 || null_fd < 0 || dup2(null_fd, 1) < 0 ||
            dup2(null_fd, 2) < 0)
            _exit(127);
        install_fakes();
        calls = 0;
        target = n;
        fault = f;
        int status = work();
        _exit(status + (calls < n ? NOT_REACHED : 0));
    }
    int status;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The test board's settings, as the door reads them.
DoorConfig board()
{
    DoorConfig cfg;
    init_config(&cfg);
    copy_text(cfg.OUTPATH, sizeof cfg.OUTPATH, "C:\\RESTORE", 10);
    copy_text(cfg.INPATH, sizeof cfg.INPATH, "BBS\\FILES", 9);
    copy_text(cfg.BATCH, sizeof cfg.BATCH, "RESTORE.BAT", 11);
    copy_text(cfg.REDIRECT, sizeof cfg.REDIRECT, "Y", 1);
    copy_text(cfg.REDIRFILE, sizeof cfg.REDIRFILE, "NUL", 3);
    return cfg;
}

// The restore lines of bytes, in order, and whether every other line is
// harmless: one that was there before, a label, or blank. False too when
// the bytes do not end with CR LF.
bool runnable_lines(const std::string &bytes, const std::vector<std::string> &others,
                    std::vector<std::string> *requests)
{
    DoorConfig cfg = board();
    size_t at = 0;
    bool harmless = bytes.empty() || (bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == "\r\n");
    while (at < bytes.size()) {
        size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos)
            end = bytes.size();
        std::string line = bytes.substr(at, end - at);
        at = end + 2;
        RestoreRequest req;
        if (parse_restore_line(&cfg, line.data(), line.size(), &req))
            requests->push_back(line + "\r\n");
        else if (!line.empty() && line[0] != ':' &&
                 std::find(others.begin(), others.end(), line) == others.end())
            harmless = false;
    }
    return harmless;
}

// A batch file as a try finds it.
struct AppendCase {
    const char *name;
    std::string before;                  // "<missing>": no batch file
    std::vector<std::string> requests;   // the requests in it
    std::vector<std::string> others;     // its other lines
};

void PrintTo(const AppendCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::string OLD = line_for("OLD.ZIP", "1");
const std::string ONE = line_for("ONE.ZIP", "12");
const std::string TWO = line_for("TWO.ZIP", "34");

class AppendFaults : public testing::TestWithParam<AppendCase> {};

// After a fault at any call, and then a clean append, the batch file holds
// the requests before, the first line exactly when the caller was told (or
// maybe, when the door died), the second, and nothing else runnable.
TEST_P(AppendFaults, EveryCallInTurn)
{
    const AppendCase &c = GetParam();
    DoorConfig cfg = board();
    for (Fault f : {FAIL_EIO, FAIL_ENOSPC, FAIL_EINTR, SHORT, DIE, DIE_MIDWAY}) {
        for (int n = 1;; n++) {
            SCOPED_TRACE(std::string(fault_name(f)) + " at call " + std::to_string(n));
            ScratchDir dir;
            if (c.before != "<missing>")
                dir.put("RESTORE.BAT", c.before);
            int status = try_with_fault(dir, n, f, [&] {
                return static_cast<int>(append_batch_line(&cfg, ONE.data(), ONE.size(), nullptr, nullptr, os_now_ms() + 10000));
            });
            bool reached = status < NOT_REACHED;
            int result = reached ? status : status - NOT_REACHED;
            ASSERT_TRUE(result == APPEND_FILED || result == APPEND_FAILED || result == DIED)
                << status;
            std::string after = dir.get("RESTORE.BAT");
            bool told = result == APPEND_FILED;
            if (told) {
                EXPECT_NE(after.find(ONE), std::string::npos);
            }
            if (result == APPEND_FAILED) {
                EXPECT_TRUE(after == c.before || after.find(ONE) == std::string::npos) << after;
            }

            int clean = try_with_fault(dir, NEVER, f, [&] {
                return static_cast<int>(append_batch_line(&cfg, TWO.data(), TWO.size(), nullptr, nullptr, os_now_ms() + 10000));
            });
            EXPECT_EQ(clean, APPEND_FILED + NOT_REACHED);
            std::vector<std::string> got;
            EXPECT_TRUE(runnable_lines(dir.get("RESTORE.BAT"), c.others, &got))
                << dir.get("RESTORE.BAT");
            std::vector<std::string> want = c.requests;
            if (told || (result == DIED && std::find(got.begin(), got.end(), ONE) != got.end()))
                want.push_back(ONE);
            want.push_back(TWO);
            EXPECT_EQ(got, want) << dir.get("RESTORE.BAT");
            if (!reached)
                break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Batches, AppendFaults,
    testing::Values(AppendCase{"NoFileYet", "<missing>", {}, {}},
                    AppendCase{"Whole", "@echo off\r\n" + OLD, {OLD}, {"@echo off"}},
                    AppendCase{"CtrlZRun", OLD + "\x1a\x1a", {OLD}, {}},
                    AppendCase{"TornTail", OLD + OLD.substr(0, 30), {OLD}, {}}),
    CaseName());

// A take, and then another: whatever call of the first was hit, every
// request ends in RUN.BAT once, RUN.ORG keeps the batch file's bytes, and a
// RUN.BAT that stood in between was whole.
class TakeFaults : public testing::TestWithParam<bool> {};

TEST_P(TakeFaults, EveryCallInTurn)
{
    const std::string before = "@echo off\r\n" + TWO + ONE + OLD + ONE;
    const std::string run = OLD + ONE + TWO;  // the hand-typed line stays in RUN.ORG
    // What voltriev-queue --take RUN.BAT door.cfg does.
    auto take = [] {
        QueueArgs a;
        a.runfile = "RUN.BAT";
        a.config = "door.cfg";
        DoorConfig cfg;
        return read_config(a.config, &cfg) ? take_queue(cfg, a) : QUEUE_FAILED;
    };
    no_rename2 = GetParam();
    for (Fault f : {FAIL_EIO, FAIL_ENOSPC, SHORT, DIE, DIE_MIDWAY}) {
        for (int n = 1;; n++) {
            SCOPED_TRACE(std::string(fault_name(f)) + " at call " + std::to_string(n));
            ScratchDir dir;
            dir.put("door.cfg", board_config());
            dir.put("RESTORE.BAT", before);
            int status = try_with_fault(dir, n, f, take);
            bool reached = status < NOT_REACHED;
            if (dir.has("RUN.BAT")) {
                EXPECT_EQ(dir.get("RUN.BAT"), run);
                EXPECT_EQ(dir.get("RUN.ORG"), before);
            }
            // Every request is in the batch file or in RUN.ORG (the other
            // line makes every whole take one that needs attention).
            EXPECT_TRUE(dir.get("RESTORE.BAT") == before || dir.get("RUN.ORG") == before);
            if (dir.has("RESTORE.BAT") && dir.has("RUN.ORG")) {
                // Only as one file under two names, after a death between them.
                struct stat a, b;
                ASSERT_EQ(stat((dir.path + "/RESTORE.BAT").c_str(), &a), 0);
                ASSERT_EQ(stat((dir.path + "/RUN.ORG").c_str(), &b), 0);
                EXPECT_TRUE(no_rename2 && a.st_ino == b.st_ino);
            }

            // A take that finished leaves a run to be made: the next is
            // refused. Any other is finished, or made again, by the next.
            bool finished = dir.has("RUN.BAT");
            int again = try_with_fault(dir, NEVER, f, take);
            EXPECT_EQ(again, (finished ? QUEUE_FAILED : QUEUE_ATTENTION) + NOT_REACHED)
                << "after " << status;
            EXPECT_EQ(dir.get("RUN.BAT"), run);
            EXPECT_EQ(dir.get("RUN.ORG"), before);
            EXPECT_FALSE(dir.has("RESTORE.BAT"));
            EXPECT_FALSE(dir.has("RUN.BAT.new"));
            if (!reached)
                break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Renames, TakeFaults, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &i) {
                             return i.param ? "SecondNameThenFirstGone" : "RenameNoReplace";
                         });

}  // namespace
