// SPDX-License-Identifier: BSD-2-Clause
// The request log: what a run writes into it, and several doors writing
// into one log at once.
#include "base/caller.h"
#include "log/request_log.h"
#include "case_name.h"
#include "e2e_util.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

// A log line's fields after the time: node, user, name, event, detail,
// restore line.
std::vector<std::vector<std::string>> log_lines(const std::string &log)
{
    static const std::regex stamp("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$");
    std::vector<std::vector<std::string>> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t at = 0;
        for (;;) {
            size_t tab = line.find('\t', at);
            fields.push_back(line.substr(at, tab - at));
            if (tab == std::string::npos)
                break;
            at = tab + 1;
        }
        EXPECT_EQ(fields.size(), 7u) << line;
        EXPECT_TRUE(std::regex_match(fields[0], stamp)) << line;
        fields.erase(fields.begin());
        out.push_back(fields);
    }
    EXPECT_TRUE(log.empty() || log.back() == '\n');
    return out;
}

std::string door_sys(const std::string &alias)
{
    std::string out;
    for (int i = 1; i <= 52; i++) {
        std::string v = i == 4 ? "3" : i == 10 ? "Jo Caller" : i == 18 ? "3600" : i == 26 ? "77"
                      : i == 36 ? alias : "0";
        out += v + "\r\n";
    }
    return out;
}

const std::string LINE_A = "tape restore \\x5CBBS\\x5CFILES\\x5CA.ZIP C:\\x5CRESTORE\\x5C /P/V=1 > NUL";

// Runs that file, refuse, fail and are stopped, into one log: each event
// a line, with the caller the drop file names.
TEST(RequestLog, EventsOfRuns)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("DOOR.SYS", door_sys("Jo\tthe \x1b[31mRed"));
    DoorRun run = run_voltriev(dir, {"--log", "req.log", "door.cfg", "DOOR.SYS"},
                               "A.ZIP\r\n1\r\nB*.ZIP\r\n");
    EXPECT_EQ(run.status, 0);
    RunOptions opts;
    opts.env = faults("RESTORE.BAT", "fdatasync:EIO");
    run_voltriev(dir, {"--log=req.log", "door.cfg"}, "C.ZIP\r\n2\r\n", opts);
    {
        LiveDoor door(dir, {"--log", "req.log", "door.cfg", "DOOR.SYS"});
        ASSERT_TRUE(door.expect("Enter Filename: "));
        door.signal(SIGTERM);
        EXPECT_EQ(door.finish(10).status, 0);
    }
    auto lines = log_lines(dir.get("req.log"));
    const std::string NAME = "Jothe [31mRed";  // the drop file's control bytes left out
    std::vector<std::vector<std::string>> want = {
        {"3", "77", NAME, "start", "level 0", ""},
        {"3", "77", NAME, "filed", "", LINE_A},
        {"3", "77", NAME, "refused", "wildcard", ""},
        {"3", "77", NAME, "end", "done", ""},
        {"-", "-", "", "start", "level 0", ""},
        {"-", "-", "", "not-filed", "Input/output error",
         "tape restore \\x5CBBS\\x5CFILES\\x5CC.ZIP C:\\x5CRESTORE\\x5C /P/V=2 > NUL"},
        {"-", "-", "", "end", "done", ""},
        {"3", "77", NAME, "start", "level 0", ""},
        {"3", "77", NAME, "end", "signal", ""},
    };
    EXPECT_EQ(lines, want);
}

// A log that cannot be written stops no request, and is named on
// standard error.
TEST(RequestLog, UnwritableLogStopsNothing)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("req.log/x", "a folder in the log's place");
    std::string cmd = "cd '" + dir.path + "' && printf 'A.ZIP\\r\\n1\\r\\n\\r\\n' | '" VOLTRIEV_BIN
                      "' --log req.log door.cfg 2>err >out";
    ASSERT_EQ(system(cmd.c_str()), 0);
    EXPECT_EQ(dir.get("RESTORE.BAT"), line_for("A.ZIP", "1"));
    EXPECT_EQ(dir.get("err").rfind("voltriev: cannot write the request log: req.log: ", 0), 0u)
        << dir.get("err");
}

