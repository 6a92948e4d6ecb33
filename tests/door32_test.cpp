// SPDX-License-Identifier: BSD-2-Clause
// The door on the caller's telnet socket, handed over in a DOOR32.SYS drop
// file: telnet's data stream, the door's own echo, and the fallback to
// standard I/O.
#include "case_name.h"
#include "e2e_util.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string IAC = "\xff";
const std::string OFFER = "\xff\xfb\x01\xff\xfb\x03";  // WILL ECHO, WILL SGA
const std::string NUL(1, '\0');

std::string door32(const std::string &comm, const std::string &handle)
{
    return comm + "\r\n" + handle + "\r\n38400\r\nNight Owl\r\n1\r\nJo Caller\r\nJoC\r\n"
                                    "100\r\n60\r\n1\r\n1\r\n";
}

// The door on its end of a socket pair, named in the drop file; the test
// is the caller on the other end.
LiveOptions on_socket()
{
    return {.line = Line::SOCKET};
}

// The door's exit status once it has ended, or -1 when it did not in time.
int exit_status(LiveDoor &door)
{
    DoorRun run = door.finish(10);
    return run.exited ? run.status : -1;
}

const std::string MENU = "\x1b[2J\xff MENU \xff\xff\n";
const std::string MENU_OUT = "\x1b[2J\xff\xff MENU \xff\xff\xff\xff\r\n" + DIR_PROMPT;

void socket_board(const ScratchDir &dir)
{
    dir.put("door.cfg", board_config("Y", "BBS\\FILES", "RESTORE.BAT", "1 2"));
    dir.put("DOOR32.SYS", door32("2", std::to_string(SOCKET_FD)));
    dir.put("screens/TAPEMENU.BBS", MENU);
    dir.put("screens/FILES1.BBS", "GAME.ZIP  a game\n");
}

struct ReturnCase {
    const char *name;
    std::string ret;  // what the caller's terminal sends for RETURN
};

void PrintTo(const ReturnCase &c, std::ostream *os)
{
    *os << c.name;
}

class Door32Dialogue : public testing::TestWithParam<ReturnCase> {};

// The whole dialogue over the socket: negotiation mixed into the input,
// the door's echo byte for byte, 0xFF doubled, and a name corrected with
// BS filed as corrected.
TEST_P(Door32Dialogue, WholeRunOverTheSocket)
{
    const std::string &ret = GetParam().ret;
    ScratchDir dir;
    socket_board(dir);
    LiveDoor door(dir, {"door.cfg"}, on_socket());
    ASSERT_TRUE(door.expect(OFFER + BANNER_OUT + MENU_OUT));
    // The caller's replies to the offer, and a window-size subnegotiation.
    door.send(B("\xff\xfd\x01\xff\xfd\x03\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"));
    door.send("1" + ret);
    ASSERT_TRUE(door.expect("1\r\n\r\nGAME.ZIP  a game\r\n\r\n" + PAUSE_OUT));
    door.send("x" + ret);
    ASSERT_TRUE(door.expect("x\r\n" + MENU_OUT));
    door.send(ret);
    ASSERT_TRUE(door.expect("\r\n\r\n" + NAME_PROMPT));
    door.send("GAMX\b" + IAC + "\xf1" + "E.ZIQ\x7f" + "P" + ret);  // IAC NOP inside
    ASSERT_TRUE(door.expect("GAMX\b \bE.ZIQ\b \bP\r\n" + VOL_PROMPT));
    door.send("\x7f" "12" + ret);  // a DEL at the start does nothing
    ASSERT_TRUE(door.expect("12\r\n" + confirm("GAME.ZIP", "12") + NAME_PROMPT));
    door.send(ret);
    EXPECT_EQ(exit_status(door), 0);
    EXPECT_EQ(dir.get("RESTORE.BAT"), line_for("GAME.ZIP", "12"));
    std::string on_stdout;
    read_left(door.stdout_fd, &on_stdout);
    EXPECT_EQ(on_stdout, "");  // nothing went to the standard streams
}

