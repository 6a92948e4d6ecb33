// SPDX-License-Identifier: BSD-2-Clause
#include "browser.h"

#include "../base/console.h"
#include "../base/hostpath.h"
#include "../base/text.h"
#include "find.h"
#include "pager.h"

#include <cerrno>
#include <cstring>
#include "../platform/platform.h"

// Each pass of the loop pages the menu, then takes one answer. A search, a refused directory, a
// listing that will not open and a listing shown to its end all lead back to the menu.
PhaseResult browse_volumes(const DoorConfig *cfg, RequestLog *log, bool find,
                           const VolumeGate *gate)
{
    char host[HOST_PATH_SIZE];
    char vdir[VDIR_SIZE];
    char vdirfile[VDIRFILE_SIZE];
    for (;;) {
        // Opened anew on each pass, so the menu is paged from its start every time.
        int fd = open_dos_read(cfg->MENUPATH);
        if (fd < 0)
            return PHASE_DONE;
        PhaseResult result = page_screen_file(fd);
        (void)os_close(fd);  // only read from
        // A Q at a pause in the menu comes back as PHASE_DONE, so the prompt still follows; only
        // the end of input or a caller who is gone leaves here.
        if (result == PHASE_END_RUN)
            return result;
        write_text("\n");
        write_text(find ? "\n Enter Directory to view, /NAME to find a file, or RETURN to continue: "
                        : "\n Enter Directory to view or RETURN to continue: ");
        long len = read_input_line(vdir, sizeof vdir);
        if (len < 0)
            return PHASE_END_RUN;
        if (len == 0)
            return PHASE_DONE;
        if (find && vdir[0] == '/') {
            // Longer than the buffer: too long a term either way.
            size_t term_len = static_cast<size_t>(len) < sizeof vdir ? static_cast<size_t>(len) - 1
                                                                    : sizeof vdir;
            // The slash is not part of the term: /GAME has len 5 and passes the 4 bytes GAME.
            if (find_in_listings(cfg, vdir + 1, term_len, log, gate) == PHASE_END_RUN)
                return PHASE_END_RUN;
            continue;
        }
        // Only builds the name; nothing is opened until both checks below have passed.
        build_listing_path(cfg, vdir, vdirfile, sizeof vdirfile);
        if (!is_authorized_dir(cfg, vdir, len)) {
            write_text("\nDirectory not authorized!\n\n");
            continue;
        }
        // A volume his level does not reach stays closed here too.
        if (!gate_open(gate, vdir, static_cast<size_t>(len))) {
            write_text("\nVolume #");
            write_text(vdir);
            write_text(" is not open to you.\n");
            continue;
        }
        fd = open_dos_read(vdirfile, host, sizeof host);
        if (fd < 0) {
            // Noted before the messages to the caller, whose output could change errno. The sysop
            // gets the host path, the caller the DOS path.
            if (log != nullptr)
                (void)sysop_note(log, "cannot open a listing", host,
                                 open_error_text(errno));
            write_text("\n\nFailed to open menu file, ");
            write_text(vdirfile);
            write_text("\nPlease notify Sysop!\n\n");
            continue;
        }
        write_text("\n");
        result = page_screen_file(fd);
        (void)os_close(fd);  // only read from
        if (result == PHASE_END_RUN)
            return result;
        write_text("\n");
        if (!pause_for_return())
            return PHASE_END_RUN;
    }
}
