// SPDX-License-Identifier: BSD-2-Clause
#include "check.h"

#include "../base/access.h"
#include "../base/config.h"
#include "../base/hostpath.h"
#include "../listing/listing.h"
#include "../base/options.h"
#include "../base/shared_fs.h"
#include "../base/text.h"
#include "../platform/platform.h"
#include "../batch/batch_file.h"
#include "../batch/withdraw.h"
#include "../base/restore_line.h"
#include "../batch/run_paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Names a problem, and counts it in *attention.
void problem(int *attention, const char *text)
{
    // Each call adds one to the count that check_config turns into the closing line and the exit
    // status, so anything reported here keeps the run from ending with CHECK_CLEAN.
    printf("        ! %s\n", text);
    (*attention)++;
}

// A remark that needs no action.
void note(const char *text)
{
    // The indent is as wide as the one problem() prints with its "! ", so both line up. The count
    // is left alone: a report that holds only notes still ends with "Nothing needs attention."
    printf("          %s\n", text);
}

// Prints a value in quotes, control and other unprintable bytes as \xNN so
// that a binary file cannot drive the sysop's terminal.
void print_value(const char *value)
{
    // An escaped byte takes up to four characters (\xNN), so a full AUTHDIRS of unprintable bytes
    // still fits with its final zero. A field larger than AUTHDIRS would need a larger buffer
    // here.
    char shown[4 * AUTHDIRS_SIZE];
    escape_text(shown, sizeof shown, value, strlen(value));
    printf("\"%s\"\n", shown);
}

// Names what is wrong with line number line, which sets s (or nothing
// when s is null, and then can only lack its CR LF).
void print_line_notes(int *attention, const ConfigReport &report, int line, const ConfigSetting *s)
{
    char text[160];

    // The caller goes on to CONFIG_LINES even when the file is shorter. The report has no entry
    // for such a line, so this must return before report.line is indexed. A missing line that sets
    // nothing is not a problem.
    if (line > report.lines) {
        if (s != nullptr)
            problem(attention, "not in the file: keeps its initial content");
        return;
    }
    const ConfigLineNote &n = report.line[line];
    // The size of a setting counts its final zero. With a size of 9 a line of 8 characters is kept
    // whole, and one of 9 is reported as "cut to 8 characters (the line holds 9)".
    if (s != nullptr && n.length > s->size - 1) {
        snprintf(text, sizeof text, "cut to %zu characters (the line holds %zu)",
                 s->size - 1, n.length);
        problem(attention, text);
    }
    if (s != nullptr && n.zero)
        problem(attention, "a zero byte ends the value; the rest of the line is ignored");
    // LF alone is said once for the file (check_lines).
    if (!n.crlf && !n.lf)
        problem(attention, "has no line end");
}

// Names the values that the restore line or the door would take otherwise
// than a sysop may mean.
void check_values(int *attention, const DoorConfig &cfg)
{
    // The lengths are tested before the last character is looked at, because for an empty value
    // the index length - 1 would wrap around to a huge number.
    size_t out = strlen(cfg.OUTPATH);
    size_t in = strlen(cfg.INPATH);
    if (out > 0 && cfg.OUTPATH[out - 1] == '\\')
        problem(attention, "OUTPATH ends with a backslash: the restore line adds one, giving two");
    if (in > 0 && (cfg.INPATH[0] == '\\' || cfg.INPATH[in - 1] == '\\'))
        problem(attention,
                "INPATH starts or ends with a backslash: the restore line adds one on each "
                "side, giving two");
    // One upper-case Y anywhere in the field is enough, so "yY" raises nothing while "yes" is
    // named.
    if (strchr(cfg.REDIRECT, 'Y') == nullptr && strchr(cfg.REDIRECT, 'y') != nullptr)
        problem(attention, "REDIRECT holds a lower-case y only: only an upper-case Y turns the "
                "redirection on");
    if (strchr(cfg.REDIRECT, 'Y') != nullptr && cfg.REDIRFILE[0] == '\0')
        problem(attention,
                "REDIRECT is on but REDIRFILE is empty: every restore line ends in a bare >, "
                "which DOS refuses");
    // Each conflict counts as a problem of its own. The settings are compared with
    // DEFAULT_TAPE_FOLDER because this tool takes no option that names another tape folder.
    for (const std::string &conflict : run_setting_conflicts(&cfg, DEFAULT_TAPE_FOLDER))
        problem(attention, (conflict + "; voltriev-run refuses to run").c_str());
}

