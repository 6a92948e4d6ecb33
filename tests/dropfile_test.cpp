// SPDX-License-Identifier: BSD-2-Clause
// The board's drop files: what the door takes from each kind, where it
// looks for one, what it makes of a hostile one, and the caller's time.
#include "case_name.h"
#include "door/dropfile.h"
#include "e2e_util.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string lines(const std::vector<std::string> &ls)
{
    std::string out;
    for (const std::string &l : ls)
        out += l + "\r\n";
    return out;
}

// A DOOR.SYS of n lines: the fields the door reads set, the rest filler.
std::string door_sys(int n, const std::string &seconds, const std::string &alias)
{
    std::vector<std::string> ls(static_cast<size_t>(n), "0");
    auto set = [&](int line, const std::string &v) {
        if (line <= n)
            ls[static_cast<size_t>(line - 1)] = v;
    };
    set(4, "3");
    set(10, "Jo Caller");
    set(15, "100");
    set(18, seconds);
    set(19, "25");
    set(20, "GR");
    set(21, "24");
    set(25, "01/01/99");  // an expiry date, as the boards write it
    set(26, "77");
    set(36, alias);
    return lines(ls);
}

std::string door32_sys(const std::string &alias, const std::string &minutes)
{
    return lines({"0", "-1", "38400", "Night Owl", "12", "Jo Caller", alias, "100", minutes, "1",
                  "4"});
}

std::string dorinfo(const std::string &first, const std::string &last)
{
    return lines({"Night Owl", "Jo", "Sysop", "COM0", "0 BAUD,N,8,1", "0", first, last, "Here",
                  "1", "100", "45", "-1"});
}

struct DropCase {
    const char *name;
    std::string file;      // its name in the scratch folder
    std::string bytes;
    std::string arg;       // what the door is given: the file or the folder
    bool read;
    std::string caller;
    long node, user;
    long long seconds;
};

void PrintTo(const DropCase &c, std::ostream *os)
{
    *os << c.name;
}

class DropFile : public testing::TestWithParam<DropCase> {};

TEST_P(DropFile, Read)
{
    const DropCase &c = GetParam();
    ScratchDir dir;
    dir.put(c.file, c.bytes);
    DropInfo info;
    char note[DROP_NOTE_SIZE];
    std::string arg = dir.path + "/" + c.arg;
    EXPECT_EQ(read_drop_file(arg.c_str(), &info, note), c.read) << note;
    EXPECT_EQ(info.read, c.read);
    if (!c.read) {
        EXPECT_NE(note[0], '\0');
        return;
    }
    EXPECT_EQ(std::string(info.caller.name), c.caller);
    EXPECT_EQ(info.caller.node, c.node);
    EXPECT_EQ(std::string(info.caller.user), c.user < 0 ? std::string() : std::to_string(c.user));
    EXPECT_EQ(info.seconds_left, c.seconds);
}

const std::string HOSTILE_NAME = std::string("\x1b[2J\x07" "Evil\r") + std::string(200, 'x');

