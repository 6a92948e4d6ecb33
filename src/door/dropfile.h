// SPDX-License-Identifier: BSD-2-Clause
// The board's drop files: DOOR32.SYS, DOOR.SYS, DORINFOx.DEF and
// BBSDEV.DRP, which tell the door who its caller is, the node, the time
// left, the caller's level, and (DOOR32.SYS, BBSDEV.DRP) the caller's
// socket, (BBSDEV.DRP) his screen's size and the character set to write.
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

// The character set a drop file tells the door to write.
enum DropCharset {
    DROP_CHARSET_NONE,   // the drop file names none
    DROP_CHARSET_CP437,  // the display files' bytes as they are
    DROP_CHARSET_UTF8,   // CP437 translated to UTF-8
};

// The environment variable through which a board names its BBSDEV.DRP.
constexpr char BBSDEV_ENV[] = "BBSDEV_DRP";

// What the door knows of its caller from a drop file. Every field comes
// from the board, so none is trusted: names are cut to their room and hold
// no control byte, numbers out of range are unknown.
struct DropInfo {
    bool read;                      // a drop file was read
    char path[4096];                // the file read (the host path)
    char kind[16];                  // DOOR32.SYS, DOOR.SYS, DORINFO.DEF, BBSDEV.DRP
    // Who the caller is: the alias where there is one, else the real name;
    // the user record number or key, empty when unknown; the node, -1
    // when unknown; the level, 0 when not told.
    Caller caller;
    long long seconds_left;         // -1 when unknown
    long comm;                      // DOOR32.SYS comm type (BBSDEV.DRP's socket as
                                    // DOOR32_TELNET), -1 otherwise
    long long handle;               // the socket's handle, -1 otherwise
    long page_rows;                 // the caller's screen length, -1 when not told
    long page_cols;                 // the caller's screen width, -1 when not told
    DropCharset charset;            // what the board decodes the door's text as
    char charset_note[DROP_NOTE_SIZE];  // why a character set named was not taken
};

// Reads the drop file at path, which may name the file (in any case) or a
// directory holding one (the first found of DOOR32.SYS, DOOR.SYS,
// BBSDEV.DRP, DORINFO1.DEF ... DORINFO9.DEF, DORINFO0.DEF, in any case).
// node is the node the sysop gave (-1 for none): a DORINFO file named with
// two characters after DORINFO is read only with it. Returns true with info
// filled in; false when there is none that can be used, with info->read
// false and note saying why (note: DROP_NOTE_SIZE bytes). now is the time
// in UTC as os_utc_stamp writes it, for BBSDEV.DRP's logoff time (null:
// the clock's). With bbsdev, a file is read as a BBSDEV.DRP whatever its
// name: one that the board names in BBSDEV_ENV.
bool read_drop_file(const char *path, DropInfo *info, char *note, long node = -1,
                    const char *now = nullptr, bool bbsdev = false);

// The descriptor of the caller's socket that a DOOR32.SYS drop file names,
// or -1 when the door stays on its standard streams: another kind of drop
// file, another comm type than telnet, or a handle that is no socket.
int drop_socket(const DropInfo *info);

#endif
