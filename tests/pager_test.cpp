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

FILE *file_of(const std::string &bytes)
{
    FILE *f = tmpfile();
    fwrite(bytes.data(), 1, bytes.size(), f);
    fflush(f);
    rewind(f);
    return f;
}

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

struct Paged {
    PhaseResult result;
    std::string out;
    std::string next;  // the answer read after the pager returned
};

// Pages file with the caller typing input; then reads one more answer.
Paged page(const std::string &file, const std::string &input)
{
    FILE *display = file_of(file);
    FILE *in = file_of(input);
    FILE *out = tmpfile();
    console_init(fileno(in), fileno(out));
    Paged p;
    p.result = page_screen_file(fileno(display));
    char buf[82];
    long n = read_input_line(buf, sizeof buf);
    p.next = n < 0 ? "<end>" : std::string(buf);
    flush_output();
    p.out = contents(out);
    fclose(display);
    fclose(in);
    fclose(out);
    return p;
}

std::string lines(int from, int to)
{
    std::string s;
    for (int i = from; i <= to; i++)
        s += "line " + std::to_string(i) + "\n";
    return s;
}

const std::string PAUSE = "Press RETURN to continue";

struct PageCase {
    const char *name;
    std::string file;
    std::string shown;
    friend void PrintTo(const PageCase &c, std::ostream *os) { *os << c.name; }
};

class PageScreenFile : public testing::TestWithParam<PageCase> {};

TEST_P(PageScreenFile, ShowsTheFileWithOnePause)
{
    const PageCase &t = GetParam();
    Paged p = page(t.file, "at the pause\r\nNEXT\r\n");
    EXPECT_EQ(p.result, PHASE_DONE);
    EXPECT_EQ(p.out, t.shown);
    bool paused = t.shown.find(PAUSE) != std::string::npos;
    EXPECT_EQ(p.next, paused ? "NEXT" : "at the pause");
}

const std::string L100 = std::string(100, 'w') + "\n";
const std::string L80 = std::string(80, 'e') + "\n";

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
                 std::string(30, 'a') + std::string(20, 'b') + "\r\nz\r\n"}),
    CaseName());

TEST(PageScreenFile, EndOfInputAtThePauseEndsTheRun)
{
    Paged p = page(lines(1, 30), "");
    EXPECT_EQ(p.result, PHASE_END_RUN);
    EXPECT_EQ(p.out, crlf(lines(1, 23)) + PAUSE);
}

TEST(PageScreenFile, LongLineAtThePauseIsThrownAway)
{
    Paged p = page(lines(1, 24), std::string(5000, 'x') + "\r\nNEXT\r\n");
    EXPECT_EQ(p.out, crlf(lines(1, 23)) + PAUSE + crlf(lines(24, 24)));
    EXPECT_EQ(p.next, "NEXT");
}

TEST(PageScreenFile, PiecesAcrossBlocksMatchTheModel)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 20; round++) {
        std::string file;
        size_t size = 1000 + rng() % (3 * PAGER_BLOCK_SIZE);
        while (file.size() < size) {
            size_t len = rng() % 4 == 0 ? rng() % 300 : rng() % 60;
            for (size_t i = 0; i < len; i++) {
                unsigned r = rng() % 200;
                file += r == 0 ? '\0' : r == 1 ? '\r' : static_cast<char>('a' + r % 26);
            }
            file += '\n';
        }
        file.resize(size);
        Paged p = page(file, "\r\n");
        ASSERT_EQ(p.out, model_pager(file)) << "round " << round;
    }
}

}  // namespace
