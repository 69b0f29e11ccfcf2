// The fixed forms of links and fileechos, the ordered lists and the lookups.
#include <cstring>
#include <memory>

#include "common/link_flags.h"
#include "tests/core/core_test_support.h"

namespace tessera::core_test {
namespace {

// Sets the address and leaves the other fields at their defaults; tests fill in what they need.
LinkRecord link_at(uint16_t zone, uint16_t net, uint16_t node, uint16_t point) {
    LinkRecord link;
    link.address = to_item(make_address(zone, net, node, point));
    return link;
}

// The zone is fixed at 3. A valid of 0 makes the link a paused one, which stays in the list but
// does not count as linked.
FileEchoLink echo_link(uint16_t net, uint16_t node, uint16_t point = 0, char mode = '&', uint8_t valid = 1) {
    FileEchoLink l;
    l.address = to_item(make_address(3, net, node, point));
    l.address.valid = valid;
    l.mode = mode;
    return l;
}

// A heap buffer of exactly `size` bytes, so a read past the end is caught.
std::unique_ptr<uint8_t[]> exact(size_t size) { return std::make_unique<uint8_t[]>(size); }

// Fixes the stored form of a link byte by byte, since reader and writer could otherwise change
// together unnoticed. Texts are a length byte followed by a field of fixed width: sysop has its
// length at 0x01 and 36 bytes of room, then password at 38 with 16, flags at 55 with 60, and
// groups at 116 with 26. The address follows at 143.
TEST(LinkSnapshot, ByteLayout) {
    Node node;
    LinkRecord link = link_at(3, 51, 7, 1);
    link.route = 'C';
    link.sysop = "John";
    link.password = "SECRET";
    link.flags = read_link_flags("+R", "", node.log);
    link.groups = "ABC";
    const LinkSnapshot s = snapshot_of_link(link);
    auto bytes = exact(LinkSnapshot::stored_size);
    s.store(bytes.get());
    // The input was just "+R"; the stored text spells out the remaining flags with their default
    // values, 30 characters in all.
    const std::string flags = "-A+L000000-P-O+N-V-I-Y+R-K-H-C";
    EXPECT_EQ(bytes[0], 'C');
    EXPECT_EQ(bytes[1], 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[2]), 4), "John");
    EXPECT_EQ(bytes[38], 6);
    EXPECT_EQ(bytes[55], flags.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[56]), flags.size()), flags);
    EXPECT_EQ(bytes[116], 3);
    // Zone, net, node and point as 16-bit numbers with the low byte first, so 51 is stored as 51,
    // 0.
    const uint8_t address[8] = {3, 0, 51, 0, 7, 0, 1, 0};
    EXPECT_EQ(std::memcmp(&bytes[143], address, 8), 0);

    // The way back goes through the bytes and not through s, so an error in either store or load
    // shows up here.
    LinkRecord back;
    ASSERT_TRUE(link_from_snapshot(LinkSnapshot::load(bytes.get()), node.log, back));
    EXPECT_EQ(address_to_text(back.address), "3:51/7.1");
    EXPECT_EQ(back.password, "SECRET");
    EXPECT_EQ(back.sysop, "John");
    EXPECT_EQ(back.groups, "ABC");
    EXPECT_EQ(back.route, 'C');
    EXPECT_EQ(link_flags_text(back.flags), flags);
}

TEST(LinkSnapshot, LongTextsAreCutAndHostileLengthsClamped) {
    LinkSnapshot s;
    s.sysop = std::string(50, 'S');
    s.password = std::string(20, 'P');
    auto bytes = exact(LinkSnapshot::stored_size);
    s.store(bytes.get());
    EXPECT_EQ(bytes[1], 36);
    EXPECT_EQ(bytes[38], 16);
    // Each length byte now says 255, far more than its field holds. Load has to cut it to the
    // width of the field, 36 for sysop and 26 for groups; numbers are taken as they are, hence
    // zone 0xFFFF.
    for (size_t i = 0; i < LinkSnapshot::stored_size; ++i) bytes[i] = 0xFF;
    const LinkSnapshot loaded = LinkSnapshot::load(bytes.get());
    EXPECT_EQ(loaded.sysop.size(), 36u);
    EXPECT_EQ(loaded.groups.size(), 26u);
    EXPECT_EQ(loaded.zone, 0xFFFF);
}

