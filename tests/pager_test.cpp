// SPDX-License-Identifier: BSD-2-Clause
#include "browser/pager.h"
#include "base/console.h"
#include "e2e_util.h"
#include "pager_model.h"

#include <cstdio>
#include "case_name.h"
#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <string>
#include <unistd.h>

namespace {

// The pager and the console get this file by its descriptor, not as a FILE, so the bytes must have
// left the stdio buffer and the offset must stand at 0 before fileno is handed on. The caller
// closes the file, which also deletes it.
FILE *file_of(const std::string &bytes)
{
    FILE *f = tmpfile();
    fwrite(bytes.data(), 1, bytes.size(), f);
    fflush(f);
    rewind(f);
    return f;
}

// Reads from the start whatever was written, and appends by count so that zero bytes in the output
// survive into the comparison.
std::string contents(FILE *f)
{
    std::string out;
    rewind(f);
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    return out;
}

// What one run of the pager left behind: its result, every byte sent to the caller, and the next
// answer, which shows how much of the input the pauses used up.
struct Paged {
    PhaseResult result;
    std::string out;
    std::string next;  // the answer read after the pager returned
};

// Pages file with the caller typing input (by screens of rows lines when
// rows is not 0, on a line that tells no size: 80 columns); then reads one
// more answer.
Paged page(const std::string &file, const std::string &input, int rows = 0)
{
    FILE *display = file_of(file);
    FILE *in = file_of(input);
    FILE *out = tmpfile();
    console_init(fileno(in), fileno(out));
    // With rows 0 this call is left out, and the pager makes its single pause after PAGE_LINES
    // pieces instead of one pause for each full screen.
    if (rows != 0)
        console_page_screens(rows, false);
    Paged p;
    p.result = page_screen_file(fileno(display));
    char buf[82];
    // This read comes after the pager is done, so it gets the first line that no pause has taken;
    // a negative count means the input is at its end and is told as "<end>".
    long n = read_input_line(buf, sizeof buf);
    p.next = n < 0 ? "<end>" : std::string(buf);
    // Must come before contents, which sees only what has reached the file.
    flush_output();
    p.out = contents(out);
    fclose(display);
    fclose(in);
    fclose(out);
    return p;
}

// Both ends are included, so lines(1, 23) is 23 lines. Each is far shorter than 80 bytes and so
// makes exactly one piece and one screen line.
std::string lines(int from, int to)
{
    std::string s;
    for (int i = from; i <= to; i++)
        s += "line " + std::to_string(i) + "\n";
    return s;
}

// SCREEN_PAUSE begins with this same text, so a search for PAUSE finds both kinds of pause.
const std::string PAUSE = "Press RETURN to continue";
// The pause of paging by screens, which Q answers.
const std::string SCREEN_PAUSE = PAUSE + ", Q to stop";

// shown is the whole expected output, pauses included. Both parameterised suites use this type.
struct PageCase {
    const char *name;
    std::string file;
    std::string shown;
    friend void PrintTo(const PageCase &c, std::ostream *os) { *os << c.name; }
};

class PageScreenFile : public testing::TestWithParam<PageCase> {};
class PageScreens : public testing::TestWithParam<PageCase> {};

TEST_P(PageScreenFile, ShowsTheFileWithOnePause)
{
    const PageCase &t = GetParam();
    Paged p = page(t.file, "at the pause\r\nNEXT\r\n");
    EXPECT_EQ(p.result, PHASE_DONE);
    EXPECT_EQ(p.out, t.shown);
    // A pause takes the first input line. With 22 lines there is none and "at the pause" is still
    // unread; with 23 the pause has used it and NEXT comes up.
    bool paused = t.shown.find(PAUSE) != std::string::npos;
    EXPECT_EQ(p.next, paused ? "NEXT" : "at the pause");
}

// 23 lines, then one line over two whole blocks with a zero byte after
// them.
const std::string ACROSS_BLOCKS = lines(1, 23) +
                                  std::string(2 * PAGER_BLOCK_SIZE + 100 - lines(1, 23).size(), 'A') +
                                  B("\0") + std::string(200, 'B') + "\n";

// 101 bytes with its LF: a piece of 80 bytes, then one of 21.
const std::string L100 = std::string(100, 'w') + "\n";
// 81 bytes with its LF: the 80 letters fill a piece and the LF becomes a piece of its own.
const std::string L80 = std::string(80, 'e') + "\n";

// The pause counts pieces, not lines. After 22 lines, the first 80 bytes of L100 are the 23rd
// piece, so the pause falls in the middle of that line; after 21 lines both its pieces fit and the
// pause follows it. A zero byte hides the rest of its own piece only: in ZeroByteInLongLine the
// first piece is 30 a, the zero and 49 b, of which the 30 a are shown, and the next piece shows
// the other 20 b.
INSTANTIATE_TEST_SUITE_P(
    Files, PageScreenFile,
    testing::Values(
        PageCase{"Empty", "", ""},
        PageCase{"TwentyTwoLines", lines(1, 22), crlf(lines(1, 22))},
        PageCase{"TwentyThreeLines", lines(1, 23), crlf(lines(1, 23)) + PAUSE},
        PageCase{"SixtyLines", lines(1, 60),
                 crlf(lines(1, 23)) + PAUSE + crlf(lines(24, 60))},
        PageCase{"LastLineWithoutEnd", lines(1, 22) + "last",
                 crlf(lines(1, 22)) + "last" + PAUSE},
        PageCase{"HundredByteLineIsTwoPieces", lines(1, 22) + L100 + "after\n",
                 crlf(lines(1, 22)) + std::string(80, 'w') + PAUSE +
                     std::string(20, 'w') + "\r\nafter\r\n"},
        PageCase{"HundredByteLineEndsThePage", lines(1, 21) + L100 + "after\n",
                 crlf(lines(1, 21)) + crlf(L100) + PAUSE + "after\r\n"},
        PageCase{"EightyByteLineLeavesItsLfAPiece", lines(1, 21) + L80 + "after\n",
                 crlf(lines(1, 21)) + std::string(80, 'e') + "\r\n" + PAUSE +
                     "after\r\n"},
        PageCase{"CrLfFile", "one\r\ntwo\r\n", "one\r\r\ntwo\r\r\n"},
        PageCase{"EscapesPass", "\x1b[1;33mgold\x1b[0m\n", "\x1b[1;33mgold\x1b[0m\r\n"},
        PageCase{"ZeroByteHidesRestOfPiece", B("ab\0cd\nef\n"), "abef\r\n"},
        PageCase{"ZeroByteInLongLine", std::string(30, 'a') + B("\0") +
                                           std::string(69, 'b') + "\nz\n",
                 std::string(30, 'a') + std::string(20, 'b') + "\r\nz\r\n"},
        // A whole block shown at once after the pause keeps where its last
        // piece stands: a zero byte in the next block hides the rest of
        // that piece, not of another.
        PageCase{"PieceGoesOnAfterAWholeBlock", ACROSS_BLOCKS, model_pager(ACROSS_BLOCKS)}),
    CaseName());

TEST(PageScreenFile, EndOfInputAtThePauseEndsTheRun)
{
    Paged p = page(lines(1, 30), "");
    EXPECT_EQ(p.result, PHASE_END_RUN);
    EXPECT_EQ(p.out, crlf(lines(1, 23)) + PAUSE);
}

TEST(PageScreenFile, LongLineAtThePauseIsThrownAway)
{
    // The answer is far longer than the buffer page reads into. If any of it stayed unread after
    // the pause, next would begin with x instead of being NEXT.
    Paged p = page(lines(1, 24), std::string(5000, 'x') + "\r\nNEXT\r\n");
    EXPECT_EQ(p.out, crlf(lines(1, 23)) + PAUSE + crlf(lines(24, 24)));
    EXPECT_EQ(p.next, "NEXT");
}

// A display file of up to three blocks, of lines short and long, with zero
// bytes and CRs in them; with screen_controls TABs and ESCs too.
std::string random_file(std::mt19937 &rng, bool screen_controls)
{
    std::string file;
    size_t size = 1000 + rng() % (3 * PAGER_BLOCK_SIZE);
    while (file.size() < size) {
        // One line in four may run to 299 bytes and so over several pieces; the others stay under
        // 60 and fit in one.
        size_t len = rng() % 4 == 0 ? rng() % 300 : rng() % 60;
        for (size_t i = 0; i < len; i++) {
            // Values 0 to 3 pick the special bytes, each about once in 200. Without
            // screen_controls, 2 and 3 fall through to ordinary letters.
            unsigned r = rng() % 200;
            file += r == 0                      ? '\0'
                    : r == 1                    ? '\r'
                    : r == 2 && screen_controls ? '\t'
                    : r == 3 && screen_controls ? '\x1b'
                                                : static_cast<char>('a' + r % 26);
        }
        file += '\n';
    }
    // The loop ends at or past size, so this only cuts, and the file may end in the middle of a
    // line.
    file.resize(size);
    return file;
}

TEST(PageScreenFile, PiecesAcrossBlocksMatchTheModel)
{
    // The fixed seed gives the same 20 files in each run, so the round number in a failure is
    // enough to find the file again.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; round++) {
        std::string file = random_file(rng, false);
        Paged p = page(file, "\r\n");
        ASSERT_EQ(p.out, model_pager(file)) << "round " << round;
    }
}

