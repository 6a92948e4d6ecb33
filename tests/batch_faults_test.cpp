// SPDX-License-Identifier: BSD-2-Clause
// The batch file under faults a board really meets: a caller is told "will
// be restored" only for a request whose line is whole and synced in the
// file, and the file gains the whole line or nothing.
#include "e2e_util.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include "case_name.h"
#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string START_OUT = BANNER_OUT + "\r\n";
const std::string HAND_TYPED = "@echo off\r\nREM typed by hand";
const std::string ENDS_WITH_CTRL_Z = "@echo off\r\n\x1a\x1a";

// Lines of filler that leave the batch file room bytes below limit.
std::string filler(size_t limit, size_t room)
{
    std::string s;
    while (s.size() + 2 * 64 <= limit - room)
        s += "rem " + std::string(58, 'x') + "\r\n";
    return s + "rem " + std::string(limit - room - s.size() - 6, 'y') + "\r\n";
}

struct FaultCase {
    const char *name;
    std::string before;        // the batch file before the run
    std::string calls;          // what the shim fails; empty: no shim
    std::string out;           // after the file-name and volume prompts
    std::string after;         // the batch file after the run
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class BatchFault : public testing::TestWithParam<FaultCase> {};

TEST_P(BatchFault, ToldExactlyWhatWasFiled)
{
    const FaultCase &c = GetParam();
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("RESTORE.BAT", c.before);
    RunOptions opts;
    if (!c.calls.empty())
        opts.env = faults("RESTORE.BAT", c.calls);
    DoorRun run = run_voltriev(dir, {"door.cfg"}, "GAME.ZIP\r\n12\r\n\r\n", opts);
    EXPECT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, START_OUT + NAME_PROMPT + VOL_PROMPT + c.out);
    EXPECT_EQ(dir.get("RESTORE.BAT"), c.after);
}

const std::string FILED = confirm("GAME.ZIP", "12") + NAME_PROMPT;
const std::string LINE = line_for("GAME.ZIP", "12");

INSTANTIATE_TEST_SUITE_P(
    Faults, BatchFault,
    testing::Values(
        FaultCase{"NoFault", HAND_TYPED, "", FILED, HAND_TYPED + "\r\n" + LINE},
        // A write that comes up short is tried on, under the lock.
        FaultCase{"ShortWrite", "rem\r\n", "writev:short", FILED, "rem\r\n" + LINE},
        FaultCase{"ShortWriteAfterMend", ENDS_WITH_CTRL_Z, "writev:short", FILED,
                  "@echo off\r\n" + LINE},
        FaultCase{"DiskFull", "rem\r\n", "writev:ENOSPC", NOT_FILED_OUT, "rem\r\n"},
        FaultCase{"SyncFails", "rem\r\n", "fdatasync:EIO", NOT_FILED_OUT, "rem\r\n"},
        // Once the sync has stored the line, the close has nothing left to lose.
        FaultCase{"CloseFailsAfterTheSync", "rem\r\n", "close:EIO", FILED, "rem\r\n" + LINE},
        FaultCase{"NoLocksStillMends", HAND_TYPED, "flock:ENOLCK", FILED,
                  HAND_TYPED + "\r\n" + LINE},
        FaultCase{"NoLocksStillRollsBack", HAND_TYPED, "flock:ENOLCK,writev:short",
                  NOT_FILED_OUT, HAND_TYPED},
        // Without its end the door cannot tell where its line would go.
        FaultCase{"TailReadFails", HAND_TYPED, "pread:EIO", NOT_FILED_OUT, HAND_TYPED},
        FaultCase{"TailReadFailsEmptyFile", "", "pread:EIO", FILED, LINE},
        // A Ctrl-Z that stays would hide the line from DOS.
        FaultCase{"CtrlZCannotBeRemoved", ENDS_WITH_CTRL_Z, "ftruncate:EPERM", NOT_FILED_OUT,
                  ENDS_WITH_CTRL_Z}),
    CaseName());

TEST(BatchFault, CreatedFileWhoseFolderCannotBeSyncedIsNotConfirmedNorKept)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    RunOptions opts;
    opts.env = faults(std::filesystem::path(dir.path).filename().string(), "fsync:EIO");
    DoorRun run = run_voltriev(dir, {"door.cfg"}, "GAME.ZIP\r\n12\r\n\r\n", opts);
    EXPECT_EQ(run.out, START_OUT + NAME_PROMPT + VOL_PROMPT + NOT_FILED_OUT);
    EXPECT_FALSE(dir.has("RESTORE.BAT"));
}

