// compress.cfg as core.so reads it: IDENT values, the templates of a block,
// blocks looked for again after a bad IDENT line, and archivers whose
// program is not installed.
#include "tests/core/core_test_support.h"

namespace tessera::core_test {
namespace {

struct Parsed {
    std::vector<ArchiverRecord> archivers;
    std::vector<std::string> messages;
};

// Writes the text as compress.cfg of a fresh node and parses its configuration. Records and log
// messages are copied out, so they stay usable after the node is gone at the end of the call.
Parsed parse_compress(const std::string& compress) {
    Node node;
    node.write("compress.cfg", compress);
    node.parse("");
    return {node.config.archivers, node.messages()};
}

bool has(const Parsed& parsed, const std::string& message) { return test::has_message(parsed.messages, message); }

// The count line that closes the reading of compress.cfg.
std::string count_line(const Parsed& parsed) {
    // The search starts at the line that opens the reading of compress.cfg, so an earlier line
    // ending in " parsed." is not mistaken for the count. If that opening line is missing, the
    // result is empty and the comparison in the test fails.
    auto it = std::find(parsed.messages.begin(), parsed.messages.end(), "*CORE.DLL: Parsing archivator's config.");
    for (; it != parsed.messages.end(); ++it) {
        if (it->rfind("DCORE.DLL: ", 0) == 0 && it->ends_with(" parsed.")) return *it;
    }
    return "";
}

TEST(CompressCfg, IdentValues) {
    struct Case {
        std::string ident;
        bool kept;                   // a record with this signature and the block's template
        int32_t offset;
        // Raw bytes that may include zeros. The cases give such strings an explicit length, since
        // "\0\xAA" taken as a plain literal would end at once and be empty.
        std::string signature;
        std::string message;         // logged, when not empty
    };
    // Both parts are hexadecimal: 1A is offset 26. The error number is one more than the place of
    // the bad character: 2 for the G in G5, 3 for the one in 5G, 9 for 80000000, whose eighth
    // digit goes past INT32_MAX. A bad digit in the signature turns its pair into a zero byte and
    // keeps the block, while a bad offset or an odd number of digits refuses it.
    const Case cases[] = {
        {"IDENT 0,504B0304", true, 0, std::string("PK\x03\x04", 4), ""},
        {"IDENT 1A,60EA", true, 26, "\x60\xEA", ""},
        {"ident 1a,60ea", true, 26, "\x60\xEA", ""},
        {"IDENT 7FFFFFFF,00", true, INT32_MAX, std::string(1, '\0'), ""},
        {"IDENT 0,5G", true, 0, std::string(1, '\0'), "!Unable get IDENT main code! Error: 3"},
        {"IDENT 0,G5AA", true, 0, std::string("\0\xAA", 2), "!Unable get IDENT main code! Error: 2"},
        {"IDENT 0,504B030", false, 0, "", "!IDENT must be parity: 0 -> 00, 1 -> 01 and etc ..."},
        {"IDENT 1G,504B", false, 0, "", "!Unable detect offset in IDENT variable! Error: 3"},
        {"IDENT ,504B", false, 0, "", "!Unable detect offset in IDENT variable! Error: 2"},
        {"IDENT 80000000,504B", false, 0, "", "!Unable detect offset in IDENT variable! Error: 9"},
        {"IDENT 0,", false, 0, "", ""},  // too short: no IDENT value at all
    };
    for (const auto& c : cases) {
        // The template starts with sh because an archiver whose program is not found would be
        // dropped, and the record count below would be 0.
        const Parsed parsed = parse_compress("ARCHIVER ZIP\n" + c.ident + "\nADD sh -c true\n");
        ASSERT_EQ(parsed.archivers.size(), 1u) << c.ident;
        const ArchiverRecord& r = parsed.archivers[0];
        EXPECT_EQ(r.name, "ZIP") << c.ident;
        if (c.kept) {
            EXPECT_EQ(r.offset, c.offset) << c.ident;
            EXPECT_EQ(r.signature, c.signature) << c.ident;
            EXPECT_EQ(r.add, "sh -c true") << c.ident;
        } else {
            // No later block of that name: the name alone, nothing to run.
            EXPECT_EQ(r.signature, "") << c.ident;
            EXPECT_EQ(r.add, "") << c.ident;
        }
        // An empty message means that the log is not checked for this case, not that it has to be
        // silent.
        if (!c.message.empty()) {
            EXPECT_TRUE(has(parsed, c.message)) << c.ident;
        }
        EXPECT_EQ(count_line(parsed), "DCORE.DLL: 1 parsed.") << c.ident;
    }
}

TEST(CompressCfg, BlocksAndTemplates) {
    // The lines end in CRLF, except the last, which has no end at all. The unknown line sits in
    // front of TIME_LIMIT to show that the block is read on after it.
    const Parsed parsed = parse_compress(
        "; archivers of the node\r\n"
        "ADD outside any block is ignored\r\n"
        "ARCHIVER zip\r\n"
        "IDENT 0,504B0304\r\n"
        "ADD   sh -c 'zip @A@ @F@'  \r\n"
        "ADD sh -c second\r\n"
        "COMMENT_ADD sh -c comment <@F@\r\n"
        "UNKNOWN line\r\n"
        "TIME_LIMIT 5\r\n"
        "ARCHIVER NOIDENT\r\n"
        "ADD sh -c passed-over\r\n"
        "EXTRACT sh -c extract\r\n"
        "ARCHIVER ARJ\r\n"
        "IDENT 0,60EA\r\n"
        "TIME_LIMIT forever\r\n"
        "EXTRACT sh -c last-line");
    ASSERT_EQ(parsed.archivers.size(), 3u);
    const ArchiverRecord& zip = parsed.archivers[0];
    // The name is written "zip" in the file and stored in capitals.
    EXPECT_EQ(zip.name, "ZIP");
    // Blanks around the template are cut off, while its quotes stay in the text as they are.
    EXPECT_EQ(zip.add, "sh -c 'zip @A@ @F@'");  // the first ADD line counts
    EXPECT_EQ(zip.comment_add, "sh -c comment <@F@");
    EXPECT_EQ(zip.extract, "");
    EXPECT_EQ(zip.time_limit, 5u);
    // The line after ARCHIVER is no IDENT line: it is passed over.
    const ArchiverRecord& no_ident = parsed.archivers[1];
    EXPECT_EQ(no_ident.name, "NOIDENT");
    EXPECT_EQ(no_ident.signature, "");
    EXPECT_EQ(no_ident.add, "");
    // The ADD line stood where IDENT belongs and was used up there. Reading went on with the next
    // line, so EXTRACT still counts.
    EXPECT_EQ(no_ident.extract, "sh -c extract");
    const ArchiverRecord& arj = parsed.archivers[2];
    EXPECT_EQ(arj.extract, "sh -c last-line");  // the last line of the file without a line end
    // "forever" is not a number, so the default of 300 is used and a line is logged, and the
    // archiver is kept.
    EXPECT_EQ(arj.time_limit, 300u);
    EXPECT_TRUE(has(parsed, "!CORE.DLL: TIME_LIMIT of archiver ARJ not correctly defined, default loaded [300] ..."));
    EXPECT_TRUE(has(parsed, "*CORE.DLL: Parsing archivator's config."));
    EXPECT_EQ(count_line(parsed), "DCORE.DLL: 3 parsed.");
}

TEST(CompressCfg, BadIdentLooksForALaterBlockOfTheSameName) {
    // 504B030 has 7 digits, so the first block is refused. The search for its name goes on past
    // OTHER and finds "zip", as names are compared without regard to case.
    const Parsed parsed = parse_compress(
        "ARCHIVER ZIP\nIDENT 0,504B030\nADD sh -c broken\n"
        "ARCHIVER OTHER\nIDENT 2,AA\n"
        "ARCHIVER zip\nIDENT 0,504B0304\nADD sh -c fixed\n");
    // One record per ARCHIVER line, each read from the first clean block of its name.
    ASSERT_EQ(parsed.archivers.size(), 3u);
    EXPECT_EQ(parsed.archivers[0].name, "ZIP");
    EXPECT_EQ(parsed.archivers[0].add, "sh -c fixed");
    EXPECT_EQ(parsed.archivers[0].signature, std::string("PK\x03\x04", 4));
    // The search for a later ZIP block does not move the reading forward: OTHER, which it passed
    // over, still gets its own record in second place.
    EXPECT_EQ(parsed.archivers[1].name, "OTHER");
    EXPECT_EQ(parsed.archivers[1].offset, 2);
    EXPECT_EQ(parsed.archivers[2].add, "sh -c fixed");
}

TEST(CompressCfg, ArchiverWithAMissingProgramIsDroppedWithALogLine) {
    // One missing program drops the whole archiver: ZIP goes although its ADD program exists. A
    // name with a path is checked as well, which drops ARJ and keeps LHA with /bin/sh.
    const Parsed parsed = parse_compress(
        "ARCHIVER ZIP\nIDENT 0,504B0304\nADD sh -c add\nEXTRACT no-such-unpacker-tessera x @A@\n"
        "ARCHIVER ARJ\nIDENT 0,60EA\nADD /no/such/dir/arj a @A@\n"
        "ARCHIVER LHA\nIDENT 2,2D6C68\nEXTRACT /bin/sh -c x\n");
    ASSERT_EQ(parsed.archivers.size(), 1u);
    EXPECT_EQ(parsed.archivers[0].name, "LHA");
    EXPECT_TRUE(has(parsed, "!CORE.DLL: Unable find program no-such-unpacker-tessera of archiver ZIP, archiver skipped"));
    EXPECT_TRUE(has(parsed, "!CORE.DLL: Unable find program /no/such/dir/arj of archiver ARJ, archiver skipped"));
    // The count is taken after the dropping: three blocks were read and one is left.
    EXPECT_EQ(count_line(parsed), "DCORE.DLL: 1 parsed.");
}

TEST(CompressCfg, MissingFileLeavesTheListEmpty) {
    Node node;
    // No compress.cfg was written. That is logged, and the list simply stays empty.
    node.parse("");
    EXPECT_TRUE(node.config.archivers.empty());
    EXPECT_TRUE(node.logged("!CORE.DLL: Unable open " + node.dir + "/compress.cfg (2)"));
}

}  // namespace
}  // namespace tessera::core_test
