// SPDX-License-Identifier: BSD-2-Clause
// The command line of the door and of each sysop tool, read by one rule:
// options before the operands, each "--opt value" or "--opt=value" alike
// where it takes a value, "--" ending them, and one wording for what is
// wrong with them.
#ifndef VOLTRIEV_OPTIONS_H
#define VOLTRIEV_OPTIONS_H

#include <cstddef>

// One option a program takes.
struct CommandOption {
    const char *name;    // "--log"
    const char *wants;   // what its value is ("a file name"); null for a flag
    const char **value;  // where its value goes (an option with a value)
    bool *flag;          // what it sets (a flag)
};

// Reads the options at the front of argv (argc entries, the program's name
// first) as the n options of known say; a later one wins over an earlier.
// An argument that starts with '-' and is not "-" alone is an option.
// Returns the index of the first operand, or -1 with why (size bytes)
// saying what is wrong: "unknown option "--x"", "--log needs a file name"
// (a value missing or empty), "--plan takes no value".
int read_options(int argc, char *const *argv, const CommandOption *known, size_t n, char *why,
                 size_t size);

// Says in why (size bytes) that option name was given value, which is not
// what it takes (wants). Returns false, for the caller to return.
bool bad_option_value(char *why, size_t size, const char *name, const char *wants,
                      const char *value);

#endif
