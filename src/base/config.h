// SPDX-License-Identifier: BSD-2-Clause
// The door's settings: the configuration record, the table of the twelve
// lines that fill it, and the reader of the configuration file.
#ifndef VOLTRIEV_CONFIG_H
#define VOLTRIEV_CONFIG_H

#include <cstddef>

// Storage sizes of the settings, the terminating zero byte included.
constexpr size_t BBS_SIZE = 42;
constexpr size_t SYSOP_SIZE = 42;
constexpr size_t OUTPATH_SIZE = 40;
constexpr size_t INPATH_SIZE = 40;
constexpr size_t BATCH_SIZE = 42;
constexpr size_t SCREENS_SIZE = 42;
constexpr size_t AUTHDIRS_SIZE = 82;
constexpr size_t REDIRECT_SIZE = 4;
constexpr size_t REDIRFILE_SIZE = 82;
constexpr size_t MENUPATH_SIZE = 82;

// The settings of one run, filled once from the configuration file and
// only read afterwards. Every field is a zero-terminated string that fits
// its buffer.
struct DoorConfig {
    char BBS[BBS_SIZE];
    char SYSOP[SYSOP_SIZE];
    char OUTPATH[OUTPATH_SIZE];
    char INPATH[INPATH_SIZE];
    char BATCH[BATCH_SIZE];
    char SCREENS[SCREENS_SIZE];
    char AUTHDIRS[AUTHDIRS_SIZE];
    char REDIRECT[REDIRECT_SIZE];
    char REDIRFILE[REDIRFILE_SIZE];
    char MENUPATH[MENUPATH_SIZE];
};

// The number of lines that carry settings.
constexpr int CONFIG_LINES = 12;

// The line that sets SCREENS, and with it MENUPATH.
constexpr int SCREENS_LINE = 7;

// One setting: the line that fills it, its name, its initial content, and
// where its field stands in DoorConfig.
struct ConfigSetting {
    int line;
    const char *name;
    const char *initial;
    size_t offset;  // of the field in DoorConfig
    size_t size;    // of the field, the zero byte included
};

// The settings, in the order of their lines; lines 3, 8 and 9 set none.
constexpr int CONFIG_SETTING_COUNT = 9;
extern const ConfigSetting CONFIG_SETTINGS[CONFIG_SETTING_COUNT];

// MENUPATH: set from SCREENS, by no line of its own.
extern const ConfigSetting MENUPATH_SETTING;

// The field of setting s in cfg.
char *setting_field(DoorConfig *cfg, const ConfigSetting *s);
const char *setting_field(const DoorConfig *cfg, const ConfigSetting *s);

// The setting that line sets, or null.
const ConfigSetting *setting_of_line(int line);

// Sets every field of cfg to its initial content.
void init_config(DoorConfig *cfg);

// How each line of a configuration file was taken, for a sysop's check.
struct ConfigLineNote {
    size_t length;   // bytes of the value before its zero byte, uncut
    bool zero;       // a zero byte ended the value early
    bool crlf;       // the line ended with CR LF
    bool lf;         // the line ended with LF (CR LF included)
};

struct ConfigReport {
    long lines;                               // lines in the file
    ConfigLineNote line[CONFIG_LINES + 1];    // notes of lines 1 to 12
};

// Reads the open file fd from its current position to its end and sets
// the field of each of lines 1 to 12 that names one; MENUPATH follows
// line 7. A line ends at LF (a CR right before it is dropped) or at the end
// of the file; its value ends at its first zero byte and is cut to the
// field. Lines after the twelfth change nothing. Returns false when a read
// failed: the file was not read to its end, and the record must not be
// used. The caller opened fd and closes it.
bool load_config(int fd, DoorConfig *cfg);

// Reads the configuration file at DOS path dos into cfg, from its initial
// content, as the door does, leaving the host path tried in host (size
// bytes) when host is not null. False, with errno set, when it cannot be
// opened or read whole.
bool read_config(const char *dos, DoorConfig *cfg, char *host = nullptr, size_t size = 0);

// As load_config, and notes in report (when not null) how each line was
// taken.
bool load_config_noting(int fd, DoorConfig *cfg, ConfigReport *report);

// True when the len bytes at s are one or more decimal digits.
bool is_digits(const char *s, size_t len);

// True when a (alen bytes) and b (blen bytes) are both decimal digits and
// the same number: 007 is 7.
bool same_volume_number(const char *a, size_t alen, const char *b, size_t blen);

// Room for the menu's answer that names a volume directory, and its zero.
constexpr size_t VDIR_SIZE = 82;

// True when the len bytes of vdir occur together in AUTHDIRS, case told
// apart: the menu's answer that opens a listing. An answer that does not
// fit VDIR, or holds a zero byte, never does.
bool is_authorized_dir(const DoorConfig *cfg, const char *vdir, long len);

// The next blank-separated word of AUTHDIRS from *p on, in *w and *n,
// moving *p past it; false after the last.
bool next_authdirs_word(const char **p, const char **w, size_t *n);

// True when the len bytes at vol, decimal digits, name a volume open to
// requests: one of the blank-separated words of AUTHDIRS, compared as
// numbers (007 is 7; 12 does not open 1). Empty names none.
bool is_open_volume(const DoorConfig *cfg, const char *vol, size_t len);

#endif
