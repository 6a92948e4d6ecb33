// SPDX-License-Identifier: BSD-2-Clause
#include "queue_list.h"

#include "entries.h"
#include "withdraw.h"

#include "../base/hostpath.h"
#include "../base/text.h"
#include "../log/request_history.h"
#include "../platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The caller's name as the sysop reads it, escaped into buf (size bytes),
// or "an unknown caller" when the log names nobody.
const char *filer_name(const Caller &c, char *buf, size_t size)
{
    escape_text(buf, size, c.name, strlen(c.name));
    // The result points either into buf or at a literal, so it holds only until buf is next
    // written; an empty name escapes to an empty string and takes the literal.
    return buf[0] != '\0' ? buf : "an unknown caller";
}

// Lists under a request who filed it, as the log tells.
void print_filers(const Queue &q, const Request &r, const RequestHistory &history)
{
    char vol[VOL_SIZE];
    // Escaping turns one byte into at most four (\xNN), hence four times the field plus the
    // terminator.
    char name[4 * CALLER_NAME_SIZE + 1];
    volume_text(r, vol, sizeof vol);
    RequestKey key;
    request_key_of(q.names.data() + r.name, r.name_len, vol, r.vol_len, &key);
    const RequestPart *who = request_part(history, key);
    // A request can be in the history with no filing left pending; it reads the same as one the
    // log never saw.
    if (who == nullptr || who->pending == 0) {
        printf("               filed by nobody the log names\n");
        return;
    }
    for (const Filing &f : who->latest) {
        printf("               filed %s by %s", f.time,
               filer_name(f.caller, name, sizeof name));
        if (f.caller.user[0] != '\0') {
            char key[4 * CALLER_USER_SIZE + 1];
            escape_text(key, sizeof key, f.caller.user, strlen(f.caller.user));
            printf(" (user %s)", key);
        }
        // A negative node means the number is unknown, so it is not printed.
        if (f.caller.node >= 0)
            printf(" on node %ld", f.caller.node);
        printf("\n");
    }
    // pending counts the filings, while latest holds only those kept in detail: with 5 pending and
    // 3 in latest, the last line says "and 2 more filings before".
    long more = who->pending - static_cast<long>(who->latest.size());
    if (more > 0)
        printf("               and %ld more %s before\n", more, plural(more, "filing", "filings"));
}

// Lists the requests by volume and then the other lines, read back from
// fd. False when an other line cannot be read.
bool list_queue(int fd, const Queue &q, const RequestHistory *filers)
{
    std::vector<uint32_t> order = run_order(q, false);
    char label[32];
    char shown[4 * FILENAME_SIZE + 1];
    // The header does not advance i; the inner loop moves it to k, the start of the next volume.
    // For volumes A, A, B the first pass has i = 0 and k = 2, the second i = 2 and k = 3. Only
    // neighbours are grouped, so order must keep a volume's requests together or its heading
    // repeats.
    for (size_t i = 0; i < order.size();) {
        const Request &first = q.requests[order[i]];
        size_t k = i;
        while (k < order.size() && volume_key(q.requests[order[k]]) == volume_key(first))
            k++;
        long n = static_cast<long>(k - i);
        volume_label(first, label, sizeof label);
        printf("%s%s: %ld %s\n", i == 0 ? "" : "\n", label, n, plural(n, "request", "requests"));
        for (; i < k; i++) {
            const Request &r = q.requests[order[i]];
            // The 64 bytes beyond the longest escaped name hold the rest: with ten-digit line
            // numbers, 19 for the prefix, 32 for the duplicate note and 1 for the newline.
            char row[sizeof shown + 64];
            int n = snprintf(row, sizeof row, "  line %5lu  ", static_cast<unsigned long>(r.number));
            size_t len = static_cast<size_t>(n);
            len += escape_text(row + len, sizeof row - len, q.names.data() + r.name, r.name_len);
            if (r.duplicate_of != 0)
                len += static_cast<size_t>(snprintf(row + len, sizeof row - len,
                                                    "  (duplicate of line %lu)",
                                                    static_cast<unsigned long>(r.duplicate_of)));
            // The newline replaces the terminator, so row is no longer a C string and must be
            // written by length.
            row[len++] = '\n';
            fwrite(row, 1, len, stdout);  // a failed write shows in ferror at the end
            // Filings are kept by request, not by line, so a duplicate would only repeat the names
            // under its first line; duplicate_of is 0 for that first one.
            if (filers != nullptr && r.duplicate_of == 0)
                print_filers(q, r, *filers);
        }
    }
    std::string text, escaped;
    for (size_t i = 0; i < q.others.size(); i++) {
        if (i == 0)
            printf("%s! Lines that are not restore lines of this configuration:\n",
                   order.empty() ? "" : "\n");
        // The queue does not hold the text of these lines, so fd must still be open here.
        if (!other_text(fd, q.others[i], &text))
            return false;
        // Sized for the worst case first, then cut to the length really written: 10 plain bytes
        // get 41, then shrink to 10.
        escaped.resize(4 * text.size() + 1);
        escaped.resize(escape_text(escaped.data(), escaped.size(), text.data(), text.size()));
        printf("  line %5lu  %s\n", static_cast<unsigned long>(q.others[i].number),
               escaped.c_str());
    }
    printf("\n");
    return true;
}

}  // namespace

