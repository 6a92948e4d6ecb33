// SPDX-License-Identifier: BSD-2-Clause
// voltriev-check end to end, and the installed tree.
#include "e2e_util.h"
#include "platform/platform.h"

#include <cstdlib>
#include <filesystem>
#include "case_name.h"
#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Standard input is empty, and run.out holds standard output only; tests that need the error text
// send it to a file.
DoorRun run_check(const ScratchDir &dir, const std::vector<std::string> &args)
{
    return run_program(VOLTRIEV_CHECK_BIN, dir, args, "");
}

std::string config_with(int line, const std::string &value)
{
    std::vector<std::string> lines = {"Night Owl", "Jo Sysop", "", "C:\\RESTORE",
                                      "BBS\\FILES", "RESTORE.BAT", "screens", "", "",
                                      "1 2", "Y", "NUL"};
    lines[static_cast<size_t>(line - 1)] = value;
    return config_lines(lines);
}

// A board that needs nothing: a menu, a listing per AUTHDIRS word.
void good_board(const ScratchDir &dir, const std::string &config)
{
    dir.put("door.cfg", config);
    dir.put("screens/TAPEMENU.BBS", "menu\n");
    dir.put("screens/FILES1.BBS", "one\n");
    // Lower case on purpose: the check has to find this as the listing of word 2, and reports it
    // under its name on disk.
    dir.put("screens/files2.bbs", "two\n");
}

// A configuration with the verdict expected of it. The rest of the board stays as good_board lays
// it out, so a problem comes from the configuration alone, or from its no longer fitting those
// files.
struct CheckCase {
    const char *name;
    // The whole text of door.cfg rather than one value, so that a case can also vary line ends and
    // the number of lines.
    std::string config;
    // 0 when the report holds nothing but information, 1 when something needs attention. Status 2,
    // for a check that could not be made, is tested separately further down.
    int status;
    std::vector<std::string> said;  // each must appear in the report
    friend void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }
};

class Check : public testing::TestWithParam<CheckCase> {};

TEST_P(Check, NamesEveryProblem)
{
    const CheckCase &t = GetParam();
    ScratchDir dir;
    good_board(dir, t.config);
    DoorRun run = run_check(dir, {"door.cfg"});
    EXPECT_EQ(run.status, t.status) << run.out;
    // Each fragment may stand anywhere in the report; neither their order nor further findings are
    // checked.
    for (const std::string &s : t.said)
        EXPECT_NE(run.out.find(s), std::string::npos) << "missing: " << s << "\n" << run.out;
    // It reads only: no batch file appears.
    EXPECT_FALSE(dir.has("RESTORE.BAT"));
    // Each note once, however many lines it is true of.
    EXPECT_EQ(run.out.find("LF alone"), run.out.rfind("LF alone")) << run.out;
}

