// SPDX-License-Identifier: BSD-2-Clause
// The look for the next of a few bytes, as the console's line and the
// search use it: it finds each place a byte at a time would, in order,
// whatever the byte and wherever it stands, and whatever the mix. And the
// checks of what a drop file's text must be: UTF-8, and times in UTC.
#include "base/text.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

bool changes(unsigned char c, bool telnet, bool high)
{
    return c == '\n' || (telnet && (c == '\r' || c == 0xff)) || (high && c >= 0x80);
}

// The places next_line_byte finds going on from each find to the next.
std::vector<size_t> found(const std::string &s, bool telnet, bool high)
{
    LineBytes b;
    start_line_bytes(&b, s.data(), s.size(), telnet, high);
    std::vector<size_t> at;
    for (size_t i = next_line_byte(&b, 0); i < s.size(); i = next_line_byte(&b, i + 1))
        at.push_back(i);
    return at;
}

std::vector<size_t> each(const std::string &s, bool telnet, bool high)
{
    std::vector<size_t> at;
    for (size_t i = 0; i < s.size(); i++) {
        if (changes(static_cast<unsigned char>(s[i]), telnet, high))
            at.push_back(i);
    }
    return at;
}

TEST(LineBytes, EveryByteAtEveryPlace)
{
    for (int line = 0; line < 4; line++) {
        bool telnet = line & 1, high = line & 2;
        for (int v = 0; v < 256; v++) {
            for (size_t at = 0; at < 40; at++) {
                std::string s(40, 'a');
                s[at] = static_cast<char>(v);
                ASSERT_EQ(found(s, telnet, high), each(s, telnet, high)) << v << " at " << at;
            }
        }
    }
}

TEST(LineBytes, MixesOfThem)
{
    std::mt19937 rng(3);
    const std::string bytes = std::string("ab\n\r\xff\x80\xc4 ", 8);
    for (int round = 0; round < 500; round++) {
        std::string s;
        for (size_t n = rng() % 300; n > 0; n--)
            s += bytes[rng() % bytes.size()];
        for (int line = 0; line < 4; line++)
            ASSERT_EQ(found(s, line & 1, line & 2), each(s, line & 1, line & 2)) << round;
    }
}

// A look that skips ahead (as the console does when its buffer fills)
// still finds the first place at or after where it asks.
TEST(NextBytes, FromAnyPlaceOnward)
{
    std::string s = "xAxxaxxxAxa";
    unsigned char want[2] = {'a', 'A'};
    NextBytes b;
    start_next_bytes(&b, s.data(), s.size(), want, 2);
    EXPECT_EQ(next_byte(&b, 0), 1u);
    EXPECT_EQ(next_byte(&b, 2), 4u);
    EXPECT_EQ(next_byte(&b, 5), 8u);
    EXPECT_EQ(next_byte(&b, 9), 10u);
    EXPECT_EQ(next_byte(&b, 11), s.size());
}

// Well-formed UTF-8 only: each way a sequence can go wrong is refused.
TEST(Utf8, WellFormedOnly)
{
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ASCII", true},
        {"J\xc3\xb6rg \xe2\x96\x88 \xf0\x9f\x98\x80", true},
        {"\xef\xbb\xbf", true},              // a byte-order mark is a character
        {"\xf4\x8f\xbf\xbf", true},          // U+10FFFF
        {"\xe9", false},                       // Latin-1
        {"\xc3", false},                       // cut short
        {"\xe2\x96", false},
        {"\xc0\xaf", false},                   // overlong
        {"\xe0\x80\xaf", false},
        {"\xf0\x80\x80\xaf", false},
        {"\xed\xa0\x80", false},               // a surrogate
        {"\xf4\x90\x80\x80", false},          // above U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"\x80", false},                       // a continuation alone
        {"\xe2\x28\xa1", false},               // a continuation missing
    };
    for (const auto &[text, ok] : cases)
        EXPECT_EQ(is_utf8(text.data(), text.size()), ok) << testing::PrintToString(text);
}

TEST(UtcStamp, Seconds)
{
    const std::pair<std::string, long long> cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2026-10-01T12:00:00Z", 1790856000},
        {"2024-02-29T23:59:59Z", 1709251199},
        {"2000-03-01T00:00:00Z", 951868800},
        {"2023-02-29T00:00:00Z", -1},  // no such day
        {"1900-02-29T00:00:00Z", -1},
        {"2026-13-01T00:00:00Z", -1},
        {"2026-04-31T00:00:00Z", -1},
        {"2026-10-01T24:00:00Z", -1},
        {"2026-10-01T12:60:00Z", -1},
        {"2026-10-01T12:00:60Z", -1},
        {"2026-10-01T12:00:00", -1},
        {"2026-10-01 12:00:00Z", -1},
        {"2026-10-01T12:00:00+00:00", -1},
        {"2026-1O-01T12:00:00Z", -1},
        {"+026-10-01T12:00:00Z", -1},
    };
    for (const auto &[text, seconds] : cases) {
        EXPECT_EQ(utc_stamp_seconds(text.data(), text.size()), seconds) << text;
        // and back: each time that is one is written as it was read.
        if (seconds >= 0) {
            char back[UTC_STAMP_SIZE];
            utc_stamp_text(seconds, back);
            EXPECT_EQ(std::string(back), text);
        }
    }
    // Across the ends of months, leap days and centuries.
    for (const char *stamp : {"2024-02-28T23:59:59Z", "2024-03-01T00:00:00Z", "2100-02-28T12:00:00Z",
                              "2100-03-01T12:00:00Z", "1999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"}) {
        char back[UTC_STAMP_SIZE];
        utc_stamp_text(utc_stamp_seconds(stamp, strlen(stamp)), back);
        EXPECT_STREQ(back, stamp);
    }
}

}  // namespace
