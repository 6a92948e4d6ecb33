// SPDX-License-Identifier: BSD-2-Clause
// The settling of a run. In this file:
//   - the result events, logged once each whatever the number of
//     settlings, and kept in DONE when the log does not take them;
//   - settle_run: the failures back into the queue, the report, the log
//     told, the run's files moved into DONE, the callers notified.
#include "settle.h"

#include "../base/hostpath.h"
#include "../base/text.h"
#include "../batch/batch_file.h"
#include "../batch/queue_list.h"
#include "../batch/run_file.h"
#include "../log/request_history.h"
#include "../platform/platform.h"
#include "notify.h"
#include "report.h"
#include "outcome.h"
#include "restore_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace {

// A result event of a run: what the log is told of one request.
struct ResultEvent {
    std::string event, detail, line;
};

// The key that tells one result event from every other in the log: its
// event, detail (which names its run) and line.
std::string event_key(const std::string &event, const std::string &detail, const std::string &line)
{
    return event + "\t" + detail + "\t" + line;
}

bool gather_run_event(const LogEntry *e, void *ctx)
{
    if (strncmp(e->detail, "run ", 4) == 0 || strstr(e->detail, "; run ") != nullptr)
        static_cast<std::unordered_set<std::string> *>(ctx)->insert(
            event_key(e->event, e->detail, e->line));
    return true;
}

// The result events the log holds already, by their keys. False when it
// cannot be read (none is taken as there when it does not exist).
bool logged_results(const char *path, std::unordered_set<std::string> *keys)
{
    return scan_log(path, gather_run_event, keys) || errno == ENOENT;
}

// Writes each of events that the log lacks; those it cannot take (and all
// after the first that fails) are left in *unwritten.
void log_results(RequestLog *log, const std::vector<ResultEvent> &events,
                 std::vector<ResultEvent> *unwritten)
{
    std::unordered_set<std::string> have;
    bool known = logged_results(log->path, &have);
    if (!known && log->failed_errno == 0)
        log->failed_errno = errno;
    for (const ResultEvent &e : events) {
        if (!known || !unwritten->empty()) {
            unwritten->push_back(e);
            continue;
        }
        if (have.count(event_key(e.event, e.detail, e.line)) != 0)
            continue;  // a settling cut short wrote it already
        if (!log_event(log, e.event.c_str(), e.detail.c_str(), e.line.c_str()))
            unwritten->push_back(e);
    }
}

// The text of a file of result events kept for a later run: a line each,
// EVENT, DETAIL and LINE between tabs (none of them holds a tab).
std::string events_text(const std::vector<ResultEvent> &events)
{
    std::string text;
    for (const ResultEvent &e : events)
        text += e.event + "\t" + e.detail + "\t" + e.line + "\n";
    return text;
}

bool take_event_file(const char *name, void *ctx)
{
    size_t len = strlen(name);
    if (len > 4 && strcmp(name + len - 4, ".EVT") == 0)
        static_cast<std::vector<std::string> *>(ctx)->push_back(name);
    return false;
}

}  // namespace

// Writes into the log the result events that earlier runs could not, kept
// in DONE as RUN-*.EVT; a file whose events are all in the log goes.
// False when some are still kept.
bool log_kept_events(const RunPaths &p, RequestLog *log)
{
    std::vector<std::string> files;
    // A DONE that cannot be read holds nothing this run can use.
    (void)os_scan_dir(p.done.c_str(), take_event_file, &files);
    std::sort(files.begin(), files.end());
    std::string sep = OS_DOS_PATHS ? "\\" : "/";
    bool all = true;
    for (const std::string &name : files) {
        std::string path = p.done + sep + name, text;
        if (!read_whole(path, &text))
            return false;
        std::vector<ResultEvent> events, unwritten;
        for (const std::string &l : lines_of(text)) {
            size_t a = l.find('\t'), b = a == std::string::npos ? a : l.find('\t', a + 1);
            if (b != std::string::npos)
                events.push_back(ResultEvent{l.substr(0, a), l.substr(a + 1, b - a - 1),
                                             l.substr(b + 1)});
        }
        log_results(log, events, &unwritten);
        if (!unwritten.empty()) {
            all = false;
            break;
        }
        if (!os_remove(path.c_str()) || !os_sync_parent(path.c_str()))
            fprintf(stderr, "voltriev-run: cannot remove %s, whose events are logged: %s\n",
                    path.c_str(), strerror(errno));
        else
            printf("The results kept in %s are in the request log now.\n", path.c_str());
    }
    return all;
}

