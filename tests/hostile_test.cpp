// SPDX-License-Identifier: BSD-2-Clause
// Runs that callers, boards and sysops get wrong: every one ends with
// status 0, loses nothing the batch file held and files nothing the caller
// was not shown.
#include "e2e_util.h"

#include <filesystem>
#include "case_name.h"
#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <sys/stat.h>

namespace {

// Constants here are built from one another, so each has to stay below the ones it uses: they are
// initialized in order of definition.
const std::string MENU = "MENU\n";
const std::string MENU_OUT = crlf(MENU) + DIR_PROMPT;
const std::string BEFORE = "@echo off\r\nrem kept\r\n";
// One mebibyte without a line end; each case that uses it adds its own.
const std::string MB(1 << 20, 'x');

std::string board(const std::string &batch = "RESTORE.BAT")
{
    return board_config("Y", "BBS\\FILES", batch, "1 2");
}

// A board with a menu, two listings and a batch file holding BEFORE.
void standard_board(const ScratchDir &dir)
{
    // All four files are written afresh for each test, so a setup function can call this first and
    // then replace just the part it wants broken.
    dir.put("door.cfg", board());
    dir.put("screens/TAPEMENU.BBS", MENU);
    dir.put("screens/FILES1.BBS", "GAME.ZIP\n");
    dir.put("RESTORE.BAT", BEFORE);
}

// The lines the run added to the batch file, each checked for shape.
void expect_well_formed_after(const std::string &batch, size_t confirmations)
{
    // An ASSERT here leaves only this helper, not the calling test.
    ASSERT_EQ(batch.substr(0, BEFORE.size()), BEFORE);
    // The volume may have no digits at all, because an empty volume answer is accepted and filed
    // as "/P/V=".
    static const std::regex line(
        "tape restore \\\\BBS\\\\FILES\\\\[A-Za-z0-9._$~!#'(){}^\\\\-]+ "
        "C:\\\\RESTORE\\\\ /P/V=[0-9]{0,3} > NUL\r\n");
    std::string rest = batch.substr(BEFORE.size());
    size_t lines = 0;
    size_t start = 0;
    while (start < rest.size()) {
        size_t end = rest.find("\r\n", start);
        // Without this stop, npos + 2 would wrap to 1 and the loop would start over near the front
        // of the text.
        ASSERT_NE(end, std::string::npos) << "a line without its end";
        // The CR LF stays in the piece because regex_match must match all of it, ending included.
        std::string one = rest.substr(start, end + 2 - start);
        EXPECT_TRUE(std::regex_match(one, line)) << testing::PrintToString(one);
        lines++;
        start = end + 2;
    }
    // The caller counts the confirmations shown on screen, so a line filed without being shown, or
    // shown without being filed, fails here.
    EXPECT_EQ(lines, confirmations);
}

// Overlapping matches count, since the search resumes one byte after each hit: "aa" is found twice
// in "aaa".
size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// One run of the door: setup fills the scratch directory, input is what the caller types, and out
// and batch are what must result. PrintTo keeps failure messages to the case name, as some inputs
// are over a megabyte long.
struct HostileCase {
    const char *name;
    void (*setup)(const ScratchDir &);
    std::string input;
    RunOptions opts;
    std::string out;  // the whole output after the banner
    std::string batch;
    friend void PrintTo(const HostileCase &c, std::ostream *os) { *os << c.name; }
};

class Hostile : public testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, EndsCleanly)
{
    const HostileCase &t = GetParam();
    ScratchDir dir;
    t.setup(dir);
    DoorRun run = run_voltriev(dir, {"door.cfg"}, t.input, t.opts);
    // Checked ahead of the status, so that a death by signal is reported with its number.
    EXPECT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.status, 0);
    // With the reader of standard output gone there is nothing to compare, and out is left empty
    // in such a row.
    if (!t.opts.stdout_gone) {
        EXPECT_EQ(run.out, BANNER_OUT + t.out);
    }
    // Compared in every case, even where the config names a different batch file: RESTORE.BAT must
    // then still hold just what it held before.
    EXPECT_EQ(dir.get("RESTORE.BAT"), t.batch);
}

// What the caller sees after an empty answer at the directory prompt. It begins with the menu, so
// it also follows REFUSED, after which the menu is shown again.
const std::string TO_REQUESTS = MENU_OUT + "\r\n" + NAME_PROMPT;
const std::string REFUSED = "\r\nDirectory not authorized!\r\n\r\n";

