// SPDX-License-Identifier: BSD-2-Clause
// Copying a display file to the caller's screen, with one pause or a
// pause after every screenful.
#ifndef VOLTRIEV_PAGER_H
#define VOLTRIEV_PAGER_H

#include "../base/config.h"
#include "../base/phase.h"

// The piece after which the pager pauses, once per file.
constexpr int PAGE_LINES = 23;


// Bytes of a display file read at a time.
constexpr size_t PAGER_BLOCK_SIZE = 32768;

// Copies the open file fd from its current position to its end to the
// caller. Each piece is shown up to its first zero byte, each LF as CR LF.
// After the 23rd piece "Press RETURN to continue" is written and one line
// of input is read and thrown away. A read error counts as the end of the
// file.
// When the console pages by screens (console_screen_size), the pause
// comes instead whenever a screen's rows - 1 lines are full and more is to
// be shown, lines counted as the caller's terminal fills them, and an
// answer of Q or q there ends the file early. The bytes sent are the same.
// Returns PHASE_END_RUN when the input ended at a pause or the caller's
// output has gone, otherwise PHASE_DONE. The caller opened fd and closes it.
PhaseResult page_screen_file(int fd);

// What an escape sequence of the text has come to.
enum EscapePhase { ESC_NONE, ESC_START, ESC_CSI };

// Where the pager stands in the text it shows.
struct Pager {
    int pieces;        // pieces completed so far
    size_t piece_len;  // bytes of the current piece read so far
    bool hidden;       // a zero byte ended what is shown of this piece
    // Paging by screens, when the caller's screen is known.
    bool screens;
    bool quit;         // the caller stopped the text at a pause
    int rows;          // the screen's size for this page
    int cols;
    int lines;         // screen lines filled on this page
    int col;           // the cursor's column on the current line
    EscapePhase esc;
    PhaseResult ended; // PHASE_END_RUN once the input ended at a pause
};

// The pager of page_screen_file, for text that comes from elsewhere than
// one file: begin, show the text in as many calls as it takes, end.
void pager_begin(Pager *pg);

// Shows the n bytes at p as page_screen_file shows a file's. False when
// the text must end here: the caller stopped it at a pause (pg->ended is
// then PHASE_DONE) or the input ended (PHASE_END_RUN).
bool pager_show(Pager *pg, const char *p, size_t n);

// Ends the text (its last piece may still pause). Returns what
// page_screen_file would.
PhaseResult pager_end(Pager *pg);

#endif
