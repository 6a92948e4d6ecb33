// SPDX-License-Identifier: BSD-2-Clause
// Pauses and paging by screens: the caller's answer at a pause, and the
// screen's size a page is cut to, from the settings, the terminal or
// telnet's NAWS.
#ifndef VOLTRIEV_PAGING_H
#define VOLTRIEV_PAGING_H

// The screen's size bounds that the door takes from a drop file, a
// terminal or telnet; sizes outside them are not used.
constexpr int SCREEN_ROWS_MIN = 10;
constexpr int SCREEN_ROWS_MAX = 200;

// The screen widths a drop file may fix.
constexpr int SCREEN_COLS_MIN = 20;
constexpr int SCREEN_COLS_MAX = 1000;

// Used when nothing tells the screen's size.
constexpr int SCREEN_ROWS_DEFAULT = 24;
constexpr int SCREEN_COLS_DEFAULT = 80;

// Turns on paging by screens (console_screen_size): rows fixed at the
// given number (SCREEN_ROWS_MIN to SCREEN_ROWS_MAX), or 0 for rows taken
// from what the line tells; columns fixed at cols, or (0) taken from the
// line. With ask and a telnet line, the caller's window size is asked for
// once (IAC DO NAWS). With yield, fixed rows give way to the line's once
// it tells of a new size during the call (a pty resized, a NAWS after the
// first that differs from it). Call after the line's mode is set.
void console_page_screens(int rows, bool ask, int cols = 0, bool yield = false);

// The screen's size for the next page: false when paging by screens is
// off. Rows come from console_page_screens, else the terminal on the
// output, else telnet's NAWS, else SCREEN_ROWS_DEFAULT; columns from
// console_page_screens, else the terminal, else NAWS, else
// SCREEN_COLS_DEFAULT. On a line that asked for
// NAWS, the input that has arrived is taken in first (what the caller
// typed is kept for the next prompt), so that an answer already sent
// counts.
bool console_screen_size(int *rows, int *cols);

// Writes "Press RETURN to continue", then reads one line of input and
// throws it away. Returns false at the end of input.
bool pause_for_return();

// What a caller answered at a pause.
enum PauseAnswer { PAUSE_GO_ON, PAUSE_QUIT, PAUSE_END };

// A pause that may stop what is shown: writes "Press RETURN to continue,
// Q to stop", then reads one line of input, telling an answer of Q or q
// alone (PAUSE_QUIT) from any other (PAUSE_GO_ON) and from the end of
// input (PAUSE_END).
PauseAnswer pause_for_answer();

#endif
