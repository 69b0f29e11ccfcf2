// vistar.so loaded as the host loads it and driven through its exports, with
// a console service that plays an 80 x 25 screen: what lands in which cell,
// the counters it keeps, and that plain output gets nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/module.h"
#include "tessera/plugin.h"

namespace tessera {
namespace {

// The screen as the host's console keeps it: a write fills cells and wraps
// after column 80, a wrap below row 25 scrolls.
struct Screen {
    // The strings are empty until clear() gives each row its 80 blanks, and put() indexes them
    // without a check, so clear() has to run before the first character is written.
    std::array<std::string, 25> rows;
    int column = 1;
    int row = 1;
    int attribute = 0x07;
    // The answer to command 16. The module is expected to draw when it is true and to stay silent
    // when it is false. clear() leaves it as it is, so SetUp sets it separately.
    bool full = true;
    int scrolls = 0;
    // Commands in the order they came, queries included, so a test can prove that nothing but
    // command 16 was sent.
    std::vector<int32_t> commands;
    std::vector<int> attributes_written;  // the attribute of every written character

    void clear() {
        rows.fill(std::string(80, ' '));
        column = row = 1;
        attribute = 0x07;
        scrolls = 0;
        commands.clear();
        attributes_written.clear();
    }
    void put(char c) {
        rows[static_cast<size_t>(row - 1)][static_cast<size_t>(column - 1)] = c;
        attributes_written.push_back(attribute);
        // The cursor moves on as soon as cell 80 is filled, not when the next character comes, so
        // writing the last cell of row 25 scrolls even if nothing follows it.
        if (++column <= 80) return;
        column = 1;
        if (row < 25) {
            ++row;
        } else {
            ++scrolls;
            // Row 1 is rotated to the end and blanked there; the cursor stays on row 25, now at
            // column 1.
            std::rotate(rows.begin(), rows.begin() + 1, rows.end());
            rows[24] = std::string(80, ' ');
        }
    }
    // `width` cells of `row` from `column`.
    std::string at(int r, int c, size_t width) const {
        // Rows and columns count from 1, as in the console's commands. One byte is one cell, so
        // `width` is both a byte count and a cell count.
        return rows[static_cast<size_t>(r - 1)].substr(static_cast<size_t>(c - 1), width);
    }
    // The cells hold bytes of code page 866; converting them lets a whole row be compared with the
    // UTF-8 literals of the frame.
    std::string utf8_row(int r) const { return platform::console::cp866_to_utf8(rows[static_cast<size_t>(r - 1)]); }
};

// Global because console() is handed over as a plain function and ignores its last argument; SetUp
// clears it for each test.
Screen screen;

// Plays the host's side of the service. Every command is recorded before it is handled, and one
// that has no case here is answered with 0.
int32_t console(int32_t command, int32_t a, int32_t b, const std::string* text, void*) {
    screen.commands.push_back(command);
    switch (command) {
        case 1:
            if (text) for (char c : *text) screen.put(c);
            return 0;
        case 5: return screen.attribute;
        case 6: screen.attribute = b; return 0;
        case 9: return screen.column;
        case 10: return screen.row;
        // The row comes in `a` and the column in `b`. Both must lie within the 80 x 25 screen,
        // since put() turns them straight into indexes.
        case 11:
            screen.column = b;
            screen.row = a;
            return 0;
        case 13:
            // Inserts a blank row at the cursor: the rows from there on move down one and the last
            // row, rotated into the gap, is blanked. With the cursor on row 24, the old row 24
            // becomes row 25, a way to get a full bottom row without put() scrolling.
            std::rotate(screen.rows.begin() + (screen.row - 1), screen.rows.end() - 1, screen.rows.end());
            screen.rows[static_cast<size_t>(screen.row - 1)] = std::string(80, ' ');
            return 0;
        case 16: return screen.full ? 1 : 0;
        default: return 0;
    }
}

// Loads the module for each test and passes the same lines_, config_ and info_ to both hooks, so
// what a hook stores in info_ is there for the next call and for the test to read.
class Panel : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        module_ = platform::load_module(std::string(TESSERA_PLUGIN_DIR) + "/vistar.so", error);
        // A failed ASSERT here skips the test body, but TearDown still runs, which is why it
        // checks module_ before freeing it.
        ASSERT_TRUE(module_) << error;
        const auto vinit = reinterpret_cast<VinitFn>(platform::module_symbol(module_, "vinit"));
        before_ = reinterpret_cast<TossHookFn>(platform::module_symbol(module_, "toss_beforetoss"));
        update_ = reinterpret_cast<TossHookFn>(platform::module_symbol(module_, "toss_updatescreen"));
        ASSERT_TRUE(vinit && before_ && update_);
        vinit(console);
        // Cleared after vinit, so commands the module may send while it starts are not counted
        // against the test.
        screen.clear();
        screen.full = true;
    }
    void TearDown() override {
        if (module_) platform::free_module(module_);
    }
    void paint() { before_(lines_, config_, info_); }
    void update() { update_(lines_, config_, info_); }

