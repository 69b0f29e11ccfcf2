/*
 * Checks how a report template is read from a file, how descriptions are wrapped, and how a
 * template and its items become output lines. The rendering tests collect the lines in memory at a
 * fixed moment, while the target tests call the builder directly to see what reaches a file. A
 * literal @name@ in an expected line means that the variable was not set at that point.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "macro/report_template.h"
#include "tessera/host_config.h"
#include "tests/macro/macro_test_support.h"
#include "tests/support/test_support.h"

namespace tessera {
namespace {

namespace fs = std::filesystem;

using test::read_file;
using test::TempDir;
using test::write_file;

AddressItem address(uint16_t zone, uint16_t net, uint16_t node) {
    AddressItem a;
    a.zone = zone;
    a.net = net;
    a.node = node;
    a.valid = 1;
    return a;
}

// Uses UTC and a fixed moment so that the result does not depend on when or where the test runs.
// The line count that build_report returns is dropped here.
std::vector<std::string> render(const HostConfig& config, const ReportTemplate& tpl,
                                const std::vector<ReportItem>& items) {
    test::use_utc();
    std::vector<std::string> lines;
    ReportTarget target;
    target.lines = &lines;
    build_report(config, tpl, items, target, test::fixed_moment);
    return lines;
}

TEST(ReportTemplateFile, SectionsByExactPrefix) {
    TempDir dir;
    const fs::path file = dir / "t.tpl";
    // Only an exact lower-case prefix in the first column counts, so the @HEAD, indented, comment
    // and @hea lines vanish. No separator is needed after it, hence "ized" from @itemized, and
    // blanks are kept. The last line has 305 characters: 255 stay, less the 5 of @head gives 250.
    write_file(file, "@head\r\n@head Title\r\n@HEAD upper case\n @head indented\n@item  @file@\n"
                     "; a comment\n@foot end\n@hea\n@itemized\n@head" + std::string(300, 'x') + "\n");
    ReportTemplate tpl;
    ASSERT_TRUE(read_template(file.string(), tpl));
    ASSERT_EQ(tpl.head.size(), 3u);
    EXPECT_EQ(tpl.head[0], "");
    EXPECT_EQ(tpl.head[1], " Title");
    EXPECT_EQ(tpl.head[2], std::string(250, 'x')) << "the line is cut at 255 before the prefix goes";
    EXPECT_EQ(tpl.item, (std::vector<std::string>{"  @file@", "ized"}));
    EXPECT_EQ(tpl.foot, std::vector<std::string>{" end"});
}

TEST(ReportTemplateFile, MissingFileGivesEmptyReport) {
    TempDir dir;
    ReportTemplate tpl;
    // The leftover line proves that a failed read still empties the template.
    tpl.head.push_back("stale");
    EXPECT_FALSE(read_template(dir / "none.tpl", tpl));
    EXPECT_TRUE(tpl.head.empty() && tpl.item.empty() && tpl.foot.empty());
    HostConfig config;
    EXPECT_TRUE(render(config, tpl, {ReportItem{}}).empty());
}

struct WrapCase {
    const char* name;
    std::string text;
    size_t margin;
    std::vector<std::string> pieces;
};

// A blank at a break is dropped, but a comma or hyphen opens the next piece. A single leftover
// character is lost: "abcde " at 5 leaves one blank and no piece, while "abcde f" leaves two
// characters and yields "f". Margin 0 advances one character at a time, so "abc" gives "a" and "b"
// and loses "c".
const std::vector<WrapCase> wrap_cases = {
    {"empty", "", 45, {}},
    {"breaks before blanks", "The quick brown fox jumps", 10, {"The quick", "brown fox", "jumps"}},
    {"punctuation at the end goes to the next piece", "alpha,beta,gamma", 10, {"alpha,beta", ",gamma"}},
    {"breaks before a hyphen", "well-known words", 8, {"well", "-known", "words"}},
    {"hard cut inside a word", "abcdefghijkl", 5, {"abcde", "fghij", "kl"}},
    {"a blank at the start is no break", " abcdefgh", 5, {"abcd", "efgh"}},
    {"a last single character makes no piece", "abcde ", 5, {"abcde"}},
    {"two characters left make a piece", "abcde f", 5, {"abcde", "f"}},
    {"fits exactly", "abcde", 5, {"abcde"}},
    {"zero margin still ends", "abc", 0, {"a", "b"}},
};

TEST(ReportWrap, Pieces) {
    for (const WrapCase& c : wrap_cases) EXPECT_EQ(wrap_description(c.text, c.margin), c.pieces) << c.name;
}

TEST(ReportWrap, AtMostHundredPieces) {
    EXPECT_EQ(wrap_description(std::string(5000, 'a'), 5).size(), 100u);
    ReportItem item;
    // These lines hold 25.5 million characters, but 100 pieces of 45 need only 4500.
    item.long_description.assign(100000, std::string(255, 'z'));
    auto text = long_description_text(item, 45);
    ASSERT_TRUE(text);
    EXPECT_LT(text->size(), 100u * 300u) << "only what the pieces can use is joined";
    EXPECT_EQ(wrap_description(*text, 45).size(), 100u);
}

TEST(ReportWrap, LinesNeverRunTogether) {
    ReportItem item;
    // "bbbbbbb cc" would fit in 10 columns, so the separate pieces prove that line boundaries
    // survive the joining. The tab comes out as a blank and the control character disappears.
    item.long_description = {"aaaa bbbbbbb", "cc", "d\te\x01"};
    auto text = long_description_text(item, 10);
    ASSERT_TRUE(text);
    EXPECT_EQ(wrap_description(*text, 10), (std::vector<std::string>{"aaaa", "bbbbbbb", "cc", "d e"}));
}

struct ItemCase {
    const char* name;
    std::string filedesc;
    std::vector<std::string> long_description;
    std::string expected;
};

TEST(ReportItems, DescriptionVariables) {
    const std::string d40 = "Forty characters of a plain description.";
    const std::string d60 = "Sixty characters: long enough to wrap at the margin of 45 ok";
    // The two texts must lie on either side of the margin of 45. The first stays whole in
    // @filedesc@; the second breaks at the blank after 44 characters and moves to the @longdesc
    // variables, leaving @filedesc@ unset.
    ASSERT_EQ(d40.size(), 40u);
    ASSERT_EQ(d60.size(), 60u);
    const std::vector<ItemCase> cases = {
        {"short description", d40, {}, "S|" + d40 + "|@longdesc1@|@longdesc2@|@longdesc3@"},
        {"long description wraps", d60, {},
         "S|@filedesc@|Sixty characters: long enough to wrap at the|margin of 45 ok|@longdesc3@"},
        {"three short lines", "x", {"one", "two", "three"}, "S|x|one|two|three"},
        {"after one with pieces, none", "", {}, "S||@longdesc1@|@longdesc2@|@longdesc3@"},
    };
    HostConfig config;
    ReportTemplate tpl;
    tpl.item = {"@size@|@filedesc@|@longdesc1@|@longdesc2@|@longdesc3@"};
    std::vector<ReportItem> items;
    for (const ItemCase& c : cases) {
        ReportItem item;
        item.size = "S";
        item.filedesc = c.filedesc;
        item.long_description = c.long_description;
        items.push_back(item);
    }
    // Rendered together, so that one item's pieces cannot leak into the next.
    std::vector<ReportItem> order = {items[2], items[3], items[1], items[0]};
    // An item with three pieces and one with two each come right before an item with none, where a
    // leftover value would show.
    std::vector<std::string> lines = render(config, tpl, order);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], cases[2].expected);
    EXPECT_EQ(lines[1], cases[3].expected);
    EXPECT_EQ(lines[2], cases[1].expected);
    EXPECT_EQ(lines[3], cases[0].expected);
}

TEST(ReportItems, MarginFromConfiguration) {
    HostConfig config;
    // The 9 characters of "short one" fit in 10 and fill @filedesc@; the 12 of "not so short" do
    // not and become two pieces.
    config.announce_margin = 10;
    ReportTemplate tpl;
    tpl.item = {"[@filedesc@][@longdesc1@][@longdesc2@]"};
    ReportItem item;
    item.filedesc = "short one";
    ReportItem longer;
    longer.filedesc = "not so short";
    EXPECT_EQ(render(config, tpl, {item, longer}),
              (std::vector<std::string>{"[short one][@longdesc1@][@longdesc2@]",
                                        "[@filedesc@][not so][short]"}));
}

TEST(ReportItems, FieldsVersionAndLifetime) {
    HostConfig config;
    config.addresses = {address(2, 5020, 1)};
    ReportTemplate tpl;
    // @area@ lives only as long as the items, so head and foot show it literally, while @akatouse@
    // still has its value in the foot.
    tpl.head = {"head @area@"};
    tpl.item = {"@akatouse@ @area@ @status@ @areadesc@ @security@ @from@ @origin@ @file@ @size@", "@version@"};
    tpl.foot = {"foot @area@ @akatouse@"};
    ReportItem item = make_report_item(config, "", {});
    item.area = "A";
    item.status = "st";
    item.areadesc = "ad";
    item.security = "5";
    item.from = "1:2/3";
    item.origin = "4:5/6";
    item.file = "F.ZIP";
    item.size = "10";
    EXPECT_EQ(render(config, tpl, {item}),
              (std::vector<std::string>{"head @area@", "2:5020/1.0 A st ad 5 1:2/3 4:5/6 F.ZIP 10",
                                        "Tessera/2 v1.00 BETA 5", "foot @area@ 2:5020/1.0"}));
}

TEST(ReportItems, ExitSkipsTheRemainingItems) {
    HostConfig config;
    std::vector<ReportItem> items(3);
    items[0].area = "ONE";
    items[1].area = "TWO";
    items[2].area = "THREE";
    // The braces fill head, item and foot in that order. @exit@ ends the items, not the report, so
    // the foot still follows.
    ReportTemplate in_head{{"h", "@exit@"}, {"@area@"}, {"f"}};
    EXPECT_EQ(render(config, in_head, items), (std::vector<std::string>{"h", "f"}));
    // For TWO, @exit@ comes before @end@; the block left open does not hide the foot.
    ReportTemplate after_two{{}, {"@area@", "@if@ @area@ = \"TWO\"", "@exit@", "@end@"}, {"f"}};
    EXPECT_EQ(render(config, after_two, items), (std::vector<std::string>{"ONE", "TWO", "f"}));
}

TEST(ReportItems, ConditionsCarryAcrossSections) {
    HostConfig config;
    std::vector<ReportItem> items(2);
    items[0].area = "ONE";
    items[1].area = "TWO";
    // The false condition from the head hides both items until @end@ in the foot.
    ReportTemplate tpl{{"@if@ 1 = 2"}, {"@area@"}, {"@end@", "f"}};
    EXPECT_EQ(render(config, tpl, items), std::vector<std::string>{"f"});
}

// The zone alone decides, so 3:633/1 picks 3:51/7.0 despite its other net. Empty or unreadable
// text and an unknown zone fall back to the first configured address; with none configured, the
// text comes back unchanged.
TEST(ReportOwnAddress, ChosenByZone) {
    HostConfig config;
    config.addresses = {address(2, 5020, 1), address(3, 51, 7)};
    struct Case { const char* text; const char* expected; };
    const Case cases[] = {{"3:633/1", "3:51/7.0"}, {"2:1/1", "2:5020/1.0"}, {"", "2:5020/1.0"},
                          {"no address", "2:5020/1.0"}, {"9:9/9", "2:5020/1.0"}};
    for (const Case& c : cases) EXPECT_EQ(own_address_text(config, c.text), c.expected) << c.text;
    HostConfig bare;
    EXPECT_EQ(own_address_text(bare, "anything"), "anything");
}

TEST(ReportTargets, FileAppendsEachLine) {
    TempDir dir;
    const fs::path file = dir / "part.tmp";
    write_file(file, "old\r\n");
    HostConfig config;
    ReportTemplate tpl{{"head"}, {"@area@"}, {"@if@ 1 = 2", "hidden", "@end@"}};
    std::vector<ReportItem> items(2);
    items[0].area = "A";
    items[1].area = "B";
    ReportTarget target;
    target.file = file.string();
    // The result counts the lines written, here head, A and B, without condition lines or hidden
    // text. Existing content stays, and each new line ends in CR LF.
    EXPECT_EQ(build_report(config, tpl, items, target, test::fixed_moment), 3u);
    EXPECT_EQ(read_file(file), "old\r\nhead\r\nA\r\nB\r\n");
}

TEST(ReportTargets, DefaultFileInCurrentDirectory) {
    TempDir dir;
    const fs::path before = fs::current_path();
    // With neither lines nor file set, the report goes to macro.tmp in the current directory. That
    // directory belongs to the whole process, so it is put back afterwards for later tests.
    fs::current_path(dir.path());
    HostConfig config;
    ReportTemplate tpl{{"only"}, {}, {}};
    build_report(config, tpl, {}, ReportTarget{}, test::fixed_moment);
    fs::current_path(before);
    EXPECT_EQ(read_file(dir / "macro.tmp"), "only\r\n");
}

}  // namespace
}  // namespace tessera
