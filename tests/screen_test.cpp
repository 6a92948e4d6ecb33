// SPDX-License-Identifier: BSD-2-Clause
// What reaches the caller's screen with the door's options: the text as
// UTF-8 for a modern terminal, the door's own echo on any line, and notes
// kept off a standard error that the caller sees.
#include "case_name.h"
#include "e2e_util.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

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

// A listing of n lines of width visible characters each (at least 12),
// coloured as ANSI listings are.
std::string wide_listing(int n, size_t width)
{
    std::string listing;
    for (int i = 0; i < n; i++) {
        std::string name = "FILE" + std::to_string(i) + ".ZIP";
        listing += "\x1b[1;33m" + name + "\x1b[0m" + std::string(width - name.size(), '.') + "\n";
    }
    return listing;
}

// The listing lines shown between one pause and the next, from the first
// screen on.
std::vector<int> page_lengths(const std::string &out)
{
    std::vector<int> lengths;
    size_t from = 0;
    for (;;) {
        size_t to = out.find(PAUSE_OUT, from);
        std::string page = out.substr(from, to == std::string::npos ? std::string::npos : to - from);
        int n = 0;
        for (size_t at = 0; (at = page.find("FILE", at)) != std::string::npos; at++)
            n++;
        lengths.push_back(n);
        if (to == std::string::npos)
            return lengths;
        from = to + PAUSE_OUT.size();
    }
}

// A board whose volume 1 lists listing.
void listing_board(const ScratchDir &dir, const std::string &listing)
{
    dir.put("door.cfg", board_config());
    dir.put("screens/TAPEMENU.BBS", "menu\n");
    dir.put("screens/FILES1.BBS", listing);
}

// What a caller types who reads the listing of volume 1 to its end and
// then leaves.
const std::string READ_ALL = read_on(12) + "\r\n\r\n";

// The captured DOOR.SYS of a board, its page length (line 21) set to rows.
std::string door_sys_with_rows(const std::string &rows)
{
    return captured_drop_file("magicka/door.sys", {{21, rows}});
}

struct RowsCase {
    const char *name;
    std::vector<std::string> args;  // before the configuration
    Line line;
    unsigned short rows, cols;      // the pty's window
    std::string door_sys;           // line 21 of a DOOR.SYS, when not empty
    size_t width;                   // of the listing's lines
    std::vector<int> pages;         // listing lines between the pauses
};

void PrintTo(const RowsCase &c, std::ostream *os)
{
    *os << c.name;
}

class Rows : public testing::TestWithParam<RowsCase> {};

// --rows pauses after every screenful, the screen's size told by the
// option, the drop file, the terminal or nothing (24 x 80); a line wider
// than the screen fills two of its lines.
TEST_P(Rows, PausesEveryScreen)
{
    const RowsCase &c = GetParam();
    ScratchDir dir;
    listing_board(dir, wide_listing(100, c.width));
    std::vector<std::string> args = c.args;
    args.push_back("door.cfg");
    if (!c.door_sys.empty()) {
        dir.put("DOOR.SYS", door_sys_with_rows(c.door_sys));
        args.push_back("DOOR.SYS");
    }
    LiveOptions opts;
    opts.line = c.line;
    opts.rows = c.rows;
    opts.cols = c.cols;
    LiveDoor door(dir, args, opts);
    door.send(READ_ALL);
    DoorRun run = door.finish(20);
    ASSERT_TRUE(run.exited) << run.out;
    std::vector<int> pages = c.pages;
    pages.push_back(0);  // the menu again after the listing's end
    EXPECT_EQ(page_lengths(run.out), pages) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, Rows,
    testing::Values(
        RowsCase{"PtyOfFiftyRows", {"--rows", "auto"}, Line::PTY_RAW, 50, 80, "", 40,
                 {49, 49, 2}},
        RowsCase{"PtyOfFiftyRowsWithoutTheOption", {}, Line::PTY_RAW, 50, 80, "", 40, {23, 77}},
        RowsCase{"DoorSysLineTwentyOneWins", {"--rows=auto"}, Line::PTY_RAW, 50, 80, "40", 40,
                 {39, 39, 22}},
        RowsCase{"DoorSysOutOfBoundsIsNotUsed", {"--rows=auto"}, Line::PIPE, 0, 0, "9", 40,
                 {23, 23, 23, 23, 8}},
        RowsCase{"NothingKnown", {"--rows", "auto"}, Line::PIPE, 0, 0, "", 40,
                 {23, 23, 23, 23, 8}},
        RowsCase{"PtyOfNineRowsIsNotUsed", {"--rows", "auto"}, Line::PTY_RAW, 9, 80, "", 40,
                 {23, 23, 23, 23, 8}},
        RowsCase{"RowsGiven", {"--rows", "30"}, Line::PTY_RAW, 50, 80, "", 40, {29, 29, 29, 13}},
        RowsCase{"WideLinesFillTwoScreenLines", {"--rows", "auto"}, Line::PTY_RAW, 50, 80, "",
                 100, {25, 24, 25, 24, 2}},
        RowsCase{"WideTerminalTakesThemWhole", {"--rows", "auto"}, Line::PTY_RAW, 50, 132, "",
                 100, {49, 49, 2}}),
    CaseName());