// Works in two passes: the first prints every configuration line with its value and its own notes,
// the second only gathers the lines ended by LF alone, so that a file written on Unix gets one
// remark instead of one per line.
void check_lines(int *attention, const DoorConfig &cfg, const ConfigReport &report)
{
    printf("Settings, as the door reads them\n");
    printf("  line  field       value\n");
    for (int line = 1; line <= CONFIG_LINES; line++) {
        const ConfigSetting *s = setting_of_line(line);
        if (s == nullptr) {
            printf("  %4d  (not used)\n", line);
        } else {
            printf("  %4d  %-10s  ", line, s->name);
            // The value comes from the loaded configuration, not from the raw line, so it already
            // shows any cut; print_line_notes then explains the difference below it.
            print_value(setting_field(&cfg, s));
        }
        print_line_notes(attention, report, line, s);
    }
    std::string lf_alone;
    int lf_count = 0;
    int ended = 0;
    // Both limits matter: a short file has no entries past report.lines, and in a long one the
    // lines after CONFIG_LINES set nothing.
    for (int line = 1; line <= CONFIG_LINES && line <= report.lines; line++) {
        const ConfigLineNote &n = report.line[line];
        // Counts lines with either kind of end. A last line without one is left out, so a file
        // with LF on 11 lines and nothing after the 12th has 11 of 11 and still gets the short
        // remark for the whole file.
        ended += n.crlf || n.lf;
        if (!n.crlf && n.lf) {
            lf_alone += (lf_alone.empty() ? "" : ", ") + std::to_string(line);
            lf_count++;
        }
    }
    if (lf_count > 0 && lf_count == ended)
        note("the lines end with LF alone, not CR LF; the door takes them the same");
    else if (lf_count > 0)
        note(("line" + std::string(lf_count == 1 ? " " : "s ") + lf_alone +
              (lf_count == 1 ? " ends" : " end") +
              " with LF alone, not CR LF; the door takes them the same")
                 .c_str());
    printf("        %-10s  ", "MENUPATH");
    print_value(cfg.MENUPATH);
    if (report.lines > CONFIG_LINES)
        printf("        lines 13 to %ld are ignored\n", report.lines);
    printf("\n");
}

// The host path of a DOS path, or the DOS path itself when it is too long.
std::string host_of(const char *dos)
{
    char host[HOST_PATH_SIZE];
    // On failure the DOS text stands in for the host path, so the report still has something to
    // print and the later calls on it simply test that name.
    if (!resolve_dos_path(dos, host, sizeof host))
        return dos;
    return host;
}

// Why host cannot be used, after a call that failed with errno: the
// error, and the owner and mode of what stands there.
std::string why_not(const std::string &host)
{
    // Taken before anything else, since the calls below may overwrite errno. It is put back at the
    // end, so the caller still finds the error it came with.
    int err = errno;
    OsFileInfo st;
    std::string text = open_error_text(err);
    // The owner and mode are added only when the path can be examined; for a path that does not
    // exist the text is the error alone.
    if (os_stat(host.c_str(), &st)) {
        char owner[OS_NAME_SIZE];
        char group[OS_NAME_SIZE];
        char line[2 * OS_NAME_SIZE + 64];
        // An owner or group without a name on this host, as after a copy from another machine, is
        // shown by its number instead.
        if (!os_user_name(st.owner, owner, sizeof owner))
            snprintf(owner, sizeof owner, "%lu", st.owner);
        if (!os_group_name(st.group, group, sizeof group))
            snprintf(group, sizeof group, "%lu", st.group);
        snprintf(line, sizeof line, "; owner %s, group %s, mode %04o", owner, group, st.mode);
        text += line;
    }
    errno = err;
    return text;
}

// Names a display file reached through a symbolic link: the door follows
// it, since the screens are the sysop's.
void note_link(const std::string &host)
{
    OsFileInfo st;
    // os_lstat is needed here because it describes the link itself; os_stat would describe the
    // file the link leads to.
    if (os_lstat(host.c_str(), &st) && st.symlink)
        note("is a symbolic link; the door follows it");
}

