// SPDX-License-Identifier: BSD-2-Clause
// voltriev-queue on the batch files a board leaves: the listing, the take
// for a restore run, and doors filing while the sysop takes.
#include "e2e_util.h"

#include "base/config.h"
#include "batch/queue_list.h"
#include "batch/take.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include "case_name.h"
#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string CFG = board_config("Y", "BBS\\FILES", "RESTORE.BAT");

std::string L(const std::string &file, const std::string &vol)
{
    return line_for(file, vol);
}

struct QueueCase {
    const char *name;
    std::string batch;    // the batch file's bytes
    std::string summary;  // the listing's last line
    int status;           // of the listing and of the take
    std::string runfile;  // what --take --keep-other-lines writes
    std::string requests; // what --take writes, when it differs (only the requests;
                          // "<empty>" for none)
    std::string requeued; // what --take puts back into the batch file
    std::vector<std::string> notes;  // the ! lines of the take
};

void PrintTo(const QueueCase &c, std::ostream *os)
{
    *os << c.name;
}

class Queue : public testing::TestWithParam<QueueCase> {};

TEST_P(Queue, ListsAndTakes)
{
    const QueueCase &c = GetParam();
    ScratchDir dir;
    dir.put("door.cfg", CFG);
    dir.put("RESTORE.BAT", c.batch);
    DoorRun list = run_program(VOLTRIEV_QUEUE_BIN, dir, {"door.cfg"}, "");
    EXPECT_EQ(list.status, c.status) << list.out;
    ASSERT_GE(list.out.size(), c.summary.size() + 1) << list.out;
    EXPECT_EQ(list.out.substr(list.out.size() - c.summary.size() - 1), c.summary + "\n")
        << list.out;
    EXPECT_EQ(dir.get("RESTORE.BAT"), c.batch);  // listing changes nothing

    DoorRun keep = run_program(VOLTRIEV_QUEUE_BIN, dir,
                               {"--take", "RUN.BAT", "--keep-other-lines", "door.cfg"}, "");
    EXPECT_EQ(keep.status, c.status) << keep.out;
    EXPECT_EQ(dir.get("RUN.BAT"), c.runfile);
    EXPECT_EQ(dir.get("RUN.ORG"), c.batch);
    EXPECT_FALSE(dir.has("RESTORE.BAT"));

    ScratchDir again;
    again.put("door.cfg", CFG);
    again.put("RESTORE.BAT", c.batch);
    DoorRun take = run_program(VOLTRIEV_QUEUE_BIN, again, {"--take", "RUN.BAT", "door.cfg"}, "");
    EXPECT_EQ(take.status, c.status) << take.out;
    EXPECT_EQ(again.get("RUN.BAT"), c.requests.empty()        ? c.runfile
                                    : c.requests == "<empty>" ? ""
                                                              : c.requests);
    EXPECT_EQ(again.get("RUN.ORG"), c.batch);
    EXPECT_EQ(again.get("RESTORE.BAT"), c.requeued.empty() ? "<missing>" : c.requeued);
    for (const std::string &note : c.notes)
        EXPECT_NE(take.out.find("\n" + note + "\n"), std::string::npos) << take.out;
}

