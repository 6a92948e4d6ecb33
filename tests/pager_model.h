// SPDX-License-Identifier: BSD-2-Clause
// What the pager shows, read the plain way: a byte at a time into pieces
// of at most 80 bytes ending at LF, each shown up to its first zero byte
// with LF as CR LF, and the pause after the 23rd piece.
#ifndef VOLTRIEV_PAGER_MODEL_H
#define VOLTRIEV_PAGER_MODEL_H

#include "base/text.h"
#include "browser/pager.h"

#include <string>

inline std::string model_pager(const std::string &file)
{
    std::string out, piece;
    int pieces = 0;
    auto show = [&]() {
        for (char c : piece.substr(0, piece.find('\0'))) {
            if (c == '\n')
                out += '\r';
            out += c;
        }
        piece.clear();
        if (++pieces == PAGE_LINES)
            out += "Press RETURN to continue";
    };
    for (char c : file) {
        piece += c;
        if (c == '\n' || piece.size() == PIECE_SIZE)
            show();
    }
    if (!piece.empty())
        show();
    return out;
}

#endif
