// SPDX-License-Identifier: BSD-2-Clause
#include "outcome.h"

#include "../base/restore_line.h"
#include "../base/text.h"
#include "../batch/run_file.h"
#include "../log/history.h"
#include "../platform/platform.h"
#include "drive.h"

#include <cerrno>
#include <cstring>

// A fresh token for a run, in hex. False when the system gives no random
// bytes.
bool new_token(std::string *token)
{
    unsigned char bytes[TOKEN_BYTES];
    // The token is cleared only once the bytes are in hand, so a failure leaves the caller's
    // string as it was.
    if (!os_random_bytes(bytes, sizeof bytes))
        return false;
    static const char HEX[] = "0123456789abcdef";
    token->clear();
    // Two digits for each byte, high half first: 0x3a gives "3a", and 8 bytes give 16 digits, of
    // which run_label shows the first 12.
    for (unsigned char b : bytes) {
        *token += HEX[b >> 4];
        *token += HEX[b & 15];
    }
    return true;
}

std::string run_label(const std::string &token)
{
    return RUN_NAMED + (token.empty() ? std::string("unmarked") : token.substr(0, RUN_NAME_DIGITS));
}

std::string named_detail(const std::string &what, const std::string &label)
{
    std::vector<char> buf(what.size() + label.size() + sizeof RUN_NAMED_AFTER);
    size_t n = detail_naming_run(buf.data(), buf.size(), what.c_str(), label.c_str());
    return std::string(buf.data(), n);
}

std::vector<Outcome> run_requests(const DoorConfig &cfg, const std::string &run)
{
    std::vector<Outcome> out;
    // A request's number is its place among the lines that parse, not its line in the batch: the
    // third restore line becomes out[2], whatever stands between. take_results finds requests by
    // that number.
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
        // *at stays at the start of the unended line, so a later call with more text reads it
        // whole.
        if (lf == std::string::npos && !final)
            break;
        // The test lf > *at keeps an empty line from looking at the character before its own
        // start. A line ended by LF alone, or cut off at the end, is not whole and ends up counted
        // as ignored.
        bool whole = lf != std::string::npos && lf > *at && text[lf - 1] == '\r';
        size_t end = lf == std::string::npos ? text.size() : lf;
        std::string line = text.substr(*at, whole ? end - *at - 1 : end - *at);
        *at = end + 1;
        bool mark;
        unsigned long n;
        int code;
        // The line before a mark tells the exit code of the tape call
        // before it.
        if (whole && parse_exit_line(line, token, &n, &code) && n >= 1 && n <= out->size() + 1) {
            // An exit line numbered n speaks of request n - 1, so n = 3 fills out[1]. With n = 1
            // there is no earlier call, and the line is dropped without being counted.
            if (n >= 2)
                (*out)[n - 2].code = code;
            continue;
        }
        bool ours = whole && parse_result(line, token, &mark, &n);
        if (ours && mark && n == out->size() + 1) {
            *ended = true;  // the mark after the last request
            continue;
        }
        // n is set only when the line parsed, so ours is tested first; the range test then guards
        // out[n - 1] below.
        if (!ours || n < 1 || n > out->size()) {
            (*ignored)++;
            continue;
        }
        if (mark) {
            (*out)[n - 1].marked = true;
            marked.push_back(n - 1);
            continue;
        }
        // A result counts only between its request's start mark and the
        // next mark: RUN.BAT writes it nowhere else.
        bool current = (*out)[n - 1].marked && !*ended && (n == out->size() || !(*out)[n].marked);
        // With three requests, a result for 2 that comes after mark 3 is ignored, and so is one
        // that comes before mark 2.
        if (current)
            (*out)[n - 1].zero = true;
        else
            (*ignored)++;
    }
    return marked;
}

std::string reason_of(const std::vector<Outcome> &outcomes, size_t i, bool ended,
                      size_t timed_out, const ReasonTexts *texts)
{
    const Outcome &o = outcomes[i];
    // Tested before the time limit: a request whose zero result was recorded counts as restored
    // even if it is the one named in timed_out.
    if (o.marked && o.zero)
        return "";
    if (timed_out == i + 1)
        return REASON_TIMED_OUT;
    // The last request has no successor whose mark could show that its call returned, so the end
    // mark stands in for it.
    bool next = i + 1 < outcomes.size() ? outcomes[i + 1].marked : ended;
    if (!o.marked || !next)
        return REASON_NONE;
    // A DOS that clears the code once read (MS-DOS) tells 0: no more is
    // known than that it was not 0.
    if (o.code < 1)
        return REASON_LEVEL;
    std::string reason = REASON_CODE + std::to_string(o.code);
    // The default iterator only fills the gap when there are no texts; it is never compared or
    // read then.
    auto text = texts != nullptr ? texts->find(o.code) : ReasonTexts::const_iterator();
    if (texts != nullptr && text != texts->end())
        reason += REASON_WORDS + text->second;
    return reason;
}

std::vector<Outcome> read_outcomes(const DoorConfig &cfg, const std::string &run,
                                   const std::string &results, size_t timed_out, long *ignored,
                                   bool *ended, const ReasonTexts *texts)
{
    std::vector<Outcome> out = run_requests(cfg, run);
    size_t at = 0;
    *ignored = 0;
    *ended = false;
    (void)take_results(results, &at, token_of(run), true, &out, ignored, ended);
    // Judged only after every line is taken, since reason_of looks at the next request's mark and
    // at the end mark.
    for (size_t i = 0; i < out.size(); i++)
        out[i].reason = reason_of(out, i, *ended, timed_out, texts);
    return out;
}

bool read_reasons(const char *path, ReasonTexts *texts, std::string *why)
{
    std::string text;
    if (!read_whole(path, &text)) {
        *why = std::string(path) + ": " + strerror(errno);
        return false;
    }
    long n = 0;
    for (const std::string &raw : lines_of(text)) {
        // Skipped lines count too, so the number in a message is the line's place in the file.
        n++;
        std::string line = raw;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        size_t end = start + leading_digits(line.data() + start, line.size() - start, 4);
        long long code = end > start ? decimal_number(line.data() + start, end - start, 9999) : 0;
        size_t words = line.find_first_not_of(" \t", end);
        bool blank = end < line.size() && (line[end] == ' ' || line[end] == '\t');
        // "12abc" fails for want of a blank after the number, and "12" alone for want of words.
        // Entries from earlier good lines stay in texts when this returns false.
        if (end == start || code < 1 || code > 255 || !blank || words == std::string::npos) {
            *why = std::string(path) + ": line " + std::to_string(n) +
                   ": not \"N text\" with N from 1 to 255";
            return false;
        }
        std::string said = line.substr(words);
        for (char &c : said) {
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and
            // would be blanked as control characters.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                c = ' ';  // the text goes into the log and the caller's lines
        }
        if (texts->count(code) != 0) {
            *why = std::string(path) + ": line " + std::to_string(n) + ": a second text for " +
                   std::to_string(code);
            return false;
        }
        (*texts)[code] = said;
    }
    return true;
}