INSTANTIATE_TEST_SUITE_P(
    Files, Queue,
    testing::Values(
        QueueCase{"Empty", "", "0 requests on 0 volumes, 0 duplicates, 0 other lines.", 0, ""},
        QueueCase{"OnlyRestoreLines", L("A.ZIP", "2") + L("B.ZIP", "1") + L("C.ZIP", "2"),
                  "3 requests on 2 volumes, 0 duplicates, 0 other lines.", 0,
                  L("B.ZIP", "1") + L("A.ZIP", "2") + L("C.ZIP", "2")},
        QueueCase{"DuplicatesDifferingInCase",
                  L("GAME.ZIP", "3") + L("game.zip", "3") + L("Game.Zip", "4"),
                  "3 requests on 2 volumes, 1 duplicate, 0 other lines.", 0,
                  L("GAME.ZIP", "3") + L("Game.Zip", "4")},
        // 007 and 7 are the same number written differently: both kept,
        // next to each other; the empty volume comes last.
        QueueCase{"SeveralVolumes",
                  L("A.ZIP", "") + L("B.ZIP", "7") + L("C.ZIP", "12") + L("D.ZIP", "007") +
                      L("E.ZIP", "7") + L("F.ZIP", "0"),
                  "! 1 request has no volume number: the tape utility decides what it restores.\n"
                  "6 requests on 4 volumes, 0 duplicates, 0 other lines.", 1,
                  L("F.ZIP", "0") + L("D.ZIP", "007") + L("B.ZIP", "7") + L("E.ZIP", "7") +
                      L("C.ZIP", "12") + L("A.ZIP", "")},
        QueueCase{"HandTypedLines",
                  "@echo off\r\n" + L("B.ZIP", "2") + "REM typed by hand\r\n" +
                      L("A.ZIP", "1") + "\r\nPAUSE",
                  "2 requests on 2 volumes, 0 duplicates, 3 other lines.", 1,
                  "@echo off\r\nREM typed by hand\r\nPAUSE\r\n" + L("A.ZIP", "1") +
                      L("B.ZIP", "2"),
                  L("A.ZIP", "1") + L("B.ZIP", "2"), "",
                  {"! Line 1 is no restore request and was not run: @echo off",
                   "! Line 3 is no restore request and was not run: REM typed by hand",
                   "! Line 6 is no restore request and was not run: PAUSE"}},
        QueueCase{"CtrlZInside", L("A.ZIP", "1") + "\x1a\r\n" + L("B.ZIP", "1") + "\x1a\x1a",
                  "2 requests on 1 volume, 0 duplicates, 0 other lines.", 1,
                  L("A.ZIP", "1") + L("B.ZIP", "1")},
        QueueCase{"TrailingCtrlZIsHarmless", L("A.ZIP", "1") + "\x1a",
                  "1 request on 1 volume, 0 duplicates, 0 other lines.", 0, L("A.ZIP", "1")},
        QueueCase{"LineFromAnotherInpath",
                  "tape restore \\OLD\\A.ZIP C:\\RESTORE\\ /P/V=1 > NUL\r\n" + L("B.ZIP", "1"),
                  "1 request on 1 volume, 0 duplicates, 1 other line.", 1,
                  "tape restore \\OLD\\A.ZIP C:\\RESTORE\\ /P/V=1 > NUL\r\n" + L("B.ZIP", "1"),
                  L("B.ZIP", "1"), "tape restore \\OLD\\A.ZIP C:\\RESTORE\\ /P/V=1 > NUL\r\n",
                  {"! Line 1 is a restore line of an earlier configuration, queued again and not "
                   "run: tape restore \\OLD\\A.ZIP C:\\RESTORE\\ /P/V=1 > NUL"}},
        // A line that starts as a request and goes on is not one: its
        // whole text must be what the door writes.
        QueueCase{"MoreAfterTheRequest",
                  "tape restore \\BBS\\FILES\\A.ZIP C:\\RESTORE\\ /P/V=1 > NUL & DEL C:\\*.*\r\n",
                  "0 requests on 0 volumes, 0 duplicates, 1 other line.", 1,
                  "tape restore \\BBS\\FILES\\A.ZIP C:\\RESTORE\\ /P/V=1 > NUL & DEL C:\\*.*\r\n",
                  "<empty>", "", {}},
        QueueCase{"WithoutTheRedirectionOfTheseSettings",
                  "tape restore \\BBS\\FILES\\A.ZIP C:\\RESTORE\\ /P/V=1\r\n",
                  "0 requests on 0 volumes, 0 duplicates, 1 other line.", 1,
                  "tape restore \\BBS\\FILES\\A.ZIP C:\\RESTORE\\ /P/V=1\r\n", "<empty>",
                  "tape restore \\BBS\\FILES\\A.ZIP C:\\RESTORE\\ /P/V=1\r\n", {}}),
    CaseName());