// Some cases traced: 45 letters in OUTPATH are cut to 39. AUTHDIRS "12" opens FILES1.BBS and
// files2.bbs as parts of a word, while word 12 itself has no listing. For the name length, a
// restore line with these settings and volume 999 takes 51 characters besides the name, and 127 -
// 51 = 76. Notes about LF ends or extra lines leave the status at 0. The literal with \x7f is
// split because the F of FILES would otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Configs, Check,
    testing::Values(
        CheckCase{"Clean", config_with(1, "Night Owl"), 0,
                  {"Nothing needs attention.", "FILES1.BBS", "answer \"1\"",
                   "opened by AUTHDIRS", "files2.bbs",
                   "tape restore \\BBS\\FILES\\GAME.ZIP C:\\RESTORE\\ /P/V=1 > NUL",
                   "the first request creates it"}},
        CheckCase{"CutValue", config_with(4, std::string(45, 'O')), 1,
                  {"cut to 39 characters (the line holds 45)", "1 thing needs attention"}},
        CheckCase{"MissingScreens", config_with(7, "nowhere"), 1,
                  {"the menu cannot be opened", "not a directory on this host",
                   "AUTHDIRS word \"1\" has no listing nowhere\\FILES1.BBS"}},
        CheckCase{"MissingBatchFolder", config_with(6, "NOWHERE\\RESTORE.BAT"), 1,
                  {"its folder NOWHERE does not exist (No such file or directory): every "
                   "request would be lost"}},
        CheckCase{"SubstringOpening", config_with(10, "12"), 1,
                  {"opened only as part of a longer word of AUTHDIRS",
                   "AUTHDIRS word \"12\" has no listing screens\\FILES12.BBS"}},
        CheckCase{"WordWithoutListing", config_with(10, "1 2 5"), 1,
                  {"AUTHDIRS word \"5\" has no listing screens\\FILES5.BBS"}},
        CheckCase{"FewerLines", config_lines({"B", "S", "", "O", "I", "R.BAT", "screens"}),
                  1, {"not in the file: keeps its initial content"}},
        CheckCase{"LfLineEnds", "B\nS\n\nO\nI\nR.BAT\nscreens\n\n\n1 2\nY\nNUL\n", 0,
                  {"the lines end with LF alone, not CR LF; the door takes them the same",
                   "Nothing needs attention."}},
        CheckCase{"SomeLinesLfAlone", "B\r\nS\n\r\nO\r\nI\r\nR.BAT\nscreens\r\n\r\n\r\n1 2\r\nY\r\nNUL\r\n", 0,
                  {"lines 2, 6 end with LF alone, not CR LF; the door takes them the same"}},
        CheckCase{"OutpathWithTrailingBackslash", config_with(4, "C:\\RESTORE\\"), 1,
                  {"OUTPATH ends with a backslash"}},
        CheckCase{"InpathWithLeadingBackslash", config_with(5, "\\BBS\\FILES"), 1,
                  {"INPATH starts or ends with a backslash"}},
        CheckCase{"InpathWithTrailingBackslash", config_with(5, "BBS\\"), 1,
                  {"INPATH starts or ends with a backslash"}},
        CheckCase{"LowerCaseRedirect", config_with(11, "y"), 1,
                  {"REDIRECT holds a lower-case y only"}},
        CheckCase{"WorkingDirectoryNamed", config_with(1, "B"), 0,
                  {"Relative paths are resolved from the working directory /"}},
        CheckCase{"ControlBytesShownEscaped", config_with(1, "A\x1b[2J\x07"), 0,
                  {"\"A\\x1B[2J\\x07\""}},
        CheckCase{"ExtraLines", config_with(1, "B") + "more\r\nmore\r\n", 0,
                  {"lines 13 to 14 are ignored"}},
        CheckCase{"NamesFitTheDosLine", config_with(1, "B"), 0,
                  {"names of up to 76 characters fit"}},
        CheckCase{"LongSettingsLeaveNoRoomForNames", config_with(12, std::string(81, 'R')),
                  1, {"even a DOS 8.3 name (12 characters) on volume 999"}},
        // Settings that make every restore line do something else.
        CheckCase{"OutpathJoinsACommand", config_with(4, "C:\\RESTORE&DEL"), 1,
                  {"OUTPATH holds & or |, which joins another command to it"}},
        CheckCase{"InpathBlank", config_with(5, "BBS FILES"), 1,
                  {"INPATH holds a blank, which splits the path into two arguments"}},
        CheckCase{"RedirfilePipes", config_with(12, "NUL|DEL"), 1,
                  {"REDIRFILE holds & or |, which joins another command to it"}},
        CheckCase{"RedirfileRedirects", config_with(12, "A>C:\\AUTOEXEC.BAT"), 1,
                  {"REDIRFILE holds < or >, which redirects it"}},
        CheckCase{"InpathVariable", config_with(5, "%PATH%"), 1,
                  {"INPATH holds %, which DOS replaces by a variable"}},
        CheckCase{"InpathQuote", config_with(5, "BBS\"FILES"), 1,
                  {"INPATH holds a double quote"}},
        CheckCase{"RedirfileCtrlZ", config_with(12, "NUL\x1a"), 1,
                  {"REDIRFILE holds a Ctrl-Z, where DOS stops reading the batch file"}},
        CheckCase{"OutpathControlByte", config_with(4, "C:\x07"), 1,
                  {"OUTPATH holds a control byte"}},
        CheckCase{"InpathDelByte", config_with(5, "BBS\x7f" "FILES"), 1,
                  {"INPATH holds a control byte"}},
        CheckCase{"InpathHighByte", config_with(5, "BBS\x82"), 1,
                  {"INPATH holds a byte above 127"}},
        CheckCase{"RedirectWithoutFile", config_with(12, ""), 1,
                  {"REDIRECT is on but REDIRFILE is empty"}}),
    CaseName());

