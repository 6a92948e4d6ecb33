// SPDX-License-Identifier: BSD-2-Clause
// The history of requests: who is one caller, which request a line names,
// which filings a result answers, and what each reader of the log (the
// door's own view, the run's notices, the rotation) makes of that; and
// the run file's forms, as the take writes them and the run reads them.
#include "base/config.h"
#include "base/restore_line.h"
#include "base/text.h"
#include "batch/run_file.h"
#include "batch/take.h"
#include "log/history.h"
#include "log/request_history.h"
#include "case_name.h"
#include "e2e_util.h"

#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

Caller caller(const std::string &name, long user, bool cut = false)
{
    Caller c = {};
    strncpy(c.name, name.c_str(), sizeof c.name - 1);
    c.node = 1;
    if (user >= 0)
        snprintf(c.user, sizeof c.user, "%ld", user);
    c.name_cut = cut;
    return c;
}

// A name that fills the room for one: it may have been cut.
const std::string FULL_NAME(CALLER_NAME_SIZE - 1, 'A');

struct SameCase {
    const char *name;
    Caller a, b;
    bool same;
    friend void PrintTo(const SameCase &c, std::ostream *os) { *os << c.name; }
};

class SameCaller : public testing::TestWithParam<SameCase> {};

TEST_P(SameCaller, ByKeyAlone)
{
    const SameCase &t = GetParam();
    EXPECT_EQ(same_caller(&t.a, &t.b), t.same);
    EXPECT_EQ(same_caller(&t.b, &t.a), t.same);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SameCaller,
    testing::Values(
        SameCase{"SameNumberOtherName", caller("Jo", 7), caller("Al", 7), true},
        SameCase{"OtherNumberSameName", caller("Jo", 7), caller("Jo", 8), false},
        SameCase{"NumberAgainstName", caller("Jo", 7), caller("Jo", -1), false},
        SameCase{"NameInAnyCase", caller("Jo Caller", -1), caller("JO CALLER", -1), true},
        SameCase{"PartOfAName", caller("Jo", -1), caller("Jo Caller", -1), false},
        SameCase{"NoName", caller("", -1), caller("", -1), false},
        SameCase{"NamesThatFillTheirRoom", caller(FULL_NAME, -1), caller(FULL_NAME, -1), false},
        SameCase{"NamesSaidToBeCut", caller("Jo", -1, true), caller("Jo", -1, true), false},
        SameCase{"CutNameWithANumber", caller(FULL_NAME, 7, true), caller("Jo", 7), true}),
    CaseName());

TEST(RequestKey, EverySpellingOfOneRequest)
{
    DoorConfig cfg;
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    ASSERT_TRUE(read_config((dir.path + "/door.cfg").c_str(), &cfg));
    auto key = [&](const std::string &line) {
        RequestKey k;
        request_key(&cfg, line.data(), line.size() - 2, &k);
        return std::string(k.text, k.len);
    };
    RequestKey parts;
    request_key_of("game.zip", 8, "07", 2, &parts);
    EXPECT_EQ(key(line_for("GAME.ZIP", "07")), std::string(parts.text, parts.len));
    EXPECT_EQ(key(line_for("GAME.ZIP", "07")), key(line_for("Game.Zip", "07")));
    // The volume as written: the batch file and the run tell 7 from 07.
    EXPECT_NE(key(line_for("GAME.ZIP", "07")), key(line_for("GAME.ZIP", "7")));
    // Another configuration's line: the whole line, as DOS reads it.
    EXPECT_EQ(key("tape restore \\OLD\\GAME.ZIP C:\\X\\ /P/V=1\r\n"),
              key("TAPE RESTORE \\old\\game.zip c:\\x\\ /p/v=1\r\n"));
    EXPECT_NE(key("tape restore \\OLD\\GAME.ZIP C:\\X\\ /P/V=1\r\n"), key(line_for("GAME.ZIP", "1")));
}

// A result line counts only as the run writes it: the tag, the request's
// number, the token as the last field and nothing after it but blanks.
struct ResultCase {
    const char *name;
    std::string line;
    bool counts;
    bool mark;
    unsigned long k;
    int code = -1;  // the exit code a mark carries
    friend void PrintTo(const ResultCase &c, std::ostream *os) { *os << c.name; }
};