// Labels are no one's request, as the door's disarmed torn tails are: the
// take leaves them out without a word and needs no attention for them.
TEST(QueueTake, LeavesLabelsOutSilently)
{
    ScratchDir dir;
    dir.put("door.cfg", CFG);
    dir.put("RESTORE.BAT", ":ape restore \\BBS\\FILES\\GA\r\n  :end\r\n" + L("B.ZIP", "1"));
    DoorRun take = run_program(VOLTRIEV_QUEUE_BIN, dir, {"--take", "RUN.BAT", "door.cfg"}, "");
    EXPECT_EQ(take.status, 0) << take.out;
    EXPECT_EQ(dir.get("RUN.BAT"), L("B.ZIP", "1"));
    EXPECT_EQ(take.out.find("! "), std::string::npos) << take.out;
}

// A file far larger than the blocks it is read in, with lines across
// their ends and lines longer than a block: every request is counted and
// taken as if the file were read whole.
TEST(Queue, LargeFileWithLinesAcrossBlocks)
{
    ScratchDir dir;
    dir.put("door.cfg", CFG);
    const std::string long_rem = "REM " + std::string(2500000, 'x');
    const std::string long_last = "REM " + std::string(1500000, 'y');
    std::string batch;
    std::vector<std::string> by_volume(7);
    for (int i = 0; i < 40000; i++) {
        std::string line = L("F" + std::to_string(i) + ".ZIP", std::to_string(i % 7));
        batch += line;
        by_volume[static_cast<size_t>(i % 7)] += line;
        if (i == 20000)
            batch += long_rem + "\r\n";
    }
    batch += long_last;
    dir.put("RESTORE.BAT", batch);
    DoorRun list = run_program(VOLTRIEV_QUEUE_BIN, dir, {"door.cfg"}, "");
    EXPECT_EQ(list.status, 1);
    std::string summary = "! Line 40002, the last, has no line end.\n"
                          "40000 requests on 7 volumes, 0 duplicates, 2 other lines.\n";
    ASSERT_GE(list.out.size(), summary.size());
    EXPECT_EQ(list.out.substr(list.out.size() - summary.size()), summary);
    DoorRun take = run_program(VOLTRIEV_QUEUE_BIN, dir,
                               {"--take", "RUN.BAT", "--keep-other-lines", "door.cfg"}, "");
    EXPECT_EQ(take.status, 1);
    std::string run = long_rem + "\r\n" + long_last + "\r\n";
    for (const std::string &v : by_volume)
        run += v;
    EXPECT_TRUE(dir.get("RUN.BAT") == run) << "RUN.BAT differs";
    EXPECT_TRUE(dir.get("RUN.ORG") == batch);
}

// The listing shows a line's bytes as text: control bytes, DEL and bytes
// above it as \xNN, so that a batch file cannot drive the sysop's terminal.
TEST(Queue, ListingEscapesWhatATerminalWouldObey)
{
    ScratchDir dir;
    dir.put("door.cfg", CFG);
    dir.put("RESTORE.BAT", "REM \x7f\x1b[2J\xff~\r\n");
    DoorRun list = run_program(VOLTRIEV_QUEUE_BIN, dir, {"door.cfg"}, "");
    EXPECT_NE(list.out.find("line     1  REM \\x7F\\x1B[2J\\xFF~\n"), std::string::npos)
        << list.out;
}

