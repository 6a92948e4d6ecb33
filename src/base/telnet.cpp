// SPDX-License-Identifier: BSD-2-Clause
#include "telnet.h"

TelnetState telnet_start()
{
    return TelnetState{TN_DATA, 0, TN_WANT_YES, TN_WANT_YES, TN_NO, false, -1, {}, 0, 0, 0, 0, 0};
}

void telnet_want_naws(TelnetState *state, bool want)
{
    state->naws_wanted = want;
    if (want && state->naws == TN_NO)
        state->naws = TN_WANT_YES;  // the DO is sent by the caller of this
}

// Adds IAC command option to reply.
static void tn_reply(unsigned char *reply, size_t *n, unsigned char command, unsigned char option)
{
    reply[(*n)++] = IAC;
    reply[(*n)++] = command;
    reply[(*n)++] = option;
}

// Takes the caller's command (WILL, WONT, DO, DONT) for option, answering
// into reply as RFC 1143 has it for an option the door wants off (the
// caller's side) or offers (its own ECHO and SGA).
static void tn_option(TelnetState *state, unsigned char command, unsigned char option,
                      unsigned char *reply, size_t *n)
{
    TelnetOption *own = option == TN_ECHO ? &state->echo : option == TN_SGA ? &state->sga : nullptr;

    if (option == TN_NAWS && state->naws_wanted && (command == TN_WILL || command == TN_WONT)) {
        // The one option of the caller's that the door takes.
        TelnetOption was = state->naws;
        state->naws = command == TN_WILL ? TN_YES : TN_NO;
        if (command == TN_WILL && was == TN_NO)
            tn_reply(reply, n, TN_DO, option);
        else if (command == TN_WONT && was == TN_YES)
            tn_reply(reply, n, TN_DONT, option);
    } else if (command == TN_WILL) {
        tn_reply(reply, n, TN_DONT, option);  // the door wants none of the caller's
    } else if (command == TN_DO && own == nullptr) {
        tn_reply(reply, n, TN_WONT, option);
    } else if (command == TN_DO) {
        if (*own == TN_NO)
            tn_reply(reply, n, TN_WILL, option);
        *own = TN_YES;  // an answer to the offer needs none
    } else if (command == TN_DONT && own != nullptr) {
        if (*own == TN_YES)
            tn_reply(reply, n, TN_WONT, option);
        *own = TN_NO;
    }
    // WONT, and DONT of an option that is off: already so, no answer.
}

// Takes byte c after an IAC.
static void tn_command(TelnetState *state, unsigned char c, unsigned char *buf, size_t *kept)
{
    if (c == IAC) {
        buf[(*kept)++] = IAC;  // IAC IAC is one 0xFF byte
        state->phase = TN_DATA;
    } else if (c >= TN_WILL && c <= TN_DONT) {
        state->command = c;
        state->phase = TN_OPTION;
    } else if (c == TN_SB) {
        state->phase = TN_SUB;
        state->sub_option = -1;
        state->sub_len = 0;
    } else {
        state->phase = TN_DATA;  // a command of its own: NOP, GA, AYT, SE ...
    }
}

// Takes byte c of a subnegotiation: its option, then its first bytes.
static void tn_sub_byte(TelnetState *state, unsigned char c)
{
    if (state->sub_option < 0) {
        state->sub_option = c;
        return;
    }
    if (state->sub_len < TN_SUB_KEPT)
        state->sub[state->sub_len] = c;
    state->sub_len++;
}

// A whole subnegotiation has arrived: a NAWS of exactly four bytes, when
// asked for, is the caller's window size (width, height, each high byte
// first; 0 means unknown).
static void tn_sub_end(TelnetState *state)
{
    if (state->sub_option != TN_NAWS || state->sub_len != TN_SUB_KEPT || !state->naws_wanted)
        return;
    state->naws_cols = state->sub[0] << 8 | state->sub[1];
    state->naws_rows = state->sub[2] << 8 | state->sub[3];
    if (state->naws_told++ == 0)
        state->naws_first_rows = state->naws_rows;
}

size_t telnet_decode(TelnetState *state, unsigned char *buf, size_t len,
                     unsigned char *reply, size_t *reply_len)
{
    size_t kept = 0;

    *reply_len = 0;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = buf[i];
        switch (state->phase) {
        case TN_DATA:
            if (c == IAC)
                state->phase = TN_IAC;
            else
                buf[kept++] = c;
            break;
        case TN_IAC:
            tn_command(state, c, buf, &kept);
            break;
        case TN_OPTION:
            // Each option byte ends a command of three bytes, of which two
            // may have come in the block before: len + 2 bytes at most.
            tn_option(state, state->command, c, reply, reply_len);
            state->phase = TN_DATA;
            break;
        case TN_SUB:
            // A subnegotiation's bytes are not kept as data; its first
            // ones are kept for NAWS.
            if (c == IAC)
                state->phase = TN_SUB_IAC;
            else
                tn_sub_byte(state, c);
            break;
        case TN_SUB_IAC:
            if (c == TN_SE) {
                tn_sub_end(state);
                state->phase = TN_DATA;
            } else if (c == IAC) {
                tn_sub_byte(state, c);
                state->phase = TN_SUB;
            } else {
                tn_command(state, c, buf, &kept);  // the SB ends unterminated
            }
            break;
        }
    }
    return kept;
}