// Each failure the caller is told to notify the sysop of, and a drop file
// that cannot be used, is one line for the sysop: on standard error, and
// as a note in the log; standard output stays what the caller sees.
struct NoteCase {
    const char *name;
    const char *drop;     // a DOOR.SYS to give, or none
    const char *input;
    const char *fault;    // calls to fail on RESTORE.BAT, or none
    const char *err;      // standard error, whole
    const char *note;     // the detail of the log's note, empty for none
    const char *shown;    // what standard output must hold
};

class SysopNotes : public ::testing::TestWithParam<NoteCase> {};

TEST_P(SysopNotes, OneLineForEach)
{
    const NoteCase &c = GetParam();
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("screens/TAPEMENU.BBS", "menu\n");
    dir.put("DOOR.SYS", door_sys("Jo"));
    std::vector<std::string> args = {"--log", "req.log", "door.cfg"};
    if (*c.drop != '\0')
        args.push_back(c.drop);
    RunOptions opts;
    opts.stderr_file = "err";
    if (*c.fault != '\0')
        opts.env = faults("RESTORE.BAT", c.fault);
    DoorRun run = run_voltriev(dir, args, c.input, opts);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(dir.get("err"), c.err);
    EXPECT_NE(run.out.find(c.shown), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("voltriev:"), std::string::npos) << run.out;
    std::vector<std::string> notes;
    for (const auto &l : log_lines(dir.get("req.log")))
        if (l[3] == "note")
            notes.push_back(l[4]);
    EXPECT_EQ(notes, *c.note != '\0' ? std::vector<std::string>{c.note}
                                      : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    RequestLog, SysopNotes,
    ::testing::Values(
        NoteCase{"ListingMissing", "DOOR.SYS", "2\r\n",
                 "", "voltriev: node 3: cannot open a listing: screens/FILES2.BBS: No such file or directory\n",
                 "cannot open a listing: screens/FILES2.BBS: No such file or directory",
                 "Failed to open menu file, screens\\FILES2.BBS\r\nPlease notify Sysop!"},
        NoteCase{"NotFiled", "", "\r\nA.ZIP\r\n1\r\n", "fdatasync:EIO",
                 "voltriev: cannot file a request: RESTORE.BAT: Input/output error\n", "",
                 "Your request could not be filed. Please notify Sysop!"},
        NoteCase{"DropFileMissing", "NODROP.SYS", "\r\n\r\n", "",
                 "voltriev: drop file not used: NODROP.SYS: No such file or directory\n",
                 "drop file not used: NODROP.SYS: No such file or directory", "Enter Filename: "}),
    [](const auto &info) { return std::string(info.param.name); });

// A log line as the door and the restore run write it.
std::string event_line(const std::string &user, const std::string &name, const std::string &event,
                       const std::string &file = "", const std::string &vol = "")
{
    std::string line;
    if (!file.empty()) {
        for (char c : line_for(file, vol).substr(0, line_for(file, vol).size() - 2))
            line += c == '\\' ? std::string("\\x5C") : std::string(1, c);
    }
    return "2026-12-01T10:00:00Z\t1\t" + user + "\t" + name + "\t" + event + "\t\t" + line + "\n";
}


// A known caller is shown his requests still pending, and once what the
// restore run made of them since his last call; a result's file name is
// matched ignoring case, and the caller by his user number alone: what
// was filed under his name without a number is not his.
TEST(OwnRequests, PendingAndNews)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("screens/TAPEMENU.BBS", "menu\n");
    dir.put("DOOR.SYS", door_sys("Jo"));
    dir.put("req.log", event_line("77", "Jo", "start") + event_line("77", "Jo", "filed", "A.ZIP", "1") +
                           event_line("77", "Jo", "filed", "B.ZIP", "2") +
                           event_line("77", "Jo", "filed", "D.ZIP", "4") +
                           event_line("12", "Jo", "filed", "F.ZIP", "6") +
                           event_line("12", "Al", "filed", "G.ZIP", "7") +
                           event_line("-", "", "restored", "a.zip", "1") +
                           event_line("-", "", "restore-failed", "B.ZIP", "2") +
                           event_line("77", "Jo", "end") + "torn line without its end" +
                           "\n" + event_line("77", "Jo", "start") +
                           event_line("-", "JO", "filed", "E.ZIP", "5") +
                           event_line("-", "", "restored", "D.ZIP", "4") +
                           event_line("-", "", "restored", "G.ZIP", "7"));
    DoorRun first = run_voltriev(dir, {"--log", "req.log", "door.cfg", "DOOR.SYS"}, "\r\n\r\n");
    EXPECT_EQ(own_lists(first.out),
              "\r\n\r\nYour requests still waiting for the restore run:\r\n"
              "  B.ZIP from Volume #2\r\n"
              "\r\nRestored since your last call:\r\n  D.ZIP from Volume #4\r\n");
    // A failure after that call is news once more; what was told is not.
    dir.put("req.log", dir.get("req.log") + event_line("-", "", "restore-failed", "B.ZIP", "2"));
    DoorRun second = run_voltriev(dir, {"--log", "req.log", "door.cfg", "DOOR.SYS"}, "\r\n\r\n");
    EXPECT_EQ(own_lists(second.out),
              "\r\n\r\nYour requests still waiting for the restore run:\r\n"
              "  B.ZIP from Volume #2\r\n"
              "\r\nNot restored since your last call, and queued again:\r\n  B.ZIP from Volume #2\r\n");
    // Without a drop file nobody is known, and nothing is shown.
    DoorRun nobody = run_voltriev(dir, {"--log", "req.log", "door.cfg"}, "\r\n\r\n");
    EXPECT_EQ(own_lists(nobody.out), "\r\n");
}

