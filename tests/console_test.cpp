// SPDX-License-Identifier: BSD-2-Clause
#include "base/console.h"
#include "platform/platform.h"
#include "e2e_util.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include "case_name.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <thread>
#include <sys/socket.h>
#include <ostream>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

struct Answer {
    long len;           // what read_input_line returned
    std::string kept;   // the bytes it stored
};

// Reads answers from the bytes given on a pipe, each into a buffer of
// size bytes, until the end of input.
std::vector<Answer> answers_from_pipe(const std::string &bytes, size_t size)
{
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    EXPECT_EQ(write(p[1], bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    close(p[1]);
    int devnull = open("/dev/null", O_WRONLY);
    console_init(p[0], devnull);
    std::vector<Answer> got;
    std::vector<char> buf(size + 8, '#');
    for (;;) {
        long n = read_input_line(buf.data(), size);
        if (buf[size] != '#')
            ADD_FAILURE() << "wrote past the buffer";
        got.push_back({n, std::string(buf.data(), n < 0 ? 0 :
                                      std::min<size_t>(static_cast<size_t>(n), size - 1))});
        if (n < 0)
            break;
    }
    // Every read after the end of input meets the end too.
    EXPECT_EQ(read_input_line(buf.data(), size), -1);
    close(p[0]);
    close(devnull);
    return got;
}

struct LineCase {
    const char *name;
    std::string input;
    size_t size;
    std::vector<Answer> want;
    friend void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }
};

class ReadInputLine : public testing::TestWithParam<LineCase> {};

TEST_P(ReadInputLine, GivesTheAnswers)
{
    const LineCase &t = GetParam();
    std::vector<Answer> got = answers_from_pipe(t.input, t.size);
    ASSERT_EQ(got.size(), t.want.size());
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].len, t.want[i].len) << "answer " << i;
        EXPECT_EQ(got[i].kept, t.want[i].kept) << "answer " << i;
    }
}

const std::string LONG(200, 'x');

INSTANTIATE_TEST_SUITE_P(
    Pipe, ReadInputLine,
    testing::Values(
        LineCase{"CrLfAndLfAlike", "abc\r\nabc\n", 82,
                 {{3, "abc"}, {3, "abc"}, {-1, ""}}},
        LineCase{"ReturnAloneIsEmpty", "\r\n\n", 82, {{0, ""}, {0, ""}, {-1, ""}}},
        LineCase{"CrElsewhereStays", "a\rb\n\r\r\n", 82,
                 {{3, "a\rb"}, {1, "\r"}, {-1, ""}}},
        LineCase{"CrAloneIsNoLineEndOnAPipe", "ab\rcd\rX\n", 82,
                 {{7, "ab\rcd\rX"}, {-1, ""}}},
        LineCase{"LongLineConsumedWhole", LONG + "\r\nnext\r\n", 10,
                 {{200, "xxxxxxxxx"}, {4, "next"}, {-1, ""}}},
        LineCase{"ExactFit", "abc\r\nabcd\r\n", 4, {{3, "abc"}, {4, "abc"}, {-1, ""}}},
        LineCase{"ZeroBytesAreCounted", B("a\0b\n"), 82, {{3, B("a\0b")}, {-1, ""}}},
        LineCase{"PartLineAtEndIsDropped", "one\ntwo", 82, {{3, "one"}, {-1, ""}}},
        LineCase{"CtrlZEndsInputForGood", "one\nt\x1awo\nthree\n", 82,
                 {{3, "one"}, {-1, ""}}},
        LineCase{"NothingAtAll", "", 82, {{-1, ""}}}),
    CaseName());

