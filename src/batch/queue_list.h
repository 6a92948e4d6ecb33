// SPDX-License-Identifier: BSD-2-Clause
// The listing of the pending requests, as voltriev-queue prints it and
// voltriev-run --plan shows it: by volume, duplicates and stray lines
// marked, and with the request log, who filed each.
#ifndef VOLTRIEV_QUEUE_LIST_H
#define VOLTRIEV_QUEUE_LIST_H

#include "../base/config.h"
#include "../log/request_history.h"

#include <string>

// Lists the pending requests of cfg; with log (or null), who filed each;
// errors go under the name tool. Returns a QUEUE_ status.
int show_queue(const DoorConfig &cfg, const char *log, const char *tool);

// show_queue as voltriev-run --plan shows it.
int show_pending(const DoorConfig &cfg, const char *log);

// Who filed the pending request of part, for the sysop: "Jo, Al and 2
// more" (the latest filers, each once, and how many filings besides).
std::string filer_names(const RequestPart &part);

#endif
