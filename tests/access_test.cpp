// SPDX-License-Identifier: BSD-2-Clause
// The caller's account under the sysop's access rules: the rules' grammar,
// a bad file refused before any caller is served, volumes by level (at
// the volume prompt, in a search and in a hint), and the limits of
// requests waiting and filed in a day, each at its edge.
#include "base/access.h"
#include "case_name.h"
#include "e2e_util.h"

#include <algorithm>
#include <ctime>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct LineCase {
    const char *name;
    std::string text;
    AccessLine kind;
    std::string said;  // why a bad line is bad; a rule as it was kept
    friend void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }
};

class AccessLines : public testing::TestWithParam<LineCase> {};

// The rules of lines, each of which must be one.
AccessRules rules_of(std::initializer_list<const char *> lines)
{
    AccessRules r;
    clear_access(&r);
    char why[ACCESS_WHY_SIZE] = "";
    for (const char *l : lines)
        EXPECT_EQ(add_access_line(&r, l, strlen(l), why), ACCESS_LINE_RULE) << l << ": " << why;
    return r;
}

// Each line after a file that already holds "volume 7 level 10",
// "pending 3" and "per-day 5 level 100".
TEST_P(AccessLines, Read)
{
    const LineCase &c = GetParam();
    AccessRules r = rules_of({"volume 7 level 10", "pending 3", "per-day 5 level 100"});
    char said[ACCESS_WHY_SIZE] = "";
    EXPECT_EQ(add_access_line(&r, c.text.data(), c.text.size(), said), c.kind) << said;
    if (c.kind != ACCESS_LINE_NONE) {
        EXPECT_EQ(std::string(said), c.said);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, AccessLines,
    testing::Values(
        LineCase{"Blank", "  \t\r", ACCESS_LINE_NONE, ""},
        LineCase{"Comment", "  # volume 5 level x", ACCESS_LINE_NONE, ""},
        LineCase{"Volume", "volume 5 level 100", ACCESS_LINE_RULE, "volume 5 level 100"},
        LineCase{"VolumeAnyCaseTabsAndCr", "VOLUME\t005  Level sysop\r", ACCESS_LINE_RULE,
                 "volume 005 level sysop"},
        LineCase{"SameVolumeAsANumber", "volume 007 level 20", ACCESS_LINE_BAD,
                 "a second rule for this volume"},
        LineCase{"VolumeOfFourDigits", "volume 1000 level 1", ACCESS_LINE_BAD,
                 "the volume is not 1 to 3 digits"},
        LineCase{"VolumeWithoutLevel", "volume 5", ACCESS_LINE_BAD,
                 "a volume rule reads \"volume V level N\""},
        LineCase{"LevelTooHigh", "volume 5 level 65536", ACCESS_LINE_BAD,
                 "the level is not 0 to 65535, cosysop or sysop"},
        LineCase{"LevelHighest", "volume 5 level 65535", ACCESS_LINE_RULE,
                 "volume 5 level 65535"},
        LineCase{"PendingOfALevel", "pending 5 level cosysop", ACCESS_LINE_RULE,
                 "pending 5 level cosysop"},
        LineCase{"PendingTwiceForAll", "pending 4", ACCESS_LINE_BAD,
                 "a second rule of this kind for the same level"},
        LineCase{"PendingLevelZeroIsForAll", "pending 4 level 0", ACCESS_LINE_BAD,
                 "a second rule of this kind for the same level"},
        LineCase{"PerDayMost", "per-day 10000", ACCESS_LINE_RULE, "per-day 10000"},
        LineCase{"PerDayOverMost", "per-day 10001", ACCESS_LINE_BAD,
                 "the number is not 1 to 10000"},
        LineCase{"PerDayZero", "per-day 0", ACCESS_LINE_BAD, "the number is not 1 to 10000"},
        LineCase{"PerDayWordsAfter", "per-day 3 per call", ACCESS_LINE_BAD,
                 "words after the number other than \"level L\""},
        LineCase{"UnknownWord", "max 3", ACCESS_LINE_BAD,
                 "not a rule: volume, pending or per-day"}),
    CaseName());

// Which limit applies: the rule of the highest level at or below the
// caller's.
TEST(AccessRules, HighestMatchingLevelWins)
{
    AccessRules r = rules_of({"pending 5 level 100", "pending 1", "pending 9 level sysop",
                              "volume 3 level cosysop"});
    EXPECT_EQ(access_limit(r.pending, r.pendings, 0), 1);
    EXPECT_EQ(access_limit(r.pending, r.pendings, 99), 1);
    EXPECT_EQ(access_limit(r.pending, r.pendings, 100), 5);
    EXPECT_EQ(access_limit(r.pending, r.pendings, LEVEL_COSYSOP), 5);
    EXPECT_EQ(access_limit(r.pending, r.pendings, LEVEL_SYSOP), 9);
    EXPECT_EQ(access_limit(r.per_day, r.per_days, LEVEL_SYSOP), 0);
    EXPECT_FALSE(volume_open_to(&r, "03", 2, LEVEL_MAX));
    EXPECT_TRUE(volume_open_to(&r, "3", 1, LEVEL_COSYSOP));
    EXPECT_TRUE(volume_open_to(&r, "4", 1, 0));
}

struct Board {
    ScratchDir dir;
    Board(const std::string &rules, const std::string &authdirs = "1 2 5")
    {
        dir.put("door.cfg", board_config("Y", "BBS\\FILES", "RESTORE.BAT", authdirs));
        dir.put("access.txt", rules);
        dir.put("screens/TAPEMENU.BBS", "menu\n");
        dir.put("screens/FILES1.BBS", "GAME.ZIP  a game\n");
        dir.put("screens/FILES5.BBS", "GAME.ZIP  the members' game\n");
    }
    DoorRun call(const std::string &level, const std::string &input,
                 std::vector<std::string> more = {}, const std::string &user = "7")
    {
        dir.put("DOOR32.SYS", captured_door32(user, "JoC", level));
        std::vector<std::string> args = more;
        for (const char *a : {"--access", "access.txt", "--log", "req.log", "door.cfg",
                              "DOOR32.SYS"})
            args.push_back(a);
        return run_voltriev(dir, args, input);
    }
    size_t events(const std::string &what) const
    {
        std::string log = dir.get("req.log");
        size_t n = 0;
        for (size_t at = 0; (at = log.find(what, at)) != std::string::npos; at++)
            n++;
        return n;
    }
};

const std::string CLOSED = "\r\nVolume #5 is not open to you.\r\n";

// Volume 5 is for level 100 or more: below, it is refused and asked for
// again; at 100 it is filed.
TEST(AccessVolumes, ByLevel)
{
    Board b("# members only\nvolume 5 level 100\n");
    DoorRun low = b.call("99", "\r\nGAME.ZIP\r\n5\r\n1\r\n\r\n");
    EXPECT_NE(low.out.find(VOL_PROMPT + CLOSED + VOL_PROMPT), std::string::npos)
        << low.out;
    EXPECT_EQ(b.dir.get("RESTORE.BAT"), line_for("GAME.ZIP", "1"));
    EXPECT_EQ(b.events("\trefused\tlevel\t"), 1u);
    DoorRun at = b.call("100", "\r\nGAME.ZIP\r\n005\r\n\r\n");
    EXPECT_EQ(at.out.find("not open to you"), std::string::npos) << at.out;
    EXPECT_EQ(b.dir.get("RESTORE.BAT"), line_for("GAME.ZIP", "1") + line_for("GAME.ZIP", "005"));
    DoorRun sysop = b.call("sysop", "\r\nGAME.ZIP\r\n5\r\n\r\n");
    EXPECT_EQ(sysop.out.find("not open to you"), std::string::npos) << sysop.out;
}

// With --find, a closed volume's listing is not searched for him, and no
// hint names it.
TEST(AccessVolumes, NotSearchedNorHinted)
{
    Board b("volume 5 level 100\n");
    DoorRun low = b.call("10", "/GAME.ZIP\r\n\r\n\r\nGAME.ZIP\r\n2\r\n2\r\n\r\n", {"--find"});
    EXPECT_NE(low.out.find("Volume 1: GAME.ZIP  a game"), std::string::npos) << low.out;
    EXPECT_EQ(low.out.find("members"), std::string::npos) << low.out;
    EXPECT_NE(low.out.find("it is in volume 1."), std::string::npos) << low.out;
    EXPECT_EQ(low.out.find("volume 5"), std::string::npos) << low.out;
    DoorRun high = b.call("100", "/GAME.ZIP\r\n\r\n\r\n", {"--find"});
    EXPECT_NE(high.out.find("Volume 5: GAME.ZIP  the members' game"), std::string::npos)
        << high.out;
}

const std::string WAITING_2 = "\r\nYou have 2 requests waiting: that is as many as may wait at once.\r\n";
const std::string A_DAY = "\r\nThat is as many requests as one caller may file in a day.\r\n";

// pending 2: one waiting from an earlier call, one more filed, and then
// the phase ends; a restore run's result makes room again.
TEST(AccessLimits, PendingAtItsEdge)
{
    Board b("pending 2\n");
    (void)b.call("10", "\r\nA.ZIP\r\n1\r\n\r\n");
    DoorRun second = b.call("10", "\r\nB.ZIP\r\n1\r\nC.ZIP\r\n1\r\n\r\n");
    EXPECT_NE(second.out.find(confirm("B.ZIP", "1") + WAITING_2), std::string::npos)
        << second.out;
    EXPECT_EQ(b.dir.get("RESTORE.BAT"), line_for("A.ZIP", "1") + line_for("B.ZIP", "1"));
    EXPECT_EQ(b.events("\trefused\tpending\t"), 1u);
    // Another caller has his own count.
    DoorRun other = b.call("10", "\r\nD.ZIP\r\n1\r\n\r\n", {}, "8");
    EXPECT_EQ(other.out.find("waiting: that is"), std::string::npos) << other.out;
    // A.ZIP restored: one waits, one may be filed.
    std::string log = b.dir.get("req.log");
    b.dir.put("req.log", log + "2026-01-01T00:00:00Z\t-\t-\t\trestored\t\t"
                               "tape restore \\x5CBBS\\x5CFILES\\x5CA.ZIP C:\\x5CRESTORE\\x5C "
                               "/P/V=1 > NUL\n");
    DoorRun third = b.call("10", "\r\nE.ZIP\r\n1\r\n\r\n");
    EXPECT_NE(third.out.find(confirm("E.ZIP", "1") + WAITING_2), std::string::npos) << third.out;
}

// per-day 2: two filed in one call, the next call is told at once; a
// filing more than a day old does not count.
TEST(AccessLimits, PerDayAtItsEdge)
{
    Board b("per-day 2\n");
    b.dir.put("req.log", "2020-01-01T00:00:00Z\t1\t7\tJoC\tfiled\t\t"
                         "tape restore \\x5CBBS\\x5CFILES\\x5COLD.ZIP C:\\x5CRESTORE\\x5C /P/V=1 > "
                         "NUL\n");
    DoorRun first = b.call("10", "\r\nA.ZIP\r\n1\r\nB.ZIP\r\n1\r\nC.ZIP\r\n1\r\n\r\n");
    EXPECT_NE(first.out.find(confirm("B.ZIP", "1") + A_DAY), std::string::npos) << first.out;
    DoorRun next = b.call("10", "\r\nC.ZIP\r\n1\r\n\r\n");
    EXPECT_NE(next.out.find(A_DAY), std::string::npos) << next.out;
    EXPECT_EQ(next.out.find("Enter Filename"), std::string::npos) << next.out;
    EXPECT_EQ(b.dir.get("RESTORE.BAT"), line_for("A.ZIP", "1") + line_for("B.ZIP", "1"));
    EXPECT_EQ(b.events("\trefused\tper-day\t"), 2u);
}

// A rule with a level applies from that level on, the highest winning.
TEST(AccessLimits, RuleOfTheCallersLevel)
{
    Board b("per-day 1\nper-day 3 level 100\n");
    DoorRun low = b.call("50", "\r\nA.ZIP\r\n1\r\nB.ZIP\r\n1\r\n\r\n", {}, "1");
    EXPECT_NE(low.out.find(confirm("A.ZIP", "1") + A_DAY), std::string::npos) << low.out;
    DoorRun high = b.call("100", "\r\nC.ZIP\r\n1\r\nD.ZIP\r\n1\r\nE.ZIP\r\n1\r\nF.ZIP\r\n1\r\n\r\n",
                          {}, "2");
    EXPECT_NE(high.out.find(confirm("E.ZIP", "1") + A_DAY), std::string::npos) << high.out;
}

// A caller the log cannot tell apart is counted in this call only.
TEST(AccessLimits, UnknownCallerCountsThisCall)
{
    Board b("pending 1\n");
    for (int call = 0; call < 2; call++) {
        DoorRun run = run_voltriev(b.dir, {"--access", "access.txt", "--log", "req.log", "door.cfg"},
                                   "\r\nA.ZIP\r\n1\r\nB.ZIP\r\n1\r\n\r\n");
        EXPECT_NE(run.out.find(confirm("A.ZIP", "1") +
                               "\r\nYou have 1 requests waiting: that is as many as may wait at "
                               "once.\r\n"),
                  std::string::npos)
            << run.out;
    }
}

// Under a volume rule that closes a volume to him, an empty volume number
// (which restores from whatever tape is in the drive) is refused as a
// closed volume is; a caller to whom every volume is open files it as
// ever.
TEST(AccessVolumes, EmptyVolumeUnderARule)
{
    Board b("volume 3 level 150\n");
    DoorRun low = b.call("100", "\r\nA.ZIP\r\n3\r\n\r\n1\r\n\r\n");
    EXPECT_EQ(low.out, BANNER_OUT + "menu\r\n" + DIR_PROMPT + "\r\n" + NAME_PROMPT + VOL_PROMPT +
                           "\r\nVolume #3 is not open to you.\r\n" + VOL_PROMPT +
                           "\r\nA volume number must be given.\r\n" + VOL_PROMPT +
                           confirm("A.ZIP", "1") + NAME_PROMPT)
        << low.out;
    EXPECT_EQ(b.dir.get("RESTORE.BAT"), line_for("A.ZIP", "1"));
    EXPECT_EQ(b.events("\trefused\tlevel\t"), 2u);
    DoorRun high = b.call("150", "\r\nB.ZIP\r\n\r\n");
    EXPECT_NE(high.out.find(VOL_PROMPT + confirm("B.ZIP", "")), std::string::npos) << high.out;
    EXPECT_EQ(b.dir.get("RESTORE.BAT"), line_for("A.ZIP", "1") + line_for("B.ZIP", ""));
}

// A volume closed to him shows no listing at the menu either; a volume
// open to him, and one at his level, do.
TEST(AccessVolumes, ClosedAtTheMenu)
{
    Board b("volume 5 level 100\n");
    std::string menu = "menu\r\n" + DIR_PROMPT;
    DoorRun low = b.call("99", "5\r\n\r\n\r\n");
    EXPECT_EQ(low.out, BANNER_OUT + menu + "\r\nVolume #5 is not open to you.\r\n" + menu +
                           "\r\n" + NAME_PROMPT)
        << low.out;
    DoorRun at = b.call("100", "5\r\n\r\n\r\n\r\n");
    EXPECT_NE(at.out.find("the members' game"), std::string::npos) << at.out;
    DoorRun open = b.call("99", "1\r\n\r\n\r\n\r\n");
    EXPECT_NE(open.out.find("a game"), std::string::npos) << open.out;
}

// One caller on two nodes at once gets each limit once: the count is
// made under the batch file's lock as each request is filed, and the door
// that reaches the limit second is told so in place of its confirmation.
TEST(AccessLimits, OneCallerOnTwoNodes)
{
    struct Case {
        const char *rules;
        std::string told;
    };
    for (const Case &c : {Case{"per-day 3\n", A_DAY}, Case{"pending 2\n", WAITING_2}}) {
        Board b(c.rules);
        b.dir.put("DOOR32.SYS", captured_door32("7", "JoC", "10"));
        std::vector<std::string> args = {"--access", "access.txt", "--log", "req.log", "door.cfg",
                                         "DOOR32.SYS"};
        LiveDoor one(b.dir, args), two(b.dir, args);
        ASSERT_TRUE(one.expect(DIR_PROMPT));
        ASSERT_TRUE(two.expect(DIR_PROMPT));
        one.send("\r\n");
        two.send("\r\n");
        ASSERT_TRUE(one.expect(NAME_PROMPT));
        ASSERT_TRUE(two.expect(NAME_PROMPT));
        // The second node files one; the first files until the limit.
        two.send("A.ZIP\r\n1\r\n");
        ASSERT_TRUE(two.expect(confirm("A.ZIP", "1") + NAME_PROMPT)) << two.seen;
        one.send("B.ZIP\r\n1\r\nC.ZIP\r\n1\r\nD.ZIP\r\n1\r\n");
        ASSERT_TRUE(one.expect(c.told)) << one.seen;
        // The second node's next request meets the limit under the lock.
        two.send("E.ZIP\r\n1\r\n");
        ASSERT_TRUE(two.expect(VOL_PROMPT + c.told)) << two.seen;
        one.close_input();
        two.close_input();
        EXPECT_EQ(one.finish().status, 0);
        EXPECT_EQ(two.finish().status, 0);
        std::string batch = b.dir.get("RESTORE.BAT");
        long lines = std::count(batch.begin(), batch.end(), '\n');
        EXPECT_EQ(lines, c.told == A_DAY ? 3 : 2) << batch;
        EXPECT_EQ(batch.find("E.ZIP"), std::string::npos) << batch;
    }
}

// pending 2 with two waiting: one taken back makes room for one more.
TEST(AccessLimits, TakenBackMakesRoom)
{
    Board b("pending 2\n");
    (void)b.call("10", "\r\nA.ZIP\r\n1\r\nB.ZIP\r\n1\r\n\r\n");
    DoorRun back = b.call("10", "\r\n1\r\n\r\nC.ZIP\r\n1\r\nD.ZIP\r\n1\r\n\r\n",
                          {"--withdraw"});
    EXPECT_NE(back.out.find("\r\nA.ZIP from Volume #1 is taken back.\r\n"), std::string::npos)
        << back.out;
    EXPECT_NE(back.out.find(confirm("C.ZIP", "1") + WAITING_2), std::string::npos) << back.out;
    EXPECT_EQ(b.dir.get("RESTORE.BAT"), line_for("B.ZIP", "1") + line_for("C.ZIP", "1"));
}

// A UTC stamp hours before now (or before the time given), as the log
// writes it.
std::string hours_ago(int hours, time_t now = time(nullptr))
{
    time_t t = now - hours * 3600;
    struct tm tm;
    gmtime_r(&t, &tm);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::string filed_line(const std::string &stamp, const std::string &file)
{
    return stamp + "\t1\t7\tJoC\tfiled\t\ttape restore \\x5CBBS\\x5CFILES\\x5C" + file +
           " C:\\x5CRESTORE\\x5C /P/V=1 > NUL\n";
}

// per-day counts a filing of 23 hours ago and not one of 25, and counts
// the same after the sysop's rotation of the log, whatever became of the
// filings meanwhile (restored, or taken back).
TEST(AccessLimits, ADayAcrossARotation)
{
    for (bool rotated : {false, true}) {
        Board b("per-day 2\n");
        time_t now = time(nullptr);
        std::string log =
            filed_line(hours_ago(25, now), "OLD.ZIP") + filed_line(hours_ago(23, now), "NEW.ZIP");
        // He may file again once NEW.ZIP's filing is a day old.
        std::string again = hours_ago(-1, now);
        std::string told = "You may file again from " + again.substr(0, 10) + " at " +
                           again.substr(11, 5) + " (UTC).\r\n";
        // Both restored since: neither waits, and only the newer counts.
        log += hours_ago(1) + "\t-\t-\t\trestored\t\ttape restore \\x5CBBS\\x5CFILES\\x5CNEW.ZIP "
                              "C:\\x5CRESTORE\\x5C /P/V=1 > NUL\n";
        log += hours_ago(1) + "\t-\t-\t\trestored\t\ttape restore \\x5CBBS\\x5CFILES\\x5COLD.ZIP "
                              "C:\\x5CRESTORE\\x5C /P/V=1 > NUL\n";
        // and he has been told: a call of his since.
        log += hours_ago(1) + "\t1\t7\tJoC\tstart\tlevel 10\t\n";
        b.dir.put("req.log", log);
        if (rotated) {
            DoorRun rot = run_program(VOLTRIEV_QUEUE_BIN, b.dir,
                                      {"--log", "req.log", "--rotate-log", "old.log", "door.cfg"}, "");
            ASSERT_EQ(rot.status, 0) << rot.out;
            EXPECT_NE(rot.out.find(", and 1 filing of the last 24 hours kept for the callers' "
                                   "counts.\n"),
                      std::string::npos)
                << rot.out;
            EXPECT_NE(b.dir.get("req.log").find("\tcounted\t\ttape restore "), std::string::npos);
        }
        DoorRun call = b.call("10", "\r\nA.ZIP\r\n1\r\nB.ZIP\r\n1\r\n\r\n");
        EXPECT_NE(call.out.find(confirm("A.ZIP", "1") + A_DAY + told), std::string::npos)
            << rotated << call.out;
        // Nothing the rotation kept for the count shows as his.
        EXPECT_EQ(own_lists(call.out).find("NEW.ZIP"), std::string::npos) << call.out;
    }
    // Filed three, taken back, rotated: still three filed today.
    Board b("per-day 3\n");
    (void)b.call("10", "\r\nA.ZIP\r\n1\r\nB.ZIP\r\n1\r\nC.ZIP\r\n1\r\n\r\n");
    (void)b.call("10", "\r\n1\r\n1\r\n1\r\n\r\n", {"--withdraw"});
    ASSERT_EQ(b.dir.get("RESTORE.BAT"), "");
    DoorRun rot = run_program(VOLTRIEV_QUEUE_BIN, b.dir,
                              {"--log", "req.log", "--rotate-log", "old.log", "door.cfg"}, "");
    ASSERT_EQ(rot.status, 0) << rot.out;
    DoorRun again = b.call("10", "\r\nD.ZIP\r\n1\r\n\r\n");
    EXPECT_NE(again.out.find(A_DAY), std::string::npos) << again.out;
    EXPECT_EQ(again.out.find("Enter Filename"), std::string::npos) << again.out;
}

// A bad file, or a limit without the log, and the door refuses to start.
TEST(AccessFile, RefusedBeforeTheCaller)
{
    Board b("volume 5 level 100\n\npending 0\n");
    RunOptions opts;
    opts.stderr_file = "err";
    DoorRun bad = run_voltriev(b.dir, {"--access", "access.txt", "--log", "req.log", "door.cfg"},
                               "", opts);
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(b.dir.get("err"), "voltriev: access.txt: line 3: the number is not 1 to 10000\n");
    EXPECT_FALSE(b.dir.has("req.log"));
    b.dir.put("access.txt", "per-day 4\n");
    DoorRun no_log = run_voltriev(b.dir, {"--access", "access.txt", "door.cfg"}, "", opts);
    EXPECT_EQ(no_log.status, 2);
    EXPECT_EQ(b.dir.get("err"), "voltriev: access.txt: pending and per-day count in the request "
                                "log: give --log\n");
    DoorRun missing = run_voltriev(b.dir, {"--access", "nosuch.txt", "door.cfg"}, "", opts);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(b.dir.get("err").rfind("voltriev: nosuch.txt: ", 0), 0u) << b.dir.get("err");
    // A long path is named whole, so that the sysop finds the file.
    std::string deep = "rules-" + std::string(120, 'x') + "/access.txt";
    b.dir.put(deep, "volume 5 level\n");
    DoorRun long_path = run_voltriev(b.dir, {"--access", deep, "door.cfg"}, "", opts);
    EXPECT_EQ(long_path.status, 2);
    EXPECT_EQ(b.dir.get("err"),
              "voltriev: " + deep + ": line 1: a volume rule reads \"volume V level N\"\n");
    // A volume rule alone needs no log.
    b.dir.put("access.txt", "volume 5 level 100\n");
    DoorRun volumes = run_voltriev(b.dir, {"--access", "access.txt", "door.cfg"}, "\r\n", opts);
    EXPECT_EQ(volumes.status, 0);
}

// voltriev-check --access lists the rules and flags the bad lines.
TEST(AccessFile, Checked)
{
    Board b("# the members\nvolume 5 level 100\npending 3\nper-day 10 level sysop\nmax 4\n", "1 5");
    DoorRun check = run_program(VOLTRIEV_CHECK_BIN, b.dir, {"--access", "access.txt", "door.cfg"},
                                "");
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_NE(check.out.find("Access rules access.txt\n"
                             "        line 2: volume 5 level 100\n"
                             "        line 3: pending 3\n"
                             "        line 4: per-day 10 level sysop\n"
                             "        ! line 5: not a rule: volume, pending or per-day: the door "
                             "refuses to start\n"),
              std::string::npos)
        << check.out;
    b.dir.put("access.txt", "volume 5 level 100\n");
    DoorRun clean = run_program(VOLTRIEV_CHECK_BIN, b.dir, {"--access=access.txt", "door.cfg"},
                                "");
    EXPECT_EQ(clean.status, 0) << clean.out;
}

// The sample board's rules, as the guide gives them, are read whole.
TEST(AccessFile, SampleIsRead)
{
    AccessRules r;
    long line;
    char why[ACCESS_WHY_SIZE];
    ASSERT_TRUE(read_access_file(VOLTRIEV_SOURCE_DIR "/examples/access.txt", &r, &line, why))
        << line << ": " << why;
    EXPECT_EQ(r.volumes, 2);
    EXPECT_FALSE(volume_open_to(&r, "3", 1, LEVEL_COSYSOP));
    EXPECT_EQ(access_limit(r.pending, r.pendings, 50), 20);
    EXPECT_EQ(access_limit(r.per_day, r.per_days, 0), 10);
}

}  // namespace
