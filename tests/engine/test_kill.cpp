// A toss of many TICs killed with SIGKILL at random points, several times,
// then run to its end: every file is in exactly one place (its fileecho, the
// bad or the dupe directory, or still the inbound), and the dupebase still
// reads as whole records.
#include <signal.h>

#include <chrono>
#include <random>
#include <thread>

#include "fault_test_util.h"
#include "common/log.h"
#include "tic/dupebase.h"

namespace tessera::engine_test {
namespace {

int count_in(const std::vector<std::string>& names, const std::string& name) {
    return static_cast<int>(std::count(names.begin(), names.end(), name));
}

TEST(KilledToss, EveryFileEndsUpExactlyOnce) {
    constexpr int tic_count = 120;
    Node node;
    Node::Settings settings;
    settings.waitfile = "0";
    node.configure(settings);
    // Files placed by an earlier run arrive again among the others.
    std::vector<Tic> again(5);
    for (size_t i = 0; i < again.size(); ++i) {
        again[i].file = "again" + std::to_string(i) + ".zip";
        again[i].content = "again " + std::to_string(i);
        node.drop("first" + std::to_string(i) + ".tic", again[i]);
    }
    ASSERT_EQ(node.run().code, 0);
    ASSERT_EQ(names_in(node / "fileecho/test.files").size(), again.size());
    for (size_t i = 0; i < again.size(); ++i) node.drop("second" + std::to_string(i) + ".tic", again[i]);

    std::vector<std::string> files;
    for (int i = 0; i < tic_count; ++i) {
        Tic tic;
        tic.file = "file" + std::to_string(i) + ".zip";
        tic.content = std::string(2048 + i, static_cast<char>('a' + i % 26));
        if (i % 7 == 3) tic.crc = "00000000";  // some go to bad
        files.push_back(tic.file);
        char name[16];
        snprintf(name, sizeof name, "k%07d.tic", i);
        node.drop(name, tic);
    }

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay_us(10000, 400000);
    int killed = 0;
    for (int round = 0; round < 12; ++round) {
        const pid_t pid = start_toss(node);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        if (kill(pid, SIGKILL) == 0) ++killed;
        int status = 0;
        waitpid(pid, &status, 0);
    }
    // How many runs were cut inside the toss, for the record.
    const auto started = node.logged_starting("+Toss library started.").size();
    const auto stopped = node.logged_starting("+Toss library stopped.").size();
    RecordProperty("cut_inside_toss", static_cast<int>(started - stopped));
    std::printf("killed %d runs, %zu of them inside the toss\n", killed, started - stopped);
    const RunResult last = node.run();
    ASSERT_EQ(last.code, 0) << last.console;

    const auto placed = names_in(node / "fileecho/test.files");
    const auto bad = names_in(node / "bad");
    const auto dupes = names_in(node / "dupes");
    const auto inbound = names_in(node / "inbound");
    for (const auto& file : files) {
        const int places = count_in(placed, file) + count_in(bad, file) + count_in(dupes, file) + count_in(inbound, file);
        EXPECT_EQ(places, 1) << file << " (killed " << killed << " times)";
    }
    // The second copies: the first stays placed, the second is set aside.
    for (const auto& tic : again) {
        EXPECT_EQ(count_in(placed, tic.file), 1) << tic.file;
        EXPECT_EQ(count_in(bad, tic.file) + count_in(dupes, tic.file) + count_in(inbound, tic.file), 1) << tic.file;
    }
    // The final run went to the end: no TIC is left, and only files of
    // TICs that were themselves set aside may still lie in the inbound.
    for (const auto& name : inbound) EXPECT_FALSE(name.ends_with(".tic")) << name;

    // Whole records only, each with a sound check value.
    const std::string base = read_file(node / "dupes/tessera.dup");
    ASSERT_EQ(base.size() % dupe_record_size, 0u);
    std::vector<uint8_t> bytes(base.begin(), base.end());
    for (size_t off = 0; off < bytes.size(); off += dupe_record_size) {
        DupeItem item;
        EXPECT_EQ(decode_dupe(bytes.data() + off, dupe_record_size, item), DupeDecode::ok) << off;
    }
    HostConfig config;
    config.dupe_dir = node / "dupes";
    config.dupe_check = 7;
    std::optional<DupeList> list;
    NullLog quiet;
    EXPECT_TRUE(dupebase_usable(read_dupebase(config, quiet, list)));
}

}  // namespace
}  // namespace tessera::engine_test
