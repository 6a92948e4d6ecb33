// The main flow of a run and what its phases tell it.
#ifndef VOLTRIEV_DOOR_H
#define VOLTRIEV_DOOR_H

#include "config.h"
#include "text.h"

// What a phase tells the main flow when it returns.
enum PhaseResult {
    PHASE_DONE,     // the phase ended normally; the run goes on
    PHASE_END_RUN,  // the run must end now (end of input or a refusal)
};

// The whole run for one caller: sign-on, configuration, browse phase,
// request phase. Returns the exit status, which is always 0.
int run_door(int argc, char **argv);

#endif
