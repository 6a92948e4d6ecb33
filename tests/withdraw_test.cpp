// SPDX-License-Identifier: BSD-2-Clause
// Taking a request back (--withdraw): the numbered list and its prompt,
// one line gone from the batch file and the rest kept, another caller's
// request of the same file standing, one a run has taken already, doors
// filing meanwhile losing nothing, and a withdrawn request never run.
#include "e2e_util.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string PROMPT = "\r\nEnter a number to take that request back, or RETURN to go on: ";
const std::string HEADING = "\r\nYour requests still waiting for the restore run:\r\n";

struct Board {
    ScratchDir dir;
    Board() { dir.put("door.cfg", board_config()); }
    DoorRun call(const std::string &user, const std::string &input, bool withdraw = true)
    {
        dir.put("DOOR32-" + user + ".SYS/DOOR32.SYS", captured_door32(user, "Jo" + user, "10"));
        std::vector<std::string> args = {"--log", "req.log", "door.cfg",
                                         "DOOR32-" + user + ".SYS"};
        if (withdraw)
            args.insert(args.begin(), "--withdraw");
        return run_voltriev(dir, args, input);
    }
};

// Two waiting: the second is taken back, the list comes again with the
// first alone, and a new request is filed after RETURN; the next call
// lists what is left.
TEST(Withdraw, TakesOneBackAndListsAgain)
{
    Board b;
    (void)b.call("7", "A.ZIP\r\n1\r\nB.ZIP\r\n2\r\n\r\n", false);
    DoorRun run = b.call("7", "x\r\n3\r\n2\r\n\r\nC.ZIP\r\n1\r\n\r\n");
    EXPECT_EQ(run.out, BANNER_OUT + "\r\n" + HEADING + "  1. A.ZIP from Volume #1\r\n" +
                           "  2. B.ZIP from Volume #2\r\n" + PROMPT + PROMPT + PROMPT +
                           "\r\nB.ZIP from Volume #2 is taken back.\r\n" + HEADING +
                           "  1. A.ZIP from Volume #1\r\n" + PROMPT + NAME_PROMPT +
                           VOL_PROMPT + confirm("C.ZIP", "1") + NAME_PROMPT)
        << run.out;
    EXPECT_EQ(b.dir.get("RESTORE.BAT"), line_for("A.ZIP", "1") + line_for("C.ZIP", "1"));
    EXPECT_NE(b.dir.get("req.log").find("\t1\t7\tJo7\twithdrawn\t\ttape restore "
                                        "\\x5CBBS\\x5CFILES\\x5CB.ZIP C:\\x5CRESTORE\\x5C /P/V=2 "
                                        "> NUL\n"),
              std::string::npos)
        << b.dir.get("req.log");
    DoorRun next = b.call("7", "\r\n\r\n");
    EXPECT_EQ(own_lists(next.out).find("B.ZIP"), std::string::npos) << next.out;
    EXPECT_NE(own_lists(next.out).find("2. C.ZIP from Volume #1"), std::string::npos) << next.out;
    // The queue tool no longer names him as a filer of B.ZIP.
    DoorRun queue = run_program(VOLTRIEV_QUEUE_BIN, b.dir, {"--log", "req.log", "door.cfg"}, "");
    EXPECT_EQ(queue.out.find("B.ZIP"), std::string::npos) << queue.out;
}

// Nothing waiting: no list, no prompt; without --withdraw the list is
// not numbered.
TEST(Withdraw, NothingWaitingNoPrompt)
{
    Board b;
    DoorRun first = b.call("7", "\r\n");
    EXPECT_EQ(first.out, BANNER_OUT + "\r\n" + NAME_PROMPT);
    (void)b.call("7", "A.ZIP\r\n1\r\n\r\n", false);
    DoorRun plain = b.call("7", "\r\n", false);
    EXPECT_NE(plain.out.find(HEADING + "  A.ZIP from Volume #1\r\n" + NAME_PROMPT),
              std::string::npos)
        << plain.out;
}