int show_queue(const DoorConfig &cfg, const char *log, const char *tool)
{
    // Checked first because a missing folder would also give ENOENT below and pass for an empty
    // queue.
    if (!batch_folder_found(cfg, tool))
        return QUEUE_FAILED;
    RequestHistory filers;
    // A log that does not exist yet is no error: the history stays empty and each request shows as
    // filed by nobody.
    if (log != nullptr && !read_history(cfg, log, &filers) && errno != ENOENT)
        return fail(tool, "cannot read the request log", log);
    char host[HOST_PATH_SIZE];
    int fd = open_dos_read(cfg.BATCH, host, sizeof host, false);
    if (fd < 0 && errno == ENOENT)
        return say_no_batch_file(cfg, "no requests are pending");
    if (fd < 0)
        return fail(tool, "cannot open the batch file", cfg.BATCH);
    OsFileInfo info;
    Queue q;
    // Each later step runs only while ok holds, so a failed parse prints no heading, and fd is
    // closed on either path.
    bool ok = os_fstat(fd, &info) && parse_queue(cfg, fd, info.size, &q);
    if (ok)
        printf("Batch file %s (%s)\n\n", cfg.BATCH, host);
    ok = ok && list_queue(fd, q, log != nullptr ? &filers : nullptr);
    (void)os_close(fd);  // only read from
    if (!ok)
        return fail(tool, "cannot read the batch file", cfg.BATCH);
    Counts c = count(q);
    print_summary(q, c);
    // A take cut short between its two names of the file leaves it so.
    if (info.links > 1)
        printf("! The batch file has %lu names (hard links): a take may have been cut "
               "short; the next take finishes it.\n",
               info.links);
    char fresh[HOST_PATH_SIZE];
    const char *left = withdrawal_leftover(host, fresh);
    if (left != nullptr)
        printf("! %s %s.\n", fresh, left);
    // A second name or a withdrawal's leftover raises the status even when the queue's own lines
    // need no attention.
    return needs_attention(q, c) || info.links > 1 || left != nullptr ? QUEUE_ATTENTION
                                                                      : QUEUE_CLEAN;
}

int show_pending(const DoorConfig &cfg, const char *log)
{
    return show_queue(cfg, log, "voltriev-run");
}

std::string filer_names(const RequestPart &part)
{
    char name[4 * CALLER_NAME_SIZE + 1];
    std::string text;
    std::vector<std::string> named;  // each caller once
    for (const Filing &f : part.latest) {
        std::string one = filer_name(f.caller, name, sizeof name);
        // Compared by the name as shown, so callers who share a name, or have none, appear once.
        if (std::find(named.begin(), named.end(), one) != named.end())
            continue;
        named.push_back(one);
        text += (text.empty() ? "" : ", ") + one;
    }
    // This counts filings, not callers, and skipped repeats are not added: Jo, Al, Jo in latest
    // with 5 pending gives "Jo, Al and 2 more".
    long more = part.pending - static_cast<long>(part.latest.size());
    if (more > 0)
        text += " and " + std::to_string(more) + " more";
    return text;
}
