// Reading the twelve-line configuration file into DoorConfig.
#ifndef VOLTRIEV_CONFIG_H
#define VOLTRIEV_CONFIG_H

#include "door.h"

// Sets every field of cfg to its initial content: "BBS", "SYSOP",
// "OUTPATH", "INPATH", "BATCH", "SCREENS", "1", "Y", "X", "MENUPATH".
void init_config(DoorConfig *cfg);

// Reads the open file fd from its current position to its end and sets
// the field of each of lines 1 to 12 that names one; MENUPATH follows
// line 7. A line ends at LF (a CR right before it is dropped) or at the end
// of the file; its value ends at its first zero byte and is cut to the
// field. Lines after the twelfth, and a read error, end nothing early and
// change nothing. The caller opened fd and closes it.
void load_config(int fd, DoorConfig *cfg);

#endif