// The standard board with the file name turned into a directory.
void standard_board_with_directory(const ScratchDir &dir, const std::string &name)
{
    standard_board(dir);
    // The plain file has to go first, or no directory of the same name could be made to hold x.
    std::filesystem::remove(dir.path + "/" + name);
    dir.put(name + "/x", "");
}

// The door is expected to carry on without a menu, straight to the file name prompt.
void with_directory_menu(const ScratchDir &dir)
{
    standard_board_with_directory(dir, "screens/TAPEMENU.BBS");
}

void with_directory_listing(const ScratchDir &dir)
{
    standard_board_with_directory(dir, "screens/FILES1.BBS");
}

// Each byte value once, in rising order. BINARY_LISTING_OUT builds the same bytes to work out the
// expected screen, so the two must change together.
void with_binary_listing(const ScratchDir &dir)
{
    standard_board(dir);
    std::string bytes;
    for (int i = 0; i < 256; i++)
        bytes += static_cast<char>(i);
    dir.put("screens/FILES1.BBS", bytes);
}

// Numbering starts at 1 whatever n is, so numbered(23) is exactly the beginning of numbered(3000).
// The menu pause case relies on this for its expected output.
std::string numbered(int n)
{
    std::string s;
    for (int i = 1; i <= n; i++)
        s += "menu line " + std::to_string(i) + "\n";
    return s;
}

// A menu long enough to pause: the pause must not read from the menu file
// itself when the board left standard input closed.
void with_long_menu(const ScratchDir &dir)
{
    standard_board(dir);
    dir.put("screens/TAPEMENU.BBS", numbered(3000));
}

void with_config_directory(const ScratchDir &dir)
{
    standard_board_with_directory(dir, "door.cfg");
}

void with_binary_config(const ScratchDir &dir)
{
    standard_board(dir);
    // A fixed seed gives the same bytes on every run, which the exact expected output needs.
    std::mt19937 rng(3);
    std::string bytes;
    for (int i = 0; i < 5000; i++)
        bytes += static_cast<char>(rng());
    dir.put("door.cfg", bytes);
}

void with_long_config(const ScratchDir &dir)
{
    standard_board(dir);
    // A complete, valid config comes first; the case expects a request to be filed as usual
    // despite the ten thousand lines after it.
    std::string bytes = board();
    for (int i = 0; i < 10000; i++)
        bytes += "extra line " + std::to_string(i) + "\r\n";
    dir.put("door.cfg", bytes);
}

void with_one_line_config(const ScratchDir &dir)
{
    standard_board(dir);
    // The whole config is one line, leaving no menu to show: the expected output begins at the
    // file name prompt.
    dir.put("door.cfg", MB + "\r\n");
}

void with_batch_directory(const ScratchDir &dir)
{
    standard_board(dir);
    // Replaces the standard config. The RESTORE.BAT of the standard board stays in place, so the
    // test can see that nothing was filed there instead.
    dir.put("door.cfg", board("BATDIR"));
    dir.put("BATDIR/x", "");
}

void with_batch_missing_folder(const ScratchDir &dir)
{
    standard_board(dir);
    // NOWHERE is never created, and the expected result is a refusal to file, not a new folder.
    dir.put("door.cfg", board("NOWHERE\\RESTORE.BAT"));
}

const std::string BINARY_LISTING_OUT = [] {
    // Pieces of the 256 bytes: up to the LF at 10, then up to 80 bytes;
    // the first piece shows nothing (its first byte is zero).
    std::string bytes;
    for (int i = 0; i < 256; i++)
        bytes += static_cast<char>(i);
    std::string out;
    size_t start = 0;
    while (start < bytes.size()) {
        // The pieces are bytes 0 to 10, 11 to 90, 91 to 170, 171 to 250 and 251 to 255: the only
        // LF ends the first, the 80-byte limit the next three, and the end of the data the last.
        size_t lf = bytes.find('\n', start);
        size_t end = std::min({lf == std::string::npos ? bytes.size() : lf + 1,
                               start + 80, bytes.size()});
        std::string piece = bytes.substr(start, end - start);
        // Text after a zero byte is not shown. Where a piece has none, find gives npos and substr
        // keeps the whole piece.
        out += crlf(piece.substr(0, piece.find('\0')));
        start = end;
    }
    return out;
}();

