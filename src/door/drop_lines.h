// SPDX-License-Identifier: BSD-2-Clause
// A drop file's text cut into lines, and its fields read as every kind of
// drop file has them: numbers, levels and names, each cleaned and bounded.
#ifndef VOLTRIEV_DROP_LINES_H
#define VOLTRIEV_DROP_LINES_H

#include <cstddef>

// The lines of a drop file that the door reads, at most.
constexpr int DROP_LINES = 52;

// A drop file's text cut into lines: each line's start and length, CR LF
// or LF not counted.
struct DropLines {
    const char *start[DROP_LINES + 1];
    size_t len[DROP_LINES + 1];
    int count;
};

// Cuts the size bytes at text into lines, at most DROP_LINES.
void split_lines(const char *text, size_t size, DropLines *lines);

// Line n (from 1), or an empty one past the end.
void line_of(const DropLines *lines, int n, const char **s, size_t *len);

// Line n (from 1) with the blanks at its ends left out, or an empty one
// past the end.
void trimmed_line_of(const DropLines *lines, int n, const char **s, size_t *len);

// Appends line n to name (CALLER_NAME_SIZE bytes), blanks at its ends
// dropped, control bytes left out, cut to fit; *cut is set when it did
// not fit.
void add_name(const DropLines *lines, int n, char *name, bool *cut);

// Line n of lines as a number from 0 to max, or -1 when n is 0 (the kind
// has no such line) or the line holds no such number.
long long field_number(const DropLines *lines, int n, long long max);

// Line n of lines as an access level (parse_level), blanks around it
// allowed; -1 when n is 0 or the line names none.
long field_level(const DropLines *lines, int n);

#endif
