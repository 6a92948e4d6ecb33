// SPDX-License-Identifier: BSD-2-Clause
#include "base/hostpath.h"
#include "e2e_util.h"

#include "case_name.h"
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <unistd.h>

namespace {

// Runs resolve_dos_path from inside the scratch directory.
std::string resolved(const ScratchDir &dir, const std::string &dos)
{
    // The working directory belongs to the whole process, so it is saved here and put back before
    // returning, or later tests would run inside a scratch directory.
    char host[HOST_PATH_SIZE];
    char old[HOST_PATH_SIZE];
    EXPECT_NE(getcwd(old, sizeof old), nullptr);
    EXPECT_EQ(chdir(dir.path.c_str()), 0);
    bool ok = resolve_dos_path(dos.c_str(), host, sizeof host);
    EXPECT_EQ(chdir(old), 0);
    // The marker can't be mistaken for any path these tests expect.
    return ok ? std::string(host) : "<too long>";
}

// dos is given relative to the scratch directory, and host is the expected spelling, with the case
// the entries have on disk.
struct PathCase {
    const char *name;
    std::string dos;
    std::string host;
    friend void PrintTo(const PathCase &c, std::ostream *os) { *os << c.name; }
};

class ResolveDosPath : public testing::TestWithParam<PathCase> {};

TEST_P(ResolveDosPath, FindsTheEntry)
{
    ScratchDir dir;
    dir.put("Screens/TapeMenu.bbs", "menu");
    dir.put("Screens/files3.BBS", "3");
    // Two names differing only in case show that an exact match wins over a case-blind one; this
    // needs a case-sensitive file system.
    dir.put("both/a.txt", "lower");
    dir.put("both/A.TXT", "upper");
    // A drive is nothing special on the host, just a directory named "C:".
    dir.put("C:/BBS/RESTORE.BAT", "");
    EXPECT_EQ(resolved(dir, GetParam().dos), GetParam().host);
}

// Parts that exist take their spelling from the disk, and missing ones stay as typed:
// SCREENS\New.Bat gives Screens/New.Bat. Backslashes become slashes either way.
INSTANTIATE_TEST_SUITE_P(
    Paths, ResolveDosPath,
    testing::Values(
        PathCase{"ExactAsWritten", "Screens\\TapeMenu.bbs", "Screens/TapeMenu.bbs"},
        PathCase{"OtherCase", "SCREENS\\TAPEMENU.BBS", "Screens/TapeMenu.bbs"},
        PathCase{"ListingOtherCase", "screens\\FILES3.BBS", "Screens/files3.BBS"},
        PathCase{"ExactMatchWins", "both\\A.TXT", "both/A.TXT"},
        PathCase{"ExactMatchWinsLower", "BOTH\\a.txt", "both/a.txt"},
        PathCase{"DriveIsADirectory", "c:\\bbs\\restore.bat", "C:/BBS/RESTORE.BAT"},
        PathCase{"MissingKeptAsWritten", "SCREENS\\New.Bat", "Screens/New.Bat"},
        PathCase{"MissingDirectory", "Nowhere\\X\\Y", "Nowhere/X/Y"},
        PathCase{"SlashesStay", "Screens/TAPEMENU.BBS", "Screens/TapeMenu.bbs"},
        PathCase{"DotsStay", ".\\screens\\..\\SCREENS\\files3.bbs",
                 "./Screens/../Screens/files3.BBS"}),
    CaseName());

// The scratch path is absolute, so the answer must keep its leading slash while the parts below it
// are still matched case-blind.
TEST(ResolveDosPath, AbsolutePathsStayAbsolute)
{
    ScratchDir dir;
    dir.put("Screens/TapeMenu.bbs", "menu");
    EXPECT_EQ(resolved(dir, dir.path + "\\screens\\TAPEMENU.BBS"),
              dir.path + "/Screens/TapeMenu.bbs");
}

// A path longer than the buffer must be refused, not cut short, as a cut path could name another
// file.
TEST(ResolveDosPath, TooLongIsRefused)
{
    ScratchDir dir;
    EXPECT_EQ(resolved(dir, std::string(HOST_PATH_SIZE + 10, 'a')), "<too long>");
}

TEST(OpenDosRead, DirectoriesAreNotOpened)
{
    ScratchDir dir;
    dir.put("screens/x", "");
    char old[HOST_PATH_SIZE];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    int fd = open_dos_read("SCREENS");
    // A file within the same directory, also spelled in the wrong case, must open: this shows that
    // the -1 for SCREENS comes from its being a directory and not from a failed lookup.
    int file = open_dos_read("SCREENS\\X");
    // Goes back before the checks on the descriptors, so a failure there can't leave the process
    // in the scratch directory.
    EXPECT_EQ(chdir(old), 0);
    EXPECT_EQ(fd, -1);
    EXPECT_GE(file, 0);
    if (file >= 0)
        close(file);
}

}  // namespace