// The pager paging by screens of rows lines.
Paged page_by_screens(const std::string &file, int rows, const std::string &input)
{
    return page(file, input, rows);
}

const std::string X60 = std::string(60, 'x');
// 60 visible columns but 33 more bytes of escape sequences: counted as columns they would pass 80
// and wrap every line. The literals are split before 7 and 8 because a hex escape would otherwise
// take those digits in.
const std::string COLOURED = "\x1b[1;33m" + std::string(30, 'c') + "\x1b[0;36m" +
                             std::string(30, 'c') + "\x1b[0m\x1b[K\x1b[1m\x1b[0m\x1b" "7\x1b" "8\n";

// Screens of 10 rows: a page is 9 lines of the caller's screen, counted as
// his terminal fills them.
INSTANTIATE_TEST_SUITE_P(
    ByScreens, PageScreens,
    testing::Values(
        PageCase{"EveryNineLines", lines(1, 20),
                 crlf(lines(1, 9)) + SCREEN_PAUSE + crlf(lines(10, 18)) + SCREEN_PAUSE + crlf(lines(19, 20))},
        PageCase{"NoPauseWhenNothingFollows", lines(1, 18),
                 crlf(lines(1, 9)) + SCREEN_PAUSE + crlf(lines(10, 18))},
        PageCase{"EmptyLinesCountOnce", std::string(12, '\n'),
                 crlf(std::string(9, '\n')) + SCREEN_PAUSE + crlf(std::string(3, '\n'))},
        PageCase{"ColourCodesTakeNoColumns", [] {
                     // Ten lines, one more than a page holds, so exactly one pause is due, after
                     // the ninth.
                     std::string f;
                     for (int i = 0; i < 10; i++)
                         f += COLOURED;
                     return f;
                 }(),
                 [] {
                     std::string f;
                     for (int i = 0; i < 9; i++)
                         f += crlf(COLOURED);
                     return f + SCREEN_PAUSE + crlf(COLOURED);
                 }()},
        PageCase{"LineOfTheWidthCountsOnce", lines(1, 8) + L80 + "after\n",
                 crlf(lines(1, 8)) + crlf(L80) + SCREEN_PAUSE + "after\r\n"},
        PageCase{"LongerLineWrapsAndPausesWhereItWraps", lines(1, 8) + L100 + "after\n",
                 crlf(lines(1, 8)) + std::string(80, 'w') + SCREEN_PAUSE + std::string(20, 'w') +
                     "\r\nafter\r\n"},
        PageCase{"TabGoesToTheNextStopAndStopsAtTheEdge",
                 lines(1, 8) + std::string(10, '\t') + "x\n" + "after\n",
                 crlf(lines(1, 8)) + std::string(10, '\t') + SCREEN_PAUSE + "x\r\nafter\r\n"},
        PageCase{"TabFromMidStop", lines(1, 8) + "abc\t" + std::string(73, 'y') + "\nafter\n",
                 crlf(lines(1, 8)) + "abc\t" + std::string(72, 'y') + SCREEN_PAUSE + "y\r\nafter\r\n"},
        PageCase{"CrGoesBackToTheStart", lines(1, 8) + X60 + "\r" + X60 + "\nafter\n",
                 crlf(lines(1, 8)) + X60 + "\r" + X60 + "\r\n" + SCREEN_PAUSE + "after\r\n"},
        PageCase{"HiddenBytesTakeNoRoom",
                 lines(1, 8) + std::string(40, 'a') + B("\0") + std::string(39, 'b') + "\nafter\n",
                 crlf(lines(1, 8)) + std::string(40, 'a') + "\r\n" + SCREEN_PAUSE + "after\r\n"},
        PageCase{"AnEscapeWaitsForTheNextPage", lines(1, 9) + "\x1b[2J",
                 crlf(lines(1, 9)) + SCREEN_PAUSE + "\x1b[2J"},
        PageCase{"ControlBytesAfterAFullPageNeedNoPause", lines(1, 9) + "\r\t\x07",
                 crlf(lines(1, 9)) + "\r\t\x07"}),
    CaseName());