// Names what the batch file's bytes hold that needs attention: a last line
// cut short, which the next request labels, or one without its line end.
// The folder that holds the file at host.
std::string folder_of_file(const std::string &host)
{
    char dir[HOST_PATH_SIZE];
    folder_of(host.c_str(), dir, sizeof dir);
    return dir;
}

// Names the file system of folder (where a shared file of the board
// lives) and what the guide asks of it; marked ! where the lock or the
// caches are known not to hold across machines.
void check_file_system(int *attention, const std::string &folder)
{
    FsJudgement j;
    if (!judge_file_system(folder.c_str(), &j))
        return;  // the folder's own line says what is wrong with it
    // Indexed by j.info.kind, so the order of these names must match the order of that
    // enumeration, and a kind added there needs a name here.
    const char *kinds[] = {"an unknown file system", "a disk of this machine", "NFS",
                           "SMB/CIFS", "FUSE"};
    std::string on = std::string("on ") + kinds[j.info.kind];
    if (j.info.type[0] != '\0')
        on += std::string(" (") + j.info.type + ", mounted on " + j.info.dir + ")";
    printf("              %s\n", on.c_str());
    // The judgement's text is a counted problem or a plain remark depending on j.attention; an
    // empty text in the second case prints nothing more.
    if (j.attention)
        problem(attention, j.why);
    else if (j.why[0] != '\0')
        note(j.why);
}

// Reads the whole batch file and looks for a piece after the last line end. It reports nothing
// about a file it cannot open, examine or read in full, and it changes nothing in the file.
void check_batch_tail(int *attention, const DoorConfig &cfg, const std::string &host)
{
    int fd = os_open_read(host.c_str(), false);
    if (fd < 0)
        return;  // named above
    OsFileInfo st;
    std::string bytes;
    bool ok = os_fstat(fd, &st);
    if (ok) {
        bytes.resize(static_cast<size_t>(st.size));
        // Fewer bytes than the size just taken, for instance because the file shrank meanwhile,
        // count as a failure, so no conclusion is drawn from a partly filled buffer.
        ok = os_pread(fd, bytes.data(), bytes.size(), 0) == static_cast<long>(bytes.size());
    }
    (void)os_close(fd);  // only read from
    if (!ok)
        return;
    size_t end = batch_data_end(bytes.data(), bytes.size());
    size_t tail = batch_tail_start(bytes.data(), end);
    // tail is where the unfinished last line starts, and equal values mean there is none. For the
    // four bytes A CR LF B the tail is 3 and the end 4, leaving B as the unfinished line.
    if (tail == end)
        return;
    // Only a piece that could be the start of a restore line under this configuration is a
    // problem, as a request would be lost with it; other text merely gets its line end later.
    if (is_torn_restore_line(&cfg, bytes.data() + tail, end - tail))
        problem(attention,
                "its last line has no line end and may be a restore line cut short: the next "
                "request makes it a label, and voltriev-queue never runs it");
    else
        note("its last line has no line end; the door puts CR LF after it first");
}

