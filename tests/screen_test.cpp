// SPDX-License-Identifier: BSD-2-Clause
// What reaches the caller's screen with the door's options: the text as
// UTF-8 for a modern terminal, the door's own echo on any line, and notes
// kept off a standard error that the caller sees.
#include "e2e_util.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// A menu framed as DOS drew it: CP437 box bytes, colour codes around them.
const std::string FRAMED = "\xc9\xcd\xcd\xbb\n\xba\x1b[1;36m1 Games\x1b[0m\xba\n";

// --charset utf-8 sends each byte of 128 to 255 as the UTF-8 of its CP437
// character, before telnet's doubling; escape sequences, control bytes and
// what the caller typed stay as they are. --charset cp437 and no option
// leave every byte as today.
TEST(Charset, Utf8TranslatesOnlyTheHighBytes)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("screens/TAPEMENU.BBS", FRAMED);
    DoorRun plain = run_voltriev(dir, {"door.cfg"}, "\r\n\r\n");
    DoorRun cp437 = run_voltriev(dir, {"--charset", "cp437", "door.cfg"}, "\r\n\r\n");
    EXPECT_EQ(cp437.out, plain.out);
    EXPECT_NE(plain.out.find(crlf(FRAMED)), std::string::npos) << plain.out;
    DoorRun utf8 = run_voltriev(dir, {"--charset=utf-8", "door.cfg"}, "\r\n\r\n");
    const std::string framed_utf8 = "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x90\xe2\x95\x97\r\n"
                                    "\xe2\x95\x91\x1b[1;36m1 Games\x1b[0m\xe2\x95\x91\r\n";
    EXPECT_NE(utf8.out.find(framed_utf8), std::string::npos) << utf8.out;
    std::string rest = plain.out;
    rest.replace(rest.find(crlf(FRAMED)), crlf(FRAMED).size(), framed_utf8);
    EXPECT_EQ(utf8.out, rest);  // nothing else changed
    DoorRun bad = run_voltriev(dir, {"--charset", "latin-1", "door.cfg"}, "");
    EXPECT_EQ(bad.status, 2);
}

// --echo echoes on a pipe too, and erases on BS and DEL; what is typed is
// echoed as sent, never translated.
TEST(Echo, OnAnyLine)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("screens/TAPEMENU.BBS", "menu\n");
    DoorRun plain = run_voltriev(dir, {"door.cfg"}, "AB\bC\r\n\r\n");
    EXPECT_EQ(plain.out.find("AB\b \bC"), std::string::npos) << plain.out;
    DoorRun echo = run_voltriev(dir, {"--echo", "door.cfg"}, "AB\bC\x7f" "D\r\n\r\n");
    EXPECT_NE(echo.out.find(DIR_PROMPT + "AB\b \bC\b \bD\r\n"), std::string::npos) << echo.out;
    DoorRun raw = run_voltriev(dir, {"--echo", "--charset", "utf-8", "door.cfg"}, "7\xc9\r\n\r\n");
    EXPECT_NE(raw.out.find(DIR_PROMPT + "7\xc9\r\n"), std::string::npos) << raw.out;
}

// --quiet keeps notes to the sysop off standard error (a board in line mode
// sends it to the caller) and in the request log.
TEST(Quiet, NotesGoToTheLogOnly)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("DOOR.SYS", "1\r\n");
    RunOptions opts;
    opts.stderr_file = "err";
    DoorRun loud = run_voltriev(dir, {"--log", "req.log", "door.cfg", "DOOR.SYS"}, "\r\n", opts);
    EXPECT_NE(dir.get("err").find("drop file not used"), std::string::npos) << dir.get("err");
    opts.stderr_file = "err2";
    DoorRun quiet = run_voltriev(dir, {"--quiet", "--log", "q.log", "door.cfg", "DOOR.SYS"}, "\r\n",
                                 opts);
    EXPECT_EQ(dir.get("err2"), "");
    EXPECT_NE(dir.get("q.log").find("\tnote\tdrop file not used: "), std::string::npos)
        << dir.get("q.log");
}

// With --idle of 30 s or more, a silent caller is warned once, when a
// third of the limit is left, with the prompt and what he had typed shown
// again; a key resets the silence, and the run ends at the limit.
TEST(IdleWarning, OnceThenTheLimit)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    LiveDoor door(dir, {"--idle", "30", "door.cfg"});
    ASSERT_TRUE(door.expect(NAME_PROMPT));
    door.send("GA");
    const std::string warning =
        "\r\nAre you still there? Press RETURN, or the door ends in 10 seconds.\r\n"
        "Enter Filename: GA";
    ASSERT_TRUE(door.expect(warning, 25)) << door.seen;
    door.send("ME.ZIP\r\n");  // typed on: the silence ends
    ASSERT_TRUE(door.expect(VOL_PROMPT)) << door.seen;
    DoorRun run = door.finish(40);
    EXPECT_TRUE(run.exited);
    EXPECT_NE(run.out.find(VOL_PROMPT + "\r\nAre you still there? Press RETURN, or the door ends "
                                        "in 10 seconds.\r\nEnter Volume Number: \r\nNo input "
                                        "for too long: goodbye!\r\n"),
              std::string::npos)
        << run.out;
    size_t warnings = 0;
    for (size_t at = 0; (at = run.out.find("Are you still there?", at)) != std::string::npos; at++)
        warnings++;
    EXPECT_EQ(warnings, 2u) << run.out;  // one in each silence
}

// Under 30 s there is no warning: the limit alone.
TEST(IdleWarning, NoneUnderThirtySeconds)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    LiveDoor door(dir, {"--idle", "29", "door.cfg"});
    DoorRun run = door.finish(45);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.out, BANNER_OUT + "\r\n" + NAME_PROMPT + "\r\nNo input for too long: goodbye!\r\n");
}

}  // namespace
