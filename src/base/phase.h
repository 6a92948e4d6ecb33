// SPDX-License-Identifier: BSD-2-Clause
// What a phase of the run tells the main flow when it returns.
#ifndef VOLTRIEV_PHASE_H
#define VOLTRIEV_PHASE_H

enum PhaseResult {
    PHASE_DONE,     // the phase ended normally; the run goes on
    PHASE_END_RUN,  // the run must end now (end of input or a refusal)
};

#endif