void check_paths(int *attention, const DoorConfig &cfg)
{
    OsFileInfo st;

    printf("Paths on this host\n");
    std::string menu = host_of(cfg.MENUPATH);
    printf("  %-10s  %s\n              -> %s\n", "MENUPATH", cfg.MENUPATH, menu.c_str());
    // The menu is really opened instead of only examined, so missing rights show up as well as a
    // missing file.
    int fd = open_dos_read(cfg.MENUPATH);
    note_link(menu);
    if (fd >= 0) {
        printf("              can be read\n");
        (void)os_close(fd);  // only read from
    } else {
        problem(attention, ("the menu cannot be opened (" + why_not(menu) +
                 "): callers go straight to the requests").c_str());
    }

    std::string screens = host_of(cfg.SCREENS);
    printf("  %-10s  %s\n              -> %s\n", "SCREENS", cfg.SCREENS, screens.c_str());
    // os_stat follows links, so a symbolic link that leads to a directory is accepted here, unlike
    // one at BATCH.
    if (os_stat(screens.c_str(), &st) && st.directory)
        printf("              a directory\n");
    else
        problem(attention, "not a directory on this host: no menu and no listing can be shown");

    std::string batch = host_of(cfg.BATCH);
    printf("  %-10s  %s\n              -> %s\n", "BATCH", cfg.BATCH, batch.c_str());
    // The link test has to come first. The os_stat in the next branch would follow the link and
    // judge its target, and a link that leads nowhere would pass for a batch file that does not
    // exist yet.
    if (os_lstat(batch.c_str(), &st) && st.symlink) {
        problem(attention, "is a symbolic link: the door never files through one, so every request "
                "would be refused; put the batch file itself there");
    } else if (os_stat(batch.c_str(), &st)) {
        // Stands apart from the chain below, so a file with several names is reported for that and
        // still tested for its rights.
        if (st.regular && st.links > 1) {
            char text[160];
            snprintf(text, sizeof text,
                     "has %lu names (hard links): requests filed under one name show under "
                     "the others; a take cut short may have left it so",
                     st.links);
            problem(attention, text);
        }
        // The order picks the most telling message: a directory is also not a regular file, so it
        // is asked about first, and a file that cannot be written matters more than one that
        // cannot be read.
        if (st.directory)
            problem(attention, "is a directory: every request would be lost");
        else if (!st.regular)
            problem(attention, "is not a regular file: every request would be lost");
        else if (!os_may(batch.c_str(), OS_MAY_WRITE))
            problem(attention, ("cannot be appended to (" + why_not(batch) +
                     "): every request would be lost").c_str());
        else if (!os_may(batch.c_str(), OS_MAY_READ))
            problem(attention, ("can be appended to but not read (" + why_not(batch) +
                     "): the door cannot see a Ctrl-Z at its end, and puts CR LF before "
                     "every line").c_str());
        else
            printf("              exists and can be appended to\n");
        check_file_system(attention, folder_of_file(batch));
        // Limited to regular files, since the tail check relies on the file's size, and opening
        // something like a named pipe for reading could wait for a writer.
        if (st.regular)
            check_batch_tail(attention, cfg, batch);
        char fresh[HOST_PATH_SIZE];
        // A null result means nothing was left behind. Otherwise the result is the wording of the
        // problem, and fresh holds the name that is put before it.
        const char *left = withdrawal_leftover(batch.c_str(), fresh);
        if (left != nullptr)
            problem(attention, (std::string(fresh) + " " + left).c_str());
    } else {
        // With no batch file to test, its folder decides: it must be a directory in which a new
        // file can be made, which takes the right to write and the right to enter.
        std::string folder = folder_of_file(batch);
        if (!os_stat(folder.c_str(), &st) || !st.directory)
            problem(attention, ("its folder " + folder + " does not exist (" + why_not(folder) +
                     "): every request would be lost").c_str());
        else if (!os_may(folder.c_str(), OS_MAY_WRITE | OS_MAY_ENTER))
            problem(attention,
                    ("cannot be created in its folder " + folder + " (" + why_not(folder) +
                     "): every request would be lost").c_str());
        else
            printf("              does not exist yet; the first request creates it in %s\n",
                   folder.c_str());
        check_file_system(attention, folder);
    }
    printf("\n");
}

// The words of AUTHDIRS, as the door splits them.
std::vector<std::string> authdirs_words(const char *authdirs)
{
    std::vector<std::string> words;
    const char *p = authdirs;
    const char *w;
    size_t n;
    // w points into authdirs and the word there has no final zero, so exactly n bytes are copied.
    while (next_authdirs_word(&p, &w, &n))
        words.emplace_back(w, n);
    return words;
}

// Keeps the directory entry name when it looks like a listing.
bool take_listing_name(const char *entry, void *ctx)
{
    std::string name = entry;
    // Nine is the length of FILES plus .BBS, so the shortest name kept is FILES.BBS itself. The
    // length test also keeps size - 4 from wrapping around for a very short name.
    if (name.size() >= 9 && same_dos_name(name.substr(0, 5).c_str(), "FILES", 5) &&
        same_dos_name(name.substr(name.size() - 4).c_str(), ".BBS", 4))
        static_cast<std::vector<std::string> *>(ctx)->push_back(name);
    return false;
}

