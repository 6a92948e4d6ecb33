// SPDX-License-Identifier: BSD-2-Clause
// The settings that reach into a restore run's own files: a restore line
// runs on drive C: with C:\ as its current folder, beside RUN.BAT and the
// other files of the run, so a REDIRFILE or an OUTPATH that names one of
// them breaks the run itself.
#ifndef VOLTRIEV_RUN_PATHS_H
#define VOLTRIEV_RUN_PATHS_H

#include "../base/config.h"

#include <cstddef>
#include <string>
#include <vector>

// The restore run's own files in C:\, by name: every list of them is
// this one.
constexpr char RUN_FILE_BAT[] = "RUN.BAT";      // what DOS runs
constexpr char RUN_FILE_ORG[] = "RUN.ORG";      // the batch file as taken
constexpr char RUN_FILE_RES[] = "RUN.RES";      // each request's marks and result
constexpr char RUN_FILE_LOG[] = "RUN.LOG";      // what the runner wrote
constexpr char RUN_FILE_LCK[] = "RUN.LCK";      // held for the whole run
constexpr char RUN_FILE_SET[] = "RUN.SET";      // a settling that has only its moves left
constexpr char RUN_FILE_MARK[] = "RUNMARK.COM"; // the start marks' program
constexpr const char *RUN_OWN_FILES[] = {RUN_FILE_BAT, RUN_FILE_ORG, RUN_FILE_RES, RUN_FILE_LOG,
                                         RUN_FILE_LCK, RUN_FILE_SET, RUN_FILE_MARK};

// What a run writes into RUN.LCK once it holds the lock: its process id
// and when it started, "PID TIME" and LF; once its runner has started,
// "PID TIME GROUP", the runner's process group.
struct LockNote {
    long pid = -1;
    std::string started;  // the log's UTC form, or empty when unknown
    long group = -1;      // the runner's process group, once it started
};

// Reads the note of the run that holds (or last held) the lock fd.
LockNote read_lock_note(int fd);

// The tape utility's DOS folder when none is named.
constexpr char DEFAULT_TAPE_FOLDER[] = "C:\\TAPE";

// Resolves the DOS path dos as DOS does inside a restore run: drive C: and
// folder C:\ unless named, . and .. folded, each part cut to 8.3 and in
// upper case, backslash or slash between parts. Gives "D:\PART\PART", or
// "D:\" for a root.
std::string resolve_run_path(const char *dos);

// What in the settings of cfg a restore run refuses, with the tape utility
// in the DOS folder tape, each described for the sysop (voltriev-check
// names them all, voltriev-run the first): INPATH, OUTPATH or REDIRFILE
// (where REDIRECT turns it on) holding a byte that DOS reads as more than
// a path (dos_shell_meaning), for it would make each restore line do
// something else; REDIRFILE naming RUN.BAT, RUN.ORG, RUN.RES, RUN.LOG,
// RUN.LCK, RUN.SET or RUNMARK.COM in C:\, the tape utility or the batch file; the
// batch file, named on drive C:, in C:\ itself, the tape folder or
// C:\DONE; and OUTPATH
// naming C:\, the tape folder or the batch file's folder.
std::vector<std::string> run_setting_conflicts(const DoorConfig *cfg, const char *tape);

// The first of run_setting_conflicts, or empty when there is none.
std::string run_setting_conflict(const DoorConfig *cfg, const char *tape);

#endif
