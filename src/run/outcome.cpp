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

std::vector<size_t> take_results(const std::string &text, size_t *at, const std::string &token,
                                 bool final, std::vector<Outcome> *out, long *ignored,
                                 bool *ended)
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
        if (whole && parse_result(line, token, &mark, &n) && mark && n == out->size() + 1) {
            *ended = true;  // the mark after the last request
            continue;
        }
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

std::string reason_of(const std::vector<Outcome> &outcomes, size_t i, bool ended,
                      size_t timed_out)
{
    const Outcome &o = outcomes[i];
    if (o.marked && o.zero)
        return "";
    if (timed_out == i + 1)
        return REASON_TIMED_OUT;
    bool next = i + 1 < outcomes.size() ? outcomes[i + 1].marked : ended;
    if (o.marked && next)
        return REASON_LEVEL;
    return REASON_NONE;
}

std::vector<Outcome> read_outcomes(const DoorConfig &cfg, const std::string &run,
                                   const std::string &results, size_t timed_out, long *ignored,
                                   bool *ended)
{
    std::vector<Outcome> out = run_requests(cfg, run);
    size_t at = 0;
    *ignored = 0;
    *ended = false;
    (void)take_results(results, &at, token_of(run), true, &out, ignored, ended);
    for (size_t i = 0; i < out.size(); i++)
        out[i].reason = reason_of(out, i, *ended, timed_out);
    return out;
}