// One setting that collides with the restore run's files, and the words both programs must use for
// it. The check puts "! " before them, which the test adds itself.
struct RunFileCase {
    const char *name;
    int line;           // 4 OUTPATH, 12 REDIRFILE
    std::string value;
    std::string said;   // in the check's ! line and in the run's refusal
    friend void PrintTo(const RunFileCase &c, std::ostream *os) { *os << c.name; }
};

// Used by the parameterised test only; the plain test of the same suite name further down builds
// its own board.
class RunFiles : public testing::TestWithParam<RunFileCase> {};

// A REDIRFILE or an OUTPATH that DOS, inside the restore run, reads as one
// of the run's own files, the tape utility or the batch file: the check
// names it and exits 1, and voltriev-run refuses with nothing taken.
TEST_P(RunFiles, CheckAndRunRefuse)
{
    const RunFileCase &t = GetParam();
    ScratchDir dir;
    std::vector<std::string> lines = {"Night Owl", "Jo Sysop", "", "C:\\RESTORE",
                                      "BBS\\FILES", "C:\\QUEUE\\RESTORE.BAT", "screens", "",
                                      "", "1", "Y", "NUL"};
    lines[static_cast<size_t>(t.line - 1)] = t.value;
    good_board(dir, config_lines(lines));
    fs::create_directory_symlink("c", dir.path + "/C:");
    dir.put("c/TAPE/TAPE.COM", "\xc3");
    dir.put("c/DONE/keep", "");  // as the first run leaves it
    const std::string queued = "tape restore \\BBS\\FILES\\A.ZIP " + lines[3] +
                               "\\ /P/V=1 > " + lines[11] + "\r\n";
    dir.put("c/QUEUE/RESTORE.BAT", queued);
    DoorRun check = run_check(dir, {"door.cfg"});
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_NE(check.out.find("! " + t.said), std::string::npos) << check.out;
    RunOptions opts;
    opts.stderr_file = "err";
    DoorRun run = run_program(VOLTRIEV_RUN_BIN, dir, {"door.cfg", dir.path + "/c"}, "", opts);
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(dir.get("err").find(t.said), std::string::npos) << dir.get("err");
    EXPECT_NE(dir.get("err").find("nothing was taken"), std::string::npos) << dir.get("err");
    EXPECT_EQ(dir.get("c/QUEUE/RESTORE.BAT"), queued);
    EXPECT_FALSE(dir.has("c/RUN.BAT"));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, RunFiles,
    testing::Values(
        RunFileCase{"RunBat", 12, "C:\\RUN.BAT", "REDIRFILE names C:\\RUN.BAT, a file of the restore run"},
        RunFileCase{"RelativeLowerCase", 12, "run.bat", "REDIRFILE names C:\\RUN.BAT,"},
        RunFileCase{"DriveRelative", 12, "C:RUN.RES", "REDIRFILE names C:\\RUN.RES,"},
        RunFileCase{"RootedWithoutDrive", 12, "\\RUN.LOG", "REDIRFILE names C:\\RUN.LOG,"},
        RunFileCase{"DotsFolded", 12, "C:\\TAPE\\..\\.\\RUN.LCK", "REDIRFILE names C:\\RUN.LCK,"},
        RunFileCase{"CutToEightThree", 12, "C:\\RUN.ORGANIZE", "REDIRFILE names C:\\RUN.ORG,"},
        RunFileCase{"Slashes", 12, "C:/TAPE/tape.com", "REDIRFILE names C:\\TAPE\\TAPE.COM, the tape utility"},
        RunFileCase{"TapeExe", 12, "\\TAPE\\TAPE.EXE", "REDIRFILE names C:\\TAPE\\TAPE.EXE, the tape utility"},
        RunFileCase{"BatchFile", 12, "C:\\QUEUE\\RESTORE.BATCH", "REDIRFILE names C:\\QUEUE\\RESTORE.BAT, the batch file"},
        RunFileCase{"OutpathRoot", 4, "C:", "OUTPATH names C:\\, the folder of the restore run's own files"},
        RunFileCase{"OutpathBackslash", 4, "\\", "OUTPATH names C:\\,"},
        RunFileCase{"OutpathEmpty", 4, "", "OUTPATH names C:\\,"},
        RunFileCase{"OutpathDot", 4, "C:\\.", "OUTPATH names C:\\,"},
        RunFileCase{"OutpathTape", 4, "c:\\tape", "OUTPATH names C:\\TAPE, the tape utility's folder"},
        RunFileCase{"OutpathBatchFolder", 4, "C:\\QUEUE\\SUB\\..", "OUTPATH names C:\\QUEUE, the batch file's folder"},
        // A batch file where the run runs, writes or keeps its own files.
        RunFileCase{"BatchInTheRoot", 6, "C:\\RESTORE.BAT",
                    "BATCH is in C:\\, the folder of the restore run's own files"},
        RunFileCase{"BatchInTheTapeFolder", 6, "c:\\tape\\RESTORE.BAT",
                    "BATCH is in C:\\TAPE, the tape utility's folder"},
        RunFileCase{"BatchInDone", 6, "C:\\DONE\\RESTORE.BAT",
                    "BATCH is in C:\\DONE, where the restore run keeps its finished runs"},
        // What DOS reads as more than a path is refused by both.
        RunFileCase{"RedirfileWithABlank", 12, "NUL >C:\\RUNMARK.COM",
                    "REDIRFILE holds a blank, which splits the path into two arguments"},
        RunFileCase{"OutpathJoinsACommand", 4, "C:\\RESTORE&DEL", "OUTPATH holds & or |"}),
    CaseName());