    platform::ModuleHandle module_ = nullptr;
    TossHookFn before_ = nullptr;
    TossHookFn update_ = nullptr;
    ConfigLines lines_;
    HostConfig config_;
    TossInfo info_;
};

// The frame with its labels, as a UTF-8 terminal shows it.
const std::vector<std::string> frame = {
    "╔══════════════════════════════════════════════════════════════════════════════╗",
    "║                                                                              ║",
    "║      Total:       Tics                 Bytes                                 ║",
    "║  Processed:       Tics                 Bytes                                 ║",
    "║                                                                              ║",
    "║             ▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒               ║",
    "║                                                                              ║",
    "║ Files:          Duplicate:       Passtrough:                                 ║",
    "║                   Transit:              Bad:                                 ║",
    "║                                                                              ║",
    "║                                                     Total Export:            ║",
    "║                                                                              ║",
    "║ Current:                                                                     ║",
    "║  Origin:                                                                     ║",
    "║    From:                                                                     ║",
    "║    File:                                                                     ║",
    "║  Length:                                                                     ║",
    "║    Area:                                                                     ║",
    "║                                                                              ║",
    "║                                                                              ║",
    "║  Action:                                                                     ║",
    "║                                                                              ║",
    "║                                                                              ║",
    "║                                                                              ║",
    "╚══════════════════════════════════════════════════════════════════════════════╝",
};

TEST_F(Panel, FrameFillsTheScreenWithoutScrollingAndGivesTheCursorBack) {
    // Position and attribute differ from what clear() sets (column 1, row 1, 0x07), so finding
    // them again afterwards shows that the hook put them back and did not merely reset them.
    screen.column = 7;
    screen.row = 25;
    screen.attribute = 0x4F;
    paint();
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(screen.utf8_row(r), frame[static_cast<size_t>(r - 1)]) << "row " << r;
    // The frame fills row 25 up to column 80, where plain writing would wrap and push row 1 off
    // the screen.
    EXPECT_EQ(screen.scrolls, 0);
    EXPECT_TRUE(std::all_of(screen.attributes_written.begin(), screen.attributes_written.end(),
                            [](int a) { return a == 0x1E; }));
    EXPECT_EQ(screen.column, 7);
    EXPECT_EQ(screen.row, 25);
    EXPECT_EQ(screen.attribute, 0x4F);
}

TEST_F(Panel, ValuesLandInTheirFields) {
    paint();
    AddressItem origin;
    origin.zone = 2;
    origin.net = 5020;
    origin.node = 2;
    // Starts from zeroed counters, so the processed figures below come from this one update.
    info_ = TossInfo{};
    info_.total_tics = 8;
    info_.total_bytes = 98765432;
    info_.files_placed = 2;
    info_.bad = 1;
    info_.duplicates = 12;
    info_.exports = 123456;
    info_.size = 1234567;
    info_.check_result = 1;
    info_.origin = origin;
    info_.current_tic = "incoming-file-0001.tic";
    info_.file = "hello.zip";
    info_.area = "TEST.FILES";
    info_.action = "Bad crc code from 2:5020/2";
    // The cursor is left in the middle of the panel; the last two checks expect it back there.
    screen.column = 3;
    screen.row = 17;
    update();
    // The hook works these out and stores them in info_: 2 placed + 1 bad + 12 duplicates = 15
    // TICs, and the size is added because check_result is 1. 15 of 8 gives 187.5, shown as 187%.
    EXPECT_EQ(info_.processed_tics, 15);
    EXPECT_EQ(info_.processed_bytes, 1234567);
    EXPECT_EQ(screen.utf8_row(3), "║      Total:     8 Tics      98.765.432 Bytes                                 ║");
    EXPECT_EQ(screen.utf8_row(4), "║  Processed:    15 Tics       1.234.567 Bytes                                 ║");
    // More processed than counted: the percentage passes 100, the bar stops at 50 cells.
    EXPECT_EQ(screen.utf8_row(6), "║        187% ██████████████████████████████████████████████████               ║");
    EXPECT_EQ(screen.utf8_row(8), "║ Files:       15 Duplicate:    12 Passtrough:      0                          ║");
    EXPECT_EQ(screen.utf8_row(9), "║                   Transit:     0        Bad:      1                          ║");
    EXPECT_EQ(screen.utf8_row(11), "║                                                     Total Export:   123456   ║");
    EXPECT_EQ(screen.at(13, 12, 24), "incoming-file-0001.tic  ");
    // The point is printed even when it is 0.
    EXPECT_EQ(screen.at(14, 12, 24), "2:5020/2.0              ");
    EXPECT_EQ(screen.at(15, 12, 24), std::string(24, ' '));  // no sender
    // The long fields start at column 12 and are compared over 66 cells, so leftovers behind the
    // text would show.
    EXPECT_EQ(screen.at(16, 12, 66), "hello.zip" + std::string(57, ' '));
    EXPECT_EQ(screen.at(17, 12, 13), "1.234.567    ");
    EXPECT_EQ(screen.at(18, 12, 66), "TEST.FILES" + std::string(56, ' '));
    EXPECT_EQ(screen.at(21, 12, 66), info_.action + std::string(66 - info_.action.size(), ' '));
    EXPECT_EQ(screen.scrolls, 0);
    EXPECT_EQ(screen.column, 3);
    EXPECT_EQ(screen.row, 17);
}

