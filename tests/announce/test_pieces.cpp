// The pieces of the announce phase in this process: the template's header
// directives, the split of a report into messages and the order of the TICs.
#include <gtest/gtest.h>

#include "host/announce/announce.h"

namespace tessera {
namespace {

// Calls the announce functions directly, with no node or files, from tables of inputs and expected
// results. The three tests are independent and follow the report's making: header directives fill
// an AnnounceHeader, message_spans cuts the lines into ranges, and sort_tics orders the records.
TEST(AnnouncePieces, HeaderDirectives) {
    struct Case {
        std::string line;
        bool directive;
        AnnounceHeader expected;
    };
    // Builds a header that differs from the default in one field. As all four fields are compared
    // below, a directive that touched a second field would fail too.
    auto with = [](std::string AnnounceHeader::*field, std::string value) {
        AnnounceHeader h;
        h.*field = std::move(value);
        return h;
    };
    const std::vector<Case> cases = {
        {"@Subject New uploads", true, with(&AnnounceHeader::subject, "New uploads")},
        {"@FROMNAME  Files Robot ", true, with(&AnnounceHeader::from_name, "Files Robot")},
        {"@toname\tSysop\t", true, with(&AnnounceHeader::to_name, "Sysop")},
        {"@attributes PVT LOC", true, with(&AnnounceHeader::attributes, "PVT LOC")},
        // Values are cut to their field before the blanks are trimmed.
        {"@fromname " + std::string(40, 'n'), true, with(&AnnounceHeader::from_name, std::string(35, 'n'))},
        {"@subject " + std::string(80, 's') + " x", true, with(&AnnounceHeader::subject, std::string(71, 's'))},
        {"@subject", true, with(&AnnounceHeader::subject, "")},
        {"@head @subject", false, {}},
        {" @subject indented", false, {}},
        {"@subjec", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        AnnounceHeader h;
        EXPECT_EQ(apply_header_directive(h, c.line), c.directive);
        EXPECT_EQ(h.from_name, c.expected.from_name);
        EXPECT_EQ(h.to_name, c.expected.to_name);
        EXPECT_EQ(h.subject, c.expected.subject);
        EXPECT_EQ(h.attributes, c.expected.attributes);
    }
}

TEST(AnnouncePieces, MessageSpans) {
    using Spans = std::vector<std::pair<size_t, size_t>>;
    struct Case {
        size_t lines, size;
        Spans expected;
    };
    // Spans are half-open and hold size + 1 lines: 250 lines at size 100 give 0 to 101, 101 to 202
    // and the remaining 48. No lines give no span at all.
    const std::vector<Case> cases = {
        {250, 100, {{0, 101}, {101, 202}, {202, 250}}},
        {101, 100, {{0, 101}}},
        {102, 100, {{0, 101}, {101, 102}}},
        {0, 100, {}},
        {1, 100, {{0, 1}}},
        {5, 0, {{0, 5}}},  // no limit: one message
        {3, 1, {{0, 2}, {2, 3}}},
        // Far more lines than a 16-bit line number can count.
        {200000, 65535, {{0, 65536}, {65536, 131072}, {131072, 196608}, {196608, 200000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + " lines of " + std::to_string(c.size));
        EXPECT_EQ(message_spans(c.lines, c.size), c.expected);
    }
}

// An origin_node of 0 leaves the origin unset; any other value makes it 2:5020/origin_node.
TicRecord tic(const std::string& area, const std::string& file, int32_t size, uint16_t origin_node = 0) {
    TicRecord t;
    t.area = area;
    t.file = file;
    t.size = size;
    if (origin_node) {
        AddressItem a;
        a.zone = 2;
        a.net = 5020;
        a.node = origin_node;
        t.origin = a;
    }
    return t;
}

TEST(AnnouncePieces, SortKeys) {
    // In reading order.
    const std::vector<TicRecord> read = {tic("B", "x1", 5, 7), tic("A", "x2", 9), tic("B", "x3", 1, 3),
                                         tic("A", "x4", 9, 2), tic("a", "x5", -1)};
    struct Case {
        std::string keys;
        std::vector<std::string> files;
    };
    // Ties come out in reverse reading order, so x4 precedes x2, both being area A and size 9.
    // Areas compare by case, which puts "a" after "B". Key words may be lower case; "from" changes
    // nothing here because tic() sets no sender.
    const std::vector<Case> cases = {
        {"", {"x5", "x4", "x3", "x2", "x1"}},
        {"UNKNOWN WORDS", {"x5", "x4", "x3", "x2", "x1"}},
        {"AREA", {"x4", "x2", "x3", "x1", "x5"}},
        {"AREA SIZE", {"x4", "x2", "x3", "x1", "x5"}},
        {"SIZE", {"x5", "x3", "x1", "x4", "x2"}},
        {"FILE", {"x1", "x2", "x3", "x4", "x5"}},
        // No origin sorts as 0:0/0.0.
        {"ORIGIN", {"x5", "x2", "x4", "x3", "x1"}},
        {"SIZE AREA", {"x5", "x3", "x1", "x4", "x2"}},
        {"from area", {"x4", "x2", "x3", "x1", "x5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // Each case sorts a fresh copy, since ties depend on the reading order and a list already
        // sorted would change them.
        std::vector<TicRecord> tics = read;
        sort_tics(tics, c.keys);
        std::vector<std::string> files;
        for (const auto& t : tics) files.push_back(t.file);
        EXPECT_EQ(files, c.files);
    }
}

}  // namespace
}  // namespace tessera