// A REDIRFILE that reaches the batch file only as the host resolves the
// drive folder (C:\QUEUE on DOS, the same host file as the batch file):
// voltriev-run compares host paths too.
TEST(RunFiles, RunComparesHostPaths)
{
    ScratchDir dir;
    good_board(dir, config_lines({"Night Owl", "Jo Sysop", "", "C:\\RESTORE", "BBS\\FILES",
                                  "Q\\RESTORE.BAT", "screens", "", "", "1", "Y",
                                  "C:\\QUEUE\\RESTORE.BAT"}));
    dir.put("c/TAPE/TAPE.COM", "\xc3");
    dir.put("c/QUEUE/RESTORE.BAT", "");
    // The batch file Q\RESTORE.BAT thus lies at c/QUEUE/RESTORE.BAT, which is also where
    // C:\QUEUE\RESTORE.BAT leads once c is the drive. The two DOS names differ, so comparing names
    // alone would find no clash.
    fs::create_directory_symlink("c/QUEUE", dir.path + "/Q");
    RunOptions opts;
    opts.stderr_file = "err";
    DoorRun run = run_program(VOLTRIEV_RUN_BIN, dir, {"door.cfg", dir.path + "/c"}, "", opts);
    EXPECT_EQ(run.status, 2) << run.out;
    // The wording without a path belongs to the comparison of host files; a clash of names quotes
    // the full DOS name first.
    EXPECT_NE(dir.get("err").find("REDIRFILE names the batch file"), std::string::npos)
        << dir.get("err");
}

// Which volumes callers may ask for: without the door's option every one,
// said as information only; with it, the number words of AUTHDIRS.
TEST(Check, VolumesOpenToRequests)
{
    ScratchDir dir;
    good_board(dir, config_with(10, "1 2"));
    DoorRun plain = run_check(dir, {"door.cfg"});
    EXPECT_EQ(plain.status, 0) << plain.out;
    EXPECT_NE(plain.out.find("Volumes open to requests\n  every volume number (and none): "
                             "AUTHDIRS limits only which listings may be read"),
              std::string::npos)
        << plain.out;
    DoorRun only = run_check(dir, {"--only-open-volumes", "door.cfg"});
    EXPECT_EQ(only.status, 0) << only.out;
    EXPECT_NE(only.out.find("Volumes open to requests\n  1 2 (compared as numbers"),
              std::string::npos)
        << only.out;
    // Words as the door splits them: at blanks only, so "1,2" is one word
    // and no number, for the check as for the door, which refuses volume 1.
    for (const char *authdirs : {"GAMES", "1,2"}) {
        good_board(dir, config_with(10, authdirs));
        dir.put("screens/FILESGAMES.BBS", "games\n");
        DoorRun none = run_check(dir, {"--only-open-volumes", "door.cfg"});
        EXPECT_EQ(none.status, 1) << none.out;
        EXPECT_NE(none.out.find("! no word of AUTHDIRS is a volume number"), std::string::npos)
            << authdirs << none.out;
    }
    DoorRun door = run_voltriev(dir, {"--only-open-volumes", "door.cfg"}, "\r\nA.ZIP\r\n1\r\n\r\n");
    EXPECT_EQ(door.out.find("will be restored"), std::string::npos) << door.out;
}

