// SPDX-License-Identifier: BSD-2-Clause
#include "drive.h"

#include "../base/hostpath.h"
#include "../batch/run_paths.h"
#include "../platform/platform.h"
#include "restore_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// The paths of a run on the drive folder drive, made absolute: the runner
// starts in that folder, and takes them from there.
RunPaths run_paths(const char *drive)
{
    RunPaths p;
    std::string sep = OS_DOS_PATHS ? "\\" : "/";
    char cwd[HOST_PATH_SIZE];
    bool absolute = drive[0] == '/' || drive[0] == '\\' ||
                    (OS_DOS_PATHS && drive[0] != '\0' && drive[1] == ':');
    p.drive = !absolute && os_current_dir(cwd, sizeof cwd) ? std::string(cwd) + sep + drive : drive;
    while (p.drive.size() > 1 && (p.drive.back() == '/' || p.drive.back() == '\\'))
        p.drive.pop_back();
    p.run = p.drive + sep + RUN_FILE_BAT;
    p.org = p.drive + sep + RUN_FILE_ORG;
    p.results = p.drive + sep + RUN_FILE_RES;
    p.output = p.drive + sep + RUN_FILE_LOG;
    p.lock = p.drive + sep + RUN_FILE_LCK;
    p.settled = p.drive + sep + RUN_FILE_SET;
    p.done = p.drive + sep + "DONE";
    return p;
}

int fail_run(const char *what, const std::string &path)
{
    fprintf(stderr, "voltriev-run: %s %s: %s\n", what, path.c_str(), strerror(errno));
    return RUN_NOT_MADE;
}

// Reads the whole file at host into text. False, with errno set, when it
// cannot be read.
bool read_whole(const std::string &host, std::string *text)
{
    char buf[65536];
    int fd = os_open_read(host.c_str(), false);
    if (fd < 0)
        return false;
    text->clear();
    for (;;) {
        long got = os_read_file(fd, buf, sizeof buf);
        if (got <= 0) {
            int why = errno;
            (void)os_close(fd);  // only read from
            errno = why;
            return got == 0;
        }
        text->append(buf, static_cast<size_t>(got));
    }
}

// Writes text into the new file at host, durably.
bool write_new_text(const std::string &host, const std::string &text)
{
    return write_new_file(host.c_str(), text.data(), text.size());
}

// Appends text to the file at host, durably. False when it cannot.
bool append_text_file(const std::string &host, const std::string &text)
{
    bool readable;
    int fd = os_open_append(host.c_str(), false, &readable);
    if (fd < 0)
        return false;
    bool ok = os_append2(fd, "", 0, text.data(), text.size()) == static_cast<long>(text.size()) &&
              os_sync(fd);
    int why = errno;
    ok = os_close(fd) && ok;
    errno = why;
    return ok;
}

// The lines of text, each without its line end (LF or CR LF).
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        if (!lines.back().empty() && lines.back().back() == '\r')
            lines.back().pop_back();
        at = end + 1;
    }
    return lines;
}
