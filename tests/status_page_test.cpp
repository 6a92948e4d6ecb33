// SPDX-License-Identifier: BSD-2-Clause
// voltriev-queue --html: the sysop's status page, made from a board's batch
// file and request log, checked by HTML Tidy and seen in headless Chromium
// (its DOM read back, a screenshot kept), each where it is installed.
#include "e2e_util.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

bool have(const char *tool)
{
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// What cmd writes on standard output, and its exit status.
std::string output_of(const std::string &cmd, int *status)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

std::string stamp_of(long long t)
{
    time_t at = static_cast<time_t>(t);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", gmtime(&at));
    return buf;
}

// A line of the request log at time t: the restore line of file on vol
// escaped as the log writes it.
std::string logged(long long t, const std::string &node, const std::string &user,
                   const std::string &name, const std::string &event, const std::string &detail,
                   const std::string &file = "", const std::string &vol = "1")
{
    std::string line;
    if (!file.empty()) {
        std::string plain = line_for(file, vol);
        for (char c : plain.substr(0, plain.size() - 2))
            line += c == '\\' ? std::string("\\x5C") : std::string(1, c);
    }
    return stamp_of(t) + "\t" + node + "\t" + user + "\t" + name + "\t" + event + "\t" + detail +
           "\t" + line + "\n";
}

const std::string SCRIPT_NAME = "<script>alert(1)</script>";
const std::string SCRIPT_SHOWN = "&lt;script&gt;alert(1)&lt;/script&gt;";

// A board whose queue holds three requests on volumes 1 and 2, whose last
// three runs (10 to 12 days ago) each failed volume 2's request, with a caller at his limit
// of 2 waiting whose oldest request is 8 days old, a withdrawal's
// leftover and a run lock whose run is gone, its RUN.BAT left.
struct PageBoard {
    ScratchDir dir;
    long long now = static_cast<long long>(time(nullptr));
    PageBoard()
    {
        dir.put("door.cfg", board_config());
        dir.put("RESTORE.BAT", line_for("GAME.ZIP", "1") + line_for("CHESS.ARJ", "2") +
                                   line_for("TOOL.ZIP", "2"));
        dir.put("RESTORE.BAT.WDR", "");
        // The note of a run process that cannot be (above Linux's limit of
        // process ids), which left its RUN.BAT.
        dir.put("drive/RUN.LCK", "4194305 2027-01-01T00:00:00Z\n");
        dir.put("drive/RUN.BAT", line_for("OLD.ZIP", "2"));
        dir.put("access.txt", "pending 2\n");
        std::string log;
        const long long day = 24 * 60 * 60;
        for (int r = 3; r >= 1; r--) {
            long long at = now - (9 + r) * day;  // all before the filings, as a log runs
            std::string run = "run r" + std::to_string(r) + "00000000000";
            log += logged(at, "-", "-", "", "start", "restore run; " + run);
            log += logged(at + 1800, "-", "-", "", "restored", run, "X" + std::to_string(r) + ".ZIP");
            log += logged(at + 3600, "-", "-", "", "restore-failed",
                          "errorlevel 2: tape jam; " + run, "OLD.ZIP", "2");
        }
        log += logged(now - 8 * day, "1", "7", SCRIPT_NAME, "filed", "", "GAME.ZIP");
        log += logged(now - 3600, "1", "7", SCRIPT_NAME, "filed", "", "CHESS.ARJ", "2");
        log += logged(now - 600, "2", "8", "Ann", "filed", "", "TOOL.ZIP", "2");
        dir.put("req.log", log);
    }
    DoorRun make() const
    {
        return run_program(VOLTRIEV_QUEUE_BIN, dir,
                           {"--log", "req.log", "--html", "page.html", "--access", "access.txt",
                            "--drive", "drive", "door.cfg"},
                           "");
    }
};

// The text of each row of each table, tags taken out, by table.
std::vector<std::vector<std::string>> table_rows(const std::string &dom)
{
    std::vector<std::vector<std::string>> tables;
    std::regex table("<table[^>]*>([\\s\\S]*?)</table>"), row("<tr[^>]*>([\\s\\S]*?)</tr>"),
        tag("<[^>]*>");
    for (std::sregex_iterator t(dom.begin(), dom.end(), table), end; t != end; ++t) {
        std::vector<std::string> rows;
        std::string body = (*t)[1];
        for (std::sregex_iterator r(body.begin(), body.end(), row); r != end; ++r) {
            std::string cells = std::regex_replace(std::string((*r)[1]), std::regex("</t[hd]>"), "|");
            rows.push_back(std::regex_replace(cells, tag, ""));
        }
        tables.push_back(rows);
    }
    return tables;
}

TEST(StatusPage, WrittenWholeAndSelfContained)
{
    PageBoard b;
    DoorRun run = b.make();
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_TRUE(b.dir.has("page.html"));
    EXPECT_FALSE(b.dir.has("page.html.new"));
    std::string page = b.dir.get("page.html");
    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"en\">", 0), 0u);
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(page.find("script-src 'none'"), std::string::npos);
    EXPECT_NE(page.find("<title>Night Owl: restore queue</title>"), std::string::npos);
    // A caller's name is text, never markup; nothing is fetched.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_NE(page.find(SCRIPT_SHOWN), std::string::npos);
    EXPECT_EQ(page.find("src="), std::string::npos);
    EXPECT_EQ(page.find("href="), std::string::npos);
    std::string rest = std::regex_replace(page, std::regex("xmlns=\"http://www.w3.org/2000/svg\""), "");
    EXPECT_EQ(rest.find("://"), std::string::npos);
    EXPECT_EQ(rest.find("url(#"), rest.find("url("));  // the chart's own pattern alone
    // Made again, it replaces the page whole, a stale .new beside it or not.
    b.dir.put("page.html.new", "half a page");
    ASSERT_EQ(b.make().status, 0);
    EXPECT_FALSE(b.dir.has("page.html.new"));
    EXPECT_EQ(b.dir.get("page.html").rfind("<!DOCTYPE html>", 0), 0u);
}