INSTANTIATE_TEST_SUITE_P(
    Kinds, DropFile,
    testing::Values(
        DropCase{"Door32", "DOOR32.SYS", door32_sys("JoC", "60"), "DOOR32.SYS", true, "JoC", 4,
                 12, 3600},
        DropCase{"Door32WithoutAlias", "DOOR32.SYS", door32_sys("", "60"), "DOOR32.SYS", true,
                 "Jo Caller", 4, 12, 3600},
        // Seconds win over minutes; the alias over the real name.
        DropCase{"DoorSys", "DOOR.SYS", door_sys(52, "1234", "JC"), "DOOR.SYS", true, "JC", 3, 77,
                 1234},
        DropCase{"ShortDoorSys", "DOOR.SYS", door_sys(31, "", ""), "DOOR.SYS", true, "Jo Caller",
                 3, 77, 1500},
        DropCase{"DorInfo", "DORINFO1.DEF", dorinfo("JO", "CALLER"), "DORINFO1.DEF", true,
                 "JO CALLER", 1, -1, 2700},
        DropCase{"DorInfoZeroIsNodeTen", "DORINFO0.DEF", dorinfo("JO", "CALLER"), "DORINFO0.DEF",
                 true, "JO CALLER", 10, -1, 2700},
        // Node 11 onwards in a lower-case letter, or 10 to 15 in hex.
        DropCase{"DorInfoLowerLetter", "DORINFOa.DEF", dorinfo("JO", "CALLER"), "DORINFOa.DEF",
                 true, "JO CALLER", 11, -1, 2700},
        DropCase{"DorInfoLetterZ", "DORINFOz.DEF", dorinfo("JO", "CALLER"), "DORINFOz.DEF",
                 true, "JO CALLER", 36, -1, 2700},
        DropCase{"DorInfoHexA", "DORINFOA.DEF", dorinfo("JO", "CALLER"), "DORINFOA.DEF",
                 true, "JO CALLER", 10, -1, 2700},
        DropCase{"DorInfoHexF", "DORINFOF.DEF", dorinfo("JO", "CALLER"), "DORINFOF.DEF",
                 true, "JO CALLER", 15, -1, 2700},
        DropCase{"DorInfoHexInAFolder", "node12/DORINFOC.DEF", dorinfo("JO", "CALLER"),
                 "node12", true, "JO CALLER", 12, -1, 2700},
        DropCase{"DorInfoLetterInAFolder", "node12/DORINFOb.DEF", dorinfo("JO", "CALLER"),
                 "node12", true, "JO CALLER", 12, -1, 2700},
        DropCase{"DorInfoNotHex", "DORINFOG.DEF", dorinfo("JO", "CALLER"), "DORINFOG.DEF",
                 false, "", -1, -1, -1},
        DropCase{"DorInfoTwoCharacters", "DORINFO12.DEF", dorinfo("JO", "CALLER"),
                 "DORINFO12.DEF", false, "", -1, -1, -1},
        DropCase{"DorInfoSameNameTwiceSaidOnce", "DORINFO1.DEF", dorinfo("jo", "jo"),
                 "DORINFO1.DEF", true, "jo", 1, -1, 2700},
        DropCase{"LowerCaseName", "door.sys", door_sys(52, "60", "JC"), "DOOR.SYS", true, "JC", 3,
                 77, 60},
        DropCase{"FoundInAFolder", "node3/Door.Sys", door_sys(52, "60", "JC"), "node3", true,
                 "JC", 3, 77, 60},
        DropCase{"HostileNameCutAndCleaned", "DOOR.SYS", door_sys(52, "60", HOSTILE_NAME),
                 "DOOR.SYS", true,
                 "[2JEvil" + std::string(CALLER_NAME_SIZE - 1 - 7, 'x'), 3, 77, 60},
        DropCase{"HugeOrNegativeNumbersUnknown", "DOOR.SYS",
                 door_sys(52, "99999999999999999999", "JC"), "DOOR.SYS", true, "JC", 3, 77, 1500},
        DropCase{"Binary", "DOOR.SYS", std::string("\0\x01\x02garbage", 10), "DOOR.SYS", false,
                 "", -1, -1, -1},
        DropCase{"MissingLines", "DOOR.SYS", lines({"1", "2"}), "DOOR.SYS", false, "", -1, -1, -1},
        DropCase{"Missing", "other", "", "DOOR.SYS", false, "", -1, -1, -1},
        DropCase{"EmptyFolder", "node3/readme", "", "node3", false, "", -1, -1, -1}),
    CaseName());

// The drop files of the three boards, byte for byte as each wrote them
// for user #1, doortester, entering a door entry that asks for one.
struct BoardCase {
    const char *name;
    const char *file;   // under tests/dropfiles
    long node, user;
    const char *caller;
    long long seconds;
};

