// SPDX-License-Identifier: BSD-2-Clause
// The run's files in the drive folder (the host folder of C:), and the
// whole-file reads and writes the run makes of them.
#ifndef VOLTRIEV_DRIVE_H
#define VOLTRIEV_DRIVE_H

#include <string>
#include <vector>

// The host paths of one run's files on the drive.
struct RunPaths {
    std::string drive;    // the host folder of C:
    std::string run;      // RUN.BAT, what DOS runs
    std::string org;      // RUN.ORG, the batch file as taken
    std::string results;  // RUN.RES, where RUN.BAT records each request's errorlevel
    std::string output;   // RUN.LOG, what the runner wrote
    std::string lock;     // RUN.LCK, held for the whole run
    std::string settled;  // RUN.SET, once the run's results are logged and its failures queued again
    std::string done;     // DONE/, where finished runs are kept
};

// The paths of a run on the drive folder drive, made absolute: the runner
// starts in that folder, and takes them from there.
RunPaths run_paths(const char *drive);

// Says on stderr "voltriev-run: WHAT PATH: the errno's text"; returns
// RUN_NOT_MADE.
int fail_run(const char *what, const std::string &path);

// Reads the whole file at host into text. False, with errno set, when it
// cannot be read.
bool read_whole(const std::string &host, std::string *text);

// Writes text into the new file at host, durably.
bool write_new_text(const std::string &host, const std::string &text);

// Appends text to the file at host, durably. False when it cannot.
bool append_text_file(const std::string &host, const std::string &text);

// The lines of text, each without its line end (LF or CR LF).
std::vector<std::string> lines_of(const std::string &text);

#endif
