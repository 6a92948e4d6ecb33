// SPDX-License-Identifier: BSD-2-Clause
// The console's limits: the idle limit, the caller's time on the board,
// and whether he has gone.
#ifndef VOLTRIEV_CONSOLE_LIMITS_H
#define VOLTRIEV_CONSOLE_LIMITS_H

// A caller who sends nothing for this long at a prompt or a pause, or
// whose terminal takes no output for this long, has gone.
constexpr long IDLE_LIMIT_MS = 10L * 60 * 1000;

// Sets the idle limit to ms milliseconds instead of IDLE_LIMIT_MS.
void console_set_idle_limit(long ms);

// The caller's time on the board ends ms milliseconds from now: once 2
// minutes or less are left, the next prompt is preceded by a warning, and
// at the end the caller is told goodbye and the input ends, as at the idle
// limit. A request being filed is finished first: the time is looked at
// only while the door waits for the caller.
void console_set_time_left(long long ms);

// Why the caller's input ended, in a few words for the sysop's log: "end
// of input", "idle", "time up", "signal", "the caller gone"; null while it
// has not ended.
const char *console_end_reason();

// True once the caller no longer gets output, or a stop signal came: the
// door should do nothing more for the caller.
bool console_output_gone();

// When a wait on the caller's behalf (for a lock) must end, on
// os_now_ms's clock: at his idle limit or at the end of his time, whichever
// comes first.
long long console_wait_until();

// console_output_gone, or the caller has hung up: on a terminal or the
// caller's socket, his input has ended (looked at without waiting; what
// he typed is kept for the next prompt). For work that writes nothing for
// long, between its steps.
bool console_caller_gone();

#endif