void PrintTo(const BoardCase &c, std::ostream *os)
{
    *os << c.name;
}

class BoardDropFile : public testing::TestWithParam<BoardCase> {};

TEST_P(BoardDropFile, ReadAndLogged)
{
    const BoardCase &c = GetParam();
    std::string path = std::string(VOLTRIEV_SOURCE_DIR "/tests/dropfiles/") + c.file;
    DropInfo info;
    char note[DROP_NOTE_SIZE];
    ASSERT_TRUE(read_drop_file(path.c_str(), &info, note)) << note;
    EXPECT_EQ(info.caller.node, c.node);
    EXPECT_EQ(std::string(info.caller.user), c.user < 0 ? std::string() : std::to_string(c.user));
    EXPECT_EQ(std::string(info.caller.name), c.caller);
    EXPECT_EQ(info.seconds_left, c.seconds);

    // The log names the caller as the drop file does, and his level: the
    // security level each board gave doortester (DOOR.SYS line 15,
    // DOOR32.SYS line 8, DORINFO line 11).
    const std::string board(c.name);
    const std::string level = board.rfind("Magicka", 0) == 0  ? "10"
                              : board.rfind("Enigma", 0) == 0 ? "100"
                                                              : "50";
    EXPECT_EQ(info.caller.level, std::stol(level));
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    DoorRun run = run_voltriev(dir, {"--log", "req.log", "door.cfg", path}, "\r\n");
    EXPECT_EQ(run.status, 0);
    std::string log = dir.get("req.log");
    std::string fields = "\t" + std::to_string(c.node) + "\t" +
                         (c.user < 0 ? std::string("-") : std::to_string(c.user)) + "\t" +
                         c.caller + "\tstart\tlevel " + level + "\t";
    EXPECT_NE(log.find(fields), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Boards, BoardDropFile,
    testing::Values(
        BoardCase{"MagickaDoorSys", "magicka/door.sys", 1, 1, "doortester", 14400},
        BoardCase{"MagickaDoor32", "magicka/door32.sys", 1, 1, "doortester", 14400},
        BoardCase{"MagickaDorInfo", "magicka/dorinfo1.def", 1, -1, "Door Tester", 14400},
        BoardCase{"EnigmaDoorSys", "enigma/DOOR.SYS", 1, 1, "doortester", 15360},
        BoardCase{"EnigmaDoor32", "enigma/DOOR32.SYS", 1, 1, "doortester", 32760},
        // ENiGMA writes the first word of the name on lines 7 and 8.
        BoardCase{"EnigmaDorInfo", "enigma/DORINFO1.DEF", 1, -1, "doortester", 32760},
        // Synchronet writes LF alone, and its 8-character handle as alias.
        BoardCase{"SynchronetDoorSys", "synchronet/DOOR.SYS", 2, 1, "doortest", 14398},
        BoardCase{"SynchronetDoor32", "synchronet/DOOR32.SYS", 1, 1, "doortester", 14340},
        BoardCase{"SynchronetDorInfo", "synchronet/DORINFO1.DEF", 1, -1, "DOORTESTER", 14340}),
    CaseName());

// --node wins over the drop file: MagickaBBS writes dorinfo1.def into
// every node's folder, and DOOR.SYS's node may be wrong too.
TEST(DropFile, NodeOptionWins)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    std::string path = VOLTRIEV_SOURCE_DIR "/tests/dropfiles/magicka/dorinfo1.def";
    DoorRun run = run_voltriev(dir, {"--node", "7", "--log", "req.log", "door.cfg", path}, "\r\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(dir.get("req.log").find("\t7\t-\tDoor Tester\tstart\t"), std::string::npos)
        << dir.get("req.log");
    DoorRun bare = run_voltriev(dir, {"--node=12", "--log", "req.log", "door.cfg"}, "\r\n");
    EXPECT_NE(dir.get("req.log").find("\t12\t-\t\tstart\t"), std::string::npos)
        << dir.get("req.log");
    for (const char *bad : {"0", "65536", "x", ""}) {
        DoorRun refused = run_voltriev(dir, {"--node", bad, "door.cfg"}, "");
        EXPECT_EQ(refused.status, 2) << bad;
    }
}

TEST(DropFile, FifoIsNotReadAndNeverBlocks)
{
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir.path + "/DOOR.SYS").c_str(), 0600), 0);
    DropInfo info;
    char note[DROP_NOTE_SIZE];
    EXPECT_FALSE(read_drop_file((dir.path + "/DOOR.SYS").c_str(), &info, note));
    EXPECT_STREQ(note, "not a regular file");
}