// One identity per caller: a DORINFO caller (no number) named as user 5
// is not shown user 5's requests, nor user 5 his; two long names alike as
// far as they fit are nobody's; a caller with a number never matches by
// name.
struct IdentityCase {
    const char *name;
    std::string drop_name;  // the DORINFO file's lines 7 and 8
    std::string drop_last;
    std::string log;        // the request log before the call
    std::string pending;    // what he is shown as waiting, or "" for no list
    friend void PrintTo(const IdentityCase &c, std::ostream *os) { *os << c.name; }
};

class Identity : public testing::TestWithParam<IdentityCase> {};

TEST_P(Identity, OnlyHisOwn)
{
    const IdentityCase &t = GetParam();
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("screens/TAPEMENU.BBS", "menu\n");
    dir.put("DORINFO1.DEF", "Night Owl\r\nJo\r\nSysop\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\n" +
                                t.drop_name + "\r\n" + t.drop_last + "\r\nHere\r\n1\r\n10\r\n60\r\n"
                                "-1\r\n");
    dir.put("req.log", t.log);
    DoorRun run = run_voltriev(dir, {"--log", "req.log", "door.cfg", "DORINFO1.DEF"}, "\r\n\r\n");
    EXPECT_EQ(own_lists(run.out),
              t.pending.empty() ? "\r\n"
                                : "\r\n\r\nYour requests still waiting for the restore run:\r\n" +
                                      t.pending);
}

const std::string LONG_A = std::string(30, 'A') + " " + std::string(20, 'B');  // 51 bytes
const std::string LONG_B = std::string(30, 'A') + " " + std::string(20, 'C');

