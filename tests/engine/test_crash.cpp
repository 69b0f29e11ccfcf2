// A toss killed with SIGKILL at random points, the distribution included,
// then two normal runs: every file in its fileecho is in the dupebase and
// queued exactly once, with a whole TIC, to every link; nothing is left under
// a hidden temporary name.
#include <signal.h>

#include <chrono>
#include <random>
#include <thread>

#include "fault_test_util.h"

namespace tessera::engine_test {
namespace {

TEST(CrashedToss, KilledDistributionIsFinishedExactlyOnce) {
    constexpr int tic_count = 60;
    std::mt19937 random(std::random_device{}());
    for (const char* extra : {"", "CORE_NORENAME"}) {
        SCOPED_TRACE(*extra ? extra : "rename");
        Node node;
        Node::Settings settings;
        settings.extra = extra;
        node.configure(settings);
        std::vector<std::string> files;
        for (int i = 0; i < tic_count; ++i) {
            Tic tic;
            tic.file = "file" + std::to_string(i) + ".zip";
            tic.content = std::string(4096 + 97 * i, static_cast<char>('a' + i % 26));
            files.push_back(tic.file);
            char name[16];
            snprintf(name, sizeof name, "c%07d.tic", i);
            node.drop(name, tic);
        }
        std::uniform_int_distribution<int> delay_us(2000, 150000);
        for (int round = 0; round < 15; ++round) {
            const pid_t pid = start_toss(node);
            ASSERT_GT(pid, 0);
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
            kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        for (int run = 0; run < 2; ++run) {
            const RunResult r = node.run();
            ASSERT_EQ(r.code, 0) << r.console;
        }
        // How many files a killed run left for the next to finish, for the record.
        const size_t finished = node.logged_starting("+Finishing ").size();
        std::printf("%zu files finished after a kill\n", finished);

        const auto placed = names_in(node / "fileecho/test.files");
        EXPECT_EQ(placed.size(), files.size()) << node.log_text();
        EXPECT_EQ(dupe_files(node), placed);
        std::map<std::string, int> once;
        for (const auto& file : placed) once[file] = 1;
        for (const char* flow : {"139c0003.hlo", "139c0004.clo"}) {
            SCOPED_TRACE(flow);
            const Queued q = queued_in(node, flow);
            EXPECT_EQ(q.problems, std::vector<std::string>{});
            EXPECT_EQ(q.files, once);
            EXPECT_EQ(q.tics, once);
        }
        EXPECT_EQ(hidden_names(node), std::vector<std::string>{});
        EXPECT_FALSE(exists(node / "toss.jnl"));
        EXPECT_EQ(names_in(node / "inbound"), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace tessera::engine_test
