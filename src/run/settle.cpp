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
#include "../batch/entries.h"
#include "../batch/take.h"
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
#include <unordered_map>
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
    char name[RUN_NAME_SIZE];
    run_name_of(e->detail, name);
    if (name[0] != '\0')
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

// The failed requests queued again, decided under the batch file's lock
// from the file and the log as they stand then.
struct Requeue {
    const DoorConfig *cfg;
    const std::vector<Outcome> *outcomes;
    const char *log;   // the request log, or null
    std::string block;  // the lines to append
    size_t lines = 0;
    size_t kept = 0;    // failures the file holds already, or nobody waits for
    int why = 0;        // what could not be read, when not 0
};

// The keys of the requests that the batch file fd (size bytes) holds.
bool batch_keys(const DoorConfig &cfg, int fd, long long size,
                std::unordered_set<std::string> *keys)
{
    Queue q;
    if (!parse_queue(cfg, fd, size, &q))
        return false;
    for (const Request &r : q.requests) {
        char vol[VOL_SIZE];
        volume_text(r, vol, sizeof vol);
        RequestKey k;
        request_key_of(q.names.data() + r.name, r.name_len, vol, r.vol_len, &k);
        keys->insert(std::string(k.text, k.len));
    }
    return true;
}

// Under the lock: a failed request goes back unless the file holds a line
// of it already (one line serves every caller who asked) or the log names
// its filings and none of them waits (each of its callers took it back).
// So a run settled twice queues nothing twice, and nothing taken back
// comes back.
bool plan_requeue(void *ctx, int fd, long long size, bool readable, const char **line,
                  size_t *len)
{
    Requeue *r = static_cast<Requeue *>(ctx);
    std::unordered_set<std::string> held, wanted;
    std::unordered_map<std::string, FilingPlace> places;
    if (readable && !batch_keys(*r->cfg, fd, size, &held))
        held.clear();  // a file that cannot be read holds nothing known: all go back
    std::vector<std::pair<std::string, const Outcome *>> failed;
    for (const Outcome &o : *r->outcomes) {
        if (o.reason.empty())
            continue;
        RequestKey k;
        request_key(r->cfg, o.line.data(), o.line.size(), &k);
        failed.emplace_back(std::string(k.text, k.len), &o);
        wanted.insert(failed.back().first);
    }
    if (r->log != nullptr && !read_places(*r->cfg, r->log, wanted, &places) && errno != ENOENT)
        places.clear();  // a log that cannot be read: each goes back, as without one
    for (const auto &[key, o] : failed) {
        auto place = places.find(key);
        bool nobody = place != places.end() && place->second.queued == 0 &&
                      place->second.in_run == 0;
        if (held.count(key) != 0 || nobody) {
            r->kept++;
            continue;
        }
        held.insert(key);
        r->block += o->line + "\r\n";
        r->lines++;
    }
    *line = r->block.data();
    *len = r->block.size();
    return true;
}

// Puts the failed requests back into the queue, in one hold of the batch
// file's lock. Until RUN.BAT is moved away, settling again puts nothing
// out of reach and nothing in twice. False when they could not be put
// back.
bool requeue_failed(const DoorConfig &cfg, const RunPaths &p, const std::vector<Outcome> &outcomes,
                    const char *log)
{
    Requeue r = {&cfg, &outcomes, log, std::string()};
    BatchCheck check = {plan_requeue, &r};
    bool any = std::any_of(outcomes.begin(), outcomes.end(),
                           [](const Outcome &o) { return !o.reason.empty(); });
    if (!any)
        return true;
    // Waited for as the door waits, polling, within the sysop's patience.
    long long until = os_now_ms() + QUEUE_LOCK_WAIT_MS;
    if (append_batch_line(&cfg, "", 0, nullptr, nullptr, until, &check) != APPEND_FILED) {
        int why = errno;
        fprintf(stderr, "voltriev-run: cannot put the failed requests back into %s: %s\n",
                cfg.BATCH, lock_error_text(why));
        fprintf(stderr, "voltriev-run: the run stays in %s; the next run settles it\n",
                p.run.c_str());
        return false;
    }
    if (r.kept > 0)
        printf("%zu failed %s already in the queue, or taken back by every caller who asked.\n",
               r.kept, r.kept == 1 ? "request is" : "requests are");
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
                                     named_detail(o.reason, run_name),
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
    for (int n = 2; os_exists((base + ".BAT").c_str()) || os_exists((base + ".TXT").c_str()); n++)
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

// The marker of a settling whose results are logged and whose failures
// are queued again: RUN.SET holds the run's token and the DONE path its
// files go to, so that a settling cut short after it only finishes the
// moves. True when p's marker is this run's (token), *base then its path.
bool marked_settled(const RunPaths &p, const std::string &token, std::string *base)
{
    std::string text;
    if (!read_whole(p.settled, &text))
        return false;
    std::vector<std::string> lines = lines_of(text);
    if (lines.size() < 2 || token.empty() || lines[0] != token || lines[1].empty())
        return false;
    *base = lines[1];
    return true;
}

// Finishes a settling that was cut short once its marker stood: the
// run's files moved into DONE, then the marker removed.
int finish_settled(const RunPaths &p, const std::string &base)
{
    printf("The last run's results were logged and its failures queued again before it was "
           "cut short: its files go into DONE now.\n");
    if (!move_into_done(p, base))
        return RUN_NOT_MADE;
    if (!os_remove(p.settled.c_str()) || !os_sync_parent(p.settled.c_str()))
        return fail_run("cannot remove", p.settled);
    printf("Kept in %s.*\n", base.c_str());
    return RUN_SOME_FAILED;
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
    std::string marked;
    if (marked_settled(p, token_of(r.run), &marked))
        return finish_settled(p, marked);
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
    long failed = static_cast<long>(std::count_if(
        r.outcomes.begin(), r.outcomes.end(), [](const Outcome &o) { return !o.reason.empty(); }));
    if (!os_make_dir(p.done.c_str()))
        return fail_run("cannot make", p.done);
    std::string base = done_base(p, named.c_str());
    // The results first: a failure logged says the request waits, and the
    // queueing below, which reads the log, puts it back; a settling cut
    // short between the two does it again, once.
    if (log->path != nullptr && !log_run_results(log, r, failed, times, base))
        return RUN_NOT_MADE;
    if (!requeue_failed(cfg, p, r.outcomes, log->path))
        return RUN_NOT_MADE;
    if (!write_new_text(base + ".TXT", report))
        return fail_run("cannot write", base + ".TXT");
    std::string token = token_of(r.run);
    // One that does not name this run is a marker cut short in the writing.
    if (os_exists(p.settled.c_str()) && !os_remove(p.settled.c_str()))
        return fail_run("cannot remove", p.settled);
    if (!token.empty() && !write_new_text(p.settled, token + "\n" + base + "\n"))
        return fail_run("cannot write", p.settled);
    if (!move_into_done(p, base))
        return RUN_NOT_MADE;
    if (!token.empty() && (!os_remove(p.settled.c_str()) || !os_sync_parent(p.settled.c_str())))
        return fail_run("cannot remove", p.settled);
    printf("Kept in %s.*\n", base.c_str());
    if (notify != nullptr && log->path != nullptr)
        notify_run(r, log, notify, base);
    *attention = !r.left.empty() || r.ignored > 0;
    return failed > 0 || *attention ? RUN_SOME_FAILED : RUN_ALL_RESTORED;
}