// Compares in both directions: first each listing found in SCREENS is tested against AUTHDIRS,
// then each word of AUTHDIRS is tested for a listing. A file nobody can open and a word that opens
// nothing both come to light.
void check_listings(int *attention, const DoorConfig &cfg)
{
    printf("Listings in SCREENS and what opens them\n");
    std::vector<std::string> words = authdirs_words(cfg.AUTHDIRS);
    std::vector<std::string> names;
    // A folder that cannot be read has been named above.
    (void)os_scan_dir(host_of(cfg.SCREENS).c_str(), take_listing_name, &names);
    // A directory scan gives names in no fixed order; sorting makes two reports on the same folder
    // comparable.
    std::sort(names.begin(), names.end());
    if (names.empty())
        printf("  none found\n");
    for (const std::string &name : names) {
        // Drops the five characters of FILES and the four of .BBS: FILES12.BBS has 11 characters,
        // so 11 - 9 = 2 are taken from position 5, giving "12".
        std::string answer = name.substr(5, name.size() - 9);
        printf("  %-22s answer %-14s ", name.c_str(), ("\"" + answer + "\"").c_str());
        if (answer.size() > LISTING_NAME_CHARS) {
            printf("\n");
            problem(attention, "no answer opens it: the door names a listing after 13 characters");
            continue;
        }
        // Asks the same question as for a caller's answer. A refused listing is not counted as a
        // problem, since leaving it out of AUTHDIRS may be intended.
        if (!is_authorized_dir(&cfg, answer.c_str(), static_cast<long>(answer.size()))) {
            printf("not in AUTHDIRS: callers are refused\n");
            continue;
        }
        std::string host = host_of(cfg.SCREENS) + "/" + name;
        int fd = os_open_read(host.c_str());
        OsFileInfo st;
        // Remembered now but told only for a listing that opens under a whole word, after its
        // result line has been printed.
        bool linked = os_lstat(host.c_str(), &st) && st.symlink;
        if (fd < 0) {
            printf("opened by AUTHDIRS\n");
            problem(attention,
                    ("cannot be read (" + why_not(host) + "): callers are told to notify "
                     "the sysop").c_str());
            continue;
        }
        (void)os_close(fd);  // only read from
        // is_authorized_dir also accepts an answer that is only part of a word. With AUTHDIRS
        // holding 123, the listing FILES12.BBS is opened by the answer 12 although no word says
        // 12; such listings fall through to the problem below.
        if (std::find(words.begin(), words.end(), answer) != words.end()) {
            printf("opened by AUTHDIRS\n");
            if (linked)
                note_link(host);
            continue;
        }
        printf("opened\n");
        char text[200];
        // The message quotes all of AUTHDIRS; snprintf cuts it when it does not fit in the 200
        // bytes.
        snprintf(text, sizeof text,
                 "opened only as part of a longer word of AUTHDIRS (\"%s\")", cfg.AUTHDIRS);
        problem(attention, text);
    }
    for (const std::string &word : words) {
        char listing[VDIRFILE_SIZE];
        build_listing_path(&cfg, word.c_str(), listing, sizeof listing);
        // Goes from the word to the file through build_listing_path, not through the names scanned
        // above, so the path tested is the one built from the configuration.
        int fd = open_dos_read(listing);
        if (fd >= 0) {
            (void)os_close(fd);  // only read from
            continue;
        }
        char text[200];
        snprintf(text, sizeof text, "AUTHDIRS word \"%s\" has no listing %s", word.c_str(),
                 listing);
        problem(attention, text);
    }
    printf("\n");
}

// Builds one sample line and measures it, so that the room left for a file name follows from the
// real line builder and not from a second copy of its format.
void check_restore_line(int *attention, const DoorConfig &cfg)
{
    static const char SAMPLE_NAME[] = "GAME.ZIP";
    static const char SAMPLE_VOL[] = "1";
    constexpr size_t CRLF_LEN = 2;
    char line[RESTORE_LINE_SIZE];
    size_t len = build_restore_line(&cfg, SAMPLE_NAME, SAMPLE_VOL, line, sizeof line);
    // The CR LF at the end of the built line is left out of the print, so that only the report's
    // own line end reaches the terminal.
    printf("A request for %s on volume %s appends\n  %.*s\n", SAMPLE_NAME, SAMPLE_VOL,
           static_cast<int>(len - CRLF_LEN), line);
    // What the line holds besides the name, with the longest volume number.
    size_t fixed = len - CRLF_LEN - (sizeof SAMPLE_NAME - 1) - (sizeof SAMPLE_VOL - 1) +
                   (VOL_SIZE - 1);
    // Worked through: a sample line of 62 bytes less CR LF (2), GAME.ZIP (8) and the volume 1 (1),
    // plus 3 for a volume such as 999, gives a fixed part of 54. Adding 12 for the longest 8.3
    // name makes 66, well within 127.
    constexpr size_t DOS_SHORT_NAME = 8 + 1 + 3;  // NAME.EXT at its longest
    if (fixed + DOS_SHORT_NAME > DOS_LINE_MAX) {
        problem(attention,
                "even a DOS 8.3 name (12 characters) on volume 999 makes the line longer "
                "than the 127 characters a DOS shell reads");
    } else {
        // The test above guarantees that the subtraction cannot wrap around. With a fixed part of
        // 54 there is room for 127 - 54 = 73 characters, unless FILENAME_SIZE sets a lower limit.
        size_t longest = std::min(DOS_LINE_MAX - fixed, FILENAME_SIZE - 1);
        printf("  names of up to %zu characters fit, with any volume number\n", longest);
    }
    printf("\n");
}