INSTANTIATE_TEST_SUITE_P(
    Callers, Identity,
    testing::Values(
        IdentityCase{"NameAgainstANumber", "victim", "",
                     event_line("5", "Victim", "filed", "SECRET.ZIP", "3") +
                         event_line("5", "Victim", "filed", "DIARY.TXT", "3"),
                     ""},
        IdentityCase{"NameAgainstNameWithoutNumber", "victim", "",
                     event_line("5", "Victim", "filed", "SECRET.ZIP", "3") +
                         event_line("-", "VICTIM", "filed", "OWN.ZIP", "1"),
                     "  OWN.ZIP from Volume #1\r\n"},
        IdentityCase{"PartOfANameIsNotIt", "vic", "",
                     event_line("-", "victim", "filed", "OWN.ZIP", "1"), ""},
        IdentityCase{"LongNamesAlikeAsFarAsTheyFit", LONG_A, "",
                     event_line("-", LONG_B.substr(0, CALLER_NAME_SIZE - 1), "filed", "HIS.ZIP",
                                "1"),
                     ""}),
    CaseName());

// The restore run's word on a request counts in whatever spelling of the
// log reads back as the request's line: a letter escaped, a backslash
// left as it is, another case, or bytes after an escaped zero byte (where
// the line read back ends). A spelling that reads back as another line
// does not count, nor does a lower-case escape, which is not one.
struct SpellingCase {
    const char *name;
    std::string line;  // the LINE field of the restored event
    bool counts;
    friend void PrintTo(const SpellingCase &c, std::ostream *os) { *os << c.name; }
};

class ResultSpelling : public testing::TestWithParam<SpellingCase> {};

TEST_P(ResultSpelling, CountsWhenItReadsBackAsTheRequest)
{
    const SpellingCase &t = GetParam();
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("screens/TAPEMENU.BBS", "menu\n");
    dir.put("DOOR.SYS", door_sys("Jo"));
    dir.put("req.log", event_line("77", "Jo", "start") + event_line("77", "Jo", "filed", "A.ZIP", "1") +
                           event_line("-", "", "restored") + "2026-12-01T11:00:00Z\t-\t-\t\trestored\t\t" +
                           std::string(t.line) + "\n");
    DoorRun run = run_voltriev(dir, {"--log", "req.log", "door.cfg", "DOOR.SYS"}, "\r\n\r\n");
    EXPECT_EQ(own_lists(run.out),
              t.counts ? "\r\n\r\nRestored since your last call:\r\n  A.ZIP from Volume #1\r\n"
                       : "\r\n\r\nYour requests still waiting for the restore run:\r\n"
                         "  A.ZIP from Volume #1\r\n");
}

const std::string A_LINE = R"(tape restore \x5CBBS\x5CFILES\x5CA.ZIP C:\x5CRESTORE\x5C /P/V=1 > NUL)";

INSTANTIATE_TEST_SUITE_P(
    Spellings, ResultSpelling,
    testing::Values(
        SpellingCase{"AsFiled", A_LINE, true},
        SpellingCase{"OtherCase", R"(tape restore \x5CBBS\x5CFILES\x5Ca.zip C:\x5CRESTORE\x5C /P/V=1 > NUL)", true},
        SpellingCase{"LetterEscaped", R"(tape restore \x5CBBS\x5CFILES\x5C\x41.ZIP C:\x5CRESTORE\x5C /P/V=1 > NUL)", true},
        SpellingCase{"BackslashesAsTheyAre", R"(tape restore \BBS\FILES\A.ZIP C:\RESTORE\ /P/V=1 > NUL)", true},
        SpellingCase{"TailAfterAZeroByte", A_LINE + R"(\x00 and more)", true},
        SpellingCase{"LowerCaseEscape", R"(tape restore \x5cBBS\x5CFILES\x5CA.ZIP C:\x5CRESTORE\x5C /P/V=1 > NUL)", false},
        SpellingCase{"EscapeCutByTheEnd", A_LINE + R"(\x4)", false},
        SpellingCase{"LettersSwapped", R"(tape restore \x5CBBS\x5CFILES\x5CZ.AIP C:\x5CRESTORE\x5C /P/V=1 > NUL)", false},
        SpellingCase{"AnotherVolume", R"(tape restore \x5CBBS\x5CFILES\x5CA.ZIP C:\x5CRESTORE\x5C /P/V=2 > NUL)", false}),
    CaseName());

