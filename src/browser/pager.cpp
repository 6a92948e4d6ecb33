// SPDX-License-Identifier: BSD-2-Clause
#include "pager.h"

#include "../base/console.h"
#include "../base/text.h"
#include "../platform/platform.h"

#include <cstring>

static_assert(2 * PAGER_BLOCK_SIZE <= CONSOLE_OUT_SIZE,
              "a block's output must fit the console's buffer");

// Where the pager stands in the file between two blocks.
struct PageState {
    int pieces;        // pieces completed so far
    size_t piece_len;  // bytes of the current piece read so far
    bool hidden;       // a zero byte ended what is shown of this piece
};

// Ends the current piece; pauses after the 23rd. Returns false when the
// input ended at the pause.
static bool end_piece(PageState *st)
{
    st->piece_len = 0;
    st->hidden = false;
    if (st->pieces > PAGE_LINES)
        return true;
    return ++st->pieces != PAGE_LINES || pause_for_return();
}

// After the pause only zero bytes make pieces matter: a block without one,
// read while nothing of the current piece is hidden, is shown whole and
// only the length of its last piece is kept.
static bool show_block_whole(PageState *st, const char *p, size_t n)
{
    if (st->pieces < PAGE_LINES || st->hidden || memchr(p, '\0', n) != nullptr)
        return false;
    write_bytes(p, n);
    const char *lf = find_last(p, '\n', n);
    size_t tail = lf != nullptr ? n - static_cast<size_t>(lf - p) - 1
                                : st->piece_len + n;
    st->piece_len = tail % PIECE_SIZE;
    return true;
}

// Shows the n bytes at p, which all belong to the current piece.
static void show_part(PageState *st, const char *p, size_t n)
{
    st->piece_len += n;
    if (st->hidden)
        return;
    const char *zero = static_cast<const char *>(memchr(p, '\0', n));
    if (zero != nullptr) {
        n = static_cast<size_t>(zero - p);
        st->hidden = true;
    }
    write_bytes(p, n);
}

PhaseResult page_screen_file(int fd)
{
    char block[PAGER_BLOCK_SIZE];
    PageState st = {0, 0, false};

    long got;
    while ((got = os_read_file(fd, block, sizeof block)) > 0) {
        const char *p = block;
        size_t left = static_cast<size_t>(got);
        if (show_block_whole(&st, p, left))
            left = 0;
        while (left > 0) {
            size_t room = PIECE_SIZE - st.piece_len;
            size_t span = left < room ? left : room;
            const char *lf = static_cast<const char *>(memchr(p, '\n', span));
            if (lf != nullptr)
                span = static_cast<size_t>(lf - p) + 1;
            show_part(&st, p, span);
            p += span;
            left -= span;
            if ((lf != nullptr || st.piece_len == PIECE_SIZE) && !end_piece(&st))
                return PHASE_END_RUN;
        }
        flush_output();
        // Nobody is reading any more: the rest of the file is not read.
        if (console_output_gone())
            return PHASE_END_RUN;
    }
    if (st.piece_len > 0 && !end_piece(&st))
        return PHASE_END_RUN;
    return PHASE_DONE;
}
