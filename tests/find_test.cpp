// SPDX-License-Identifier: BSD-2-Clause
// --find: a caller's search of the open volumes' listings at the directory
// prompt, and the hint at the volume prompt when the listing of the
// volume he names lacks his file; --only-listed refuses such requests.
#include "case_name.h"
#include "e2e_util.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

const std::string FIND_PROMPT =
    "\r\n\r\n Enter Directory to view, /NAME to find a file, or RETURN to continue: ";

// Volumes 1, 2 and 5 have listings; 7 is open and has none, 9 has one and
// is not open.
void find_board(const ScratchDir &dir)
{
    dir.put("door.cfg", board_config("Y", "BBS\\FILES", "RESTORE.BAT", "1 2 5 7"));
    dir.put("screens/TAPEMENU.BBS", "menu\n");
    dir.put("screens/FILES1.BBS", "GAME.ZIP   a game\nMYGAME.ZIPX  not the same\n"
                                  "CHESS.ARJ  chess for two\n");
    dir.put("screens/FILES2.BBS", B("game.zip   the same, lower case\nTOOLS\\DISK.ZIP  tools\n"
                                    "ab\0GAME.ZIP hidden\n\x1b[1mBOLD.ZIP\x1b[0m \x07" "bell\n"));
    std::string many;
    for (int i = 1; i <= 130; i++)
        many += "FILE" + std::to_string(i) + ".ZIP\n";
    dir.put("screens/FILES5.BBS", many);
    dir.put("screens/FILES9.BBS", "GAME.ZIP  on a closed volume\n");
}

// What the door shows for a search: the frame of a listing around it.
std::string framed(const std::string &shown)
{
    return FIND_PROMPT + "\r\n" + shown + "\r\n" + PAUSE_OUT + "menu\r\n";
}

struct SearchCase {
    const char *name;
    std::string typed;  // the answer at the directory prompt
    std::string shown;  // what follows it
};

void PrintTo(const SearchCase &c, std::ostream *os)
{
    *os << c.name;
}

class Search : public testing::TestWithParam<SearchCase> {};

TEST_P(Search, ShowsTheMatchingLines)
{
    const SearchCase &c = GetParam();
    ScratchDir dir;
    find_board(dir);
    DoorRun run = run_voltriev(dir, {"--find", "door.cfg"}, c.typed + "\r\n" + read_on(0) + "\r\n\r\n\r\n");
    ASSERT_TRUE(run.exited);
    size_t at = run.out.find(FIND_PROMPT);
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(at, c.shown.size()), c.shown) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Terms, Search,
    testing::Values(
        // Whole words, case-blind, in AUTHDIRS order; not inside a longer
        // name, not what a zero byte hides, not on a volume that is not open.
        SearchCase{"SameNameInTwoVolumes", "/Game.Zip",
                   framed("Volume 1: GAME.ZIP   a game\r\nVolume 2: game.zip   the same, lower "
                          "case\r\n")},
        SearchCase{"WordOfADescription", "/chess",
                   framed("Volume 1: CHESS.ARJ  chess for two\r\n")},
        SearchCase{"BackslashIsPartOfAName", "/tools\\disk.zip",
                   framed("Volume 2: TOOLS\\DISK.ZIP  tools\r\n")},
        SearchCase{"ControlBytesShownAsTheListingShowsThem", "/bell",
                   framed("Volume 2: \x1b[1mBOLD.ZIP\x1b[0m \x07" "bell\r\n")},
        SearchCase{"Wildcards", "/my?ame.*",
                   framed("Volume 1: MYGAME.ZIPX  not the same\r\n")},
        // A star stands for no byte too: the bare word matches.
        SearchCase{"StarAfterAWholeWord", "/lower*",
                   framed("Volume 2: game.zip   the same, lower case\r\n")},
        SearchCase{"NoMatch", "/PACMAN.ZIP",
                   framed("No listing of an open volume holds PACMAN.ZIP.\r\n")},
        SearchCase{"EmptyTerm", "/",
                   FIND_PROMPT + "\r\nA name to find is 1 to 40 characters, without blanks.\r\nmenu\r\n"},
        SearchCase{"TermWithABlank", "/GAME ZIP",
                   FIND_PROMPT + "\r\nA name to find is 1 to 40 characters, without blanks.\r\nmenu\r\n"},
        SearchCase{"TermOfFortyOneCharacters", "/" + std::string(41, 'A'),
                   FIND_PROMPT + "\r\nA name to find is 1 to 40 characters, without blanks.\r\nmenu\r\n"},
        SearchCase{"TermOfFortyCharacters", "/" + std::string(40, 'A'),
                   framed("No listing of an open volume holds " + std::string(40, 'A') + ".\r\n")}),
    CaseName());