TEST(StatusPage, RefusedWithoutALog)
{
    PageBoard b;
    DoorRun run = run_program(VOLTRIEV_QUEUE_BIN, b.dir, {"--html", "page.html", "door.cfg"}, "");
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(b.dir.has("page.html"));
}

TEST(StatusPage, ValidHtml)
{
    if (!have("tidy"))
        GTEST_SKIP() << "HTML Tidy is not installed";
    PageBoard b;
    ASSERT_EQ(b.make().status, 0);
    int status = -1;
    std::string said = output_of("tidy -q -e '" + b.dir.path + "/page.html' 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
}

// The page as a browser builds it: each section's tables as the fixture
// has them, no script in the DOM, the chart with its title and legend.
TEST(StatusPage, SeenInABrowser)
{
    if (!have("chromium"))
        GTEST_SKIP() << "Chromium is not installed";
    PageBoard b;
    ASSERT_EQ(b.make().status, 0);
    std::string url = "file://" + b.dir.path + "/page.html";
    std::string flags = "--headless --no-sandbox --disable-gpu --disable-extensions "
                        "--no-first-run --user-data-dir='" + b.dir.path + "/profile' ";
    int status = -1;
    std::string dom = output_of("chromium " + flags + "--dump-dom '" + url + "' 2>/dev/null", &status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(dom.find("</html>"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<script"), std::string::npos);
    auto tables = table_rows(dom);
    ASSERT_EQ(tables.size(), 3u) << dom;  // the queue, the runs, the callers
    EXPECT_EQ(tables[0], (std::vector<std::string>{
                             "Volume|Requests|Callers waiting|Oldest waiting since|",
                             "volume 1|1: GAME.ZIP|" + SCRIPT_SHOWN + "|" +
                                 stamp_of(b.now - 8 * 24 * 3600).substr(0, 10) + " " +
                                 stamp_of(b.now - 8 * 24 * 3600).substr(11, 5) + " UTC|",
                             "volume 2|2: CHESS.ARJ, TOOL.ZIP|" + SCRIPT_SHOWN + ", Ann|" +
                                 stamp_of(b.now - 3600).substr(0, 10) + " " +
                                 stamp_of(b.now - 3600).substr(11, 5) + " UTC|"}));
    ASSERT_EQ(tables[1].size(), 4u);
    for (int r = 1; r <= 3; r++) {
        // The latest first, an hour each, one restored and one failed.
        std::string row = tables[1][static_cast<size_t>(r)];
        EXPECT_EQ(row.rfind("r" + std::to_string(r) + "00000000000|", 0), 0u) << row;
        EXPECT_NE(row.find("|1 h 00 min|1|1|tape jam (1)|"), std::string::npos) << row;
    }
    EXPECT_EQ(tables[2], (std::vector<std::string>{
                             "Caller|Waiting|Of pending allowed|Filed in 24 hours|Of allowed a day|",
                             SCRIPT_SHOWN + "|2|2|1|no limit|", "Ann|1|2|1|no limit|"}));
    std::regex item("<li>([\\s\\S]*?)</li>");
    std::vector<std::string> items;
    for (std::sregex_iterator i(dom.begin(), dom.end(), item), end; i != end; ++i)
        items.push_back((*i)[1]);
    ASSERT_EQ(items.size(), 5u) << dom;
    EXPECT_EQ(items[0], "Volume 2: its requests failed in each of its last 3 runs.");
    EXPECT_EQ(items[1].rfind("Requests have waited longer than 7 days", 0), 0u) << items[1];
    EXPECT_NE(items[2].find("RESTORE.BAT.WDR"), std::string::npos) << items[2];
    EXPECT_NE(items[3].find("RUN.LCK"), std::string::npos) << items[3];
    EXPECT_EQ(items[4], SCRIPT_SHOWN + " is at his limit of 2 requests waiting.");
    EXPECT_NE(dom.find("<title>Requests waiting, restored and failed, the last 30 days</title>"),
              std::string::npos);
    for (const char *legend : {"Waiting at the day's end", "Restored", "Failed"})
        EXPECT_NE(dom.find(std::string(">") + legend + "</text>"), std::string::npos) << legend;
    // The chart's series as the fixture has them: each run's failure on
    // its day, one waiting from the first filing, three at the end.
    const long long day = 24 * 60 * 60;
    for (int r = 1; r <= 3; r++) {
        std::string failed = stamp_of(b.now - (9 + r) * day + 3600).substr(0, 10);
        EXPECT_NE(dom.find("<title>" + failed + ": 1 failed</title>"), std::string::npos) << failed;
    }
    std::string first = stamp_of(b.now - 8 * day).substr(0, 10);
    EXPECT_NE(dom.find("<title>" + first + ": 1 waiting</title>"), std::string::npos) << first;
    // The page's own clock may have turned the day since the test's.
    std::string today = stamp_of(b.now).substr(0, 10), then = stamp_of(b.now + 60).substr(0, 10);
    EXPECT_TRUE(dom.find("<title>" + today + ": 3 waiting</title>") != std::string::npos ||
                dom.find("<title>" + then + ": 3 waiting</title>") != std::string::npos)
        << today;
    size_t marks = 0;
    for (size_t at = 0; (at = dom.find("<circle", at)) != std::string::npos; at++)
        marks++;
    EXPECT_EQ(marks, 31u);  // a mark for each day, and the legend's
    // A screenshot, kept beside the tests' build for a person to look at.
    std::string shots = std::string(VOLTRIEV_QUEUE_BIN);
    shots = shots.substr(0, shots.rfind('/')) + "/artifacts";
    mkdir(shots.c_str(), 0755);
    std::string png = shots + "/status-page.png";
    remove(png.c_str());
    (void)output_of("chromium " + flags + "--window-size=1000,1500 --screenshot='" + png + "' '" +
                        url + "' >/dev/null 2>&1",
                    &status);
    struct stat st;
    EXPECT_TRUE(stat(png.c_str(), &st) == 0 && st.st_size > 1000) << png;
}

}  // namespace
