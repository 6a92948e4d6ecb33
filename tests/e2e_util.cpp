// SPDX-License-Identifier: BSD-2-Clause
#include "e2e_util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <atomic>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Starts programs as child processes inside a throwaway folder and collects what they print and
// how they end. A run with its whole input known beforehand gets it from a file and is read until
// its output closes, while a live session keeps both ends of a pipe pair, socket or
// pseudo-terminal open so that a test can answer prompts as they come. Both build the child's
// environment before the fork and replace the child through the same exec helper. A live session
// gathers its output in one growing string, which the expecting, waiting and finishing calls
// share. The remaining helpers build configuration, drop file and expected batch text for the
// tests.
extern char **environ;

namespace fs = std::filesystem;


ScratchDir::ScratchDir()
{
    // mkdtemp replaces the X's in place, so the string must be writable, and afterwards it holds
    // the folder's real name.
    std::string tmpl = (fs::temp_directory_path() / "voltriev-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

// Gives the owner back his rights on the folder first, since a test may have taken them away and
// the removal would then fail. The error_code overloads keep a failed cleanup from throwing out of
// a destructor.
ScratchDir::~ScratchDir()
{
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

// Writes bytes to the file at p; a fixture that cannot be made stops the
// test instead of passing for a fault of the door.
static void write_file(const std::string &p, const std::string &bytes)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check, because buffered bytes may reach the disk only here, and a failure
    // then shows in the stream's state.
    f.close();
    if (!f)
        throw std::runtime_error("cannot write the fixture " + p);
}

void ScratchDir::put(const std::string &name, const std::string &bytes) const
{
    fs::path p = fs::path(path) / name;
    // The name may hold folders: "c/RESTORE.BAT" makes c first.
    fs::create_directories(p.parent_path());
    write_file(p.string(), bytes);
}

// A file that cannot be opened gives the text "<missing>", so a comparison in a test fails with a
// readable reason, while an empty file gives an empty string.
std::string ScratchDir::get(const std::string &name) const
{
    std::ifstream f(fs::path(path) / name, std::ios::binary);
    if (!f)
        return "<missing>";
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool ScratchDir::has(const std::string &name) const
{
    return fs::exists(fs::path(path) / name);
}

// The environment of a child: this process's, without a board's drop file
// named in it (BBSDEV_DRP), in the time zone UTC whatever the machine's
// (the local times the door shows), with extra added (a NAME given there
// replaces these), and the sanitizers told that a preloaded shim may come
// before them.
static std::vector<std::string> child_env(const std::vector<std::string> &extra)
{
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; e++) {
        // The lengths 11 and 3 take in the '=', so a longer name such as TZDIR stays in the
        // environment.
        if (strncmp(*e, "BBSDEV_DRP=", 11) != 0 && strncmp(*e, "TZ=", 3) != 0)
            env.push_back(*e);
    }
    env.push_back("TZ=UTC0");
    for (const std::string &x : extra) {
        if (x.rfind("LD_PRELOAD=", 0) == 0) {
            const char *asan = getenv("ASAN_OPTIONS");
            // The inherited options are kept and the new one is appended after a colon. The old
            // entry goes first, so that the child does not get the name twice.
            std::erase_if(env, [](const std::string &e) { return e.rfind("ASAN_OPTIONS=", 0) == 0; });
            env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                          ":verify_asan_link_order=0");
        }
        // The name is kept with its '=', so "TZ=EST5" removes exactly the "TZ=" entry set above
        // and nothing that merely starts with TZ. Each entry of extra must therefore hold an '='.
        // When extra gives a name twice, the later one stands.
        std::string name = x.substr(0, x.find('=') + 1);
        std::erase_if(env, [&](const std::string &e) { return e.rfind(name, 0) == 0; });
        env.push_back(x);
    }
    return env;
}

// Runs bin with args and env in this (forked) process; never returns.
[[noreturn]] static void exec_program(const char *bin, const std::vector<std::string> &args,
                                      const std::vector<std::string> &env)
{
    // The pointers lead into the strings of args and env, which must stay unchanged until execve;
    // the list ends with a null pointer, as execve requires.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(bin));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    execve(bin, argv.data(), envp.data());
    // Reached only when execve failed. _exit skips the exit handlers and stdio buffers copied from
    // the test process, which would otherwise run or be written a second time.
    _exit(127);
}

// Makes the entries for the env option of a run. The LD_PRELOAD entry among them is also what
// makes child_env adjust the sanitizer options.
std::vector<std::string> faults(const std::string &file, const std::string &calls,
                                const std::string &random)
{
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + VOLTRIEV_FAULT_SHIM,
                                    "VOLTRIEV_FAULT_FILE=" + file, "VOLTRIEV_FAULT=" + calls};
    if (!random.empty())
        env.push_back("VOLTRIEV_FAULT_RANDOM=" + random);
    return env;
}