class ResultLine : public testing::TestWithParam<ResultCase> {};

TEST_P(ResultLine, OnlyTheRunsOwn)
{
    const ResultCase &t = GetParam();
    bool mark = false;
    unsigned long k = 0;
    int code = -1;
    bool exit_line = parse_exit_line(t.line, "0123abcd", &k, &code);
    EXPECT_EQ(exit_line || parse_result(t.line, "0123abcd", &mark, &k), t.counts);
    if (t.counts) {
        EXPECT_EQ(mark, t.mark);
        EXPECT_EQ(k, t.k);
        EXPECT_EQ(exit_line ? code : -1, t.code);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ResultLine,
    testing::Values(ResultCase{"Level", "LEVEL0 3 0123abcd", true, false, 3},
                    ResultCase{"BlanksAfter", "LEVEL0 12 0123abcd  ", true, false, 12},
                    ResultCase{"Mark", "MARK 4 0123abcd", true, true, 4},
                    ResultCase{"ExitCode", "EXIT3 4 0123abcd", true, false, 4, 3},
                    ResultCase{"ExitCodeZero", "EXIT0 1 0123abcd", true, false, 1, 0},
                    ResultCase{"ExitHighestCode", "EXIT255 9 0123abcd ", true, false, 9, 255},
                    ResultCase{"ExitCodeTooHigh", "EXIT256 9 0123abcd", false, false, 0},
                    ResultCase{"ExitCodeOfFourDigits", "EXIT0003 9 0123abcd", false, false, 0},
                    ResultCase{"ExitWithoutCode", "EXIT 9 0123abcd", false, false, 0},
                    ResultCase{"ExitOfAnotherRun", "EXIT2 9 0123abce", false, false, 0},
                    ResultCase{"ExitWordAfter", "EXIT2 9 0123abcd x", false, false, 0},
                    ResultCase{"LeadingZero", "LEVEL0 05 0123abcd", true, false, 5},
                    ResultCase{"MoreAfterTheToken", "LEVEL0 3 0123abcdjunk", false, false, 0},
                    ResultCase{"AWordAfter", "LEVEL0 3 0123abcd x", false, false, 0},
                    ResultCase{"AnotherRun", "LEVEL0 3 0123abce", false, false, 0},
                    ResultCase{"TokenCut", "LEVEL0 3 0123abc", false, false, 0},
                    ResultCase{"LevelOne", "LEVEL1 3 0123abcd", false, false, 0},
                    ResultCase{"NoNumber", "LEVEL0 0123abcd", false, false, 0},
                    ResultCase{"TwoBlanks", "LEVEL0  3 0123abcd", false, false, 0},
                    ResultCase{"LowerCase", "level0 3 0123abcd", false, false, 0}),
    CaseName());

// What the take writes is what the run reads back: the token of the
// result lines, and runmark.asm's own names for the result file and mark.
TEST(RunFile, FormsReadBack)
{
    std::string bat;
    ASSERT_TRUE(put_mark_lines(&bat, 1, RUN_RESULTS_DOS, "0123abcd", RUNMARK_NAME));
    ASSERT_TRUE(put_result_line(&bat, 1, RUN_RESULTS_DOS, "0123abcd"));
    EXPECT_EQ(bat, "RUNMARK 1 0123abcd\r\nIF NOT ERRORLEVEL 1 ECHO LEVEL0 1 0123abcd >>C:\\RUN.RES\r\n");
    EXPECT_EQ(token_of(bat), "0123abcd");
    std::string cmd;
    ASSERT_TRUE(put_mark_lines(&cmd, 2, "%~dp0RUN.RES", "0123abcd", nullptr));
    EXPECT_EQ(cmd, "ECHO MARK 2 0123abcd>>%~dp0RUN.RES\r\nVERIFY OTHER 2>NUL\r\n");
    // A results path that would make a line too long for DOS fails it.
    std::string too_long;
    EXPECT_FALSE(put_result_line(&too_long, 1, std::string(120, 'X').c_str(), "0123abcd"));
    std::ifstream in(VOLTRIEV_SOURCE_DIR "/src/batch/runmark.asm");
    std::stringstream asm_text;
    asm_text << in.rdbuf();
    EXPECT_NE(asm_text.str().find(std::string("db '") + RUN_RESULTS_DOS + "', 0"),
              std::string::npos);
    EXPECT_NE(asm_text.str().find(std::string("db '") + RUN_EXIT_TAG + "'"), std::string::npos);
    const std::string mark = RUN_MARK_TAG;  // stored two bytes at a time
    ASSERT_EQ(mark.size(), 4u);
    EXPECT_NE(asm_text.str().find("mov ax, '" + mark.substr(0, 2) + "'"), std::string::npos);
    EXPECT_NE(asm_text.str().find("mov ax, '" + mark.substr(2, 2) + "'"), std::string::npos);
}

// A log line as the door and the restore run write it, at a time of its
// own.
std::string event(const std::string &user, const std::string &name, const std::string &event,
                  const std::string &detail = "", const std::string &file = "",
                  const std::string &vol = "1")
{
    std::string line;
    if (!file.empty()) {
        std::string plain = line_for(file, vol);
        for (char c : plain.substr(0, plain.size() - 2))
            line += c == '\\' ? std::string("\\x5C") : std::string(1, c);
    }
    std::string node = user == "-" ? "-" : "1";
    return "2026-12-01T10:00:00Z\t" + node + "\t" + user + "\t" + name + "\t" + event + "\t" +
           detail + "\t" + line + "\n";
}

std::string filed(const std::string &user, const std::string &file, const std::string &vol = "1")
{
    return event(user, "Caller " + user, "filed", "", file, vol);
}

std::string result(const std::string &what, const std::string &run, const std::string &file,
                   const std::string &vol = "1")
{
    return event("-", "", what, run.empty() ? "" : "run " + run, file, vol);
}

std::string run_start(const std::string &run)
{
    return event("-", "", "start", "restore run" + (run.empty() ? "" : "; run " + run));
}

std::string door_sys(long user)
{
    std::string out;
    for (int i = 1; i <= 52; i++) {
        std::string v = i == 4 ? "3" : i == 10 ? "Caller " + std::to_string(user) : i == 18 ? "3600"
                      : i == 26 ? std::to_string(user) : i == 36 ? "C" : "0";
        out += v + "\r\n";
    }
    return out;
}


std::string door_view(const ScratchDir &dir, long user)
{
    dir.put("DOOR.SYS", door_sys(user));
    DoorRun run = run_voltriev(dir, {"--log", "req.log", "door.cfg", "DOOR.SYS"}, "\r\n\r\n");
    return own_lists(run.out);
}

const std::string WAITING = "\r\n\r\nYour requests still waiting for the restore run:\r\n";
const std::string RESTORED = "\r\n\r\nRestored since your last call:\r\n";
const std::string GAME = "  GAME.ZIP from Volume #1\r\n";

// A result answers the filings its run took: those logged before the
// run's start, or every one before it where the log names no start of
// that run (a log of before runs named their start).
struct AnswerCase {
    const char *name;
    std::string log;    // user 7's calls, filings and the runs' results
    std::string shown;  // what user 7 is shown at his next call
    friend void PrintTo(const AnswerCase &c, std::ostream *os) { *os << c.name; }
};

class Answers : public testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, TheFilingsItsRunTook)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("screens/TAPEMENU.BBS", "menu\n");
    dir.put("req.log", event("7", "Caller 7", "start") + GetParam().log);
    EXPECT_EQ(door_view(dir, 7), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Answers,
    testing::Values(
        AnswerCase{"FiledBeforeTheTake", filed("7", "GAME.ZIP") + run_start("abc") +
                                             result("restored", "abc", "GAME.ZIP"),
                   RESTORED + GAME},
        AnswerCase{"FiledWhileItRan", run_start("abc") + filed("7", "GAME.ZIP") +
                                          result("restored", "abc", "GAME.ZIP"),
                   WAITING + GAME},
        AnswerCase{"FiledBeforeAndWhileItRan",
                   filed("7", "GAME.ZIP") + run_start("abc") + filed("7", "GAME.ZIP") +
                       result("restored", "abc", "GAME.ZIP"),
                   WAITING + GAME + RESTORED.substr(2) + GAME},
        AnswerCase{"WhileItRanThenTheNextRun",
                   run_start("abc") + filed("7", "GAME.ZIP") +
                       result("restored", "abc", "GAME.ZIP") + run_start("def") +
                       result("restored", "def", "GAME.ZIP"),
                   RESTORED + GAME},
        AnswerCase{"NoStartOfThatRun", filed("7", "GAME.ZIP") + run_start("abc") +
                                           result("restored", "xyz", "GAME.ZIP"),
                   RESTORED + GAME},
        AnswerCase{"OldLogWithoutRunNames",
                   filed("7", "GAME.ZIP") + run_start("") + result("restored", "", "GAME.ZIP"),
                   RESTORED + GAME},
        // A run that finished a take cut short after its start took what
        // that start bounds, not what the doors filed since.
        AnswerCase{"FinishingACutShortTake",
                   filed("7", "GAME.ZIP") + run_start("abc") + filed("7", "GAME.ZIP") +
                       event("-", "", "start", "restore run; finishes abc; run def") +
                       result("restored", "def", "GAME.ZIP"),
                   WAITING + GAME + RESTORED.substr(2) + GAME},
        AnswerCase{"ResultSpelledInOtherCase", filed("7", "GAME.ZIP") + run_start("abc") +
                                                   result("restored", "abc", "game.zip"),
                   RESTORED + GAME},
        AnswerCase{"FailedWhileItRanIsNotHis",
                   run_start("abc") + filed("7", "GAME.ZIP") +
                       result("restore-failed", "abc", "GAME.ZIP"),
                   WAITING + GAME}),
    CaseName());

