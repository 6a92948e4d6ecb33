// SPDX-License-Identifier: BSD-2-Clause
// What a failure's reason is, from the marks RUN.RES holds: the exit code
// the next mark (or the end mark) carries, words for it from --reasons,
// and no more than "errorlevel 1 or more" where DOS gave no code (a mark
// of an older run) or cleared it once read (MS-DOS gives 0). The line
// before each mark carries the code of the tape call before it.
#include "base/config.h"
#include "base/text.h"
#include "case_name.h"
#include "run/outcome.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

const std::string TOKEN = "0123abcd";

std::string run_bat()
{
    std::string s;
    for (const char *name : {"A.ZIP", "B.ZIP"})
        s += std::string("tape restore \\BBS\\FILES\\") + name + " C:\\RESTORE\\ /P/V=2\r\n" +
             "IF NOT ERRORLEVEL 1 ECHO LEVEL0 1 " + TOKEN + " >>C:\\RUN.RES\r\n";
    return s;
}

struct ReasonCase {
    const char *name;
    std::string results;  // RUN.RES
    std::string a, b;     // the reasons of A.ZIP and B.ZIP
    long ignored = 0;     // result lines that count for no request
    friend void PrintTo(const ReasonCase &c, std::ostream *os) { *os << c.name; }
};

class Reasons : public testing::TestWithParam<ReasonCase> {};

TEST_P(Reasons, FromTheMarks)
{
    const ReasonCase &c = GetParam();
    DoorConfig cfg;
    init_config(&cfg);
    copy_text(cfg.OUTPATH, sizeof cfg.OUTPATH, "C:\\RESTORE", 10);
    copy_text(cfg.INPATH, sizeof cfg.INPATH, "BBS\\FILES", 9);
    copy_text(cfg.REDIRECT, sizeof cfg.REDIRECT, "N", 1);
    ReasonTexts texts = {{1, "not on this volume"}};
    long ignored;
    bool ended;
    std::vector<Outcome> out =
        read_outcomes(cfg, run_bat(), c.results, 0, &ignored, &ended, &texts);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].reason, c.a);
    EXPECT_EQ(out[1].reason, c.b);
    EXPECT_EQ(ignored, c.ignored);
}

// What RUNMARK.COM writes for mark k: the exit code before it (none in
// the marks of an older run), then the mark.
std::string mark(const std::string &code, int k)
{
    std::string at = " " + std::to_string(k) + " " + TOKEN + "\r\n";
    return (code.empty() ? "" : "EXIT" + code + at) + "MARK" + at;
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Reasons,
    testing::Values(
        ReasonCase{"CodesNamedAndNot", mark("0", 1) + mark("3", 2) + mark("1", 3),
                   "errorlevel 3", "errorlevel 1: not on this volume"},
        ReasonCase{"ClearedOnceRead", mark("0", 1) + mark("0", 2) + mark("0", 3),
                   "errorlevel 1 or more", "errorlevel 1 or more"},
        ReasonCase{"MarksOfAnOlderRun", mark("", 1) + mark("", 2) + mark("", 3),
                   "errorlevel 1 or more", "errorlevel 1 or more"},
        ReasonCase{"RestoredWhateverTheCode",
                   mark("0", 1) + "LEVEL0 1 " + TOKEN + " \r\n" + mark("0", 2) + mark("7", 3),
                   "", "errorlevel 7"},
        ReasonCase{"NoEndMarkNoResult", mark("0", 1) + mark("5", 2), "errorlevel 5",
                   "no result"},
        // A result line counts only while its own request's mark is the
        // last one: one written ahead of it, or after the end mark, is
        // no request's success.
        ReasonCase{"ResultBeforeItsMark",
                   mark("0", 1) + "LEVEL0 2 " + TOKEN + " \r\n" + mark("4", 2) + mark("5", 3),
                   "errorlevel 4", "errorlevel 5", 1},
        ReasonCase{"ResultAfterTheEndMark",
                   mark("0", 1) + mark("3", 2) + mark("6", 3) + "LEVEL0 2 " + TOKEN + " \r\n",
                   "errorlevel 3", "errorlevel 6", 1}),
    CaseName());

}  // namespace
