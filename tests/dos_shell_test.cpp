// SPDX-License-Identifier: BSD-2-Clause
// The batch file the door wrote, run by a real DOS shell (DOSBox's), with
// a stand-in for the tape utility that logs the arguments it was given.
#include "e2e_util.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool have(const char *tool)
{
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

std::string door_config(const std::string &redirect)
{
    return config_lines({"Night Owl", "Jo Sysop", "", "C:\\RESTORE", "BBS\\FILES",
                         "c\\RESTORE.BAT", "screens", "", "", "1", redirect,
                         "C:\\REDIR.TXT"});
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

// Puts the logging stand-in for the tape utility at c/TAPE.COM in dir.
bool make_tape(const ScratchDir &dir)
{
    dir.put("c/keep", "");
    std::string cmd = "nasm -f bin '" VOLTRIEV_SOURCE_DIR "/tests/dos/tape.asm' -o '" + dir.path +
                      "/c/TAPE.COM'";
    return system(cmd.c_str()) == 0;
}

// Runs the batch file named batch in c/ of dir under DOSBox's shell, with
// c/ as drive C; false when DOSBox failed (its log is in dosbox.log).
bool run_in_dosbox(const ScratchDir &dir, const std::string &batch)
{
    std::string run = "cd '" + dir.path + "' && HOME='" + dir.path +
                      "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 dosbox "
                      "-c 'mount c \"" + dir.path + "/c\"' -c 'c:' -c 'call " + batch +
                      "' -c 'exit' >dosbox.log 2>&1";
    return system(run.c_str()) == 0;
}

TEST(DosShell, EveryFiledRequestRunsOnceInOrder)
{
    if (!have("dosbox") || !have("nasm"))
        GTEST_SKIP() << "DOSBox or nasm is not installed; the DOS shell test did not run";
    ScratchDir dir;
    dir.put("c/RESTORE.BAT", "@ECHO OFF\r\nREM typed by hand");
    ASSERT_TRUE(make_tape(dir));

    // First node: redirection on, after a hand-typed line without its end.
    const std::string signs = "A_-$~!#'(){}^.X";
    dir.put("door.cfg", door_config("Y"));
    DoorRun one = run_voltriev(dir, {"door.cfg"},
                               signs + "\r\n1\r\nSUB\\GAME.ZIP\r\n12\r\nPLAIN.TXT\r\n\r\n");
    ASSERT_EQ(one.status, 0);
    // The sysop's editor leaves a Ctrl-Z at the end.
    dir.put("c/RESTORE.BAT", dir.get("c/RESTORE.BAT") + "\x1a");
    // Second node: redirection off.
    dir.put("door.cfg", door_config("N"));
    DoorRun two = run_voltriev(dir, {"door.cfg"}, "B.ZIP\r\n999\r\nC.ZIP\r\n\r\n");
    ASSERT_EQ(two.status, 0);

    std::string batch = dir.get("c/RESTORE.BAT");
    // DOS shells stop reading at a Ctrl-Z; DOSBox's does not, so look.
    EXPECT_EQ(batch.find('\x1a'), std::string::npos);
    EXPECT_EQ(batch.substr(0, 33), "@ECHO OFF\r\nREM typed by hand\r\ntap");

    ASSERT_TRUE(run_in_dosbox(dir, "RESTORE.BAT")) << dir.get("dosbox.log");

    std::vector<std::string> want = {
        " restore \\BBS\\FILES\\" + signs + " C:\\RESTORE\\ /P/V=1",
        " restore \\BBS\\FILES\\SUB\\GAME.ZIP C:\\RESTORE\\ /P/V=12",
        " restore \\BBS\\FILES\\PLAIN.TXT C:\\RESTORE\\ /P/V=",
        " restore \\BBS\\FILES\\B.ZIP C:\\RESTORE\\ /P/V=999",
        " restore \\BBS\\FILES\\C.ZIP C:\\RESTORE\\ /P/V=",
    };
    EXPECT_EQ(lines_of(dir.get("c/TAPELOG.TXT")), want);
    // The redirected runs wrote their output to the file, not the screen.
    EXPECT_EQ(lines_of(dir.get("c/REDIR.TXT")), std::vector<std::string>{"ran"});
}

// The run file that the queue tool makes runs in DOS: each request once,
// volume by volume.
TEST(DosShell, TakenRunFileRunsInVolumeOrder)
{
    if (!have("dosbox") || !have("nasm"))
        GTEST_SKIP() << "DOSBox or nasm is not installed; the DOS shell test did not run";
    ScratchDir dir;
    ASSERT_TRUE(make_tape(dir));
    dir.put("door.cfg", door_config("N"));
    DoorRun one = run_voltriev(dir, {"door.cfg"},
                               "A.ZIP\r\n12\r\nB.ZIP\r\n3\r\na.zip\r\n12\r\nC.ZIP\r\n\r\n");
    ASSERT_EQ(one.status, 0);
    DoorRun two = run_voltriev(dir, {"door.cfg"}, "D.ZIP\r\n3\r\n\r\n");
    ASSERT_EQ(two.status, 0);
    DoorRun take = run_program(VOLTRIEV_QUEUE_BIN, dir, {"--take", "c\\RUN.BAT", "door.cfg"}, "");
    // A request without a volume is taken and run as it stands, and named.
    ASSERT_EQ(take.status, 1) << take.out;
    EXPECT_NE(take.out.find("Plan:\n  volume 3: 2 files\n  volume 12: 1 file\n  no volume: 1 file\n"
                            "! 1 request has no volume number: the tape utility decides what it "
                            "restores.\n5 requests on 2 volumes"),
              std::string::npos) << take.out;

    ASSERT_TRUE(run_in_dosbox(dir, "RUN.BAT")) << dir.get("dosbox.log");
    std::vector<std::string> want = {
        " restore \\BBS\\FILES\\B.ZIP C:\\RESTORE\\ /P/V=3",
        " restore \\BBS\\FILES\\D.ZIP C:\\RESTORE\\ /P/V=3",
        " restore \\BBS\\FILES\\A.ZIP C:\\RESTORE\\ /P/V=12",
        " restore \\BBS\\FILES\\C.ZIP C:\\RESTORE\\ /P/V=",
    };
    EXPECT_EQ(lines_of(dir.get("c/TAPELOG.TXT")), want);
}

}  // namespace
