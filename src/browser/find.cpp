// SPDX-License-Identifier: BSD-2-Clause
#include "find.h"

#include "pager.h"
#include "../base/console.h"
#include "../base/text.h"
#include "../platform/platform.h"

#include <cstdio>
#include <cstring>

// Shows the matching lines kept in hits through the pager pg. False when
// the text must end there.
static bool show_hits(const DoorConfig *cfg, const Hits *hits, Pager *pg)
{
    char buf[PAGER_BLOCK_SIZE];
    int fd = -1;
    const char *open_word = nullptr;
    bool go_on = true;
    for (int h = 0; h < hits->kept && go_on; h++) {
        const Hit *hit = &hits->shown[h];
        const char *w = hit->word;
        size_t n = hit->word_len;
        if (w != open_word) {
            if (fd >= 0)
                (void)os_close(fd);  // only read from
            fd = open_listing(cfg, w, n);
            open_word = w;
        }
        char label[AUTHDIRS_SIZE + 16];
        int len = snprintf(label, sizeof label, "Volume %.*s: ", static_cast<int>(n), w);
        go_on = pager_show(pg, label, static_cast<size_t>(len));
        long long at = hit->offset;
        size_t left = hit->len;
        bool ended_lf = false;
        while (go_on && left > 0 && fd >= 0) {
            long got = os_pread(fd, buf, left < sizeof buf ? left : sizeof buf, at);
            if (got <= 0)
                break;  // the listing changed under the search: its line ends here
            go_on = pager_show(pg, buf, static_cast<size_t>(got));
            ended_lf = buf[got - 1] == '\n';
            at += got;
            left -= static_cast<size_t>(got);
        }
        if (go_on && !ended_lf)
            go_on = pager_show(pg, "\n", 1);  // the listing's last line, unended
    }
    if (fd >= 0)
        (void)os_close(fd);  // only read from
    return go_on;
}

PhaseResult find_in_listings(const DoorConfig *cfg, const char *term, size_t len,
                             RequestLog *log, const VolumeGate *gate)
{
    if (len == 0 || len > FIND_TERM_MAX || memchr(term, ' ', len) != nullptr ||
        memchr(term, '\t', len) != nullptr) {
        char text[64];
        snprintf(text, sizeof text, "\nA name to find is 1 to %zu characters, without blanks.\n",
                 FIND_TERM_MAX);
        write_text(text);
        return PHASE_DONE;
    }
    Term t;
    make_term(&t, term, len, true);
    Hits hits;
    hits.kept = 0;
    hits.count = 0;
    hits.first_only = false;
    hits.gone = console_caller_gone;  // a search of every listing takes long
    hits.stopped = false;
    const char *p = cfg->AUTHDIRS;
    const char *w;
    size_t n;
    while (!hits.stopped && next_authdirs_word(&p, &w, &n)) {
        if (!gate_open(gate, w, n))
            continue;  // closed to this caller
        int fd = open_listing(cfg, w, n);
        if (fd < 0)
            continue;  // not a searched volume
        (void)scan_listing(fd, &t, w, n, &hits);
        (void)os_close(fd);  // only read from
    }
    // The caller hung up, his time ran out or a stop signal came.
    if (hits.stopped)
        return PHASE_END_RUN;
    if (log != nullptr && log->path != nullptr) {
        char count[24];
        char typed[FIND_TERM_MAX + 1];
        snprintf(count, sizeof count, "%lld", hits.count);
        copy_text(typed, sizeof typed, term, len);
        (void)log_event(log, LOG_FIND, count, typed);  // a log that fails stops nothing
    }
    write_text("\n");
    Pager pg;
    pager_begin(&pg);
    bool go_on = show_hits(cfg, &hits, &pg);
    char text[FIND_TERM_MAX + 96];
    int tlen = 0;
    if (hits.count == 0)
        tlen = snprintf(text, sizeof text, "No listing of an open volume holds %.*s.\n",
                        static_cast<int>(len), term);
    else if (hits.count > hits.kept)
        tlen = snprintf(text, sizeof text, "and %lld more lines match: make the name longer.\n",
                        hits.count - hits.kept);
    if (go_on && tlen > 0)
        go_on = pager_show(&pg, text, static_cast<size_t>(tlen));
    PhaseResult result = pager_end(&pg);
    if (result == PHASE_END_RUN)
        return result;
    write_text("\n");
    return pause_for_return() ? PHASE_DONE : PHASE_END_RUN;
}
