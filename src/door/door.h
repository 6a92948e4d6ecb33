// The door's configuration record and the main flow.
#ifndef VOLTRIEV_DOOR_H
#define VOLTRIEV_DOOR_H

#include "text.h"

#include <cstddef>

// Storage sizes of the settings, the terminating zero byte included.
constexpr size_t BBS_SIZE = 42;
constexpr size_t SYSOP_SIZE = 42;
constexpr size_t OUTPATH_SIZE = 40;
constexpr size_t INPATH_SIZE = 40;
constexpr size_t BATCH_SIZE = 42;
constexpr size_t SCREENS_SIZE = 42;
constexpr size_t AUTHDIRS_SIZE = 82;
constexpr size_t REDIRECT_SIZE = 4;
constexpr size_t REDIRFILE_SIZE = 82;
constexpr size_t MENUPATH_SIZE = 82;

// The settings of one run, filled once from the configuration file and
// only read afterwards. Every field is a zero-terminated string that fits
// its buffer.
struct DoorConfig {
    char BBS[BBS_SIZE];
    char SYSOP[SYSOP_SIZE];
    char OUTPATH[OUTPATH_SIZE];
    char INPATH[INPATH_SIZE];
    char BATCH[BATCH_SIZE];
    char SCREENS[SCREENS_SIZE];
    char AUTHDIRS[AUTHDIRS_SIZE];
    char REDIRECT[REDIRECT_SIZE];
    char REDIRFILE[REDIRFILE_SIZE];
    char MENUPATH[MENUPATH_SIZE];
};

// What a phase tells the main flow when it returns.
enum PhaseResult {
    PHASE_DONE,     // the phase ended normally; the run goes on
    PHASE_END_RUN,  // the run must end now (end of input or a refusal)
};

// The whole run for one caller: sign-on, configuration, browse phase,
// request phase. Returns the exit status, which is always 0.
int run_door(int argc, char **argv);

#endif
