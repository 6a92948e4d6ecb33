// SPDX-License-Identifier: BSD-2-Clause
#include "request_history.h"

#include "../base/text.h"

#include <algorithm>
#include <cstring>

namespace {

// The keeping of one read of the log.
struct HistoryRead {
    // The caller's history, filled in place and not owned here.
    RequestHistory *h;
    size_t swept;     // requests kept after the last sweep
    std::string key;  // the request key looked up, its room kept from one to the next
    const HistoryReader *also;  // handed every event too, or null
};

// The reference is to k->key itself, so the next call overwrites it: use it for one lookup before
// asking for another key.
const std::string &key_text(HistoryRead *k, const RequestKey &r)
{
    k->key.assign(r.text, r.len);
    return k->key;
}

// An empty key, which callers the log cannot tell apart share, gives -1 like a caller who never
// called, so no call counts as having told him.
long call_of(const RequestHistory &h, const std::string &key)
{
    auto it = key.empty() ? h.calls.end() : h.calls.find(key);
    return it == h.calls.end() ? -1 : it->second;
}

// Lets go of every part that is done and told, and of the requests left
// without one.
void sweep(HistoryRead *k)
{
    RequestHistory &h = *k->h;
    // The iterator moves on either through what erase returns or through std::next, since an
    // erased one may not be stepped. A request goes with its latest filings once its last filer is
    // gone.
    for (auto it = h.requests.begin(); it != h.requests.end();) {
        std::vector<FilerPart> &filers = it->second.filers;
        filers.erase(std::remove_if(filers.begin(), filers.end(),
                                    [&](const FilerPart &p) {
                                        return !filings_owed(&p.f, call_of(h, p.key));
                                    }),
                     filers.end());
        it = filers.empty() ? h.requests.erase(it) : std::next(it);
    }
    k->swept = h.requests.size();
}

// Adds the filing to its caller's part, making the request and the part at first sight. Callers
// with an empty key all fall into one part.
void keep_filing(HistoryRead *k, const HistoryEvent *e)
{
    RequestHistory &h = *k->h;
    RequestPart &part = h.requests[key_text(k, e->request)];
    FilerPart *mine = nullptr;
    for (FilerPart &p : part.filers) {
        if (p.key == e->caller.text)
            mine = &p;
    }
    if (mine == nullptr) {
        part.filers.push_back(
            FilerPart{e->caller.text, e->entry->caller, no_filings(), -1, no_place()});
        // Taken after push_back, which may move the vector's elements.
        mine = &part.filers.back();
    }
    // The latest filing's caller details replace the earlier ones, so the part shows him as he
    // last appeared.
    mine->caller = e->entry->caller;
    fold_filing(&mine->f, e->at);
    place_event(&mine->place, e, -1, true);
    // The oldest is at the front, so a full list drops that one and stays in log order.
    if (part.latest.size() == FILINGS_SHOWN)
        part.latest.erase(part.latest.begin());
    part.latest.push_back(Filing{e->at, "", e->entry->caller});
    copy_text(part.latest.back().time, sizeof part.latest.back().time, e->entry->time,
              strlen(e->entry->time));
    part.pending++;
}

// Settles a result for each filer of the request. A failure ends after the folding, leaving latest
// and pending as they were, because its filings still wait; a restore also drops what it answered
// from both.
void keep_result(HistoryRead *k, const HistoryEvent *e, long start)
{
    RequestHistory &h = *k->h;
    auto it = h.requests.find(key_text(k, e->request));
    // No filing of the request is kept, so the result has nothing to answer.
    if (it == h.requests.end())
        return;
    RequestPart &part = it->second;
    for (FilerPart &p : part.filers) {
        // The start is noted only when the result answered a filing of his: owed_lines hands it on
        // together with that result's line.
        if (fold_result(&p.f, e, start))
            p.run_start = start;
        place_event(&p.place, e, start, false);
    }
    if (!e->restored)
        return;
    // Filings made after the take wait for the next run.
    part.latest.erase(std::remove_if(part.latest.begin(), part.latest.end(),
                                     [&](const Filing &f) { return run_took(f.at, start); }),
                      part.latest.end());
    // Counted afresh from the parts, so it must come after fold_result has lowered their counts.
    part.pending = 0;
    for (const FilerPart &p : part.filers)
        part.pending += p.f.count;
}

// A caller took his request back: none of his filings of it is pending.
void keep_withdrawal(HistoryRead *k, const HistoryEvent *e)
{
    RequestHistory &h = *k->h;
    auto it = h.requests.find(key_text(k, e->request));
    if (it == h.requests.end())
        return;
    RequestPart &part = it->second;
    part.pending = 0;
    for (FilerPart &p : part.filers) {
        if (p.key == e->caller.text) {
            fold_withdrawal(&p.f);
            place_event(&p.place, e, -1, true);
        }
        // Added after the withdrawal is folded, so his own part no longer adds to the sum while
        // the others' stay.
        part.pending += p.f.count;
    }
    part.latest.erase(std::remove_if(part.latest.begin(), part.latest.end(),
                                     [&](const Filing &f) {
                                         CallerKey key;
                                         // A filing whose caller has no key stays, since it cannot
                                         // be shown to be his.
                                         return caller_key(&f.caller, &key) &&
                                                strcmp(key.text, e->caller.text) == 0;
                                     }),
                      part.latest.end());
}

bool keep_event(const HistoryEvent *e, long start, void *ctx)
{
    HistoryRead *k = static_cast<HistoryRead *>(ctx);
    RequestHistory &h = *k->h;
    switch (e->kind) {
    case HISTORY_RUN:
        // An unnamed run cannot be looked up later, so neither map gets it, but its start still
        // moves the filings below. The map runs holds the start's own line, for owed_lines; took
        // holds the bound the fold gives, for callers_taken.
        if (e->run[0] != '\0') {
            h.runs[e->run] = e->at;
            h.took[e->run] = start;
        }
        // The take before it took every filing waiting.
        for (auto &[key, part] : h.requests) {
            for (FilerPart &p : part.filers)
                place_event(&p.place, e, e->at, false);
        }
        break;
    case HISTORY_CALL:
        h.calls[e->caller.text] = e->at;
        break;
    case HISTORY_FILED:
        keep_filing(k, e);
        break;
    case HISTORY_RESULT:
        keep_result(k, e, start);
        break;
    case HISTORY_WITHDRAWN:
        keep_withdrawal(k, e);
        break;
    case HISTORY_OTHER:
    case HISTORY_COUNTED:
        break;
    }
    // Swept whenever the requests kept have doubled since the last sweep.
    if (h.requests.size() > 2 * k->swept + 1024)
        sweep(k);
    // The other reader sees the event after it is kept here, and its false stops the walk. Only
    // its each and ctx are used: its caller choice and its line filters do not apply.
    return k->also == nullptr || k->also->each(e, start, k->also->ctx);
}

// Reads by path when there is one, else from fd. The last sweep leaves only parts still owed;
// after a failed read, h may hold a part of the log, unswept.
bool read_into(const DoorConfig &cfg, const char *path, int fd, RequestHistory *h,
               const HistoryReader *also = nullptr)
{
    HistoryRead k = {h, 0, std::string(), also};
    HistoryReader reader = {keep_event, &k, nullptr, nullptr, nullptr, nullptr};
    bool ok = path != nullptr ? fold_history(&cfg, path, &reader)
                              : fold_history_fd(&cfg, fd, &reader);
    if (ok)
        sweep(&k);
    return ok;
}

}  // namespace

