// The LINKS lines the robot writes: relative notation, wrapped after 100
// characters, read back by core.so to the same list.
#include <gtest/gtest.h>

#include "host/areafix/areafix.h"
#include "tests/areafix/robot_node.h"

namespace tessera::areafix_test {
namespace {

using Lines = std::vector<std::string>;

// The zone is always 2. A paused link is stored as an address with valid 0, and the mode character
// stays what it was.
FileEchoLink entry(uint16_t net, uint16_t node, uint16_t point, char mode, bool paused) {
    FileEchoLink l;
    l.address.zone = 2;
    l.address.net = net;
    l.address.node = node;
    l.address.point = point;
    l.address.valid = paused ? 0 : 1;
    l.mode = mode;
    return l;
}

TEST(AreafixLinksLines, RelativeNotationAndMarks) {
    FileEchoRecord fe;
    fe.links = {entry(5020, 2, 0, '&', false), entry(5020, 3, 0, '+', false), entry(5020, 3, 1, '*', true),
                entry(5030, 1, 0, '&', true), entry(5030, 7, 0, '+', false)};
    // Each entry is the mode sign, a "-" if paused, then what differs from the address before.
    // 5020/3 after 5020/2 shrinks to "3", its point 1 to ".1", and a new net is written with node
    // and point, "5030/1.0".
    EXPECT_EQ(links_lines(fe), Lines{"Links     &2:5020/2.0 +3 *-.1 &-5030/1.0 +7"});
    EXPECT_TRUE(links_lines(FileEchoRecord{}).empty());
}

TEST(AreafixLinksLines, WrapsAfterOneHundredCharactersAndKeeps512) {
    FileEchoRecord fe;
    // Every entry has its own net, so no token can shrink to a bare node.
    for (uint16_t n = 0; n < 600; ++n) fe.links.push_back(entry(static_cast<uint16_t>(1000 + n), 1, 0, '&', false));
    const Lines lines = links_lines(fe);
    size_t tokens = 0;
    for (const auto& l : lines) {
        ASSERT_EQ(l.rfind("Links     ", 0), 0u);
        const std::string text = l.substr(10);
        // The position of the last blank equals the number of characters before the last address,
        // so a line may pass 100 only by its last token.
        const size_t last_blank = text.rfind(' ');
        EXPECT_LE(last_blank, 100u) << "at most 100 characters before the last address";
        EXPECT_GT(text.size(), l == lines.back() ? 0u : 100u) << "a line ends only past 100 characters";
        tokens += static_cast<size_t>(std::count(text.begin(), text.end(), ' ')) + 1;
    }
    // Of the 600 links 512 are written and the last 88 are left out.
    EXPECT_EQ(tokens, 512u);
    // The closing "&1" is only the start of the second token, "&1001/1.0".
    EXPECT_EQ(lines[0].substr(0, 24), "Links     &2:1000/1.0 &1");
    // Relative to the previous address also across lines: no zone after the first.
    for (size_t k = 1; k < lines.size(); ++k) EXPECT_EQ(lines[k].find(':'), std::string::npos) << lines[k];
}

TEST(AreafixLinksLines, ThirtyLinksWrittenAndReadBack) {
    RobotNode node;
    RobotSettings s;
    std::string links = " LINKS";
    for (int n = 1; n <= 30; ++n) {
        s.links += "NODE 2:5021/" + std::to_string(n) + " PW" + std::to_string(n) + " %A\n";
        links += " 2:5021/" + std::to_string(n);
    }
    // Two LINKS lines with DESC after them: the robot has to merge both into one set.
    s.areas = "FECHOAREA BIG\n PATH fileecho/big\n GROUP A\n" + links + "\n LINKS 2:5020/2\n DESC \"after\"\n";
    node.configure(s);
    Request r;
    r.lines = {"+BIG"};
    node.send(r);
    ASSERT_EQ(node.run().code, 0);
    const Lines first = node.links_of("BIG");
    // The list comes out in address order, so 2:5020/2 from the second LINKS line leads. The text
    // up to "&22" is 100 characters long, and the next address opens a new line.
    EXPECT_EQ(first, (Lines{"Links     &2:5020/2.0 +3 &5021/1.0 &2 &3 &4 &5 &6 &7 &8 &9 &10 &11 &12 &13 &14 &15 &16 &17 "
                            "&18 &19 &20 &21 &22",
                            "Links     &23 &24 &25 &26 &27 &28 &29 &30"}));
    const Lines block = node.block("BIG");
    EXPECT_EQ(block.back(), " DESC \"after\"") << "the one set of new lines stands where the first LINKS line was";

    // core.so reads them back into the same list: unlinking rewrites the
    // same lines without link 3.
    Request off;
    off.lines = {"-BIG"};
    node.send(off);
    ASSERT_EQ(node.run().code, 0);
    const Lines second = node.links_of("BIG");
    // Without " +3" the text up to "&22" is 97 characters, so "&23" still goes on the first line:
    // the whole list is wrapped anew.
    EXPECT_EQ(second, (Lines{"Links     &2:5020/2.0 &5021/1.0 &2 &3 &4 &5 &6 &7 &8 &9 &10 &11 &12 &13 &14 &15 &16 &17 "
                             "&18 &19 &20 &21 &22 &23",
                             "Links     &24 &25 &26 &27 &28 &29 &30"}));
}

}  // namespace
}  // namespace tessera::areafix_test
