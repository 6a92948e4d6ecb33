// SPDX-License-Identifier: BSD-2-Clause
// BBSDEV.DRP: each line's rules, the files ENiGMA½ wrote at two sizes and
// on two nodes, the variable that names the file, and what the door makes
// of the caller it names: his key in the log and the history, his screen
// and his character set.
#include "base/caller.h"
#include "case_name.h"
#include "door/dropfile.h"
#include "e2e_util.h"

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

std::string fixture(const std::string &name)
{
    std::ifstream in(VOLTRIEV_SOURCE_DIR "/tests/dropfiles/enigma/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The file ENiGMA½ wrote on node 1 for a window of 100 by 40, its lines
// (from 1) replaced as lines says; a line given as "\x01" is left out.
std::string bbsdev(const std::map<int, std::string> &changed = {}, const std::string &end = "\r\n")
{
    std::string s = fixture("bbsdev-node1-100x40/BBSDEV.DRP");
    std::vector<std::string> ls;
    for (size_t at = 0; at < s.size();) {
        size_t crlf = s.find("\r\n", at);
        ls.push_back(s.substr(at, crlf - at));
        at = crlf + 2;
    }
    std::string out;
    for (size_t i = 0; i < ls.size(); i++) {
        auto c = changed.find(static_cast<int>(i + 1));
        std::string line = c != changed.end() ? c->second : ls[i];
        if (line != "\x01")
            out += line + end;
    }
    for (const auto &[n, line] : changed) {
        if (n > static_cast<int>(ls.size()))
            out += line + end;
    }
    return out;
}

// The time the cases read their files at.
const char NOW[] = "2026-10-01T12:00:00Z";

struct LineCase {
    const char *name;
    std::string bytes;
    std::string note;       // when not read: the note, whole
    std::string user = "1";
    long level = LEVEL_SYSOP;
    long long seconds = -1;
    DropCharset charset = DROP_CHARSET_CP437;
    std::string name_read = "doortester";
    long node = 1;
    friend void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }
};

class BbsDevLines : public testing::TestWithParam<LineCase> {};

TEST_P(BbsDevLines, Read)
{
    const LineCase &c = GetParam();
    ScratchDir dir;
    dir.put("BBSDEV.DRP", c.bytes);
    DropInfo info;
    char note[DROP_NOTE_SIZE];
    bool read = read_drop_file((dir.path + "/BBSDEV.DRP").c_str(), &info, note, -1, NOW);
    EXPECT_EQ(read, c.note.empty()) << note;
    if (!c.note.empty()) {
        EXPECT_EQ(std::string(note), c.note);
        EXPECT_FALSE(info.read);
        return;
    }
    EXPECT_STREQ(info.kind, "BBSDEV.DRP");
    EXPECT_EQ(std::string(info.caller.name), c.name_read);
    EXPECT_EQ(std::string(info.caller.user), c.user);
    EXPECT_EQ(info.caller.user_cut, c.user.size() == CALLER_USER_SIZE - 1);
    EXPECT_EQ(info.caller.level, c.level);
    EXPECT_EQ(info.seconds_left, c.seconds);
    EXPECT_EQ(info.charset, c.charset);
    EXPECT_EQ(info.caller.node, c.node);
    EXPECT_EQ(info.page_cols, 100);
    EXPECT_EQ(info.page_rows, 40);
    EXPECT_EQ(info.charset_note[0] != '\0', c.charset == DROP_CHARSET_NONE) << info.charset_note;
}

const std::string LONG_KEY(60, 'k');

INSTANTIATE_TEST_SUITE_P(
    Format, BbsDevLines,
    testing::Values(
        LineCase{"AsEnigmaWroteIt", bbsdev(), ""},
        LineCase{"LfEnds", bbsdev({}, "\n"), ""},
        LineCase{"NewerMinorVersionsLinesIgnored",
                 bbsdev({{1, "1.12"}, {20, "what 1.12 adds"}, {21, "more"}}), ""},
        LineCase{"OtherMajorVersionRefused", bbsdev({{1, "2.0"}}),
                 "version 2.0 is not one the door reads (1.x)"},
        LineCase{"NoVersion", bbsdev({{1, "1"}}), "garbled: line 1 holds no version"},
        LineCase{"ByteOrderMark", "\xef\xbb\xbf" + bbsdev(),
                 "garbled: line 1 starts with a byte-order mark"},
        LineCase{"NotUtf8", bbsdev({{15, "Caf\xe9 BBS"}}), "garbled: line 15 is not UTF-8"},
        LineCase{"OverlongUtf8", bbsdev({{4, "door\xc0\xaftester"}}),
                 "garbled: line 4 is not UTF-8"},
        LineCase{"EighteenLines", bbsdev({{19, "\x01"}}), "garbled: fewer than 19 lines"},
        LineCase{"EmptyAlias", bbsdev({{4, ""}}), "garbled: line 4 holds no alias"},
        LineCase{"EmptyKey", bbsdev({{5, ""}}), "garbled: line 5 holds no user key"},
        LineCase{"ControlByteInKey", bbsdev({{5, "a\tb"}}), "garbled: line 5 holds a control byte"},
        LineCase{"KeyKeptAsItsBytes", bbsdev({{5, "\xe3\x83\xa6-7 X"}}), "", "\xe3\x83\xa6-7 X"},
        LineCase{"LongKeyCut", bbsdev({{5, LONG_KEY}}), "", LONG_KEY.substr(0, CALLER_USER_SIZE - 1)},
        LineCase{"Utf8AliasKept", bbsdev({{4, "J\xc3\xb6rg"}}), "", "1", LEVEL_SYSOP, -1,
                 DROP_CHARSET_CP437, "J\xc3\xb6rg"},
        LineCase{"NoWidth", bbsdev({{6, "0"}}), "garbled: line 6 holds no screen width"},
        LineCase{"WordForHeight", bbsdev({{7, "forty"}}), "garbled: line 7 holds no screen height"},
        LineCase{"FlagNeitherYNorN", bbsdev({{8, "yes"}}), "garbled: line 8 is neither Y nor N"},
        LineCase{"LogoffInHalfAnHour", bbsdev({{11, "2026-10-01T12:30:00Z"}}), "", "1",
                 LEVEL_SYSOP, 1800},
        LineCase{"LogoffPassedIsNoTimeLeft", bbsdev({{11, "2026-10-01T11:00:00Z"}}), "", "1",
                 LEVEL_SYSOP, 0},
        LineCase{"LogoffDaysAwayIsNoLimit", bbsdev({{11, "2026-10-05T12:00:00Z"}}), "", "1",
                 LEVEL_SYSOP, -1},
        LineCase{"LogoffWithoutZone", bbsdev({{11, "2026-10-01T12:30:00"}}),
                 "garbled: line 11 holds no time in UTC (YYYY-MM-DDTHH:MM:SSZ)"},
        LineCase{"LogoffNoSuchDay", bbsdev({{11, "2026-02-29T12:30:00Z"}}),
                 "garbled: line 11 holds no time in UTC (YYYY-MM-DDTHH:MM:SSZ)"},
        LineCase{"Utf8", bbsdev({{12, "UTF-8"}}), "", "1", LEVEL_SYSOP, -1, DROP_CHARSET_UTF8},
        LineCase{"Utf8AnyCase", bbsdev({{12, "utf-8"}}), "", "1", LEVEL_SYSOP, -1,
                 DROP_CHARSET_UTF8},
        LineCase{"Cp437", bbsdev({{12, "CP437"}}), ""},
        LineCase{"OtherCharsetIsNoted", bbsdev({{12, "KOI8-R"}}), "", "1", LEVEL_SYSOP, -1,
                 DROP_CHARSET_NONE},
        LineCase{"CoSysop", bbsdev({{17, "cosysop"}}), "", "1", LEVEL_COSYSOP},
        LineCase{"NumberedLevel", bbsdev({{17, "250"}}), "", "1", 250},
        LineCase{"LevelOutOfRange", bbsdev({{17, "65536"}}), "garbled: line 17 holds no access level"},
        LineCase{"NoLevel", bbsdev({{17, ""}}), "garbled: line 17 holds no access level"},
        LineCase{"NodeThirtyOne", bbsdev({{18, "31"}}), "", "1", LEVEL_SYSOP, -1,
                 DROP_CHARSET_CP437, "doortester", 31},
        LineCase{"NodeZero", bbsdev({{18, "0"}}), "garbled: line 18 holds no node number"},
        LineCase{"SocketWithoutHandle", bbsdev({{2, "socket"}}),
                 "garbled: line 3 holds no socket handle"},
        LineCase{"SerialRefused", bbsdev({{2, "serial"}, {3, "1"}}),
                 "communications type serial is not one the door serves: it runs on standard I/O"},
        LineCase{"FossilRefused", bbsdev({{2, "fossil"}, {3, "0"}}),
                 "communications type fossil is not one the door serves: it runs on standard I/O"},
        LineCase{"UnknownCommType", bbsdev({{2, "pigeon"}}),
                 "garbled: line 2 holds no communications type"}),
    CaseName());

// A socket's handle is taken as DOOR32.SYS's.
TEST(BbsDev, SocketHandle)
{
    ScratchDir dir;
    dir.put("bbsdev.drp", bbsdev({{2, "socket"}, {3, "7"}}));
    DropInfo info;
    char note[DROP_NOTE_SIZE];
    ASSERT_TRUE(read_drop_file((dir.path + "/bbsdev.drp").c_str(), &info, note, -1, NOW)) << note;
    EXPECT_EQ(info.comm, DOOR32_TELNET);
    EXPECT_EQ(info.handle, 7);
}

// A folder holding a BBSDEV.DRP in any case: it is found.
TEST(BbsDev, FoundInAFolder)
{
    ScratchDir dir;
    dir.put("node2/BbsDev.Drp", bbsdev({{18, "2"}}));
    DropInfo info;
    char note[DROP_NOTE_SIZE];
    ASSERT_TRUE(read_drop_file((dir.path + "/node2").c_str(), &info, note, -1, NOW)) << note;
    EXPECT_EQ(info.caller.node, 2);
}

// The file that BBSDEV_DRP names is a BBSDEV.DRP whatever its name; as
// DROPFILE its name must say so.
TEST(BbsDev, NamedByTheVariableWhateverItsName)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("drop/node1.txt", bbsdev());
    RunOptions opts;
    opts.env = {"BBSDEV_DRP=" + dir.path + "/drop/node1.txt"};
    (void)run_voltriev(dir, {"--log", "req.log", "door.cfg"}, "\r\n", opts);
    EXPECT_NE(dir.get("req.log").find("\t1\t1\tdoortester\tstart\t"), std::string::npos)
        << dir.get("req.log");
    // A DROPFILE given wins over the variable.
    dir.put("DOOR32.SYS", fixture("DOOR32.SYS"));
    (void)run_voltriev(dir, {"--log", "own.log", "door.cfg", "drop/node1.txt"}, "\r\n", opts);
    EXPECT_NE(dir.get("own.log").find("not a drop file the door knows"), std::string::npos);
    (void)run_voltriev(dir, {"--node", "3", "--log", "d32.log", "door.cfg", "DOOR32.SYS"}, "\r\n",
                       opts);
    EXPECT_NE(dir.get("d32.log").find("\t3\t1\tdoortester\tstart\t"), std::string::npos)
        << dir.get("d32.log");
}