bool read_history(const DoorConfig &cfg, const char *path, RequestHistory *h)
{
    return read_into(cfg, path, -1, h);
}

bool read_history(const DoorConfig &cfg, const char *path, RequestHistory *h,
                  const HistoryReader &also)
{
    return read_into(cfg, path, -1, h, &also);
}

bool read_history_fd(const DoorConfig &cfg, int fd, RequestHistory *h)
{
    return read_into(cfg, nullptr, fd, h);
}

namespace {

// The keeping of read_places: each caller's place in each request of keys.
struct Places {
    const std::unordered_set<std::string> *keys;
    std::unordered_map<std::string, std::unordered_map<std::string, FilingPlace>> by_request;
};

bool keep_place(const HistoryEvent *e, long start, void *ctx)
{
    Places *p = static_cast<Places *>(ctx);
    // Handled before the key check, because a run's start names no request and moves the filings
    // of all of them.
    if (e->kind == HISTORY_RUN) {
        for (auto &[key, callers] : p->by_request) {
            for (auto &[caller, place] : callers)
                place_event(&place, e, start, false);
        }
        return true;
    }
    if (e->kind != HISTORY_FILED && e->kind != HISTORY_WITHDRAWN && e->kind != HISTORY_RESULT)
        return true;
    std::string key(e->request.text, e->request.len);
    if (p->keys->count(key) == 0)
        return true;
    if (e->kind == HISTORY_RESULT) {
        auto named = p->by_request.find(key);
        if (named == p->by_request.end())
            return true;  // a request the log names no filing of
        for (auto &[caller, place] : named->second)
            place_event(&place, e, start, false);
        return true;
    }
    auto &callers = p->by_request[key];
    // try_emplace leaves a place already there as it is, so earlier filings are not lost.
    auto it = callers.try_emplace(e->caller.text, no_place()).first;
    place_event(&it->second, e, start, true);
    return true;
}

}  // namespace