// 51 bytes below a file-size limit the line does not fit: the write comes
// up short, the fragment is taken back, and no signal ends the door.
TEST(BatchFault, FileSizeLimitLeavesNoFragment)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    std::string before = filler(1024, 51);
    dir.put("RESTORE.BAT", before);
    DoorRun run = run_voltriev(dir, {"door.cfg"}, "GAME.ZIP\r\n12\r\nMORE.ZIP\r\n1\r\n",
                               {.fsize_limit = 1024});
    EXPECT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, START_OUT + NAME_PROMPT + VOL_PROMPT + NOT_FILED_OUT);
    EXPECT_EQ(dir.get("RESTORE.BAT"), before);

    // With room again the next request is a whole line of its own.
    run = run_voltriev(dir, {"door.cfg"}, "GAME.ZIP\r\n12\r\n\r\n");
    EXPECT_EQ(dir.get("RESTORE.BAT"), before + LINE);

    // Over the limit already: the write fails at once.
    run = run_voltriev(dir, {"door.cfg"}, "GAME.ZIP\r\n12\r\n\r\n", {.fsize_limit = 512});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.out, START_OUT + NAME_PROMPT + VOL_PROMPT + NOT_FILED_OUT);
    EXPECT_EQ(dir.get("RESTORE.BAT"), before + LINE);
}

// A file with the append-only attribute takes lines, but its Ctrl-Z cannot
// be cut off: then nothing is filed.
TEST(BatchFault, AppendOnlyAttribute)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("RESTORE.BAT", ENDS_WITH_CTRL_Z);
    std::string cmd = "chattr +a '" + dir.path + "/RESTORE.BAT' 2>/dev/null";
    if (system(cmd.c_str()) != 0)
        GTEST_SKIP() << "chattr +a does not work here (not root, or the file system has no "
                        "such attribute)";
    DoorRun blocked = run_voltriev(dir, {"door.cfg"}, "GAME.ZIP\r\n12\r\n\r\n");
    std::string kept = dir.get("RESTORE.BAT");
    cmd = "chattr -a '" + dir.path + "/RESTORE.BAT'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    EXPECT_EQ(blocked.out, START_OUT + NAME_PROMPT + VOL_PROMPT + NOT_FILED_OUT);
    EXPECT_EQ(kept, ENDS_WITH_CTRL_Z);

    dir.put("RESTORE.BAT", "rem\r\n");
    cmd = "chattr +a '" + dir.path + "/RESTORE.BAT'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    DoorRun filed = run_voltriev(dir, {"door.cfg"}, "GAME.ZIP\r\n12\r\n\r\n");
    kept = dir.get("RESTORE.BAT");
    cmd = "chattr -a '" + dir.path + "/RESTORE.BAT'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    EXPECT_EQ(filed.out, START_OUT + NAME_PROMPT + VOL_PROMPT + FILED);
    EXPECT_EQ(kept, "rem\r\n" + LINE);
}

// The names confirmed in a run's output, in order.
std::vector<std::string> confirmed_names(const std::string &out)
{
    static const std::regex told("Filename: (\\S+) \r\n    From: Volume #\\d*            "
                                 "will be restored\\.");
    std::vector<std::string> names;
    for (auto m = std::sregex_iterator(out.begin(), out.end(), told);
         m != std::sregex_iterator(); ++m)
        names.push_back((*m)[1]);
    return names;
}

// The file names of the batch file's lines, after checking that every line
// is a whole restore line of the test board (the lines of before aside).
std::vector<std::string> filed_names(const std::string &batch, const std::string &before)
{
    static const std::regex whole("tape restore \\\\BBS\\\\FILES\\\\(\\S+) C:\\\\RESTORE\\\\ "
                                  "/P/V=\\d{1,3} > NUL");
    std::vector<std::string> names;
    EXPECT_EQ(batch.substr(0, before.size()), before);
    std::string rest = batch.substr(std::min(before.size(), batch.size()));
    size_t at = 0;
    while (at < rest.size()) {
        size_t end = rest.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "a line without its end: " << rest.substr(at);
        if (end == std::string::npos)
            break;
        std::string line = rest.substr(at, end - at);
        std::smatch m;
        if (line.empty())
            ;  // put before a line when the end could not be read: harmless
        else if (std::regex_match(line, m, whole))
            names.push_back(m[1]);
        else
            ADD_FAILURE() << "not a whole restore line: " << line;
        at = end + 2;
    }
    return names;
}

