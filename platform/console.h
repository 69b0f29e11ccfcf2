// The text console: an 80 x 25 screen with CGA colour attributes.
//
// On a terminal it speaks ANSI/VT100, maps attributes to SGR colours and turns
// code page 866 bytes into UTF-8 when the locale is UTF-8. When standard output
// is not a terminal (cron, pipes, tests) it writes plain lines only: moves,
// colours and clears do nothing. The cursor row and column are tracked here.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tessera::platform::console {

// True when standard output is a terminal (full-screen mode).
bool full_screen();
// Forces plain mode (tests) or terminal mode.
void set_full_screen(bool on);

void write(std::string_view text);   // at the cursor, no line end
void new_line();
void clear_screen();                 // cursor to column 1, row 1
void clear_to_end_of_line();
uint8_t attribute();
void set_attribute(uint8_t attr);
bool key_waiting();
int read_key();                      // waits; 0 first for extended keys
int column();                        // 1-based
int row();                           // 1-based
void move_to(int col, int row_);
void delete_line();
void insert_line();
void read_line_discard();
void hide_cursor();
void show_cursor();
bool cursor_hidden();
void set_title(std::string_view title);   // the terminal's window title
void restore_title();                      // the title from before set_title
void flush();

// Forces the code page 866 to UTF-8 conversion on or off; by default it is on
// when LC_ALL, LC_CTYPE or LANG (the first one set) names UTF-8.
void set_utf8(bool on);
// The UTF-8 form of code page 866 bytes (ASCII passes unchanged).
std::string cp866_to_utf8(std::string_view text);

}  // namespace tessera::platform::console
