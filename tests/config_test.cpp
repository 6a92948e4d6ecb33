// SPDX-License-Identifier: BSD-2-Clause
#include "base/config.h"
#include "e2e_util.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>
#include "case_name.h"
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

// Loads a configuration made of bytes into a freshly initialised record.
DoorConfig load_bytes(const std::string &bytes)
{
    DoorConfig cfg;
    init_config(&cfg);
    FILE *f = tmpfile();
    fwrite(bytes.data(), 1, bytes.size(), f);
    // load_config reads the descriptor, not the stream, so the buffered bytes must reach the file
    // and its offset must go back to 0. Without that it would start at the wrong place or find
    // nothing.
    fflush(f);
    rewind(f);
    load_config(fileno(f), &cfg);
    // Closes the descriptor as well, and the temporary file goes with it.
    fclose(f);
    return cfg;
}

// The values of BBS, SYSOP, OUTPATH, INPATH, BATCH, SCREENS, AUTHDIRS,
// REDIRECT, REDIRFILE and MENUPATH, in this order.
using Fields = std::vector<std::string>;

// The fields of c as the settings table finds them.
Fields fields_of(const DoorConfig &c)
{
    Fields got;
    for (const ConfigSetting &s : CONFIG_SETTINGS)
        got.push_back(setting_field(&c, &s));
    // MENUPATH has a setting of its own outside the table, so the loop misses it and it is added
    // last, matching the order of Fields.
    got.push_back(setting_field(&c, &MENUPATH_SETTING));
    return got;
}

void expect_fields(const Fields &got, const Fields &want)
{
    EXPECT_EQ(got, want);
}

// The table names every field of the record once, at its own place.
TEST(ConfigSettings, CoverTheRecord)
{
    DoorConfig c;
    init_config(&c);
    // These compare addresses, not text: the setting must lead to that very member of c.
    EXPECT_EQ(setting_field(&c, &CONFIG_SETTINGS[0]), c.BBS);
    EXPECT_EQ(setting_field(&c, &CONFIG_SETTINGS[6]), c.AUTHDIRS);
    EXPECT_EQ(setting_field(&c, &MENUPATH_SETTING), c.MENUPATH);
    // Adding up the sizes catches what the spot checks above cannot: a member added to DoorConfig
    // without a table entry makes sizeof larger than the total.
    size_t total = MENUPATH_SETTING.size;
    for (const ConfigSetting &s : CONFIG_SETTINGS)
        total += s.size;
    EXPECT_EQ(total, sizeof(DoorConfig));
    EXPECT_EQ(setting_of_line(3), nullptr);
    EXPECT_STREQ(setting_of_line(12)->name, "REDIRFILE");
}

