// SPDX-License-Identifier: BSD-2-Clause
#include "options.h"

#include <cstdio>
#include <cstring>

// The option of known whose name arg is (up to an '='), or null.
static const CommandOption *find_option(const char *arg, const CommandOption *known, size_t n)
{
    // The whole text before an '=' must equal the name, so neither a prefix nor a longer word
    // matches: "--log=x" gives len 5 and finds "--log", while "--lo" and "--logs" find nothing.
    size_t len = strcspn(arg, "=");
    for (size_t k = 0; k < n; k++) {
        if (strlen(known[k].name) == len && strncmp(arg, known[k].name, len) == 0)
            return &known[k];
    }
    return nullptr;
}

int read_options(int argc, char *const *argv, const CommandOption *known, size_t n, char *why,
                 size_t size)
{
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "--") == 0)
            return i + 1;
        const CommandOption *o = find_option(arg, known, n);
        if (o == nullptr) {
            snprintf(why, size, "unknown option \"%.40s\"", arg);
            return -1;
        }
        const char *eq = strchr(arg, '=');
        // A null wants makes the entry a flag and flag is written through; otherwise value is, so
        // a table entry must set the pointer that goes with its kind.
        if (o->wants == nullptr) {
            if (eq != nullptr) {
                snprintf(why, size, "%s takes no value", o->name);
                return -1;
            }
            *o->flag = true;
            continue;
        }
        // Without an '=' the next argument is taken even if it starts with '-', and ++i keeps the
        // loop from reading it again as an option. At the end of argv value is null.
        const char *value = eq != nullptr ? eq + 1 : i + 1 < argc ? argv[++i] : nullptr;
        if (value == nullptr || *value == '\0') {
            snprintf(why, size, "%s needs %s", o->name, o->wants);
            return -1;
        }
        *o->value = value;
    }
    return i;
}

bool bad_option_value(char *why, size_t size, const char *name, const char *wants,
                      const char *value)
{
    snprintf(why, size, "%s takes %s, not \"%.40s\"", name, wants, value);
    return false;
}
