// SPDX-License-Identifier: BSD-2-Clause
// BBSDEV.DRP, version 1: the rules of its 19 lines and what the door takes
// from them.
#ifndef VOLTRIEV_BBSDEV_H
#define VOLTRIEV_BBSDEV_H

#include "drop_lines.h"
#include "dropfile.h"

// Fills info from the lines of a BBSDEV.DRP, its logoff time against now
// (a time as os_utc_stamp writes it, or null). False, with note
// (DROP_NOTE_SIZE bytes) saying why, when it breaks the format's rules or
// asks for what the door cannot serve.
bool take_bbsdev(const DropLines *lines, DropInfo *info, char *note, const char *now);

#endif
