// SPDX-License-Identifier: BSD-2-Clause
// The DOOR32.SYS drop file, by which a board hands the door the caller's
// socket instead of the standard streams.
#ifndef VOLTRIEV_DROPFILE_H
#define VOLTRIEV_DROPFILE_H

// Bytes of a drop file read: its first two lines are all the door uses.
constexpr unsigned DROPFILE_READ_SIZE = 512;

// DOOR32.SYS comm type of a telnet connection.
constexpr long DOOR32_TELNET = 2;

// True when the base name of path (any directory) is DOOR32.SYS, compared
// ignoring case.
bool is_door32_name(const char *path);

// Reads the drop file at path: line 1 the comm type, line 2 the handle.
// Returns the descriptor of the caller's socket when the comm type is
// telnet and the handle names an open socket, or -1 when the door stays
// on its standard streams: another comm type, a handle that is no socket
// (-1 included), a line that does not parse, or a file that cannot be
// read.
int door32_socket(const char *path);

#endif