namespace {

// What the settling reads of the run before it changes anything.
struct RunRead {
    std::string run;                // RUN.BAT
    std::vector<Outcome> outcomes;  // what RUN.RES says of each request
    long ignored = 0;               // lines of RUN.RES that are not this run's
    bool cut_short = false;         // the run ended before its end mark
    std::vector<LeftOutLine> left;  // lines of RUN.ORG the run did not hold
    bool named = false;             // the log could be read for who filed what
    bool callers_known = false;     // that, or there is no log yet
    RequestHistory filers;          // as it stood before the run's results
};

// Reads the run's files on the drive, and the log, into r. Returns
// RUN_ALL_RESTORED when they could be read, else the exit status.
int read_run(const DoorConfig &cfg, const RunPaths &p, RequestLog *log, bool cut_short,
             size_t timed_out, RunRead *r, const ReasonTexts *texts)
{
    std::string results;
    if (!read_whole(p.run, &r->run))
        return fail_run("cannot read", p.run);
    if (!read_whole(p.results, &results) && errno != ENOENT)
        return fail_run("cannot read", p.results);
    bool ended;
    r->outcomes = read_outcomes(cfg, r->run, results, timed_out, &r->ignored, &ended, texts);
    // A run that did not reach its end mark was cut short, whoever ended it.
    r->cut_short = cut_short || (!ended && !r->outcomes.empty());
    if (!read_left_out(cfg, p.org.c_str(), &r->left) && errno != ENOENT)
        return fail_run("cannot read", p.org);
    if (log->path == nullptr)
        return RUN_ALL_RESTORED;
    r->named = read_history(cfg, log->path, &r->filers);
    r->callers_known = r->named || errno == ENOENT;
    if (!r->callers_known)
        fprintf(stderr, "voltriev-run: cannot read the request log %s: %s\n", log->path,
                strerror(errno));
    return RUN_ALL_RESTORED;
}

// Puts each failed request back into the queue. Until RUN.BAT is moved
// away, settling again puts nothing out of reach (a request put back twice
// is one request to the next take). False when one could not be put back.
bool requeue_failed(const DoorConfig &cfg, const RunPaths &p, const std::vector<Outcome> &outcomes)
{
    for (const Outcome &o : outcomes) {
        if (o.reason.empty())
            continue;
        std::string line = o.line + "\r\n";
        if (append_batch_line(&cfg, line.data(), line.size()) != APPEND_FILED) {
            int why = errno;
            fprintf(stderr, "voltriev-run: cannot put a failed request back into %s: %s\n",
                    cfg.BATCH, strerror(why));
            fprintf(stderr, "voltriev-run: the run stays in %s; the next run settles it\n",
                    p.run.c_str());
            return false;
        }
    }
    return true;
}

// Logs the run's results, each naming the run, so that settling the same
// run again never logs it twice; what the log does not take is kept in
// base.EVT. Then the run's end. False when the results could be kept
// nowhere.
bool log_run_results(RequestLog *log, const RunRead &r, long failed, const std::string &times,
                     const std::string &base)
{
    std::string run_name = run_label(token_of(r.run));
    std::vector<ResultEvent> events, unwritten;
    for (const Outcome &o : r.outcomes)
        events.push_back(ResultEvent{o.reason.empty() ? LOG_RESTORED : LOG_RESTORE_FAILED,
                                     o.reason.empty() ? run_name : o.reason + "; " + run_name,
                                     o.line});
    log_results(log, events, &unwritten);
    if (!unwritten.empty()) {
        if (!write_new_text(base + ".EVT", events_text(unwritten))) {
            fail_run("cannot keep the results the log did not take in", base + ".EVT");
            return false;
        }
        fprintf(stderr, "voltriev-run: the request log %s did not take %zu %s: %s kept "
                        "in %s.EVT, and the next run logs %s\n",
                log->path, unwritten.size(), unwritten.size() == 1 ? "result" : "results",
                unwritten.size() == 1 ? "it is" : "they are", base.c_str(),
                unwritten.size() == 1 ? "it" : "them");
    }
    std::string counts = std::to_string(r.outcomes.size() - static_cast<size_t>(failed)) +
                         " restored, " + std::to_string(failed) + " failed; " + times;
    (void)log_event(log, LOG_END, counts.c_str(), "");
    if (log->failed_errno != 0)
        fprintf(stderr, "voltriev-run: cannot write the request log %s: %s\n", log->path,
                strerror(log->failed_errno));
    return true;
}

// The path in DONE, less its extension, that the run's files take: by
// the time stamp utc, numbered where a run of the same second stands.
std::string done_base(const RunPaths &p, const char *utc)
{
    std::string stamp = file_stamp(utc);
    std::string sep = OS_DOS_PATHS ? "\\" : "/";
    std::string base = p.done + sep + "RUN-" + stamp;
    for (int n = 2; os_exists((base + ".BAT").c_str()); n++)
        base = p.done + sep + "RUN-" + stamp + "-" + std::to_string(n);
    return base;
}

// Moves the run's files into DONE under base; RUN.BAT goes last: while it
// stands, the run is not settled. False when one could not be moved.
bool move_into_done(const RunPaths &p, const std::string &base)
{
    const std::pair<const std::string *, const char *> moves[] = {
        {&p.org, ".ORG"}, {&p.results, ".RES"}, {&p.output, ".LOG"}, {&p.run, ".BAT"}};
    for (const auto &[from, ext] : moves) {
        if (!os_exists(from->c_str()))
            continue;
        if (!os_rename_new(from->c_str(), (base + ext).c_str()) ||
            !os_sync_parent((base + ext).c_str())) {
            fail_run("cannot move into DONE:", *from);
            return false;
        }
    }
    return true;
}

// Runs notify for the callers of the run, says what came of it and adds
// that to the report kept as base.TXT.
void notify_run(const RunRead &r, RequestLog *log, const char *notify, const std::string &base)
{
    fflush(stdout);  // before the command writes anything
    std::string said = r.callers_known ? notify_callers(r.outcomes, r.filers, run_label(token_of(r.run)),
                                                log, notify, base)
                               : "\nNotified with " + std::string(notify) +
                                     ":\n  nobody: the request log cannot be read\n";
    fputs(said.c_str(), stdout);
    if (!append_text_file(base + ".TXT", said))
        fprintf(stderr, "voltriev-run: cannot add the notices to %s.TXT: %s\n", base.c_str(),
                strerror(errno));
}

}  // namespace