// Inputs answer the prompts in turn: directory, then file name and volume for each request. A
// refused name or volume ends the run, so later answers in the input must leave no trace in the
// output or the batch file. In CtrlZInVolume the literal is split after \x1a because the 2 would
// otherwise be read as another hex digit; input ends at the Ctrl-Z, and the half-typed volume
// files nothing.
INSTANTIATE_TEST_SUITE_P(
    Runs, Hostile,
    testing::Values(
        HostileCase{"MegabyteAtDirectoryPrompt", standard_board, MB + "\r\n\r\n\r\n", {},
                    MENU_OUT + REFUSED + TO_REQUESTS, BEFORE},
        HostileCase{"MegabyteAtListingPause", standard_board, "1\r\n" + MB + "\r\n\r\n\r\n",
                    {}, MENU_OUT + "\r\nGAME.ZIP\r\n\r\n" + PAUSE_OUT + TO_REQUESTS, BEFORE},
        HostileCase{"MegabyteAtFileName", standard_board, "\r\n" + MB + "\r\nA\r\n1\r\n", {},
                    TO_REQUESTS + "\r\nOnly plain file names are allowed!\r\n", BEFORE},
        HostileCase{"MegabyteAtVolume", standard_board, "\r\nA\r\n" + MB + "\r\n", {},
                    TO_REQUESTS + VOL_PROMPT + "\r\nVolume number must be up to 3 digits!\r\n",
                    BEFORE},
        HostileCase{"ZeroAndCtrlZInAnswers", standard_board,
                    B("\r\nA\0B\r\n") + "1\r\n", {},
                    TO_REQUESTS + "\r\nOnly plain file names are allowed!\r\n", BEFORE},
        HostileCase{"CtrlZInVolume", standard_board, "\r\nA\r\n1\x1a" "2\r\n", {},
                    TO_REQUESTS + VOL_PROMPT, BEFORE},
        HostileCase{"StdinClosed", standard_board, "", {.stdin_closed = true}, MENU_OUT,
                    BEFORE},
        HostileCase{"StdinClosedAtMenuPause", with_long_menu, "", {.stdin_closed = true},
                    crlf(numbered(23)) + PAUSE_OUT, BEFORE},
        HostileCase{"StdinDevNull", standard_board, "", {.stdin_null = true}, MENU_OUT,
                    BEFORE},
        HostileCase{"StdoutReaderGone", standard_board, "\r\nA\r\n1\r\nB\r\n\r\n",
                    {.stdout_gone = true}, "", BEFORE},
        HostileCase{"ConfigIsADirectory", with_config_directory, "", {},
                    "failed to open config file, door.cfg\r\n", BEFORE},
        HostileCase{"ConfigIsBinary", with_binary_config, "\r\n", {}, "\r\n" + NAME_PROMPT,
                    BEFORE},
        HostileCase{"ConfigOfTenThousandLines", with_long_config, "\r\nA\r\n\r\n", {},
                    TO_REQUESTS + VOL_PROMPT + confirm("A", ""),
                    BEFORE + "tape restore \\BBS\\FILES\\A C:\\RESTORE\\ /P/V= > NUL\r\n"},
        HostileCase{"ConfigOfOneMegabyteLine", with_one_line_config, "\r\n", {},
                    "\r\n" + NAME_PROMPT, BEFORE},
        HostileCase{"MenuIsADirectory", with_directory_menu, "\r\n", {}, "\r\n" + NAME_PROMPT,
                    BEFORE},
        HostileCase{"ListingIsADirectory", with_directory_listing, "1\r\n\r\n\r\n", {},
                    MENU_OUT + "\r\n\r\nFailed to open menu file, screens\\FILES1.BBS\r\n"
                               "Please notify Sysop!\r\n\r\n" + TO_REQUESTS, BEFORE},
        HostileCase{"ListingIsBinary", with_binary_listing, "1\r\n\r\n\r\n", {},
                    MENU_OUT + "\r\n" + BINARY_LISTING_OUT + "\r\n" + PAUSE_OUT + TO_REQUESTS,
                    BEFORE},
        HostileCase{"BatchIsADirectory", with_batch_directory, "\r\nA\r\n\r\n", {},
                    TO_REQUESTS + VOL_PROMPT + NOT_FILED_OUT, BEFORE},
        HostileCase{"BatchInMissingFolder", with_batch_missing_folder, "\r\nA\r\n1\r\n\r\n",
                    {}, TO_REQUESTS + VOL_PROMPT + NOT_FILED_OUT, BEFORE}),
    CaseName());