DoorRun run_voltriev(const ScratchDir &dir, const std::vector<std::string> &args,
                     const std::string &input, RunOptions opts)
{
    return run_program(VOLTRIEV_BIN, dir, args, input, opts);
}

DoorRun run_program(const char *bin, const ScratchDir &dir,
                    const std::vector<std::string> &args, const std::string &input,
                    RunOptions opts)
{
    DoorRun run;
    // Runs may go on in several threads at once, each with its own input.
    static std::atomic<unsigned> runs_started{0};
    // The counter gives each run its own input file, so runs sharing one scratch folder do not
    // overwrite each other's: .stdin0, then .stdin1.
    std::string in_path = dir.path + "/.stdin" + std::to_string(runs_started++);
    write_file(in_path, input);
    int out[2];
    int gone[2];
    if (pipe(out) != 0 || pipe(gone) != 0)
        throw std::runtime_error("pipe failed");
    // With its reading end closed at once, this pipe has no reader, so a child given gone[1] as
    // standard output finds its output broken from the first write.
    close(gone[0]);
    std::vector<std::string> env_text = child_env(opts.env);
    // The checkout may sit in a folder that only root can enter: a run as
    // nobody starts a copy of the program kept in the scratch folder.
    std::string copy;
    if (opts.as_nobody && geteuid() == 0) {
        copy = dir.path + "/.run-as-nobody-" + fs::path(bin).filename().string();
        fs::copy_file(bin, copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec);
        // bin now points into copy, so copy must keep its value until the child has started.
        bin = copy.c_str();
    }
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Opened before the switch to nobody, who might not be allowed to read it. Unlinking takes
        // the name out of the scratch folder while the open descriptor still gives the bytes.
        int in = open(in_path.c_str(), O_RDONLY);
        unlink(in_path.c_str());
        if (in < 0 || chdir(dir.path.c_str()) != 0)
            _exit(127);
        // The group changes first: once the user is no longer root, setgid to another group would
        // be refused.
        if (opts.as_nobody && geteuid() == 0 &&
            (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        if (opts.stdin_null)
            in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(opts.stdout_gone ? gone[1] : out[1], 1);
        if (!opts.stderr_file.empty()) {
            // A relative name lands in the scratch folder, because chdir came before, and the file
            // is made with the rights of the user switched to above.
            int err = open(opts.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err < 0 || dup2(err, 2) < 0)
                _exit(124);
            close(err);
        }
        close(in);
        close(out[0]);
        close(out[1]);
        close(gone[1]);
        if (opts.stdin_closed)
            close(0);
        // Set last, just before the exec, and kept by the new program. It bounds the size of files
        // the child writes; the pipe on standard output is not subject to it.
        if (opts.fsize_limit >= 0) {
            struct rlimit lim = {static_cast<rlim_t>(opts.fsize_limit),
                                 static_cast<rlim_t>(opts.fsize_limit)};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
                _exit(125);
        }
        exec_program(bin, args, env_text);
    }
    // The parent must drop its own copies of the writing ends, or the read loop below would never
    // see the end of the output.
    close(out[1]);
    close(gone[1]);
    char buf[65536];
    // The output is read to its end before waitpid: a child that fills the pipe would otherwise
    // block in write while the parent waits for it to exit.
    for (;;) {
        ssize_t got = read(out[0], buf, sizeof buf);
        if (got > 0)
            run.out.append(buf, static_cast<size_t>(got));
        else if (got < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!copy.empty())
        fs::remove(copy);
    run.exited = WIFEXITED(status);
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    // A child ended by a signal has status -1 and the signal's number; one that exited has its
    // exit code and signal 0.
    run.status = run.exited ? WEXITSTATUS(status) : -1;
    return run;
}

// Puts a CR before every LF, even one that has a CR already, so the text passed in should use LF
// alone: "a\nb" becomes "a\r\nb".
std::string crlf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

std::string config_lines(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &l : lines)
        out += l + "\r\n";
    return out;
}

using Clock = std::chrono::steady_clock;

// Makes the pty pair of a LiveDoor in the mode line asks for.
static void open_terminal(Line line, int *master, int *slave, unsigned short rows,
                          unsigned short cols)
{
    // With rows 0 no size is passed, and the terminal keeps the system's default whatever cols
    // says.
    struct winsize size = {rows, cols, 0, 0};
    if (openpty(master, slave, nullptr, nullptr, rows != 0 ? &size : nullptr) != 0)
        throw std::runtime_error("openpty failed");
    struct termios t;
    tcgetattr(*slave, &t);
    // Both modes hand input over line by line without echo. They differ in output: PTY_LINE passes
    // bytes through untouched, PTY_BOARD turns LF into CR LF. PTY_ECHO below also echoes and turns
    // the interrupt key into a signal; the remaining terminal mode is fully raw.
    if (line == Line::PTY_LINE || line == Line::PTY_BOARD) {
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        if (line == Line::PTY_LINE)
            t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        else
            t.c_oflag |= OPOST | ONLCR;
        t.c_iflag |= ICRNL;
        t.c_lflag |= ICANON;
        t.c_cc[VERASE] = 0x7f;
    } else if (line == Line::PTY_ECHO) {
        t.c_lflag |= ECHO | ICANON | ISIG;
        t.c_oflag |= OPOST | ONLCR;
        t.c_iflag |= ICRNL;
        t.c_cc[VERASE] = 0x7f;
    } else {
        cfmakeraw(&t);
    }
    // Set before the child is forked, so the program finds the line in this mode from its first
    // read.
    tcsetattr(*slave, TCSANOW, &t);
}

LiveDoor::LiveDoor(const ScratchDir &dir, const std::vector<std::string> &args, LiveOptions opts)
{
    // The child's descriptors: standard input, output and error, and the
    // socket; the parent's: the caller's end and the door's output apart.
    int in = -1, out = -1, err = -1, sock = -1;
    int caller = -1, apart = -1;
    std::vector<int> close_in_child;
    std::vector<std::string> argv = args;
    if (opts.line == Line::PIPE) {
        int a[2], b[2];
        if (pipe(a) != 0 || pipe(b) != 0)
            throw std::runtime_error("pipe failed");
        in = a[0];
        to_door = a[1];
        out = b[1];
        from_door = b[0];
        // The child must not keep the parent's ends: holding the writing end of its own input, it
        // would never see that input end after close_input.
        close_in_child = {a[1], b[0]};
    } else if (opts.line == Line::SOCKET) {
        int sv[2], b[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0 || pipe(b) != 0)
            throw std::runtime_error("socketpair failed");
        in = open("/dev/null", O_RDONLY);
        out = b[1];
        apart = b[0];
        sock = sv[1];
        caller = sv[0];
        close_in_child = {sv[0], b[0]};
        argv.push_back("DOOR32.SYS");
        // Written before the fork, so these bytes already wait in the socket when the program
        // starts. Nothing reads yet, so they have to fit in the socket's buffer.
        if (!opts.sent_first.empty() &&
            write(caller, opts.sent_first.data(), opts.sent_first.size()) !=
                static_cast<ssize_t>(opts.sent_first.size()))
            throw std::runtime_error("write to the socket failed");
        // Only the sending direction is shut: the program reads sent_first and then end of input,
        // while the caller's end can still receive.
        if (opts.hung_up_first && shutdown(caller, SHUT_WR) != 0)
            throw std::runtime_error("shutdown of the socket failed");
    } else {
        int slave;
        open_terminal(opts.line, &caller, &slave, opts.rows, opts.cols);
        in = out = slave;
        // Keeps standard error out of the terminal's output. With a pipe or a socket err stays -1
        // and the child writes to the test's own standard error.
        err = open("/dev/null", O_WRONLY);
        close_in_child = {caller};
    }
    const char *bin = opts.bin != nullptr ? opts.bin : VOLTRIEV_BIN;
    std::vector<std::string> env = child_env(opts.env);
    pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        for (int fd : close_in_child)
            close(fd);
        if (opts.line == Line::PTY_RAW || opts.line == Line::PTY_LINE ||
            opts.line == Line::PTY_BOARD || opts.line == Line::PTY_ECHO) {
            // Only a session leader without a controlling terminal can take one, so setsid comes
            // before TIOCSCTTY. With it, a hang-up or an interrupt key on the terminal reaches the
            // program as a signal.
            setsid();
            ioctl(in, TIOCSCTTY, 0);
        }
        // The socket is moved above the standard descriptors first, so that
        // no dup2 below lands on it.
        if (sock >= 0 && sock != SOCKET_FD) {
            if (dup2(sock, SOCKET_FD) < 0)
                _exit(127);
            close(sock);
        }
        if (chdir(dir.path.c_str()) != 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            (err >= 0 && dup2(err, 2) < 0))
            _exit(127);
        for (int fd : {in, out, err}) {
            if (fd > 2 && fd != SOCKET_FD)
                close(fd);
        }
        // The flag belongs to the open file, not to the descriptor: on a terminal, where input and
        // output are the same open file, output becomes non-blocking too.
        if (opts.nonblocking_input && fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK) != 0)
            _exit(126);
        exec_program(bin, argv, env);
    }
    // The parent lets go of the child's ends, so that reading from the door reports an end once
    // the child's side is closed.
    for (int fd : {in, out, err, sock}) {
        if (fd >= 0 && fd != to_door && fd != from_door)
            close(fd);
    }
    // One descriptor serves both directions here; close_input recognises a terminal or socket by
    // the two being equal.
    if (opts.line != Line::PIPE)
        to_door = from_door = caller;
    stdout_fd = apart;
}

