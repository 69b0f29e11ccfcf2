// vistar.so in a real toss: the built program run inside tmux at 80 x 25,
// its screen read back when the toss is over, and the same toss with its
// output going to a file.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/engine_test_util.h"
#include "tests/support/test_support.h"

namespace tessera {
namespace {

using engine_test::Node;
using engine_test::Tic;

// The byte figures of the panel follow from this size: 30 x 51200 = 1.536.000 in total and 27 x
// 51200 = 1.382.400 processed. Changing it means changing final_panel and its length row.
constexpr size_t file_size = 51200;

// Keeps names at a fixed width for numbers up to 99, which the row patterns below depend on.
std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

Tic numbered(int n) {
    Tic tic;
    tic.file = "file-" + two_digits(n) + ".zip";
    // The letter repeats after 26, so files 4 and 30 have equal content. That makes no duplicate,
    // because a dupebase hit needs the same file name in every mode.
    tic.content = std::string(file_size, static_cast<char>('A' + n % 26));
    return tic;
}

// 30 TICs: 20 to place, 4 with a wrong password (bad), 3 of files the
// dupebase already knows (duplicates) and 3 whose files have not arrived
// (they wait, so the toss counts them but never handles them).
void prepare(Node& node) {
    // ASSERT_ macros return from the function they stand in, so this helper has to stay void.
    Node::Settings settings;
    settings.waitfile = "3";
    node.configure(settings);
    engine_test::fs::copy_file(std::string(TESSERA_PLUGIN_DIR) + "/vistar.so", node / "plugins/vistar.so");
    // These three are tossed in a run of their own. Dropped again below under the same names and
    // with the same content, they are then found in the dupebase.
    for (int n = 28; n <= 30; ++n) node.drop("tic-" + two_digits(n) + ".tic", numbered(n));
    ASSERT_EQ(node.run().code, 0);  // the dupebase learns files 28 to 30
    for (int n = 1; n <= 30; ++n) {
        Tic tic = numbered(n);
        if (n >= 21 && n <= 24) tic.pw = "WRONGPW";
        // The last argument is false for 25 to 27, which drops the TIC without its file.
        node.drop("tic-" + two_digits(n) + ".tic", tic, n < 25 || n > 27);
    }
}

// The panel when the toss is done: 27 of 30 TICs handled.
const std::vector<std::string> final_panel = {
    "╔══════════════════════════════════════════════════════════════════════════════╗",
    "║                                                                              ║",
    "║      Total:    30 Tics       1.536.000 Bytes                                 ║",
    "║  Processed:    27 Tics       1.382.400 Bytes                                 ║",
    "║                                                                              ║",
    "║         90% █████████████████████████████████████████████▒▒▒▒▒               ║",
    "║                                                                              ║",
    "║ Files:       27 Duplicate:     3 Passtrough:      0                          ║",
    "║                   Transit:     0        Bad:      4                          ║",
    "║                                                                              ║",
    "║                                                     Total Export:       40   ║",
    "║                                                                              ║",
    "",  // the current TIC, the file and the action depend on the order of the directory
    "║  Origin: 2:5020/2.0                                                          ║",
    "║    From: 2:5020/2.0                                                          ║",
    "",
    "║  Length: 51.200                                                              ║",
    "║    Area: TEST.FILES                                                          ║",
    "║                                                                              ║",
    "║                                                                              ║",
    "",
    "║                                                                              ║",
    "║                                                                              ║",
    "║                                                                              ║",
    "╚══════════════════════════════════════════════════════════════════════════════╝",
};
// The field is 68 cells wide: 10 for the name and 58 blanks here, 11 and 57 for the file.
const std::regex current_row("║ Current: tic-\\d\\d\\.tic {58}║");
const std::regex file_row("║    File: file-\\d\\d\\.zip {57}║");
// Needs an action that is not blank and leaves the last three cells free. The dot matches one
// byte, so the widths hold for single-byte text.
const std::regex action_row("║  Action: [^ ].{64}   ║");

TEST(Terminal, PanelShowsTheTossAtItsEnd) {
    if (test::run_program("tmux", {"-V"}, "/dev/null").code != 0) GTEST_SKIP() << "tmux is not installed";
    Node node;
    prepare(node);
    const std::string console = node / "tmux.console";
    // "exit" with the code marks the end of the toss for the loop below. The sleep keeps the pane
    // alive afterwards; without it the session would end and there would be nothing left to
    // capture.
    test::write_file(node / "run.sh", engine_test::program + " TOSS -CONFIG '" + node.dir() + "'\necho \"exit $?\"\nexec sleep 600\n");
    const std::string socket = node / "tmux.socket";
    const auto tmux = [&](const std::vector<std::string>& args) {
        // A socket in the node's directory keeps this server apart from one the user may be
        // running, and /dev/null as configuration keeps the user's settings out.
        std::vector<std::string> all = {"-S", socket, "-f", "/dev/null"};
        all.insert(all.end(), args.begin(), args.end());
        return test::run_program("tmux", all, console, {{"LANG", "C.UTF-8"}});
    };
    // The size must be 80 x 25, the screen the panel is laid out for. The session is detached, so
    // the test itself needs no terminal.
    ASSERT_EQ(tmux({"new-session", "-d", "-x", "80", "-y", "25", "sh '" + (node / "run.sh") + "'"}).code, 0);
    std::string screen;
    // Polls for at most 600 x 50 ms, 30 seconds plus the time of the captures, then lets the check
    // for "exit 0" fail with the screen as its message.
    for (int wait = 0; wait < 600 && screen.find("exit ") == std::string::npos; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        screen = tmux({"capture-pane", "-p"}).console;
    }
    // The toss clears the screen for its statistics; tmux keeps what was
    // cleared in the pane's history.
    const std::string history = tmux({"capture-pane", "-p", "-S", "-", "-E", "-"}).console;
    // Ends the server before the first ASSERT, which would otherwise return and leave it and the
    // sleep running.
    tmux({"kill-server"});
    ASSERT_NE(screen.find("exit 0"), std::string::npos) << screen;
    EXPECT_NE(screen.find("  0040 total export to link(s);"), std::string::npos) << screen;

    const auto lines = test::split_lines(history);
    // Finds the last line that begins with the frame's upper left corner. When there is none,
    // `top` stays at the line count and the ASSERT below fails instead of reading past the end.
    size_t top = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind("╔", 0) == 0) top = i;
    ASSERT_LE(top + 25, lines.size()) << history;
    for (size_t r = 0; r < 25; ++r) {
        const std::string& row = lines[top + r];
        SCOPED_TRACE("row " + std::to_string(r + 1) + ": " + row);
        // Indexes 12, 15 and 20 are the empty entries of final_panel; they are matched by pattern
        // because the TIC handled last can vary.
        if (r == 12) EXPECT_TRUE(std::regex_match(row, current_row));
        else if (r == 15) EXPECT_TRUE(std::regex_match(row, file_row));
        else if (r == 20) EXPECT_TRUE(std::regex_match(row, action_row));
        else EXPECT_EQ(row, final_panel[r]);
    }
}

TEST(Terminal, OutputToAFileGetsNoScreenCodes) {
    Node node;
    prepare(node);
    const auto result = node.run();
    EXPECT_EQ(result.code, 0);
    EXPECT_NE(result.console.find("  0004 bad file(s);"), std::string::npos) << result.console;
    EXPECT_NE(result.console.find("  0003 duplicate file(s);"), std::string::npos);
    EXPECT_EQ(result.console.find('\x1b'), std::string::npos) << result.console;
    // Looks for the frame and bar characters both as code page 866 bytes and as UTF-8, so they are
    // found whether or not the output was converted.
    for (const char* frame : {"\xC9", "\xBA", "\xB1", "\xDB", "║", "█"})
        EXPECT_EQ(result.console.find(frame), std::string::npos) << result.console;
    EXPECT_EQ(result.console.find("Processed:"), std::string::npos);
}

}  // namespace
}  // namespace tessera
