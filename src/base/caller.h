// SPDX-License-Identifier: BSD-2-Clause
// Who the door serves, as the board's drop file tells it.
#ifndef VOLTRIEV_CALLER_H
#define VOLTRIEV_CALLER_H

#include <cstddef>

// Room for the caller's name, the terminating zero byte included.
constexpr size_t CALLER_NAME_SIZE = 48;

// Room for the caller's user key, the terminating zero byte included.
constexpr size_t CALLER_USER_SIZE = 48;

// Access levels: 0 to LEVEL_MAX as boards number them, and the two roles
// that rank above every number, the co-sysop and, above him, the sysop.
constexpr long LEVEL_MAX = 65535;
constexpr long LEVEL_COSYSOP = LEVEL_MAX + 1;
constexpr long LEVEL_SYSOP = LEVEL_MAX + 2;

// The caller: empty texts and -1 for the node where no drop file told
// them, level 0.
struct Caller {
    char name[CALLER_NAME_SIZE];  // no control byte in it
    // The user's key: his user record number in decimal, or the key a
    // BBSDEV.DRP gives, kept as its bytes (no control byte in it).
    char user[CALLER_USER_SIZE];
    long node;
    long level;                   // 0 to LEVEL_SYSOP
    bool name_cut;                // the name did not fit whole
    bool user_cut;                // the key did not fit whole
};

// Room for an access level as text: "cosysop", or up to 5 digits.
constexpr size_t LEVEL_TEXT_SIZE = 8;

// Writes level (0 to LEVEL_SYSOP) into text (size bytes, at least
// LEVEL_TEXT_SIZE) as the log and the sysop read it: the number, or
// cosysop or sysop.
void caller_level_text(long level, char *text, size_t size);

// The access level the len bytes at s name: a decimal number from 0 to
// LEVEL_MAX (at most 18 digits, leading zeros allowed), or cosysop or
// sysop in any case; -1 when they name none.
long parse_level(const char *s, size_t len);

// A caller no drop file told of.
constexpr Caller NO_CALLER = {"", "", -1, 0, false, false};

#endif