// The batch file's folder and, with --log, the log's are named with
// their file system as the system tells it, in either form of the option;
// on a disk of this machine nothing needs attention.
TEST(Check, NamesTheFileSystems)
{
    ScratchDir dir;
    good_board(dir, config_with(10, "1 2"));
    OsFsInfo info;
    ASSERT_TRUE(os_fs_info(dir.path.c_str(), &info));
    if (info.kind != OS_FS_LOCAL)
        GTEST_SKIP() << "the scratch folder is on a shared file system (" << info.type << ")";
    std::string on = std::string("              on a disk of this machine (") + info.type +
                     ", mounted on " + info.dir + ")\n";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--log", "req.log", "door.cfg"},
          std::vector<std::string>{"--log=req.log", "door.cfg"}}) {
        DoorRun run = run_check(dir, args);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("does not exist yet; the first request creates it in .\n" + on),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("Request log req.log\n" + on), std::string::npos) << run.out;
    }
    DoorRun missing = run_check(dir, {"--log", "door.cfg"});
    EXPECT_EQ(missing.status, 2) << missing.out;
}

// With --find, each open volume's listing is counted, or said to be
// missing; none at all needs attention. --only-listed needs --find.
TEST(Check, ListingsSearched)
{
    ScratchDir dir;
    good_board(dir, config_with(10, "1 2 7"));
    // The last line has no line end and still counts: three lines, not two.
    dir.put("screens/FILES1.BBS", "A.ZIP\nB.ZIP\nC.ZIP");
    dir.put("screens/FILES2.BBS", "D.ZIP\n");
    DoorRun run = run_check(dir, {"--find", "--only-listed", "door.cfg"});
    // The status is left unchecked here, since word 7 without a listing already needs attention.
    EXPECT_NE(run.out.find("Listings searched by --find (requests only for what they list)\n"
                           "  volume 1: 3 lines\n  volume 2: 1 line\n"
                           "  volume 7: no listing, not searched\n"),
              std::string::npos)
        << run.out;
    // Puts back the one-line listings over those above, but neither belongs to volume 8, so
    // nothing is left to search.
    good_board(dir, config_with(10, "8"));
    DoorRun none = run_check(dir, {"--find", "door.cfg"});
    EXPECT_EQ(none.status, 1) << none.out;
    EXPECT_NE(none.out.find("! no open volume has a listing"), std::string::npos) << none.out;
    // A wrong combination of options is a usage error with status 2, not a finding about the
    // board.
    EXPECT_EQ(run_check(dir, {"--only-listed", "door.cfg"}).status, 2);
}

// Every tool answers --help with its usage and --version with its name
// and version, on standard output, with status 0.
TEST(Tools, HelpAndVersion)
{
    ScratchDir dir;
    for (const auto &[bin, name] : PROGRAMS) {
        DoorRun help = run_program(bin, dir, {"--help"}, "");
        EXPECT_EQ(help.status, 0) << name;
        EXPECT_EQ(help.out.rfind(std::string("usage: ") + name + " ", 0), 0u) << help.out;
        DoorRun version = run_program(bin, dir, {"--version"}, "");
        EXPECT_EQ(version.status, 0) << name;
        EXPECT_EQ(version.out, std::string(name) + " 1.00\n");
    }
}