// Two callers asked for the same file: one line goes, the other caller's
// request stands.
TEST(Withdraw, AnotherCallersRequestStands)
{
    Board b;
    (void)b.call("7", "GAME.ZIP\r\n1\r\n\r\n", false);
    (void)b.call("8", "GAME.ZIP\r\n1\r\n\r\n", false);
    (void)b.call("7", "1\r\n\r\n\r\n");
    EXPECT_EQ(b.dir.get("RESTORE.BAT"), line_for("GAME.ZIP", "1"));
    DoorRun other = b.call("8", "\r\n\r\n");
    EXPECT_NE(own_lists(other.out).find("1. GAME.ZIP from Volume #1"), std::string::npos)
        << other.out;
    DoorRun mine = b.call("7", "\r\n");
    EXPECT_EQ(own_lists(mine.out).find("GAME.ZIP"), std::string::npos) << mine.out;
}

// A request a run has taken is in the restore run already: nothing is
// taken back, and a withdrawn request is not in the next take.
TEST(Withdraw, TakenByARunAndNeverRun)
{
    Board b;
    (void)b.call("7", "A.ZIP\r\n1\r\nB.ZIP\r\n1\r\n\r\n", false);
    (void)b.call("7", "1\r\n\r\n\r\n");
    DoorRun take = run_program(VOLTRIEV_QUEUE_BIN, b.dir, {"--take", "RUN.BAT", "door.cfg"}, "");
    EXPECT_EQ(take.status, 0) << take.out;
    EXPECT_EQ(b.dir.get("RUN.BAT").find("A.ZIP"), std::string::npos) << b.dir.get("RUN.BAT");
    EXPECT_NE(b.dir.get("RUN.BAT").find("B.ZIP"), std::string::npos);
    DoorRun late = b.call("7", "1\r\n\r\n\r\n");
    EXPECT_NE(late.out.find("\r\nB.ZIP from Volume #1 is in the restore run already.\r\n"),
              std::string::npos)
        << late.out;
    EXPECT_EQ(b.dir.get("req.log").find("withdrawn\t\ttape restore \\x5CBBS\\x5CFILES\\x5CB.ZIP"),
              std::string::npos);
}

// Doors filing while a caller takes requests back lose nothing: every
// line they filed is in the batch file, and only the lines taken back are
// gone.
TEST(Withdraw, DoorsFilingMeanwhileLoseNothing)
{
    Board b;
    std::string input;
    for (int i = 0; i < 8; i++)
        input += "MINE" + std::to_string(i) + ".ZIP\r\n1\r\n";
    (void)b.call("7", input + "\r\n", false);
    std::vector<std::thread> doors;
    for (int d = 0; d < 6; d++) {
        doors.emplace_back([&b, d] {
            std::string more;
            for (int i = 0; i < 5; i++)
                more += "D" + std::to_string(d) + "F" + std::to_string(i) + ".ZIP\r\n1\r\n";
            ScratchDir &dir = b.dir;
            (void)run_voltriev(dir, {"door.cfg"}, more + "\r\n");
        });
    }
    // Takes back the first four, each time the first of the list.
    DoorRun mine = b.call("7", "1\r\n1\r\n1\r\n1\r\n\r\n\r\n");
    for (std::thread &t : doors)
        t.join();
    std::string batch = b.dir.get("RESTORE.BAT");
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(batch.find("MINE" + std::to_string(i) + ".ZIP") != std::string::npos, i >= 4)
            << i << "\n" << batch;
    for (int d = 0; d < 6; d++) {
        for (int i = 0; i < 5; i++)
            EXPECT_NE(batch.find(line_for("D" + std::to_string(d) + "F" + std::to_string(i) +
                                          ".ZIP", "1")),
                      std::string::npos)
                << d << " " << i;
    }
    EXPECT_EQ(batch.size(), 4 * line_for("MINE0.ZIP", "1").size() +
                                30 * line_for("D0F0.ZIP", "1").size());
}

}  // namespace
