// SPDX-License-Identifier: BSD-2-Clause
// Nothing holds a node: stop signals, idle callers, display and
// configuration files that are not regular files, and a non-blocking line.
#include "e2e_util.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include "case_name.h"
#include <gtest/gtest.h>
#include <ostream>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const std::string START_OUT = BANNER_OUT + "\r\n";
const std::string IDLE_OUT = "\r\nNo input for too long: goodbye!\r\n";

struct StopCase {
    const char *name;
    int sig;
};

void PrintTo(const StopCase &c, std::ostream *os)
{
    *os << c.name;
}

class StopSignal : public testing::TestWithParam<StopCase> {};

TEST_P(StopSignal, AtAPromptEndsTheRunAtOnce)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    LiveDoor door(dir, {"door.cfg"});
    ASSERT_TRUE(door.expect("Enter Filename: "));
    door.send("GAME.ZIP\r\n");
    ASSERT_TRUE(door.expect(VOL_PROMPT));
    auto sent = Clock::now();
    door.signal(GetParam().sig);
    DoorRun run = door.finish(5);
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(2));
    EXPECT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, START_OUT + NAME_PROMPT + VOL_PROMPT);
    EXPECT_FALSE(dir.has("RESTORE.BAT"));
}

INSTANTIATE_TEST_SUITE_P(Stops, StopSignal,
                         testing::Values(StopCase{"HangUp", SIGHUP}, StopCase{"Terminate", SIGTERM},
                                         StopCase{"Interrupt", SIGINT},
                                         StopCase{"Quit", SIGQUIT}),
                         CaseName());

// A signal in the middle of a burst of requests: every request told is
// filed, whole, and nothing after the signal is. Each sync is slowed by
// 20 ms, so that the burst is still going when the signal comes, however
// fast the disk.
TEST(StopSignal, DuringABurstToldExactlyWhenFiled)
{
    for (int round = 0; round < 5; round++) {
        ScratchDir dir;
        dir.put("door.cfg", board_config());
        LiveDoor door(dir, {"door.cfg"}, {.env = faults("RESTORE.BAT", "fdatasync:delay")});
        ASSERT_TRUE(door.expect("Enter Filename: "));
        std::string input;
        for (int i = 0; i < 300; i++)
            input += "R" + std::to_string(i) + ".ZIP\r\n1\r\n";
        std::thread typist([&] { door.send(input); });
        int seen = 5 + round * 3;
        ASSERT_TRUE(door.expect(confirm("R" + std::to_string(seen) + ".ZIP", "1")));
        door.signal(round % 2 == 0 ? SIGTERM : SIGHUP);
        DoorRun run = door.finish(10);
        door.close_input();
        typist.join();
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 0);
        static const std::regex told("Filename: (R\\d+\\.ZIP) ");
        std::string expected_batch;
        size_t count = 0;
        for (auto m = std::sregex_iterator(run.out.begin(), run.out.end(), told);
             m != std::sregex_iterator(); ++m, ++count)
            expected_batch += line_for((*m)[1], "1");
        EXPECT_EQ(dir.get("RESTORE.BAT"), expected_batch);
        EXPECT_LT(count, 300u) << "the signal came after the burst";
        EXPECT_GT(count, static_cast<size_t>(seen));
    }
}

// Display and configuration files that are no regular files are files
// that cannot be opened: the door never blocks or spins on them.
struct OddFileCase {
    const char *name;
    const char *path;     // made a FIFO or a link to /dev/zero
    bool fifo;
    std::string input;
    std::string out;
};

void PrintTo(const OddFileCase &c, std::ostream *os)
{
    *os << c.name;
}

class OddFile : public testing::TestWithParam<OddFileCase> {};

TEST_P(OddFile, CountsAsOneThatCannotBeOpened)
{
    const OddFileCase &c = GetParam();
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("screens/TAPEMENU.BBS", "MENU\n");
    std::string at = dir.path + "/" + c.path;
    std::filesystem::remove(at);
    if (c.fifo)
        ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
    else
        std::filesystem::create_symlink("/dev/zero", at);
    auto start = Clock::now();
    LiveDoor door(dir, {"door.cfg"});
    door.send(c.input);
    DoorRun run = door.finish(5);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, BANNER_OUT + c.out);
}