// A drop file that cannot be used leaves the door as it is without one,
// and says so to the sysop on standard error.
TEST(DropFile, UnusableOneIsNamedToTheSysop)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("DOOR.SYS", lines({"1"}));
    std::string cmd = "cd '" + dir.path + "' && printf 'A.ZIP\\r\\n1\\r\\n\\r\\n' | '" VOLTRIEV_BIN
                      "' door.cfg DOOR.SYS 2>err >out";
    ASSERT_EQ(system(cmd.c_str()), 0);
    EXPECT_EQ(dir.get("err").rfind("voltriev: drop file not used: ", 0), 0u) << dir.get("err");
    EXPECT_NE(dir.get("err").find("DOOR.SYS: garbled"), std::string::npos) << dir.get("err");
    EXPECT_EQ(dir.get("RESTORE.BAT"), line_for("A.ZIP", "1"));
}

// The caller's time: a DOOR.SYS with 3 seconds left ends the run in time,
// with a warning at the first prompt and a goodbye, though the caller
// types nothing; the status is 0.
TEST(DropFile, TimeLeftEndsTheRunWithAGoodbye)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("DOOR.SYS", door_sys(52, "3", "JC"));
    LiveDoor door(dir, {"door.cfg", "DOOR.SYS"});
    DoorRun run = door.finish(30);
    ASSERT_TRUE(run.exited) << "the door outlived the caller's time";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, BANNER_OUT + "\r\n" + NAME_PROMPT +
                           "\r\nLess than 2 minutes of your time on the board are left.\r\n"
                           "\r\nYour time on the board is up: goodbye!\r\n");
}

// The caller's time holds while a listing is shown: a 35 MB listing, read
// slowly, is cut off when the time is up, with a goodbye, long before its
// end.
TEST(DropFile, TimeLeftEndsALongListing)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("screens/TAPEMENU.BBS", "menu\n");
    std::string listing;
    std::string line = std::string(70, 'x') + "\r\n";
    while (listing.size() < 35u * 1000 * 1000)
        listing += line;
    dir.put("screens/FILES1.BBS", listing);
    dir.put("DOOR.SYS", door_sys(52, "6", "JC"));  // 3 s for the door
    LiveDoor door(dir, {"door.cfg", "DOOR.SYS"});
    ASSERT_TRUE(door.expect("continue: "));
    door.send("1\r\n\r\n");  // the listing, and RETURN at its pause
    size_t total = 0;
    char buf[65536];
    std::string tail;
    for (int i = 0; i < 1000; i++) {  // 64 KB each 20 ms: some 3 MB a second
        usleep(20 * 1000);
        ssize_t got = read(door.from_door, buf, sizeof buf);
        if (got <= 0)
            break;
        total += static_cast<size_t>(got);
        tail += std::string(buf, static_cast<size_t>(got));
        if (tail.size() > 200)
            tail = tail.substr(tail.size() - 200);
    }
    int status = door.wait_end(20);
    ASSERT_NE(status, -1) << "the door outlived the caller's time";
    EXPECT_LT(total, listing.size() / 2);
    EXPECT_NE(tail.find("\r\nYour time on the board is up: goodbye!\r\n"), std::string::npos)
        << tail;
}

}  // namespace