// Which volumes callers may ask for: with only_open (the door's
// --only-open-volumes), the number words of AUTHDIRS; otherwise every one.
void check_open_volumes(int *attention, const DoorConfig &cfg, bool only_open)
{
    printf("Volumes open to requests\n");
    // Without the option there is nothing to judge, so this section then never adds a problem.
    if (!only_open) {
        printf("  every volume number (and none): AUTHDIRS limits only which listings may be "
               "read; the door's --only-open-volumes limits requests to it\n\n");
        return;
    }
    std::string open;
    for (const std::string &word : authdirs_words(cfg.AUTHDIRS)) {
        // The digit test leaves out words such as GAMES, which may open a listing but are no
        // volume number; what remains must also pass is_open_volume.
        if (word.find_first_not_of("0123456789") == std::string::npos && word.size() < 64 &&
            is_open_volume(&cfg, word.c_str(), word.size()))
            open += (open.empty() ? "" : " ") + word;
    }
    if (open.empty())
        problem(attention, "no word of AUTHDIRS is a volume number: every request is refused");
    else
        printf("  %s (compared as numbers: 007 is 7)\n", open.c_str());
    printf("\n");
}

// What a search finds to search: per open volume, whether its listing
// exists and how many lines it holds.
void check_searched_volumes(int *attention, const DoorConfig &cfg, bool only_listed)
{
    printf("Listings searched by --find%s\n", only_listed ? " (requests only for what they list)" : "");
    int searched = 0;
    // The words as the door's search takes them.
    const char *p = cfg.AUTHDIRS;
    const char *w;
    size_t n;
    while (next_authdirs_word(&p, &w, &n)) {
        std::string word(w, n);
        // The word is handed over as pointer and length, straight from AUTHDIRS; the string made
        // from it serves only the printed lines.
        int fd = open_listing(&cfg, w, n);
        if (fd < 0) {
            printf("  volume %s: no listing, not searched\n", word.c_str());
            continue;
        }
        long long lines = 0;
        // Starts as true so that an empty listing counts 0 lines. It is set anew for every block,
        // so the last block decides: "a LF b" has one LF and no end after b, which makes 2 lines.
        bool last_ended = true;
        char buf[65536];
        long got;
        while ((got = os_read_file(fd, buf, sizeof buf)) > 0) {
            for (long i = 0; i < got; i++)
                lines += buf[i] == '\n';
            last_ended = buf[got - 1] == '\n';
        }
        if (!last_ended)
            lines++;
        (void)os_close(fd);  // only read from
        printf("  volume %s: %lld line%s\n", word.c_str(), lines, lines == 1 ? "" : "s");
        // Counts listings that could be opened, even empty ones; the problem below is meant for
        // the case where not one was.
        searched++;
    }
    if (searched == 0)
        problem(attention, only_listed ? "no open volume has a listing: a search finds nothing, "
                                         "and every request is refused"
                                       : "no open volume has a listing: a search finds nothing");
    printf("\n");
}

