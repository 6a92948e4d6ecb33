// SPDX-License-Identifier: BSD-2-Clause
// The listing scan: its fast path for a plain name (its rarest byte looked
// for by memchr, then the next rarest, then the rest) finds exactly the
// lines that the word-by-word match finds, whatever the bytes around and
// between them; a glob is matched on the lines that hold its longest
// stretch without wildcards.
#include "listing/listing.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The lines of the listing bytes that match t, as (offset, length) pairs.
std::vector<std::pair<long long, size_t>> scan(const std::string &bytes, const Term &t)
{
    FILE *f = tmpfile();
    fwrite(bytes.data(), 1, bytes.size(), f);
    fflush(f);
    rewind(f);
    Hits hits;
    hits.kept = 0;
    hits.count = 0;
    hits.first_only = false;
    hits.gone = nullptr;
    hits.stopped = false;
    scan_listing(fileno(f), &t, "1", 1, &hits);
    fclose(f);
    std::vector<std::pair<long long, size_t>> found;
    for (int i = 0; i < hits.kept; i++)
        found.emplace_back(hits.shown[i].offset, hits.shown[i].len);
    found.emplace_back(hits.count, 0);  // and how many in all
    return found;
}

TEST(ListingScan, PlainPathAgreesWithTheWordMatch)
{
    std::mt19937 rng(5);
    const std::vector<std::string> names = {"GAME.ZIP", "A", "TOOLS\\DISK.ZIP", "x.y", "ZZ",
                                            "game.zip.old"};
    // Bytes that make and break words, hide text and vary case.
    const char letters[] = "GAMEgame.ZIPzipAa \t\r\\\0\x1b[m-_XxYy";
    const std::string alphabet(letters, sizeof letters - 1);
    for (int round = 0; round < 300; round++) {
        std::string bytes;
        size_t size = rng() % 3 == 0 ? 200000 + rng() % 100000 : rng() % 2000;
        while (bytes.size() < size) {
            unsigned r = rng() % 100;
            if (r < 5)
                bytes += '\n';
            else if (r < 15)
                bytes += names[rng() % names.size()];
            else
                bytes += alphabet[rng() % alphabet.size()];
        }
        for (const std::string &name : names) {
            Term plain;
            make_term(&plain, name.data(), name.size(), false);
            Term word;
            make_term(&word, name.data(), name.size(), true);
            word.glob = true;  // the word-by-word match, with no wildcard in it
            ASSERT_EQ(scan(bytes, plain), scan(bytes, word)) << "round " << round << ", " << name;
        }
    }
}

// The plain way of matching a glob: * any run of bytes, ? any one byte,
// letters in any case.
bool reference_glob(const std::string &p, const std::string &w)
{
    if (p.empty())
        return w.empty();
    if (p[0] == '*')
        return reference_glob(p.substr(1), w) || (!w.empty() && reference_glob(p, w.substr(1)));
    return !w.empty() && (p[0] == '?' || tolower(p[0]) == tolower(w[0])) &&
           reference_glob(p.substr(1), w.substr(1));
}

// The glob match (its runs between stars placed leftmost, each found in one
// pass) finds exactly the words the plain way does.
TEST(ListingScan, GlobAgreesWithThePlainWay)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 400; round++) {
        std::string pattern;
        for (size_t n = 1 + rng() % 8; n > 0; n--)
            pattern += "ab?*A"[rng() % 5];
        std::string listing;
        std::vector<std::pair<long long, size_t>> want;
        for (int line = 0; line < 40; line++) {
            std::string word;
            for (size_t n = rng() % 11; n > 0; n--)
                word += "abAB"[rng() % 4];
            if (!word.empty() && reference_glob(pattern, word))
                want.emplace_back(static_cast<long long>(listing.size()), word.size() + 1);
            listing += word + "\n";
        }
        Term t;
        make_term(&t, pattern.data(), pattern.size(), true);
        std::vector<std::pair<long long, size_t>> got = scan(listing, t);
        want.emplace_back(static_cast<long long>(want.size()), 0);
        ASSERT_EQ(got, want) << "pattern " << pattern << "\n" << listing;
    }
}

// Words of one letter, where the first byte of the term stands at every
// place: the term is found by its rarest byte, in either case, wherever it
// stands in it, and so is a glob of a star and it, on the lines that hold
// it and no others.
TEST(ListingScan, FoundByItsRarestByte)
{
    const std::string a255(255, 'a');
    struct Term2 {
        std::string term;  // the plain term; the glob is * and it
        std::string word;  // the word of the lines that hold it
    };
    const std::vector<Term2> terms = {{std::string(38, 'a') + "b", std::string(38, 'A') + "B"},
                                      {"b" + std::string(38, 'a'), "B" + std::string(38, 'a')},
                                      {"aa\\aa", "AA\\aa"}};
    for (const Term2 &c : terms) {
        std::string listing;
        std::vector<std::pair<long long, size_t>> plain_want, glob_want;
        for (int line = 0; line < 600; line++) {
            std::string text = a255 + " " + a255;
            bool holds = line % 97 == 3;
            if (holds)
                text += " " + c.word;
            else if (line % 89 == 5)
                text += " x" + c.word;  // inside a longer word: the glob's alone
            text += "\n";
            if (holds)
                plain_want.emplace_back(static_cast<long long>(listing.size()), text.size());
            if (holds || line % 89 == 5)
                glob_want.emplace_back(static_cast<long long>(listing.size()), text.size());
            listing += text;
        }
        plain_want.emplace_back(static_cast<long long>(plain_want.size()), 0);
        glob_want.emplace_back(static_cast<long long>(glob_want.size()), 0);
        Term plain;
        make_term(&plain, c.term.data(), c.term.size(), false);
        EXPECT_EQ(scan(listing, plain), plain_want) << c.term;
        std::string starred = "*" + c.term;
        Term glob;
        make_term(&glob, starred.data(), starred.size(), true);
        EXPECT_EQ(scan(listing, glob), glob_want) << starred;
    }
}

// A name is found whole, case-blind, and not inside a longer word or after
// a zero byte of its piece.
TEST(ListingScan, WholeWordsOnly)
{
    Term t;
    make_term(&t, "GAME.ZIP", 8, false);
    const char text[] = "MYGAME.ZIP\nGAME.ZIPX\ngame.zip ok\nab\0GAME.ZIP\n";
    const std::string bytes = std::string(text, sizeof text - 1) + "GAME.ZIP";
    auto found = scan(bytes, t);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], (std::pair<long long, size_t>{21, 12}));  // game.zip ok
    EXPECT_EQ(found[1].first, static_cast<long long>(bytes.size() - 8));  // the unended last line
    EXPECT_EQ(found[2].first, 2);
}

}  // namespace
