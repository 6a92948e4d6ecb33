// SPDX-License-Identifier: BSD-2-Clause
#include "report.h"

#include "../base/text.h"
#include "../batch/queue_list.h"
#include "../platform/platform.h"

#include <cstdio>

// Seconds since 1970 of a time in the log's UTC form, or -1 when it is
// not one.
long long epoch_of(const std::string &utc)
{
    return utc_stamp_seconds(utc.c_str(), utc.size());
}

// "Started T1, ended T2, took N s", or without the start when it is not
// known (a run killed before it noted it).
std::string run_times(const std::string &started, const char *ended)
{
    long long a = epoch_of(started), b = epoch_of(ended);
    if (a < 0 || b < a)
        return std::string("Started at an unknown time, ended ") + ended;
    return "Started " + started + ", ended " + ended + ", took " + std::to_string(b - a) + " s";
}

// The run's report: per volume, in the order they ran, what was restored
// and what failed, then the counts.
std::string make_report(const std::vector<Outcome> &outcomes, const char *stamp, bool cut_short,
                        const RequestHistory *filers, const std::vector<LeftOutLine> &left,
                        long ignored, const std::string &times)
{
    std::string r = std::string("Restore run of ") + stamp + (cut_short ? ", cut short" : "") +
                    "\n" + times + ".\n";
    long restored = 0, failed = 0;
    char shown[4 * FILENAME_SIZE + 1];
    for (size_t i = 0; i < outcomes.size();) {
        size_t k = i;
        long ok = 0, bad = 0;
        for (; k < outcomes.size() && outcomes[k].vol == outcomes[i].vol; k++)
            (outcomes[k].reason.empty() ? ok : bad)++;
        r += outcomes[i].vol.empty() ? "\nno volume" : "\nvolume " + outcomes[i].vol;
        r += ": " + std::to_string(ok) + " restored, " + std::to_string(bad) + " failed\n";
        for (; i < k; i++) {
            const Outcome &o = outcomes[i];
            escape_text(shown, sizeof shown, o.name.data(), o.name.size());
            r += o.reason.empty() ? "  restored  " : "  FAILED    ";
            r += shown;
            if (!o.reason.empty())
                r += "  (" + o.reason + "; queued again)";
            if (filers != nullptr) {
                RequestKey key;
                request_key_of(o.name.data(), o.name.size(), o.vol.data(), o.vol.size(), &key);
                const RequestPart *part = request_part(*filers, key);
                std::string who = part != nullptr ? filer_names(*part) : "";
                r += "  asked for by " + (who.empty() ? std::string("nobody the log names") : who);
            }
            r += "\n";
        }
        restored += ok;
        failed += bad;
    }
    if (!left.empty() || ignored > 0)
        r += "\n";
    for (const LeftOutLine &l : left)
        r += left_out_note(l) + "\n";
    if (ignored > 0) {
        r += "! " + std::to_string(ignored);
        r += ignored == 1 ? " line of the result file was" : " lines of the result file were";
        r += " not written by this run, and ignored.\n";
    }
    r += "\n";
    r += std::to_string(restored) + " restored, " + std::to_string(failed) + " failed.\n";
    return r;
}

// A time stamp for the names of a finished run's files: YYYYMMDD-HHMMSS.
std::string file_stamp(const char *utc)
{
    std::string s;
    for (const char *p = utc; *p != '\0' && *p != 'Z'; p++) {
        if (*p == 'T')
            s += '-';
        else if (*p != '-' && *p != ':')
            s += *p;
    }
    return s;
}
