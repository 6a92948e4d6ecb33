// SPDX-License-Identifier: BSD-2-Clause
#include "run_paths.h"

#include "../base/restore_line.h"
#include "../base/text.h"
#include "../platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// One part of a path as DOS keeps it: its name cut to 8 and its extension
// to 3, in upper case, trailing periods dropped.
std::string short_part(const std::string &part)
{
    // The extension is what stands between the first and the second period, so "longfilename.text"
    // becomes "LONGFILE.TEX" and "A.TAR.GZ" becomes "A.TAR".
    size_t dot = part.find('.');
    std::string name = part.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : part.substr(dot + 1);
    size_t next = ext.find('.');
    if (next != std::string::npos)
        ext.resize(next);
    name.resize(std::min<size_t>(name.size(), 8));
    ext.resize(std::min<size_t>(ext.size(), 3));
    std::string out;
    for (char c : name)
        out += static_cast<char>(ascii_upper(static_cast<unsigned char>(c)));
    // With no extension the period is left out too, so "RUN." and "RUN" compare equal.
    if (!ext.empty()) {
        out += '.';
        for (char c : ext)
            out += static_cast<char>(ascii_upper(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace

std::string resolve_run_path(const char *dos)
{
    // A path without a drive, and one like "D:X" without a leading backslash, both count from a
    // root: "D:X" gives "D:\X".
    char drive = 'C';
    const char *rest = dos;
    if (dos[0] != '\0' && dos[1] == ':' &&
        ((dos[0] >= 'A' && dos[0] <= 'Z') || (dos[0] >= 'a' && dos[0] <= 'z'))) {
        drive = static_cast<char>(ascii_upper(static_cast<unsigned char>(dos[0])));
        rest = dos + 2;
    }
    // The current folder of every drive is its root in a run.
    std::vector<std::string> parts;
    std::string part;
    // The closing zero byte is handled as a separator, so the last part is stored before the loop
    // ends. "out\..\Tape/data.text" stores OUT, drops it again, and ends as "C:\TAPE\DATA.TEX".
    for (const char *p = rest;; p++) {
        if (*p != '\0' && *p != '\\' && *p != '/') {
            part += *p;
            continue;
        }
        // The dot parts are sorted out before short_part, which would turn them into empty names.
        // A ".." at the root changes nothing, and empty parts from doubled separators are skipped.
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(short_part(part));
        }
        part.clear();
        if (*p == '\0')
            break;
    }
    // A root keeps its backslash, "C:\", while a folder ends without one, "C:\TAPE"; the OUTPATH
    // test against "C:\" relies on this form.
    std::string out = std::string(1, drive) + ":\\";
    for (size_t i = 0; i < parts.size(); i++)
        out += (i == 0 ? "" : "\\") + parts[i];
    return out;
}

std::vector<std::string> run_setting_conflicts(const DoorConfig *cfg, const char *tape)
{
    std::vector<std::string> found;
    bool redirected = strchr(cfg->REDIRECT, 'Y') != nullptr;
    // The door files these as they stand: a byte DOS gives a meaning of
    // its own turns each restore line into something else.
    const std::pair<const char *, const char *> into_line[] = {
        {"INPATH", cfg->INPATH}, {"OUTPATH", cfg->OUTPATH}, {"REDIRFILE", cfg->REDIRFILE}};
    for (const auto &[name, value] : into_line) {
        const char *why = dos_shell_meaning(value);
        if (why != nullptr && (value != cfg->REDIRFILE || redirected))
            found.push_back(std::string(name) + " holds " + why +
                            ": every restore line would do something else than restore");
    }
    std::string folder = resolve_run_path(tape);
    std::string batch = resolve_run_path(cfg->BATCH);
    std::string batch_folder = resolve_run_path((std::string(cfg->BATCH) + "\\..").c_str());
    if (redirected) {
        std::string to = resolve_run_path(cfg->REDIRFILE);
        std::string what;
        for (const char *own : RUN_OWN_FILES) {
            if (to == std::string("C:\\") + own)
                what = to + ", a file of the restore run itself";
        }
        if (to == folder + "\\TAPE.COM" || to == folder + "\\TAPE.EXE")
            what = to + ", the tape utility";
        if (to == batch)
            what = to + ", the batch file";
        if (!what.empty())
            found.push_back("REDIRFILE names " + what + " (as DOS reads it inside the run): "
                            "each restore line would write over it");
    }
    // Whoever may write the batch file's folder must not reach what the
    // run runs, writes or keeps: named on drive C:, the batch file is
    // where DOS would find it in the run.
    std::string own;
    bool on_c = (cfg->BATCH[0] == 'C' || cfg->BATCH[0] == 'c') && cfg->BATCH[1] == ':';
    if (!on_c)
        ;  // another drive's, or the door's own folder: the run finds it on the host
    else if (batch_folder == "C:\\")
        own = "C:\\, the folder of the restore run's own files";
    else if (batch_folder == folder)
        own = batch_folder + ", the tape utility's folder";
    else if (batch_folder == "C:\\DONE")
        own = batch_folder + ", where the restore run keeps its finished runs";
    if (!own.empty())
        found.push_back("BATCH is in " + own + " (as DOS reads it inside the run): whoever "
                        "may write there could steer the run");
    std::string out = resolve_run_path(cfg->OUTPATH);
    std::string what;
    if (out == "C:\\")
        what = "C:\\, the folder of the restore run's own files";
    else if (out == folder)
        what = out + ", the tape utility's folder";
    else if (out == batch_folder)
        what = out + ", the batch file's folder";
    if (!what.empty())
        found.push_back("OUTPATH names " + what + " (as DOS reads it inside the run): restored "
                        "files would land among them");
    return found;
}

std::string run_setting_conflict(const DoorConfig *cfg, const char *tape)
{
    std::vector<std::string> found = run_setting_conflicts(cfg, tape);
    return found.empty() ? "" : found.front();
}

LockNote read_lock_note(int fd)
{
    char text[64];
    LockNote n;
    long got = os_pread(fd, text, sizeof text - 1, 0);
    if (got <= 0)
        return n;
    text[got] = '\0';
    char stamp[OS_STAMP_SIZE] = "";
    int got_fields = sscanf(text, "%ld %20s %ld", &n.pid, stamp, &n.group);
    if (got_fields < 1)
        n.pid = -1;
    if (got_fields < 3)
        n.group = -1;
    n.started = stamp;
    return n;
}
