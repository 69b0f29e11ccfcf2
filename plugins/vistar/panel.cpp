#include "plugins/vistar/panel.h"

#include <algorithm>
#include <limits>

#include "common/address.h"
#include "common/text.h"

namespace tessera::vistar {
namespace {

constexpr int columns = 80;
constexpr uint8_t panel_attribute = 0x1E;  // yellow on blue
constexpr int bar_row = 6;
constexpr int bar_column = 15;
constexpr int bar_cells = 50;
constexpr char filled_cell = '\xDB';
// The longest current TIC name that stays inside the frame.
constexpr size_t inner_width = columns - 12;

// Console commands of the host's service.
enum : int32_t {
    write_text = 1,
    key_waiting = 7,
    get_attribute = 5,
    set_attribute = 6,
    cursor_column = 9,
    cursor_row = 10,
    move_cursor = 11,
    insert_line = 13,
    full_screen = 16,
};

struct Label {
    int row;
    int column;
    const char* text;
};
constexpr Label labels[] = {
    {3, 8, "Total:"},     {3, 21, "Tics"},       {3, 42, "Bytes"},       {4, 4, "Processed:"},
    {4, 21, "Tics"},      {4, 42, "Bytes"},      {8, 3, "Files:"},       {8, 19, "Duplicate:"},
    {8, 36, "Passtrough:"}, {9, 21, "Transit:"}, {9, 43, "Bad:"},        {11, 55, "Total Export:"},
    {13, 3, "Current:"},  {14, 4, "Origin:"},    {15, 6, "From:"},       {16, 6, "File:"},
    {17, 4, "Length:"},   {18, 6, "Area:"},      {21, 4, "Action:"},
};

// Row `row` of the frame, 80 code page 866 bytes.
std::string frame_row(int row) {
    if (row == 1) return "\xC9" + std::string(columns - 2, '\xCD') + "\xBB";
    if (row == 25) return "\xC8" + std::string(columns - 2, '\xCD') + "\xBC";
    std::string text = "\xBA" + std::string(columns - 2, ' ') + "\xBA";
    if (row == bar_row) text.replace(bar_column - 1, bar_cells, bar_cells, '\xB1');
    for (const Label& label : labels)
        if (label.row == row) text.replace(static_cast<size_t>(label.column - 1), std::string(label.text).size(), label.text);
    return text;
}

// The console with the attribute and cursor saved when it is made and put
// back when it goes, so the host's own output goes on where it was.
class Drawing {
public:
    explicit Drawing(ConsoleService console) : console_(console) {
        attribute_ = call(get_attribute);
        call(set_attribute, 0, panel_attribute);
        column_ = call(cursor_column);
        row_ = call(cursor_row);
    }
    ~Drawing() {
        call(set_attribute, 0, attribute_);
        call(move_cursor, row_, column_);
        // The console sends what it has collected before it looks at the
        // keyboard; without that the panel would show only at the host's
        // next line end.
        call(key_waiting);
    }
    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;

    void move_to(int column, int row) const { call(move_cursor, row, column); }
    void at(int column, int row, const std::string& text) const {
        move_to(column, row);
        write(text);
    }
    void write(const std::string& text) const { console_(write_text, 0, 0, &text, nullptr); }
    void insert_blank_line() const { call(insert_line); }

private:
    int32_t call(int32_t command, int32_t a = 0, int32_t b = 0) const { return console_(command, a, b, nullptr, nullptr); }
    ConsoleService console_;
    int32_t attribute_ = 0;
    int32_t column_ = 1;
    int32_t row_ = 1;
};

bool drawable(ConsoleService console) { return console != nullptr && console(full_screen, 0, 0, nullptr, nullptr) == 1; }

std::string right(int64_t value, size_t width) { return pad_text(int_to_text(value), width, ' ', true); }
std::string left(const std::string& text, size_t width) { return pad_text(text, width, ' ', false); }

int32_t clamp32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace

std::string grouped(int64_t value) {
    const std::string digits = int_to_text(value < 0 ? -value : value);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text += '.';
        text += digits[i];
    }
    return value < 0 ? "-" + text : text;
}

void paint_frame(ConsoleService console) {
    if (!drawable(console)) return;
    const Drawing screen(console);
    screen.move_to(1, 1);
    // Each row fills the line, so the cursor wraps to the next one.
    for (int row = 1; row <= 23; ++row) screen.write(frame_row(row));
    // The bottom border goes into row 24 and is pushed down to row 25 by an
    // inserted line: writing row 25 itself would scroll the screen.
    screen.at(1, 24, frame_row(25));
    screen.move_to(1, 24);
    screen.insert_blank_line();
    screen.write(frame_row(24));
}

void update_panel(ConsoleService console, TossInfo& info) {
    if (info.check_result != 0) info.processed_bytes += info.size;
    info.processed_tics = clamp32(int64_t{info.files_placed} + info.duplicates + info.transit + info.passthrough +
                                  info.bad);
    if (!drawable(console)) return;
    const Drawing screen(console);
    screen.at(12, 8, right(info.processed_tics, 6));
    screen.at(30, 8, right(info.duplicates, 5));
    screen.at(30, 9, right(info.transit, 5));
    screen.at(48, 8, right(info.passthrough, 6));
    screen.at(48, 9, right(info.bad, 6));
    screen.at(71, 11, right(info.exports, 6));
    screen.at(12, 13, cut_text(info.current_tic, inner_width));
    if (!info.action.empty()) screen.at(12, 21, left(info.action, 65));
    screen.at(12, 14, left(address_to_text(info.origin), 23));
    screen.at(12, 15, left(address_to_text(info.sender), 23));
    screen.at(12, 16, left(info.file, 65));
    screen.at(12, 17, left(grouped(info.size), 12));
    screen.at(12, 18, left(info.area, 65));
    screen.at(29, 3, pad_text(grouped(info.total_bytes), 12, ' ', true));
    screen.at(29, 4, pad_text(grouped(info.processed_bytes), 12, ' ', true));
    screen.at(15, 4, right(info.processed_tics, 5));
    screen.at(15, 3, right(info.total_tics, 5));
    // Without a total there is nothing to measure against.
    if (info.total_tics <= 0) return;
    const int64_t processed = info.processed_tics;
    screen.at(10, bar_row, right(processed * 100 / info.total_tics, 3) + "%");
    const int64_t cells = std::min<int64_t>(processed * bar_cells / info.total_tics, bar_cells);
    if (cells > 0) screen.at(bar_column, bar_row, std::string(static_cast<size_t>(cells), filled_cell));
}

}  // namespace tessera::vistar
