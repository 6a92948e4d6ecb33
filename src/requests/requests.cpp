// SPDX-License-Identifier: BSD-2-Clause
// The request phase. In this file:
//   - the refusals and the listing's word on a name (the hint);
//   - the file name and the volume asked for, and the filing;
//   - a request taken back (--withdraw), and the allowances of the access
//     rules;
//   - take_requests, which runs them in turn.
#include "requests.h"

#include "../base/console.h"
#include "../base/hostpath.h"
#include "../base/text.h"
#include "../base/restore_line.h"
#include "../batch/withdraw.h"
#include "../listing/listing.h"
#include "../platform/platform.h"
#include "own_requests.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// Logs event for the restore line (len bytes, CR LF included, or none).
static void note_event(RequestLog *log, const char *event, const char *detail, const char *line,
                       size_t len)
{
    char text[RESTORE_LINE_SIZE];
    if (log == nullptr || log->path == nullptr)
        return;
    copy_text(text, sizeof text, line, len >= 2 ? len - 2 : 0);
    // A log that cannot be written stops nothing; the run names it at its end.
    (void)log_event(log, event, detail, text);
}

// Refuses the request: the caller is told why, and the log too.
static PhaseResult refuse(RequestLog *to, const char *told, const char *why)
{
    write_text(told);
    note_event(to, LOG_REFUSED, why, "", 0);
    return PHASE_END_RUN;
}

// Whether the request for filename on volume vol (vol_len digits, not
// none) may be filed as the rules have it; when not, the caller has been
// told why and the volume is asked for again. hinted keeps the volume last
// hinted at, which is filed as asked when given again.
static bool listing_allows(const DoorConfig *cfg, const RequestRules *rules, RequestLog *log,
                           const char *filename, const char *vol, size_t vol_len, char *hinted)
{
    if (!rules->hint && !rules->only_listed)
        return true;
    ListedIn in;
    VolumeGate gate = {rules->access, log != nullptr ? log->caller.level : 0};
    find_listed(cfg, filename, strlen(filename), vol, vol_len, &in, &gate);
    if (in.own)
        return true;
    if (rules->only_listed) {
        say_not_listed(filename, vol, &in);
        note_event(log, LOG_REFUSED, "not in the listing", "", 0);
        return false;
    }
    // The caller may know better than the listing: the same volume again
    // files the request as asked.
    if (in.count == 0 || (hinted[0] != '\0' && same_volume_number(hinted, strlen(hinted), vol, vol_len)))
        return true;
    say_not_listed(filename, vol, &in);
    copy_text(hinted, VOL_SIZE, vol, vol_len);
    if (log != nullptr && log->path != nullptr) {
        char detail[VOL_SIZE + AUTHDIRS_SIZE + 24];
        char listed[AUTHDIRS_SIZE];
        copy_text(listed, sizeof listed, in.others, strlen(in.others));
        for (char *p = listed; *p != '\0'; p++)
            *p = *p == ' ' ? ',' : *p;
        snprintf(detail, sizeof detail, "volume %s; listed in %s", vol, listed);
        (void)log_event(log, LOG_HINT, detail, filename);  // a log that fails stops nothing
    }
    return false;
}

// What became of one turn of the dialogue.
enum DialogueStep {
    TURN_GO,        // on to the next step, or the next request
    TURN_AGAIN,     // nothing filed: the file-name prompt again
    TURN_LAST,      // a request filed without a volume, or RETURN: the phase ends
    TURN_END_RUN,   // a refusal, the end of input, a stop: the run ends
};

// Reads the file name into filename (FILENAME_SIZE bytes): TURN_GO when
// there is one to ask the volume for, TURN_LAST on RETURN, TURN_END_RUN on
// a refusal or the end of input.
static DialogueStep ask_filename(RequestLog *log, char *filename)
{
    write_text("\nPress RETURN on a blank line to exit.\n");
    write_text("\nEnter Filename: ");
    long name_len = read_input_line(filename, FILENAME_SIZE);
    if (name_len < 0)
        return TURN_END_RUN;
    size_t held = static_cast<size_t>(name_len) < FILENAME_SIZE - 1 ? static_cast<size_t>(name_len)
                                                                   : FILENAME_SIZE - 1;
    if (memchr(filename, '*', held) != nullptr || memchr(filename, '?', held) != nullptr) {
        (void)refuse(log, "\nWildcard characters are not allowed!\n", "wildcard");
        return TURN_END_RUN;
    }
    if (name_len > 0 &&
        (static_cast<size_t>(name_len) > FILENAME_SIZE - 1 || !is_plain_name(filename, held))) {
        (void)refuse(log, "\nOnly plain file names are allowed!\n", "name not plain");
        return TURN_END_RUN;
    }
    return name_len == 0 ? TURN_LAST : TURN_GO;
}

