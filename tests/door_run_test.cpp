// SPDX-License-Identifier: BSD-2-Clause
// The door run end to end, as a board starts it.
#include "e2e_util.h"

#include "case_name.h"
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Spelled out here instead of being shared with the door, so a change of one byte in the message
// fails the tests. Like the door's other dialogue texts it ends its lines with CR LF.
const std::string USAGE_OUT =
    "Usage: VOLTRIEV <filename>\r\n\r\nFilename must include path and point to "
    "the config file.\r\n";
const std::string WILDCARD_OUT = "\r\nWildcard characters are not allowed!\r\n";
const std::string NAME_REFUSED_OUT = "\r\nOnly plain file names are allowed!\r\n";
const std::string VOL_REFUSED_OUT = "\r\nVolume number must be up to 3 digits!\r\n";

// The output of a run of the board config up to the request phase.
const std::string START_OUT = BANNER_OUT + "\r\n";

// The input holds a full request, so a door that went on to its prompts without a configuration
// would show it in the output. Missing arguments still end with status 0, unlike a refused option,
// which ends with 2.
TEST(DoorStart, NoArgumentPrintsUsage)
{
    ScratchDir dir;
    DoorRun run = run_voltriev(dir, {}, "GAME.ZIP\r\n1\r\n");
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, BANNER_OUT + USAGE_OUT);
}

TEST(DoorStart, MissingConfigIsNamed)
{
    ScratchDir dir;
    // One name is plain and one is a DOS path with a drive. The message must repeat the argument
    // as it was typed, not as the door may have mapped it to a host path.
    for (const std::string &arg : {std::string("nope.cfg"),
                                   std::string("C:\\BBS\\VOLTRIEV.CFG")}) {
        DoorRun run = run_voltriev(dir, {arg}, "GAME.ZIP\r\n1\r\n");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, BANNER_OUT + "failed to open config file, " + arg + "\r\n");
    }
}

TEST(DoorStart, ConfigThatIsADirectoryIsNotOpened)
{
    ScratchDir dir;
    // Putting a file below cfgdir is what makes cfgdir a directory. The door must report it like a
    // missing file and not read it as an empty configuration, which would start the dialogue.
    dir.put("cfgdir/x", "");
    DoorRun run = run_voltriev(dir, {"cfgdir"}, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, BANNER_OUT + "failed to open config file, cfgdir\r\n");
}

TEST(DoorStart, LaterArgumentsChangeNothing)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    std::string input = "GAME.ZIP\r\n12\r\n\r\n";
    DoorRun one = run_voltriev(dir, {"door.cfg"}, input);
    // The extra words stand after the configuration path, where "-x" is no longer taken as an
    // option. Before the path an unknown option ends the run with status 2.
    DoorRun three = run_voltriev(dir, {"door.cfg", "other.cfg", "-x"}, input);
    EXPECT_EQ(one.out, three.out);
    // Both runs share one scratch directory and the batch file is appended to, so the same line
    // stands there twice, once for each run.
    EXPECT_EQ(dir.get("RESTORE.BAT"), line_for("GAME.ZIP", "12") + line_for("GAME.ZIP", "12"));
}

TEST(DoorStart, ConfigFoundIgnoringCase)
{
    ScratchDir dir;
    dir.put("Boards/Door.Cfg", board_config());
    // The argument differs from the file on disk in the case of both parts and uses a backslash as
    // separator. The empty second answer is the volume number, which files the request and ends
    // the run, so no second name prompt is expected.
    DoorRun run = run_voltriev(dir, {"BOARDS\\DOOR.CFG"}, "A\r\n\r\n");
    EXPECT_EQ(run.out, START_OUT + NAME_PROMPT + VOL_PROMPT + confirm("A", ""));
}

