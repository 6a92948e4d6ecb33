// SPDX-License-Identifier: BSD-2-Clause
// The door on a pseudo-terminal in raw mode, as a board's node runs it.
#include "e2e_util.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

void terminal_board(const ScratchDir &dir, const std::string &listing)
{
    dir.put("door.cfg", board_config("Y", "BBS\\FILES", "RESTORE.BAT", "1"));
    dir.put("screens/TAPEMENU.BBS", "MENU\n");
    dir.put("screens/FILES1.BBS", listing);
}

// Answers the menu with RETURN and waits for the file-name prompt.
bool go_to_requests(LiveDoor &door)
{
    if (!door.expect("continue: "))
        return false;
    door.send("\r");
    return door.expect("Enter Filename: ");
}

bool ended_cleanly(int status)
{
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Terminal, ReturnSentAsCrAlone)
{
    ScratchDir dir;
    terminal_board(dir, "GAME.ZIP  a game\n");
    LiveDoor door(dir, {"door.cfg"}, {.line = Line::PTY_RAW});
    ASSERT_TRUE(door.expect("continue: "));
    door.send("1\r");
    ASSERT_TRUE(door.expect("GAME.ZIP  a game\r\n\r\nPress RETURN to continue"));
    door.send("\r");
    ASSERT_TRUE(door.expect("continue: "));
    door.send("\r");
    ASSERT_TRUE(door.expect("Enter Filename: "));
    door.send("GAME.ZIP\r");
    ASSERT_TRUE(door.expect(VOL_PROMPT));
    door.send("12\r");
    ASSERT_TRUE(door.expect(confirm("GAME.ZIP", "12") + NAME_PROMPT));
    door.send("\r");
    EXPECT_TRUE(ended_cleanly(door.wait_end()));
    EXPECT_EQ(dir.get("RESTORE.BAT"), line_for("GAME.ZIP", "12"));
}

TEST(Terminal, CrLfAndCrNulInSeparateWritesAreOneAnswerEach)
{
    ScratchDir dir;
    terminal_board(dir, "x\n");
    LiveDoor door(dir, {"door.cfg"}, {.line = Line::PTY_RAW});
    ASSERT_TRUE(go_to_requests(door));
    door.send("A.ZIP\r");
    ASSERT_TRUE(door.expect(VOL_PROMPT));
    door.send("\n");  // the LF of a CR LF, arriving on its own
    door.send("7\r");
    ASSERT_TRUE(door.expect(confirm("A.ZIP", "7") + NAME_PROMPT));
    door.send(std::string(1, '\0'));  // the NUL of a telnet CR NUL
    door.send("B.ZIP\r");
    ASSERT_TRUE(door.expect(VOL_PROMPT));
    door.send("8\r");
    ASSERT_TRUE(door.expect(confirm("B.ZIP", "8") + NAME_PROMPT));
    door.send("\r");
    EXPECT_TRUE(ended_cleanly(door.wait_end()));
    EXPECT_EQ(dir.get("RESTORE.BAT"), line_for("A.ZIP", "7") + line_for("B.ZIP", "8"));
}

// The pty turns the CR of telnet's CR NUL into LF; the NUL then starts
// the next answer, and is dropped.
TEST(Terminal, LineModeCrNulLeavesNoZeroByteInTheNextAnswer)
{
    ScratchDir dir;
    terminal_board(dir, "x\n");
    const std::string NUL(1, '\0');
    LiveDoor door(dir, {"door.cfg"}, {.line = Line::PTY_LINE});
    ASSERT_TRUE(door.expect("continue: "));
    door.send("\r" + NUL);
    ASSERT_TRUE(door.expect("Enter Filename: "));
    door.send("GAME.ZIP\r" + NUL);
    ASSERT_TRUE(door.expect(VOL_PROMPT));
    door.send("12\r" + NUL);
    ASSERT_TRUE(door.expect(confirm("GAME.ZIP", "12") + NAME_PROMPT));
    door.send("\r" + NUL);
    EXPECT_TRUE(ended_cleanly(door.wait_end()));
    EXPECT_EQ(door.seen.find("not authorized"), std::string::npos);
    EXPECT_EQ(dir.get("RESTORE.BAT"), line_for("GAME.ZIP", "12"));
}

TEST(Terminal, HangUpAtAPromptFilesNothingUnconfirmed)
{
    ScratchDir dir;
    terminal_board(dir, "x\n");
    LiveDoor door(dir, {"door.cfg"}, {.line = Line::PTY_RAW});
    ASSERT_TRUE(go_to_requests(door));
    door.send("GAME.ZIP\r");
    ASSERT_TRUE(door.expect(VOL_PROMPT));
    door.send("1");  // typed, but the line drops before RETURN
    door.close_input();
    int status = door.wait_end();
    EXPECT_TRUE(ended_cleanly(status)) << "status " << status;
    EXPECT_FALSE(dir.has("RESTORE.BAT"));
}

