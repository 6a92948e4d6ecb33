// SPDX-License-Identifier: BSD-2-Clause
#include "paging.h"

#include "console_state.h"
#include "telnet.h"

#include <cstring>

// Writes prompt, then reads one line of input: what it was.
static PauseAnswer pause_with(const char *prompt)
{
    // One byte and its zero are enough, because the length returned counts the whole line: "quit"
    // stores only "q" but returns 4, so it is not taken for Q alone.
    char answer_typed[2];

    write_text(prompt);
    long len = read_input_line(answer_typed, sizeof answer_typed);
    if (len < 0)
        return PAUSE_END;
    return len == 1 && (answer_typed[0] == 'Q' || answer_typed[0] == 'q') ? PAUSE_QUIT
                                                                          : PAUSE_GO_ON;
}

bool pause_for_return()
{
    return pause_with("Press RETURN to continue") != PAUSE_END;
}

PauseAnswer pause_for_answer()
{
    return pause_with("Press RETURN to continue, Q to stop");
}

void console_page_screens(int rows, bool ask, int cols, bool yield)
{
    static const unsigned char ASK[] = {IAC, TN_DO, TN_NAWS};

    con.screen_paged = true;
    con.screen_rows = rows;
    con.screen_cols = cols > 0 ? cols : 0;
    // Only fixed rows can give way; with rows 0 the line's own size is used from the start.
    con.rows_yield = yield && rows > 0;
    int term_rows = 0, term_cols = 0;
    // The terminal's height now is what later heights are compared with; -1 marks that there was
    // none to compare.
    con.start_term_rows =
        !con.out_socket && os_window_size(con.out_fd, &term_rows, &term_cols) ? term_rows : -1;
    if (!ask || !con.telnet)
        return;
    telnet_want_naws(&con.tn_state, true);
    // The request is added behind the output already held, and only if all three bytes fit, so no
    // part of a telnet command is ever queued.
    if (con.out_len + sizeof ASK <= sizeof con.out_buf) {
        memcpy(con.out_buf + con.out_len, ASK, sizeof ASK);
        con.out_len += sizeof ASK;
    }
}

// True when n is a screen size the door uses.
static bool usable_rows(int n)
{
    return n >= SCREEN_ROWS_MIN && n <= SCREEN_ROWS_MAX;
}

bool console_screen_size(int *rows, int *cols)
{
    if (!con.screen_paged)
        return false;
    // This must come before the sizes are read below, as it may bring in a new NAWS answer.
    if (con.telnet && con.tn_state.naws_wanted)
        take_arrived_input();
    int term_rows = 0;
    int term_cols = 0;
    bool term = !con.out_socket && os_window_size(con.out_fd, &term_rows, &term_cols);
    // A size the line tells anew during the call is the caller's own.
    const TelnetState *tn = &con.tn_state;
    // A first NAWS is only the starting size, so naws_told must pass 1 before a difference counts.
    // With rows fixed at 25 on a terminal that began at 24, a resize to 40 drops the 25, and the
    // choice below then yields 40.
    if (con.rows_yield && ((term && con.start_term_rows >= 0 && term_rows != con.start_term_rows) ||
                           (tn->naws_told > 1 && tn->naws_rows != tn->naws_first_rows))) {
        // Zero means not fixed. The rows stay released, even if the terminal goes back to its
        // first height, until console_page_screens is called again.
        con.screen_rows = 0;
        con.rows_yield = false;
    }
    *rows = con.screen_rows > 0                           ? con.screen_rows
            : term && usable_rows(term_rows)          ? term_rows
            : usable_rows(con.tn_state.naws_rows)         ? con.tn_state.naws_rows
                                                      : SCREEN_ROWS_DEFAULT;
    *cols = con.screen_cols > 0      ? con.screen_cols
            : term                   ? term_cols
            : con.tn_state.naws_cols > 0 ? con.tn_state.naws_cols
                                     : SCREEN_COLS_DEFAULT;
    return true;
}