TEST(DoorConfigRun, EmptyConfigUsesInitialContents)
{
    ScratchDir dir;
    // With no lines to read, each setting keeps its starting value. The expected batch line shows
    // them: the file BATCH, the paths INPATH and OUTPATH, and the redirection to X.
    dir.put("door.cfg", "");
    DoorRun run = run_voltriev(dir, {"door.cfg"}, "GAME.ZIP\r\n\r\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, START_OUT + NAME_PROMPT + VOL_PROMPT + confirm("GAME.ZIP", ""));
    EXPECT_EQ(dir.get("BATCH"), "tape restore \\INPATH\\GAME.ZIP OUTPATH\\ /P/V= > X\r\n");
}

TEST(DoorConfigRun, SevenLinesRedirectToX)
{
    ScratchDir dir;
    // Seven lines set the paths and the batch file's name but do not reach the redirection target,
    // which stays at X as with the empty configuration. The second request has an empty volume
    // number, so its line ends in "/P/V=" before the redirection.
    dir.put("door.cfg",
            config_lines({"B", "S", "", "C:\\OUT", "TAPE", "R.BAT", "screens"}));
    run_voltriev(dir, {"door.cfg"}, "A.B\r\n1\r\nC.D\r\n\r\n");
    EXPECT_EQ(dir.get("R.BAT"), "tape restore \\TAPE\\A.B C:\\OUT\\ /P/V=1 > X\r\n"
                                "tape restore \\TAPE\\C.D C:\\OUT\\ /P/V= > X\r\n");
}

TEST(Requests, FullDialogueWithExactBytes)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    // CR LF and bare LF are mixed within one input, and the second name has a directory part,
    // which is allowed as long as each component is plain. The final empty line answers the third
    // name prompt and ends the run.
    DoorRun run = run_voltriev(dir, {"door.cfg"},
                               "GAME.ZIP\r\n12\r\nSUB\\DOC.TXT\n7\n\r\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, START_OUT + NAME_PROMPT + VOL_PROMPT + confirm("GAME.ZIP", "12") +
                           NAME_PROMPT + VOL_PROMPT + confirm("SUB\\DOC.TXT", "7") +
                           NAME_PROMPT);
    EXPECT_EQ(dir.get("RESTORE.BAT"),
              line_for("GAME.ZIP", "12") + line_for("SUB\\DOC.TXT", "7"));
}

TEST(Requests, EmptyFirstNameFilesNothing)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    // The request after the empty line must stay unread: an empty name ends the run and is not
    // asked for again.
    DoorRun run = run_voltriev(dir, {"door.cfg"}, "\r\nGAME.ZIP\r\n1\r\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, START_OUT + NAME_PROMPT);
    EXPECT_FALSE(dir.has("RESTORE.BAT"));
}

TEST(Requests, EmptyVolumeFilesTheRequestAndEnds)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config("N"));
    // An empty volume number is the last answer of a run: the request is filed with nothing after
    // "/P/V=", and MORE.ZIP is never asked for. The "N" also leaves out the redirection, so the
    // expected line is written out in full.
    DoorRun run = run_voltriev(dir, {"door.cfg"}, "GAME.ZIP\r\n\r\nMORE.ZIP\r\n1\r\n");
    EXPECT_EQ(run.out, START_OUT + NAME_PROMPT + VOL_PROMPT + confirm("GAME.ZIP", ""));
    EXPECT_EQ(dir.get("RESTORE.BAT"),
              "tape restore \\BBS\\FILES\\GAME.ZIP C:\\RESTORE\\ /P/V=\r\n");
}

TEST(Requests, EmptyInpathGivesTwoBackslashes)
{
    ScratchDir dir;
    // The line is built as backslash, INPATH, backslash, name. With an empty INPATH the two
    // backslashes meet, and the door keeps both.
    dir.put("door.cfg", board_config("", ""));
    run_voltriev(dir, {"door.cfg"}, "GAME.ZIP\r\n3\r\n\r\n");
    EXPECT_EQ(dir.get("RESTORE.BAT"), "tape restore \\\\GAME.ZIP C:\\RESTORE\\ /P/V=3\r\n");
}

struct RedirectCase {
    const char *name;
    std::string redirect;
    bool redirected;
    // GoogleTest finds this overload through the type of its argument and uses it to show the
    // parameter. Without it the struct would be printed as raw bytes.
    friend void PrintTo(const RedirectCase &c, std::ostream *os) { *os << c.name; }
};

class RedirectSwitch : public testing::TestWithParam<RedirectCase> {};

TEST_P(RedirectSwitch, ChoosesTheLine)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config(GetParam().redirect));
    run_voltriev(dir, {"door.cfg"}, "GAME.ZIP\r\n12\r\n\r\n");
    // Built by hand because line_for gives the redirected form. Here the ending is the very thing
    // under test.
    std::string plain = "tape restore \\BBS\\FILES\\GAME.ZIP C:\\RESTORE\\ /P/V=12";
    EXPECT_EQ(dir.get("RESTORE.BAT"),
              plain + (GetParam().redirected ? " > NUL\r\n" : "\r\n"));
}

// "Y" and "YES" switch the redirection on, while "y" and "no Y" do not: a capital Y counts at the
// start of the line, not further in. The last argument makes the test names, which GoogleTest
// needs to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Values, RedirectSwitch,
    testing::Values(RedirectCase{"Y", "Y", true}, RedirectCase{"YES", "YES", true},
                    RedirectCase{"LongYesCut", "no Y", false},
                    RedirectCase{"LowerY", "y", false}, RedirectCase{"N", "N", false},
                    RedirectCase{"Empty", "", false}),
    CaseName());

