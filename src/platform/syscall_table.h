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

// Defines, in a host's source, from its list of calls LIST(X), each entry
// X(id, name, fn): the index of each call (SYS_id), the table in that
// order, checked to have one entry for each index, and host_syscalls.
#define OS_SYSCALL_INDEX(id, name, fn) SYS_##id,
#define OS_SYSCALL_ENTRY(id, name, fn) \
    {name, reinterpret_cast<OsSyscallPtr>(fn), reinterpret_cast<OsSyscallPtr>(fn)},
#define OS_DEFINE_SYSCALLS(LIST)                                                        \
    enum SyscallIndex { LIST(OS_SYSCALL_INDEX) SYS_COUNT_ };                            \
    static OsSyscall syscalls[] = {LIST(OS_SYSCALL_ENTRY)};                             \
    static_assert(sizeof syscalls / sizeof syscalls[0] == SYS_COUNT_,                   \
                  "one entry for each index");                                          \
    OsSyscall *host_syscalls(size_t *count)                                             \
    {                                                                                   \
        *count = SYS_COUNT_;                                                            \
        return syscalls;                                                                \
    }

// The function now in place of the call id, as type.
#define OS_CALL(id, type) (reinterpret_cast<type>(syscalls[SYS_##id].current))

#endif
