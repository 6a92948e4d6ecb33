// SPDX-License-Identifier: BSD-2-Clause
// The command line, read by one rule for the door and every tool: each
// option with a value as "--opt value" or "--opt=value", "--" before the
// operands, and one wording for an unknown option and a missing value,
// with the usage line after it.
#include "base/options.h"
#include "case_name.h"
#include "e2e_util.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct ReadCase {
    const char *name;
    std::vector<std::string> args;  // after the program's name
    int first;                      // the first operand's index, -1 for refused
    std::string log;                // --log's value
    bool plan;
    std::string why;                // when refused
    friend void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }
};

class Read : public testing::TestWithParam<ReadCase> {};

TEST_P(Read, AsTheRuleSays)
{
    const ReadCase &c = GetParam();
    std::vector<char *> argv = {const_cast<char *>("tool")};
    for (const std::string &a : c.args)
        argv.push_back(const_cast<char *>(a.c_str()));
    const char *log = nullptr;
    bool plan = false;
    const CommandOption known[] = {{"--log", "a file name", &log, nullptr},
                                {"--plan", nullptr, nullptr, &plan}};
    char why[160] = "";
    int first = read_options(static_cast<int>(argv.size()), argv.data(), known, 2, why, sizeof why);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(log != nullptr ? log : "", c.log);
    EXPECT_EQ(plan, c.plan);
    EXPECT_EQ(std::string(why), c.why);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Read,
    testing::Values(
        ReadCase{"ValueApart", {"--log", "a.log", "cfg"}, 3, "a.log", false, ""},
        ReadCase{"ValueJoined", {"--log=a.log", "cfg"}, 2, "a.log", false, ""},
        ReadCase{"ValueWithAnEqualsSign", {"--log=a=b", "cfg"}, 2, "a=b", false, ""},
        ReadCase{"LaterWins", {"--log=a", "--log", "b", "cfg"}, 4, "b", false, ""},
        ReadCase{"Flag", {"--plan", "cfg"}, 2, "", true, ""},
        ReadCase{"DashesEnd", {"--plan", "--", "--log", "cfg"}, 3, "", true, ""},
        ReadCase{"DashAloneIsAnOperand", {"-", "cfg"}, 1, "", false, ""},
        ReadCase{"NoOperand", {"--plan"}, 2, "", true, ""},
        ReadCase{"ValueMissing", {"--log"}, -1, "", false, "--log needs a file name"},
        ReadCase{"ValueEmpty", {"--log=", "cfg"}, -1, "", false, "--log needs a file name"},
        ReadCase{"ValueEmptyApart", {"--log", "", "cfg"}, -1, "", false,
                 "--log needs a file name"},
        ReadCase{"FlagGivenAValue", {"--plan=yes", "cfg"}, -1, "", false,
                 "--plan takes no value"},
        ReadCase{"Unknown", {"--logs", "cfg"}, -1, "", false, "unknown option \"--logs\""},
        ReadCase{"UnknownShort", {"-l", "cfg"}, -1, "", false, "unknown option \"-l\""},
        ReadCase{"PrefixIsNoOption", {"--lo=x", "cfg"}, -1, "", false,
                 "unknown option \"--lo=x\""}),
    CaseName());

// Each program reads its command line by that rule: the same words, under
// its own name and followed by its usage line, and both forms of a value
// and "--" taken alike.
TEST(CommandLine, EveryToolAlike)
{
    ScratchDir dir;
    dir.put("door.cfg", board_config());
    for (const auto &[bin, name] : PROGRAMS) {
        const std::string usage = std::string("usage: ") + name + " ";
        const std::pair<std::vector<std::string>, std::string> refused[] = {
            {{"--bogus", "door.cfg"}, "unknown option \"--bogus\""},
            {{"--log"}, "--log needs a file name"},
            {{"--log=", "door.cfg"}, "--log needs a file name"},
            {{"--help=me"}, "--help takes no value"},
        };
        for (const auto &[args, why] : refused) {
            RunOptions opts;
            opts.stderr_file = "err";
            DoorRun run = run_program(bin, dir, args, "", opts);
            EXPECT_EQ(run.status, 2) << name << " " << args[0];
            EXPECT_EQ(run.out, "") << name;
            EXPECT_EQ(dir.get("err").rfind(std::string(name) + ": " + why + "\n" + usage, 0), 0u)
                << name << ": " << dir.get("err");
        }
        // --log=FILE and -- before the operands are taken (the run's plan
        // may still exit 2: this scratch board has no tape utility).
        std::vector<std::string> args = {"--log=req.log", "--", "door.cfg"};
        if (std::string(name) == "voltriev-run")
            args = {"--plan", "--log=req.log", "--", "door.cfg", dir.path};
        RunOptions opts;
        opts.stderr_file = "err";
        DoorRun run = run_program(bin, dir, args, "\r\n", opts);
        EXPECT_EQ(dir.get("err").find("usage:"), std::string::npos) << name << ": " << dir.get("err");
        EXPECT_TRUE(run.exited) << name;
    }
    // The take's value, joined.
    DoorRun take = run_program(VOLTRIEV_QUEUE_BIN, dir, {"--take=RUN.BAT", "door.cfg"}, "");
    EXPECT_EQ(take.status, 0) << take.out;
}

}  // namespace