// A refusal ends the run at once and leaves the batch file as it was.
struct RefusalCase {
    const char *name;
    // May hold more than one answer, with CR LF between them. The test adds the line end of the
    // last one, so a volume case reads "GAME.ZIP", CR LF, then the bad number.
    std::string input;
    std::string tail;  // output after the start of the request phase
    friend void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }
};

class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, EndsTheRunWithNothingFiled)
{
    const RefusalCase &t = GetParam();
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    // The file exists beforehand so that the test can tell an untouched file from one that was
    // opened and mended or added to.
    dir.put("RESTORE.BAT", "@echo off\r\n");
    // A valid request follows the refused answer. If the door asked again instead of ending, that
    // request would be filed and both the output and the batch file would differ.
    DoorRun run = run_voltriev(dir, {"door.cfg"}, t.input + "\r\nGAME.ZIP\r\n1\r\n\r\n");
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, START_OUT + t.tail);
    EXPECT_EQ(dir.get("RESTORE.BAT"), "@echo off\r\n");
}

const std::string NAME_REFUSAL = NAME_PROMPT + NAME_REFUSED_OUT;
// The volume is only asked for once the name has passed, so a volume refusal has both prompts
// before it.
const std::string VOL_REFUSAL = NAME_PROMPT + VOL_PROMPT + VOL_REFUSED_OUT;

// The wildcard check comes before the plain name check: "A", a zero byte and "*" fails both, yet
// gets the wildcard message. B keeps zero bytes inside the literals, where a plain C string would
// end at the first. The over-long name has 82 characters, one more than the 81 that
// LongestPlainNameIsFiled accepts.
INSTANTIATE_TEST_SUITE_P(
    Names, Refusal,
    testing::Values(
        RefusalCase{"Star", "*.ZIP", NAME_PROMPT + WILDCARD_OUT},
        RefusalCase{"Question", "GAME.?IP", NAME_PROMPT + WILDCARD_OUT},
        RefusalCase{"BothWildcardsOneMessage", "?*", NAME_PROMPT + WILDCARD_OUT},
        RefusalCase{"WildcardAfterZeroByte", B("A\0*"), NAME_PROMPT + WILDCARD_OUT},
        RefusalCase{"Drive", "C:GAME.ZIP", NAME_REFUSAL},
        RefusalCase{"DrivePath", "C:\\GAME.ZIP", NAME_REFUSAL},
        RefusalCase{"Slash", "SUB/GAME.ZIP", NAME_REFUSAL},
        RefusalCase{"Blank", "GAME ZIP", NAME_REFUSAL},
        RefusalCase{"LeadingBlank", " GAME.ZIP", NAME_REFUSAL},
        RefusalCase{"PeriodsOnly", "..", NAME_REFUSAL},
        RefusalCase{"PeriodsComponent", "SUB\\..\\..\\AUTOEXEC.BAT", NAME_REFUSAL},
        RefusalCase{"DoubleBackslash", "SUB\\\\GAME.ZIP", NAME_REFUSAL},
        RefusalCase{"LeadingBackslash", "\\GAME.ZIP", NAME_REFUSAL},
        RefusalCase{"TrailingBackslash", "SUB\\", NAME_REFUSAL},
        RefusalCase{"Redirection", "A>B", NAME_REFUSAL},
        RefusalCase{"Pipe", "A|FORMAT", NAME_REFUSAL},
        RefusalCase{"Percent", "%COMSPEC%", NAME_REFUSAL},
        RefusalCase{"Escape", "A\x1b[2J", NAME_REFUSAL},
        RefusalCase{"Tab", "A\tB", NAME_REFUSAL},
        RefusalCase{"ZeroByte", B("GAME.ZIP\0 > AUTOEXEC.BAT"), NAME_REFUSAL},
        RefusalCase{"HighByte", "CAF\xc9.TXT", NAME_REFUSAL},
        RefusalCase{"OverLong", std::string(82, 'A'), NAME_REFUSAL},
        RefusalCase{"VolumeFourDigits", "GAME.ZIP\r\n1234", VOL_REFUSAL},
        RefusalCase{"VolumeLetters", "GAME.ZIP\r\nA1", VOL_REFUSAL},
        RefusalCase{"VolumeBlank", "GAME.ZIP\r\n 1", VOL_REFUSAL},
        RefusalCase{"VolumeRedirection", "GAME.ZIP\r\n1>X", VOL_REFUSAL},
        RefusalCase{"VolumeZeroByte", B("GAME.ZIP\r\n1\0"), VOL_REFUSAL},
        RefusalCase{"VolumeLong", "GAME.ZIP\r\n" + std::string(500, '1'), VOL_REFUSAL}),
    CaseName());