TEST(LinkSnapshot, OfAnAddressThatIsNoLinkIsEmpty) {
    std::vector<LinkRecord> links = {link_at(3, 51, 7, 0)};
    LinkSnapshot s;
    // A leftover value, to show that a failed lookup clears the snapshot instead of leaving the
    // old contents in it.
    s.zone = 9;
    link_snapshot_of(s, make_address(3, 51, 8, 0), links);
    EXPECT_EQ(s.zone, 0);
    link_snapshot_of(s, make_address(3, 51, 7, 0), links);
    EXPECT_EQ(s.node, 7);
}

TEST(FileEchoSnapshot, ByteLayoutAndRoundTrip) {
    Node node;
    // Both links must be known to the configuration, because reading a fileecho back drops links
    // that are not in this list.
    node.config.links = {link_at(3, 51, 7, 0), link_at(3, 51, 8, 0)};
    node.config.addresses = {to_item(make_address(3, 51, 1, 0))};
    FileEchoRecord f;
    f.name = "AREA";
    f.path = "/files/area";
    f.flags = read_fileecho_flags("-P3:51/9 -V", node.config.addresses, node.log);
    f.description = "Files";
    f.group = "A";
    // Added in the opposite order to the one expected in the bytes: the list sorts itself, so
    // 3:51/7 becomes entry 1.
    add_fileecho_link(f.links, echo_link(51, 8, 0, '*', 0));
    add_fileecho_link(f.links, echo_link(51, 7, 0, '+'));
    FileEchoSnapshot s;
    fileecho_snapshot_of(s, f);
    auto bytes = exact(FileEchoSnapshot::stored_size);
    s.store(bytes.get());
    EXPECT_EQ(bytes[0], 4);
    EXPECT_EQ(bytes[37], f.path.size());
    // The address given as 3:51/9 is stored in full, with its point.
    const std::string flag_text = "-P3:51/9.0 -V";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[99]), bytes[98]), flag_text);
    EXPECT_EQ(bytes[159], 5);
    EXPECT_EQ(bytes[240], 1);
    // Entry 1: 3:51/7 valid, mode "+"; entry 2: 3:51/8 paused, mode "*"; entry 3 ends.
    EXPECT_EQ(bytes[267], 3);
    // Entries start at 267 and take 27 bytes each, so the second is at 294 and the third at 321.
    // Within an entry the node is at 4, the valid byte at 25 and the mode at 26.
    EXPECT_EQ(bytes[267 + 4], 7);
    EXPECT_EQ(bytes[267 + 25], 1);
    EXPECT_EQ(bytes[267 + 26], '+');
    EXPECT_EQ(bytes[294 + 4], 8);
    EXPECT_EQ(bytes[294 + 25], 0);
    EXPECT_EQ(bytes[294 + 26], '*');
    // A zone of 0 ends the list, which is why a real link cannot have that zone.
    EXPECT_EQ(bytes[321], 0);

    const FileEchoSnapshot loaded = FileEchoSnapshot::load(bytes.get());
    EXPECT_TRUE(is_linked(make_address(3, 51, 7, 0), loaded));
    EXPECT_FALSE(is_linked(make_address(3, 51, 8, 0), loaded));  // paused
    EXPECT_FALSE(is_linked(make_address(3, 51, 9, 0), loaded));
    const FileEchoRecord back = fileecho_from_snapshot(loaded, node.config, node.log);
    EXPECT_EQ(back.name, "AREA");
    EXPECT_EQ(back.path, "/files/area");
    EXPECT_EQ(fileecho_flags_text(back.flags), flag_text);
    // Unlike is_linked, the conversion back keeps the paused link, together with its mode and its
    // valid byte of 0.
    ASSERT_EQ(back.links.size(), 2u);
    EXPECT_EQ(back.links[1].mode, '*');
    EXPECT_EQ(back.links[1].address.valid, 0);
    EXPECT_TRUE(node.logged("DParsing AREA"));
}