// Reads the volume for filename into vol (VOL_SIZE bytes) until the rules
// take it: TURN_GO with a volume to file (or none, where an empty one
// files), TURN_AGAIN when an empty one files nothing, TURN_END_RUN on a
// refusal or the end of input.
static DialogueStep ask_volume(const DoorConfig *cfg, const RequestRules *rules,
                               RequestLog *log, const char *filename, char *vol)
{
    char hinted[VOL_SIZE] = "";
    for (;;) {
        write_text("\nEnter Volume Number: ");
        long vol_len = read_input_line(vol, VOL_SIZE);
        if (vol_len < 0)
            return TURN_END_RUN;
        size_t len = static_cast<size_t>(vol_len);
        if (!is_volume_number(vol, len)) {
            (void)refuse(log, "\nVolume number must be up to 3 digits!\n", "volume not a number");
            return TURN_END_RUN;
        }
        if (len == 0 && rules->access != nullptr &&
            !all_volumes_open_to(rules->access, log != nullptr ? log->caller.level : 0)) {
            // No volume restores from whatever tape is in the drive: a
            // volume closed to him among them.
            write_text("\nA volume number must be given.\n");
            note_event(log, LOG_REFUSED, "level", "", 0);
            continue;
        }
        if (len == 0)
            return rules->only_open || rules->only_listed ? TURN_AGAIN : TURN_GO;
        if (rules->only_open && !is_open_volume(cfg, vol, len)) {
            write_text("\nVolume #");
            write_text(vol);
            write_text(" is not open to requests.\n");
            note_event(log, LOG_REFUSED, "volume not open", "", 0);
            continue;
        }
        if (rules->access != nullptr &&
            !volume_open_to(rules->access, vol, len, log != nullptr ? log->caller.level : 0)) {
            write_text("\nVolume #");
            write_text(vol);
            write_text(" is not open to you.\n");
            note_event(log, LOG_REFUSED, "level", "", 0);
            continue;
        }
        if (listing_allows(cfg, rules, log, filename, vol, len, hinted))
            return TURN_GO;
    }
}

// The caller's allowances under the access rules: the limits at his
// level (0 for none), and what the log says he has now.
struct Allowance {
    long pending_most, per_day_most;
    long pending, per_day;
};

// Which limit stops him, if any.
enum Limit { LIMIT_NONE, LIMIT_PENDING, LIMIT_PER_DAY };

static bool has_limits(const RequestRules *rules, const RequestLog *log)
{
    if (rules->access == nullptr)
        return false;
    long level = log != nullptr ? log->caller.level : 0;
    return access_limit(rules->access->pending, rules->access->pendings, level) > 0 ||
           access_limit(rules->access->per_day, rules->access->per_days, level) > 0;
}

// His allowance as the log stands now (0 where it cannot tell), plus
// filed requests of this call that it does not hold (a caller the log
// cannot tell apart counts this call only).
static Allowance allowance_of(const DoorConfig *cfg, const RequestRules *rules, RequestLog *log,
                              long unlogged)
{
    Allowance a = {0, 0, unlogged, unlogged};
    if (rules->access == nullptr)
        return a;
    long level = log != nullptr ? log->caller.level : 0;
    a.pending_most = access_limit(rules->access->pending, rules->access->pendings, level);
    a.per_day_most = access_limit(rules->access->per_day, rules->access->per_days, level);
    long pending = a.pending_most > 0 ? pending_requests(cfg, log) : -1;
    a.pending += pending > 0 ? pending : 0;
    char now[OS_STAMP_SIZE];
    long today = a.per_day_most > 0 && os_utc_stamp(now) ? filed_in_a_day(cfg, log, now) : -1;
    a.per_day += today > 0 ? today : 0;
    return a;
}

static Limit limit_reached(const Allowance *a)
{
    if (a->pending_most > 0 && a->pending >= a->pending_most)
        return LIMIT_PENDING;
    if (a->per_day_most > 0 && a->per_day >= a->per_day_most)
        return LIMIT_PER_DAY;
    return LIMIT_NONE;
}