// With --only-open-volumes a volume AUTHDIRS does not open is refused and
// asked for again, the call goes on, and the log has the refusal; an empty
// volume number files nothing and the file name is asked for again.
struct OpenCase {
    const char *name;
    std::string authdirs;
    std::string answers;  // volume numbers, each a line, after the file name
    std::string tail;     // output after the file name's prompt
    // "<missing>" is what the scratch directory's get returns for a file that is not there, so
    // this also covers the case where nothing may be created.
    std::string filed;    // the batch file after it
    size_t refused;       // refused events logged
    friend void PrintTo(const OpenCase &c, std::ostream *os) { *os << c.name; }
};

class OnlyOpenVolumes : public testing::TestWithParam<OpenCase> {};

TEST_P(OnlyOpenVolumes, AskAgain)
{
    const OpenCase &t = GetParam();
    ScratchDir dir;
    dir.put("door.cfg", board_config("Y", "BBS\\FILES", "RESTORE.BAT", t.authdirs));
    // The first CR LF after the answers ends the last volume number, and the second is an empty
    // file name that ends the run. In EmptyFilesNothing the answers are empty, so the first one is
    // itself the empty volume number.
    DoorRun run = run_voltriev(dir, {"--only-open-volumes", "--log", "req.log", "door.cfg"},
                               "GAME.ZIP\r\n" + t.answers + "\r\n\r\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, START_OUT + NAME_PROMPT + t.tail + NAME_PROMPT);
    EXPECT_EQ(dir.get("RESTORE.BAT"), t.filed);
    size_t refusals = 0;
    std::string log = dir.get("req.log");
    // Counts the refusals by their event and reason fields. The tabs on both sides keep a longer
    // field from matching, and the step by one moves the search past the hit just counted, without
    // which the loop would not end.
    for (size_t at = 0; (at = log.find("\trefused\tvolume not open\t", at)) != std::string::npos;
         at++)
        refusals++;
    EXPECT_EQ(refusals, t.refused) << log;
}

// Starts with the prompt that led to the refusal. The prompt that asks again belongs to the next
// answer, so cases add it themselves.
const std::string CLOSED_3 = VOL_PROMPT + "\r\nVolume #3 is not open to requests.\r\n";

// Volumes are compared as numbers but filed as typed: "007" in AUTHDIRS opens 7, and a typed "007"
// matches 7 yet stands in the batch line as "007". Whole words count, so "1 2" does not open 12.
INSTANTIATE_TEST_SUITE_P(
    Volumes, OnlyOpenVolumes,
    testing::Values(
        OpenCase{"Open", "1 2 5", "2", VOL_PROMPT + confirm("GAME.ZIP", "2"),
                 line_for("GAME.ZIP", "2"), 0},
        OpenCase{"ClosedThenOpen", "1 2 5", "3\r\n5", CLOSED_3 + VOL_PROMPT +
                 confirm("GAME.ZIP", "5"), line_for("GAME.ZIP", "5"), 1},
        OpenCase{"LeadingZeros", "007", "7", VOL_PROMPT + confirm("GAME.ZIP", "7"),
                 line_for("GAME.ZIP", "7"), 0},
        OpenCase{"WrittenWithZeros", "7", "007", VOL_PROMPT + confirm("GAME.ZIP", "007"),
                 line_for("GAME.ZIP", "007"), 0},
        OpenCase{"PartOfAWordOpensNothing", "1 2", "12\r\n1",
                 VOL_PROMPT + "\r\nVolume #12 is not open to requests.\r\n" + VOL_PROMPT +
                     confirm("GAME.ZIP", "1"),
                 line_for("GAME.ZIP", "1"), 1},
        OpenCase{"EmptyFilesNothing", "1 2", "", VOL_PROMPT, "<missing>", 0}),
    CaseName());

TEST(Requests, LongestPlainNameIsFiled)
{
    ScratchDir dir;
    // The one-letter INPATH and the missing redirection keep the line short. With 81 name
    // characters and a three-digit volume it has 118 characters, while the usual board
    // configuration would give 132 and be refused for the line's length.
    dir.put("door.cfg", board_config("N", "T"));
    std::string name(81, 'A');
    DoorRun run = run_voltriev(dir, {"door.cfg"}, name + "\r\n999\r\n\r\n");
    EXPECT_EQ(run.out, START_OUT + NAME_PROMPT + VOL_PROMPT + confirm(name, "999") +
                           NAME_PROMPT);
    EXPECT_EQ(dir.get("RESTORE.BAT"),
              "tape restore \\T\\" + name + " C:\\RESTORE\\ /P/V=999\r\n");
}

// A DOS shell reads at most 127 characters of a batch line.
TEST(Requests, LineLongerThanDosReadsIsRefused)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    // 77 characters bring the line to the limit: 24 up to the name, 77 for it, 12 for the output
    // path, 6 for "/P/V=" with its blank, 2 for the volume and 6 for the redirection make 127.
    std::string name(77, 'A');
    DoorRun fits = run_voltriev(dir, {"door.cfg"}, name + "\r\n12\r\n\r\n");
    EXPECT_EQ(dir.get("RESTORE.BAT"), line_for(name, "12"));
    // The limit leaves out the line end, hence the 2 added for CR LF. This check keeps the name's
    // length honest if the board configuration changes.
    EXPECT_EQ(line_for(name, "12").size(), 127u + 2);
    // One more volume digit makes 128 characters. The refusal ends the run, so the request for B
    // that follows is not filed either, and the batch file still has only the line of the first
    // run.
    DoorRun over = run_voltriev(dir, {"door.cfg"}, name + "\r\n123\r\nB\r\n\r\n");
    EXPECT_EQ(over.status, 0);
    EXPECT_EQ(over.out, START_OUT + NAME_PROMPT + VOL_PROMPT +
                            "\r\nFilename too long for the restore command!\r\n");
    EXPECT_EQ(dir.get("RESTORE.BAT"), line_for(name, "12"));
}