// The first look at a result's LINE field: a field spelled as the log's
// writer spells a line is marked as that line is, whatever its letters'
// case; any other spelling is left to the hash of what it reads back. Each
// case stands in the words looked at eight bytes at a time and in the
// bytes after them.
struct MarkCase {
    const char *name;
    std::string field;  // as the log holds it
    bool marked;
    friend void PrintTo(const MarkCase &c, std::ostream *os) { *os << c.name; }
};

class LineMark : public testing::TestWithParam<MarkCase> {};

// field at an offset into a field of words before it, and in the bytes
// after the last whole word.
std::vector<std::string> placed(const std::string &field)
{
    std::vector<std::string> out;
    for (size_t lead = 0; lead < 12; lead++)
        out.push_back(std::string(lead, 'P') + field);
    return out;
}

TEST_P(LineMark, WritersSpellingOnly)
{
    for (const std::string &f : placed(GetParam().field)) {
        unsigned mark = 0;
        EXPECT_EQ(line_mark(f.data(), f.size(), &mark), GetParam().marked) << f;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, LineMark,
    testing::Values(MarkCase{"Plain", "A.ZIP", true},
                    MarkCase{"PathsEscaped", R"(\x5CBBS\x5CA.ZIP)", true},
                    MarkCase{"TabEscaped", R"(A\x09B)", true},
                    MarkCase{"HighByteEscaped", R"(A\xC9B)", true},
                    MarkCase{"Empty", "", true},
                    MarkCase{"BackslashAsItIs", R"(\BBS\A.ZIP)", false},
                    MarkCase{"BackslashLast", "A.ZIP\\", false},
                    MarkCase{"LetterEscaped", R"(\x41.ZIP)", false},
                    MarkCase{"ZeroByteEscaped", R"(A.ZIP\x00 and more)", false},
                    MarkCase{"LowerCaseEscape", R"(\x5cBBS)", false},
                    MarkCase{"EscapeCutByTheEnd", R"(A.ZIP\x5)", false},
                    MarkCase{"ControlByte", "A\x01.ZIP", false},
                    MarkCase{"Delete", "A\x7f.ZIP", false},
                    MarkCase{"HighByte", "A\xc9.ZIP", false}),
    CaseName());

// A line marks as the log writes it, in either case; lines of other file
// names mark otherwise.
TEST(LineMark, TheLinesOwnMarkInEitherCase)
{
    const std::string line = R"(tape restore \BBS\FILES\GAME.ZIP C:\RESTORE\ /P/V=1 > NUL)";
    const std::string lower = R"(tape restore \BBS\FILES\game.zip C:\RESTORE\ /P/V=1 > NUL)";
    for (const std::string &spelled : {line, lower}) {
        char field[4 * 128 + 1];
        size_t n = escape_text(field, sizeof field, spelled.data(), spelled.size(), true);
        unsigned mark = 0;
        ASSERT_TRUE(line_mark(field, n, &mark)) << field;
        EXPECT_EQ(mark, restore_line_mark(line.data(), line.size())) << spelled;
    }
    const std::string other = R"(tape restore \BBS\FILES\GAMF.ZIP C:\RESTORE\ /P/V=1 > NUL)";
    EXPECT_NE(restore_line_mark(other.data(), other.size()),
              restore_line_mark(line.data(), line.size()));
}

// Where one request's filings stand after a run that finished a cut-short
// take: a filing made since that take's start waits in the batch file, so
// another caller's withdrawal leaves the line there.
TEST(Standing, FinishingStartTakesNothingNew)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("req.log", filed("7", "A.ZIP") + run_start("abc") + filed("7", "GAME.ZIP") +
                           filed("8", "GAME.ZIP") +
                           event("-", "", "start", "restore run; finishes abc; run def"));
    DoorConfig cfg;
    ASSERT_TRUE(read_config((dir.path + "/door.cfg").c_str(), &cfg));
    Caller who = {};
    copy_text(who.name, sizeof who.name, "Caller 8", 8);
    copy_text(who.user, sizeof who.user, "8", 1);
    std::string line = line_for("GAME.ZIP", "1");
    RequestStanding s;
    ASSERT_TRUE(request_standing(&cfg, (dir.path + "/req.log").c_str(), &who, line.data(),
                                 line.size() - 2, &s));
    EXPECT_EQ(s.mine.queued, 1);
    EXPECT_EQ(s.others_queued, 1);
    EXPECT_EQ(s.others_in_run, 0);
}

