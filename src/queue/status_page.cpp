// SPDX-License-Identifier: BSD-2-Clause
// The sysop's status page. In this file:
//   - HTML text, escaped;
//   - the log read once for the page: the runs, each day's counts, each
//     volume's latest outcomes, each caller's filings of the last day;
//   - the page's five sections: the queue, the runs, the last 30 days
//     (an inline SVG chart), what needs the sysop, the callers;
//   - the page written whole under a second name and renamed in.
#include "status_page.h"

#include "../base/access.h"
#include "../base/hostpath.h"
#include "../base/restore_line.h"
#include "../base/text.h"
#include "../batch/entries.h"
#include "../batch/run_paths.h"
#include "../batch/withdraw.h"
#include "../log/request_history.h"
#include "../platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

namespace {

// Turns the request log, the batch file and an optional access file into one HTML page.
// write_status_page drives it: read_event gathers the log into a LogRead while the history is
// read, then queue_section sets the batch against that history. It also fills the callers map and
// the oldest stamp that the attention and callers sections read, so it runs before them. Text from
// the inputs goes through html before it joins the markup, while cell takes text that is escaped
// already. put_page comes last, so a failed read leaves the page before in place.
constexpr int RUNS_SHOWN = 20;
// The section's heading and the chart's title spell out 30 days as plain text, so a change here
// has to be made there too.
constexpr int DAYS_DRAWN = 30;
constexpr long long DAY_SECONDS = 24 * 60 * 60;
// attention_section words this limit as "7 days" and the next one as "3 runs" in fixed text; the
// numbers and the words have to change together.
constexpr long long LONG_WAIT_SECONDS = 7 * DAY_SECONDS;
constexpr int FAILED_RUNS_IN_A_ROW = 3;

}  // namespace

