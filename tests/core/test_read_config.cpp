// Reading the configuration lines: comments, INCLUDE chains, the log settings.
#include "tests/core/core_test_support.h"

namespace tessera::core_test {
namespace {

// Reduces the lines to their text so that one comparison checks content and order together; the
// file a line came from is checked separately.
std::vector<std::string> texts(const ConfigLines& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.text);
    return out;
}

// Includes are queued rather than expanded in place: "LAST 1" comes before "FROM_A 1" although the
// INCLUDE line stands above it. The name b.cfg is written inside sub/a.cfg but resolves to the
// configuration directory, not to sub.
TEST(ReadConfig, SkipsCommentsBlanksControlsAndAppendsIncludesAfterTheMainFile) {
    Node node;
    node.write("tessera.cfg", "# comment\n; comment\n\nINCLUDE sub/a.cfg\nCORE_ZONE\t2\r\nLAST 1\n");
    node.write("sub/a.cfg", "FROM_A 1\nINCLUDE b.cfg\n");
    node.write("b.cfg", "FROM_B 1\n");
    ASSERT_TRUE(core::read_config(node.lines, node.config));
    // INCLUDE lines stay in the result. The tab in CORE_ZONE has become a space and the carriage
    // return is gone.
    const std::vector<std::string> expected = {"INCLUDE sub/a.cfg", "CORE_ZONE 2", "LAST 1",
                                               "FROM_A 1", "INCLUDE b.cfg", "FROM_B 1"};
    EXPECT_EQ(texts(node.lines), expected);
    EXPECT_EQ(node.lines[0].file, node.dir + "/tessera.cfg");
    EXPECT_EQ(node.lines[3].file, node.dir + "/sub/a.cfg");
    EXPECT_EQ(node.lines[5].file, node.dir + "/b.cfg");
    EXPECT_TRUE(console_lines().empty());
}

TEST(ReadConfig, MissingIncludeIsShownAndReadingGoesOn) {
    Node node;
    node.write("tessera.cfg", "INCLUDE nothere.cfg\nINCLUDE /abs/missing.cfg\nAFTER 1\n");
    ASSERT_TRUE(core::read_config(node.lines, node.config));
    // Both failed INCLUDE lines are still stored, so with "AFTER 1" there are three.
    EXPECT_EQ(node.lines.size(), 3u);
    const std::vector<std::string> shown = {
        "\r\n!CORE.DLL: Error open include file: " + node.dir + "/nothere.cfg",
        "\r\n!CORE.DLL: Error open include file: /abs/missing.cfg"};
    EXPECT_EQ(console_lines(), shown);
}

TEST(ReadConfig, IncludeCycleEndsAndEachFileIsReadOnce) {
    Node node;
    node.write("tessera.cfg", "INCLUDE a.cfg\nMAIN 1\n");
    node.write("a.cfg", "INCLUDE tessera.cfg\nINCLUDE a.cfg\nA 1\n");
    ASSERT_TRUE(core::read_config(node.lines, node.config));
    // Two lines from the main file and three from a.cfg make five. Reading either file again would
    // raise the number.
    EXPECT_EQ(node.lines.size(), 5u);
    // The two INCLUDE lines in a.cfg name files already taken, and each costs one console line.
    EXPECT_EQ(console_lines().size(), 2u);
}

// Only the main file decides the result here: without it the call gives false, while a missing
// include above still gives true.
TEST(ReadConfig, MissingMainFileIsShownAndGivesFalse) {
    Node node;
    EXPECT_FALSE(core::read_config(node.lines, node.config));
    EXPECT_TRUE(node.lines.empty());
    ASSERT_EQ(console_lines().size(), 1u);
    EXPECT_EQ(console_lines()[0], "\r\n!CORE.DLL: Error open main config file: " + node.dir + "/tessera.cfg");
}

struct LogEventCase {
    std::string line;
    std::string levels;
    bool refused;
};

TEST(ReadConfig, LogEventLetters) {
    const LogEventCase cases[] = {
        {"LOG_EVENT !*+ID?", "!*+ID?", false},
        {"LOG_EVENT ~", "~", false},
        {"LOG_EVENT !*+id", "!*+ID", false},          // upper-cased like every word
        {"LOG_EVENT !*+X", "", true},                 // refused as a whole
        {"LOG_EVENT !!!!!!!!!!!!", "!!!!!!!!!!", false},  // cut to 10
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Node node;
        // A value set beforehand tells a cleared setting from an untouched one: the refused line
        // has to leave an empty string, not "unchanged".
        node.config.log_levels = "unchanged";
        node.write("tessera.cfg", c.line + "\n");
        ASSERT_TRUE(core::read_config(node.lines, node.config));
        EXPECT_EQ(node.config.log_levels, c.levels);
        // Counts the console output of the current case alone; the row after the refused one
        // expects 0 again.
        EXPECT_EQ(console_lines().size(), c.refused ? 1u : 0u);
        if (c.refused) {
            // The text names "!*+X", so a second refused row would need its own expected message.
            EXPECT_EQ(console_lines()[0], "\r\n!CORE.DLL: LOG_EVENT not correctly defined: !*+X, log deleted!");
        }
    }
}

TEST(ReadConfig, LogDirectoryIsCreatedRelativeToTheConfiguration) {
    Node node;
    node.write("tessera.cfg", "DIRECTORY_LOG logs/Run/\n");
    ASSERT_TRUE(core::read_config(node.lines, node.config));
    // The trailing slash is dropped and the capital in "Run" is kept, unlike the letters of
    // LOG_EVENT.
    EXPECT_EQ(node.config.log_dir, node.dir + "/logs/Run");
    EXPECT_TRUE(std::filesystem::is_directory(node.config.log_dir));
}

TEST(ReadConfig, LogDirectoryThatCannotBeMadeIsShown) {
    Node node;
    // A regular file named "file" makes "file/sub" impossible to create, whatever the permissions
    // are.
    node.write("file", "x");
    node.write("tessera.cfg", "DIRECTORY_LOG file/sub\n");
    node.config.log_dir = "kept";
    ASSERT_TRUE(core::read_config(node.lines, node.config));
    // A failed creation leaves the earlier directory in place, and the message quotes the path as
    // written in the configuration, not the full one.
    EXPECT_EQ(node.config.log_dir, "kept");
    ASSERT_EQ(console_lines().size(), 1u);
    EXPECT_EQ(console_lines()[0], "\r\n!CORE.DLL: Unable create log directory: file/sub");
}

}  // namespace
}  // namespace tessera::core_test
