// The binkd outbound plug-in: flow file names, lines, .bsy handling and the
// queue for busy links. The plug-in itself is loaded from the build tree.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <unordered_map>

#include "common/address.h"
#include "platform/module.h"
#include "plugins/bso/bso_outbound.h"
#include "tessera/outbound.h"
#include "tessera/plugin.h"
#include "toss_test_util.h"

namespace tessera {
namespace {

using test::item;
using test::TempDir;

// The id of a process that has ended and been reaped.
int dead_process_id() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<int>(child);
}

TEST(BsoNames, FlowFilesForZonesPointsAndFlavours) {
    HostConfig config;
    config.outbound_dir = "/var/out/";
    config.addresses = {item(2, 5020, 100)};
    struct Case {
        FidoAddress address;
        char route;
        const char* flow;
    };
    const Case cases[] = {
        {make_address(2, 5020, 1, 0), 'H', "/var/out/139c0001.hlo"},
        {make_address(2, 5020, 1, 0), 'h', "/var/out/139c0001.hlo"},
        {make_address(2, 5020, 1, 0), 'C', "/var/out/139c0001.clo"},
        {make_address(2, 5020, 1, 0), 'D', "/var/out/139c0001.dlo"},
        {make_address(2, 5020, 1, 0), 'N', "/var/out/139c0001.flo"},
        {make_address(2, 5020, 1, 0), 'F', "/var/out/139c0001.flo"},
        {make_address(2, 5020, 1, 0), 'I', "/var/out/139c0001.ilo"},
        {make_address(2, 5020, 1, 0), '?', "/var/out/139c0001.flo"},
        {make_address(1, 2, 3, 0), 'C', "/var/out.001/00020003.clo"},
        {make_address(4095, 65535, 65535, 0), 'H', "/var/out.fff/ffffffff.hlo"},
        {make_address(2, 5020, 1, 5), 'D', "/var/out/139c0001.pnt/00000005.dlo"},
        {make_address(3, 1, 2, 65535), 'N', "/var/out.003/00010002.pnt/0000ffff.flo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(address_to_text(c.address) + " " + c.route);
        EXPECT_EQ(bso::flow_file(config, c.address, c.route), c.flow);
    }
    EXPECT_EQ(bso::busy_file("/var/out/139c0001.hlo"), "/var/out/139c0001.bsy");
    EXPECT_EQ(bso::busy_file("/var/out/139c0001.pnt/00000005.dlo"), "/var/out/139c0001.pnt/00000005.bsy");
    EXPECT_EQ(bso::flow_line('N', "/files/a.zip"), "/files/a.zip");
    EXPECT_EQ(bso::flow_line('K', "/out/tics/ab123456.tic"), "^/out/tics/ab123456.tic");
}

// The plug-in as the host sees it: loaded from the plug-in directory and
// called through its exports.
class BsoPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        load();
        config.outbound_dir = dir / "out";
        config.queue_dir = dir / "queue";
        config.addresses = {item(2, 5020, 100)};
        log = test::open_test_log(dir.path());
        link.address = item(2, 5020, 1);
        link.route = 'H';
    }
    void TearDown() override {
        if (module) platform::free_module(module);
    }

    void queue(char mode, std::vector<std::string> files) {
        OutboundRequest request;
        request.link = link;
        request.mode = mode;
        request.files = std::move(files);
        std::string result;
        add(lines, config, request, result);
    }
    // Requests wait in the queue file; the end of the toss writes the batch.
    void queue_and_write(std::vector<std::string> files) {
        queue('N', std::move(files));
        aftertoss(lines, config);
    }

    void load() {
        std::string error;
        module = platform::load_module(std::string(TESSERA_PLUGIN_DIR) + "/bso.so", error);
        ASSERT_NE(module, nullptr) << error;
        add = reinterpret_cast<AddToQueueFn>(platform::module_symbol(module, "bso_addtoqueue"));
        get = reinterpret_cast<GetDirectoryFn>(platform::module_symbol(module, "bso_getdirectory"));
        afterwork = reinterpret_cast<HookFn>(platform::module_symbol(module, "afterwork"));
        beforework = reinterpret_cast<HookFn>(platform::module_symbol(module, "beforework"));
        aftertoss = reinterpret_cast<HookFn>(platform::module_symbol(module, "aftertoss"));
        ASSERT_TRUE(add && get && afterwork && beforework && aftertoss);
        ASSERT_TRUE(services.hand_to(module));
    }

    // A new run: the plug-in loaded afresh.
    void reload() {
        platform::free_module(module);
        load();
    }

