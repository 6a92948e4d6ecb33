// SPDX-License-Identifier: BSD-2-Clause
// The board's drop files: DOOR32.SYS, DOOR.SYS and DORINFOx.DEF, which
// tell the door who its caller is, the node, the time left, and (DOOR32.SYS)
// the caller's socket.
#ifndef VOLTRIEV_DROPFILE_H
#define VOLTRIEV_DROPFILE_H

#include "../base/caller.h"

#include <cstddef>

// Bytes of a drop file read at most: the largest a board writes, with room.
constexpr size_t DROPFILE_READ_SIZE = 8192;

// Room for a note of why a drop file was not used.
constexpr size_t DROP_NOTE_SIZE = 160;

// DOOR32.SYS comm type of a telnet connection.
constexpr long DOOR32_TELNET = 2;

// The longest time left that is taken as given, in seconds (a day): a
// larger figure is a board's way of saying there is no limit.
constexpr long long DROP_SECONDS_MAX = 24 * 60 * 60;

// What the door knows of its caller from a drop file. Every field comes
// from the board, so none is trusted: names are cut to their room and hold
// no control byte, numbers out of range are unknown.
struct DropInfo {
    bool read;                      // a drop file was read
    char path[4096];                // the file read (the host path)
    char kind[16];                  // its kind: DOOR32.SYS, DOOR.SYS, DORINFO.DEF
    char name[CALLER_NAME_SIZE];    // the alias where there is one, else the real name
    bool name_cut;                  // the name did not fit whole in name
    long node;                      // -1 when unknown
    long user;                      // the user record number, -1 when unknown
    long long seconds_left;         // -1 when unknown
    long comm;                      // DOOR32.SYS comm type, -1 otherwise
    long long handle;               // DOOR32.SYS line 2, -1 otherwise
    long page_rows;                 // the caller's screen length, -1 when not told
};

// Reads the drop file at path, which may name the file (in any case) or a
// directory holding one (the first found of DOOR32.SYS, DOOR.SYS,
// DORINFO1.DEF ... DORINFO9.DEF, DORINFO0.DEF, in any case). Returns true
// with info filled in; false when there is none that can be used, with
// info->read false and note saying why (note: DROP_NOTE_SIZE bytes).
bool read_drop_file(const char *path, DropInfo *info, char *note);

// The descriptor of the caller's socket that a DOOR32.SYS drop file names,
// or -1 when the door stays on its standard streams: another kind of drop
// file, another comm type than telnet, or a handle that is no socket.
int drop_socket(const DropInfo *info);

#endif
