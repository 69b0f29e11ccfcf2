// sorrel: turns a comma-separated fileecho list into a ".na" area list.
//
//     sorrel <source> <destination>
//
// It reads no configuration and writes no log. The whole source is converted
// before the destination is touched, and the destination is written beside
// itself and renamed into place: a source that cannot be read leaves an
// existing list as it was, and no reader ever sees half a list. The console
// says what failed and why; the exit code is 0 when the list was written (or
// only the usage shown) and 1 when it was not.
//
// The indicator and the status mark move along the current row only (blanks
// to the right, backspaces to the left): unlike the host, this program does
// not clear the screen, so it never knows which row of the terminal it is on.
#include <array>
#include <cstring>
#include <string>

#include "common/files.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "tools/sorrel/area_list.h"

namespace tessera::sorrel {
namespace {
namespace con = platform::console;

enum : uint8_t {
    attr_normal = 0x07,
    attr_light_green = 0x0A,
    attr_light_cyan = 0x0B,
    attr_light_red = 0x0C,
    attr_yellow = 0x0E,
};

enum ExitCode : int { exit_ok = 0, exit_not_written = 1 };

constexpr const char* banner = "Fileecho.Lst => n5020.na";
constexpr const char* notice = "Turns the \",NAME,Description\" lines of a fileecho list into an area list.";
constexpr const char* usage = "Usage: sorrel <source> <destination>";

constexpr int mark_column = 65;
constexpr int spinner_column = 73;
constexpr std::array<const char*, 10> spinner_frames = {
    "|...]", "/...]", "./..]", "../.]", ".../]", "...|]", "...\\]", "..\\.]", ".\\..]", "\\...]"};
int spinner_frame = 0;

void print_line(std::string_view text) {
    con::write(text);
    con::new_line();
}

// Moves the cursor along its row to `target`.
void go_to_column(int target) {
    const int col = con::column();
    if (col < target) {
        con::write(std::string(static_cast<size_t>(target - col), ' '));
    } else if (col > target) {
        // Plain output cannot go back: one blank keeps the mark apart.
        con::write(con::full_screen() ? std::string(static_cast<size_t>(col - target), '\b') : std::string(" "));
    }
}

// One frame of the activity indicator; an animation only makes sense on a screen.
void spinner_step() {
    if (!con::full_screen()) return;
    go_to_column(spinner_column);
    con::write("[");
    con::write(spinner_frames[static_cast<size_t>(spinner_frame)]);
    spinner_frame = (spinner_frame + 1) % static_cast<int>(spinner_frames.size());
    con::flush();
}

// "[ OK ]" or "[ FAILED ]" at the fixed column, over the indicator; ends the line.
void status_mark(bool ok) {
    go_to_column(mark_column);
    con::set_attribute(attr_normal);
    con::write("[ ");
    con::set_attribute(ok ? attr_light_green : attr_light_red);
    con::write(ok ? "OK" : "FAILED");
    con::set_attribute(attr_normal);
    con::write(" ]");
    con::clear_to_end_of_line();
    con::new_line();
}

std::string error_text(int error) {
    return error != 0 ? std::string(std::strerror(error)) : std::string("unknown error");
}

// The quiet open keeps no error number; a second try tells the reason.
std::string open_error(const std::string& path) {
    platform::File probe;
    if (probe.open(path, platform::File::Mode::read, false)) return "not readable as a text file";
    return error_text(platform::last_error());
}

// Converts `source` into `destination`; the text of the failure, empty on success.
std::string convert_file(const std::string& source, const std::string& destination) {
    TextHandle input;
    if (!open_text_quiet(input, source, TextMode::read, false))
        return "Cannot open the source file \"" + source + "\": " + open_error(source);
    std::string output;
    std::string line;
    // A read error ends read_line like the end of the file; the platform's
    // error number (cleared by the open) tells the two apart.
    while (read_line(input, line)) {
        spinner_step();
        convert_list_line(line, output);
    }
    const int read_error = platform::last_error();
    close_text_quiet(input);
    if (read_error != 0) return "Cannot read the source file \"" + source + "\": " + error_text(read_error);

    platform::clear_error();
    if (!platform::replace_file(destination, output))
        return "Cannot write the destination file \"" + destination + "\": " + error_text(platform::last_error());
    return {};
}

int run(int argc, char** argv) {
    con::new_line();
    con::set_attribute(attr_yellow);
    print_line(banner);
    con::set_attribute(attr_light_cyan);
    print_line(notice);
    con::set_attribute(attr_normal);
    if (argc != 3) {
        con::new_line();
        print_line(usage);
        return exit_ok;
    }

    con::write("Converting");
    const std::string failure = convert_file(argv[1], argv[2]);
    status_mark(failure.empty());
    if (!failure.empty()) print_line(failure);
    con::flush();
    return failure.empty() ? exit_ok : exit_not_written;
}

}  // namespace
}  // namespace tessera::sorrel

int main(int argc, char** argv) {
    return tessera::sorrel::run(argc, argv);
}