TEST(Requests, CrLfAndLfAnswersAreAlike)
{
    // Each run gets its own directory, as a shared batch file would hold the lines of both.
    ScratchDir a, b;
    a.put("door.cfg", board_config());
    b.put("door.cfg", board_config());
    DoorRun ra = run_voltriev(a, {"door.cfg"}, "GAME.ZIP\r\n12\r\n\r\n");
    DoorRun rb = run_voltriev(b, {"door.cfg"}, "GAME.ZIP\n12\n\n");
    EXPECT_EQ(ra.out, rb.out);
    EXPECT_EQ(a.get("RESTORE.BAT"), line_for("GAME.ZIP", "12"));
    EXPECT_EQ(b.get("RESTORE.BAT"), line_for("GAME.ZIP", "12"));
}

// The end of input ends the run at once and files nothing unconfirmed.
struct EndCase {
    const char *name;
    std::string input;
    std::string tail;
    // The whole batch file after the run, or "<missing>" when none may have been created.
    std::string batch;
    friend void PrintTo(const EndCase &c, std::ostream *os) { *os << c.name; }
};

class EndOfInput : public testing::TestWithParam<EndCase> {};

TEST_P(EndOfInput, EndsTheRun)
{
    const EndCase &t = GetParam();
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    DoorRun run = run_voltriev(dir, {"door.cfg"}, t.input);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, START_OUT + t.tail);
    EXPECT_EQ(dir.get("RESTORE.BAT"), t.batch);
}

// An answer counts only once its line end has arrived: "12" cut off at the volume prompt files
// nothing. Ctrl-Z ends the input as well, even with complete lines behind it. A request confirmed
// before the end stays filed, as AtSecondName shows.
INSTANTIATE_TEST_SUITE_P(
    Prompts, EndOfInput,
    testing::Values(
        EndCase{"AtFirstName", "", NAME_PROMPT, "<missing>"},
        EndCase{"InsideName", "GAME.Z", NAME_PROMPT, "<missing>"},
        EndCase{"CtrlZInName", "GAME\x1a.ZIP\r\n1\r\n", NAME_PROMPT, "<missing>"},
        EndCase{"AtVolume", "GAME.ZIP\r\n", NAME_PROMPT + VOL_PROMPT, "<missing>"},
        EndCase{"InsideVolume", "GAME.ZIP\r\n12", NAME_PROMPT + VOL_PROMPT, "<missing>"},
        EndCase{"CtrlZAtVolume", "GAME.ZIP\r\n\x1a\r\n", NAME_PROMPT + VOL_PROMPT,
                "<missing>"},
        EndCase{"AtSecondName", "GAME.ZIP\r\n12\r\n",
                NAME_PROMPT + VOL_PROMPT + confirm("GAME.ZIP", "12") + NAME_PROMPT,
                line_for("GAME.ZIP", "12")}),
    CaseName());

// What the batch file held before stays; the new lines follow in order.
struct BatchCase {
    const char *name;
    std::string before;
    std::string after;  // before, mended, as the two requests leave it
    friend void PrintTo(const BatchCase &c, std::ostream *os) { *os << c.name; }
};

class BatchAppend : public testing::TestWithParam<BatchCase> {};

