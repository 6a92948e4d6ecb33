// SPDX-License-Identifier: BSD-2-Clause
// Taking a request back (--withdraw): the numbered list and its prompt,
// one line gone from the batch file and the rest kept, another caller's
// request of the same file standing, one a run has taken already, doors
// filing meanwhile losing nothing, and a withdrawn request never run.
#include "e2e_util.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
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
    // A word and a number off the list are each answered with the numbers
    // that may be given.
    const std::string which = "\r\nThat is no number of the list: give 1 to 2, or RETURN.\r\n";
    EXPECT_EQ(run.out, BANNER_OUT + "\r\n" + HEADING + "  1. A.ZIP from Volume #1\r\n" +
                           "  2. B.ZIP from Volume #2\r\n" + PROMPT + which + PROMPT + which +
                           PROMPT + "\r\nB.ZIP from Volume #2 is taken back.\r\n" + HEADING +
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


const std::string GONE_OUT = "\r\nGAME.ZIP from Volume #1 is no longer waiting.\r\n";
const std::string BACK_OUT = "\r\nGAME.ZIP from Volume #1 is taken back.\r\n";

// How many times what occurs in text.
size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        n++;
    return n;
}

// The same caller on two nodes takes the same request back on both: the
// first takes his line, the second is told it no longer waits, and the
// other caller's line stays.
TEST(Withdraw, TwiceOnTwoNodes)
{
    Board b;
    (void)b.call("7", "GAME.ZIP\r\n1\r\n\r\n", false);
    (void)b.call("8", "GAME.ZIP\r\n1\r\n\r\n", false);
    b.dir.put("DOOR32-7.SYS/DOOR32.SYS", captured_door32("7", "Jo7", "10"));
    std::vector<std::string> args = {"--withdraw", "--log", "req.log", "door.cfg", "DOOR32-7.SYS"};
    LiveDoor one(b.dir, args), two(b.dir, args);
    ASSERT_TRUE(one.expect(PROMPT));
    ASSERT_TRUE(two.expect(PROMPT));
    one.send("1\r\n");
    ASSERT_TRUE(one.expect(BACK_OUT)) << one.seen;
    two.send("1\r\n");
    ASSERT_TRUE(two.expect(GONE_OUT)) << two.seen;
    one.close_input();
    two.close_input();
    (void)one.finish();
    (void)two.finish();
    EXPECT_EQ(b.dir.get("RESTORE.BAT"), line_for("GAME.ZIP", "1"));
    EXPECT_EQ(count_of(b.dir.get("req.log"), "\twithdrawn\t"), 1u);
    DoorRun other = b.call("8", "\r\n\r\n");
    EXPECT_NE(own_lists(other.out).find("1. GAME.ZIP from Volume #1"), std::string::npos)
        << other.out;
    // The queue names only the caller still waiting.
    DoorRun queue = run_program(VOLTRIEV_QUEUE_BIN, b.dir, {"--log", "req.log", "door.cfg"}, "");
    EXPECT_NE(queue.out.find("Jo8"), std::string::npos) << queue.out;
    EXPECT_EQ(queue.out.find("Jo7"), std::string::npos) << queue.out;
}

// One line serves both callers: the withdrawing caller's filing ends in
// the log and he is told it is taken back, and the line stays for the
// other. With the other caller gone too, every line of it goes.
TEST(Withdraw, OneLineServesAnother)
{
    Board b;
    (void)b.call("7", "GAME.ZIP\r\n1\r\n\r\n", false);
    (void)b.call("8", "GAME.ZIP\r\n1\r\n\r\n", false);
    // As a run that failed it puts it back: once for both.
    b.dir.put("RESTORE.BAT", line_for("GAME.ZIP", "1"));
    DoorRun mine = b.call("7", "1\r\n\r\n\r\n");
    EXPECT_NE(mine.out.find(BACK_OUT), std::string::npos) << mine.out;
    EXPECT_EQ(b.dir.get("RESTORE.BAT"), line_for("GAME.ZIP", "1"));
    DoorRun theirs = b.call("8", "\r\n\r\n", false);
    EXPECT_NE(own_lists(theirs.out).find("GAME.ZIP from Volume #1"), std::string::npos)
        << theirs.out;
    // Two lines of it and nobody else waiting: both go.
    b.dir.put("RESTORE.BAT", line_for("A.ZIP", "1") + line_for("GAME.ZIP", "1") +
                                 line_for("GAME.ZIP", "001") + line_for("GAME.ZIP", "1"));
    DoorRun last = b.call("8", "1\r\n\r\n\r\n");
    EXPECT_NE(last.out.find(BACK_OUT), std::string::npos) << last.out;
    EXPECT_EQ(b.dir.get("RESTORE.BAT"), line_for("A.ZIP", "1") + line_for("GAME.ZIP", "001"));
}