// The files ENiGMA½ wrote for doortester (user 1, its sysop) entering its
// BBSDEV entry on a pty, the window size told by NAWS.
struct BoardCase {
    const char *name;
    const char *file;
    long node;
    int rows, cols;
    friend void PrintTo(const BoardCase &c, std::ostream *os) { *os << c.name; }
};

class EnigmaBbsDev : public testing::TestWithParam<BoardCase> {};

// A listing whose lines are each as wide as the caller's screen: a page
// holds rows - 1 of them. Then one line a column wider, which wraps.
std::string listing_for(int cols)
{
    std::string listing;
    for (int i = 0; i < 120; i++) {
        std::string line = "FILE" + std::to_string(i) + ".ZIP ";
        listing += line + std::string(static_cast<size_t>(cols) - line.size(), '.') + "\n";
    }
    return listing;
}

// The listing lines shown before the first pause inside the listing.
int first_page(const std::string &out)
{
    size_t end = out.find(SCREEN_PAUSE_OUT);
    int n = 0;
    for (size_t at = 0; (at = out.find("FILE", at)) < end; at++)
        n++;
    return n;
}

// Known by the file alone, given as DROPFILE or named by BBSDEV_DRP: the
// log names him by his key and alias on the file's node, each page is his
// screen's, and his text is the CP437 the file names.
TEST_P(EnigmaBbsDev, KnownPagedAndWrittenAsTheFileSays)
{
    const BoardCase &c = GetParam();
    std::string path = std::string(VOLTRIEV_SOURCE_DIR "/tests/dropfiles/enigma/") + c.file;
    for (bool by_env : {false, true}) {
        ScratchDir dir;
        dir.put("door.cfg", board_config());
        dir.put("screens/TAPEMENU.BBS", "menu \xdb\n");
        dir.put("screens/FILES1.BBS", listing_for(c.cols));
        std::vector<std::string> args = {"--rows", "auto", "--log", "req.log", "door.cfg"};
        RunOptions opts;
        if (by_env)
            opts.env = {"BBSDEV_DRP=" + path};
        else
            args.push_back(path);
        DoorRun run = run_voltriev(dir, args, "1\r\nq\r\n\r\n\r\n", opts);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(first_page(run.out), c.rows - 1) << (by_env ? "env" : "arg") << run.out;
        EXPECT_NE(run.out.find("menu \xdb\r\n"), std::string::npos);
        std::string log = dir.get("req.log");
        EXPECT_NE(log.find("\t" + std::to_string(c.node) + "\t1\tdoortester\tstart\tlevel sysop\t"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("\tnote\t"), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Captured, EnigmaBbsDev,
                         testing::Values(BoardCase{"Node1Of100x40", "bbsdev-node1-100x40/BBSDEV.DRP", 1,
                                                   40, 100},
                                         BoardCase{"Node1Of132x50", "bbsdev-node1-132x50/BBSDEV.DRP", 1,
                                                   50, 132},
                                         BoardCase{"Node2Of90x30", "bbsdev-node2-90x30/BBSDEV.DRP", 2, 30,
                                                   90}),
                         CaseName());

// A line one column wider than the file's width wraps: it takes two rows.
TEST(BbsDev, WidthDecidesTheWrap)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("screens/TAPEMENU.BBS", "menu\n");
    dir.put("screens/FILES1.BBS", std::string(101, 'w') + "\n" + listing_for(100));
    dir.put("BBSDEV.DRP", bbsdev());
    DoorRun run = run_voltriev(dir, {"--rows", "auto", "door.cfg", "BBSDEV.DRP"}, "1\r\nq\r\n\r\n");
    EXPECT_EQ(first_page(run.out), 40 - 1 - 2) << run.out;
    // --rows N keeps the width the file gives.
    DoorRun fixed = run_voltriev(dir, {"--rows", "20", "door.cfg", "BBSDEV.DRP"}, "1\r\nq\r\n\r\n");
    EXPECT_EQ(first_page(fixed.out), 20 - 1 - 2) << fixed.out;
}

// With --rows auto the page length the drop file gives holds until the
// caller's window changes during the call: a pty resized from 40 rows to
// 20 pauses a listing of 32 lines, which at 40 runs with no pause.
TEST(BbsDev, ResizeWinsOverTheFilesRows)
{
    for (bool resized : {false, true}) {
        SCOPED_TRACE(resized ? "resized" : "as the file says");
        ScratchDir dir;
        dir.put("door.cfg", board_config());
        dir.put("screens/TAPEMENU.BBS", "menu\n");
        std::string listing;
        for (int i = 0; i < 32; i++)
            listing += "GAME" + std::to_string(i) + ".ZIP\n";
        dir.put("screens/FILES1.BBS", listing);
        dir.put("BBSDEV.DRP", bbsdev());  // 100 by 40
        LiveDoor door(dir, {"--rows", "auto", "door.cfg", "BBSDEV.DRP"},
                      {.line = Line::PTY_RAW, .rows = 40, .cols = 100});
        ASSERT_TRUE(door.expect("continue: ")) << door.seen;
        if (resized) {
            struct winsize ws = {20, 100, 0, 0};
            ASSERT_EQ(ioctl(door.to_door, TIOCSWINSZ, &ws), 0);
        }
        door.send("1\r");
        // A page of the listing ends, or the listing does, and the door asks.
        ASSERT_TRUE(door.expect("Press RETURN to continue")) << door.seen;
        EXPECT_EQ(door.seen.find("GAME31.ZIP") == std::string::npos, resized) << door.seen;
        EXPECT_EQ(door.seen.find("Q to stop") != std::string::npos, resized) << door.seen;
        door.close_input();  // the caller hangs up
        (void)door.finish(10);
    }
}

// The character set: line 12's unless --charset names one; one the door
// cannot write leaves CP437, and the sysop is told.
TEST(BbsDev, CharacterSet)
{
    struct {
        const char *charset;
        std::vector<std::string> options;
        std::string menu;
        bool noted;
    } cases[] = {
        {"UTF-8", {}, "menu \xe2\x96\x88", false},
        {"UTF-8", {"--charset", "auto"}, "menu \xe2\x96\x88", false},
        {"UTF-8", {"--charset", "cp437"}, "menu \xdb", false},
        {"IBM437", {"--charset", "utf-8"}, "menu \xe2\x96\x88", false},
        {"IBM437", {"--charset", "auto"}, "menu \xdb", false},
        {"KOI8-R", {}, "menu \xdb", true},
        {"KOI8-R", {"--charset", "utf-8"}, "menu \xe2\x96\x88", false},
    };
    for (const auto &c : cases) {
        ScratchDir dir;
        dir.put("door.cfg", board_config());
        dir.put("screens/TAPEMENU.BBS", "menu \xdb\n");
        dir.put("BBSDEV.DRP", bbsdev({{12, c.charset}}));
        std::vector<std::string> args = c.options;
        for (const char *a : {"--log", "req.log", "door.cfg", "BBSDEV.DRP"})
            args.push_back(a);
        RunOptions opts;
        opts.stderr_file = "err";
        DoorRun run = run_voltriev(dir, args, "\r\n", opts);
        std::string what = std::string(c.charset) + " " + (c.options.empty() ? "" : c.options[1]);
        EXPECT_NE(run.out.find(c.menu + "\r\n"), std::string::npos) << what << run.out;
        std::string told = "voltriev: node 1: character set not used: "
                           "BBSDEV.DRP: character set \"KOI8-R\" is not one the door writes: it "
                           "writes CP437\n";
        EXPECT_EQ(dir.get("err"), c.noted ? told : "") << what;
        EXPECT_EQ(dir.get("req.log").find("\tnote\tcharacter set not used") != std::string::npos,
                  c.noted)
            << what;
    }
}

// A file that breaks the format leaves the caller unknown, and the sysop
// is told which line, whether it was given or named by the variable.
TEST(BbsDev, UnusableFileIsNamed)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("BBSDEV.DRP", bbsdev({{5, ""}}));
    for (bool by_env : {false, true}) {
        RunOptions opts;
        opts.stderr_file = "err";
        std::vector<std::string> args = {"--log", "req.log", "door.cfg"};
        if (by_env)
            opts.env = {"BBSDEV_DRP=" + dir.path + "/BBSDEV.DRP"};
        else
            args.push_back("BBSDEV.DRP");
        DoorRun run = run_voltriev(dir, args, "\r\n", opts);
        EXPECT_EQ(run.status, 0);
        std::string path = by_env ? dir.path + "/BBSDEV.DRP" : "BBSDEV.DRP";
        EXPECT_EQ(dir.get("err"), "voltriev: drop file not used: " + path +
                                      ": garbled: line 5 holds no user key\n");
    }
    EXPECT_NE(dir.get("req.log").find("\t-\t-\t\tstart\t"), std::string::npos) << dir.get("req.log");
}

// A logoff time already past ends the door at once, with the goodbye.
TEST(BbsDev, LogoffPassedEndsAtOnce)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("screens/TAPEMENU.BBS", "menu\n");
    dir.put("BBSDEV.DRP", bbsdev({{11, "2026-01-01T00:00:00Z"}}));
    LiveDoor door(dir, {"--log", "req.log", "door.cfg", "BBSDEV.DRP"});
    DoorRun run = door.finish(10);
    ASSERT_TRUE(run.exited) << "the door outlived the caller's time";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, BANNER_OUT + "\r\nYour time on the board is up: goodbye!\r\n");
    EXPECT_NE(dir.get("req.log").find("\tend\ttime up\t"), std::string::npos);
}

