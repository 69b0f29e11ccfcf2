/*
 * Checks how Fidonet addresses are read from text, written back, stored as 26 bytes and shortened
 * against a previous address in a list. Most tests walk a table of inputs and expected results.
 * The relative tests depend on order: a successful call moves the reference that the next token is
 * read or written against, so each case builds its own object. Their fixture supplies the main
 * addresses and collects the log lines, which must stay empty when all tokens are good. A random
 * test joins both directions, and the last one picks the main address for a zone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/address.h"
#include "tessera/host_config.h"
#include "text_test_support.h"

namespace tessera {
namespace {

using testing_support::TempLog;

// Goes through to_item, which sets valid to 1, so a test that needs a paused entry has to clear
// valid afterwards.
AddressItem item(uint16_t zone, uint16_t net, uint16_t node, uint16_t point) {
    return to_item(make_address(zone, net, node, point));
}

TEST(AddressTest, ParseTable) {
    // For a text that is refused, the expected numbers are 0 and the domain is empty: the target
    // is cleared, not left as it was.
    struct Case {
        std::string text;
        bool ok;
        uint16_t zone, net, node, point;
        std::string domain;
    };
    // Characters that are not digits are skipped inside a number, so "5x1" is net 51 and point
    // "1.2" is 12. Net 0 is accepted, zone 0 is not. 65535 still fits and 65536 is refused, yet a
    // point of twelve digits counts as no number and gives 0. A domain ends at its first "." and
    // is cut to 16 characters.
    const Case cases[] = {
        {"3:51/7", true, 3, 51, 7, 0, ""},
        {"3:51/7.1", true, 3, 51, 7, 1, ""},
        {"2:5020/1042.15@fidonet", true, 2, 5020, 1042, 15, "fidonet"},
        {"3:51/7@fidonet", true, 3, 51, 7, 0, "fidonet"},
        {"3:51/7.1@fidonet.org", true, 3, 51, 7, 1, "fidonet"},
        // The node ends at the first "." anywhere; the "@" before it leaves no point digits.
        {"3:51/7@othernet.1", true, 3, 51, 7, 0, "othernet"},
        {"3:5x1/7", true, 3, 51, 7, 0, ""},
        {"3:51/7.1.2", true, 3, 51, 7, 12, ""},
        {"3:0/7", true, 3, 0, 7, 0, ""},
        {"12345:1/1", true, 12345, 1, 1, 0, ""},
        {"3:51/7.", true, 3, 51, 7, 0, ""},
        {"3:51/7.65535", true, 3, 51, 7, 65535, ""},
        {"3:51/7.123456789012", true, 3, 51, 7, 0, ""},  // not a number: point 0
        {"3:51/000000000000000000000007", true, 3, 51, 7, 0, ""},
        {"3:51/7.1@averyveryverylongdomainname", true, 3, 51, 7, 1, "averyveryverylon"},
        {"0:1/1", false, 0, 0, 0, 0, ""},
        {"1234567:1/1", false, 0, 0, 0, 0, ""},   // ":" beyond position 6
        {"65536:1/1", false, 0, 0, 0, 0, ""},
        {"3:51/", false, 0, 0, 0, 0, ""},
        {"3:51/99999", false, 0, 0, 0, 0, ""},
        {"3:51/99999999999999999999999999", false, 0, 0, 0, 0, ""},
        {"3:51/7.70000", false, 0, 0, 0, 0, ""},
        {"3:/7", false, 0, 0, 0, 0, ""},
        {":51/7", false, 0, 0, 0, 0, ""},
        {"3/51:7", false, 0, 0, 0, 0, ""},
        {"3:1234567890/7", false, 0, 0, 0, 0, ""},  // "/" beyond position 12
        {"3:51.7/8", false, 0, 0, 0, 0, ""},        // "." before the "/"
        {"3:51", false, 0, 0, 0, 0, ""},
        {"", false, 0, 0, 0, 0, ""},
        {";", false, 0, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        // The target starts with values that no row expects, so a field that the parser forgets to
        // set shows up, on success and on failure.
        FidoAddress a = make_address(9, 9, 9, 9);
        a.domain = "stale";
        // Exactly the input's bytes on the heap, so a read past the end is caught.
        std::unique_ptr<char[]> heap(new char[c.text.size()]);
        std::copy(c.text.begin(), c.text.end(), heap.get());
        const bool ok = parse_address(std::string_view(heap.get(), c.text.size()), a);
        EXPECT_EQ(ok, c.ok) << c.text;
        EXPECT_EQ(a.zone, c.zone) << c.text;
        EXPECT_EQ(a.net, c.net) << c.text;
        EXPECT_EQ(a.node, c.node) << c.text;
        EXPECT_EQ(a.point, c.point) << c.text;
        EXPECT_EQ(a.domain, c.domain) << c.text;
        EXPECT_EQ(a.valid, c.ok ? 1 : 0) << c.text;
        // The overload that returns an optional must agree with the one that fills a target.
        EXPECT_EQ(parse_address(c.text).has_value(), c.ok) << c.text;
    }
}

TEST(AddressTest, AddressText) {
    EXPECT_EQ(address_to_text(make_address(3, 51, 7, 0)), "3:51/7.0");
    EXPECT_EQ(address_to_text(make_address(2, 5020, 1042, 15)), "2:5020/1042.15");
    // Zone 0 means there is no address and gives empty text, while net 0 is written like any other
    // number. The point is written even when it is 0, and the domain is left out.
    EXPECT_EQ(address_to_text(make_address(0, 51, 7, 1)), "");
    EXPECT_EQ(address_to_text(FidoAddress{}), "");
    EXPECT_EQ(address_to_text(item(3, 0, 7, 0)), "3:0/7.0");
    EXPECT_EQ(address_to_text(std::optional<AddressItem>{}), "");
    FidoAddress with_domain = make_address(1, 2, 3, 4);
    with_domain.domain = "fidonet";
    EXPECT_EQ(address_to_text(with_domain), "1:2/3.4");
}

TEST(AddressTest, StoredFormIsTwentySixLittleEndianBytes) {
    FidoAddress a = make_address(0x0102, 0x0304, 0xFFFE, 7);
    a.domain = "fidonet";
    uint8_t bytes[FidoAddress::stored_size];
    // The filler reveals any byte that store does not write, above all the unused part of the
    // domain.
    std::fill(std::begin(bytes), std::end(bytes), 0xCC);
    a.store(bytes);
    // Four 16-bit numbers, low byte first, take bytes 0 to 7. Byte 8 is the length of the domain,
    // here 7, bytes 9 to 24 hold the domain padded with zeros, and byte 25 is valid: 8 + 1 + 16 +
    // 1 = 26.
    const uint8_t expected[FidoAddress::stored_size] = {0x02, 0x01, 0x04, 0x03, 0xFE, 0xFF, 0x07, 0x00, 7,
                                                        'f',  'i',  'd',  'o',  'n',  'e',  't',  0,    0,
                                                        0,    0,    0,    0,    0,    0,    0,    1};
    EXPECT_TRUE(std::equal(std::begin(bytes), std::end(bytes), std::begin(expected)));

    // A heap block of exactly the stored size lets a memory checker catch a read past the end.
    auto heap = std::make_unique<uint8_t[]>(FidoAddress::stored_size);
    std::copy(std::begin(bytes), std::end(bytes), heap.get());
    const FidoAddress back = FidoAddress::load(heap.get());
    EXPECT_TRUE(same_address(back, a));
    EXPECT_EQ(back.domain, "fidonet");
    EXPECT_EQ(back.valid, 1);

    // A damaged length byte reads no further than the 16 domain bytes.
    heap[8] = 255;
    EXPECT_EQ(FidoAddress::load(heap.get()).domain.size(), 16u);

    FidoAddress long_domain = make_address(1, 1, 1, 0);
    // A domain of 40 characters is cut to 16 when stored, and the length byte must give the cut
    // length.
    long_domain.domain = std::string(40, 'd');
    long_domain.store(heap.get());
    EXPECT_EQ(heap[8], 16);
    EXPECT_EQ(FidoAddress::load(heap.get()).domain, std::string(16, 'd'));
}

TEST(AddressTest, ConversionsAndComparison) {
    FidoAddress paused = make_address(3, 51, 7, 1);
    paused.valid = 0;
    paused.domain = "x";
    const AddressItem converted = to_item(paused);
    EXPECT_EQ(converted.valid, 1);  // always 1 on the way to an item
    EXPECT_EQ(converted.domain, "x");

    AddressItem list_entry = item(3, 51, 7, 1);
    // Unlike the way to an item, the way back keeps a cleared valid, so a paused list entry stays
    // paused.
    list_entry.valid = 0;
    list_entry.domain = std::string(20, 'q');
    const FidoAddress back = to_fido(list_entry);
    EXPECT_EQ(back.valid, 0);  // copied from the item
    EXPECT_EQ(back.domain, std::string(16, 'q'));

    // An absent item becomes an address of zeros with valid 0, not an error.
    const FidoAddress none = to_fido(std::optional<AddressItem>{});
    EXPECT_EQ(none.zone, 0);
    EXPECT_EQ(none.valid, 0);

    FidoAddress other_domain = make_address(3, 51, 7, 1);
    other_domain.domain = "othernet";
    // The two differ in domain and in valid, and are still the same address: only zone, net, node
    // and point are compared.
    EXPECT_TRUE(same_address(paused, other_domain));
    EXPECT_TRUE(same_address(list_entry, other_domain));
    EXPECT_FALSE(same_address(make_address(3, 51, 7, 1), make_address(3, 51, 7, 2)));
    EXPECT_FALSE(same_address(item(3, 51, 7, 1), item(4, 51, 7, 1)));
}

class RelativeTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works with a log that
    // could not be opened.
    void SetUp() override { ASSERT_TRUE(log.ready()); }
    TempLog log;
};

// A reference read from text; none for empty text.
void set_start(RelativeAddress& relative, const std::string& text) {
    if (text.empty()) return;
    FidoAddress start;
    // ASSERT leaves only this function, not the calling test, which then goes on without a
    // reference.
    ASSERT_TRUE(parse_address(text, start)) << text;
    relative.set_reference(start);
}

TEST_F(RelativeTest, ExpandListsOfTokens) {
    struct Case {
        std::string start;  // sets the reference first; empty: the first main address
        std::vector<std::string> tokens;
        std::vector<std::string> expanded;
    };
    // In the first row "8" takes zone and net from 3:51/7, ".1" takes the node as well and gives
    // 3:51/8.1, and "52/9" takes the zone only. Leading mode signs are removed, also two in a row.
    // A full address comes back as written, with its ".0", while an expanded one has no point
    // unless the token names it.
    const Case cases[] = {
        {"", {"3:51/7", "8", ".1", "52/9"}, {"3:51/7", "3:51/8", "3:51/8.1", "3:52/9"}},
        {"3:51/7.1", {"8"}, {"3:51/8"}},  // the point is never inherited
        {"3:51/7", {".2"}, {"3:51/7.2"}},
        {"3:51/7", {"-8", "&9", "*10", "+11", "-&12"}, {"3:51/8", "3:51/9", "3:51/10", "3:51/11", "3:51/12"}},
        {"", {"52"}, {"2:5020/52"}},  // from the configuration's first main address
        {"", {"3:51/7@fidonet", "8.1@fidonet"}, {"3:51/7@fidonet", "3:51/8.1@fidonet"}},
        {"3:51/7", {"4:1/1.0", "2", "2/3"}, {"4:1/1.0", "4:1/2", "4:2/3"}},
    };
    // The second main address is there to show that only the first serves as fallback: "52"
    // becomes 2:5020/52.
    log.config.addresses = {item(2, 5020, 1042, 0), item(3, 51, 1, 0)};
    for (const auto& c : cases) {
        // A new object for each case, since the reference moves with each token inside a case and
        // must not leak into the next.
        RelativeAddress relative(log.config.addresses);
        set_start(relative, c.start);
        for (size_t k = 0; k < c.tokens.size(); ++k) {
            EXPECT_EQ(relative.expand(c.tokens[k], log.file), c.expanded[k]) << c.start << " then " << c.tokens[k];
        }
    }
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(RelativeTest, BadTokenLogsAndKeepsTheReference) {
    RelativeAddress relative;
    set_start(relative, "3:51/7");
    const std::string bad[] = {"x", "", "3:51", "&-", ":7", "3:51/99999"};
    for (const auto& token : bad) {
        EXPECT_EQ(relative.expand(token, log.file), "") << token;
        // After a bad token the reference is still the old one, so one typing error does not shift
        // the addresses that follow it in a list.
        EXPECT_EQ(address_to_text(relative.reference()), "3:51/7.0") << token;
    }
    // The row shows the token after a leading sign is taken off: "&-" is logged as "-".
    const std::vector<std::string> expected = {"!Syntax error: x", "!Syntax error: ", "!Syntax error: 3:51",
                                               "!Syntax error: -", "!Syntax error: :7",
                                               "!Syntax error: 3:51/99999"};
    EXPECT_EQ(log.messages(), expected);
}

TEST_F(RelativeTest, CompactAgainstThePreviousAddress) {
    struct Case { std::string last, text, compact; };
    // The point is left out only when it is 0 before and after: from 7.0 to 8.0 gives "8", from
    // 7.1 gives "8.0". A new net is written with node and point. The same address again has no
    // differing part, so it is written in full.
    const Case cases[] = {
        {"3:51/7.1", "3:51/8.1", "8.1"},
        {"3:51/7.1", "3:51/7.2", ".2"},
        {"3:51/7.1", "3:51/7.1", "3:51/7.1"},  // the same address: full form
        {"3:51/7.1", "3:51/8.0", "8.0"},
        {"3:51/7.0", "3:51/8.0", "8"},
        {"3:51/7.0", "3:51/7.3", ".3"},
        {"3:51/7.1", "3:52/9.0", "52/9.0"},
        {"3:51/7.1", "4:1/1.0", "4:1/1.0"},
        {"", "3:51/7.0", "3:51/7.0"},
        {"3:51/7.1", "garbage", "garbage"},   // never dropped from a list being written
    };
    for (const auto& c : cases) {
        RelativeAddress relative;
        set_start(relative, c.last);
        EXPECT_EQ(relative.compact(c.text), c.compact) << c.last << " then " << c.text;
    }
    // Without a reference the first address is written in full and becomes the reference, which
    // the second one is then shortened against.
    RelativeAddress relative;
    EXPECT_EQ(relative.compact("3:51/7.0"), "3:51/7.0");
    EXPECT_EQ(address_to_text(relative.reference()), "3:51/7.0");
    EXPECT_EQ(relative.compact("3:51/8.0"), "8");
    EXPECT_EQ(address_to_text(relative.reference()), "3:51/8.0");
}

TEST_F(RelativeTest, CompactThenExpandNamesTheSameList) {
    // The seed is fixed, but the random numbers are drawn inside function arguments, whose order
    // the language leaves open, so another compiler may build other lists. The rule tested has to
    // hold for any list.
    std::mt19937 engine(20240601);
    std::uniform_int_distribution<int> small(0, 3);
    log.config.addresses = {item(2, 5020, 1042, 0)};
    for (int round = 0; round < 300; ++round) {
        std::vector<FidoAddress> list;
        // Lengths run from 1 to 12.
        const int length = 1 + round % 12;
        for (int k = 0; k < length; ++k) {
            // Few distinct values, so that many neighbours share zone, net or node.
            list.push_back(make_address(static_cast<uint16_t>(1 + small(engine)), static_cast<uint16_t>(small(engine) * 100),
                                        static_cast<uint16_t>(small(engine)),
                                        static_cast<uint16_t>(small(engine) == 0 ? 0 : small(engine))));
        }
        // A line starts wherever the previous line left the reference.
        const FidoAddress start = round % 3 == 0 ? FidoAddress{} : list[static_cast<size_t>(round) % list.size()];
        // Writer and reader get the same main addresses and the same start, because a short token
        // names an address only together with the reference it was written against.
        RelativeAddress writer(log.config.addresses);
        writer.set_reference(start);
        std::vector<std::string> tokens;
        // Compacted in list order, as each call moves the writer's reference; the reader below has
        // to take the tokens in the same order.
        for (const auto& a : list) tokens.push_back(writer.compact(address_to_text(a)));
        RelativeAddress reader(log.config.addresses);
        reader.set_reference(start);
        for (size_t k = 0; k < list.size(); ++k) {
            const auto back = parse_address(reader.expand(tokens[k], log.file));
            // Fatal, because the next line reads the value.
            ASSERT_TRUE(back.has_value()) << "round " << round << " token " << tokens[k];
            EXPECT_TRUE(same_address(*back, list[k]))
                << "round " << round << " token " << tokens[k] << " expected " << address_to_text(list[k]);
        }
    }
    EXPECT_TRUE(log.messages().empty());
}

TEST(AkaTest, FirstMainAddressOfTheZone) {
    HostConfig config;
    // An empty list also gives index 0, so the caller must not take the result as proof that an
    // entry exists.
    EXPECT_EQ(aka_for_zone(make_address(2, 1, 1, 0), config.addresses), 0);
    config.addresses = {item(2, 5020, 1042, 0), item(3, 51, 1, 0), item(2, 5020, 1, 0), item(4, 1, 1, 0)};
    struct Case { uint16_t zone; uint8_t index; };
    // Zone 2 occurs at 0 and 2, and the first wins. Zones 5 and 0 are not in the list and fall
    // back to 0, the same value as a match on the first entry.
    const Case cases[] = {{2, 0}, {3, 1}, {4, 3}, {5, 0}, {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(aka_for_zone(make_address(c.zone, 1, 1, 0), config.addresses), c.index) << c.zone;
}

}  // namespace
}  // namespace tessera