// A pseudo-terminal in raw mode, as a board's node hands a caller over.
struct RawPty {
    int master = -1;
    int slave = -1;
    RawPty()
    {
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        struct termios t;
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
    ~RawPty()
    {
        close(master);
        close(slave);
    }
    void send(const std::string &s) const
    {
        ASSERT_EQ(write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
        tcdrain(master);
        usleep(20000);
    }
};

std::string next_answer(long *len)
{
    char buf[82];
    *len = read_input_line(buf, sizeof buf);
    return *len < 0 ? "" : std::string(buf, static_cast<size_t>(*len));
}

struct TtyCase {
    const char *name;
    std::vector<std::string> sends;  // each sent before the next answer
    std::vector<std::string> want;   // one answer after each send
    friend void PrintTo(const TtyCase &c, std::ostream *os) { *os << c.name; }
};

class TerminalInput : public testing::TestWithParam<TtyCase> {};

TEST_P(TerminalInput, OneAnswerPerReturn)
{
    const TtyCase &t = GetParam();
    RawPty pty;
    int devnull = open("/dev/null", O_WRONLY);
    console_init(pty.slave, devnull);
    for (size_t i = 0; i < t.sends.size(); i++) {
        pty.send(t.sends[i]);
        long len;
        EXPECT_EQ(next_answer(&len), t.want[i]) << "answer " << i;
        EXPECT_EQ(len, static_cast<long>(t.want[i].size()));
    }
    close(devnull);
}

INSTANTIATE_TEST_SUITE_P(
    Pty, TerminalInput,
    testing::Values(
        TtyCase{"CrAlone", {"abc\r", "def\r", "\r"}, {"abc", "def", ""}},
        TtyCase{"CrThenLfLater", {"abc\r", "\ndef\r", "\nghi\n"}, {"abc", "def", "ghi"}},
        TtyCase{"CrThenNulLater", {"abc\r", B("\0def\r")}, {"abc", "def"}},
        TtyCase{"CrNulTogether", {B("abc\r\0"), B("def\r\0")}, {"abc", "def"}},
        TtyCase{"CrLfTogether", {"abc\r\n", "\r\n"}, {"abc", ""}},
        TtyCase{"CrInsideALineStays", {"a\rb\n"}, {"a\rb"}},
        TtyCase{"LfAfterOrdinaryByteCounts", {"abc\r", "x\n"}, {"abc", "x"}}),
    CaseName());

TEST(ConsoleOutput, LineEndsReachTheCallerAsCrLf)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    console_init(p[0], p[1]);
    write_text("a\nb\r\n");
    write_bytes("x\0y\n", 4);
    flush_output();
    close(p[1]);
    char buf[64];
    ssize_t got = read(p[0], buf, sizeof buf);
    close(p[0]);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(got)), B("a\r\nb\r\r\nx\0y\r\n"));
}

TEST(ConsoleOutput, LargeOutputArrivesWhole)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    fcntl(p[1], F_SETPIPE_SZ, 1 << 20);
    console_init(p[0], p[1]);
    std::string text;
    for (int i = 0; i < 40000; i++)
        text += "line\n";
    write_text(text.c_str());
    flush_output();
    close(p[1]);
    std::string got;
    char buf[65536];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    close(p[0]);
    EXPECT_EQ(got, crlf(text));
}

// A line handed over non-blocking, read slowly through a small pipe:
// nothing is lost waiting for room.
TEST(ConsoleOutput, NonBlockingLineGetsEverything)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    fcntl(p[1], F_SETPIPE_SZ, 4096);
    ASSERT_EQ(fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) | O_NONBLOCK), 0);
    std::string text;
    for (int i = 0; i < 20000; i++)
        text += "line " + std::to_string(i) + "\n";
    std::string got;
    std::thread reader([&] {
        char buf[512];
        ssize_t n;
        while ((n = read(p[0], buf, sizeof buf)) > 0) {
            got.append(buf, static_cast<size_t>(n));
            if (got.size() % 8 == 0)
                usleep(100);
        }
    });
    console_init(p[0], p[1]);
    write_text(text.c_str());
    flush_output();
    EXPECT_FALSE(console_output_gone());
    close(p[1]);
    reader.join();
    close(p[0]);
    EXPECT_EQ(got, crlf(text));
}

// Bulk output, as a listing is shown: each block goes to the pipe in one
// write that waits, under a timer whose tick ends a write the pipe does
// not take; where the timer cannot be set, the pipe is written without
// waiting, and where that cannot be had either, the door asks for room
// before each smaller write. Every way, a reader who stops is gone at the
// idle limit and a slow one gets every byte. A child process runs each
// case, so that the timer's signal stays out of the test.
struct BulkCase {
    const char *name;
    bool timer_fails;
    bool nowait_fails;
    bool reader_stops;
};

void PrintTo(const BulkCase &c, std::ostream *os)
{
    *os << c.name;
}

int fail_setitimer(int, const void *, void *)
{
    errno = EINVAL;
    return -1;
}

long fail_pwritev2(int, const void *, int, long, int)
{
    errno = EOPNOTSUPP;
    return -1;
}

// Calls of the way of writing a case names, passed on to the real call.
int way_calls;
OsSyscallPtr way_real;

int count_setitimer(int which, const void *t, void *old)
{
    way_calls++;
    return reinterpret_cast<int (*)(int, const void *, void *)>(way_real)(which, t, old);
}

long count_pwritev2(int fd, const void *iov, int n, long at, int flags)
{
    way_calls++;
    return reinterpret_cast<long (*)(int, const void *, int, long, int)>(way_real)(fd, iov, n, at, flags);
}