    std::string flow() const { return dir / "out/139c0001.hlo"; }

    TempDir dir;
    HostConfig config;
    FileLog log;
    test::TestServices services{log};
    ConfigLines lines;
    LinkRecord link;
    platform::ModuleHandle module = nullptr;
    AddToQueueFn add = nullptr;
    GetDirectoryFn get = nullptr;
    HookFn afterwork = nullptr;
    HookFn beforework = nullptr;
    HookFn aftertoss = nullptr;
};

TEST_F(BsoPlugin, IdentifiesItself) {
    auto id = reinterpret_cast<IdFn>(platform::module_symbol(module, "id"));
    ASSERT_NE(id, nullptr);
    PluginRecord record;
    id(&record);
    EXPECT_LE(record.lowest_level, host_interface_level);
    EXPECT_GE(record.highest_level, host_interface_level);
    EXPECT_NE(platform::module_symbol(module, "vinit"), nullptr);
}

TEST_F(BsoPlugin, FileStaysTicIsDeletedNoDuplicates) {
    queue('N', {"/srv/files/RU.TEST/FILE.ZIP"});
    queue('K', {dir / "out/tics/tc000001.tic"});
    queue('N', {"/srv/files/RU.TEST/FILE.ZIP"});
    queue('K', {dir / "out/tics/tc000001.tic"});
    aftertoss(lines, config);
    const std::vector<std::string> expected = {"/srv/files/RU.TEST/FILE.ZIP", "^" + dir / "out/tics/tc000001.tic"};
    EXPECT_EQ(test::split_lines(test::read_file(flow())), expected);
    EXPECT_FALSE(test::file_exists(dir / "out/139c0001.bsy"));
    EXPECT_FALSE(test::file_exists(dir / "queue/bso.que"));
}