INSTANTIATE_TEST_SUITE_P(Returns, Door32Dialogue,
                         testing::Values(ReturnCase{"CrNul", "\r" + NUL},
                                         ReturnCase{"CrLf", "\r\n"},
                                         ReturnCase{"CrAlone", "\r"}),
                         CaseName());

TEST(Door32, DropAtAPromptFilesNothing)
{
    ScratchDir dir;
    socket_board(dir);
    LiveDoor door(dir, {"door.cfg"}, on_socket());
    ASSERT_TRUE(door.expect(DIR_PROMPT));
    door.send("\r\n");
    ASSERT_TRUE(door.expect(NAME_PROMPT));
    door.send("GAME.ZIP\r\n");
    ASSERT_TRUE(door.expect(VOL_PROMPT));
    door.send("1");
    door.close_input();
    EXPECT_EQ(exit_status(door), 0);
    EXPECT_FALSE(dir.has("RESTORE.BAT"));
}

TEST(Door32, DropInTheMiddleOfAListing)
{
    ScratchDir dir;
    socket_board(dir);
    std::string listing = long_listing(100000);
    dir.put("screens/FILES1.BBS", listing);
    LiveDoor door(dir, {"door.cfg"}, on_socket());
    ASSERT_TRUE(door.expect(DIR_PROMPT));
    door.send("1\r\n");
    ASSERT_TRUE(door.expect(PAUSE_OUT));
    door.send("\r\n");
    ASSERT_TRUE(door.expect("FILE30.ZIP"));
    door.close_input();
    EXPECT_EQ(exit_status(door), 0);
    EXPECT_FALSE(dir.has("RESTORE.BAT"));
}

// The caller's side of the negotiation: refusals, requests of its own, an
// SB that another command ends, and the door's echo turned off and on.
TEST(Door32, NegotiationIsAnsweredOnceAndEchoFollowsIt)
{
    ScratchDir dir;
    socket_board(dir);
    LiveDoor door(dir, {"door.cfg"}, on_socket());
    ASSERT_TRUE(door.expect(OFFER + BANNER_OUT + MENU_OUT));
    // A terminal type SB cut off by the caller's offer of NAWS, then
    // options the door does not have.
    door.send(B("\xff\xfa\x18\x00" "ANSI\xff\xfb\x1f" "\xff\xfd\x18\xff\xfd\x01\xff\xfd\x03"));
    ASSERT_TRUE(door.expect("\xff\xfe\x1f\xff\xfc\x18"));
    door.send("\r\n");
    ASSERT_TRUE(door.expect("\r\n\r\n" + NAME_PROMPT));
    // DONT ECHO: acknowledged, and nothing typed comes back.
    door.send("\xff\xfe\x01GAME.ZIP\r\n");
    ASSERT_TRUE(door.expect("\xff\xfc\x01" + VOL_PROMPT));
    door.send("12\r\n");
    ASSERT_TRUE(door.expect(confirm("GAME.ZIP", "12") + NAME_PROMPT));
    // DO ECHO: on again, acknowledged once.
    door.send("\xff\xfd\x01" "A.ZIP\r\n");
    ASSERT_TRUE(door.expect("\xff\xfb\x01" "A.ZIP\r\n" + VOL_PROMPT));
    door.send("\r\n");
    ASSERT_TRUE(door.expect("\r\n" + confirm("A.ZIP", "")));
    EXPECT_EQ(exit_status(door), 0);
    EXPECT_EQ(dir.get("RESTORE.BAT"), line_for("GAME.ZIP", "12") + line_for("A.ZIP", ""));
    EXPECT_EQ(door.seen.find("GAME.ZIP\r\n"), std::string::npos) << "echoed with ECHO off";
}

// The network virtual terminal: a CR of a display file goes out as CR NUL,
// so a file's CR LF reaches the caller as CR NUL CR LF.
TEST(Door32, BareCrOfADisplayFileIsSentAsCrNul)
{
    ScratchDir dir;
    socket_board(dir);
    dir.put("screens/FILES1.BBS", "GAME.ZIP\r\nOLD\rNEW\n");
    LiveDoor door(dir, {"door.cfg"}, on_socket());
    ASSERT_TRUE(door.expect(DIR_PROMPT));
    door.send("1\r\n");
    ASSERT_TRUE(door.expect(B("GAME.ZIP\r\0\r\nOLD\r\0NEW\r\n\r\n") + PAUSE_OUT));
}

