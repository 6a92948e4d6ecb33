// SPDX-License-Identifier: BSD-2-Clause
// --notify: each caller with requests in the run told of them.
#ifndef VOLTRIEV_NOTIFY_H
#define VOLTRIEV_NOTIFY_H

#include "../log/request_history.h"
#include "../log/request_log.h"
#include "outcome.h"

#include <string>
#include <vector>

// Runs the notify command once for each caller whose filings the run named
// run took (as the history read before the results were logged tells),
// his name and user number as its arguments and his results on its
// standard input, 60 s each at most; its output goes into the run's .LOG in
// DONE (base is the run's path there, less the extension). Returns what the
// report is to say of it; each call is also a note in the log.
std::string notify_callers(const std::vector<Outcome> &outcomes, const RequestHistory &history,
                           const std::string &run, RequestLog *log, const char *command,
                           const std::string &base);

#endif
