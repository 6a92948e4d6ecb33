#include "door.h"

#include "config.h"
#include "console.h"
#include "hostpath.h"
#include "../browser/browser.h"
#include "../requests/requests.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

int run_door(int argc, char **argv)
{
    DoorConfig cfg;

    // A caller who drops the line must not end the door by a signal.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    // A closed standard descriptor would be reused by the next file opened,
    // and the caller's input read from it.
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd)
            return 0;
    }
    console_init(0, 1);

    write_text("VOLTRIEV 1.00  tape volume restore requests \n");
    if (argc < 2) {
        write_text("Usage: VOLTRIEV <filename>\n");
        write_text("\nFilename must include path and point to the config "
                   "file.\n");
        flush_output();
        return 0;
    }

    int fd = open_dos_read(argv[1]);
    if (fd < 0) {
        write_text("failed to open config file, ");
        write_text(argv[1]);
        write_text("\n");
        flush_output();
        return 0;
    }
    init_config(&cfg);
    load_config(fd, &cfg);
    close(fd);

    if (browse_volumes(&cfg) == PHASE_DONE)
        take_requests(&cfg);
    flush_output();
    return 0;
}