// A name cut to fit is said so in the start event.
TEST(Identity, CutNameIsLogged)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("DORINFO1.DEF", "Night Owl\r\nJo\r\nSysop\r\nCOM1\r\n38400\r\n0\r\n" + LONG_A +
                                "\r\n\r\nHere\r\n1\r\n10\r\n60\r\n-1\r\n");
    DoorRun run = run_voltriev(dir, {"--log", "req.log", "door.cfg", "DORINFO1.DEF"}, "\r\n");
    EXPECT_NE(dir.get("req.log").find("\tstart\tname cut; level 10\t"), std::string::npos)
        << dir.get("req.log");
}

// A long list is cut at ten lines and says how many more there are.
TEST(OwnRequests, TenLinesThenMore)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("screens/TAPEMENU.BBS", "menu\n");
    dir.put("DOOR.SYS", door_sys("Jo"));
    std::string log;
    std::string want = "\r\n\r\nYour requests still waiting for the restore run:\r\n";
    for (int i = 1; i <= 13; i++) {
        log += event_line("77", "Jo", "filed", "F" + std::to_string(i) + ".ZIP", "9");
        if (i <= 10)
            want += "  F" + std::to_string(i) + ".ZIP from Volume #9\r\n";
    }
    dir.put("req.log", log + event_line("77", "Jo", "filed", "F1.ZIP", "9"));
    DoorRun run = run_voltriev(dir, {"--log", "req.log", "door.cfg", "DOOR.SYS"}, "\r\n\r\n");
    EXPECT_EQ(own_lists(run.out), want + "  and 3 more\r\n");
}

// Starts doors doors at once in dir, each filing requests requests
// (NnRi.ZIP on volume 1) with the log req.log.
std::vector<std::thread> start_filers(const ScratchDir &dir, int doors, int requests)
{
    std::vector<std::thread> running;
    for (int n = 0; n < doors; n++) {
        running.emplace_back([&dir, n, requests] {
            std::string input;
            for (int i = 0; i < requests; i++)
                input += "N" + std::to_string(n) + "R" + std::to_string(i) + ".ZIP\r\n1\r\n";
            run_voltriev(dir, {"--log", "req.log", "door.cfg"}, input + "\r\n");
        });
    }
    return running;
}

// Eight doors log into one log at once: no line torn, none lost.
TEST(RequestLog, EightDoorsAtOnce)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    std::vector<std::thread> doors = start_filers(dir, 8, 50);
    for (std::thread &t : doors)
        t.join();
    auto lines = log_lines(dir.get("req.log"));
    EXPECT_EQ(lines.size(), 8u * 52);
    std::multiset<std::string> filed;
    for (const auto &l : lines) {
        if (l[3] == "filed")
            filed.insert(l[5]);
    }
    EXPECT_EQ(filed.size(), 400u);
    EXPECT_EQ(std::set<std::string>(filed.begin(), filed.end()).size(), 400u);
}

// A last line left without its end (a writer cut off mid-line) is ended
// before the next event, which it would otherwise swallow.
// A line longer than a read-back line's room (4 KB) is skipped whole,
// wherever the reads cut it, and the lines around it read as written.
TEST(RequestLog, LineOverFourKilobytesIsSkipped)
{
    ScratchDir dir;
    const std::string before = "2026-12-25T10:00:00Z\t1\t7\tJo\tfiled\t\tA\n";
    const std::string after = "2026-12-25T10:00:01Z\t1\t7\tJo\tfiled\t\tB\n";
    for (size_t extra : {size_t{0}, size_t{1}, size_t{4096}, size_t{10000}}) {
        std::string long_line = "2026-12-25T10:00:00Z\t1\t7\tJo\tfiled\t\t" +
                                std::string(LOG_READ_LINE_SIZE + extra, 'x') + "\n";
        dir.put("req.log", before + long_line + after);
        std::vector<std::string> lines;
        auto take = [](const LogEntry *e, void *ctx) {
            static_cast<std::vector<std::string> *>(ctx)->push_back(e->line);
            return true;
        };
        ASSERT_TRUE(scan_log((dir.path + "/req.log").c_str(), take, &lines));
        EXPECT_EQ(lines, (std::vector<std::string>{"A", "B"})) << extra;
    }
}