int count_ppoll(void *fds, unsigned long n, const void *limit, const void *mask)
{
    way_calls++;
    return reinterpret_cast<int (*)(void *, unsigned long, const void *, const void *)>(way_real)(
        fds, n, limit, mask);
}

// Counts the calls of the way of writing that c names through way_calls.
bool count_the_way(const BulkCase &c)
{
    const char *name = !c.timer_fails ? "setitimer" : !c.nowait_fails ? "pwritev2" : "ppoll";
    OsSyscallPtr counter = !c.timer_fails  ? reinterpret_cast<OsSyscallPtr>(count_setitimer)
                           : !c.nowait_fails ? reinterpret_cast<OsSyscallPtr>(count_pwritev2)
                                             : reinterpret_cast<OsSyscallPtr>(count_ppoll);
    way_real = os_get_syscall(name);
    return way_real != nullptr && os_set_syscall(name, counter);
}

class BulkOutput : public testing::TestWithParam<BulkCase> {};

TEST_P(BulkOutput, SlowReaderGetsAllStoppedReaderIsGone)
{
    const BulkCase &c = GetParam();
    constexpr long LIMIT_MS = 400;
    std::string text;
    for (int i = 0; i < 30000; i++)
        text += "line " + std::to_string(i) + "\n";
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    fcntl(p[1], F_SETPIPE_SZ, 4096);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(p[0]);
        if (c.timer_fails &&
            !os_set_syscall("setitimer", reinterpret_cast<OsSyscallPtr>(fail_setitimer)))
            _exit(3);
        if (c.nowait_fails &&
            !os_set_syscall("pwritev2", reinterpret_cast<OsSyscallPtr>(fail_pwritev2)))
            _exit(3);
        if (!count_the_way(c))
            _exit(3);
        console_init(0, p[1]);
        console_set_idle_limit(LIMIT_MS);
        long long start = os_now_ms();
        console_bulk_output(true);
        write_text(text.c_str());
        flush_output();
        console_bulk_output(false);
        long long took = os_now_ms() - start;
        if (way_calls == 0)
            _exit(4);
        if (console_output_gone())
            _exit(took >= LIMIT_MS ? 1 : 2);
        _exit(0);
    }
    close(p[1]);
    std::string got;
    char buf[512];
    ssize_t n;
    while (!c.reader_stops && (n = read(p[0], buf, sizeof buf)) > 0) {
        got.append(buf, static_cast<size_t>(n));
        if (got.size() % 16 == 0)
            usleep(100);
    }
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(p[0]);
    ASSERT_TRUE(WIFEXITED(status));
    if (c.reader_stops) {
        EXPECT_EQ(WEXITSTATUS(status), 1) << "2: gone before the idle limit; 4: not written so";
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 0) << "4: not written so";
        EXPECT_EQ(got, crlf(text));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writes, BulkOutput,
    testing::Values(BulkCase{"TimerSlowReader", false, false, false},
                    BulkCase{"TimerStoppedReader", false, false, true},
                    BulkCase{"NoWaitSlowReader", true, false, false},
                    BulkCase{"NoWaitStoppedReader", true, false, true},
                    BulkCase{"AskingForRoomSlowReader", true, true, false},
                    BulkCase{"AskingForRoomStoppedReader", true, true, true}),
    CaseName());

