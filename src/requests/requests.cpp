// SPDX-License-Identifier: BSD-2-Clause
#include "requests.h"

#include "../base/console.h"
#include "../batch/restore_line.h"

#include <cstring>

AppendResult append_restore_command(const DoorConfig *cfg, const char *filename,
                                    const char *vol)
{
    char line[RESTORE_LINE_SIZE];

    size_t len = build_restore_line(cfg, filename, vol, line, sizeof line);
    return append_batch_line(cfg, line, len);
}

PhaseResult take_requests(const DoorConfig *cfg, long max_requests)
{
    char filename[FILENAME_SIZE];
    char vol[VOL_SIZE];
    char line[RESTORE_LINE_SIZE];
    long filed_count = 0;

    write_text("\n");
    for (;;) {
        if (max_requests > 0 && filed_count == max_requests) {
            write_text("\nThat is as many requests as one call may file: goodbye!\n");
            return PHASE_DONE;
        }
        write_text("\nPress RETURN on a blank line to exit.\n");
        write_text("\nEnter Filename: ");
        long name_len = read_input_line(filename, sizeof filename);
        if (name_len < 0)
            return PHASE_END_RUN;
        size_t held = static_cast<size_t>(name_len) < sizeof filename - 1
                          ? static_cast<size_t>(name_len)
                          : sizeof filename - 1;
        if (memchr(filename, '*', held) != nullptr ||
            memchr(filename, '?', held) != nullptr) {
            write_text("\nWildcard characters are not allowed!\n");
            return PHASE_END_RUN;
        }
        if (name_len > 0 &&
            (static_cast<size_t>(name_len) > sizeof filename - 1 ||
             !is_plain_name(filename, held))) {
            write_text("\nOnly plain file names are allowed!\n");
            return PHASE_END_RUN;
        }
        if (name_len == 0)
            return PHASE_DONE;

        write_text("\nEnter Volume Number: ");
        long vol_len = read_input_line(vol, sizeof vol);
        if (vol_len < 0)
            return PHASE_END_RUN;
        if (!is_volume_number(vol, static_cast<size_t>(vol_len))) {
            write_text("\nVolume number must be up to 3 digits!\n");
            return PHASE_END_RUN;
        }
        // A DOS shell cuts a longer line, and would restore something else.
        size_t len = build_restore_line(cfg, filename, vol, line, sizeof line);
        if (len - 2 > DOS_LINE_MAX) {
            write_text("\nFilename too long for the restore command!\n");
            return PHASE_END_RUN;
        }

        // The caller is told only of a request that is safe in the file.
        AppendResult filed = append_batch_line(cfg, line, len);
        if (filed == APPEND_STOPPED)
            return PHASE_END_RUN;
        if (filed == APPEND_FAILED) {
            write_text("\nYour request could not be filed. Please notify Sysop!\n");
            return PHASE_END_RUN;
        }
        write_text("\nFilename: ");
        write_text(filename);
        write_text(" \n    From: Volume #");
        write_text(vol);
        write_text("            will be restored.\n");
        filed_count++;
        if (vol_len == 0)
            return PHASE_DONE;
    }
}
