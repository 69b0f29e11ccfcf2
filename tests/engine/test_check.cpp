// check_tic and the double-link check on records built in memory, for the
// outcomes that a TIC read from disk cannot reach (a sender listed in the
// fileecho but missing from the links) and for the order of the checks.
#include "common/address.h"
#include "engine_test_util.h"
#include "host/toss/distribute.h"
#include "host/toss/check.h"

namespace tessera::engine_test {
namespace {

// The fixture's TIC is accepted by check_tic as it stands. Tests alter a copy of it, so the code
// they get back comes from the fields they changed.
class CheckTic : public ::testing::Test {
protected:
    void SetUp() override {
        config.inbound_dir = node / "inbound";
        log = FileLog(node / "log/tessera.log", "~");
        LinkRecord uplink;
        uplink.address = addr(2);
        uplink.password = "UPLINKPW";
        // Only this link gets may_replace, which the accepted "replaces" case relies on.
        uplink.flags.may_replace = 1;
        LinkRecord three;
        three.address = addr(3);
        three.password = "THREEPW";
        config.links = {uplink, three};
        FileEchoRecord fileecho;
        fileecho.name = "TEST.FILES";
        fileecho.path = node / "fileecho";
        // Slot 9 is listed in the fileecho but is no configured link.
        fileecho.links = {{addr(2), '&'}, {addr(3), '+'}, {addr(9), '&'}};
        config.fileechos = {fileecho};
        write_file(node / "inbound/hello.zip", content);
        // The area is in lower case and the file name in upper case, unlike the fileecho record
        // and the file on disk, so the accepted case also proves that both are matched without
        // regard to case.
        tic.area = "test.files";
        tic.file = "HELLO.ZIP";
        tic.from = addr(2);
        tic.pw = "UPLINKPW";
        tic.crc = crc_of(content);
        tic.size = static_cast<int32_t>(content.size());
        tic.declared_size = tic.size;
    }

    // Declared first and so destroyed last: the node's directory is removed only after the log and
    // the configuration are gone.
    Node node;
    HostConfig config;
    FileLog log;
    TicRecord tic;
    const std::string content = "file content";
};

TEST_F(CheckTic, CodesInTheOrderOfTheChecks) {
    struct Case {
        const char* name;
        void (*change)(TicRecord&);
        uint16_t code;
    };
    // Two cases carry two faults each to pin the order: area OTHER with password "x" must give
    // tic_unknown_fileecho, and password "NO" with a zero CRC must give tic_bad_password. Link 3
    // sits in a '+' slot, which may receive but not send, and its lower-case "threepw" must not
    // end as tic_bad_password.
    const Case cases[] = {
        {"accepted", [](TicRecord&) {}, tic_accepted},
        {"lower-case hex CRC", [](TicRecord& t) { t.crc = lower_text(t.crc); }, tic_accepted},
        {"unknown fileecho before everything", [](TicRecord& t) { t.area = "OTHER"; t.pw = "x"; }, tic_unknown_fileecho},
        {"not linked", [](TicRecord& t) { t.from = addr(4); }, tic_not_linked},
        {"linked but no configured link", [](TicRecord& t) { t.from = addr(9); }, tic_unknown_link},
        {"password before CRC", [](TicRecord& t) { t.pw = "NO"; t.crc = "00000000"; }, tic_bad_password},
        {"receive-only slot", [](TicRecord& t) { t.from = addr(3); t.pw = "threepw"; }, tic_no_send_right},
        {"file missing", [](TicRecord& t) { t.file = "gone.zip"; }, tic_file_not_found},
        {"declared size differs", [](TicRecord& t) { t.declared_size = 3; }, tic_bad_size},
        {"CRC differs", [](TicRecord& t) { t.crc = "00000000"; }, tic_bad_crc},
        {"replaces from a link with +R", [](TicRecord& t) { t.replaces = "HELLO*.ZIP"; }, tic_accepted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps one change from leaking into the next.
        TicRecord t = tic;
        c.change(t);
        EXPECT_EQ(check_tic(config, log, t, false), c.code);
    }
}

TEST_F(CheckTic, HatchedSkipsTheSenderChecksOnly) {
    TicRecord t = tic;
    t.from.reset();
    t.pw.clear();
    EXPECT_EQ(check_tic(config, log, t, true), tic_accepted);
    t.crc = "00000000";
    EXPECT_EQ(check_tic(config, log, t, true), tic_bad_crc);
    // The right CRC is restored so that the Replaces line is the only thing left to refuse.
    t.replaces = "HELLO*.ZIP";
    t.crc = tic.crc;
    EXPECT_EQ(check_tic(config, log, t, true), tic_replace_refused) << "replacing needs a sending link";
}

TEST_F(CheckTic, TextsOfTheCodes) {
    // Action texts are padded with spaces to 45 columns: 28 characters and 17 spaces here, 27 and
    // 18 in the next line. The text for an unknown code is not padded.
    EXPECT_EQ(check_action_text(tic_bad_crc, tic), "Bad crc code from 2:5020/2.0" + std::string(17, ' '));
    EXPECT_EQ(check_action_text(tic_unknown_fileecho, tic), "Unknown fileecho test.files" + std::string(18, ' '));
    EXPECT_EQ(check_action_text(tic_accepted, tic), "");
    EXPECT_EQ(check_action_text(0x0003, tic), "Unknown Error: 3");
    EXPECT_EQ(check_reason_line(tic_unknown_fileecho, tic), "");
    EXPECT_TRUE(check_reason_line(tic_unknown_link, tic).starts_with("Reason: Uplink (2:5020/2.0) is unknown  "));
}

TEST_F(CheckTic, DoubleLinkCheckClearsOnlyTheSystemsThatHaveTheFile) {
    FileEchoRecord fileecho = config.fileechos[0];
    // Node 10 is named nowhere in the TIC, so its slot must survive. Cleared slots are not erased
    // but get zone 0, which is why the list still has 4 entries afterwards. The seen-by list
    // repeats the sender and names node 9 twice, yet the result is 1.
    fileecho.links.push_back({addr(10), '&'});
    TicRecord t = tic;
    t.origin = addr(3);
    t.seen_by = {addr(2), addr(9), addr(9)};
    EXPECT_EQ(double_link_check(log, t, fileecho), 1);
    ASSERT_EQ(fileecho.links.size(), 4u);
    EXPECT_EQ(fileecho.links[0].address.zone, 0) << "sender";
    EXPECT_EQ(fileecho.links[1].address.zone, 0) << "origin";
    EXPECT_EQ(fileecho.links[2].address.zone, 0) << "seen-by";
    EXPECT_EQ(fileecho.links[3].address.node, 10);
    EXPECT_EQ(config.fileechos[0].links.size(), 3u) << "the configuration is not changed";
}

TEST(MakeTicName, NewEightDotThreeNames) {
    Node node;
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string name = make_tic_name(node / "outbound");
        // "ts", six more characters and ".tic" make 12, a full 8.3 name.
        EXPECT_EQ(name.size(), 12u);
        EXPECT_TRUE(name.starts_with("ts") && name.ends_with(".tic")) << name;
        EXPECT_FALSE(seen.count(name));
        seen.insert(name);
        write_file(node / ("outbound/" + (i % 2 ? upper_text(name) : name)), "");  // taken in either case
    }
}

}  // namespace
}  // namespace tessera::engine_test
