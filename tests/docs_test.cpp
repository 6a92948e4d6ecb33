// SPDX-License-Identifier: BSD-2-Clause
// The docs agree with the programs: every option a tool's --help names is
// described in its manual page and in the sysop's guide, and the run's
// result lines stand there as the run writes them.
#include "batch/run_file.h"
#include "e2e_util.h"

#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string source_file(const std::string &name)
{
    std::ifstream in(std::string(VOLTRIEV_SOURCE_DIR "/") + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The options a --help text lists: the words that start its lines.
std::set<std::string> help_options(const std::string &help)
{
    std::set<std::string> names;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  --", 0) == 0)
            names.insert(line.substr(2, line.find_first_of(" ,", 2) - 2));
    }
    return names;
}

TEST(Docs, EveryOptionOfHelpIsDescribed)
{
    std::string guide = source_file("docs/sysop.md");
    const struct {
        const char *bin;
        const char *man;
    } tools[] = {
        {VOLTRIEV_BIN, "man/voltriev.1.in"},
        {VOLTRIEV_CHECK_BIN, "man/voltriev-check.1"},
        {VOLTRIEV_QUEUE_BIN, "man/voltriev-queue.1"},
        {VOLTRIEV_RUN_BIN, "man/voltriev-run.1"},
    };
    for (const auto &t : tools) {
        ScratchDir dir;
        DoorRun help = run_program(t.bin, dir, {"--help"}, "");
        EXPECT_EQ(help.status, 0) << t.bin;
        std::set<std::string> names = help_options(help.out);
        EXPECT_GT(names.size(), 2u) << help.out;
        std::string man = source_file(t.man);
        for (size_t at; (at = man.find("\\-")) != std::string::npos;)
            man.replace(at, 2, "-");
        for (const std::string &name : names) {
            EXPECT_NE(man.find(name), std::string::npos) << t.man << " lacks " << name;
            EXPECT_NE(guide.find(name), std::string::npos) << "docs/sysop.md lacks " << name;
        }
    }
}

// RUN.RES as voltriev-run(1) and the guide show it: the marks RUNMARK.COM
// writes and the success line after a request, "TAG k token".
TEST(Docs, ResultLinesAsTheRunWritesThem)
{
    std::string man = source_file("man/voltriev-run.1");
    EXPECT_NE(man.find(std::string("\\(lq") + RESULT_TAG + "0 \" k token\" \\(rq"),
              std::string::npos)
        << man;
    EXPECT_NE(man.find(std::string("\\(lq") + RUN_MARK_TAG + " \" k token\" \\(rq"),
              std::string::npos)
        << man;
    EXPECT_NE(man.find(std::string("\\(lq") + RUN_EXIT_TAG + " e \" k token\" \\(rq"),
              std::string::npos)
        << man;
    std::string guide = source_file("docs/sysop.md");
    EXPECT_NE(guide.find(std::string("ECHO ") + RESULT_TAG + "0 K TOKEN"), std::string::npos);
}

// The README's usage line of the door is the door's own, whole.
TEST(Docs, ReadmeUsageIsTheDoors)
{
    ScratchDir dir;
    DoorRun help = run_program(VOLTRIEV_BIN, dir, {"--help"}, "");
    std::string usage = help.out.substr(0, help.out.find('\n'));
    ASSERT_EQ(usage.rfind("usage: ", 0), 0u) << usage;
    EXPECT_NE(source_file("README.md").find("\n    " + usage.substr(7) + "\n"), std::string::npos)
        << usage;
    // Every option of the door is described in the README's prose too, not
    // only named in the usage line.
    std::string readme = source_file("README.md");
    for (const std::string &option : help_options(help.out)) {
        size_t first = readme.find("`" + option);
        EXPECT_NE(first, std::string::npos) << "the README does not describe " << option;
    }
    // The drop files' lines stand in the guide alone, which the README
    // names: none of them is told twice to drift apart.
    EXPECT_NE(readme.find("`docs/sysop.md`, \"Hooking the door up\""), std::string::npos);
    EXPECT_EQ(readme.find("user record number, 36 alias"), std::string::npos);
    std::string guide = source_file("docs/sysop.md");
    for (const char *line : {"the user record on line 5", "the level on line 8",
                             "the level on line 15", "the page length on line 21",
                             "user record on line 26", "the level\n  on line 11",
                             "line 17 the access level"})
        EXPECT_NE(guide.find(line), std::string::npos) << line;
}

}  // namespace
