// SPDX-License-Identifier: BSD-2-Clause
#include "requests.h"

#include "../base/console.h"
#include "../base/hostpath.h"
#include "../base/text.h"
#include "../batch/restore_line.h"
#include "../listing/listing.h"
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
    find_listed(cfg, filename, strlen(filename), vol, vol_len, &in);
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

PhaseResult take_requests(const DoorConfig *cfg, long max_requests, RequestLog *log,
                          RequestRules rules)
{
    char filename[FILENAME_SIZE];
    char vol[VOL_SIZE];
    char line[RESTORE_LINE_SIZE];
    long filed_count = 0;
    BatchMark mark = {};  // the batch file's end as this run's last request left it

    write_text("\n");
    show_own_requests(cfg, log);
    for (;;) {
        if (max_requests > 0 && filed_count == max_requests) {
            write_text("\nThat is as many requests as one call may file: goodbye!\n");
            return PHASE_DONE;
        }
        write_text("\nPress RETURN on a blank line to exit.\n");
        write_text("\nEnter Filename: ");
        long name_len = read_input_line(filename, sizeof filename);
        if (name_len < 0)
            return PHASE_END_RUN;
        size_t held = static_cast<size_t>(name_len) < sizeof filename - 1
                          ? static_cast<size_t>(name_len)
                          : sizeof filename - 1;
        if (memchr(filename, '*', held) != nullptr ||
            memchr(filename, '?', held) != nullptr) {
            return refuse(log, "\nWildcard characters are not allowed!\n", "wildcard");
        }
        if (name_len > 0 &&
            (static_cast<size_t>(name_len) > sizeof filename - 1 ||
             !is_plain_name(filename, held))) {
            return refuse(log, "\nOnly plain file names are allowed!\n", "name not plain");
        }
        if (name_len == 0)
            return PHASE_DONE;

        long vol_len;
        char hinted[VOL_SIZE] = "";
        for (;;) {
            write_text("\nEnter Volume Number: ");
            vol_len = read_input_line(vol, sizeof vol);
            if (vol_len < 0)
                return PHASE_END_RUN;
            if (!is_volume_number(vol, static_cast<size_t>(vol_len)))
                return refuse(log, "\nVolume number must be up to 3 digits!\n",
                              "volume not a number");
            if (vol_len == 0)
                break;
            if (rules.only_open && !is_open_volume(cfg, vol, static_cast<size_t>(vol_len))) {
                write_text("\nVolume #");
                write_text(vol);
                write_text(" is not open to requests.\n");
                note_event(log, LOG_REFUSED, "volume not open", "", 0);
                continue;
            }
            if (listing_allows(cfg, &rules, log, filename, vol, static_cast<size_t>(vol_len),
                               hinted))
                break;
        }
        if ((rules.only_open || rules.only_listed) && vol_len == 0)
            continue;  // nothing filed: the file-name prompt again
        // A DOS shell cuts a longer line, and would restore something else.
        size_t len = build_restore_line(cfg, filename, vol, line, sizeof line);
        if (len - 2 > DOS_LINE_MAX) {
            return refuse(log, "\nFilename too long for the restore command!\n",
                          "restore line too long");
        }

        // The caller is told only of a request that is safe in the file.
        AppendResult filed = append_batch_line(cfg, line, len, &mark);
        if (filed == APPEND_STOPPED)
            return PHASE_END_RUN;
        if (filed == APPEND_FAILED) {
            const char *why = strerror(errno);
            write_text("\nYour request could not be filed. Please notify Sysop!\n");
            note_event(log, LOG_NOT_FILED, why, line, len);
            if (log != nullptr) {
                char host[HOST_PATH_SIZE];
                if (!resolve_dos_path(cfg->BATCH, host, sizeof host))
                    copy_text(host, sizeof host, cfg->BATCH, strlen(cfg->BATCH));
                // The not-filed event above is the log's line of it.
                (void)sysop_note(log, "cannot file a request", host, why, false);
            }
            return PHASE_END_RUN;
        }
        note_event(log, LOG_FILED, "", line, len);
        write_text("\nFilename: ");
        write_text(filename);
        write_text(" \n    From: Volume #");
        write_text(vol);
        write_text("            will be restored.\n");
        filed_count++;
        if (vol_len == 0)
            return PHASE_DONE;
    }
}
