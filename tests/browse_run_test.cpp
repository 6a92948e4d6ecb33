// SPDX-License-Identifier: BSD-2-Clause
// The browse phase end to end: menu, authorisation, listings, pauses.
#include "e2e_util.h"

#include "case_name.h"
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

// Lines here end with LF alone and hold colour escapes; the tests expect crlf(MENU) on the
// caller's side. The menu names only volumes 1 and 3, yet the cases also open 12 and 30: what the
// menu lists does not decide what may be read.
const std::string MENU = "\x1b[1;36mTAPE VOLUMES\x1b[0m\n 1  Games\n 3  Utilities\n";
// Shown once per round of the browse phase, so the number of MENU_OUT in an expected output is the
// number of times the directory prompt came up.
const std::string MENU_OUT = crlf(MENU) + DIR_PROMPT;
// No pause follows a refusal: the next input line already answers the directory prompt again.
const std::string REFUSED = "\r\nDirectory not authorized!\r\n\r\n";
const std::string &PAUSE = PAUSE_OUT;
// Most inputs stop here: the file-name prompt then meets the end of input, which still has to give
// exit status 0.
const std::string REQUESTS_OUT = "\r\n" + NAME_PROMPT;

// The listing is given as the caller sees it, with the backslash of the configuration. Like a
// refusal, this message goes straight back to the menu without a pause.
std::string missing(const std::string &listing)
{
    return "\r\n\r\nFailed to open menu file, " + listing +
           "\r\nPlease notify Sysop!\r\n\r\n";
}

// What the caller sees of a listing that opened, up to the pause after it.
std::string listed(const std::string &text)
{
    // The text already ends its last line, so the added CR LF makes the blank line before the
    // pause.
    return "\r\n" + crlf(text) + "\r\n" + PAUSE;
}

std::string board(const std::string &authdirs, const std::string &screens = "screens")
{
    return board_config("Y", "BBS\\FILES", "RESTORE.BAT", authdirs, screens);
}

std::string numbered(int n)
{
    std::string s;
    for (int i = 1; i <= n; i++)
        s += "FILE" + std::to_string(i) + ".ZIP  a file\n";
    return s;
}

// One caller's session against the fixed board of the test below. PrintTo makes a failure show the
// case name instead of a dump of the fields.
struct BrowseCase {
    // Becomes part of the gtest name through CaseName, so it must be unique in the list and hold
    // no blanks or punctuation.
    const char *name;
    std::string authdirs;
    std::string input;
    std::string browse_out;  // between the banner and the request phase
    // False where the input ends, or a Ctrl-Z comes, before an empty answer has closed the browse
    // phase.
    bool requests = true;    // the request phase follows
    friend void PrintTo(const BrowseCase &c, std::ostream *os) { *os << c.name; }
};

// The plain TEST cases below share this suite name without using the fixture; the parameterised
// ones are registered as Answers/Browse, so the two do not clash.
class Browse : public testing::TestWithParam<BrowseCase> {};

