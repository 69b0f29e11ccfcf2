// Hostile configuration lines: random bytes never crash the reader, and a bad
// number is one message and the default.
#include <functional>
#include <random>

#include "tests/core/core_test_support.h"

namespace tessera::core_test {
namespace {

// Real keywords carry the random arguments past the keyword lookup and into the parsers behind it.
// INCLUDE is among them, so the file reader gets random names too.
const char* kKeywords[] = {
    "CORE_ADDRESS", "CORE_ZONE", "CORE_MAILER", "DIRECTORY_TEMP", "DIRECTORY_NETMAIL", "DIRECTORY_FECHOAREA_DESC",
    "LIMIT_WAITFILE", "TOSS_IGNOREFIELDS", "TOSS_ADD_FILES", "SCAN_AREAFIXNAME", "ANNOUNCE", "ANNOUNCE_SORT",
    "FILESBBS", "DUPE_LIMIT", "DUPE_CHECK", "NODE_DEFAULTFLAGS", "NODE", "UPLINK_FORWARD",
    "UPLINK_CREATEFECHO_FLAGS", "FECHOAREA", "DESC", "PATH", "FLAGS", "GROUP", "LINKS", "INCLUDE", "LOG_EVENT"};

// Gives 0 to max_length bytes of any value, zero bytes included, except that a newline becomes a
// space. The result therefore stays one line, and the callers add the line breaks themselves.
std::string random_bytes(std::mt19937& rng, size_t max_length) {
    std::uniform_int_distribution<size_t> length(0, max_length);
    // The distribution draws int because the standard does not define it for char types.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s(length(rng), ' ');
    for (auto& c : s) {
        c = static_cast<char>(byte(rng));
        if (c == '\n') c = ' ';
    }
    return s;
}

// Words that look almost right: addresses, marks, quotes, "@" and "$" names.
std::string random_word(std::mt19937& rng) {
    // One to four pieces are joined without a space, so "3:51/7" and ".1" can form 3:51/7.1. The
    // empty piece allows a word to come out empty, and "@list" names a file that the test below
    // writes.
    const char* pieces[] = {"3:51/7", "-", "+", "*", "&", "\"", "@", "$", ".", ":", "/", "%", "-P", "-0", "99999",
                            "0", "ALLFIX", ",", "x", "3:", "/1", ".1", "@list", "$dir/", "-T", "+L", ""};
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> parts(1, 4);
    std::string word;
    for (int i = parts(rng); i > 0; --i) word += pieces[pick(rng)];
    return word;
}

// The fixed seed repeats the same input on every run with the same standard library. Sixty rounds
// of 40 generated lines give 2400 lines, and the main check is that parsing and disposal both
// return.
TEST(Robustness, RandomLinesNeverCrashTheReader) {
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<size_t> keyword(0, std::size(kKeywords) - 1);
    std::uniform_int_distribution<int> kind(0, 2);
    std::uniform_int_distribution<int> words(0, 8);
    for (int round = 0; round < 60; ++round) {
        Node node;
        node.config.log_levels = "!?";  // fewer lines to write; the messages are still built
        node.write("list", random_bytes(rng, 300) + "\n" + random_bytes(rng, 300));
        node.write("desc/a", random_bytes(rng, 300) + "\n" + random_bytes(rng, 300));
        node.write("forwards.dat", random_bytes(rng, 200) + "\n" + random_bytes(rng, 200));
        node.write("hatchit.dat", random_bytes(rng, 200));
        // A valid node comes first so that a generated 3:51/7 can match a known link and get
        // further than the lookup.
        std::string body = "NODE 3:51/7\n";
        for (int line = 0; line < 40; ++line) {
            switch (kind(rng)) {
                case 0: body += random_bytes(rng, 120); break;
                case 1: body += std::string(kKeywords[keyword(rng)]) + " " + random_bytes(rng, 60); break;
                default:
                    body += kKeywords[keyword(rng)];
                    // Zero words is possible and leaves the keyword without arguments.
                    for (int w = words(rng); w > 0; --w) body += " " + random_word(rng);
            }
            body += "\n";
        }
        SCOPED_TRACE(round);
        node.parse(body);
        // An address has to be present even in a round whose lines set no valid CORE_ADDRESS.
        EXPECT_FALSE(node.config.addresses.empty());
        // Disposal runs on whatever half-valid tables the round produced.
        core::dispose_config(node.config, node.log);
    }
}

// Ties a keyword to a reader for its setting and to the default. The fallback serves twice, as the
// expected value and as the number inside the expected message.
struct NumberDirective {
    const char* keyword;
    std::function<uint32_t(const HostConfig&)> field;
    uint32_t fallback;
};

TEST(Robustness, EachBadNumberIsOneMessageAndTheDefault) {
    const NumberDirective directives[] = {
        {"CORE_ZONE", [](const HostConfig& c) { return c.default_zone; }, 2},
        {"LIMIT_WAITFILE", [](const HostConfig& c) { return c.limit_waitfile; }, 0},
        {"LIMIT_MESSAGESIZE", [](const HostConfig& c) { return c.limit_message_size; }, 100},
        {"ANNOUNCE_MARGIN", [](const HostConfig& c) { return c.announce_margin; }, 45},
        {"DUPE_LIMIT", [](const HostConfig& c) { return c.dupe_limit; }, 1024},
    };
    std::mt19937 rng(77);
    // Starting at 33 leaves out the space and the control characters below it, so the value stays
    // a single word.
    std::uniform_int_distribution<int> byte(33, 255);
    for (int round = 0; round < 20; ++round) {
        // A word that is not a number: a non-digit somewhere in it.
        std::string value;
        // The length runs from 1 to 7, and the "x" below moves with the round: round 9 gives three
        // characters and puts it at index 9 % 3 = 0.
        for (int i = 0; i < 1 + round % 7; ++i) value += static_cast<char>(byte(rng));
        value[static_cast<size_t>(round) % value.size()] = 'x';
        Node node;
        std::string body;
        for (const auto& d : directives) body += std::string(d.keyword) + " " + value + "\n";
        node.parse(body);
        // Together the two counts are strict: the total equals the number of directives, and each
        // directive has exactly one message with its own keyword and default. A repeated or stray
        // message would break one of them.
        size_t bad_lines = 0;
        for (const auto& m : node.messages()) bad_lines += m.find("not correctly defined") != std::string::npos;
        EXPECT_EQ(bad_lines, std::size(directives)) << value;
        for (const auto& d : directives) {
            EXPECT_EQ(d.field(node.config), d.fallback) << d.keyword << " " << value;
            EXPECT_EQ(node.count_logged(std::string("!CORE.DLL: ") + d.keyword + " not correctly defined, default loaded [" +
                                        std::to_string(d.fallback) + "] ..."),
                      1u)
                << d.keyword;
        }
    }
}

}  // namespace
}  // namespace tessera::core_test
