// SPDX-License-Identifier: BSD-2-Clause
// The restore command line: how the door builds one for a request, and how
// a line of the batch file is read back as one.
#ifndef VOLTRIEV_RESTORE_LINE_H
#define VOLTRIEV_RESTORE_LINE_H

#include "config.h"

#include <cstddef>

constexpr size_t FILENAME_SIZE = 82;
constexpr size_t VOL_SIZE = 4;

// The text every restore line starts with, before INPATH.
constexpr char RESTORE_COMMAND[] = "tape restore \\";
constexpr size_t RESTORE_COMMAND_LEN = sizeof RESTORE_COMMAND - 1;

// Room for the longest restore command line and its CR LF.
constexpr size_t RESTORE_LINE_SIZE =
    RESTORE_COMMAND_LEN + INPATH_SIZE + 1 + FILENAME_SIZE + 1 + OUTPATH_SIZE + 7 +
    VOL_SIZE + 3 + REDIRFILE_SIZE + 2;

// The longest command line a DOS shell reads whole from a batch file, CR
// LF not counted.
constexpr size_t DOS_LINE_MAX = 127;

// True when the len bytes of name form a plain name: components joined by
// single backslashes, each of letters, digits and the signs . _ - $ ~ ! #
// ' ( ) { } ^, none of periods alone.
bool is_plain_name(const char *name, size_t len);

// True when the len bytes of vol are at most 3 decimal digits.
bool is_volume_number(const char *vol, size_t len);

// Writes the restore command line for filename on volume vol, CR LF
// included, into line (size bytes, zero-terminated) and returns its length.
size_t build_restore_line(const DoorConfig *cfg, const char *filename,
                          const char *vol, char *line, size_t size);

// Where the file name and the volume stand in a restore line.
struct RestoreRequest {
    size_t name;      // offset and length of the file name
    size_t name_len;
    size_t vol;       // offset and length of the volume number (may be 0)
    size_t vol_len;
};

// True when the len bytes of text (no line end) are exactly the restore
// line that cfg makes for some plain file name and volume number; *req then
// says where they stand.
bool parse_restore_line(const DoorConfig *cfg, const char *text, size_t len,
                        RestoreRequest *req);

// True when the len bytes of text, the unterminated last line of a batch
// file, may be a restore line cut short: a prefix of the command and
// INPATH, or any text that starts with "tape restore " in any case (a cut
// inside the volume digits still parses, so nothing is parsed here).
bool is_torn_restore_line(const DoorConfig *cfg, const char *text, size_t len);

// What a line of a batch file is to a restore run.
enum BatchLineKind {
    LINE_REQUEST,         // a restore line of this configuration
    LINE_BLANK,           // nothing but blanks
    LINE_LABEL,           // a DOS label (the door makes a torn tail one)
    LINE_EARLIER_CONFIG,  // a well-formed restore line of other settings
    LINE_OTHER,           // anything else: never run by a restore run
};

// What the len bytes of text (no line end, no Ctrl-Z) are as a line of the
// batch file of cfg. A line of an earlier configuration is one the door
// would have built with some INPATH, OUTPATH and REDIRFILE free of bytes
// that mean something to DOS: "tape restore \PATH\NAME OUT\ /P/V=VOL",
// then " > FILE" or nothing.
BatchLineKind batch_line_kind(const DoorConfig *cfg, const char *text, size_t len);

// What in value, a path that goes into a DOS command line, the shell would
// take as more than a path: the first such byte (one of & | < > % ", a
// blank, a Ctrl-Z, a control byte or a byte above 127), described, or null
// when there is none.
const char *dos_shell_meaning(const char *value);

#endif
