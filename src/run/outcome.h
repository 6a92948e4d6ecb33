// SPDX-License-Identifier: BSD-2-Clause
// What became of each request of a run, as RUN.RES tells it.
#ifndef VOLTRIEV_OUTCOME_H
#define VOLTRIEV_OUTCOME_H

#include "../base/config.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// What became of one request of the run.
struct Outcome {
    std::string line;    // its restore line, without CR LF
    std::string name;    // its file name and volume
    std::string vol;
    bool marked = false; // its start mark came: its tape call was reached
    bool zero = false;   // its errorlevel was 0 after its tape call
    int code = -1;       // the exit code DOS reported for its tape call, -1 when not told
    std::string reason;  // why it failed, empty when it was restored
};

// What the sysop's --reasons file says each exit code of the tape utility
// means: "N text" a line.
using ReasonTexts = std::map<int, std::string>;

// Reads the reasons file at path into texts: each line "N text", N from 1
// to 255, blank lines and lines starting with # skipped. False, with why,
// on the first bad line or when the file cannot be read.
bool read_reasons(const char *path, ReasonTexts *texts, std::string *why);

// The reasons a request failed, the same in progress, report, log and
// notes.
constexpr char REASON_LEVEL[] = "errorlevel 1 or more";
constexpr char REASON_NONE[] = "no result";
constexpr char REASON_TIMED_OUT[] = "timed out";

// Bytes of the random token that marks a run's own result lines.
constexpr size_t TOKEN_BYTES = 8;

// Hex digits of its token that name a run in the log.
constexpr size_t RUN_NAME_DIGITS = 12;

// A fresh token for a run, in hex. False when the system gives no random
// bytes.
bool new_token(std::string *token);

// The run's name in the log, RUN_NAMED and the first RUN_NAME_DIGITS of
// its token ("run unmarked" without one).
std::string run_label(const std::string &token);

// The detail what (empty for none) naming the run label, as the log
// reads it back (detail_naming_run).
std::string named_detail(const std::string &what, const std::string &label);

// The requests of the run file text in the order they ran, numbered from 1.
std::vector<Outcome> run_requests(const DoorConfig &cfg, const std::string &run);

// Takes the whole result lines of text (CR LF ended) from *at on into
// out: only those with the run's token count; *ignored counts the others,
// and *ended is set by the mark after the last request, which RUN.BAT
// reaches only when it ran to its end. A line not yet ended is left for
// later unless final. *at is moved past what was taken. Returns the
// requests of the marks taken, in order.
std::vector<size_t> take_results(const std::string &text, size_t *at, const std::string &token,
                                 bool final, std::vector<Outcome> *out, long *ignored,
                                 bool *ended);

// Why request i of outcomes failed, as far as the result file tells, or
// empty when it was restored: a request is restored only when its own
// start mark came and its errorlevel was 0 after it. One that started and
// was followed by the next one's start mark, or by the run's end mark
// (ended), ended with an errorlevel of 1 or more; one whose tape call
// never finished has no result; timed_out (from 1, or 0) is the one that
// ran too long. Where DOS told the exit code of a failed tape call (1 or
// more), the reason is "errorlevel N", with texts' words for N after ": ".
std::string reason_of(const std::vector<Outcome> &outcomes, size_t i, bool ended,
                      size_t timed_out, const ReasonTexts *texts = nullptr);

// The requests of the run file text with what the result file recorded of
// each, judged (see reason_of). *ignored counts the lines of results that
// are not this run's; *ended tells whether the run reached its end mark.
std::vector<Outcome> read_outcomes(const DoorConfig &cfg, const std::string &run,
                                   const std::string &results, size_t timed_out, long *ignored,
                                   bool *ended, const ReasonTexts *texts = nullptr);

#endif
