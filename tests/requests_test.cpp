// SPDX-License-Identifier: BSD-2-Clause
#include "base/config.h"
#include "e2e_util.h"
#include "base/text.h"
#include "base/restore_line.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

// Checks, without starting any program, the functions that judge a requested file name and volume
// number, look a volume up among the open ones, and write the tape restore line. Each table row
// pairs an input with the verdict or text wanted, and a parameterized test runs once per row.
// Names and volumes are handed over as pointer and length, so a row may hold a NUL byte. Tests
// that need settings call init_config first, then overwrite just the fields they are about.
struct NameCase {
    std::string name;
    bool plain;
    // GoogleTest finds this by argument lookup; without it a failing row would be shown as the raw
    // bytes of the struct. PrintToString also escapes control characters, which several rows
    // contain.
    friend void PrintTo(const NameCase &c, std::ostream *os)
    {
        *os << testing::PrintToString(c.name);
    }
};

class PlainName : public testing::TestWithParam<NameCase> {};

TEST_P(PlainName, Judged)
{
    const NameCase &t = GetParam();
    EXPECT_EQ(is_plain_name(t.name.data(), t.name.size()), t.plain) << t.name;
}

// Dots are judged per backslash-separated part: "a..b" passes, but a part made of dots alone
// fails, so "SUB\..\X" is refused for its middle part. Empty parts fail too, which rules out a
// leading, trailing or doubled backslash. Spaces, control bytes and bytes above 127 are refused
// wherever they stand.
INSTANTIATE_TEST_SUITE_P(
    Names, PlainName,
    testing::Values(
        NameCase{"GAME.ZIP", true}, NameCase{"game.zip", true},
        NameCase{"SUB\\GAME.ZIP", true}, NameCase{"A\\B\\C\\D.TXT", true},
        NameCase{"all-signs_$~!#'(){}^.x", true}, NameCase{".profile", true},
        NameCase{"a..b", true}, NameCase{"X", true}, NameCase{"0", true},
        NameCase{"", false}, NameCase{".", false}, NameCase{"..", false},
        NameCase{"...", false}, NameCase{"SUB\\..\\X", false},
        NameCase{"SUB\\.", false}, NameCase{"C:GAME.ZIP", false},
        NameCase{"C:\\GAME.ZIP", false}, NameCase{"\\GAME.ZIP", false},
        NameCase{"SUB\\", false}, NameCase{"SUB\\\\GAME", false},
        NameCase{"SUB/GAME", false}, NameCase{"GAME ZIP", false},
        NameCase{"GAME.ZIP ", false}, NameCase{"A>B", false},
        NameCase{"A<B", false}, NameCase{"A|B", false}, NameCase{"%PATH%", false},
        NameCase{"A\"B", false}, NameCase{"A\tB", false}, NameCase{"A\rB", false},
        NameCase{B("A\0B"), false}, NameCase{"A\x1b[2J", false},
        NameCase{"A\x7f", false}, NameCase{"CAF\xc9", false},
        NameCase{"A;B", false}, NameCase{"A,B", false}, NameCase{"A=B", false},
        NameCase{"A+B", false}, NameCase{"A&B", false}, NameCase{"A@B", false},
        NameCase{"A[B]", false}, NameCase{"A`B", false}));

struct VolCase {
    std::string vol;
    bool ok;
    friend void PrintTo(const VolCase &c, std::ostream *os)
    {
        *os << testing::PrintToString(c.vol);
    }
};

class VolumeNumber : public testing::TestWithParam<VolCase> {};

TEST_P(VolumeNumber, Judged)
{
    const VolCase &t = GetParam();
    EXPECT_EQ(is_volume_number(t.vol.data(), t.vol.size()), t.ok) << t.vol;
}

// Up to three digits pass, and so does no volume at all. Leading zeros count towards the length:
// "007" passes with three digits, "1000" fails with four. Signs and spaces are not skipped.
INSTANTIATE_TEST_SUITE_P(
    Volumes, VolumeNumber,
    testing::Values(VolCase{"", true}, VolCase{"0", true}, VolCase{"12", true},
                    VolCase{"999", true}, VolCase{"007", true},
                    VolCase{"1000", false}, VolCase{"1234", false},
                    VolCase{"1a", false}, VolCase{" 1", false},
                    VolCase{"1 ", false}, VolCase{"-1", false},
                    VolCase{"+1", false}, VolCase{B("1\0"), false},
                    VolCase{"\xd9", false}));

// Fixes OUTPATH and REDIRFILE so that a row varies only the redirect switch and the input path.
// The literal lengths 10 and 3 must follow their strings if those change.
DoorConfig restore_config(const char *redirect, const char *inpath)
{
    DoorConfig cfg;
    init_config(&cfg);
    copy_text(cfg.INPATH, sizeof cfg.INPATH, inpath, strlen(inpath));
    copy_text(cfg.OUTPATH, sizeof cfg.OUTPATH, "C:\\RESTORE", 10);
    copy_text(cfg.REDIRECT, sizeof cfg.REDIRECT, redirect, strlen(redirect));
    copy_text(cfg.REDIRFILE, sizeof cfg.REDIRFILE, "NUL", 3);
    return cfg;
}

struct LineCase {
    const char *redirect;
    const char *inpath;
    const char *file;
    const char *vol;
    std::string want;
};

class RestoreLine : public testing::TestWithParam<LineCase> {};

