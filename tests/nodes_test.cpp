// SPDX-License-Identifier: BSD-2-Clause
// Several nodes of a board, each running the door for its caller, all
// filing requests into one batch file at the same time.
#include "e2e_util.h"

#include <fcntl.h>
#include <fstream>
#include "case_name.h"
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int NODES = 8;
constexpr int REQUESTS = 300;

std::string request_line(int node, int i)
{
    return "tape restore \\BBS\\FILES\\N" + std::to_string(node) + "R" + std::to_string(i) +
           ".ZIP C:\\RESTORE\\ /P/V=" + std::to_string(i % 999 + 1) + " > NUL";
}

// Starts all nodes at once and waits for them; true when every one exited 0.
bool run_nodes(const ScratchDir &dir)
{
    int gate[2];
    if (pipe(gate) != 0)
        return false;
    std::vector<pid_t> pids;
    for (int node = 0; node < NODES; node++) {
        std::string input;
        for (int i = 0; i < REQUESTS; i++)
            input += "N" + std::to_string(node) + "R" + std::to_string(i) + ".ZIP\r\n" +
                     std::to_string(i % 999 + 1) + "\r\n";
        input += "\r\n";
        std::string in_path = dir.path + "/node" + std::to_string(node) + ".in";
        std::ofstream(in_path, std::ios::binary) << input;
        pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            char c;
            if (read(gate[0], &c, 1) < 0)
                _exit(127);
            int in = open(in_path.c_str(), O_RDONLY);
            int out = open("/dev/null", O_WRONLY);
            if (in < 0 || out < 0 || chdir(dir.path.c_str()) != 0)
                _exit(127);
            dup2(in, 0);
            dup2(out, 1);
            execl(VOLTRIEV_BIN, VOLTRIEV_BIN, "door.cfg", static_cast<char *>(nullptr));
            _exit(127);
        }
        pids.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);  // every node starts now
    bool ok = true;
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

// Checks that the batch file is `before` followed by every node's lines,
// complete, unsplit and each node's in its own order.
void expect_all_lines(const std::string &batch, const std::string &before)
{
    ASSERT_EQ(batch.substr(0, before.size()), before);
    ASSERT_GT(batch.size(), before.size()) << batch;
    EXPECT_EQ(batch.find('\x1a'), std::string::npos);
    std::vector<int> next(NODES, 0);
    size_t lines = 0;
    size_t start = before.size();
    while (start < batch.size()) {
        size_t end = batch.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "a line without its end";
        std::string line = batch.substr(start, end - start);
        int node = -1, i = -1;
        ASSERT_EQ(sscanf(line.c_str(), "tape restore \\BBS\\FILES\\N%dR%d.ZIP", &node, &i), 2)
            << testing::PrintToString(line) << " at " << start;
        ASSERT_TRUE(node >= 0 && node < NODES) << line;
        EXPECT_EQ(i, next[static_cast<size_t>(node)]) << "node " << node << " out of order";
        EXPECT_EQ(line, request_line(node, i));
        next[static_cast<size_t>(node)] = i + 1;
        lines++;
        start = end + 2;
    }
    EXPECT_EQ(lines, static_cast<size_t>(NODES * REQUESTS));
}

std::string node_config()
{
    return config_lines({"Night Owl", "Jo Sysop", "", "C:\\RESTORE", "BBS\\FILES",
                         "RESTORE.BAT", "screens", "", "", "1", "Y", "NUL"});
}

struct NodesCase {
    const char *name;
    std::string before;  // the batch file before the nodes start
    std::string kept;    // what of it stays, mended, ahead of their lines
    friend void PrintTo(const NodesCase &c, std::ostream *os) { *os << c.name; }
};

class EightNodes : public testing::TestWithParam<NodesCase> {};

TEST_P(EightNodes, FileEveryLineWhole)
{
    ScratchDir dir;
    dir.put("door.cfg", node_config());
    if (!GetParam().before.empty())
        dir.put("RESTORE.BAT", GetParam().before);
    ASSERT_TRUE(run_nodes(dir));
    expect_all_lines(dir.get("RESTORE.BAT"), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    BatchFiles, EightNodes,
    testing::Values(NodesCase{"NewFile", "", ""},
                    NodesCase{"TrailingCtrlZMendedOnce", "@echo off\r\n\x1a", "@echo off\r\n"},
                    NodesCase{"HandTypedLineEndedOnce", "rem by hand", "rem by hand\r\n"}),
    CaseName());

}  // namespace