TEST(Check, UnreadableConfiguration)
{
    ScratchDir dir;
    DoorRun missing = run_check(dir, {"none.cfg"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");  // the reason goes to standard error
    // Putting a file inside it creates cfgdir as a folder, and a folder given as the configuration
    // must fail just as an absent file does.
    dir.put("cfgdir/x", "");
    EXPECT_EQ(run_check(dir, {"cfgdir"}).status, 2);
    DoorRun usage = run_check(dir, {});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.out, "");  // usage goes to standard error
}

// Errors, and a report that cannot be written, end with status 2 and the
// reason on standard error.
TEST(Check, ErrorsGoToStandardError)
{
    ScratchDir dir;
    // The last case needs a configuration that can be read, so that the full device is the only
    // thing left to fail.
    fs::copy(VOLTRIEV_SOURCE_DIR "/examples", dir.path + "/examples",
             fs::copy_options::recursive);
    // The args are pasted unquoted into a shell command, which is how one case can carry a
    // redirection. The err text must match the whole of standard error.
    struct Case {
        std::string args, err;
    } cases[] = {
        {"none.cfg", "voltriev-check: cannot read none.cfg: No such file or directory\n"},
        {std::string(5000, 'a'), "voltriev-check: cannot read " + std::string(5000, 'a') +
                                         ": File name too long\n"},
        {"examples/voltriev.cfg >/dev/full",
         "voltriev-check: cannot write the report: No space left on device\n"},
    };
    // A name of 5000 letters is beyond what the system accepts, so opening it fails with a reason
    // of its own. Writes to /dev/full fail as on a full disk, and the check has to notice that
    // instead of ending with the status of its findings.
    for (const Case &c : cases) {
        std::string cmd = "cd '" + dir.path + "' && '" VOLTRIEV_CHECK_BIN "' " + c.args +
                          " 2>err";
        // The shell passes on the status of its last command, which is the check. The message
        // shows 40 characters of args at most, to keep the long name out of it.
        EXPECT_EQ(WEXITSTATUS(system(cmd.c_str())), 2) << c.args.substr(0, 40);
        EXPECT_EQ(dir.get("err"), c.err);
    }
}

// What cannot be opened or created is named with the reason, owner and
// group by name, and mode.
TEST(Check, NamesWhyAFileCannotBeUsed)
{
    // Root is needed to start the check as another user, and that user is needed because root may
    // write to a folder whatever its mode says.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to check as another user";
    ScratchDir dir;
    good_board(dir, config_with(6, "locked\\RESTORE.BAT"));
    dir.put("locked/x", "");
    // Readable and searchable but writable by nobody: the folder is found, and only creating
    // RESTORE.BAT in it fails.
    chmod((dir.path + "/locked").c_str(), 0555);
    std::filesystem::remove(dir.path + "/screens/FILES1.BBS");
    // A FIFO takes the place of the listing. Opening one for reading normally waits for a writer,
    // so the check has to look at the file type instead of just opening it. Mode 0644 lets anyone
    // read it, which leaves its type as the reason.
    ASSERT_EQ(mkfifo((dir.path + "/screens/FILES1.BBS").c_str(), 0644), 0);
    // The other user must be able to enter the scratch folder and read the configuration, or the
    // check would stop before it reaches the two prepared problems.
    chmod(dir.path.c_str(), 0755);
    chmod((dir.path + "/door.cfg").c_str(), 0644);
    DoorRun run = run_program(VOLTRIEV_CHECK_BIN, dir, {"door.cfg"}, "", {.as_nobody = true});
    EXPECT_EQ(run.status, 1);
    // Owner and group are root because the test itself, running as root, created the folder.
    EXPECT_NE(run.out.find("cannot be created in its folder locked (Permission denied; owner "
                           "root, group root, mode 0555)"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("cannot be read (not a regular file"), std::string::npos) << run.out;
}

TEST(Check, SampleBoardNeedsNothing)
{
    ScratchDir dir;
    fs::copy(VOLTRIEV_SOURCE_DIR "/examples", dir.path + "/examples",
             fs::copy_options::recursive);
    DoorRun run = run_check(dir, {"examples/voltriev.cfg"});
    EXPECT_EQ(run.status, 0) << run.out;
    // A listing that no word of AUTHDIRS opens is reported as such but is no problem: the status
    // above stays 0.
    EXPECT_NE(run.out.find("FILES3.BBS             answer \"3\"            not in AUTHDIRS"),
              std::string::npos)
        << run.out;
}

// The guide's worked example, step by step, on a copy of the sample
// board: the commands as the guide gives them, the keys as it says to
// press them, and what it says comes of them.
TEST(Guide, WorkedExample)
{
    auto read_file = [](const char *path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string guide = read_file(VOLTRIEV_SOURCE_DIR "/docs/sysop.md");
    for (const char *step :
         {"build-door/voltriev-check examples/voltriev.cfg\n",
          "build-door/voltriev examples/voltriev.cfg\n",
          "build-door/voltriev-queue examples/voltriev.cfg\n",
          "build-door/voltriev-run --plan examples/voltriev.cfg build-door/sample-c\n",
          "build-door/voltriev-run examples/voltriev.cfg build-door/sample-c\n",
          "prints `[1/1] volume 1: ROGUE.ZIP restored` and `1 restored,\n0 failed.`",
          "build-door/voltriev-queue --take 'examples\\scratch\\RUN.BAT' examples/voltriev.cfg\n",
          "stops twice: after its 23rd\nline, and at its end",
          "cmake -S . -B build-door -DVOLTRIEV_TESTS=OFF && cmake --build build-door -j4"})
        EXPECT_NE(guide.find(step), std::string::npos) << "the guide lacks: " << step;
    std::string readme = read_file(VOLTRIEV_SOURCE_DIR "/README.md");
    EXPECT_NE(readme.find("cmake -S . -B build-door -DVOLTRIEV_TESTS=OFF && cmake --build "
                          "build-door -j4"),
              std::string::npos);

    ScratchDir dir;
    fs::copy(VOLTRIEV_SOURCE_DIR "/examples", dir.path + "/examples",
             fs::copy_options::recursive);
    fs::remove(dir.path + "/examples/scratch/RESTORE.BAT");
    DoorRun check = run_program(VOLTRIEV_CHECK_BIN, dir, {"examples/voltriev.cfg"}, "");
    EXPECT_NE(check.out.find("Nothing needs attention."), std::string::npos) << check.out;
    // 1, RETURN at each of the listing's two pauses, RETURN at the menu,
    // the request, RETURN on an empty file name.
    DoorRun door = run_voltriev(dir, {"examples/voltriev.cfg"},
                                "1\r\n\r\n\r\n\r\nROGUE.ZIP\r\n1\r\n\r\n");
    EXPECT_NE(door.out.find("will be restored."), std::string::npos) << door.out;
    EXPECT_EQ(dir.get("examples/scratch/RESTORE.BAT"),
              "tape restore \\BBS\\FILES\\ROGUE.ZIP C:\\RESTORE\\ /P/V=1 > NUL\r\n");
    DoorRun queue = run_program(VOLTRIEV_QUEUE_BIN, dir, {"examples/voltriev.cfg"}, "");
    EXPECT_NE(queue.out.find("volume 1: 1 request\n  line     1  ROGUE.ZIP\n"), std::string::npos)
        << queue.out;
    // The sample's drive C:, as the build made it, then the plan and the
    // run on it; the stand-in tape utility restores nothing.
    fs::copy(VOLTRIEV_BUILD_DIR "/sample-c", dir.path + "/sample-c", fs::copy_options::recursive);
    bool standin = dir.has("sample-c/TAPE/TAPE.COM");
    DoorRun plan = run_program(VOLTRIEV_RUN_BIN, dir,
                               {"--plan", "examples/voltriev.cfg", "sample-c"}, "");
    EXPECT_EQ(plan.status, standin ? 0 : 2) << plan.out;
    EXPECT_EQ(plan.out.find("\n! ") != std::string::npos, !standin) << plan.out;
    EXPECT_NE(plan.out.find("volume 1: 1 request\n  line     1  ROGUE.ZIP\n"), std::string::npos)
        << plan.out;
    if (standin && system("command -v dosbox >/dev/null 2>&1") == 0) {
        DoorRun real = run_program(VOLTRIEV_RUN_BIN, dir, {"examples/voltriev.cfg", "sample-c"},
                                   "", {.env = {"HOME=" + dir.path}});
        EXPECT_EQ(real.status, 0) << real.out;
        EXPECT_NE(real.out.find("[1/1] volume 1: ROGUE.ZIP restored\n"), std::string::npos)
            << real.out;
        EXPECT_NE(real.out.find("\n1 restored, 0 failed.\n"), std::string::npos) << real.out;
        EXPECT_TRUE(dir.has("sample-c/RUN.ORG") || fs::exists(dir.path + "/sample-c/DONE"));
        EXPECT_FALSE(dir.has("examples/scratch/RESTORE.BAT"));
        (void)run_voltriev(dir, {"examples/voltriev.cfg"}, "\r\nROGUE.ZIP\r\n1\r\n\r\n");
    }
    DoorRun take = run_program(VOLTRIEV_QUEUE_BIN, dir,
                               {"--take", "examples\\scratch\\RUN.BAT", "examples/voltriev.cfg"}, "");
    EXPECT_NE(take.out.find("  volume 1: 1 file\n"), std::string::npos) << take.out;
    EXPECT_TRUE(dir.has("examples/scratch/RUN.ORG"));
    EXPECT_TRUE(dir.has("examples/scratch/RUN.BAT"));
}

// The sample's menu draws its frame in CP437: the bytes as they stand,
// and as UTF-8 with --charset utf-8, so that the option shows its work.
TEST(Sample, MenuFrameInEitherCharset)
{
    ScratchDir dir;
    fs::copy(VOLTRIEV_SOURCE_DIR "/examples", dir.path + "/examples", fs::copy_options::recursive);
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"examples/voltriev.cfg"}, "  \xc9\xcd"},
        {{"--charset", "utf-8", "examples/voltriev.cfg"}, "  \xe2\x95\x94\xe2\x95\x90"},
    };
    for (const auto &[args, frame] : cases) {
        DoorRun run = run_voltriev(dir, args, "\r\n\r\n");
        EXPECT_NE(run.out.find(frame), std::string::npos) << args[0] << run.out;
    }
}