TEST_F(BsoPlugin, RequestsWaitInTheQueueUntilTheirBatchIsWritten) {
    queue('N', {"/f/a.zip"});
    queue('K', {"/t/a.tic"});
    EXPECT_FALSE(test::file_exists(flow()));
    EXPECT_EQ(test::read_file(dir / "queue/bso.que"), flow() + "\t/f/a.zip\n" + flow() + "\t^/t/a.tic\n");
    aftertoss(lines, config);
    EXPECT_EQ(test::read_file(flow()), "/f/a.zip\n^/t/a.tic\n");
    EXPECT_FALSE(test::file_exists(dir / "queue/bso.que"));
    EXPECT_FALSE(test::file_exists(dir / "out/139c0001.bsy"));

    // A batch whose oldest line has waited a second is written by the next request.
    queue('N', {"/f/b.zip"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    queue('K', {"/t/b.tic"});
    EXPECT_EQ(test::read_file(flow()), "/f/a.zip\n^/t/a.tic\n/f/b.zip\n^/t/b.tic\n");
    EXPECT_FALSE(test::file_exists(dir / "queue/bso.que"));
}

// A fast toss queues thousands of lines a second: a batch is written once
// it holds some hundreds, not only when it is a second old.
TEST_F(BsoPlugin, ALargeBatchIsWrittenWithoutWaitingForItsAge) {
    std::vector<std::string> expected;
    for (int i = 0; i < 300; ++i) {
        queue('N', {"/f/" + std::to_string(i)});
        queue('K', {"/t/" + std::to_string(i)});
        expected.push_back("/f/" + std::to_string(i));
        expected.push_back("^/t/" + std::to_string(i));
    }
    EXPECT_TRUE(test::file_exists(flow()));
    aftertoss(lines, config);
    EXPECT_EQ(test::split_lines(test::read_file(flow())), expected);
    EXPECT_FALSE(test::file_exists(dir / "queue/bso.que"));
}

TEST_F(BsoPlugin, QueuedRequestsOutliveAKilledRun) {
    queue('N', {"/f/a.zip"});
    queue('K', {"/t/a.tic"});
    // A line cut short by the end of the process names nothing.
    std::ofstream(dir / "queue/bso.que", std::ios::app) << flow() << "\t/f/cut";
    reload();  // the run ended without its last steps
    beforework(lines, config);
    EXPECT_EQ(test::read_file(flow()), "/f/a.zip\n^/t/a.tic\n");
    EXPECT_FALSE(test::file_exists(dir / "queue/bso.que"));
}

TEST_F(BsoPlugin, PointsAndOtherZonesGetTheirDirectories) {
    link.address = item(2, 5020, 1, 7);
    link.route = 'C';
    queue('N', {"/f/a"});
    link.address = item(1, 10, 20);
    link.route = 'D';
    queue_and_write({"/f/b"});
    EXPECT_EQ(test::read_file(dir / "out/139c0001.pnt/00000007.clo"), "/f/a\n");
    EXPECT_EQ(test::read_file(dir.path() + "/out.001/000a0014.dlo"), "/f/b\n");
}

TEST_F(BsoPlugin, ExistingFlowFileIsExtended) {
    // Written by another program: CR LF lines, the last one without an end,
    // and a line binkd has marked as sent.
    test::write_file(flow(), "/other/x.zip\r\n~/sent/y.zip\r\n/f/a");
    queue_and_write({"/f/a", "/f/b"});
    EXPECT_EQ(test::split_lines(test::read_file(flow())),
              (std::vector<std::string>{"/other/x.zip", "~/sent/y.zip", "/f/a", "/f/b"}));
}

TEST_F(BsoPlugin, BusyLinkKeepsRequestsUntilFree) {
    const std::string busy = dir / "out/139c0001.bsy";
    test::write_file(busy, "held by the mailer\n");
    queue('N', {"/f/file.zip"});
    queue('K', {"/t/x.tic"});
    aftertoss(lines, config);
    // Nothing touched the flow file while the mailer held it.
    EXPECT_FALSE(test::file_exists(flow()));
    EXPECT_TRUE(test::file_exists(dir / "queue/bso.que"));
    EXPECT_EQ(test::read_file(busy), "held by the mailer\n");
    EXPECT_TRUE(test::log_has(log, "*BSO.DLL: Busy " + busy));

    // A later run, still busy: kept again.
    beforework(lines, config);
    EXPECT_FALSE(test::file_exists(flow()));

    // The mailer is done: the next write puts the older lines first.
    std::filesystem::remove(busy);
    queue('N', {"/f/next.zip"});
    queue('K', {"/t/next.tic"});
    aftertoss(lines, config);
    EXPECT_EQ(test::split_lines(test::read_file(flow())),
              (std::vector<std::string>{"/f/file.zip", "^/t/x.tic", "/f/next.zip", "^/t/next.tic"}));
    EXPECT_FALSE(test::file_exists(dir / "queue/bso.que"));
    EXPECT_FALSE(test::file_exists(busy));
}

TEST_F(BsoPlugin, QueueIsWrittenAtTheEndOfTheRun) {
    const std::string busy = dir / "out/139c0001.bsy";
    test::write_file(busy, "");
    queue('N', {"/f/file.zip"});
    queue('K', {"/t/x.tic"});
    EXPECT_TRUE(test::file_exists(dir / "queue/bso.que"));
    std::filesystem::remove(busy);
    afterwork(lines, config);
    EXPECT_EQ(test::read_file(flow()), "/f/file.zip\n^/t/x.tic\n");
    EXPECT_FALSE(test::file_exists(dir / "queue/bso.que"));
}

TEST_F(BsoPlugin, OtherLinksAreNotHeldUpByABusyOne) {
    test::write_file(dir / "out/139c0001.bsy", "");
    queue('N', {"/f/a"});
    link.address = item(2, 5020, 2);
    queue_and_write({"/f/b"});
    EXPECT_EQ(test::read_file(dir / "out/139c0002.hlo"), "/f/b\n");
    EXPECT_FALSE(test::file_exists(flow()));
}

TEST_F(BsoPlugin, TicDirectoryIsMadeAndNothingQueuedForUnknownAddress) {
    OutboundRequest request;
    request.link = link;
    std::string result;
    get(lines, config, request, result);
    EXPECT_EQ(result, dir / "out/tics");
    EXPECT_TRUE(std::filesystem::is_directory(result));

    link.address = AddressItem{};
    queue('N', {"/f/a"});
    EXPECT_TRUE(test::log_has(log, "!BSO.DLL: Address of link is unknown!"));
    EXPECT_FALSE(test::file_exists(dir / "queue/bso.que"));
}

TEST_F(BsoPlugin, BusyFileOfAKilledRunIsRemovedOthersAreRespected) {
    const std::string busy = dir / "out/139c0001.bsy";
    const std::string dead = std::to_string(dead_process_id());
    const std::string alive = std::to_string(::getppid());
    struct Case {
        std::string content;
        bool stale;
    };
    const Case cases[] = {
        {"tessera bso.so pid " + dead + "\n", true},
        {"tessera bso.so pid " + alive + "\n", false},
        {"tessera bso.so pid " + std::to_string(::getpid()) + "\n", false},
        {" " + dead + "\n", false},  // a mailer's own, even of a dead process
        {dead + "\n", false},
        {"tessera bso.so pid \n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        std::filesystem::remove(flow());
        std::filesystem::remove(dir / "queue/bso.que");
        test::write_file(busy, c.content);
        queue_and_write({"/f/a"});
        if (c.stale) {
            EXPECT_EQ(test::read_file(flow()), "/f/a\n");
            EXPECT_TRUE(test::log_has(log, "*BSO.DLL: " + busy + " of a killed run removed"));
            EXPECT_FALSE(test::file_exists(busy));
            EXPECT_FALSE(test::file_exists(dir / "queue/bso.que"));
        } else {
            EXPECT_FALSE(test::file_exists(flow()));
            EXPECT_EQ(test::read_file(busy), c.content);
            EXPECT_TRUE(test::file_exists(dir / "queue/bso.que"));
        }
        std::filesystem::remove(busy);
    }
}

TEST_F(BsoPlugin, BusyFileLeftByAKilledRunIsTakenOver) {
    // A run killed while it held the .bsy: the child writes what the plug-in
    // writes and ends without removing it.
    const std::string busy = dir / "out/139c0001.bsy";
    std::filesystem::create_directories(dir / "out");
    const pid_t child = ::fork();
    if (child == 0) {
        test::write_file(busy, bso::busy_text());
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_NE(test::read_file(busy), "");
    queue_and_write({"/f/a"});
    EXPECT_FALSE(test::file_exists(busy));
    EXPECT_TRUE(test::log_has(log, "*BSO.DLL: " + busy + " of a killed run removed"));
    EXPECT_EQ(test::read_file(flow()), "/f/a\n");
    EXPECT_FALSE(test::file_exists(dir / "queue/bso.que"));
}

TEST_F(BsoPlugin, FlowFileChangedByTheMailerIsReadAgain) {
    queue_and_write({"/f/a", "/f/b"});
    // The mailer sent everything and removed the flow file.
    std::filesystem::remove(flow());
    queue_and_write({"/f/a"});
    EXPECT_EQ(test::read_file(flow()), "/f/a\n");
    // The mailer rewrote it (sent lines marked, one line added).
    test::write_file(flow(), "~/f/a\n/f/c");
    queue_and_write({"/f/c", "/f/a", "/f/d"});
    EXPECT_EQ(test::split_lines(test::read_file(flow())),
              (std::vector<std::string>{"~/f/a", "/f/c", "/f/a", "/f/d"}));
    queue_and_write({"/f/d", "/f/e"});
    EXPECT_EQ(test::split_lines(test::read_file(flow())),
              (std::vector<std::string>{"~/f/a", "/f/c", "/f/a", "/f/d", "/f/e"}));
}

// A run remembers the flow lines it knows by 32-bit fingerprints: a line
// that shares its fingerprint with a known one must still be written, and a
// line the file holds must still not be written twice.
TEST_F(BsoPlugin, LinesSharingAFingerprintAreConfirmedInTheFile) {
    std::unordered_map<uint32_t, std::string> seen;
    std::string first, second;
    for (uint64_t i = 0; second.empty(); ++i) {
        const std::string line = "/f/" + std::to_string(i);
        const auto [at, fresh] = seen.emplace(bso::flow_line_fingerprint(line), line);
        if (!fresh) {
            first = at->second;
            second = line;
        }
    }
    std::filesystem::create_directories(dir / "out");
    const std::string path = flow();
    ASSERT_EQ(bso::add_flow_lines(log, path, {first}), bso::AddResult::written);
    ASSERT_EQ(bso::add_flow_lines(log, path, {second, first}), bso::AddResult::written);
    ASSERT_EQ(bso::add_flow_lines(log, path, {first, second}), bso::AddResult::written);
    EXPECT_EQ(test::split_lines(test::read_file(path)), (std::vector<std::string>{first, second}));

    // Both in one batch, new to the file.
    std::filesystem::remove(path);
    std::string third, fourth;
    for (uint64_t i = 0; fourth.empty(); ++i) {
        const std::string line = "/g/" + std::to_string(i);
        const auto [at, fresh] = seen.emplace(bso::flow_line_fingerprint(line), line);
        if (!fresh && at->second.starts_with("/g/")) {
            third = at->second;
            fourth = line;
        }
    }
    ASSERT_EQ(bso::add_flow_lines(log, path, {third, fourth, third}), bso::AddResult::written);
    EXPECT_EQ(test::split_lines(test::read_file(path)), (std::vector<std::string>{third, fourth}));
}

}  // namespace
}  // namespace tessera
