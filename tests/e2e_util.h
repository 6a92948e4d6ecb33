// SPDX-License-Identifier: BSD-2-Clause
// Running the built door the way a board does, in a scratch directory.
#ifndef VOLTRIEV_E2E_UTIL_H
#define VOLTRIEV_E2E_UTIL_H

#include <map>
#include <string>
#include <utility>
#include <vector>

// A directory of its own for one test, removed with everything in it.
struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    // Writes bytes to the file name (relative to the directory), making
    // the directories on the way.
    void put(const std::string &name, const std::string &bytes) const;
    // The bytes of the file name, or "<missing>" when it does not exist.
    std::string get(const std::string &name) const;
    bool has(const std::string &name) const;
};

struct DoorRun {
    bool exited = false;  // ended by exit, not by a signal
    int status = -1;
    int signal = 0;       // the signal that ended it, if any
    std::string out;      // everything written to standard output
};

// How a run is started, besides its arguments and input.
struct RunOptions {
    bool as_nobody = false;     // a run started by root runs as nobody
    bool stdin_closed = false;  // standard input is not open at all
    bool stdin_null = false;    // standard input is /dev/null
    bool stdout_gone = false;   // standard output is a pipe nobody reads
    long fsize_limit = -1;      // RLIMIT_FSIZE in bytes, when not negative
    std::string stderr_file;    // standard error into this file of the directory
    // NAME=VALUE settings added to the environment, such as the fault
    // shim's (see faults()).
    std::vector<std::string> env;
};

// The environment that preloads the fault shim, hitting the calls on the
// file named file (its base name) as calls says (see tests/fault/).
std::vector<std::string> faults(const std::string &file, const std::string &calls,
                                const std::string &random = "");

#ifdef VOLTRIEV_RUN_BIN
// The door and the sysop's tools, each built program with its name.
inline const std::pair<const char *, const char *> PROGRAMS[] = {
    {VOLTRIEV_BIN, "voltriev"},
    {VOLTRIEV_CHECK_BIN, "voltriev-check"},
    {VOLTRIEV_QUEUE_BIN, "voltriev-queue"},
    {VOLTRIEV_RUN_BIN, "voltriev-run"}};
#endif

// Starts voltriev in dir with args after the program name, standard input
// read from a file holding input, and collects its standard output.
DoorRun run_voltriev(const ScratchDir &dir, const std::vector<std::string> &args,
                     const std::string &input, RunOptions opts = {});

// The same for the program at path bin.
DoorRun run_program(const char *bin, const ScratchDir &dir,
                    const std::vector<std::string> &args, const std::string &input,
                    RunOptions opts = {});

// Reads fd into seen until text has come after the seen.size() bytes that
// were there at the call; false when it did not come within seconds or fd
// ended first.
bool read_until(int fd, std::string *seen, const std::string &text, int seconds);

// Waits at most seconds for the child pid to end, reading what comes on fd
// meanwhile (into seen, or thrown away when seen is null) so that the child
// never blocks writing; once it has ended, what it left on fd is read too.
// Returns the wait status, or -1 when the child did not end in time.
int wait_for_exit(int pid, int fd, std::string *seen, int seconds);

// Waits at most seconds for the child pid to end without reading anything
// it wrote. Returns the wait status, or -1 when it did not end in time.
int wait_unread(int pid, int seconds);

// Reads into seen what is waiting on fd now, without waiting for more.
void read_left(int fd, std::string *seen);

// The caller's line of a LiveDoor.
enum class Line {
    PIPE,      // standard input and output are two pipes
    PTY_RAW,   // both are a pseudo-terminal in raw mode
    PTY_LINE,  // both are a pseudo-terminal in line mode with echo off, as a
               // board that copies the caller's telnet bytes into it has it
    PTY_BOARD, // the same with the pty's output processing left on (a CR
               // before each LF) and its erase key DEL, as real boards leave it
    PTY_ECHO,  // a pseudo-terminal as it comes new: line mode, echo and output
               // processing on, as MagickaBBS and ENiGMA's node-pty hand it over
    SOCKET,    // a socket pair, the door's end on SOCKET_FD, named in the
               // DOOR32.SYS drop file that comes after args; standard input
               // is /dev/null and standard output a pipe read apart
};

// The descriptor the board leaves the socket on in the door.
constexpr int SOCKET_FD = 5;