// The lists count right at any number of requests: the door shows its
// first ten lines, and says how many more there are.
struct CountCase {
    const char *name;
    int filed;          // GnnnnnGAME.ZIP on volume 1, each once
    int restored_each;  // every n-th of them restored since his last call
    long waiting;       // the true counts
    long restored;
    bool interleaved;   // each result right after its filing, not all at the end
    friend void PrintTo(const CountCase &c, std::ostream *os) { *os << c.name; }
};

class ManyRequests : public testing::TestWithParam<CountCase> {};

TEST_P(ManyRequests, CountsAreTheTrueOnes)
{
    const CountCase &t = GetParam();
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("screens/TAPEMENU.BBS", "menu\n");
    std::string log = event("7", "Caller 7", "start");
    auto name = [](int i) { return "F" + std::to_string(i) + ".ZIP"; };
    for (int i = 0; i < t.filed; i++) {
        log += filed("7", name(i));
        if (t.interleaved && i % t.restored_each == 0)
            log += result("restored", "", name(i));
    }
    for (int i = 0; i < t.filed && !t.interleaved; i += t.restored_each)
        log += result("restored", "", name(i));
    dir.put("req.log", log);
    std::string shown = door_view(dir, 7);
    auto more = [](long n) { return "  and " + std::to_string(n - 10) + " more\r\n"; };
    size_t at = shown.find("Restored since");
    ASSERT_NE(at, std::string::npos) << shown;
    EXPECT_NE(shown.substr(0, at).find(more(t.waiting)), std::string::npos) << shown;
    EXPECT_NE(shown.substr(at).find(more(t.restored)), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(
    Counts, ManyRequests,
    testing::Values(CountCase{"TwiceTheTable", 1024, 2, 512, 512, false},
                    CountCase{"TwentyThousand", 20000, 2, 10000, 10000, false},
                    // Results of requests that a pass left to the next one,
                    // before and after it left them.
                    CountCase{"ResultsAmidTheFilings", 3000, 3, 2000, 1000, true},
                    CountCase{"FewRestoredAmidThem", 1600, 4, 1200, 400, true}),
    CaseName());

// The line about the next run, as a caller reads it under his waiting
// list with --run-times: the sysop's times or the log's, in the board's
// time zone, across the day's end; the others and the volumes counted in
// the batch file.
struct NextRunCase {
    const char *name;
    const char *tz;      // TZ for the door
    long long offset;    // its zone's seconds east of UTC (none of them keeps summer time)
    // The --run-times value, and the runs' starts the log holds, in
    // minutes from now, both made of the time now.
    std::function<std::string(long long now, long long offset)> times;
    std::vector<long long> starts;
    std::string answered;  // results the log holds of others' requests, after the starts
    // What he reads, from the time now.
    std::function<std::vector<std::string>(long long now, long long offset)> said;
    friend void PrintTo(const NextRunCase &c, std::ostream *os) { *os << c.name; }
};

// HH:MM, or YYYY-MM-DD at HH:MM, of the UTC time t in a zone offset
// seconds east.
std::string local_text(long long t, long long offset, bool day = false)
{
    time_t at = static_cast<time_t>(t + offset);
    struct tm tm;
    gmtime_r(&at, &tm);
    char buf[32];
    strftime(buf, sizeof buf, day ? "%Y-%m-%d at %H:%M" : "%H:%M", &tm);
    return buf;
}

std::string expected(long long at, long long offset, const std::string &in)
{
    return "\r\nThe next restore run is expected around " + local_text(at, offset) + " (" + in +
           "); it holds your requests and 3 others, from 3 volumes.\r\n";
}

class NextRun : public testing::TestWithParam<NextRunCase> {};

TEST_P(NextRun, ToldUnderTheWaitingList)
{
    const NextRunCase &c = GetParam();
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("screens/TAPEMENU.BBS", "menu\n");
    long long now = static_cast<long long>(time(nullptr));
    std::string log = event("7", "Caller 7", "start");
    for (size_t i = 0; i < c.starts.size(); i++) {
        time_t at = static_cast<time_t>(now + c.starts[i] * 60);
        char stamp[32];
        strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", gmtime(&at));
        log += std::string(stamp) + "\t-\t-\t\tstart\trestore run; run r" + std::to_string(i) + "\t\n";
    }
    log += c.answered + filed("7", "GAME.ZIP") + filed("7", "CHESS.ARJ", "2") +
           filed("8", "X.ZIP", "2");
    dir.put("req.log", log);
    dir.put("RESTORE.BAT", line_for("GAME.ZIP", "1") + line_for("CHESS.ARJ", "2") +
                               line_for("X.ZIP", "2") + line_for("Y.ZIP", "5") +
                               line_for("Z.ZIP", "5"));
    dir.put("DOOR.SYS", door_sys(7));
    RunOptions opts;
    opts.env = {std::string("TZ=") + c.tz};
    DoorRun run = run_voltriev(dir, {"--log", "req.log", "--run-times", c.times(now, c.offset),
                                     "door.cfg", "DOOR.SYS"},
                               "\r\n\r\n", opts);
    std::string shown = own_lists(run.out);
    const std::string listed = WAITING + GAME + "  CHESS.ARJ from Volume #2\r\n";
    ASSERT_EQ(shown.rfind(listed, 0), 0u) << shown;
    std::string after = shown.substr(listed.size());
    bool one_of = false;
    // The minute may turn between the test's clock and the door's.
    for (const std::string &s : c.said(now, c.offset))
        one_of = one_of || after == s;
    EXPECT_TRUE(one_of) << after;
}

constexpr long long MIN = 60;

INSTANTIATE_TEST_SUITE_P(
    Times, NextRun,
    testing::Values(
        NextRunCase{"SysopsTimeInTwoHours", "UTC0", 0,
                    [](long long now, long long o) { return local_text(now + 140 * MIN, o); }, {}, "",
                    [](long long now, long long o) {
                        return std::vector<std::string>{expected(now + 140 * MIN, o, "in 2 hours")};
                    }},
        NextRunCase{"TheBoardsZone", "CET-1", 3600,
                    [](long long now, long long o) { return local_text(now + 140 * MIN, o); }, {}, "",
                    [](long long now, long long o) {
                        return std::vector<std::string>{expected(now + 140 * MIN, o, "in 2 hours")};
                    }},
        NextRunCase{"PastTodayIsTomorrow", "UTC0", 0,
                    [](long long now, long long o) { return local_text(now - 60 * MIN, o); }, {}, "",
                    [](long long now, long long o) {
                        return std::vector<std::string>{expected(now - 60 * MIN, o, "in 23 hours")};
                    }},
        NextRunCase{"TheNextOfTwo", "UTC0", 0,
                    [](long long now, long long o) {
                        return local_text(now + 300 * MIN, o) + "," + local_text(now + 140 * MIN, o);
                    },
                    {}, "",
                    [](long long now, long long o) {
                        return std::vector<std::string>{expected(now + 140 * MIN, o, "in 2 hours")};
                    }},
        NextRunCase{"UnderAnHour", "UTC0", 0,
                    [](long long now, long long o) { return local_text(now + 30 * MIN, o); }, {}, "",
                    [](long long now, long long o) {
                        return std::vector<std::string>{expected(now + 30 * MIN, o, "in 30 minutes"),
                                                        expected(now + 30 * MIN, o, "in 29 minutes")};
                    }},
        // Three of the last five starts within half an hour, on other days.
        NextRunCase{"LearnedFromTheLastRuns", "CET-1", 3600,
                    [](long long, long long) { return std::string("auto"); },
                    {-5 * 1440 + 500, -4 * 1440 + 200, -3 * 1440 + 130, -2 * 1440 + 140,
                     -1 * 1440 + 150}, "",
                    [](long long now, long long o) {
                        return std::vector<std::string>{expected(now + 140 * MIN, o, "in 2 hours")};
                    }},
        NextRunCase{"NoTimeKept", "CET-1", 3600,
                    [](long long, long long) { return std::string("auto"); },
                    {-3 * 1440, -2 * 1440 + 300, -1 * 1440 + 600}, "",
                    [](long long now, long long o) {
                        return std::vector<std::string>{
                            "\r\nThe next restore run has no set time; the last one ran on " +
                            local_text(now - 840 * MIN, o, true) + ".\r\n"};
                    }},
        NextRunCase{"NoRunYet", "UTC0", 0, [](long long, long long) { return std::string("auto"); },
                    {}, "",
                    [](long long, long long) {
                        return std::vector<std::string>{"\r\nNo restore run has been made yet.\r\n"};
                    }},
        // A log from before runs logged their starts: runs answered, yet
        // when the last one ran it does not say.
        NextRunCase{"OldLogNamesNoStart", "UTC0", 0,
                    [](long long, long long) { return std::string("auto"); }, {},
                    result("restored", "", "OLD.ZIP"),
                    [](long long, long long) { return std::vector<std::string>{""}; }}),
    CaseName());

// Five callers file one request; after a rotation each still sees it
// waiting and each is told when it is restored.
TEST(RotateLog, KeepsEachCallersFiling)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("screens/TAPEMENU.BBS", "menu\n");
    std::string log;
    for (int user = 1; user <= 5; user++)
        log += event(std::to_string(user), "Caller " + std::to_string(user), "start") +
               filed(std::to_string(user), "GAME.ZIP");
    dir.put("req.log", log);
    DoorRun rot = run_program(VOLTRIEV_QUEUE_BIN, dir,
                              {"--log=req.log", "--rotate-log=req.1", "door.cfg"}, "");
    ASSERT_EQ(rot.status, 0) << rot.out;
    EXPECT_EQ(dir.get("req.log"), log);
    for (int user = 1; user <= 5; user++)
        EXPECT_EQ(door_view(dir, user), WAITING + GAME) << user;
    DoorConfig cfg;
    ASSERT_TRUE(read_config((dir.path + "/door.cfg").c_str(), &cfg));
    RequestHistory h;
    ASSERT_TRUE(read_history(cfg, (dir.path + "/req.log").c_str(), &h));
    RequestKey key;
    request_key_of("GAME.ZIP", 8, "1", 1, &key);
    ASSERT_NE(request_part(h, key), nullptr);
    EXPECT_EQ(callers_taken(h, *request_part(h, key), "run abc").size(), 5u);
}

// A caller whose name may have been cut is nobody the log can tell apart:
// two such callers are never one to the notices, and a later call of
// either never counts as having been told.
TEST(History, CutNamesAreNobody)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    std::string a = std::string(CALLER_NAME_SIZE - 1, 'A');  // as the log keeps a cut name
    std::string log = event("-", a, "start", "name cut") + event("-", a, "filed", "", "GAME.ZIP") +
                      event("-", a, "filed", "", "GAME.ZIP") + run_start("abc") +
                      result("restored", "abc", "GAME.ZIP") + event("-", a, "start", "name cut");
    dir.put("req.log", log);
    DoorConfig cfg;
    ASSERT_TRUE(read_config((dir.path + "/door.cfg").c_str(), &cfg));
    RequestHistory h;
    ASSERT_TRUE(read_history(cfg, (dir.path + "/req.log").c_str(), &h));
    EXPECT_TRUE(h.calls.empty());
    RequestKey key;
    request_key_of("GAME.ZIP", 8, "1", 1, &key);
    ASSERT_NE(request_part(h, key), nullptr);
    EXPECT_TRUE(callers_taken(h, *request_part(h, key), "run abc").empty());
    // The result and a filing it answered stay owed through a rotation.
    DoorRun rot = run_program(VOLTRIEV_QUEUE_BIN, dir,
                              {"--log", "req.log", "--rotate-log", "req.1", "door.cfg"}, "");
    ASSERT_EQ(rot.status, 0) << rot.out;
    EXPECT_EQ(dir.get("req.log"), event("-", a, "filed", "", "GAME.ZIP") + run_start("abc") +
                                      result("restored", "abc", "GAME.ZIP"));
}

