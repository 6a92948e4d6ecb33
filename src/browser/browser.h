// SPDX-License-Identifier: BSD-2-Clause
// The browse phase: the volume menu and the listings of the volume
// directories opened to callers.
#ifndef VOLTRIEV_BROWSER_H
#define VOLTRIEV_BROWSER_H

#include "../base/config.h"
#include "../base/phase.h"
#include "../batch/request_log.h"

constexpr size_t VDIR_SIZE = 82;
constexpr size_t VDIRFILE_SIZE = 82;

// Characters of the typed directory name that go into its listing's name.
constexpr size_t LISTING_NAME_CHARS = 13;

// Writes the listing path of directory vdir into vdirfile (size bytes):
// SCREENS, "\FILES", the first 13 characters of vdir, ".BBS".
void build_listing_path(const DoorConfig *cfg, const char *vdir,
                        char *vdirfile, size_t size);

// True when the len bytes of vdir occur together in AUTHDIRS, case told
// apart. An answer that does not fit VDIR, or holds a zero byte, never does.
bool is_authorized_dir(const DoorConfig *cfg, const char *vdir, long len);

// Shows the menu, asks for a directory and shows its listing when
// AUTHDIRS allows it, until an empty answer or a menu that cannot be
// opened. A listing that cannot be opened is a note to the sysop, through
// log when it is not null. Returns PHASE_END_RUN when the input ended,
// otherwise PHASE_DONE.
PhaseResult browse_volumes(const DoorConfig *cfg, RequestLog *log = nullptr);

#endif
