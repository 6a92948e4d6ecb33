// SPDX-License-Identifier: BSD-2-Clause
// What may reach the restore run: a restore line cut off while it was
// written is never made runnable, by the door or by the queue tool; the
// door never writes through a link; a batch file it could not file into
// is not left behind.
#include "case_name.h"
#include "e2e_util.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string START_OUT = BANNER_OUT + "\r\n";
const std::string FILED_OUT = NAME_PROMPT + VOL_PROMPT + confirm("NEW.ZIP", "7") + NAME_PROMPT;
const std::string FULL = line_for("GAME.ZIP", "123");  // the line that was being written

// A batch file whose last line was cut off at some point of its writing.
struct TornCase {
    const char *name;
    std::string config;  // the board's configuration
    std::string tail;    // the unterminated last line
    std::string first;   // the full line before it (with its line end)
};

void PrintTo(const TornCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::string PLAIN_CFG = board_config("N");  // REDIRECT off
const std::string NOREDIR_FULL = "tape restore \\BBS\\FILES\\GAME.ZIP C:\\RESTORE\\ /P/V=123";

class TornTail : public testing::TestWithParam<TornCase> {};

// The door labels the fragment before it appends; the listing names it and
// fails; the take leaves it out of RUN.BAT and keeps it in RUN.ORG.
TEST_P(TornTail, IsNeverRunnable)
{
    const TornCase &c = GetParam();
    ScratchDir dir;
    dir.put("door.cfg", c.config);
    dir.put("RESTORE.BAT", c.first + c.tail);
    DoorRun run = run_voltriev(dir, {"door.cfg"}, "NEW.ZIP\r\n7\r\n\r\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, START_OUT + FILED_OUT);
    std::string redir = c.config == PLAIN_CFG ? "" : " > NUL";
    std::string added = "tape restore \\BBS\\FILES\\NEW.ZIP C:\\RESTORE\\ /P/V=7" + redir + "\r\n";
    std::string labelled = ":" + c.tail.substr(1);
    EXPECT_EQ(dir.get("RESTORE.BAT"), c.first + labelled + "\r\n" + added);

    // Before the door came: the queue tool sees the fragment too.
    dir.put("RESTORE.BAT", c.first + c.tail);
    DoorRun list = run_program(VOLTRIEV_QUEUE_BIN, dir, {"door.cfg"}, "");
    EXPECT_EQ(list.status, 1) << list.out;
    std::string line = c.first.empty() ? "1" : "2";
    EXPECT_NE(list.out.find("! Line " + line + " has no line end and may be a restore line cut short"),
              std::string::npos)
        << list.out;
    DoorRun take = run_program(VOLTRIEV_QUEUE_BIN, dir, {"--take", "RUN.BAT", "door.cfg"}, "");
    EXPECT_EQ(take.status, 1) << take.out;
    EXPECT_EQ(dir.get("RUN.BAT"), c.first);
    EXPECT_EQ(dir.get("RUN.ORG"), c.first + c.tail);
}

INSTANTIATE_TEST_SUITE_P(
    CutPoints, TornTail,
    testing::Values(
        TornCase{"MidCommand", board_config(), "tape re", line_for("A.ZIP", "1")},
        TornCase{"MidName", board_config(), FULL.substr(0, FULL.find(".ZIP") + 2),
                 line_for("A.ZIP", "1")},
        TornCase{"MidOutpath", board_config(), FULL.substr(0, FULL.find("RESTORE\\") + 3),
                 line_for("A.ZIP", "1")},
        TornCase{"AfterVolumeSign", board_config(), FULL.substr(0, FULL.find("=") + 1),
                 line_for("A.ZIP", "1")},
        // What is left still parses as a request for volume 1.
        TornCase{"InsideTheDigits", PLAIN_CFG, NOREDIR_FULL.substr(0, NOREDIR_FULL.size() - 2),
                 NOREDIR_FULL + "\r\n"},
        TornCase{"InsideTheRedirection", board_config(), FULL.substr(0, FULL.size() - 4),
                 line_for("A.ZIP", "1")},
        // DOS takes no CR alone as a line end.
        TornCase{"CrWithoutLf", board_config(), FULL.substr(0, FULL.size() - 1),
                 line_for("A.ZIP", "1")},
        TornCase{"OtherCase", board_config(), "TAPE RESTORE \\X\\Y.ZIP C:\\", ""},
        TornCase{"AloneInTheFile", board_config(), "tape restore \\BBS\\FI", ""}),
    CaseName());

// A Ctrl-Z run after the fragment goes first; the fragment is still found.
TEST(TornTail, BehindACtrlZRun)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("RESTORE.BAT", "tape restore \\BBS\\FILES\\GA\x1a\x1a");
    DoorRun run = run_voltriev(dir, {"door.cfg"}, "NEW.ZIP\r\n7\r\n\r\n");
    EXPECT_EQ(run.out, START_OUT + FILED_OUT);
    EXPECT_EQ(dir.get("RESTORE.BAT"), ":ape restore \\BBS\\FILES\\GA\r\n" + line_for("NEW.ZIP", "7"));
}

// Between two requests of one call another writer may change the file's
// end: the second request looks at it again, so a torn line is still
// disarmed, a Ctrl-Z run still removed and a file put in its place still
// read, though the door's own last line needs no second look.
struct BetweenCase {
    const char *name;
    std::string added;     // what the other writer adds after the first line
    bool replaced;         // or the file it puts in the batch file's place
    std::string expected;  // the batch file after the second request
    friend void PrintTo(const BetweenCase &c, std::ostream *os) { *os << c.name; }
};

class BetweenRequests : public testing::TestWithParam<BetweenCase> {};

// As long as the door's first line, and not ended: the door takes it for
// a restore line cut short.
const std::string SAME_SIZE = line_for("C.ZIP", "1").substr(0, line_for("C.ZIP", "1").size() - 2) + "xx";

TEST_P(BetweenRequests, TheSecondLooksAgain)
{
    const BetweenCase &t = GetParam();
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    LiveDoor door(dir, {"door.cfg"});
    door.send("A.ZIP\r\n1\r\n");
    ASSERT_TRUE(door.expect(confirm("A.ZIP", "1") + NAME_PROMPT));
    if (t.replaced) {
        dir.put("NEW.BAT", t.added);
        ASSERT_EQ(rename((dir.path + "/NEW.BAT").c_str(), (dir.path + "/RESTORE.BAT").c_str()), 0);
    } else {
        dir.put("RESTORE.BAT", dir.get("RESTORE.BAT") + t.added);
    }
    door.send("B.ZIP\r\n2\r\n\r\n");
    DoorRun run = door.finish();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(dir.get("RESTORE.BAT"), t.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, BetweenRequests,
    testing::Values(
        BetweenCase{"Nothing", "", false, line_for("A.ZIP", "1") + line_for("B.ZIP", "2")},
        BetweenCase{"TornLine", "tape restore \\BBS\\FI", false,
                    line_for("A.ZIP", "1") + ":ape restore \\BBS\\FI\r\n" + line_for("B.ZIP", "2")},
        BetweenCase{"CtrlZRun", "\x1a\x1a", false, line_for("A.ZIP", "1") + line_for("B.ZIP", "2")},
        BetweenCase{"TextWithoutItsEnd", "rem x", false,
                    line_for("A.ZIP", "1") + "rem x\r\n" + line_for("B.ZIP", "2")},
        BetweenCase{"FileOfTheSameSizeInItsPlace", SAME_SIZE, true,
                    ":" + SAME_SIZE.substr(1) + "\r\n" + line_for("B.ZIP", "2")}),
    CaseName());

// A last line typed by hand without its end is the sysop's: it is ended,
// not labelled.
TEST(TornTail, HandTypedLineIsOnlyEnded)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("RESTORE.BAT", "@echo off\r\nREM tape restore is run at night");
    DoorRun run = run_voltriev(dir, {"door.cfg"}, "NEW.ZIP\r\n7\r\n\r\n");
    EXPECT_EQ(dir.get("RESTORE.BAT"),
              "@echo off\r\nREM tape restore is run at night\r\n" + line_for("NEW.ZIP", "7"));
}

// A file that cannot be written in place (append-only) keeps its fragment
// armed: then nothing is appended after it, and the caller is told so.
TEST(TornTail, FragmentThatCannotBeLabelledStopsTheFiling)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("RESTORE.BAT", "tape restore \\BBS\\FILES\\GA");
    RunOptions opts;
    opts.env = faults("RESTORE.BAT", "pwrite:EIO");
    DoorRun run = run_voltriev(dir, {"door.cfg"}, "NEW.ZIP\r\n7\r\n\r\n", opts);
    EXPECT_EQ(run.out, START_OUT + NAME_PROMPT + VOL_PROMPT + NOT_FILED_OUT);
    EXPECT_EQ(dir.get("RESTORE.BAT"), "tape restore \\BBS\\FILES\\GA");
}