TEST(HostileFiles, UnreadableDisplayFilesAndReadOnlyBatch)
{
    ScratchDir dir;
    standard_board(dir);
    // The other user must be able to pass through both directories, so that the failures below
    // come from the modes of the files themselves.
    chmod(dir.path.c_str(), 0755);
    chmod((dir.path + "/screens").c_str(), 0755);
    chmod((dir.path + "/screens/FILES1.BBS").c_str(), 0);
    chmod((dir.path + "/RESTORE.BAT").c_str(), 0444);
    // Run as nobody because root would get past the permission bits. The empty answer after the
    // failed listing meets the menu again and moves on to the requests.
    DoorRun run = run_voltriev(dir, {"door.cfg"}, "1\r\n\r\nA\r\n\r\n", {.as_nobody = true});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, BANNER_OUT + MENU_OUT +
                           "\r\n\r\nFailed to open menu file, screens\\FILES1.BBS\r\n"
                           "Please notify Sysop!\r\n\r\n" + TO_REQUESTS + VOL_PROMPT +
                           NOT_FILED_OUT);
    EXPECT_EQ(dir.get("RESTORE.BAT"), BEFORE);

    // The second run reuses the directory, now with the menu unreadable as well: no message is
    // expected, just the file name prompt.
    chmod((dir.path + "/screens/TAPEMENU.BBS").c_str(), 0);
    run = run_voltriev(dir, {"door.cfg"}, "\r\n", {.as_nobody = true});
    EXPECT_EQ(run.out, BANNER_OUT + "\r\n" + NAME_PROMPT);
}

TEST(HostileFiles, FiftyMegabyteListing)
{
    ScratchDir dir;
    standard_board(dir);
    std::string listing;
    listing.reserve(50u << 20);
    std::mt19937 rng(11);
    while (listing.size() < (50u << 20)) {
        // About one line in eight has 81 to 280 bytes, more than the 80 of one piece; the others
        // have 0 to 69.
        size_t len = rng() % 8 == 0 ? 81 + rng() % 200 : rng() % 70;
        listing.append(len, static_cast<char>('a' + rng() % 26));
        listing += '\n';
    }
    dir.put("screens/FILES1.BBS", listing);
    DoorRun run = run_voltriev(dir, {"door.cfg"}, "1\r\n\r\n\r\n\r\n\r\n");
    EXPECT_EQ(run.status, 0);
    // Only the end and the total size are compared, which spares building a second copy of the
    // whole expected screen.
    std::string tail = "\r\n" + PAUSE_OUT + TO_REQUESTS;
    ASSERT_GT(run.out.size(), tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
    size_t lfs = count(listing, "\n");
    // Each LF gains a CR, hence lfs. PAUSE_OUT counts once here and once in tail: one pause within
    // the listing, after which the rest runs through, and one at its end.
    EXPECT_EQ(run.out.size(), (BANNER_OUT + MENU_OUT + "\r\n" + PAUSE_OUT).size() +
                                  listing.size() + lfs + tail.size());
}

TEST(HostileInput, RandomBinaryAnswers)
{
    std::mt19937 rng(2024);
    for (int round = 0; round < 40; round++) {
        ScratchDir dir;
        standard_board(dir);
        std::string input;
        int answers = 1 + static_cast<int>(rng() % 30);
        for (int a = 0; a < answers; a++) {
            // Three answers in four are at most 5 bytes long, so that some pass as names or
            // volumes and reach the batch file; the others run up to 399 bytes.
            size_t len = rng() % 4 == 0 ? rng() % 400 : rng() % 6;
            for (size_t i = 0; i < len; i++) {
                // One byte in four is arbitrary and may itself be an LF or a Ctrl-Z, so the number
                // of answers the door reads can differ from the number made here.
                unsigned r = rng() % 4;
                input += r == 0 ? static_cast<char>(rng())
                                : static_cast<char>("AB1.\\_9"[rng() % 7]);
            }
            input += rng() % 2 ? "\r\n" : "\n";
        }
        DoorRun run = run_voltriev(dir, {"door.cfg"}, input);
        ASSERT_TRUE(run.exited) << "round " << round;
        EXPECT_EQ(run.status, 0);
        // The expected number of lines is taken from the confirmations in the output, since it
        // can't be foretold from the random input.
        expect_well_formed_after(dir.get("RESTORE.BAT"), count(run.out, "will be restored."));
    }
}

}  // namespace
