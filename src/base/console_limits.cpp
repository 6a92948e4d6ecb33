// SPDX-License-Identifier: BSD-2-Clause
// The console's limits: the idle limit, the caller's time on the board,
// and whether he has gone.
#include "console_limits.h"

#include "console_state.h"

#include "../platform/platform.h"

void console_set_idle_limit(long ms)
{
    con.idle_limit_ms = ms;
}

void console_set_time_left(long long ms)
{
    con.time_ends_ms = os_now_ms() + ms;
    con.time_warned = false;
    con.time_told = false;
}

// The time left for the caller now, or -1 when there is no limit.
long long time_left_ms()
{
    if (con.time_ends_ms < 0)
        return -1;
    long long left = con.time_ends_ms - os_now_ms();
    return left > 0 ? left : 0;
}

const char *console_end_reason()
{
    return con.end_reason;
}

// Tells the caller that his time is up, once, and ends the run's input.
void say_time_up()
{
    if (con.time_told)
        return;
    con.time_told = true;
    con.end_reason = "time up";
    write_text("\nYour time on the board is up: goodbye!\n");
    flush_output();
}

bool console_output_gone()
{
    // The caller's time ends in the middle of a listing too.
    if (!con.out_gone && time_left_ms() == 0)
        say_time_up();
    return con.out_gone || con.time_told || os_stop_requested();
}

// How long output may wait for the caller's terminal to take it: the idle
// limit, or less when the caller's time ends sooner (the goodbye itself
// waits as long as the idle limit allows).
long output_wait_ms()
{
    long long left = time_left_ms();
    return !con.time_told && left >= 0 && left < con.idle_limit_ms ? static_cast<long>(left)
                                                           : con.idle_limit_ms;
}

// A wait for room that ended: with the caller's time, what is held is
// dropped for the goodbye (flush_output).
void note_time_up()
{
    con.time_cut_output = !con.time_told && time_left_ms() == 0;
}

long long console_wait_until()
{
    long long left = time_left_ms();
    long long wait = left >= 0 && left < con.idle_limit_ms ? left : con.idle_limit_ms;
    return os_now_ms() + wait;
}

bool console_caller_gone()
{
    if (console_output_gone())
        return true;
    // Only on a terminal or a socket does the end of input mean a hang-up:
    // a pipe or file may end with everything the caller typed ahead.
    bool hangs_up = con.in_chardev || con.in_fd == con.out_fd;
    return hangs_up && !take_arrived_input();
}
