#include "config.h"

#include "../platform/platform.h"

#include <cstring>

// Bytes read from the configuration file at a time.
constexpr size_t CONFIG_BLOCK_SIZE = 4096;

// The largest value any field takes, the zero byte included.
constexpr size_t CONFIG_VALUE_SIZE = AUTHDIRS_SIZE;

static_assert(CONFIG_VALUE_SIZE >= REDIRFILE_SIZE);
static_assert(CONFIG_VALUE_SIZE >= BBS_SIZE);

void init_config(DoorConfig *cfg)
{
    copy_text(cfg->BBS, sizeof cfg->BBS, "BBS", 3);
    copy_text(cfg->SYSOP, sizeof cfg->SYSOP, "SYSOP", 5);
    copy_text(cfg->OUTPATH, sizeof cfg->OUTPATH, "OUTPATH", 7);
    copy_text(cfg->INPATH, sizeof cfg->INPATH, "INPATH", 6);
    copy_text(cfg->BATCH, sizeof cfg->BATCH, "BATCH", 5);
    copy_text(cfg->SCREENS, sizeof cfg->SCREENS, "SCREENS", 7);
    copy_text(cfg->AUTHDIRS, sizeof cfg->AUTHDIRS, "1", 1);
    copy_text(cfg->REDIRECT, sizeof cfg->REDIRECT, "Y", 1);
    copy_text(cfg->REDIRFILE, sizeof cfg->REDIRFILE, "X", 1);
    copy_text(cfg->MENUPATH, sizeof cfg->MENUPATH, "MENUPATH", 8);
}

// Sets the field that line number line names to the len bytes of value.
static void apply_config_line(DoorConfig *cfg, int line, const char *value,
                              size_t len)
{
    switch (line) {
    case 1:
        copy_text(cfg->BBS, sizeof cfg->BBS, value, len);
        break;
    case 2:
        copy_text(cfg->SYSOP, sizeof cfg->SYSOP, value, len);
        break;
    case 4:
        copy_text(cfg->OUTPATH, sizeof cfg->OUTPATH, value, len);
        break;
    case 5:
        copy_text(cfg->INPATH, sizeof cfg->INPATH, value, len);
        break;
    case 6:
        copy_text(cfg->BATCH, sizeof cfg->BATCH, value, len);
        break;
    case 7:
        copy_text(cfg->SCREENS, sizeof cfg->SCREENS, value, len);
        copy_text(cfg->MENUPATH, sizeof cfg->MENUPATH, cfg->SCREENS,
                  strlen(cfg->SCREENS));
        append_text(cfg->MENUPATH, sizeof cfg->MENUPATH, "\\TAPEMENU.BBS");
        break;
    case 10:
        copy_text(cfg->AUTHDIRS, sizeof cfg->AUTHDIRS, value, len);
        break;
    case 11:
        copy_text(cfg->REDIRECT, sizeof cfg->REDIRECT, value, len);
        break;
    case 12:
        copy_text(cfg->REDIRFILE, sizeof cfg->REDIRFILE, value, len);
        break;
    default:
        break;
    }
}

// Ends the line just read: sets its field and notes how it was taken.
static void end_config_line(DoorConfig *cfg, ConfigReport *report, long *line,
                            const char *value, size_t len, ConfigLineNote note)
{
    ++*line;
    if (*line <= CONFIG_LINES) {
        apply_config_line(cfg, static_cast<int>(*line), value, len);
        if (report != nullptr)
            report->line[*line] = note;
    }
    if (report != nullptr)
        report->lines = *line;
}

bool load_config_noting(int fd, DoorConfig *cfg, ConfigReport *report)
{
    char block[CONFIG_BLOCK_SIZE];
    char value[CONFIG_VALUE_SIZE];
    size_t len = 0;         // bytes kept of the current line's value
    bool started = false;   // the current line has at least one byte
    bool pending_cr = false;
    ConfigLineNote note = {0, false, false, false};
    long line = 0;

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
                    note.length++;
                    if (len < sizeof value - 1)
                        value[len++] = '\r';
                }
            }
            if (c == '\r') {
                pending_cr = true;
                continue;
            }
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
