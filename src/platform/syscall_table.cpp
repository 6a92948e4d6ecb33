// SPDX-License-Identifier: BSD-2-Clause
#include "syscall_table.h"

#include <cstring>

// The entry of the host's table named name, or null; *table_end is set to
// one past its last entry.
static OsSyscall *syscall_named(const char *name, OsSyscall **table_end)
{
    size_t count;
    OsSyscall *table = host_syscalls(&count);
    *table_end = table + count;
    for (OsSyscall *call = table; call < *table_end; call++) {
        // A null name matches no entry; strcmp must not be given null.
        if (name != nullptr && strcmp(call->name, name) == 0)
            return call;
    }
    return nullptr;
}

bool os_set_syscall(const char *name, OsSyscallPtr fn)
{
    OsSyscall *end;
    OsSyscall *call = syscall_named(name, &end);
    if (call == nullptr)
        return false;
    call->current = fn != nullptr ? fn : call->real;
    return true;
}

OsSyscallPtr os_get_syscall(const char *name)
{
    OsSyscall *end;
    OsSyscall *call = syscall_named(name, &end);
    return call == nullptr ? nullptr : call->current;
}

// Steps through the table in its order: null gives the first name, "open" gives "close", and the
// last name or an unknown one gives null.
const char *os_next_syscall(const char *name)
{
    size_t count;
    OsSyscall *table = host_syscalls(&count);
    if (name == nullptr)
        return table[0].name;
    OsSyscall *end;
    OsSyscall *call = syscall_named(name, &end);
    // For the last entry call + 1 is end, and call[1] would lie outside the table.
    if (call == nullptr || call + 1 == end)
        return nullptr;
    return call[1].name;
}