bool read_places(const DoorConfig &cfg, const char *path,
                 const std::unordered_set<std::string> &keys,
                 std::unordered_map<std::string, FilingPlace> *places)
{
    Places p = {&keys, {}};
    HistoryReader reader = {keep_place, &p, nullptr, nullptr, nullptr, nullptr};
    if (!fold_history(&cfg, path, &reader))
        return false;
    // Reached only after a whole read, so a failure leaves places untouched. A key with no filing
    // or withdrawal in the log gets no entry.
    for (const auto &[key, callers] : p.by_request) {
        FilingPlace all = no_place();
        for (const auto &[caller, place] : callers) {
            all.queued += place.queued;
            all.in_run += place.in_run;
        }
        (*places)[key] = all;
    }
    return true;
}

// The pointer is into h and lasts only while that entry does; null also for a request whose parts
// were all swept.
const RequestPart *request_part(const RequestHistory &h, const RequestKey &key)
{
    auto it = h.requests.find(std::string(key.text, key.len));
    return it == h.requests.end() ? nullptr : &it->second;
}

long queued_filings(const RequestPart &part)
{
    long n = 0;
    // Counts only what waits in the batch file; part.pending also has the filings a run holds.
    for (const FilerPart &p : part.filers)
        n += p.place.queued;
    return n;
}

std::vector<Caller> callers_taken(const RequestHistory &h, const RequestPart &part,
                                  const std::string &run)
{
    // A run with no name or no known start gives -1, and then every caller with a pending filing
    // counts as taken.
    auto it = run.empty() ? h.took.end() : h.took.find(run);
    long start = it == h.took.end() ? -1 : it->second;
    std::vector<Caller> taken;
    for (const FilerPart &p : part.filers) {
        // The earliest pending filing decides: with filings at 12 and 40 and a start at 30, he is
        // included for the one at 12.
        if (!p.key.empty() && p.f.first_line >= 0 && (start < 0 || p.f.first_line < start))
            taken.push_back(p.caller);
    }
    return taken;
}

// Gathers the log lines that what is kept in h still rests on, in rising order and each once.
std::vector<long> owed_lines(const RequestHistory &h)
{
    std::vector<long> lines;
    for (const auto &[key, at] : h.calls)
        lines.push_back(at);
    long earliest = -1;  // the earliest filing still pending
    for (const auto &[request, part] : h.requests) {
        for (const FilerPart &p : part.filers) {
            // The first too: a run that took it answers it, and not the
            // latest when that came after the take.
            if (p.f.first_line >= 0)
                lines.push_back(p.f.first_line);
            if (p.f.first_line >= 0 && (earliest < 0 || p.f.first_line < earliest))
                earliest = p.f.first_line;
            if (p.f.latest_line >= 0)
                lines.push_back(p.f.latest_line);
            // Told already when his latest call is past the result: a call at 50 settles a result
            // at 45, a call at 40 does not. His pending filings were added above, so they stay
            // either way.
            if (p.f.result_line < 0 || call_of(h, p.key) > p.f.result_line)
                continue;
            lines.push_back(p.f.result_line);
            lines.push_back(p.f.answered_line);
            if (p.run_start >= 0)
                lines.push_back(p.run_start);
        }
    }
    // Every run started since then may have taken a pending filing and
    // not yet answered it: its start tells its result which filings it took.
    for (const auto &[run, at] : h.runs) {
        // A run started before the earliest pending filing cannot have taken any; with none
        // pending, no start is needed here.
        if (earliest >= 0 && at > earliest)
            lines.push_back(at);
    }
    std::sort(lines.begin(), lines.end());
    // One line may be added several times, as when a lone filing is both first and latest; unique
    // drops only neighbours, hence the sort first.
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}
