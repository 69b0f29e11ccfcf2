// The toss journal read back: a journal of a long run spans many read
// blocks, and only the entries not finished come back.
#include <fstream>

#include "host/toss/journal.h"
#include "toss_test_util.h"

namespace tessera {
namespace {

using test::TempDir;

TEST(TossJournalReading, LongJournalGivesBackOnlyTheUnfinishedEntries) {
    TempDir dir;
    FileLog log = test::open_test_log(dir.path());
    const std::string path = dir / "toss.jnl";
    TossJournal journal(log, path);
    // Far more than one read block; every tenth file left unfinished at a
    // different step.
    std::vector<std::string> open;
    for (int i = 0; i < 5000; ++i) {
        const std::string tic = "t" + std::to_string(i) + ".tic";
        ASSERT_TRUE(journal.begin(tic, "AREA", "FILE" + std::to_string(i) + ".ZIP"));
        journal.writing_tic(tic, "2:5020/2", "/out/a" + std::to_string(i) + ".tic");
        if (i % 10 != 3) journal.queued(tic, "2:5020/2");
        if (i % 10 == 3 || i % 10 == 7) {
            open.push_back(tic);
            continue;
        }
        journal.finished(tic);
    }
    // A line longer than any this program writes, and a last line cut by a kill.
    {
        std::ofstream out(path, std::ios::app | std::ios::binary);
        out << "Q\t" << std::string(200000, 'x') << "\t2:5020/2\n";
        out << "B\tcut.tic\tAREA\tCUT.ZIP";
    }
    const auto entries = journal.unfinished();
    ASSERT_EQ(entries.size(), open.size());
    for (size_t n = 0; n < entries.size(); ++n) {
        const int i = std::stoi(open[n].substr(1));
        EXPECT_EQ(entries[n].tic_name, open[n]);
        EXPECT_EQ(entries[n].file, "FILE" + std::to_string(i) + ".ZIP");
        EXPECT_EQ(entries[n].tic_paths.at("2:5020/2"), "/out/a" + std::to_string(i) + ".tic");
        EXPECT_EQ(entries[n].queued.count("2:5020/2"), i % 10 == 3 ? 0u : 1u) << open[n];
    }
    // Nothing is removed while entries are open.
    journal.tidy();
    EXPECT_TRUE(test::file_exists(path));
}

}  // namespace
}  // namespace tessera
