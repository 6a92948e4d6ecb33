// SPDX-License-Identifier: BSD-2-Clause
// The run's report, and the times in it.
#ifndef VOLTRIEV_REPORT_H
#define VOLTRIEV_REPORT_H

#include "../batch/entries.h"
#include "../log/request_history.h"
#include "outcome.h"

#include <string>
#include <vector>

// Seconds since 1970 of a time in the log's UTC form, or -1 when it is
// not one.
long long epoch_of(const std::string &utc);

// "Started T1, ended T2, took N s", or without the start when it is not
// known (a run killed before it noted it).
std::string run_times(const std::string &started, const char *ended);

// The run's report: per volume, in the order they ran, what was restored
// and what failed (with filers, who asked for each), then the lines left
// out, the result lines ignored and the counts.
std::string make_report(const std::vector<Outcome> &outcomes, const char *stamp, bool cut_short,
                        const RequestHistory *filers, const std::vector<LeftOutLine> &left,
                        long ignored, const std::string &times);

// A time stamp for the names of a finished run's files: YYYYMMDD-HHMMSS.
std::string file_stamp(const char *utc);

#endif