TEST_P(RestoreLine, Built)
{
    const LineCase &t = GetParam();
    DoorConfig cfg = restore_config(t.redirect, t.inpath);
    char line[RESTORE_LINE_SIZE];
    size_t len = build_restore_line(&cfg, t.file, t.vol, line, sizeof line);
    // The string is made from the returned length, so the test does not depend on a terminating
    // NUL in the buffer.
    EXPECT_EQ(std::string(line, len), t.want);
}

// A capital Y anywhere in REDIRECT adds the "> NUL" part: "nY" does, "y" does not. An empty volume
// leaves "/P/V=" bare, and an empty INPATH leaves two backslashes in front of the file.
INSTANTIATE_TEST_SUITE_P(
    Lines, RestoreLine,
    testing::Values(
        LineCase{"Y", "BBS\\FILES", "GAME.ZIP", "12",
                 "tape restore \\BBS\\FILES\\GAME.ZIP C:\\RESTORE\\ /P/V=12 > NUL\r\n"},
        LineCase{"YES", "BBS\\FILES", "GAME.ZIP", "12",
                 "tape restore \\BBS\\FILES\\GAME.ZIP C:\\RESTORE\\ /P/V=12 > NUL\r\n"},
        LineCase{"nY", "BBS", "A", "1", "tape restore \\BBS\\A C:\\RESTORE\\ /P/V=1 > NUL\r\n"},
        LineCase{"y", "BBS\\FILES", "GAME.ZIP", "12",
                 "tape restore \\BBS\\FILES\\GAME.ZIP C:\\RESTORE\\ /P/V=12\r\n"},
        LineCase{"N", "BBS", "A", "", "tape restore \\BBS\\A C:\\RESTORE\\ /P/V=\r\n"},
        LineCase{"", "BBS", "A", "3", "tape restore \\BBS\\A C:\\RESTORE\\ /P/V=3\r\n"},
        LineCase{"Y", "", "SUB\\A.B", "3",
                 "tape restore \\\\SUB\\A.B C:\\RESTORE\\ /P/V=3 > NUL\r\n"}));

struct OpenCase {
    const char *authdirs;
    std::string vol;
    bool open;
    friend void PrintTo(const OpenCase &c, std::ostream *os)
    {
        *os << testing::PrintToString(std::string(c.authdirs) + " / " + c.vol);
    }
};

class OpenVolume : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenVolume, ComparedAsNumbers)
{
    const OpenCase &t = GetParam();
    DoorConfig cfg;
    init_config(&cfg);
    copy_text(cfg.AUTHDIRS, sizeof cfg.AUTHDIRS, t.authdirs, strlen(t.authdirs));
    EXPECT_EQ(is_open_volume(&cfg, t.vol.data(), t.vol.size()), t.open);
}

// Entries are whole words between spaces, matched by value: "002" finds the 2 in "1 2 5". "1 2"
// against "12" would catch joined entries, and "12" against "1" a substring match. A word that is
// not all digits, such as "GAMES", "3A" or "1,2", opens nothing but does not hide later entries.
INSTANTIATE_TEST_SUITE_P(
    Volumes, OpenVolume,
    testing::Values(OpenCase{"1 2 5", "2", true}, OpenCase{"1 2 5", "3", false},
                    OpenCase{"1 2 5", "002", true}, OpenCase{"007", "7", true},
                    OpenCase{"7", "007", true}, OpenCase{"1 2", "12", false},
                    OpenCase{"12", "1", false}, OpenCase{"12", "2", false},
                    OpenCase{"0", "000", true}, OpenCase{"  10   20 ", "20", true},
                    OpenCase{"1 2", "", false}, OpenCase{"", "1", false},
                    OpenCase{"GAMES 3", "3", true}, OpenCase{"3A", "3", false},
                    OpenCase{"1,2", "1", false}));

// REDIRECT is left as init_config sets it, and the wanted line has a redirect, so this test also
// relies on that default being on.
TEST(RestoreLine, LongestSettingsFit)
{
    DoorConfig cfg;
    init_config(&cfg);
    // 200 characters overfill each field, so copy_text must cut them: the wanted line keeps 39 of
    // INPATH and OUTPATH and 81 of REDIRFILE.
    std::string in(200, 'i'), out(200, 'o'), redir(200, 'r');
    copy_text(cfg.INPATH, sizeof cfg.INPATH, in.data(), in.size());
    copy_text(cfg.OUTPATH, sizeof cfg.OUTPATH, out.data(), out.size());
    copy_text(cfg.REDIRFILE, sizeof cfg.REDIRFILE, redir.data(), redir.size());
    std::string file(FILENAME_SIZE - 1, 'f');
    // Two bytes less than the full size, so the longest line has to fit with room to spare. Around
    // the file name it takes 190 characters: 14 + 39 + 1 before and at the name, then 1 + 39 + 13
    // + 81 + 2 up to the line end.
    char line[RESTORE_LINE_SIZE - 2];
    size_t len = build_restore_line(&cfg, file.c_str(), "999", line, sizeof line);
    std::string want = "tape restore \\" + std::string(39, 'i') + "\\" + file + " " +
                       std::string(39, 'o') + "\\ /P/V=999 > " + std::string(81, 'r') +
                       "\r\n";
    EXPECT_EQ(std::string(line, len), want);
}

}  // namespace