// A link planted where the batch file goes, under its name or a case twin:
// nothing is written through it, nothing is filed under a fresh name.
struct LinkCase {
    const char *name;
    std::string link;  // the name the link stands under
};

void PrintTo(const LinkCase &c, std::ostream *os)
{
    *os << c.name;
}

class PlantedLink : public testing::TestWithParam<LinkCase> {};

TEST_P(PlantedLink, IsNeverWrittenThrough)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("victim/.profile", "PATH=/bin\n");
    std::filesystem::create_symlink(dir.path + "/victim/.profile", dir.path + "/" + GetParam().link);
    DoorRun run = run_voltriev(dir, {"door.cfg"}, "NEW.ZIP\r\n7\r\n\r\n");
    EXPECT_EQ(run.out, START_OUT + NAME_PROMPT + VOL_PROMPT + NOT_FILED_OUT);
    EXPECT_EQ(dir.get("victim/.profile"), "PATH=/bin\n");
    for (const auto &e : std::filesystem::directory_iterator(dir.path))
        EXPECT_TRUE(e.path().filename() == GetParam().link || !e.is_regular_file() ||
                    e.path().filename() == "door.cfg")
            << e.path();

    DoorRun list = run_program(VOLTRIEV_QUEUE_BIN, dir, {"door.cfg"}, "");
    EXPECT_EQ(list.status, 2);
    DoorRun take = run_program(VOLTRIEV_QUEUE_BIN, dir, {"--take", "RUN.BAT", "door.cfg"}, "");
    EXPECT_EQ(take.status, 2);
    EXPECT_FALSE(dir.has("RUN.BAT"));
    EXPECT_EQ(dir.get("victim/.profile"), "PATH=/bin\n");

    DoorRun check = run_program(VOLTRIEV_CHECK_BIN, dir, {"door.cfg"}, "");
    EXPECT_NE(check.status, 0);
    EXPECT_NE(check.out.find("! is a symbolic link"), std::string::npos) << check.out;
}