// With the request log, the listing names under each request who filed it
// since it was last restored, the latest three, as the log spells them.
TEST(Queue, ListingNamesWhoFiled)
{
    ScratchDir dir;
    dir.put("door.cfg", CFG);
    dir.put("RESTORE.BAT", L("GAME.ZIP", "1") + L("TOOL.ZIP", "2") + L("game.zip", "1"));
    auto filed = [](const std::string &time, const std::string &who, const std::string &file,
                    const std::string &event = "filed") {
        std::string line;
        for (char c : L(file, "1").substr(0, L(file, "1").size() - 2))
            line += c == '\\' ? std::string("\\x5C") : std::string(1, c);
        return "2026-12-0" + time + "T10:00:00Z\t4\t" + who + "\t" + event + "\t\t" + line + "\n";
    };
    dir.put("req.log", filed("1", "9\tOld", "GAME.ZIP") + filed("2", "-\t-", "GAME.ZIP", "restored") +
                           filed("3", "7\tJo", "game.zip") + filed("4", "8\tAl\\x1B", "GAME.ZIP") +
                           filed("5", "7\tJo", "GAME.ZIP") + filed("6", "-\t", "GAME.ZIP") +
                           "2026-12-07T10:00:00Z\t-\t-\t\tstart\t\t\n");
    DoorRun list = run_program(VOLTRIEV_QUEUE_BIN, dir, {"--log", "req.log", "door.cfg"}, "");
    EXPECT_EQ(list.status, 0);
    std::string want =
        "volume 1: 2 requests\n"
        "  line     1  GAME.ZIP\n"
        "               filed 2026-12-04T10:00:00Z by Al\\x1B (user 8) on node 4\n"
        "               filed 2026-12-05T10:00:00Z by Jo (user 7) on node 4\n"
        "               filed 2026-12-06T10:00:00Z by an unknown caller on node 4\n"
        "               and 1 more filing before\n"
        "  line     3  game.zip  (duplicate of line 1)\n"
        "\nvolume 2: 1 request\n"
        "  line     2  TOOL.ZIP\n"
        "               filed by nobody the log names\n";
    EXPECT_NE(list.out.find(want), std::string::npos) << list.out;
}

// The restore run's report names each caller who asked once, a name that
// is part of another's too.
TEST(Queue, FilerNamesEachCallerOnce)
{
    ScratchDir dir;
    std::string line;
    for (char c : L("GAME.ZIP", "1").substr(0, L("GAME.ZIP", "1").size() - 2))
        line += c == '\\' ? std::string("\\x5C") : std::string(1, c);
    std::string log;
    for (const char *who : {"1\tJoe", "2\tJo", "1\tJoe"})
        log += std::string("2026-12-01T10:00:00Z\t4\t") + who + "\tfiled\t\t" + line + "\n";
    dir.put("req.log", log);
    dir.put("door.cfg", CFG);
    DoorConfig cfg;
    ASSERT_TRUE(read_config((dir.path + "/door.cfg").c_str(), &cfg));
    RequestHistory history;
    ASSERT_TRUE(read_history(cfg, (dir.path + "/req.log").c_str(), &history));
    RequestKey key;
    request_key_of("GAME.ZIP", 8, "1", 1, &key);
    const RequestPart *part = request_part(history, key);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(filer_names(*part), "Joe, Jo");
}

TEST(QueueTake, KeepOrderKeepsEveryLine)
{
    ScratchDir dir;
    dir.put("door.cfg", CFG);
    std::string batch = L("A.ZIP", "2") + "REM x\r\n" + L("a.zip", "2") + L("B.ZIP", "1");
    dir.put("RESTORE.BAT", batch + "\r\n\x1a");
    DoorRun take = run_program(VOLTRIEV_QUEUE_BIN, dir,
                               {"--keep-order", "--keep-other-lines", "--take", "run.bat",
                                "door.cfg"}, "");
    EXPECT_EQ(take.status, 1);
    EXPECT_EQ(dir.get("run.bat"), batch);
    EXPECT_NE(take.out.find("; 1 blank line left out.\n"), std::string::npos) << take.out;
    EXPECT_NE(take.out.find("Plan:\n  volume 2: 2 files\n  volume 1: 1 file\n"), std::string::npos)
        << take.out;
}