// A configuration whose reading fails is not taken for a short one.
TEST(LoadConfig, ReadErrorIsReported)
{
    DoorConfig c;
    init_config(&c);
    // A directory opens read-only without trouble, but read() on it fails, which gives a real read
    // error rather than an end of file.
    int fd = open(".", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(load_config(fd, &c));
    close(fd);
}

// What init_config leaves: most fields hold their own name, so a field that was not loaded is easy
// to tell in a failure.
const Fields INITIAL = {"BBS",     "SYSOP", "OUTPATH", "INPATH", "BATCH",
                        "SCREENS", "1",     "Y",       "X",      "MENUPATH"};

const std::string TWELVE =
    "Night Owl\r\nJo Sysop\r\nres\r\nC:\\RESTORE\r\nBBS\\FILES\r\n"
    "C:\\BBS\\RESTORE.BAT\r\nC:\\BBS\\SCREENS\r\nr8\r\nr9\r\n1 2 5\r\n"
    "Y\r\nNUL\r\n";

const Fields TWELVE_FIELDS = {
    "Night Owl", "Jo Sysop", "C:\\RESTORE", "BBS\\FILES",
    "C:\\BBS\\RESTORE.BAT", "C:\\BBS\\SCREENS", "1 2 5", "Y", "NUL",
    "C:\\BBS\\SCREENS\\TAPEMENU.BBS"};

TEST(LoadConfig, EmptyFileKeepsInitialContents)
{
    expect_fields(fields_of(load_bytes("")), INITIAL);
}

TEST(LoadConfig, TwelveLinesSetEveryField)
{
    expect_fields(fields_of(load_bytes(TWELVE)), TWELVE_FIELDS);
}

TEST(LoadConfig, LinesAfterTheTwelfthChangeNothing)
{
    expect_fields(fields_of(load_bytes(TWELVE + "more\r\nA:\\X\r\n" +
                                       std::string(300, 'z') + "\r\n")),
                  TWELVE_FIELDS);
}

TEST(LoadConfig, SevenLinesLeaveTheRestInitial)
{
    Fields want = {"B", "S", "C:", "IN", "BAT", "C:\\BBS\\SCREENS", "1", "Y",
                   "X", "C:\\BBS\\SCREENS\\TAPEMENU.BBS"};
    expect_fields(
        fields_of(load_bytes("B\r\nS\r\n\r\nC:\r\nIN\r\nBAT\r\nC:\\BBS\\SCREENS\r\n")),
        want);
}

TEST(LoadConfig, EmptyLinesGiveEmptyValues)
{
    // An empty line is not a missing one: it replaces the initial value, so AUTHDIRS goes from 1
    // to nothing.
    DoorConfig c = load_bytes("\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
    EXPECT_STREQ(c.OUTPATH, "");
    EXPECT_STREQ(c.SCREENS, "");
    EXPECT_STREQ(c.MENUPATH, "\\TAPEMENU.BBS");
    EXPECT_STREQ(c.AUTHDIRS, "");
    EXPECT_STREQ(c.REDIRECT, "");
    EXPECT_STREQ(c.REDIRFILE, "");
}

// Lines the plain format does not cover are still taken sensibly.
struct OddLine {
    const char *name;
    std::string bytes;
    std::string outpath;  // line 4
    std::string inpath;   // line 5
    friend void PrintTo(const OddLine &c, std::ostream *os) { *os << c.name; }
};

class LoadConfigOdd : public testing::TestWithParam<OddLine> {};

TEST_P(LoadConfigOdd, TakesTheLine)
{
    const OddLine &t = GetParam();
    DoorConfig c = load_bytes(t.bytes);
    EXPECT_EQ(std::string(c.OUTPATH), t.outpath);
    EXPECT_EQ(std::string(c.INPATH), t.inpath);
}

// A CR is dropped only at the end of a line or of the file. Both paths keep 39 characters, and the
// rest of a longer line is thrown away, not read as the next line.
INSTANTIATE_TEST_SUITE_P(
    Lines, LoadConfigOdd,
    testing::Values(
        OddLine{"LfOnly", "a\nb\nc\nOUT\nIN\n", "OUT", "IN"},
        OddLine{"LastLineWithoutEnd", "a\r\nb\r\nc\r\nOUT\r\nIN", "OUT", "IN"},
        OddLine{"LastLineEndsInCr", "a\r\nb\r\nc\r\nOUT\r\nIN\r", "OUT", "IN"},
        OddLine{"CrInsideStays", "a\r\nb\r\nc\r\nO\rUT\r\nIN\r\n", "O\rUT", "IN"},
        OddLine{"LongLineIsOneLineCutToField",
                "a\r\nb\r\nc\r\n" + std::string(200, 'o') + "\r\nIN\r\n",
                std::string(39, 'o'), "IN"},
        OddLine{"ValueLongerThanFieldIsCut",
                "a\r\nb\r\nc\r\n" + std::string(60, 'p') + "\r\n" +
                    std::string(45, 'q') + "\r\n",
                std::string(39, 'p'), std::string(39, 'q')}),
    CaseName());

TEST(LoadConfig, ZeroByteInsideLineKeepsLaterLinesInPlace)
{
    std::string bytes = B("a\r\nb\r\nc\r\nO\0UT\r\nIN\r\n");
    DoorConfig c = load_bytes(bytes);
    EXPECT_STREQ(c.OUTPATH, "O");
    EXPECT_STREQ(c.INPATH, "IN");
}

TEST(LoadConfig, LongestFieldsFillTheirBuffers)
{
    std::string bytes;
    for (int i = 1; i <= 12; i++)
        bytes += std::string(120, static_cast<char>('a' + i)) + "\r\n";
    DoorConfig c = load_bytes(bytes);
    EXPECT_EQ(std::string(c.BBS), std::string(41, 'b'));
    EXPECT_EQ(std::string(c.SCREENS), std::string(41, 'h'));
    EXPECT_EQ(std::string(c.AUTHDIRS), std::string(81, 'k'));
    EXPECT_EQ(std::string(c.REDIRECT), std::string(3, 'l'));
    EXPECT_EQ(std::string(c.REDIRFILE), std::string(81, 'm'));
    // The longest SCREENS, 41 characters, and the 13 of the added name must fit uncut: 54 in all.
    EXPECT_EQ(std::string(c.MENUPATH), std::string(41, 'h') + "\\TAPEMENU.BBS");
}

}  // namespace
