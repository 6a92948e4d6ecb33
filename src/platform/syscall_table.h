// SPDX-License-Identifier: BSD-2-Clause
// The table of a host's system calls behind the platform layer: each host's
// source defines it, and the lookups by name are shared.
#ifndef VOLTRIEV_SYSCALL_TABLE_H
#define VOLTRIEV_SYSCALL_TABLE_H

#include "platform.h"

#include <cstddef>

// One call: its name, the function now in place of it, and the real one.
struct OsSyscall {
    const char *name;
    OsSyscallPtr current;
    OsSyscallPtr real;
};

// The host's table and its number of entries.
OsSyscall *host_syscalls(size_t *count);

#endif
