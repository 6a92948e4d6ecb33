// SPDX-License-Identifier: BSD-2-Clause
// voltriev-queue --html: one self-contained page of the board's restore
// queue for the sysop's browser.
#ifndef VOLTRIEV_STATUS_PAGE_H
#define VOLTRIEV_STATUS_PAGE_H

#include "../base/config.h"

#include <string>

// What the page is made of, besides the configuration.
struct StatusArgs {
    const char *html = nullptr;    // the page's host path
    const char *log = nullptr;     // the request log, or null
    const char *access = nullptr;  // the sysop's access rules, or null
    const char *drive = nullptr;   // the restore run's drive folder, or null
    long long now = -1;            // seconds since 1970, UTC; -1: the clock's
};

// Writes the page (the queue by volume in the run's order, the last runs,
// the last 30 days drawn, what needs the sysop, the callers waiting) into
// html.new, synced, then renamed over html. Returns the queue tool's exit
// status, with the reason on stderr when the page could not be made.
int write_status_page(const DoorConfig &cfg, const StatusArgs &a);

// text (len bytes) as HTML text and attribute values take it: & < > " '
// as entities, control bytes and bytes of 128 and above as \xHH, so that
// the page is valid UTF-8 whatever a caller's name held.
std::string html_text(const char *text, size_t len);

#endif