// Every case gets the same listings and only AUTHDIRS changes, so a refusal of 1, 3, 12 or 30
// cannot come from an absent file.
TEST_P(Browse, ShowsWhatTheCallerMaySee)
{
    const BrowseCase &t = GetParam();
    ScratchDir dir;
    dir.put("door.cfg", board(t.authdirs));
    dir.put("screens/TAPEMENU.BBS", MENU);
    dir.put("screens/FILES1.BBS", "GAME.ZIP  a game\n");
    dir.put("screens/FILES3.BBS", "TOOL.ZIP  a tool\n");
    dir.put("screens/FILES12.BBS", "twelve\n");
    dir.put("screens/FILES30.BBS", numbered(30));
    // Thirteen letters, A to M: the name that the twenty-letter answer A to T is cut to.
    dir.put("screens/FILESABCDEFGHIJKLM.BBS", "long name\n");
    DoorRun run = run_voltriev(dir, {"door.cfg"}, t.input);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, BANNER_OUT + t.browse_out + (t.requests ? REQUESTS_OUT : ""));
    EXPECT_EQ(dir.get("RESTORE.BAT"), "<missing>");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Browse,
    testing::Values(
        BrowseCase{"EmptyFirstAnswer", "1 3", "\r\n", MENU_OUT},
        BrowseCase{"Listing", "1 3", "3\r\n\r\n\r\n",
                   MENU_OUT + listed("TOOL.ZIP  a tool\n") + MENU_OUT},
        BrowseCase{"InputAtThePauseIsThrownAway", "1 3", "3\r\n1\r\n\r\n",
                   MENU_OUT + listed("TOOL.ZIP  a tool\n") + MENU_OUT},
        BrowseCase{"RefusedThoughListingExists", "1 2 5", "3\r\n\r\n",
                   MENU_OUT + REFUSED + MENU_OUT},
        BrowseCase{"SubstringOfWords", "1 2 5", "1 2\r\n 5\r\n\r\n",
                   MENU_OUT + missing("screens\\FILES1 2.BBS") + MENU_OUT +
                       missing("screens\\FILES 5.BBS") + MENU_OUT},
        BrowseCase{"PartsOfTwelvePass", "12", "1\r\n\r\n2\r\n12\r\n\r\n\r\n",
                   MENU_OUT + listed("GAME.ZIP  a game\n") + MENU_OUT +
                       missing("screens\\FILES2.BBS") + MENU_OUT + listed("twelve\n") +
                       MENU_OUT},
        BrowseCase{"CaseToldApart", "abc", "ABC\r\n\r\n", MENU_OUT + REFUSED + MENU_OUT},
        BrowseCase{"EmptyAuthdirsRefusesAll", "", "1\r\n\r\n",
                   MENU_OUT + REFUSED + MENU_OUT},
        BrowseCase{"ListingNameIsCutAt13", "ABCDEFGHIJKLMNOPQRST 9",
                   "ABCDEFGHIJKLMNOPQRST\r\n\r\n\r\n",
                   MENU_OUT + listed("long name\n") + MENU_OUT},
        BrowseCase{"ZeroByteNeverPasses", "1 3", B("1\0\r\n\r\n"),
                   MENU_OUT + REFUSED + MENU_OUT},
        BrowseCase{"OverLongNeverPasses", std::string(81, '7'),
                   std::string(82, '7') + "\r\n\r\n", MENU_OUT + REFUSED + MENU_OUT},
        BrowseCase{"LongListingPausesTwice", "30", "30\r\nx\r\ny\r\n\r\n",
                   MENU_OUT + "\r\n" + crlf(numbered(23)) + PAUSE +
                       crlf(numbered(30).substr(numbered(23).size())) + "\r\n" +
                       PAUSE + MENU_OUT},
        BrowseCase{"EndAtDirectoryPrompt", "1", "", MENU_OUT, false},
        BrowseCase{"EndAtListingPause", "1", "1\r\n",
                   MENU_OUT + listed("GAME.ZIP  a game\n"), false},
        BrowseCase{"EndAtPagerPause", "30", "30\r\n",
                   MENU_OUT + "\r\n" + crlf(numbered(23)) + PAUSE, false},
        BrowseCase{"CtrlZAtDirectoryPrompt", "1", "\x1a\r\n\r\n", MENU_OUT, false}),
    CaseName());

// Volume 1 is both authorised and present, so only the absent TAPEMENU.BBS can account for the
// skipped phase.
TEST(Browse, MissingMenuShowsNothingOfTheBrowsePhase)
{
    ScratchDir dir;
    dir.put("door.cfg", board("1"));
    dir.put("screens/FILES1.BBS", "GAME.ZIP\n");
    // The first answer goes to the file-name prompt.
    DoorRun run = run_voltriev(dir, {"door.cfg"}, "\r\n1\r\n");
    EXPECT_EQ(run.out, BANNER_OUT + REQUESTS_OUT);
}