TEST_P(BatchAppend, KeepsWhatWasThere)
{
    const BatchCase &t = GetParam();
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    // "<missing>" is a marker here, not contents: writing it would turn the case of the absent
    // file into one with an unfinished line.
    if (t.before != "<missing>")
        dir.put("RESTORE.BAT", t.before);
    run_voltriev(dir, {"door.cfg"}, "A.ZIP\r\n1\r\nB.ZIP\r\n2\r\n\r\n");
    EXPECT_EQ(dir.get("RESTORE.BAT"), t.after + line_for("A.ZIP", "1") +
                                          line_for("B.ZIP", "2"));
}

// Ctrl-Z bytes at the end are dropped first, since DOS stops reading a batch file there and would
// miss what follows. Then a last line without LF gets CR LF: "rem x" and Ctrl-Z become "rem x" and
// CR LF. A lone CR does not count as a line end, and a file left empty gets nothing added.
INSTANTIATE_TEST_SUITE_P(
    Files, BatchAppend,
    testing::Values(
        BatchCase{"Missing", "<missing>", ""},
        BatchCase{"Empty", "", ""},
        BatchCase{"EndsWithCrLf", "@echo off\r\nrem x\r\n", "@echo off\r\nrem x\r\n"},
        BatchCase{"EndsWithLf", "@echo off\n", "@echo off\n"},
        BatchCase{"NoLineEnd", "@echo off\r\nrem hand", "@echo off\r\nrem hand\r\n"},
        BatchCase{"EndsWithCr", "rem x\r", "rem x\r\r\n"},
        BatchCase{"CtrlZAfterLine", "@echo off\r\n\x1a", "@echo off\r\n"},
        BatchCase{"CtrlZAfterText", "rem x\x1a", "rem x\r\n"},
        BatchCase{"SeveralCtrlZ", "rem x\r\n\x1a\x1a\x1a", "rem x\r\n"},
        BatchCase{"OnlyCtrlZ", "\x1a", ""},
        BatchCase{"CtrlZInsideStays", "a\x1a b\r\n", "a\x1a b\r\n"},
        BatchCase{"LongCtrlZRun", "rem\r\n" + std::string(700, '\x1a'), "rem\r\n"}),
    CaseName());

TEST(BatchFile, MissingDirectoryIsToldNotFiled)
{
    ScratchDir dir;
    // The directory of the batch file does not exist. The door must not create it, and the caller
    // must get the failure message in place of a confirmation, though the exit status stays 0.
    dir.put("door.cfg", board_config("Y", "BBS\\FILES", "NOWHERE\\RESTORE.BAT"));
    DoorRun run = run_voltriev(dir, {"door.cfg"}, "GAME.ZIP\r\n1\r\n\r\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, START_OUT + NAME_PROMPT + VOL_PROMPT + NOT_FILED_OUT);
    EXPECT_FALSE(dir.has("NOWHERE"));
}

TEST(BatchFile, FoundIgnoringCaseOrCreatedAsWritten)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config("Y", "BBS\\FILES", "c:\\bbs\\restore.bat"));
    // The drive letter becomes a directory named "C:" in the scratch directory. The configuration
    // spells the path in lower case, so an exact lookup would miss this file and start a second
    // one beside it.
    dir.put("C:/BBS/RESTORE.BAT", "rem old\r\n");
    run_voltriev(dir, {"door.cfg"}, "GAME.ZIP\r\n\r\n");
    EXPECT_EQ(dir.get("C:/BBS/RESTORE.BAT"), "rem old\r\n" + line_for("GAME.ZIP", ""));
    EXPECT_FALSE(dir.has("C:/BBS/restore.bat"));

    ScratchDir fresh;
    fresh.put("door.cfg", board_config("Y", "BBS\\FILES", "c:\\bbs\\Restore.Bat"));
    // This file is only there to make the directory exist, as the door creates the batch file but
    // not its directory. The new file then takes the spelling of the configuration, "Restore.Bat".
    fresh.put("C:/BBS/keep", "");
    run_voltriev(fresh, {"door.cfg"}, "GAME.ZIP\r\n\r\n");
    EXPECT_EQ(fresh.get("C:/BBS/Restore.Bat"), line_for("GAME.ZIP", ""));
}

// The door cannot see the file's end, so a CR LF goes first: a blank line
// does DOS no harm, a line glued to the last one would.
TEST(BatchFile, WriteOnlyFileGetsALineEndFirst)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    dir.put("RESTORE.BAT", "rem\x1a");
    // The door runs as another user here, because root would read the file whatever its mode says.
    // That user needs the directory open and the configuration readable, while the batch file
    // allows writing only.
    chmod(dir.path.c_str(), 0777);
    chmod((dir.path + "/door.cfg").c_str(), 0644);
    chmod((dir.path + "/RESTORE.BAT").c_str(), 0222);
    DoorRun run = run_voltriev(dir, {"door.cfg"}, "GAME.ZIP\r\n\r\n", {.as_nobody = true});
    EXPECT_EQ(run.status, 0);
    // Gives the test itself the right to read the file back. This has to wait until the door has
    // ended.
    chmod((dir.path + "/RESTORE.BAT").c_str(), 0600);
    EXPECT_EQ(run.out, START_OUT + NAME_PROMPT + VOL_PROMPT + confirm("GAME.ZIP", ""));
    // The Ctrl-Z stays where it was: the door could not read the file's end, so it had nothing to
    // tell it that the byte was there to remove.
    EXPECT_EQ(dir.get("RESTORE.BAT"), "rem\x1a\r\n" + line_for("GAME.ZIP", ""));
}