TEST_F(Panel, CountersPercentageAndBar) {
    struct Case {
        const char* what;
        int32_t processed, total;
        std::string percentage;  // columns 10 to 13 of row 6
        int cells;
    };
    // Fractions are cut, not rounded: 3 of 8 is 37.5% and 18.75 cells, shown as 37% and 18. A
    // total of 0 leaves the percentage blank instead of dividing by it.
    const Case cases[] = {
        {"3 of 8", 3, 8, " 37%", 18},
        {"none yet", 0, 8, "  0%", 0},
        {"all", 8, 8, "100%", 50},
        {"more than counted", 20, 8, "250%", 50},
        {"1 of 1000", 1, 1000, "  0%", 0},
        {"nothing counted", 3, 0, "    ", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a blank screen and a new frame, so the percentage or bar of the case
        // before cannot pass for its own.
        screen.clear();
        paint();
        // This also zeroes the processed counters; files_placed alone then makes up the number of
        // TICs handled.
        info_ = TossInfo{};
        info_.files_placed = c.processed;
        info_.total_tics = c.total;
        update();
        EXPECT_EQ(screen.at(6, 10, 4), c.percentage);
        // Compared as raw code page 866 bytes: 0xDB is a filled cell and 0xB1 an empty one, 50
        // together in columns 15 to 64.
        EXPECT_EQ(screen.at(6, 15, 50), std::string(static_cast<size_t>(c.cells), '\xDB') +
                                            std::string(static_cast<size_t>(50 - c.cells), '\xB1'));
    }
}

// Three updates for one TIC, of which just the second has a check result, so 1000 bytes are added
// once. The length of -1 in the third must not reach the sum.
TEST_F(Panel, ProcessedBytesCountEachTicOnceAndOldTextStays) {
    paint();
    info_.total_tics = 2;
    info_.size = 1000;
    info_.current_tic = "a-longer-name.tic";
    info_.action = "first action";
    update();  // after reading: no check result yet
    info_.check_result = 1;
    update();  // the check
    info_.check_result = 0;
    info_.current_tic = "short.tic";
    info_.action.clear();
    info_.size = -1;
    update();  // a later action of the same TIC
    EXPECT_EQ(info_.processed_bytes, 1000);
    EXPECT_EQ(screen.at(4, 29, 12), "       1.000");
    // The name is written without padding: the 9 characters of "short.tic" cover "a-longer-" and
    // leave "name.tic" standing.
    EXPECT_EQ(screen.at(13, 12, 18), "short.ticname.tic ");
    // An empty action writes nothing over the one before.
    EXPECT_EQ(screen.at(21, 12, 13), "first action ");
    // The length is padded, unlike the name; otherwise "-1" over "1.000" would read "-1000".
    EXPECT_EQ(screen.at(17, 12, 12), "-1          ");
}

TEST_F(Panel, LongTicNamesStayInsideTheFrame) {
    paint();
    info_.total_tics = 1;
    // 104 characters for the 68 cells from column 12 to 79: the name must be cut before the
    // frame's right edge at column 80, and row 14 must stay untouched.
    info_.current_tic = std::string(100, 'n') + ".tic";
    update();
    EXPECT_EQ(screen.utf8_row(13), "║ Current: " + std::string(68, 'n') + "║");
    EXPECT_EQ(screen.at(14, 2, 11), "  Origin:  ");
}

TEST_F(Panel, PlainOutputGetsNothingButTheCountersAreKept) {
    // Command 16 now answers 0. The counters must still be kept, since they live in info_ and not
    // on the screen.
    screen.full = false;
    info_.total_tics = 4;
    info_.size = 300;
    info_.check_result = 1;
    info_.bad = 1;
    paint();
    update();
    EXPECT_EQ(info_.processed_tics, 1);
    EXPECT_EQ(info_.processed_bytes, 300);
    // Queries count too: even asking for the cursor or the attribute would fail here.
    EXPECT_TRUE(std::all_of(screen.commands.begin(), screen.commands.end(), [](int32_t c) { return c == 16; }));
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(screen.at(r, 1, 80), std::string(80, ' '));
}

}  // namespace
}  // namespace tessera
