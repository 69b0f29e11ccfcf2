// Renders the example node's templates with a few items each and compares
// the whole text with the files in tests/macro/expected/. After a deliberate
// change of a template, TESSERA_UPDATE_EXPECTED=1 rewrites those files.
#include <gtest/gtest.h>

#include <cstdlib>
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

// Both paths lead into the source tree, so the tests do not depend on the current directory and an
// update rewrites the files kept there. Names are appended directly, so the final slash is needed.
const std::string template_dir = std::string(TESSERA_SOURCE_DIR) + "/examples/node/template/";
const std::string expected_dir = std::string(TESSERA_SOURCE_DIR) + "/tests/macro/expected/";

// check_rendering builds this configuration again, so the items made in a test and their rendering
// agree on the own address, 2:5020/1.0.
HostConfig node_config() {
    HostConfig config;
    AddressItem own;
    own.zone = 2;
    own.net = 5020;
    own.node = 1;
    own.valid = 1;
    config.addresses.push_back(own);
    return config;
}

// The zone in address selects the own address shown for the item; an empty text gives the first
// configured one. Designated initializers in the calls must name the fields in the order in which
// ReportItem declares them.
ReportItem item(const HostConfig& config, const std::string& address, ReportItem fields) {
    return make_report_item(config, address, std::move(fields));
}

// Collects the lines in memory and joins them with plain newlines, which the expected files must
// use too. A failing ASSERT leaves only this function, not the test that called it.
void check_rendering(const std::string& name, const std::vector<ReportItem>& items) {
    test::use_utc();
    HostConfig config = node_config();
    ReportTemplate tpl;
    ASSERT_TRUE(read_template(template_dir + name + ".tpl", tpl)) << name;
    std::vector<std::string> lines;
    ReportTarget target;
    target.lines = &lines;
    build_report(config, tpl, items, target, test::fixed_moment);
    std::string text;
    for (const std::string& line : lines) {
        // Lines of blanks only (an empty description line) look empty anywhere.
        const size_t end = line.find_last_not_of(' ');
        EXPECT_TRUE(end == std::string::npos || end + 1 == line.size())
            << name << ": trailing blanks in \"" << line << '"';
        EXPECT_LE(line.size(), 79u) << name << ": too wide: \"" << line << '"';
        text += line + "\n";
    }
    const std::string path = expected_dir + name + ".txt";
    const char* update = std::getenv("TESSERA_UPDATE_EXPECTED");
    // Only the first character counts, so 1 turns updating on while 0 or an empty value does not.
    // The blank and width checks have already run, so an update can still fail on them, but the
    // text is written regardless.
    if (update && *update == '1') {
        test::write_file(path, text);
        return;
    }
    // Without this check an absent file would show up as a text difference instead of by its path.
    ASSERT_TRUE(test::file_exists(path)) << path;
    EXPECT_EQ(text, test::read_file(path)) << name;
}

TEST(SampleTemplates, Areafix) {
    HostConfig config = node_config();
    const std::string link = "2:5020/1.1";
    // One long area name and status texts of different lengths try the layout against the limit of
    // 79 characters.
    check_rendering("areafix", {
        item(config, link, {.area = "NODELIST", .status = "linked in receive-only mode"}),
        item(config, link, {.area = "LINUX.SOFT", .status = "unlinked"}),
        item(config, link, {.area = "FIDO.DOCS", .status = "request forwarded to 2:5020/2.0"}),
        item(config, link, {.area = "RU.A.FILEECHO.NAME.OF.36.CHARACTERS", .status = "unknown fechoarea"}),
        item(config, link, {.area = "LOCAL.FILES", .status = "not linked, access denied"}),
    });
}