// BS and DEL erase the byte before them on standard I/O too, before any
// check: a board's pty hands on a caller's BS as it is.
TEST(TypedAnswers, BackspaceAndDeleteEraseOnStandardIo)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    // The first BS has nothing to erase and is ignored. "GAMX" and BS leave "GAM", "E.ZIQ" makes
    // it "GAME.ZIQ", and DEL with "P" gives "GAME.ZIP". The volume goes from "13" to "1" to "12".
    // Were the bytes kept, the checks would refuse both answers.
    DoorRun run = run_voltriev(dir, {"door.cfg"},
                               "\bGAMX\bE.ZIQ\x7f" "P\r\n13\b2\r\n\r\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, BANNER_OUT + "\r\n" + NAME_PROMPT + VOL_PROMPT + confirm("GAME.ZIP", "12") +
                           NAME_PROMPT);
    EXPECT_EQ(dir.get("RESTORE.BAT"), line_for("GAME.ZIP", "12"));
}

// The options before the configuration path: a refused one writes nothing
// on standard output, not even the sign-on, and exits 2.
struct OptionCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string out;  // "<run>": the plain run's dialogue
};

void PrintTo(const OptionCase &c, std::ostream *os)
{
    *os << c.name;
}

// Also the suite name of the plain tests below. They do not clash, since the parameterised tests
// register as "CommandLine/Options" and GoogleTest allows only one fixture class for each full
// suite name.
class Options : public testing::TestWithParam<OptionCase> {};

// Ends in a bare LF, unlike the dialogue's texts, as it is written for the shell's user and not
// for a caller. HelpDescribesEveryOption takes its list of options from this string, so a new
// option has to be added here to be checked.
const std::string OPTIONS_USAGE_OUT =
    "usage: voltriev [--idle SECONDS] [--log FILE] [--max-requests N] [--node N] "
    "[--only-open-volumes] [--raw-socket] [--charset utf-8|cp437|auto] [--echo] [--quiet] "
    "[--rows N|auto] [--find [--only-listed]] [--access FILE] [--withdraw] "
    "[--run-times HH:MM[,HH:MM...]|auto] CONFIG [DROPFILE]\n";

TEST_P(Options, AreTakenOrRefused)
{
    const OptionCase &c = GetParam();
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    DoorRun run = run_voltriev(dir, c.args, "A.ZIP\r\n1\r\n\r\n");
    EXPECT_EQ(run.status, c.status);
    std::string want = c.out == "<run>" ? BANNER_OUT + "\r\n" + NAME_PROMPT + VOL_PROMPT +
                                              confirm("A.ZIP", "1") + NAME_PROMPT
                                        : c.out;
    EXPECT_EQ(run.out, want);
    // A batch file may exist only where the dialogue ran. The same request is fed to every case,
    // so an option refused too late would leave a file behind.
    EXPECT_EQ(dir.has("RESTORE.BAT"), c.out == "<run>");
}

// The bounds are tried from both sides for --idle, where 3600 is taken and 3601 refused, and
// values work both as the next word and after "=". --raw-socket without a socket changes nothing
// on the standard streams.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Options,
    testing::Values(OptionCase{"Version", {"--version"}, 0, "voltriev 1.00\n"},
                    OptionCase{"Unknown", {"--bogus", "door.cfg"}, 2, ""},
                    OptionCase{"IdleZero", {"--idle", "0", "door.cfg"}, 2, ""},
                    OptionCase{"IdleTooLong", {"--idle=3601", "door.cfg"}, 2, ""},
                    OptionCase{"IdleNotANumber", {"--idle", "5s", "door.cfg"}, 2, ""},
                    OptionCase{"IdleWithoutValue", {"--idle"}, 2, ""},
                    OptionCase{"MaxRequestsTooMany", {"--max-requests", "10000", "door.cfg"}, 2,
                               ""},
                    OptionCase{"IdleTaken", {"--idle", "5", "door.cfg"}, 0, "<run>"},
                    OptionCase{"EqualsForm", {"--idle=3600", "--max-requests=9", "door.cfg"}, 0,
                               "<run>"},
                    OptionCase{"RawSocketWithoutSocket", {"--raw-socket", "door.cfg"}, 0, "<run>"},
                    OptionCase{"EndOfOptions", {"--", "door.cfg"}, 0, "<run>"}),
    CaseName());

