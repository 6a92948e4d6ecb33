// SPDX-License-Identifier: BSD-2-Clause
#include "config.h"

#include "../platform/platform.h"
#include "hostpath.h"
#include "text.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

// Bytes read from the configuration file at a time.
constexpr size_t CONFIG_BLOCK_SIZE = 4096;

// The largest value any field takes, the zero byte included.
constexpr size_t CONFIG_VALUE_SIZE = AUTHDIRS_SIZE;

// Fills a DoorConfig from a file in which the number of a line, not a name, says which setting it
// holds, and answers questions about the volumes in AUTHDIRS. A table ties line numbers to fields
// by offset and size, so one routine sets them all. init_config must run before the file is
// loaded, since a line that is missing leaves its field as it was; read_config keeps that order.
// The reader takes the file byte by byte, and end_config_line stores each finished value.
static_assert(CONFIG_VALUE_SIZE >= REDIRFILE_SIZE);
// The reader keeps at most CONFIG_VALUE_SIZE - 1 bytes of a value, so a larger field would lose
// its end before set_field saw it.
static_assert(CONFIG_VALUE_SIZE >= BBS_SIZE);

// Name, offset and size all come from the one field name, so they cannot disagree.
#define SETTING(line, field, initial) \
    {line, #field, initial, offsetof(DoorConfig, field), sizeof(DoorConfig::field)}

// A new row needs CONFIG_SETTING_COUNT raised with it. Raising the count alone leaves a row with a
// null initial, on which init_config would call strlen.
const ConfigSetting CONFIG_SETTINGS[CONFIG_SETTING_COUNT] = {
    SETTING(1, BBS, "BBS"),           SETTING(2, SYSOP, "SYSOP"),
    SETTING(4, OUTPATH, "OUTPATH"),   SETTING(5, INPATH, "INPATH"),
    SETTING(6, BATCH, "BATCH"),       SETTING(SCREENS_LINE, SCREENS, "SCREENS"),
    SETTING(10, AUTHDIRS, "1"),       SETTING(11, REDIRECT, "Y"),
    SETTING(12, REDIRFILE, "X"),
};

const ConfigSetting MENUPATH_SETTING = SETTING(0, MENUPATH, "MENUPATH");

#undef SETTING

char *setting_field(DoorConfig *cfg, const ConfigSetting *s)
{
    return reinterpret_cast<char *>(cfg) + s->offset;
}

const char *setting_field(const DoorConfig *cfg, const ConfigSetting *s)
{
    return reinterpret_cast<const char *>(cfg) + s->offset;
}

const ConfigSetting *setting_of_line(int line)
{
    for (const ConfigSetting &s : CONFIG_SETTINGS) {
        if (s.line == line)
            return &s;
    }
    return nullptr;
}

// Sets the field of setting s to the len bytes of value.
static void set_field(DoorConfig *cfg, const ConfigSetting *s, const char *value, size_t len)
{
    copy_text(setting_field(cfg, s), s->size, value, len);
}

void init_config(DoorConfig *cfg)
{
    for (const ConfigSetting &s : CONFIG_SETTINGS)
        set_field(cfg, &s, s.initial, strlen(s.initial));
    set_field(cfg, &MENUPATH_SETTING, MENUPATH_SETTING.initial,
              strlen(MENUPATH_SETTING.initial));
}

// Sets the field that line number line names to the len bytes of value.
static void apply_config_line(DoorConfig *cfg, int line, const char *value,
                              size_t len)
{
    const ConfigSetting *s = setting_of_line(line);
    if (s == nullptr)
        return;
    set_field(cfg, s, value, len);
    if (line == SCREENS_LINE) {
        // Built from SCREENS as already cut to its field, not from the raw value: at most 41 bytes
        // and the 13 of the file name, which fit the 82 of MENUPATH.
        copy_text(cfg->MENUPATH, sizeof cfg->MENUPATH, cfg->SCREENS, strlen(cfg->SCREENS));
        append_text(cfg->MENUPATH, sizeof cfg->MENUPATH, "\\TAPEMENU.BBS");
    }
}

// Ends the line just read: sets its field and notes how it was taken.
static void end_config_line(DoorConfig *cfg, ConfigReport *report, long *line,
                            const char *value, size_t len, ConfigLineNote note)
{
    ++*line;
    // Later lines are only counted. The test also keeps the index inside report->line, whose entry
    // 0 stays unused.
    if (*line <= CONFIG_LINES) {
        apply_config_line(cfg, static_cast<int>(*line), value, len);
        if (report != nullptr)
            report->line[*line] = note;
    }
    if (report != nullptr)
        report->lines = *line;
}

// A CR is held back until the next byte shows whether it belongs to a line end: "AB", CR, LF gives
// AB, while "AB", CR, "C" keeps the CR in the value. This state outlives a block, so a CR LF split
// between two reads is still one line end.
bool load_config_noting(int fd, DoorConfig *cfg, ConfigReport *report)
{
    char block[CONFIG_BLOCK_SIZE];
    char value[CONFIG_VALUE_SIZE];
    size_t len = 0;         // bytes kept of the current line's value
    bool started = false;   // the current line has at least one byte
    bool pending_cr = false;
    ConfigLineNote note = {0, false, false, false};
    long line = 0;

    // Zeroed first, so lines the file does not reach have empty notes.
    if (report != nullptr)
        *report = ConfigReport{};
    long got;
    while ((got = os_read_file(fd, block, sizeof block)) > 0) {
        for (size_t i = 0; i < static_cast<size_t>(got); i++) {
            char c = block[i];
            if (c == '\n') {
                note.lf = true;
                note.crlf = pending_cr;
                end_config_line(cfg, report, &line, value, len, note);
                len = 0;
                started = pending_cr = false;
                note = ConfigLineNote{0, false, false, false};
                continue;
            }
            started = true;
            if (pending_cr) {
                pending_cr = false;
                if (!note.zero) {
                    // length counts on when the buffer is full: a value of 100 bytes is noted as
                    // 100, with 81 kept.
                    note.length++;
                    if (len < sizeof value - 1)
                        value[len++] = '\r';
                }
            }
            if (c == '\r') {
                pending_cr = true;
                continue;
            }
            // From here to the LF nothing more is kept or counted, though the bytes are still read
            // to find the line end.
            if (c == '\0')
                note.zero = true;
            if (!note.zero) {
                note.length++;
                if (len < sizeof value - 1)
                    value[len++] = c;
            }
        }
    }
    // A last line without a line end still counts; a CR alone at the very
    // end is taken as its line end.
    if (started)
        end_config_line(cfg, report, &line, value, len, note);
    return got == 0;
}

bool load_config(int fd, DoorConfig *cfg)
{
    return load_config_noting(fd, cfg, nullptr);
}

// cfg is untouched when the file cannot be opened, since it is set to its initial content only
// after that.
bool read_config(const char *dos, DoorConfig *cfg, char *host, size_t size)
{
    char own[HOST_PATH_SIZE];
    if (host == nullptr) {
        host = own;
        size = sizeof own;
    }
    int fd = open_dos_read(dos, host, size);
    if (fd < 0)
        return false;
    init_config(cfg);
    bool loaded = load_config(fd, cfg);
    // Saved over the close, so that the caller sees the errno of the read.
    int why = errno;
    (void)os_close(fd);  // only read from
    errno = why;
    return loaded;
}

// The len bytes at s without their leading zeros (one zero stays of "0").
static void skip_zeros(const char **s, size_t *len)
{
    while (*len > 1 && **s == '0') {
        (*s)++;
        (*len)--;
    }
}

bool is_digits(const char *s, size_t len)
{
    for (size_t i = 0; i < len; i++) {
        if (s[i] < '0' || s[i] > '9')
            return false;
    }
    return len > 0;
}

// Compares digits as text once the leading zeros are gone, so no length can overflow a number.
bool same_volume_number(const char *a, size_t alen, const char *b, size_t blen)
{
    if (!is_digits(a, alen) || !is_digits(b, blen))
        return false;
    skip_zeros(&a, &alen);
    skip_zeros(&b, &blen);
    return alen == blen && memcmp(a, b, alen) == 0;
}

bool is_authorized_dir(const DoorConfig *cfg, const char *vdir, long len)
{
    // The sign is tested before the cast, which would turn a negative length into a huge one. A
    // zero byte within len is refused, as strstr would stop at it and match only the part before.
    if (len < 0 || static_cast<size_t>(len) > VDIR_SIZE - 1 ||
        memchr(vdir, '\0', static_cast<size_t>(len)) != nullptr)
        return false;
    // strstr ignores len, so vdir must have its zero byte right after the len bytes. It matches a
    // run anywhere in AUTHDIRS, not whole words as is_open_volume does.
    return strstr(cfg->AUTHDIRS, vdir) != nullptr;
}

// The word points into the text with no zero byte after it. Only the blank separates words; a tab
// stays part of one.
bool next_authdirs_word(const char **p, const char **w, size_t *n)
{
    while (**p == ' ')
        (*p)++;
    if (**p == '\0')
        return false;
    *w = *p;
    while (**p != '\0' && **p != ' ')
        (*p)++;
    *n = static_cast<size_t>(*p - *w);
    return true;
}

bool is_open_volume(const DoorConfig *cfg, const char *vol, size_t len)
{
    const char *p = cfg->AUTHDIRS;
    const char *word;
    size_t n;
    while (next_authdirs_word(&p, &word, &n)) {
        // Words that are not all digits never match. With AUTHDIRS "1 012", volume 12 is open and
        // 2 is not.
        if (same_volume_number(word, n, vol, len))
            return true;
    }
    return false;
}
