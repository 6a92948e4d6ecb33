// SPDX-License-Identifier: BSD-2-Clause
#include "outcome.h"

#include "../base/restore_line.h"
#include "../batch/run_file.h"
#include "../platform/platform.h"
#include "drive.h"

// A fresh token for a run, in hex. False when the system gives no random
// bytes.
bool new_token(std::string *token)
{
    unsigned char bytes[TOKEN_BYTES];
    if (!os_random_bytes(bytes, sizeof bytes))
        return false;
    static const char HEX[] = "0123456789abcdef";
    token->clear();
    for (unsigned char b : bytes) {
        *token += HEX[b >> 4];
        *token += HEX[b & 15];
    }
    return true;
}

// The requests of the run file text in the order they ran, numbered from 1.
std::string run_label(const std::string &token)
{
    return "run " + (token.empty() ? std::string("unmarked") : token.substr(0, RUN_NAME_DIGITS));
}

std::vector<Outcome> run_requests(const DoorConfig &cfg, const std::string &run)
{
    std::vector<Outcome> out;
    for (const std::string &line : lines_of(run)) {
        RestoreRequest r;
        if (parse_restore_line(&cfg, line.data(), line.size(), &r)) {
            out.emplace_back();
            out.back().line = line;
            out.back().name = line.substr(r.name, r.name_len);
            out.back().vol = line.substr(r.vol, r.vol_len);
        }
    }
    return out;
}

// Takes the whole result lines of text (CR LF ended) from *at on into
// out: only those with the run's token count; *ignored counts the others.
// A line not yet ended is left for later unless final. *at is moved past
// what was taken. Returns the requests of the marks taken, in order.
std::vector<size_t> take_results(const std::string &text, size_t *at, const std::string &token,
                                 bool final, std::vector<Outcome> *out, long *ignored)
{
    std::vector<size_t> marked;
    while (*at < text.size()) {
        size_t lf = text.find('\n', *at);
        if (lf == std::string::npos && !final)
            break;
        bool whole = lf != std::string::npos && lf > *at && text[lf - 1] == '\r';
        size_t end = lf == std::string::npos ? text.size() : lf;
        std::string line = text.substr(*at, whole ? end - *at - 1 : end - *at);
        *at = end + 1;
        bool mark;
        unsigned long n;
        if (!whole || !parse_result(line, token, &mark, &n) || n < 1 || n > out->size()) {
            (*ignored)++;
            continue;
        }
        if (mark) {
            (*out)[n - 1].marked = true;
            marked.push_back(n - 1);
        } else {
            (*out)[n - 1].zero = true;
        }
    }
    return marked;
}

// Why request i of outcomes failed, as far as the result file tells, or
// empty when it was restored: a request is restored only when its own
// start mark came and its errorlevel was 0 after it. One that started and
// was followed by another, or by the end of a run that was not cut short,
// ended with an errorlevel of 1 or more; timed_out (from 1, or 0) is the
// one that ran too long.
std::string reason_of(const std::vector<Outcome> &outcomes, size_t i, bool cut_short,
                      size_t timed_out)
{
    const Outcome &o = outcomes[i];
    if (o.marked && o.zero)
        return "";
    if (timed_out == i + 1)
        return REASON_TIMED_OUT;
    bool next = i + 1 < outcomes.size() && outcomes[i + 1].marked;
    if (o.marked && (next || !cut_short))
        return REASON_LEVEL;
    return REASON_NONE;
}

// The requests of the run file text with what the result file recorded of
// each, judged (see reason_of). *ignored counts the lines of results that
// are not this run's.
std::vector<Outcome> read_outcomes(const DoorConfig &cfg, const std::string &run,
                                   const std::string &results, bool cut_short, size_t timed_out,
                                   long *ignored)
{
    std::vector<Outcome> out = run_requests(cfg, run);
    size_t at = 0;
    *ignored = 0;
    (void)take_results(results, &at, token_of(run), true, &out, ignored);
    for (size_t i = 0; i < out.size(); i++)
        out[i].reason = reason_of(out, i, cut_short, timed_out);
    return out;
}
