// SPDX-License-Identifier: BSD-2-Clause
// The runner of RUN.BAT and its watch. In this file:
//   - what the runner needs found first: the tape utility, the runner on
//     PATH, the start mark put in place, a tape utility that would shadow
//     the tape folder's;
//   - the watch: the result file followed as it grows, a progress line per
//     request, the time limit of each;
//   - the runner started: DOSBox without a screen, or cmd on Windows.
#include "dosbox.h"

#include "../base/hostpath.h"
#include "../base/restore_line.h"
#include "../base/text.h"
#include "../batch/run_file.h"
#include "../batch/run_paths.h"
#include "../platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The tape utility in the DOS folder tape on the drive: its host path, or
// empty when there is none. False when tape is not a folder on C:.
bool find_tape_utility(const RunPaths &p, const char *tape, std::string *found)
{
    found->clear();
    const char *rest = tape;
    if ((rest[0] == 'C' || rest[0] == 'c') && rest[1] == ':')
        rest += 2;
    else
        return false;
    for (const char *name : {"TAPE.COM", "TAPE.EXE"}) {
        std::string dos = p.drive + "\\" + rest + "\\" + name;
        char host[HOST_PATH_SIZE];
        OsFileInfo info;
        if (resolve_dos_path(dos.c_str(), host, sizeof host) && os_stat(host, &info) &&
            info.regular) {
            *found = host;
            return true;
        }
    }
    return true;
}

// True when a program of this name can be started from PATH.
bool on_path(const char *name)
{
    const char *path = getenv("PATH");
    if (path == nullptr)
        return false;
    std::string dirs = path;
    char sep = OS_DOS_PATHS ? ';' : ':';
    size_t at = 0;
    for (;;) {
        size_t end = dirs.find(sep, at);
        std::string dir = dirs.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::string file = (dir.empty() ? "." : dir) + (OS_DOS_PATHS ? "\\" : "/") + name;
        OsFileInfo info;
        if (os_stat(file.c_str(), &info) && info.regular)
            return true;
        if (end == std::string::npos)
            return false;
        at = end + 1;
    }
}

// The runner: DOSBox without a screen on this host, cmd on Windows.
const char *runner_name()
{
    return OS_DOS_PATHS ? "cmd.exe" : "dosbox";
}

// Puts RUNMARK.COM into the drive folder afresh, so that what RUN.BAT
// calls is the run's own. False, with errno set, when it cannot.
bool put_runmark(const RunPaths &p)
{
    std::string sep = OS_DOS_PATHS ? "\\" : "/";
    std::string host = p.drive + sep + RUNMARK_NAME + ".COM";
    std::string fresh = host + ".new";
    if (os_exists(fresh.c_str()) && !os_remove(fresh.c_str()))
        return false;
    return write_new_file(fresh.c_str(), reinterpret_cast<const char *>(RUNMARK_COM),
                          RUNMARK_COM_SIZE) &&
           os_replace(fresh.c_str(), host.c_str()) && os_sync_parent(host.c_str());
}

// A TAPE.COM, TAPE.EXE or TAPE.BAT in C:\ itself, which DOS finds before
// the tape folder on PATH: its host path, or empty.
std::string shadowing_tape(const RunPaths &p)
{
    for (const char *name : {"TAPE.COM", "TAPE.EXE", "TAPE.BAT"}) {
        std::string dos = p.drive + "\\" + name;
        char host[HOST_PATH_SIZE];
        if (resolve_dos_path(dos.c_str(), host, sizeof host) && os_exists(host))
            return host;
    }
    return "";
}

// Clears the status line, so that a progress line can stand there.
void clear_status(RunWatch *w)
{
    if (!w->status_shown)
        return;
    printf("\r%-79s\r", "");
    w->status_shown = false;
}

// Prints the progress line of request i, judged as far as is known.
void show_progress(RunWatch *w, size_t i, const std::string &reason)
{
    char shown[4 * FILENAME_SIZE + 1];
    const Outcome &o = w->reqs[i];
    escape_text(shown, sizeof shown, o.name.data(), o.name.size());
    clear_status(w);
    std::string vol = o.vol.empty() ? "no volume" : "volume " + o.vol;
    std::string said = reason.empty() ? "restored" : "failed (" + reason + ")";
    printf("[%zu/%zu] %s: %s %s\n", i + 1, w->reqs.size(), vol.c_str(), shown, said.c_str());
}