// --help gives the usage line, then one line for each option of it.
TEST(Options, HelpDescribesEveryOption)
{
    ScratchDir dir;
    DoorRun run = run_voltriev(dir, {"--help"}, "");
    EXPECT_EQ(run.status, 0);
    // Only the start is compared, because the option lines follow the usage line. A mismatch stops
    // the test here, as the search below relies on the same text.
    ASSERT_EQ(run.out.substr(0, OPTIONS_USAGE_OUT.size()), OPTIONS_USAGE_OUT);
    // Each option in the usage line opens with "[--" and its name runs to the next blank or "]":
    // "[--idle SECONDS]" gives "--idle" and "[--echo]" gives "--echo". The nested "[--find
    // [--only-listed]]" gives both names, as the search goes on one byte after each hit.
    for (size_t at = 0; (at = OPTIONS_USAGE_OUT.find("[--", at)) != std::string::npos; at++) {
        std::string name = OPTIONS_USAGE_OUT.substr(at + 1, OPTIONS_USAGE_OUT.find_first_of(" ]", at) - at - 1);
        // The line end and two blanks in front tie the name to the start of a line, so a mention
        // in another option's text does not count. The blank behind it keeps a longer option with
        // the same beginning from matching.
        EXPECT_NE(run.out.find("\n  " + name + " "), std::string::npos) << name << "\n" << run.out;
    }
}

// A refused command line says why on stderr, before the usage line.
TEST(Options, RefusalsSayWhy)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    // The message quotes the whole value as given, even when one part of a list is wrong:
    // "02:00,3:5" fails for "3:5" alone. The time cases cover an hour out of range, missing
    // leading zeros and a trailing comma.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--idle", "0", "door.cfg"}, "voltriev: --idle takes seconds from 1 to 3600, not \"0\"\n"},
        {{"--idle"}, "voltriev: --idle needs seconds from 1 to 3600\n"},
        {{"--rows=9", "door.cfg"}, "voltriev: --rows takes a number from 10 to 200, or auto, not \"9\"\n"},
        {{"--charset", "latin1", "door.cfg"}, "voltriev: --charset takes utf-8, cp437 or auto, not \"latin1\"\n"},
        {{"--log=", "door.cfg"}, "voltriev: --log needs a file name\n"},
        {{"--bogus", "door.cfg"}, "voltriev: unknown option \"--bogus\"\n"},
        {{"--only-listed", "door.cfg"}, "voltriev: --only-listed works with --find only\n"},
        {{"--run-times", "24:00", "door.cfg"},
         "voltriev: --run-times takes times of day as HH:MM with commas between, or auto, not "
         "\"24:00\"\n"},
        {{"--run-times=02:00,3:5", "door.cfg"},
         "voltriev: --run-times takes times of day as HH:MM with commas between, or auto, not "
         "\"02:00,3:5\"\n"},
        {{"--run-times", "02:00,", "door.cfg"},
         "voltriev: --run-times takes times of day as HH:MM with commas between, or auto, not "
         "\"02:00,\"\n"},
    };
    for (const auto &c : cases) {
        RunOptions opts;
        opts.stderr_file = "err";
        DoorRun run = run_voltriev(dir, c.first, "", opts);
        EXPECT_EQ(run.status, 2);
        // Compared as a whole, so the reason must come first, the usage line second, and nothing
        // else may be written. Standard output stays empty, as it may be the caller's line.
        EXPECT_EQ(dir.get("err"), c.second + OPTIONS_USAGE_OUT);
        EXPECT_EQ(run.out, "");
    }
}

// --max-requests 2: the third request is not asked for.
TEST(Options, MaxRequestsEndsThePhase)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    // The input holds three requests. After the second confirmation the goodbye comes in place of
    // a name prompt, and C.ZIP is neither read as an answer nor filed.
    DoorRun run = run_voltriev(dir, {"--max-requests", "2", "door.cfg"},
                               "A.ZIP\r\n1\r\nB.ZIP\r\n2\r\nC.ZIP\r\n3\r\n\r\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, BANNER_OUT + "\r\n" + NAME_PROMPT + VOL_PROMPT + confirm("A.ZIP", "1") +
                           NAME_PROMPT + VOL_PROMPT + confirm("B.ZIP", "2") +
                           "\r\nThat is as many requests as one call may file: goodbye!\r\n");
    EXPECT_EQ(dir.get("RESTORE.BAT"), line_for("A.ZIP", "1") + line_for("B.ZIP", "2"));
}

}  // namespace