TEST(FileEchoSnapshot, KeepsTheFirst512LinksAndDropsUnknownOnesWithAMessage) {
    Node node;
    FileEchoRecord f;
    f.name = "BIG";
    for (uint16_t i = 1; i <= 600; ++i) {
        add_fileecho_link(f.links, echo_link(51, i));
        // Links 1 to 100 are known to the configuration; 101 to 600 exist in the fileecho alone.
        if (i <= 100) node.config.links.push_back(link_at(3, 51, i, 0));
    }
    FileEchoSnapshot s;
    fileecho_snapshot_of(s, f);
    // The list is in ascending order, so the last of the 512 places holds node 512, and 513 to 600
    // are cut off.
    EXPECT_EQ(s.links[511].address.node, 512);
    auto bytes = exact(FileEchoSnapshot::stored_size);
    s.store(bytes.get());
    const FileEchoRecord back = fileecho_from_snapshot(FileEchoSnapshot::load(bytes.get()), node.config, node.log);
    // Of the 512 stored links, 412 are unknown and dropped, the first of them being node 101.
    EXPECT_EQ(back.links.size(), 100u);
    EXPECT_TRUE(node.logged("!Unknown link 3:51/101.0 in BIG"));
}

TEST(FileEchoSnapshot, StoredModesOtherThanTheThreeReadAsMinus) {
    // Three modes and "-" read as themselves; an unknown character and a zero byte both fall back
    // to "-".
    const std::pair<char, char> cases[] = {{'&', '&'}, {'+', '+'}, {'*', '*'}, {'-', '-'}, {'x', '-'}, {0, '-'}};
    for (auto [stored, read] : cases) EXPECT_EQ(link_mode(stored), read) << stored;
}

TEST(FileEchoLinks, OrderByNumberLaterAddedFirstAndNoDuplicates) {
    std::vector<FileEchoLink> links;
    EXPECT_TRUE(add_fileecho_link(links, echo_link(51, 7)));
    EXPECT_TRUE(add_fileecho_link(links, echo_link(50, 9)));
    EXPECT_TRUE(add_fileecho_link(links, echo_link(51, 7, 1)));
    // The address alone decides what is a duplicate: a different mode neither adds a second entry
    // nor makes the call succeed.
    EXPECT_FALSE(add_fileecho_link(links, echo_link(51, 7, 0, '*')));
    std::vector<std::string> texts;
    for (const auto& l : links) texts.push_back(address_to_text(l.address));
    // Sorted by net, then node, then point, whatever the order of the calls: net 50 was added
    // second and comes first.
    const std::vector<std::string> expected = {"3:50/9.0", "3:51/7.0", "3:51/7.1"};
    EXPECT_EQ(texts, expected);

    FileEchoRecord f;
    f.links = links;
    // The first call removes the link and the second finds nothing to remove. Point 1 of the same
    // node is another link and stays.
    EXPECT_TRUE(remove_fileecho_link(make_address(3, 51, 7, 0), f));
    EXPECT_FALSE(remove_fileecho_link(make_address(3, 51, 7, 0), f));
    EXPECT_EQ(f.links.size(), 2u);
}

TEST(Forwards, SortedByAreaThenLinkTextAndEqualRecordsDropped) {
    std::vector<ForwardRecord> list;
    EXPECT_TRUE(add_forward(list, read_forward_line("1 B.AREA +3:51/7.0 3:50/9.0 -0")));
    EXPECT_TRUE(add_forward(list, read_forward_line("2 A.AREA +3:51/8.0 3:50/9.0")));
    EXPECT_TRUE(add_forward(list, read_forward_line("3 B.AREA +3:51/10.0 3:50/9.0")));
    // Equal to the first record although the time, the signs before the link and the case of the
    // area differ, and the point 0 is left out. Such differences do not make a new record.
    EXPECT_FALSE(add_forward(list, read_forward_line("4 b.area *-3:51/7 3:50/9.0")));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].area, "A.AREA");
    EXPECT_EQ(address_to_text(list[1].link), "3:51/10.0");  // text order: "3:51/10.0" < "3:51/7.0"
    // The time of the first record shows that the refused one did not replace it.
    EXPECT_EQ(list[2].time, "1");
}

