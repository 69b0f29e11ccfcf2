// The console as a plug-in reaches it: through the host's console service
// (write, end the line, colours, the cursor column). A plug-in without a
// service shows nothing; its work goes on the same.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "tessera/plugin.h"

namespace tessera::plugin {

class Screen {
public:
    explicit Screen(ConsoleService service) : service_(service) {}

    void write(std::string_view text) const;
    void new_line() const;
    // The text and a line end.
    void print(std::string_view text) const;
    void set_colour(uint8_t attribute) const;
    // "[ text ]" at the right margin, the text green when ok and red
    // otherwise; ends the line and keeps the colour that was set.
    void status(std::string_view text, bool ok) const;
    // A running counter: on a full-screen terminal the text replaces the
    // current line; plain output (cron, pipes) shows nothing.
    void overwrite(std::string_view text) const;
    // One line of the HELP command: the command word in yellow, indented by
    // four blanks, then what it does.
    void help_line(std::string_view word, std::string_view text) const;

private:
    int32_t call(int32_t command, int32_t a, int32_t b, const std::string* text) const;
    ConsoleService service_;
};

// The service handed by vinit when there is one, else the services table's.
ConsoleService console_of(ConsoleService from_vinit);

}  // namespace tessera::plugin