// Reads what the result file gained, prints the progress of each request
// whose result is known (restored, or followed by the next one's start),
// and on a terminal the status line. With final, the runner has ended
// (cut_short telling how): every request left is shown. False when the
// running request has passed its time limit.
bool follow_run(RunWatch *w, bool final)
{
    char buf[65536];
    int fd = os_open_read(w->p->results.c_str(), false);
    if (fd >= 0) {
        for (;;) {
            long got = os_pread(fd, buf, sizeof buf, static_cast<long long>(w->text.size()));
            if (got <= 0)
                break;  // read again at the next look
            w->text.append(buf, static_cast<size_t>(got));
        }
        (void)os_close(fd);  // only read from
    }
    for (size_t i : take_results(w->text, &w->at, w->token, final, &w->reqs, &w->ignored,
                                 &w->ended))
        w->marked_ms[i] = os_now_ms();
    while (w->shown < w->reqs.size()) {
        size_t i = w->shown;
        bool next = i + 1 < w->reqs.size() ? w->reqs[i + 1].marked : w->ended;
        bool known = (w->reqs[i].marked && w->reqs[i].zero) || next || final;
        if (!known)
            break;
        show_progress(w, i, reason_of(w->reqs, i, w->ended, w->timed_out, w->texts));
        w->shown++;
    }
    bool in_time = true;
    size_t running = w->shown;
    if (!final && running < w->reqs.size() && w->reqs[running].marked && w->timeout_ms > 0 &&
        os_now_ms() - w->marked_ms[running] > w->timeout_ms) {
        w->timed_out = running + 1;
        in_time = false;
    }
    if (w->status_line && !final && running < w->reqs.size()) {
        const Outcome &o = w->reqs[running];
        std::string vol = o.vol.empty() ? "no volume" : "volume " + o.vol;
        printf("\r%zu of %zu done, %s running, %lld s so far ", running, w->reqs.size(),
               vol.c_str(), (os_now_ms() - w->start_ms) / 1000);
        w->status_shown = true;
    }
    if (final)
        clear_status(w);
    fflush(stdout);
    return in_time;
}

bool write_run_note(int fd, const std::string &note, long group)
{
    std::string text = note + (group >= 0 ? " " + std::to_string(group) : std::string()) + "\n";
    return os_truncate(fd, 0) &&
           os_append2(fd, "", 0, text.data(), text.size()) == static_cast<long>(text.size());
}

bool watch_run(void *ctx)
{
    RunWatch *w = static_cast<RunWatch *>(ctx);
    if (!w->group_noted && w->ran != nullptr && w->ran->pid > 0 && w->lock >= 0) {
        w->group_noted = true;
        // Without it a run after a killed one says only who held the lock.
        if (!write_run_note(w->lock, w->note, w->ran->pid))
            fprintf(stderr, "voltriev-run: cannot note the runner in the lock: %s\n",
                    strerror(errno));
    }
    return follow_run(w, false);
}

// Runs RUN.BAT on the drive, the tape folder on the DOS PATH, the lock
// held by the runner too, watched by w. False when the runner could not be
// started.
bool run_batch(const RunPaths &p, const char *tape, const std::string &tape_host, int lock,
               RunWatch *w, OsRunResult *result)
{

    std::string mount = "mount c \"" + p.drive + "\"";
    std::string path = std::string("SET PATH=Z:\\;") + tape;
    const char *dosbox[] = {"dosbox", "-c", mount.c_str(), "-c", "c:", "-c", path.c_str(),
                            "-c", "call RUN.BAT", "-c", "exit", nullptr};
    const char *cmd[] = {"cmd.exe", "/c", "call", RUN_FILE_BAT, nullptr};
    std::string win_path;
    if (OS_DOS_PATHS)
        win_path = "PATH=" + tape_host.substr(0, tape_host.find_last_of("\\/")) + ";" +
                   (getenv("PATH") != nullptr ? getenv("PATH") : "");
    const char *screenless[] = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", nullptr};
    const char *windows[] = {win_path.c_str(), nullptr};
    if (OS_DOS_PATHS)
        return os_run_program(cmd, p.drive.c_str(), windows, nullptr, p.output.c_str(), lock,
                              result, watch_run, w);
    // DOSBox reads a dosbox.conf in the folder it starts in: it starts in
    // an empty one of the run's own, never the drive folder, so that only
    // the sysop's own DOSBox settings apply.
    char own[HOST_PATH_SIZE];
    if (!os_make_private_dir(own, sizeof own))
        return false;
    bool ran = os_run_program(dosbox, own, screenless, nullptr, p.output.c_str(), lock, result,
                              watch_run, w);
    int why = errno;
    if (!os_remove_dir(own))
        fprintf(stderr, "voltriev-run: cannot remove the folder DOSBox ran in, %s: %s\n", own,
                strerror(errno));
    errno = why;
    return ran;
}