TEST(QueueTake, NeverOverwritesAndNeedsNoBatchFile)
{
    ScratchDir dir;
    dir.put("door.cfg", CFG);
    DoorRun none = run_program(VOLTRIEV_QUEUE_BIN, dir, {"--take", "RUN.BAT", "door.cfg"}, "");
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "No batch file RESTORE.BAT (" + dir.path + "/RESTORE.BAT) yet: nothing to take.\n");
    EXPECT_FALSE(dir.has("RUN.BAT"));
    EXPECT_FALSE(dir.has("RUN.ORG"));

    dir.put("RESTORE.BAT", L("A.ZIP", "1"));
    for (const char *there : {"RUN.BAT", "run.org"}) {
        dir.put(there, "old\r\n");
        DoorRun take = run_program(VOLTRIEV_QUEUE_BIN, dir, {"--take", "RUN.BAT", "door.cfg"}, "");
        EXPECT_EQ(take.status, 2);
        EXPECT_EQ(dir.get(there), "old\r\n");
        EXPECT_EQ(dir.get("RESTORE.BAT"), L("A.ZIP", "1"));
        std::filesystem::remove(dir.path + "/" + there);
    }
    DoorRun usage = run_program(VOLTRIEV_QUEUE_BIN, dir, {"--keep-order", "door.cfg"}, "");
    EXPECT_EQ(usage.status, 2);
    DoorRun own = run_program(VOLTRIEV_QUEUE_BIN, dir, {"--take", "RUN.ORG", "door.cfg"}, "");
    EXPECT_EQ(own.status, 2);
    EXPECT_EQ(dir.get("RESTORE.BAT"), L("A.ZIP", "1"));
}

// Restore lines of the test board's batch files, as a set of request names.
void add_names(const std::string &bytes, std::multiset<std::string> *names)
{
    const std::string head = "tape restore \\BBS\\FILES\\";
    size_t at = 0;
    while ((at = bytes.find(head, at)) != std::string::npos) {
        at += head.size();
        names->insert(bytes.substr(at, bytes.find(' ', at) - at));
    }
}

// The requests of runs that were never tried: each door that was told
// "could not be filed" ends there, leaving the rest of its requests.
size_t not_filed_requests(const std::vector<DoorRun> &runs, int requests)
{
    size_t left = 0;
    for (const DoorRun &r : runs) {
        if (r.out.find(NOT_FILED_OUT) == std::string::npos)
            continue;
        size_t told = 0;
        for (size_t at = 0; (at = r.out.find("\r\nFilename: ", at)) != std::string::npos; at++)
            told++;
        left += static_cast<size_t>(requests) - told;
    }
    return left;
}

// The restore lines in bytes.
size_t add_count(const std::string &bytes)
{
    std::multiset<std::string> names;
    add_names(bytes, &names);
    return names.size();
}