// Most cases fill 8 of the page's 9 lines and let the ninth decide. In TabFromMidStop, abc and the
// TAB reach column 8, 72 y fill the line to 80, and the 73rd would start a tenth line, so the
// pause comes before it. The two RETURNs cover the most pauses a case has.
TEST_P(PageScreens, PausesWhereTheScreenIsFull)
{
    const PageCase &t = GetParam();
    Paged p = page_by_screens(t.file, 10, "\r\n\r\nNEXT\r\n");
    EXPECT_EQ(p.result, PHASE_DONE);
    EXPECT_EQ(p.out, t.shown);
}

// Q or q alone at a pause ends the file there; the input goes on.
TEST(PageScreens, QuitAtAPause)
{
    for (const char *quit : {"q", "Q"}) {
        Paged p = page_by_screens(lines(1, 30), 10, std::string("\r\n") + quit + "\r\nNEXT\r\n");
        EXPECT_EQ(p.result, PHASE_DONE);
        EXPECT_EQ(p.out, crlf(lines(1, 9)) + SCREEN_PAUSE + crlf(lines(10, 18)) + SCREEN_PAUSE);
        EXPECT_EQ(p.next, "NEXT");
    }
    Paged more = page_by_screens(lines(1, 12), 10, "qq\r\nNEXT\r\n");  // not Q alone
    EXPECT_EQ(more.out, crlf(lines(1, 9)) + SCREEN_PAUSE + crlf(lines(10, 12)));
    // End of input at a pause is not a quit: it ends the run, as in paging with one pause.
    Paged gone = page_by_screens(lines(1, 12), 10, "");
    EXPECT_EQ(gone.result, PHASE_END_RUN);
}

// Paging by screens moves the pauses and never changes a byte of the file
// that is sent.
TEST(PageScreens, SendsTheSameBytes)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 20; round++) {
        std::string file = random_file(rng, true);
        // More RETURNs than the pauses should need, since running out would end the run early and
        // cut the output short.
        std::string returns;
        for (int i = 0; i < 2000; i++)
            returns += "\r\n";
        // The longer text is removed first; taking out PAUSE first would leave ", Q to stop"
        // behind. The random files hold no capital letters, so nothing of theirs can be mistaken
        // for a pause.
        auto unpaused = [](std::string s) {
            for (const std::string &pause : {SCREEN_PAUSE, PAUSE}) {
                for (size_t at; (at = s.find(pause)) != std::string::npos;)
                    s.erase(at, pause.size());
            }
            return s;
        };
        Paged plain = page(file, returns);
        // The screens grow from 10 to 29 rows over the rounds, so the pauses fall at different
        // places.
        Paged screens = page_by_screens(file, 10 + round, returns);
        ASSERT_EQ(unpaused(screens.out), unpaused(plain.out)) << "round " << round;
    }
}

}  // namespace
