// The later steps of the toss are data of the run: toss_files is run in this
// process on a configuration built in memory, with and without the steps.
#include "common/log.h"
#include "engine_test_util.h"
#include "host/outbound.h"
#include "host/plugin_host.h"
#include "host/toss/toss.h"

namespace tessera::engine_test {
namespace {

// Calls toss_files directly on a configuration built in memory and checks what the optional
// TossSteps callbacks change in its outcome. SetUp describes one link and one fileecho, and use()
// points the directories at a node. Each test then drops a TIC, fills in the steps it needs,
// tosses, and compares the files and log lines left in the node. The callbacks record their calls
// in local variables, so a test can also tell whether, and with what, a step was asked.
class TossWithSteps : public ::testing::Test {
protected:
    void SetUp() override {
        config.addresses = {addr(1)};
        config.dupe_check = dupe_by_name | dupe_by_area | dupe_by_crc;
        LinkRecord uplink;
        uplink.address = addr(2);
        uplink.password = "UPLINKPW";
        config.links = {uplink};
        FileEchoRecord known;
        known.name = "TEST.FILES";
        known.links = {{addr(2), '&'}};
        config.fileechos = {known};
        // Comes last because use() writes to config.fileechos[0], so the fileecho must already be
        // in the list.
        use(node);
    }

    // The directories of `n` for the next run.
    void use(const Node& n) {
        config.inbound_dir = n / "inbound";
        config.bad_dir = n / "bad";
        config.dupe_dir = n / "dupes";
        config.announce_dir = n / "announce";
        config.config_dir = n.dir();
        config.fileechos[0].path = n / "fileecho/test.files";
    }

    void toss(const TossSteps& steps) {
        PluginHost plugins(log);
        const Outbound receive_only;
        toss_files(lines, config, plugins, receive_only, steps);
        log.release();
    }

    Node node;
    HostConfig config;
    ConfigLines lines;
    // Must stay declared after node: members are initialised in declaration order, and the log
    // path is built from node.
    FileLog log{node / "log/tessera.log", "~"};
};

TEST_F(TossWithSteps, UnknownFileechoCreatedByTheStepIsTossedInTheSameRun) {
    Tic tic;
    tic.area = "NEW.AREA";
    node.drop("new00001.tic", tic);
    std::vector<std::string> asked;
    TossSteps steps;
    // The step adds the missing fileecho to the configuration it is handed and returns true. The
    // new record needs a path and the sender as a link, or the TIC would still have nowhere to go.
    steps.create_fileecho = [&](ConfigLines&, HostConfig& c, const TicRecord& t) {
        asked.push_back(t.area);
        FileEchoRecord created;
        created.name = t.area;
        created.path = node / "fileecho/new.area";
        created.links = {{addr(2), '&'}};
        c.fileechos.push_back(created);
        return true;
    };
    toss(steps);
    EXPECT_EQ(asked, std::vector<std::string>{"NEW.AREA"});
    EXPECT_EQ(read_file(node / "fileecho/new.area/hello.zip"), tic.content) << node.log_text();
    EXPECT_TRUE(exists(node / "announce/new00001.tic"));
    EXPECT_TRUE(node.logged("IKill files: hello.zip,new00001.tic")) << node.log_text();
    EXPECT_TRUE(node.logged("I  0000 bad file(s);"));
}

TEST_F(TossWithSteps, WithoutStepsAnUnknownFileechoGoesToBad) {
    Tic tic;
    tic.area = "NEW.AREA";
    node.drop("new00001.tic", tic);
    toss(TossSteps{});
    EXPECT_TRUE(node.logged("!Error: Unknown fileecho: NEW.AREA")) << node.log_text();
    EXPECT_TRUE(exists(node / "bad/new00001.tic"));
    EXPECT_TRUE(exists(node / "bad/hello.zip"));
    EXPECT_TRUE(node.logged("I  0001 bad file(s);"));
}

TEST_F(TossWithSteps, UnknownSenderIsNotOfferedTheCreation) {
    Tic tic;
    tic.area = "NEW.AREA";
    tic.from = "2:5020/9";
    node.drop("new00001.tic", tic);
    bool asked = false;
    TossSteps steps;
    // The assignment's own value, true, is returned, so a single wrong call would both set the
    // flag and claim that a fileecho was created.
    steps.create_fileecho = [&](ConfigLines&, HostConfig&, const TicRecord&) { return asked = true; };
    toss(steps);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(exists(node / "bad/new00001.tic")) << node.log_text();
}

TEST_F(TossWithSteps, PlacedFileStepSeesThePlacedFileAndReportsItsCopies) {
    for (const bool copied : {true, false}) {
        SCOPED_TRACE(copied ? "copies made" : "a copy failed");
        Node fresh;
        // Each round gets its own directories. In a shared node the second hello.zip would meet
        // the placed file and the dupebase record of the first round.
        use(fresh);
        // The fixture's log and toss() belong to the other node, so this round opens its own log
        // and calls toss_files itself.
        FileLog fresh_log(fresh / "log/tessera.log", "~");
        Tic tic;
        fresh.drop("in000001.tic", tic);
        std::vector<std::string> seen;
        TossSteps steps;
        steps.placed_file = [&](ConfigLines&, HostConfig&, TicRecord& t, const FileEchoRecord& fileecho) {
            seen.push_back(fileecho.name + " " + t.file);
            EXPECT_TRUE(exists(fileecho.path + "/" + t.file));
            return copied;
        };
        PluginHost plugins(fresh_log);
        const Outbound receive_only;
        toss_files(lines, config, plugins, receive_only, steps);
        fresh_log.release();
        EXPECT_EQ(seen, std::vector<std::string>{"TEST.FILES hello.zip"});
        // The step's return value decides the end: true has the inbound files killed, false keeps
        // them and logs the copy error. Both lines are checked in both rounds, one present and the
        // other absent.
        EXPECT_EQ(fresh.logged("IKill files: hello.zip,in000001.tic"), copied) << fresh.log_text();
        EXPECT_EQ(fresh.logged("!Somewhere error in copying files. Files not deleting!"), !copied);
    }
}

}  // namespace
}  // namespace tessera::engine_test