// Hangs up first, then kills and reaps a child that is still running, so a failed test leaves no
// process behind. After a successful wait_end pid is -1 and there is nothing left to wait for.
LiveDoor::~LiveDoor()
{
    close_input();
    if (from_door >= 0)
        close(from_door);
    if (stdout_fd >= 0)
        close(stdout_fd);
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

bool read_until(int fd, std::string *seen, const std::string &text, int seconds)
{
    // Only bytes read during this call are searched. If one read brings "Name: Volume: ", a call
    // for "Name: " takes both into seen, and a following call for "Volume: " waits for a new one.
    // The search restarts from here after each read, so text split over two reads is found.
    size_t from = seen->size();
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (seen->find(text, from) == std::string::npos) {
        if (Clock::now() > deadline)
            return false;
        struct pollfd p = {fd, POLLIN, 0};
        // The short wait lets the deadline be checked about every 50 ms even when the program
        // stays silent.
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        seen->append(buf, static_cast<size_t>(n));
    }
    return true;
}

bool LiveDoor::expect(const std::string &text, int seconds)
{
    return read_until(from_door, &seen, text, seconds);
}

void LiveDoor::send(const std::string &bytes)
{
    // A partial write counts as a failure too, so a test never goes on with half its input sent.
    if (write(to_door, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("the door took no input");
}

// With pipes only the input ends, and the remaining output can still be read. With a terminal or
// socket reading ends as well, and wait_end then only watches for the exit.
void LiveDoor::close_input()
{
    if (to_door >= 0)
        close(to_door);
    // On a pty or a socket one descriptor is both ends: the hang-up.
    if (from_door == to_door)
        from_door = -1;
    to_door = -1;
}

// Call it only before wait_end has collected the child: pid is -1 afterwards, which kill takes to
// mean every process it may signal.
void LiveDoor::signal(int sig)
{
    if (kill(pid, sig) != 0)
        throw std::runtime_error("kill failed");
}

// Reads what comes on fd within wait_ms into seen (when not null): 1 when
// something was read, 0 when nothing came, -1 when fd has ended.
static int read_some_output(int fd, std::string *seen, int wait_ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    if (fd < 0)
        return -1;
    if (poll(&p, 1, wait_ms) <= 0)
        return 0;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    // A terminal whose other side has closed may report an error instead of end of file, so both
    // count as the end.
    if (n <= 0)
        return -1;
    if (seen != nullptr)
        seen->append(buf, static_cast<size_t>(n));
    return 1;
}

// Keeps reading while it waits, so a child with much to say does not block on a full pipe. Gives
// the raw wait status, to be taken apart with WIFEXITED and the like, or -1 when time runs out,
// with the child left running.
int wait_for_exit(int pid, int fd, std::string *seen, int seconds)
{
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    bool open = fd >= 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline)
            return -1;
        if (open)
            open = read_some_output(fd, seen, 10) >= 0;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The child may have written between the last read and its exit, and those bytes still wait in
    // the descriptor.
    if (open)
        read_left(fd, seen);
    return status;
}

void read_left(int fd, std::string *seen)
{
    while (read_some_output(fd, seen, 0) == 1) {
        // what the child wrote before it ended
    }
}

int LiveDoor::wait_end(int seconds)
{
    int status = wait_for_exit(pid, from_door, &seen, seconds);
    // The number of a collected child may be given to another process, so it is forgotten. After a
    // timeout it is kept, and the destructor kills the child.
    if (status != -1)
        pid = -1;
    return status;
}

DoorRun LiveDoor::finish(int seconds)
{
    DoorRun run;
    int status = wait_end(seconds);
    // Holds everything read since the start, including what earlier expect calls took in, and is
    // filled even on a timeout so that a test can show it.
    run.out = seen;
    if (status == -1)
        return run;
    run.exited = WIFEXITED(status);
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.status = run.exited ? WEXITSTATUS(status) : -1;
    return run;
}

std::string board_config(const std::string &redirect, const std::string &inpath,
                         const std::string &batch, const std::string &authdirs,
                         const std::string &screens)
{
    return config_lines({"Night Owl", "Jo Sysop", "", "C:\\RESTORE", inpath, batch, screens,
                         "", "", authdirs, redirect, "NUL"});
}

// Changes chosen lines of a captured drop file, numbered from 1, and keeps each line's own ending,
// CR LF or LF alone. Numbers past the last line have no effect, and a file that cannot be read
// gives an empty string.
std::string captured_drop_file(const std::string &file, const std::map<int, std::string> &changed)
{
    std::ifstream in(VOLTRIEV_SOURCE_DIR "/tests/dropfiles/" + file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str(), out;
    int n = 0;
    for (size_t at = 0; at < s.size();) {
        size_t lf = s.find('\n', at);
        size_t end = lf == std::string::npos ? s.size() : lf;
        // body is where the text stops and the line ending begins. For "ab\r\ncd" the first line
        // has end 3 and body 2: "ab" may be replaced, "\r\n" is copied, and the next line starts
        // at 4. A last line without LF has nothing to copy after its text.
        size_t body = end > at && s[end - 1] == '\r' ? end - 1 : end;
        auto c = changed.find(++n);
        out += (c != changed.end() ? c->second : s.substr(at, body - at)) + s.substr(body, end + 1 - body);
        at = end + 1;
    }
    return out;
}

std::string captured_door32(const std::string &user, const std::string &alias,
                            const std::string &level)
{
    return captured_drop_file("enigma/DOOR32.SYS",
                              {{1, "0"}, {2, "-1"}, {5, user}, {7, alias}, {8, level}});
}

std::string line_for(const std::string &file, const std::string &vol)
{
    return "tape restore \\BBS\\FILES\\" + file + " C:\\RESTORE\\ /P/V=" + vol +
           " > NUL\r\n";
}

// Unlike wait_for_exit, leaves the output unread, to see whether a child ends although nobody
// takes what it writes. It looks ten times a second and gives the raw wait status, or -1 when time
// runs out.
int wait_unread(int pid, int seconds)
{
    for (int tick = 0; tick < seconds * 10; tick++) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        usleep(100 * 1000);
    }
    return -1;
}

std::string long_listing(int lines)
{
    std::string listing;
    for (int i = 0; i < lines; i++)
        listing += "FILE" + std::to_string(i) + ".ZIP  a file on the tape\n";
    return listing;
}

// Picks entry 1 and then presses RETURN the given number of times: read_on(2) is "1\r\n\r\n\r\n".
std::string read_on(int returns)
{
    std::string typed = "1\r\n";
    for (int i = 0; i < returns; i++)
        typed += "\r\n";
    return typed;
}

// Cuts out what stands between the first "continue: ", whose 10 characters are skipped, and the
// blank-line prompt. When either is absent the whole output comes back, so a failed comparison
// shows all of it.
std::string own_lists(const std::string &out)
{
    size_t from = out.find("continue: ");
    size_t to = out.find("\r\nPress RETURN on a blank line");
    return from == std::string::npos || to == std::string::npos ? out
                                                                 : out.substr(from + 10, to - from - 10);
}
