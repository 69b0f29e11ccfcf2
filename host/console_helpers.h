// The host's console: the program identity, the banner, the status mark and
// activity indicator of the start-up and toss screens, the console service
// handed to plug-ins, and Ctrl-Break switching with its log lines.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tessera {

class Log;

// Task-list title, log start/stop name and TIC "Created by" text.
inline constexpr const char* program_title = "Tessera/2 v1.00 BETA 5";

// Console attributes of the start-up screen.
enum : uint8_t { attr_normal = 0x07, attr_green = 0x0A, attr_red = 0x0C, attr_yellow = 0x0E, attr_white = 0x0F };

// The first banner line: title, the code page 866 dot, the program's purpose
// and the build's date and time in the log's short form ("16 Dec 06:33:00").
std::string banner_line();
// The build time of __DATE__/__TIME__ texts in the short form; exposed for tests.
std::string build_stamp(std::string_view date, std::string_view time);

// "[ text ]" at the right margin of the current row, text green when ok and
// red otherwise; ends the line and keeps the previous attribute.
void show_status(std::string_view text, bool ok);
// One frame of the ten-frame indicator at column 73, cursor left where it was.
void spinner_step();

// The service every plug-in receives through vinit (commands 1 to 16).
int32_t console_service(int32_t command, int32_t a, int32_t b, const std::string* text, void* extra);

// Ctrl-Break off and on around critical sections, with their log lines.
void break_off(Log& log);
void break_on(Log& log);

}  // namespace tessera