// Lists the access rules of the file at path, one line each, and flags
// every line that is no rule; a file that cannot be read, too.
void check_access(int *attention, const char *path)
{
    printf("Access rules %s\n", path);
    std::string text;
    int fd = os_open_read(path);
    if (fd < 0) {
        problem(attention, (std::string("cannot read it: ") + open_error_text(errno)).c_str());
        printf("\n");
        return;
    }
    char buf[8192];
    long got;
    // The whole file is gathered before any line is looked at, because a line may be split between
    // two reads.
    while ((got = os_read_file(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(got));
    // Kept before the close, which may change errno; it is used only when the last read failed.
    int why = errno;
    (void)os_close(fd);  // only read from
    if (got < 0) {
        problem(attention, (std::string("cannot read it: ") + strerror(why)).c_str());
        printf("\n");
        return;
    }
    // The length is only reported; the rules are still listed after it, so that one run names the
    // bad lines too.
    if (text.size() > ACCESS_FILE_MAX)
        problem(attention, "longer than 64 KB: the door refuses it");
    AccessRules rules;
    clear_access(&rules);
    long line = 0;
    int found = 0;
    // line counts from 0 and is printed plus one. It goes up for every line, also for those that
    // print nothing, so the numbers match what an editor shows.
    for (size_t at = 0; at < text.size(); line++) {
        size_t end = text.find('\n', at);
        // Handles a last line without LF: in "a LF b" the second line ends at 3, the size, and the
        // next start of 4 stops the loop. A final LF makes no extra empty line.
        if (end == std::string::npos)
            end = text.size();
        char said[ACCESS_WHY_SIZE];
        AccessLine kind = add_access_line(&rules, text.data() + at, end - at, said);
        char shown[160];
        // A line that is neither bad nor a rule is passed over in silence.
        if (kind == ACCESS_LINE_BAD) {
            snprintf(shown, sizeof shown, "line %ld: %s: the door refuses to start", line + 1,
                     said);
            problem(attention, shown);
        } else if (kind == ACCESS_LINE_RULE) {
            printf("        line %ld: %s\n", line + 1, said);
            found++;
        }
        at = end + 1;
    }
    if (found == 0)
        note("no rules: every volume is open to every caller, and nothing is counted");
    // The rules gathered line by line also hold how many pending and per-day rules there are; both
    // kinds depend on the request log.
    if (rules.pendings > 0 || rules.per_days > 0)
        note("pending and per-day count in the request log: the door needs --log with them");
    printf("\n");
}

}  // namespace

// What voltriev-check is asked to check besides the configuration.
struct CheckArgs {
    bool only_open = false;
    bool find = false;
    bool only_listed = false;
    // For this and the log name, null means the option was not given, and check_config then leaves
    // out that section.
    const char *access = nullptr;
    const char *log = nullptr;
    // Stays null when help or the version is asked for, since parse_check_args returns before
    // setting it; run_check must answer those two before it opens the file.
    const char *config = nullptr;
    bool help = false;
    bool version = false;
};

const char CHECK_USAGE[] =
    "usage: voltriev-check [--only-open-volumes] [--find [--only-listed]] [--access FILE] "
    "[--log FILE] CONFIG\n";

// Reads the arguments into c; false when they are not the tool's (the
// sysop told why, with the usage line).
static bool parse_check_args(int argc, char **argv, CheckArgs *c)
{
    // An entry fills either its third place, for an option followed by a value, or its fourth, for
    // a plain switch; the description in the second place goes with a value.
    const CommandOption known[] = {
        {"--only-open-volumes", nullptr, nullptr, &c->only_open},
        {"--find", nullptr, nullptr, &c->find},
        {"--only-listed", nullptr, nullptr, &c->only_listed},
        {"--access", "a file name", &c->access, nullptr},
        {"--log", "a file name", &c->log, nullptr},
        {"--help", nullptr, nullptr, &c->help},
        {"--version", nullptr, nullptr, &c->version},
    };
    char why[160];
    int i = read_options(argc, argv, known, sizeof known / sizeof known[0], why, sizeof why);
    if (i < 0) {
        fprintf(stderr, "voltriev-check: %s\n%s", why, CHECK_USAGE);
        return false;
    }
    // Comes before the remaining tests so that --help and --version work without a CONFIG.
    if (c->help || c->version)
        return true;
    if (c->only_listed && !c->find) {
        fprintf(stderr, "voltriev-check: --only-listed works with --find only\n%s", CHECK_USAGE);
        return false;
    }
    // i is the index of the first argument that is no option, and exactly one must be left. For
    // "voltriev-check --find A.CFG" argc is 3 and i is 2, which passes; without A.CFG both are 2
    // and CONFIG is missing.
    if (i != argc - 1) {
        fprintf(stderr, "voltriev-check: %s\n%s",
                i == argc ? "CONFIG is missing" : "one CONFIG, and nothing after it", CHECK_USAGE);
        return false;
    }
    c->config = argv[i];
    return true;
}

// Checks the configuration cfg, read from path as report says, and prints
// the report. Returns the exit status.
static int check_config(const CheckArgs &c, const DoorConfig &cfg, const ConfigReport &report)
{
    int count = 0;  // problems named
    int *attention = &count;
    printf("Configuration %s: %ld lines\n", c.config, report.lines);
    char cwd[HOST_PATH_SIZE];
    if (os_current_dir(cwd, sizeof cwd))
        printf("Relative paths are resolved from the working directory %s, as the door "
               "resolves them from the directory the board starts it in.\n\n", cwd);
    else
        printf("\n");
    // The order of the sections matters to the reader: check_listings stays silent about a SCREENS
    // folder it cannot read because check_paths has already named it.
    check_lines(attention, cfg, report);
    check_values(attention, cfg);
    check_paths(attention, cfg);
    check_listings(attention, cfg);
    check_open_volumes(attention, cfg, c.only_open);
    if (c.find)
        check_searched_volumes(attention, cfg, c.only_listed);
    check_restore_line(attention, cfg);
    if (c.access != nullptr)
        check_access(attention, c.access);
    // The log itself is not opened; only the file system of its folder is judged, as for the batch
    // file.
    if (c.log != nullptr) {
        printf("Request log %s\n", c.log);
        check_file_system(attention, folder_of_file(c.log));
        printf("\n");
    }
    if (count == 0)
        printf("Nothing needs attention.\n");
    else
        printf("%d thing%s need%s attention (marked !).\n", count, count == 1 ? "" : "s",
               count == 1 ? "s" : "");
    // Output is buffered, so a full disk may show only at the flush, and ferror catches a write
    // that failed earlier. Without this test a report cut short could still end with CHECK_CLEAN.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "voltriev-check: cannot write the report: %s\n", strerror(errno));
        return CHECK_UNREADABLE;
    }
    return count == 0 ? CHECK_CLEAN : CHECK_ATTENTION;
}

