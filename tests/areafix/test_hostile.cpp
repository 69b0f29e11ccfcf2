// Request lines from outside: any bytes, any length, names that are paths or
// carry blanks, "%" or control characters. They may be refused or answered;
// they never change a block they do not name, and nothing written into the
// configuration or forwards.dat reads back differently.
#include <gtest/gtest.h>

#include <random>

#include "tests/areafix/robot_node.h"

namespace tessera::areafix_test {
namespace {

using Lines = std::vector<std::string>;

// Every forwards.dat line: four words and the blank of the empty fifth, CR LF.
void expect_well_formed_forwards(const RobotNode& node) {
    const std::string dat = read_file(node / "forwards.dat");
    size_t pos = 0;
    while (pos < dat.size()) {
        const size_t end = dat.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos) << "line without CR LF";
        const std::string line = dat.substr(pos, end - pos);
        pos = end + 2;
        size_t blanks = 0;
        for (char c : line) {
            ASSERT_GT(static_cast<unsigned char>(c), 32u - (c == ' ')) << "control byte in " << line;
            blanks += c == ' ';
        }
        EXPECT_EQ(blanks, 4u) << line;
    }
}

TEST(AreafixHostile, StrangeNamesChangeNothing) {
    RobotNode node;
    node.configure();
    const std::string before = node.config();
    Request r;
    r.lines = {"+NODELIST SOFT",        "+../tessera.cfg",  "+RU./etc",         "-NODELIST/..",
               "+RU.\x02" "X",           "+RU.A B",          "%../tessera.cfg",  "%../../etc/passwd",
               "%.",                    "%",                "+%",               "+NODE%LIST",
               "-" + std::string(5000, 'A'), "+RU." + std::string(300, 'B'), "+RU.\x7f",  "+\xff\xfe",
               "FECHOAREA SOFT",        "+LINKS",           "-*  Z",            "+RU.OK"};
    node.send(r);
    ASSERT_EQ(node.run().code, 0);
    // Only the one well-formed name went anywhere.
    EXPECT_EQ(node.config(), before);
    expect_well_formed_forwards(node);
    const auto records = split_lines(read_file(node / "forwards.dat"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find(" RU.OK +2:5020/3.0 2:5020/2.0 "), std::string::npos);
    for (const auto& message : node.node().log_messages()) {
        for (char c : message) EXPECT_GE(static_cast<unsigned char>(c), 32u) << "control byte in the log: " << message;
    }
    EXPECT_TRUE(node.node().logged("!Strange fileecho name in request: RU./etc"));
}

TEST(AreafixHostile, RandomBytesOfAnyLength) {
    RobotNode node;
    node.configure();
    const std::string before = node.config();
    std::mt19937 random(1414);
    Request r;
    for (int k = 0; k < 300; ++k) {
        std::string line;
        const size_t length = k % 50 == 0 ? 3000 : random() % 60;
        const char* prefixes[] = {"", "+", "-", "%", "+RU.", "-%ALL ", "+* "};
        line = prefixes[random() % 7];
        for (size_t i = 0; i < length; ++i) {
            char c = static_cast<char>(random() % 256);
            if (c == '\0' || c == '\r') c = '?';  // the ends of a *.MSG body and of its lines
            line += c;
        }
        r.lines.push_back(line);
    }
    node.send(r);
    const auto run = node.run();
    ASSERT_EQ(run.code, 0) << run.console;
    expect_well_formed_forwards(node);
    // "-* " and "-%ALL " lines may unlink the link from its fileechos; no
    // other block, comment or line changes, and the file reads back.
    const Lines old_lines = split_lines(before);
    Lines old_outside;
    bool in = false;
    for (const auto& l : old_lines) {
        if (l.rfind("FECHOAREA ", 0) == 0) in = l == "FECHOAREA NODELIST" || l == "FECHOAREA SOFT";
        if (!in) old_outside.push_back(l);
    }
    EXPECT_EQ(node.lines_outside({"NODELIST", "SOFT"}), old_outside);
    ASSERT_EQ(node.run().code, 0);
    EXPECT_FALSE(node.node().logged("!CORE.DLL: Link")) << "the rewritten lines read back";
}

}  // namespace
}  // namespace tessera::areafix_test