// How a LiveDoor is started, besides its arguments.
struct LiveOptions {
    Line line = Line::PIPE;
    const char *bin = nullptr;          // the door by default
    bool nonblocking_input = false;     // a pipe's input handed over non-blocking
    std::vector<std::string> env;       // NAME=VALUE settings added
    unsigned short rows = 0, cols = 0;  // a pty's window size, when not 0
    std::string sent_first;             // on a socket: what the caller sent
                                        // before the door started
    bool hung_up_first = false;         // on a socket: and then he hung up
                                        // (he still reads what comes)
};

// A door running while the test plays its caller on a pipe, a pty or a
// socket, sending and reading as it goes.
struct LiveDoor {
    int to_door = -1;    // the caller's keyboard
    int from_door = -1;  // the caller's screen (the same as to_door but on a pipe)
    int stdout_fd = -1;  // on a socket: the door's standard output
    int pid = -1;
    std::string seen;    // everything the door wrote to the caller so far

    LiveDoor(const ScratchDir &dir, const std::vector<std::string> &args,
             LiveOptions opts = {});
    ~LiveDoor();
    LiveDoor(const LiveDoor &) = delete;
    LiveDoor &operator=(const LiveDoor &) = delete;

    // Reads output until text has come after what was seen before the call;
    // false when it did not come within seconds.
    bool expect(const std::string &text, int seconds = 20);
    void send(const std::string &bytes);
    // The caller's end of input: the keyboard pipe is closed, or the
    // caller hangs up the pty or the socket.
    void close_input();
    void signal(int sig);
    // Reads the rest of the output and waits for the end, at most seconds.
    // exited stays false when the door did not end in time.
    DoorRun finish(int seconds = 20);
    // The same, giving the wait status, or -1 when it did not end in time.
    int wait_end(int seconds = 20);
};

// What the request phase shows before its first prompt (the caller's own
// requests), from the door's output: all of it when the prompts are not
// found.
std::string own_lists(const std::string &out);

// The text with each LF turned into CR LF, as the caller receives it.
std::string crlf(const std::string &text);

// Configuration file bytes: each line followed by CR LF.
std::string config_lines(const std::vector<std::string> &lines);

// The configuration of the test board: batch file, restore paths and
// AUTHDIRS as given, display files in SCREENS (screens by default).
std::string board_config(const std::string &redirect = "Y",
                         const std::string &inpath = "BBS\\FILES",
                         const std::string &batch = "RESTORE.BAT",
                         const std::string &authdirs = "1 2 5",
                         const std::string &screens = "screens");

// A drop file that a board wrote, tests/dropfiles/FILE byte for byte, with
// the lines numbered in changed (from 1) replaced, each keeping the line
// end the board wrote.
std::string captured_drop_file(const std::string &file, const std::map<int, std::string> &changed);

// ENiGMA's DOOR32.SYS as a local call (no socket handed over, line 1 "0"
// and line 2 "-1") of the user record user, alias alias, level level.
std::string captured_door32(const std::string &user, const std::string &alias,
                            const std::string &level);

// The restore line the test board files for file on volume vol.
std::string line_for(const std::string &file, const std::string &vol);

// A listing of lines lines, each naming a file on the tape.
std::string long_listing(int lines);

// What a caller types who reads the listing of volume 1 and then presses
// RETURN at returns pauses.
std::string read_on(int returns);

// The bytes of a string literal, zero bytes inside it included.
template <size_t N> std::string B(const char (&s)[N])
{
    return std::string(s, N - 1);
}

// The sign-on line the door starts every run with.
inline const std::string BANNER_OUT =
    "VOLTRIEV 1.00  tape volume restore requests \r\n";

// What the door writes at its prompts and pauses, as the caller gets it.
inline const std::string DIR_PROMPT =
    "\r\n\r\n Enter Directory to view or RETURN to continue: ";
inline const std::string PAUSE_OUT = "Press RETURN to continue";
// The pause inside a listing paged by screens (--rows).
inline const std::string SCREEN_PAUSE_OUT = PAUSE_OUT + ", Q to stop";
inline const std::string NAME_PROMPT =
    "\r\nPress RETURN on a blank line to exit.\r\n\r\nEnter Filename: ";
inline const std::string VOL_PROMPT = "\r\nEnter Volume Number: ";

// What a caller whose request could not be filed is told instead of the
// confirmation.
inline const std::string NOT_FILED_OUT =
    "\r\nYour request could not be filed. Please notify Sysop!\r\n";

// The confirmation of a request.
inline std::string confirm(const std::string &file, const std::string &vol)
{
    return "\r\nFilename: " + file + " \r\n    From: Volume #" + vol +
           "            will be restored.\r\n";
}

#endif
