// SPDX-License-Identifier: BSD-2-Clause
// A caller's search of the listings of the open volumes, at the directory
// prompt.
#ifndef VOLTRIEV_FIND_H
#define VOLTRIEV_FIND_H

#include "../base/config.h"
#include "../base/phase.h"
#include "../log/request_log.h"
#include "../listing/listing.h"

#include <cstddef>

// Searches the listings of the searched volumes, in AUTHDIRS order, for
// the len bytes of term (* and ? as wildcards), and shows each matching
// line as "Volume W: " and the line, framed and paged as a listing is, at
// most FIND_SHOWN_MAX of them and then how many more match; or that none
// does. A term that is empty, holds a blank or is longer than
// FIND_TERM_MAX is refused with a word of why. With log, the search is a
// find event. The listings of volumes gate (null: none) keeps from the
// caller are not searched. Returns PHASE_END_RUN when the input ended,
// otherwise PHASE_DONE.
PhaseResult find_in_listings(const DoorConfig *cfg, const char *term, size_t len,
                             RequestLog *log, const VolumeGate *gate = nullptr);

#endif