const std::string MENU_OUT = "MENU\r\n" + DIR_PROMPT;
const std::string LISTING_FAILED =
    "\r\n\r\nFailed to open menu file, screens\\FILES1.BBS\r\nPlease notify Sysop!\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Files, OddFile,
    testing::Values(
        OddFileCase{"ConfigFifo", "door.cfg", true, "\r\n",
                    "failed to open config file, door.cfg\r\n"},
        OddFileCase{"ConfigZero", "door.cfg", false, "\r\n",
                    "failed to open config file, door.cfg\r\n"},
        OddFileCase{"MenuFifo", "screens/TAPEMENU.BBS", true, "\r\n", "\r\n" + NAME_PROMPT},
        OddFileCase{"ListingFifo", "screens/FILES1.BBS", true, "1\r\n\r\n\r\n",
                    MENU_OUT + LISTING_FAILED + MENU_OUT + "\r\n" + NAME_PROMPT},
        OddFileCase{"ListingZero", "screens/FILES1.BBS", false, "1\r\n\r\n\r\n",
                    MENU_OUT + LISTING_FAILED + MENU_OUT + "\r\n" + NAME_PROMPT},
        OddFileCase{"BatchFifo", "RESTORE.BAT", true, "\r\nGAME.ZIP\r\n1\r\n",
                    MENU_OUT + "\r\n" + NAME_PROMPT + VOL_PROMPT + NOT_FILED_OUT},
        OddFileCase{"BatchZero", "RESTORE.BAT", false, "\r\nGAME.ZIP\r\n1\r\n",
                    MENU_OUT + "\r\n" + NAME_PROMPT + VOL_PROMPT + NOT_FILED_OUT}),
    CaseName());

// A board may hand over the line non-blocking: the door waits for the
// caller instead of taking the empty read for the end of input.
TEST(Line, NonBlockingInputIsWaitedFor)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    LiveDoor door(dir, {"door.cfg"}, {.nonblocking_input = true});
    ASSERT_TRUE(door.expect("Enter Filename: "));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    door.send("GAME.ZIP\r\n");
    ASSERT_TRUE(door.expect(VOL_PROMPT));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    door.send("12\r\n\r\n");
    DoorRun run = door.finish(5);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, START_OUT + NAME_PROMPT + VOL_PROMPT + confirm("GAME.ZIP", "12") +
                           NAME_PROMPT);
    EXPECT_EQ(dir.get("RESTORE.BAT"), line_for("GAME.ZIP", "12"));
}

// The idle limit, here one second (--idle 1): a caller who sends nothing at a prompt
// or a pause is told goodbye, and nothing unconfirmed is filed.
TEST(Line, IdleCallerIsToldGoodbye)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    {
        LiveDoor door(dir, {"--idle", "1", "door.cfg"});
        ASSERT_TRUE(door.expect("Enter Filename: "));
        door.send("GAME.ZIP\r\n");  // then nothing at the volume prompt
        DoorRun run = door.finish(10);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, START_OUT + NAME_PROMPT + VOL_PROMPT + IDLE_OUT);
        EXPECT_FALSE(dir.has("RESTORE.BAT"));
    }
    std::string listing;
    for (int i = 0; i < 30; i++)
        listing += "FILE" + std::to_string(i) + "\n";
    dir.put("screens/TAPEMENU.BBS", "MENU\n");
    dir.put("screens/FILES1.BBS", listing);
    LiveDoor door(dir, {"--idle", "3", "door.cfg"});
    door.send("1\r\n");
    ASSERT_TRUE(door.expect(PAUSE_OUT));
    // Typing something short of RETURN counts as being there: the limit
    // starts again with every byte. Longer than the limit of such typing,
    // with pauses a tenth of it (room for a busy machine), and the caller
    // is still there.
    for (int i = 0; i < 12; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        door.send("x");
    }
    read_left(door.from_door, &door.seen);
    EXPECT_EQ(door.seen.find(IDLE_OUT), std::string::npos) << "goodbye while typing";
    DoorRun run = door.finish(10);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.substr(run.out.size() - PAUSE_OUT.size() - IDLE_OUT.size()),
              PAUSE_OUT + IDLE_OUT);
    EXPECT_GT(run.out.size(), PAUSE_OUT.size() + IDLE_OUT.size());
}

// A caller who pages on and on but never reads what comes: on a pipe or a
// terminal the door's write of a listing waits under a timer, on a socket
// it sends without waiting and polls when it must; once no room comes for the idle limit
// the caller has gone and the run ends, with nothing filed.
struct StallCase {
    const char *name;
    Line line;
};

void PrintTo(const StallCase &c, std::ostream *os)
{
    *os << c.name;
}

class CallerWhoNeverReads : public testing::TestWithParam<StallCase> {};

TEST_P(CallerWhoNeverReads, IsGoneAtTheIdleLimit)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("screens/TAPEMENU.BBS", "MENU\n");
    dir.put("screens/FILES1.BBS", long_listing(200000));
    dir.put("DOOR32.SYS", "2\r\n" + std::to_string(SOCKET_FD) + "\r\n");
    LiveDoor door(dir, {"--idle", "1", "door.cfg"}, {.line = GetParam().line});
    door.send(read_on(4000));
    int status = wait_unread(door.pid, 60);
    ASSERT_NE(status, -1) << "the door still waits to write";
    door.pid = -1;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(dir.has("RESTORE.BAT"));
}

INSTANTIATE_TEST_SUITE_P(Lines, CallerWhoNeverReads,
                         testing::Values(StallCase{"Pipe", Line::PIPE},
                                         StallCase{"RawPty", Line::PTY_RAW},
                                         StallCase{"TelnetSocket", Line::SOCKET}),
                         CaseName());

}  // namespace
