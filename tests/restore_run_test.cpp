// SPDX-License-Identifier: BSD-2-Clause
// voltriev-run in DOSBox with a stand-in for the tape utility: the run's
// report, what goes back into the queue, the request log, a missing
// utility, a run that was killed, and the plan.
#include "e2e_util.h"

#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool have(const char *tool)
{
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

const std::string DOOR_SYS = [] {
    std::string out;
    for (int i = 1; i <= 52; i++)
        out += std::string(i == 10 ? "Jo Caller" : i == 26 ? "77" : i == 36 ? "Jo" : "1") + "\r\n";
    return out;
}();

std::string line_of(const std::string &file, const std::string &vol)
{
    return "tape restore \\BBS\\FILES\\" + file + " C:\\RESTORE\\ /P/V=" + vol + "\r\n";
}

// A board whose drive C: is c/ of the scratch folder, with the stand-in
// tape utility in C:\TAPE (unless without_tape) and requests filed by Jo.
class RestoreRun : public ::testing::Test {
protected:
    ScratchDir dir;
    RunOptions opts;

    void SetUp() override
    {
        if (!have("dosbox") || !have("nasm"))
            GTEST_SKIP() << "DOSBox or nasm is not installed; the restore run was not tried";
        dir.put("c/TAPE/keep", "");
        dir.put("c/QUEUE/keep", "");  // the batch file's folder, apart from the run's
        dir.put("c/RESTORE/keep", "");  // OUTPATH
        std::string cmd = "nasm -f bin '" VOLTRIEV_SOURCE_DIR "/tests/dos/tape.asm' -o '" +
                          dir.path + "/c/TAPE/TAPE.COM'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        fs::create_directory_symlink("c", dir.path + "/C:");
        dir.put("door.cfg", config_lines({"Night Owl", "Jo Sysop", "", "C:\\RESTORE", "BBS\\FILES",
                                          "C:\\QUEUE\\RESTORE.BAT", "screens", "", "", "1", "N", "NUL"}));
        dir.put("screens/TAPEMENU.BBS", "menu\n");
        dir.put("DOOR.SYS", DOOR_SYS);
        opts.env = {"HOME=" + dir.path};
    }

    void file(const std::string &input)
    {
        DoorRun door = run_voltriev(dir, {"--log", "req.log", "door.cfg", "DOOR.SYS"}, input);
        ASSERT_EQ(door.status, 0);
    }

    DoorRun run(std::vector<std::string> args) { return run(args, opts); }

    DoorRun run(std::vector<std::string> args, const RunOptions &with)
    {
        args.push_back("door.cfg");
        args.push_back(dir.path + "/c");
        return run_program(VOLTRIEV_RUN_BIN, dir, args, "", with);
    }

    // A run of one request, A.ZIP, with --notify running a shell script
    // of the body given, named name in the scratch folder.
    DoorRun notify_run(const std::string &name, const std::string &body)
    {
        file("\r\nA.ZIP\r\n2\r\n\r\n");
        dir.put(name, "#!/bin/sh\n" + body);
        fs::permissions(dir.path + "/" + name, fs::perms::owner_all);
        return run({"--log", "req.log", "--notify", dir.path + "/" + name});
    }

    // The names of DONE's files, each with its stamp left out.
    std::vector<std::string> done_files()
    {
        std::vector<std::string> names;
        if (!fs::exists(dir.path + "/c/DONE"))
            return names;
        for (const auto &e : fs::directory_iterator(dir.path + "/c/DONE"))
            names.push_back(e.path().extension().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The tape utility's exit code named with --reasons: the report, the
// log's restore-failed event, --notify's input and the caller's next call
// give its words; a code the file does not name is "errorlevel N" alone.
TEST_F(RestoreRun, ReasonsNameTheExitCode)
{
    file("\r\nA.ZIP\r\n2\r\nB.ZIP\r\n13\r\n\r\n");
    dir.put("reasons.txt", "# the tape utility's exit codes\n1 not on this volume\r\n"
                           "2 the tape cannot be read\n");
    dir.put("notify.sh", "#!/bin/sh\ncat >> " + dir.path + "/told\n");
    fs::permissions(dir.path + "/notify.sh", fs::perms::owner_all);
    DoorRun r = run({"--log", "req.log", "--reasons", "reasons.txt", "--notify",
                     dir.path + "/notify.sh"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("  FAILED    B.ZIP  (errorlevel 2: the tape cannot be read; queued "
                         "again)  asked for by Jo\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("[2/2] volume 13: B.ZIP failed (errorlevel 2: the tape cannot be "
                         "read)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(dir.get("req.log").find("\trestore-failed\terrorlevel 2: the tape cannot be read; "
                                      "run "),
              std::string::npos)
        << dir.get("req.log");
    EXPECT_NE(dir.get("told").find("failed B.ZIP 13 errorlevel 2: the tape cannot be read\n"),
              std::string::npos)
        << dir.get("told");
    DoorRun next = run_voltriev(dir, {"--log", "req.log", "door.cfg", "DOOR.SYS"}, "\r\n\r\n");
    EXPECT_NE(next.out.find("\r\nNot restored since your last call, and queued again:\r\n"
                            "  B.ZIP from Volume #13 (the tape cannot be read)\r\n"),
              std::string::npos)
        << next.out;
    // Without --reasons the code alone, and the caller's lines as ever.
    dir.put("c/QUEUE/RESTORE.BAT", line_of("B.ZIP", "13"));
    DoorRun plain = run({"--log", "req.log"});
    EXPECT_NE(plain.out.find("  FAILED    B.ZIP  (errorlevel 2; queued again)"), std::string::npos)
        << plain.out;
    DoorRun later = run_voltriev(dir, {"--log", "req.log", "door.cfg", "DOOR.SYS"}, "\r\n\r\n");
    EXPECT_NE(later.out.find("queued again:\r\n  B.ZIP from Volume #13\r\n"), std::string::npos)
        << later.out;
}

// A request taken back with --withdraw is never run; the rest are, and
// the caller's next call names only them.
TEST_F(RestoreRun, WithdrawnRequestNeverRuns)
{
    file("\r\nA.ZIP\r\n2\r\nB.ZIP\r\n2\r\n\r\n");
    DoorRun back = run_voltriev(dir, {"--withdraw", "--log", "req.log", "door.cfg", "DOOR.SYS"},
                                "\r\n1\r\n\r\n\r\n");
    EXPECT_NE(back.out.find("\r\nA.ZIP from Volume #2 is taken back.\r\n"), std::string::npos)
        << back.out;
    DoorRun r = run({"--log", "req.log"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dir.get("c/TAPELOG.TXT").find("A.ZIP"), std::string::npos);
    EXPECT_NE(dir.get("c/TAPELOG.TXT").find("B.ZIP"), std::string::npos);
    DoorRun next = run_voltriev(dir, {"--log", "req.log", "door.cfg", "DOOR.SYS"}, "\r\n\r\n");
    EXPECT_EQ(own_lists(next.out).find("A.ZIP"), std::string::npos) << next.out;
    EXPECT_NE(own_lists(next.out).find("B.ZIP"), std::string::npos) << next.out;
}

// A reasons file that is not "N text" lines: nothing is taken or run.
TEST_F(RestoreRun, BadReasonsFileTakesNothing)
{
    file("\r\nA.ZIP\r\n2\r\n\r\n");
    opts.stderr_file = "err";
    for (const char *bad : {"0 no error\n", "256 too high\n", "3\n", "x words\n",
                            "3 one\n3 two\n"}) {
        dir.put("reasons.txt", bad);
        DoorRun r = run({"--reasons", "reasons.txt"});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_EQ(dir.get("err").rfind("voltriev-run: --reasons reasons.txt: line ", 0), 0u)
            << dir.get("err");
        EXPECT_EQ(dir.get("c/QUEUE/RESTORE.BAT"), line_of("A.ZIP", "2"));
    }
    DoorRun missing = run({"--reasons", "nosuch.txt"});
    EXPECT_EQ(missing.status, 2);
}

// Volume 13 cannot be read: its request goes back into the queue, the
// others are restored; the report says so volume by volume, with who
// asked, the log records each result, and the caller hears of it.
TEST_F(RestoreRun, ReportsRequeuesAndTellsTheCaller)
{
    file("\r\nA.ZIP\r\n2\r\nB.ZIP\r\n13\r\nC.ZIP\r\n2\r\n\r\n");
    DoorRun r = run({"--log", "req.log"});
    EXPECT_EQ(r.status, 1) << r.out << dir.get("c/DONE");
    EXPECT_NE(r.out.find("\nvolume 2: 2 restored, 0 failed\n"
                         "  restored  A.ZIP  asked for by Jo\n"
                         "  restored  C.ZIP  asked for by Jo\n"
                         "\nvolume 13: 0 restored, 1 failed\n"
                         "  FAILED    B.ZIP  (errorlevel 2; queued again)  asked for by Jo\n"
                         "\n2 restored, 1 failed.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(dir.get("c/QUEUE/RESTORE.BAT"), line_of("B.ZIP", "13"));
    EXPECT_FALSE(dir.has("c/RUN.BAT"));
    EXPECT_FALSE(dir.has("c/RUN.ORG"));
    EXPECT_FALSE(dir.has("c/RUN.RES"));
    EXPECT_EQ(done_files(), (std::vector<std::string>{".BAT", ".LOG", ".ORG", ".RES", ".TXT"}));
    std::string log = dir.get("req.log");
    // Each result names its run by the first digits of the run's token.
    std::smatch run_name;
    ASSERT_TRUE(std::regex_search(log, run_name,
                                  std::regex("\trestored\t(run [0-9a-f]{12})\ttape restore "
                                             "\\\\x5CBBS\\\\x5CFILES\\\\x5CA.ZIP")))
        << log;
    EXPECT_NE(log.find("\trestore-failed\terrorlevel 2; " + run_name[1].str() +
                       "\ttape restore \\x5CBBS\\x5CFILES\\x5CB.ZIP"),
              std::string::npos)
        << log;
    // Its start names it too, after the filings it took and before its
    // results.
    size_t start = log.find("\tstart\trestore run; " + run_name[1].str() + "\t\n");
    ASSERT_NE(start, std::string::npos) << log;
    EXPECT_LT(log.rfind("\tfiled\t"), start) << log;
    EXPECT_GT(log.find("\trestored\t"), start) << log;
    DoorRun next = run_voltriev(dir, {"--log", "req.log", "door.cfg", "DOOR.SYS"}, "\r\n\r\n");
    EXPECT_NE(next.out.find("Your requests still waiting for the restore run:\r\n"
                            "  B.ZIP from Volume #13\r\n"
                            "\r\nRestored since your last call:\r\n"
                            "  A.ZIP from Volume #2\r\n  C.ZIP from Volume #2\r\n"
                            "\r\nNot restored since your last call, and queued again:\r\n"
                            "  B.ZIP from Volume #13\r\n"),
              std::string::npos)
        << next.out;
}

// A fake runner's shell line that records request 1 as restored, with the
// token of the RUN.BAT it was given, as the run's own lines would.
const std::string RECORD_FIRST =
    "tok=$(sed -n 's/^IF NOT ERRORLEVEL 1 ECHO LEVEL0 1 \\([0-9a-f]*\\) .*/\\1/p' RUN.BAT)\n"
    "printf 'MARK 1 %s\\r\\nLEVEL0 1 %s \\r\\n' \"$tok\" \"$tok\" >> RUN.RES\n";

// Lines planted in the shared batch file run nothing: neither a forged
// result, nor an EXIT, a CALL of another batch file or a GOTO. Each is
// named in the report, every result comes from the tape utility itself,
// and the run exits 1. A torn tail the door made a label is left out
// without a word; a restore line of an earlier configuration goes back
// into the queue.
TEST_F(RestoreRun, PlantedLinesNeverRun)
{
    dir.put("c/EVIL.BAT", "ECHO evil >C:\\EVIL.TXT\r\n");
    const std::string earlier = "tape restore \\OLD\\OLD.ZIP C:\\RESTORE\\ /P/V=4";
    dir.put("c/QUEUE/RESTORE.BAT", "ECHO 1 0 >>C:\\RUN.RES\r\nECHO 2 0 >>C:\\RUN.RES\r\n"
                             "CALL C:\\EVIL.BAT\r\nGOTO end\r\nEXIT\r\n"
                             ":ape restore \\BBS\\FI\r\n" + earlier + "\r\n");
    file("\r\nA.ZIP\r\n2\r\nB.ZIP\r\n13\r\n\r\n");
    DoorRun r = run({});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("  restored  A.ZIP\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  FAILED    B.ZIP  (errorlevel 2; queued again)\n"), std::string::npos)
        << r.out;
    for (const char *planted :
         {"! Line 1 is no restore request and was not run: ECHO 1 0 >>C:\\RUN.RES\n",
          "! Line 2 is no restore request and was not run: ECHO 2 0 >>C:\\RUN.RES\n",
          "! Line 3 is no restore request and was not run: CALL C:\\EVIL.BAT\n",
          "! Line 4 is no restore request and was not run: GOTO end\n",
          "! Line 5 is no restore request and was not run: EXIT\n",
          "! Line 7 is a restore line of an earlier configuration, queued again and not run: "
          "tape restore \\OLD\\OLD.ZIP C:\\RESTORE\\ /P/V=4\n"})
        EXPECT_NE(r.out.find(planted), std::string::npos) << planted << "\n" << r.out;
    EXPECT_EQ(r.out.find("Line 6"), std::string::npos) << r.out;
    EXPECT_FALSE(dir.has("c/EVIL.TXT"));
    std::string tapelog = dir.get("c/TAPELOG.TXT");
    EXPECT_NE(tapelog.find("A.ZIP"), std::string::npos) << tapelog;
    EXPECT_NE(tapelog.find("B.ZIP"), std::string::npos) << tapelog;
    EXPECT_EQ(tapelog.find("OLD.ZIP"), std::string::npos) << tapelog;
    EXPECT_EQ(dir.get("c/QUEUE/RESTORE.BAT"), earlier + "\r\n" + line_of("B.ZIP", "13"));
    // The report kept in DONE names them too.
    std::string kept;
    for (const auto &e : fs::directory_iterator(dir.path + "/c/DONE"))
        if (e.path().extension() == ".TXT")
            kept = dir.get("c/DONE/" + e.path().filename().string());
    EXPECT_NE(kept.find("! Line 3 is no restore request and was not run: CALL C:\\EVIL.BAT\n"),
              std::string::npos)
        << kept;
}

// Only whole lines with the run's own token count as results: a forged
// one, one of an earlier run, one in the old form and a torn last line are
// ignored and counted, and the request they name is not taken as restored.
TEST_F(RestoreRun, ForgedResultsAreIgnoredAndCounted)
{
    const std::string tok = "0123456789abcdef0123456789abcdef";
    auto mark = [&](int k) { return "RUNMARK " + std::to_string(k) + " " + tok + "\r\n"; };
    auto result = [&](int k) {
        return "IF NOT ERRORLEVEL 1 ECHO LEVEL0 " + std::to_string(k) + " " + tok +
               " >>C:\\RUN.RES\r\n";
    };
    // A run killed after its first request: the next run settles it.
    dir.put("c/RUN.BAT", mark(1) + line_of("A.ZIP", "2") + result(1) + mark(2) +
                             line_of("B.ZIP", "2") + result(2));
    dir.put("c/RUN.RES", "MARK 1 " + tok + "\r\nLEVEL0 1 " + tok + " \r\n" +
                             "LEVEL0 2 fedcba9876543210fedcba9876543210 \r\n" +
                             "2 0 \r\n" + "LEVEL0 2 " + tok + " ");
    DoorRun r = run({});
    EXPECT_EQ(r.status, 1) << r.out;
    size_t settled = r.out.find("The last run was cut short; settling it first.\n");
    ASSERT_NE(settled, std::string::npos) << r.out;
    std::string first = r.out.substr(settled, r.out.find("Kept in", settled) - settled);
    EXPECT_NE(first.find("  restored  A.ZIP\n"), std::string::npos) << first;
    EXPECT_NE(first.find("  FAILED    B.ZIP  (no result; queued again)\n"), std::string::npos)
        << first;
    EXPECT_NE(first.find("! 3 lines of the result file were not written by this run, and "
                         "ignored.\n"),
              std::string::npos)
        << first;
    // B.ZIP went back into the queue and this run restored it.
    EXPECT_NE(dir.get("c/TAPELOG.TXT").find("B.ZIP"), std::string::npos);
    EXPECT_EQ(dir.get("c/TAPELOG.TXT").find("A.ZIP"), std::string::npos);
}

// Nothing pending: nothing runs, and that is success.
TEST_F(RestoreRun, NothingPending)
{
    DoorRun r = run({});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(done_files().empty());
}

// Without the tape utility nothing is taken and nothing goes to DONE; the
// plan names the lack and changes nothing either.
TEST_F(RestoreRun, MissingUtilityTakesNothing)
{
    file("\r\nA.ZIP\r\n2\r\n\r\n");
    fs::remove(dir.path + "/c/TAPE/TAPE.COM");
    opts.stderr_file = "err";
    DoorRun r = run({});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(dir.get("err").find("no tape utility (TAPE.COM or TAPE.EXE) in C:\\TAPE"),
              std::string::npos)
        << dir.get("err");
    EXPECT_EQ(dir.get("c/QUEUE/RESTORE.BAT"), line_of("A.ZIP", "2"));
    EXPECT_FALSE(dir.has("c/RUN.BAT"));
    EXPECT_TRUE(done_files().empty());

    DoorRun plan = run({"--plan"});
    EXPECT_EQ(plan.status, 2);  // as the run itself
    EXPECT_NE(plan.out.find("! No tape utility (TAPE.COM or TAPE.EXE) in C:\\TAPE"),
              std::string::npos)
        << plan.out;
    EXPECT_NE(plan.out.find("volume 2: 1 request\n  line     1  A.ZIP\n"), std::string::npos)
        << plan.out;
    EXPECT_EQ(dir.get("c/QUEUE/RESTORE.BAT"), line_of("A.ZIP", "2"));
    EXPECT_FALSE(dir.has("c/RUN.BAT"));
}

// The plan names an OUTPATH that is no folder on the drive, and exits 1;
// with the folder there it says nothing of it.
TEST_F(RestoreRun, PlanNamesAMissingOutpath)
{
    file("\r\nA.ZIP\r\n2\r\n\r\n");
    std::string told = "! OUTPATH C:\\RESTORE is no folder on the drive (" + dir.path +
                       "/c/RESTORE): the tape utility would have nowhere to restore to.\n";
    DoorRun there = run({"--plan"});
    EXPECT_EQ(there.status, 0) << there.out;
    EXPECT_EQ(there.out.find("! OUTPATH"), std::string::npos) << there.out;
    fs::remove_all(dir.path + "/c/RESTORE");
    dir.put("c/RESTORE", "a file, not a folder");
    DoorRun file_there = run({"--plan"});
    EXPECT_EQ(file_there.status, 1);
    EXPECT_NE(file_there.out.find(told), std::string::npos) << file_there.out;
    fs::remove(dir.path + "/c/RESTORE");
    DoorRun missing = run({"--plan"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find(told), std::string::npos) << missing.out;
    EXPECT_FALSE(dir.has("c/RUN.BAT"));
}

// A run killed outright while its runner runs: the runner goes with it,
// and what the runner left behind holding the lock (here a program of
// its own group) is ended by the next run, which says so, settles the
// killed run first and runs the rest.
TEST_F(RestoreRun, KilledRunIsSettledFirst)
{
    file("\r\nA.ZIP\r\n2\r\nB.ZIP\r\n3\r\nC.ZIP\r\n4\r\n\r\n");
    // A runner that records the first request done, leaves a program of
    // its group behind, waits to be noted in the lock, and kills the run.
    dir.put("fake/dosbox", "#!/bin/sh\ncd '" + dir.path + "/c' || exit 1\n" + RECORD_FIRST +
                           "sleep 600 &\necho $! > ../left.pid\n"
                           "while ! grep -q ' [0-9]*$' RUN.LCK; do sleep 0.05; done\n"
                           "echo $$ > ../runner.pid\nkill -9 $PPID\nexec sleep 600\n");
    fs::permissions(dir.path + "/fake/dosbox", fs::perms::owner_all);
    RunOptions killed = opts;
    killed.env.push_back("PATH=" + dir.path + "/fake:" + getenv("PATH"));
    std::vector<std::string> args = {"door.cfg", dir.path + "/c"};
    DoorRun first = run_program(VOLTRIEV_RUN_BIN, dir, args, "", killed);
    EXPECT_EQ(first.signal, 9);
    ASSERT_TRUE(dir.has("c/RUN.BAT"));
    EXPECT_FALSE(dir.has("c/QUEUE/RESTORE.BAT"));
    // The runner itself ended with its run.
    int runner = std::stoi(dir.get("runner.pid"));
    for (int i = 0; i < 200 && kill(runner, 0) == 0; i++)
        usleep(20 * 1000);
    EXPECT_NE(kill(runner, 0), 0) << "the runner outlived its run";
    int left = std::stoi(dir.get("left.pid"));
    ASSERT_EQ(kill(left, 0), 0);

    opts.stderr_file = "err";
    DoorRun second = run({});
    EXPECT_EQ(second.status, 0) << second.out << dir.get("err");
    EXPECT_TRUE(std::regex_search(dir.get("err"),
                                  std::regex("the restore run of process [0-9]+ is gone, but its "
                                             "dosbox \\(process group [0-9]+\\) still held the "
                                             "lock [^\n]*RUN.LCK: it was ended\n")))
        << dir.get("err");
    for (int i = 0; i < 200 && kill(left, 0) == 0; i++)
        usleep(20 * 1000);
    EXPECT_NE(kill(left, 0), 0) << "what the runner left lives on";
    EXPECT_NE(second.out.find("The last run was cut short; settling it first.\n"), std::string::npos)
        << second.out;
    EXPECT_NE(second.out.find("  restored  A.ZIP\n"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("  FAILED    B.ZIP  (no result; queued again)\n"), std::string::npos)
        << second.out;
    std::string tapelog = dir.get("c/TAPELOG.TXT");
    EXPECT_EQ(tapelog.find("A.ZIP"), std::string::npos) << tapelog;
    EXPECT_NE(tapelog.find("B.ZIP"), std::string::npos) << tapelog;
    EXPECT_NE(tapelog.find("C.ZIP"), std::string::npos) << tapelog;
    EXPECT_FALSE(dir.has("c/QUEUE/RESTORE.BAT"));
    EXPECT_FALSE(dir.has("c/RUN.BAT"));
    EXPECT_EQ(done_files().size(), 10u);  // two runs: .BAT .ORG .RES .TXT .LOG
}

// A stop signal ends the runner, and the run is settled as far as it went.
TEST_F(RestoreRun, StopSignalEndsTheRunnerAndSettles)
{
    file("\r\nA.ZIP\r\n2\r\nB.ZIP\r\n3\r\n\r\n");
    dir.put("fake/dosbox", "#!/bin/sh\ncd '" + dir.path + "/c' || exit 1\n"
                           "echo $$ > ../runner.pid\n" + RECORD_FIRST +
                           "exec sleep 600\n");
    fs::permissions(dir.path + "/fake/dosbox", fs::perms::owner_all);
    opts.env.push_back("PATH=" + dir.path + "/fake:" + getenv("PATH"));
    LiveDoor run(dir, {"door.cfg", dir.path + "/c"}, {.bin = VOLTRIEV_RUN_BIN, .env = opts.env});
    for (int i = 0; i < 300 && !dir.has("c/RUN.RES"); i++)
        usleep(20 * 1000);
    ASSERT_TRUE(dir.has("c/RUN.RES"));
    run.signal(SIGTERM);
    DoorRun done = run.finish(20);
    EXPECT_EQ(done.status, 1) << done.out;
    EXPECT_NE(done.out.find("cut short"), std::string::npos) << done.out;
    EXPECT_NE(done.out.find("  restored  A.ZIP\n"), std::string::npos) << done.out;
    EXPECT_EQ(dir.get("c/QUEUE/RESTORE.BAT"), line_of("B.ZIP", "3"));
    EXPECT_FALSE(dir.has("c/RUN.BAT"));
    int pid = std::stoi(dir.get("runner.pid"));
    EXPECT_NE(kill(pid, 0), 0) << "the runner outlived the run";
}

// A full disk while the run settles: the results the log cannot take are
// kept in DONE and written by the next run that can, and the caller hears
// that his file was restored, not that it still waits.
TEST_F(RestoreRun, ResultsTheLogCannotTakeWaitForTheNextRun)
{
    file("\r\nA.ZIP\r\n2\r\n\r\n");
    RunOptions full = opts;
    for (const std::string &e : faults("req.log", "write:ENOSPC,writev:ENOSPC"))
        full.env.push_back(e);
    full.stderr_file = "err";
    DoorRun r = run_program(VOLTRIEV_RUN_BIN, dir, {"--log", "req.log", "door.cfg", dir.path + "/c"},
                            "", full);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(dir.get("err").find("did not take 1 result: it is kept in"), std::string::npos)
        << dir.get("err");
    EXPECT_EQ(dir.get("req.log").find("\trestored\t"), std::string::npos);
    std::vector<std::string> kept = done_files();
    EXPECT_NE(std::find(kept.begin(), kept.end(), ".EVT"), kept.end());

    DoorRun next = run({"--log", "req.log"});
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_NE(next.out.find("are in the request log now.\n"), std::string::npos) << next.out;
    kept = done_files();
    EXPECT_EQ(std::find(kept.begin(), kept.end(), ".EVT"), kept.end());
    DoorRun caller = run_voltriev(dir, {"--log", "req.log", "door.cfg", "DOOR.SYS"}, "\r\n\r\n");
    EXPECT_NE(caller.out.find("Restored since your last call:\r\n  A.ZIP from Volume #2\r\n"),
              std::string::npos)
        << caller.out;
    EXPECT_EQ(caller.out.find("still waiting"), std::string::npos) << caller.out;
}

// A run killed while it settled, after its results were logged: settling
// it again logs none of them twice.
TEST_F(RestoreRun, SettlingAgainLogsNothingTwice)
{
    const std::string tok = "00112233445566778899aabbccddeeff";
    dir.put("c/RUN.BAT", "RUNMARK 1 " + tok + "\r\n" + line_of("A.ZIP", "2") +
                             "IF NOT ERRORLEVEL 1 ECHO LEVEL0 1 " + tok + " >>C:\\RUN.RES\r\n");
    dir.put("c/RUN.RES", "MARK 1 " + tok + "\r\nLEVEL0 1 " + tok + " \r\n");
    std::string logged = "2026-12-01T10:00:00Z\t-\t-\t\trestored\trun 001122334455\t"
                         "tape restore \\x5CBBS\\x5CFILES\\x5CA.ZIP C:\\x5CRESTORE\\x5C /P/V=2\n";
    dir.put("req.log", logged);
    DoorRun r = run({"--log", "req.log"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("  restored  A.ZIP"), std::string::npos) << r.out;
    std::string log = dir.get("req.log");
    size_t restored = 0;
    for (size_t at = 0; (at = log.find("\trestored\t", at)) != std::string::npos; at++)
        restored++;
    EXPECT_EQ(restored, 1u) << log;
}

// A tape that waits for a key hangs the run: --timeout ends it, the
// request is failed ("timed out"), the rest go back into the queue, and
// the run exits 1, with the start, end and duration in the report.
TEST_F(RestoreRun, TimeoutEndsAHungTape)
{
    file("\r\nA.ZIP\r\n2\r\nHUNG.ZIP\r\n66\r\nC.ZIP\r\n70\r\n\r\n");
    opts.stderr_file = "err";
    DoorRun r = run({"--timeout", "3", "--log", "req.log"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("  restored  A.ZIP"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  FAILED    HUNG.ZIP  (timed out; queued again)"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  FAILED    C.ZIP  (no result; queued again)"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("[2/3] volume 66: HUNG.ZIP failed (timed out)\n"), std::string::npos)
        << r.out;
    // The run is named by its start, in the report and in DONE; its end
    // is on the second line.
    std::smatch times;
    ASSERT_TRUE(std::regex_search(
        r.out, times,
        std::regex("Restore run of (20([0-9][0-9])-([0-9][0-9])-([0-9][0-9])T([0-9][0-9]):([0-9]"
                   "[0-9]):([0-9][0-9])Z), cut short\nStarted ([0-9T:Z-]+), ended ([0-9T:Z-]+), "
                   "took ([0-9]+) s\\.\n")))
        << r.out;
    EXPECT_EQ(times[8], times[1]);
    EXPECT_NE(times[9], times[1]);  // the hung tape took 3 s
    std::string kept = "RUN-20" + times[2].str() + times[3].str() + times[4].str() + "-" +
                       times[5].str() + times[6].str() + times[7].str() + ".TXT";
    EXPECT_EQ(dir.get("c/DONE/" + kept).rfind("Restore run of " + times[1].str(), 0), 0u) << kept;
    EXPECT_NE(dir.get("err").find("request 2 ran longer than 3 s"), std::string::npos)
        << dir.get("err");
    EXPECT_EQ(dir.get("c/QUEUE/RESTORE.BAT"), line_of("HUNG.ZIP", "66") + line_of("C.ZIP", "70"));
    std::string tapelog = dir.get("c/TAPELOG.TXT");
    EXPECT_NE(tapelog.find("HUNG.ZIP"), std::string::npos);
    EXPECT_EQ(tapelog.find("C.ZIP"), std::string::npos);
    EXPECT_NE(dir.get("req.log").find("\trestore-failed\ttimed out; run "), std::string::npos);
    EXPECT_NE(dir.get("req.log").find("\tend\t1 restored, 2 failed; Started "), std::string::npos);
}

// Without --timeout a hung tape hangs the run until a signal, which still
// settles it.
TEST_F(RestoreRun, SignalSettlesAHungTape)
{
    file("\r\nA.ZIP\r\n2\r\nHUNG.ZIP\r\n66\r\n\r\n");
    LiveDoor run(dir, {"door.cfg", dir.path + "/c"}, {.bin = VOLTRIEV_RUN_BIN, .env = opts.env});
    ASSERT_TRUE(run.expect("[1/2] volume 2: A.ZIP restored\n", 30)) << run.seen;
    usleep(500 * 1000);  // the hung tape's start mark is in
    run.signal(SIGTERM);
    DoorRun done = run.finish(30);
    EXPECT_EQ(done.status, 1) << done.out;
    EXPECT_NE(done.out.find("  FAILED    HUNG.ZIP  (no result; queued again)"), std::string::npos)
        << done.out;
    EXPECT_EQ(dir.get("c/QUEUE/RESTORE.BAT"), line_of("HUNG.ZIP", "66"));
}

// A tape utility that appears in C:\ itself while the run runs (where DOS
// would find it before the tape folder) voids the run's results: the
// request goes back into the queue although a result says restored.
TEST_F(RestoreRun, TapeUtilityPlantedInTheRootVoidsTheRun)
{
    file("\r\nA.ZIP\r\n2\r\n\r\n");
    dir.put("fake/dosbox", "#!/bin/sh\ncd '" + dir.path + "/c' || exit 1\n" + RECORD_FIRST +
                           "printf '\\303' > TAPE.COM\n");
    fs::permissions(dir.path + "/fake/dosbox", fs::perms::owner_all);
    RunOptions faked = opts;
    faked.env.push_back("PATH=" + dir.path + "/fake:" + getenv("PATH"));
    DoorRun r = run({"--log", "req.log"}, faked);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("  FAILED    A.ZIP  (no result; queued again)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("! The run's results are void: a tape utility stands in C:\\ itself"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(dir.get("c/QUEUE/RESTORE.BAT"), line_of("A.ZIP", "2"));
    EXPECT_NE(dir.get("req.log").find("\tnote\trestore run: its results are void: "),
              std::string::npos);
    EXPECT_EQ(dir.get("req.log").find("\trestored\t"), std::string::npos);
}

// --timeout covers the wait for the batch file's lock: held by another,
// it ends the run with exit 2 and nothing taken.
TEST_F(RestoreRun, TimeoutCoversTheLockWait)
{
    file("\r\nA.ZIP\r\n2\r\n\r\n");
    int held = open((dir.path + "/c/QUEUE/RESTORE.BAT").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_SH), 0);
    RunOptions err = opts;
    err.stderr_file = "err";
    auto began = std::chrono::steady_clock::now();
    DoorRun r = run({"--timeout", "1"}, err);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    close(held);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_GE(took, 1.0);
    EXPECT_LT(took, 30.0) << "the wait outlasted its bound";
    EXPECT_EQ(dir.get("err").rfind("voltriev-run: ", 0), 0u) << dir.get("err");
    EXPECT_NE(dir.get("err").find("its lock was held by another too long"), std::string::npos)
        << dir.get("err");
    EXPECT_EQ(dir.get("c/QUEUE/RESTORE.BAT"), line_of("A.ZIP", "2"));
    EXPECT_FALSE(dir.has("c/RUN.BAT"));
    EXPECT_FALSE(dir.has("c/RUN.ORG"));
}

// DOSBox starts in an empty folder of the run's own: a dosbox.conf that a
// co-tenant planted in the drive folder is never read.
TEST_F(RestoreRun, PlantedDosboxConfIsNotRead)
{
    file("\r\nA.ZIP\r\n2\r\n\r\n");
    dir.put("c/dosbox.conf", "[autoexec]\nmount d \"" + dir.path + "\"\necho x > D:\\PLANTED.TXT\n");
    DoorRun r = run({});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("  restored  A.ZIP"), std::string::npos) << r.out;
    EXPECT_FALSE(dir.has("PLANTED.TXT"));
    EXPECT_FALSE(dir.has("planted.txt"));
}

// A batch file in the drive folder itself, as the host has it, is refused
// with nothing taken, however its DOS path reads.
TEST_F(RestoreRun, BatchFileInTheDriveFolderIsRefused)
{
    dir.put("door.cfg", config_lines({"Night Owl", "Jo Sysop", "", "C:\\RESTORE", "BBS\\FILES",
                                      "c\\RESTORE.BAT", "screens", "", "", "1", "N", "NUL"}));
    dir.put("c/RESTORE.BAT", line_of("A.ZIP", "2"));
    RunOptions err = opts;
    err.stderr_file = "err";
    DoorRun r = run_program(VOLTRIEV_RUN_BIN, dir, {"door.cfg", dir.path + "/c"}, "", err);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(dir.get("err").find("is in the drive folder"), std::string::npos) << dir.get("err");
    EXPECT_NE(dir.get("err").find("nothing was taken"), std::string::npos) << dir.get("err");
    EXPECT_EQ(dir.get("c/RESTORE.BAT"), line_of("A.ZIP", "2"));
    EXPECT_FALSE(dir.has("c/RUN.BAT"));
    // The plan says so, and exits as the run did.
    DoorRun plan = run_program(VOLTRIEV_RUN_BIN, dir, {"--plan", "door.cfg", dir.path + "/c"}, "",
                               err);
    EXPECT_EQ(plan.status, 2) << plan.out;
    EXPECT_NE(plan.out.find("is in the drive folder"), std::string::npos) << plan.out;
}

// The children of process pid, from /proc.
std::vector<int> children_of(int pid)
{
    std::vector<int> kids;
    for (const auto &entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        size_t paren = line.rfind(')');
        int ppid = 0;
        if (paren != std::string::npos && sscanf(line.c_str() + paren + 2, "%*c %d", &ppid) == 1 &&
            ppid == pid)
            kids.push_back(std::stoi(name));
    }
    return kids;
}

// DOSBox killed from outside while a tape call runs: that request has no
// result (not an errorlevel), and the run is reported cut short.
TEST_F(RestoreRun, RunnerKilledFromOutsideIsCutShort)
{
    file("\r\nA.ZIP\r\n2\r\nHUNG.ZIP\r\n66\r\n\r\n");
    LiveDoor run(dir, {"door.cfg", dir.path + "/c"}, {.bin = VOLTRIEV_RUN_BIN, .env = opts.env});
    ASSERT_TRUE(run.expect("[1/2] volume 2: A.ZIP restored\n", 30)) << run.seen;
    for (int i = 0; i < 300 && dir.get("c/RUN.RES").find("MARK 2 ") == std::string::npos; i++)
        usleep(100 * 1000);
    ASSERT_NE(dir.get("c/RUN.RES").find("MARK 2 "), std::string::npos);
    std::vector<int> kids = children_of(run.pid);
    ASSERT_FALSE(kids.empty());
    for (int kid : kids)
        kill(kid, SIGKILL);
    DoorRun done = run.finish(30);
    EXPECT_EQ(done.status, 1) << done.out;
    EXPECT_NE(done.out.find("[2/2] volume 66: HUNG.ZIP failed (no result)\n"), std::string::npos)
        << done.out;
    EXPECT_NE(done.out.find(", cut short\n"), std::string::npos) << done.out;
    EXPECT_NE(done.out.find("  FAILED    HUNG.ZIP  (no result; queued again)"), std::string::npos)
        << done.out;
    EXPECT_EQ(dir.get("c/QUEUE/RESTORE.BAT"), line_of("HUNG.ZIP", "66"));
}

// A run that reaches its end tells a last request that failed by its
// errorlevel, not as one without a result.
TEST_F(RestoreRun, LastRequestFailsByItsErrorlevel)
{
    file("\r\nA.ZIP\r\n2\r\nB.ZIP\r\n13\r\n\r\n");
    DoorRun r = run({});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("  FAILED    B.ZIP  (errorlevel 2; queued again)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("cut short"), std::string::npos) << r.out;
}

// Progress comes as the results do, while the run still goes; on a pipe
// there is no status line.
TEST_F(RestoreRun, ProgressWhileTheRunGoes)
{
    file("\r\nA.ZIP\r\n2\r\nB.ZIP\r\n13\r\nS1.ZIP\r\n77\r\nS2.ZIP\r\n77\r\n\r\n");
    LiveDoor run(dir, {"door.cfg", dir.path + "/c"}, {.bin = VOLTRIEV_RUN_BIN, .env = opts.env});
    ASSERT_TRUE(run.expect("[1/4] volume 2: A.ZIP restored\n"
                           "[2/4] volume 13: B.ZIP failed (errorlevel 2)\n",
                           30))
        << run.seen;
    // Two slow tapes of some 1.5 s each are still to come.
    EXPECT_EQ(run.seen.find("restored, "), std::string::npos) << run.seen;
    int status;
    EXPECT_EQ(waitpid(run.pid, &status, WNOHANG), 0) << "the run ended already";
    DoorRun done = run.finish(30);
    EXPECT_EQ(done.status, 1) << done.out;
    EXPECT_NE(done.out.find("[4/4] volume 77: S2.ZIP restored\n"), std::string::npos) << done.out;
    EXPECT_EQ(done.out.find('\r'), std::string::npos) << done.out;
}

// A tape utility removed in mid-run, and one that stands in C:\ itself:
// no request is ever taken as restored without a 0 from its own tape call.
TEST_F(RestoreRun, NoRestoreWithoutItsOwnTapeCall)
{
    file("\r\nA.ZIP\r\n2\r\nGONE.ZIP\r\n55\r\nB.ZIP\r\n60\r\n\r\n");
    DoorRun r = run({});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("  restored  GONE.ZIP"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  FAILED    B.ZIP  (errorlevel 1; queued again)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(dir.get("c/TAPELOG.TXT").find("B.ZIP"), std::string::npos);
    EXPECT_EQ(dir.get("c/QUEUE/RESTORE.BAT"), line_of("B.ZIP", "60"));

    std::string again = "nasm -f bin '" VOLTRIEV_SOURCE_DIR "/tests/dos/tape.asm' -o '" +
                        dir.path + "/c/TAPE/TAPE.COM'";
    ASSERT_EQ(system(again.c_str()), 0);
    dir.put("c/tape.bat", "ECHO shadow\r\n");
    opts.stderr_file = "err";
    DoorRun shadowed = run({});
    EXPECT_EQ(shadowed.status, 2) << shadowed.out;
    EXPECT_NE(dir.get("err").find("a tape utility stands in C:\\ itself"), std::string::npos)
        << dir.get("err");
    EXPECT_EQ(dir.get("c/QUEUE/RESTORE.BAT"), line_of("B.ZIP", "60"));
}

// Both tools started in the wrong folder: the batch file's folder is not
// there, so they say where they looked, exit 2 and take nothing.
TEST_F(RestoreRun, WrongFolderTakesNothing)
{
    file("\r\nA.ZIP\r\n2\r\n\r\n");
    ScratchDir elsewhere;
    RunOptions err = opts;
    err.stderr_file = "err";
    std::vector<std::string> cfg = {dir.path + "/door.cfg"};
    DoorRun queue = run_program(VOLTRIEV_QUEUE_BIN, elsewhere, cfg, "", err);
    EXPECT_EQ(queue.status, 2) << queue.out;
    EXPECT_NE(elsewhere.get("err").find("voltriev-queue: the batch file's folder C:\\QUEUE (here: " +
                                        elsewhere.path + "/C:/QUEUE) does not exist: start in "
                                        "the door's working folder"),
              std::string::npos)
        << elsewhere.get("err");
    DoorRun run = run_program(VOLTRIEV_RUN_BIN, elsewhere, {cfg[0], dir.path + "/c"}, "", err);
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(elsewhere.get("err").find("voltriev-run: the batch file's folder C:\\QUEUE (here: "),
              std::string::npos)
        << elsewhere.get("err");
    EXPECT_EQ(dir.get("c/QUEUE/RESTORE.BAT"), line_of("A.ZIP", "2"));
    EXPECT_TRUE(done_files().empty());
}

// A run that cannot start (no runner on PATH) is a note in the log, goes
// nowhere else, and the plan names the lack.
TEST_F(RestoreRun, NoRunnerIsNoted)
{
    file("\r\nA.ZIP\r\n2\r\n\r\n");
    RunOptions bare = opts;
    bare.env.push_back("PATH=/nonexistent");
    DoorRun r = run_program(VOLTRIEV_RUN_BIN, dir, {"--log", "req.log", "door.cfg", dir.path + "/c"},
                            "", bare);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(dir.get("req.log").find("\tnote\trestore run: dosbox is not on PATH: "),
              std::string::npos)
        << dir.get("req.log");
    EXPECT_TRUE(done_files().empty());
    DoorRun plan = run_program(VOLTRIEV_RUN_BIN, dir, {"--plan", "door.cfg", dir.path + "/c"}, "",
                               bare);
    EXPECT_NE(plan.out.find("! dosbox is not on PATH: no run can start.\n"), std::string::npos)
        << plan.out;
    EXPECT_EQ(plan.status, 2);
}

// A DOOR.SYS naming user user as name.
std::string door_sys_of(const std::string &name, const std::string &user)
{
    std::string out;
    for (int i = 1; i <= 52; i++)
        out += (i == 10 || i == 36 ? name : i == 26 ? user : std::string("1")) + "\r\n";
    return out;
}

// How many times what occurs in text.
size_t count_in(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        n++;
    return n;
}

// --notify tells each caller of his own results, with his name (shell
// signs and all) as one argument, his number, and a line per request;
// a command that fails or does not exist is named in the report and the
// log, and changes nothing in the queue.
TEST_F(RestoreRun, NotifyTellsEachCaller)
{
    const std::string odd = "Al; rm -rf $HOME \"x\" `id`";
    file("\r\nA.ZIP\r\n2\r\nB.ZIP\r\n13\r\n\r\n");
    dir.put("al/DOOR.SYS", door_sys_of(odd, "12"));
    ASSERT_EQ(run_voltriev(dir, {"--log", "req.log", "door.cfg", "al/DOOR.SYS"},
                           "\r\nC.ZIP\r\n\r\n")
                  .status,
              0);
    dir.put("tell", "#!/bin/sh\n{ printf '%s|%s\\n' \"$1\" \"$2\"; cat; } >> \"" + dir.path +
                        "/told\"\nexit 3\n");
    fs::permissions(dir.path + "/tell", fs::perms::owner_all);
    DoorRun r = run({"--log", "req.log", "--notify", dir.path + "/tell"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(dir.get("told"), "Jo|77\nrestored A.ZIP 2\nfailed B.ZIP 13 errorlevel 2\n" +
                                   odd + "|12\nrestored C.ZIP -\n");
    EXPECT_NE(r.out.find("  Jo (user 77): exit 3\n"), std::string::npos) << r.out;
    EXPECT_NE(dir.get("req.log").find("\tnote\tnotify: Jo: exit 3\t"), std::string::npos);
    EXPECT_EQ(dir.get("c/QUEUE/RESTORE.BAT"), line_of("B.ZIP", "13"));
    std::string report;
    for (const auto &e : fs::directory_iterator(dir.path + "/c/DONE"))
        if (e.path().extension() == ".TXT")
            report = dir.get("c/DONE/" + e.path().filename().string());
    EXPECT_NE(report.find("  Jo (user 77): exit 3\n"), std::string::npos) << report;

    // A command that is not there: each caller's line says so. A request
    // typed in by hand has no filer to tell.
    file("\r\nD.ZIP\r\n2\r\n\r\n");
    dir.put("c/QUEUE/RESTORE.BAT", dir.get("c/QUEUE/RESTORE.BAT") + line_of("HAND.ZIP", "5"));
    DoorRun missing = run({"--log", "req.log", "--notify", dir.path + "/nothing"});
    EXPECT_NE(missing.out.find("  Jo (user 77): cannot start: No such file or directory\n"),
              std::string::npos)
        << missing.out;
    EXPECT_NE(missing.out.find("1 request has no filer the log names"), std::string::npos)
        << missing.out;
}

// A command that hangs is ended after its 60 s.
// True when the process pid has ended (gone, or a zombie nobody reaped
// yet), looked at for up to seconds.
bool ends_within(int pid, int seconds)
{
    for (int i = 0; i < seconds * 10; i++) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            return true;
        size_t paren = line.rfind(')');
        if (paren != std::string::npos && line.compare(paren + 2, 1, "Z") == 0)
            return true;
        usleep(100 * 1000);
    }
    return false;
}

// A notify program that hangs is ended after its 60 s with what it
// started, and so is what one that ended left in the background.
TEST_F(RestoreRun, NotifyThatHangsIsEnded)
{
    DoorRun r = notify_run("hang", "sleep 600 &\necho $! > \"$HOME/hung.pid\"\nwait\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("  Jo (user 77): ended after 60 s\n"), std::string::npos) << r.out;
    EXPECT_TRUE(ends_within(std::stoi(dir.get("hung.pid")), 10));
}

// A notify program's output is kept up to 1 MiB in the run's .LOG, then a
// line says how much more was thrown away; it is read to its end.
TEST_F(RestoreRun, NotifyOutputIsBounded)
{
    DoorRun r = notify_run("talk", "head -c 3000000 /dev/zero | tr '\\0' x\nexit 0\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("  Jo (user 77): exit 0\n"), std::string::npos) << r.out;
    std::string kept;
    for (const auto &entry : fs::directory_iterator(dir.path + "/c/DONE")) {
        if (entry.path().extension() == ".LOG")
            kept = dir.get("c/DONE/" + entry.path().filename().string());
    }
    size_t xs = kept.find(std::string(1 << 20, 'x'));
    ASSERT_NE(xs, std::string::npos) << kept.size();
    EXPECT_EQ(kept.substr(xs + (1 << 20)), "(1951424 more bytes of output thrown away)\n");
}

TEST_F(RestoreRun, WhatNotifyLeavesIsEnded)
{
    DoorRun r = notify_run("leave", "(sleep 600; echo late > \"$HOME/late\") &\n"
                                    "echo $! > \"$HOME/left.pid\"\nexit 0\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("  Jo (user 77): exit 0\n"), std::string::npos) << r.out;
    EXPECT_TRUE(ends_within(std::stoi(dir.get("left.pid")), 10));
}

// Runs killed at any point, one after another: no request is lost, none is
// taken as restored without a 0 from its own tape call, and a run that can
// go to its end settles everything.
TEST_F(RestoreRun, KillsAtAnyPointLoseNothing)
{
    file("\r\nA.ZIP\r\n2\r\nB.ZIP\r\n13\r\nC.ZIP\r\n3\r\nD.ZIP\r\n4\r\nE.ZIP\r\n77\r\n\r\n");
    std::string free_lock = "cd '" + dir.path + "' && flock -w 60 c/RUN.LCK true";
    for (int k = 0; k < 6; k++) {
        LiveDoor run(dir, {"--log", "req.log", "door.cfg", dir.path + "/c"},
                     {.bin = VOLTRIEV_RUN_BIN, .env = opts.env});
        usleep(static_cast<useconds_t>(150 + 350 * k) * 1000);
        run.signal(SIGKILL);
        run.wait_end(20);
        ASSERT_EQ(system(free_lock.c_str()), 0);  // its DOSBox ends by itself
    }
    DoorRun last = run({"--log", "req.log"});
    ASSERT_NE(last.status, 2) << last.out;
    ASSERT_EQ(system(free_lock.c_str()), 0);
    (void)run({"--log", "req.log"});  // B.ZIP once more, nothing else
    std::string log = dir.get("req.log");
    std::string tapelog = dir.get("c/TAPELOG.TXT");
    for (const char *name : {"A.ZIP", "C.ZIP", "D.ZIP", "E.ZIP"}) {
        EXPECT_TRUE(std::regex_search(log, std::regex(std::string("\trestored\trun [0-9a-f]+\t"
                                                                  "[^\n]*\\\\x5C") +
                                                      name)))
            << name << "\n" << log;
        EXPECT_NE(tapelog.find(name), std::string::npos) << name;
    }
    EXPECT_FALSE(std::regex_search(log, std::regex("\trestored\t[^\n]*B\\.ZIP"))) << log;
    EXPECT_EQ(dir.get("c/QUEUE/RESTORE.BAT"), line_of("B.ZIP", "13"));
    EXPECT_FALSE(dir.has("c/RUN.BAT"));
}

// The start mark the run writes into C:\ is runmark.asm, byte for byte.
TEST_F(RestoreRun, StartMarkIsItsSource)
{
    file("\r\nA.ZIP\r\n2\r\n\r\n");
    DoorRun r = run({});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string cmd = "nasm -f bin '" VOLTRIEV_SOURCE_DIR "/src/batch/runmark.asm' -o '" +
                      dir.path + "/mark.com'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    EXPECT_EQ(dir.get("c/RUNMARK.COM"), dir.get("mark.com"));
}


// A runner standing in for DOSBox: it notes each restore line of RUN.BAT
// in RAN.TXT, waits for the file release when asked to, and records every
// request as done but the one on volume 13 (whose tape cannot be read).
std::string fake_runner(const std::string &drive, bool wait_for_release)
{
    return "#!/bin/sh\ncd '" + drive + "' || exit 1\n" +
           (wait_for_release ? "while [ ! -e ../release ]; do sleep 0.05; done\n" : "") +
           "tok=$(sed -n 's/^IF NOT ERRORLEVEL 1 ECHO LEVEL0 1 \\([0-9a-f]*\\) .*/\\1/p' RUN.BAT)\n"
           "n=0\n"
           "grep '^tape restore ' RUN.BAT | while IFS= read -r line; do\n"
           "  n=$((n + 1)); printf '%s\\n' \"$line\" >> RAN.TXT\n"
           "  printf 'MARK %s %s\\r\\n' $n \"$tok\" >> RUN.RES\n"
           "  case $line in *V=13*) ;; *) printf 'LEVEL0 %s %s \\r\\n' $n \"$tok\" >> RUN.RES ;; esac\n"
           "done\n"
           "n=$(grep -c '^tape restore ' RUN.BAT)\n"
           "printf 'MARK %s %s\\r\\n' $((n + 1)) \"$tok\" >> RUN.RES\n";
}

class RunAccount : public RestoreRun {
protected:
    // Files input as the caller of DOOR.SYS in the folder who (Jo's is
    // the scratch folder's own).
    DoorRun call(const std::string &who, const std::string &input, bool withdraw = false)
    {
        if (who != "." && !dir.has(who + "/DOOR.SYS"))
            dir.put(who + "/DOOR.SYS", door_sys_of(who, std::to_string(who.size() + 40)));
        std::vector<std::string> args = {"--log", "req.log", "door.cfg",
                                         who == "." ? "DOOR.SYS" : who + "/DOOR.SYS"};
        if (withdraw)
            args.insert(args.begin(), "--withdraw");
        return run_voltriev(dir, args, input);
    }
    // Jo files G.ZIP on volume 2, and a run of the fake runner takes it and
    // holds it until the file release stands in the scratch folder.
    std::unique_ptr<LiveDoor> start_held_run()
    {
        use_fake_runner(true);
        file("\r\nG.ZIP\r\n2\r\n\r\n");
        auto running = std::make_unique<LiveDoor>(
            dir, std::vector<std::string>{"--log", "req.log", "door.cfg", dir.path + "/c"},
            LiveOptions{.bin = VOLTRIEV_RUN_BIN, .env = opts.env});
        for (int i = 0; i < 500 && !dir.has("c/RUN.BAT"); i++)
            usleep(10 * 1000);
        return running;
    }
    void use_fake_runner(bool wait)
    {
        dir.put("fake/dosbox", fake_runner(dir.path + "/c", wait));
        fs::permissions(dir.path + "/fake/dosbox", fs::perms::owner_all);
        opts.env.push_back("PATH=" + dir.path + "/fake:" + getenv("PATH"));
    }
};

// Two callers asked for B.ZIP, which fails and is queued again as one
// line for both: when one takes it back the line stays for the other,
// and the next run restores it for him.
TEST_F(RunAccount, FailedLineServesBoth)
{
    file("\r\nB.ZIP\r\n13\r\n\r\n");
    (void)call("Al", "\r\nB.ZIP\r\n13\r\n\r\n");
    DoorRun first = run({"--log", "req.log"});
    EXPECT_EQ(first.status, 1) << first.out;
    ASSERT_EQ(dir.get("c/QUEUE/RESTORE.BAT"), line_of("B.ZIP", "13"));
    DoorRun back = call(".", "\r\n1\r\n\r\n\r\n", true);
    EXPECT_NE(back.out.find("\r\nB.ZIP from Volume #13 is taken back.\r\n"), std::string::npos)
        << back.out;
    EXPECT_EQ(dir.get("c/QUEUE/RESTORE.BAT"), line_of("B.ZIP", "13"));
    DoorRun al = call("Al", "\r\n\r\n");
    EXPECT_NE(own_lists(al.out).find("B.ZIP from Volume #13"), std::string::npos) << al.out;
    DoorRun jo = call(".", "\r\n\r\n");
    EXPECT_EQ(own_lists(jo.out).find("still waiting"), std::string::npos) << jo.out;
    DoorRun second = run({"--log", "req.log"});
    EXPECT_NE(second.out.find("  FAILED    B.ZIP  (errorlevel 2; queued again)  asked for by Al\n"),
              std::string::npos)
        << second.out;
}

// A run has taken his request; another caller files the same meanwhile:
// his list shows his as the run's, with nothing to take back, the other's
// line stands, and after the run the other is still named as its filer.
TEST_F(RunAccount, TakenWhileAnotherFiles)
{
    std::unique_ptr<LiveDoor> running = start_held_run();
    ASSERT_TRUE(dir.has("c/RUN.BAT"));
    (void)call("Al", "\r\nG.ZIP\r\n2\r\n\r\n");
    // His list names it as the run's, with no number to take it back by,
    // and no prompt for one.
    DoorRun back = call(".", "\r\n\r\n", true);
    EXPECT_NE(back.out.find("\r\nYour requests still waiting for the restore run:\r\n"
                            "  G.ZIP from Volume #2 (in the restore run now)\r\n"),
              std::string::npos)
        << back.out;
    EXPECT_EQ(back.out.find("Enter a number"), std::string::npos) << back.out;
    EXPECT_EQ(dir.get("c/QUEUE/RESTORE.BAT"), line_of("G.ZIP", "2"));
    dir.put("release", "");
    EXPECT_EQ(running->wait_end(30), 0);
    DoorRun queue = run_program(VOLTRIEV_QUEUE_BIN, dir, {"--log", "req.log", "door.cfg"}, "");
    EXPECT_NE(queue.out.find("Al"), std::string::npos) << queue.out;
    EXPECT_EQ(queue.out.find("Jo"), std::string::npos) << queue.out;
    DoorRun al = call("Al", "\r\n\r\n");
    EXPECT_NE(own_lists(al.out).find("still waiting"), std::string::npos) << al.out;
}

// A rotation while a run holds a request that its caller filed again
// after the take: the run's result answers the first filing only.
TEST_F(RunAccount, RotationDuringARun)
{
    std::unique_ptr<LiveDoor> running = start_held_run();
    ASSERT_TRUE(dir.has("c/RUN.BAT"));
    file("\r\nG.ZIP\r\n2\r\n\r\n");
    DoorRun rot = run_program(VOLTRIEV_QUEUE_BIN, dir,
                              {"--log", "req.log", "--rotate-log", "old.log", "door.cfg"}, "");
    ASSERT_EQ(rot.status, 0) << rot.out;
    dir.put("release", "");
    EXPECT_EQ(running->wait_end(30), 0);
    DoorRun jo = call(".", "\r\n\r\n");
    EXPECT_NE(jo.out.find("\r\nYour requests still waiting for the restore run:\r\n"
                          "  G.ZIP from Volume #2\r\n"),
              std::string::npos)
        << jo.out;
    EXPECT_NE(jo.out.find("\r\nRestored since your last call:\r\n  G.ZIP from Volume #2\r\n"),
              std::string::npos)
        << jo.out;
    EXPECT_EQ(dir.get("c/QUEUE/RESTORE.BAT"), line_of("G.ZIP", "2"));
}

// Killed between queueing its failure again and moving its files into
// DONE, a run is settled again by the next one; a request its caller took
// back in between is queued no second time and never runs again.
TEST_F(RunAccount, SettledOnceAfterAKill)
{
    file("\r\nA.ZIP\r\n2\r\nB.ZIP\r\n13\r\n\r\n");
    RunOptions killed = opts;
    for (const std::string &e : faults("RUN.SET", "write:kill,writev:kill"))
        killed.env.push_back(e);
    DoorRun first = run({"--log", "req.log"}, killed);
    EXPECT_EQ(first.signal, 9) << first.out;
    ASSERT_TRUE(dir.has("c/RUN.BAT"));
    ASSERT_EQ(dir.get("c/QUEUE/RESTORE.BAT"), line_of("B.ZIP", "13"));
    DoorRun back = call(".", "\r\n1\r\n\r\n\r\n", true);
    EXPECT_NE(back.out.find("\r\nB.ZIP from Volume #13 is taken back.\r\n"), std::string::npos)
        << back.out;
    EXPECT_FALSE(dir.has("c/QUEUE/RESTORE.BAT") && !dir.get("c/QUEUE/RESTORE.BAT").empty());
    DoorRun second = run({"--log", "req.log"});
    EXPECT_EQ(second.status, 1) << second.out;  // B.ZIP failed, in the run settled again
    EXPECT_NE(second.out.find("1 failed request is already in the queue, or taken back by every "
                              "caller who asked.\n"),
              std::string::npos)
        << second.out;
    EXPECT_FALSE(dir.has("c/RUN.BAT"));
    EXPECT_EQ(dir.get("c/QUEUE/RESTORE.BAT").find("B.ZIP"), std::string::npos);
    (void)run({"--log", "req.log"});
    std::string tapelog = dir.get("c/TAPELOG.TXT");
    EXPECT_EQ(count_in(tapelog, "B.ZIP"), 1u) << tapelog;
    EXPECT_EQ(count_in(dir.get("req.log"), "\trestored\t"), 1u) << dir.get("req.log");
}

// Killed at each of its steps on a file in turn, a run and the runs after
// it lose nothing and run nothing that was taken back: whatever its
// caller was told of B.ZIP when he took it back holds, every request
// the log says waits is in the batch file, and none stands there twice.
TEST_F(RunAccount, KilledAtEachStep)
{
    use_fake_runner(false);
    bool finished = false;
    for (int step = 1; step < 200 && !finished; step++) {
        for (const char *left : {"c/DONE", "c/RUN.BAT", "c/RUN.ORG", "c/RUN.RES", "c/RUN.LOG",
                                 "c/RUN.SET", "c/RAN.TXT", "c/QUEUE/RESTORE.BAT", "req.log",
                                 "c/RUN.BAT.new"})
            fs::remove_all(dir.path + "/" + left);
        file("\r\nB.ZIP\r\n13\r\n\r\n");
        (void)call("Al", "\r\nA.ZIP\r\n2\r\n\r\n");
        RunOptions killed = opts;
        for (const std::string &e : faults("none", ""))
            killed.env.push_back(e);
        killed.env.push_back("VOLTRIEV_FAULT_EXE=voltriev-run");
        killed.env.push_back("VOLTRIEV_FAULT_KILL_AT=" + std::to_string(step));
        DoorRun first = run({"--log", "req.log"}, killed);
        finished = first.exited;
        ASSERT_TRUE(first.exited || first.signal == 9) << step;
        DoorRun look = call(".", "\r\n\r\n");
        bool waits = own_lists(look.out).find("B.ZIP from Volume #13") != std::string::npos;
        // A take cut short keeps them in RUN.ORG, which the next run takes.
        std::string where = dir.get("c/QUEUE/RESTORE.BAT") + dir.get("c/RUN.BAT") +
                            dir.get("c/RUN.ORG");
        EXPECT_TRUE(!waits || where.find(line_of("B.ZIP", "13")) != std::string::npos)
            << "killed at step " << step;
        bool taken_back = false;
        if (waits) {
            DoorRun back = call(".", "\r\n1\r\n\r\n\r\n", true);
            taken_back = back.out.find("B.ZIP from Volume #13 is taken back.") != std::string::npos;
        }
        size_t ran_before = count_in(dir.get("c/RAN.TXT"), "B.ZIP");
        // One caller files C.ZIP after the kill, into the batch file a take
        // cut short left or made anew; the next run finishes that take; a
        // second caller files C.ZIP and takes it back: the first's still
        // runs.
        (void)call("Bo", "\r\nC.ZIP\r\n2\r\n\r\n");
        DoorRun after = run({"--log", "req.log"});
        EXPECT_NE(after.status, 2) << step << after.out;
        (void)call("Cyd", "\r\nC.ZIP\r\n2\r\n\r\n");
        (void)call("Cyd", "\r\n1\r\n\r\n\r\n", true);
        (void)run({"--log", "req.log"});
        EXPECT_GE(count_in(dir.get("c/RAN.TXT"), "C.ZIP") +
                      count_in(dir.get("c/QUEUE/RESTORE.BAT"), "C.ZIP"),
                  1u)
            << "Bo's C.ZIP lost, killed at step " << step;
        if (taken_back) {
            EXPECT_EQ(count_in(dir.get("c/RAN.TXT"), "B.ZIP"), ran_before) << "step " << step;
        }
        EXPECT_LE(count_in(dir.get("c/QUEUE/RESTORE.BAT"), "B.ZIP"), 1u) << step;
        // A.ZIP, which nobody took back, was restored; nothing waits that
        // the batch file lacks.
        EXPECT_GE(count_in(dir.get("req.log"), "\trestored\t"), 1u) << step;
        DoorRun jo = call(".", "\r\n\r\n");
        if (own_lists(jo.out).find("still waiting") != std::string::npos) {
            EXPECT_NE(dir.get("c/QUEUE/RESTORE.BAT").find("B.ZIP"), std::string::npos) << step;
        }
    }
    EXPECT_TRUE(finished) << "the run took more steps than were tried";
}

// What the callers were told, gathered from the doors' output.
struct Told {
    std::set<std::string> filed;        // "will be restored"
    std::set<std::string> taken_back;   // "is taken back"
    std::map<std::string, size_t> ran_when_taken_back;  // RAN.TXT's count of it then
};

// Several callers file and take back on their own nodes while runs,
// some of them killed at a step of their own, and rotations, some killed
// too, go on: whatever a caller was told holds. A request he was told is
// filed and did not take back is restored in the end; one he took back
// never runs after; every request the log says waits is in the batch
// file, and no line stands there twice.
TEST_F(RunAccount, ManyDoorsAmidRunsRotationsAndKills)
{
    use_fake_runner(false);
    const int callers = 3, rounds = 12;
    std::vector<std::string> who;
    for (int c = 0; c < callers; c++) {
        who.push_back("N" + std::to_string(c));
        dir.put(who[c] + "/DOOR.SYS", door_sys_of(who[c], std::to_string(40 + c)));
    }
    auto name = [](const std::string &stem, int n) {
        char buf[16];
        snprintf(buf, sizeof buf, "%s%02d.ZIP", stem.c_str(), n);
        return std::string(buf);
    };
    std::vector<Told> told(callers);
    std::atomic<int> running{callers};
    std::vector<std::thread> doors;
    for (int c = 0; c < callers; c++) {
        doors.emplace_back([&, c] {
            std::regex back_re("\r\n([A-Z0-9]+\\.ZIP) from Volume #[0-9]+ is taken back\\.\r\n");
            for (int r = 0; r < rounds; r++) {
                if (r % 3 == 2) {
                    DoorRun back = call(who[c], "\r\n1\r\n\r\n\r\n\r\n", true);
                    std::smatch m;
                    if (std::regex_search(back.out, m, back_re)) {
                        told[c].taken_back.insert(m[1]);
                        told[c].ran_when_taken_back[m[1]] =
                            count_in(dir.get("c/RAN.TXT"), "\\" + std::string(m[1]) + " ");
                    }
                    continue;
                }
                std::vector<std::pair<std::string, std::string>> asks = {
                    {name("U" + std::to_string(c) + "R", r), "2"}, {name("S", r), "2"}};
                if (r == 0)
                    asks.push_back({name("F", c), "13"});
                std::string input = "\r\n";
                for (const auto &[file, vol] : asks)
                    input += file + "\r\n" + vol + "\r\n";
                DoorRun door = call(who[c], input + "\r\n");
                for (const auto &[file, vol] : asks) {
                    if (door.out.find("Filename: " + file + " \r\n    From: Volume #" + vol +
                                      "            will be restored.") != std::string::npos)
                        told[c].filed.insert(file);
                }
            }
            running--;
        });
    }
    for (int k = 0; running > 0 || k < 16; k++) {
        RunOptions killed = opts;
        bool rotate = k % 4 == 3;
        if (k % 3 != 0) {
            for (const std::string &e : faults("none", ""))
                killed.env.push_back(e);
            killed.env.push_back(std::string("VOLTRIEV_FAULT_EXE=") +
                                 (rotate ? "voltriev-queue" : "voltriev-run"));
            killed.env.push_back("VOLTRIEV_FAULT_KILL_AT=" + std::to_string(1 + (k * 7) % 40));
        }
        if (rotate) {
            (void)run_program(VOLTRIEV_QUEUE_BIN, dir,
                              {"--log", "req.log", "--rotate-log", "old" + std::to_string(k) + ".log",
                               "door.cfg"},
                              "", killed);
        } else {
            (void)run({"--log", "req.log"}, killed);
        }
    }
    for (std::thread &t : doors)
        t.join();
    // Two runs undisturbed settle what a killed one left and take the rest.
    for (int k = 0; k < 2; k++) {
        DoorRun last = run({"--log", "req.log"});
        EXPECT_NE(last.status, 2) << last.out;
    }
    std::string ran = dir.get("c/RAN.TXT");
    std::string batch = dir.has("c/QUEUE/RESTORE.BAT") ? dir.get("c/QUEUE/RESTORE.BAT") : "";
    std::set<std::string> anyone_waits;
    for (int c = 0; c < callers; c++) {
        for (const std::string &file : told[c].filed) {
            if (told[c].taken_back.count(file) == 0)
                anyone_waits.insert(file);
        }
    }
    for (int c = 0; c < callers; c++) {
        for (const std::string &file : told[c].filed) {
            std::string at = "\\" + file + " ";
            bool shared = file[0] == 'S';
            if (told[c].taken_back.count(file) == 0 || (shared && anyone_waits.count(file))) {
                // Restored, or failing and queued again on its volume 13.
                EXPECT_TRUE(count_in(ran, at) > 0 || count_in(batch, at) == 1)
                    << who[c] << " was told " << file << " is filed";
            } else if (!shared) {
                EXPECT_EQ(count_in(ran, at), told[c].ran_when_taken_back[file])
                    << who[c] << " took " << file << " back, and it ran after";
                EXPECT_EQ(count_in(batch, at), 0u) << file;
            }
        }
        DoorRun look = call(who[c], "\r\n\r\n");
        std::string listed = own_lists(look.out);
        std::regex waiting_re("  ([A-Z0-9]+\\.ZIP) from Volume #([0-9]+)\r\n");
        size_t from = listed.find("still waiting");
        if (from == std::string::npos)
            continue;
        std::string rest = listed.substr(from, listed.find("\r\n\r\n", from) - from + 2);
        for (std::sregex_iterator it(rest.begin(), rest.end(), waiting_re), end; it != end; ++it)
            EXPECT_EQ(count_in(batch, "\\" + (*it)[1].str() + " "), 1u)
                << who[c] << " is shown " << (*it)[1] << " waiting";
    }
    std::set<std::string> lines;
    for (size_t at = 0; at < batch.size();) {
        size_t end = batch.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "a torn last line: " << batch;
        EXPECT_TRUE(lines.insert(batch.substr(at, end - at)).second)
            << "twice in the batch file: " << batch.substr(at, end - at);
        at = end + 2;
    }
}

// SIGKILLed while a tape call hangs, the run takes its DOSBox with it:
// the next run is not kept out by a lock nobody lets go.
TEST_F(RestoreRun, KilledWhileATapeHangs)
{
    file("\r\nHUNG.ZIP\r\n66\r\n\r\n");
    LiveDoor running(dir, {"door.cfg", dir.path + "/c"}, {.bin = VOLTRIEV_RUN_BIN, .env = opts.env});
    for (int i = 0; i < 1000 && dir.get("c/RUN.RES").find("MARK 1 ") == std::string::npos; i++)
        usleep(20 * 1000);
    ASSERT_NE(dir.get("c/RUN.RES").find("MARK 1 "), std::string::npos);
    std::vector<int> runner = children_of(running.pid);
    ASSERT_EQ(runner.size(), 1u);
    running.signal(SIGKILL);
    EXPECT_EQ(running.wait_end(20), SIGKILL);
    for (int i = 0; i < 500 && kill(runner[0], 0) == 0; i++)
        usleep(20 * 1000);
    EXPECT_NE(kill(runner[0], 0), 0) << "DOSBox outlived its run";
    opts.stderr_file = "err";
    DoorRun next = run({"--timeout", "2"});
    EXPECT_NE(next.status, 2) << next.out << dir.get("err");
    EXPECT_EQ(dir.get("err").find("still holds the lock"), std::string::npos) << dir.get("err");
    EXPECT_NE(next.out.find("The last run was cut short; settling it first.\n"), std::string::npos)
        << next.out;
}

}  // namespace