// Tells the caller of the limit that stops him, and the log too.
static void say_limit(const DoorConfig *cfg, Limit limit, const Allowance *a, RequestLog *log)
{
    if (limit == LIMIT_PENDING) {
        char text[96];
        snprintf(text, sizeof text,
                 "\nYou have %ld requests waiting: that is as many as may wait at once.\n",
                 a->pending);
        write_text(text);
        note_event(log, LOG_REFUSED, "pending", "", 0);
    } else {
        write_text("\nThat is as many requests as one caller may file in a day.\n");
        char now[OS_STAMP_SIZE];
        char again[UTC_STAMP_SIZE];
        if (os_utc_stamp(now) && filing_allowed_again(cfg, log, now, a->per_day_most, again)) {
            char text[80];
            // "2027-01-05T10:31:07Z": the day, then the time to the minute.
            snprintf(text, sizeof text, "You may file again from %.10s at %.5s (UTC).\n", again,
                     again + 11);
            write_text(text);
        }
        note_event(log, LOG_REFUSED, "per-day", "", 0);
    }
}

// What the batch file runs under its lock around a request: the
// allowance counted from the log as it stands then, so that one caller on
// any number of nodes gets each limit once; then its filing logged.
struct Filing {
    const DoorConfig *cfg;
    const RequestRules *rules;
    RequestLog *log;
    const char *line;
    size_t len;
    long unlogged;      // requests of this call filed that the log does not tell
    Allowance allowance;
    Limit limit;        // what refused it under the lock
};

static bool allowance_holds(void *ctx, int, long long, bool, const char **, size_t *)
{
    Filing *f = static_cast<Filing *>(ctx);
    f->allowance = allowance_of(f->cfg, f->rules, f->log, f->unlogged);
    f->limit = limit_reached(&f->allowance);
    return f->limit == LIMIT_NONE;
}

static void log_filing(void *ctx)
{
    const Filing *f = static_cast<const Filing *>(ctx);
    note_event(f->log, LOG_FILED, "", f->line, f->len);
}

// Files the request for filename on volume vol (may be empty) and tells
// the caller: TURN_GO, TURN_LAST when it had no volume or a limit stopped
// it, TURN_END_RUN when it was refused or could not be filed.
static DialogueStep file_request(const DoorConfig *cfg, const RequestRules *rules,
                                 RequestLog *log, const char *filename, const char *vol,
                                 BatchMark *mark, long unlogged)
{
    char line[RESTORE_LINE_SIZE];
    // A DOS shell cuts a longer line, and would restore something else.
    size_t len = build_restore_line(cfg, filename, vol, line, sizeof line);
    if (len - 2 > DOS_LINE_MAX) {
        (void)refuse(log, "\nFilename too long for the restore command!\n",
                     "restore line too long");
        return TURN_END_RUN;
    }
    // The caller is told only of a request that is safe in the file; its
    // filing is logged before the file's lock is let go.
    Filing filing = {cfg, rules, log, line, len, unlogged, {}, LIMIT_NONE};
    FiledHook hook = {log_filing, &filing};
    BatchCheck check = {allowance_holds, &filing};
    AppendResult filed = append_batch_line(cfg, line, len, mark, &hook, console_wait_until(),
                                           has_limits(rules, log) ? &check : nullptr);
    if (filed == APPEND_STOPPED)
        return TURN_END_RUN;
    if (filed == APPEND_REFUSED) {
        say_limit(cfg, filing.limit, &filing.allowance, log);
        return TURN_LAST;
    }
    if (filed == APPEND_FAILED) {
        const char *why = lock_error_text(errno);
        write_text("\nYour request could not be filed. Please notify Sysop!\n");
        note_event(log, LOG_NOT_FILED, why, line, len);
        if (log != nullptr) {
            char host[HOST_PATH_SIZE];
            if (!resolve_dos_path(cfg->BATCH, host, sizeof host))
                copy_text(host, sizeof host, cfg->BATCH, strlen(cfg->BATCH));
            // The not-filed event above is the log's line of it.
            (void)sysop_note(log, "cannot file a request", host, why, false);
        }
        return TURN_END_RUN;
    }
    write_text("\nFilename: ");
    write_text(filename);
    write_text(" \n    From: Volume #");
    write_text(vol);
    write_text("            will be restored.\n");
    return vol[0] == '\0' ? TURN_LAST : TURN_GO;
}

// What runs under the batch file's lock once a request's taking back is
// ready.
struct Withdrawal {
    RequestLog *log;
    const char *line;  // as the log named it, without CR LF
};

static bool log_withdrawal(void *ctx)
{
    const Withdrawal *w = static_cast<const Withdrawal *>(ctx);
    return log_event(w->log, LOG_WITHDRAWN, "", w->line);
}