// A run's start goes into the log under the batch file's lock, right
// after the take: every filing logged before it is in the taken file,
// every one after it in the batch file for the next run.
TEST(History, LogOrderIsTheBatchFilesOrder)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    DoorConfig cfg;
    ASSERT_TRUE(read_config((dir.path + "/door.cfg").c_str(), &cfg));
    std::vector<std::thread> doors;
    for (int n = 0; n < 4; n++) {
        doors.emplace_back([&dir, n] {
            std::string input;
            for (int i = 0; i < 60; i++)
                input += "N" + std::to_string(n) + "R" + std::to_string(i) + ".ZIP\r\n1\r\n";
            run_voltriev(dir, {"--log", "req.log", "door.cfg"}, input + "\r\n");
        });
    }
    while (!dir.has("RESTORE.BAT"))
        std::this_thread::yield();
    std::string log_path = dir.path + "/req.log";
    RequestLog log = {log_path.c_str(), NO_CALLER, -1, 0, false, true};
    std::string cwd = dir.path;
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    int taken = take_for_run(cfg, "RUN.BAT", nullptr, "", nullptr, &log, "restore run; run abc",
                             os_now_ms() + 10000);
    ASSERT_EQ(chdir(here), 0);
    for (std::thread &t : doors)
        t.join();
    EXPECT_EQ(taken, 0);
    std::istringstream in(dir.get("req.log"));
    std::string line, org = dir.get("RUN.ORG"), batch = dir.get("RESTORE.BAT");
    bool after = false;
    int before_start = 0, after_start = 0;
    while (std::getline(in, line)) {
        if (line.find("\tstart\trestore run; run abc\t") != std::string::npos) {
            after = true;
            continue;
        }
        size_t at = line.find("\tfiled\t\t");
        if (at == std::string::npos)
            continue;
        std::string name = line.substr(line.find("\\x5CFILES\\x5C") + 13);
        name = name.substr(0, name.find(' '));
        std::string want = "\\BBS\\FILES\\" + name + " ";
        EXPECT_NE((after ? batch : org).find(want), std::string::npos) << name << " after " << after;
        (after ? after_start : before_start)++;
    }
    EXPECT_TRUE(after);
    EXPECT_EQ(before_start + after_start, 240);
}

// The rotation's memory does not grow with the log: a log of done and told
// requests, some 40 MB, is rotated in a small part of that.
TEST(RotateLog, MemoryIsNotTheLogs)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine";
#endif
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    std::string log;
    for (int call = 0; log.size() < 40u * 1000 * 1000; call++) {
        std::string user = std::to_string(call % 500 + 1);
        std::string file = "F" + std::to_string(call) + ".ZIP";
        log += event(user, "Caller " + user, "start") + filed(user, file) +
               result("restored", "", file) + event(user, "Caller " + user, "end", "done");
    }
    dir.put("req.log", log);
    log.clear();
    log.shrink_to_fit();
    struct rusage before;
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &before), 0);
    DoorRun rot = run_program(VOLTRIEV_QUEUE_BIN, dir,
                              {"--log", "req.log", "--rotate-log", "req.1", "door.cfg"}, "");
    ASSERT_EQ(rot.status, 0) << rot.out;
    struct rusage after;
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &after), 0);
    EXPECT_LT(after.ru_maxrss, 16 * 1024) << "KB";  // the old way held some 180 MB
}

}  // namespace