// A word longer than a read block is never matched by its tail, plain or
// with wildcards; a word after it on the line and the lines after it are.
TEST(Search, WordLongerThanABlock)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config("Y", "BBS\\FILES", "RESTORE.BAT", "1"));
    dir.put("screens/TAPEMENU.BBS", "menu\n");
    dir.put("screens/FILES1.BBS", std::string(256 * 1024, 'X') + "GAME.ZIP tail\n" +
                                      std::string(128 * 1024 + 5, 'Y') + " GAME.ZIP after\n" +
                                      "GAME.ZIP here\n");
    for (const char *term : {"/GAME.ZIP", "/GAME.Z*", "/*AME.ZIP"}) {
        DoorRun run = run_voltriev(dir, {"--find", "door.cfg"}, std::string(term) + "\r\n\r\n\r\n\r\n");
        size_t at = run.out.find("Volume 1: ");
        ASSERT_NE(at, std::string::npos) << term;
        EXPECT_EQ(run.out.find("GAME.ZIP tail"), std::string::npos) << term;
        EXPECT_NE(run.out.find(" GAME.ZIP after\r\n"), std::string::npos) << term;
        EXPECT_NE(run.out.find("Volume 1: GAME.ZIP here\r\n"), std::string::npos) << term;
    }
}

// A caller who hangs up ends his search: nothing more is searched or
// shown, and the door ends.
TEST(Search, EndsWhenTheCallerHangsUp)
{
    ScratchDir dir;
    find_board(dir);
    dir.put("DOOR32.SYS", "2\r\n5\r\n38400\r\nNight Owl\r\n1\r\nJo Caller\r\nJoC\r\n100\r\n60\r\n1\r\n1\r\n");
    LiveOptions opts;
    opts.line = Line::SOCKET;
    opts.sent_first = "/GAME.ZIP\r\n";
    opts.hung_up_first = true;
    LiveDoor door(dir, {"--raw-socket", "--find", "door.cfg"}, opts);
    DoorRun run = door.finish(20);
    ASSERT_TRUE(run.exited) << door.seen;
    EXPECT_NE(door.seen.find("/NAME to find a file"), std::string::npos) << door.seen;
    EXPECT_EQ(door.seen.find("Volume 1: "), std::string::npos) << door.seen;
}

// A search is paged as a listing is, and shows at most 100 lines.
TEST(Search, PagedAndLimited)
{
    ScratchDir dir;
    find_board(dir);
    DoorRun run = run_voltriev(dir, {"--find", "door.cfg"}, "/file*\r\n" + read_on(4) + "\r\n\r\n");
    std::string shown;
    for (int i = 1; i <= 100; i++) {
        shown += "Volume 5: FILE" + std::to_string(i) + ".ZIP\r\n";
        if (i == 23)
            shown += PAUSE_OUT;
    }
    shown += "and 30 more lines match: make the name longer.\r\n";
    EXPECT_NE(run.out.find(framed(shown)), std::string::npos) << run.out;
}