// A take has moved his line and a new batch file holds others' requests:
// his is in the restore run already, and the others stand.
TEST(Withdraw, MovedByATakeWithOthersFiledSince)
{
    Board b;
    (void)b.call("7", "GAME.ZIP\r\n1\r\n\r\n", false);
    DoorRun take = run_program(VOLTRIEV_QUEUE_BIN, b.dir, {"--take", "RUN.BAT", "door.cfg"}, "");
    ASSERT_EQ(take.status, 0) << take.out;
    (void)b.call("8", "B.ZIP\r\n1\r\nGAME.ZIP\r\n2\r\n\r\n", false);
    DoorRun late = b.call("7", "1\r\n\r\n\r\n");
    EXPECT_NE(late.out.find("\r\nGAME.ZIP from Volume #1 is in the restore run already.\r\n"),
              std::string::npos)
        << late.out;
    EXPECT_EQ(b.dir.get("RESTORE.BAT"), line_for("B.ZIP", "1") + line_for("GAME.ZIP", "2"));
}

// The batch file keeps its mode, owner and group across a withdrawal;
// where they cannot be kept (a second name, an owner the door may not
// give it) nothing changes, the caller is told, and the sysop too.
TEST(Withdraw, FileKeepsItsModeAndOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give the batch file another owner";
    struct passwd *nobody = getpwnam("nobody");
    struct group *daemon_group = getgrnam("daemon");
    ASSERT_NE(nobody, nullptr);
    ASSERT_NE(daemon_group, nullptr);
    struct Case {
        const char *name;
        mode_t mode;
        bool linked;
        bool as_nobody;  // the door runs as nobody, the file root's
        bool kept;       // the withdrawal goes through
    } cases[] = {
        {"OpenToAll", 0666, false, false, true},
        {"GroupWritable", 0664, false, false, true},
        {"SecondName", 0666, true, false, false},
        {"AnotherOwner", 0666, false, true, false},
    };
    for (const Case &c : cases) {
        Board b;
        (void)b.call("7", "A.ZIP\r\n1\r\nGAME.ZIP\r\n1\r\n\r\n", false);
        std::string batch = b.dir.path + "/RESTORE.BAT";
        uid_t owner = c.as_nobody ? 0 : nobody->pw_uid;
        ASSERT_EQ(chown(batch.c_str(), owner, daemon_group->gr_gid), 0);
        ASSERT_EQ(chmod(batch.c_str(), c.mode), 0);
        if (c.linked) {
            ASSERT_EQ(link(batch.c_str(), (b.dir.path + "/SECOND.BAT").c_str()), 0);
        }
        ASSERT_EQ(chmod(b.dir.path.c_str(), 0777), 0);
        ASSERT_EQ(chmod((b.dir.path + "/req.log").c_str(), 0666), 0);
        std::string before = b.dir.get("RESTORE.BAT");
        b.dir.put("DOOR32-7.SYS/DOOR32.SYS", captured_door32("7", "Jo7", "10"));
        RunOptions opts;
        opts.as_nobody = c.as_nobody;
        opts.stderr_file = "err";
        DoorRun run = run_voltriev(b.dir, {"--withdraw", "--log", "req.log", "door.cfg",
                                           "DOOR32-7.SYS"},
                                   "2\r\n\r\n\r\n", opts);
        struct stat st;
        ASSERT_EQ(stat(batch.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
        EXPECT_EQ(st.st_uid, owner) << c.name;
        EXPECT_EQ(st.st_gid, daemon_group->gr_gid) << c.name;
        if (c.kept) {
            EXPECT_NE(run.out.find(BACK_OUT), std::string::npos) << c.name << run.out;
            EXPECT_EQ(b.dir.get("RESTORE.BAT"), line_for("A.ZIP", "1")) << c.name;
        } else {
            EXPECT_NE(run.out.find("\r\nYour request could not be taken back. Please notify "
                                   "Sysop!\r\n"),
                      std::string::npos)
                << c.name << run.out;
            EXPECT_EQ(b.dir.get("RESTORE.BAT"), before) << c.name;
            EXPECT_NE(b.dir.get("err").find("cannot take a request back: "), std::string::npos)
                << c.name << b.dir.get("err");
            EXPECT_EQ(count_of(b.dir.get("req.log"), "\twithdrawn\t"), 0u) << c.name;
            EXPECT_FALSE(b.dir.has("RESTORE.BAT.WDR")) << c.name;
        }
        if (c.linked) {
            EXPECT_NE(b.dir.get("err").find("the batch file has other names"), std::string::npos)
                << b.dir.get("err");
        }
    }
}

// A .WDR left by a withdrawal cut short is named by voltriev-check and
// voltriev-queue and cleared by the next withdrawal; one that is no plain
// file refuses the withdrawal, and the note names it.
TEST(Withdraw, LeftoverNewForm)
{
    Board b;
    (void)b.call("7", "A.ZIP\r\n1\r\nGAME.ZIP\r\n1\r\n\r\n", false);
    b.dir.put("RESTORE.BAT.WDR", "half a file");
    DoorRun check = run_program(VOLTRIEV_CHECK_BIN, b.dir, {"door.cfg"}, "");
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_NE(check.out.find("RESTORE.BAT.WDR is left by a withdrawal cut short: the batch file "
                             "stands as it was, and the next withdrawal removes it"),
              std::string::npos)
        << check.out;
    DoorRun queue = run_program(VOLTRIEV_QUEUE_BIN, b.dir, {"door.cfg"}, "");
    EXPECT_EQ(queue.status, 1) << queue.out;
    EXPECT_NE(queue.out.find("RESTORE.BAT.WDR is left by a withdrawal cut short"),
              std::string::npos)
        << queue.out;
    DoorRun back = b.call("7", "2\r\n\r\n\r\n");
    EXPECT_NE(back.out.find(BACK_OUT), std::string::npos) << back.out;
    EXPECT_FALSE(b.dir.has("RESTORE.BAT.WDR"));
    EXPECT_EQ(b.dir.get("RESTORE.BAT"), line_for("A.ZIP", "1"));

    ASSERT_EQ(mkdir((b.dir.path + "/RESTORE.BAT.WDR").c_str(), 0755), 0);
    RunOptions opts;
    opts.stderr_file = "err";
    b.dir.put("DOOR32-7.SYS/DOOR32.SYS", captured_door32("7", "Jo7", "10"));
    DoorRun refused = run_voltriev(b.dir, {"--withdraw", "--log", "req.log", "door.cfg",
                                           "DOOR32-7.SYS"},
                                   "1\r\n\r\n\r\n", opts);
    EXPECT_NE(refused.out.find("could not be taken back"), std::string::npos) << refused.out;
    EXPECT_NE(b.dir.get("err").find("cannot take a request back: RESTORE.BAT.WDR: a folder "
                                    "stands in the place of the batch file's new form"),
              std::string::npos)
        << b.dir.get("err");
    EXPECT_EQ(b.dir.get("RESTORE.BAT"), line_for("A.ZIP", "1"));
    DoorRun check_dir = run_program(VOLTRIEV_CHECK_BIN, b.dir, {"door.cfg"}, "");
    EXPECT_NE(check_dir.out.find("RESTORE.BAT.WDR is not a plain file: every withdrawal is "
                                 "refused until it is removed"),
              std::string::npos)
        << check_dir.out;
}

// --withdraw needs the request log, by which it takes requests back.
TEST(Withdraw, NeedsTheLog)
{
    Board b;
    RunOptions opts;
    opts.stderr_file = "err";
    DoorRun run = run_voltriev(b.dir, {"--withdraw", "door.cfg"}, "", opts);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(b.dir.get("err").rfind("voltriev: --withdraw takes requests back by the request "
                                     "log: give --log\n", 0),
              0u)
        << b.dir.get("err");
}

// A kill at any step of a withdrawal never leaves the request gone from
// the batch file while the log says it waits: killed at each of its
// steps in turn, the door leaves either the line in place, or the log's
// withdrawal logged.
TEST(Withdraw, KilledAtEachStep)
{
    bool finished = false;
    for (int step = 1; step < 60 && !finished; step++) {
        Board b;
        (void)b.call("7", "A.ZIP\r\n1\r\nGAME.ZIP\r\n1\r\n\r\n", false);
        b.dir.put("DOOR32-7.SYS/DOOR32.SYS", captured_door32("7", "Jo7", "10"));
        RunOptions opts;
        opts.env = faults("none", "");
        opts.env.push_back("VOLTRIEV_FAULT_EXE=voltriev");
        opts.env.push_back("VOLTRIEV_FAULT_KILL_AT=" + std::to_string(step));
        DoorRun run = run_voltriev(b.dir, {"--withdraw", "--log", "req.log", "door.cfg",
                                           "DOOR32-7.SYS"},
                                   "2\r\n\r\n\r\n", opts);
        finished = run.exited;
        std::string batch = b.dir.get("RESTORE.BAT");
        bool logged = b.dir.get("req.log").find("\twithdrawn\t") != std::string::npos;
        bool there = batch.find(line_for("GAME.ZIP", "1")) != std::string::npos;
        EXPECT_TRUE(there || logged) << "killed at step " << step;
        EXPECT_NE(batch.find(line_for("A.ZIP", "1")), std::string::npos) << step;
        // What the caller is shown waiting next is in the batch file.
        DoorRun again = b.call("7", "\r\n\r\n", false);
        EXPECT_EQ(own_lists(again.out).find("GAME.ZIP") != std::string::npos, !logged)
            << step << again.out;
        if (finished) {
            EXPECT_EQ(batch, line_for("A.ZIP", "1"));
        }
    }
    EXPECT_TRUE(finished) << "the withdrawal took more steps than were tried";
}

}  // namespace