const std::string DOOR32_ON_SOCKET =
    "2\r\n5\r\n38400\r\nNight Owl\r\n1\r\nJo Caller\r\nJoC\r\n100\r\n60\r\n1\r\n1\r\n";

// Reads the listing of 100 lines of 100 bytes through the door on a
// telnet socket, the caller having sent sent first: what he saw.
std::string read_on_socket(const std::vector<std::string> &options, const std::string &sent)
{
    ScratchDir dir;
    listing_board(dir, wide_listing(100, 100));
    dir.put("DOOR32.SYS", DOOR32_ON_SOCKET);
    LiveOptions opts;
    opts.line = Line::SOCKET;
    opts.sent_first = sent + READ_ALL;
    std::vector<std::string> args = options;
    args.push_back("door.cfg");
    LiveDoor door(dir, args, opts);
    DoorRun run = door.finish(20);
    EXPECT_TRUE(run.exited) << door.seen;
    return door.seen;
}

// On a telnet socket --rows auto asks for the caller's window size (DO
// NAWS, after the offer of echo); never with a number of rows, nor on a
// raw socket.
TEST(Rows, TelnetNawsAskedWithAutoOnly)
{
    EXPECT_EQ(read_on_socket({"--rows", "auto"}, "").substr(0, 9),
              "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x1f");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--rows", "40"},
          std::vector<std::string>{"--raw-socket", "--rows", "auto"}})
        EXPECT_EQ(read_on_socket(args, "").find("\xff\xfd\x1f"), std::string::npos);
}

// What a caller's NAWS tells counts: his rows (when 10 to 200) and his
// columns, at which a wide line wraps.
struct NawsCase {
    const char *name;
    std::string naws;        // after IAC WILL NAWS
    std::vector<int> pages;  // listing lines of 100 bytes between the pauses
    friend void PrintTo(const NawsCase &c, std::ostream *os) { *os << c.name; }
};

class Naws : public testing::TestWithParam<NawsCase> {};

TEST_P(Naws, PagesByTheCallersWindow)
{
    std::string seen = read_on_socket({"--rows", "auto"}, B("\xff\xfb\x1f\xff\xfa\x1f") +
                                                              GetParam().naws + B("\xff\xf0"));
    std::vector<int> pages = GetParam().pages;
    pages.push_back(0);
    EXPECT_EQ(page_lengths(seen), pages) << seen;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, Naws,
    testing::Values(NawsCase{"WideWindow", B("\x00\x84\x00\x25"), {36, 36, 28}},
                    NawsCase{"NarrowWindowWraps", B("\x00\x3c\x00\x1e"),
                             {15, 14, 15, 14, 15, 14, 13}},
                    NawsCase{"NineRowsAreNotUsed", B("\x00\x84\x00\x09"), {23, 23, 23, 23, 8}},
                    NawsCase{"NoColumnsToldIsTheDefault", B("\x00\x00\x00\x25"),
                             {18, 18, 18, 18, 18, 10}}),
    CaseName());

// Q at a pause ends the listing; its end pause follows, then the menu.
TEST(Rows, QuitAtAPause)
{
    ScratchDir dir;
    listing_board(dir, wide_listing(100, 40));
    DoorRun run = run_voltriev(dir, {"--rows", "20", "door.cfg"}, "1\r\n\r\nq\r\n\r\n\r\n\r\n");
    EXPECT_EQ(page_lengths(run.out), (std::vector<int>{19, 19, 0, 0})) << run.out;
    EXPECT_NE(run.out.find(SCREEN_PAUSE_OUT + "\r\n" + PAUSE_OUT + "menu\r\n"), std::string::npos)
        << run.out;
}

// A value out of bounds is refused.
TEST(Rows, BadValues)
{
    ScratchDir dir;
    listing_board(dir, "");
    for (const char *bad : {"9", "201", "0", "autox", ""})
        EXPECT_EQ(run_voltriev(dir, {"--rows", bad, "door.cfg"}, "").status, 2) << bad;
}

}  // namespace