TEST(Install, PutsEveryFileInPlace)
{
    ScratchDir dir;
    std::string cmd = "DESTDIR='" + dir.path + "/dest' cmake --install '" VOLTRIEV_BUILD_DIR
                      "' --prefix /opt/voltriev >'" + dir.path + "/install.log' 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << dir.get("install.log");
    std::string root = "dest/opt/voltriev/";
    for (const char *f : {"bin/voltriev", "bin/voltriev-check", "bin/voltriev-queue",
                          "bin/voltriev-run", "share/man/man1/voltriev.1.gz",
                          "share/man/man1/voltriev-check.1.gz",
                          "share/man/man1/voltriev-queue.1.gz",
                          "share/man/man1/voltriev-run.1.gz", "share/doc/voltriev/sysop.md",
                          "share/voltriev/examples/scratch/README.TXT",
                          "share/voltriev/examples/voltriev.cfg",
                          "share/voltriev/examples/screens/TAPEMENU.BBS",
                          "share/voltriev/examples/screens/FILES1.BBS"})
        EXPECT_TRUE(dir.has(root + f)) << f;
    EXPECT_TRUE(fs::is_directory(dir.path + "/" + root + "share/voltriev/examples/scratch"));
    struct stat st;
    ASSERT_EQ(stat((dir.path + "/" + root + "bin/voltriev").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    // The manual names the sample and the guide under the prefix given to
    // the install, not the one the build was configured with.
    std::string page = "zcat '" + dir.path + "/" + root + "share/man/man1/voltriev.1.gz' >'" +
                       dir.path + "/voltriev.1'";
    ASSERT_EQ(system(page.c_str()), 0);
    std::string text = dir.get("voltriev.1");
    EXPECT_NE(text.find("/opt/voltriev/share/voltriev/examples"), std::string::npos) << text;
    EXPECT_NE(text.find("/opt/voltriev/share/doc/voltriev/sysop.md"), std::string::npos);
    EXPECT_EQ(text.find("/usr/local/"), std::string::npos);

    if (system("command -v groff >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "groff is not installed; the manual pages were not rendered";
    for (const char *page : {"voltriev.1", "voltriev-check.1", "voltriev-queue.1", "voltriev-run.1"}) {
        std::string render = "zcat '" + dir.path + "/" + root + "share/man/man1/" + page +
                             ".gz' | groff -ww -z -t -man >'" + dir.path + "/groff.log' 2>&1";
        EXPECT_EQ(system(render.c_str()), 0) << page;
        EXPECT_EQ(dir.get("groff.log"), "") << page;
    }
}

}  // namespace
