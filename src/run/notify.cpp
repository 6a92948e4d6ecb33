// SPDX-License-Identifier: BSD-2-Clause
#include "notify.h"

#include "../base/hostpath.h"
#include "../base/text.h"
#include "../platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace {

// A notify command's time limit, for each call.
constexpr long long NOTIFY_LIMIT_MS = 60 * 1000;

// What the .LOG of a run keeps of the notify commands' output, for each
// call: the rest is read and thrown away, and a line says how much.
constexpr long long NOTIFY_OUTPUT_MAX = 1 << 20;

bool notify_in_time(void *ctx)
{
    return os_now_ms() < *static_cast<const long long *>(ctx);
}

// One caller to tell of his requests in the run.
struct Notice {
    Caller caller;
    std::string lines;  // "restored NAME VOLUME" or "failed NAME VOLUME REASON", LF each
};

// The notices of the run, one for each caller, in the order they come;
// *unknown counts the requests with no caller to tell.
std::vector<Notice> gather_notices(const std::vector<Outcome> &outcomes,
                                   const RequestHistory &history, const std::string &run,
                                   long *unknown)
{
    std::vector<Notice> notices;
    std::unordered_map<std::string, size_t> index;  // by caller key
    *unknown = 0;
    for (const Outcome &o : outcomes) {
        RequestKey key;
        request_key_of(o.name.data(), o.name.size(), o.vol.data(), o.vol.size(), &key);
        const RequestPart *part = request_part(history, key);
        std::vector<Caller> who;
        if (part != nullptr)
            who = callers_taken(history, *part, run);
        if (who.empty()) {
            (*unknown)++;
            continue;
        }
        std::string line = (o.reason.empty() ? "restored " : "failed ") + o.name + " " +
                           (o.vol.empty() ? std::string("-") : o.vol) +
                           (o.reason.empty() ? "" : " " + o.reason) + "\n";
        for (const Caller &c : who) {
            CallerKey k;
            (void)caller_key(&c, &k);  // callers_taken gives only callers with a key
            auto [at, added] = index.emplace(k.text, notices.size());
            if (added)
                notices.push_back(Notice{c, ""});
            notices[at->second].lines += line;
        }
    }
    return notices;
}

// Why command cannot be run, or empty when it can.
std::string not_runnable(const char *command)
{
    OsFileInfo info;
    if (!os_stat(command, &info))
        return std::string("cannot start: ") + strerror(errno);
    if (!info.regular)
        return "cannot start: not a regular file";
    if (!os_may(command, OS_MAY_ENTER))
        return "cannot start: not executable";
    return "";
}

// Runs command once for notice n, its lines in the file input: what came
// of it, for the report.
std::string notify_one(const char *command, const Notice &n, const std::string &input,
                       const std::string &base)
{
    std::string user = n.caller.user;
    if (os_exists(input.c_str()) && !os_remove(input.c_str()))
        return std::string("cannot remove ") + input + ": " + strerror(errno);
    if (!write_new_file(input.c_str(), n.lines.data(), n.lines.size()))
        return std::string("cannot write ") + input + ": " + strerror(errno);
    const char *argv[] = {command, n.caller.name, user.c_str(), nullptr};
    const char *env[] = {nullptr};
    long long until = os_now_ms() + NOTIFY_LIMIT_MS;
    OsRunResult ran;
    std::string what;
    if (!os_run_program(argv, ".", env, input.c_str(), (base + ".LOG").c_str(), -1, &ran,
                        notify_in_time, &until, NOTIFY_OUTPUT_MAX))
        what = std::string("cannot start: ") + strerror(errno);
    else if (ran.watched)
        what = "ended after 60 s";
    else if (ran.stopped)
        what = "ended by a stop signal";
    else
        what = "exit " + std::to_string(ran.status);
    if (ran.stopped)
        os_clear_stop();  // the next caller is told still
    (void)os_remove(input.c_str());  // only his; a leftover is replaced next time
    return what;
}

}  // namespace

std::string notify_callers(const std::vector<Outcome> &outcomes, const RequestHistory &history,
                           const std::string &run, RequestLog *log, const char *command,
                           const std::string &base)
{
    std::string said = "\nNotified with " + std::string(command) + ":\n";
    // (history was read before the results were logged: a result ends what
    // the log says of who filed it.)
    long unknown;
    std::vector<Notice> notices = gather_notices(outcomes, history, run, &unknown);
    std::string cannot = not_runnable(command);  // said for each caller all the same
    char shown[4 * CALLER_NAME_SIZE + 1];
    char key[4 * CALLER_USER_SIZE + 1];
    for (const Notice &n : notices) {
        escape_text(shown, sizeof shown, n.caller.name, strlen(n.caller.name));
        escape_text(key, sizeof key, n.caller.user, strlen(n.caller.user));
        std::string what = !cannot.empty() ? cannot : notify_one(command, n, base + ".NOTE", base);
        said += "  " + std::string(shown) +
                (key[0] != '\0' ? " (user " + std::string(key) + ")" : "") +
                ": " + what + "\n";
        std::string note = std::string("notify: ") + shown + ": " + what;
        (void)log_event(log, LOG_NOTE, note.c_str(), "");
    }
    if (notices.empty())
        said += "  nobody\n";
    if (unknown > 0)
        said += "  " + std::to_string(unknown) +
                (unknown == 1 ? " request has" : " requests have") +
                " no filer the log names: nobody was told of " +
                (unknown == 1 ? "it" : "them") + "\n";
    return said;
}
