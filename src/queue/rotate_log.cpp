// SPDX-License-Identifier: BSD-2-Clause
#include "rotate_log.h"

#include "../base/config.h"
#include "../batch/batch_file.h"
#include "../batch/queue.h"
#include "../log/request_log.h"
#include "../batch/restore_line.h"
#include "../platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

const char USAGE[] = "usage: voltriev-queue --log FILE --rotate-log OLDNAME CONFIG\n";

// Filed events of a pending request kept in the new log, at most.
constexpr size_t FILINGS_KEPT = 3;

int fail(const char *what, const std::string &path)
{
    fprintf(stderr, "voltriev-queue: %s %s: %s\n", what, path.c_str(), strerror(errno));
    return QUEUE_FAILED;
}

// The request a restore line asks for, the same key for every spelling.
std::string request_of(const DoorConfig &cfg, const char *line)
{
    RestoreRequest r;
    size_t len = strlen(line);
    if (parse_restore_line(&cfg, line, len, &r))
        return request_key_of(line + r.name, r.name_len, line + r.vol, r.vol_len);
    std::string key = "=";
    for (size_t i = 0; i < len; i++)
        key += static_cast<char>(line[i] >= 'a' && line[i] <= 'z' ? line[i] - 32 : line[i]);
    return key;
}

struct Filing {
    size_t at;           // its line in the log
    std::string caller;  // caller_key
};

struct Result {
    size_t at;
    std::vector<Filing> filings;  // of its request, since it was last restored
};

// The lines of the log (split at LF, a torn last line left out) that callers
// are still owed: each pending request's last FILINGS_KEPT filings, each
// caller's last start, and each result newer than a filer's last start
// with that filer's filing it answers. Marks them in keep.
void owed_lines(const DoorConfig &cfg, const std::vector<std::string> &lines,
                std::vector<bool> *keep)
{
    std::unordered_map<std::string, size_t> last_start;
    std::unordered_map<std::string, std::vector<Filing>> filings;
    std::vector<Result> results;
    LogEntry e;
    for (size_t i = 0; i < lines.size(); i++) {
        if (!parse_log_line(lines[i].data(), lines[i].size(), &e))
            continue;
        std::string who = caller_key(e.caller);
        if (strcmp(e.event, LOG_START) == 0) {
            if (!who.empty())
                last_start[who] = i;
            continue;
        }
        if (e.line[0] == '\0')
            continue;
        bool filed = strcmp(e.event, LOG_FILED) == 0;
        bool restored = strcmp(e.event, LOG_RESTORED) == 0;
        if (!filed && !restored && strcmp(e.event, LOG_RESTORE_FAILED) != 0)
            continue;
        std::vector<Filing> &of = filings[request_of(cfg, e.line)];
        if (filed) {
            of.push_back(Filing{i, who});
            continue;
        }
        results.push_back(Result{i, of});
        if (restored)
            of.clear();  // what came before is done
    }
    for (const auto &[request, of] : filings) {
        for (size_t k = of.size() > FILINGS_KEPT ? of.size() - FILINGS_KEPT : 0; k < of.size(); k++)
            (*keep)[of[k].at] = true;
    }
    for (const auto &[who, at] : last_start)
        (*keep)[at] = true;
    for (const Result &r : results) {
        // Each filer's latest filing before the result.
        std::unordered_map<std::string, size_t> latest;
        for (const Filing &f : r.filings)
            latest[f.caller] = f.at;
        for (const auto &[who, at] : latest) {
            auto start = last_start.find(who);
            if (who.empty() || start == last_start.end() || start->second < r.at) {
                (*keep)[r.at] = true;
                (*keep)[at] = true;
            }
        }
    }
}

// Reads the whole file fd of size bytes into text. False when it cannot.
bool read_all(int fd, long long size, std::string *text)
{
    text->assign(static_cast<size_t>(size), '\0');
    size_t done = 0;
    while (done < text->size()) {
        long got = os_pread(fd, text->data() + done, text->size() - done,
                            static_cast<long long>(done));
        if (got <= 0) {
            if (got == 0)
                errno = EIO;  // shorter than it was: nobody should write unlocked
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

// The rotation under the lock held on fd (the log at path, size bytes).
int rotate(const DoorConfig &cfg, int fd, const std::string &path, const std::string &old,
           long long size)
{
    std::string text;
    if (!read_all(fd, size, &text))
        return fail("cannot read", path);
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t lf = text.find('\n', at);
        if (lf == std::string::npos)
            break;  // a torn last line: nobody's event
        lines.push_back(text.substr(at, lf - at));
        at = lf + 1;
    }
    std::vector<bool> keep(lines.size(), false);
    owed_lines(cfg, lines, &keep);
    std::string fresh;
    size_t kept = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        if (keep[i]) {
            fresh += lines[i] + "\n";
            kept++;
        }
    }
    // Written before anything moves: a full disk leaves the log as it was.
    std::string next = path + ".new";
    if (os_exists(next.c_str()) && !os_remove(next.c_str()))
        return fail("cannot remove", next);
    if (!write_new_file(next.c_str(), fresh.data(), fresh.size()))
        return fail("cannot write", next);
    // The old log keeps its name until the new one stands in its place,
    // so that a door always finds a log at the path; a door waiting for
    // the lock meanwhile sees the path name another file, and opens that.
    if (!os_link_new(path.c_str(), old.c_str())) {
        int why = errno;
        (void)os_remove(next.c_str());  // never in place
        errno = why;
        return fail(("cannot give " + path + " the name").c_str(), old);
    }
    if (!os_replace(next.c_str(), path.c_str()) || !os_sync_parent(path.c_str())) {
        int why = errno;
        (void)os_remove(old.c_str());   // back to one name: the log as it was
        (void)os_remove(next.c_str());
        errno = why;
        return fail("cannot put the new log in place at", path);
    }
    if (!os_sync_parent(old.c_str()))
        return fail("cannot sync the folder of", old);
    printf("Moved the request log %s to %s; the new log starts with the %zu of its %zu lines "
           "that callers are still owed.\n",
           path.c_str(), old.c_str(), kept, lines.size());
    return QUEUE_CLEAN;
}

}  // namespace

bool asks_for_rotation(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--rotate-log") == 0)
            return true;
    }
    return false;
}

int run_rotate_log(int argc, char **argv)
{
    const char *log = nullptr, *old = nullptr;
    int i = 1;
    for (; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--log") == 0)
            log = argv[i + 1];
        else if (strcmp(argv[i], "--rotate-log") == 0)
            old = argv[i + 1];
        else
            break;
    }
    if (log == nullptr || old == nullptr || *log == '\0' || *old == '\0' || i != argc - 1) {
        fputs(USAGE, stderr);
        return QUEUE_FAILED;
    }
    DoorConfig cfg;
    if (!read_config(argv[i], &cfg))
        return fail("cannot read", argv[i]);
    if (os_exists(old)) {
        fprintf(stderr, "voltriev-queue: %s exists already; the log was not moved\n", old);
        return QUEUE_FAILED;
    }
    bool readable, created;
    OsFileInfo info;
    int fd = open_locked_log(log, &readable, &created, &info);
    if (fd < 0)
        return fail("cannot open the request log", log);
    if (!readable) {
        (void)os_close(fd);  // nothing written
        errno = EACCES;
        return fail("cannot read", log);
    }
    int status = rotate(cfg, fd, log, old, info.size);
    (void)os_close(fd);  // only read from; this drops the lock
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "voltriev-queue: cannot write the report: %s\n", strerror(errno));
        return QUEUE_FAILED;
    }
    return status;
}
