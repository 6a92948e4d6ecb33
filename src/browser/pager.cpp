// SPDX-License-Identifier: BSD-2-Clause
#include "pager.h"

#include "../base/console.h"
#include "../base/text.h"
#include "../platform/platform.h"

#include <cstring>

static_assert(2 * PAGER_BLOCK_SIZE <= CONSOLE_OUT_SIZE,
              "a block's output must fit the console's buffer");


// Ends the current piece; pauses after the 23rd. Returns false when the
// input ended at the pause.
static bool end_piece(Pager *st)
{
    st->piece_len = 0;
    st->hidden = false;
    if (st->screens || st->pieces > PAGE_LINES)
        return true;
    return ++st->pieces != PAGE_LINES || pause_for_return();
}

// After the pause only zero bytes make pieces matter: a block without one,
// read while nothing of the current piece is hidden, is shown whole and
// only the length of its last piece is kept.
static bool show_block_whole(Pager *st, const char *p, size_t n)
{
    if (st->screens || st->pieces < PAGE_LINES || st->hidden || memchr(p, '\0', n) != nullptr)
        return false;
    write_bytes(p, n);
    const char *lf = find_last(p, '\n', n);
    size_t tail = lf != nullptr ? n - static_cast<size_t>(lf - p) - 1
                                : st->piece_len + n;
    st->piece_len = tail % PIECE_SIZE;
    return true;
}

// A page is full: pauses, and starts the next page at the screen's size
// then. False when the input ended or the caller stopped the listing.
static bool next_page(Pager *st)
{
    PauseAnswer a = pause_for_answer();
    st->quit = a == PAUSE_QUIT;
    if (a != PAUSE_GO_ON)
        return false;
    // His RETURN put the cursor at the start of a fresh line.
    st->lines = 0;
    st->col = 0;
    (void)console_screen_size(&st->rows, &st->cols);  // on: st->screens
    return true;
}

// Moves the cursor over byte c as a terminal does: visible bytes take a
// column each and wrap at the screen's width, a TAB goes to the next
// multiple of 8, CR to column 0, LF to the next line; escape sequences
// and other control bytes take no room. True when c would show on the
// line after a full page (a visible byte there, its LF, or an escape
// sequence): the pause comes before it.
static bool moves_past_page(Pager *st, unsigned char c)
{
    bool full = st->lines >= st->rows - 1;
    if (c == 0x1b) {
        // It may clear the screen or move the cursor: it waits for the
        // next page too.
        if (full)
            return true;
        st->esc = ESC_START;
    } else if (c == '\n') {
        if (full)
            return true;
        st->lines++;
        st->col = 0;
    } else if (c == '\r') {
        st->col = 0;
    } else if (c == '\t') {
        int stop = (st->col / 8 + 1) * 8;
        st->col = stop < st->cols ? stop : st->cols;
    } else if (c < 0x20 || c == 0x7f) {
        // A control byte of its own, inside an escape or not.
    } else if (st->esc == ESC_START) {
        st->esc = c == '[' ? ESC_CSI : ESC_NONE;
    } else if (st->esc == ESC_CSI) {
        if (c >= 0x40 && c <= 0x7e)
            st->esc = ESC_NONE;
    } else {
        if (st->col >= st->cols) {
            // The line is full: this byte wraps to the next.
            st->lines++;
            st->col = 0;
            full = st->lines >= st->rows - 1;
        }
        if (full)
            return true;
        st->col++;
    }
    return false;
}

// Shows the n bytes at p by screens: a page ends when its rows - 1 screen
// lines are full and more is to be shown. False when the input ended or
// the caller stopped the listing.
static bool show_by_screens(Pager *st, const char *p, size_t n)
{
    size_t from = 0;
    for (size_t i = 0; i < n; i++) {
        if (!moves_past_page(st, static_cast<unsigned char>(p[i])))
            continue;
        write_bytes(p + from, i - from);
        from = i;
        if (!next_page(st))
            return false;
        (void)moves_past_page(st, static_cast<unsigned char>(p[i]));  // a fresh page has room
    }
    write_bytes(p + from, n - from);
    return true;
}

// Shows the n bytes at p, which all belong to the current piece. False
// when the input ended or the caller stopped the listing at a pause.
static bool show_part(Pager *st, const char *p, size_t n)
{
    st->piece_len += n;
    if (st->hidden)
        return true;
    const char *zero = static_cast<const char *>(memchr(p, '\0', n));
    if (zero != nullptr) {
        n = static_cast<size_t>(zero - p);
        st->hidden = true;
    }
    if (st->screens)
        return show_by_screens(st, p, n);
    write_bytes(p, n);
    return true;
}

// A listing that ends early: the caller's Q at a pause is the end of the
// file, the end of input the end of the run.
static PhaseResult stopped(const Pager *st)
{
    return st->quit ? PHASE_DONE : PHASE_END_RUN;
}

void pager_begin(Pager *st)
{
    *st = Pager{0, 0, false, false, false, 0, 0, 0, 0, ESC_NONE, PHASE_DONE};
    console_bulk_output(true);
    st->screens = console_screen_size(&st->rows, &st->cols);
}

bool pager_show(Pager *st, const char *p, size_t left)
{
    if (show_block_whole(st, p, left))
        left = 0;
    while (left > 0) {
        size_t room = PIECE_SIZE - st->piece_len;
        size_t span = left < room ? left : room;
        const char *lf = static_cast<const char *>(memchr(p, '\n', span));
        if (lf != nullptr)
            span = static_cast<size_t>(lf - p) + 1;
        if (!show_part(st, p, span)) {
            st->ended = stopped(st);
            return false;
        }
        p += span;
        left -= span;
        if ((lf != nullptr || st->piece_len == PIECE_SIZE) && !end_piece(st)) {
            st->ended = PHASE_END_RUN;
            return false;
        }
    }
    return true;
}

PhaseResult pager_end(Pager *st)
{
    if (st->ended == PHASE_DONE && st->piece_len > 0 && !st->quit && !end_piece(st))
        st->ended = PHASE_END_RUN;
    flush_output();
    console_bulk_output(false);
    return st->ended;
}

PhaseResult page_screen_file(int fd)
{
    char block[PAGER_BLOCK_SIZE];
    Pager st;
    pager_begin(&st);

    long got;
    while ((got = os_read_file(fd, block, sizeof block)) > 0) {
        if (!pager_show(&st, block, static_cast<size_t>(got)))
            return pager_end(&st);
        flush_output();
        // Nobody is reading any more: the rest of the file is not read.
        if (console_output_gone()) {
            console_bulk_output(false);
            return PHASE_END_RUN;
        }
    }
    return pager_end(&st);
}