// Takes back the request of restore line line from the batch file, and
// tells the caller what came of it.
static void take_back(const DoorConfig *cfg, RequestLog *log, const char *line)
{
    Withdrawal w = {log, line};
    WithdrawHook hook = {log_withdrawal, &w};
    char failed[HOST_PATH_SIZE];
    WithdrawResult r = withdraw_request(cfg, log->path, &log->caller, line, strlen(line), &hook,
                                        console_wait_until(), failed);
    if (r == WITHDRAW_FAILED) {
        int err = errno;
        const char *why = err == EMLINK ? "the batch file has other names, which would keep the line"
                          : err == EISDIR ? "a folder stands in the place of the batch file's new form"
                          : err == EEXIST ? "something that is no plain file stands in the place of the batch file's new form"
                                          : lock_error_text(err);
        write_text("\nYour request could not be taken back. Please notify Sysop!\n");
        (void)sysop_note(log, "cannot take a request back", failed, why);
        return;
    }
    static const char *const TOLD[] = {" is taken back.\n", " is in the restore run already.\n",
                                       " is no longer waiting.\n"};
    write_text("\n");
    write_request(cfg, line);
    write_text(TOLD[r == WITHDRAWN ? 0 : r == WITHDRAW_IN_RUN ? 1 : 2]);
}

// The caller's waiting requests, numbered: he may take them back one at
// a time, until RETURN. False when the input ended.
static bool withdraw_dialogue(const DoorConfig *cfg, RequestLog *log, OwnWaiting *waiting)
{
    while (waiting->lines > 0) {
        char answer[8];
        write_text("\nEnter a number to take that request back, or RETURN to go on: ");
        long len = read_input_line(answer, sizeof answer);
        if (len < 0)
            return false;
        if (len == 0)
            break;
        long long n = decimal_number(answer, static_cast<size_t>(len), OWN_LIST_LINES);
        bool number = n >= 0;
        if (!number || n < 1 || n > waiting->lines) {
            char text[80];
            if (waiting->lines == 1)
                snprintf(text, sizeof text, "\nThat is no number of the list: give 1, or RETURN.\n");
            else
                snprintf(text, sizeof text,
                         "\nThat is no number of the list: give 1 to %d, or RETURN.\n",
                         waiting->lines);
            write_text(text);
            continue;
        }
        char line[DOS_LINE_MAX + 1];
        copy_text(line, sizeof line, waiting->line[n - 1], strlen(waiting->line[n - 1]));
        take_back(cfg, log, line);
        (void)show_own_requests(cfg, log, waiting, true);
    }
    return true;
}

PhaseResult take_requests(const DoorConfig *cfg, long max_requests, RequestLog *log,
                          RequestRules rules)
{
    char filename[FILENAME_SIZE];
    char vol[VOL_SIZE];
    long filed_count = 0;
    BatchMark mark = {};  // the batch file's end as this run's last request left it

    write_text("\n");
    OwnWaiting waiting;
    (void)show_own_requests(cfg, log, rules.withdraw ? &waiting : nullptr, false, rules.run_times);
    if (rules.withdraw && !withdraw_dialogue(cfg, log, &waiting))
        return PHASE_END_RUN;
    bool limits = has_limits(&rules, log);
    // The log holds this call's filings only for a caller it tells apart.
    CallerKey key;
    bool logged = log != nullptr && log->path != nullptr && caller_key(&log->caller, &key);
    for (;;) {
        if (max_requests > 0 && filed_count == max_requests) {
            write_text("\nThat is as many requests as one call may file: goodbye!\n");
            return PHASE_DONE;
        }
        long unlogged = logged ? 0 : filed_count;
        if (limits) {
            Allowance a = allowance_of(cfg, &rules, log, unlogged);
            Limit limit = limit_reached(&a);
            if (limit != LIMIT_NONE) {
                say_limit(cfg, limit, &a, log);
                return PHASE_DONE;
            }
        }
        DialogueStep turn = ask_filename(log, filename);
        if (turn == TURN_GO)
            turn = ask_volume(cfg, &rules, log, filename, vol);
        if (turn == TURN_GO) {
            turn = file_request(cfg, &rules, log, filename, vol, &mark, unlogged);
            filed_count += turn == TURN_GO || (turn == TURN_LAST && vol[0] == '\0');
        }
        if (turn == TURN_END_RUN)
            return PHASE_END_RUN;
        if (turn == TURN_LAST)
            return PHASE_DONE;
    }
}