// Eight doors file while the sysop takes the queue at random moments:
// every request ends up in exactly one original or in the final batch
// file, and each run file holds its original's requests.
void take_while_filing(int nodes, int requests, int slowed, unsigned seed, int every_ms = 40)
{
    ScratchDir dir;
    dir.put("door.cfg", CFG);
    std::vector<std::thread> doors;
    std::vector<DoorRun> runs(static_cast<size_t>(nodes));
    for (int n = 0; n < nodes; n++) {
        doors.emplace_back([&, n] {
            std::string input;
            for (int i = 0; i < requests; i++)
                input += "N" + std::to_string(n) + "R" + std::to_string(i) + ".ZIP\r\n" +
                         std::to_string(i % 5) + "\r\n";
            input += "\r\n";
            RunOptions opts;
            if (n < slowed)
                opts.env = faults("RESTORE.BAT", "flock:delay");
            runs[static_cast<size_t>(n)] = run_voltriev(dir, {"door.cfg"}, input, opts);
        });
    }
    std::mt19937 rng(seed);
    std::atomic<int> done{0};
    std::thread watch([&] {
        for (std::thread &t : doors)
            t.join();
        done = 1;
    });
    int takes = 0;
    // One take more once the doors have ended: however the takes and the
    // doors were scheduled, every request is then in some original.
    for (bool last = false; !last;) {
        last = done;
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % every_ms));
        std::string run = "RUN" + std::to_string(takes) + ".BAT";
        DoorRun take = run_program(VOLTRIEV_QUEUE_BIN, dir, {"--take", run, "door.cfg"}, "");
        ASSERT_EQ(take.status, 0) << take.out;
        if (dir.has("RUN" + std::to_string(takes) + ".ORG"))
            takes++;
    }
    watch.join();
    std::multiset<std::string> all;
    for (int k = 0; k < takes; k++) {
        std::multiset<std::string> org, run;
        add_names(dir.get("RUN" + std::to_string(k) + ".ORG"), &org);
        add_names(dir.get("RUN" + std::to_string(k) + ".BAT"), &run);
        EXPECT_EQ(org, run) << "take " << k;  // the names are unique: no duplicates
        all.insert(org.begin(), org.end());
    }
    if (dir.has("RESTORE.BAT"))
        add_names(dir.get("RESTORE.BAT"), &all);
    // Every request told is filed: all of them, unless a door lost the race
    // for its lock to the takes again and again and said so.
    std::multiset<std::string> want;
    size_t not_filed = 0;
    for (const DoorRun &r : runs) {
        EXPECT_EQ(r.status, 0);
        size_t at = 0;
        while ((at = r.out.find("\r\nFilename: ", at)) != std::string::npos) {
            at += 12;
            want.insert(r.out.substr(at, r.out.find(' ', at) - at));
        }
        not_filed += r.out.find(NOT_FILED_OUT) != std::string::npos;
    }
    EXPECT_EQ(all, want);
    // A door may lose the race for its lock to the takes again and again
    // and say so; how often depends on the scheduler, so only the slowed
    // doors of a small board are counted on for it.
    if (nodes <= 8 && slowed == 0) {
        EXPECT_EQ(want.size(), static_cast<size_t>(nodes * requests));
    } else if (nodes <= 8) {
        EXPECT_LE(not_filed, static_cast<size_t>(slowed));
    }
    EXPECT_EQ(want.size() + not_filed_requests(runs, requests), static_cast<size_t>(nodes * requests));
    EXPECT_FALSE(dir.has("RESTORE.BAT") && add_count(dir.get("RESTORE.BAT")) > 0);
}

TEST(QueueTake, WhileEightDoorsFile)
{
    for (unsigned round = 0; round < 3; round++)
        take_while_filing(8, 300, 0, round + 1);
}

TEST(QueueTake, WhileSomeDoorsAreSlowedAtTheirLock)
{
    take_while_filing(4, 40, 2, 7);
}

// A hundred doors of fifty requests each, and a take every 0.2 s at most.
TEST(QueueTake, WhileAHundredDoorsFile)
{
    take_while_filing(100, 50, 0, 11, 200);
}

// A take between two requests of one door, made to happen: the first
// request goes with the take, the second into a fresh batch file.
TEST(QueueTake, BetweenTwoRequestsOfOneDoor)
{
    ScratchDir dir;
    dir.put("door.cfg", CFG);
    LiveDoor door(dir, {"door.cfg"});
    door.send("A.ZIP\r\n1\r\n");
    ASSERT_TRUE(door.expect(confirm("A.ZIP", "1") + NAME_PROMPT));
    DoorRun take = run_program(VOLTRIEV_QUEUE_BIN, dir, {"--take", "RUN.BAT", "door.cfg"}, "");
    EXPECT_EQ(take.status, 0) << take.out;
    door.send("B.ZIP\r\n2\r\n\r\n");
    DoorRun run = door.finish();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(dir.get("RUN.ORG"), L("A.ZIP", "1"));
    EXPECT_EQ(dir.get("RUN.BAT"), L("A.ZIP", "1"));
    EXPECT_EQ(dir.get("RESTORE.BAT"), L("B.ZIP", "2"));
}

}  // namespace