// Hundreds of runs of several requests each, every run with a single fault
// at a random call on the batch file: over all runs, every line is whole
// and the requests confirmed are exactly the ones filed.
TEST(BatchFault, RandomFaultsNeverTellAnUnfiledRequest)
{
    constexpr int RUNS = 300;
    constexpr int REQUESTS = 4;
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("RESTORE.BAT", HAND_TYPED);
    std::vector<std::string> told;
    int failed_runs = 0;
    for (int r = 0; r < RUNS; r++) {
        std::string input;
        for (int i = 0; i < REQUESTS; i++)
            input += "R" + std::to_string(r) + "N" + std::to_string(i) + ".ZIP\r\n" +
                     std::to_string(r % 999) + "\r\n";
        input += "\r\n";
        if (r % 10 == 0)  // now and then a Ctrl-Z left by a DOS editor
            dir.put("RESTORE.BAT", dir.get("RESTORE.BAT") + "\x1a");
        RunOptions opts;
        opts.env = faults("RESTORE.BAT", "", std::to_string(r + 1) + ":120");
        DoorRun run = run_voltriev(dir, {"door.cfg"}, input, opts);
        ASSERT_TRUE(run.exited) << "run " << r << " signal " << run.signal;
        ASSERT_EQ(run.status, 0);
        std::vector<std::string> names = confirmed_names(run.out);
        told.insert(told.end(), names.begin(), names.end());
        if (run.out.find(NOT_FILED_OUT) != std::string::npos)
            failed_runs++;
    }
    std::vector<std::string> filed = filed_names(dir.get("RESTORE.BAT"), HAND_TYPED + "\r\n");
    EXPECT_EQ(told, filed);
    // The faults did hit: some runs were refused, most requests filed.
    EXPECT_GT(failed_runs, 10);
    EXPECT_GT(filed.size(), static_cast<size_t>(RUNS));
}

// A file system that really fills up: eight nodes filing at once are told
// of exactly the requests that fit, each a whole line.
TEST(BatchFault, FullFileSystem)
{
    ScratchDir dir;
    std::string mnt = dir.path + "/small";
    std::filesystem::create_directory(mnt);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=4k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{mnt};
    dir.put("door.cfg", board_config("Y", "BBS\\FILES", "small\\RESTORE.BAT"));
    constexpr int NODES = 8;
    constexpr int REQUESTS = 20;
    std::vector<std::thread> nodes;
    std::vector<DoorRun> runs(NODES);
    for (int n = 0; n < NODES; n++) {
        nodes.emplace_back([&, n] {
            std::string input;
            for (int i = 0; i < REQUESTS; i++)
                input += "N" + std::to_string(n) + "R" + std::to_string(i) + ".ZIP\r\n1\r\n";
            input += "\r\n";
            runs[n] = run_voltriev(dir, {"door.cfg"}, input);
        });
    }
    for (std::thread &t : nodes)
        t.join();
    std::vector<std::string> told;
    for (const DoorRun &run : runs) {
        EXPECT_EQ(run.status, 0);
        std::vector<std::string> names = confirmed_names(run.out);
        told.insert(told.end(), names.begin(), names.end());
    }
    std::vector<std::string> filed = filed_names(dir.get("small/RESTORE.BAT"), "");
    std::sort(told.begin(), told.end());
    std::sort(filed.begin(), filed.end());
    EXPECT_EQ(told, filed);
    EXPECT_LT(filed.size(), static_cast<size_t>(NODES * REQUESTS));
    EXPECT_GT(filed.size(), 0u);
}

// The sysop moves the batch file aside, holding its lock, while a door is
// slowed on its way to the lock: the door's line goes to the new file, and
// a file moved aside never changes after its move.
TEST(BatchRotation, MovedFileIsNeverAppendedToAfterwards)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    constexpr int REQUESTS = 40;
    std::string input;
    for (int i = 0; i < REQUESTS; i++)
        input += "R" + std::to_string(i) + ".ZIP\r\n1\r\n";
    input += "\r\n";
    std::atomic<bool> done{false};
    std::vector<std::pair<std::string, long long>> moved;
    std::thread sysop([&] {
        for (int k = 0; !done; k++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(90));
            std::string from = dir.path + "/RESTORE.BAT";
            int fd = open(from.c_str(), O_RDONLY);
            if (fd < 0)
                continue;
            if (flock(fd, LOCK_EX) == 0) {
                std::string to = dir.path + "/RUN" + std::to_string(k) + ".BAT";
                struct stat st;
                if (rename(from.c_str(), to.c_str()) == 0 && fstat(fd, &st) == 0)
                    moved.emplace_back("RUN" + std::to_string(k) + ".BAT", st.st_size);
            }
            close(fd);
        }
    });
    RunOptions opts;
    opts.env = faults("RESTORE.BAT", "flock:delay");
    DoorRun run = run_voltriev(dir, {"door.cfg"}, input, opts);
    done = true;
    sysop.join();
    EXPECT_EQ(run.status, 0);
    ASSERT_GT(moved.size(), 2u) << run.out;
    std::vector<std::string> filed;
    for (const auto &[name, size] : moved) {
        std::string bytes = dir.get(name);
        EXPECT_EQ(static_cast<long long>(bytes.size()), size) << name << " changed after its move";
        std::vector<std::string> names = filed_names(bytes, "");
        filed.insert(filed.end(), names.begin(), names.end());
    }
    if (dir.has("RESTORE.BAT")) {
        std::vector<std::string> names = filed_names(dir.get("RESTORE.BAT"), "");
        filed.insert(filed.end(), names.begin(), names.end());
    }
    EXPECT_EQ(confirmed_names(run.out), filed);
    EXPECT_EQ(filed.size(), static_cast<size_t>(REQUESTS)) << run.out;
}

}  // namespace
