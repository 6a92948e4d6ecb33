// SPDX-License-Identifier: BSD-2-Clause
// The settling of a run whose RUN.BAT stands on the drive, and the result
// events earlier runs could not log.
#ifndef VOLTRIEV_SETTLE_H
#define VOLTRIEV_SETTLE_H

#include "../base/config.h"
#include "../log/request_log.h"
#include "drive.h"
#include "outcome.h"

#include <cstddef>
#include <string>

// Writes into the log the result events that earlier runs could not, kept
// in DONE as RUN-*.EVT; a file whose events are all in the log goes.
// False when some are still kept.
bool log_kept_events(const RunPaths &p, RequestLog *log);

// Settles the run whose RUN.BAT stands on the drive: each request with a
// result of 0 restored, every other one put back into the batch file under
// the door's lock; the report printed and kept, the log told, and the run's
// files moved into DONE; with notify, each caller told. Returns the exit
// status; *attention is set when the run held lines that were no requests
// or results it did not write. With voided (not empty, saying why), no
// result of the run counts: every request goes back into the queue, and
// the report and a note say why.
int settle_run(const DoorConfig &cfg, const RunPaths &p, RequestLog *log, bool cut_short,
               size_t timed_out, const std::string &started, const char *notify,
               bool *attention, const std::string &voided = "",
               const ReasonTexts *texts = nullptr);

#endif
