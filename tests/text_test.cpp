// SPDX-License-Identifier: BSD-2-Clause
// The scan for the bytes a line changes: its sixteen-byte tier and its
// byte-by-byte tier find the same byte, whatever it is and wherever it
// stands in the step.
#include "base/text.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(LineBytes, BothTiersAgree)
{
    for (int line = 0; line < 4; line++) {
        bool telnet = line & 1, high = line & 2;
        for (int v = 0; v < 256; v++) {
            for (size_t at = 0; at < 48; at++) {
                std::string s(48, 'a');
                s[at] = static_cast<char>(v);
                for (size_t n : {s.size(), at + 1, at}) {
                    size_t each = find_line_byte_each(s.data(), n, telnet, high);
                    ASSERT_EQ(find_line_byte(s.data(), n, telnet, high), each)
                        << "byte " << v << " at " << at << " of " << n;
                    bool changes = v == '\n' || (telnet && (v == '\r' || v == 0xff)) ||
                                   (high && v >= 0x80);
                    ASSERT_EQ(each, changes && at < n ? at : n);
                }
            }
        }
    }
}

}  // namespace
