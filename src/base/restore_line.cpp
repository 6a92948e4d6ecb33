// SPDX-License-Identifier: BSD-2-Clause
#include "restore_line.h"

#include "text.h"

#include <cstring>

bool is_plain_name(const char *name, size_t len)
{
    size_t comp_len = 0;
    bool only_periods = true;

    if (len == 0)
        return false;
    // The loop goes one step past the last byte so that the end closes the last component just as
    // a backslash does; i == len is tested first, so name[len] is never read.
    for (size_t i = 0; i <= len; i++) {
        if (i == len || name[i] == '\\') {
            // An empty component comes from a leading, trailing or doubled backslash, and one of
            // periods alone would be "." or "..": "A\B.TXT" passes, while "\A", "A\" and "A\..\B"
            // fail.
            if (comp_len == 0 || only_periods)
                return false;
            comp_len = 0;
            only_periods = true;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (!is_name_byte(c))
            return false;
        if (c != '.')
            only_periods = false;
        comp_len++;
    }
    return true;
}

bool is_volume_number(const char *vol, size_t len)
{
    return len <= VOL_SIZE - 1 && leading_digits(vol, len, len) == len;
}

size_t build_restore_line(const DoorConfig *cfg, const char *filename,
                          const char *vol, char *line, size_t size)
{
    copy_text(line, size, RESTORE_COMMAND, RESTORE_COMMAND_LEN);
    append_text(line, size, cfg->INPATH);
    append_text(line, size, "\\");
    append_text(line, size, filename);
    append_text(line, size, " ");
    append_text(line, size, cfg->OUTPATH);
    append_text(line, size, "\\ /P/V=");
    append_text(line, size, vol);
    if (strchr(cfg->REDIRECT, 'Y') != nullptr) {
        append_text(line, size, " > ");
        append_text(line, size, cfg->REDIRFILE);
    }
    return append_text(line, size, "\r\n");
}

// True when the len bytes at text start with the zero-terminated prefix.
static bool starts_with(const char *text, size_t len, const char *prefix, size_t *at)
{
    size_t n = strlen(prefix);
    // The offset moves only on a match, which lets callers chain these tests with && and one
    // shared offset. It must not exceed len, or the unsigned subtraction would wrap.
    if (len - *at < n || memcmp(text + *at, prefix, n) != 0)
        return false;
    *at += n;
    return true;
}

bool parse_restore_line(const DoorConfig *cfg, const char *text, size_t len,
                        RestoreRequest *req)
{
    size_t at = 0;

    if (!starts_with(text, len, RESTORE_COMMAND, &at) ||
        !starts_with(text, len, cfg->INPATH, &at) || !starts_with(text, len, "\\", &at))
        return false;
    req->name = at;
    // The first blank ends the name; a plain name holds no blank, so none is cut short here.
    while (at < len && text[at] != ' ')
        at++;
    req->name_len = at - req->name;
    if (!starts_with(text, len, " ", &at) || !starts_with(text, len, cfg->OUTPATH, &at) ||
        !starts_with(text, len, "\\ /P/V=", &at))
        return false;
    req->vol = at;
    // No more than three digits are taken. In "/P/V=1234" the "4" is left over and fails the tests
    // below.
    at += leading_digits(text + at, len - at, VOL_SIZE - 1);
    req->vol_len = at - req->vol;
    if (req->name_len > FILENAME_SIZE - 1 || !is_plain_name(text + req->name, req->name_len))
        return false;
    // What stands after the volume must be what this configuration adds,
    // and nothing more: then the line is the one the door builds.
    if (strchr(cfg->REDIRECT, 'Y') != nullptr &&
        (!starts_with(text, len, " > ", &at) || !starts_with(text, len, cfg->REDIRFILE, &at)))
        return false;
    return at == len;
}

bool is_torn_restore_line(const DoorConfig *cfg, const char *text, size_t len)
{
    static const char STARTS[] = "tape restore ";
    char head[RESTORE_COMMAND_LEN + INPATH_SIZE + 1];

    if (len == 0)
        return false;
    copy_text(head, sizeof head, RESTORE_COMMAND, RESTORE_COMMAND_LEN);
    (void)append_text(head, sizeof head, cfg->INPATH);
    size_t n = append_text(head, sizeof head, "\\");
    // A cut anywhere up to the backslash after INPATH leaves a prefix of head, compared with case:
    // "tape re" is found here. Longer or differently cased text is left to the test below.
    if (len <= n && memcmp(text, head, len) == 0)
        return true;
    size_t starts = sizeof STARTS - 1;
    if (len < starts)
        return false;
    for (size_t i = 0; i < starts; i++) {
        char c = text[i];
        // Only A to Z are folded, so "TAPE RESTORE X" matches whatever the locale is.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != STARTS[i])
            return false;
    }
    return true;
}

const char *dos_shell_meaning(const char *value)
{
    for (const char *c = value; *c != '\0'; c++) {
        // Unsigned, so that bytes above 127 do not turn negative and pass for control bytes in the
        // tests below.
        unsigned char b = static_cast<unsigned char>(*c);
        switch (b) {
        case '&':
        case '|':
            return "& or |, which joins another command to it";
        case '<':
        case '>':
            return "< or >, which redirects it";
        case '%':
            return "%, which DOS replaces by a variable";
        case '"':
            return "a double quote, which changes where the arguments end";
        case ' ':
            return "a blank, which splits the path into two arguments";
        default:
            break;
        }
        // Ctrl-Z is itself below 0x20, so it must be tested before the control bytes to get its
        // own wording.
        if (b == CTRL_Z)
            return "a Ctrl-Z, where DOS stops reading the batch file";
        if (b < 0x20 || b == 0x7f)
            return "a control byte";
        if (b > 0x7f)
            return "a byte above 127, which no DOS code page spells the same";
    }
    return nullptr;
}

// The bytes from *at to the next blank or the end of text, when they are
// one or more and none means anything to DOS; *at is moved past them.
static bool take_word(const char *text, size_t len, size_t *at, size_t *start, size_t *n)
{
    *start = *at;
    while (*at < len && text[*at] != ' ') {
        // A string of one byte lets dos_shell_meaning judge that byte alone. A zero byte would
        // make the string empty and draw no objection, so it is refused separately.
        char one[2] = {text[*at], '\0'};
        if (dos_shell_meaning(one) != nullptr || text[*at] == '\0')
            return false;
        (*at)++;
    }
    *n = *at - *start;
    return *n > 0;
}

BatchLineKind batch_line_kind(const DoorConfig *cfg, const char *text, size_t len)
{
    RestoreRequest req;
    // The exact form goes first, because the looser test further down could accept the same line
    // as one of other settings.
    if (parse_restore_line(cfg, text, len, &req))
        return LINE_REQUEST;
    size_t lead = 0;
    while (lead < len && (text[lead] == ' ' || text[lead] == '\t'))
        lead++;
    // An empty line ends up here too, with both counts 0.
    if (lead == len)
        return LINE_BLANK;
    if (text[lead] == ':')
        return LINE_LABEL;
    size_t at = 0, start, n;
    // Matching starts at the first byte, not at lead, so a restore command with blanks before it
    // is LINE_OTHER.
    if (!starts_with(text, len, RESTORE_COMMAND, &at) || !take_word(text, len, &at, &start, &n))
        return LINE_OTHER;
    const char *base = find_last(text + start, '\\', n);
    size_t name_at = base == nullptr ? start : static_cast<size_t>(base - text) + 1;
    // take_word succeeds only with at least one byte, so reading the word's last byte is within
    // the text.
    if (!is_plain_name(text + name_at, start + n - name_at) || !starts_with(text, len, " ", &at) ||
        !take_word(text, len, &at, &start, &n) || text[start + n - 1] != '\\' ||
        !starts_with(text, len, " /P/V=", &at))
        return LINE_OTHER;
    at += leading_digits(text + at, len - at, VOL_SIZE - 1);
    // Whatever follows the digits must be a whole redirection, so a fourth digit fails here.
    if (at < len && (!starts_with(text, len, " > ", &at) ||
                     !take_word(text, len, &at, &start, &n)))
        return LINE_OTHER;
    // Text after the redirection's file name, even a single blank, makes the line LINE_OTHER.
    return at == len ? LINE_EARLIER_CONFIG : LINE_OTHER;
}
