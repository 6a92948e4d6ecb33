// SPDX-License-Identifier: BSD-2-Clause
// The browse phase: the volume menu and the listings of the volume
// directories opened to callers.
#ifndef VOLTRIEV_BROWSER_H
#define VOLTRIEV_BROWSER_H

#include "../base/access.h"
#include "../base/config.h"
#include "../base/phase.h"
#include "../log/request_log.h"
#include "../listing/listing.h"

// Shows the menu, asks for a directory and shows its listing when
// AUTHDIRS allows it, until an empty answer or a menu that cannot be
// opened. A listing that cannot be opened is a note to the sysop, through
// log when it is not null. Returns PHASE_END_RUN when the input ended,
// otherwise PHASE_DONE.
// With find, the prompt offers a search too, and an answer that starts
// with / is one (find_in_listings).
// gate (null: none) keeps the volumes closed to the caller out of a search,
// and their listings unshown: "Volume #V is not open to you." and the menu
// again.
PhaseResult browse_volumes(const DoorConfig *cfg, RequestLog *log = nullptr, bool find = false,
                           const VolumeGate *gate = nullptr);

#endif
