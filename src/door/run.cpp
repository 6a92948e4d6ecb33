#include "door.h"

#include "../base/config.h"
#include "../base/console.h"
#include "dropfile.h"
#include "../base/hostpath.h"
#include "../browser/browser.h"
#include "../platform/platform.h"
#include "../requests/requests.h"

// Tells the caller that the configuration named path cannot be used.
static int config_failed(const char *path)
{
    write_text("failed to open config file, ");
    write_text(path);
    write_text("\n");
    flush_output();
    return 0;
}

int run_door(int argc, char **argv)
{
    DoorConfig cfg;

    // Without a safe start no caller can be served: nothing is written,
    // since the standard descriptors themselves may be what failed.
    if (!os_start_process())
        return 0;
    // A board may hand over the caller's socket in a DOOR32.SYS drop file,
    // named by the second argument; anything else keeps standard I/O.
    int line = argc >= 3 && is_door32_name(argv[2]) ? door32_socket(argv[2]) : -1;
    if (line >= 0) {
        console_init(line, line);
        console_use_telnet();
    } else {
        console_init(0, 1);
    }

    write_text("VOLTRIEV 1.00  tape volume restore requests \n");
    if (argc < 2) {
        write_text("Usage: VOLTRIEV <filename>\n");
        write_text("\nFilename must include path and point to the config "
                   "file.\n");
        flush_output();
        return 0;
    }

    int fd = open_dos_read(argv[1]);
    if (fd < 0)
        return config_failed(argv[1]);
    init_config(&cfg);
    bool loaded = load_config(fd, &cfg);
    // Only read from: a failed close loses nothing.
    (void)os_close(fd);
    if (!loaded)
        return config_failed(argv[1]);

    if (browse_volumes(&cfg) == PHASE_DONE)
        take_requests(&cfg);
    flush_output();
    return 0;
}