TEST(RequestLog, TornLastLineIsEndedFirst)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("req.log", event_line("-", "", "start") + "2026-12-01T10:00:00Z\t1\t-\tJo\tfil");
    run_voltriev(dir, {"--log", "req.log", "door.cfg"}, "A.ZIP\r\n1\r\n\r\n");
    std::string log = dir.get("req.log");
    size_t torn = log.find("\tJo\tfil\n");
    ASSERT_NE(torn, std::string::npos) << log;
    auto lines = log_lines(log.substr(torn + 8));  // start, filed, end of this run
    ASSERT_EQ(lines.size(), 3u) << log;
    EXPECT_EQ(lines[0][3], "start");
    EXPECT_EQ(lines[1][3], "filed");
}

// A write that comes up short (here at the file size limit) is named by
// the real reason, not whatever errno held before.
TEST(RequestLog, ShortWriteGivesTheRealReason)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    std::string before = event_line("-", "", "start") + event_line("-", "", "end");
    dir.put("req.log", before);
    RunOptions opts;
    opts.fsize_limit = static_cast<long>(before.size()) + 10;
    opts.stderr_file = "err";
    DoorRun run = run_voltriev(dir, {"--log", "req.log", "door.cfg"}, "\r\n", opts);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(dir.get("err").find("cannot write the request log: req.log: File too large"),
              std::string::npos)
        << dir.get("err");
    EXPECT_EQ(dir.get("req.log"), before);  // nothing half written
}

// Another process that holds the batch file's lock stalls no caller past
// his idle limit: the request is not filed, he is told so, and the log and
// the sysop's note name the lock.
TEST(RequestLog, BatchLockHeldPastTheIdleLimit)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("RESTORE.BAT", line_for("OLD.ZIP", "1"));
    int held = open((dir.path + "/RESTORE.BAT").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_SH), 0);  // a shared lock needs only read access
    RunOptions opts;
    opts.stderr_file = "err";
    auto began = std::chrono::steady_clock::now();
    DoorRun run = run_voltriev(dir, {"--idle", "2", "--log", "req.log", "door.cfg"},
                               "A.ZIP\r\n1\r\n", opts);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    close(held);
    EXPECT_TRUE(run.exited);
    // The wait ends at its bound: not before it, and not long after.
    EXPECT_GE(took, 2.0);
    EXPECT_LT(took, 30.0);
    EXPECT_NE(run.out.find("Your request could not be filed. Please notify Sysop!"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("will be restored"), std::string::npos) << run.out;
    EXPECT_EQ(dir.get("RESTORE.BAT"), line_for("OLD.ZIP", "1"));
    EXPECT_NE(dir.get("req.log").find("\tnot-filed\tits lock was held by another too long\t"),
              std::string::npos)
        << dir.get("req.log");
    EXPECT_NE(dir.get("err").find("cannot file a request: RESTORE.BAT: its lock was held by "
                                  "another too long"),
              std::string::npos)
        << dir.get("err");
}

// The same for the batch file: a request the file takes only part of is
// taken back, and logged not filed with the file system's own reason.
TEST(RequestLog, ShortBatchWriteGivesTheRealReason)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    std::string before;
    for (int i = 0; i < 100; i++)
        before += line_for("OLD" + std::to_string(i) + ".ZIP", "1");
    dir.put("RESTORE.BAT", before);
    RunOptions opts;
    opts.fsize_limit = static_cast<long>(before.size()) + 10;  // the log stays far under it
    DoorRun run = run_voltriev(dir, {"--log", "req.log", "door.cfg"}, "A.ZIP\r\n1\r\n", opts);
    EXPECT_NE(run.out.find("Your request could not be filed."), std::string::npos) << run.out;
    EXPECT_EQ(dir.get("RESTORE.BAT"), before);
    EXPECT_NE(dir.get("req.log").find("\tnot-filed\tFile too large\t" + LINE_A + "\n"),
              std::string::npos)
        << dir.get("req.log");
}