TEST(Terminal, HangUpInTheMiddleOfALongListing)
{
    ScratchDir dir;
    std::string listing;
    for (int i = 0; i < 100000; i++)
        listing += "FILE" + std::to_string(i) + ".ZIP  a file on the tape\n";
    terminal_board(dir, listing);
    LiveDoor door(dir, {"door.cfg"}, {.line = Line::PTY_RAW});
    ASSERT_TRUE(door.expect("continue: "));
    door.send("1\r");
    ASSERT_TRUE(door.expect(PAUSE_OUT));
    door.send("\r");
    ASSERT_TRUE(door.expect("FILE30.ZIP"));
    door.close_input();
    int status = door.wait_end();
    EXPECT_TRUE(ended_cleanly(status)) << "status " << status;
    EXPECT_FALSE(dir.has("RESTORE.BAT"));
}

// A pty as real boards leave it: output processing on, erase key DEL. The
// caller's BS reaches the door and erases there; the door's CR LF reach
// the caller as written, not as CR CR LF; and the pty's settings are as
// they were once the door has gone.
TEST(Terminal, BoardsPtyGetsTheDoorsBytesAndItsSettingsBack)
{
    ScratchDir dir;
    terminal_board(dir, "x\n");
    LiveDoor door(dir, {"door.cfg"}, {.line = Line::PTY_BOARD});
    ASSERT_TRUE(door.expect(DIR_PROMPT));
    door.send("\r");
    ASSERT_TRUE(door.expect("\r\n" + NAME_PROMPT));
    door.send("GAMX\bE.ZIP\r");
    ASSERT_TRUE(door.expect(VOL_PROMPT));
    door.send("12\r");
    ASSERT_TRUE(door.expect(confirm("GAME.ZIP", "12") + NAME_PROMPT));
    struct termios during;
    ASSERT_EQ(tcgetattr(door.to_door, &during), 0);
    EXPECT_EQ(during.c_oflag & OPOST, 0u);
    door.send("\r");
    int status = door.wait_end();
    EXPECT_TRUE(ended_cleanly(status));
    struct termios after;
    ASSERT_EQ(tcgetattr(door.to_door, &after), 0);
    EXPECT_NE(after.c_oflag & OPOST, 0u) << "output processing left off";
    EXPECT_EQ(door.seen.find("\r\r\n"), std::string::npos) << door.seen;
    EXPECT_EQ(dir.get("RESTORE.BAT"), line_for("GAME.ZIP", "12"));
}

// A stop signal is a way out the door controls: the pty's output
// processing is put back then too.
TEST(Terminal, BoardsPtySettingsComeBackAfterASignal)
{
    ScratchDir dir;
    terminal_board(dir, "x\n");
    LiveDoor door(dir, {"door.cfg"}, {.line = Line::PTY_BOARD});
    ASSERT_TRUE(door.expect(DIR_PROMPT));
    door.signal(SIGTERM);
    EXPECT_TRUE(ended_cleanly(door.wait_end()));
    struct termios after;
    ASSERT_EQ(tcgetattr(door.to_door, &after), 0);
    EXPECT_NE(after.c_oflag & OPOST, 0u) << "output processing left off";
}

// A pty that echoes by itself, as both boards hand it over: with the
// output processing off, its echo of RETURN would be a bare LF, so the door
// takes the echo and the line editing over, and puts the pty back after.
TEST(Terminal, EchoingPtyGetsTheDoorsEchoAndItsSettingsBack)
{
    ScratchDir dir;
    terminal_board(dir, "x\n");
    LiveDoor door(dir, {"door.cfg"}, {.line = Line::PTY_ECHO});
    ASSERT_TRUE(door.expect(DIR_PROMPT));
    door.send("\r");
    ASSERT_TRUE(door.expect("\r\n\r\n" + NAME_PROMPT));
    door.send("GAMX\x7f" "E.ZIP\r");
    ASSERT_TRUE(door.expect("GAMX\b \bE.ZIP\r\n" + VOL_PROMPT));
    door.send("12\r\n");
    ASSERT_TRUE(door.expect("12\r\n" + confirm("GAME.ZIP", "12") + NAME_PROMPT));
    door.send("\r");
    EXPECT_TRUE(ended_cleanly(door.wait_end()));
    for (size_t at = door.seen.find('\n'); at != std::string::npos; at = door.seen.find('\n', at + 1))
        ASSERT_TRUE(at > 0 && door.seen[at - 1] == '\r') << "a bare LF at " << at << ": " << door.seen;
    struct termios after;
    ASSERT_EQ(tcgetattr(door.to_door, &after), 0);
    EXPECT_NE(after.c_lflag & ECHO, 0u) << "echo left off";
    EXPECT_NE(after.c_lflag & ICANON, 0u) << "line mode left off";
    EXPECT_NE(after.c_iflag & ICRNL, 0u);
    EXPECT_EQ(dir.get("RESTORE.BAT"), line_for("GAME.ZIP", "12"));
}

}  // namespace