std::string html_text(const char *text, size_t len)
{
    // Control bytes and bytes of 128 and above as the log shows them, then
    // the markup's own.
    std::string plain(4 * len + 1, '\0');
    // The buffer has room for four characters per byte and a terminator; the resize cuts it to the
    // length escape_text gives back.
    plain.resize(escape_text(plain.data(), plain.size(), text, len, false));
    std::string out;
    // One pass over the text, so the ampersand of an entity just added is not escaped again: a<b
    // gives a&lt;b. Both quote marks are replaced as well, which lets the result stand inside an
    // attribute.
    for (char c : plain) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

std::string html(const std::string &s)
{
    return html_text(s.data(), s.size());
}

std::string html(const char *s)
{
    return html_text(s, strlen(s));
}

// One restore run as the log tells it.
struct RunRow {
    // Also the key in LogRead's run_at, by which a result finds its run.
    std::string name;
    std::string started;  // its start's stamp
    std::string last;     // its latest result's stamp, empty for none
    long restored = 0, failed = 0;
    // Ordered by the words, so the same failures are listed in the same order each time the page
    // is made.
    std::map<std::string, long> reasons;  // each failure's words, how often
};

// One day's counts, by its date (YYYY-MM-DD, UTC).
struct DayRow {
    // Results logged on this day, not requests: one that fails twice and is then restored adds 2
    // to failed and 1 to restored.
    long restored = 0, failed = 0;
    long waiting = -1;  // requests waiting at its end; -1 until known
};

// What the log gives the page.
struct LogRead {
    const DoorConfig *cfg;
    std::vector<RunRow> runs;                  // oldest first
    // Holds indexes and not pointers, since runs may move its rows when it grows.
    std::unordered_map<std::string, size_t> run_at;  // by name, into runs
    std::map<std::string, DayRow> days;
    // A key stays here only while its count is above zero; read_event erases it otherwise. That
    // keeps waiting equal to the number of keys.
    std::unordered_map<std::string, long> pending;  // filings waiting, by request key (none: 0)
    // Counts requests, not filings: two callers who filed the same request add 1 here and 2 to its
    // count in pending.
    long waiting = 0;                          // requests with a filing waiting
    // Its end is not yet in days, as no later event has closed it; last_days takes waiting for it
    // instead.
    std::string day;                           // the day of the latest event
    // Each volume's outcome in each run that ran it: true when one of its
    // requests failed there; by volume text, in run order.
    std::unordered_map<std::string, std::vector<std::pair<std::string, bool>>> volume_runs;
    std::unordered_map<std::string, long> filed_today;  // by caller key, since now - 24 h
    long long since;
};

// The volume of a restore line, as its request key names it.
std::string volume_of(const DoorConfig &cfg, const char *line)
{
    RestoreRequest r;
    // Lines that do not parse share the empty volume, which attention_section shows as (none).
    if (!parse_restore_line(&cfg, line, strlen(line), &r))
        return "";
    return std::string(line + r.vol, r.vol_len);
}

// Closes the day before when an event's stamp carries another date. With 3 requests waiting when
// the first event of the 2nd comes in, the row of the 1st gets waiting = 3. Days without events
// get no row here; last_days fills them in. A stamp too short to hold a date leaves the current
// day as it is.
void turn_day(LogRead *k, const char *stamp)
{
    constexpr size_t DATE = 10;  // YYYY-MM-DD
    if (strnlen(stamp, DATE) != DATE || k->day.compare(0, std::string::npos, stamp, DATE) == 0)
        return;
    // No day is open before the first event, so there is nothing to close.
    if (!k->day.empty())
        k->days[k->day].waiting = k->waiting;
    k->day.assign(stamp, DATE);
}

// Called by the history reader for the log's events, with the LogRead as ctx. It keeps the running
// counts, so it depends on getting the events in the log's order. It returns true for all kinds,
// those it does not count included.
bool read_event(const HistoryEvent *h, long, void *ctx)
{
    LogRead *k = static_cast<LogRead *>(ctx);
    // Before the switch, so that the count stored for the day before does not yet include this
    // event.
    turn_day(k, h->entry->time);
    std::string key(h->request.text, h->request.len);
    switch (h->kind) {
    case HISTORY_RUN: {
        // A run without a name is shown by its start's stamp.
        std::string name = h->run[0] != '\0' ? h->run : "run at " + std::string(h->entry->time);
        // A name seen again points to the later run, so results that follow are added to that one.
        k->run_at[name] = k->runs.size();
        k->runs.push_back(RunRow{name, h->entry->time, "", 0, 0, {}});
        break;
    }
    case HISTORY_FILED: {
        // The first filing of a key finds 0 and makes the request count as waiting; further
        // filings only raise the key's own count.
        if (k->pending[key]++ == 0)
            k->waiting++;
        long long at = utc_stamp_seconds(h->entry->time, strlen(h->entry->time));
        // A filing made exactly at since is already out of the 24 hours. One whose caller has no
        // key text cannot be put down to anybody and is not counted.
        if (at > k->since && h->caller.text[0] != '\0')
            k->filed_today[h->caller.text]++;
        break;
    }
    case HISTORY_WITHDRAWN: {
        auto it = k->pending.find(key);
        // A withdrawal takes back one filing, and the request stops waiting when its last one
        // goes. With no filing pending it changes nothing, so waiting cannot fall below zero.
        if (it != k->pending.end() && --it->second == 0) {
            k->pending.erase(it);
            k->waiting--;
        }
        break;
    }
    case HISTORY_RESULT: {
        // Counted for the day before the run is looked up, so a result whose run is unknown still
        // shows in the chart.
        DayRow &d = k->days[k->day];
        (h->restored ? d.restored : d.failed)++;
        auto it = k->pending.find(key);
        // A restore settles all filings of the request at once, so the key goes whatever its
        // count. A failed request stays pending.
        if (h->restored && it != k->pending.end()) {
            k->pending.erase(it);
            k->waiting--;
        }
        auto run = k->run_at.find(h->run);
        if (run == k->run_at.end())
            break;
        RunRow &r = k->runs[run->second];
        // Overwritten by each result in turn, so the last one read stands and the run's duration
        // ends there.
        r.last = h->entry->time;
        (h->restored ? r.restored : r.failed)++;
        if (!h->restored) {
            char words[64];
            failure_words(h->entry->detail, words, sizeof words);
            r.reasons[words[0] != '\0' ? words : "no reason given"]++;
        }
        auto &seen = k->volume_runs[volume_of(*k->cfg, h->entry->line)];
        // One entry for each run of the volume. Comparing with the last entry is enough as long as
        // a run's results stand together in the log. Results of restored, failed, restored in run
        // A leave the single entry A, true: a failure is not undone by a later success.
        if (seen.empty() || seen.back().first != r.name)
            seen.push_back({r.name, false});
        seen.back().second = seen.back().second || !h->restored;
        break;
    }
    default:
        break;
    }
    return true;
}

// "YYYY-MM-DD HH:MM" of a log stamp.
std::string shown_time(const std::string &stamp)
{
    // The character between date and time is skipped and the seconds are dropped. A stamp shorter
    // than 16 characters is shown unchanged.
    return stamp.size() >= 16 ? stamp.substr(0, 10) + " " + stamp.substr(11, 5) + " UTC" : stamp;
}

// "2 h 05 min" from a to b, two log stamps.
std::string duration(const std::string &a, const std::string &b)
{
    long long from = utc_stamp_seconds(a.c_str(), a.size());
    long long to = utc_stamp_seconds(b.c_str(), b.size());
    // A start that cannot be read gives a negative number. An unreadable end is then below the
    // start and is caught by the second test. The empty text leaves the cell blank.
    if (from < 0 || to < from)
        return "";
    // Whole minutes, the rest dropped: 7530 seconds are 125 minutes, shown as 2 h 05 min.
    long long m = (to - from) / 60;
    char text[32];
    snprintf(text, sizeof text, "%lld h %02lld min", m / 60, m % 60);
    return text;
}

// One volume of the queue as the page shows it.
struct VolumeRow {
    std::string label;
    std::vector<std::string> names;
    // A set, so a caller with several requests on the volume is named once.
    std::set<std::string> callers;
    std::string oldest;  // the stamp of its oldest filing waiting
};

// A caller with requests waiting.
struct CallerRow {
    std::string name;
    // Looked up in the access rules for this caller's limits; the last filing part seen sets it.
    long level = 0;
    long waiting = 0;
};

// The cells go in unescaped, so they must be fixed text of the program and not text from the log.
std::string table_head(const std::vector<const char *> &cells)
{
    std::string out = "<thead><tr>";
    for (const char *c : cells)
        out += std::string("<th scope=\"col\">") + c + "</th>";
    return out + "</tr></thead>\n";
}

// The caller escapes first; escaping here as well would spoil markup that is already in the text.
std::string cell(const std::string &escaped)
{
    return "<td>" + escaped + "</td>";
}

// The queue: its volumes in the run's order, with who waits for them.
std::string queue_section(const Queue &q, const RequestHistory &h,
                          std::map<std::string, CallerRow> *callers, std::string *oldest_all)
{
    // Besides the section's text this fills callers and oldest_all, so it has to run even if the
    // text were not wanted.
    std::vector<VolumeRow> rows;
    std::vector<uint32_t> order = run_order(q, false);
    char label[32], vol[VOL_SIZE];
    for (size_t i = 0; i < order.size(); i++) {
        const Request &r = q.requests[order[i]];
        // A duplicate would name the same request twice and count its callers twice.
        if (r.duplicate_of != 0)
            continue;
        volume_label(r, label, sizeof label);
        // Only the last row is compared, which relies on run_order putting the requests of a
        // volume next to each other. Any other order would split a volume over several rows.
        if (rows.empty() || rows.back().label != label)
            rows.push_back(VolumeRow{label, {}, {}, ""});
        VolumeRow &row = rows.back();
        row.names.emplace_back(q.names.data() + r.name, r.name_len);
        volume_text(r, vol, sizeof vol);
        RequestKey key;
        // The key is built from the batch file's name and volume, to find the same request in the
        // log's history. A request the log does not know keeps its place in the table but adds no
        // caller and no stamp.
        request_key_of(q.names.data() + r.name, r.name_len, vol, r.vol_len, &key);
        const RequestPart *part = request_part(h, key);
        if (part == nullptr)
            continue;
        for (const FilerPart &f : part->filers) {
            // This caller has no filing waiting for the request any more.
            if (f.place.queued <= 0)
                continue;
            std::string who = f.caller.name[0] != '\0' ? f.caller.name : "an unknown caller";
            row.callers.insert(who);
            // A caller without a key is grouped by name under a leading question mark. A keyed one
            // keeps the key that filed_today uses, so that callers_section can find his filings of
            // the day.
            CallerRow &c = (*callers)[f.key.empty() ? "?" + who : f.key];
            c.name = who;
            c.level = f.caller.level;
            // Counts once for each request and caller, even if he filed the same request several
            // times.
            c.waiting++;
        }
        if (!part->latest.empty()) {
            std::string t = part->latest.front().time;
            // Stamps start with the year and run down to the smaller units, so comparing them as
            // text puts the earlier one first.
            if (row.oldest.empty() || t < row.oldest)
                row.oldest = t;
            if (oldest_all->empty() || t < *oldest_all)
                *oldest_all = t;
        }
    }
    std::string out = "<section aria-labelledby=\"queue\"><h2 id=\"queue\">The queue</h2>\n";
    if (rows.empty())
        return out + "<p>No requests are waiting.</p></section>\n";
    out += "<table><caption>Requests waiting, by volume in the run's order</caption>\n" +
           table_head({"Volume", "Requests", "Callers waiting", "Oldest waiting since"}) +
           "<tbody>\n";
    for (const VolumeRow &r : rows) {
        std::string names, who;
        for (const std::string &n : r.names)
            names += (names.empty() ? "" : ", ") + html(n);
        for (const std::string &c : r.callers)
            who += (who.empty() ? "" : ", ") + html(c);
        out += "<tr><th scope=\"row\">" + html(r.label) + "</th>" +
               cell(std::to_string(r.names.size()) + ": " + names) + cell(who) +
               cell(html(shown_time(r.oldest))) + "</tr>\n";
    }
    return out + "</tbody></table></section>\n";
}

std::string runs_section(const LogRead &k)
{
    std::string out = "<section aria-labelledby=\"runs\"><h2 id=\"runs\">The last runs</h2>\n";
    if (k.runs.empty())
        return out + "<p>No restore run has been made yet.</p></section>\n";
    out += "<table><caption>The last " + std::to_string(RUNS_SHOWN) +
           " restore runs, the latest first</caption>\n" +
           table_head({"Run", "Started", "Took", "Restored", "Failed", "Why they failed"}) +
           "<tbody>\n";
    // With 25 runs from is 5, and the loop goes from index 24 down to 5. With 20 or fewer it is 0.
    size_t from = k.runs.size() > RUNS_SHOWN ? k.runs.size() - RUNS_SHOWN : 0;
    // The index is tested before it is lowered, so the loop ends properly at 0 though size_t has
    // no negative values.
    for (size_t i = k.runs.size(); i-- > from;) {
        const RunRow &r = k.runs[i];
        std::string why;
        for (const auto &[words, n] : r.reasons)
            why += (why.empty() ? "" : "; ") + html(words) + " (" + std::to_string(n) + ")";
        out += "<tr><th scope=\"row\">" + html(r.name) + "</th>" + cell(html(shown_time(r.started))) +
               cell(r.last.empty() ? "" : html(duration(r.started, r.last))) +
               cell(std::to_string(r.restored)) + cell(std::to_string(r.failed)) + cell(why) +
               "</tr>\n";
    }
    return out + "</tbody></table></section>\n";
}

// The last 30 days, up to the day of now: waiting at each day's end as a
// line with round marks, restored as solid bars, failed as hatched bars.
struct Day {
    std::string date;
    DayRow row;
};

// The last 30 days' counts, the day of now last: a day the log names no
// end of keeps the count of the day before.
std::vector<Day> last_days(const LogRead &k, long long now)
{
    std::vector<Day> days;
    long waiting = 0;
    auto before = k.days.begin();
    char stamp[UTC_STAMP_SIZE];
    // 29 days back, since the day of now is itself one of the 30.
    utc_stamp_text(now - (DAYS_DRAWN - 1) * DAY_SECONDS, stamp);
    std::string first(stamp, 10);
    // The map is in date order, so this leaves the last count stored before the first day drawn,
    // and the line starts at that height and not at zero.
    for (; before != k.days.end() && before->first < first; ++before)
        if (before->second.waiting >= 0)
            waiting = before->second.waiting;
    for (int d = DAYS_DRAWN - 1; d >= 0; d--) {
        utc_stamp_text(now - d * DAY_SECONDS, stamp);
        std::string date(stamp, 10);
        DayRow row;
        auto it = k.days.find(date);
        if (it != k.days.end())
            row = it->second;
        // The day of the latest event has not been closed by turn_day; the running count stands
        // for its end.
        if (date == k.day)
            row.waiting = k.waiting;
        // No count is known for this day, so the one before is carried on: 4 waiting at the end of
        // the 3rd and no events on the 4th and 5th give 4 for both.
        if (row.waiting < 0)
            row.waiting = waiting;
        waiting = row.waiting;
        days.push_back(Day{date, row});
    }
    return days;
}

// The chart's legend, each series as it is drawn.
const char CHART_LEGEND[] =
    "<g font-size=\"12\">"
    "<line x1=\"60\" y1=\"18\" x2=\"80\" y2=\"18\" stroke=\"#1565c0\" stroke-width=\"2\"/>"
    "<circle cx=\"70\" cy=\"18\" r=\"3.5\" fill=\"#1565c0\"/>"
    "<text x=\"86\" y=\"22\">Waiting at the day's end</text>"
    "<rect x=\"260\" y=\"11\" width=\"14\" height=\"14\" fill=\"#2e7d32\"/>"
    "<text x=\"280\" y=\"22\">Restored</text>"
    "<rect x=\"360\" y=\"11\" width=\"14\" height=\"14\" fill=\"url(#hatch)\" "
    "stroke=\"#b71c1c\"/><text x=\"380\" y=\"22\">Failed</text></g>\n";

// The chart's opening: its size, the title and description a screen
// reader reads, and the hatching of the failed bars.
std::string chart_head(int w, int h)
{
    return
        "<svg role=\"img\" aria-label=\"Requests waiting, restored and failed, the last 30 "
        "days\" width=\"" +
        std::to_string(w) + "\" height=\"" + std::to_string(h) + "\" viewBox=\"0 0 " +
        std::to_string(w) + " " + std::to_string(h) +
        "\" xmlns=\"http://www.w3.org/2000/svg\">\n"
        "<title>Requests waiting, restored and failed, the last 30 days</title>\n"
        "<desc>Waiting at each day's end as a line with round marks; each "
        "day's restored requests as solid green bars and failed ones as hatched red bars.</desc>\n"
        "<defs><pattern id=\"hatch\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
        "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#fde0dc\"/>"
        "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"#b71c1c\" stroke-width=\"3\"/>"
        "</pattern></defs>\n";
}

std::string chart_section(const LogRead &k, long long now)
{
    std::vector<Day> days = last_days(k, now);
    // Starts at 1, not 0, because y divides by it; a log without events then draws its values
    // along the foot.
    long top = 1;
    for (const Day &d : days)
        top = std::max({top, d.row.restored, d.row.failed, d.row.waiting});
    const int W = 760, H = 300, L = 50, R = 10, T = 40, B = 50;
    // The plot is 760 - 50 - 10 = 700 wide, which gives each day a slot of about 23.3.
    const double slot = static_cast<double>(W - L - R) / DAYS_DRAWN;
    // SVG counts y downwards, so larger values get a smaller y. The plot is 210 high: 0 lies at
    // 250 and top at 40; with top = 8 a value of 2 lies at 40 + 210 * 0.75 = 197.5.
    auto y = [&](long v) { return T + (H - T - B) * (1.0 - static_cast<double>(v) / top); };
    char buf[256];
    std::string svg = chart_head(W, H);
    // Axes, with the count at its foot, middle and top.
    snprintf(buf, sizeof buf,
             "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#333\"/>"
             "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#333\"/>\n",
             L, T, L, H - B, L, H - B, W - R, H - B);
    svg += buf;
    for (long v : {0L, top / 2, top}) {
        if (v == top / 2 && (v == 0 || v == top))
            continue;  // a tick of its own only where it stands apart
        snprintf(buf, sizeof buf,
                 "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\" font-size=\"11\">%ld</text>"
                 "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#ddd\"/>\n",
                 L - 6, y(v) + 4, v, L, y(v), W - R, y(v));
        svg += buf;
    }
    std::string line;
    for (size_t i = 0; i < days.size(); i++) {
        const Day &d = days[i];
        double x = L + slot * static_cast<double>(i);
        // Two bars share a slot side by side, each about 9.7 wide; what is left over separates the
        // days.
        double bw = slot / 2 - 2;
        // A rect is placed by its upper edge, so it starts at the value's y and its height reaches
        // down to the foot. A count of zero gives a bar of no height.
        snprintf(buf, sizeof buf,
                 "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#2e7d32\">"
                 "<title>%s: %ld restored</title></rect>",
                 x + 1, y(d.row.restored), bw, y(0) - y(d.row.restored), d.date.c_str(),
                 d.row.restored);
        svg += buf;
        snprintf(buf, sizeof buf,
                 "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"url(#hatch)\" "
                 "stroke=\"#b71c1c\"><title>%s: %ld failed</title></rect>\n",
                 x + 1 + bw, y(d.row.failed), bw, y(0) - y(d.row.failed), d.date.c_str(),
                 d.row.failed);
        svg += buf;
        // The points are collected here and drawn after the loop, as SVG paints later elements
        // over earlier ones: the line has to come after the bars. Its points sit in the middle of
        // the slots.
        snprintf(buf, sizeof buf, "%s%.1f,%.1f", line.empty() ? "" : " ", x + slot / 2,
                 y(d.row.waiting));
        line += buf;
        // Dates under all 30 slots would run into each other. Indexes 0, 5 and so on up to 25 get
        // one, and so does 29, the day of now. The year is cut off.
        if (i % 5 == 0 || i + 1 == days.size()) {
            snprintf(buf, sizeof buf,
                     "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\" font-size=\"11\">%s</text>\n",
                     x + slot / 2, H - B + 16, d.date.substr(5).c_str());
            svg += buf;
        }
    }
    svg += "<polyline points=\"" + line + "\" fill=\"none\" stroke=\"#1565c0\" stroke-width=\"2\"/>\n";
    // A loop of its own, so that the marks lie on top of the line.
    for (size_t i = 0; i < days.size(); i++) {
        snprintf(buf, sizeof buf,
                 "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3.5\" fill=\"#1565c0\"><title>%s: %ld "
                 "waiting</title></circle>",
                 L + slot * static_cast<double>(i) + slot / 2, y(days[i].row.waiting),
                 days[i].date.c_str(), days[i].row.waiting);
        svg += buf;
    }
    snprintf(buf, sizeof buf,
             "\n<text x=\"%d\" y=\"%d\" text-anchor=\"middle\" font-size=\"12\">Day (UTC)</text>"
             "<text x=\"14\" y=\"%d\" font-size=\"12\" transform=\"rotate(-90 14 %d)\" "
             "text-anchor=\"middle\">Requests</text>\n",
             (L + W - R) / 2, H - 12, (T + H - B) / 2, (T + H - B) / 2);
    svg += buf;
    svg += CHART_LEGEND;
    svg += "</svg>\n";
    return "<section aria-labelledby=\"days\"><h2 id=\"days\">The last 30 days</h2>\n" + svg +
           "</section>\n";
}

// The process of the run that RUN.LCK in the drive folder names, when it
// is gone and left its RUN.BAT standing: no live run holds the lock, and
// the next run settles that RUN.BAT first. -1 otherwise. The lock itself
// is never taken: a run starting meanwhile would find it held.
long lock_left_over(const char *drive)
{
    std::string sep = OS_DOS_PATHS ? "\\" : "/";
    std::string lock = std::string(drive) + sep + RUN_FILE_LCK;
    int fd = os_open_read(lock.c_str(), false);
    // Without a lock that can be opened there is nothing to report.
    if (fd < 0)
        return -1;
    LockNote note = read_lock_note(fd);
    (void)os_close(fd);  // only read from
    // A note without a usable process number says nothing about a run, so it does not count as one
    // that is gone.
    bool gone = note.pid > 0 && !os_process_alive(note.pid);
    return gone && os_exists((std::string(drive) + sep + RUN_FILE_BAT).c_str()) ? note.pid : -1;
}

// Collects the notices in a fixed order: volumes, long waits, a withdrawal's leftover, the run
// lock, callers at their limit. The items join the list as they are, so whatever comes from
// outside is escaped when its item is made.
std::string attention_section(const LogRead &k, const std::map<std::string, CallerRow> &callers,
                              const AccessRules *access, const std::string &oldest_all,
                              long long now, const char *host, const char *drive)
{
    std::vector<std::string> items;
    std::map<std::string, std::vector<std::pair<std::string, bool>>> by_volume(
        k.volume_runs.begin(), k.volume_runs.end());  // in the volumes' order
    for (const auto &[vol, runs] : by_volume) {
        // A volume with fewer than three runs behind it is not judged yet.
        if (runs.size() < FAILED_RUNS_IN_A_ROW)
            continue;
        bool all = true;
        // Looks at the last three entries alone. Failed, restored, failed, failed, failed is
        // reported; failed, failed, failed, restored is not.
        for (size_t i = runs.size() - FAILED_RUNS_IN_A_ROW; i < runs.size(); i++)
            all = all && runs[i].second;
        if (all)
            items.push_back("Volume " + html(vol.empty() ? "(none)" : vol) +
                            ": its requests failed in each of its last 3 runs.");
    }
    // -1 when nothing in the queue has a stamp, which keeps the notice off.
    long long oldest = oldest_all.empty() ? -1 : utc_stamp_seconds(oldest_all.c_str(), oldest_all.size());
    if (oldest >= 0 && now - oldest > LONG_WAIT_SECONDS)
        items.push_back("Requests have waited longer than 7 days (the oldest since " +
                        html(shown_time(oldest_all)) + ").");
    char fresh[HOST_PATH_SIZE];
    const char *left = withdrawal_leftover(host, fresh);
    // A null result means there is nothing to tell; otherwise the notice is made of the path in
    // fresh and the words returned.
    if (left != nullptr)
        items.push_back(html(fresh) + " " + html(left) + ".");
    long gone = drive != nullptr ? lock_left_over(drive) : -1;
    if (gone > 0)
        items.push_back(std::string("The run lock ") + html(RUN_FILE_LCK) + " in " + html(drive) +
                        " names run process " + std::to_string(gone) + ", which is gone, and its " +
                        RUN_FILE_BAT + " stands: no live run holds it; the next run settles it "
                        "first.");
    for (const auto &[key, c] : callers) {
        // 0 stands for no limit, which is also what a page made without an access file works with.
        long most = access != nullptr ? access_limit(access->pending, access->pendings, c.level) : 0;
        // Reaching the limit is enough: with 5 allowed, a caller with 5 waiting is listed and one
        // with 4 is not.
        if (most > 0 && c.waiting >= most)
            items.push_back(html(c.name) + " is at his limit of " + std::to_string(most) +
                            " requests waiting.");
    }
    std::string out = "<section aria-labelledby=\"attention\"><h2 id=\"attention\">What needs "
                      "the sysop</h2>\n";
    if (items.empty())
        return out + "<p>Nothing.</p></section>\n";
    out += "<ul>\n";
    for (const std::string &i : items)
        out += "<li>" + i + "</li>\n";
    return out + "</ul></section>\n";
}

// The rows are those queue_section collected, so a caller with nothing waiting is not listed,
// however much he filed in the last day. The three columns on limits need an access file; the head
// and the rows test the same pointer, so their cells match.
std::string callers_section(const LogRead &k, const std::map<std::string, CallerRow> &callers,
                            const AccessRules *access)
{
    std::string out = "<section aria-labelledby=\"callers\"><h2 id=\"callers\">Callers</h2>\n";
    if (callers.empty())
        return out + "<p>No caller has a request waiting.</p></section>\n";
    out += "<table><caption>Callers with requests waiting</caption>\n" +
           table_head(access != nullptr
                          ? std::vector<const char *>{"Caller", "Waiting", "Of pending allowed",
                                                      "Filed in 24 hours", "Of allowed a day"}
                          : std::vector<const char *>{"Caller", "Waiting"}) +
           "<tbody>\n";
    for (const auto &[key, c] : callers) {
        out += "<tr><th scope=\"row\">" + html(c.name) + "</th>" + cell(std::to_string(c.waiting));
        if (access != nullptr) {
            long pend = access_limit(access->pending, access->pendings, c.level);
            long day = access_limit(access->per_day, access->per_days, c.level);
            // A caller missing here filed nothing in the last 24 hours or has no key; both show 0.
            auto f = k.filed_today.find(key);
            out += cell(pend > 0 ? std::to_string(pend) : "no limit") +
                   cell(std::to_string(f != k.filed_today.end() ? f->second : 0)) +
                   cell(day > 0 ? std::to_string(day) : "no limit");
        }
        out += "</tr>\n";
    }
    return out + "</tbody></table></section>\n";
}

// Put into the page itself, since the page's content policy allows inline styles but no style
// sheet from elsewhere.
const char STYLE[] =
    "body{font-family:sans-serif;margin:1.5em;color:#111;background:#fff}"
    "table{border-collapse:collapse;margin:.5em 0 1.5em}"
    "th,td{border:1px solid #999;padding:.25em .6em;text-align:left;vertical-align:top}"
    "thead th{background:#e8e8e8}caption{text-align:left;font-weight:bold;padding:.3em 0}"
    "li{margin:.2em 0}";

// Writes page into path.new, synced, then renames it over path.
bool put_page(const char *path, const std::string &page)
{
    std::string fresh = std::string(path) + ".new";
    // A .new left behind by an earlier try is cleared away first. That there is none is the usual
    // case and no error.
    if (!os_remove(fresh.c_str()) && errno != ENOENT)
        return false;
    if (!write_new_file(fresh.c_str(), page.data(), page.size()))
        return false;
    if (!os_replace(fresh.c_str(), path)) {
        // The removal may change errno, and fail_page reports the cause from it.
        int why = errno;
        (void)os_remove(fresh.c_str());  // the page before stands
        errno = why;
        return false;
    }
    (void)os_sync_parent(path);  // renamed: a crash may at worst bring back the page before
    return true;
}

// Takes the reason from errno, so errno must still be that of the failed call.
int fail_page(const char *what, const char *path)
{
    fprintf(stderr, "voltriev-queue: %s %s: %s\n", what, path, strerror(errno));
    return QUEUE_FAILED;
}

}  // namespace

// Reads all its inputs before it writes anything. A missing log or batch file counts as an empty
// one, while one that is there but cannot be read ends the work with QUEUE_FAILED.
int write_status_page(const DoorConfig &cfg, const StatusArgs &a)
{
    long long now = a.now;
    char stamp[OS_STAMP_SIZE];
    // A negative a.now asks for the clock; any other value is taken as the time of the page.
    if (now < 0 && os_utc_stamp(stamp))
        now = utc_stamp_seconds(stamp, strlen(stamp));
    AccessRules rules;
    if (a.access != nullptr) {
        long line;
        char why[ACCESS_WHY_SIZE];
        if (!read_access_file(a.access, &rules, &line, why)) {
            fprintf(stderr, "voltriev-queue: %s: line %ld: %s\n", a.access, line, why);
            return QUEUE_FAILED;
        }
    }
    // Null tells the sections that there are no access rules, so they show no limits.
    const AccessRules *access = a.access != nullptr ? &rules : nullptr;
    RequestHistory history;
    LogRead k;
    k.cfg = &cfg;
    // Set before the log is read, as read_event compares filings with it along the way.
    k.since = now - DAY_SECONDS;
    HistoryReader reader = {read_event, &k, nullptr, nullptr, nullptr, nullptr};
    // One read serves both: history gets the filings by request, and read_event fills k through
    // the reader.
    if (a.log != nullptr && !read_history(cfg, a.log, &history, reader) && errno != ENOENT)
        return fail_page("cannot read the request log", a.log);
    char host[HOST_PATH_SIZE];
    Queue q;
    int fd = open_dos_read(cfg.BATCH, host, sizeof host, false);
    // With no batch file q stays empty and the page says that no requests are waiting.
    if (fd < 0 && errno != ENOENT)
        return fail_page("cannot open the batch file", cfg.BATCH);
    if (fd >= 0) {
        OsFileInfo info;
        bool ok = os_fstat(fd, &info) && parse_queue(cfg, fd, info.size, &q);
        (void)os_close(fd);  // only read from
        if (!ok)
            return fail_page("cannot read the batch file", cfg.BATCH);
    }
    std::map<std::string, CallerRow> callers;
    std::string oldest;
    // A statement of its own because callers and oldest must be filled before the sections below
    // read them; inside the long expression the order of the calls would not be certain.
    std::string queue = queue_section(q, history, &callers, &oldest);
    utc_stamp_text(now, stamp);
    // The policy in the head forbids scripts and loading from elsewhere, so style and chart have
    // to be part of the page.
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'; img-src data:; script-src 'none'\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>" + html(cfg.BBS) + ": restore queue</title>\n<style>" + STYLE +
        "</style>\n</head>\n<body>\n<main>\n<h1>" + html(cfg.BBS) +
        ": restore queue</h1>\n<p>Made " + html(shown_time(stamp)) + ".</p>\n" + queue +
        runs_section(k) + chart_section(k, now) +
        attention_section(k, callers, access, oldest, now, host, a.drive) +
        callers_section(k, callers, access) + "</main>\n</body>\n</html>\n";
    if (!put_page(a.html, page))
        return fail_page("cannot write the page", a.html);
    return QUEUE_CLEAN;
}