// The log gets each search, the term and the lines found; the term is the
// caller's, as typed.
TEST(Search, Logged)
{
    ScratchDir dir;
    find_board(dir);
    DoorRun run = run_voltriev(dir, {"--find", "--log", "req.log", "door.cfg"},
                               "/game.zip\r\n\r\n/none\r\n\r\n\r\n\r\n");
    std::string log = dir.get("req.log");
    EXPECT_NE(log.find("\tfind\t2\tgame.zip\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\tfind\t0\tnone\n"), std::string::npos) << log;
}

// Without --find the prompt, a slash and every byte are as they were.
TEST(Search, NoneWithoutTheOption)
{
    ScratchDir dir;
    find_board(dir);
    DoorRun run = run_voltriev(dir, {"door.cfg"}, "/game.zip\r\n\r\n\r\n");
    EXPECT_EQ(run.out, BANNER_OUT + "menu\r\n" + DIR_PROMPT + "\r\nDirectory not authorized!\r\n\r\n" +
                           "menu\r\n" + DIR_PROMPT + "\r\n" + NAME_PROMPT);
}

struct HintCase {
    const char *name;
    std::vector<std::string> options;
    std::string typed;           // after the file name
    std::string said;            // what the door says, from the first volume prompt on
    std::string batch;           // the batch file afterwards
    std::vector<std::string> log;  // events in the log, in order, after the start
};

void PrintTo(const HintCase &c, std::ostream *os)
{
    *os << c.name;
}

class Hint : public testing::TestWithParam<HintCase> {};

TEST_P(Hint, AtTheVolumePrompt)
{
    const HintCase &c = GetParam();
    ScratchDir dir;
    find_board(dir);
    std::vector<std::string> args = c.options;
    for (const char *a : {"--log", "req.log", "door.cfg"})
        args.push_back(a);
    DoorRun run = run_voltriev(dir, args, "\r\nGAME.ZIP\r\n" + c.typed + "\r\n\r\n");
    size_t at = run.out.find(VOL_PROMPT);
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(at, c.said.size()), c.said) << run.out;
    EXPECT_EQ(dir.get("RESTORE.BAT"), c.batch);
    std::vector<std::string> events;
    std::string log = dir.get("req.log");
    for (size_t from = 0, nl; (nl = log.find('\n', from)) != std::string::npos; from = nl + 1) {
        std::string line = log.substr(from, nl - from);
        size_t f = 0;
        for (int tab = 0; tab < 4; tab++)
            f = line.find('\t', f) + 1;
        std::string rest = line.substr(f);
        if (rest.rfind("start", 0) != 0 && rest.rfind("end", 0) != 0)
            events.push_back(rest);
    }
    EXPECT_EQ(events, c.log);
}

const std::string NOT_ON_5 = "\r\nGAME.ZIP is not in the listing of volume 5; it is in volumes 1 and 2.\r\n";
const std::string HINT_LOG = "hint\tvolume 5; listed in 1,2\tGAME.ZIP";
const std::string FILED_1 = "filed\t\ttape restore \\x5CBBS\\x5CFILES\\x5CGAME.ZIP C:\\x5CRESTORE\\x5C /P/V=1 > NUL";

