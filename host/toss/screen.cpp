// What a toss shows while it runs (see screen.h).
#include "host/toss/screen.h"

#include <algorithm>

#include "common/text.h"
#include "host/console_helpers.h"
#include "platform/console.h"

namespace tessera {
namespace {

namespace con = platform::console;

// A counter above 9999 keeps its last four digits.
std::string four_digits(int64_t value) { return pad_text(int_to_text(value), 4, '0', true); }

}  // namespace

// Builds the lines once, so that the caller can print them through show() and write the same text
// to the log. With 12 duplicates the row reads "0012 duplicate file(s);", and with 12345 it reads
// "2345 duplicate file(s);".
TossStatistics toss_statistics(size_t tics, const TossCounts& counts) {
    // The order here is the order of the rows on the screen and in the log. files_placed has no
    // row.
    const std::pair<int64_t, const char*> rows[] = {
        {counts.bad, " bad file(s);"},
        {counts.passthrough, " passtrough file(s);"},
        {counts.duplicates, " duplicate file(s);"},
        {counts.carbon, " carbon notify;"},
        {counts.transit, " transit file(s);"},
        {counts.exports, " total export to link(s);"},
    };
    TossStatistics statistics;
    statistics.heading = "Total Statistic for " + four_digits(static_cast<int64_t>(tics)) + " tic file(s): ";
    for (const auto& [value, text] : rows) statistics.rows.push_back(four_digits(value) + text);
    return statistics;
}

void TossScreen::starting() {
    con::write("Starting toss of files ...");
    con::new_line();
}

void TossScreen::reading_tics() { con::write("Reading tics ..."); }

void TossScreen::tic_listed(size_t count) {
    // The running count only makes sense where the cursor can go back.
    if (!con::full_screen()) return;
    show_status(int_to_text(static_cast<int64_t>(count)), true);
    // Back to the first column of the row above, so that the next count is written over this one.
    // The lower bound keeps the row valid when the cursor is already at the top.
    con::move_to(1, std::max(1, con::row() - 1));
}

// Not tied to a full screen: the final count also appears where the running ones were left out.
void TossScreen::tics_listed(size_t count) { show_status(int_to_text(static_cast<int64_t>(count)), true); }

void TossScreen::reading_dupebase() { con::write("Reading dupebase ..."); }

void TossScreen::dupebase_read(bool ok) {
    if (ok)
        show_status("OK", true);
    else
        show_status("FAILED", false);
}

void TossScreen::begin(int32_t tics, int64_t bytes) {
    con::write("Running toss ...");
    con::new_line();
    // The record is emptied only here. fill() leaves the two totals alone, so they hold for every
    // later hook call, and begin() must come before the first TIC.
    info_ = TossInfo{};
    info_.total_tics = tics;
    info_.total_bytes = bytes;
    plugins_.call_hooks("toss_beforetoss", lines_, config_, info_);
}

// The TIC's fields and the counters of the hook record.
void TossScreen::fill(const std::string& name, const TicRecord& tic, const std::string& action, uint8_t check_result) {
    info_.area = tic.area;
    info_.area_description = tic.area_desc;
    info_.origin = tic.origin;
    info_.sender = tic.from;
    info_.file = tic.file;
    info_.size = tic.size;
    info_.description = tic.desc;
    info_.destination = tic.dest;
    info_.replaces = tic.replaces;
    // At most eight characters are kept; a shorter or empty CRC passes unchanged.
    info_.crc = tic.crc.substr(0, 8);
    info_.password = tic.pw;
    info_.reserved_text.clear();
    info_.current_tic = name;
    info_.action = action;
    info_.check_result = check_result;
    // Copied afresh on every call, because the run raises its counters between calls: a duplicate
    // is counted before its update, so that hook already sees it.
    info_.files_placed = counts_.files_placed;
    info_.duplicates = counts_.duplicates;
    info_.transit = counts_.transit;
    info_.passthrough = counts_.passthrough;
    info_.bad = counts_.bad;
    info_.exports = counts_.exports;
}

// Not every TIC gets this call: one refused before its fields were read goes straight to update().
void TossScreen::before_tic(const std::string& name, const TicRecord& tic, const std::string& action) {
    fill(name, tic, action, 0);
    plugins_.call_hooks("toss_beforetic", lines_, config_, info_);
}

void TossScreen::update(const std::string& name, const TicRecord& tic, const std::string& action,
                        uint8_t check_result) {
    fill(name, tic, action, check_result);
    plugins_.call_hooks("toss_updatescreen", lines_, config_, info_);
}

// Reached only by a placed TIC, before it is sent to the links, so updates for the same TIC can
// still follow. Duplicates and bad files end without it.
void TossScreen::after_tic(const std::string& name, const TicRecord& tic) {
    fill(name, tic, "", 0);
    plugins_.call_hooks("toss_aftertic", lines_, config_, info_);
}

void TossScreen::clear() { con::clear_screen(); }

void TossScreen::show(const TossStatistics& statistics) {
    con::write(statistics.heading);
    con::new_line();
    con::new_line();
    for (const auto& row : statistics.rows) {
        con::write("  " + row);
        con::new_line();
    }
}

}  // namespace tessera
