/*
 * Turns screen output into numbered commands for the host's console function. All of Screen's
 * methods reach the service through call, which does nothing without one, so callers need no test
 * of their own. The compound methods are built from the small ones and ask the service for colour,
 * row, column and terminal kind as they need them.
 */
#include "plugins/support/plugin_console.h"

#include "plugins/support/plugin_services.h"

namespace tessera::plugin {
namespace {

enum : uint8_t { colour_normal = 0x07, colour_green = 0x0A, colour_red = 0x0C, colour_yellow = 0x0E };
enum : int32_t { write_text = 1, end_line = 2, clear_line_end = 4, get_colour = 5, put_colour = 6, get_column = 9,
                 get_row = 10, move_cursor = 11, is_full_screen = 16 };
constexpr int screen_width = 80;

}  // namespace

int32_t Screen::call(int32_t command, int32_t a, int32_t b, const std::string* text) const {
    // Without a service a query answers 0, which also reads as "not full-screen".
    return service_ ? service_(command, a, b, text, nullptr) : 0;
}

void Screen::write(std::string_view text) const {
    // The service takes a pointer to a std::string, so the view is copied into one that lives
    // through the call.
    const std::string shown(text);
    call(write_text, 0, 0, &shown);
}

void Screen::new_line() const { call(end_line, 0, 0, nullptr); }

void Screen::print(std::string_view text) const {
    write(text);
    new_line();
}

void Screen::set_colour(uint8_t attribute) const { call(put_colour, 0, attribute, nullptr); }

void Screen::status(std::string_view text, bool ok) const {
    if (!service_) return;
    const int32_t previous = call(get_colour, 0, 0, nullptr);
    // For "OK" the target is 80 - 2 - 5 = 73, and the mark with its brackets is 6 wide.
    const int target = screen_width - static_cast<int>(text.size()) - 5;
    if (call(is_full_screen, 0, 0, nullptr) == 1) {
        call(move_cursor, call(get_row, 0, 0, nullptr), target, nullptr);
    } else {
        // Plain output right-aligns the mark with blanks.
        const int gap = target - call(get_column, 0, 0, nullptr);
        // From column 10 a target of 73 gives 63 blanks. When the line already reaches the target,
        // one blank still separates the mark.
        write(std::string(gap > 0 ? static_cast<size_t>(gap) : 1, ' '));
    }
    set_colour(colour_normal);
    write("[ ");
    set_colour(ok ? colour_green : colour_red);
    write(text);
    set_colour(colour_normal);
    write(" ]");
    new_line();
    set_colour(static_cast<uint8_t>(previous));
}

void Screen::overwrite(std::string_view text) const {
    if (call(is_full_screen, 0, 0, nullptr) != 1) return;
    call(move_cursor, call(get_row, 0, 0, nullptr), 1, nullptr);
    write(text);
    // Erases what a longer earlier text left to the right of the new one.
    call(clear_line_end, 0, 0, nullptr);
}

void Screen::help_line(std::string_view word, std::string_view text) const {
    set_colour(colour_yellow);
    write("    " + std::string(word) + " ");
    set_colour(colour_normal);
    print(text);
}

ConsoleService console_of(ConsoleService from_vinit) {
    // The result may still be null, which Screen accepts.
    if (from_vinit) return from_vinit;
    const HostServices* table = services();
    return table ? table->console : nullptr;
}

}  // namespace tessera::plugin
