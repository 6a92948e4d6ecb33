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

// A door started on the slave side of a pseudo-terminal; the test plays
// the caller on the master side.
struct TerminalDoor {
    int master = -1;
    pid_t pid = -1;
    std::string seen;  // everything the door wrote so far

    // In raw mode by default; line_mode keeps the pty's line discipline, as
    // a board that copies the caller's telnet bytes into it does, with
    // echo off.
    explicit TerminalDoor(const ScratchDir &dir, bool line_mode = false)
    {
        int slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            return;
        struct termios t;
        tcgetattr(slave, &t);
        if (line_mode) {
            t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            t.c_iflag |= ICRNL;
            t.c_lflag |= ICANON;
        } else {
            cfmakeraw(&t);
        }
        tcsetattr(slave, TCSANOW, &t);
        pid = fork();
        if (pid == 0) {
            close(master);
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            int null_fd = open("/dev/null", O_WRONLY);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(null_fd, 2);
            if (chdir(dir.path.c_str()) != 0)
                _exit(127);
            execl(VOLTRIEV_BIN, VOLTRIEV_BIN, "door.cfg", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(slave);
    }

    ~TerminalDoor()
    {
        if (master >= 0)
            close(master);
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Reads the door's output until it holds text (counted from the end of
    // what was seen before the call); false when it did not come in time.
    bool expect(const std::string &text)
    {
        return read_until(master, &seen, text, 20);
    }

    void send(const std::string &bytes)
    {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }

    void hang_up()
    {
        close(master);
        master = -1;
    }

    // Waits for the door to end; the wait status, or -1 when it did not.
    int wait_end()
    {
        int status = wait_for_exit(pid, master, nullptr, 20);
        if (status != -1)
            pid = -1;
        return status;
    }
};

void terminal_board(const ScratchDir &dir, const std::string &listing)
{
    dir.put("door.cfg", board_config("Y", "BBS\\FILES", "RESTORE.BAT", "1"));
    dir.put("screens/TAPEMENU.BBS", "MENU\n");
    dir.put("screens/FILES1.BBS", listing);
}

// Answers the menu with RETURN and waits for the file-name prompt.
bool go_to_requests(TerminalDoor &door)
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
    TerminalDoor door(dir);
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
    TerminalDoor door(dir);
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
    TerminalDoor door(dir, true);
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
    TerminalDoor door(dir);
    ASSERT_TRUE(go_to_requests(door));
    door.send("GAME.ZIP\r");
    ASSERT_TRUE(door.expect(VOL_PROMPT));
    door.send("1");  // typed, but the line drops before RETURN
    door.hang_up();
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
    TerminalDoor door(dir);
    ASSERT_TRUE(door.expect("continue: "));
    door.send("1\r");
    ASSERT_TRUE(door.expect(PAUSE_OUT));
    door.send("\r");
    ASSERT_TRUE(door.expect("FILE30.ZIP"));
    door.hang_up();
    int status = door.wait_end();
    EXPECT_TRUE(ended_cleanly(status)) << "status " << status;
    EXPECT_FALSE(dir.has("RESTORE.BAT"));
}

}  // namespace
