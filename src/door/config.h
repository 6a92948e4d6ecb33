// Reading the twelve-line configuration file into DoorConfig.
#ifndef VOLTRIEV_CONFIG_H
#define VOLTRIEV_CONFIG_H

#include "door.h"

// Sets every field of cfg to its initial content: "BBS", "SYSOP",
// "OUTPATH", "INPATH", "BATCH", "SCREENS", "1", "Y", "X", "MENUPATH".
void init_config(DoorConfig *cfg);

// The number of lines that carry settings.
constexpr int CONFIG_LINES = 12;

// How each line of a configuration file was taken, for a sysop's check.
struct ConfigLineNote {
    size_t length;   // bytes of the value before its zero byte, uncut
    bool zero;       // a zero byte ended the value early
    bool crlf;       // the line ended with CR LF
    bool lf;         // the line ended with LF (CR LF included)
};

struct ConfigReport {
    long lines;                               // lines in the file
    ConfigLineNote line[CONFIG_LINES + 1];    // notes of lines 1 to 12
};

// Reads the open file fd from its current position to its end and sets
// the field of each of lines 1 to 12 that names one; MENUPATH follows
// line 7. A line ends at LF (a CR right before it is dropped) or at the end
// of the file; its value ends at its first zero byte and is cut to the
// field. Lines after the twelfth change nothing. Returns false when a read
// failed: the file was not read to its end, and the record must not be
// used. The caller opened fd and closes it.
bool load_config(int fd, DoorConfig *cfg);

// As load_config, and notes in report (when not null) how each line was
// taken.
bool load_config_noting(int fd, DoorConfig *cfg, ConfigReport *report);

#endif
