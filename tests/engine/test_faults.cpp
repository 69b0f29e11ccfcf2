// Faults after a file is placed: the announce directory or the outgoing TIC
// cannot be written, a plug-in hook crashes, the disk is full. Nothing is
// lost and nothing is queued half: a file in its fileecho is recorded and
// passed on (now or by the next run), or file and TIC wait in the inbound.
#include <sys/mount.h>

#include "fault_test_util.h"

namespace tessera::engine_test {
namespace {

// Makes the directories `dirs` of the node plain files once the toss has
// begun (the probe plug-in does it), so that writing into them fails.
void break_during_toss(const Node& node, const std::vector<std::string>& dirs) {
    fs::copy_file(ENGINE_PROBE, node / "plugins/toss_probe.so", fs::copy_options::overwrite_existing);
    std::string text;
    for (const auto& dir : dirs) text += node / dir + "\n";
    write_file(node / "probe.break", text);
}

void repair(const Node& node, const std::vector<std::string>& dirs) {
    fs::remove(node / "probe.break");
    for (const auto& dir : dirs) {
        fs::remove(node / dir);
        fs::create_directories(node / dir);
    }
}

// Every link of TEST.FILES but the sender has each file once, with one TIC.
void expect_sent_once(const Node& node, const std::vector<std::string>& files) {
    for (const char* flow : {"139c0003.hlo", "139c0004.clo"}) {
        SCOPED_TRACE(flow);
        const Queued q = queued_in(node, flow);
        EXPECT_EQ(q.problems, std::vector<std::string>{});
        std::map<std::string, int> once;
        for (const auto& file : files) once[file] = 1;
        EXPECT_EQ(q.files, once);
        EXPECT_EQ(q.tics, once);
    }
}

// The TIC cannot go to the announce directory: file and TIC go back to the
// inbound together and are tossed by the next run that can.
TEST(FaultsAfterPlacement, AnnounceDirectoryUnusableRollsBack) {
    Node node;
    node.configure();
    break_during_toss(node, {"announce"});
    node.drop("in000001.tic", Tic{});
    ASSERT_EQ(node.run().code, 0);
    EXPECT_TRUE(node.logged("!Unable move tic to DIRECTORY_ANNOUNCE: hello.zip and in000001.tic stay in the inbound"))
        << node.log_text();
    EXPECT_EQ(names_in(node / "inbound"), (std::vector<std::string>{"hello.zip", "in000001.tic"}));
    EXPECT_EQ(names_in(node / "fileecho/test.files"), std::vector<std::string>{});
    EXPECT_EQ(names_in(node / "bad"), std::vector<std::string>{});
    EXPECT_EQ(dupe_files(node), std::vector<std::string>{});
    EXPECT_FALSE(exists(node / "outbound/139c0003.hlo"));

    repair(node, {"announce"});
    ASSERT_EQ(node.run().code, 0);
    EXPECT_EQ(names_in(node / "fileecho/test.files"), std::vector<std::string>{"hello.zip"});
    EXPECT_EQ(dupe_files(node), std::vector<std::string>{"hello.zip"});
    expect_sent_once(node, {"hello.zip"});
}

// An outgoing TIC that cannot be written is never queued, nor is its file;
// the file is recorded and the next run passes it on to the links left.
TEST(FaultsAfterPlacement, OutgoingTicThatCannotBeWrittenIsNotQueued) {
    Node node;
    node.configure();
    break_during_toss(node, {"outbound/tics"});
    node.drop("in000001.tic", Tic{});
    ASSERT_EQ(node.run().code, 0);
    EXPECT_EQ(names_in(node / "fileecho/test.files"), std::vector<std::string>{"hello.zip"});
    EXPECT_EQ(dupe_files(node), std::vector<std::string>{"hello.zip"});
    EXPECT_EQ(node.logged_starting("!File hello.zip not sent to 2:5020/").size(), 2u) << node.log_text();
    EXPECT_FALSE(exists(node / "outbound/139c0003.hlo"));
    EXPECT_FALSE(exists(node / "outbound/139c0004.clo"));
    EXPECT_TRUE(exists(node / "toss.jnl"));

    repair(node, {"outbound/tics"});
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(node.run().code, 0);
        EXPECT_EQ(dupe_files(node), std::vector<std::string>{"hello.zip"});
        expect_sent_once(node, {"hello.zip"});
    }
    EXPECT_FALSE(exists(node / "toss.jnl"));
}

// A crash in a plug-in hook ends the run with a non-zero exit code after
// the held log lines are written; the next run passes the file on.
TEST(FaultsAfterPlacement, CrashInAPluginHookFailsTheRunAndTheNextFinishes) {
    struct Case {
        const char* how;
        int code;
    };
    const Case cases[] = {{"segv", 216}, {"throw", 217}, {"bad_alloc", 203}, {"abort", 217}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Node node;
        node.configure();
        fs::copy_file(ENGINE_PROBE, node / "plugins/toss_probe.so");
        write_file(node / "probe.crash", c.how);
        node.drop("in000001.tic", Tic{});
        const RunResult crashed = node.run();
        EXPECT_EQ(crashed.code, c.code) << crashed.console;
        EXPECT_FALSE(node.logged_starting("*PROBE aftertic").empty()) << node.log_text();
        EXPECT_FALSE(node.logged_starting("+Tossing ").empty());
        EXPECT_EQ(names_in(node / "fileecho/test.files"), std::vector<std::string>{"hello.zip"});

        fs::remove(node / "probe.crash");
        for (int run = 0; run < 2; ++run) {
            ASSERT_EQ(node.run().code, 0);
            EXPECT_EQ(dupe_files(node), std::vector<std::string>{"hello.zip"});
            expect_sent_once(node, {"hello.zip"});
        }
        EXPECT_EQ(node.logged_starting("+Finishing in000001.tic (hello.zip), interrupted in an earlier run").size(), 1u);
    }
}

// A small file system of its own, unmounted at the end.
class SmallFileSystem {
public:
    SmallFileSystem(const std::string& path, const char* size) : path_(path) {
        fs::create_directories(path);
        const std::string options = std::string("size=") + size;
        mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

// A full disk: a file that does not fit its fileecho keeps the older version
// it would replace and leaves no partial copy; TICs that do not fit the
// outbound are not queued, and the next run with space passes the file on.
TEST(FaultsAfterPlacement, FullDisk) {
    Node node;
    Node::Settings settings;
    settings.extra = "FECHOAREA SMALL.FILES\n PATH small\n GROUP A\n LINKS 2:5020/2 3 4";
    node.configure(settings);
    SmallFileSystem small(node / "small", "256k");
    if (!small.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (needs CAP_SYS_ADMIN)";
    SmallFileSystem tics(node / "outbound/tics", "64k");
    ASSERT_TRUE(tics.mounted());

    write_file(node / "small/nodelist.001", "last week's nodelist");
    Tic big;
    big.area = "SMALL.FILES";
    big.file = "nodelist.008";
    big.content = std::string(400 << 10, 'n');
    big.replaces = "NODELIST.*";
    node.drop("big00001.tic", big);
    // The outbound's TIC directory is full.
    write_file(node / "outbound/tics/filler", "");
    {
        std::ofstream filler(node / "outbound/tics/filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size()) && filler.flush()) {
        }
    }
    Tic fits;
    fits.file = "fits.zip";
    node.drop("fit00001.tic", fits);

    ASSERT_EQ(node.run().code, 0);
    EXPECT_EQ(names_in(node / "small"), std::vector<std::string>{"nodelist.001"}) << node.log_text();
    EXPECT_EQ(read_file(node / "small/nodelist.001"), "last week's nodelist");
    EXPECT_EQ(hidden_names(node), std::vector<std::string>{});
    EXPECT_TRUE(exists(node / "bad/big00001.tic"));
    EXPECT_EQ(read_file(node / "bad/nodelist.008"), big.content);
    // The file that fitted is placed and recorded, but queued nowhere yet.
    EXPECT_EQ(names_in(node / "fileecho/test.files"), std::vector<std::string>{"fits.zip"});
    EXPECT_EQ(dupe_files(node), std::vector<std::string>{"fits.zip"});
    EXPECT_FALSE(exists(node / "outbound/139c0003.hlo"));
    EXPECT_EQ(names_in(node / "outbound/tics"), std::vector<std::string>{"filler"});

    fs::remove(node / "outbound/tics/filler");
    ASSERT_EQ(node.run().code, 0);
    expect_sent_once(node, {"fits.zip"});
    EXPECT_EQ(dupe_files(node), std::vector<std::string>{"fits.zip"});
}

}  // namespace
}  // namespace tessera::engine_test