INSTANTIATE_TEST_SUITE_P(
    Volumes, Hint,
    testing::Values(
        HintCase{"WrongThenRight", {"--find"}, "5\r\n1",
                 VOL_PROMPT + NOT_ON_5 + VOL_PROMPT + confirm("GAME.ZIP", "1"), line_for("GAME.ZIP", "1"),
                 {HINT_LOG, FILED_1}},
        HintCase{"SameWrongVolumeTwiceIsFiledAsAsked", {"--find"}, "005\r\n5",
                 VOL_PROMPT + "\r\nGAME.ZIP is not in the listing of volume 005; it is in volumes "
                              "1 and 2.\r\n" + VOL_PROMPT + confirm("GAME.ZIP", "5"),
                 line_for("GAME.ZIP", "5"),
                 {"hint\tvolume 005; listed in 1,2\tGAME.ZIP",
                  "filed\t\ttape restore \\x5CBBS\\x5CFILES\\x5CGAME.ZIP C:\\x5CRESTORE\\x5C /P/V=5 > NUL"}},
        HintCase{"ListedWhereAsked", {"--find"}, "2", VOL_PROMPT + confirm("GAME.ZIP", "2"),
                 line_for("GAME.ZIP", "2"),
                 {"filed\t\ttape restore \\x5CBBS\\x5CFILES\\x5CGAME.ZIP C:\\x5CRESTORE\\x5C /P/V=2 > NUL"}},
        // The asked volume is every AUTHDIRS word of its number.
        HintCase{"ListedWhereAskedWithALeadingZero", {"--find"}, "02",
                 VOL_PROMPT + confirm("GAME.ZIP", "02"), line_for("GAME.ZIP", "02"),
                 {"filed\t\ttape restore \\x5CBBS\\x5CFILES\\x5CGAME.ZIP C:\\x5CRESTORE\\x5C /P/V=02 > NUL"}},
        HintCase{"EmptyVolumeKeepsItsMeaning", {"--find"}, "", VOL_PROMPT + confirm("GAME.ZIP", ""),
                 line_for("GAME.ZIP", ""),
                 {"filed\t\ttape restore \\x5CBBS\\x5CFILES\\x5CGAME.ZIP C:\\x5CRESTORE\\x5C /P/V= > NUL"}},
        HintCase{"OnlyListedRefuses", {"--find", "--only-listed"}, "5\r\n7\r\n",
                 VOL_PROMPT + NOT_ON_5 + VOL_PROMPT +
                     "\r\nGAME.ZIP is not in the listing of volume 7; it is in volumes 1 and 2.\r\n" +
                     VOL_PROMPT + NAME_PROMPT,
                 "<missing>",
                 {"refused\tnot in the listing\t", "refused\tnot in the listing\t"}}),
    CaseName());

// A name no listing holds is filed as asked with --find, and refused with
// --only-listed: "not in the listing of volume V.".
TEST(Hint, NameInNoListing)
{
    ScratchDir dir;
    find_board(dir);
    DoorRun asked = run_voltriev(dir, {"--find", "door.cfg"}, "\r\nNEW.ZIP\r\n1\r\n\r\n");
    EXPECT_EQ(dir.get("RESTORE.BAT"), line_for("NEW.ZIP", "1"));
    EXPECT_EQ(asked.out.find("not in the listing"), std::string::npos) << asked.out;
    ScratchDir strict;
    find_board(strict);
    DoorRun refused = run_voltriev(strict, {"--find", "--only-listed", "door.cfg"},
                                   "\r\nNEW.ZIP\r\n1\r\n\r\n\r\n");
    EXPECT_NE(refused.out.find(VOL_PROMPT + "\r\nNEW.ZIP is not in the listing of volume 1.\r\n" +
                               VOL_PROMPT),
              std::string::npos)
        << refused.out;
    EXPECT_EQ(strict.get("RESTORE.BAT"), "<missing>");
    EXPECT_EQ(run_voltriev(strict, {"--only-listed", "door.cfg"}, "").status, 2);
}

// More than five other volumes: the first five, then "and others".
TEST(Hint, AndOthers)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config("Y", "BBS\\FILES", "RESTORE.BAT", "1 2 3 4 5 6 7"));
    dir.put("screens/TAPEMENU.BBS", "menu\n");
    for (int v = 2; v <= 7; v++)
        dir.put("screens/FILES" + std::to_string(v) + ".BBS", "GAME.ZIP\n");
    DoorRun run = run_voltriev(dir, {"--find", "door.cfg"}, "\r\nGAME.ZIP\r\n1\r\n\r\n");
    EXPECT_NE(run.out.find("GAME.ZIP is not in the listing of volume 1; it is in volumes 2, 3, 4, "
                           "5, 6 and others.\r\n"),
              std::string::npos)
        << run.out;
}

}  // namespace