// What the console sends for the bytes written in pieces of at most
// piece bytes, on a line with telnet and UTF-8 as asked (telnet's opening
// offer left out).
std::string sent_for(const std::string &bytes, bool telnet, bool utf8, size_t piece)
{
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string got;
    std::thread reader([&] {
        char buf[65536];
        ssize_t n;
        while ((n = read(sv[0], buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
    });
    console_init(sv[1], sv[1]);
    if (telnet)
        console_use_telnet();
    if (utf8)
        console_use_utf8();
    for (size_t at = 0; at < bytes.size(); at += piece)
        write_bytes(bytes.data() + at, std::min(piece, bytes.size() - at));
    flush_output();
    shutdown(sv[1], SHUT_WR);
    reader.join();
    close(sv[0]);
    close(sv[1]);
    return telnet ? got.substr(6) : got;
}

// Every byte value, at every place of the sixteen-byte steps of the scan:
// the text sent whole is the text sent byte by byte, and without UTF-8 it
// is the line's rule applied to each byte (LF as CR LF; on telnet, CR as
// CR NUL and 0xFF as IAC IAC).
TEST(ConsoleOutput, TextSentWholeIsTextSentByteByByte)
{
    std::mt19937 rng(25);
    std::string text;
    for (int i = 0; i < 20000; i++) {
        // Mostly plain text, so that long runs without a byte to change
        // come between the ones that do.
        int r = static_cast<int>(rng() % 64);
        text += static_cast<char>(r < 8 ? rng() % 256 : 'a' + r % 26);
    }
    for (int c = 0; c < 256; c++)
        text += std::string(static_cast<size_t>(c % 17), 'x') + static_cast<char>(c);
    for (bool telnet : {false, true}) {
        for (bool utf8 : {false, true}) {
            SCOPED_TRACE(std::string(telnet ? "telnet" : "plain") + (utf8 ? ", UTF-8" : ""));
            std::string whole = sent_for(text, telnet, utf8, text.size());
            EXPECT_EQ(whole, sent_for(text, telnet, utf8, 1));
            if (utf8)
                continue;
            std::string want;
            for (char b : text) {
                unsigned char u = static_cast<unsigned char>(b);
                want += u == '\n'                ? std::string("\r\n")
                        : telnet && u == '\r'    ? std::string("\r\0", 2)
                        : telnet && u == 0xff    ? std::string("\xff\xff")
                                                 : std::string(1, b);
            }
            EXPECT_EQ(whole, want);
        }
    }
}

// On a telnet line, BS and DEL erase the byte before them even when the
// answer ran past its buffer: bytes past the end are counted, not kept.
TEST(TelnetInput, ErasingPastTheBufferKeepsWhatWasKept)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    console_init(sv[1], sv[1]);
    console_use_telnet();
    std::string typed = "ABCDE\b\bX\r\nAB\x7f\x7f\x7f" "C\r\n";
    ASSERT_EQ(write(sv[0], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    char buf[4];
    EXPECT_EQ(read_input_line(buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "ABC");
    EXPECT_EQ(read_input_line(buf, sizeof buf), 1);  // a DEL at the start does nothing
    EXPECT_STREQ(buf, "C");
    close(sv[0]);
    close(sv[1]);
}

// Telnet's commands and negotiation leave the data, and are answered the
// same, whatever the reads cut them into.
struct TelnetCase {
    const char *name;
    std::string in;
    std::string data;
    std::string reply;  // what the door answers
    TelnetOption echo;  // the door's echo afterwards
    bool naws = false;  // the door asked for the window size
    int cols = 0, rows = 0;  // the size told afterwards
};

void PrintTo(const TelnetCase &c, std::ostream *os)
{
    *os << c.name;
}

class TelnetDecode : public testing::TestWithParam<TelnetCase> {};

TEST_P(TelnetDecode, KeepsTheDataAndAnswersOnce)
{
    const TelnetCase &c = GetParam();
    for (size_t cut = 0; cut <= c.in.size(); cut++) {
        TelnetState state = telnet_start();
        telnet_want_naws(&state, c.naws);
        std::string a = c.in.substr(0, cut), b = c.in.substr(cut);
        std::string out, reply;
        for (std::string *part : {&a, &b}) {
            std::string room(part->size() + 2, '\0');
            size_t reply_len = 0;
            size_t n = telnet_decode(&state, reinterpret_cast<unsigned char *>(part->data()),
                                     part->size(), reinterpret_cast<unsigned char *>(room.data()),
                                     &reply_len);
            out += part->substr(0, n);
            reply += room.substr(0, reply_len);
        }
        EXPECT_EQ(out, c.data) << "cut after " << cut;
        EXPECT_EQ(reply, c.reply) << "cut after " << cut;
        EXPECT_EQ(state.echo, c.echo) << "cut after " << cut;
        EXPECT_EQ(state.naws_cols, c.cols) << "cut after " << cut;
        EXPECT_EQ(state.naws_rows, c.rows) << "cut after " << cut;
    }
}

// IAC, and the commands, options and answers the cases use.
#define IAC "\xff"
#define SE "\xf0"
#define SB "\xfa"
#define WILL "\xfb"
#define WONT "\xfc"
#define DO "\xfd"
#define DONT "\xfe"

INSTANTIATE_TEST_SUITE_P(
    Streams, TelnetDecode,
    testing::Values(
        TelnetCase{"Plain", "GAME.ZIP\r\n", "GAME.ZIP\r\n", "", TN_WANT_YES},
        TelnetCase{"DoubledIac", "a" IAC IAC "b", "a\xff" "b", "", TN_WANT_YES},
        // The caller's answers to the door's offer, and offers of its own.
        TelnetCase{"OfferTaken", IAC DO "\x01x" IAC DO "\x03y", "xy", "", TN_YES},
        TelnetCase{"CallersOffersRefused", IAC WILL "\x18z" IAC WILL "\x1f", "z",
                   IAC DONT "\x18" IAC DONT "\x1f", TN_WANT_YES},
        TelnetCase{"UnknownOptionRefused", IAC DO "\x18z", "z", IAC WONT "\x18", TN_WANT_YES},
        TelnetCase{"AnswersAreNotAnswered", IAC WONT "\x18" IAC DONT "\x18z", "z", "",
                   TN_WANT_YES},
        TelnetCase{"SubnegotiationSkipped",
                   B(IAC SB "\x1f\x00\x50" IAC IAC "\x18" IAC SE "b"), "b", "", TN_WANT_YES},
        // An SB that another command ends: that command is taken as one.
        TelnetCase{"SubnegotiationWithoutSe",
                   B(IAC SB "\x18\x00" "ANSI" IAC WILL "\x1f" "GAME"), "GAME", IAC DONT "\x1f",
                   TN_WANT_YES},
        TelnetCase{"CommandAlone", "a" IAC "\xf1" "b" IAC "\xf9", "ab", "", TN_WANT_YES},
        // ECHO: refused as the answer to the offer, turned off once on, and
        // on again when asked.
        TelnetCase{"EchoRefusedAtOnce", IAC DONT "\x01x", "x", "", TN_NO},
        TelnetCase{"EchoTurnedOff", IAC DO "\x01" IAC DONT "\x01x", "x", IAC WONT "\x01", TN_NO},
        TelnetCase{"EchoBackOn", IAC DONT "\x01" IAC DO "\x01" IAC DO "\x01x", "x",
                   IAC WILL "\x01", TN_YES},
        TelnetCase{"CrNulStays", B("x\r\0y"), B("x\r\0y"), "", TN_WANT_YES},
        // The window size, when the door asked for it (RFC 1073): a 255 in
        // it comes doubled; a size not asked for, or not of four bytes, is
        // not taken.
        TelnetCase{"NawsTaken", B(IAC WILL "\x1f" IAC SB "\x1f\x00\x84\x00\x25" IAC SE "x"),
                   "x", "", TN_WANT_YES, true, 132, 37},
        TelnetCase{"NawsWithDoubledIac",
                   B(IAC WILL "\x1f" IAC SB "\x1f\x01" IAC IAC "\x00\x32" IAC SE "x"), "x", "",
                   TN_WANT_YES, true, 511, 50},
        TelnetCase{"NawsNotAskedFor", B(IAC SB "\x1f\x00\x84\x00\x25" IAC SE "x"), "x", "",
                   TN_WANT_YES, false, 0, 0},
        TelnetCase{"NawsTooShort", B(IAC SB "\x1f\x00\x84\x00" IAC SE "x"), "x", "",
                   TN_WANT_YES, true, 0, 0},
        TelnetCase{"NawsLaterSizeWins",
                   B(IAC SB "\x1f\x00\x50\x00\x18" IAC SE IAC SB "\x1f\x00\x84\x00\x25" IAC SE),
                   "", "", TN_WANT_YES, true, 132, 37},
        TelnetCase{"NawsRefusedIsNotAnswered", IAC WONT "\x1f" "x", "x", "", TN_WANT_YES, true},
        TelnetCase{"NawsOfferedTwiceAnsweredNever", IAC WILL "\x1f" IAC WILL "\x1f" "x", "x", "",
                   TN_WANT_YES, true}),
    CaseName());

#undef IAC
#undef SE
#undef SB
#undef WILL
#undef WONT
#undef DO
#undef DONT

// An SB that never ends (it holds no buffer) loses only itself: a megabyte
// of it, then its end and a name.
TEST(TelnetDecode, EndlessSubnegotiationLosesOnlyItself)
{
    TelnetState state = telnet_start();
    std::string block(65536, 'x');
    std::string room(block.size(), '\0');
    size_t reply_len;
    std::string start = "\xff\xfa\x18";
    EXPECT_EQ(telnet_decode(&state, reinterpret_cast<unsigned char *>(start.data()), start.size(),
                            reinterpret_cast<unsigned char *>(room.data()), &reply_len),
              0u);
    for (int i = 0; i < 16; i++) {
        std::string part = block;
        EXPECT_EQ(telnet_decode(&state, reinterpret_cast<unsigned char *>(part.data()),
                                part.size(), reinterpret_cast<unsigned char *>(room.data()),
                                &reply_len),
                  0u);
    }
    std::string end = "\xff\xf0GAME";
    size_t n = telnet_decode(&state, reinterpret_cast<unsigned char *>(end.data()), end.size(),
                             reinterpret_cast<unsigned char *>(room.data()), &reply_len);
    EXPECT_EQ(end.substr(0, n), "GAME");
}

}  // namespace
