/*
 * Draws the host's banner, status marks and activity indicator, and gives plug-ins the console
 * through numbered commands. Drawing depends on the kind of output: a full screen allows cursor
 * moves, while plain output gets blanks or nothing. The drawing helpers put back the colour they
 * found, so callers need not save it. The indicator's frame number is the one state kept here,
 * shared by all callers of spinner_step.
 */
#include "host/console_helpers.h"

#include <array>

#include "common/log.h"
#include "platform/console.h"
#include "platform/signals.h"

namespace tessera {
namespace con = platform::console;

namespace {

constexpr int screen_width = 80;
constexpr int spinner_column = 73;
// Each frame is five characters and follows a separate "[", so the indicator is six wide, just
// like "[ OK ]".
constexpr std::array<const char*, 10> spinner_frames = {
    "|...]", "/...]", "./..]", "../.]", ".../]", "...|]", "...\\]", "..\\.]", ".\\..]", "\\...]"};

int spinner_frame = 0;

}  // namespace

std::string build_stamp(std::string_view date, std::string_view time) {
    // date is "Mmm dd yyyy" with the day padded by a blank, time "hh:mm:ss".
    std::string stamp;
    // Guards the reads of positions 4 and 5 below; a shorter date gives an empty stamp.
    if (date.size() < 6) return stamp;
    // "Dec  6 2024" has a blank at position 4, which becomes 0 and gives "06 Dec".
    stamp += date[4] == ' ' ? '0' : date[4];
    stamp += date[5];
    stamp += ' ';
    stamp += date.substr(0, 3);
    stamp += ' ';
    stamp += time;
    return stamp;
}

std::string banner_line() {
    return std::string(program_title) + " \xF9 KEEN! Fileecho Processor \xF9 " + build_stamp(__DATE__, __TIME__);
}

void show_status(std::string_view text, bool ok) {
    const uint8_t previous = con::attribute();
    // Brackets and blanks take four columns and one stays free: for "OK" the target is 80 - 2 - 5
    // = 73, the column of the spinner, which the mark then covers.
    const int target = screen_width - static_cast<int>(text.size()) - 5;
    if (con::full_screen()) {
        con::move_to(target, con::row());
    } else {
        // Plain output keeps the mark right-aligned with blanks instead of a move.
        const int gap = target - con::column();
        // Text already at or past the target still gets one blank before the mark.
        con::write(std::string(gap > 0 ? gap : 1, ' '));
    }
    con::set_attribute(attr_normal);
    con::write("[ ");
    con::set_attribute(ok ? attr_green : attr_red);
    con::write(text);
    con::set_attribute(attr_normal);
    con::write(" ]");
    con::new_line();
    con::set_attribute(previous);
}

void spinner_step() {
    // An animation only makes sense on a screen; plain output stays clean.
    if (!con::full_screen()) return;
    const int col = con::column();
    const int row = con::row();
    const uint8_t previous = con::attribute();
    con::move_to(spinner_column, row);
    con::set_attribute(attr_normal);
    con::write("[");
    con::write(spinner_frames[static_cast<size_t>(spinner_frame)]);
    con::set_attribute(previous);
    // The index wraps from 9 to 0, so it stays within the ten frames.
    spinner_frame = (spinner_frame + 1) % static_cast<int>(spinner_frames.size());
    con::move_to(col, row);
    con::flush();
}

// Commands without a result return 0, and so does an unknown number, so a plug-in can't tell the
// two apart.
int32_t console_service(int32_t command, int32_t a, int32_t b, const std::string* text, void* /*extra*/) {
    switch (command) {
        case 1:
            if (text) con::write(*text);
            return 0;
        case 2: con::new_line(); return 0;
        case 3: con::clear_screen(); return 0;
        case 4: con::clear_to_end_of_line(); return 0;
        case 5: return con::attribute();
        case 6: con::set_attribute(static_cast<uint8_t>(b)); return 0;
        case 7: return con::key_waiting() ? 1 : 0;
        case 8: return con::read_key();
        case 9: return con::column();
        case 10: return con::row();
        // The plug-in passes the row in a and the column in b, while move_to takes the column
        // first.
        case 11: con::move_to(b, a); return 0;
        case 12: con::delete_line(); return 0;
        case 13: con::insert_line(); return 0;
        case 14: con::read_line_discard(); return 0;
        case 15: con::read_key(); return 0;
        case 16: return con::full_screen() ? 1 : 0;
        default: return 0;
    }
}

void break_off(Log& log) {
    platform::break_disable();
    log.write("DCtrl-Break disabled.");
}

void break_on(Log& log) {
    platform::break_enable();
    log.write("DCtrl-Break restored.");
}

}  // namespace tessera