// An open socket named with another comm type is not the caller's line:
// the door stays on its standard streams and sends nothing on the socket.
TEST(Door32, SocketOfAnotherCommTypeIsLeftAlone)
{
    ScratchDir dir;
    socket_board(dir);
    dir.put("DOOR32.SYS", door32("1", std::to_string(SOCKET_FD)));
    LiveDoor door(dir, {"door.cfg"}, on_socket());
    DoorRun run = door.finish(10);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");  // nothing on the socket
    std::string on_stdout;
    read_left(door.stdout_fd, &on_stdout);
    EXPECT_EQ(on_stdout.substr(0, BANNER_OUT.size()), BANNER_OUT);
}

// --raw-socket: a bridge's plain data channel. No negotiation, 0xFF and
// CR as they are, and still the door's own echo and editing.
TEST(Door32, RawSocketSpeaksNoTelnet)
{
    ScratchDir dir;
    socket_board(dir);
    LiveDoor door(dir, {"--raw-socket", "door.cfg"}, on_socket());
    ASSERT_TRUE(door.expect(BANNER_OUT + "\x1b[2J\xff MENU \xff\xff\r\n" + DIR_PROMPT));
    EXPECT_EQ(door.seen.find(OFFER), std::string::npos);
    door.send("\r");
    ASSERT_TRUE(door.expect("\r\n\r\n" + NAME_PROMPT));
    door.send("GAMX\bE.ZIP\r");
    ASSERT_TRUE(door.expect("GAMX\b \bE.ZIP\r\n" + VOL_PROMPT));
    door.send("12\r\n\r");
    ASSERT_TRUE(door.expect("12\r\n" + confirm("GAME.ZIP", "12") + NAME_PROMPT));
    EXPECT_EQ(exit_status(door), 0);
    EXPECT_EQ(dir.get("RESTORE.BAT"), line_for("GAME.ZIP", "12"));
}

// Anything but a telnet comm type and an open socket keeps the door on its
// standard streams, silently.
struct FallbackCase {
    const char *name;
    std::string dropname;
    std::string dropfile;
};

void PrintTo(const FallbackCase &c, std::ostream *os)
{
    *os << c.name;
}

class Door32Fallback : public testing::TestWithParam<FallbackCase> {};

TEST_P(Door32Fallback, StaysOnStandardIo)
{
    const FallbackCase &c = GetParam();
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put(c.dropname, c.dropfile);
    DoorRun run = run_voltriev(dir, {"door.cfg", c.dropname}, "GAME.ZIP\r\n12\r\n\r\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, BANNER_OUT + "\r\n" + NAME_PROMPT + VOL_PROMPT +
                           confirm("GAME.ZIP", "12") + NAME_PROMPT);
    EXPECT_EQ(dir.get("RESTORE.BAT"), line_for("GAME.ZIP", "12"));
}

INSTANTIATE_TEST_SUITE_P(
    DropFiles, Door32Fallback,
    testing::Values(FallbackCase{"CommTypeLocal", "DOOR32.SYS", door32("0", "0")},
                    FallbackCase{"HandleMinusOne", "DOOR32.SYS", door32("2", "-1")},
                    // Standard input is a file here, not a socket.
                    FallbackCase{"HandleNotASocket", "door32.sys", door32("2", "0")},
                    FallbackCase{"HandleNeverInherited", "DOOR32.SYS", door32("2", "77")},
                    FallbackCase{"Garbled", "DOOR32.SYS", "two\r\nfive\r\n"},
                    FallbackCase{"Empty", "DOOR32.SYS", ""},
                    FallbackCase{"OtherName", "DORINFO1.DEF", door32("2", "0")}),
    CaseName());

}  // namespace