// A batch file whose lock another holds keeps the caller no longer than
// his time on the board, when that ends before his idle limit: the wait
// ends with his time, the request is not filed, and he is told so.
TEST(BbsDev, HeldLockEndsAtTheTimeLeft)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("RESTORE.BAT", "");
    int held = open((dir.path + "/RESTORE.BAT").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    time_t logoff = time(nullptr) + 6;
    struct tm at;
    ASSERT_NE(gmtime_r(&logoff, &at), nullptr);
    char stamp[32];
    ASSERT_GT(strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &at), 0u);
    dir.put("BBSDEV.DRP", bbsdev({{11, stamp}}));
    auto began = std::chrono::steady_clock::now();
    DoorRun run = run_voltriev(dir, {"--idle", "120", "--log", "req.log", "door.cfg", "BBSDEV.DRP"},
                               "A.ZIP\r\n1\r\n");
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    close(held);
    ASSERT_TRUE(run.exited);
    EXPECT_GE(took, 3.0) << "the wait ended before the caller's time";
    EXPECT_LT(took, 60.0) << "the wait ran to the idle limit";
    EXPECT_NE(run.out.find("Your request could not be filed. Please notify Sysop!"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(dir.get("RESTORE.BAT"), "");
    EXPECT_NE(dir.get("req.log").find("\tnot-filed\tits lock was held by another too long\t"),
              std::string::npos)
        << dir.get("req.log");
}

// The key is the caller's identity: the log keeps its bytes escaped, and
// a second call sees what the first filed; a key too long for its room
// matches nobody, as a cut name.
TEST(BbsDev, KeyIsTheCallersIdentity)
{
    struct {
        std::string key;
        std::string logged;  // the USER field
        bool seen;           // the second call lists the first call's request
    } cases[] = {
        {"u-\xc3\xa9\\7", "u-\\xC3\\xA9\\x5C7", true},
        {"-", "\\x2D", true},
        {LONG_KEY, LONG_KEY.substr(0, CALLER_USER_SIZE - 1), false},
    };
    for (const auto &c : cases) {
        ScratchDir dir;
        dir.put("door.cfg", board_config());
        // A second caller of the same alias, but another key.
        dir.put("BBSDEV.DRP", bbsdev({{5, c.key}}));
        dir.put("OTHER.DRP/BBSDEV.DRP", bbsdev({{5, "someone else"}}));
        std::vector<std::string> args = {"--log", "req.log", "door.cfg", "BBSDEV.DRP"};
        (void)run_voltriev(dir, args, "GAME.ZIP\r\n1\r\n\r\n");
        std::string log = dir.get("req.log");
        EXPECT_NE(log.find("\t1\t" + c.logged + "\tdoortester\tfiled\t"), std::string::npos)
            << log << dir.get("RESTORE.BAT");
        DoorRun again = run_voltriev(dir, args, "\r\n");
        EXPECT_EQ(own_lists(again.out).find("GAME.ZIP") != std::string::npos, c.seen)
            << own_lists(again.out);
        DoorRun other = run_voltriev(dir, {"--log", "req.log", "door.cfg", "OTHER.DRP"}, "\r\n");
        EXPECT_EQ(own_lists(other.out).find("GAME.ZIP"), std::string::npos) << own_lists(other.out);
    }
}

// A DORINFO file named with two characters after DORINFO is read with
// --node, which gives its node; without --node it is refused, saying so.
TEST(DorInfo, TwoCharactersWithNode)
{
    ScratchDir dir;
    dir.put("DORINFO1F.DEF", fixture("DORINFO1.DEF"));
    DropInfo info;
    char note[DROP_NOTE_SIZE];
    std::string path = dir.path + "/DORINFO1F.DEF";
    EXPECT_FALSE(read_drop_file(path.c_str(), &info, note));
    EXPECT_STREQ(note, "a DORINFO file named with two characters: give its node with --node");
    ASSERT_TRUE(read_drop_file(path.c_str(), &info, note, 31)) << note;
    EXPECT_EQ(info.caller.node, 31);
    EXPECT_STREQ(info.caller.name, "doortester");
    // One character: as ever, but --node wins.
    dir.put("DORINFO3.DEF", fixture("DORINFO1.DEF"));
    ASSERT_TRUE(read_drop_file((dir.path + "/DORINFO3.DEF").c_str(), &info, note, 9)) << note;
    EXPECT_EQ(info.caller.node, 9);
    ScratchDir run_dir;
    run_dir.put("door.cfg", board_config());
    run_dir.put("DORINFO31.DEF", fixture("DORINFO1.DEF"));
    DoorRun run = run_voltriev(run_dir, {"--node", "31", "--log", "req.log", "door.cfg",
                                         "DORINFO31.DEF"},
                               "\r\n");
    EXPECT_NE(run_dir.get("req.log").find("\t31\t-\tdoortester\tstart\t"), std::string::npos)
        << run_dir.get("req.log");
}

}  // namespace
