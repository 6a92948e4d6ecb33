// SPDX-License-Identifier: BSD-2-Clause
// Who the door serves, as the board's drop file tells it.
#ifndef VOLTRIEV_CALLER_H
#define VOLTRIEV_CALLER_H

#include <cstddef>

// Room for the caller's name, the terminating zero byte included.
constexpr size_t CALLER_NAME_SIZE = 48;

// The caller: empty name and -1 numbers where no drop file told them.
struct Caller {
    char name[CALLER_NAME_SIZE];  // no control byte in it
    long node;
    long user;                    // the user record number
    bool name_cut;                // the name did not fit whole
};

#endif
