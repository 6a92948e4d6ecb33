// SPDX-License-Identifier: BSD-2-Clause
// Telnet's data stream as the door speaks it on a socket (RFC 854): its
// commands taken out of the caller's bytes, the options negotiated as RFC
// 1143 has it (the door's ECHO and SGA offered, the caller's NAWS taken
// when wanted, every other option refused), and the window size NAWS
// tells.
#ifndef VOLTRIEV_TELNET_H
#define VOLTRIEV_TELNET_H

#include <cstddef>

// The bytes of the commands the console sends itself.
constexpr unsigned char IAC = 255;
constexpr unsigned char TN_SE = 240;
constexpr unsigned char TN_SB = 250;
constexpr unsigned char TN_WILL = 251;
constexpr unsigned char TN_WONT = 252;
constexpr unsigned char TN_DO = 253;
constexpr unsigned char TN_DONT = 254;
constexpr unsigned char TN_ECHO = 1;
constexpr unsigned char TN_SGA = 3;
constexpr unsigned char TN_NAWS = 31;

// Where telnet_decode stands in the command stream.
enum TelnetPhase { TN_DATA, TN_IAC, TN_OPTION, TN_SUB, TN_SUB_IAC };

// Where the door stands on one of its own options (ECHO, SGA), as RFC
// 1143 keeps it: off, on, or offered and not yet answered.
enum TelnetOption { TN_NO, TN_YES, TN_WANT_YES };

// Bytes of a subnegotiation that the decoder keeps: NAWS's four.
constexpr size_t TN_SUB_KEPT = 4;

// The decoder's state between two blocks of input.
struct TelnetState {
    TelnetPhase phase;
    unsigned char command;  // WILL, WONT, DO or DONT, awaiting its option
    TelnetOption echo;      // the door echoes what is typed
    TelnetOption sga;       // go-ahead suppressed
    TelnetOption naws;      // the caller tells his window size (his side)
    bool naws_wanted;       // the door asks for it and takes it when offered
    int sub_option;         // the option of the subnegotiation; -1 before it
    unsigned char sub[TN_SUB_KEPT];  // its first bytes
    size_t sub_len;         // its bytes so far, however many
    int naws_cols;          // the last window size told; 0 when none was
    int naws_rows;
    int naws_told;          // how many times it was told
    int naws_first_rows;    // the rows it told first
};

// The state of a line on which the door has offered ECHO and SGA.
TelnetState telnet_start();

// With want, the caller's window size is asked for (RFC 1073): a WILL NAWS
// is taken, and each subnegotiation of it sets naws_cols and naws_rows.
// Without, a WILL NAWS is refused, as any option of the caller's.
void telnet_want_naws(TelnetState *state, bool want);

// Removes telnet commands and option negotiation from the len bytes of buf,
// in place, from state on (an IAC IAC stays as one 0xFF byte), and answers
// the caller's option requests into reply (room for len + 2 bytes: never
// more is needed), setting *reply_len. Inside a subnegotiation IAC SE ends it,
// IAC IAC is a byte of it, and any other command ends it and is then taken
// as that command; its bytes are skipped, however many. A request for an
// option the door does not have is refused (DONT, WONT), DO and DONT turn
// the door's echo and SGA on and off, and an answer is never answered.
// Returns the bytes kept.
size_t telnet_decode(TelnetState *state, unsigned char *buf, size_t len,
                     unsigned char *reply, size_t *reply_len);

#endif