INSTANTIATE_TEST_SUITE_P(Names, PlantedLink,
                         testing::Values(LinkCase{"SameName", "RESTORE.BAT"},
                                         LinkCase{"CaseTwin", "restore.bat"}),
                         CaseName());

// Another user's link in a shared setgid folder, as the guide sets one up
// for several nodes: the door, run as another user, refuses it too.
TEST(PlantedLink, AnotherUsersLinkInASharedFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant the link as one user and run the door as another";
    ScratchDir dir;
    dir.put("door.cfg", board_config("Y", "BBS\\FILES", "SHARED\\RESTORE.BAT"));
    dir.put("victim", "mine\n");
    std::filesystem::create_directory(dir.path + "/SHARED");
    ASSERT_EQ(chmod((dir.path + "/SHARED").c_str(), 02777), 0);
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir.path + "/victim").c_str(), 0666), 0);
    std::filesystem::create_symlink(dir.path + "/victim", dir.path + "/SHARED/restore.bat");
    DoorRun run = run_voltriev(dir, {"door.cfg"}, "NEW.ZIP\r\n7\r\n\r\n", {.as_nobody = true});
    EXPECT_EQ(run.out, START_OUT + NAME_PROMPT + VOL_PROMPT + NOT_FILED_OUT);
    EXPECT_EQ(dir.get("victim"), "mine\n");
    EXPECT_FALSE(dir.has("SHARED/RESTORE.BAT"));
}

// A disk with no room: the batch file the door had to create for the line
// is gone again, and the caller is told it could not be filed.
TEST(FullDisk, LeavesNoEmptyBatchFile)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    RunOptions opts;
    opts.fsize_limit = 0;
    DoorRun run = run_voltriev(dir, {"door.cfg"}, "NEW.ZIP\r\n7\r\n\r\n", opts);
    EXPECT_EQ(run.out, START_OUT + NAME_PROMPT + VOL_PROMPT + NOT_FILED_OUT);
    EXPECT_FALSE(dir.has("RESTORE.BAT"));
}

// The same on a real full file system: a small tmpfs filled to the last
// block.
TEST(FullDisk, FullTmpfsWithNoBatchFileYet)
{
    ScratchDir dir;
    std::string mnt = dir.path + "/full";
    std::filesystem::create_directory(mnt);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root and mount rights)";
    {
        ScratchDir *d = &dir;
        dir.put("door.cfg", board_config("Y", "BBS\\FILES", "full\\RESTORE.BAT"));
        FILE *f = fopen((mnt + "/filler").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::string block(4096, 'x');
        while (fwrite(block.data(), 1, block.size(), f) == block.size() && fflush(f) == 0) {
        }
        fclose(f);
        DoorRun run = run_voltriev(*d, {"door.cfg"}, "NEW.ZIP\r\n7\r\n\r\n");
        EXPECT_EQ(run.out, START_OUT + NAME_PROMPT + VOL_PROMPT + NOT_FILED_OUT);
        EXPECT_FALSE(dir.has("full/RESTORE.BAT"));
    }
    umount2(mnt.c_str(), MNT_DETACH);
}

}  // namespace