// Runs from arguments to loaded configuration to report, and stops at the first step that fails.
// Bad arguments, an unreadable CONFIG and a report that cannot be written all give
// CHECK_UNREADABLE, apart from CHECK_ATTENTION for problems found.
int run_check(int argc, char **argv)
{
    static const char OPTIONS_HELP[] =
        "  --only-open-volumes   check as the door runs with it: list the volumes open to\n"
        "                        requests\n"
        "  --find                check as the door runs with it: count each open volume's\n"
        "                        listing\n"
        "  --only-listed         with --find: as the door runs with both\n"
        "  --access FILE         list the access rules of FILE, as the door reads them,\n"
        "                        and flag each line it refuses\n"
        "  --log FILE            name the file system of the request log FILE\n"
        "  --help                print this and exit\n"
        "  --version             print the version and exit\n"
        "CONFIG is the door's configuration, read from the folder the board starts the\n"
        "door in.\n";
    CheckArgs c;
    if (!parse_check_args(argc, argv, &c))
        return CHECK_UNREADABLE;
    if (c.help || c.version)
        return put_help_or_version("voltriev-check", c.help, CHECK_USAGE, OPTIONS_HELP)
                   ? CHECK_CLEAN
                   : CHECK_UNREADABLE;
    int fd = open_dos_read(c.config);
    if (fd < 0) {
        fprintf(stderr, "voltriev-check: cannot read %s: %s\n", c.config, open_error_text(errno));
        return CHECK_UNREADABLE;
    }
    DoorConfig cfg;
    ConfigReport report;
    // Must come before loading: a line the file lacks leaves its field untouched, and the report
    // then shows this initial content as its value.
    init_config(&cfg);
    bool loaded = load_config_noting(fd, &cfg, &report);
    // Saved because the close may change errno before the message is printed.
    int why = errno;
    (void)os_close(fd);  // only read from
    if (!loaded) {
        fprintf(stderr, "voltriev-check: cannot read %s: %s\n", c.config, strerror(why));
        return CHECK_UNREADABLE;
    }
    return check_config(c, cfg, report);
}