// The log moved aside while doors file into it: the new log holds every
// request still pending, each once, whichever door came before or after
// the move (a door that waited for the lock during it finds the path
// names the new log, and files there).
TEST(RotateLog, DoorsFilingMeanwhileLoseNothing)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    std::vector<std::thread> doors = start_filers(dir, 6, 40);
    int rotated = 0;
    for (int k = 0; k < 4; k++) {
        usleep(30 * 1000);
        DoorRun rot = run_program(VOLTRIEV_QUEUE_BIN, dir,
                                  {"--log", "req.log", "--rotate-log",
                                   "old" + std::to_string(k) + ".log", "door.cfg"},
                                  "");
        rotated += rot.status == 0;
    }
    for (std::thread &t : doors)
        t.join();
    EXPECT_EQ(rotated, 4);
    std::multiset<std::string> filed;
    for (const auto &l : log_lines(dir.get("req.log"))) {
        if (l[3] == "filed")
            filed.insert(l[5]);
    }
    EXPECT_EQ(filed.size(), 240u);
    EXPECT_EQ(std::set<std::string>(filed.begin(), filed.end()).size(), 240u);
    EXPECT_FALSE(dir.has("req.log.new"));
}

// What the new log starts with: what callers are still owed, and nothing
// they were told already.
TEST(RotateLog, KeepsWhatCallersAreOwed)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("screens/TAPEMENU.BBS", "menu\n");
    dir.put("DOOR.SYS", door_sys("Jo"));
    std::string old_log =
        event_line("77", "Jo", "start") + event_line("77", "Jo", "filed", "OLD.ZIP", "1") +
        event_line("-", "", "restored", "OLD.ZIP", "1") +            // told at his next call
        event_line("77", "Jo", "start") +
        event_line("77", "Jo", "filed", "WAIT.ZIP", "2") +
        event_line("77", "Jo", "filed", "NEWS.ZIP", "3") + event_line("77", "Jo", "end") +
        event_line("-", "", "restored", "NEWS.ZIP", "3") +           // not told yet
        event_line("-", "", "note", "") + "torn";
    dir.put("req.log", old_log);
    DoorRun rot = run_program(VOLTRIEV_QUEUE_BIN, dir,
                              {"--log", "req.log", "--rotate-log", "req.1", "door.cfg"}, "");
    EXPECT_EQ(rot.status, 0) << rot.out;
    EXPECT_EQ(dir.get("req.1"), old_log);
    EXPECT_EQ(dir.get("req.log"), event_line("77", "Jo", "start") +
                                      event_line("77", "Jo", "filed", "WAIT.ZIP", "2") +
                                      event_line("77", "Jo", "filed", "NEWS.ZIP", "3") +
                                      event_line("-", "", "restored", "NEWS.ZIP", "3"));
    DoorRun next = run_voltriev(dir, {"--log", "req.log", "door.cfg", "DOOR.SYS"}, "\r\n\r\n");
    EXPECT_EQ(own_lists(next.out), "\r\n\r\nYour requests still waiting for the restore run:\r\n"
                                   "  WAIT.ZIP from Volume #2\r\n"
                                   "\r\nRestored since your last call:\r\n"
                                   "  NEWS.ZIP from Volume #3\r\n");
    DoorRun queue = run_program(VOLTRIEV_QUEUE_BIN, dir, {"--log", "req.log", "door.cfg"}, "");
    EXPECT_EQ(queue.status, 0);
    // An old name that exists is never written over.
    DoorRun again = run_program(VOLTRIEV_QUEUE_BIN, dir,
                                {"--log", "req.log", "--rotate-log", "req.1", "door.cfg"}, "");
    EXPECT_EQ(again.status, 2);
    EXPECT_EQ(dir.get("req.1"), old_log);
}

}  // namespace