TEST(SampleTemplates, Avail) {
    HostConfig config = node_config();
    // Fills in the values that these offers share; the last item below has its own security and
    // from, so it is built directly.
    auto offer = [&](const char* area, const char* desc) {
        return item(config, "", {.area = area, .status = "forward available", .areadesc = desc,
                                 .security = "100", .from = "2:5020/2.0"});
    };
    // The two long names differ only in their last letter, so cutting that off would make them
    // look alike. The name and description of LINUX.SOFT take 80 characters together, more than
    // one line may hold.
    check_rendering("avail", {
        offer("NODELIST", "Nodelists of zone 2"),
        offer("NODEDIFF", "Weekly nodelist differences"),
        offer("FIDO.DOCS", "FidoNet standards and documents, FTS and FSC"),
        offer("RU.A.FILEECHO.NAME.OF.36.CHARACTERS", ""),
        offer("RU.A.FILEECHO.NAME.OF.36.CHARACTERX", "Long name, with a description"),
        offer("FIDO.NEWS", ""),
        item(config, "", {.area = "LINUX.SOFT", .status = "forward available",
                          .areadesc = "Software for Linux nodes: mailers, tossers, editors and tools for them",
                          .security = "0", .from = "2:463/68.0"}),
    });
}

TEST(SampleTemplates, List) {
    HostConfig config = node_config();
    const std::string link = "2:5020/1.1";
    // The last item has a blank as its status and no address; it still gets the same own address,
    // because only one is configured.
    check_rendering("list", {
        item(config, link, {.area = "NODELIST", .status = "&", .areadesc = "Nodelists of zone 2", .security = "10"}),
        item(config, link, {.area = "LINUX.SOFT", .status = "+", .areadesc = "Software for Linux nodes", .security = "10"}),
        item(config, "", {.area = "FIDO.DOCS", .status = " ", .areadesc = "FidoNet standards", .security = "10"}),
    });
}

TEST(SampleTemplates, Announce) {
    HostConfig config = node_config();
    const std::string from = "2:5020/1";
    // The items cover a short filedesc, a long_description with an empty line inside, and a
    // filedesc too long for one piece. Sizes are text, so 5000000000, which exceeds 32 bits,
    // passes through unchanged.
    check_rendering("announce", {
        item(config, from, {.area = "NODELIST", .areadesc = "Nodelists of zone 2", .from = "2:5020/2.0",
                            .origin = "2:2/0.0", .file = "NODELIST.Z12", .size = "412310",
                            .filedesc = "Nodelist of zone 2, day 012"}),
        item(config, from, {.area = "NODELIST", .areadesc = "Nodelists of zone 2", .from = "2:5020/2.0",
                            .origin = "2:2/0.0", .file = "NODEDIFF.A19", .size = "987",
                            .filedesc = "Nodediff for day 019"}),
        item(config, from, {.area = "LINUX.SOFT", .areadesc = "Software for Linux nodes", .from = "2:5020/2.0",
                            .origin = "2:5020/2.0", .file = "binkd-1.1a-115.tar.gz", .size = "1234567",
                            .filedesc = "binkd 1.1a-115",
                            .long_description = {"binkd 1.1a-115, the FidoNet mailer over TCP/IP.",
                                                 "Sources with Debian packaging.", "",
                                                 "See the README for the changes since 1.1a-112."}}),
        item(config, from, {.area = "LINUX.SOFT", .areadesc = "Software for Linux nodes", .from = "2:5020/1.0",
                            .origin = "2:5020/1.0", .file = "TESSERA.ZIP", .size = "5000000000",
                            .filedesc = "Tessera, a fileecho processor: tosses TICs, runs the areafix "
                                        "robot and announces new files in message bases."}),
    });
}

TEST(SampleTemplates, FileFind) {
    HostConfig config = node_config();
    const std::string rule = "2:5020/1.0";
    // No item sets filedesc, so descriptions come from long_description alone. The last item has
    // none and follows one with two lines, so a leftover piece would change the compared text.
    check_rendering("filefind", {
        item(config, rule, {.area = "NODELIST", .areadesc = "Nodelists of zone 2", .file = "NODELIST.Z12",
                            .size = "412310", .long_description = {"Nodelist of zone 2, day 012"}}),
        item(config, rule, {.area = "FIDO.DOCS", .areadesc = "FidoNet standards and documents",
                            .file = "FTS-0001.016", .size = "",
                            .long_description = {"A basic TIC-based file distribution standard, with",
                                                 "its history and the message formats it relies on."}}),
        item(config, rule, {.area = "FIDO.DOCS", .areadesc = "FidoNet standards and documents",
                            .file = "FSC-0087.TXT", .size = "20480"}),
    });
}

}  // namespace
}  // namespace tessera