TEST(Browse, InitialAuthdirsOpensOnlyOne)
{
    ScratchDir dir;
    // Seven lines only, so the tenth, AUTHDIRS, keeps its initial content. That lets 1 through and
    // refuses 2, although both listings exist.
    dir.put("door.cfg", config_lines({"B", "S", "", "O", "I", "R.BAT", "screens"}));
    dir.put("screens/TAPEMENU.BBS", MENU);
    dir.put("screens/FILES1.BBS", "one\n");
    dir.put("screens/FILES2.BBS", "two\n");
    DoorRun run = run_voltriev(dir, {"door.cfg"}, "2\r\n1\r\n\r\n\r\n");
    EXPECT_EQ(run.out, BANNER_OUT + MENU_OUT + REFUSED + MENU_OUT + listed("one\n") +
                           MENU_OUT + REQUESTS_OUT);
}

TEST(Browse, DisplayFilesFoundIgnoringCase)
{
    ScratchDir dir;
    // The setting says SCREENS, the folder is Screens and the files are in lower case: folder and
    // file name must both be matched without regard to case.
    dir.put("door.cfg", board("1 3", "SCREENS"));
    dir.put("Screens/tapemenu.bbs", MENU);
    dir.put("Screens/files3.bbs", "TOOL.ZIP\n");
    DoorRun run = run_voltriev(dir, {"door.cfg"}, "3\r\n\r\n\r\n");
    EXPECT_EQ(run.out, BANNER_OUT + MENU_OUT + listed("TOOL.ZIP\n") + MENU_OUT +
                           REQUESTS_OUT);
}

TEST(Browse, MenuPathWithoutSeventhLineIsMenupathHere)
{
    ScratchDir dir;
    // Six lines, so the menu path keeps its initial content and the file called MENUPATH is itself
    // opened as the menu.
    dir.put("door.cfg", config_lines({"B", "S", "", "O", "I", "R.BAT"}));
    dir.put("MENUPATH", "plain menu\n");
    DoorRun run = run_voltriev(dir, {"door.cfg"}, "\r\n\r\n");
    EXPECT_EQ(run.out, BANNER_OUT + "plain menu\r\n\r\n\r\n Enter Directory to view or "
                                    "RETURN to continue: " + REQUESTS_OUT);
}

// The run a board sees most: a look at volume 3, then one request from it.
TEST(TypicalRun, BrowseThenRequest)
{
    ScratchDir dir;
    dir.put("door.cfg", config_lines({"Night Owl", "Jo Sysop", "", "C:\\RESTORE",
                                      "BBS\\FILES", "C:\\BBS\\RESTORE.BAT",
                                      "C:\\BBS\\SCREENS", "", "", "1 2 3", "Y", "NUL"}));
    dir.put("C:/BBS/SCREENS/TAPEMENU.BBS", MENU);
    // This listing has CR LF ends. The door puts a CR before each LF without looking for one
    // already there, hence the \r\r\n spelled out below.
    dir.put("C:/BBS/SCREENS/FILES3.BBS", "TOOL.ZIP  a tool\r\n");
    dir.put("C:/BBS/RESTORE.BAT", "@echo off\r\n");
    // In order: directory 3, RETURN at the pause, RETURN at the menu, the file, its volume, and an
    // empty file name to finish.
    DoorRun run = run_voltriev(dir, {"door.cfg"}, "3\r\n\r\n\r\nTOOL.ZIP\r\n3\r\n\r\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              BANNER_OUT + MENU_OUT + "\r\nTOOL.ZIP  a tool\r\r\n\r\n" + PAUSE + MENU_OUT +
                  REQUESTS_OUT + VOL_PROMPT + confirm("TOOL.ZIP", "3") + NAME_PROMPT);
    // The request is appended after the line already in the batch file. INPATH gains a backslash
    // at both ends and OUTPATH one at its end.
    EXPECT_EQ(dir.get("C:/BBS/RESTORE.BAT"),
              "@echo off\r\ntape restore \\BBS\\FILES\\TOOL.ZIP C:\\RESTORE\\ /P/V=3 > NUL\r\n");
}

}  // namespace
