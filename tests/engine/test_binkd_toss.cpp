// Two nodes on loopback with the real binkd: node A tosses a TIC from its
// uplink and queues file and TIC for node B through bso.so; B's binkd polls
// A and receives both; B's tessera tosses the received TIC into its own
// fileecho and dupebase. Only 127.0.0.1, every wait bounded, every process
// stopped by its pid.
#include "engine_test_util.h"
#include "platform/process.h"

namespace tessera::engine_test {
namespace {

TEST(BinkdToss, FileTossedAtOneNodeIsTossedAtTheNext) {
    if (!platform::program_exists("binkd")) GTEST_SKIP() << "binkd is not installed";
    Node a;
    Node b;
    a.configure();  // 2:5020/1 with links 2, 3 (hold) and 4 in TEST.FILES
    Node::Settings bs;
    bs.address = "2:5020/3";
    bs.mailer = "";
    bs.extra = "NODE 2:5020/1 THREEPW %A +L10 &H \"Node A\"";
    bs.links = "LINKS 2:5020/1";
    b.configure(bs);

    Tic tic;
    tic.file = "travel.zip";
    tic.content = std::string(150000, 'x') + "end";
    a.drop("up000001.tic", tic);
    ASSERT_EQ(a.run().code, 0);
    ASSERT_TRUE(exists(a / "outbound/139c0003.hlo")) << a.log_text();

    const BinkdPoll poll = binkd_poll(a, "2:5020/1", b, "2:5020/3");
    ASSERT_EQ(poll.error, "") << poll.logs;
    const std::string& logs = poll.logs;

    // B holds file and TIC in its inbound; A kept the file and dropped the TIC.
    const auto received = names_in(b / "inbound");
    ASSERT_EQ(received.size(), 2u) << logs;
    EXPECT_TRUE(exists(b / "inbound/travel.zip")) << logs;
    EXPECT_TRUE(exists(a / "fileecho/test.files/travel.zip"));
    EXPECT_EQ(names_in(a / "outbound/tics").size(), 1u) << "the TIC for link 4 waits; the one for B was sent";

    const RunResult r = b.run();
    ASSERT_EQ(r.code, 0) << r.console;
    EXPECT_EQ(read_file(b / "fileecho/test.files/travel.zip"), tic.content) << b.log_text();
    EXPECT_EQ(names_in(b / "inbound"), std::vector<std::string>{});
    EXPECT_EQ(names_in(b / "bad"), std::vector<std::string>{}) << b.log_text();
    EXPECT_EQ(fs::file_size(b / "dupes/tessera.dup"), 413u);
    EXPECT_EQ(names_in(b / "announce").size(), 1u);
    // B sends nothing back: A is the sender.
    EXPECT_TRUE(b.logged("DTrapped: 0 double links")) << b.log_text();
    EXPECT_TRUE(b.logged_starting("*Send files to ").empty());
}

}  // namespace
}  // namespace tessera::engine_test