int settle_run(const DoorConfig &cfg, const RunPaths &p, RequestLog *log, bool cut_short,
               size_t timed_out, const std::string &started, const char *notify,
               bool *attention, const std::string &voided, const ReasonTexts *texts)
{
    RunRead r;
    int status = read_run(cfg, p, log, cut_short, timed_out, &r, texts);
    if (status != RUN_ALL_RESTORED)
        return status;
    if (!voided.empty()) {
        for (Outcome &o : r.outcomes)
            o.reason = REASON_NONE;
        if (log->path != nullptr)
            (void)log_event(log, LOG_NOTE, ("restore run: its results are void: " + voided).c_str(),
                            "");
    }
    char utc[OS_STAMP_SIZE];
    if (!os_utc_stamp(utc))
        copy_literal(utc, sizeof utc, "0000-00-00T00:00:00Z");
    std::string times = run_times(started, utc);
    // The run is named by when it started (its end is in times), or by now
    // when that is not known (a killed run that noted no start).
    std::string named = epoch_of(started) >= 0 ? started : std::string(utc);
    bool have_filers = log->path != nullptr && r.named;
    std::string report = make_report(r.outcomes, named.c_str(), r.cut_short,
                                     have_filers ? &r.filers : nullptr, r.left, r.ignored, times);
    if (!voided.empty())
        report += "! The run's results are void: " + voided +
                  "; every request went back into the queue.\n";
    fputs(report.c_str(), stdout);
    if (!requeue_failed(cfg, p, r.outcomes))
        return RUN_NOT_MADE;
    long failed = static_cast<long>(std::count_if(
        r.outcomes.begin(), r.outcomes.end(), [](const Outcome &o) { return !o.reason.empty(); }));
    if (!os_make_dir(p.done.c_str()))
        return fail_run("cannot make", p.done);
    std::string base = done_base(p, named.c_str());
    if (log->path != nullptr && !log_run_results(log, r, failed, times, base))
        return RUN_NOT_MADE;
    if (!write_new_text(base + ".TXT", report))
        return fail_run("cannot write", base + ".TXT");
    if (!move_into_done(p, base))
        return RUN_NOT_MADE;
    printf("Kept in %s.*\n", base.c_str());
    if (notify != nullptr && log->path != nullptr)
        notify_run(r, log, notify, base);
    *attention = !r.left.empty() || r.ignored > 0;
    return failed > 0 || *attention ? RUN_SOME_FAILED : RUN_ALL_RESTORED;
}