TEST(Lookups, FindFileEchoKeepsTheRelativeReferenceAndLogsAnEmptyList) {
    Node node;
    FileEchoSnapshot s;
    s.name = "STALE";
    // A link list being read around the lookups keeps its reference.
    RelativeAddress relative;
    relative.set_reference(make_address(3, 51, 77, 0));
    // An empty list clears the snapshot just as a miss does, but also logs a message.
    find_fileecho(s, "anything", node.config.fileechos, node.log);
    EXPECT_EQ(s.name, "");
    EXPECT_TRUE(node.logged("!Fileecho records not found!"));

    FileEchoRecord f;
    f.name = "RU.FILES";
    add_fileecho_link(f.links, echo_link(51, 7));
    node.config.fileechos = {f};
    // The area name is matched without regard to case, and the snapshot gets the spelling of the
    // record.
    find_fileecho(s, "ru.files", node.config.fileechos, node.log);
    EXPECT_EQ(s.name, "RU.FILES");
    EXPECT_TRUE(is_linked(make_address(3, 51, 7, 0), s));
    find_fileecho(s, "OTHER", node.config.fileechos, node.log);
    EXPECT_EQ(s.name, "");
    EXPECT_EQ(relative.reference().node, 77);
    // The text names a point alone, so zone, net and node come from the reference set before the
    // lookups.
    EXPECT_EQ(relative.expand(".1", node.log), "3:51/77.1");
    // The record lookup returns a pointer to the element in the list itself and not to a copy.
    EXPECT_EQ(find_fileecho_record("Ru.Files", node.config.fileechos), &node.config.fileechos[0]);
}

TEST(FindLinkTest, FirstLinkWithTheSameFourNumbers) {
    // Entries 1 and 2 have the same address, and the sysop names tell which one was found.
    std::vector<LinkRecord> links(4);
    links[0].address = to_item(make_address(2, 5020, 1042, 0));
    links[1].address = to_item(make_address(3, 51, 7, 1));
    links[1].sysop = "first";
    links[2].address = to_item(make_address(3, 51, 7, 1));
    links[2].sysop = "second";
    links[3].address = to_item(make_address(3, 51, 7, 0));

    FidoAddress wanted = make_address(3, 51, 7, 1);
    wanted.domain = "othernet";  // domains take no part
    const LinkRecord* found = find_link(wanted, links);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->sysop, "first");
    // The match needs the point as well: 3:51/7 skips the two entries for 3:51/7.1. The result
    // points into the vector, so it is no longer valid once the vector reallocates.
    EXPECT_EQ(find_link(make_address(3, 51, 7, 0), links), &links[3]);
    EXPECT_EQ(find_link(make_address(3, 51, 7, 2), links), nullptr);

    // The lookup has to work on a list that must not be changed, too.
    const std::vector<LinkRecord>& read_only = links;
    EXPECT_EQ(find_link(make_address(2, 5020, 1042, 0), read_only), &links[0]);
    EXPECT_EQ(find_link(make_address(2, 5020, 1042, 0), std::vector<LinkRecord>{}), nullptr);
}

TEST(ConfigWords, SeparatorsAndPositions) {
    const auto words = config_words("  FECHOAREA\t RU.TEST \x01x");
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].text, "FECHOAREA");
    // Positions here count from zero: after two blanks the first word is at 2. The control
    // character before "x" separates words like a blank.
    EXPECT_EQ(words[0].position, 2u);
    EXPECT_EQ(words[1].text, "RU.TEST");
    EXPECT_EQ(words[2].text, "x");
    EXPECT_TRUE(config_words("   ").empty());
    // Lines beyond 64 KiB are split like short ones.
    const std::string long_line = std::string(70000, 'a') + " b";
    const auto long_words = config_words(long_line);
    ASSERT_EQ(long_words.size(), 2u);
    // 70000 letters and one blank come before the word. The position does not fit in 16 bits, so
    // it needs a wider type.
    EXPECT_EQ(long_words[1].position, 70001u);
}

}  // namespace
}  // namespace tessera::core_test
