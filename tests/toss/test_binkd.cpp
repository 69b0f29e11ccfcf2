// A real transfer: node A's outbound is prepared through bso.so and a TIC
// written by write_tic; binkd of node B polls A and receives file and TIC.
// Both binkd processes run on 127.0.0.1 with free ports, are bounded by a
// deadline and stopped by their pids.
#include <chrono>

#include "common/address.h"
#include "tic/tic.h"
#include "platform/module.h"
#include "platform/process.h"
#include "tessera/outbound.h"
#include "tessera/plugin.h"
#include "tests/support/binkd_peer.h"
#include "toss_test_util.h"

namespace tessera {
namespace {

using test::item;
using test::TempDir;

TEST(BinkdTransfer, HeldFileAndTicReachThePollingLink) {
    if (!platform::program_exists("binkd")) GTEST_SKIP() << "binkd is not installed";
    TempDir dir;
    const std::string a = dir / "a";
    const std::string b = dir / "b";
    const int port_a = test::free_loopback_port();
    const int port_b = test::free_loopback_port();
    ASSERT_GT(port_a, 0);
    ASSERT_GT(port_b, 0);
    test::write_file(a + "/binkd.cfg", test::binkd_config({a, a + "/out", a + "/in"}, "2:5020/1", port_a, "2:5020/2", "-"));
    test::write_file(b + "/binkd.cfg", test::binkd_config({b, b + "/out", b + "/in"}, "2:5020/2", port_b, "2:5020/1",
                                                          "127.0.0.1:" + std::to_string(port_a)));

    // Node A queues a file and its TIC for 2:5020/2 on hold.
    HostConfig config;
    config.outbound_dir = a + "/out";
    config.queue_dir = a + "/queue";
    config.addresses = {item(2, 5020, 1)};
    FileLog log = test::open_test_log(a);
    LinkRecord link;
    link.address = item(2, 5020, 2);
    link.password = "TICPW";
    link.route = 'H';
    FileEchoRecord fileecho;
    fileecho.name = "TEST.FILES";
    fileecho.description = "Test files";
    fileecho.links = {{item(2, 5020, 2), '&'}};
    const std::string file = dir / "files/TEST.FILES/HELLO.ZIP";
    test::write_file(file, std::string(100000, 'z'));
    TicRecord tic;
    tic.area = "TEST.FILES";
    tic.file = "HELLO.ZIP";
    tic.crc = "12345678";
    tic.size = 100000;
    tic.desc = "Hello";
    tic.origin = item(2, 5020, 1);

    std::string error;
    platform::ModuleHandle module = platform::load_module(std::string(TESSERA_PLUGIN_DIR) + "/bso.so", error);
    ASSERT_NE(module, nullptr) << error;
    auto add = reinterpret_cast<AddToQueueFn>(platform::module_symbol(module, "bso_addtoqueue"));
    auto get = reinterpret_cast<GetDirectoryFn>(platform::module_symbol(module, "bso_getdirectory"));
    auto afterwork = reinterpret_cast<HookFn>(platform::module_symbol(module, "afterwork"));
    ASSERT_TRUE(add && get && afterwork);
    ConfigLines lines;
    OutboundRequest request;
    request.link = link;
    request.mode = 'N';
    request.files = {file};
    std::string result;
    add(lines, config, request, result);
    OutboundRequest tic_request;
    tic_request.link = link;
    get(lines, config, tic_request, result);
    const std::string tic_path = result + "/tc000001.tic";
    ASSERT_TRUE(write_tic(config, log, &tic, tic_path, link, fileecho));
    tic_request.mode = 'K';
    tic_request.files = {tic_path};
    add(lines, config, tic_request, result);
    afterwork(lines, config);  // the end of the run writes what the queue holds
    platform::free_module(module);
    ASSERT_TRUE(test::file_exists(a + "/out/139c0002.hlo"));

    // A serves; B polls A once and quits.
    pid_t server = test::start_program("binkd", {"-s", a + "/binkd.cfg"}, a + "/console.txt").pid;
    ASSERT_GT(server, 0);
    const auto deadline = test::Clock::now() + std::chrono::seconds(60);
    if (!test::wait_for_port(port_a, deadline)) {
        test::stop_process(server);
        FAIL() << test::read_file(a + "/console.txt");
    }
    pid_t client = test::start_program("binkd", {"-p", "-P", "2:5020/1", b + "/binkd.cfg"}, b + "/console.txt").pid;
    const bool ended = test::wait_for_exit(client, deadline);
    EXPECT_TRUE(test::stop_process(server)) << "binkd did not stop";
    ASSERT_TRUE(ended) << "the polling binkd did not finish";

    const std::string logs = "\n--- A ---\n" + test::read_file(a + "/binkd.log") + "\n--- B ---\n" +
                             test::read_file(b + "/binkd.log");
    // B received both, into the secure inbound (the session had a password).
    EXPECT_EQ(test::read_file(b + "/in/HELLO.ZIP"), std::string(100000, 'z')) << logs;
    const std::string received_tic = test::read_file(b + "/in/tc000001.tic");
    EXPECT_TRUE(received_tic.starts_with("Area TEST.FILES\r\n")) << logs;
    EXPECT_NE(received_tic.find("\r\nTo 2:5020/2.0, SysOp\r\n"), std::string::npos);
    // The file stays at A, the TIC was deleted after sending.
    EXPECT_TRUE(test::file_exists(file));
    EXPECT_FALSE(test::file_exists(tic_path)) << logs;
}

}  // namespace
}  // namespace tessera
